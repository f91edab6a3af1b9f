// The "DISPLAY" section of the settings page: one row per display setting
// the host offers, a label on the left and its control flush right. Values
// go into the model's live settings through its cycle and set operations.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/model/launcher_model.h"
#include "launcher/model/setting_accessors.h"
#include "launcher/panels/panel_draw.h"
#include "launcher/panels/panels.h"
#include "launcher/panels/settings/setting_rows.h"
#include "launcher/shell/theme.h"

namespace {

// A model without a host gets one shared default config, so the rows can test host flags without a
// null check of their own. The model pointer itself is dereferenced and must not be null.
const LauncherHostConfig& host_of(const LauncherModel* m) {
    static const LauncherHostConfig none{};
    return m->host != nullptr ? *m->host : none;
}

// The entry count is passed as a literal 6 in window_row and compact_layout, so a longer or
// shorter table needs both calls changed with it.
const ValueChoice kWindowScale[] = {{1, "1x"}, {2, "2x"}, {3, "3x"}, {4, "4x"}, {5, "5x"}, {6, "6x"}};
const ValueChoice kRunAhead[] = {{0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"}, {4, "4 frames"}};
// The numbers are the stored modes, not positions: Off is 2 and On is 1. VRR has to stay last,
// because vsync_row leaves it out by passing a count of 3 instead of 4.
const ValueChoice kVsync[] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}, {4, "VRR"}};
const ValueChoice kFullscreen[] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};

// Works on the item drawn last, so the call belongs directly after its control. also_disabled is
// for controls inside BeginDisabled, which otherwise report no hover. The text goes through "%s",
// so a percent sign in it prints as written.
void delayed_tip(const char* text, bool also_disabled = false) {
    if (item_hovered_delayed(also_disabled)) ImGui::SetTooltip("%s", text);
}

