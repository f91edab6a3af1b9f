// The host audio stream (the audio device the host registers,
// sound/output/audio_device.h, behind a thin wrapper) and the per-VBlank pump
// that moves the SPU's output ring to it: straight into the device queue
// (legacy path) or through the AudioResampler that the device's callback
// pulls from (bridge path, the default).
#pragma once

#include <cstdint>

struct AudioResampler;

// The one sample format the stream plays: signed 16-bit, native byte order.
constexpr uint16_t kAudioS16Native = 1;

struct AudioSpec {
    int32_t freq;
    uint16_t format;     // kAudioS16Native
    int32_t channels;
    int32_t samples;     // buffer hint in frames
};
using AudioPullCallback = void (*)(void* user, uint8_t* out, int32_t bytes);

// ---- Stream wrapper (each does nothing when no stream is open) ----
uint32_t audio_open_stream(const AudioSpec* wanted, AudioSpec* obtained, AudioPullCallback pull, void* user);
int audio_stream_start();
void audio_stream_set_paused(int paused);
void audio_stream_close();
void audio_stream_clear();
int32_t audio_stream_queued_bytes();
int audio_stream_put(const void* frames, int32_t bytes);
void audio_stream_lock();
void audio_stream_unlock();
uint32_t audio_stream_id();

// ---- Pump ----
void audio_stream_callback(void* user, uint8_t* out, int32_t bytes);
bool audio_legacy_mode();
void audio_legacy_mode_reread();   // tests: read KESTRELIX_AUDIO_LEGACY again
void audio_pump(bool discard);
void audio_pump_hook();
bool audio_mute_predicate();

// 0 normal, 1 silent, 2 discard (turbo).
void audio_set_mode(int mode);
int audio_get_mode();
void audio_set_fade_frames(int32_t frames);
int32_t audio_fade_frames();
void audio_request_clear();
void audio_request_resync();
bool audio_bridge_active();
AudioResampler* audio_bridge_resampler();   // null unless the bridge path runs

struct AudioBufferStats {
    bool bridge;
    double fill_ms;
    int32_t target_ms;
    uint64_t underruns, overflows;
};
void audio_buffer_stats(AudioBufferStats* out);

struct AudioPumpCounters {
    uint64_t legacy_underruns, stream_clears, discarded, bridge_inits, device_closes;
};
AudioPumpCounters audio_pump_counters();

// Host start-up and teardown. audio_install_pump: the tick hook and the mute
// predicate, then one priming pump (a headless run stops here: the pump
// renders and drains with no device). audio_host_start: the registered
// device's audio subsystem, the stream in the chosen path, the resampler at
// `target_ms`, then audio_install_pump; false when no device is registered
// or none could be opened (the run goes on silent).
void audio_install_pump();
bool audio_host_start(int32_t target_ms);
void audio_host_stop();

// The player's master volume, 0..100 (100 at start), applied by the pump.
int host_master_volume();
void host_set_master_volume(int volume);
