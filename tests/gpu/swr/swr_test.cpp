// Software renderer operations called directly: pixel pipeline, VRAM access,
// settings, the scaled shadow and wide surfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "gpu/ports/gpu.h"
#include "gpu/gpu_test_util.h"
#include "gpu/swr/swr.h"

using namespace gputest;

namespace {

TEST(SwrPipeline, BlendEquationsPerMode)
{
    const uint16_t back = c15(20, 10, 5), front = c15(14, 30, 9);
    EXPECT_EQ(swr_blend(back, front, 0), c15(17, 20, 7));
    EXPECT_EQ(swr_blend(back, front, 1), c15(31, 31, 14));
    EXPECT_EQ(swr_blend(back, front, 2), c15(6, 0, 0));
    EXPECT_EQ(swr_blend(back, front, 3), c15(23, 17, 7));
    EXPECT_EQ(swr_blend(back, uint16_t(front | 0x8000), 9), front);
}

TEST(SwrPipeline, TexelAddressingFor4And8BitPages)
{
    fresh_gpu();
    uint16_t* v = gpu_vram();
    v[0 * 1024 + 64 + 1] = 0x00A0;       // 4-bit: column base + 1, bits 4-7 = 0xA at u = 5
    v[0 * 1024 + 64 + 2] = 0xB700;       // 8-bit: column base + 2, high byte 0xB7 at u = 5
    v[300 * 1024 + 32 + 0xA] = 0x1234;  // palette entries
    v[300 * 1024 + 32 + 0xB7] = 0x4321;
    // The entries come through the CLUT cache, which a primitive loads first.
    swr_clut_cache_load(32, 300, 1);
    EXPECT_EQ(swr_fetch_texel(5, 0, 1, 32, 300), 0x1234);
    swr_clut_cache_load(32, 300, 1 | 1 << 7);
    EXPECT_EQ(swr_fetch_texel(5, 0, 1 | 1 << 7, 32, 300), 0x4321);
    // 15-bit, page y 1 adds 256 lines.
    v[256 * 1024 + 64 + 5] = 0x7ABC;
    EXPECT_EQ(swr_fetch_texel(5, 0, 1 | 1 << 4 | 2 << 7, 0, 0), 0x7ABC);
    // Texture window mask 0x1F offset 0 repeats every 8 texels.
    swr_set_texture_window(0x1F);
    EXPECT_EQ(swr_fetch_texel(13, 0, 1 | 1 << 4 | 2 << 7, 0, 0), 0x7ABC);
    swr_set_texture_window(0);
}

TEST(SwrPipeline, ModulationTransparencyAndMaskOnSprites)
{
    fresh_gpu();
    uint16_t* v = gpu_vram();
    const int page = 10 | 2 << 7;  // 15-bit at x 640
    v[640 + 0] = c15(10, 16, 20);
    v[640 + 1] = 0x0000;             // transparent
    v[640 + 2] = 0x8000;             // black with bit 15: drawn
    v[640 + 3] = uint16_t(c15(8, 8, 8) | 0x8000);
    for (int x = 0; x < 4; ++x) v[5 * 1024 + x] = c15(4, 4, 4);

    swr_set_color(0xF8, 0xF8, 0xF8, 0);  // 31: 10 -> 19, 16 and more -> 31
    swr_set_blend(1, 1);
    swr_textured_rect(0, 5, 4, 1, 0, 0, 0, 0, uint16_t(page));
    EXPECT_EQ(vram_at(0, 5), c15(19, 31, 31));
    EXPECT_EQ(vram_at(1, 5), c15(4, 4, 4));
    EXPECT_EQ(vram_at(2, 5), uint16_t(c15(4, 4, 4) | 0x8000));  // 0 + back, keeps bit 15
    EXPECT_EQ(vram_at(3, 5), uint16_t(c15(19, 19, 19) | 0x8000));

    // Identity modulation writes the texel unchanged; set-mask forces bit 15.
    swr_set_color(0x80, 0x80, 0x80, 0);
    swr_set_blend(0, 0);
    swr_set_mask(1, 0);
    swr_textured_rect(0, 6, 1, 1, 0, 0, 0, 0, uint16_t(page));
    EXPECT_EQ(vram_at(0, 6), uint16_t(c15(10, 16, 20) | 0x8000));
    swr_set_mask(0, 1);
    swr_flat_rect(0, 6, 2, 1, c15(1, 1, 1));
    EXPECT_EQ(vram_at(0, 6), uint16_t(c15(10, 16, 20) | 0x8000));
    EXPECT_EQ(vram_at(1, 6), c15(1, 1, 1));
    swr_set_mask(0, 0);
}

TEST(SwrPipeline, MirroredSpriteAndLines)
{
    fresh_gpu();
    uint16_t* v = gpu_vram();
    for (int u = 0; u < 16; ++u) v[640 + u] = uint16_t(u + 1);
    swr_textured_rect_ex(0, 10, 16, 1, 15, 0, -1, 1, 0, 0, uint16_t(10 | 2 << 7));
    for (int x = 0; x < 16; ++x) EXPECT_EQ(vram_at(x, 10), 16 - x);

    swr_flat_line(0, 20, 3, 21, 0x7FFF);
    EXPECT_NE(vram_at(0, 20), 0);
    EXPECT_NE(vram_at(1, 20), 0);
    EXPECT_NE(vram_at(2, 21), 0);
    EXPECT_NE(vram_at(3, 21), 0);
    EXPECT_EQ(vram_at(2, 20), 0);
    swr_flat_line(7, 25, 7, 25, 0x7FFF);
    EXPECT_NE(vram_at(7, 25), 0);

    // Shaded lines step their colours in 8 bits (0, 85, 170, 255 for red),
    // cut to 5 bits per pixel; with dithering on, through the matrix.
    swr_gouraud_line(0, 30, 0x000000, 3, 30, 0x0000FF);
    const int red[4] = {0, 10, 21, 31};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(vram_at(x, 30), c15(red[x], 0, 0)) << x;
    swr_set_dither(1);
    swr_gouraud_line(0, 32, 0x000080, 3, 32, 0x000080);
    swr_set_dither(0);
    const int dithered[4] = {15, 16, 15, 16};  // 128 through matrix row 0: -4, 0, -3, +1
    for (int x = 0; x < 4; ++x) EXPECT_EQ(vram_at(x, 32), c15(dithered[x], 0, 0)) << x;
}

TEST(SwrTriangles, GouraudRoundsToNearestThenCutsToFiveBits)
{
    fresh_gpu();
    swr_gouraud_triangle(0, 0, 0, 30, 0, 31 << 3, 0, 30, 0);
    // Along row 0 the span is [0, 30): red in 8 bits is x 248 / 30 rounded
    // to nearest (halves up), then cut to 5 bits.
    for (int x = 0; x < 30; ++x) EXPECT_EQ(vram_at(x, 0) & 0x1F, ((x * 248 * 2 + 30) / 60) >> 3) << x;
}

TEST(SwrTriangles, CollinearTexturedTriangleDrawsNothingAndClearsPreciseState)
{
    fresh_gpu();
    swr_set_precise_xy(1, 0, 0, 0, 0, 0, 0);
    swr_set_precise_w(1, 1.0f, 1.0f, 1.0f);
    swr_textured_triangle(0, 0, 0, 0, 5, 5, 0, 0, 10, 10, 0, 0, 0, 0, 0);
    EXPECT_EQ(swr.precise_xy_active, 0);
    EXPECT_EQ(swr.precise_w_active, 0);
}

TEST(SwrTriangles, PerspectiveWithEqualWeightsMatchesLinear)
{
    fresh_gpu();
    uint16_t* v = gpu_vram();
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) v[y * 1024 + 640 + x] = uint16_t(1 + x + 32 * y);
    const uint16_t page = 10 | 2 << 7;
    swr_textured_triangle(0, 0, 0, 0, 31, 3, 31, 0, 4, 29, 0, 31, 0, 0, page);
    std::vector<uint16_t> linear(64 * 40);
    swr_vram_transfer_out(0, 0, 64, 40, linear.data());
    swr_fill(0, 0, 64, 40, 0);
    swr_set_precise_w(1, 1.0f, 1.0f, 1.0f);
    swr_textured_triangle(0, 0, 0, 0, 31, 3, 31, 0, 4, 29, 0, 31, 0, 0, page);
    std::vector<uint16_t> persp(64 * 40);
    swr_vram_transfer_out(0, 0, 64, 40, persp.data());
    EXPECT_EQ(linear, persp);
}

