// The settings page's panels: the display and audio regions around their
// controls, the input options, the BIOS row and the hotkey table.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/model/launcher_jobs.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/players.h"
#include "launcher/model/setting_accessors.h"
#include "launcher/panels/mods/mod_option_rows.h"
#include "launcher/panels/panel_draw.h"
#include "launcher/panels/panels.h"
#include "launcher/panels/settings/setting_rows.h"
#include "launcher/shell/main_screen.h"
#include "launcher/shell/theme.h"

namespace {

// Draws the settings page's panels afresh for a frame: a panel reads the model, draws its controls
// and hands a click to a model function, so the change shows when the model is next read. Two
// visibility tests tell whether the input and system panels apply; the draw functions themselves
// expect a model that is not null. Region opens a panel's frame and closes it when the function
// returns. The video and audio panels wrap shared control functions, while the input, system and
// hotkey panels draw their own. The music folder picker answers through a callback holding the
// model pointer, so the model must outlive it.
ImVec4 v4(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// A bordered region: fixed at the size the page gives it, or one that
// grows with its content.
struct Region {
    // Remembers which kind of region the constructor opened, so the destructor closes it with the
    // matching call. ImGui wants EndChild after BeginChild even when the child is clipped, so the
    // result of BeginChild is not needed.
    bool child;
    // A growing region is not a child window, hence the negation. The child's size of 0 by 0 takes
    // the room left in its parent, which is how the page's size reaches it.
    Region(const char* id, bool grow) : child(!grow) {
        if (child) ImGui::BeginChild(id, ImVec2(0, 0), true, ImGuiWindowFlags_NoScrollbar);
        else begin_growing_region(id);
    }
    // Closing in the destructor covers early returns too, such as the one in draw_hotkeys_panel
    // when its table is not drawn.
    ~Region() {
        if (child) ImGui::EndChild();
        else end_growing_region();
    }
};

// Gives callers a host to read even when the model has none: a single default-initialised config
// stands in, so fields can be tested without a null check on the host. The model itself must not
// be null.
const LauncherHostConfig& host_of(const LauncherModel* m) {
    static const LauncherHostConfig none{};
    return m->host != nullptr ? *m->host : none;
}

// Measured from the cursor to the right edge, so the result shrinks after SameLine; call it at the
// point where the width is needed.
float avail_in_region() { return ImGui::GetContentRegionAvail().x; }

// ImGui tooltips do not wrap by themselves; the wrap position, in pixels from the tooltip's left
// edge, keeps a long text from becoming one very wide line.
void tooltip_wrapped(const char* text, float width) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(width);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

}  // namespace

// True when at least one of the three options in draw_input_panel applies. A new option there
// needs its condition here as well, or the panel can stay hidden while the option is usable.
bool input_panel_visible(const LauncherModel* m) {
    return launcher_needs_multitap(m) || launcher_multitap_applicable(m) || virtual_stylus_available_flag(m);
}

// Accepts a null model and answers false. draw_system_panel reads the model straight away, so this
// test belongs before it.
bool system_panel_visible(const LauncherModel* m) { return m != nullptr && m->bios_required && !m->bios_builtin; }

void draw_video_panel(LauncherModel* m, const LauncherTheme* t) {
    // The panel grows with its content when there are display controls to show or the page has a
    // single column; otherwise it fills the size the page gives it.
    Region r("disp", display_controls_available(m) || !settings_two_columns);
    draw_display_controls(m, t);
}

void draw_audio_panel(LauncherModel* m, const LauncherTheme* t) {
    const LauncherHostConfig& h = host_of(m);
    // Languages add a LOCALIZATION section at the end of draw_audio_controls, so a host that lists
    // some gets the growing form even in two columns.
    Region r("audio", h.language_count > 0 || !settings_two_columns);
    draw_audio_controls(m, t);
}

void draw_input_panel(LauncherModel* m, const LauncherTheme*) {
    Region r("input", true);
    draw_section_header("INPUT");
    const bool psx = launcher_profile_is(m, "psx");
    if (psx && launcher_needs_multitap(m)) {
        // The checkbox flips this local copy; the setting changes through toggle_multitap and is
        // read again on the next draw, so the box always follows the model. The other checkboxes
        // work the same way.
        bool on = launcher_multitap_on(m);
        if (ImGui::Checkbox("Multitap", &on)) toggle_multitap(m);
        // Tests the last item drawn, so it has to come directly after the checkbox.
        if (item_hovered_delayed())
            tooltip_wrapped("Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native "
                            "controller ports. Netplay lobbies with 3 or more players always use multitap.",
                            320);
    }
    if (psx && launcher_multitap_applicable(m)) {
        bool on = multitap_analog_on(m);
        if (ImGui::Checkbox("Multitap analog (hack)", &on)) toggle_multitap_analog(m);
        if (item_hovered_delayed())
            tooltip_wrapped("Allow DualShock sticks on multitap tap seats (not faithful \xe2\x80\x94 many titles expect "
                            "digital taps). Saved to game.toml / settings. Netplay hosts can enforce this for the "
                            "lobby.",
                            320);
    }
    // Unlike the two multitap options, this one does not depend on the profile.
    if (virtual_stylus_available_flag(m)) {
        bool on = virtual_stylus_on(m);
        if (ImGui::Checkbox("Virtual Stylus", &on)) toggle_virtual_stylus(m);
    }
}

// Draws one BIOS row in one of three forms: a profile with a named companion file, the PlayStation
// with its OpenBIOS fallback, or a plain Browse. The text on the left and the first button share
// the row; messages and further buttons follow below it.
void draw_system_panel(LauncherModel* m, const LauncherTheme* t) {
    Region r("system", true);
    // Applies to the whole panel and is popped at the end; a return added in between would leave
    // the style stack unbalanced.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(14, 8));
    draw_section_header("SYSTEM");
    const bool gba = launcher_profile_is(m, "gba");
    const bool psx = launcher_profile_is(m, "psx");
    const char* path = m->settings.bios_path;
    const bool has_path = path[0] != 0;
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(v4(t->text_dim), "BIOS");
    ImGui::SameLine(0, t->space_md);
    // The PlayStation profile names no companion file of its own: its BIOS
    // row is the OpenBIOS form below.
    const bool named = m->companion_name[0] != 0 && !psx;
    // Must equal the widths given to the Select BIOS and Browse buttons below, because both the
    // room for the text and the right alignment are worked out from it.
    const float button_w = named ? 120 : 96;
    // A stored path wins over the fallback texts. With no path and no companion name, a GBA
    // profile shows "Retail GBA BIOS required" and the others show "OpenBIOS"; a named companion
    // is answered by bios_usable instead.
    const char* value = has_path ? path
                        : named  ? (m->bios_usable ? "Found automatically" : "Not selected")
                        : gba    ? "Retail GBA BIOS required"
                                 : "OpenBIOS";
    char shown[512];
    // The text gets what the button and one gap leave. With 400 left, a 96 button and a gap of 8
    // that is 296; in a narrow panel it is held at 50.
    ellipsize_left(value, shown, sizeof shown, std::max(50.0f, avail_in_region() - button_w - t->space_sm));
    ImGui::TextColored(v4(has_path ? t->text : t->text_dim), "%s", shown);
    ImGui::SameLine();
    // Moves the cursor right by the unused room so the button ends at the region's edge. The floor
    // of 0 stops a tight row from pulling the button back over the text.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, avail_in_region() - button_w));
    if (named) {
        if (ImGui::Button("Select BIOS...", ImVec2(120, 34))) {
            char title[160];
            std::snprintf(title, sizeof title, "Select %s", m->companion_name);
            request_bios_picker(m, title, false);
        }
        ImGui::PushTextWrapPos(0.0f);
        // A usable file whose checksum differs is shown in the warning colour just like an
        // unusable one; the ok colour needs both usable and matching.
        const LauncherColor& c = m->bios_usable ? (m->bios_crc_mismatch ? t->warn : t->ok) : t->warn;
        // The model's own message takes precedence; the companion's name with "OK" or "required"
        // is the fallback when there is none.
        if (m->bios_message[0] != 0) ImGui::TextColored(v4(c), "%s", m->bios_message);
        else ImGui::TextColored(v4(c), "%s %s", m->companion_name, m->bios_usable ? "OK" : "required");
        ImGui::PopTextWrapPos();
        if (has_path) {
            if (ImGui::Button("Clear", ImVec2(0, 34))) verify_bios(m, "");
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("Forget this file and look for %s automatically (beside the game, then in bios/).",
                                  m->companion_name);
        }
    } else {
        if (ImGui::Button("Browse", ImVec2(96, 34)))
            request_bios_picker(m, gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file", false);
        if (psx) {
            ImGui::BeginDisabled(!has_path);
            if (ImGui::Button("Use OpenBIOS", ImVec2(0, 34))) verify_bios(m, "");
            ImGui::EndDisabled();
            // A disabled item does not count as hovered by default; the flag lets the tooltip
            // explain why the button is off.
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                ImGui::SetTooltip("%s", has_path ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.");
            // What the last pick came to: a file that is no BIOS says so here,
            // as the first-run setup does.
            if (m->bios_message[0] != 0) {
                const bool warn = m->bios_unusable_pick || m->bios_crc_mismatch || m->bios_action_offered;
                ImGui::PushTextWrapPos(0.0f);
                ImGui::TextColored(v4(warn ? t->warn : t->text_dim), "%s", m->bios_message);
                ImGui::PopTextWrapPos();
            }
            // The block needs a setup host and a host that supplies the fmv_optimize callback, so
            // the pointer is checked before the button can appear.
            if (m->setup_host && m->host != nullptr && m->host->fmv_optimize != nullptr) {
                ImGui::Dummy(ImVec2(1, 14));
                ImGui::PushTextWrapPos(0.0f);
                ImGui::TextColored(v4(t->text_dim),
                                   "Train this PC on the intro FMV, then rebuild with profile-guided optimization. "
                                   "Safe for rollback netplay \xe2\x80\x94 each peer may optimize independently.");
                ImGui::PopTextWrapPos();
                ImGui::Dummy(ImVec2(1, 8));
                // Ready means content is loaded, has a path, has a size text other than "--", and
                // no job is running. The tooltip below names a running job before a missing disc.
                const bool ready = m->content_loaded && m->content_path[0] != 0 &&
                                   std::strcmp(m->content_size_text, "--") != 0 && !m->job_running;
                ImGui::BeginDisabled(!ready);
                if (ImGui::Button("Optimize FMV Playback", ImVec2(0, 34))) fmv_optimize_confirm(m);
                ImGui::EndDisabled();
                if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                    ImGui::SetTooltip("%s", ready ? "Instrument \xe2\x86\x92 play intro (~3 min) \xe2\x86\x92 rebuild with PGO. "
                                                    "Uses existing generated C (no setup wizard)."
                                    : m->job_running ? "A build job is already running."
                                                     : "Select a disc image first.");
            }
        } else if (has_path) {
            if (ImGui::Button("Clear", ImVec2(0, 34))) verify_bios(m, "");
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("%s", gba ? "Remove this selection. A retail GBA BIOS is required before the game can "
                                              "launch."
                                            : "Stop using this BIOS and go back to the one included with this build.");
        }
    }
    ImGui::PopStyleVar();
}

// Builds the set of hotkey rows, one bit per index. Without a profile it starts from 0x7FF, bits 0
// to 10, which is eleven rows. A solar host adds 0x3800, bits 11 to 13, giving 0x3FFF.
uint32_t shown_hotkey_mask(const LauncherModel* m) {
    uint32_t mask = m->profile != nullptr ? m->profile->hotkey_mask : 0x7FFu;
    if (host_of(m).solar_available) mask |= 0x3800u;
    // The host's own bits start at index 16: a value of 5 turns on rows 16 and 18.
    mask |= host_of(m).extra_hotkey_bits << 16;
    // Keeps the 20 bits the loops in draw_hotkeys_panel walk; host bits above the lowest four are
    // dropped.
    return mask & 0xFFFFFu;
}

void draw_hotkeys_panel(LauncherModel* m, const LauncherTheme* t) {
    Region r("hotkeys", true);
    draw_section_header("HOTKEYS");
    const uint32_t mask = shown_hotkey_mask(m);
    // The widest name among the shown rows, plus 16, sets where the buttons start, so they line up
    // within a column. Hidden rows are left out and do not widen it.
    float label_w = 0;
    for (int i = 0; i < 20; i++)
        if (mask & (1u << i)) label_w = std::max(label_w, ImGui::CalcTextSize(hotkey_name(i)).x);
    label_w += 16;
    // One column for each 280 pixels, between one and three: 700 gives 2, 200 gives 0 and is
    // raised to 1, 1200 gives 4 and is cut to 3.
    const int columns = std::clamp(static_cast<int>(avail_in_region() / 280), 1, 3);
    // When BeginTable returns false, EndTable must not be called, so the function leaves here.
    if (!ImGui::BeginTable("hk", columns, 0, ImVec2(avail_in_region(), 0))) return;
    for (int i = 0; i < 20; i++) {
        if (!(mask & (1u << i))) continue;
        ImGui::TableNextColumn();
        // Several buttons can carry the same caption, "(unbound)" above all; the row's index keeps
        // their ImGui ids apart.
        ImGui::PushID(i);
        ImGui::AlignTextToFramePadding();
        const float x = ImGui::GetCursorPosX();
        ImGui::TextColored(v4(t->text_dim), "%s", hotkey_name(i));
        ImGui::SameLine();
        ImGui::SetCursorPosX(x + label_w);
        const bool capturing = m->capture.hotkey_capture_active && m->capture.hotkey_capture_index == i;
        const char* label = m->hotkey_labels[i];
        int twin = -1;
        // Looks for another shown hotkey with the same label and stops at the first. If rows 2, 5
        // and 7 all read "F5", row 2 names 5, while rows 5 and 7 name 2. Unbound rows and the row
        // being captured are not compared, and hidden hotkeys do not count.
        if (!capturing && label[0] != 0 && std::strcmp(label, "(unbound)") != 0)
            for (int j = 0; j < 20 && twin < 0; j++)
                if (j != i && (mask & (1u << j)) && std::strcmp(m->hotkey_labels[j], label) == 0) twin = j;
        bool clicked;
        if (capturing) {
            ImGui::PushStyleColor(ImGuiCol_Button, v4(t->accent));
            clicked = ImGui::Button("[ press... ]", ImVec2(130, 0));
            ImGui::PopStyleColor();
        } else {
            if (twin >= 0) ImGui::PushStyleColor(ImGuiCol_Text, v4(t->warn));
            clicked = ImGui::Button(label[0] != 0 ? label : "(unbound)", ImVec2(130, 0));
            if (twin >= 0) {
                // Popped before the tooltip is drawn, so the warning colour stays on the button's
                // caption.
                ImGui::PopStyleColor();
                if (ImGui::IsItemHovered()) ImGui::SetTooltip("Also assigned to %s", hotkey_name(twin));
            }
        }
        if (clicked) binding_capture_begin_hotkey(m, i);
        ImGui::PopID();
    }
    ImGui::EndTable();
}

void draw_audio_controls(LauncherModel* m, const LauncherTheme* t) {
    const LauncherHostConfig& h = host_of(m);
    draw_section_header("AUDIO");
    // The PlayStation's output rate is fixed by its sound chip.
    if (m->profile == nullptr || !launcher_profile_is(m, "psx")) {
        draw_cycle_row(m, t, "Sample rate", nullptr, [](LauncherModel* x) { cycle_sample_rate(x); },
                       sample_rate_label);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Choose the host audio output sample rate. Game and music speed stay unchanged.");
    }
    // Volume.
    draw_setting_row_label("Volume", t, 150);
    // The pieces below add up to the 150 reserved by the label call: 32 for minus, 6, 74 for the
    // number, 6, and 32 for plus. Changing one means changing that figure too.
    ImGui::PushID("vol");
    if (ImGui::Button("-", ImVec2(32, 30))) adjust_volume(m, -5);
    ImGui::SameLine(0, 6);
    char volume[16];
    std::snprintf(volume, sizeof volume, "%d%s", m->settings.volume, "%");
    const float cell_x = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    // Centres the number in its 74 pixel cell: a text 30 wide starts 22 in. The plus button is
    // then placed from the cell's start, so it stays put while the number's width changes.
    ImGui::SetCursorPosX(cell_x + (74 - ImGui::CalcTextSize(volume).x) * 0.5f);
    ImGui::TextUnformatted(volume);
    ImGui::SameLine(0, 0);
    ImGui::SetCursorPosX(cell_x + 74 + 6);
    if (ImGui::Button("+", ImVec2(32, 30))) adjust_volume(m, 5);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Adjust the game's output volume.");
    ImGui::PopID();
    // The output device the host lists.
    if (h.audio_devices != nullptr && h.audio_device_count > 0) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(v4(t->text_dim), "Output device");
        ImGui::SameLine(0, t->space_md);
        ImGui::SetNextItemWidth(-1);
        // An empty name stands for the system default, both in the combo's caption and in the
        // first entry's selected state.
        const char* chosen = m->settings.audio_device;
        if (ImGui::BeginCombo("##audiodev", chosen[0] != 0 ? chosen : "(system default)")) {
            if (ImGui::Selectable("(system default)", chosen[0] == 0)) set_audio_device(m, "");
            for (int i = 0; i < h.audio_device_count; ++i) {
                const char* name = h.audio_devices[i];
                // Null and empty names from the host are passed over; an empty one would be the
                // same as choosing the system default.
                if (name == nullptr || name[0] == 0) continue;
                ImGui::PushID(i);
                if (ImGui::Selectable(name, std::strcmp(name, chosen) == 0)) set_audio_device(m, name);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    }
    if (h.hq_spu_available) {
        // A checkbox without a visible label is a square as high as a frame, so that height is the
        // control width that puts it at the right edge.
        draw_setting_row_label("High-quality SPU", t, ImGui::GetFrameHeight());
        bool hq = m->settings.hq_spu != 0;
        if (ImGui::Checkbox("##spuhq", &hq)) toggle_hq_spu(m);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Enhance supported SPU voices after verification. CD/XA movie audio immediately uses the "
                              "full original mix; other unsupported mixes fall back after verification. No extra "
                              "delay is added.");
    }
    // MSU-1 music (cartridge consoles).
    if (h.msu1_available) {
        bool on = m->settings.msu1_music != 0;
        if (ImGui::Checkbox("Enable MSU-1 music", &on)) toggle_msu1_music(m);
        if (h.msu1_offer_text != nullptr && *h.msu1_offer_text != 0) {
            ImGui::SameLine(0, 6);
            ImGui::TextColored(v4(t->accent), "(?)");
            if (ImGui::IsItemHovered()) tooltip_wrapped(h.msu1_offer_text, 360);
        }
        ImGui::SameLine(0, 14);
        char folder[512];
        // The folder gets the room left after the checkbox, the 78 wide Browse button and a gap,
        // but at least 50.
        ellipsize_left(m->settings.msu1_folder[0] != 0 ? m->settings.msu1_folder : "(not set)", folder, sizeof folder,
                       std::max(50.0f, avail_in_region() - 78 - t->space_sm));
        ImGui::TextColored(v4(t->text_dim), "%s", folder);
        ImGui::SameLine();
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, avail_in_region() - 78));
        if (ImGui::Button("Browse", ImVec2(78, 30)))
            request_folder_picker(m, "Select MSU-1 music folder", [m](const char* path) {
                if (path != nullptr) set_msu1_folder(m, path);
            });
    }
    // Localization.
    if (h.language_count > 0) {
        ImGui::Dummy(ImVec2(1, 6));
        draw_section_header("LOCALIZATION");
        draw_cycle_row(m, t, "Language", nullptr, cycle_language, language_label);
    }
    // The low-latency audio mod's buffer, when that mod is installed.
    draw_audio_mod_block(m);
}
