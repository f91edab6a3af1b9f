// The renderer's settings entry points and the VRAM coherence diagnostics.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/render_gl/display_env.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "gpu/gpu_test_util.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/gl/context/gl_settings.h"

using namespace gputest;

namespace {

TEST(GlSettings, ClampsAndDefaults) {
    texture_lod(1, 0);
    EXPECT_EQ(texture_anisotropy(), 1);
    texture_lod(1, 64);
    EXPECT_EQ(texture_anisotropy(), 16);
    texture_lod(0, 1);
    dithering(3);
    EXPECT_EQ(dithering_mode(), 0);
    dithering(2);
    EXPECT_EQ(dithering_mode(), 2);
    dithering(1);
    set_post_gamma(1.004f);
    EXPECT_EQ(post_gamma(), 1.0f);
    set_post_gamma(9.0f);
    EXPECT_EQ(post_gamma(), 3.0f);
    set_post_gamma(1.0f);
    float strength = 0;
    set_scanlines(1, 4.0f);
    EXPECT_TRUE(scanlines_on(&strength));
    EXPECT_EQ(strength, 1.0f);
    set_scanlines(0, 0.5f);
    set_fmv_filter(7);
    EXPECT_EQ(fmv_filter(), 0);
    set_ws_ablate(5);
    EXPECT_EQ(ws_ablate_mode(), 0);
}

class GlCoherence : public ::testing::Test {
protected:
    void TearDown() override {
        set_cpu_auth_dual(0);
        gltest::close_gl_window();
    }
};

TEST_F(GlCoherence, PeekDiffAndTheLogFollowTheDrawing) {
    ASSERT_TRUE(gltest::open_gl_window(1));
    gpu_reset(1);
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
    gp0({0x600000FF, xy(10, 10), xy(8, 4)});  // red rectangle
    uint16_t words[8 * 4];
    EXPECT_EQ(fbo_peek(10, 10, 8, 4, words), 1);
    for (uint16_t w : words) EXPECT_EQ(w, 0x001F);
    EXPECT_EQ(fbo_peek(1020, 0, 8, 1, words), 0);  // past the right edge
    EXPECT_EQ(fbo_peek(0, 0, 0, 1, words), 0);

    // The CPU copy lags until something reads VRAM; then the two agree.
    int count = -1, box[4];
    VramDiffSample samples[8];
    EXPECT_EQ(vram_diff(&count, box, samples), 2);
    EXPECT_EQ(count, 32);
    EXPECT_EQ(box[0], 10);
    EXPECT_EQ(box[3], 13);
    sync_cpu();
    EXPECT_EQ(vram_diff(&count, box, samples), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(box[0], 1024);
    EXPECT_EQ(box[2], -1);

    uint8_t entry[16];
    const uint64_t total = coh_total();
    ASSERT_GT(total, 0u);
    EXPECT_EQ(coh_get(total - 1, entry), 1);
    EXPECT_EQ(coh_get(total, entry), 0);
}

TEST_F(GlCoherence, CpuAuthoritativeDualKeepsTheSoftwareResultInTheCpuCopy) {
    ASSERT_TRUE(gltest::open_gl_window(2));
    gpu_reset(1);
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
    set_cpu_auth_dual(1);
    gp0({0x6000FF00, xy(4, 4), xy(4, 4)});  // green rectangle
    // The software renderer drew it into the CPU copy; nothing was read back.
    EXPECT_EQ(gpu_vram()[5 * 1024 + 5], 0x03E0);
    GlSyncDiag d{};
    diag(&d);
    EXPECT_EQ(d.gpu_dirty, 0);
    // And the GPU surface has it too, at the internal scale.
    std::vector<uint32_t> hires(8 * 8);
    int w = 0, h = 0;
    EXPECT_EQ(read_display_hires(4, 4, 4, 4, hires.data(), 64, &w, &h), 64);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 8);
    EXPECT_EQ(hires[0] & 0x00FFFFFF, 0x00F800u);  // green 31 as 8 x 31 in BGRA order
}

TEST_F(GlCoherence, HiresCaptureFillsRowsOfTheCallersStride) {
    ASSERT_TRUE(gltest::open_gl_window(2));
    gpu_reset(1);
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
    gp0({0x02000000, xy(0, 0), xy(16, 16)});
    gp0({0x600000FF, xy(2, 1), xy(1, 1)});  // one red pixel
    // 4 x 2 VRAM pixels at scale 2 into rows of 10 pixels: 8 written, 2 kept.
    const int stride = 10 * 4;
    std::vector<uint32_t> out(10 * 4, 0x12345678u);
    EXPECT_EQ(capture_display_hires(out.data(), stride, 0, 0, 4, 2), 8 * 4);
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 10; ++col) {
            const uint32_t p = out[row * 10 + col];
            if (col >= 8)
                EXPECT_EQ(p, 0x12345678u) << row << "," << col;
            else
                EXPECT_EQ(p, (row >= 2 && col / 2 == 2) ? 0xFFF80000u : 0xFF000000u) << row << "," << col;
        }
    EXPECT_EQ(capture_display_hires(out.data(), 7 * 4, 0, 0, 4, 2), 0);  // stride below 4 x 2 x 4
    EXPECT_EQ(capture_display_hires(out.data(), stride, 1022, 0, 4, 2), 0);
}

