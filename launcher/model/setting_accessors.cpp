/*
 * Reads and changes the launcher's settings on behalf of its screens. Functions that change a
 * value step, clamp or toggle a field in m->settings, many of them only if the host config offers
 * the feature, and the label functions turn the stored value into text. Saved values may be out of
 * range, so steps and labels each choose a fallback, and the two have to agree. Formatted labels
 * live in static buffers that the next call of the same function overwrites. Not every function
 * accepts a null model.
 */
#include "launcher/model/setting_accessors.h"

#include "launcher/model/console_bindings.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "input/memcard.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/model_text.h"

namespace {

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The choice after v among n choices; a stored value below the first
// choice steps to the second, one beyond the last to the first. Never
// negative, whatever was stored.
int next_choice(int v, int n) {
    // With four choices, 2 goes to 3, while 3 and 9 go to 0 and -5 goes to 1. The remainder makes
    // a single choice step to itself, and v + 1 is computed only below n - 1, so a huge stored
    // value cannot overflow.
    if (n <= 0) return 0;
    if (v < 0) return 1 % n;
    return (v < n - 1 ? v + 1 : n) % n;
}

int toggled(int v) { return v == 0 ? 1 : 0; }

// Gives callers a config to read even without a model or host. The fallback is one shared,
// default-built object, so the returned reference stays valid.
const LauncherHostConfig& host_of(const LauncherModel* m) {
    static const LauncherHostConfig none{};
    return m && m->host ? *m->host : none;
}

// Steps v through the values of a list; a value not in it becomes fallback.
int cycle_in(int v, std::initializer_list<int> values, int fallback) {
    const int* p = values.begin();
    const size_t n = values.size();
    // The first match decides, so a value listed twice would trap the cycle between its first
    // position and the entry after it. The remainder takes the last entry back to the first.
    for (size_t i = 0; i < n; ++i)
        if (p[i] == v) return p[(i + 1) % n];
    return fallback;
}

bool one_of(int v, std::initializer_list<int> values) {
    for (int x : values)
        if (x == v) return true;
    return false;
}

// True when the host supplies its own aspect names. aspect_ratio is then an index into that list
// instead of one of the three built-in ratios.
bool list_mode(const LauncherModel* m) { return host_of(m).aspect_labels && host_of(m).aspect_label_count > 0; }

// Needs a count of at least 1, which callers check first. An index out of range shows the nearest
// entry, and a null entry becomes empty text.
const char* list_entry(const char* const* list, int count, int index) {
    const char* e = list[clamp_int(index, 0, count - 1)];
    return e ? e : "";
}

void set_text(char* out, size_t size, const char* text) { copy_text(out, size, text); }

bool texture_list(const LauncherModel* m) {
    const LauncherHostConfig& h = host_of(m);
    return h.texture_filter_labels && h.texture_filter_count >= 1;
}

}  // namespace

// ---- display -------------------------------------------------------------------------

int cycle_window_scale(LauncherModel* m) {
    int& v = m->settings.window_scale;
    // Steps 1 to 6 and back to 1. A value outside that range also becomes 1.
    v = v >= 1 && v <= 5 ? v + 1 : 1;
    return v;
}

void set_window_scale(LauncherModel* m, int value) {
    if (m) m->settings.window_scale = clamp_int(value, 1, 6);
}

const char* window_scale_label(const LauncherModel* m) {
    static char label[16];
    // A stored 0 or negative scale is shown as 1x, the value the next step would repair it to.
    std::snprintf(label, sizeof label, "%dx", m->settings.window_scale < 2 ? 1 : m->settings.window_scale);
    return label;
}

int cycle_window_width(LauncherModel* m) {
    int& v = m->settings.window_width;
    // After 1920 comes 960. A width not in the list, such as 1000, goes to 1280.
    v = cycle_in(v, {960, 1280, 1600, 1920}, 1280);
    return v;
}

const char* window_size_label(const LauncherModel* m) {
    static char label[32];
    const int w = m->settings.window_width > 0 ? m->settings.window_width : 960;
    const int a = m->settings.aspect_ratio;
    // Multiplying before dividing keeps the precision of whole numbers. A width of 1280 gives 960
    // at 4:3, 720 at 16:9 and 548 at 21:9, where the fraction is dropped.
    const int h = a >= 2 ? w * 9 / 21 : a == 1 ? w * 9 / 16 : w * 3 / 4;
    std::snprintf(label, sizeof label, "%d × %d", w, h);
    return label;
}

int cycle_fullscreen(LauncherModel* m) {
    int& v = m->settings.fullscreen_mode;
    // Negative values count as off, as they do in fullscreen_label, so they step to 1. Anything
    // from 2 up wraps to off.
    v = v < 0 ? 1 : v >= 2 ? 0 : v + 1;
    return v;
}

void set_fullscreen(LauncherModel* m, int value) {
    if (m) m->settings.fullscreen_mode = clamp_int(value, 0, 2);
}

int toggle_fullscreen(LauncherModel* m) {
    // Any mode other than 0 turns off, including Exclusive. Turning on again gives Borderless, so
    // the earlier mode is not remembered.
    m->settings.fullscreen_mode = m->settings.fullscreen_mode == 0 ? 1 : 0;
    return m->settings.fullscreen_mode;
}

const char* fullscreen_label(const LauncherModel* m) {
    static const char* const kLabels[] = {"Off", "Borderless", "Exclusive"};
    return kLabels[clamp_int(m->settings.fullscreen_mode, 0, 2)];
}

void toggle_linear_filter(LauncherModel* m) {
    LauncherSettings& s = m->settings;
    s.linear_filter = toggled(s.linear_filter);
    // Sharp takes precedence in scaling_filter_label, so it has to be cleared here, or turning
    // linear on would show no change.
    if (s.linear_filter && host_of(m).sharp_filter_available) s.sharp_filter = 0;
}

// Goes from nearest to linear to sharp and back, using two flags of which at most one should be
// set. If both are set, the sharp branch clears both and the cycle is back in order.
void cycle_scaling_filter(LauncherModel* m) {
    if (!host_of(m).sharp_filter_available) return;
    LauncherSettings& s = m->settings;
    if (s.sharp_filter) {
        s.sharp_filter = s.linear_filter = 0;
    } else if (s.linear_filter) {
        s.linear_filter = 0;
        s.sharp_filter = 1;
    } else {
        s.linear_filter = 1;
    }
}