// A combo row over one of the model's indexed lists (entries without a
// label are left out); returns the chosen index, or -1.
template <class LabelAt>
int indexed_combo_row(const LauncherTheme* t, const char* label, const char* id, int count, LabelAt label_at,
                      int current, const char* preview) {
    // The box is sized for its widest entry, so its width does not depend on which one is chosen.
    float widest = 0;
    for (int i = 0; i < count; i++) {
        const char* text = label_at(i);
        if (text != nullptr) widest = std::max(widest, ImGui::CalcTextSize(text).x);
    }
    // Measured before the label is drawn, while the available width is still that of the whole
    // row. The label call then needs w to place the cursor where the combo starts.
    const float w = fit_control_width(setting_control_width(widest, true), ImGui::GetContentRegionAvail().x,
                                      ImGui::CalcTextSize(label).x, t->space_md);
    draw_setting_row_label(label, t, w);
    ImGui::SetNextItemWidth(w);
    int chosen = -1;
    if (ImGui::BeginCombo(id, preview != nullptr ? preview : "")) {
        for (int i = 0; i < count; i++) {
            const char* text = label_at(i);
            // A skipped entry still uses up its index: with entry 1 unlabelled, the entry after it
            // returns 2, the number the model knows it by.
            if (text == nullptr || *text == 0) continue;
            // The index as ID keeps two entries with the same text apart.
            ImGui::PushID(i);
            // Picking the entry that is already current also sets chosen, so -1 means that nothing
            // was clicked this frame, not that the choice stayed the same.
            if (ImGui::Selectable(text, current == i)) chosen = i;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    return chosen;
}

// Returns true only in the frame of a click and changes no setting; the caller does the toggling.
// The id should start with "##", or the checkbox would print it as a second label.
bool checkbox_row(const char* label, const char* id, bool value, const LauncherTheme* t) {
    // A checkbox without a visible label is a square of the frame height, so reserving that width
    // puts it flush right.
    draw_setting_row_label(label, t, ImGui::GetFrameHeight());
    // Checkbox flips this copy, which is then dropped. The next frame shows whatever the caller
    // made of the setting.
    bool v = value;
    return ImGui::Checkbox(id, &v);
}

void window_row(LauncherModel* m, const LauncherTheme* t) {
    if (host_of(m).window_size_available) {
        draw_cycle_row(m, t, "Window size", nullptr, [](LauncherModel* x) { cycle_window_width(x); },
                       window_size_label);
    } else {
        // A stored scale below 2, zero included, is shown as 1x. The comparison below uses this
        // adjusted value, so a stored 0 is not rewritten just by drawing the row; choosing 3x
        // calls set_window_scale with 3.
        const int v = m->settings.window_scale < 2 ? 1 : m->settings.window_scale;
        const int chosen = draw_value_choice_combo("Window scale", t, "##window_scale", kWindowScale, 6, v);
        if (chosen != v) set_window_scale(m, chosen);
    }
}

// Unlike most rows here, these three write the settings fields directly instead of calling a model
// operation.
void render_thread_rows(LauncherModel* m, const LauncherTheme* t) {
    if (!render_thread_row(m)) return;
    LauncherSettings& s = m->settings;
    // Smooth motion is made on the render thread: switching the thread off
    // switches it off too, so the row never shows it on without it.
    if (checkbox_row("Render thread", "##render_thread", s.render_thread != 0, t)) {
        // Switching the thread on again does not bring smooth motion back. present_thread keeps
        // its value either way, so its row can be ticked while greyed out.
        s.render_thread = !s.render_thread;
        if (s.render_thread == 0) s.smooth_motion = 0;
    }
    delayed_tip("Draws on a separate thread so the game keeps running while a frame renders.\nTurn off if you see "
                "stutter or glitches. Applies at next launch.");
    // Reads the setting after the checkbox above may have changed it, so the dependent rows grey
    // out in the same frame. The matching EndDisabled has to be reached on every path, including
    // the one that skips smooth motion.
    ImGui::BeginDisabled(s.render_thread == 0);
    if (checkbox_row("Present thread", "##present_thread", s.present_thread != 0, t))
        s.present_thread = !s.present_thread;
    // The last argument lets the tip show while the row is greyed out, which is when the user
    // needs to read that it depends on the render thread.
    delayed_tip("Shows finished frames from another thread so waiting for the display never stalls drawing.\nNeeds "
                "Render thread. Applies at next launch.",
                true);
    if (!host_of(m).smooth_motion_hidden) {
        if (checkbox_row("Smooth motion", "##frame_generation", s.smooth_motion != 0, t))
            s.smooth_motion = !s.smooth_motion;
        delayed_tip("Adds extra in-between frames up to your display's refresh rate, made from the camera.\nAdds up "
                    "to one frame of delay. Needs Render thread. Applies at next launch.",
                    true);
    }
    ImGui::EndDisabled();
}

void aspect_row(LauncherModel* m, const LauncherTheme* t) {
    const LauncherHostConfig& h = host_of(m);
    // Either cycle labels or aspect flags are enough to show the row; display_controls_available
    // makes the same two tests.
    if (h.aspect_label_count <= 0 && h.aspect_flags == 0) return;
    // An empty host label falls back to the default text just as a null one does.
    const char* label = h.aspect_row_label != nullptr && h.aspect_row_label[0] != 0 ? h.aspect_row_label : "Aspect ratio";
    // Room kept to the right of the button for the tag: its text width plus the 8 pixel gap that
    // SameLine uses below. The two 8s must stay equal for the tag to end at the row's edge.
    const float tag = h.aspect_experimental ? 8 + ImGui::CalcTextSize("EXPERIMENTAL").x : 0;
    // The fixed scope gives the button the same ID whatever label the host chose for the row.
    draw_cycle_row(m, t, label, "aspect_ratio", cycle_aspect_ratio, aspect_ratio_label, tag);
    if (h.aspect_experimental) {
        ImGui::SameLine(0, 8);
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(ImVec4(t->warn.r, t->warn.g, t->warn.b, t->warn.a), "EXPERIMENTAL");
    }
    if (h.aspect_row_help != nullptr && h.aspect_row_help[0] != 0) delayed_tip(h.aspect_row_help);
}

// Reports a click and leaves the toggle to the caller. A hidden row returns false, so callers need
// no test of their own.
bool linear_filter_row(LauncherModel* m, const LauncherTheme* t) {
    if (host_of(m).linear_filter_hidden) return false;
    return checkbox_row("Linear filtering", "##filter", m->settings.linear_filter != 0, t);
}

// The HD pack folder's last component, "(none selected)" without one.
std::string folder_leaf(const char* folder) {
    // Building a std::string from a null pointer is undefined, hence the empty fallback.
    std::string f = folder != nullptr ? folder : "";
    while (!f.empty() && (f.back() == '/' || f.back() == '\\')) f.pop_back();
    // A path made only of separators, such as "/", has been stripped to nothing by now and counts
    // as no folder.
    if (f.empty()) return "(none selected)";
    // Both kinds of slash are accepted. "packs/hd/" was trimmed to "packs/hd"; the last separator
    // is at 5, so the result is "hd". A name without a separator is returned whole.
    const size_t cut = f.find_last_of("/\\");
    return cut == std::string::npos ? f : f.substr(cut + 1);
}

// The compact form shows the folder path with a Browse button beside it; the full form shows only
// the last component, with the whole path as a tooltip, and returns before the button.
void hd_texture_rows(LauncherModel* m, const LauncherTheme* t, bool compact) {
    if (!host_of(m).hd_textures_available) return;
    LauncherSettings& s = m->settings;
    // The checkbox works on a copy, because toggle_hd_textures does the switching and a direct
    // write as well would be a second change.
    bool on = s.hd_textures != 0;
    if (ImGui::Checkbox(compact ? "HD texture pack" : "HD textures", &on)) toggle_hd_textures(m);
    ImGui::SameLine(0, 14);
    const ImVec4 dim(t->text_dim.r, t->text_dim.g, t->text_dim.b, 1);
    char shown[512];
    if (!compact) {
        const std::string leaf = folder_leaf(s.hd_texture_folder);
        ellipsize_left(leaf.c_str(), shown, sizeof shown, ImGui::GetContentRegionAvail().x);
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(dim, "%s", shown);
        // Tests the text drawn just before. Without a folder there is no path to show, so "(none
        // selected)" gets no tooltip.
        if (s.hd_texture_folder[0] != 0 && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", s.hd_texture_folder);
        return;
    }
    // Leaves room for the 78 pixel Browse button and a gap: with 400 available and a gap of 8 the
    // path gets 314. It gets at least 50 even in a narrow panel.
    ellipsize_left(s.hd_texture_folder[0] != 0 ? s.hd_texture_folder : "(not set)", shown, sizeof shown,
                   std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - t->space_sm));
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(dim, "%s", shown);
    ImGui::SameLine();
    // Pushes the button to the right edge, but never back to the left over the path: where space
    // is short it simply follows the text. The 78 has to match the button's width.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetContentRegionMax().x - 78));
    // The callback keeps the model pointer, so the model must still exist when the picker answers.
    // A null or empty path leaves the folder as it was.
    if (ImGui::Button("Browse", ImVec2(78, 30)))
        request_folder_picker(m, "Select HD pack folder (contains hires.txt)", [m](const char* path) {
            if (path != nullptr && path[0] != 0) set_hd_texture_folder(m, path);
        });
}

// At most one filter row is drawn, in this order of preference: scaling filter, texture filtering,
// linear filtering. compact_layout leaves out the middle one because a host with texture filtering
// gets the full layout.
void filter_rows(LauncherModel* m, const LauncherTheme* t) {
    const LauncherHostConfig& h = host_of(m);
    if (h.sharp_filter_available) {
        draw_cycle_row(m, t, "Scaling filter", nullptr, cycle_scaling_filter, scaling_filter_label);
    } else if (h.texture_filter_available) {
        draw_cycle_row(m, t, "Texture filtering", nullptr, [](LauncherModel* x) { cycle_texture_filter(x); },
                       texture_filter_label);
    } else if (linear_filter_row(m, t)) {
        toggle_linear_filter(m);
    }
}

// The full layout passes true for a combo of the separate modes; the compact one passes false for
// a plain on/off checkbox.
void vsync_row(LauncherModel* m, const LauncherTheme* t, bool combo) {
    const LauncherHostConfig& h = host_of(m);
    if (!h.vsync_available) return;
    if (!combo) {
        // Only mode 2 is off. Adaptive and VRR therefore appear as ticked here, the same as On.
        if (checkbox_row("VSync", "##vsync", m->settings.vsync_mode != 2, t)) toggle_vsync(m);
        delayed_tip("On: the swap waits for the panel \xe2\x80\x94 no tearing.\nOff: swap immediately \xe2\x80\x94 "
                    "lowest display latency, may tear.\n\nThe runtime still paces frames to the console's own rate "
                    "either way, so Off does not run the game fast.");
        return;
    }
    const int v = m->settings.vsync_mode;
    // A stored mode other than 2, 3 or 4 is displayed as On, so a stored 0 selects the entry with
    // value 1.
    const int shown = v == 2 || v == 3 || v == 4 ? v : 1;
    const int chosen =
        draw_value_choice_combo("VSync", t, "##vsync_mode", kVsync, h.vrr_available ? 4 : 3, shown);
    delayed_tip("VRR: software-paced presentation for variable-refresh displays.\nOn: the swap waits for the panel "
                "\xe2\x80\x94 no tearing.\nOff: swap immediately \xe2\x80\x94 lowest display latency, may "
                "tear.\nAdaptive: vsync while the game keeps up, immediate when it drops below the refresh "
                "rate.\n\nThe runtime still paces frames to the console's own rate either way, so Off does not run "
                "the game fast.");
    // Compared with the displayed mode, not the stored one, so merely drawing the row does not
    // replace an unlisted value.
    if (chosen != shown) set_vsync_mode(m, chosen);
}

void run_ahead_row(LauncherModel* m, const LauncherTheme* t) {
    if (!host_of(m).run_ahead_available) return;
    const int v = m->settings.run_ahead;
    // The count of 5 must match kRunAhead. The combo returns v when nothing is picked, so the
    // setter runs only on a real change.
    const int chosen = draw_value_choice_combo("Run-ahead", t, "##run_ahead", kRunAhead, 5, v);
    delayed_tip("Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. Each frame "
                "of depth\ncosts one extra emulated frame -- start at 1.\n\nLocal only: the runtime turns it off "
                "during netplay,\nwhere a peer's input cannot be predicted.");
    if (chosen != v) set_run_ahead(m, chosen);
}

void fullscreen_row(LauncherModel* m, const LauncherTheme* t) {
    const int v = m->settings.fullscreen_mode;
    const int chosen = draw_value_choice_combo("Fullscreen", t, "##fullscreen", kFullscreen, 3, v);
    if (chosen != v) set_fullscreen(m, chosen);
}

// Used when full_layout_offered is false. Rows that exist only in the full layout, such as the
// renderer and antialiasing, need no test here because their host flags are known to be off.
void compact_layout(LauncherModel* m, const LauncherTheme* t) {
    const LauncherHostConfig& h = host_of(m);
    const int v = m->settings.window_scale < 2 ? 1 : m->settings.window_scale;
    const int chosen = draw_value_choice_combo("Window scale", t, "##window_scale", kWindowScale, 6, v);
    if (chosen != v) set_window_scale(m, chosen);
    render_thread_rows(m, t);
    fullscreen_row(m, t);
    if (h.screen_layout_count > 0)
        draw_cycle_row(m, t, "Screen layout", "screen_layout", cycle_screen_layout, screen_layout_label);
    aspect_row(m, t);
    // The host flag has to come first: the short circuit is what keeps the row from being drawn.
    // The same pattern is used for the other optional checkboxes.
    if (h.integer_scaling_available &&
        checkbox_row("Integer scaling", "##intscale", m->settings.integer_scaling != 0, t))
        toggle_integer_scaling(m);
    if (h.sharp_filter_available)
        draw_cycle_row(m, t, "Scaling filter", nullptr, cycle_scaling_filter, scaling_filter_label);
    else if (linear_filter_row(m, t))
        toggle_linear_filter(m);
    if (h.affine_smoothing_available &&
        checkbox_row("Affine background smoothing", "##affine_filter", m->settings.affine_smoothing != 0, t))
        toggle_affine_smoothing(m);
    if (h.frame_blend_available) {
        if (checkbox_row("Frame blending", "##frame_blend", m->settings.frame_blending != 0, t))
            toggle_frame_blending(m);
        delayed_tip("Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n"
                    "(thrusters, explosions) as a CRT would; costs a\nlittle motion ghosting.");
    }
    run_ahead_row(m, t);
    vsync_row(m, t, false);
    if (h.shader_presets_available) draw_shader_row(m, t);
    hd_texture_rows(m, t, true);
}

// Decides between the two layouts: one of these features is enough for the full one. Others, such
// as VSync, aspect ratio or shader presets, do not count here and by themselves leave the compact
// layout in place.
bool full_layout_offered(const LauncherModel* m) {
    const LauncherHostConfig& h = host_of(m);
    // Without a renderer_ids list the flag alone is enough; with one, at least one choice must
    // remain. draw_display_controls repeats this test for its renderer row, so the two must change
    // together.
    const bool renderer = h.renderer_choice_available && (h.renderer_ids == nullptr || renderer_choice_count(m) > 0);
    return h.window_size_available || renderer || h.internal_resolution_available || h.antialiasing_available ||
           h.texture_filter_available || h.screen_model_available || h.scanlines_available ||
           h.fmv_filter_available || h.frame_interpolation_available || h.skip_fmvs_available || h.rewind_available;
}

}  // namespace

// Counts only features the host switches on. The window scale and fullscreen rows depend on no
// flag, so a host offering nothing else gets false here even though the draw function would still
// show them.
bool display_controls_available(const LauncherModel* m) {
    const LauncherHostConfig& h = host_of(m);
    return full_layout_offered(m) || h.aspect_label_count > 0 || h.aspect_flags != 0 || h.shader_presets_available ||
           h.sharp_filter_available || h.affine_smoothing_available || h.frame_blend_available || h.vsync_available ||
           h.run_ahead_available || h.screen_layout_count > 0 || h.integer_scaling_available || h.hd_textures_available;
}

// Draws one of two layouts and handles each click as its row is drawn, so a change higher up
// already affects the tests of the rows below it in the same frame.
void draw_display_controls(LauncherModel* m, const LauncherTheme* t) {
    draw_section_header("DISPLAY");
    if (!full_layout_offered(m)) {
        compact_layout(m, t);
        return;
    }
    const LauncherHostConfig& h = host_of(m);
    // A reference to the live settings, not a copy: the later tests on s.renderer, s.antialiasing
    // and s.scanlines depend on seeing changes made earlier in this call.
    LauncherSettings& s = m->settings;
    window_row(m, t);
    if (h.integer_scaling_available &&
        checkbox_row("Integer scaling", "##intscale", s.integer_scaling != 0, t))
        toggle_integer_scaling(m);
    if (h.renderer_choice_available && (h.renderer_ids == nullptr || renderer_choice_count(m) > 0)) {
        const char* preview = current_renderer_label(m);
        // s.renderer is used as an index into the renderer list, and the result is an index too,
        // or -1 without a click.
        const int chosen = indexed_combo_row(t, "Renderer", "##renderer", renderer_choice_count(m),
                                             [m](int i) { return renderer_label(m, i); }, s.renderer, preview);
        if (chosen >= 0) select_renderer(m, chosen);
        // Repeats the current label as a tip, so it can be read in full where the box is too
        // narrow for it.
        if (preview != nullptr) delayed_tip(preview);
        const char* note = renderer_note_text(m);
        if (note != nullptr && *note != 0) {
            // Wrapped at the region's edge, as the resolution hint is.
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextColored(ImVec4(t->text_dim.r, t->text_dim.g, t->text_dim.b, 1), "%s", note);
            ImGui::PopTextWrapPos();
        }
    }
    render_thread_rows(m, t);
    if (h.internal_resolution_available) {
        // Offers a list of resolutions if the model has one, else the supersampling cycle. Both
        // sit under the same host flag, so a host with the flag set shows exactly one of them.
        if (internal_resolution_row(m) && internal_resolution_choice_count(m) > 0) {
            const int chosen = indexed_combo_row(
                t, "Internal resolution", "##internal_resolution", internal_resolution_choice_count(m),
                [m](int i) { return internal_resolution_label(m, i); }, internal_resolution_index(m),
                internal_resolution_current_label(m));
            if (chosen >= 0) select_internal_resolution(m, chosen);
            delayed_tip("Renders the game at this height, not an upscale.\nCost grows with the square of the "
                        "scale.\nMatch display uses your monitor's full resolution.\nApplies when the game "
                        "starts.\nAuto renders at your monitor's resolution and steps down\nwhen the game would miss "
                        "frames, then back up.\nNetplay: your view only; other players are unaffected.");
            const char* hint = internal_resolution_hint_text(m);
            if (hint != nullptr && *hint != 0) {
                ImGui::PushTextWrapPos(0.0f);
                ImGui::TextColored(ImVec4(t->text_dim.r, t->text_dim.g, t->text_dim.b, 1), "%s", hint);
                ImGui::PopTextWrapPos();
            }
        } else {
            draw_cycle_row(m, t, "Supersampling", "supersampling", [](LauncherModel* x) { cycle_supersampling(x); },
                           supersampling_label);
            delayed_tip("Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): "
                        "present quality via GPU FBO;\nCPU VRAM authority stays at 1x for snaps/digests.");
        }
    }
    fullscreen_row(m, t);
    if (h.screen_layout_count > 0)
        draw_cycle_row(m, t, "Screen layout", "screen_layout", cycle_screen_layout, screen_layout_label);
    aspect_row(m, t);
    filter_rows(m, t);
    if (h.frame_blend_available) {
        if (checkbox_row("Frame blending", "##frame_blend", s.frame_blending != 0, t)) toggle_frame_blending(m);
        delayed_tip("Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n"
                    "(thrusters, explosions) as a CRT would; costs a\nlittle motion ghosting.");
    }
    if (h.antialiasing_available)
        draw_cycle_row(m, t, "Antialiasing", "antialiasing", [](LauncherModel* x) { cycle_antialiasing(x); },
                       antialiasing_label);
    if (h.fmv_filter_available) {
        // Without antialiasing video is presented with hard pixels.
        const bool hard = h.antialiasing_available && s.antialiasing == 0;
        ImGui::BeginDisabled(hard);
        // While locked, the button's caption is fixed to "Nearest", the filter in effect, instead
        // of the stored choice.
        draw_cycle_row(m, t, "FMV filtering", "fmv_filter", cycle_fmv_filter,
                       hard ? [](const LauncherModel*) { return "Nearest"; } : fmv_filter_label);
        ImGui::EndDisabled();
        // EndDisabled draws nothing, so the button is still the last item. The flag is needed
        // because a disabled item does not normally report hover.
        if (hard && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("Antialiasing is off, so video is presented with hard pixels.");
    }
    if (h.affine_smoothing_available &&
        checkbox_row("Affine background smoothing", "##affine_filter", s.affine_smoothing != 0, t))
        toggle_affine_smoothing(m);
    if (h.shader_presets_available) draw_shader_row(m, t);
    if (h.screen_model_available)
        draw_cycle_row(m, t, "Screen model", nullptr, cycle_screen_model, screen_model_label);
    if (h.scanlines_available) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(ImVec4(t->text_dim.r, t->text_dim.g, t->text_dim.b, 1), "Scanlines");
        ImGui::SameLine(0, t->space_md);
        bool on = s.scanlines != 0;
        if (ImGui::Checkbox("##scanlines", &on)) toggle_scanlines(m);
        delayed_tip("Darkens the gaps between display lines for a CRT look.\nApplied at the console's own scanline "
                    "pitch; cleanest when the\nwindow is at least twice the console's line count tall.");
        // Tested after the checkbox, so the strength slider comes and goes with the setting.
        if (s.scanlines) {
            ImGui::AlignTextToFramePadding();
            ImGui::TextColored(ImVec4(t->text_dim.r, t->text_dim.g, t->text_dim.b, 1), "Scanline strength");
            ImGui::SameLine(0, t->space_md);
            ImGui::PushID("scanline_strength");
            int v = scanline_strength_value(m);
            ImGui::SetNextItemWidth(150);
            // SliderInt returns true whenever the value changes, so the setter runs repeatedly
            // during a drag. The format prints 40 as "40%".
            if (ImGui::SliderInt("##scanline_strength", &v, 1, 100, "%d%%")) set_scanline_strength(m, v);
            ImGui::PopID();
        }
    }
    // Also hidden while the renderer at index 0 is selected, even if the host offers
    // interpolation. The setting itself is not cleared.
    if (h.frame_interpolation_available && s.renderer != 0) {
        if (checkbox_row("Frame interpolation", "##fi", s.frame_interpolation != 0, t)) toggle_frame_interpolation(m);
        if (s.frame_interpolation)
            draw_cycle_row(m, t, "Presentation target", nullptr, [](LauncherModel* x) { cycle_presentation_target(x); },
                           presentation_target_label);
    }
    vsync_row(m, t, true);
    if (h.skip_fmvs_available && checkbox_row("Skip FMVs", "##skipfmv", s.skip_fmvs != 0, t)) toggle_skip_fmvs(m);
    if (h.rewind_available) {
        if (checkbox_row("Rewind", "##rewind_enabled", s.rewind_enabled != 0, t)) toggle_rewind(m);
        delayed_tip("Preview earlier moments and continue from one (F8, or Select+R3).\nTurning rewind off clears "
                    "the stored history.");
        // With rewind off, the two rows below stay visible but cannot be clicked; their tips pass
        // true so they can still be read.
        ImGui::BeginDisabled(s.rewind_enabled == 0);
        draw_cycle_row(m, t, "Rewind buffer", nullptr, cycle_rewind_buffer, rewind_buffer_label);
        delayed_tip("How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nKeeping more history uses more "
                    "memory.\nTakes effect on the next launch.",
                    true);
        draw_cycle_row(m, t, "Rewind interval", nullptr, cycle_rewind_interval, rewind_interval_label);
        delayed_tip("Frames between rewind snapshots (1 / 4 / 8 / 12 / 15 / 30).\nSmaller intervals give finer "
                    "control when choosing a moment.\nTakes effect on the next launch.",
                    true);
        ImGui::EndDisabled();
    }
    run_ahead_row(m, t);
    hd_texture_rows(m, t, false);
}
