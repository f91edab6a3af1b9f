// Widescreen state: the mode and aspect with their squash pair, margins and
// guards, the local view of a vertically split picture, the frame history fed
// by the GTE and the GPU core, and the two per-frame decisions everything
// else asks for: whether the frame is gameplay and whether it is presented as
// plain 4:3.
#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "gpu/ports/gpu.h"
#include "gpu/mdec/mdec.h"
#include "gte/widescreen/widescreen.h"
#include "gte/widescreen/packets/ws_hints.h"
#include "gte/transform.h"

namespace {

// Setters write one shared record, st, while the ws_note functions stamp frame numbers into hist;
// the queries combine both on demand. ws_game_mode gives the basic answer, ws_present_native_43
// builds on it and carries latches from call to call, and the extra width and the projection
// margin depend on that result. Where a split view applies, ws_local_view_query supplies the
// widths in place of the display's. Ages are unsigned frame differences, and ws_reset returns
// everything here to its start values, so configuration and callbacks have to be set again
// afterwards.
struct WsState {
    int32_t mode;
    int32_t aspect_num, aspect_den;
    int32_t squash_num, squash_den;
    uint32_t sprite_anchor_addr;
    int32_t hud_sprt_squash;
    int32_t full_2d, detect_3d, nclip_widening;
    uint32_t gameplay_state_addr;
    uint32_t gameplay_state_values[16];
    int32_t gameplay_state_count;
    // An override of -1 means none; 0 or more replaces the computed margin, guard included.
    int32_t x_margin_override, guard_pixels, activation_guard_pixels;
    int32_t margin_suppressed, pass_margin_enabled;
    int32_t local_view_enabled, local_view_right, local_view_gate;
    uint32_t local_view_state_addr;
    uint32_t local_view_state_values[16];
    int32_t local_view_state_count;
    // A mod switched the patch sites' margin to 0 (on at power-on).
    int32_t site_margin_off;
    // Netplay keeps this player's mods for the own view (session start).
    int32_t own_view;
    // Each callback may be null and is tested before it is called. init_state clears all three.
    int (*veto)();
    int (*gameplay)();
    int (*mod)();
    // Present-native decision state.
    int32_t cached_valid, cached_value;
    int32_t sticky;
    // Display area position seen when the gameplay callback last returned 1; a later state 2 is
    // compared with it.
    uint32_t sticky_key;
    int32_t latch;
    // Frame in which the latch was last set or renewed; the hold time counts from here.
    uint32_t latch_frame;
    int32_t seen;
    uint32_t last_eval_frame;
    int32_t movie;
    uint32_t movie_frame;
    int32_t movie_valid;
};

WsState st;
WsFrameHistory hist;
int force_2d_env = -1;

void init_state()
{
    st = WsState{};
    st.aspect_num = 4;
    st.aspect_den = 3;
    st.squash_num = st.squash_den = 1;
    st.x_margin_override = -1;
    st.cached_value = 1;
    hist = WsFrameHistory{};
    // Nothing happened yet: every remembered frame lies far in the past.
    const uint32_t never = uint32_t(-1000);
    // Unsigned wrap makes this work from the first frame: at frame 0 the age is 0 - (-1000) =
    // 1000, beyond the longest window tested here, 45 frames.
    hist.last_3d_frame = hist.last_world3d_frame = hist.prev_world3d_frame = never;
    hist.last_busy_frame = hist.prev_busy_frame = never;
    hist.last_ovh_frame = hist.prev_ovh_frame = never;
    hist.last_tag_frame = never;
}

// Runs during static initialisation. It must stay below st and hist, since objects in one source
// file are constructed in order of definition.
struct Init {
    Init() { init_state(); }
} init_once;

bool force_2d()
{
    // The variable is read once and the answer kept, so later changes to the environment have no
    // effect. Only a leading '1' turns it on.
    if (force_2d_env < 0) {
        const char* v = std::getenv("PSX_WS_FORCE_2D");
        force_2d_env = v && v[0] == '1' ? 1 : 0;
    }
    return force_2d_env == 1;
}

// Reads the word afresh on each call. With a count of 0 nothing matches, so callers test for an
// empty list first.
bool word_matches(uint32_t address, const uint32_t* values, int count)
{
    const uint32_t w = bus_read32(address);
    for (int i = 0; i < count; ++i)
        if (values[i] == w) return true;
    return false;
}

// Both halves of the split display were drawn recently and the state word
// (when configured) holds an accepted value.
bool split_live()
{
    int active = 0, left = 255, right = 255;
    // Both ages start at 255, above the limit of 8, so a half that reports nothing counts as not
    // drawn.
    gpu_vertical_split_status(&active, &left, &right);
    if (left > 8 || right > 8) return false;
    if (st.local_view_state_count > 0 && st.local_view_state_addr != 0 &&
        !word_matches(st.local_view_state_addr, st.local_view_state_values, st.local_view_state_count))
        return false;
    return true;
}

// 16 is the size of both value arrays in WsState; a larger count would copy past their end.
int32_t clamp_count(int count) { return std::clamp(count, 0, 16); }

void forget_activity(uint32_t f)
{
    // Moves the activity stamps outside every window tested below, so only fresh activity can
    // argue for the wide picture again.
    hist.last_busy_frame = hist.prev_busy_frame = f - 1000;
    hist.last_world3d_frame = hist.prev_world3d_frame = f - 1000;
    hist.last_ovh_frame = hist.prev_ovh_frame = f - 1000;
    hist.ovh_prims = 0;
    st.latch = 0;
}

}  // namespace

