// The software renderer's span loops against pictures drawn by its earlier
// pixel-by-pixel loops: a seeded scene of gouraud triangles or textured
// rectangles over noisy VRAM (mask bits, transparent texels, every texture
// depth, blend mode, mask setting, modulation, texture window and clip), at
// native size and into a scaled shadow, must hash to the same value; flat
// and textured triangles and flat rectangles likewise, with the 128-bit
// loops and with the 256-bit ones (the triangles' with the AVX-512 register
// file where the CPU has it, and without). The gouraud and textured triangle scenes
// hold the pictures of the attribute planes stepped along each row, which
// the plane tests of swr_test.cpp check pixel by pixel; the textured scenes
// take their CLUT entries through the CLUT cache, whose rules the raster
// rule tests check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "gpu/backend/vram_dirty.h"
#include "gpu/gpu_test_util.h"
#include "gpu/swr/swr.h"

using namespace gputest;

namespace {

struct Lcg {
    uint32_t s;
    uint32_t next()
    {
        s = s * 1103515245u + 12345u;
        return s >> 8;
    }
    int in(int lo, int hi) { return lo + int(next() % uint32_t(hi - lo + 1)); }
};

uint64_t fnv1a(const uint16_t* p, size_t n)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) {
        h = (h ^ (p[i] & 0xFF)) * 1099511628211ull;
        h = (h ^ (p[i] >> 8)) * 1099511628211ull;
    }
    return h;
}

enum SceneKind { kGouraud, kGouraudDithered, kTexturedRect, kTexturedRectScaled, kFlat, kTexturedTriangle };

struct SpanCase {
    const char* name;
    SceneKind kind;
    int scale;
    uint64_t expected;
};

// Per primitive: blending and its mode, mask setting and check, modulation
// colour (often 128, which leaves texels as they are) and the raw flag.
void random_modes(Lcg& r)
{
    swr_set_blend(r.in(0, 2) != 0, r.in(0, 3));
    swr_set_mask(r.in(0, 3) == 0, r.in(0, 3) == 0);
    if (r.in(0, 1))
        swr_set_color(128, 128, 128, r.in(0, 3) == 0);
    else
        swr_set_color(r.in(0, 255), r.in(0, 255), r.in(0, 255), r.in(0, 3) == 0);
    swr_set_texture_window(r.in(0, 3) == 0 ? r.next() & 0xFFFFF : 0);
}

uint64_t draw_scene(SceneKind kind, int scale)
{
    fresh_gpu();
    swr_set_scale(scale);
    swr_texture_filter(0);
    Lcg r{uint32_t(kind) * 7919u + uint32_t(scale)};
    uint16_t* v = swr.vram;
    for (int i = 0; i < 1024 * 512; ++i) v[i] = r.in(0, 7) == 0 ? 0 : uint16_t(r.next());
    swr_set_draw_area(6, 3, 700, 420);
    swr_set_dither(kind == kGouraudDithered || (kind == kTexturedTriangle && scale > 1));
    for (int n = 0; n < 160; ++n) {
        random_modes(r);
        if (kind == kGouraud || kind == kGouraudDithered) {
            int x[3], y[3];
            for (int k = 0; k < 3; ++k) {
                x[k] = r.in(-20, 720);
                y[k] = r.in(-10, 430);
            }
            swr_gouraud_triangle(x[0], y[0], r.next(), x[1], y[1], r.next(), x[2], y[2], r.next());
            continue;
        }
        if (kind == kFlat) {
            const uint16_t colour = uint16_t(r.next() & 0x7FFF);
            if (r.in(0, 1))
                swr_flat_triangle(r.in(-20, 720), r.in(-10, 430), r.in(-20, 720), r.in(-10, 430), r.in(-20, 720),
                                  r.in(-10, 430), colour);
            else
                swr_flat_rect(r.in(-30, 700), r.in(-20, 420), r.in(1, 90), r.in(1, 70), colour);
            continue;
        }
        const int page = r.in(0, 0x1FF), cx = r.in(0, 63) * 16, cy = r.in(0, 511);
        if (kind == kTexturedTriangle) {
            int x[3], y[3], u[3], w[3];
            for (int k = 0; k < 3; ++k) {
                x[k] = r.in(-20, 720);
                y[k] = r.in(-10, 430);
                u[k] = r.in(0, 255);
                w[k] = r.in(0, 255);
            }
            if (r.in(0, 1))
                swr_textured_triangle(x[0], y[0], u[0], w[0], x[1], y[1], u[1], w[1], x[2], y[2], u[2], w[2],
                                      uint16_t(cx), uint16_t(cy), uint16_t(page));
            else
                swr_shaded_textured_triangle(x[0], y[0], u[0], w[0], r.next(), x[1], y[1], u[1], w[1], r.next(), x[2],
                                             y[2], u[2], w[2], r.next(), uint16_t(cx), uint16_t(cy), uint16_t(page),
                                             r.in(0, 3) == 0);
            continue;
        }
        const int x = r.in(-30, 700), y = r.in(-20, 420), w = r.in(1, 90), h = r.in(1, 70);
        const int u0 = r.in(0, 255), v0 = r.in(0, 255);
        if (r.in(0, 1))
            swr_textured_rect(x, y, w, h, u0, v0, uint16_t(cx), uint16_t(cy), uint16_t(page));
        else
            swr_textured_rect_ex(x, y, w, h, u0, v0, u0 + r.in(-120, 120), v0 + r.in(-120, 120), uint16_t(cx),
                                 uint16_t(cy), uint16_t(page));
    }
    uint64_t h = fnv1a(swr.vram, 1024 * 512);
    if (scale > 1) h ^= fnv1a(swr.shadow, size_t(swr.shadow_width) * swr.shadow_height) * 31;
    swr_set_scale(1);
    swr_set_dither(0);
    swr_set_texture_window(0);
    swr_set_mask(0, 0);
    swr_set_blend(0, 0);
    return h;
}

