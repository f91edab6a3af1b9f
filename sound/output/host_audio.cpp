/*
 * Carries the SPU's output to the host's audio device. On each tick audio_pump renders, reads the
 * output, fades and scales it, then either queues it on the device (legacy mode) or pushes it into
 * a resampler from which the device's callback pulls (the bridge). audio_host_start opens the
 * stream, sets up the bridge and installs the pump; audio_host_stop takes them down again. Pump
 * and callback share the resampler, so the pump side uses it under the device lock, and
 * bridge_active tells the callback whether there is anything to pull from.
 */
#include "sound/output/host_audio.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/hooks/session_flags.h"
#include "core/time/vblank.h"
#include "sound/output/audio_device.h"
#include "sound/output/audio_taps.h"
#include "sound/output/resampler.h"
#include "sound/spu/spu.h"

namespace {

// ---- Stream wrapper state ----
const AudioDeviceOps* ops = nullptr;
uint32_t device = 0;
AudioPullCallback pull_callback = nullptr;
void* pull_user = nullptr;

// ---- Pump state ----
constexpr uint32_t kPumpFrames = 2048;
constexpr int32_t kFadeLength = 1764;
constexpr int32_t kLegacyQueueLimit = 35281;   // at most 200 ms queued
int audio_mode = 0;
int32_t fade_frames = 0;
bool clear_request = false;
// Set by the first legacy push; until then an empty queue does not count as an underrun.
bool played = false;
int16_t pump_buffer[kPumpFrames * 2];
AudioPumpCounters counters;
uint64_t reported_underruns = 0;
// Makes the pump's next look at the resampler adopt its underrun count without reporting it.
bool baseline_next = true;
std::atomic<bool> bridge_active{false};
AudioResampler resampler;
// -1 means the environment has not been read yet.
int legacy_setting = -1;
bool device_up = false;

// What the device's callback runs: the pull callback in chunks of at most
// 16 KiB, silence once the stream is closed.
void pull_trampoline(void*, uint8_t* stream, int32_t len) {
    int done = 0;
    while (done < len) {
        // Fetched anew for each chunk, so a stream closed partway through gets silence for the
        // rest of the buffer.
        const AudioPullCallback cb = pull_callback;
        if (cb == nullptr) {
            std::memset(stream + done, 0, static_cast<size_t>(len - done));
            return;
        }
        const int n = len - done > 0x4000 ? 0x4000 : len - done;
        cb(pull_user, stream + done, n);
        done += n;
    }
}

}  // namespace

// ---- Stream wrapper ----

void audio_register_device(const AudioDeviceOps* table) { ops = table; }
const AudioDeviceOps* audio_registered_device() { return ops; }

uint32_t audio_open_stream(const AudioSpec* wanted, AudioSpec* obtained, AudioPullCallback pull, void* user) {
    if (wanted == nullptr || device != 0 || ops == nullptr) return 0;
    // Set before the device opens, so the trampoline finds its target from its first call; a
    // failed open undoes both.
    pull_callback = pull;
    pull_user = user;
    device = ops->open(wanted, pull != nullptr ? pull_trampoline : nullptr, nullptr);
    if (device == 0) {
        pull_callback = nullptr;
        pull_user = nullptr;
        return 0;
    }
    // The device reports no format of its own, so the caller gets back the one it asked for.
    if (obtained != nullptr) *obtained = *wanted;
    return device;
}

int audio_stream_start() {
    if (device == 0) return -1;
    ops->pause(device, 0);
    return 0;
}

void audio_stream_set_paused(int paused) {
    if (device != 0) ops->pause(device, paused ? 1 : 0);
}

void audio_stream_close() {
    if (device == 0) return;
    ops->close(device);
    ++counters.device_closes;
    device = 0;
    pull_callback = nullptr;
    pull_user = nullptr;
}

void audio_stream_clear() {
    if (device != 0) ops->clear(device);
}

int32_t audio_stream_queued_bytes() {
    if (device == 0) return 0;
    return static_cast<int32_t>(ops->queued_bytes(device));
}

int audio_stream_put(const void* frames, int32_t bytes) {
    if (device == 0 || frames == nullptr || bytes < 0) return -1;
    return ops->queue(device, frames, static_cast<uint32_t>(bytes)) == 0 ? 0 : -1;
}

void audio_stream_lock() {
    if (device != 0) ops->lock(device);
}
void audio_stream_unlock() {
    if (device != 0) ops->unlock(device);
}
uint32_t audio_stream_id() { return device; }

// ---- Pump ----

void audio_stream_callback(void*, uint8_t* out, int32_t bytes) {
    // The stream can run without a working resampler; silence goes out then, and the device tap is
    // not fed.
    if (!bridge_active.load()) {
        std::memset(out, 0, static_cast<size_t>(bytes));
        return;
    }
    const int32_t frames = bytes / 4;
    int16_t* samples = reinterpret_cast<int16_t*>(out);
    audio_resampler_pull(&resampler, samples, frames);
    audio_tap_feed(TAP_DEVICE, samples, frames);
}