uint32_t ws_frame() { return dispatch_frame_number(); }

WsFrameHistory& ws_frame_history() { return hist; }

void ws_reset()
{
    // The state is cleared before ws_configure_backend runs, the same order as in ws_configure and
    // ws_set_local_view, which also write st first.
    init_state();
    ws_set_packet_stream(0, 0);
    ws_stretch_reset();
    ws_view_reset();
    ws_configure_backend();
    ws_hints_reset();
    ws_set_edge_stretch(0);
}

void ws_configure(int32_t aspect_num, int32_t aspect_den, uint32_t sprite_anchor_addr, int hud_sprt_squash, int mode)
{
    if (aspect_num <= 0) aspect_num = 4;
    if (aspect_den <= 0) aspect_den = 3;
    st.aspect_num = aspect_num;
    st.aspect_den = aspect_den;
    st.mode = std::clamp(mode, 0, 2);
    st.squash_num = st.squash_den = 1;
    if (st.mode == kWsProjection) {
        // Reduces 4:3 over the aspect to lowest terms. For 16:9, a = 48, b = 36 and g = 12, giving
        // a squash of 3/4; for 4:3 it gives 1/1, which ws_configured reports as no squash.
        const int64_t a = 3 * int64_t(aspect_num), b = 4 * int64_t(aspect_den);
        const int64_t g = std::gcd(a, b);
        st.squash_den = int32_t(a / g);
        st.squash_num = int32_t(b / g);
    }
    st.sprite_anchor_addr = sprite_anchor_addr;
    st.hud_sprt_squash = hud_sprt_squash != 0;
    // The GTE squashes projected x by the same pair.
    if (st.mode == kWsProjection)
        ws_set_aspect(aspect_num, aspect_den);
    else
        ws_set_aspect(0, 0);
    ws_configure_backend();
}

void ws_set_force_game_mode(int on) { st.full_2d = on != 0; }
void ws_set_3d_detection(int on) { st.detect_3d = on != 0; }
void ws_set_nclip_widening(int on)
{
    st.nclip_widening = on != 0;
    ws_pgxp_reevaluate();
}

void ws_set_gameplay_state(uint32_t address, const uint32_t* values, int count)
{
    count = values ? clamp_count(count) : 0;
    st.gameplay_state_addr = address;
    st.gameplay_state_count = count;
    // With null values the count is already 0, so the array merely stands in as a valid source and
    // nothing is copied.
    std::copy_n(values ? values : st.gameplay_state_values, count, st.gameplay_state_values);
}

void ws_set_guard_pixels(int32_t pixels) { st.guard_pixels = std::clamp(pixels, 0, 256); }
void ws_set_activation_guard_pixels(int32_t pixels) { st.activation_guard_pixels = std::clamp(pixels, 0, 256); }
void ws_set_x_margin_override(int32_t value) { st.x_margin_override = value < 0 ? -1 : value; }

