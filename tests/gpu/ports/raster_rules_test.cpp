// The console's raster rules seen through GP0 draw streams: the line walk,
// the rounding of colours and texture coordinates across polygons, mirrored
// and two-texel sprites, and the CLUT cache. Expected pixels are worked out
// by hand from the console's fixed-point rules, not read back from our own
// renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gpu/gpu_test_util.h"
#include "gpu/ports/gpu.h"

using namespace gputest;

namespace {

using Points = std::set<std::pair<int, int>>;

// The pixels of a 16 x 16 corner that differ from 0.
Points drawn_points()
{
    Points p;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (vram_at(x, y) != 0) p.insert({x, y});
    return p;
}

// Lines step in fixed point from half a pixel into their first pixel, a
// line being walked from its left end: where a step lands exactly between
// two pixels, x takes the lower one and y the one further along.
TEST(RasterRules, LinesStepAsTheConsole)
{
    struct Case {
        const char* name;
        int x0, y0, x1, y1;
        Points expected;
    };
    const Case cases[] = {
        {"steep down", 0, 0, 1, 2, {{0, 0}, {0, 1}, {1, 2}}},
        {"steep up", 0, 2, 1, 0, {{0, 2}, {0, 1}, {1, 0}}},
        {"steep down, from the right", 1, 2, 0, 0, {{0, 0}, {0, 1}, {1, 2}}},
        {"steep up, from the right", 1, 0, 0, 2, {{0, 2}, {0, 1}, {1, 0}}},
        {"shallow down", 0, 0, 2, 1, {{0, 0}, {1, 1}, {2, 1}}},
        {"shallow up, from the right", 2, 0, 0, 1, {{0, 1}, {1, 0}, {2, 0}}},
        {"one in three", 0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {"diagonal", 5, 5, 2, 2, {{2, 2}, {3, 3}, {4, 4}, {5, 5}}},
        {"steep, three in five", 0, 0, 3, 5, {{0, 0}, {1, 1}, {1, 2}, {2, 3}, {2, 4}, {3, 5}}},
        {"single point", 4, 4, 4, 4, {{4, 4}}},
    };
    for (const Case& c : cases) {
        fresh_gpu();
        gp0({0x40FFFFFF, xy(c.x0, c.y0), xy(c.x1, c.y1)});
        EXPECT_EQ(drawn_points(), c.expected) << c.name;
    }
}

// A shaded line's colours step in 20.12 fixed point from half a unit, from
// its left end whichever end comes first in the packet.
TEST(RasterRules, ShadedLineColoursRoundFromTheLeftEnd)
{
    fresh_gpu();
    // Red 0 to 15 over two steps: the middle pixel is 7.5, which rounds to
    // 8 (5-bit 1); a truncating interpolation gives 7 (5-bit 0).
    gp0({0x50000000, xy(0, 0), 0x0000000F, xy(2, 0)});
    EXPECT_EQ(vram_at(1, 0), c15(1, 0, 0));
    // The same line given right to left starts from its left end too.
    gp0({0x5000000F, xy(2, 1), 0x00000000, xy(0, 1)});
    EXPECT_EQ(vram_at(1, 1), c15(1, 0, 0));
    EXPECT_EQ(vram_at(0, 1), 0);
    EXPECT_EQ(vram_at(2, 1), c15(1, 0, 0));
}

// Colours and texture coordinates are stepped across a polygon from half a
// unit: each pixel takes its exact value rounded to nearest, halves up. A
// coordinate running from texel 0 to texel 1 across a polygon reaches
// texel 1 halfway, where it is 0.5.
TEST(RasterRules, PolygonAttributesRoundToNearest)
{
    const uint16_t red = c15(31, 0, 0), green = c15(0, 31, 0);
    const uint32_t page15 = 10u | 2u << 7;  // 15-bit texels at x 640
    fresh_gpu();
    gp0(upload_words(640, 0, 2, 1, {red, green}));
    // Raw textured quad 8 x 4, u from 0 to 1: u = x / 8.
    gp0({0x2D808080, xy(0, 0), 0, xy(8, 0), 1u | page15 << 16, xy(0, 4), 0, xy(8, 4), 1u});
    // Shaded textured triangle with neutral colours, u likewise along row 8.
    gp0({0x34808080, xy(0, 8), 0, 0x808080, xy(8, 8), 1u | page15 << 16, 0x808080, xy(0, 16), 0});
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(vram_at(x, 0), x < 4 ? red : green) << "quad " << x;
        EXPECT_EQ(vram_at(x, 3), x < 4 ? red : green) << "quad " << x;
        EXPECT_EQ(vram_at(x, 8), x < 4 ? red : green) << "shaded textured " << x;
    }
    // Gouraud quad, red 0 to 15 over two pixels: 7.5 in the middle rounds
    // to 8 (5-bit 1), on both halves of the quad.
    gp0({0x38000000, xy(0, 20), 0x0000000F, xy(2, 20), 0x00000000, xy(0, 22), 0x0000000F, xy(2, 22)});
    EXPECT_EQ(vram_at(0, 20), 0);
    EXPECT_EQ(vram_at(1, 20), c15(1, 0, 0));
    EXPECT_EQ(vram_at(1, 21), c15(1, 0, 0));
}

// A rectangle flipped in x (E1 bit 12) steps u down from its start, which
// the console first makes odd: u 2 and u 3 both start at texel 3. Flipped
// in y, v steps down from v itself.
TEST(RasterRules, FlippedRectanglesStartFromTheOddTexel)
{
    struct Case {
        const char* name;
        uint32_t flip;  // E1 bits 12-13
        int u0, v0;
        int want[2][2];  // texel index (u + 4 v) at pixel [y][x]
    };
    const Case cases[] = {
        {"plain", 0, 2, 0, {{2, 3}, {6, 7}}},
        {"x, even start", 1, 2, 0, {{3, 2}, {7, 6}}},
        {"x, odd start", 1, 3, 0, {{3, 2}, {7, 6}}},
        {"y", 2, 2, 1, {{6, 7}, {2, 3}}},
        {"both, even start", 3, 0, 1, {{5, 4}, {1, 0}}},
    };
    const uint32_t page15 = 10u | 2u << 7;
    std::vector<uint16_t> texels;
    for (int i = 0; i < 8; ++i) texels.push_back(c15(i + 1, 0, 0));
    for (const Case& c : cases) {
        fresh_gpu();
        gp0(upload_words(640, 0, 4, 2, texels));
        gp0({0xE1000000 | page15 | c.flip << 12, 0x65808080, xy(0, 0), uint32_t(c.u0 | c.v0 << 8), xy(2, 2)});
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) EXPECT_EQ(vram_at(x, y), c15(c.want[y][x] + 1, 0, 0)) << c.name << " " << x << "," << y;
    }
}

