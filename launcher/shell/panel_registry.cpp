/*
 * Ties each panel id to its page, column, visibility test and draw function, and turns a launcher
 * theme into the ImGui style. A page is laid out by looking a row up with find_launcher_panel,
 * asking launcher_panel_visible about the current model, and passing the row to
 * draw_launcher_panel. The last two accept a null row, so a failed lookup can be passed straight
 * on. Rows live in a constant table, so pointers to them stay valid.
 */
#include "launcher/shell/panel_registry.h"

#include <imgui.h>

#include <cstring>

#include "launcher/model/launcher_jobs.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/players.h"
#include "launcher/model/setting_accessors.h"
#include "launcher/panels/panels.h"
#include "launcher/panels/controller_config.h"
#include "launcher/panels/controller_panel.h"
#include "launcher/shell/bindings.h"
#include "launcher/shell/theme.h"

const LauncherTheme* current_launcher_theme = nullptr;

namespace {

// The panels themselves are drawn by the launcher's panel collection.
constexpr const char* kBuilt = "";

// The size is fixed by kLauncherPanelCount. An extra row fails to compile, but a missing one
// leaves a zeroed row whose null id would reach strcmp, so change the count along with the rows.
const LauncherPanel kRows[kLauncherPanelCount] = {
    {"game", 0, 0, nullptr, draw_game_panel, kBuilt},
    {"controller", 0, 1, nullptr, draw_controller_panel, kBuilt},
    {"identity", 0, 1, identity_panel_visible, draw_identity_panel, kBuilt},
    {"save", 0, 2, save_panel_visible, draw_save_panel, kBuilt},
    {"tpak", 0, 1, tpak_panel_visible, draw_tpak_panel, kBuilt},
    {"video", 1, 0, nullptr, draw_video_panel, kBuilt},
    {"audio", 1, 1, nullptr, draw_audio_panel, kBuilt},
    {"input", 1, 1, input_panel_visible, draw_input_panel, kBuilt},
    {"system", 1, 1, system_panel_visible, draw_system_panel, kBuilt},
    {"solar", 1, 1, solar_panel_visible, draw_solar_panel, kBuilt},
    {"hotkeys", 1, 2, nullptr, draw_hotkeys_panel, kBuilt},
    {"controller_config", 2, 2, nullptr, draw_controller_config, kBuilt},
};

ImVec4 v4(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

}  // namespace

const LauncherPanel* find_launcher_panel(const char* id) {
    if (id == nullptr) return nullptr;
    // Iterates by reference because the address of the table row itself is returned.
    for (const LauncherPanel& row : kRows)
        if (std::strcmp(row.id, id) == 0) return &row;
    return nullptr;
}

bool launcher_panel_visible(const LauncherPanel* row, const LauncherModel* model) {
    if (row == nullptr) return false;
    return row->visible == nullptr || row->visible(model);
}

// The table has no end marker; callers must stop at kLauncherPanelCount.
const LauncherPanel* launcher_panel_rows() { return kRows; }

void draw_launcher_panel(const LauncherPanel* row, LauncherModel* model, const LauncherTheme* theme) {
    if (row != nullptr && row->draw != nullptr) row->draw(model, theme);
}

void apply_launcher_style(const LauncherTheme* t) {
    // Starts from a fresh style, so nothing of an earlier theme survives; colours not set below
    // keep ImGui's dark defaults.
    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    style.WindowPadding = ImVec2(t->space_lg, t->space_lg);
    style.WindowRounding = style.ChildRounding = t->radius_lg;
    style.FrameRounding = style.GrabRounding = t->radius_sm;
    style.FramePadding = ImVec2(t->space_md, t->space_sm);
    style.ItemSpacing = ImVec2(t->space_md, t->space_sm);
    style.ChildBorderSize = style.FrameBorderSize = 1.0f;
    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = v4(t->text);
    c[ImGuiCol_TextDisabled] = v4(t->text_dim);
    c[ImGuiCol_WindowBg] = v4(t->bg);
    c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = v4(t->surface);
    c[ImGuiCol_Border] = c[ImGuiCol_Separator] = c[ImGuiCol_ScrollbarGrab] = v4(t->border);
    c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = v4(t->control);
    c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ButtonHovered] = c[ImGuiCol_Header] =
        c[ImGuiCol_HeaderHovered] = c[ImGuiCol_ScrollbarGrabHovered] = v4(t->control_hover);
    c[ImGuiCol_CheckMark] = c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = v4(t->accent);
    // This UI library has no link colour of its own; links are drawn in
    // accent_alt by the panels.
    c[ImGuiCol_NavHighlight] = v4(t->focus);
    // Replaces the style of the current ImGui context, which must therefore exist before this
    // call.
    ImGui::GetStyle() = style;
}