const char* scaling_filter_label(const LauncherModel* m) {
    if (!m) return "Nearest";
    return m->settings.sharp_filter ? "Sharp fractional" : m->settings.linear_filter ? "Linear" : "Nearest";
}

void toggle_affine_smoothing(LauncherModel* m) {
    if (host_of(m).affine_smoothing_available) m->settings.affine_smoothing = toggled(m->settings.affine_smoothing);
}

void toggle_frame_blending(LauncherModel* m) {
    if (host_of(m).frame_blend_available) m->settings.frame_blending = toggled(m->settings.frame_blending);
}

void set_run_ahead(LauncherModel* m, int value) {
    // Values outside 0 to 4 are pulled to the nearest end. Without the host feature the stored
    // value is left alone.
    if (host_of(m).run_ahead_available) m->settings.run_ahead = clamp_int(value, 0, 4);
}

void toggle_widescreen(LauncherModel* m) {
    if (host_of(m).widescreen_available) m->settings.widescreen = toggled(m->settings.widescreen);
}

void toggle_adaptive_aspect(LauncherModel* m) {
    if (host_of(m).adaptive_aspect_available) m->settings.adaptive_aspect = toggled(m->settings.adaptive_aspect);
}

bool aspect_allowed(const LauncherModel* m, int value) {
    const int flags = host_of(m).aspect_flags;
    // Ratio 0 needs no flag, ratio 1 needs the flag bit worth 2 and ratio 2 the bit worth 4. Flags
    // of 4 therefore allow 0 and 2 but not 1.
    return value == 0 || (value == 1 && (flags & 2)) || (value == 2 && (flags & 4));
}

// Walks one row through the fixed ratios and then Adaptive, although these live in separate
// fields. There are three cases: a host list, ratios enabled by flags, or a plain widescreen
// switch. With flags 6 and adaptive offered, the order is 0, 1, 2, Adaptive, 0.
void cycle_aspect(LauncherModel* m) {
    if (!m) return;
    const LauncherHostConfig& h = host_of(m);
    LauncherSettings& s = m->settings;
    const bool list = list_mode(m);
    // With neither a list nor flags, the choice is kept in widescreen, and aspect_ratio is not
    // used.
    const bool simple = !list && h.aspect_flags == 0;
    // Adaptive is the last stop and is tested first, because it hides the ratio stored beneath it.
    // Leaving it resets that ratio, so the cycle restarts at the native choice.
    if (h.adaptive_aspect_available && s.adaptive_aspect) {
        s.adaptive_aspect = 0;
        if (simple)
            s.widescreen = 0;
        else
            s.aspect_ratio = 0;
        return;
    }
    if (simple) {
        // The order is native, widescreen, then Adaptive. If widescreen is not offered, native
        // goes straight to Adaptive, and if neither is offered, the row stays at native.
        if (h.widescreen_available && !s.widescreen) {
            s.widescreen = 1;
        } else {
            s.widescreen = 0;
            if (h.adaptive_aspect_available) s.adaptive_aspect = 1;
        }
        return;
    }
    const int v = s.aspect_ratio;
    if (list) {
        // A stored -1 steps to entry 0. The last entry and values outside the list fall through to
        // the code at the end, which picks Adaptive or entry 0.
        if (v >= -1 && v + 1 < h.aspect_label_count) {
            s.aspect_ratio = v + 1;
            return;
        }
    } else if (v < 0) {
        s.aspect_ratio = 0;
        return;
    } else if (v == 0 && (h.aspect_flags & 2)) {
        s.aspect_ratio = 1;
        return;
    } else if (v <= 1 && (h.aspect_flags & 4)) {
        // Reached from 0 when 16:9 is not offered, or from 1. With flags 4, the step from 0
        // therefore goes directly to 2.
        s.aspect_ratio = 2;
        return;
    }
    if (h.adaptive_aspect_available)
        s.adaptive_aspect = 1;
    else
        s.aspect_ratio = 0;
}

const char* aspect_label(const LauncherModel* m) {
    if (!m) return "Native";
    const LauncherHostConfig& h = host_of(m);
    const LauncherSettings& s = m->settings;
    // The tests follow the same precedence as cycle_aspect: adaptive, then list, then plain
    // switch, then built-in ratios. A change to one needs the same change in the other.
    if (h.adaptive_aspect_available && s.adaptive_aspect) return "Adaptive";
    if (list_mode(m)) return list_entry(h.aspect_labels, h.aspect_label_count, s.aspect_ratio);
    if (h.aspect_flags == 0) return s.widescreen ? "16:9 fixed" : "Native";
    static const char* const kLabels[] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
    return kLabels[clamp_int(s.aspect_ratio, 0, 2)];
}

// Steps aspect_ratio alone, without Adaptive as a stop.
void cycle_aspect_ratio(LauncherModel* m) {
    const LauncherHostConfig& h = host_of(m);
    LauncherSettings& s = m->settings;
    // While adaptive is on in a fullscreen mode the ratio is locked. In a window it can still be
    // changed.
    if (h.adaptive_aspect_available && s.adaptive_aspect && s.fullscreen_mode != 0) return;
    if (list_mode(m)) {
        s.aspect_ratio = next_choice(s.aspect_ratio, h.aspect_label_count);
        return;
    }
    if (h.aspect_flags == 0) return;
    const int v = s.aspect_ratio;
    int candidate = v <= 0 ? 1 : v == 1 ? 2 : 0;
    // A candidate the host does not offer moves on to the next one. With flags 4, 0 first proposes
    // 1 and ends at 2. With flags 2, 1 proposes 2 and ends at 0.
    if (candidate == 2 || (candidate == 1 && !(h.aspect_flags & 2))) candidate = (h.aspect_flags & 4) ? 2 : 0;
    s.aspect_ratio = candidate;
}

const char* aspect_ratio_label(const LauncherModel* m) {
    const LauncherHostConfig& h = host_of(m);
    if (list_mode(m)) return list_entry(h.aspect_labels, h.aspect_label_count, m->settings.aspect_ratio);
    static const char* const kLabels[] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
    return kLabels[clamp_int(m->settings.aspect_ratio, 0, 2)];
}

void cycle_screen_layout(LauncherModel* m) {
    // host_of accepts null, so it may be called before m is tested on the next line.
    const LauncherHostConfig& h = host_of(m);
    if (!m || !h.screen_layouts || h.screen_layout_count <= 0) return;
    m->settings.screen_layout = next_choice(m->settings.screen_layout, h.screen_layout_count);
}

