/*
 * Precomputes the displayed colour of all 32768 15-bit colours, so that converting a pixel is one
 * table read. The raw model only widens the bits; the screen models raise each channel to a gamma,
 * convert from the screen's primaries to the target's through XYZ, and encode the result with a
 * black floor. The caller builds a table, checks it for null, looks colours up and finally frees
 * it. The tables share no mutable state.
 */
#include "gpu/ports/crt_color.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Indexed by the colour itself: red in bits 0 to 4, green in 5 to 9, blue in 10 to 14. Only byte
// members, so there is no padding.
struct CrtColorLut {
    uint8_t rgb[32768 * 3];
    uint8_t identity;
};
static_assert(sizeof(CrtColorLut) == 98305, "the table is 32768 triplets and one flag byte");

namespace {

struct Chroma {
    double x, y;
};

struct Model {
    Chroma r, g, b;
    // Used when the caller passes a negative strength.
    double default_strength;
    bool gamma_from_strength;  // 2.4 + 0.4 x min(strength, 1), else a fixed gamma
    double fixed_gamma;
    double brightness;
    // Linear light that black is raised to; the rest of the range is squeezed above it.
    double black_floor;
};

// The index is the model number, in the order of the names in parse_screen_model. Entry 0 is an
// unused placeholder, since raw colours never reach the table.
const Model kModels[4] = {
    {},
    {{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}, 0.0, true, 0.0, 0.92, 0.004},   // consumer television
    {{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}, 0.25, true, 0.0, 0.90, 0.012},  // composite signal
    {{0.625, 0.34}, {0.28, 0.595}, {0.155, 0.07}, 0.0, false, 2.35, 0.95, 0.002},  // aperture grille
};
const Chroma kWhite{0.3127, 0.329};
const Chroma kSrgb[3] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
const Chroma kP3[3] = {{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}};

using Mat = double[3][3];

// Adjugate divided by the determinant. The output must be a different matrix from the input, which
// is still read after the first writes. The three primaries must not lie on one line, or the
// determinant is 0.
void invert(const Mat m, Mat out) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
}

// RGB to XYZ for three primaries, scaled so that (1, 1, 1) is the white
// point at Y = 1.
void rgb_to_xyz(const Chroma p[3], Mat out) {
    Mat m;
    for (int c = 0; c < 3; ++c) {
        // Each column is the XYZ of one primary at Y = 1, from X = x/y and Z = (1 - x - y)/y.
        m[0][c] = p[c].x / p[c].y;
        m[1][c] = 1.0;
        m[2][c] = (1.0 - p[c].x - p[c].y) / p[c].y;
    }
    const double w[3] = {kWhite.x / kWhite.y, 1.0, (1.0 - kWhite.x - kWhite.y) / kWhite.y};
    Mat inv;
    invert(m, inv);
    double s[3];
    // Solves for the amount of each primary that together add up to the white point.
    for (int i = 0; i < 3; ++i) s[i] = inv[i][0] * w[0] + inv[i][1] * w[1] + inv[i][2] * w[2];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[r][c] = m[r][c] * s[c];
}

// Repeats the top bits in the low ones so the full range is reached: 31 gives 255, 16 gives 132, 0
// stays 0.
uint8_t widen(int c) { return static_cast<uint8_t>((c << 3) | (c >> 2)); }

uint8_t encode(double v, double floor) {
    // The matrix can give values outside 0 to 1 for colours the target can't show. They are
    // clamped before pow, which has no real result for a negative base.
    v = v < 0 ? 0 : (v > 1 ? 1 : v);
    v = v * (1.0 - floor) + floor;
    // The sRGB transfer curve. Black with a floor of 0.002 gives 12.92 x 0.002 x 255 + 0.5 = 7.09,
    // stored as 7.
    v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    const double scaled = v * 255.0 + 0.5;
    if (scaled < 0) return 0;
    if (scaled > 255) return 255;
    return static_cast<uint8_t>(scaled);
}

}  // namespace

// Names must match exactly, including case. On failure *model keeps its value; a null model
// pointer just tests the name.
bool parse_screen_model(const char* text, int* model) {
    static const char* const names[] = {"raw", "crt", "composite", "trinitron"};
    if (text == nullptr) return false;
    for (int i = 0; i < 4; ++i) {
        if (std::strcmp(text, names[i]) == 0) {
            if (model) *model = i;
            return true;
        }
    }
    return false;
}

CrtColorLut* build_crt_color_lut(const CrtColorParams* params) {
    CrtColorLut* lut = static_cast<CrtColorLut*>(std::calloc(1, sizeof(CrtColorLut)));
    if (lut == nullptr) return nullptr;
    const int model = params ? params->model : 0;
    // Null parameters and unknown models also end here, so params is known to be non-null below.
    if (model <= 0 || model > 3) {
        for (int i = 0; i < 32768; ++i) {
            lut->rgb[i * 3 + 0] = widen(i & 31);
            lut->rgb[i * 3 + 1] = widen((i >> 5) & 31);
            lut->rgb[i * 3 + 2] = widen(i >> 10);
        }
        lut->identity = 1;
        return lut;
    }
    const Model& m = kModels[model];
    double strength = params->strength < 0 ? m.default_strength : params->strength;
    // Strength affects only the gamma: 0.25 gives 2.5, and 1 or more gives 2.8.
    const double gamma = m.gamma_from_strength ? 2.4 + 0.4 * (strength < 1 ? strength : 1) : m.fixed_gamma;
    const Chroma phosphors[3] = {m.r, m.g, m.b};
    Mat source, target, target_inv, conv;
    rgb_to_xyz(phosphors, source);
    rgb_to_xyz(params->gamut == 1 ? kP3 : kSrgb, target);
    // Source and target are scaled to the same white point, so equal inputs stay equal and greys
    // keep their hue.
    invert(target, target_inv);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            conv[r][c] = target_inv[r][0] * source[0][c] + target_inv[r][1] * source[1][c] + target_inv[r][2] * source[2][c];
    // A channel has only 32 values, so pow runs 32 times here instead of for every table entry.
    double level[32];
    for (int c = 0; c < 32; ++c) {
        const double v = m.brightness * std::pow(c / 31.0, gamma);
        level[c] = v < 1 ? v : 1;
    }
    for (int i = 0; i < 32768; ++i) {
        const double in[3] = {level[i & 31], level[(i >> 5) & 31], level[i >> 10]};
        for (int o = 0; o < 3; ++o)
            lut->rgb[i * 3 + o] = encode(conv[o][0] * in[0] + conv[o][1] * in[1] + conv[o][2] * in[2], m.black_floor);
    }
    lut->identity = 0;
    return lut;
}

bool crt_lut_is_identity(const CrtColorLut* lut) { return lut != nullptr && lut->identity == 1; }

// Bit 15 is masked off, which keeps the index inside the table. Unlike crt_lut_is_identity, this
// needs a non-null table.
void crt_lut_lookup(const CrtColorLut* lut, uint16_t colour, uint8_t* r, uint8_t* g, uint8_t* b) {
    const uint8_t* e = lut->rgb + (colour & 0x7FFF) * 3;
    *r = e[0];
    *g = e[1];
    *b = e[2];
}

// Pairs with the calloc in build_crt_color_lut; null is allowed.
void crt_lut_free(CrtColorLut* lut) { std::free(lut); }
