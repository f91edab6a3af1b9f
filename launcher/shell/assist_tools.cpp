// The assist tools page: the game's optional convenience mode, the
// fast-forward speed and the host's global shortcuts bound to keys and pad
// buttons.
#include <SDL.h>
#include <imgui.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/shell/input_routing.h"
#include "launcher/shell/main_screen.h"
#include "launcher/model/launcher_jobs.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/players.h"
#include "launcher/model/setting_accessors.h"
#include "launcher/shell/bindings.h"
#include "launcher/shell/theme.h"

namespace {

ImVec4 v4(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// SDL returns null for a button number it has no name for. Chord masks can hold bits up to 31,
// beyond the buttons SDL names, so the plain word "button" stands in and the result is never null.
const char* button_name(int b) {
    const char* n = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(b));
    return n != nullptr ? n : "button";
}

}  // namespace

// Decodes a stored pad code by range: 1 to 99 is a single button, 100 to 999 an axis direction,
// 1000 and up a chord, and anything below 1 is unbound. Code 1 is button 0 and reads "a". The
// ranges must stay in step with the codes binding_capture_on_pad_event builds.
void pad_binding_text(int code, char* out, int size) {
    const size_t n = static_cast<size_t>(size);
    if (code >= 1 && code <= 99) {
        std::snprintf(out, n, "%s", button_name(code - 1));
    } else if (code >= 100 && code <= 999) {
        // Each axis takes two codes, the even one negative and the odd one positive. Code 103
        // leaves 3, so 3 / 2 gives axis 1 and the remainder 1 gives "+": "lefty+".
        const int axis = (code - 100) / 2;
        const char* name = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(axis));
        std::snprintf(out, n, "%s%s", name != nullptr ? name : "axis", (code - 100) % 2 ? "+" : "-");
    } else if (code >= 1000) {
        std::string text;
        // The rest above 1000 is a bit mask with one bit per button. Code 1003 leaves 3, bits 0
        // and 1, which reads "a + b".
        const uint32_t mask = static_cast<uint32_t>(code - 1000);
        for (int b = 0; b < 32; b++)
            if ((mask >> b) & 1u) {
                if (!text.empty()) text += " + ";
                text += button_name(b);
            }
        std::snprintf(out, n, "%s", text.c_str());
    } else {
        std::snprintf(out, n, "(unbound)");
    }
}

// Under the psx profile a single button or axis fires only with Select held, so code 1 reads
// "select + a". Chords and unbound cells keep their plain text, as they need no Select.
void assist_pad_cell_text(const LauncherModel* m, int code, char* out, int size) {
    char text[96];
    pad_binding_text(code, text, sizeof text);
    if (launcher_profile_is(m, "psx") && code >= 1 && code <= 999)
        std::snprintf(out, static_cast<size_t>(size), "select + %s", text);
    else std::snprintf(out, static_cast<size_t>(size), "%s", text);
}

// Decides whether pad shortcuts are shown. Other profiles always show them; psx needs player 1's
// source to be a gamepad (2) and that pad to be in the connected list, matched by id or by name.
bool assist_controller_column(const LauncherModel* m) {
    if (!launcher_profile_is(m, "psx")) return true;
    if (m->settings.player_source[0] != 2) return false;
    for (int i = 0; i < launcher_gamepad_count; i++) {
        // A stored id of 0 counts as not set; such a pad can still match by name below.
        if (m->gamepad_instance_id[0] != 0 && launcher_gamepads[i].id == static_cast<uint32_t>(m->gamepad_instance_id[0]))
            return true;
        // The empty-name check keeps an unset name from matching a connected pad that has no name.
        if (m->gamepad_names[0][0] != 0 && std::strcmp(launcher_gamepads[i].name, m->gamepad_names[0]) == 0) return true;
    }
    return false;
}

// The last field is the button width in pixels. Above 0 it selects fixed columns; 0, as in the
// narrower style below, makes the columns share the available width.
const ShortcutTableStyle kAssistPageTable = {"assist_binds", "[ press a key... ]", "[ press a button... ]", 170};
const ShortcutTableStyle kControllerPageTable = {"controller_assist_binds", "[ key... ]", "[ button... ]", 0};

