/*
 * Draws the controller page for the selected player: input source and pad profile, pak, mouse and
 * motion settings, binding tables, light gun and host shortcuts. draw_controller_config calls the
 * sections in turn, and a section that does not apply returns without drawing. Values are read
 * from LauncherModel every frame and changed through model functions or, for fast-forward,
 * directly in its settings. A click on a binding starts a capture in m->capture, which the tables
 * read back to show their prompts. The rename text, note timers and Auto Map position are
 * file-wide, so players share them.
 */
#include "launcher/panels/controller_config.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <string>

#include "launcher/model/binding_model.h"
#include "launcher/model/console_bindings.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/model_text.h"
#include "launcher/model/players.h"
#include "launcher/model/setting_accessors.h"
#include "launcher/panels/panels.h"
#include "launcher/shell/input_routing.h"
#include "launcher/shell/main_screen.h"
#include "launcher/shell/platform.h"
#include "launcher/shell/redraw_policy.h"
#include "launcher/shell/theme.h"

namespace {

// The PlayStation grid: 8 rows of 3 cells, by control index.
constexpr int kPsxGrid[8][3] = {{0, 6, 8},   {1, 5, 9},   {2, 7, 10},  {3, 4, 11},
                                {16, 20, 14}, {17, 21, 15}, {18, 22, 12}, {19, 23, 13}};
// The order carries meaning: 0 to 3 are the D-pad and 16 to 19 the left stick, both as up, down,
// left, right. kPsxGrid and controls_also_bound depend on these positions.
constexpr const char* kPsxControlNames[24] = {
    "Up", "Down", "Left", "Right", "Triangle", "Circle", "Cross", "Square", "L1", "L2", "R1", "R2",
    "L3", "R3", "Start", "Select", "L-Stick Up", "L-Stick Down", "L-Stick Left", "L-Stick Right",
    "R-Stick Up", "R-Stick Down", "R-Stick Left", "R-Stick Right"};

// Handed to the modal as its open flag. The title bar's close button clears it, so it has to be
// set again each time the modal is opened.
bool rename_open = false;
// One buffer serves the rename modal of every console and is refilled on opening. With the
// terminator, a name holds at most 63 bytes.
char rename_buffer[64];
// ImGui time in seconds up to which the "saved" note shows; 0 means no note. It is not kept per
// player, so the note stays up when another player is selected.
double pad_saved_until = 0;
double keys_saved_until = 0;

ImVec4 v4(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Lowers the text to the baseline of framed widgets, so a label lines up with the combo or slider
// placed after it on the same line.
void label_text(const LauncherTheme* t, const char* text) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(v4(t->text_dim), "%s", text);
}

// A button on the highlight face while it is the one being captured.
bool capture_button(const LauncherTheme* t, const char* text, bool capturing, float width, const char* id) {
    // The push and the pop test the same by-value argument, so the style stack stays balanced even
    // when the click starts or ends a capture in the model.
    if (capturing) ImGui::PushStyleColor(ImGuiCol_Button, v4(t->accent_dim));
    char label[96];
    // ImGui shows only what stands before "##" but hashes the whole label. The width is fixed and
    // id tells apart buttons with equal text: two "(unbound)" cells become "(unbound)##pad4" and
    // "(unbound)##pad5".
    std::snprintf(label, sizeof label, "%s##%s", text, id);
    const bool clicked = ImGui::Button(label, ImVec2(width, 0));
    if (capturing) ImGui::PopStyleColor();
    return clicked;
}

// An instance id of 0 means no pad is attached to the player. That counts as at rest, since
// otherwise a capture or Auto Map would wait for a release that cannot come.
bool player_pad_at_rest(const LauncherModel* m, int p) {
    return m->gamepad_instance_id[p] == 0 || gamepad_at_rest(static_cast<uint32_t>(m->gamepad_instance_id[p]));
}

// The pad-profile buttons of a console and its rename modal.
struct ProfileButtons {
    const char* save;     // null: none
    const char* rename;
    const char* remove;
    const char* remove_tip;
    // Both the window title and the popup id: OpenPopup and BeginPopupModal must get the same
    // string at the same ID stack level.
    const char* modal;
    const char* prompt;
    const char* field;
    // The callbacks take the player number from 1, while the drawing code counts p from 0; hence
    // the p + 1 at each call.
    void (*do_save)(LauncherModel*, int);
    void (*do_rename)(LauncherModel*, int, const char*);
    void (*do_forget)(LauncherModel*, int);
};
// Shared by every profile that has a save button; the remove button has its own text per console
// in remove_tip.
constexpr const char* kSaveTip =
    "Store this controller's mapping, name and deadzone so it comes back next time it is selected";
// save and do_save are null together, as profile_buttons tests only save before it calls do_save.
// On this console the save button sits under the binding grid, in grid_buttons.
const ProfileButtons kPsxProfile = {nullptr, "Rename Gamepad", "Delete Gamepad", nullptr, "Rename Gamepad",
                                    "Display name for this gamepad:", "##rename_pad", nullptr, psx_pad_rename,
                                    psx_pad_forget};
// Lambdas without captures convert to the plain function pointers that ProfileButtons holds, so
// they cannot carry any state of their own.
const ProfileButtons kSnesProfile = {
    "Save Profile", "Rename", "Delete Profile", "Forget this controller's saved profile. The mapping in use is not changed.",
    "Rename Controller", "Display name for this controller:", "##snes_rename_pad",
    [](LauncherModel* m, int p) { snes_profile_save(m, p); },
    [](LauncherModel* m, int p, const char* n) { snes_profile_rename(m, p, n); },
    [](LauncherModel* m, int p) { snes_profile_forget(m, p); }};
const ProfileButtons kN64Profile = {"Save Profile", "Rename Gamepad", "Delete Gamepad",
                                    "Forget this controller's saved mapping, name and deadzone.", "Rename Gamepad",
                                    "Display name for this gamepad:", "##n64_rename_pad", n64_pad_save_profile,
                                    n64_pad_rename, n64_pad_forget};
// Used for kN64Profile alone; the note timers of the PlayStation grids are pad_saved_until and
// keys_saved_until.
double n64_saved_until = 0;

// Draws the buttons greyed out without a pad, then the modal. The profile is recognised by its
// address, so b has to be one of the constants above; a copy would lose the saved note.
void profile_buttons(LauncherModel* m, const LauncherTheme* t, int p, bool pad, const ProfileButtons& b) {
    ImGui::BeginDisabled(!pad);
    if (b.save != nullptr) {
        if (ImGui::Button(b.save)) {
            b.do_save(m, p + 1);
            if (&b == &kN64Profile) n64_saved_until = ImGui::GetTime() + 2.5;
        }
        // Disabled items report no hover by default. The flag keeps the explanation readable while
        // no pad is chosen and the button is grey.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", kSaveTip);
        ImGui::SameLine();
    }
    if (ImGui::Button(b.rename)) {
        // The edit starts from the current name, which also drops whatever a cancelled rename left
        // in the buffer.
        copy_text(rename_buffer, sizeof rename_buffer, m->gamepad_names[p]);
        rename_open = true;
        ImGui::OpenPopup(b.modal);
    }
    // At least 130 wide, and never narrower than its label at the current font size.
    const float remove_w = std::max(130.0f, ImGui::CalcTextSize(b.remove).x + 2 * ImGui::GetStyle().FramePadding.x);
    // Right-aligns the button: with a content edge at 600 and a width of 130 it starts at 470. In
    // a very narrow window the offset becomes 0, which SameLine takes as directly after the
    // previous item.
    ImGui::SameLine(std::max(0.0f, ImGui::GetContentRegionMax().x - remove_w));
    if (ImGui::Button(b.remove, ImVec2(remove_w, 0))) b.do_forget(m, p + 1);
    if (b.remove_tip != nullptr && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", b.remove_tip);
    // Closed before the modal is submitted, so a rename already under way is not greyed out if the
    // pad is deselected meanwhile.
    ImGui::EndDisabled();
    if (&b == &kN64Profile && ImGui::GetTime() < n64_saved_until) {
        ImGui::TextColored(v4(t->accent), "Input Profile Saved!");
        launcher_wake_within(n64_saved_until - ImGui::GetTime());  // and gone when it runs out
    }
    // Centred only when it appears, through the 0.5 pivot; after that the user can drag it without
    // it snapping back.
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // Has to run every frame, not just after the click, because a modal exists only while it is
    // submitted. EndPopup belongs inside the branch.
    if (ImGui::BeginPopupModal(b.modal, &rename_open, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted(b.prompt);
        ImGui::SetNextItemWidth(320);
        // With this flag the call returns true on Enter and not on each edit; the buffer still
        // follows the typing.
        const bool enter =
            ImGui::InputText(b.field, rename_buffer, sizeof rename_buffer, ImGuiInputTextFlags_EnterReturnsTrue);
        if (ImGui::Button("Cancel", ImVec2(120, 0))) ImGui::CloseCurrentPopup();
        ImGui::SameLine();
        ImGui::BeginDisabled(rename_buffer[0] == 0);
        // The second test on the buffer is for Enter: it comes from the text field, which the
        // disabled block does not cover, so an empty name would otherwise get through.
        if ((ImGui::Button("OK", ImVec2(120, 0)) || enter) && rename_buffer[0] != 0) {
            b.do_rename(m, p + 1, rename_buffer);
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndDisabled();
        ImGui::EndPopup();
    }
}

// Lets the player pick a source, then shows the profile buttons that fit the console and the stick
// deadzone. The source numbers used across this page are 0 none, 1 keyboard and 2 gamepad.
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
        // The index into kSources is itself the stored source number, so the order of the two
        // strings must not change.
        for (int s = 0; s < 2; ++s)
            if (ImGui::Selectable(kSources[s], m->settings.player_source[p] == s))
                model_set_player_source(m, p, s, 0, nullptr, nullptr);
        for (int i = 0; i < launcher_gamepad_count; ++i) {
            const LauncherGamepadInfo& g = launcher_gamepads[i];
            // Two pads of the same model can carry the same name. The index keeps their entries
            // apart for ImGui.
            ImGui::PushID(i);
            if (ImGui::Selectable(g.name, m->gamepad_instance_id[p] == static_cast<int32_t>(g.id))) {
                // The source is stored before psx_pad_chosen runs for the same player. That call
                // is made under every console profile, not just "psx".
                model_set_player_source(m, p, 2, static_cast<int32_t>(g.id), g.name, g.guid);
                psx_pad_chosen(m, p);
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    // Asks for the gamepad source and a stored device, not for a live connection, so the profile
    // buttons stay enabled for a pad that is unplugged.
    const bool pad = m->settings.player_source[p] == 2 && m->settings.player_device[p][0] != 0;
    // Runs on every frame in which the name is still empty or the generic "Gamepad", and stops
    // once a real name is there.
    if (launcher_profile_is(m, "psx")) {
        if (pad && (m->gamepad_names[p][0] == 0 || std::strcmp(m->gamepad_names[p], "Gamepad") == 0))
            psx_name_chosen_pads(m);
        profile_buttons(m, t, p, pad, kPsxProfile);
    } else if (system_is_snes(m)) {
        profile_buttons(m, t, p, pad, kSnesProfile);
    } else if (system_is_n64(m)) {
        profile_buttons(m, t, p, pad, kN64Profile);
    }
    label_text(t, "Deadzone");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(240);
    int dz = m->settings.stick_deadzone[p];
    // The range is 0 to 50 unless the stored value is already higher. A stored 70 gets a 0 to 100
    // slider, so that it fits the track; once it is dragged to 50 or less, the next frame goes
    // back to the short range.
    if (ImGui::SliderInt("##dz", &dz, 0, dz <= 50 ? 50 : 100, "%d%%", ImGuiSliderFlags_AlwaysClamp))
        set_player_deadzone(m, p, dz);
    ImGui::EndGroup();
    ImGui::PopID();
    ImGui::Separator();
}

// The grids' label column: the widest control name and 20, at least 90.
float grid_label_width() {
    // Measured anew on each call, so the columns follow a change of font or size.
    float width = 90;
    for (const char* n : kPsxControlNames) width = std::max(width, ImGui::CalcTextSize(n).x + 20);
    return width;
}

// False means the table is not being drawn. EndTable may only be called after a true result, which
// is why the callers keep it inside their if.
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
    // Fills the label up to the common width so the buttons line up: a label column of 110 and a
    // name 40 wide leave a gap of 70. The gap never falls below 6.
    ImGui::SameLine(0, std::max(6.0f, label_w - ImGui::CalcTextSize(kPsxControlNames[control]).x));
}

const char* map_all_suffix(const LauncherModel* m) { return m->capture.capture_sequence ? " \u2014 Map All" : ""; }

// Under a grid: Map All Bindings, Reset to Defaults and Save Profile with
// its note (the pad's profile or the keyboard's).
void grid_buttons(LauncherModel* m, const LauncherTheme* t, int p, bool pad) {
    if (ImGui::Button("Map All Bindings")) {
        binding_capture_begin_sequence(m);
        // A pad that is still held when the run starts puts the capture into its wait-for-release
        // state, so the held button is not meant as the first answer.
        if (pad) m->capture.capture_wait_release = player_pad_at_rest(m, p) ? 0 : 1;
    }
    ImGui::SameLine();
    if (ImGui::Button("Reset to Defaults")) bindings_apply_reset(m, p + 1);
    ImGui::SameLine(std::max(0.0f, ImGui::GetContentRegionMax().x - 120));
    // A reference, so the save below sets the timer of the table in use. Saving the pad profile
    // does not bring up the note under the keyboard grid.
    double& saved_until = pad ? pad_saved_until : keys_saved_until;
    if (ImGui::Button("Save Profile", ImVec2(120, 0))) {
        if (pad)
            psx_pad_save_profile(m, p + 1);
        else
            psx_keybinds_save_player(m, p + 1);
        saved_until = ImGui::GetTime() + 2.5;
    }
    if (ImGui::GetTime() < saved_until) {
        ImGui::TextColored(v4(t->accent), "Input Profile Saved!");
        launcher_wake_within(saved_until - ImGui::GetTime());  // and gone when it runs out
    }
}

// One button per control, with its text taken from the pad table of player_binding_labels. A click
// replaces any running capture by one for that control; the prompt below the grid follows the
// capture's state.
void pad_bindings(LauncherModel* m, const LauncherTheme* t, int p) {
    ImGui::TextColored(v4(t->accent), "GAMEPAD BINDINGS - PLAYER %d", p + 1);
    const float label_w = grid_label_width();
    // A reference into the model, not a copy, so a capture started by a click in the grid already
    // has its prompt at the bottom in the same frame.
    const BindingCapture& c = m->capture;
    // Per column: the 140 wide button, the label column and 16 as space between columns.
    if (begin_grid("psx_pad_binds", 140 + label_w + 16)) {
        // Cells fill from left to right, so the first row {0, 6, 8} reads Up, Cross, L1, and the
        // row {16, 20, 14} reads L-Stick Up, R-Stick Up, Start.
        for (const auto& row : kPsxGrid)
            for (int control : row) {
                cell_label(control, label_w);
                const bool capturing = c.capture_active && c.capture_pad && c.capture_index == control;
                const char* text = m->player_binding_labels[p][kBindingLabelPad][control];
                if (capturing) text = c.capture_wait_release ? "[ release button... ]" : "[ press a button... ]";
                char id[16];
                std::snprintf(id, sizeof id, "pad%d", control);
                if (capture_button(t, text[0] ? text : "(unbound)", capturing, 140, id)) {
                    // The old capture ends before the new one begins. The wait flag is set last,
                    // once the new capture exists.
                    binding_capture_cancel(m);
                    binding_capture_begin_pad(m, control);
                    m->capture.capture_wait_release = player_pad_at_rest(m, p) ? 0 : 1;
                }
            }
        ImGui::EndTable();
    }
    grid_buttons(m, t, p, true);
    // The range test before the name lookup matters, since capture_index need not be a valid
    // control here; such an index prints "?".
    if (c.capture_active && c.capture_pad) {
        if (c.capture_wait_release)
            ImGui::TextColored(v4(t->warn), "Release Button (Esc cancels, Backspace unbinds)%s", map_all_suffix(m));
        else
            ImGui::TextColored(v4(t->warn), "Map an input to %s (Esc cancels, Backspace unbinds)%s",
                               c.capture_index >= 0 && c.capture_index < 24 ? kPsxControlNames[c.capture_index] : "?",
                               map_all_suffix(m));
    }
}

}  // namespace

// Controls other than `control`/`slot` of the player whose key text is the
// same. A D-pad direction and the left stick's same direction move the same
// way in every game, so one key on both (as the defaults have it) is no
// conflict and is not listed.
std::string controls_also_bound(const LauncherModel* m, int p, int control, int slot, const char* text) {
    // Left is control 2 and L-Stick Left is 18, and 2 - 0 + 16 = 18, so that pair is skipped. The
    // helper tests one direction only, so the loop calls it with both orders.
    constexpr int kDpadFirst = 0, kLeftStickFirst = 16;
    const auto same_direction = [&](int a, int b) {
        return a >= kDpadFirst && a < kDpadFirst + 4 && b == a - kDpadFirst + kLeftStickFirst;
    };
    std::string list;
    // Walks both key slots of all 24 controls. A control with the same key in both of its slots
    // lists itself, as only the exact control and slot asked about is left out.
    for (int k = 0; k < 24; ++k)
        for (int s = 0; s < 2; ++s) {
            // Compares display text, not key codes. The caller must not pass the unbound text,
            // because it would match every other unbound slot.
            if ((k == control && s == slot) || std::strcmp(m->player_binding_labels[p][s][k], text) != 0) continue;
            if (same_direction(control, k) || same_direction(k, control)) continue;
            if (!list.empty()) list += ", ";
            list += kPsxControlNames[k];
        }
    // Keeps the tooltip short; the cut is by length and can fall in the middle of a name.
    return list.size() > 159 ? list.substr(0, 159) : list;
}

namespace {

// Two buttons per control, slot 0 primary and slot 1 alternate. Left click starts a capture, right
// click clears, and a key that is also in use elsewhere turns the text to the warning colour.
void key_bindings(LauncherModel* m, const LauncherTheme* t, int p) {
    ImGui::TextColored(v4(t->accent), "KEYBOARD BINDINGS - PLAYER %d", p + 1);
    ImGui::SameLine();
    ImGui::TextColored(v4(t->text_dim), "  (click to rebind, right-click to clear; yellow = bound more than once)");
    const float label_w = grid_label_width();
    const BindingCapture& c = m->capture;
    // Two 112 wide buttons make 224; then come the label, the gap of 6 between the buttons and 16
    // between columns.
    if (begin_grid("psx_key_binds", 224 + label_w + 6 + 16)) {
        for (const auto& row : kPsxGrid)
            for (int control : row) {
                cell_label(control, label_w);
                for (int slot = 0; slot < 2; ++slot) {
                    if (slot == 1) ImGui::SameLine(0, 6);
                    const char* text = m->player_binding_labels[p][slot][control];
                    // An unbound slot can hold either an empty string or the literal "(unbound)";
                    // both have to be ruled out before the search for duplicates.
                    const bool bound = text[0] != 0 && std::strcmp(text, "(unbound)") != 0;
                    const bool capturing = c.capture_active && !c.capture_pad && c.capture_index == control &&
                                           c.capture_slot == slot;
                    const std::string others = bound ? controls_also_bound(m, p, control, slot, text) : std::string();
                    // Capture comes first, then the bound key. An empty alternate shows a quiet
                    // "-", while an empty primary says "(unbound)".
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
                    // Repeats the two conditions of the pushes. They rest on constants computed
                    // before the button, so a capture begun by this very click does not unbalance
                    // the style stack.
                    if (warn || (!bound && slot == 1 && !capturing)) ImGui::PopStyleColor();
                    // Ignored during a capture, as mouse buttons can be bound too and a right
                    // click may then be meant as input. The 0 clears the slot.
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

// The player's connected pad: by instance id, else by GUID.
const LauncherGamepadInfo* connected_pad(const LauncherModel* m, int p) {
    // The instance id is tried over the whole list before any GUID, because equal pad models can
    // share a GUID. With a GUID alone, the first match wins. The result points into
    // launcher_gamepads and should not be kept beyond the frame.
    if (m->settings.player_source[p] != 2) return nullptr;
    for (int i = 0; i < launcher_gamepad_count; ++i)
        if (m->gamepad_instance_id[p] != 0 && launcher_gamepads[i].id == static_cast<uint32_t>(m->gamepad_instance_id[p]))
            return &launcher_gamepads[i];
    for (int i = 0; i < launcher_gamepad_count; ++i)
        if (m->settings.player_device[p][0] != 0 && std::strcmp(launcher_gamepads[i].guid, m->settings.player_device[p]) == 0)
            return &launcher_gamepads[i];
    return nullptr;
}

// Gives "?" for a missing profile, an index out of range or a control without a label, so callers
// can print the result without a test.
const char* control_name(const LauncherModel* m, int control) {
    const ConsoleProfile* pr = m->profile;
    if (pr == nullptr || pr->buttons == nullptr || control < 0 || control >= pr->button_count) return "?";
    return pr->buttons[control].label != nullptr ? pr->buttons[control].label : "?";
}

// The loop bound for this page's control tables: 0 without a profile, and never above
// kProfileButtonsMax whatever the profile claims.
int control_count(const LauncherModel* m) {
    return m->profile != nullptr ? std::clamp(m->profile->button_count, 0, kProfileButtonsMax) : 0;
}

void pak_section(LauncherModel* m, const LauncherTheme* t, int p) {
    if (p >= launcher_local_player_count(m)) return;
    ImGui::PushID("cfg_pak");
    ImGui::BeginGroup();
    ImGui::TextColored(v4(t->accent), "CONTROLLER PAK");
    // The player is part of the widget ids, so open or active state in the pak widgets does not
    // carry over when another player is selected.
    ImGui::PushID(p);
    draw_pak_kind_combo(m, p, 200);
    ImGui::Dummy(ImVec2(1, 8));
    pak_body_transfer(m, t, p);
    ImGui::PopID();
    ImGui::EndGroup();
    ImGui::PopID();
    ImGui::Separator();
}

void mouse_section(LauncherModel* m, const LauncherTheme* t, int p) {
    // Needs a host with mouse support and a player on the keyboard source. The values themselves
    // are not indexed by player, so every keyboard player edits the same ones.
    if (m->host == nullptr || !m->host->mouse_available || m->settings.player_source[p] != 1) return;
    ImGui::PushID("cfg_mouse");
    ImGui::BeginGroup();
    ImGui::TextColored(v4(t->accent), "MOUSE");
    label_text(t, "Sensitivity");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(200);
    float sens = m->settings.mouse_sensitivity;
    if (ImGui::SliderFloat("##msens", &sens, 0.01f, 0.5f, "%.2f")) set_mouse_sensitivity(m, sens);
    // The checkboxes change only these locals. The model is switched by its toggle functions,
    // which take no value, so they must run exactly once per click.
    bool invert_x = m->settings.mouse_invert_x != 0, invert_y = m->settings.mouse_invert_y != 0;
    if (ImGui::Checkbox("Invert X", &invert_x)) toggle_mouse_invert_x(m);
    ImGui::SameLine();
    if (ImGui::Checkbox("Invert Y", &invert_y)) toggle_mouse_invert_y(m);
    static const char* const kRows[3] = {"Left click", "Right click", "Middle click"};
    for (int r = 0; r < 3; ++r) {
        ImGui::PushID(r);
        label_text(t, kRows[r]);
        ImGui::SameLine(120);
        ImGui::SetNextItemWidth(200);
        // A negative value means the mouse button does nothing; otherwise it is a control index of
        // the current console.
        const int chosen = m->settings.mouse_buttons[r];
        if (ImGui::BeginCombo("##mbtn", chosen < 0 ? "None" : control_name(m, chosen))) {
            if (ImGui::Selectable("None", chosen < 0)) set_mouse_button(m, r, -1);
            for (int c = 0; c < control_count(m); ++c) {
                // Control names may repeat, as with several "?" entries, so each row needs an id
                // of its own.
                ImGui::PushID(c);
                if (ImGui::Selectable(control_name(m, c), chosen == c)) set_mouse_button(m, r, c);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        ImGui::PopID();
    }
    ImGui::EndGroup();
    ImGui::PopID();
    ImGui::Separator();
}

ImU32 u32(const LauncherColor& c) { return ImGui::ColorConvertFloat4ToU32(v4(c)); }

// Shown for the first player only. The meter is drawn by hand: turn rate to output, output to a
// bar that grows left or right from the centre.
void motion_section(LauncherModel* m, const LauncherTheme* t, int p) {
    if (p != 0 || !m->gyro_available) return;
    ImGui::PushID("cfg_motion");
    ImGui::BeginGroup();
    ImGui::TextColored(v4(t->accent), "MOTION");
    label_text(t, "Gyro sensitivity");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(200);
    float sens = m->settings.gyro_sensitivity;
    if (ImGui::SliderFloat("##gyrosens", &sens, 0.25f, 4.0f, "%.2fx")) set_gyro_sensitivity(m, sens);
    const LauncherGamepadInfo* pad = connected_pad(m, 0);
    const bool sensor = pad != nullptr && pad->gyro_ok;
    ImGui::TextUnformatted(pad == nullptr ? "No gyro controller detected"
                           : sensor       ? pad->name
                                          : "Selected controller has no gyro sensor");
    const float rate = sensor ? pad->gyro_value : 0.0f;
    // At 2 rad/s and a sensitivity of 1.5 this gives -128 * 2 * 1.5 = -384. The clamp keeps the
    // bar within the frame, since 1536 is its full half-width.
    const float output = std::clamp(-128.0f * rate * m->settings.gyro_sensitivity, -1536.0f, 1536.0f);
    const float w = std::min(ImGui::GetContentRegionAvail().x, 360.0f), h = 26;
    const ImVec2 a = ImGui::GetCursorScreenPos();
    // Reserves the meter's space in the layout, as draw list calls do not move the cursor. ImGui
    // does not accept a zero size here, hence the minimum of 1.
    ImGui::InvisibleButton("##gyro_meter", ImVec2(std::max(w, 1.0f), h));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float r = ImGui::GetStyle().FrameRounding;
    dl->AddRectFilled(a, ImVec2(a.x + w, a.y + h), ImGui::GetColorU32(ImGuiCol_FrameBg), r);
    dl->AddRect(a, ImVec2(a.x + w, a.y + h), u32(t->border), r);
    const float cx = a.x + w * 0.5f;
    // Tick positions are fractions of the full width from the centre, so the tick at 0.2 marks 0.2
    // / 0.5 * 1536, about 614.
    for (float f : {-0.4f, -0.2f, 0.0f, 0.2f, 0.4f}) {
        const float x = cx + f * w;
        dl->AddLine(ImVec2(x, a.y + 7), ImVec2(x, a.y + h - 7), f == 0.0f ? u32(t->text_dim) : u32(t->border),
                    f == 0.0f ? 2.0f : 1.0f);
    }
    if (output != 0.0f) {
        // For -384 and a width of 360 the end lies 180 * 384 / 1536 = 45 to the left of the
        // centre. The min and max below put the corners in order for either sign.
        const float end = cx + w * 0.5f * output / 1536.0f;
        dl->AddRectFilled(ImVec2(std::min(cx, end), a.y + 9), ImVec2(std::max(cx, end), a.y + h - 9), u32(t->accent), 3);
        dl->AddLine(ImVec2(end, a.y + 3), ImVec2(end, a.y + h - 3), sensor ? u32(t->ok) : u32(t->warn), 3);
    }
    ImGui::Text("Output %+.0f / 1536   Sensor %+.2f rad/s", output, rate);
    ImGui::PushStyleColor(ImGuiCol_Text, v4(t->text_dim));
    ImGui::TextWrapped("A compatible controller motion sensor is used automatically. Mouse drag remains available as "
                       "a fallback.");
    ImGui::PopStyleColor();
    ImGui::EndGroup();
    ImGui::PopID();
    ImGui::Separator();
}

void zapper_section(LauncherModel* m, const LauncherTheme* t) {
    // Both the console and the host must support the light gun. The player is no condition, so the
    // section appears on every player's page.
    if (!launcher_profile_is(m, "nes") || m->host == nullptr || !m->host->light_gun_available) return;
    ImGui::PushID("cfg_zapper");
    ImGui::BeginGroup();
    ImGui::TextColored(v4(t->accent), "ZAPPER (LIGHT GUN)");
    ImGui::TextUnformatted("The mouse is the Zapper: move to aim, left-click to fire.");
    ImGui::Dummy(ImVec2(0, 4));
    bool mouse = m->light_gun_mouse_on != 0, crosshair = m->light_gun_crosshair_on != 0;
    if (ImGui::Checkbox("Mouse acts as the Zapper", &mouse)) toggle_light_gun_mouse(m);
    if (ImGui::Checkbox("Show crosshair (hides the OS cursor)", &crosshair)) toggle_light_gun_crosshair(m);
    ImGui::EndGroup();
    ImGui::PopID();
    ImGui::Separator();
}

// Auto Map: the next control to capture (-1 idle) and its player.
int auto_map_next = -1;
// A run belongs to one player. It advances only while that player's table is drawn, so it pauses
// when another player is selected.
int auto_map_player = 0;

bool supports_pads(const LauncherModel* m) {
    return system_is_n64(m) || system_is_genesis(m) || system_is_gba(m) || system_is_snes(m);
}

// Every other console's table: one or two key slots, or the gamepad input
// of each control, in columns filled in control order.
void console_bindings(LauncherModel* m, const LauncherTheme* t, int p) {
    const bool host = bindings_host_managed(m);
    const bool input = host || supports_pads(m);
    // Unlike the PlayStation page, the gamepad source is enough here; no stored device is asked
    // for.
    const bool pad = input && m->settings.player_source[p] == 2;
    const bool gba = system_is_gba(m);
    const int slots = host ? 1 : system_is_gameboy(m) ? 2 : 1;
    // GBA has two inputs per control on a pad, and its columns keep that width for the keyboard as
    // well, so the layout does not jump with the source.
    const bool second = slots > 1 || gba;  // a second button (width) is shown
    const int controls = control_count(m);
    ImGui::TextColored(v4(t->accent), "%s - PLAYER %d", input ? "INPUT BINDINGS" : "KEYBOARD BINDINGS", p + 1);
    float label_w = 70;
    for (int c = 0; c < controls; ++c) label_w = std::max(label_w, ImGui::CalcTextSize(control_name(m, c)).x + 20);
    const float button_w = second ? 118 : 160;
    const float column_w = label_w + button_w + (second ? 118 + 6 : 0) + 16;
    // With a label of 70 and two buttons a column takes 70 + 118 + 124 + 16 = 328, so 1000 of free
    // width gives 3 columns. The result stays between 1 and 4.
    const int columns = std::min(4, std::max(1, static_cast<int>(ImGui::GetContentRegionAvail().x / column_w)));
    const BindingCapture& c = m->capture;
    if (ImGui::BeginTable("binds", columns, ImGuiTableFlags_SizingFixedFit)) {
        for (int k = 0; k < controls; ++k) {
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(control_name(m, k));
            ImGui::SameLine(0, std::max(6.0f, label_w - ImGui::CalcTextSize(control_name(m, k)).x));
            const int shown_slots = pad ? (gba ? 2 : 1) : slots;
            for (int slot = 0; slot < shown_slots; ++slot) {
                if (slot > 0) ImGui::SameLine(0, 6);
                // The shortcut table uses the same capture state. Without the capture_assist test,
                // a shortcut being captured would light up the control with the same index.
                const bool capturing = c.capture_active && !c.capture_assist && c.capture_index == k &&
                                       (c.capture_pad != 0) == pad && c.capture_slot == slot;
                char text[96];
                if (pad && host) {
                    format_pad_binding(m->settings.pad_bindings[p][k], text, sizeof text);
                } else if (!pad && host) {
                    const int32_t key = m->settings.key_bindings[p][k];
                    // Zero and negative codes mean unbound. A positive code without an SDL name
                    // shows as "(unbound)" too.
                    const char* name = key > 0 ? SDL_GetScancodeName(static_cast<SDL_Scancode>(key)) : "";
                    std::snprintf(text, sizeof text, "%s", name != nullptr && name[0] ? name : "(unbound)");
                } else {
                    const int table = pad ? (slot ? kBindingLabelPadAlt : kBindingLabelPad)
                                          : (slot ? kBindingLabelKeyboardAlt : kBindingLabelKeyboard);
                    const char* label = m->player_binding_labels[p][table][k];
                    std::snprintf(text, sizeof text, "%s", label[0] ? label : "(unbound)");
                }
                const char* shown = capturing ? (pad ? "[ press a button... ]" : "[ press a key... ]") : text;
                char id[24];
                std::snprintf(id, sizeof id, "b%d_%d", k, slot);
                if (capture_button(t, shown, capturing, button_w, id)) {
                    // During Auto Map such a click only swaps the current capture. The run keeps
                    // its position and goes on with the next control afterwards.
                    binding_capture_cancel(m);
                    if (pad) {
                        binding_capture_begin_pad(m, k);
                        // binding_capture_begin_pad takes no slot, so the slot is set afterwards.
                        // Without it, a click on the alternate button would not mark that button
                        // as capturing.
                        m->capture.capture_slot = slot;
                    } else {
                        binding_capture_begin_slot(m, k, slot);
                    }
                }
                if (pad && gba && ImGui::IsItemHovered())
                    ImGui::SetTooltip("%s binding. Both inputs can be used independently.",
                                      slot ? "Alternate" : "Primary");
            }
        }
        ImGui::EndTable();
    }
    // Auto Map steps through the controls in table order.
    const bool at_rest = !pad || player_pad_at_rest(m, p);
    // The run moves on only when no capture is active and the pad is at rest, so a button still
    // held from one control is not taken for the next.
    if (auto_map_next >= 0 && auto_map_player == p) {
        if (ImGui::Button("Cancel Auto Map") || ImGui::IsKeyPressed(ImGuiKey_Escape, true)) {
            auto_map_next = -1;
            binding_capture_cancel(m);
        } else if (!c.capture_active && at_rest) {
            // Reached once the last control's capture has ended, so its prompt stays up until
            // then. An empty control list ends the run here at once.
            if (auto_map_next >= controls) {
                auto_map_next = -1;
            } else {
                if (pad)
                    binding_capture_begin_pad(m, auto_map_next);
                else
                    binding_capture_begin_key(m, auto_map_next);
                // The position is always one past the control being captured: with 14 controls the
                // first capture leaves 1 here, and the prompt reads "1/14" with the name of
                // control 0.
                ++auto_map_next;
            }
        }
    } else if (ImGui::Button("Auto Map All")) {
        // Only arms the run. The first capture starts on the next frame, as the step above has
        // been passed already; the max calls in the prompt cover this one frame with position 0.
        auto_map_next = 0;
        auto_map_player = p;
    }
    ImGui::SameLine();
    if (ImGui::Button("Reset to Defaults")) bindings_apply_reset(m, p + 1);
    if (auto_map_next >= 0 && auto_map_player == p) {
        if (!at_rest)
            ImGui::TextColored(v4(t->warn), "Auto Map - release the controller to continue");
        else
            ImGui::TextColored(v4(t->warn), "Auto Map %d/%d - press %s%s", std::max(auto_map_next, 1), controls,
                               control_name(m, std::max(auto_map_next - 1, 0)), pad ? " on the controller" : "");
    } else if (c.capture_active && !c.capture_assist) {
        ImGui::TextColored(v4(t->warn), "Listening... (Esc cancels, Backspace unbinds)");
    }
}

// The host's shortcuts with the fast-forward speed (scale 10: speeds are
// kept as tenths).
void assist_binds_section(LauncherModel* m, const LauncherTheme* t) {
    if (m->hotkey_count <= 0 || m->hotkey_table == nullptr) return;
    ImGui::PushID("cfg_assist_binds");
    ImGui::BeginGroup();
    const bool assist = m->assist_tools_available && m->settings.assist_tools_enabled;
    ImGui::TextColored(v4(t->accent), "%s", assist ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS");
    ImGui::SameLine();
    ImGui::TextColored(v4(t->text_dim), "%s", assist ? "(global; requires Assist Tools)" : "(keyboard and controller)");
    // Equal or reversed limits mean the host offers no fast-forward, and the whole block is left
    // out.
    if (m->fast_forward_min < m->fast_forward_max) {
        ImGui::Separator();
        ImGui::TextColored(v4(t->text_dim), "FAST FORWARD");
        const float lo = m->fast_forward_min / 10.0f, hi = m->fast_forward_max / 10.0f;
        float speed = m->settings.fast_forward_x10 / 10.0f;
        bool changed = false;
        ImGui::SetNextItemWidth(220);
        // The |= still evaluates its right side when changed is already true, which || would not;
        // both widgets must be drawn on every frame. They edit the same speed, so the input box
        // shows the slider's new value at once.
        changed |= ImGui::SliderFloat("##ff_slider", &speed, lo, hi, "%.1fx");
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Set fast-forward speed in 0.1 steps. Music and sound also speed up. Normal play "
                              "remains at the original speed.");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(120);
        changed |= ImGui::InputFloat("Speed", &speed, 0.1f, 1.0f, "%.1f");
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Enter a target speed from 1.0x to 5.0x. Actual speed depends on your PC.");
        // Typed values can lie outside the limits, and a clamp does not catch NaN, hence the
        // finite test. An entry of 2.34 becomes 23.4, is rounded to 23 and shows as 2.3x.
        if (changed && std::isfinite(speed))
            m->settings.fast_forward_x10 = static_cast<int32_t>(std::lround(std::clamp(speed, lo, hi) * 10.0f));
        for (int n = 2; n <= 5; ++n) {
            char label[8];
            std::snprintf(label, sizeof label, "%dx", n);
            if (n > 2) ImGui::SameLine();
            if (ImGui::Button(label)) m->settings.fast_forward_x10 = 10 * n;
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Select this fast-forward speed preset.");
        }
        static const char* const kModes[2] = {"Hold", "Toggle"};
        // Any stored value other than 1 shows as Hold. The setting itself is written only when the
        // user picks an entry.
        int mode = m->settings.fast_forward_mode == 1 ? 1 : 0;
        ImGui::SetNextItemWidth(220);
        if (ImGui::Combo("Shortcut mode", &mode, kModes, 2)) m->settings.fast_forward_mode = mode;
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Hold: fast-forward while pressed. Toggle: press once to start and again to stop.");
        ImGui::PushStyleColor(ImGuiCol_Text, v4(t->text_dim));
        ImGui::TextWrapped("Target speed: 1.0x to 5.0x in 0.1 steps. Actual speed depends on hardware. Fast-forward "
                           "Toggle always switches on/off independently.");
        ImGui::PopStyleColor();
    }
    draw_shortcut_table(m, t, kControllerPageTable);
    // Covers captures started from shortcuts; those of the binding tables have their own prompt
    // there.
    if (m->capture.capture_active && m->capture.capture_assist)
        ImGui::TextColored(v4(t->warn), "Listening... (Esc cancels, Backspace unbinds)");
    ImGui::EndGroup();
    ImGui::PopID();
}

}  // namespace

// Takes an SDL button number from 0 and turns some SDL names into the shorter pad terms, such as
// "leftshoulder" into "l1"; the others pass unchanged. An unknown number gives "button", never
// null. The string is not the caller's to free.
const char* pad_button_label(int button) {
    const char* name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(button));
    if (name == nullptr || name[0] == 0) return "button";
    static const char* const kSwaps[][2] = {{"back", "select"},       {"leftstick", "l3"}, {"rightstick", "r3"},
                                            {"leftshoulder", "l1"}, {"rightshoulder", "r1"}};
    for (const auto& s : kSwaps)
        if (std::strcmp(name, s[0]) == 0) return s[1];
    return name;
}

// Codes up to 0 are unbound, 1 to 99 a single button, 100 to 999 an axis direction, and from 1000
// a chord as a bit mask. The ranges must stay apart, as the number alone tells the kinds from each
// other.
void format_pad_binding(int32_t code, char* out, size_t out_size) {
    if (out == nullptr || out_size == 0) return;
    char text[96] = "(unbound)";
    if (code >= 1 && code <= 99) {
        // Buttons are stored one higher so that 0 can mean unbound: code 1 is SDL button 0, "a",
        // and code 10 is button 9, "l1".
        std::snprintf(text, sizeof text, "%s", pad_button_label(code - 1));
    } else if (code >= 100 && code <= 999) {
        // Each axis takes two codes, the even one negative and the odd one positive: 102 and 103
        // both give axis 1, shown as "lefty-" and "lefty+".
        const int axis = (code - 100) / 2;
        const char* name = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(axis));
        std::snprintf(text, sizeof text, "%s%s", name != nullptr && name[0] ? name : "axis", code % 2 ? "+" : "-");
    } else if (code >= 1000) {
        const uint32_t bits = static_cast<uint32_t>(code - 1000);
        // An empty mask, code 1000, keeps the "(unbound)" text. Otherwise the text is cleared so
        // the names can be appended: 1003 has bits 0 and 1 and reads "a + b".
        if (bits != 0) text[0] = 0;
        for (int b = 0; b < 32; ++b) {
            if (((bits >> b) & 1u) == 0) continue;
            // strncat's limit does not count the terminator it adds, hence the extra 1. A chord
            // too long for the buffer is cut short.
            if (text[0] != 0) std::strncat(text, " + ", sizeof text - std::strlen(text) - 1);
            std::strncat(text, pad_button_label(b), sizeof text - std::strlen(text) - 1);
        }
    }
    std::snprintf(out, out_size, "%s", text);
}

// Entry point of the page, called inside an ImGui frame. The selected player is clamped first,
// because the sections use p as an array index without a check of their own.
void draw_controller_config(LauncherModel* m, const LauncherTheme* t) {
    if (m == nullptr || t == nullptr) return;
    const int p = std::clamp(m->selected_player, 0, kLauncherPlayers - 1);
    source_section(m, t, p);
    pak_section(m, t, p);
    mouse_section(m, t, p);
    motion_section(m, t, p);
    // The tables are shown unless a host explicitly hides them; having no host counts as shown.
    if (m->host == nullptr || !m->host->bindings_hidden) {
        ImGui::PushID("cfg_binds");
        ImGui::BeginGroup();
        // Only the PlayStation page has separate pad and keyboard grids. Its keyboard grid also
        // serves the source "None" and a gamepad source without a stored device.
        if (!launcher_profile_is(m, "psx"))
            console_bindings(m, t, p);
        else if (m->settings.player_source[p] == 2 && m->settings.player_device[p][0] != 0)
            pad_bindings(m, t, p);
        else
            key_bindings(m, t, p);
        ImGui::EndGroup();
        ImGui::PopID();
    }
    zapper_section(m, t);
    assist_binds_section(m, t);
}
