// Audio taps (signal levels at four points of the audio path), the host
// audio event ring and the player's audio buffer target.
#pragma once

#include <cstdint>

enum AudioTap { TAP_SPU_OUT = 0, TAP_CD_IN = 1, TAP_DEVICE = 2, TAP_VOICE_MIX = 3 };

enum HostAudioEventKind : uint16_t {
    HA_REG = 1, HA_RENDER, HA_SKIP, HA_UNDERRUN, HA_MUTE, HA_UNMUTE, HA_CD_PUSH, HA_DMA, HA_XA_ZERO, HA_SINK_DROP,
};

struct HostAudioEvent {
    uint64_t seq;
    uint64_t tap0_frames;
    int32_t frame;
    uint16_t kind;
    uint16_t zero;
    int32_t a, b;
};
static_assert(sizeof(HostAudioEvent) == 32);
inline constexpr uint32_t kHostAudioEventRing = 1u << 19;

void audio_tap_feed(int tap, const int16_t* frames, int32_t count);
void audio_tap_set_rate(int tap, int32_t rate);
int32_t audio_tap_rate(int tap);
uint64_t audio_tap_total(int tap);
int32_t audio_tap_history(int tap);   // no history is kept: -1

// The core's DMA controller records through the same entry with unsigned words.
void audio_host_event(uint32_t kind, uint32_t a, uint32_t b);
void audio_set_frame_tag(int32_t frame);
int32_t audio_frame_tag();
int32_t audio_stats_reset();

struct AudioTapStats {
    uint64_t total, nonzero, above_256;
    int32_t peak;
};
struct AudioStatsSnapshot {
    AudioTapStats taps[4];
    uint64_t render_count, skip_count, underrun_count;
    int32_t render_b_max, render_b_min;
    uint64_t mute_count, unmute_count;
    uint64_t event_total;
};
void audio_stats_snapshot(AudioStatsSnapshot* out);
uint64_t audio_event_total();
uint32_t audio_event_copy(HostAudioEvent* out, uint32_t n);   // the newest n, oldest first

void audio_buffer_target_enable(int flag);
bool audio_buffer_target_enabled();
bool set_audio_buffer_target(int ms);
int audio_buffer_target_ms(int fallback);
int audio_buffer_telemetry_enable(int flag);
bool audio_buffer_telemetry_on();
