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
