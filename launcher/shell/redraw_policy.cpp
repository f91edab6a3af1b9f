#include "launcher/shell/redraw_policy.h"

#include <algorithm>
#include <cmath>

namespace {

// Rounded up, so a wait never ends just short of the time it waits for.
int redraw_wait_rounded(double ms) { return std::max(1, static_cast<int>(std::ceil(ms))); }

bool redraw_wake_asked = false;
double redraw_wake_seconds = 0;

}  // namespace

RedrawDecision launcher_redraw_decide(const RedrawInputs& in) {
    const bool moving = in.busy || in.input_held || in.frames_since_input < kRedrawSettleFrames ||
                        in.ms_since_input < kRedrawSettleMs;
    double due_in;  // ms until the next frame is due
    if (moving) due_in = 0;
    else if (in.has_wake) due_in = std::max(0.0, in.ms_until_wake);
    else return {false, kRedrawIdleWaitMs};
    // Never faster than the frame rate, whatever asks.
    due_in = std::max(due_in, kRedrawFrameMs - in.ms_since_draw);
    if (due_in <= 0) return {true, 0};
    return {false, std::min(kRedrawIdleWaitMs, redraw_wait_rounded(due_in))};
}

double caret_blink_wait_ms(double anim) {
    constexpr double kShown = 0.8, kPeriod = 1.2;
    if (anim <= 0) return (kShown - anim) * 1000.0;
    const double phase = std::fmod(anim, kPeriod);
    return ((phase <= kShown ? kShown : kPeriod) - phase) * 1000.0;
}

void launcher_wake_within(double seconds) {
    if (!(seconds > 0)) seconds = 0;  // due now (a NaN too)
    if (!redraw_wake_asked || seconds < redraw_wake_seconds) redraw_wake_seconds = seconds;
    redraw_wake_asked = true;
}

bool launcher_take_wake(double* seconds) {
    const bool asked = redraw_wake_asked;
    if (seconds != nullptr) *seconds = asked ? redraw_wake_seconds : 0;
    redraw_wake_asked = false;
    redraw_wake_seconds = 0;
    return asked;
}