void draw_shortcut_table(LauncherModel* m, const LauncherTheme* t, const ShortcutTableStyle& style) {
    const bool pads = assist_controller_column(m);
    // A capture for a player's own buttons also sets capture_active, so capture_assist is needed
    // too before a cell here shows the prompt.
    const bool listening = m->capture.capture_active && m->capture.capture_assist;
    const bool fixed = style.button_width > 0;
    bool single_pad_codes = false;
    const ImGuiTableFlags flags = (fixed ? ImGuiTableFlags_SizingFixedFit : ImGuiTableFlags_SizingStretchProp) |
                                  ImGuiTableFlags_RowBg;
    // The column count must match both the setup calls and the cells filled per row, so all three
    // depend on the same pads flag. EndTable may be called only when BeginTable returned true.
    if (ImGui::BeginTable(style.id, pads ? 3 : 2, flags)) {
        if (fixed) {
            ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthFixed, 150);
            ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthFixed, style.button_width + 10);
            if (pads) ImGui::TableSetupColumn("Controller", ImGuiTableColumnFlags_WidthFixed, style.button_width + 10);
        } else {
            ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch, 1.1f);
            ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthStretch, 1.0f);
            if (pads) ImGui::TableSetupColumn("Controller", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        }
        ImGui::TableHeadersRow();
        // A negative width makes ImGui stretch the button towards the right edge of its cell.
        const float width = fixed ? style.button_width : -1;
        // Rows stop at the model's count, at the size of the settings arrays, or at the first null
        // name, whichever comes first.
        for (int i = 0; i < m->hotkey_count && i < kLauncherHotkeys && m->hotkey_table[i] != nullptr; i++) {
            // ImGui tells buttons apart by label and id stack. Many cells can read "(unbound)", so
            // the row number plus "key" or "pad" keeps each one separate.
            ImGui::PushID(i);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(m->hotkey_table[i]);
            ImGui::TableNextColumn();
            ImGui::PushID("key");
            const int key = m->settings.hotkey_keys[i];
            const char* key_name = key > 0 ? SDL_GetScancodeName(static_cast<SDL_Scancode>(key)) : "";
            const BindingCapture& c = m->capture;
            // The prompt replaces only the cell being captured. Otherwise the key's name is shown,
            // and an unset key or one SDL has no name for falls back to "(unbound)".
            const char* label = listening && !c.capture_pad && c.capture_index == i ? style.key_capture
                                : key_name != nullptr && *key_name != 0 ? key_name
                                                                        : "(unbound)";
            if (ImGui::Button(label, ImVec2(width, 0))) binding_capture_begin(m, i, false);
            ImGui::PopID();
            const int code = m->settings.hotkey_pads[i];
            // The same range gets the "select + " prefix in assist_pad_cell_text, so the hint
            // under the table appears only when some row shows that prefix.
            if (code >= 1 && code <= 999) single_pad_codes = true;
            if (pads) {
                ImGui::TableNextColumn();
                ImGui::PushID("pad");
                char text[128];
                if (listening && m->capture.capture_pad && m->capture.capture_index == i)
                    std::snprintf(text, sizeof text, "%s", style.pad_capture);
                else
                    assist_pad_cell_text(m, code, text, sizeof text);
                if (ImGui::Button(text, ImVec2(width, 0))) binding_capture_begin(m, i, true);
                ImGui::PopID();
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (pads && launcher_profile_is(m, "psx") && single_pad_codes)
        ImGui::TextColored(v4(t->text_dim), "Single-button shortcuts fire with Select held; capture two "
                                            "buttons together for a chord without Select.");
    if (!pads)
        ImGui::TextColored(v4(t->text_dim), "%s",
                           m->settings.player_source[0] == 2
                               ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                               : "Controller shortcuts hidden: set Player 1's input source to a gamepad.");
}

void draw_assist_tools_page(LauncherModel* m, const LauncherTheme* t) {
    // EndChild must be called whatever BeginChild returns, so the page is drawn without testing
    // the result.
    ImGui::BeginChild("assist_tools_page", ImVec2(0, 0), true);
    ImGui::PushStyleColor(ImGuiCol_Text, v4(t->accent_alt));
    ImGui::TextUnformatted("ASSIST TOOLS / CHEATS");
    ImGui::PopStyleColor();
    ImGui::Separator();
    bool enabled = m->settings.assist_tools_enabled != 0;
    if (ImGui::Checkbox("Enable Assist Tools / Cheats", &enabled)) m->settings.assist_tools_enabled = enabled;
    ImGui::Dummy(ImVec2(1, 6));
    ImGui::PushStyleColor(ImGuiCol_Text, v4(t->text_dim));
    // Passed through "%s" so that a percent sign in the game's own text is not read as a format.
    ImGui::TextWrapped("%s", m->assist_tools_text[0] != 0
                                 ? m->assist_tools_text
                                 : "This optional host mode enables game-specific convenience features. The game "
                                   "window should disclose when it is active.");
    ImGui::PopStyleColor();

    // The slider needs a gate of exactly 1 and a range with more than one value.
    if (m->fast_forward_gate == 1 && m->fast_forward_min < m->fast_forward_max) {
        ImGui::Dummy(ImVec2(1, 8));
        ImGui::TextColored(v4(t->accent_alt), "FAST-FORWARD SPEED");
        ImGui::TextColored(v4(t->text_dim), "Target emulation speed while Fast-forward is held or latched.");
        ImGui::SetNextItemWidth(360);
        int speed = m->settings.fast_forward_x10;
        if (ImGui::SliderInt("##assist_fast_forward_speed", &speed, m->fast_forward_min, m->fast_forward_max, "%dx"))
            m->settings.fast_forward_x10 = speed;
    }

    if (m->hotkeys_editable) {
        ImGui::Dummy(ImVec2(1, 8));
        if (m->hotkey_count > 0 && m->hotkey_table != nullptr) {
            // This flag changes only the wording; the table and the reset action are the same in
            // both cases.
            const bool assist = m->assist_tools_available != 0;
            ImGui::TextColored(v4(t->accent_alt), "%s", assist ? "ASSIST CONTROLS" : "HOST SHORTCUTS");
            ImGui::TextColored(v4(t->text_dim), "%s",
                               assist ? "Global controls; they only operate while Assist Tools is enabled."
                                      : "Press a controller button or chord.");
            draw_shortcut_table(m, t, kAssistPageTable);
            if (ImGui::Button(assist ? "Reset Assist Controls" : "Reset Host Shortcuts")) reset_host_shortcuts(m);
            if (m->capture.capture_active && m->capture.capture_assist)
                ImGui::TextColored(v4(t->warn), "Listening... (Esc cancels, Backspace unbinds)");
        }
    }
    ImGui::EndChild();
}