// A wide aspect is lowered to the widest surface the GPU limit allows at
// the current scale: the wide width is w + 2 x ((4 den + w (3 num - 4 den))
// / 8 den), the widest native width limit / scale (1 below 512 x scale).
TEST_F(GlCoherence, WideAspectClampFollowsTheGpuLimit) {
    ASSERT_TRUE(gltest::open_gl_window(2));
    const int real_limit = glc.gpu_max_dim;
    struct Case {
        int limit, width, num, den;
        int changed, out_num, out_den;
    } cases[] = {
        {4096, 320, 16, 9, 0, 16, 9},    // 426 fits 2048
        {1024, 320, 16, 9, 0, 16, 9},    // 426 fits 512
        {1024, 320, 21, 9, 1, 511, 240}, // 560 > 512: 4 x 511 : 3 x 320
        {1024, 512, 16, 9, 1, 4, 3},     // 682 > 512 and 512 is not below 511
        {1024, 320, 4, 3, 0, 4, 3},      // not wider than 4:3
        {1024, 320, 5, 4, 0, 5, 4},      // narrower
        {1000, 320, 16, 9, 1, 4, 3},     // 1000 < 512 x 2: one column allowed
    };
    for (const Case& c : cases) {
        glc.gpu_max_dim = c.limit;
        int num = c.num, den = c.den;
        EXPECT_EQ(gl_clamp_wide_aspect(c.width, &num, &den), c.changed) << c.limit << " " << c.num << ":" << c.den;
        EXPECT_EQ(num, c.out_num) << c.limit << " " << c.num << ":" << c.den;
        EXPECT_EQ(den, c.out_den) << c.limit << " " << c.num << ":" << c.den;
    }
    glc.gpu_max_dim = 0;  // no known limit: nothing changes
    int num = 21, den = 9;
    EXPECT_EQ(gl_clamp_wide_aspect(320, &num, &den), 0);
    glc.gpu_max_dim = real_limit;

    // Primitive counts: a rectangle counts as its two triangles.
    gpu_reset(1);
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
    uint64_t all0 = 0, tex0 = 0, all1 = 0, tex1 = 0;
    scene_prim_counts(&all0, &tex0);
    gp0({0x20000000u | 0xFF, xy(0, 0), xy(10, 0), xy(0, 10)});
    gp0({0x65808080u, xy(20, 20), 0u, xy(8, 8)});
    scene_prim_counts(&all1, &tex1);
    EXPECT_EQ(all1 - all0, 3u);
    EXPECT_EQ(tex1 - tex0, 2u);
    double split = -1;
    perf_prim_split(&split);
    EXPECT_GT(split, 0.0);
    EXPECT_LE(split, 1.0);
}

