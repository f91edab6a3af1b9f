// The presenter shows a fresh published stereo pair side by side in the
// window while the pair's presentation is on: the left eye's image in the
// left half, the right eye's in the right half.
#include <gtest/gtest.h>

#include <string>

#include "common/test_util.h"
#include "core/time/clock.h"
#include "gpu/backend/backend.h"
#include "gpu/gpu_test_util.h"
#include "gpu/ports/gpu.h"
#include "host/display/front_end_window.h"
#include "host/frame/frame_present.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/passes/gl_passes.h"
#include "render_gl/present/present.h"
#include "tests/render_gl/display_env.h"
#include "tests/render_gl/png_decode.h"

using namespace gputest;

namespace {

// One eye: the display as it is, with a white 16 x 16 square drawn by the
// eye's pass at x (kept in the stage, then put back in VRAM).
void stage_eye(int eye, int x) {
    ASSERT_EQ(stereo_begin(0, 0, 320, 240, 0), 1);
    gp0({0x60FFFFFFu, xy(x, 100), xy(16, 16)});
    ASSERT_EQ(stereo_end(eye, 1), 1);
}

uint32_t shot_pixel(const pngtest::Decoded& d, int x, int y) {
    const uint8_t* p = &d.rgb[(size_t(y) * d.width + x) * 3];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

TEST(StereoPresent, PublishedPairSideBySide) {
    ASSERT_TRUE(gltest::open_game_window_gl("kestrelix stereo present test"));
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
    gp0({0x02000000u | rgb(0, 0, 255), xy(0, 0), xy(320, 240)});
    show_standard_display();
    stereo_stage_reset();
    stage_eye(0, 100);
    stage_eye(1, 200);
    const int32_t view[2][3] = {{-8, 0, 0}, {8, 0, 0}};
    ASSERT_EQ(stereo_publish(1, sched_current_cycle(), view), 1);
    ASSERT_EQ(stereo_set_presentation(1), 1);
    kxtest::TempDir dir;
    const std::string shot = (dir / "pair.png").string();
    present_request_screenshot(shot);
    frame_present();
    ASSERT_TRUE(present_screenshot_result());
    stereo_set_presentation(0);
    const pngtest::Decoded d = pngtest::decode(kxtest::read_file(shot));
    ASSERT_EQ(d.width, 640);
    ASSERT_EQ(d.height, 480);
    // A 640 x 240 area from line 120: each half shows one eye at 1:1.
    EXPECT_EQ(shot_pixel(d, 108, 120 + 108), 0xF8F8F8u) << "left eye's square";
    EXPECT_EQ(shot_pixel(d, 208, 120 + 108), 0x0000F8u) << "not in the left eye";
    EXPECT_EQ(shot_pixel(d, 320 + 208, 120 + 108), 0xF8F8F8u) << "right eye's square";
    EXPECT_EQ(shot_pixel(d, 320 + 108, 120 + 108), 0x0000F8u) << "not in the right eye";
    EXPECT_EQ(shot_pixel(d, 320, 60), 0u) << "letterbox";
    StereoStageDiag diag{};
    stereo_diag(&diag);
    EXPECT_EQ(diag.presents, 1u);
    // The present log names it a stereo pair (kind 5).
    uint8_t record[36] = {};
    ASSERT_EQ(pres_get(pres_total() - 1, record), 1);
    EXPECT_EQ(record[8], 5);
    // VRAM itself never held the squares.
    EXPECT_EQ(gpu_backend_vram_read(108, 108), c15(0, 0, 31));
    close_game_window();
    gpu_backend_select(0);
}

}  // namespace
