#include "host/frame/frame_reports.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "host/frame/frame_pacer.h"
#include "host/frame/host_frame.h"
#include "render_gl/present/timing/present_cadence.h"

namespace {

struct FrameReport {
    bool read = false;
    int interval_ms = 0;
    uint64_t start_ms = 0, start_frame = 0;
    uint64_t last_ms = 0, last_frame = 0, last_ticks = 0, last_pacer = 0;
};
FrameReport fr;

int read_interval() {
    const char* v = std::getenv("PSX_FRAME_REPORT_MS");
    if (v == nullptr || *v == 0) return 0;
    char* end = nullptr;
    const long ms = std::strtol(v, &end, 10);
    return end != v && ms >= 1 && ms <= 86400000 ? static_cast<int>(ms) : 0;
}

}  // namespace

void frame_report_reset() { fr = FrameReport{}; }

void frame_report_frame() {
    if (!fr.read) {
        fr.read = true;
        fr.interval_ms = read_interval();
        if (fr.interval_ms != 0) {
            std::printf("kestrelix: frame report every %d ms\n", fr.interval_ms);
            fr.start_ms = fr.last_ms = SDL_GetTicks64();
            fr.start_frame = fr.last_frame = host_frame_counter();
            fr.last_ticks = pace_counter();
            fr.last_pacer = frame_pacer_total_ticks;
        }
    }
    if (fr.interval_ms == 0) return;
    const uint64_t now_ms = SDL_GetTicks64();
    if (now_ms - fr.last_ms < static_cast<uint64_t>(fr.interval_ms)) return;
    const uint64_t frames = host_frame_counter();
    const uint64_t ticks = pace_counter();
    const double freq = static_cast<double>(pace_frequency() != 0 ? pace_frequency() : 1);
    const double interval_s = ticks > fr.last_ticks ? static_cast<double>(ticks - fr.last_ticks) / freq : 0;
    const double elapsed_s = static_cast<double>(now_ms - fr.start_ms) / 1000.0;
    const double fps = interval_s > 0 ? static_cast<double>(frames - fr.last_frame) / interval_s : 0;
    const double avg_fps = elapsed_s > 0 ? static_cast<double>(frames - fr.start_frame) / elapsed_s : 0;
    // Without a render thread the main thread never waits on one: its busy
    // share is the interval less the pacer's waits.
    const double pacer_s = static_cast<double>(frame_pacer_total_ticks - fr.last_pacer) / freq;
    const double emu_busy = interval_s > 0 ? 100.0 * (1.0 - pacer_s / interval_s) : 0;
    std::printf("kestrelix: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f emu_busy=%.1f%% render_busy=%.1f%% "
                "dynres=%d load=%.2f gen_fps=%.1f real_fps=%.1f\n",
                static_cast<unsigned long long>(frames), static_cast<unsigned long long>(now_ms - fr.start_ms), fps,
                avg_fps, emu_busy, 0.0, 0, 0.0, 0.0, 0.0);
    std::fflush(stdout);
    fr.last_ms = now_ms;
    fr.last_frame = frames;
    fr.last_ticks = ticks;
    fr.last_pacer = frame_pacer_total_ticks;
}
