// The session's display aspect and its hand-over to the widescreen engine.
//
// The engine gets (aspect, mode): 4:3 is mode 0; a wider aspect is the
// native-wide mode 2 while the native-wide switch is on (the renderer draws
// a wider surface and presents it 1:1), else the projection mode 1 (the GTE
// squashes x and the presenter stretches the 4:3 picture). Until the game's
// entry point has run the engine is held at 4:3, so BIOS screens and boot
// logos keep the console's shape.
#include "modhost/presentation.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <string>

#include "core/run/game_entry.h"
#include "gpu/neighbours.h"
#include "gpu/ports/packet_tags.h"
#include "gte/transform.h"
#include "gte/widescreen/widescreen.h"
#include "state/netplay/netplay_library.h"

namespace {

struct Policy {
    uint32_t aspect_num = 4, aspect_den = 3;
    bool adaptive = false;
    uint32_t adaptive_max_num = 16, adaptive_max_den = 9;
    bool native_wide = true;
    bool boot_hold = false;
    int32_t applied_mode = -1, applied_num = 4, applied_den = 3;
    uint32_t sprite_anchor_addr = 0;
    int hud_sprt_squash = 0;
    double fov_scale = 1.0;
    // The title's netplay view: its local viewport ("vertical_split" or
    // none), the aspect each player's own view takes, and whether the view
    // uses the projection renderer instead of the native-wide one.
    bool split_view = false;
    std::string split_aspect;
    bool split_projection = false;
};
Policy p;

bool fixed_aspect_ok(uint32_t num, uint32_t den)
{
    return num >= 1 && num <= 99 && den >= 1 && den <= 99 && uint64_t(num) * 3 >= uint64_t(den) * 4;
}

void store_fixed(uint32_t num, uint32_t den)
{
    p.aspect_num = num;
    p.aspect_den = den;
    p.adaptive = false;
}

void log_fixed(uint32_t num, uint32_t den)
{
    std::printf("kestrelix: mod selected fixed display aspect %u:%u\n", num, den);
}

void log_adaptive(uint32_t max_num, uint32_t max_den)
{
    if (max_num == 0 && max_den == 0)
        std::printf("kestrelix: mod selected adaptive display aspect (initial %d:%d, fit to window, no upper aspect "
                    "limit)\n",
                    int(p.aspect_num), int(p.aspect_den));
    else
        std::printf("kestrelix: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
                    int(p.aspect_num), int(p.aspect_den), max_num, max_den);
}

bool wider_than_43(uint32_t num, uint32_t den) { return uint64_t(num) * 3 > uint64_t(den) * 4; }

// Each player of a vertically split picture sees half its width: the own
// view's picture is twice as wide for the same height. Only for a live 15-bit
// display that can be halved.
void split_view_aspect(uint32_t num, uint32_t den, int32_t* rn, int32_t* rd)
{
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    if (g.disabled || g.is_24bit || g.width < 2 || g.visible_height == 0 || den == 0) return;
    const uint64_t twice = 2 * uint64_t(num);
    const uint64_t d = std::gcd(twice, uint64_t(den));
    if (d == 0 || d > den || twice / d > 0x7FFFFFFFu) return;
    *rn = int32_t(twice / d);
    *rd = int32_t(den / d);
}

}  // namespace

bool mod_select_fixed_display_aspect(uint32_t num, uint32_t den)
{
    if (!fixed_aspect_ok(num, den)) {
        std::fprintf(stderr, "kestrelix: mod rejected invalid display aspect %u:%u\n", num, den);
        return false;
    }
    store_fixed(num, den);
    log_fixed(num, den);
    return true;
}

bool mod_select_adaptive_display_aspect(uint32_t max_num, uint32_t max_den)
{
    const bool none = max_num == 0 && max_den == 0;
    if (!none && !fixed_aspect_ok(max_num, max_den)) {
        std::fprintf(stderr, "kestrelix: mod rejected invalid adaptive display aspect %u:%u\n", max_num, max_den);
        return false;
    }
    p.adaptive = true;
    p.adaptive_max_num = max_num;
    p.adaptive_max_den = max_den;
    log_adaptive(max_num, max_den);
    return true;
}

bool select_display_aspect_checked(uint32_t num, int32_t den, int32_t adaptive)
{
    if (adaptive != 0) return mod_select_adaptive_display_aspect(num, uint32_t(den));
    if (!mod_select_fixed_display_aspect(num, uint32_t(den))) return false;
    p.applied_mode = -1;
    apply_display_aspect();
    return true;
}

void set_widescreen_enabled(bool on)
{
    p.native_wide = on;
    p.applied_mode = -1;
    apply_display_aspect();
}

bool widescreen_enabled() { return p.native_wide; }

void reapply_display_aspect()
{
    p.applied_mode = -1;
    apply_display_aspect();
}

