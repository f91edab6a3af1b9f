/*
 * Packs a picture's shape into one word, unpacks it, and fits that shape into a window. Unusable
 * shapes end as 4:3 at each stage, so the fit does not divide by zero.
 */
#include "render_gl/present/aspect_code.h"

#include <numeric>

#include "render_gl/present/present.h"

// 1920:1080 has the divisor 120, becomes 16:9 and gives 0x40080009. Reducing comes before the
// range test, so large sides can still fit 15 bits.
uint32_t present_aspect_code(int64_t num, int64_t den) {
    if (num > 0 && den > 0) {
        const int64_t g = std::gcd(num, den);
        num /= g;
        den /= g;
    }
    if (num < 1 || den < 1 || num > 32767 || den > 32767) num = 4, den = 3;
    return kAspectCodeTag | static_cast<uint32_t>(num) << 15 | static_cast<uint32_t>(den);
}

void present_aspect_decode(uint32_t code, int setting_num, int setting_den, int* num, int* den) {
    *num = 4;
    *den = 3;
    if (code == 0) {
        if (setting_num > 0 && setting_den > 0) *num = setting_num, *den = setting_den;
        return;
    }
    if ((code & 0xC0000000u) != kAspectCodeTag) return;
    const int n = static_cast<int>((code >> 15) & 0x7FFF), d = static_cast<int>(code & 0x7FFF);
    if (n >= 1 && d >= 1) *num = n, *den = d;
}

void present_aspect_of_code(uint32_t code, int* num, int* den) {
    present_aspect_decode(code, present_path.aspect_w, present_path.aspect_h, num, den);
}

void present_aspect_fit(int w, int h, int num, int den, int* vx, int* vy, int* vw, int* vh) {
    if (num <= 0 || den <= 0) num = 4, den = 3;
    *vw = w;
    *vh = static_cast<int>(static_cast<int64_t>(w) * den / num);
    // For 4:3 in 1920x1080, full width would need 1440 rows, so height rules: 1440x1080 at x 240.
    if (*vh > h) {
        *vh = h;
        *vw = static_cast<int>(static_cast<int64_t>(h) * num / den);
    }
    *vx = (w - *vw) / 2;
    *vy = (h - *vh) / 2;
}