TEST(SwrFilter, BilinearWeightsClampBoxAndTransparentNeighbours)
{
    fresh_gpu();
    uint16_t* v = gpu_vram();
    const uint16_t page = 10 | 2 << 7;
    v[640] = c15(31, 0, 0);
    v[641] = c15(0, 0, 1);
    swr_texture_filter(1);
    // 1:1 sprite of two texels: the box is u 0..1, v 0..0; pixel 0 samples
    // at 0.484375, leaning 4/256 toward texel 1 (u - 1 clamps into the box).
    swr_textured_rect(0, 0, 2, 1, 0, 0, 0, 0, page);
    EXPECT_EQ(swr.uv_clamp_u_min, 0);
    EXPECT_EQ(swr.uv_clamp_u_max, 1);
    EXPECT_EQ(swr.uv_clamp_v_max, 0);
    EXPECT_EQ(vram_at(0, 0), c15(30, 0, 0));
    // A transparent neighbour gets no weight: texel 0 comes through whole.
    v[641] = 0;
    swr_textured_rect(0, 1, 1, 1, 0, 0, 0, 0, page);
    EXPECT_EQ(vram_at(0, 1), c15(31, 0, 0));
    // Exact mode turns filtering off: texels are point-sampled.
    swr_set_exact_mode(1);
    v[641] = c15(0, 0, 1);
    swr_textured_rect(0, 2, 2, 1, 0, 0, 0, 0, page);
    EXPECT_EQ(vram_at(0, 2), c15(31, 0, 0));
    EXPECT_EQ(vram_at(1, 2), c15(0, 0, 1));
    swr_set_exact_mode(0);
    swr_texture_filter(0);
}