// The CLUT cache: a 4- or 8-bit primitive takes its colours from the CLUT
// as it was read when that CLUT (at that depth) was last named; a CLUT
// rewritten in VRAM shows only after another CLUT or depth was named in
// between, or after GP0(01h).
TEST(RasterRules, ClutColoursComeFromTheCache)
{
    const uint16_t red = c15(31, 0, 0), green = c15(0, 31, 0), blue = c15(0, 0, 31);
    const uint32_t page4 = kClutPage4, page8 = kClutPage8, clut_a = kClutA, clut_b = kClutB;
    fresh_gpu();
    clut_scene(red, blue);
    const auto sprite = clut_sprite;
    sprite(0, clut_a, page4);
    EXPECT_EQ(vram_at(0, 0), red);
    gp0(upload_words(0, 480, 2, 1, {0, green}));
    sprite(1, clut_a, page4);
    EXPECT_EQ(vram_at(1, 0), red) << "the cached entry";
    gp0({0x01000000});
    sprite(2, clut_a, page4);
    EXPECT_EQ(vram_at(2, 0), green) << "after GP0(01h)";
    gp0(upload_words(0, 480, 2, 1, {0, red}));
    sprite(3, clut_b, page4);
    EXPECT_EQ(vram_at(3, 0), blue) << "another CLUT";
    sprite(4, clut_a, page4);
    EXPECT_EQ(vram_at(4, 0), red) << "named anew";
    gp0(upload_words(0, 480, 2, 1, {0, green}));
    sprite(5, clut_a, page8);
    EXPECT_EQ(vram_at(5, 0), green) << "8-bit after a 4-bit load of the same CLUT: 16 entries were not enough";
    // A textured triangle names its CLUT too.
    gp0(upload_words(0, 480, 2, 1, {0, blue}));
    gp0({0x25808080, xy(6, 0), clut_a << 16, xy(8, 0), page8 << 16, xy(6, 2), 0});
    EXPECT_EQ(vram_at(6, 0), green) << "triangle, cached";
    // The depth is not part of the tag: a 4-bit page after the 8-bit load
    // of the same CLUT takes the cached entries.
    sprite(9, clut_a, page4);
    EXPECT_EQ(vram_at(9, 0), green) << "4-bit after an 8-bit load of the same CLUT";
    sprite(10, clut_b, page4);
    sprite(11, clut_a, page4);
    EXPECT_EQ(vram_at(11, 0), blue) << "named anew after another";
}

