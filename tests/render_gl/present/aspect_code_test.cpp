// Aspect codes: what each code stands for, the window rectangle a shape gets,
// and a surface present at a code's shape in a window under Xvfb.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_util.h"
#include "gpu/gpu_test_util.h"
#include "gpu/ports/gpu.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/present/aspect_code.h"
#include "render_gl/present/present.h"
#include "tests/render_gl/display_env.h"
#include "tests/render_gl/png_decode.h"

using namespace gputest;

namespace {

// The first tests check plain arithmetic: decoding a code, encoding a shape and fitting it into a
// window. A code carries a tag in its top bits, the numerator from bit 15 and the denominator in
// the low 15 bits. The later tests open a window, present a picture, and read the pixels back from
// a screenshot. Each screenshot must be requested before the present that it captures. The display
// aspect is shared state, so the test that changes it sets it to 4:3 again.
TEST(AspectCode, DecodesTheSettingTheTaggedShapeOrFourByThree) {
    struct Case {
        uint32_t code;
        int num, den;
    };
    const Case cases[] = {
        {0, 16, 10},                                   // the setting
        {kAspectCodeTag | (16u << 15) | 9u, 16, 9},
        {kAspectCodeTag | (32767u << 15) | 1u, 32767, 1},
        {kAspectCodeTag | 3u, 4, 3},                   // numerator 0: 4:3, not the setting
        {kAspectCodeTag | (5u << 15), 4, 3},           // denominator 0
        {kAspectCodeTag, 4, 3},
        {0x80000000u | (16u << 15) | 9u, 4, 3},        // another tag
        {0xC0000000u | (16u << 15) | 9u, 4, 3},
        {(16u << 15) | 9u, 4, 3},                      // untagged
        {1, 4, 3},
    };
    for (const Case& c : cases) {
        int num = 0, den = 0;
        // The setting passed in is 16:10, so a row that expects 4:3 also proves that the setting
        // was not used.
        present_aspect_decode(c.code, 16, 10, &num, &den);
        EXPECT_EQ(num, c.num) << std::hex << c.code;
        EXPECT_EQ(den, c.den) << std::hex << c.code;
    }
    int num = 0, den = 0;
    present_aspect_decode(0, 0, 3, &num, &den);  // a setting that is no shape
    // Packs both numbers into one comparison: 4 * 10 + 3.
    EXPECT_EQ(num * 10 + den, 43);
}

// The shape is reduced before its range is checked: 65534:2 becomes 32767:1 and fits 15 bits,
// while 40000:3 has no common factor, stays too large and falls back to 4:3, as do zero and
// negative terms.
TEST(AspectCode, EncodesReducedShapes) {
    EXPECT_EQ(present_aspect_code(16, 9), kAspectCodeTag | (16u << 15) | 9u);
    EXPECT_EQ(present_aspect_code(1920, 1080), present_aspect_code(16, 9));
    EXPECT_EQ(present_aspect_code(65534, 2), kAspectCodeTag | (32767u << 15) | 1u);
    const uint32_t four_three = kAspectCodeTag | (4u << 15) | 3u;
    EXPECT_EQ(present_aspect_code(40000, 3), four_three);
    EXPECT_EQ(present_aspect_code(0, 9), four_three);
    EXPECT_EQ(present_aspect_code(16, -9), four_three);
    // 21:9 decodes as 7:3, so the round trip compares codes rather than the original numbers.
    for (uint32_t code : {present_aspect_code(21, 9), present_aspect_code(8, 3)}) {
        int num = 0, den = 0;
        present_aspect_decode(code, 4, 3, &num, &den);
        EXPECT_EQ(present_aspect_code(num, den), code);
    }
}

TEST(AspectCode, FitsTheShapeCentredInTheWindow) {
    struct Case {
        int w, h, num, den, vx, vy, vw, vh;
    };
    // The full width is tried first, and the full height is used if the result is too tall. For
    // 7x1 at 4:3, 7*3/4 gives 5 rows, more than 1, so the width becomes 1*4/3 = 1 and the left
    // edge (7-1)/2 = 3.
    const Case cases[] = {
        {1920, 1080, 4, 3, 240, 0, 1440, 1080},
        {1000, 1000, 4, 3, 0, 125, 1000, 750},
        {640, 480, 4, 3, 0, 0, 640, 480},
        {640, 480, 16, 9, 0, 60, 640, 360},
        {641, 480, 4, 3, 0, 0, 641, 480},  // 641*3/4 truncates to 480: the whole width
        {640, 480, 0, 0, 0, 0, 640, 480},  // no shape: 4:3
        {7, 1, 4, 3, 3, 0, 1, 1},
    };
    for (const Case& c : cases) {
        // No expected value is negative, so an output left unwritten cannot pass.
        int vx = -1, vy = -1, vw = -1, vh = -1;
        present_aspect_fit(c.w, c.h, c.num, c.den, &vx, &vy, &vw, &vh);
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.num << ":" << c.den);
        EXPECT_EQ(vx, c.vx);
        EXPECT_EQ(vy, c.vy);
        EXPECT_EQ(vw, c.vw);
        EXPECT_EQ(vh, c.vh);
    }
}