TEST(SwrVram, FillsCopiesAndUploadsWrap)
{
    fresh_gpu();
    swr_fill(0x3F0, 0, 1024, 1, 0x1234);
    for (int x = 0; x < 1024; ++x) ASSERT_EQ(vram_at(x, 0), 0x1234);
    swr_fill(0, 500, 1, 20, 0x4321);
    EXPECT_EQ(vram_at(0, 511), 0x4321);
    EXPECT_EQ(vram_at(0, 7), 0x4321);
    EXPECT_EQ(vram_at(0, 8), 0);

    // A fill ignores mask and drawing area; a copy honours both mask flags.
    swr_set_mask(1, 1);
    swr_set_draw_area(100, 100, 100, 100);
    swr_fill(0, 40, 2, 1, 0x8001);
    EXPECT_EQ(vram_at(0, 40), 0x8001);
    swr_fill(0, 41, 4, 1, 0x0005);
    swr_copy(0, 41, 0, 40, 4, 1);
    EXPECT_EQ(vram_at(0, 40), 0x8001);  // destination had bit 15
    EXPECT_EQ(vram_at(2, 40), 0x8005);  // written with bit 15 forced
    swr_set_mask(0, 0);

    // Row 10 onto row 11, four rows: row 10 repeats down to 14.
    swr_fill(0, 10, 8, 1, 0x000A);
    for (int y = 11; y < 16; ++y) swr_fill(0, y, 8, 1, uint16_t(y));
    swr_copy(0, 10, 0, 11, 8, 4);
    for (int y = 11; y <= 14; ++y) EXPECT_EQ(vram_at(3, y), 0x000A) << y;
    EXPECT_EQ(vram_at(3, 15), 15);

    // Shift one pixel right within a row: a move, not a smear.
    for (int x = 0; x < 8; ++x) swr_poke(x, 50, uint16_t(x + 1));
    swr_copy(0, 50, 1, 50, 7, 1);
    for (int x = 1; x < 8; ++x) EXPECT_EQ(vram_at(x, 50), x) << x;

    std::vector<uint16_t> px = {1, 2, 3, 4};
    swr_upload(1022, 511, 2, 2, px.data());
    EXPECT_EQ(vram_at(1023, 511), 2);
    EXPECT_EQ(vram_at(1022, 0), 3);  // the second row wraps to row 0
    std::vector<uint16_t> out(4);
    swr_vram_transfer_out(1022, 511, 2, 2, out.data());
    EXPECT_EQ(out, px);
}

// Fills and flat rows are written a vector at a time, the last few pixels by
// the vector that ends the run: every length, from several starting columns,
// covers its run exactly and leaves the pixels either side alone.
TEST(SwrVram, FillRunsOfEveryLengthStopAtTheirEnds)
{
    fresh_gpu();
    constexpr uint16_t kBack = 0x5555, kColour = 0x2A1F;
    for (int x : {0, 3, 8, 13, 1000}) {
        for (int w = 1; w <= 40 && x + w <= 1024; ++w) {
            for (int i = 0; i < 1024; ++i) swr_poke(i, 7, kBack);
            swr_fill(x, 7, w, 1, kColour);
            for (int i = std::max(x - 9, 0); i < std::min(x + w + 9, 1024); ++i)
                ASSERT_EQ(vram_at(i, 7), i >= x && i < x + w ? kColour : kBack) << "x " << x << " w " << w << " at " << i;
            // The same run as an opaque flat rectangle inside the drawing area.
            for (int i = 0; i < 1024; ++i) swr_poke(i, 8, kBack);
            swr_set_draw_area(0, 0, 1023, 511);
            swr_flat_rect(x, 8, w, 1, kColour);
            for (int i = std::max(x - 9, 0); i < std::min(x + w + 9, 1024); ++i)
                ASSERT_EQ(vram_at(i, 8), i >= x && i < x + w ? kColour : kBack) << "rect x " << x << " w " << w;
        }
    }
}