void ws_set_local_view(int enabled, int side)
{
    st.local_view_enabled = enabled != 0;
    st.local_view_right = side == 1;
    ws_configure_backend();
}

void ws_set_local_view_gate(int on) { st.local_view_gate = on != 0; }

bool ws_tag_source_check()
{
    return st.local_view_state_count == 0 || st.local_view_state_addr == 0 ||
           word_matches(st.local_view_state_addr, st.local_view_state_values, st.local_view_state_count);
}

void ws_set_own_view(int on) { st.own_view = on != 0; }
bool ws_own_view() { return st.own_view != 0; }

void ws_set_auto_site_margin(int on) { st.site_margin_off = on == 0; }
bool ws_auto_site_margin() { return st.site_margin_off == 0; }

void ws_set_local_view_state(uint32_t address, const uint32_t* values, int count)
{
    count = values ? clamp_count(count) : 0;
    st.local_view_state_count = count;
    // Dropping the address with an empty list switches the state word test off in both split_live
    // and ws_tag_source_check.
    st.local_view_state_addr = count > 0 ? address : 0;
    if (count > 0) std::copy_n(values, count, st.local_view_state_values);
}

void ws_set_margin_suppressed(int on) { st.margin_suppressed = on != 0; }
void ws_set_pass_margin(int on) { st.pass_margin_enabled = on != 0; }
void ws_set_veto_callback(int (*callback)()) { st.veto = callback; }
void ws_set_mod_callback(int (*callback)()) { st.mod = callback; }
void ws_set_gameplay_callback(int (*callback)())
{
    st.gameplay = callback;
    // A decision reached under the previous callback must not outlive it, so the cached answer,
    // the sticky position and the busy history go.
    st.cached_valid = 0;
    st.cached_value = 1;
    st.sticky = 0;
    st.sticky_key = 0;
    const uint32_t f = ws_frame();
    hist.last_busy_frame = hist.prev_busy_frame = f - 1000;
}

int ws_mode() { return st.mode; }
void ws_aspect(int32_t* num, int32_t* den)
{
    if (num) *num = st.aspect_num;
    if (den) *den = st.aspect_den;
}
void ws_squash(int32_t* num, int32_t* den)
{
    if (num) *num = st.squash_num;
    if (den) *den = st.squash_den;
}
// True only for a projection squash. Native wide keeps the pair at 1/1 and has to be asked for
// through ws_mode.
bool ws_configured() { return st.squash_num != st.squash_den; }
// Cross-multiplied to stay in integers: 16:9 compares 36 < 48 and is wider, 4:3 compares 12 < 12
// and is not.
bool ws_aspect_wider() { return 4 * int64_t(st.aspect_den) < 3 * int64_t(st.aspect_num); }
uint32_t ws_sprite_anchor_addr() { return st.sprite_anchor_addr; }
int ws_hud_sprt_squash() { return st.hud_sprt_squash; }
bool ws_3d_detection() { return st.detect_3d != 0; }
bool ws_margin_suppressed() { return st.margin_suppressed != 0; }
int32_t ws_guard_pixels() { return st.guard_pixels; }

// Width of the picture the display range registers select, rounded as the
// console rounds it; the mode's base width when the range is empty.
int32_t ws_display_width()
{
    const GpuState& s = gpu_state;
    static const int kBase[4] = {256, 320, 512, 640};
    static const int kDiv[4] = {10, 8, 5, 4};
    const int base = s.hres2 ? 368 : kBase[s.hres1 & 3];
    // Video clocks per pixel for each horizontal mode, used to turn the register range into
    // pixels.
    const int div = s.hres2 ? 7 : kDiv[s.hres1 & 3];
    int w = base;
    if (s.h_display_x2 > s.h_display_x1) {
        // Rounds to a multiple of 4. A range of 2560 at divisor 8 gives 320, then 322 & ~3 = 320.
        // A very short range would give 0 and is raised to 4, so the result lies between 4 and
        // 640.
        w = (((s.h_display_x2 - s.h_display_x1) / div) + 2) & ~3;
        if (w == 0) w = 4;
    }
    return std::min(w, 640);
}

// ---- local view ----