const char* screen_layout_label(const LauncherModel* m) {
    const LauncherHostConfig& h = host_of(m);
    if (!m || !h.screen_layouts || h.screen_layout_count <= 0) return "Default";
    return list_entry(h.screen_layouts, h.screen_layout_count, m->settings.screen_layout);
}

void adjust_cells(LauncherModel* m, int delta) {
    if (!m->profile || !m->profile->cells_setting) return;
    // A stored 0 stands for the default of 8, so a first step of +1 gives 9, not 1. cells_label
    // applies the same rule.
    const int v = m->settings.cells_per_row == 0 ? 8 : m->settings.cells_per_row;
    m->settings.cells_per_row = clamp_int(v + delta, 1, 16);
}

const char* cells_label(const LauncherModel* m) {
    static char label[16];
    const int v = m->settings.cells_per_row == 0 ? 8 : clamp_int(m->settings.cells_per_row, 1, 16);
    std::snprintf(label, sizeof label, "%d cells", v);
    return label;
}

int cycle_supersampling(LauncherModel* m) {
    int& v = m->settings.supersampling;
    const int cur = v == 0 ? 1 : v;
    // 0 is read as 1, so the first step gives 2. After 4 it returns to 1, and a negative value
    // goes to 2 because the label shows it as 1x.
    v = cur < 0 ? 2 : cur >= 4 ? 1 : cur + 1;
    return v;
}

const char* supersampling_label(const LauncherModel* m) {
    static char label[24];
    const int v = m->settings.supersampling == 0 ? 1 : m->settings.supersampling;
    if (v < 2) return "1x";
    std::snprintf(label, sizeof label, "%dx", v > 4 ? 4 : v);
    return label;
}

int cycle_antialiasing(LauncherModel* m) {
    int& v = m->settings.antialiasing;
    // Returns the value from before the step, while the other cycle functions that return a value
    // give the new one.
    const int old = v;
    // Steps 0, 2, 4, 8 and back to 0. Any other value, which the label shows as "On", goes to 0.
    v = v == 0 ? 2 : v == 2 ? 4 : v == 4 ? 8 : 0;
    return old;
}

const char* antialiasing_label(const LauncherModel* m) {
    switch (m->settings.antialiasing) {
    case 0: return "Off";
    case 2: return "2x";
    case 4: return "4x";
    case 8: return "8x";
    default: return "On";
    }
}

int cycle_texture_filter(LauncherModel* m) {
    const LauncherHostConfig& h = host_of(m);
    int& v = m->settings.texture_filter;
    if (texture_list(m) && h.texture_filter_ids) {
        // The setting stores the host's id, not a position, so the position is looked up first.
        // With ids 0, 3, 5, a stored 3 goes to 5 and 5 goes to 0, while an unlisted 4 goes to the
        // first id.
        int at = -1;
        for (int i = 0; i < h.texture_filter_count && at < 0; ++i)
            if (h.texture_filter_ids[i] == v) at = i;
        v = at < 0 ? h.texture_filter_ids[0] : h.texture_filter_ids[(at + 1) % h.texture_filter_count];
    } else {
        v = v == 0 ? 1 : 0;
    }
    return v;
}

const char* texture_filter_label(const LauncherModel* m) {
    const LauncherHostConfig& h = host_of(m);
    if (texture_list(m)) {
        // The loop does not run when the host gives labels without ids. That case, like an unknown
        // id, shows the first label.
        for (int i = 0; h.texture_filter_ids && i < h.texture_filter_count; ++i)
            if (h.texture_filter_ids[i] == m->settings.texture_filter)
                return h.texture_filter_labels[i] ? h.texture_filter_labels[i] : "";
        return h.texture_filter_labels[0] ? h.texture_filter_labels[0] : "";
    }
    return m->settings.texture_filter == 0 ? "Nearest" : "Bilinear";
}

// Returns an id that can be stored: the given one if the host lists it, else the first in the
// list. Without a list, any nonzero id becomes 1. The model is not changed.
int valid_texture_filter(const LauncherModel* m, int id) {
    const LauncherHostConfig& h = host_of(m);
    if (!m || !texture_list(m) || !h.texture_filter_ids) return id != 0 ? 1 : 0;
    for (int i = 0; i < h.texture_filter_count; ++i)
        if (h.texture_filter_ids[i] == id) return id;
    return h.texture_filter_ids[0];
}

void cycle_fmv_filter(LauncherModel* m) {
    if (!host_of(m).fmv_filter_available) return;
    int& v = m->settings.fmv_filter;
    // Steps 1 to 4 and back to 1. A stored 0 also goes to 1, which fits the label, as it shows 0
    // and 4 alike as Bicubic.
    v = v >= 1 && v <= 3 ? v + 1 : 1;
}

const char* fmv_filter_label(const LauncherModel* m) {
    if (!m) return "Bicubic";
    switch (m->settings.fmv_filter) {
    case 1: return "Nearest";
    case 2: return "Bilinear";
    case 3: return "Sharp";
    default: return "Bicubic";
    }
}

void launcher_set_shader_preset(LauncherModel* m, const char* path) {
    if (!m || !host_of(m).shader_presets_available) return;
    LauncherSettings& s = m->settings;
    set_text(s.shader_preset, sizeof s.shader_preset, path);
    // The stored text is tested after the copy, so an empty path clears the preset and leaves
    // video mode and renderer alone.
    if (!s.shader_preset[0]) return;
    const LauncherHostConfig& h = host_of(m);
    s.video_mode = 2;
    // Renderer index and name are set together, because resolve_renderer looks up the name when
    // the host has ids and would otherwise undo the index.
    s.renderer = 1;
    set_text(s.renderer_name, sizeof s.renderer_name, h.renderer_ids && h.renderer_count > 1 ? h.renderer_ids[1] : "");
}

void clear_shader_preset(LauncherModel* m) {
    if (m && host_of(m).shader_presets_available) m->settings.shader_preset[0] = '\0';
}

// The fallback of 4 must match the built-in table in screen_model_name, and both functions must
// use the same test to choose between profile and built-in names.
int screen_model_choice_count(const LauncherModel* m) {
    return m->profile && m->profile->screen_models && m->profile->screen_model_count > 0
               ? m->profile->screen_model_count
               : 4;
}