// Texture coordinates step by gradients cut to 12 fraction bits: across a
// one-pixel-high quad w wide with u from 0 to 1 (the console's measured
// widths), texel 1 first shows at the smallest x with
// (x floor(4096 / w) + 2048) >> 12 >= 1, not at half the width; v likewise
// down a one-pixel-wide quad.
TEST(RasterRules, TextureCoordinatesStepByTwelveBitGradients)
{
    const uint16_t red = c15(31, 0, 0), green = c15(0, 31, 0);
    const struct {
        int size, first;
    } cases[] = {{2, 1},   {4, 2},   {6, 4},    {8, 4},     {10, 6},    {12, 7},    {14, 8},   {16, 8},
                 {18, 10}, {50, 26}, {100, 52}, {200, 103}, {254, 128}, {255, 128}, {1, 1}};
    for (const auto& c : cases) {
        fresh_gpu();
        gp0(upload_words(512, 0, 2, 1, {red, green}));
        gp0(upload_words(512, 1, 1, 1, {green}));
        gp0({0xE1000400});
        gp0({0x2C808080, xy(0, 10), 0, xy(c.size, 10), 0x01080001, xy(0, 11), 0, xy(c.size, 11), 1});
        gp0({0x2C808080, xy(300, 0), 0, xy(301, 0), 0x01080000, xy(300, c.size), 0x100, xy(301, c.size), 0x100});
        for (int i = 0; i < c.size; ++i) {
            EXPECT_EQ(vram_at(i, 10), i < c.first ? red : green) << "width " << c.size << " x " << i;
            EXPECT_EQ(vram_at(300, i), i < c.first ? red : green) << "height " << c.size << " y " << i;
        }
    }
}

// A quad is two triangles sharing its diagonal: every pixel of a slanted
// quad is drawn once (a semi-transparent one adds once everywhere), and a
// gouraud quad whose corner colours lie on one plane shows that plane
// rounded to nearest on both halves, with no seam along the diagonal.
TEST(RasterRules, QuadHalvesMeetWithoutASeam)
{
    const int xs[4] = {5, 40, 2, 33}, ys[4] = {3, 9, 30, 41};  // diagonal from (40, 9) to (2, 30)
    auto red_at = [](int x, int y) { return 3 * x + 2 * y; };  // 8-bit red, a plane
    fresh_gpu();
    gp0({0x02101010, xy(0, 0), xy(48, 48)});  // 5-bit (2, 2, 2)
    gp0({0xE1000020});                         // additive
    gp0({0x3A080808, xy(xs[0], ys[0]), 0x080808, xy(xs[1], ys[1]), 0x080808, xy(xs[2], ys[2]), 0x080808,
         xy(xs[3], ys[3])});
    int drawn = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            const uint16_t p = vram_at(x, y);
            ASSERT_TRUE(p == c15(2, 2, 2) || p == c15(3, 3, 3)) << x << "," << y;
            drawn += p == c15(3, 3, 3);
        }
    EXPECT_GT(drawn, 700);

    fresh_gpu();
    std::vector<uint32_t> words{0x38000000u | uint32_t(red_at(xs[0], ys[0]))};
    for (int i = 0; i < 4; ++i) {
        if (i > 0) words.push_back(uint32_t(red_at(xs[i], ys[i])));
        words.push_back(xy(xs[i], ys[i]));
    }
    gp0(words);
    int shaded = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            const uint16_t p = vram_at(x, y);
            if (p == 0) continue;
            ++shaded;
            ASSERT_EQ(p, c15(red_at(x, y) >> 3, 0, 0)) << x << "," << y;
        }
    EXPECT_EQ(shaded, drawn);
}


