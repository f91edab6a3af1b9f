// AudioResampler: the ring between the emulation thread, which pushes
// 44100 Hz frames once per VBlank, and the audio device's thread, which pulls
// at the device rate. Polyphase windowed-sinc (Blackman) interpolation, with
// a small PI controller steering the read rate so the buffered amount holds
// near a target latency. No locking of its own: the caller serialises push
// and pull.
#pragma once

#include <cstdint>

struct AudioResamplerConfig {
    int32_t channels;
    double input_rate, output_rate;
    int32_t taps, phases;
    double target_ms, max_ms;
    double kp, ki, max_correction;
    double smoothing_ms, slew_pct_per_s, dead_band_ms;
    double unused_a, unused_b;
};
void audio_resampler_defaults(AudioResamplerConfig* config);

struct AudioResamplerStats {
    uint64_t pushed, pulled, underruns, overflow_drops;
    double fill_ms, correction;
};

struct AudioResampler {
    AudioResamplerConfig config;
    int32_t half;
    float* coefficients;
    float* ring;
    uint64_t capacity;
    uint64_t write;
    double read;
    double step;
    double smoothed_error, correction, integral;
    double gain;
    int32_t started;
    float last[2];
    float fade_from[2];
    int32_t fade_counter, fade_length;
    AudioResamplerStats stats;
};

// 0 on success; 1 null argument, 2 channels, 3 taps, 4 phases, 5 rate, 6/7 allocation.
int audio_resampler_init(AudioResampler* r, const AudioResamplerConfig* config);
void audio_resampler_destroy(AudioResampler* r);
void audio_resampler_push(AudioResampler* r, const int16_t* frames, int32_t count);
void audio_resampler_pull(AudioResampler* r, int16_t* out, int32_t count);
double audio_resampler_refill(AudioResampler* r);
double audio_resampler_fill_ms(const AudioResampler* r);
AudioResamplerStats audio_resampler_stats(const AudioResampler* r);