bool ws_local_view_query(WsLocalView* out)
{
    WsLocalView v{};
    if (st.local_view_enabled && st.mode == kWsNativeWide && ws_aspect_wider() && split_live()) {
        const GpuState& s = gpu_state;
        const int32_t w = ws_display_width();
        if (!(s.display_depth & 1) && !(s.display_disabled & 1) && w >= 2 && (w & 1) == 0) {
            const int32_t half = w / 2;
            // The full display width at the target aspect, rounded to nearest. For 320 at 16:9
            // this is (15360 + 18) / 36 = 427, so a 160 pixel half gains 267: wide_width is 426
            // and extra_per_side 133, and 160 + 2 * 133 = 426 agrees.
            const int32_t wide =
                int32_t((int64_t(w) * st.aspect_num * 3 + int64_t(st.aspect_den) * 2) / (int64_t(st.aspect_den) * 4));
            const int32_t extra = std::max(wide, half) - half;
            if (extra >= 2) {
                v.x = s.display_area_x + (st.local_view_right ? half : 0);
                v.half_width = half;
                v.wide_width = (half + extra) & ~1;
                v.extra_per_side = extra / 2;
                v.applies = true;
            }
        }
    }
    // When the view does not apply the caller still receives a zeroed record, and a null out is
    // accepted.
    if (out) *out = v;
    return v.applies;
}

bool ws_local_view_enabled() { return st.local_view_enabled != 0; }

bool ws_local_view_split_shown()
{
    return st.local_view_enabled && st.mode != kWsNativeWide && split_live();
}

// Unlike ws_local_view_query this ignores mode and aspect; it needs the gate switch and a live
// split.
bool ws_local_view_active() { return st.local_view_enabled && st.local_view_gate && split_live(); }

int32_t ws_local_view_x()
{
    WsLocalView v;
    return ws_local_view_query(&v) ? v.x : 0;
}

int32_t ws_local_view_wide_width()
{
    WsLocalView v;
    return ws_local_view_query(&v) ? v.wide_width : 0;
}

int32_t ws_local_view_width()
{
    WsLocalView v;
    if (ws_local_view_query(&v)) return v.wide_width;
    const int32_t w = ws_display_width();
    return (w ? w : 320) + ws_nw_extra();
}

int32_t ws_projected_width()
{
    WsLocalView v;
    if (ws_local_view_query(&v)) return v.half_width;
    const int32_t w = ws_display_width();
    return w ? w : 320;
}

int32_t ws_local_view_width_adjust(int32_t v)
{
    if (!st.local_view_enabled || st.mode != kWsProjection || !split_live()) return v;
    // Only a width of exactly half the display is changed, rounded up. At squash 3/4 on a 320
    // display, 160 becomes (640 + 2) / 3 = 214; other values pass through.
    if (v > 0 && 2 * v == ws_display_width())
        return int32_t((int64_t(v) * st.squash_den + st.squash_num - 1) / st.squash_num);
    return v;
}

// ---- margins ----

int32_t ws_nw_extra_per_side()
{
    if (st.mode != kWsNativeWide || !ws_aspect_wider()) return 0;
    WsLocalView v;
    if (ws_local_view_query(&v)) return v.extra_per_side;
    int64_t w = ws_display_width();
    if (w == 0) w = 320;
    // Half the added width, rounded to nearest. For 320 at 16:9: (12 * 320 + 36) / 72 = 53, so the
    // picture grows by 106.
    const int64_t num = (3 * int64_t(st.aspect_num) - 4 * int64_t(st.aspect_den)) * w + 4 * int64_t(st.aspect_den);
    return int32_t(num / (8 * int64_t(st.aspect_den)));
}

int32_t ws_nw_extra() { return ws_native_wide_present_active() ? 2 * ws_nw_extra_per_side() : 0; }

// Half the width the margin is figured on: the local view's half or the display's.
static int32_t margin_width()
{
    // Returns a full width, the split half's or the display's; callers halve it themselves.
    WsLocalView v;
    return ws_local_view_query(&v) ? v.half_width : ws_display_width();
}