void cycle_screen_model(LauncherModel* m) {
    m->settings.screen_model = next_choice(m->settings.screen_model, screen_model_choice_count(m));
}

const char* screen_model_name(const LauncherModel* m, int index) {
    if (m->profile && m->profile->screen_models && m->profile->screen_model_count > 0)
        return list_entry(m->profile->screen_models, m->profile->screen_model_count, index);
    static const char* const kNames[] = {"Raw", "CRT", "Composite", "Trinitron"};
    return kNames[clamp_int(index, 0, 3)];
}

void set_screen_model(LauncherModel* m, int index) {
    // The upper limit is the last index, one below the count. The count is at least 1 in either
    // case, so the range is not empty.
    if (m && host_of(m).screen_model_available)
        m->settings.screen_model = clamp_int(index, 0, screen_model_choice_count(m) - 1);
}

const char* screen_model_label(const LauncherModel* m) { return screen_model_name(m, m->settings.screen_model); }

void toggle_scanlines(LauncherModel* m) {
    if (!m || !host_of(m).scanlines_available) return;
    m->settings.scanlines = toggled(m->settings.scanlines);
    // Switching on with strength 0 sets 50, so that the switch has a visible effect. A strength
    // chosen earlier is kept.
    if (m->settings.scanlines && m->settings.scanline_strength == 0) m->settings.scanline_strength = 50;
}

void set_scanline_strength(LauncherModel* m, int value) {
    if (m && host_of(m).scanlines_available) m->settings.scanline_strength = clamp_int(value, 1, 100);
}

int scanline_strength_value(const LauncherModel* m) {
    if (!m) return 50;
    const int v = m->settings.scanline_strength;
    // Reads an invalid strength as 50 without storing it.
    return v >= 1 && v <= 100 ? v : 50;
}

void toggle_frame_interpolation(LauncherModel* m) {
    m->settings.frame_interpolation = toggled(m->settings.frame_interpolation);
}

int cycle_presentation_target(LauncherModel* m) {
    int& v = m->settings.presentation_target;
    // 0 means the display's own refresh rate and follows 240. A rate not in the list goes to 90.
    v = cycle_in(v, {0, 90, 120, 144, 165, 240}, 90);
    return v;
}

const char* presentation_target_label(const LauncherModel* m) {
    static char label[24];
    if (m->settings.presentation_target == 0) return "Display refresh";
    std::snprintf(label, sizeof label, "%d fps", m->settings.presentation_target);
    return label;
}

void toggle_hq_spu(LauncherModel* m) { m->settings.hq_spu = toggled(m->settings.hq_spu); }
void toggle_skip_fmvs(LauncherModel* m) { m->settings.skip_fmvs = toggled(m->settings.skip_fmvs); }
int toggle_fmv_option_b(LauncherModel* m) { return m->settings.fmv_option_b = toggled(m->settings.fmv_option_b); }

void toggle_rewind(LauncherModel* m) {
    if (m && host_of(m).rewind_available) m->settings.rewind_enabled = toggled(m->settings.rewind_enabled);
}

void cycle_rewind_buffer(LauncherModel* m) {
    // An unlisted value goes to 100. The label shows such a value as 50, so the user sees an
    // ordinary step from 50 to 100.
    if (m && host_of(m).rewind_available)
        m->settings.rewind_buffer = cycle_in(m->settings.rewind_buffer, {50, 100, 150, 200}, 100);
}

const char* rewind_buffer_label(const LauncherModel* m) {
    static char label[16];
    const int v = m ? m->settings.rewind_buffer : 0;
    std::snprintf(label, sizeof label, "%d", one_of(v, {50, 100, 150, 200}) ? v : 50);
    return label;
}

void cycle_rewind_interval(LauncherModel* m) {
    // An unlisted value goes to 30, because the label shows it as 15 and 30 is the entry after
    // that.
    if (m && host_of(m).rewind_available)
        m->settings.rewind_interval = cycle_in(m->settings.rewind_interval, {1, 4, 8, 12, 15, 30}, 30);
}

const char* rewind_interval_label(const LauncherModel* m) {
    static char label[16];
    const int v = m ? m->settings.rewind_interval : 0;
    std::snprintf(label, sizeof label, "%d", one_of(v, {1, 4, 8, 12, 15, 30}) ? v : 15);
    return label;
}

void set_vsync_mode(LauncherModel* m, int value) {
    const LauncherHostConfig& h = host_of(m);
    if (!m || !h.vsync_available) return;
    // A mode the host does not offer is ignored, not clamped, so a request for mode 4 without VRR
    // keeps the current mode.
    if ((value >= 1 && value <= 3) || (value == 4 && h.vrr_available)) m->settings.vsync_mode = value;
}

void cycle_vsync_mode(LauncherModel* m) {
    const LauncherHostConfig& h = host_of(m);
    if (!m || !h.vsync_available) return;
    const int last = h.vrr_available ? 4 : 3;
    int& v = m->settings.vsync_mode;
    // The modes are 1 On, 2 Off, 3 Adaptive and 4 VRR. A stored 0 is shown as On, so its next step
    // is Off. Mode 4 without VRR support also goes to Off.
    v = v < 1 || v > last ? 2 : v == last ? 1 : v + 1;
}

void toggle_vsync(LauncherModel* m) {
    // Any mode other than Off turns off, and turning on again gives plain On, so Adaptive or VRR
    // is not restored.
    if (m && host_of(m).vsync_available) m->settings.vsync_mode = m->settings.vsync_mode == 2 ? 1 : 2;
}

const char* vsync_label(const LauncherModel* m) {
    switch (m ? m->settings.vsync_mode : 1) {
    case 2: return "Off";
    case 3: return "Adaptive";
    case 4: return "VRR";
    default: return "On";
    }
}

// ---- renderer and internal resolution ----------------------------------------------------

int renderer_choice_count(const LauncherModel* m) {
    if (!m) return 0;
    const LauncherHostConfig& h = host_of(m);
    // A host with ids gets exactly its own count, even zero. Without ids, a missing name list or a
    // count that is not positive falls back to the pair of built-in choices.
    if (h.renderer_ids) return h.renderer_count > 0 ? h.renderer_count : 0;
    if (!h.renderer_names) return 2;
    return h.renderer_count > 0 ? h.renderer_count : 2;
}

bool display_capability_with_list(const LauncherModel* m) {
    const LauncherHostConfig& h = host_of(m);
    // An id list with no entries hides the choice. Without ids there are at least two choices to
    // show.
    return m && h.renderer_choice_available && (!h.renderer_ids || h.renderer_count > 0);
}

