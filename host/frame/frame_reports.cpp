#include "host/frame/frame_reports.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "host/frame/frame_pacer.h"
#include "host/frame/host_frame.h"
#include "render_gl/present/timing/present_cadence.h"
#include "sound/output/audio_taps.h"
#include "sound/output/host_audio.h"
#include "sound/output/resampler.h"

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

void audio_buffer_report_frame() {
    static uint64_t last_line = 0;
    if (!audio_buffer_telemetry_on() || audio_stream_id() == 0) return;
    AudioResampler* r = audio_bridge_resampler();
    if (r == nullptr) return;
    const uint64_t now = pace_counter();
    const uint64_t freq = pace_frequency() != 0 ? pace_frequency() : 1;
    if (last_line != 0 && now - last_line < freq) return;
    last_line = now != 0 ? now : 1;
    // The device's callback pulls from the resampler on its own thread.
    audio_stream_lock();
    const AudioResamplerStats st = r->stats;
    const double queued = static_cast<double>(r->write) - r->read;
    const double rate = r->config.input_rate;
    const double active_target = r->config.target_ms;
    audio_stream_unlock();
    const AudioPumpCounters pump = audio_pump_counters();
    const double fill_ms = queued > 0 && rate > 0 ? queued * 1000.0 / rate : 0.0;
    std::fprintf(stderr,
                 "audio-buffer time_ms=%.1f configured_target_ms=%d active_target_ms=%.1f fill_ms=%.2f "
                 "underruns=%llu overflow_frames=%llu device_closes=%llu stream_clears=%llu "
                 "bridge_initializations=%llu\n",
                 static_cast<double>(now) * 1000.0 / static_cast<double>(freq), audio_buffer_target_ms(180),
                 active_target, fill_ms, static_cast<unsigned long long>(st.underruns),
                 static_cast<unsigned long long>(st.overflow_drops),
                 static_cast<unsigned long long>(pump.device_closes),
                 static_cast<unsigned long long>(pump.stream_clears),
                 static_cast<unsigned long long>(pump.bridge_inits));
}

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
