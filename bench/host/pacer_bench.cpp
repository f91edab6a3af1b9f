// Timed harness: 600 frames through the frame pacer on SDL's performance
// counter, with uneven work of 0..60 % of a frame, at the NTSC and PAL rates
// and at 2x fast-forward. Prints the measured rate against the target and the
// worst lateness of a frame's deadline.
#include <SDL.h>

#include <cstdio>

#include "host/frame/frame_pacer.h"
#include "render_gl/present/timing/present_cadence.h"

namespace {

void busy_for(double ms) {
    const uint64_t freq = pace_frequency();
    const uint64_t end = pace_counter() + static_cast<uint64_t>(ms * static_cast<double>(freq) / 1000.0);
    while (pace_counter() < end) {
    }
}

void run(const char* name, double period_ms) {
    FramePacer pacer;
    pacer_wait(pacer, period_ms);
    const uint64_t freq = pace_frequency();
    const uint64_t start = pace_counter();
    double worst_late_ms = 0;
    uint32_t seed = 1;
    for (int frame = 0; frame < 600; frame++) {
        seed = seed * 1103515245u + 12345u;
        busy_for(period_ms * static_cast<double>((seed >> 16) % 60) / 100.0);
        const uint64_t deadline = pacer.deadline;
        pacer_wait(pacer, period_ms);
        const uint64_t now = pace_counter();
        if (now > deadline) {
            const double late = static_cast<double>(now - deadline) * 1000.0 / static_cast<double>(freq);
            if (late > worst_late_ms) worst_late_ms = late;
        }
    }
    const double seconds = static_cast<double>(pace_counter() - start) / static_cast<double>(freq);
    const double rate = 600.0 / seconds, target = 1000.0 / period_ms;
    std::printf("%-14s target %8.4f Hz  measured %8.4f Hz  ratio %.5f  worst wake-up %.3f ms after the deadline\n",
                name, target, rate, rate / target, worst_late_ms);
}

}  // namespace

int main() {
    SDL_Init(0);
    run("NTSC", kNtscFramePeriodMs);
    run("PAL", kPalFramePeriodMs);
    run("NTSC 2x", kNtscFramePeriodMs / 2);
    SDL_Quit();
    return 0;
}