namespace {

const char* profile_renderer(const LauncherModel* m, int index) {
    // Index 0 takes the first name and any other index the second, so a profile that supplies
    // names must supply two.
    if (m->profile && m->profile->renderer_names) return m->profile->renderer_names[index == 0 ? 0 : 1];
    return index == 0 ? "Software" : "OpenGL";
}

}  // namespace

// Looks for a name in the order host ids, host names, profile pair. With ids, a missing name falls
// back to the id itself. An index outside a host list gives empty text, not the nearest entry.
const char* renderer_label(const LauncherModel* m, int index) {
    if (!m) return "";
    const LauncherHostConfig& h = host_of(m);
    if (h.renderer_ids) {
        if (index < 0 || index >= h.renderer_count) return "";
        if (h.renderer_names && has_text(h.renderer_names[index])) return h.renderer_names[index];
        return h.renderer_ids[index] ? h.renderer_ids[index] : "";
    }
    if (h.renderer_names && h.renderer_count > 0) {
        if (index < 0 || index >= h.renderer_count) return "";
        return h.renderer_names[index] ? h.renderer_names[index] : "";
    }
    return profile_renderer(m, index);
}

const char* current_renderer_label(const LauncherModel* m) {
    const LauncherHostConfig& h = host_of(m);
    const int r = m->settings.renderer;
    if (!h.renderer_ids && h.renderer_names && h.renderer_count > 0)
        return renderer_label(m, clamp_int(r, 0, h.renderer_count - 1));
    return renderer_label(m, r);
}

const char* renderer_name_text(const LauncherModel* m) { return m ? m->settings.renderer_name : ""; }

const char* renderer_note_text(const LauncherModel* m) { return m ? host_of(m).renderer_note : nullptr; }

// Does not test renderer_choice_available, unlike select_renderer.
void cycle_renderer(LauncherModel* m) {
    if (!m) return;
    const LauncherHostConfig& h = host_of(m);
    LauncherSettings& s = m->settings;
    if (h.renderer_ids) {
        if (h.renderer_count <= 0) return;
        s.renderer = next_choice(s.renderer, h.renderer_count);
        // The id is stored beside the index, so that resolve_renderer can find the same renderer
        // after the host's order changes.
        set_text(s.renderer_name, sizeof s.renderer_name, h.renderer_ids[s.renderer]);
    } else if (!h.renderer_names || h.renderer_count <= 0) {
        s.renderer = s.renderer == 0 ? 1 : 0;
    } else {
        s.renderer = next_choice(s.renderer, h.renderer_count);
    }
}

void select_renderer(LauncherModel* m, int index) {
    const LauncherHostConfig& h = host_of(m);
    if (!m || !h.renderer_choice_available) return;
    if (h.renderer_ids && h.renderer_count <= 0) return;
    // The test above excludes an empty id list, so the count is at least 1 and the clamp has a
    // valid range.
    const int count = renderer_choice_count(m);
    m->settings.renderer = clamp_int(index, 0, count - 1);
    set_text(m->settings.renderer_name, sizeof m->settings.renderer_name,
             h.renderer_ids ? h.renderer_ids[m->settings.renderer] : "");
}

void select_renderer_by_name(LauncherModel* m, const char* name) {
    const LauncherHostConfig& h = host_of(m);
    if (!m || !h.renderer_choice_available || !h.renderer_ids || !has_text(name)) return;
    // The match is exact and includes letter case. A name not in the list leaves the current
    // choice unchanged.
    for (int i = 0; i < h.renderer_count; ++i)
        if (h.renderer_ids[i] && std::strcmp(h.renderer_ids[i], name) == 0) {
            m->settings.renderer = i;
            set_text(m->settings.renderer_name, sizeof m->settings.renderer_name, h.renderer_ids[i]);
            return;
        }
}

// Brings the stored index and name into agreement with what the host offers. With ids the name
// decides and the index is derived from it. With names alone the index decides. With neither, the
// index is reduced to 0 or 1.
void resolve_renderer(LauncherModel* m) {
    const LauncherHostConfig& h = host_of(m);
    if (!m || !h.renderer_choice_available) return;
    LauncherSettings& s = m->settings;
    if (h.renderer_ids) {
        // Index 0 also serves when no name is stored or the stored one is no longer offered. The
        // old index is not consulted.
        int index = 0;
        if (s.renderer_name[0])
            for (int i = 0; i < h.renderer_count; ++i)
                if (h.renderer_ids[i] && std::strcmp(h.renderer_ids[i], s.renderer_name) == 0) {
                    index = i;
                    break;
                }
        s.renderer = index;
        // The comparison covers an id list with a count of zero, where even index 0 must not be
        // read. The name then becomes empty.
        set_text(s.renderer_name, sizeof s.renderer_name, index < h.renderer_count ? h.renderer_ids[index] : "");
    } else if (h.renderer_names && h.renderer_count > 0) {
        // A valid index is kept. Otherwise the first name containing "OpenGL" is chosen, or entry
        // 0 if there is none.
        if (s.renderer >= 0 && s.renderer < h.renderer_count) return;
        s.renderer = 0;
        for (int i = 0; i < h.renderer_count; ++i)
            if (h.renderer_names[i] && std::strstr(h.renderer_names[i], "OpenGL")) {
                s.renderer = i;
                break;
            }
    } else {
        s.renderer = s.renderer != 0 ? 1 : 0;
    }
}

bool render_thread_row(const LauncherModel* m) { return m && host_of(m).render_thread_available && m->settings.renderer == 1; }

// The stored flag counts only while the row applies, so it may stay set while another renderer is
// selected.
bool render_thread_on(const LauncherModel* m) { return render_thread_row(m) && m->settings.render_thread; }

bool internal_resolution_row(const LauncherModel* m) {
    const LauncherHostConfig& h = host_of(m);
    // All parts of the host's list must be present. The count, label and index functions rely on
    // this one test, which makes the list empty if any part is absent.
    return m && h.internal_resolution_available && h.internal_resolution_labels && h.internal_resolution_ids &&
           h.internal_resolution_count > 0;
}

int internal_resolution_choice_count(const LauncherModel* m) {
    return internal_resolution_row(m) ? host_of(m).internal_resolution_count : 0;
}