// A scaled, mirrored or windowed rectangle on a 15-bit page picks its
// texels by shuffles where each group of eight columns lies within sixteen
// texels, and one by one where they do not: the same rectangle drawn with
// the 256-bit loops (shuffles) and the 128-bit ones (no shuffles) over the
// same noisy VRAM must agree everywhere, and unblended, its pixels are the
// texels at u0 + j (u1 - u0) / w, v0 + i (v1 - v0) / h.
TEST(SwrSpansShuffled, ScaledRectanglesMatchTheTexelByTexelPicture)
{
    struct Case {
        const char* name;
        int w, h, u0, v0, u1, v1, page;
        int blend;  // -1: none
        uint32_t window;
        bool mask_set, mask_check;
    };
    static constexpr Case kCases[] = {
        {"blended_minified", 40, 40, 0, 0, 63, 63, 8, 1, 0, false, false},
        {"two_to_one", 32, 9, 0, 3, 62, 12, 8, -1, 0, false, false},
        {"groups_too_wide", 20, 7, 0, 0, 44, 30, 8, -1, 0, false, false},
        {"mirrored", 40, 12, 63, 50, 0, 10, 3, 0, 0, false, false},
        {"at_the_right_edge_of_vram", 24, 6, 40, 0, 64, 6, 15, -1, 0, false, false},
        {"texture_window", 37, 11, 5, 5, 70, 40, 8, -1, 0x3 | 0x1 << 10, false, false},
        {"mask_set_and_checked", 29, 10, 9, 2, 50, 20, 9, 2, 0, true, true},
    };
    for (const Case& c : kCases) {
        std::vector<uint16_t> pictures[2];
        for (int wide : {1, 0}) {
            swr_set_wide_vectors(wide);
            fresh_gpu();
            Lcg r{77};
            uint16_t* v = swr.vram;
            for (int i = 0; i < 1024 * 512; ++i) v[i] = r.in(0, 7) == 0 ? 0 : uint16_t(r.next());
            swr_set_color(128, 128, 128, 0);
            swr_set_blend(c.blend >= 0, c.blend < 0 ? 0 : c.blend);
            swr_set_mask(c.mask_set, c.mask_check);
            swr_set_texture_window(c.window);
            const std::vector<uint16_t> before(v, v + 1024 * 512);
            swr_textured_rect_ex(100, 300, c.w, c.h, c.u0, c.v0, c.u1, c.v1, 0, 0, uint16_t(0x100 | c.page));
            pictures[wide].assign(v, v + 1024 * 512);
            if (c.blend >= 0 || c.window || c.mask_set || c.mask_check) continue;
            for (int i = 0; i < c.h; ++i)
                for (int j = 0; j < c.w; ++j) {
                    const int u = c.u0 + j * (c.u1 - c.u0) / c.w, vv = c.v0 + i * (c.v1 - c.v0) / c.h;
                    const uint16_t texel = swr_fetch_texel(u & 0xFF, vv & 0xFF, 0x100 | c.page, 0, 0);
                    const size_t at = size_t(300 + i) * 1024 + 100 + j;
                    ASSERT_EQ(v[at], texel ? texel : before[at])
                        << c.name << (wide ? ", wide" : ", narrow") << " pixel " << j << ", " << i;
                }
        }
        EXPECT_TRUE(pictures[0] == pictures[1]) << c.name;
    }
    swr_set_wide_vectors(1);
    swr_set_texture_window(0);
    swr_set_mask(0, 0);
    swr_set_blend(0, 0);
}

class SwrSpans : public ::testing::TestWithParam<SpanCase> {};