TEST(SwrSettings, DrawAreaScaleExactModeAndWideSurfaces)
{
    fresh_gpu();
    swr_set_draw_area(-5, 600, 2000, -1);
    int l, t, r, b;
    swr_get_draw_area(&l, &t, &r, &b);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(t, 511);
    EXPECT_EQ(r, 1023);
    EXPECT_EQ(b, 0);

    swr_set_scale(7);
    EXPECT_EQ(swr_get_scale(), 4);
    swr_set_scale(0);
    EXPECT_EQ(swr_get_scale(), 1);
    EXPECT_EQ(swr.shadow, nullptr);

    swr_set_exact_mode(1);
    EXPECT_EQ(swr_texture_filter(1), 1);
    EXPECT_EQ(swr_get_texture_filter(), 0);
    swr_set_exact_mode(0);
    EXPECT_EQ(swr_get_texture_filter(), 1);
    swr_texture_filter(0);

    swr_wide_configure(400, 40);
    uint16_t* first[4];
    for (int k = 0; k < 4; ++k) first[k] = swr_wide_select(k * 100);
    for (uint16_t* p : first) EXPECT_NE(p, nullptr);
    EXPECT_EQ(swr_wide_select(999), nullptr);
    swr_wide_configure(400, 48);
    EXPECT_EQ(swr_wide_select(100), first[1]);
    swr_wide_configure(0, 0);
}

TEST(SwrShadow, WholeUploadReplicatesAndLinePointsFillBlocks)
{
    fresh_gpu();
    swr_set_scale(2);
    std::vector<uint16_t> all(1024 * 512);
    for (size_t i = 0; i < all.size(); ++i) all[i] = uint16_t(i * 7);
    swr_upload(0, 0, 1024, 512, all.data());
    for (int y : {0, 1, 300, 511})
        for (int x : {0, 5, 1023}) {
            const uint16_t p = all[size_t(y) * 1024 + x];
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j) ASSERT_EQ(swr.shadow[size_t(y * 2 + i) * 2048 + x * 2 + j], p);
        }
    swr_fill(0, 0, 8, 8, 0);
    swr_flat_line(3, 3, 3, 3, 0x7C00);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) EXPECT_EQ(swr.shadow[size_t(6 + i) * 2048 + 6 + j], 0x7C00);
    std::vector<uint32_t> hires(8 * 8 * 4);
    EXPECT_EQ(swr_render_display_hires(hires.data(), 16 * 4, 0, 0, 8, 8), 16 * 16);
    EXPECT_EQ(hires[7 * 16 + 7], 0xFF0000FFu);
    swr_set_scale(1);
    EXPECT_EQ(swr_render_display_hires(hires.data(), 8 * 4, 0, 0, 8, 8), 64);
}

TEST(SwrWide, FullScreenRectangleFillsTheMargins)
{
    fresh_gpu();
    swr_wide_configure(400, 40);  // native picture 320 wide, 40 columns each side
    swr_wide_params(1, 0, 0, 0);
    ASSERT_NE(swr_wide_select(0), nullptr);
    swr_flat_rect(0, 0, 320, 4, 0x001F);
    std::vector<uint32_t> row(400 * 2);
    EXPECT_EQ(swr_render_wide_display(row.data(), 400 * 4, 0, -1, 2), 800);
    EXPECT_EQ(row[0], 0xFFFF0000u);
    EXPECT_EQ(row[399], 0xFFFF0000u);
    // A smaller rectangle lands at its mapped position only.
    swr_flat_rect(10, 10, 4, 1, 0x03E0);
    std::vector<uint32_t> dump(400 * 512);
    int w = 0, h = 0;
    EXPECT_EQ(swr_wide_dump_full(dump.data(), int(dump.size()) - 1, &w, &h, 0), 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(swr_wide_dump_full(dump.data(), int(dump.size()), &w, &h, 0), 400 * 512);
    EXPECT_EQ(dump[10 * 400 + 50], 0xFF00FF00u);
    EXPECT_EQ(dump[10 * 400 + 49], 0xFF000000u);
    swr_wide_clear_margins(0, 0, 512, 0x7FFF, 3);
    EXPECT_EQ(swr_wide_dump_full(dump.data(), int(dump.size()), &w, &h, 0), 400 * 512);
    EXPECT_EQ(dump[10 * 400 + 0], 0xFFFFFFFFu);
    EXPECT_EQ(dump[10 * 400 + 50], 0xFF00FF00u);
    swr_wide_deselect();
    swr_wide_configure(0, 0);
}

}  // namespace

