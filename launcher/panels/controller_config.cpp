#include "launcher/panels/controller_config.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/model/binding_model.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/model_text.h"
#include "launcher/model/players.h"
#include "launcher/model/setting_accessors.h"
#include "launcher/shell/input_routing.h"
#include "launcher/shell/platform.h"
#include "launcher/shell/theme.h"

namespace {

// The PlayStation grid: 8 rows of 3 cells, by control index.
constexpr int kPsxGrid[8][3] = {{0, 6, 8},   {1, 5, 9},   {2, 7, 10},  {3, 4, 11},
                                {16, 20, 14}, {17, 21, 15}, {18, 22, 12}, {19, 23, 13}};
constexpr const char* kPsxControlNames[24] = {
    "Up", "Down", "Left", "Right", "Triangle", "Circle", "Cross", "Square", "L1", "L2", "R1", "R2",
    "L3", "R3", "Start", "Select", "L-Stick Up", "L-Stick Down", "L-Stick Left", "L-Stick Right",
    "R-Stick Up", "R-Stick Down", "R-Stick Left", "R-Stick Right"};

bool rename_open = false;
char rename_buffer[64];
double pad_saved_until = 0;
double keys_saved_until = 0;

ImVec4 v4(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

void label_text(const LauncherTheme* t, const char* text) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(v4(t->text_dim), "%s", text);
}

// A button on the highlight face while it is the one being captured.
bool capture_button(const LauncherTheme* t, const char* text, bool capturing, float width, const char* id) {
    if (capturing) ImGui::PushStyleColor(ImGuiCol_Button, v4(t->accent_dim));
    char label[96];
    std::snprintf(label, sizeof label, "%s##%s", text, id);
    const bool clicked = ImGui::Button(label, ImVec2(width, 0));
    if (capturing) ImGui::PopStyleColor();
    return clicked;
}

bool player_pad_at_rest(const LauncherModel* m, int p) {
    return m->gamepad_instance_id[p] == 0 || gamepad_at_rest(static_cast<uint32_t>(m->gamepad_instance_id[p]));
}

void source_section(LauncherModel* m, const LauncherTheme* t, int p) {
    // Sections are groups: this UI library's child regions cannot follow
    // their content's height.
    ImGui::PushID("cfg_src");
    ImGui::BeginGroup();
    ImGui::TextColored(v4(t->accent), "%s %d", "CONTROLLER - PLAYER", p + 1);
    label_text(t, "Input source");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(200);
    if (ImGui::BeginCombo("##csrc", player_source_label(m, p))) {
        static const char* const kSources[] = {"None", "Keyboard"};
        for (int s = 0; s < 2; ++s)
            if (ImGui::Selectable(kSources[s], m->settings.player_source[p] == s))
                model_set_player_source(m, p, s, 0, nullptr, nullptr);
        for (int i = 0; i < launcher_gamepad_count; ++i) {
            const LauncherGamepadInfo& g = launcher_gamepads[i];
            ImGui::PushID(i);
            if (ImGui::Selectable(g.name, m->gamepad_instance_id[p] == static_cast<int32_t>(g.id))) {
                model_set_player_source(m, p, 2, static_cast<int32_t>(g.id), g.name, g.guid);
                psx_pad_chosen(m, p);
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    const bool pad = m->settings.player_source[p] == 2 && m->settings.player_device[p][0] != 0;
    if (pad && (m->gamepad_names[p][0] == 0 || std::strcmp(m->gamepad_names[p], "Gamepad") == 0))
        psx_name_chosen_pads(m);
    ImGui::BeginDisabled(!pad);
    if (ImGui::Button("Rename Gamepad")) {
        copy_text(rename_buffer, sizeof rename_buffer, m->gamepad_names[p]);
        rename_open = true;
        ImGui::OpenPopup("Rename Gamepad");
    }
    ImGui::SameLine(std::max(0.0f, ImGui::GetContentRegionMax().x - 130));
    if (ImGui::Button("Delete Gamepad", ImVec2(130, 0))) psx_pad_forget(m, p + 1);
    ImGui::EndDisabled();
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (ImGui::BeginPopupModal("Rename Gamepad", &rename_open, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted("Display name for this gamepad:");
        ImGui::SetNextItemWidth(320);
        const bool enter = ImGui::InputText("##rename_pad", rename_buffer, sizeof rename_buffer,
                                            ImGuiInputTextFlags_EnterReturnsTrue);
        if (ImGui::Button("Cancel", ImVec2(120, 0))) ImGui::CloseCurrentPopup();
        ImGui::SameLine();
        ImGui::BeginDisabled(rename_buffer[0] == 0);
        if ((ImGui::Button("OK", ImVec2(120, 0)) || enter) && rename_buffer[0] != 0) {
            psx_pad_rename(m, p + 1, rename_buffer);
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndDisabled();
        ImGui::EndPopup();
    }
    label_text(t, "Deadzone");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(240);
    int dz = m->settings.stick_deadzone[p];
    if (ImGui::SliderInt("##dz", &dz, 0, dz <= 50 ? 50 : 100, "%d%%", ImGuiSliderFlags_AlwaysClamp))
        set_player_deadzone(m, p, dz);
    ImGui::EndGroup();
    ImGui::PopID();
    ImGui::Separator();
}

// The grids' label column: the widest control name and 20, at least 90.
float grid_label_width() {
    float width = 90;
    for (const char* n : kPsxControlNames) width = std::max(width, ImGui::CalcTextSize(n).x + 20);
    return width;
}

bool begin_grid(const char* id, float column_width) {
    if (!ImGui::BeginTable(id, 3, ImGuiTableFlags_SizingFixedFit)) return false;
    for (int col = 0; col < 3; ++col) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, column_width);
    return true;
}

// The next cell: the control's name, then the gap up to its buttons.
void cell_label(int control, float label_w) {
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(kPsxControlNames[control]);
    ImGui::SameLine(0, std::max(6.0f, label_w - ImGui::CalcTextSize(kPsxControlNames[control]).x));
}

const char* map_all_suffix(const LauncherModel* m) { return m->capture.capture_sequence ? " \u2014 Map All" : ""; }

// Under a grid: Map All Bindings, Reset to Defaults and Save Profile with
// its note (the pad's profile or the keyboard's).
void grid_buttons(LauncherModel* m, const LauncherTheme* t, int p, bool pad) {
    if (ImGui::Button("Map All Bindings")) {
        binding_capture_begin_sequence(m);
        if (pad) m->capture.capture_wait_release = player_pad_at_rest(m, p) ? 0 : 1;
    }
    ImGui::SameLine();
    if (ImGui::Button("Reset to Defaults")) bindings_apply_reset(m, p + 1);
    ImGui::SameLine(std::max(0.0f, ImGui::GetContentRegionMax().x - 120));
    double& saved_until = pad ? pad_saved_until : keys_saved_until;
    if (ImGui::Button("Save Profile", ImVec2(120, 0))) {
        if (pad)
            psx_pad_save_profile(m, p + 1);
        else
            psx_keybinds_save_player(m, p + 1);
        saved_until = ImGui::GetTime() + 2.5;
    }
    if (ImGui::GetTime() < saved_until) ImGui::TextColored(v4(t->accent), "Input Profile Saved!");
}

void pad_bindings(LauncherModel* m, const LauncherTheme* t, int p) {
    ImGui::TextColored(v4(t->accent), "GAMEPAD BINDINGS - PLAYER %d", p + 1);
    const float label_w = grid_label_width();
    const BindingCapture& c = m->capture;
    if (begin_grid("psx_pad_binds", 140 + label_w + 16)) {
        for (const auto& row : kPsxGrid)
            for (int control : row) {
                cell_label(control, label_w);
                const bool capturing = c.capture_active && c.capture_pad && c.capture_index == control;
                const char* text = m->player_binding_labels[p][kBindingLabelPad][control];
                if (capturing) text = c.capture_wait_release ? "[ release button... ]" : "[ press a button... ]";
                char id[16];
                std::snprintf(id, sizeof id, "pad%d", control);
                if (capture_button(t, text[0] ? text : "(unbound)", capturing, 140, id)) {
                    binding_capture_cancel(m);
                    binding_capture_begin_pad(m, control);
                    m->capture.capture_wait_release = player_pad_at_rest(m, p) ? 0 : 1;
                }
            }
        ImGui::EndTable();
    }
    grid_buttons(m, t, p, true);
    if (c.capture_active && c.capture_pad) {
        if (c.capture_wait_release)
            ImGui::TextColored(v4(t->warn), "Release Button (Esc cancels, Backspace unbinds)%s", map_all_suffix(m));
        else
            ImGui::TextColored(v4(t->warn), "Map an input to %s (Esc cancels, Backspace unbinds)%s",
                               c.capture_index >= 0 && c.capture_index < 24 ? kPsxControlNames[c.capture_index] : "?",
                               map_all_suffix(m));
    }
}

// Controls other than `control`/`slot` of the player whose key text is the same.
std::string also_bound(const LauncherModel* m, int p, int control, int slot, const char* text) {
    std::string list;
    for (int k = 0; k < 24; ++k)
        for (int s = 0; s < 2; ++s) {
            if ((k == control && s == slot) || std::strcmp(m->player_binding_labels[p][s][k], text) != 0) continue;
            if (!list.empty()) list += ", ";
            list += kPsxControlNames[k];
        }
    return list.size() > 159 ? list.substr(0, 159) : list;
}

void key_bindings(LauncherModel* m, const LauncherTheme* t, int p) {
    ImGui::TextColored(v4(t->accent), "KEYBOARD BINDINGS - PLAYER %d", p + 1);
    ImGui::SameLine();
    ImGui::TextColored(v4(t->text_dim), "  (click to rebind, right-click to clear; yellow = bound more than once)");
    const float label_w = grid_label_width();
    const BindingCapture& c = m->capture;
    if (begin_grid("psx_key_binds", 224 + label_w + 6 + 16)) {
        for (const auto& row : kPsxGrid)
            for (int control : row) {
                cell_label(control, label_w);
                for (int slot = 0; slot < 2; ++slot) {
                    if (slot == 1) ImGui::SameLine(0, 6);
                    const char* text = m->player_binding_labels[p][slot][control];
                    const bool bound = text[0] != 0 && std::strcmp(text, "(unbound)") != 0;
                    const bool capturing = c.capture_active && !c.capture_pad && c.capture_index == control &&
                                           c.capture_slot == slot;
                    const std::string others = bound ? also_bound(m, p, control, slot, text) : std::string();
                    const char* shown = capturing ? "[ press... ]" : bound ? text : slot == 1 ? "-" : "(unbound)";
                    const bool warn = !others.empty() && !capturing;
                    if (warn) ImGui::PushStyleColor(ImGuiCol_Text, v4(t->warn));
                    else if (!bound && slot == 1 && !capturing) ImGui::PushStyleColor(ImGuiCol_Text, v4(t->text_dim));
                    char id[16];
                    std::snprintf(id, sizeof id, "key%d_%d", control, slot);
                    if (capture_button(t, shown, capturing, 112, id)) {
                        binding_capture_cancel(m);
                        binding_capture_begin_slot(m, control, slot);
                    }
                    if (warn || (!bound && slot == 1 && !capturing)) ImGui::PopStyleColor();
                    if (bound && !c.capture_active && ImGui::IsItemClicked(ImGuiMouseButton_Right))
                        binding_set_keyboard(m, p + 1, control, slot, 0);
                    if (ImGui::IsItemHovered()) {
                        const char* which = slot == 0 ? "Primary" : "Alternate";
                        if (warn)
                            ImGui::SetTooltip("%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), "
                                              "right-click to clear",
                                              which, text, others.c_str());
                        else
                            ImGui::SetTooltip("%s bind: %s\nClick to rebind (key or mouse button), right-click to clear",
                                              which, bound ? text : "(unbound)");
                    }
                }
            }
        ImGui::EndTable();
    }
    grid_buttons(m, t, p, false);
    if (c.capture_active && !c.capture_pad)
        ImGui::TextColored(v4(t->warn), "Map %s to %s (Esc cancels, Backspace unbinds)%s",
                           c.capture_slot == 1 ? "an alternate key / mouse button" : "a key",
                           c.capture_index >= 0 && c.capture_index < 24 ? kPsxControlNames[c.capture_index] : "?",
                           map_all_suffix(m));
}

}  // namespace

const char* pad_button_label(int button) {
    const char* name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(button));
    if (name == nullptr || name[0] == 0) return "button";
    static const char* const kSwaps[][2] = {{"back", "select"},       {"leftstick", "l3"}, {"rightstick", "r3"},
                                            {"leftshoulder", "l1"}, {"rightshoulder", "r1"}};
    for (const auto& s : kSwaps)
        if (std::strcmp(name, s[0]) == 0) return s[1];
    return name;
}

void format_pad_binding(int32_t code, char* out, size_t out_size) {
    if (out == nullptr || out_size == 0) return;
    char text[96] = "(unbound)";
    if (code >= 1 && code <= 99) {
        std::snprintf(text, sizeof text, "%s", pad_button_label(code - 1));
    } else if (code >= 100 && code <= 999) {
        const int axis = (code - 100) / 2;
        const char* name = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(axis));
        std::snprintf(text, sizeof text, "%s%s", name != nullptr && name[0] ? name : "axis", code % 2 ? "+" : "-");
    } else if (code >= 1000) {
        const uint32_t bits = static_cast<uint32_t>(code - 1000);
        if (bits != 0) text[0] = 0;
        for (int b = 0; b < 32; ++b) {
            if (((bits >> b) & 1u) == 0) continue;
            if (text[0] != 0) std::strncat(text, " + ", sizeof text - std::strlen(text) - 1);
            std::strncat(text, pad_button_label(b), sizeof text - std::strlen(text) - 1);
        }
    }
    std::snprintf(out, out_size, "%s", text);
}

void draw_controller_config(LauncherModel* m, const LauncherTheme* t) {
    if (m == nullptr || t == nullptr) return;
    const int p = std::clamp(m->selected_player, 0, kLauncherPlayers - 1);
    source_section(m, t, p);
    if (!launcher_profile_is(m, "psx")) return;  // other consoles' tables are not part of this program
    ImGui::PushID("cfg_binds");
    ImGui::BeginGroup();
    if (m->settings.player_source[p] == 2 && m->settings.player_device[p][0] != 0)
        pad_bindings(m, t, p);
    else
        key_bindings(m, t, p);
    ImGui::EndGroup();
    ImGui::PopID();
}