// Polygons cover the pixels whose integer positions lie inside them by the
// top-left rule: a pixel on a left or a horizontal top edge is drawn, one
// on a right or a horizontal bottom edge is not. Vertices sit on integer
// positions; there is no sub-pixel precision. The sets are worked out by
// hand, row by row: pixels x with ceil(left edge) <= x < ceil(right edge),
// rows from the top vertex down to the row before the bottom one. Every
// vertex order gives the same pixels, with the drawing offset applied.
TEST(RasterRules, TrianglesCoverThePixelsOfTheTopLeftRule)
{
    struct Case {
        const char* name;
        int xs[3], ys[3];
        Points expected;
    };
    const Case cases[] = {
        {"right angle at the top left", {0, 4, 0}, {0, 0, 4},
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {0, 3}}},
        {"right angle at the top right", {0, 4, 4}, {0, 0, 4},
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {1, 1}, {2, 1}, {3, 1}, {2, 2}, {3, 2}, {3, 3}}},
        {"right angle at the bottom left", {0, 0, 4}, {0, 4, 4}, {{0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 3}}},
        {"right angle at the bottom right", {4, 0, 4}, {0, 4, 4}, {{3, 1}, {2, 2}, {3, 2}, {1, 3}, {2, 3}, {3, 3}}},
        {"small arrow up", {1, 0, 2}, {0, 2, 2}, {{1, 1}}},
        {"slanted sliver", {0, 5, 2}, {0, 2, 3}, {{1, 1}, {2, 1}, {2, 2}, {3, 2}, {4, 2}}},
        {"flat top", {1, 6, 3}, {2, 2, 5}, {{1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {2, 3}, {3, 3}, {4, 3}, {3, 4}}},
    };
    static const int kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const Case& c : cases)
        for (const auto& o : kOrders) {
            fresh_gpu();
            gp0({0xE5000000u | 3u | 2u << 11});  // drawing offset (3, 2)
            gp0({0x20FFFFFF, xy(c.xs[o[0]] - 3, c.ys[o[0]] - 2), xy(c.xs[o[1]] - 3, c.ys[o[1]] - 2),
                 xy(c.xs[o[2]] - 3, c.ys[o[2]] - 2)});
            EXPECT_EQ(drawn_points(), c.expected) << c.name << ", order " << o[0] << o[1] << o[2];
        }
}

// The pixels a triangle covers by the top-left rule, worked out exactly:
// row y from the top vertex to the row before the bottom one, x from the
// ceiling of where the row meets the triangle's left side to before the
// ceiling of where it meets the right side.
void exact_cover(const int* xs, const int* ys, Points& out)
{
    const int y_top = std::min({ys[0], ys[1], ys[2]}), y_bottom = std::max({ys[0], ys[1], ys[2]});
    auto ceil_div = [](int64_t n, int64_t d) { return n >= 0 ? (n + d - 1) / d : -((-n) / d); };
    for (int y = y_top; y < y_bottom; ++y) {
        int64_t left = INT64_MAX, right = INT64_MIN;
        for (int e = 0; e < 3; ++e) {
            int x0 = xs[e], y0 = ys[e], x1 = xs[(e + 1) % 3], y1 = ys[(e + 1) % 3];
            if (y0 > y1) {
                std::swap(x0, x1);
                std::swap(y0, y1);
            }
            if (y < y0 || y > y1) continue;
            if (y0 == y1) {
                left = std::min<int64_t>(left, std::min(x0, x1));
                right = std::max<int64_t>(right, std::max(x0, x1));
                continue;
            }
            const int64_t x = ceil_div(int64_t(x0) * (y1 - y0) + int64_t(x1 - x0) * (y - y0), y1 - y0);
            left = std::min(left, x);
            right = std::max(right, x);
        }
        for (int64_t x = left; x < right; ++x) out.insert({int(x), y});
    }
}

