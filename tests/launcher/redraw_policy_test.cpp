// The launcher's redraw decision: an untouched launcher sleeps, input and
// background work draw at the frame rate, the frames after an event settle
// the UI, timed wakes come when asked and never faster than the frame rate;
// the text cursor's blink timing; the wake requests a frame collects.
#include <gtest/gtest.h>

#include <cmath>

#include "launcher/shell/redraw_policy.h"

namespace {

// Checks the launcher's idle logic without a window or a real clock. The redraw decision and the
// caret timing take their times as arguments, so tables of inputs and expected answers cover them.
// The wake requests go through state kept between calls: launcher_wake_within adds to it and
// launcher_take_wake reads and empties it. The steps of that last test therefore depend on their
// order.
struct DecideCase {
    const char* what;
    RedrawInputs in;
    bool draw;
    int wait_ms;  // when not drawing
};

// Takes the fields by position so that a table row stays short. The times are in milliseconds, and
// until_wake counts only when wake is true.
RedrawInputs inputs(bool busy, bool held, int frames, double since_input, bool wake, double until_wake,
                    double since_draw) {
    RedrawInputs in;
    in.busy = busy;
    in.input_held = held;
    in.frames_since_input = frames;
    in.ms_since_input = since_input;
    in.has_wake = wake;
    in.ms_until_wake = until_wake;
    in.ms_since_draw = since_draw;
    return in;
}

TEST(RedrawPolicy, DecidesBetweenDrawingAndWaiting) {
    // The waits fit a frame period of 16 ms: 5 ms after a draw 16 - 5 = 11 remain, after 10 ms 6
    // remain, and at 16 ms the frame is drawn. Settling needs both enough frames and enough time:
    // 5 frames in 100 ms still draw, as does 1 frame after 4000 ms, while 3 frames and 250 ms
    // sleep.
    const DecideCase cases[] = {
        {"untouched: sleeps the longest wait", inputs(false, false, 40, 9000, false, 0, 8000), false, 500},
        {"the first frame is drawn", inputs(false, false, 0, 0, false, 0, 1e9), true, 0},
        {"after an event: the next frame at the frame period", inputs(false, false, 1, 5, false, 0, 5), false, 11},
        {"after an event: settled frames but not yet long enough", inputs(false, false, 5, 100, false, 0, 20), true, 0},
        {"a long frame (a blocking picker) still gets its settle frames", inputs(false, false, 1, 4000, false, 0, 16),
         true, 0},
        {"settled in frames and time: sleeps", inputs(false, false, 3, 250, false, 0, 30), false, 500},
        {"a background job draws at the frame rate", inputs(true, false, 90, 9000, false, 0, 16), true, 0},
        {"a background job waits out the frame period", inputs(true, false, 90, 9000, false, 0, 10), false, 6},
        {"a held button draws at the frame rate", inputs(false, true, 90, 9000, false, 0, 17), true, 0},
        {"a timed wake is waited for", inputs(false, false, 40, 9000, true, 200, 1000), false, 200},
        {"a far wake is waited for in steps", inputs(false, false, 40, 9000, true, 2000, 1000), false, 500},
        {"a wake is rounded up", inputs(false, false, 40, 9000, true, 10.2, 1000), false, 11},
        {"a due wake waits out the frame period", inputs(false, false, 40, 9000, true, 0, 4), false, 12},
        {"an overdue wake draws", inputs(false, false, 40, 9000, true, -50, 100), true, 0},
        {"without a wake asked for, its time means nothing", inputs(false, false, 40, 9000, false, -50, 100), false,
         500},
    };
    for (const DecideCase& c : cases) {
        const RedrawDecision d = launcher_redraw_decide(c.in);
        EXPECT_EQ(d.draw, c.draw) << c.what;
        if (!c.draw) {
            EXPECT_EQ(d.wait_ms, c.wait_ms) << c.what;
        }
        // A wait of 0 would make a waiting loop spin, so even a wait of a fraction of a
        // millisecond must come out as 1 or more.
        if (!d.draw) {
            EXPECT_GE(d.wait_ms, 1) << c.what;
            EXPECT_LE(d.wait_ms, kRedrawIdleWaitMs) << c.what;
        }
    }
}

TEST(RedrawPolicy, WaitsUntilTheTextCursorTurnsOnOrOff) {
    const struct {
        // Both states together last 1.2 s. At 2.5 s two cycles (2.4 s) are over, so the cursor is
        // 0.1 s into its shown part and 700 ms remain.
        double anim, wait_ms;
    } cases[] = {
        {-0.3, 1100},  // just typed: shown, then the first 0.8 s of the cycle
        {0.0, 800},   {0.5, 300}, {0.8, 0},    // shown until 0.8 s
        {1.0, 200},   {2.5, 700}, {3.5, 100},  // hidden from 0.8 to 1.2 s of each cycle
    };
    for (const auto& c : cases) EXPECT_NEAR(caret_blink_wait_ms(c.anim), c.wait_ms, 1e-6) << c.anim;
}

TEST(RedrawPolicy, TakesTheEarliestWakeOfAFrameOnce) {
    double s = -1;
    // Drops a request that earlier code in this process may have left; the result is not wanted,
    // hence the null.
    launcher_take_wake(nullptr);
    EXPECT_FALSE(launcher_take_wake(&s));
    // The output is written even when there was no request: the -1 from above is gone.
    EXPECT_EQ(s, 0);

    // The smallest time stands in the middle, so neither keeping the first request nor keeping the
    // last would pass.
    launcher_wake_within(2.5);
    launcher_wake_within(0.4);
    launcher_wake_within(1.0);
    ASSERT_TRUE(launcher_take_wake(&s));
    EXPECT_DOUBLE_EQ(s, 0.4);
    EXPECT_FALSE(launcher_take_wake(&s)) << "a wake is taken once";

    launcher_wake_within(-3);
    ASSERT_TRUE(launcher_take_wake(&s));
    EXPECT_EQ(s, 0) << "a past time is due now";
    // A comparison with NaN is false, so a plain minimum could lose this request to the 5 that
    // follows.
    launcher_wake_within(std::nan(""));
    launcher_wake_within(5);
    ASSERT_TRUE(launcher_take_wake(&s));
    EXPECT_EQ(s, 0) << "a time that is not a number is due now";
}

}  // namespace