namespace {

// The console's coverage rule: pixel (x, y), sampled at its integer
// position, is drawn when it lies inside the triangle, or on an edge that is
// a left edge or a horizontal top edge (the right and bottom edges are not drawn).
bool covered(const int* xs, const int* ys, int x, int y)
{
    const int64_t area = int64_t(xs[1] - xs[0]) * (ys[2] - ys[0]) - int64_t(xs[2] - xs[0]) * (ys[1] - ys[0]);
    if (area == 0) return false;
    for (int i = 0; i < 3; ++i) {
        int ax = xs[i], ay = ys[i], bx = xs[(i + 1) % 3], by = ys[(i + 1) % 3];
        if (area < 0) {
            std::swap(ax, bx);
            std::swap(ay, by);
        }
        // Counter-clockwise in screen space (y down): inside is e > 0.
        const int64_t e = int64_t(bx - ax) * (y - ay) - int64_t(by - ay) * (x - ax);
        if (e < 0) return false;
        if (e == 0) {
            const bool top = by == ay && bx > ax;  // horizontal edge, interior below
            const bool left = by < ay;             // edge going up: interior to its right
            if (!top && !left) return false;
        }
    }
    return true;
}

}  // namespace

TEST(SwrTriangles, CoverageFollowsTheTopLeftRule)
{
    uint32_t seed = 2024;
    auto next = [&seed](int range) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % uint32_t(range));
    };
    for (int n = 0; n < 320; ++n) {
        fresh_gpu();
        const int span = n < 150 ? 12 : n < 300 ? 60 : 500;
        int xs[3], ys[3];
        for (int i = 0; i < 3; ++i) {
            xs[i] = 4 + next(span);
            ys[i] = 4 + next(span);
        }
        swr_flat_triangle(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], 0x7FFF);
        for (int y = 0; y < span + 8; ++y)
            for (int x = 0; x < span + 8; ++x)
                ASSERT_EQ(vram_at(x, y) == 0x7FFF, covered(xs, ys, x, y))
                    << "triangle (" << xs[0] << "," << ys[0] << ") (" << xs[1] << "," << ys[1] << ") (" << xs[2]
                    << "," << ys[2] << ") pixel " << x << "," << y;
    }
}

// An attribute's exact plane at (x, y) rounded to nearest, halves up, as the
// console steps it from half a unit: by the barycentric sub-areas, a = (a0 A0
// + a1 A1 + a2 A2) / A over the triangle's doubled area A, and the floor of
// a + 1/2.
int64_t plane_round(const int* xs, const int* ys, const int* a, int x, int y)
{
    auto cross = [](int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t px, int64_t py) {
        return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
    };
    const int64_t area = cross(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2]);
    const int64_t w0 = cross(xs[1], ys[1], xs[2], ys[2], x, y), w1 = cross(xs[2], ys[2], xs[0], ys[0], x, y),
                  w2 = cross(xs[0], ys[0], xs[1], ys[1], x, y);
    int64_t n = a[0] * w0 + a[1] * w1 + a[2] * w2, d = area;
    if (d < 0) {
        n = -n;
        d = -d;
    }
    n = 2 * n + d;
    d *= 2;
    return n >= 0 ? n / d : -((d - 1 - n) / d);
}

// A texture coordinate at (x, y) as the console steps it: the gradients of
// the triangle's plane in 12 fraction bits, cut toward zero, stepped from
// its top vertex (the first of the highest given) from half a unit:
// a_top + floor((gx (x - x_top) + gy (y - y_top) + 2048) / 4096).
int64_t console_step(const int* xs, const int* ys, const int* a, int x, int y)
{
    int t = 0;
    for (int i = 1; i < 3; ++i)
        if (ys[i] < ys[t]) t = i;
    const int64_t dx1 = xs[1] - xs[0], dy1 = ys[1] - ys[0], dx2 = xs[2] - xs[0], dy2 = ys[2] - ys[0];
    const int64_t det = dx1 * dy2 - dx2 * dy1;
    const int64_t da1 = a[1] - a[0], da2 = a[2] - a[0];
    const int64_t gx = 4096 * (da1 * dy2 - da2 * dy1) / det, gy = 4096 * (da2 * dx1 - da1 * dx2) / det;
    const int64_t n = 4096 * int64_t(a[t]) + gx * (x - xs[t]) + gy * (y - ys[t]) + 2048;
    return n >= 0 ? n / 4096 : -((4095 - n) / 4096);
}