int32_t ws_x_margin()
{
    // The order sets the precedence: suppression and the site switch beat an override, and an
    // override beats the computed margin.
    if (st.margin_suppressed && !st.pass_margin_enabled) return 0;
    if (st.site_margin_off) return 0;
    if (st.x_margin_override >= 0) return st.x_margin_override;
    if (st.mode == kWsNativeWide && ws_aspect_wider()) {
        const int32_t e = ws_nw_extra_per_side();
        // With an anchor source the extra of both sides is counted: 106 instead of 53 for 320 at
        // 16:9, before the guard. This branch does not ask whether the frame is presented as 4:3.
        return (ws_view_anchor_source() ? 2 * e : e) + st.guard_pixels;
    }
    if (st.squash_num == st.squash_den || ws_present_native_43()) return 0;
    const int32_t w = margin_width();
    const int32_t half = w >= 64 ? w / 2 : 160;
    // Widens the half width by den/num and keeps the growth, rounded. At 3/4 with half = 160 this
    // is (160 + 1) / 3 = 53, plus the guard.
    return (half * (st.squash_den - st.squash_num) + st.squash_num / 2) / st.squash_num + st.guard_pixels;
}

int32_t ws_x_margin_scaled()
{
    const int32_t m = ws_x_margin();
    const int32_t w = margin_width();
    if (w < 64 || w / 2 == 160) return m;
    // Rescales the margin to a 320 wide picture: 106 on a 640 display becomes (16960 + 160) / 320
    // = 53.
    return int32_t((int64_t(m) * 160 + w / 4) / (w / 2));
}

int32_t ws_activation_margin()
{
    const int32_t m = ws_x_margin();
    // A margin of 0 stays 0, so the activation guard alone cannot widen anything.
    return m > 0 ? m + st.activation_guard_pixels : 0;
}

bool ws_nclip_widening_active() { return st.nclip_widening && ws_x_margin() > 0; }

// ---- frame history ----

void ws_note_gte_vertices(int n)
{
    // May be called many times in a frame. Counts add up until the frame number changes, and the
    // thresholds test the running total.
    const uint32_t f = ws_frame();
    if (f == hist.count_frame) {
        hist.count += uint32_t(n);
    } else {
        // The finished total is published only when the very next frame follows; after a gap it
        // reads 0, because the frame just before had no vertices.
        hist.gte_verts = f - hist.count_frame == 1 ? hist.count : 0;
        hist.count_frame = f;
        hist.count = uint32_t(n);
    }
    if (hist.count >= 512 && f != hist.last_busy_frame) {
        // prev_busy_frame moves only on the second of two adjacent busy frames. Busy frames 10 and
        // 11 set it to 11, while a lone busy frame leaves it alone.
        if (f - hist.last_busy_frame == 1) hist.prev_busy_frame = f;
        hist.last_busy_frame = f;
    }
    if (hist.count > 2 && st.detect_3d) hist.last_3d_frame = f;
    if (hist.count >= 48 && f != hist.last_world3d_frame) {
        if (f - hist.last_world3d_frame == 1) hist.prev_world3d_frame = f;
        hist.last_world3d_frame = f;
    }
}

void ws_note_tag_frame() { hist.last_tag_frame = ws_frame(); }
void ws_note_3d_phase_frame() { hist.last_3d_frame = ws_frame(); }

// ---- decisions ----

int ws_game_mode()
{
    const uint32_t f = ws_frame();
    if (st.mode == kWsNativeWide && st.veto && st.veto() != 0) return 1;
    if (ws_local_view_active()) return 1;
    // Once a state word is configured its answer is final: a mismatch returns 0 even if 3D was
    // detected or full_2d is set.
    if (st.gameplay_state_addr != 0 && st.gameplay_state_count > 0)
        return word_matches(st.gameplay_state_addr, st.gameplay_state_values, st.gameplay_state_count) ? 1 : 0;
    if (force_2d() || st.full_2d) return 1;
    // 3D seen in frame 100 still counts through frame 145; a tag, tested below, lasts only through
    // frame 102.
    if (st.detect_3d && f - hist.last_3d_frame <= 45) return 1;
    return f - hist.last_tag_frame < 3 ? 1 : 0;
}

