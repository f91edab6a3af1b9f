// The fennick module.
#include "modhost/features/fennick_module.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "core/mem/bus.h"
#include "gpu/neighbours.h"
#include "gpu/ports/packet_tags.h"
#include "host/controls/menu_bridge.h"
#include "modhost/hooks/feature_settings.h"
#include "modhost/presentation.h"
#include "modhost/registry/feature_registry.h"

namespace {

// Both halves change together and only to a pair parse_fov_ratio accepted, or to 9/8, so the
// divisor is never 0 and neither number exceeds 9999. That keeps the cross products in
// native_aspect_hook within 64 bits.
uint32_t fov_num = 9, fov_den = 8;
int crop_switch = -1;   // -1 undecided, 0 off, 1 on

// The game's display environments (a double buffer) and its guard word.
constexpr uint32_t kCurrentEnvPtr = 0x80063450u;
constexpr uint32_t kEnvA = 0x800654F0u, kEnvB = 0x8006345Cu;
constexpr uint32_t kGuardWord = 0x8006CC94u;

// The variable is read once and the answer cached. Unset, empty or starting with 0 leaves the crop
// on; any other first character turns it off.
bool crop_on() {
    if (crop_switch < 0) {
        const char* v = std::getenv("VIDOVURADOVER_NO_CROP");
        crop_switch = v != nullptr && v[0] != '\0' && v[0] != '0' ? 0 : 1;
    }
    return crop_switch == 1;
}

// Digits that are the rest of the text, above 0, not past 1,000,000 before
// the last digit.
bool parse_decimal_digits(const char* p, uint64_t* out) {
    if (*p < '0' || *p > '9') return false;
    uint64_t v = 0;
    for (; *p; ++p) {
        // Testing before the multiplication bounds the result at 10,000,009, so a long run of
        // digits cannot overflow.
        if (*p < '0' || *p > '9' || v > 1000000) return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (v == 0) return false;
    *out = v;
    return true;
}

// A missing option and a rejected text both go back to 9/8 rather than keep the ratio from an
// earlier read.
void read_fov_ratio() {
    char text[32];
    uint32_t n = 9, d = 8;
    if (!mod_setting_text("fennick.enhancement.widescreen", "widescreen", "fov_opening", text, sizeof text) ||
        !parse_fov_ratio(text, &n, &d)) {
        n = 9;
        d = 8;
    }
    fov_num = n;
    fov_den = d;
}

// The ratio is stored before the aspect is selected, so an aspect calculation that follows already
// uses the new limit.
void widescreen_setting_apply() {
    read_fov_ratio();
    mod_select_fixed_display_aspect(16, 9);
}

// The arguments are ignored because the option is read again through the settings; the aspect must
// be reapplied afterwards to pick up the new ratio.
int widescreen_setting_changed(const char*, const char*) {
    read_fov_ratio();
    reapply_display_aspect();
    return 1;
}

bool peek(uint32_t address, uint32_t* out) { return bus_peek32(address, out); }

// Accepts an environment only if its display rectangle equals the GPU's and its drawing rectangle
// has the same columns but fewer rows. With a display at y 0, 240 rows high, and drawing at y 12,
// 216 rows high, the crop is top 12, height 216. The crop is written only on success.
bool match_display_area(uint32_t env, const DisplayGeometry* g, DisplayCrop* crop) {
    uint32_t disp_origin, disp_size, draw_origin, draw_size;
    if (!peek(env + 0x2018, &disp_origin) || !peek(env + 0x201C, &disp_size) || !peek(env + 0x202C, &draw_origin) ||
        !peek(env + 0x2030, &draw_size))
        return false;
    // Bit 15 of either half marks a negative coordinate, which the 15-bit masks below would turn
    // into a plausible positive one.
    if ((disp_origin & 0x80008000u) != 0) return false;
    const int32_t dx = disp_origin & 0x7FFF, dy = (disp_origin >> 16) & 0x7FFF;
    const int32_t dw = disp_size & 0xFFFF, dh = disp_size >> 16;
    if (dw <= 0 || dh <= 0 || dx != g->display_x || dy != g->display_y || dw != g->width || dh != g->visible_height)
        return false;
    const int32_t rx = draw_origin & 0x7FFF, ry = (draw_origin >> 16) & 0x7FFF;
    const int32_t rw = draw_size & 0xFFFF, rh = draw_size >> 16;
    // The drawing must start below the display's first row, so a picture without a bar on top is
    // not cropped.
    if (rx != dx || rw != dw || rh <= 0 || rh >= dh || ry <= dy) return false;
    const int32_t top = ry - dy;
    // Equality passes: the drawn rows may reach the bottom edge but not run past it.
    if (top + rh > dh) return false;
    crop->top = top;
    crop->height = rh;
    return true;
}

// The GPU's aspect hook passes the aspect in and out through the same pair.
int gpu_aspect_hook(int, int, int* aspect_w, int* aspect_h) {
    uint32_t n = 0, d = 0;
    // The signed values are checked before the casts, which would turn a negative number into a
    // huge one. On a 0 return the caller's pair is unchanged.
    if (*aspect_w <= 0 || *aspect_h <= 0) return 0;
    if (!native_aspect_hook(static_cast<uint32_t>(*aspect_w), static_cast<uint32_t>(*aspect_h), &n, &d)) return 0;
    *aspect_w = static_cast<int>(n);
    *aspect_h = static_cast<int>(d);
    return 1;
}

}  // namespace

bool parse_fov_ratio(const char* text, uint32_t* num, uint32_t* den) {
    if (text == nullptr || text[0] == '\0') return false;
    // These spellings give the same reduced pairs as the general parse below, for example 1.10 as
    // 110/100 and then 11/10.
    const struct {
        const char* text;
        uint32_t n, d;
    } fixed[] = {{"1.125", 9, 8}, {"1.10", 11, 10}, {"1.1", 11, 10}, {"1.20", 6, 5}, {"1.2", 6, 5}};
    for (const auto& f : fixed)
        if (std::strcmp(text, f.text) == 0) {
            *num = f.n;
            *den = f.d;
            return true;
        }
    const char* p = text;
    if (*p < '0' || *p > '9') return false;
    uint64_t value = 0, denominator = 1;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (value > 1000000) return false;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
    }
    // Fraction digits extend the same integer while the denominator grows by tens, so 1.15 becomes
    // 115/100 and later 23/20 without floating point.
    if (*p == '.') {
        ++p;
        int digits = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            if (++digits > 6) return false;
            value = value * 10 + static_cast<uint64_t>(*p - '0');
            denominator *= 10;
        }
        if (digits == 0 || *p != '\0') return false;
    } else if (*p == '/' || *p == ':') {
        // The helper refuses 0 and trailing characters, so the denominator is at least 1 from here
        // on.
        if (!parse_decimal_digits(p + 1, &denominator)) return false;
    } else if (*p != '\0') {
        return false;
    }
    // Whole-number form of 1 <= value/denominator <= 5/4; both ends are accepted.
    if (value < denominator || 4 * value > 5 * denominator) return false;
    const uint64_t g = std::gcd(value, denominator);
    value /= g;
    denominator /= g;
    // The limit applies after reduction: 1.12345 becomes 22469/20000 and is refused, while
    // 1.125000 becomes 9/8 and passes.
    if (value > 9999 || denominator > 9999) return false;
    *num = static_cast<uint32_t>(value);
    *den = static_cast<uint32_t>(denominator);
    return true;
}