TEST_P(SwrSpans, SceneMatchesThePixelByPixelPicture)
{
    const SpanCase& c = GetParam();
    // On the 128-bit loops, and on the 256-bit ones where the CPU has them,
    // with the AVX-512 register file (1, where the CPU has it) and without (2).
    for (int wide : {0, 1, 2}) {
        swr_set_wide_vectors(wide);
        EXPECT_EQ(draw_scene(c.kind, c.scale), c.expected) << "scene " << c.name << ", vectors " << wide;
    }
    swr_set_wide_vectors(1);
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, SwrSpans,
    ::testing::Values(SpanCase{"gouraud", kGouraud, 1, 875853830479460696ull},
                      SpanCase{"gouraud_dithered", kGouraudDithered, 1, 17784683933397061873ull},
                      SpanCase{"gouraud_scaled", kGouraudDithered, 2, 5463608770057537540ull},
                      SpanCase{"textured_rect", kTexturedRect, 1, 13928006838889393875ull},
                      SpanCase{"textured_rect_scaled", kTexturedRectScaled, 3, 14070139676939327313ull},
                      SpanCase{"flat", kFlat, 1, 5415673541363718881ull},
                      SpanCase{"flat_scaled", kFlat, 2, 18391446739910239830ull},
                      SpanCase{"textured_triangle", kTexturedTriangle, 1, 9069463644134961793ull},
                      SpanCase{"textured_triangle_dithered_scaled", kTexturedTriangle, 2, 891110699719086518ull}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Plane-stepped textured triangles drawn sixteen pixels at a time (256-bit
// loops) against the same triangles drawn four at a time and pixel by pixel
// (128-bit loops), mode by mode: every texel depth, blend mode or none,
// mask setting and check, raw, unmodulated (128), modulated and shaded
// colours, dithering, texture window, at native size and into a scaled
// shadow. Triangles are random over noisy VRAM, some on their own texture
// page or CLUT (where pixels drawn are texels read later), some wide
// enough to leave a short last group, some against the right edge of VRAM
// and some on a page that reaches VRAM's last word.
struct TexturedMode {
    int depth;  // 0 4-bit, 1 8-bit, 2 15-bit
    int blend;  // -1 none
    bool mask_set, mask_check;
    int colour;  // 0 raw, 1 unmodulated, 2 modulated, 3 shaded
    bool dither, window;
    int scale;
};

// Index of the first pixel where two pictures of one size differ, or their size.
size_t first_difference(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b)
{
    return size_t(std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin());
}

std::vector<uint16_t> draw_textured_mode(const TexturedMode& m, int wide)
{
    swr_set_wide_vectors(wide);
    fresh_gpu();
    swr_set_scale(m.scale);
    swr_texture_filter(0);
    Lcg r{uint32_t(m.depth * 131 + (m.blend + 1) * 17 + m.colour * 7 + m.scale)};
    uint16_t* v = swr.vram;
    for (int i = 0; i < 1024 * 512; ++i) v[i] = r.in(0, 7) == 0 ? 0 : uint16_t(r.next());
    swr_set_draw_area(0, 0, 1023, 511);
    swr_set_dither(m.dither);
    swr_set_blend(m.blend >= 0, m.blend < 0 ? 0 : m.blend);
    swr_set_mask(m.mask_set, m.mask_check);
    swr_set_texture_window(m.window ? 0x1F | 0x3 << 5 | 0x1C << 10 | 0x2 << 15 : 0);
    const int depth_bits = m.depth == 2 ? 0x100 : m.depth == 1 ? 0x80 : 0;
    for (int n = 0; n < 48; ++n) {
        // Page and CLUT; every eighth triangle on the bottom-right page.
        int page = r.in(0, 0x1F), cx = r.in(0, 63) * 16, cy = r.in(0, 511);
        if (n % 8 == 7) page = 0x1F;
        int x[3], y[3], u[3], w[3];
        const int kind = n % 4;
        const int ox = kind == 3 ? 1024 - 60 : r.in(-20, 1000), oy = r.in(-20, 500);
        for (int k = 0; k < 3; ++k) {
            x[k] = ox + r.in(-40, 60);
            y[k] = oy + r.in(-30, 40);
            u[k] = r.in(-40, 300);
            w[k] = r.in(-40, 300);
        }
        if (kind == 2) {
            // On its own page's rows and columns (or its CLUT's row).
            const int px = (page & 0xF) * 64, py = (page & 0x10) ? 256 : 0;
            for (int k = 0; k < 3; ++k) {
                x[k] = px + r.in(-10, 80);
                y[k] = (r.in(0, 1) ? py : cy) + r.in(-10, 30);
            }
        }
        const uint16_t texpage = uint16_t(page | depth_bits);
        if (m.colour == 3)
            swr_shaded_textured_triangle(x[0], y[0], u[0], w[0], r.next(), x[1], y[1], u[1], w[1], r.next(), x[2],
                                         y[2], u[2], w[2], r.next(), uint16_t(cx), uint16_t(cy), texpage, 0);
        else {
            if (m.colour == 2)
                swr_set_color(r.in(0, 255), r.in(0, 255), r.in(0, 255), 0);
            else
                swr_set_color(128, 128, 128, m.colour == 0);
            swr_textured_triangle(x[0], y[0], u[0], w[0], x[1], y[1], u[1], w[1], x[2], y[2], u[2], w[2],
                                  uint16_t(cx), uint16_t(cy), texpage);
        }
    }
    std::vector<uint16_t> picture(v, v + 1024 * 512);
    if (m.scale > 1) picture.insert(picture.end(), swr.shadow, swr.shadow + size_t(swr.shadow_width) * swr.shadow_height);
    swr_set_scale(1);
    swr_set_dither(0);
    swr_set_texture_window(0);
    swr_set_mask(0, 0);
    swr_set_blend(0, 0);
    swr_set_color(128, 128, 128, 0);
    swr_set_wide_vectors(1);
    return picture;
}

TEST(SwrSpansTextured, SixteenAtATimeMatchesFourAtATimeInEveryMode)
{
    std::vector<TexturedMode> modes;
    for (int depth = 0; depth < 3; ++depth)
        for (int blend = -1; blend < 4; ++blend)
            for (int colour = 0; colour < 4; ++colour) {
                const int k = depth * 20 + (blend + 1) * 4 + colour;
                modes.push_back({depth, blend, k % 3 == 1, k % 5 == 2, colour, colour >= 2 && k % 2 == 0, k % 7 == 3,
                                 k % 11 == 5 ? 2 : 1});
            }
    // Mask set and check together, and dithering with an unmodulated colour.
    modes.push_back({2, 1, true, true, 1, true, false, 1});
    modes.push_back({0, 0, true, true, 3, true, true, 1});
    // Every depth and colouring into shadows scaled by 3, where the texture
    // coordinates' divisor (4096 times the scale) is no power of two, and
    // by 4, where it is.
    for (int scale : {3, 4})
        for (int depth = 0; depth < 3; ++depth)
            for (int colour = 0; colour < 4; ++colour)
                modes.push_back({depth, (depth + colour + scale) % 5 - 1, colour == 1, colour == 3, colour,
                                 colour == 2, depth == 1, scale});
    for (const TexturedMode& m : modes) {
        const std::vector<uint16_t> narrow = draw_textured_mode(m, 0);
        // With the AVX-512 register file (where the CPU has it) and without.
        for (int level : {1, 2}) {
            const std::vector<uint16_t> wide = draw_textured_mode(m, level);
            ASSERT_EQ(narrow.size(), wide.size());
            const size_t first = first_difference(narrow, wide);
            EXPECT_EQ(first, narrow.size())
                << "vectors " << level << ", depth " << m.depth << ", blend " << m.blend << ", colour " << m.colour
                << ", mask " << m.mask_set << m.mask_check << ", dither " << m.dither << ", window " << m.window
                << ", scale " << m.scale << ": first difference at " << first % 1024 << ", " << first / 1024;
        }
    }
}

// Triangles with a flat top edge, so v stays put along every row: the
// 256-bit loops take every texel of such a row from one VRAM row, and on
// 15-bit pages pick a group's sixteen texels out of 32 words of VRAM where
// they lie within them (u moving less than two texels a pixel: a word
// permute with the AVX-512 register file, byte shuffles without it),
// gathering them otherwise (u moving faster, mirrored, wrapping at the
// page's 256th column or at VRAM's 1024th, or repeating in a texture
// window). A last few triangles have v rising by one texel across their
// top edge, so a row's groups pick from 32 words on either side of the
// step and gather across it. Drawn on every vector path, at every texel
// depth and in every blend mode, over noisy VRAM, the pictures must agree.
TEST(SwrSpansTextured, FlatRowsMatchFourAtATime)
{
    // Texels a pixel along u, as a multiple of a quarter (negative: mirrored).
    static constexpr int kQuarterSteps[] = {1, 3, 4, 6, 7, 9, -4, -7};
    for (int depth = 0; depth < 3; ++depth) {
        for (int blend = -1; blend < 4; ++blend) {
            std::vector<uint16_t> pictures[3];
            for (int level : {0, 1, 2}) {
                swr_set_wide_vectors(level);
                fresh_gpu();
                Lcg r{uint32_t(901 + blend + 10 * depth)};
                uint16_t* v = swr.vram;
                for (int i = 0; i < 1024 * 512; ++i) v[i] = r.in(0, 7) == 0 ? 0 : uint16_t(r.next());
                swr_set_draw_area(0, 0, 1023, 511);
                swr_set_blend(blend >= 0, blend < 0 ? 0 : blend);
                swr_set_mask(blend == 2, blend == 3);
                swr_set_color(128, 128, 128, blend == 0);
                for (int n = 0; n < 128; ++n) {
                    const int step = kQuarterSteps[n % 8];
                    swr_set_texture_window(n % 16 == 5 ? 0x2 | 0x1 << 5 | 0x2 << 10 | 0x1 << 15 : 0);
                    // Pages along both halves of VRAM, some where u + the
                    // page's first column passes 1023 (they stay off the
                    // bottom-right pages, whose texel reads reach VRAM's
                    // last word).
                    const int page = n % 3 == 0 ? r.in(12, 15) : r.in(0, 27);
                    const int x = r.in(0, 900), y = r.in(0, 440), w = r.in(3, 70), h = r.in(2, 60);
                    const int u0 = r.in(0, 255), v0 = r.in(0, 255), v2 = v0 + r.in(-60, 60);
                    const int u1 = u0 + step * w / 4;
                    const int cx = r.in(0, 63) * 16, cy = r.in(0, 511);
                    const int x2 = x + r.in(-20, 40), u2 = u0 + r.in(-30, 30);
                    const int v1 = n < 96 ? v0 : v0 + 1;
                    swr_textured_triangle(x, y, u0, v0, x + w, y, u1, v1, x2, y + h, u2, v2, uint16_t(cx), uint16_t(cy),
                                          uint16_t(depth << 7 | page));
                }
                pictures[level].assign(v, v + 1024 * 512);
            }
            for (int level : {1, 2}) {
                const size_t first = first_difference(pictures[0], pictures[level]);
                EXPECT_EQ(first, pictures[0].size())
                    << "vectors " << level << ", depth " << depth << ", blend " << blend << ": first difference at "
                    << first % 1024 << ", " << first / 1024;
            }
        }
    }
    swr_set_wide_vectors(1);
    swr_set_texture_window(0);
    swr_set_mask(0, 0);
    swr_set_blend(0, 0);
}

// Triangles on 15-bit pages whose rows are runs of VRAM up to, or just
// past, where u wraps at the page's 256th column, VRAM's 1024th column or
// its last words: the 256-bit loops decide for a whole triangle from its
// corners that no row passes those ends, and a triangle that comes within
// a texel of one on its last pixel (or its first) must draw as the 128-bit
// loops do. Flat top edges keep v put along every row; u runs forward at up
// to two texels a pixel, ending or starting at 256 give or take two at the
// top corners (the bottom one lies between them), and the bottom vertex's
// u tips the plane either way.
TEST(SwrSpansTextured, RunsToTheEndOfThePageMatchFourAtATime)
{
    static constexpr int kQuarterSteps[] = {1, 2, 4, 5, 7, 8};
    // Blend mode or none, native size or into a shadow scaled by 4 (its
    // planes' divisor 2^14).
    static constexpr struct {
        int blend, scale;
    } kCases[] = {{-1, 1}, {1, 1}, {1, 4}};
    for (const auto& c : kCases) {
        std::vector<uint16_t> pictures[3];
        for (int level : {0, 1, 2}) {
            swr_set_wide_vectors(level);
            fresh_gpu();
            swr_set_scale(c.scale);
            Lcg r{uint32_t(4242 + c.blend + c.scale)};
            uint16_t* v = swr.vram;
            for (int i = 0; i < 1024 * 512; ++i) v[i] = r.in(0, 7) == 0 ? 0 : uint16_t(r.next());
            swr_set_draw_area(0, 0, 1023, 511);
            swr_set_blend(c.blend >= 0, c.blend < 0 ? 0 : c.blend);
            swr_set_color(128, 128, 128, 0);
            for (int n = 0; n < 160; ++n) {
                const int step = kQuarterSteps[n % 6];
                // Pages of both halves of VRAM, the right-hand ones with
                // columns past 1023 (not the bottom-right one, whose texel
                // reads reach VRAM's last word).
                const int page = n % 4 == 0 ? r.in(12, 15) : n % 4 == 1 ? r.in(16, 30) : r.in(0, 15);
                const int x = r.in(0, 900), y = r.in(0, 440), w = r.in(2, 70), h = r.in(2, 60);
                // Ending at 256, or starting there.
                const int at = 256 + r.in(-2, 2), run = step * w / 4;
                const int u0 = n % 2 == 0 ? at - run : at, u1 = n % 2 == 0 ? at : at + run;
                const int vv = r.in(0, 255), x2 = x + r.in(0, w), u2 = u0 + r.in(-3, 3);
                swr_textured_triangle(x, y, u0, vv, x + w, y, u1, vv, x2, y + h, u2, vv + r.in(-20, 20), 0, 0,
                                      uint16_t(0x100 | page));
            }
            pictures[level].assign(v, v + 1024 * 512);
            if (c.scale > 1)
                pictures[level].insert(pictures[level].end(), swr.shadow,
                                       swr.shadow + size_t(swr.shadow_width) * swr.shadow_height);
            swr_set_scale(1);
        }
        for (int level : {1, 2}) {
            const size_t first = first_difference(pictures[0], pictures[level]);
            EXPECT_EQ(first, pictures[0].size()) << "vectors " << level << ", blend " << c.blend << ", scale "
                                                 << c.scale << ": first difference at word " << first;
        }
    }
    swr_set_wide_vectors(1);
    swr_set_blend(0, 0);
}

// The rows of triangles on 15-bit pages whose every row is one run of
// VRAM (flat top edges, u running forward at under two texels a pixel),
// where a row's last group is cut by a mask rather than drawn by the
// 128-bit loops: rows of one and two pixels, rows ending at VRAM's (or the
// shadow's) last column on its last rows, and u past 255 on the top rows
// of the first pages (every u of the triangle in 256 .. 511, its texels on
// the page's columns), in each blend mode or none, with the mask bit set
// or tested, modulated or dithered, at native size and scaled by 4. The
// 256-bit loops must draw them as the 128-bit ones do.
TEST(SwrSpansTextured, RunRowEdgesMatchFourAtATime)
{
    static constexpr struct {
        int blend;  // -1 none
        bool mask_set, mask_check;
        int colour;  // 0 raw, 1 unmodulated, 2 modulated
        bool dither;
        int scale;
    } kCases[] = {
        {-1, false, false, 1, false, 1}, {1, false, false, 1, false, 1}, {1, true, false, 1, false, 1},
        {1, false, true, 1, false, 1},   {0, false, false, 2, false, 1}, {2, true, true, 0, false, 1},
        {3, false, false, 2, true, 1},   {1, false, false, 2, true, 4},  {-1, true, true, 1, false, 4},
    };
    for (const auto& c : kCases) {
        std::vector<uint16_t> pictures[3];
        for (int level : {0, 1, 2}) {
            swr_set_wide_vectors(level);
            fresh_gpu();
            swr_set_scale(c.scale);
            Lcg r{uint32_t(515 + c.blend * 3 + c.colour * 11 + c.scale)};
            uint16_t* v = swr.vram;
            for (int i = 0; i < 1024 * 512; ++i) v[i] = r.in(0, 7) == 0 ? 0 : uint16_t(r.next());
            swr_set_draw_area(0, 0, 1023, 511);
            swr_set_dither(c.dither);
            swr_set_blend(c.blend >= 0, c.blend < 0 ? 0 : c.blend);
            swr_set_mask(c.mask_set, c.mask_check);
            for (int n = 0; n < 96; ++n) {
                if (c.colour == 2)
                    swr_set_color(r.in(0, 255), r.in(0, 255), r.in(0, 255), 0);
                else
                    swr_set_color(128, 128, 128, c.colour == 0);
                int x, y, w, h, u0, vv, page;
                switch (n % 3) {
                case 0:  // rows of one or two pixels
                    x = r.in(0, 1000), y = r.in(0, 450), w = r.in(1, 2), h = r.in(2, 40);
                    u0 = r.in(0, 200), vv = r.in(0, 255), page = r.in(0, 30);
                    break;
                case 1:  // to VRAM's last column, down to its last row
                    w = r.in(1, 60), x = 1024 - w, h = r.in(2, 50), y = 512 - r.in(1, h + 8);
                    u0 = r.in(0, 120), vv = r.in(0, 255), page = r.in(0, 11);
                    break;
                default:  // u from 256 up, on VRAM's first rows
                    x = r.in(0, 900), y = r.in(0, 450), w = r.in(2, 70), h = r.in(2, 40);
                    u0 = 256 + r.in(0, 40), vv = 0, page = r.in(0, 3);
                    break;
                }
                const int u1 = u0 + r.in(0, 7) * w / 4, x2 = x + r.in(0, w);
                swr_textured_triangle(x, y, u0, vv, x + w, y, u1, vv, x2, y + h, u0 + r.in(0, 3),
                                      vv + (n % 3 == 2 ? 0 : r.in(-20, 20)), 0, 0, uint16_t(0x100 | page));
            }
            pictures[level].assign(v, v + 1024 * 512);
            if (c.scale > 1)
                pictures[level].insert(pictures[level].end(), swr.shadow,
                                       swr.shadow + size_t(swr.shadow_width) * swr.shadow_height);
            swr_set_scale(1);
        }
        for (int level : {1, 2}) {
            const size_t first = first_difference(pictures[0], pictures[level]);
            EXPECT_EQ(first, pictures[0].size())
                << "vectors " << level << ", blend " << c.blend << ", mask " << c.mask_set << c.mask_check
                << ", colour " << c.colour << ", dither " << c.dither << ", scale " << c.scale
                << ": first difference at word " << first;
        }
    }
    swr_set_wide_vectors(1);
    swr_set_dither(0);
    swr_set_mask(0, 0);
    swr_set_blend(0, 0);
    swr_set_color(128, 128, 128, 0);
}

// Gouraud triangles drawn sixteen or eight pixels at a time from the
// planes' tables (256-bit loops) against the same triangles drawn pixel by
// pixel, mode by mode: blend mode or none, mask setting and check,
// dithering, at native size and into a scaled shadow. Triangles are random
// over noisy VRAM, of every width (rows ending on and off a group of
// sixteen or eight), some against the right edge of VRAM and some partly
// off the left edge.
struct GouraudMode {
    int blend;  // -1 none
    bool mask_set, mask_check, dither;
    int scale;
};

std::vector<uint16_t> draw_gouraud_mode(const GouraudMode& m, int wide)
{
    swr_set_wide_vectors(wide);
    fresh_gpu();
    swr_set_scale(m.scale);
    Lcg r{uint32_t((m.blend + 1) * 31 + m.mask_set * 7 + m.mask_check * 3 + m.dither * 5 + m.scale)};
    uint16_t* v = swr.vram;
    for (int i = 0; i < 1024 * 512; ++i) v[i] = uint16_t(r.next());
    swr_set_draw_area(0, 0, 1023, 511);
    swr_set_dither(m.dither);
    swr_set_blend(m.blend >= 0, m.blend < 0 ? 0 : m.blend);
    swr_set_mask(m.mask_set, m.mask_check);
    for (int n = 0; n < 64; ++n) {
        const int kind = n % 4;
        const int ox = kind == 3 ? 1024 - r.in(1, 40) : kind == 2 ? r.in(-30, 10) : r.in(0, 980);
        const int oy = r.in(-20, 500), size = n % 8 < 4 ? 12 : 70;
        int x[3], y[3];
        for (int k = 0; k < 3; ++k) {
            x[k] = ox + r.in(-size, size);
            y[k] = oy + r.in(-size / 2, size);
        }
        swr_gouraud_triangle(x[0], y[0], r.next() & 0xFFFFFF, x[1], y[1], r.next() & 0xFFFFFF, x[2], y[2],
                             r.next() & 0xFFFFFF);
    }
    std::vector<uint16_t> picture(v, v + 1024 * 512);
    if (m.scale > 1) picture.insert(picture.end(), swr.shadow, swr.shadow + size_t(swr.shadow_width) * swr.shadow_height);
    swr_set_scale(1);
    swr_set_dither(0);
    swr_set_mask(0, 0);
    swr_set_blend(0, 0);
    swr_set_wide_vectors(1);
    return picture;
}

TEST(SwrSpansGouraud, EightAtATimeMatchesPixelByPixelInEveryMode)
{
    std::vector<GouraudMode> modes;
    for (int blend = -1; blend < 4; ++blend)
        for (int flags = 0; flags < 8; ++flags)
            modes.push_back({blend, (flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0, flags == 5 || flags == 2 ? 2 : 1});
    for (const GouraudMode& m : modes) {
        const std::vector<uint16_t> narrow = draw_gouraud_mode(m, 0);
        // With the AVX-512 register file (where the CPU has it) and without.
        for (int level : {1, 2}) {
            const std::vector<uint16_t> wide = draw_gouraud_mode(m, level);
            ASSERT_EQ(narrow.size(), wide.size());
            const size_t first = first_difference(narrow, wide);
            EXPECT_EQ(first, narrow.size()) << "vectors " << level << ", blend " << m.blend << ", mask " << m.mask_set
                                            << m.mask_check << ", dither " << m.dither << ", scale " << m.scale
                                            << ": first difference at " << first % 1024 << ", " << first / 1024;
        }
    }
}

// Gouraud triangles at the edges of the rows drawn sixteen pixels to a
// register in 16-bit lanes (colour planes whose divisor, four times the
// area, is at most 2^16 and whose step along x is below 2^14) and of the
// rows left to the 32-bit lanes, against the pixel-by-pixel picture in
// every mode: rows of one pixel, rows of 32 down to 1, rows of a thousand,
// rows against VRAM's right edge and off its left, a divisor of exactly
// 2^16 and one just past it, a sliver whose colours step 2^14 a pixel
// along x, corner colours 0 and 255 beside each other, and random slivers
// in black and white (whose edge pixels would show a colour the rows took
// past 0 or 255); natively and into shadows scaled by 2 and 4 (the
// divisor grows with the square of the scale).
TEST(SwrSpansGouraud, SixteenBitLanesMatchPixelByPixelAtTheirEdges)
{
    struct Triangle {
        int x[3], y[3];
        uint32_t c[3];
    };
    // Apart from one another, so a wrong pixel is not drawn over.
    const Triangle scene[] = {
        {{200, 201, 200}, {10, 10, 90}, {0x0000FF, 0x00FF00, 0xFF0000}},         // rows of one pixel
        {{600, 632, 600}, {300, 300, 332}, {0x102030, 0xF0E0D0, 0x7F007F}},     // rows of 32 down to 1
        {{990, 1024, 1000}, {100, 110, 180}, {0xFFFFFF, 0x000000, 0x808080}},   // against the right edge
        {{-30, 40, -10}, {200, 215, 260}, {0x00FFFF, 0xFF00FF, 0xFFFF00}},      // off the left edge
        {{300, 556, 300}, {160, 160, 288}, {0x000000, 0xFFFFFF, 0x00FF00}},     // divisor 2^16
        {{40, 297, 40}, {360, 360, 488}, {0x000000, 0xFFFFFF, 0x00FF00}},       // divisor past 2^16
        {{900, 902, 902}, {20, 149, 150}, {0x000000, 0xFFFFFF, 0x000000}},      // a step of 2^14 along x
        {{700, 703, 760}, {40, 90, 41}, {0x000000, 0xFFFFFF, 0x00FF00}},        // 0 beside 255
        {{5, 1015, 10}, {492, 496, 500}, {0x0000FF, 0xFF0000, 0x00FF00}},       // rows of a thousand pixels
    };
    struct Mode {
        int blend;
        bool mask_set, mask_check, dither;
    };
    auto draw = [&](const Mode& m, int wide, int scale) {
        swr_set_wide_vectors(wide);
        fresh_gpu();
        swr_set_scale(scale);
        Lcg r{977u};
        uint16_t* v = swr.vram;
        for (int i = 0; i < 1024 * 512; ++i) v[i] = uint16_t(r.next());
        swr_set_draw_area(0, 0, 1023, 511);
        swr_set_dither(m.dither);
        swr_set_blend(m.blend >= 0, m.blend < 0 ? 0 : m.blend);
        swr_set_mask(m.mask_set, m.mask_check);
        for (const Triangle& t : scene)
            swr_gouraud_triangle(t.x[0], t.y[0], t.c[0], t.x[1], t.y[1], t.c[1], t.x[2], t.y[2], t.c[2]);
        // Slivers a few pixels across, their corners black or white: the
        // steepest colours a row of pixels meets, at its very edges.
        Lcg s{4242u};
        for (int n = 0; n < 80; ++n) {
            const int x = s.in(640, 980), y = s.in(200, 430), w = s.in(1, 4), h = s.in(2, 80);
            const int along = s.in(-3, 3), past = s.in(1, 3);
            uint32_t c[3];
            for (uint32_t& corner : c) corner = s.in(0, 1) ? 0xFFFFFF : 0x000000;
            // Tall and thin, or wide and flat.
            if (n % 2)
                swr_gouraud_triangle(x, y, c[0], x + w, y + h, c[1], x + along, y + h + past, c[2]);
            else
                swr_gouraud_triangle(x, y, c[0], x + h, y + w, c[1], x + h + past, y + along, c[2]);
        }
        std::vector<uint16_t> picture(v, v + 1024 * 512);
        if (scale > 1)
            picture.insert(picture.end(), swr.shadow, swr.shadow + size_t(swr.shadow_width) * swr.shadow_height);
        swr_set_scale(1);
        swr_set_dither(0);
        swr_set_mask(0, 0);
        swr_set_blend(0, 0);
        swr_set_wide_vectors(1);
        return picture;
    };
    const Mode modes[] = {{-1, false, false, false}, {-1, false, false, true}, {0, false, false, false},
                          {1, true, false, true},    {2, false, true, false},  {3, true, true, true}};
    for (int scale : {1, 2, 4})
        for (const Mode& m : modes) {
            const std::vector<uint16_t> pixels = draw(m, 0, scale);
            for (int level : {1, 2}) {
                const std::vector<uint16_t> lanes = draw(m, level, scale);
                ASSERT_EQ(pixels.size(), lanes.size());
                const size_t first = first_difference(pixels, lanes);
                EXPECT_EQ(first, pixels.size())
                    << "scale " << scale << ", vectors " << level << ", blend " << m.blend << ", mask " << m.mask_set
                    << m.mask_check << ", dither " << m.dither << ": first difference at picture word " << first;
            }
        }
}

// With dirty tracking on, every kind of triangle marks exactly the VRAM
// rows it draws: flat, gouraud, textured from the planes' tables, textured
// on its own page's rows (drawn a pixel at a time), each with the wide
// vector loops (with the AVX-512 register file where the CPU has it, and
// without) and without them.
TEST(SwrDirtyRows, TrianglesMarkTheRowsTheyDraw)
{
    for (int wide = 0; wide < 3; ++wide) {
        fresh_gpu();
        swr_set_wide_vectors(wide);
        swr_set_draw_area(0, 0, 1023, 511);
        swr_set_color(128, 128, 128, 0);
        vram_dirty_set_tracking(1);
        // Rows y .. y + 29 of the triangle (10, y), (80, y), (10, y + 30)
        // have pixels: the bottom row is left out.
        for (int kind = 0; kind < 4; ++kind) {
            const int y = 20 + kind * 100;
            vram_dirty_resync();
            switch (kind) {
            case 0: swr_flat_triangle(10, y, 80, y, 10, y + 30, 0x1234); break;
            case 1: swr_gouraud_triangle(10, y, 0x0000FF, 80, y, 0x00FF00, 10, y + 30, 0xFF0000); break;
            case 2:  // page 8 (columns 512-767) is away from the triangle
                swr_textured_triangle(10, y, 0, 0, 80, y, 70, 0, 10, y + 30, 0, 30, 0, 0, 0x108);
                break;
            default:  // page 16 (rows 256-511, columns 0-255) holds its own pixels
                swr_textured_triangle(10, y, 0, 0, 80, y, 70, 0, 10, y + 30, 0, 30, 0, 0, 0x110);
                break;
            }
            const uint64_t* bits = vram_dirty_bitmap();
            for (int row = 0; row < 512; ++row) {
                const bool marked = (bits[row >> 6] >> (row & 63)) & 1;
                EXPECT_EQ(marked, row >= y && row < y + 30) << "wide " << wide << ", kind " << kind << ", row " << row;
            }
        }
        vram_dirty_set_tracking(0);
    }
    swr_set_wide_vectors(1);
}

}  // namespace

namespace {

// Shaded triangles whose three corners share a colour are drawn as flat
// ones; stepping their colour planes as any shaded triangle's must give
// the same picture. Random gouraud and shaded textured triangles (every
// texel depth, raw some of the time) over noisy VRAM, in every blend mode
// and mask setting, dithered and not, at native size and into a scaled
// shadow, on every vector path; a few corners one step apart in one
// component stay shaded.
TEST(SwrSpansUniform, OneColourAtEveryCornerDrawsAsThePlanesDo)
{
    for (int wide : {0, 1, 2})
        for (int scale : {1, 2})
            for (int dither : {0, 1}) {
                std::vector<uint16_t> pictures[2];
                for (int uniform : {0, 1}) {
                    swr_set_wide_vectors(wide);
                    swr_set_uniform_shading(uniform);
                    fresh_gpu();
                    swr_set_scale(scale);
                    swr_texture_filter(0);
                    Lcg r{uint32_t(4001 + 10 * scale + dither)};
                    uint16_t* v = swr.vram;
                    for (int i = 0; i < 1024 * 512; ++i) v[i] = r.in(0, 7) == 0 ? 0 : uint16_t(r.next());
                    swr_set_draw_area(0, 0, 1023, 511);
                    swr_set_dither(dither);
                    for (int n = 0; n < 96; ++n) {
                        const int blend = r.in(-1, 3);
                        swr_set_blend(blend >= 0, blend < 0 ? 0 : blend);
                        swr_set_mask(r.in(0, 3) == 0, r.in(0, 3) == 0);
                        const uint32_t c = r.next() & 0xFFFFFF;
                        const uint32_t c2 = n % 8 == 7 ? c ^ 0x000100 : c;
                        int x[3], y[3], u[3], w[3];
                        const int ox = r.in(-20, 1000), oy = r.in(-20, 500);
                        for (int k = 0; k < 3; ++k) {
                            x[k] = ox + r.in(-40, 60);
                            y[k] = oy + r.in(-30, 40);
                            u[k] = r.in(0, 255);
                            w[k] = r.in(0, 255);
                        }
                        if (n % 2)
                            swr_gouraud_triangle(x[0], y[0], c, x[1], y[1], c2, x[2], y[2], c);
                        else
                            swr_shaded_textured_triangle(x[0], y[0], u[0], w[0], c, x[1], y[1], u[1], w[1], c, x[2],
                                                         y[2], u[2], w[2], c2, uint16_t(r.in(0, 63) * 16),
                                                         uint16_t(r.in(0, 511)),
                                                         uint16_t(r.in(0, 0x1E) | r.in(0, 2) << 7), r.in(0, 3) == 0);
                    }
                    pictures[uniform].assign(v, v + 1024 * 512);
                    if (scale > 1)
                        pictures[uniform].insert(pictures[uniform].end(), swr.shadow,
                                                 swr.shadow + size_t(swr.shadow_width) * swr.shadow_height);
                }
                const size_t first = first_difference(pictures[0], pictures[1]);
                EXPECT_EQ(first, pictures[0].size()) << "vectors " << wide << ", scale " << scale << ", dither "
                                                     << dither << ": first difference at " << first;
            }
    swr_set_uniform_shading(1);
    swr_set_wide_vectors(1);
    swr_set_scale(1);
    swr_set_dither(0);
    swr_set_mask(0, 0);
    swr_set_blend(0, 0);
}

}  // namespace
