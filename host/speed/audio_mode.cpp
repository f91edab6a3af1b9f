#include "host/speed/audio_mode.h"

#include <SDL.h>

#include <algorithm>

#include "host/frame/host_frame.h"
#include "host/neighbours.h"
#include "sound/output/audio_taps.h"
#include "sound/output/host_audio.h"
#include "sound/output/resampler.h"
#include "sound/spu/spu.h"

namespace {

constexpr int32_t kFadeLength = 1764;   // 40 ms at 44100 Hz

struct AudioModeState {
    bool turbo_run;
    bool catch_up;           // S
    uint64_t previous_underruns;
    bool movie_muted;
    int fade_in_delay;
    int turbo_sink_enabled;
    int turbo_sink_active;
    uint64_t pacer_deadline;
    double pacer_period_ms;
};
AudioModeState st;
int16_t fade_out[kFadeLength * 2];

bool stream_ready() { return audio_stream_id() != 0 && audio_bridge_resampler() != nullptr; }

bool audio_turbo(bool turbo_input, bool boost_active) {
    if (audio_buffer_target_enabled())
        return bios_boot_phase_active() || (turbo_input && fast_forward_speed() != 1.0);
    return st.turbo_sink_enabled && boost_active;
}

bool catch_up_decision(bool fast_forward_forced, bool turbo) {
    if (!stream_ready()) {
        st.catch_up = false;
        st.previous_underruns = 0;
        return false;
    }
    AudioResampler* r = audio_bridge_resampler();
    audio_stream_lock();
    const double ahead = static_cast<double>(r->write) - r->read;
    const double fill_ms = std::max(0.0, ahead) * 1000 / r->config.output_rate;
    const double target_ms = r->config.target_ms;
    const uint64_t underruns = r->stats.underruns;
    audio_stream_unlock();

    const bool not_applicable = !audio_buffer_target_enabled() || netplay_active() || gl_interp_eligible() ||
                                st.pacer_period_ms <= 0;
    const bool blocked = fast_forward_forced || turbo || (st.turbo_sink_active && !st.catch_up);
    const bool went_down = underruns < st.previous_underruns;
    const uint64_t previous = st.previous_underruns;
    if (went_down) st.previous_underruns = underruns;
    const uint64_t now = SDL_GetPerformanceCounter();
    const uint64_t period_ticks =
        static_cast<uint64_t>(static_cast<double>(SDL_GetPerformanceFrequency()) * st.pacer_period_ms / 1000);
    if (now < st.pacer_deadline || period_ticks == 0 || st.pacer_deadline == 0 || not_applicable || blocked ||
        went_down) {
        st.catch_up = false;
    } else if (underruns <= previous || now - st.pacer_deadline < period_ticks) {
        // kept as it is
    } else {
        st.catch_up = true;
    }
    if (!went_down) st.previous_underruns = underruns;
    return st.catch_up && target_ms > 0 && fill_ms >= target_ms;
}

// The first frame of a movie skip: the newest output fades out over what
// there is (at most 40 ms) and is queued before the mute.
void queue_fade_out() {
    const int32_t pending = audio_fade_frames();
    audio_set_fade_frames(0);
    spu_render();
    const uint32_t n = spu_output_read(fade_out, kFadeLength);
    const float g0 = (1.0f - static_cast<float>(pending) / kFadeLength) * (host_master_volume() / 100.0f);
    for (uint32_t k = 0; k < n; k++) {
        const float g = g0 * (1.0f - static_cast<float>(k) / static_cast<float>(n));
        fade_out[2 * k] = static_cast<int16_t>(fade_out[2 * k] * g);
        fade_out[2 * k + 1] = static_cast<int16_t>(fade_out[2 * k + 1] * g);
    }
    audio_host_event(HA_MUTE, n, 0);
    if (n == 0) return;
    if (audio_legacy_mode()) {
        audio_tap_feed(TAP_DEVICE, fade_out, static_cast<int32_t>(n));
        audio_stream_put(fade_out, static_cast<int32_t>(n * 4));
    } else if (AudioResampler* r = audio_bridge_resampler()) {
        audio_stream_lock();
        audio_resampler_push(r, fade_out, static_cast<int32_t>(n));
        audio_stream_unlock();
    }
}

}  // namespace

void audio_mode_frame(bool turbo_input, bool fast_forward_forced, bool boost_active, bool movie_skip_acting) {
    if (netplay_resimulating() || selfcheck_resimulating()) return;
    const bool turbo = audio_turbo(turbo_input, boost_active);
    const bool catch_up = catch_up_decision(fast_forward_forced, turbo);
    audio_set_frame_tag(static_cast<int32_t>(host_frame_counter()));

    if (movie_skip_acting) {
        if (!st.movie_muted) queue_fade_out();
        st.movie_muted = true;
        audio_set_mode(1);
        st.fade_in_delay = 8;
        return;
    }
    if (st.movie_muted) {
        if (st.fade_in_delay > 0) {
            st.fade_in_delay--;
            return;
        }
        st.movie_muted = false;
        audio_set_fade_frames(kFadeLength);
        audio_host_event(HA_UNMUTE, kFadeLength, 0);
        audio_request_resync();
    }

    const bool turbo_state = turbo || catch_up;
    if (turbo_state) {
        audio_set_mode(2);
        st.turbo_sink_active = 1;
        if (!st.turbo_run) {
            st.turbo_run = true;
            audio_host_event(HA_MUTE, 0, 2);
        }
    } else {
        st.turbo_sink_active = 0;
        audio_set_mode(0);
        if (st.turbo_run) {
            st.turbo_run = false;
            int32_t n = kFadeLength;
            if (audio_buffer_target_enabled() && stream_ready() && !audio_legacy_mode()) {
                n = 0;
                audio_stream_lock();
                audio_resampler_refill(audio_bridge_resampler());
                audio_stream_unlock();
            }
            audio_set_fade_frames(n);
            audio_host_event(HA_UNMUTE, static_cast<uint32_t>(n), 2);
            audio_request_resync();
        }
    }
    audio_pump(turbo_state);
}

void audio_mode_set_turbo_sink_enabled(int on) { st.turbo_sink_enabled = on != 0; }
int audio_mode_turbo_sink_enabled() { return st.turbo_sink_enabled; }
int audio_mode_turbo_sink_active() { return st.turbo_sink_active; }
void audio_mode_clear_fade_in() { audio_set_fade_frames(0); }
void audio_mode_set_pacer(uint64_t deadline_ticks, double period_ms) {
    st.pacer_deadline = deadline_ticks;
    st.pacer_period_ms = period_ms;
}
bool audio_mode_catch_up_armed() { return st.catch_up; }
void audio_mode_reset() {
    const int sink = st.turbo_sink_enabled;
    st = {};
    st.turbo_sink_enabled = sink;
}