int ws_present_native_43()
{
    if (st.mode == kWsOff) return 0;
    // The mod callback wins before any latch or cached value is touched.
    if (st.mod && st.mod() != 0) return 1;
    const uint32_t f = ws_frame();
    // Only native wide with a gameplay callback uses the cached and sticky answers. Otherwise the
    // 4:3 branches return at once.
    const bool g = st.mode == kWsNativeWide && st.gameplay != nullptr;
    int state = 0;
    uint32_t key = 0;
    if (g) {
        state = st.gameplay();
        // x takes the low 10 bits and y the bits above, so two display positions give different
        // keys while x stays below 1024.
        key = (uint32_t(gpu_state.display_area_y) << 10) | uint32_t(gpu_state.display_area_x);
        // Leaving a held 4:3 picture: the callback no longer reports 1, nor 2 at the same
        // position. Old activity is dropped so that it cannot decide the new scene.
        if (st.cached_valid && st.cached_value && st.sticky && state != 1 && !(state == 2 && key == st.sticky_key))
            forget_activity(f);
    }
    int candidate;  // 1: present as 4:3
    // Each 4:3 verdict also drops the latch, so going wide again needs a new overlay stamp.
    auto as_43 = [&] {
        st.latch = 0;
        return 1;
    };
    if (!ws_game_mode()) {
        candidate = as_43();
        if (!g) return 1;
    } else if (st.mode == kWsNativeWide && st.veto && st.veto() != 0) {
        candidate = 0;
    } else if (ws_local_view_active()) {
        candidate = 0;
    } else if (st.full_2d || force_2d() || st.detect_3d) {
        candidate = 0;
    } else {
        // The veto needs both frame stamps equal and less than 7 frames old. Even then it yields
        // to an overlay within 6 frames combined with a busy pair within 2.
        const bool veto_fresh = hist.backdrop_veto && hist.backdrop_veto_frame_a == hist.backdrop_veto_frame_b &&
                                f - hist.backdrop_veto_frame_a < 7;
        if (veto_fresh && (f - hist.last_ovh_frame > 6 || f - hist.prev_busy_frame > 2)) {
            candidate = as_43();
            if (!g) return 1;
        } else {
            // The signed difference catches a frame number that went backwards: 200 after 500
            // gives -300. The latch is cleared because its stamp would lie in the future.
            if (st.seen && int32_t(f - st.last_eval_frame) < 0) st.latch = 0;
            st.seen = 1;
            st.last_eval_frame = f;
            // Overlay activity sets the latch, recent world 3D renews it, and without either it
            // holds for 6 more frames. If the last overlay is in frame 100 and no 3D follows, the
            // latch is renewed through 106, holds through 112 and falls in 113.
            if (f - hist.last_ovh_frame <= 6) {
                st.latch = 1;
                st.latch_frame = f;
                candidate = 0;
            } else if (st.latch && f - hist.last_world3d_frame < 3) {
                st.latch_frame = f;
                candidate = 0;
            } else if (st.latch && f - st.latch_frame < 7) {
                candidate = 0;
            } else {
                candidate = as_43();
                if (!g) return 1;
            }
        }
    }
    // Evaluated once per frame, so repeated calls within a frame agree about the movie.
    if (!st.movie_valid || st.movie_frame != f) {
        st.movie = (gpu_state.display_depth & 1) || mdec_active_recently(30);
        st.movie_frame = f;
        st.movie_valid = 1;
    }
    // Without a callback every other reason for 4:3 has already returned, so the movie alone
    // decides.
    if (!g) return st.movie;
    auto cache = [&](int v) {
        st.cached_valid = 1;
        st.cached_value = v;
        return v;
    };
    // A movie overrides a held answer and releases it, storing 1 as the cached value.
    if (st.movie) {
        cache(1);
        st.sticky = 0;
        return 1;
    }
    if (state == 2) {
        // State 2 keeps the held answer only at the position recorded under state 1; anywhere else
        // the hold ends and the candidate is taken.
        if (st.sticky && key == st.sticky_key) return st.cached_valid ? st.cached_value : cache(candidate);
        st.sticky = 0;
        return cache(candidate);
    }
    if (state == 1) {
        st.sticky_key = key;
        st.sticky = 1;
        // State 1 freezes the last answer, so the picture does not switch between shapes while it
        // lasts. The candidate is used only if nothing is cached yet.
        return st.cached_valid ? st.cached_value : cache(candidate);
    }
    // Any other state ends the hold and follows the candidate on each call.
    st.sticky = 0;
    return cache(candidate);
}

// The mode is tested first, so in other modes this query does not run the decision or alter its
// latches.
bool ws_native_wide_present_active() { return st.mode == kWsNativeWide && !ws_present_native_43(); }
