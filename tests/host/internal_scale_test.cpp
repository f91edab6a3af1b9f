// The internal scale the [video] settings ask for at start-up.
#include <gtest/gtest.h>

#include "config/runtime_options.h"
#include "host/front_end_window.h"

namespace {

// Checks the whole-number scale chosen from a resolution setting, a supersampling factor and the
// heights of the displays. Each row goes through one call, which turns a line count into 240-line
// steps, rounding up, and caps the result at 4 for software or 32 for OpenGL.
struct ScaleCase {
    const char* what;
    InternalScaleSettings settings;
    int32_t display_lines;
    bool opengl;
    int32_t want;
};

// The defaults switch the extras off: supersampling is in thousandths, so 1000 is one and 2000
// turns 720 lines into 1440, or six steps. A 0 leaves each line limit out.
InternalScaleSettings resolution(int32_t code, int32_t supersample = 1000, int32_t max_lines = 0,
                                 int32_t disable_at = 0) {
    InternalScaleSettings s;
    s.resolution = code;
    s.supersample = supersample;
    s.match_display_max_lines = max_lines;
    s.supersample_disable_at_lines = disable_at;
    return s;
}

TEST(InternalScale, FollowsTheResolutionSetting) {
    const ScaleCase cases[] = {
        {"not set keeps the base", resolution(kResolutionNotSet), 1080, true, 3},
        {"native", resolution(kResolutionNative), 1080, true, 1},
        {"a multiple", resolution(resolution_multiple_code(4)), 0, true, 4},
        {"a multiple beyond the software cap", resolution(resolution_multiple_code(6)), 0, false, 4},
        {"720 lines in 240-line steps", resolution(720), 0, true, 3},
        {"1080 lines round up", resolution(1080), 0, true, 5},
        {"fewer lines than one step", resolution(200), 0, true, 1},
        {"the display's lines", resolution(kResolutionDisplay), 1440, true, 6},
        {"auto measures the display", resolution(kResolutionAuto), 1080, true, 5},
        {"an unknown display", resolution(kResolutionDisplay), 0, true, 1},
        {"supersampled lines", resolution(720, 2000), 0, true, 6},
        {"supersample off at a tall primary display", resolution(720, 2000, 0, 1000), 0, true, 3},
        {"display capped by the most lines", resolution(kResolutionDisplay, 1000, 480), 2160, true, 2},
        {"a cap below one step", resolution(kResolutionDisplay, 1000, 120), 2160, true, 1},
        {"the OpenGL cap", resolution(34560), 0, true, 32},
    };
    // The 3 is the base kept when nothing is set, and 1080 is the primary display's height. That
    // height passes the limit of 1000 in one row, so 720 lines stay at 3 steps rather than 6.
    for (const ScaleCase& c : cases)
        EXPECT_EQ(internal_scale_for(c.settings, 3, c.display_lines, 1080, c.opengl), c.want) << c.what;
}

}  // namespace
