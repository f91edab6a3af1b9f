// Golden VRAM images: the scenes of golden_scenes.cpp draw into VRAM and the
// result is compared with a PNG under tests/gpu/golden/.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "gpu/ports/gpu.h"
#include "gpu/golden_scenes.h"
#include "gpu/gpu_test_util.h"
#include "gpu/swr/swr.h"

using namespace gputest;

namespace {

class GoldenVram : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenVram, MatchesImage)
{
    fresh_gpu();
    GetParam().draw();
    expect_golden(std::string(GetParam().folder) + "/" + GetParam().name, 0, 0, 64, 64);
}

INSTANTIATE_TEST_SUITE_P(Streams, GoldenVram, ::testing::ValuesIn(kGoldenCases, kGoldenCases + kGoldenCaseCount),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

// The rules behind the scenes above, pixel by pixel.
const int kDither[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

TEST(GoldenRules, DitherFollowsTheConsoleMatrix)
{
    fresh_gpu();
    case_dither();
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30 - y; ++x) {
            const int level = std::clamp(130 + kDither[y & 3][x & 3], 0, 255) >> 3;
            ASSERT_EQ(vram_at(x, y), c15(level, level, level)) << x << "," << y;
        }
    // The flat triangle and the raw one are not dithered.
    EXPECT_EQ(vram_at(60, 60), c15(16, 16, 16));
    EXPECT_EQ(vram_at(61, 61), c15(16, 16, 16));
    EXPECT_EQ(vram_at(32, 32), vram_at(640, 0));
    // Blue texel 31 blended by 0x60: (31 x 96) / 16 = 186 in 8 bits, then the
    // matrix: -4 at (0, 32) gives 22. At (1, 32) u is 0.5, which rounds to
    // texel 1 (2, 0, 29): red 12 and blue 174 in 8 bits, offset 0 there.
    EXPECT_EQ(vram_at(640, 0), c15(0, 0, 31));
    EXPECT_EQ(vram_at(0, 32), c15(0, 0, 22));
    EXPECT_EQ(vram_at(1, 32), c15(1, 0, 21));
    // Off again: the same grey is 16 everywhere.
    gp0({0xE1000000 | kGoldenPage15, 0x30828282, xy(100, 0), 0x30828282, xy(130, 0), 0x30828282, xy(100, 30)});
    for (int x = 100; x < 108; ++x) EXPECT_EQ(vram_at(x, 1), c15(16, 16, 16)) << x;
}

TEST(GoldenRules, FlippedSpritesMirrorThePlainOne)
{
    fresh_gpu();
    case_flipped_sprites();
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i) {
            const uint16_t plain = vram_at(4 + i, 4 + j);
            ASSERT_EQ(vram_at(36 + 15 - i, 4 + j), plain) << i << "," << j;
            ASSERT_EQ(vram_at(4 + i, 36 + 15 - j), plain) << i << "," << j;
            ASSERT_EQ(vram_at(36 + 15 - i, 36 + 15 - j), plain) << i << "," << j;
        }
    for (int i = 0; i < 16; ++i) EXPECT_EQ(vram_at(22 + 15 - i, 22), vram_at(22 + i, 54)) << i;
}

TEST(GoldenRules, ShadedTexturedQuadFollowsItsVertexColours)
{
    fresh_gpu();
    case_shaded_textured_quad();
    // Left edge colour 0 (black), right edge white: the left column is black
    // and red grows along the row of the red-only texture row v = 0.
    EXPECT_EQ(vram_at(0, 0) & 0x7FFF, 0);
    EXPECT_EQ(vram_at(0, 20) & 0x7FFF, 0);
    int previous = -1;
    for (int x = 0; x < 32; x += 4) {
        const int red = vram_at(x, 0) & 0x1F;
        EXPECT_GE(red, previous) << x;
        previous = red;
    }
    EXPECT_GT(previous, 20);
}

// Uploads, copies, lines, triangles and sprites all honour the mask check;
// with the set on they leave bit 15 on what they write; a fill ignores both.
TEST(GoldenRules, MaskBitsOnTransfersAndEveryPrimitive)
{
    fresh_gpu();
    case_mask_transfers();
    const uint16_t red = uint16_t(c15(31, 0, 0) | 0x8000);
    EXPECT_EQ(vram_at(10, 9), red);               // upload over the block
    EXPECT_EQ(vram_at(10, 5), c15(0, 31, 0));     // upload beside it
    EXPECT_EQ(vram_at(24, 21), red);              // copy over the block
    EXPECT_EQ(vram_at(30, 26), red);              // sprite and triangle over the block
    EXPECT_NE(vram_at(36, 2) & 0x8000, 0);        // blended with check and set
    EXPECT_EQ(vram_at(30, 2) & 0x8000, 0x8000);
    EXPECT_EQ(vram_at(46, 10), red);              // copied with its bit, and marked again
    EXPECT_EQ(vram_at(50, 40), c15(0, 31, 0));    // the fill cleared the bit under the check
}

TEST(GoldenRules, InterlacedPrimitivesLeaveTheDisplayedField)
{
    fresh_gpu();
    gp1(0x08000024);
    const int field = int(gpu_read_status() >> 31);  // the lines being displayed
    case_interlace();
    const uint16_t back = c15(0, 0, 8);
    for (int y = 2; y < 12; ++y)
        for (int x = 2; x < 22; ++x)
            ASSERT_EQ(vram_at(x, y), (y & 1) == field ? back : c15(31, 31, 31)) << x << "," << y;
    // Every line of the triangle, sprite and lines lies off the field.
    for (int y = 0; y < 64; ++y)
        if ((y & 1) == field)
            for (int x = 0; x < 34; ++x) ASSERT_EQ(vram_at(x, y), back) << x << "," << y;
    // The fill and the primitives drawn with bit 10 set or without interlace cover every line.
    for (int y = 32; y < 40; ++y) EXPECT_EQ(vram_at(50, y), c15(0, 31, 0)) << y;
    for (int y = 44; y < 52; ++y) {
        EXPECT_EQ(vram_at(36, y), c15(31, 0, 31)) << y;
        EXPECT_EQ(vram_at(50, y), c15(31, 31, 0)) << y;
    }
}

// The rule on both parities and on the scaled shadow: each native row left
// alone is left alone at every scale.
TEST(GoldenRules, InterlaceSkipCoversScaledRows)
{
    for (int parity : {0, 1}) {
        fresh_gpu();
        swr_set_scale(2);
        swr_set_interlace_skip(parity);
        swr_flat_rect(0, 0, 4, 4, 0x7FFF);
        swr_flat_triangle(8, 0, 16, 0, 8, 8, 0x7FFF);
        swr_flat_line(20, 0, 20, 5, 0x7FFF);
        for (int y = 0; y < 4; ++y) {
            const uint16_t want = (y & 1) == parity ? 0 : 0x7FFF;
            EXPECT_EQ(vram_at(1, y), want) << parity << " " << y;
            EXPECT_EQ(vram_at(9, y), want) << parity << " " << y;
            EXPECT_EQ(vram_at(20, y), want) << parity << " " << y;
            for (int i = 0; i < 2; ++i) EXPECT_EQ(swr.shadow[(2 * y + i) * swr.shadow_width + 2], want);
        }
        swr_set_interlace_skip(-1);
        swr_set_scale(1);
    }
}

}  // namespace