bool audio_legacy_mode() {
    if (legacy_setting < 0) {
        const char* v = std::getenv("KESTRELIX_AUDIO_LEGACY");
        // Any value that is not empty and does not begin with '0' turns legacy mode on, so "no"
        // does too. The answer is kept until audio_legacy_mode_reread.
        legacy_setting = v != nullptr && v[0] != 0 && v[0] != '0';
    }
    return legacy_setting != 0;
}
void audio_legacy_mode_reread() { legacy_setting = -1; }

void audio_pump(bool discard) {
    const bool legacy = audio_legacy_mode();
    bool send = false;
    int32_t reported = 0;
    // The device's state is sampled before rendering. When discarding, or without a device, send
    // stays false, yet the SPU's output is still rendered and taken below.
    if (!discard && device != 0) {
        if (legacy) {
            const int32_t q = audio_stream_queued_bytes();
            reported = q;
            // An empty queue after earlier playback means the device ran dry; the chunk is still
            // sent so that sound resumes.
            if (q == 0 && played) {
                counters.legacy_underruns++;
                audio_host_event(HA_UNDERRUN, 0, 0);
                send = true;
            } else if (q < kLegacyQueueLimit) {
                send = true;
            } else {
                // The queue is long enough, so this pump's chunk is read and thrown away, which
                // keeps the delay from growing.
                audio_host_event(HA_SKIP, static_cast<uint32_t>(q), 0);
            }
        } else if (bridge_active.load()) {
            audio_stream_lock();
            const AudioResamplerStats st = audio_resampler_stats(&resampler);
            audio_stream_unlock();
            if (baseline_next) {
                reported_underruns = st.underruns;
                baseline_next = false;
            } else if (st.underruns > reported_underruns) {
                // Only the rise since the last look is reported: a count going from 3 to 5 logs 2.
                audio_host_event(HA_UNDERRUN, static_cast<uint32_t>(st.underruns - reported_underruns), 1);
                reported_underruns = st.underruns;
            }
            send = true;
            reported = static_cast<int32_t>(st.fill_ms);
        }
    }
    spu_render();
    if (clear_request) {
        clear_request = false;
        spu_output_clear();
        if (legacy) {
            audio_stream_clear();
            counters.stream_clears++;
        } else {
            // The underrun count is adopted afresh after a clear, so a gap noticed by the next
            // pump is not logged.
            baseline_next = true;
        }
        return;
    }
    uint32_t n = spu_output_available();
    if (n == 0) return;
    if (n > kPumpFrames) {
        // Keeps the read within pump_buffer: with 3000 frames waiting, 952 are dropped and 2048
        // read. The drop enters the discarded count only when discarding.
        spu_output_drop(n - kPumpFrames);
        if (discard) counters.discarded += n - kPumpFrames;
        n = kPumpFrames;
    }
    audio_host_event(HA_RENDER, n, static_cast<uint32_t>(reported));
    n = spu_output_read(pump_buffer, n);
    if (discard) {
        counters.discarded += n;
        audio_host_event(HA_SINK_DROP, n, 0);
        return;
    }
    // The frames have already left the SPU's output, so not sending loses them instead of letting
    // them pile up.
    if (!send) return;
    if (fade_frames > 0) {
        const uint32_t m = static_cast<uint32_t>(fade_frames) < n ? static_cast<uint32_t>(fade_frames) : n;
        for (uint32_t k = 0; k < m; k++) {
            // The gain rises as fade_frames runs down to 0: at 1764 left it is 0, at 882 left 0.5.
            // A fade longer than this chunk goes on in the next pump from the remaining count.
            const float g = 1.0f - static_cast<float>(fade_frames - static_cast<int32_t>(k)) / kFadeLength;
            pump_buffer[2 * k] = static_cast<int16_t>(pump_buffer[2 * k] * g);
            pump_buffer[2 * k + 1] = static_cast<int16_t>(pump_buffer[2 * k + 1] * g);
        }
        fade_frames -= static_cast<int32_t>(m);
    }
    const int volume = host_master_volume();
    if (volume < 100) {
        // A volume of 100 or more leaves the samples alone, and a negative one counts as 0.
        const float g = static_cast<float>(volume < 0 ? 0 : volume) / 100.0f;
        for (uint32_t k = 0; k < 2 * n; k++) pump_buffer[k] = static_cast<int16_t>(pump_buffer[k] * g);
    }
    if (legacy) {
        // Only legacy mode feeds the device tap here; with the bridge, audio_stream_callback feeds
        // it after resampling, so no frame is counted twice.
        audio_tap_feed(TAP_DEVICE, pump_buffer, static_cast<int32_t>(n));
        audio_stream_put(pump_buffer, static_cast<int32_t>(n * 4));
        played = true;
    } else {
        // The device's callback pulls from this same resampler, so the push needs the device lock.
        audio_stream_lock();
        audio_resampler_push(&resampler, pump_buffer, static_cast<int32_t>(n));
        audio_stream_unlock();
    }
}

