// Window size and the presentation settings.
#include <gtest/gtest.h>

#include "render_gl/present/present.h"

namespace {

struct SizeCase {
    int usable_w, usable_h, configured, width, height;
};

TEST(WindowSize, FollowsTheUsableHeightInWholeMultiplesOf240Lines) {
    const SizeCase cases[] = {
        {1920, 1040, 0, 640, 480},    // k = 2
        {2560, 1400, 0, 960, 720},    // k = 3
        {3840, 2100, 0, 1600, 1200},  // k = 5
        {1920, 1080, 500, 640, 480},  // a configured width below 640 is raised
        {1920, 1080, 1280, 1280, 960},
        {800, 1080, 1280, 800, 600},  // limited to the usable width
        {0, 0, 0, 640, 480},          // no bounds
        {0, 0, 1024, 1024, 768},
    };
    for (const SizeCase& c : cases) {
        int w = c.configured, h = 0;
        present_window_size_for(c.usable_w, c.usable_h, &w, &h, 4, 3);
        EXPECT_EQ(w, c.width) << c.usable_w << "x" << c.usable_h << " configured " << c.configured;
        EXPECT_EQ(h, c.height) << c.usable_w << "x" << c.usable_h << " configured " << c.configured;
    }
}

TEST(WindowSize, TheWindowManagersFrameStaysOnScreen) {
    const struct {
        int ux, uy, uw, uh, top, left, bottom, right, width, height;
        bool moved;
        int x, y, w, h;
    } cases[] = {
        // Sized to the usable height, a 39-pixel title bar would hang off the top.
        {0, 0, 1280, 720, 39, 0, 0, 0, 960, 720, true, 186, 39, 908, 681},
        // Borders on every side, usable bounds below a top panel.
        {0, 32, 1920, 1048, 30, 4, 4, 4, 1397, 1048, true, 284, 62, 1352, 1014},
        // It fits with its frame: left alone.
        {0, 0, 1920, 1080, 39, 0, 0, 0, 1280, 960, false, 0, 0, 1280, 960},
        // Unknown bounds: left alone.
        {0, 0, 0, 0, 39, 0, 0, 0, 1280, 960, false, 0, 0, 1280, 960},
        // A screen narrower than the 640-pixel floor: the frame still fits.
        {0, 0, 600, 480, 40, 0, 0, 0, 640, 480, true, 7, 40, 586, 439},
    };
    for (const auto& c : cases) {
        int x = 0, y = 0, w = c.width, h = c.height;
        EXPECT_EQ(present_window_frame_fit(c.ux, c.uy, c.uw, c.uh, c.top, c.left, c.bottom, c.right, &x, &y, &w, &h, 4,
                                           3),
                  c.moved)
            << c.uw << "x" << c.uh;
        EXPECT_EQ(x, c.x) << c.uw << "x" << c.uh;
        EXPECT_EQ(y, c.y) << c.uw << "x" << c.uh;
        EXPECT_EQ(w, c.w) << c.uw << "x" << c.uh;
        EXPECT_EQ(h, c.h) << c.uw << "x" << c.uh;
        if (c.moved) {
            EXPECT_GE(y - c.top, c.uy);
            EXPECT_LE(y + h + c.bottom, c.uy + c.uh);
        }
    }
}

TEST(PresentVsync, MatchesTheGuestWithinTwoPercent) {
    PresentPathState saved = present_path;
    present_path.vsync_mode = 1;
    present_path.pacer_period_ms = 1000.0 / 60.0;
    present_path.guest_period_ms = 1000.0 / 60.0;
    const struct {
        double hz;
        bool match;
    } cases[] = {{61.1, true}, {58.9, true}, {61.3, false}, {58.7, false}};
    for (const auto& c : cases) {
        present_path.host_refresh_hz = c.hz;
        EXPECT_EQ(present_vsync_matches_guest(), c.match) << c.hz;
    }
    present_path.vsync_mode = 0;
    present_path.host_refresh_hz = 60.0;
    EXPECT_FALSE(present_vsync_matches_guest());
    present_path = saved;
}

}  // namespace