void apply_display_aspect()
{
    if (!p.boot_hold && !dispatch_game_entry_reached()) {
        p.boot_hold = true;
        p.applied_mode = -1;
        ws_configure(4, 3, p.sprite_anchor_addr, 0, kWsOff);
    }
    const double f = p.fov_scale;
    if (f > 0.0 && f != 1.0)
        gte_set_fov_ratio(1000, std::max(1, int(f * 1000.0 + 0.5)));
    else
        gte_set_fov_ratio(1, 1);
    if (p.boot_hold) return;

    const uint32_t num = p.aspect_num, den = p.aspect_den;
    const bool session = netplay_active();
    // The wide request: a split own view drawn by the projection renderer
    // never goes native-wide; one drawn native-wide does while the title's
    // state allows its own view; otherwise the switch decides.
    bool wide = p.native_wide;
    if (p.split_view && p.split_projection)
        wide = false;
    else if (p.split_view && session)
        wide = ws_tag_source_check();
    const bool is_43 = uint64_t(num) * 3 == uint64_t(den) * 4;
    int32_t mode;
    int32_t rn = int32_t(num), rd = int32_t(den);
    if (is_43 || wide) {
        mode = is_43 ? kWsOff : kWsNativeWide;
    } else if (ws_own_view()) {
        // Mods kept for this player's own view in netplay must not change
        // the shared picture's projection.
        mode = kWsOff;
    } else {
        mode = kWsProjection;
        if (p.split_view && session && ws_tag_source_check() && wider_than_43(num, den))
            split_view_aspect(num, den, &rn, &rd);
        if (!session) {
            // A title's display hook may choose another aspect for its picture.
            DisplayGeometry g{};
            gpu_display_geometry(&g);
            int hn = rn, hd = rd;
            if (display_aspect_override(g.width, g.visible_height, &hn, &hd)) {
                rn = hn;
                rd = hd;
            }
        }
    }
    if (mode == p.applied_mode && rn == p.applied_num && rd == p.applied_den) return;
    p.applied_mode = mode;
    p.applied_num = rn;
    p.applied_den = rd;
    ws_configure(rn, rd, p.sprite_anchor_addr, p.hud_sprt_squash, mode);
}

void display_aspect_frame()
{
    if (p.boot_hold) {
        if (!dispatch_game_entry_reached()) return;
        p.boot_hold = false;
        p.applied_mode = -1;
    }
    apply_display_aspect();
}

void display_aspect_configure(bool native_wide, uint32_t sprite_anchor_addr, int hud_sprt_squash, double fov_scale)
{
    p.native_wide = native_wide;
    p.sprite_anchor_addr = sprite_anchor_addr;
    p.hud_sprt_squash = hud_sprt_squash != 0 ? 1 : 0;
    p.fov_scale = fov_scale;
    p.applied_mode = -1;
}

void display_aspect_start(uint32_t num, uint32_t den)
{
    if (!fixed_aspect_ok(num, den)) return;
    store_fixed(num, den);
    p.applied_mode = -1;
}

void display_aspect_reset() { p = Policy{}; }

void display_aspect_session_reset()
{
    p.adaptive = false;
    p.adaptive_max_num = 16;
    p.adaptive_max_den = 9;
}

void display_aspect_set_netplay_view(const std::string& view, const std::string& aspect, bool projection)
{
    p.split_view = view == "vertical_split";
    p.split_aspect = aspect;
    p.split_projection = projection;
}

void apply_mod_display_aspect(bool netplay)
{
    const std::string& a = p.split_aspect;
    if (!netplay || !p.split_view || (a != "16:9" && a != "21:9" && a != "adaptive" && a != "fixed")) {
        ws_set_local_view(0, 0);
        return;
    }
    // This machine's player anchors the own view: player 1 sees the right half.
    ws_set_local_view(1, netplay_local_player_index());
    if (a == "16:9" || a == "adaptive") {
        store_fixed(16, 9);
        log_fixed(16, 9);
        if (a == "adaptive") {
            p.adaptive = true;
            p.adaptive_max_num = 21;
            p.adaptive_max_den = 9;
            log_adaptive(21, 9);
        }
    } else if (a == "21:9") {
        store_fixed(21, 9);
        log_fixed(21, 9);
    } else {
        // "fixed": the wider of the two when the session already shows it.
        const bool is_21_9 = uint64_t(p.aspect_num) * 9 == uint64_t(p.aspect_den) * 21;
        store_fixed(is_21_9 ? 21 : 16, 9);
        log_fixed(p.aspect_num, p.aspect_den);
    }
}

void display_aspect_selected(uint32_t* num, uint32_t* den)
{
    if (num) *num = p.aspect_num;
    if (den) *den = p.aspect_den;
}

bool display_aspect_adaptive(uint32_t* max_num, uint32_t* max_den)
{
    if (max_num) *max_num = p.adaptive_max_num;
    if (max_den) *max_den = p.adaptive_max_den;
    return p.adaptive;
}

void display_aspect_for_window(int width, int height, uint32_t* num, uint32_t* den)
{
    *num = 4;
    *den = 3;
    if (width <= 0 || height <= 0 || !(4 * int64_t(height) < 3 * (int64_t(width) - 1))) return;
    const uint32_t bn = p.adaptive_max_num, bd = p.adaptive_max_den;
    if (bn != 0 && bd != 0 && int64_t(bd) * width >= int64_t(bn) * height) {
        *num = bn;
        *den = bd;
        return;
    }
    int g = std::gcd(width, height);
    if (g < 2) g = 1;
    *num = uint32_t(width / g);
    *den = uint32_t(height / g);
}

void display_aspect_follow_window(uint32_t num, uint32_t den)
{
    if (num == 0 || den == 0 || (num == p.aspect_num && den == p.aspect_den)) return;
    p.aspect_num = num;
    p.aspect_den = den;
    apply_display_aspect();
}

void display_aspect_applied(int32_t* mode, int32_t* num, int32_t* den)
{
    if (mode) *mode = p.applied_mode;
    if (num) *num = p.applied_num;
    if (den) *den = p.applied_den;
}