void audio_pump_hook() {
    // Mode 1 does not pump at all, while mode 2 renders and reads the output but discards it.
    if (audio_mode == 1) return;
    audio_pump(audio_mode == 2);
}

// In mode 1 the hook returns without reading the SPU's output, so that mode counts as muted as
// well.
bool audio_mute_predicate() { return session_netplay_resimulating() || session_selfcheck_resimulating() || audio_mode == 1; }

void audio_set_mode(int mode) { audio_mode = mode; }
int audio_get_mode() { return audio_mode; }
void audio_set_fade_frames(int32_t frames) { fade_frames = frames; }
int32_t audio_fade_frames() { return fade_frames; }
void audio_request_clear() { clear_request = true; }
void audio_request_resync() { baseline_next = true; }
bool audio_bridge_active() { return bridge_active.load(); }
AudioResampler* audio_bridge_resampler() { return bridge_active.load() ? &resampler : nullptr; }
AudioPumpCounters audio_pump_counters() { return counters; }

void audio_buffer_stats(AudioBufferStats* out) {
    if (out == nullptr) return;
    *out = {};
    if (!audio_legacy_mode() && bridge_active.load()) {
        audio_stream_lock();
        const AudioResamplerStats st = audio_resampler_stats(&resampler);
        // The target is copied under the same lock as the statistics, so the two belong together.
        out->target_ms = static_cast<int32_t>(resampler.config.target_ms);
        audio_stream_unlock();
        out->bridge = true;
        out->fill_ms = st.fill_ms;
        out->underruns = st.underruns;
        out->overflows = st.overflow_drops;
        return;
    }
    // Multiply before dividing: a queue under one second is still a fill.
    out->fill_ms = static_cast<double>(static_cast<int64_t>(audio_stream_queued_bytes()) * 1000 / 176400);
    // This path also serves a non-legacy run without a bridge. 176400 is the bytes per second of
    // 44100 Hz 16-bit stereo, so 35280 queued bytes give 200 ms; overflows stays 0 here.
    out->underruns = counters.legacy_underruns;
}

void audio_install_pump() {
    audio_set_tick_hook(audio_pump_hook);
    spu_set_mute_predicate(audio_mute_predicate);
    // Pumps once right away instead of waiting for the first tick.
    audio_pump_hook();
}

bool audio_host_start(int32_t target_ms) {
    if (ops == nullptr) return false;
    if (!device_up) {
        if (!ops->start()) {
            std::fprintf(stderr, "kestrelix: audio unavailable: %s\n", ops->error());
            return false;
        }
        // Remembered so that a later start after a failed open does not bring the audio subsystem
        // up twice.
        device_up = true;
    }
    const bool legacy = audio_legacy_mode();
    const AudioSpec stream{44100, kAudioS16Native, 2, 1024};
    AudioSpec obtained{};
    if (audio_open_stream(&stream, &obtained, legacy ? nullptr : audio_stream_callback, nullptr) == 0) {
        std::fprintf(stderr, "kestrelix: no audio device: %s\n", ops->error());
        // The pump is installed even without a stream: it finds no device and keeps emptying the
        // SPU's output unheard.
        audio_install_pump();
        return false;
    }
    if (!legacy) {
        AudioResamplerConfig config;
        audio_resampler_defaults(&config);
        config.channels = 2;
        config.input_rate = 44100.0;
        config.output_rate = obtained.freq;
        config.target_ms = target_ms;
        config.max_ms = 280.0;
        audio_stream_lock();
        const bool ok = audio_resampler_init(&resampler, &config) == 0;
        audio_stream_unlock();
        if (ok) {
            // Set only once the resampler is ready, since from here on the callback pulls from it.
            // If the setup fails, the stream still starts but plays silence.
            bridge_active.store(true);
            counters.bridge_inits++;
        }
    }
    audio_tap_set_rate(TAP_DEVICE, obtained.freq);
    audio_stream_start();
    audio_install_pump();
    return true;
}

void audio_host_stop() {
    audio_set_tick_hook(nullptr);
    spu_set_mute_predicate(nullptr);
    // The stream closes before the resampler is destroyed, because the callback pulls from it. The
    // exchange below keeps a second stop from destroying it again.
    audio_stream_close();
    if (bridge_active.exchange(false)) audio_resampler_destroy(&resampler);
    played = false;
    baseline_next = true;
    if (device_up) {
        ops->stop();
        device_up = false;
    }
}
