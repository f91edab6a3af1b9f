// A Dear ImGui context without a platform or renderer backend, for drawing
// launcher windows in unit tests: a display of the given size and the
// built-in font, made current for the object's lifetime.
#pragma once

#include <imgui.h>

namespace kxtest {

class HeadlessImGui {
public:
    HeadlessImGui(float width, float height) {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(width, height);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~HeadlessImGui() { ImGui::DestroyContext(); }
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;
};

}  // namespace kxtest