const char* internal_resolution_label(const LauncherModel* m, int index) {
    if (index < 0 || index >= internal_resolution_choice_count(m)) return "";
    const char* l = host_of(m).internal_resolution_labels[index];
    return l ? l : "";
}

// The setting holds an id, so its position has to be searched for. -1 means the id is not listed,
// and internal_resolution_label turns that into empty text.
int internal_resolution_index(const LauncherModel* m) {
    for (int i = 0; i < internal_resolution_choice_count(m); ++i)
        if (host_of(m).internal_resolution_ids[i] == m->settings.internal_resolution) return i;
    return -1;
}

const char* internal_resolution_current_label(const LauncherModel* m) {
    return internal_resolution_label(m, internal_resolution_index(m));
}

void select_internal_resolution(LauncherModel* m, int index) {
    if (m && host_of(m).internal_resolution_available && index >= 0 && index < internal_resolution_choice_count(m))
        m->settings.internal_resolution = host_of(m).internal_resolution_ids[index];
}

const char* internal_resolution_hint_text(const LauncherModel* m) {
    return internal_resolution_row(m) ? host_of(m).internal_resolution_hint : nullptr;
}

void validate_internal_resolution(LauncherModel* m) {
    // An id the host does not list is replaced by the first one. Without a list the stored value
    // is kept.
    if (internal_resolution_row(m) && internal_resolution_index(m) < 0)
        m->settings.internal_resolution = host_of(m).internal_resolution_ids[0];
}

// ---- audio, language, deadzone and the other consoles' rows --------------------------------

int cycle_sample_rate(LauncherModel* m) {
    int& v = m->settings.sample_rate;
    v = cycle_in(v, {32000, 44100, 48000, 32040}, 32000);
    return v;
}

const char* sample_rate_label(const LauncherModel* m) {
    static char label[16];
    std::snprintf(label, sizeof label, "%d Hz", m->settings.sample_rate);
    return label;
}

// The sum is clamped, so 95 with a step of 10 gives 100.
void adjust_volume(LauncherModel* m, int delta) { m->settings.volume = clamp_int(m->settings.volume + delta, 0, 100); }

void set_audio_device(LauncherModel* m, const char* name) {
    set_text(m->settings.audio_device, sizeof m->settings.audio_device, name);
}

const char* audio_device_label(const LauncherModel* m) {
    return m->settings.audio_device[0] ? m->settings.audio_device : "(system default)";
}

void cycle_language(LauncherModel* m) {
    const LauncherHostConfig& h = host_of(m);
    if (h.languages && h.language_count > 0) m->settings.language = next_choice(m->settings.language, h.language_count);
}

const char* language_label(const LauncherModel* m) {
    const LauncherHostConfig& h = host_of(m);
    if (!h.languages || h.language_count <= 0) return "";
    return list_entry(h.languages, h.language_count, m->settings.language);
}

int cycle_deadzone(LauncherModel* m) {
    // The first stick's value is clamped and rounded down to a multiple of 5, so 12 counts as 10
    // and steps to 15. After 50 comes 0.
    const int d = clamp_int(m->settings.stick_deadzone[0], 0, 50) / 5 * 5;
    const int next = d <= 45 ? d + 5 : 0;
    // Both sticks get the same value, so a different setting for the second one is lost at the
    // first step.
    m->settings.stick_deadzone[0] = m->settings.stick_deadzone[1] = next;
    return next;
}

const char* deadzone_label(const LauncherModel* m) {
    static char label[8];
    // Shows the stored value without rounding to 5, so a saved 12 reads "12%" until it is stepped.
    std::snprintf(label, sizeof label, "%d%%", clamp_int(m->settings.stick_deadzone[0], 0, 50));
    return label;
}

void toggle_msu1_music(LauncherModel* m) {
    if (host_of(m).msu1_available) m->settings.msu1_music = toggled(m->settings.msu1_music);
}

void set_msu1_folder(LauncherModel* m, const char* path) {
    set_text(m->settings.msu1_folder, sizeof m->settings.msu1_folder, path);
}

