#include "host/speed/fast_forward_meter.h"

namespace {
constexpr uint64_t kWindowUs = 500000;
}

void fast_forward_meter_reset(FastForwardMeter& meter) { meter = FastForwardMeter{}; }

double fast_forward_meter_frame(FastForwardMeter& meter, uint64_t now_us, double period_ms) {
    if (meter.window_start_us == 0 || now_us < meter.window_start_us) {
        meter.window_start_us = now_us;
        meter.frames = 0;
        return meter.measured;
    }
    meter.frames++;
    const uint64_t elapsed = now_us - meter.window_start_us;
    if (elapsed >= kWindowUs && period_ms > 0) {
        meter.measured = static_cast<double>(meter.frames) * period_ms * 1000.0 / static_cast<double>(elapsed);
        meter.window_start_us = now_us;
        meter.frames = 0;
    }
    return meter.measured;
}