// A 64 x 64 15-bit page at x 640 whose texel names its own u and v (never 0).
uint16_t uv_texel(int u, int v) { return uint16_t((u & 31) | (v & 31) << 5 | (1 + (u >> 5) + 2 * (v >> 5)) << 10); }
void upload_uv_page()
{
    uint16_t* vram = gpu_vram();
    for (int v = 0; v < 64; ++v)
        for (int u = 0; u < 64; ++u) vram[v * 1024 + 640 + u] = uv_texel(u, v);
}

// Texture coordinates and colours are planes over the whole triangle: every
// pixel drawn takes the texel at u and v as the console steps them (its
// 12-bit gradients), and a gouraud pixel each exact colour plane rounded to
// nearest (dithered: plus the offset of the 4x4 matrix, clamped, then cut to
// 5 bits), whatever the triangle's slopes (triangles small and large, thin
// and wide), on the 256-bit paths (with the AVX-512 register file where the
// CPU has it, and without) and the scalar ones.
TEST(SwrTriangles, AttributesFollowTheConsolesSteps)
{
    const int dither[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};
    for (int wide : {1, 2, 0}) {
        swr_set_wide_vectors(wide);
        uint32_t seed = 77;
        auto next = [&seed](int range) {
            seed = seed * 1103515245u + 12345u;
            return int((seed >> 8) % uint32_t(range));
        };
        for (int n = 0; n < 120; ++n) {
            fresh_gpu();
            upload_uv_page();
            const int span = n < 60 ? 16 : 120;
            int xs[3], ys[3], us[3], vs[3], comps[3][3];
            for (int i = 0; i < 3; ++i) {
                xs[i] = 2 + next(span);
                ys[i] = 2 + next(span);
                us[i] = next(64);
                vs[i] = next(64);
                for (auto& c : comps) c[i] = next(256);
            }
            swr_set_color(128, 128, 128, 1);
            swr_textured_triangle(xs[0], ys[0], us[0], vs[0], xs[1], ys[1], us[1], vs[1], xs[2], ys[2], us[2], vs[2],
                                  0, 0, 10 | 2 << 7);
            for (int y = 0; y < span + 4; ++y)
                for (int x = 0; x < span + 4; ++x) {
                    if (!covered(xs, ys, x, y)) continue;
                    ASSERT_EQ(vram_at(x, y),
                              uv_texel(int(console_step(xs, ys, us, x, y)), int(console_step(xs, ys, vs, x, y))))
                        << "triangle " << n << " pixel " << x << "," << y << (wide ? "" : ", scalar");
                }
            uint32_t cs[3];
            for (int i = 0; i < 3; ++i) cs[i] = rgb(comps[0][i], comps[1][i], comps[2][i]);
            for (int dithered : {0, 1}) {
                swr_set_dither(dithered);
                swr_gouraud_triangle(xs[0], ys[0], cs[0], xs[1], ys[1], cs[1], xs[2], ys[2], cs[2]);
                swr_set_dither(0);
                for (int y = 0; y < span + 4; ++y)
                    for (int x = 0; x < span + 4; ++x) {
                        if (!covered(xs, ys, x, y)) continue;
                        int c5[3];
                        for (int k = 0; k < 3; ++k) {
                            const int c8 = int(std::clamp<int64_t>(plane_round(xs, ys, comps[k], x, y), 0, 255));
                            c5[k] = std::clamp(c8 + (dithered ? dither[y & 3][x & 3] : 0), 0, 255) >> 3;
                        }
                        ASSERT_EQ(vram_at(x, y), c15(c5[0], c5[1], c5[2]))
                            << "triangle " << n << " pixel " << x << "," << y << (dithered ? ", dithered" : "")
                            << (wide ? "" : ", scalar");
                    }
            }
        }
    }
    swr_set_wide_vectors(1);
}