// Every polygon kind (flat, gouraud, textured, shaded textured; triangles
// and quads) covers the same pixels as the exact rule, at random vertices
// that reach past the drawing area's edges, under a random drawing offset
// and clipped by a random drawing area (edges inclusive). The colours and
// texels are all non-zero, so every covered pixel shows.
TEST(RasterRules, PolygonsCoverTheExactPixelsUnderOffsetAndClip)
{
    std::mt19937 rng(1234);
    const uint32_t page15 = 10u | 2u << 7;
    int failures = 0;
    for (int iter = 0; iter < 3000 && failures < 10; ++iter) {
        fresh_gpu();
        gp0(upload_words(640, 0, 64, 64, std::vector<uint16_t>(64 * 64, 0x1234)));
        const int ox = int(rng() % 41) - 20, oy = int(rng() % 41) - 20;
        const int left = int(rng() % 8), top = int(rng() % 8), right = 40 + int(rng() % 24), bottom = 40 + int(rng() % 24);
        gp0({0xE3000000u | uint32_t(left | top << 10), 0xE4000000u | uint32_t(right | bottom << 10),
             0xE5000000u | (uint32_t(ox) & 0x7FF) | (uint32_t(oy) & 0x7FF) << 11});
        const uint32_t kind = rng() % 8;
        const bool quad = kind & 4, shaded = kind & 1, textured = kind & 2;
        const int n = quad ? 4 : 3;
        int xs[4], ys[4];
        std::vector<uint32_t> words;
        const uint32_t op = (quad ? 0x28u : 0x20u) | (shaded ? 0x10u : 0u) | (textured ? 0x05u : 0u);
        for (int i = 0; i < n; ++i) {
            xs[i] = int(rng() % 72) - 4;
            ys[i] = int(rng() % 72) - 4;
            if (i == 0)
                words.push_back(op << 24 | 0x808080);
            else if (shaded)
                words.push_back(0x808080);
            words.push_back(xy(xs[i] - ox, ys[i] - oy));
            if (textured) words.push_back(uint32_t(i * 7 & 63) | uint32_t(i * 13 & 63) << 8 | (i == 1 ? page15 << 16 : 0));
        }
        gp0(words);
        Points cover, expected, drawn;
        exact_cover(xs, ys, cover);
        if (quad) exact_cover(xs + 1, ys + 1, cover);
        for (const auto& p : cover)
            if (p.first >= left && p.first <= right && p.second >= top && p.second <= bottom) expected.insert(p);
        for (int y = 0; y < 72; ++y)
            for (int x = 0; x < 72; ++x)
                if (vram_at(x, y) != 0) drawn.insert({x, y});
        if (drawn != expected) {
            ++failures;
            std::string where;
            for (int i = 0; i < n; ++i) where += " (" + std::to_string(xs[i]) + "," + std::to_string(ys[i]) + ")";
            ADD_FAILURE() << "command " << std::hex << op << std::dec << where << ", area " << left << "," << top
                          << " to " << right << "," << bottom;
        }
    }
}

// Sprites of every size, mirrored or not, clipped by the drawing area on
// any side under a drawing offset: each drawn pixel shows the texel its
// distance from the sprite's corner names (u and v wrapping at 256), and
// nothing outside the sprite or the area is touched.
TEST(RasterRules, SpritesClipToTheirTexels)
{
    std::vector<uint16_t> texels(256 * 256);
    for (int v = 0; v < 256; ++v)
        for (int u = 0; u < 256; ++u) texels[size_t(v) * 256 + u] = uint16_t(u | (v & 0x7F) << 8 | (u == 0 && v == 0));
    std::mt19937 rng(99);
    int failures = 0;
    for (int iter = 0; iter < 600 && failures < 10; ++iter) {
        fresh_gpu();
        gp0(upload_words(640, 0, 256, 256, texels));
        const int ox = int(rng() % 41) - 20, oy = int(rng() % 41) - 20;
        const int left = int(rng() % 8), top = int(rng() % 8), right = 40 + int(rng() % 24), bottom = 40 + int(rng() % 24);
        const uint32_t flip = rng() % 4, size = rng() % 4;
        gp0({0xE1000000u | 10u | 2u << 7 | flip << 12, 0xE3000000u | uint32_t(left | top << 10),
             0xE4000000u | uint32_t(right | bottom << 10),
             0xE5000000u | (uint32_t(ox) & 0x7FF) | (uint32_t(oy) & 0x7FF) << 11});
        const int x = int(rng() % 80) - 10, y = int(rng() % 80) - 10;
        int w = int(rng() % 40), h = int(rng() % 40);
        if (size != 0) w = h = size == 1 ? 1 : size == 2 ? 8 : 16;
        const int u0 = int(rng() % 256), v0 = int(rng() % 128);
        std::vector<uint32_t> words{(0x65u | size << 3) << 24 | 0x808080, xy(x - ox, y - oy), uint32_t(u0 | v0 << 8)};
        if (size == 0) words.push_back(xy(w, h));
        gp0(words);
        int wrong = 0;
        for (int py = 0; py < 90; ++py)
            for (int px = 0; px < 90; ++px) {
                const int dx = px - x, dy = py - y;
                uint16_t want = 0;
                if (dx >= 0 && dx < w && dy >= 0 && dy < h && px >= left && px <= right && py >= top && py <= bottom) {
                    const int u = (flip & 1) ? ((u0 | 1) - dx) & 0xFF : (u0 + dx) & 0xFF;
                    const int v = (flip & 2) ? (v0 - dy) & 0xFF : (v0 + dy) & 0xFF;
                    want = texels[size_t(v) * 256 + u];
                }
                wrong += vram_at(px, py) != want;
            }
        if (wrong != 0) {
            ++failures;
            ADD_FAILURE() << "sprite at " << x << "," << y << " " << w << "x" << h << " uv " << u0 << "," << v0
                          << " flip " << flip << ": " << wrong << " pixels wrong";
        }
    }
}

}  // namespace
