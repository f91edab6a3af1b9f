// The fast-forward mark's measured speed: frames per wall second against the
// console's frame period.
#include <gtest/gtest.h>

#include "host/speed/fast_forward_meter.h"

TEST(FastForwardMeter, MeasuresTheSpeedReachedNotTheTarget) {
    const double period_ms = 1000.0 / 60;
    const struct {
        double frames_per_second;
        double expected;
    } cases[] = {{60 * 2.3, 2.3}, {60 * 4.0, 4.0}, {60, 1.0}, {30, 0.5}};
    for (const auto& c : cases) {
        FastForwardMeter m;
        const double step_us = 1e6 / c.frames_per_second;
        double t = 1000;  // a clock that does not start at 0
        double speed = 0;
        // Nothing is known before half a second has passed.
        EXPECT_EQ(fast_forward_meter_frame(m, static_cast<uint64_t>(t), period_ms), 0);
        for (int i = 0; i < static_cast<int>(c.frames_per_second); i++) {
            t += step_us;
            speed = fast_forward_meter_frame(m, static_cast<uint64_t>(t), period_ms);
        }
        EXPECT_NEAR(speed, c.expected, 0.05) << c.frames_per_second;
        fast_forward_meter_reset(m);
        EXPECT_EQ(m.measured, 0);
    }
}