// A textured parallelogram sent as one quad: each of its two triangles
// (vertices 0-1-2 and 1-2-3) steps its own gradients from its own top
// vertex, and its pixels show that.
TEST(SwrTriangles, QuadHalvesStepTheirOwnGradients)
{
    fresh_gpu();
    upload_uv_page();
    // (10, 5) -> (40, 12) -> (3, 35) -> (33, 42): u runs along the first side, v along the second.
    gp0({0x2D808080, xy(10, 5), 0, xy(40, 12), uint32_t(50 | 3 << 8) | uint32_t(10 | 2 << 7) << 16, xy(3, 35),
         uint32_t(4 | 41 << 8), xy(33, 42), uint32_t(54 | 44 << 8)});
    const int qx[4] = {10, 40, 3, 33}, qy[4] = {5, 12, 35, 42}, qu[4] = {0, 50, 4, 54}, qv[4] = {0, 3, 41, 44};
    int drawn = 0;
    for (int t = 0; t < 2; ++t) {
        const int xs[3] = {qx[t], qx[t + 1], qx[t + 2]}, ys[3] = {qy[t], qy[t + 1], qy[t + 2]};
        const int us[3] = {qu[t], qu[t + 1], qu[t + 2]}, vs[3] = {qv[t], qv[t + 1], qv[t + 2]};
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x) {
                if (!covered(xs, ys, x, y)) continue;
                ++drawn;
                ASSERT_EQ(vram_at(x, y),
                          uv_texel(int(console_step(xs, ys, us, x, y)), int(console_step(xs, ys, vs, x, y))))
                    << "half " << t << " pixel " << x << "," << y;
            }
    }
    EXPECT_GT(drawn, 800);
}

// Axis-aligned textured quads, whichever way the GPU core draws them (as a
// rectangle or as two triangles), map each pixel as the console steps its
// triangle: plain, scaled, mirrored, and mirrored and scaled.
TEST(SwrTriangles, AxisAlignedQuadsStepAsTheConsole)
{
    struct Case {
        int x0, x1, y0, y1, u0, u1, v0, v1;  // u0/v0 at x0/y0, u1/v1 at x1/y1
    } cases[] = {
        {4, 20, 4, 20, 0, 16, 0, 16},    // 1:1
        {4, 28, 4, 12, 2, 18, 0, 5},     // scaled up in u, down in v
        {4, 20, 4, 20, 40, 24, 0, 16},   // mirrored in u, 1:1
        {4, 28, 4, 20, 40, 24, 30, 20},  // mirrored and scaled in u and v
        {28, 4, 20, 4, 7, 50, 3, 60},    // vertices given right to left, bottom to top
    };
    for (const Case& c : cases) {
        fresh_gpu();
        upload_uv_page();
        gp0({0x2D808080, xy(c.x0, c.y0), uint32_t(c.u0 | c.v0 << 8), xy(c.x1, c.y0),
             uint32_t(c.u1 | c.v0 << 8) | uint32_t(10 | 2 << 7) << 16, xy(c.x0, c.y1), uint32_t(c.u0 | c.v1 << 8),
             xy(c.x1, c.y1), uint32_t(c.u1 | c.v1 << 8)});
        // The triangles 0-1-2 and 1-2-3 of the quad as sent.
        const int tri[2][4][3] = {{{c.x0, c.x1, c.x0}, {c.y0, c.y0, c.y1}, {c.u0, c.u1, c.u0}, {c.v0, c.v0, c.v1}},
                                  {{c.x1, c.x0, c.x1}, {c.y0, c.y1, c.y1}, {c.u1, c.u0, c.u1}, {c.v0, c.v1, c.v1}}};
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                uint16_t want = 0;
                for (const auto& t : tri) {
                    const int xs[3] = {t[0][0], t[0][1], t[0][2]}, ys[3] = {t[1][0], t[1][1], t[1][2]};
                    const int us[3] = {t[2][0], t[2][1], t[2][2]}, vs[3] = {t[3][0], t[3][1], t[3][2]};
                    if (covered(xs, ys, x, y))
                        want = uv_texel(int(console_step(xs, ys, us, x, y)) & 0xFF,
                                        int(console_step(xs, ys, vs, x, y)) & 0xFF);
                }
                ASSERT_EQ(vram_at(x, y), want) << "quad " << (&c - cases) << " pixel " << x << "," << y;
            }
    }
}

