// Texture filtering in the OpenGL renderer: a magnified 15-bit texture of
// two colours with a transparent corner, drawn with each sampling mode.
// Nearest reproduces the texels; the smoothing modes stay between the two
// colours, never darken toward a transparent texel, and never draw where
// the nearest texel is transparent.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/render_gl/display_env.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "gpu/gpu_test_util.h"
#include "render_gl/gl/context/gl_settings.h"

using namespace gputest;

namespace {

constexpr uint16_t kRed = 0x801F;   // with STP, so it counts as opaque colour
constexpr uint16_t kBlue = 0xFC00;
constexpr uint16_t kBackground = 0x2108;  // a grey no filter can produce

std::vector<uint16_t> draw_with_filter(int mode) {
    gpu_reset(1);
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
    // 8x8 texels at (640, 0): left half red, right half blue, top-left 2x2
    // transparent; a ninth column and row repeat the last, as texture
    // coordinates rounded to nearest reach texel 8 on the quad's last half texel.
    std::vector<uint16_t> tex(81);
    for (int v = 0; v < 9; ++v)
        for (int u = 0; u < 9; ++u) tex[v * 9 + u] = (u < 2 && v < 2) ? 0 : (u < 4 ? kRed : kBlue);
    gp0(upload_words(640, 0, 9, 9, tex));
    gp0({0x02000000 | 0x424242u, xy(0, 0), xy(64, 64)});
    gpu_backend_texture_filter(mode);
    // Raw textured quad 8x8 texels -> 64x64 pixels, two triangles.
    const uint32_t page = 10 | 2u << 7;
    gp0({0x2D808080, xy(0, 0), 0u, xy(64, 0), 8u | page << 16, xy(0, 64), 8u << 8, xy(64, 64), 8u | 8u << 8});
    std::vector<uint16_t> out(64 * 64);
    gpu_backend_vram_transfer_out(0, 0, 64, 64, out.data());
    gpu_backend_texture_filter(0);
    return out;
}

TEST(GlFilter, SmoothingStaysBetweenTheTexelsAndKeepsCutOuts) {
    ASSERT_TRUE(gltest::open_gl_window(1));
    const std::vector<uint16_t> nearest = draw_with_filter(0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // Texture coordinates round to nearest: u = x / 8 + 1/2.
            const int u = (x + 4) / 8, v = (y + 4) / 8;
            const uint16_t want = (u < 2 && v < 2) ? kBackground : (u < 4 ? kRed : kBlue);
            ASSERT_EQ(nearest[y * 64 + x] & 0x7FFF, want & 0x7FFF) << x << "," << y;
        }
    for (int mode : {1, 2, 3}) {
        const std::vector<uint16_t> got = draw_with_filter(mode);
        int blended = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const uint16_t p = got[y * 64 + x] & 0x7FFF;
                const int r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
                if (nearest[y * 64 + x] == kBackground) {
                    EXPECT_EQ(p, kBackground) << "mode " << mode << " at " << x << "," << y;
                    continue;
                }
                // The smoothing modes place texel centres half a texel from
                // where nearest sampling's rounding does, so a cut-out edge
                // may move by up to half a texel (four pixels).
                const int xl = std::max(x - 4, 0), yu = std::max(y - 4, 0);
                if (p == (kBackground & 0x7FFF) &&
                    (nearest[y * 64 + xl] == kBackground || nearest[yu * 64 + x] == kBackground ||
                     nearest[yu * 64 + xl] == kBackground))
                    continue;
                // Red and blue only, summing to a full channel: nothing darker.
                EXPECT_EQ(g, 0) << "mode " << mode << " at " << x << "," << y;
                EXPECT_GE(r + b, 30) << "mode " << mode << " at " << x << "," << y;
                if (r != 0 && b != 0) ++blended;
            }
        // Bilinear and stable blend the red/blue edge; the edge-directed
        // filter keeps a straight vertical edge sharp.
        if (mode != 3) EXPECT_GT(blended, 0) << "mode " << mode;
    }
    gltest::close_gl_window();
}

// A textured triangle squeezing 64 texel columns, alternately red and
// blue, into 8 pixels: nearest sampling hits one colour; with precise
// positions and texture LOD on, each pixel takes the mean of its footprint.
std::vector<uint16_t> squeezed_triangle(bool precise, bool lod) {
    gpu_reset(1);
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
    std::vector<uint16_t> tex(64 * 8);
    for (int i = 0; i < 64 * 8; ++i) tex[i] = (i & 1) ? kBlue : kRed;
    gp0(upload_words(640, 0, 64, 8, tex));
    gp0({0x02000000, xy(0, 0), xy(16, 16)});
    texture_lod(lod ? 1 : 0, 16);
    // Straight to the renderer: the GPU core clears precise positions for a
    // polygon that its geometry correction did not follow.
    gpu_backend_set_color(128, 128, 128, 1);
    if (precise) gpu_backend_set_precise_xy(1, 0, 0, 8 << 16, 0, 0, 8 << 16);
    gpu_backend_textured_triangle(0, 0, 0, 0, 8, 0, 64, 0, 0, 8, 0, 8, 0, 0, 10 | 2u << 7);
    texture_lod(0, 1);
    std::vector<uint16_t> out(8 * 8);
    gpu_backend_vram_transfer_out(0, 0, 8, 8, out.data());
    return out;
}

TEST(GlFilter, FootprintResolveAveragesMinifiedTexturesOfPrecisePrimitives) {
    ASSERT_TRUE(gltest::open_gl_window(1));
    for (const bool precise : {false, true}) {
        const std::vector<uint16_t> plain = squeezed_triangle(precise, false);
        EXPECT_EQ(plain[1 * 8 + 1] & 0x7FFF, kRed & 0x7FFF) << "precise " << precise;
    }
    // Only a precise primitive resolves its footprint.
    EXPECT_EQ(squeezed_triangle(false, true)[1 * 8 + 1] & 0x7FFF, kRed & 0x7FFF);
    const uint16_t mixed = squeezed_triangle(true, true)[1 * 8 + 1];
    const int r = mixed & 31, g = (mixed >> 5) & 31, b = (mixed >> 10) & 31;
    EXPECT_EQ(g, 0);
    EXPECT_GE(r, 12);
    EXPECT_GE(b, 12);
    gltest::close_gl_window();
}

}  // namespace