void fennick_fov_ratio(uint32_t* num, uint32_t* den) {
    *num = fov_num;
    *den = fov_den;
}

// Yields 4:3 widened by the smaller of two ratios: how much wider the display is than the base
// picture, and the opening limit. For 16:9 with the crop on, 432/360 is above 9/8, so the limit
// wins and the result is 3:2.
int native_aspect_hook(uint32_t num, uint32_t den, uint32_t* out_num, uint32_t* out_den) {
    uint64_t f = fov_num, g = fov_den;
    // The variable is read on each call and overrides the stored ratio; a text that does not parse
    // leaves the stored one in force.
    if (const char* env = std::getenv("VIDOVURADOVER_FOV"); env != nullptr && env[0] != '\0') {
        uint32_t n = 0, d = 0;
        if (parse_fov_ratio(env, &n, &d)) {
            f = n;
            g = d;
        }
    }
    if (out_num == nullptr || out_den == nullptr || num == 0 || den == 0 || num > 0x7FFFFFFFu || den > 0x7FFFFFFFu)
        return 0;
    // How much wider the display is than the game's base picture.
    uint64_t e = crop_on() ? uint64_t(num) * 27 : uint64_t(num) * 3;
    // Cropped, the base picture is 40:27, which is 4:3 with 216 of 240 rows kept; uncropped it is
    // 4:3.
    uint64_t d = crop_on() ? uint64_t(den) * 40 : uint64_t(den) * 4;
    // A display narrower than the base picture counts as ratio 1, so the result never falls below
    // 4:3.
    if (e < d) e = d = 1;
    // Cross-multiplied comparison of e/d with f/g. For 16:10 with the crop on, 432/400 is below
    // 9/8, so 27/25 replaces the limit and the result is 36:25.
    if (e * g < d * f) {
        const uint64_t r = std::gcd(e, d);
        f = e / r;
        g = d / r;
    }
    const uint64_t a = 4 * f, b = 3 * g, r = std::gcd(a, b);
    *out_num = static_cast<uint32_t>(a / r);
    *out_den = static_cast<uint32_t>(b / r);
    return 1;
}