namespace {

// Blanks and tabs dropped from both ends, the rest cut to size - 1.
void set_trimmed(char* out, size_t size, const char* text) {
    // The size must be at least 1, since a terminator is written even for null text.
    if (!text) {
        out[0] = '\0';
        return;
    }
    while (*text == ' ' || *text == '\t') ++text;
    // The length is taken after leading blanks are skipped and before the cut, so blanks at either
    // end do not use up capacity. Text made of blanks alone becomes empty.
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
    if (n > size - 1) n = size - 1;
    // The text must not lie inside out, because memcpy does not allow overlapping memory.
    std::memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace

void set_solar_zip(LauncherModel* m, const char* text) {
    if (host_of(m).solar_available) set_trimmed(m->settings.solar_zip, sizeof m->settings.solar_zip, text);
}

void set_solar_country(LauncherModel* m, const char* text) {
    if (host_of(m).solar_available) set_trimmed(m->settings.solar_country, sizeof m->settings.solar_country, text);
}

void set_solar_fixed(LauncherModel* m, int flag) {
    // Any nonzero flag is stored as 1.
    if (host_of(m).solar_available) m->settings.solar_fixed = flag != 0;
}

void set_solar_level(LauncherModel* m, int value) {
    if (host_of(m).solar_available) m->settings.solar_level = clamp_int(value, 0, 8);
}

void set_solar_full_sun(LauncherModel* m, int value) {
    if (host_of(m).solar_available) m->settings.solar_full_sun = clamp_int(value, 300, 1200);
}

void toggle_integer_scaling(LauncherModel* m) {
    if (host_of(m).integer_scaling_available) m->settings.integer_scaling = toggled(m->settings.integer_scaling);
}

void toggle_hd_textures(LauncherModel* m) {
    if (host_of(m).hd_textures_available) m->settings.hd_textures = toggled(m->settings.hd_textures);
}

void set_hd_texture_folder(LauncherModel* m, const char* path) {
    set_text(m->settings.hd_texture_folder, sizeof m->settings.hd_texture_folder, path);
}

namespace {

// The light-gun choices live in the settings when the host edits its
// shortcut tables itself; otherwise only in the model's flags.
void light_gun_toggle(LauncherModel* m, int32_t* flag, int32_t* setting) {
    if (!host_of(m).light_gun_available) return;
    *flag = toggled(*flag);
    // The setting gets 1 or -1 and not 0, so an explicit "off" stays distinct from a zero value.
    if (host_of(m).hotkeys_editable) *setting = *flag ? 1 : -1;
    // The NES runner reads both choices from its keybinds file.
    nes_zapper_store_model(m);
}

}  // namespace

void toggle_light_gun_mouse(LauncherModel* m) {
    light_gun_toggle(m, &m->light_gun_mouse_on, &m->settings.light_gun_mouse);
}

void toggle_light_gun_crosshair(LauncherModel* m) {
    light_gun_toggle(m, &m->light_gun_crosshair_on, &m->settings.light_gun_crosshair);
}

bool virtual_stylus_available_flag(const LauncherModel* m) { return m && host_of(m).virtual_stylus_available; }

bool virtual_stylus_on(const LauncherModel* m) {
    // Only negative values mean off, so a stored 0 counts as on, and the first toggle from 0 turns
    // the stylus off.
    return virtual_stylus_available_flag(m) && m->settings.virtual_stylus >= 0;
}

void toggle_virtual_stylus(LauncherModel* m) {
    if (virtual_stylus_available_flag(m)) m->settings.virtual_stylus = m->settings.virtual_stylus >= 0 ? -1 : 1;
}

void msu1_offer_skip(LauncherModel* m) {
    if (!m->msu1_offer) return;
    m->msu1_offer = 0;
    // Marks the patch as handled. Without this, the next update_msu1_offer call would raise the
    // offer again.
    m->msu1_done = 1;
}

// ---- players and multitap ----------------------------------------------------------------

int launcher_player_count(const LauncherModel* m) {
    if (!m) return 1;
    const int p = clamp_int(m->player_count, 1, 8);
    // On the "psx" profile, more than two players need the multitap. A game for four reports 2
    // while it is off and 4 once it is on.
    return launcher_profile_is(m, "psx") && p > 2 && !m->settings.multitap ? 2 : p;
}

int launcher_local_player_count(const LauncherModel* m) {
    if (!m) return 0;
    int n = launcher_player_count(m);
    // Unless the profile has player accessories, the host's slots limit the number, and without
    // slots the result is 0. It is capped at 4 in either case.
    if (!(m->profile && m->profile->player_accessories)) {
        const int slots = host_of(m).accessory_slots > 0 ? host_of(m).accessory_slots : 0;
        if (slots < n) n = slots;
    }
    return n < 4 ? n : 4;
}

bool launcher_needs_multitap(const LauncherModel* m) {
    return m && launcher_profile_is(m, "psx") && m->player_count > 2;
}

bool launcher_multitap_on(const LauncherModel* m) { return launcher_needs_multitap(m) && m->settings.multitap; }

void toggle_multitap(LauncherModel* m) {
    if (!m || !launcher_profile_is(m, "psx") || m->player_count < 3) return;
    m->settings.multitap = toggled(m->settings.multitap);
    const int players = m->settings.multitap ? (m->player_count < 8 ? m->player_count : 8) : 2;
    // Turning the multitap off can leave the selected player beyond the last one. With player
    // index 3 selected, the selection moves to index 1.
    if (m->selected_player >= players) m->selected_player = players - 1;
}

bool launcher_multitap_applicable(const LauncherModel* m) {
    if (!launcher_needs_multitap(m)) return false;
    const LauncherHostConfig& h = host_of(m);
    // The multitap does not apply when the host fixes the pad type to 2 and offers no choice.
    return !(h.pad_types_enabled && !h.pad_type_selectable && h.default_pad_type == 2);
}

bool multitap_analog_on(const LauncherModel* m) {
    return launcher_multitap_applicable(m) && m->settings.multitap_option_b;
}

void toggle_multitap_analog(LauncherModel* m) {
    if (launcher_multitap_applicable(m) && m->player_count >= 3)
        m->settings.multitap_option_b = toggled(m->settings.multitap_option_b);
}

// ---- memory-card slots -------------------------------------------------------------------

uint16_t card_blocks_used(const LauncherModel* m, int slot) {
    // The result is a bit mask with one bit per block, not a number of blocks. The tests go from
    // most to least certain: an inspected card reports its real use, then a newly created card or
    // a host able to inspect reports none, and the profile or a fixed pattern comes last.
    if (!m || slot < 0 || slot > 1) return 0;
    if (m->card_inspected[slot]) return m->card_block_usage[slot];
    if (m->card_created[slot] || host_of(m).inspect_card) return 0;
    if (m->profile && m->profile->default_card_flags && m->profile->default_card_flags(m, slot))
        return m->card_block_usage[slot];
    return slot == 0 ? 37 : 9;
}

int card_slot_limit(const LauncherModel* m, int n) {
    const int count = host_of(m).card_slot_count;
    // The host can lower the given limit but not raise it. A count of zero or less sets no limit.
    return count > 0 && count < n ? count : n;
}

namespace {

// Any slot other than 0 gives the second card, so callers must check the range first.
char* card_path(LauncherModel* m, int slot) { return slot == 0 ? m->settings.card1_path : m->settings.card2_path; }

}  // namespace

void toggle_card_enabled(LauncherModel* m, int slot) {
    if (slot == 0) m->settings.card1_enabled = toggled(m->settings.card1_enabled);
    if (slot == 1) m->settings.card2_enabled = toggled(m->settings.card2_enabled);
}

void set_card_path(LauncherModel* m, int slot, const char* path) {
    if (slot < 0 || slot > 1) return;
    // The size of the first path array is used for both slots, so the two arrays must stay the
    // same size.
    set_text(card_path(m, slot), sizeof m->settings.card1_path, path);
    // A newly chosen card is not one created here, and this flag would make card_blocks_used
    // report it as empty when it has not been inspected.
    m->card_created[slot] = 0;
    inspect_card_slot(m, slot);
}

void create_card(LauncherModel* m, int slot, const char* path) {
    if (slot < 0 || slot > 1 || !has_text(path)) return;
    if (create_blank_memory_card(path) != 0) return;  // 0 on success; an existing file is refused
    // The path is stored only after the file was created, so a refusal leaves the slot's current
    // card in place.
    set_text(card_path(m, slot), sizeof m->settings.card1_path, path);
    inspect_card_slot(m, slot);
    m->card_created[slot] = 1;
}

void inspect_card_slot(LauncherModel* m, int slot) {
    if (slot < 0 || slot > 1) return;
    // The flags are cleared before anything can fail, so results for the previous card do not
    // remain valid for the new one.
    m->card_formatted[slot] = m->card_inspected[slot] = 0;
    const LauncherHostConfig& h = host_of(m);
    if (!h.inspect_card || !card_path(m, slot)[0]) return;
    // The host's callback fills this record and must stay within its 64 bytes. Byte 0 tells
    // whether the card is formatted, and bytes 8 to 22 stand for the 15 blocks.
    uint8_t record[64] = {};
    if (!h.inspect_card(card_path(m, slot), record)) return;
    uint16_t used = 0;
    // Packs one byte per block into one bit per block. If only record[8] and record[10] are
    // nonzero, used becomes 1 + 4 = 5.
    for (int i = 0; i < 15; ++i)
        if (record[8 + i]) used = uint16_t(used | (1u << i));
    m->card_block_usage[slot] = used;
    m->card_formatted[slot] = record[0] != 0;
    m->card_inspected[slot] = 1;
}

// ---- Restore Defaults and Skip launcher ---------------------------------------------------

bool has_initial_settings_flag(const LauncherModel* m) { return m && m->has_initial_settings; }

// Restoring takes two steps: this sets the pending flag, and the settings change only in
// restore_defaults_apply.
void restore_defaults_request(LauncherModel* m) {
    if (has_initial_settings_flag(m)) m->settings_reset_pending = 1;
}

void restore_defaults_apply(LauncherModel* m) {
    if (!has_initial_settings_flag(m)) return;
    LauncherSettings& s = m->settings;
    // Replaces the whole structure, so paths, bindings and all other settings go back together.
    // The lines after it correct values that the initial settings may hold out of range.
    s = m->initial_settings;
    // The replacement of 50 is what rewind_buffer_label shows for an unlisted value, so the text
    // does not change.
    if (!one_of(s.rewind_buffer, {50, 100, 150, 200})) s.rewind_buffer = 50;
    if (!one_of(s.rewind_interval, {1, 4, 8, 12, 15})) s.rewind_interval = 15;
    s.run_ahead = clamp_int(s.run_ahead, 0, 4);
    m->settings_reset_pending = 0;
}

void restore_defaults_cancel(LauncherModel* m) {
    if (m) m->settings_reset_pending = 0;
}

void reset_player_bindings(LauncherModel* m, int player) {
    if (!m || !host_of(m).hotkeys_editable || !m->has_initial_settings) return;
    const int p = clamp_int(player, 0, 7);
    // Copies one player's rows and leaves the other players alone. The clamp above keeps the row
    // within 0 to 7.
    std::memcpy(m->settings.key_bindings[p], m->initial_settings.key_bindings[p], sizeof m->settings.key_bindings[p]);
    std::memcpy(m->settings.pad_bindings[p], m->initial_settings.pad_bindings[p], sizeof m->settings.pad_bindings[p]);
}

// The shortcuts come from their own default tables in the model, not from initial_settings, so
// this works without initial settings. The sizes are those of the targets, so the default tables
// must be at least as large.
void reset_host_shortcuts(LauncherModel* m) {
    if (!m) return;
    std::memcpy(m->settings.hotkey_keys, m->default_hotkey_keys, sizeof m->settings.hotkey_keys);
    std::memcpy(m->settings.hotkey_pads, m->default_hotkey_pads, sizeof m->settings.hotkey_pads);
}

void skip_launcher_request(LauncherModel* m) {
    // Turning the option off takes effect at once. Turning it on only raises the confirmation
    // flag, and skip_launcher changes in skip_launcher_confirm_yes.
    if (m->settings.skip_launcher)
        m->settings.skip_launcher = 0;
    else
        m->skip_launcher_confirm = 1;
}

void skip_launcher_confirm_yes(LauncherModel* m) {
    m->settings.skip_launcher = 1;
    m->skip_launcher_confirm = 0;
}

void skip_launcher_confirm_no(LauncherModel* m) { m->skip_launcher_confirm = 0; }

// ---- names ---------------------------------------------------------------------------

const char* hotkey_name(int index) {
    static const char* const kNames[] = {
        "Fullscreen",       "Reset",          "Pause",         "Pause (dimmed)",      "Fast-forward",
        "Window bigger",    "Window smaller", "Volume up",     "Volume down",         "FPS readout",
        "Toggle renderer",  "Solar level up", "Solar level down", "Resume live solar", "Rewind",
        "Save states menu", "Open launcher",  "Fast-forward toggle", "Quick save",    "Quick load"};
    // The limit of 20 must match the number of names, and their order is the meaning of the index,
    // so a new name needs both kept in step.
    return index >= 0 && index < 20 ? kNames[index] : "?";
}

const char* generic_button_name(int index) {
    static const char* const kNames[] = {"Up", "Down", "Left", "Right", "A", "B",
                                         "X",  "Y",    "L",    "R",     "Start", "Select"};
    // The limit of 12 must match the table above.
    return index >= 0 && index < 12 ? kNames[index] : "?";
}

// Lists a row's choices without a separate table, by cycling a copy of the model until a label
// repeats. Starting at vsync mode 3 without VRR, it visits "Adaptive", "On" and "Off", meets
// "Adaptive" again and returns 3. The current choice comes first. The cycle function must change
// nothing but the model it is given, since only that is a copy.
int launcher_enumerate_choices(const LauncherModel* m, ChoiceCycleFn cycle, ChoiceLabelFn label, ChoiceVisitFn visit,
                               void* context) {
    if (!m || !cycle || !label || !visit) return 0;
    // Copy and labels are static, so visited texts stay valid until the next call overwrites them.
    // Calls must not overlap, either from a visit callback or from another thread.
    static std::unique_ptr<LauncherModel> scratch;
    static char labels[64][64];
    if (!scratch) scratch = std::make_unique<LauncherModel>();
    *scratch = *m;
    // The limit of 64 fits the label table and ends a cycle whose labels do not repeat.
    for (int i = 0; i < 64; ++i) {
        const char* t = label(scratch.get());
        char text[64];
        // The text is copied at once, because a label function may return a static buffer that its
        // next call changes. Comparing that buffer later would compare a label with itself.
        set_text(text, sizeof text, t);
        for (int j = 0; j < i; ++j)
            if (std::strncmp(labels[j], text, 63) == 0) return i;
        std::memcpy(labels[i], text, sizeof text);
        visit(labels[i], context);
        // The step comes after the visit, so the starting choice is included in the list.
        cycle(scratch.get());
    }
    return 64;
}