// A change of the mask bits and a subtractive textured triangle flush the
// textured batch under their reasons, and each flushing site is counted.
TEST_F(GlCoherence, BatchDiagnosticsCountFlushesByReasonAndSite) {
    ASSERT_TRUE(gltest::open_gl_window(1));
    gpu_reset(1);
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
    uint64_t before[9], after[9];
    batch_diag(before);
    // Drawn outside texture page 0, so no stale texels force a flush.
    const uint32_t sprite[4] = {0x65808080u, xy(300, 300), 0u, xy(8, 8)};
    gp0({sprite[0], sprite[1], sprite[2], sprite[3]});
    gp0({0xE6000001});  // set the mask bit: reason 2
    gp0({sprite[0], sprite[1], sprite[2], sprite[3]});
    gp0({0xE1000000u | 2u << 5});  // subtraction
    gp0({0x26808080u, xy(300, 320), 0u, xy(310, 320), 2u << 5 << 16, xy(300, 330), 0u});  // semi-transparent: reason 1
    uint16_t word = 0;
    fbo_peek(0, 0, 1, 1, &word);  // flushes what is left
    batch_diag(after);
    EXPECT_EQ(after[1 + 2] - before[1 + 2], 1u);
    EXPECT_EQ(after[1 + 1] - before[1 + 1], 1u);
    EXPECT_GE(after[0] - before[0], 2u);
    int ids[128];
    uint64_t counts[128];
    const int n = batch_sites(0, ids, counts, 128);
    ASSERT_GE(n, 2);
    for (int i = 0; i < n; ++i) {
        EXPECT_GT(ids[i], 0);
        EXPECT_GT(counts[i], 0u);
    }
    EXPECT_EQ(batch_sites(0, ids, counts, 1), 1);
    EXPECT_EQ(batch_sites(2, ids, counts, 128), 0);

    // A GPU reset starts the drawing environment over, as the software
    // rasteriser's: the mask bit set above no longer reaches new pixels.
    gpu_reset(1);
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
    gp0({0x600000FF, xy(4, 4), xy(2, 2)});
    EXPECT_EQ(fbo_peek(4, 4, 1, 1, &word), 1);
    EXPECT_EQ(word, 0x001F);
}

// Two textured sprites under different texture windows share a batch only
// while texture-window batching is on and the mask test is off; otherwise the
// second flushes the first under the window reason.
TEST_F(GlCoherence, TextureWindowSplitsBatchUnlessBatchingIsOn) {
    ASSERT_TRUE(gltest::open_gl_window(1));
    struct Case {
        int batching;
        uint32_t mask;  // E6 command word
        uint64_t window_flushes;
    };
    const Case cases[] = {{0, 0xE6000000, 1}, {1, 0xE6000000, 0}, {1, 0xE6000002, 1}, {0, 0xE6000002, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "batching " << c.batching << " mask " << std::hex << c.mask);
        set_texture_window_batching(c.batching);
        gpu_reset(1);
        gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000, c.mask});
        uint16_t word = 0;
        fbo_peek(0, 0, 1, 1, &word);  // an empty batch to start from
        uint64_t before[9], after[9];
        batch_diag(before);
        gp0({0xE2000000});
        gp0({0x65808080u, xy(300, 300), 0u, xy(8, 8)});
        gp0({0xE2000000u | 0x1Fu | (3u << 10)});  // another window
        gp0({0x65808080u, xy(320, 300), 0u, xy(8, 8)});
        fbo_peek(0, 0, 1, 1, &word);
        batch_diag(after);
        EXPECT_EQ(after[1 + 5] - before[1 + 5], c.window_flushes);
    }
    set_texture_window_batching(0);
}

}  // namespace