// Crops only when the display mode, the environment pointer, the guard word and the rectangles all
// agree; any doubt returns 0.
int native_crop_hook(const DisplayGeometry* g, DisplayCrop* crop) {
    if (!crop_on() || g == nullptr || crop == nullptr || g->disabled || g->is_24bit || g->width != 512 ||
        g->visible_height != 240)
        return 0;
    uint32_t env = 0, guard = 0;
    if (!peek(kCurrentEnvPtr, &env) || env == 0) return 0;
    // Segment bits are dropped so that the pointer matches whichever address mirror the game used.
    const uint32_t phys = env & 0x1FFFFFFFu;
    if (phys != (kEnvA & 0x1FFFFFFFu) && phys != (kEnvB & 0x1FFFFFFFu)) return 0;
    if (!peek(kGuardWord, &guard) || guard > 64) return 0;
    const uint32_t other = phys == (kEnvB & 0x1FFFFFFFu) ? kEnvA : kEnvB;
    // The current environment is tried first, then its partner, because the buffer on display can
    // be either of the two.
    if (!match_display_area(env, g, crop) && !match_display_area(other, g, crop)) return 0;
    crop->aspect_w = 0;
    crop->aspect_h = 0;
    return 1;
}

void fennick_forget_crop_switch() { crop_switch = -1; }

void register_fennick_module() {
    // A refused menu is only reported; the hooks and the plugin are still registered.
    if (set_menu_provider(get_ui_menu_provider()) == 0)
        std::fprintf(stderr, "fennick-native: runtime rejected vesper-ui menu (ABI mismatch); in-game menu disabled\n");
    display_crop_set_hook(native_crop_hook);
    display_aspect_set_hook(gpu_aspect_hook);
    feature_hooks_register("fennick.widescreen", widescreen_setting_apply);
    // The same id ties the live update to the activation above, so a changed option takes effect
    // through widescreen_setting_changed.
    register_native_function("fennick.widescreen", widescreen_setting_changed);
}
