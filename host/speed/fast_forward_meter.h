// The speed fast forward really reaches: emulated frames per second of wall
// time against the console's frame rate, measured over half-second windows.
// The target factor is only an upper bound (the frame work may not keep up).
#pragma once

#include <cstdint>

struct FastForwardMeter {
    uint64_t window_start_us = 0;
    uint32_t frames = 0;
    double measured = 0;  // 0 until the first window closes
};

void fast_forward_meter_reset(FastForwardMeter& meter);
// One emulated frame at `now_us`; `period_ms` is the console's frame period.
// Gives the last measured speed (0 while none is known yet).
double fast_forward_meter_frame(FastForwardMeter& meter, uint64_t now_us, double period_ms);