// Mask bits and semi-transparency on every kind of triangle and line: with
// the check on, a pixel carrying bit 15 keeps its value; with the set on,
// every pixel drawn carries bit 15; blending applies to every pixel of an
// untextured primitive and to the texels with bit 15 of a textured one,
// whose bit 15 is also written.
TEST(SwrPipeline, MaskBitsAndSemiTransparencyOnTrianglesAndLines)
{
    const uint16_t front = c15(20, 20, 20), back = c15(8, 8, 8), sum = c15(28, 28, 28);
    struct Kind {
        const char* name;
        int texel_bit15;  // -1: untextured
        void (*draw)();
    };
    const Kind kinds[] = {
        {"flat triangle", -1, [] { swr_flat_triangle(0, 0, 16, 0, 0, 16, c15(20, 20, 20)); }},
        {"gouraud triangle", -1, [] { swr_gouraud_triangle(0, 0, 0xA0A0A0, 16, 0, 0xA0A0A0, 0, 16, 0xA0A0A0); }},
        {"flat line", -1, [] { swr_flat_line(0, 0, 15, 11, c15(20, 20, 20)); }},
        {"gouraud line", -1, [] { swr_gouraud_line(0, 0, 0xA0A0A0, 15, 11, 0xA0A0A0); }},
        {"textured triangle", 0, [] { swr_textured_triangle(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 16, 0, 0, 10 | 2 << 7); }},
        {"semi-transparent texels", 1,
         [] { swr_textured_triangle(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 16, 0, 0, 10 | 2 << 7); }},
    };
    struct Mode {
        int set, check, blend;
    };
    const Mode modes[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    for (const Kind& k : kinds) {
        fresh_gpu();
        uint16_t* v = gpu_vram();
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) v[y * 1024 + 640 + x] = uint16_t(front | (k.texel_bit15 == 1 ? 0x8000 : 0));
        swr_set_color(128, 128, 128, 1);
        k.draw();  // on black: the pixels the primitive covers
        std::vector<uint16_t> covered(32 * 32);
        swr_vram_transfer_out(0, 0, 32, 32, covered.data());
        for (const Mode& m : modes) {
            // Every other column of the background carries bit 15.
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x) v[y * 1024 + x] = uint16_t(back | (x & 1 ? 0x8000 : 0));
            swr_set_mask(m.set, m.check);
            swr_set_blend(m.blend, 1);
            k.draw();
            swr_set_mask(0, 0);
            swr_set_blend(0, 0);
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x) {
                    const uint16_t behind = uint16_t(back | (x & 1 ? 0x8000 : 0));
                    uint16_t want = behind;
                    if (covered[size_t(y) * 32 + x] != 0 && !(m.check && (behind & 0x8000))) {
                        const bool blends = m.blend && k.texel_bit15 != 0;
                        want = uint16_t((blends ? sum : front) | (m.set || k.texel_bit15 == 1 ? 0x8000 : 0));
                    }
                    ASSERT_EQ(vram_at(x, y), want) << k.name << " set " << m.set << " check " << m.check
                                                   << " blend " << m.blend << " pixel " << x << "," << y;
                }
        }
    }
}

// With dithering on, the matrix offsets (-4, 0, -3, +1 along row 0) reach
// shaded and texture-blended triangles and shaded lines; raw-textured
// triangles and rectangles, modulated or not, keep the undithered colour.
TEST(SwrPipeline, DitherReachesShadedAndModulatedPrimitivesOnly)
{
    struct Kind {
        const char* name;
        bool dithered;
        void (*draw)();
    };
    // Texel red 10 at colour 128, or 8-bit level 80: 80 + offset cut to 5 bits.
    const Kind kinds[] = {
        {"gouraud triangle", true, [] { swr_gouraud_triangle(0, 0, 0x50, 8, 0, 0x50, 0, 8, 0x50); }},
        {"gouraud line", true, [] { swr_gouraud_line(0, 0, 0x50, 7, 0, 0x50); }},
        {"modulated triangle", true,
         [] {
             swr_set_color(128, 128, 128, 0);
             swr_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 0, 10 | 2 << 7);
         }},
        {"shaded textured triangle", true,
         [] {
             swr_shaded_textured_triangle(0, 0, 0, 0, 0x808080, 8, 0, 8, 0, 0x808080, 0, 8, 0, 8, 0x808080, 0, 0,
                                          10 | 2 << 7, 0);
         }},
        {"raw textured triangle", false,
         [] {
             swr_shaded_textured_triangle(0, 0, 0, 0, 0x808080, 8, 0, 8, 0, 0x808080, 0, 8, 0, 8, 0x808080, 0, 0,
                                          10 | 2 << 7, 1);
         }},
        {"modulated rectangle", false,
         [] {
             swr_set_color(128, 128, 128, 0);
             swr_textured_rect(0, 0, 8, 8, 0, 0, 0, 0, 10 | 2 << 7);
         }},
        {"scaled modulated rectangle", false,
         [] {
             swr_set_color(128, 128, 128, 0);
             swr_textured_rect_ex(0, 0, 8, 8, 0, 0, 4, 4, 0, 0, 10 | 2 << 7);
         }},
    };
    for (const Kind& k : kinds) {
        fresh_gpu();
        uint16_t* v = gpu_vram();
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) v[y * 1024 + 640 + x] = c15(10, 0, 0);
        swr_set_dither(1);
        k.draw();
        swr_set_dither(0);
        const int want[2][4] = {{10, 10, 10, 10}, {9, 10, 9, 10}};  // (80 + offset) >> 3
        for (int x = 0; x < 4; ++x) EXPECT_EQ(vram_at(x, 0), c15(want[k.dithered][x], 0, 0)) << k.name << " x " << x;
    }
}