// A VRAM rectangle presented at 16:9 in the 640x480 window: 640x360 with
// black bars of 60 rows above and below; code 0 takes the display aspect.
TEST(AspectCodePresent, SurfaceRectangleTakesTheCodesShape) {
    ASSERT_TRUE(gltest::open_gl_window(1)) << "no OpenGL 3.3 context under Xvfb";
    kxtest::TempDir dir;
    // Sets the drawing area to columns 0 to 1023 and rows 0 to 511 of VRAM, with a drawing offset
    // of zero.
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
    gp0({0x0200F800u, xy(0, 0), xy(320, 240)});  // green
    auto shot = [&](uint32_t code, const char* name) {
        const std::string path = (dir / name).string();
        present_request_screenshot(path);
        present_oversize(0, 0, 320, 240, false, code);
        EXPECT_TRUE(present_screenshot_result());
        return pngtest::decode(kxtest::read_file(path));
    };
    auto green = [](const pngtest::Decoded& d, int x, int y) { return d.rgb[(size_t(y) * d.width + x) * 3 + 1]; };
    const pngtest::Decoded wide = shot(present_aspect_code(16, 9), "wide.png");
    ASSERT_EQ(wide.width, 640);
    ASSERT_EQ(wide.height, 480);
    // The 360 picture rows run from 60 to 419, so both edges are checked on either side.
    EXPECT_EQ(green(wide, 320, 59), 0);
    EXPECT_GT(green(wide, 320, 60), 200);
    EXPECT_GT(green(wide, 320, 419), 200);
    EXPECT_EQ(green(wide, 320, 420), 0);
    set_display_aspect(4, 3);
    const pngtest::Decoded full = shot(0, "full.png");
    ASSERT_EQ(full.height, 480);
    EXPECT_GT(green(full, 320, 2), 200);
    EXPECT_GT(green(full, 2, 477), 200);
    // Numerator 0: 4:3 whatever the setting says.
    set_display_aspect(16, 9);
    // At the 16:9 setting row 2 would lie in the black bar; green there shows that the setting was
    // passed over.
    const pngtest::Decoded zero = shot(kAspectCodeTag | 3u, "zero.png");
    ASSERT_EQ(zero.height, 480);
    EXPECT_GT(green(zero, 320, 2), 200);
    set_display_aspect(4, 3);
    gltest::close_gl_window();
}


// A CPU picture: a 120-line one keeps the line pitch of 240 lines (half the
// fitted height, centred), and active_width shows only its left columns in
// the left part of the viewport.
TEST(AspectCodePresent, CpuPictureKeepsLinePitchAndShowsItsActiveColumns) {
    ASSERT_TRUE(gltest::open_gl_window(1)) << "no OpenGL 3.3 context under Xvfb";
    kxtest::TempDir dir;
    // Red left and green right halves let a pixel's colour tell which picture columns reached it.
    std::vector<uint32_t> pixels(320 * 120);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 320; ++x) pixels[size_t(y) * 320 + x] = x < 160 ? 0xFFFF0000u : 0xFF00FF00u;
    auto shot = [&](int active, const char* name) {
        const std::string path = (dir / name).string();
        present_request_screenshot(path);
        present(pixels.data(), 320, 120, false, present_aspect_code(4, 3), active);
        EXPECT_TRUE(present_screenshot_result());
        return pngtest::decode(kxtest::read_file(path));
    };
    auto px = [](const pngtest::Decoded& d, int x, int y) {
        const uint8_t* p = &d.rgb[(size_t(y) * d.width + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    const pngtest::Decoded all = shot(0, "all.png");
    ASSERT_EQ(all.height, 480);
    // 120 of 240 lines take half of the 480 rows, 240, and start at (480-240)/2 = 120, so the
    // picture covers rows 120 to 359.
    EXPECT_EQ(px(all, 100, 119), 0u);
    EXPECT_EQ(px(all, 100, 120), 0xFF0000u);
    EXPECT_EQ(px(all, 100, 359), 0xFF0000u);
    EXPECT_EQ(px(all, 100, 360), 0u);
    EXPECT_EQ(px(all, 500, 200), 0x00FF00u);
    const pngtest::Decoded left = shot(160, "left.png");
    ASSERT_EQ(left.height, 480);
    EXPECT_EQ(px(left, 10, 200), 0xFF0000u);
    EXPECT_EQ(px(left, 310, 200), 0xFF0000u);
    // With 160 of 320 columns active, the viewport shrinks to 320 window columns instead of
    // stretching the red half, so green never shows and everything from column 320 on is black.
    EXPECT_EQ(px(left, 330, 200), 0u) << "right of the narrowed viewport";
    EXPECT_EQ(px(left, 600, 200), 0u);
    uint8_t record[36] = {};
    // Records count from zero, so this is the newest one, left by the 160-column present.
    ASSERT_EQ(pres_get(pres_total() - 1, record), 1);
    EXPECT_EQ(record[8], 2);
    gltest::close_gl_window();
}

}  // namespace
