/*
 * Push turns 16-bit frames into floats in a ring, and pull reads them back at another rate,
 * weighting the input frames around a fractional position. Init builds the weight table and the
 * ring that both need. `write` counts the frames pushed and `read` is a position on the same
 * unwrapped scale, so their difference is the buffered amount, which pull steers towards the
 * target by nudging `step`. Playback starts once the target is reached and stops on an underrun,
 * with the gain ramped both ways.
 */
#include "sound/output/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

void audio_resampler_defaults(AudioResamplerConfig* c) {
    if (c == nullptr) return;
    *c = {2, 48000.0, 48000.0, 32, 512, 180.0, 280.0, 0.02, 0.0, 0.005, 75.0, 0.75, 1.0, 12.0, 235.0};
}

// Codes 1 to 5 leave `r` untouched. Past those checks the memset drops any buffers it held, so a
// live resampler must be destroyed first, and `c` must not point into `r`.
int audio_resampler_init(AudioResampler* r, const AudioResamplerConfig* c) {
    if (r == nullptr || c == nullptr) return 1;
    if (c->channels != 1 && c->channels != 2) return 2;
    if (c->taps < 4 || c->taps % 2 != 0) return 3;
    if (c->phases < 16) return 4;
    if (c->input_rate <= 0 || c->output_rate <= 0) return 5;
    std::memset(r, 0, sizeof *r);
    r->config = *c;
    const int taps = c->taps, phases = c->phases;
    r->half = taps / 2;
    r->coefficients = static_cast<float*>(std::calloc(static_cast<size_t>(taps) * phases, sizeof(float)));
    if (r->coefficients == nullptr) return 6;
    // The share of the input's bandwidth that is kept. A slower output shrinks it to hold aliasing
    // down: 48000 to 44100 gives 0.92 * 0.91875, about 0.845.
    const double cutoff = c->output_rate < c->input_rate ? 0.92 * c->output_rate / c->input_rate : 0.92;
    const double half = r->half;
    for (int i = 0; i < phases; i++) {
        float* row = &r->coefficients[static_cast<size_t>(i) * taps];
        double sum = 0;
        for (int j = 0; j < taps; j++) {
            // Distance in input frames from the read position to tap j: with 32 taps and phase 0,
            // j = 15 gives 0, the frame at floor(read).
            const double x = j - half + 1 - static_cast<double>(i) / phases;
            const double u = x / half;
            const double w = std::fabs(u) < 1
                                 ? 0.42 - 0.5 * std::cos(M_PI * (u + 1)) + 0.08 * std::cos(2 * M_PI * (u + 1))
                                 : 0.0;
            const double xc = x * cutoff;
            const double s = std::fabs(xc) < 1e-9 ? 1.0 : std::sin(M_PI * xc) / (M_PI * xc);
            row[j] = static_cast<float>(w * s * cutoff);
            sum += row[j];
        }
        // With a row sum of 1, a constant input keeps its level whichever phase is picked.
        if (sum > 1e-12)
            for (int j = 0; j < taps; j++) row[j] = static_cast<float>(row[j] / sum);
    }
    const double span_ms = std::max(c->target_ms + 40, c->max_ms);
    // With the defaults, 280 ms at 48000 Hz is 13440 frames; 32 taps and 2 more make 13474.
    r->capacity = static_cast<uint64_t>(std::floor(span_ms * c->input_rate / 1000)) + taps + 2;
    r->ring = static_cast<float*>(std::calloc(r->capacity * c->channels, sizeof(float)));
    if (r->ring == nullptr) {
        std::free(r->coefficients);
        r->coefficients = nullptr;
        return 7;
    }
    // Makes the first window begin at frame 0 instead of before it.
    r->read = r->half - 1;
    r->step = c->input_rate / c->output_rate;
    return 0;
}

void audio_resampler_destroy(AudioResampler* r) {
    if (r == nullptr) return;
    std::free(r->coefficients);
    std::free(r->ring);
    r->coefficients = nullptr;
    r->ring = nullptr;
}

void audio_resampler_push(AudioResampler* r, const int16_t* frames, int32_t count) {
    if (r == nullptr || r->ring == nullptr || frames == nullptr || count <= 0) return;
    const int ch = r->config.channels;
    for (int32_t i = 0; i < count; i++) {
        if (static_cast<double>(r->write) - r->read >= static_cast<double>(r->capacity - 1)) {
            r->read += 1;   // the oldest input is given up
            r->stats.overflow_drops++;
        }
        float* slot = &r->ring[(r->write % r->capacity) * ch];
        for (int c = 0; c < ch; c++) {
            float s = frames[i * ch + c] / 32768.0f;
            // The fade armed by refill: with a length of 144 the first frame pushed equals
            // `fade_from` and the last carries 143/144 of the new signal.
            if (r->fade_counter > 0)
                s = r->fade_from[c] +
                    (s - r->fade_from[c]) * (1.0f - static_cast<float>(r->fade_counter) / r->fade_length);
            slot[c] = s;
        }
        if (r->fade_counter > 0) r->fade_counter--;
        r->write++;
    }
    r->stats.pushed += static_cast<uint64_t>(count);
}

void audio_resampler_pull(AudioResampler* r, int16_t* out, int32_t count) {
    if (r == nullptr || out == nullptr || count <= 0) return;
    const AudioResamplerConfig& c = r->config;
    const int ch = c.channels;
    if (r->ring == nullptr) {
        std::memset(out, 0, static_cast<size_t>(count) * ch * sizeof(int16_t));
        return;
    }
    const double fill = audio_resampler_fill_ms(r);
    r->stats.fill_ms = fill;
    if (!r->started && fill >= c.target_ms) r->started = 1;

    // Relative error: 198 ms against a target of 180 gives 0.1, which once smoothed asks for 0.02
    // * 0.1 = 0.002, so reading runs 0.2% faster and drains the surplus.
    const double e = std::fabs(fill - c.target_ms) < c.dead_band_ms ? 0.0 : (fill - c.target_ms) / c.target_ms;
    const double dt = std::clamp(count * 1000.0 / c.output_rate, 0.1, 100.0);
    r->smoothed_error += (e - r->smoothed_error) * dt / (c.smoothing_ms + dt);
    const double p = c.kp * r->smoothed_error + r->integral;
    // The integral is held while the error pushes further past the limit; otherwise it would wind
    // up and overshoot later.
    const bool saturated = (p > c.max_correction && r->smoothed_error > 0) ||
                           (p < -c.max_correction && r->smoothed_error < 0);
    if (!saturated) {
        r->integral += r->smoothed_error * c.ki * dt / 1000;
        r->integral = std::clamp(r->integral, -c.max_correction, c.max_correction);
    }
    const double want = std::clamp(p, -c.max_correction, c.max_correction);
    // At 0.75% per second, a 10 ms pull moves the correction by at most 0.000075, so the pitch
    // glides.
    const double slew = (c.slew_pct_per_s / 100) * dt / 1000;
    r->correction += std::clamp(want - r->correction, -slew, slew);
    r->step = (1 + r->correction) * c.input_rate / c.output_rate;
    r->stats.correction = r->correction;

    const double ramp_step = 1.0 / (c.output_rate * 0.003);
    const int taps = c.taps, phases = c.phases;
    for (int32_t k = 0; k < count; k++) {
        const double fb = std::floor(r->read);
        const int64_t b = static_cast<int64_t>(fb);
        double target;
        // Frame b + half is the newest one the window reads, so it must have been pushed already.
        if (r->started && static_cast<double>(b + r->half) < static_cast<double>(r->write)) {
            const int phase = std::min(static_cast<int>(std::floor(phases * (r->read - fb))), phases - 1);
            const float* row = &r->coefficients[static_cast<size_t>(phase) * taps];
            // The window's frames, in at most two runs of the ring.
            const int64_t first = b - r->half + 1;
            const uint64_t start = static_cast<uint64_t>(first < 0 ? 0 : first) % r->capacity;
            // A start of 13460 in a ring of 13474 takes 14 taps here and the other 18 from slot 0.
            const int run = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(taps), r->capacity - start));
            float acc[2] = {0, 0};
            const float* src = &r->ring[start * ch];
            for (int j = 0; j < run; j++)
                for (int cc = 0; cc < ch; cc++) acc[cc] += row[j] * src[j * ch + cc];
            for (int j = run; j < taps; j++)
                for (int cc = 0; cc < ch; cc++) acc[cc] += row[j] * r->ring[(j - run) * ch + cc];
            for (int cc = 0; cc < ch; cc++) r->last[cc] = acc[cc];
            r->read += r->step;
            target = 1.0;
        } else {
            if (r->started) {
                r->stats.underruns++;
                r->started = 0;
            }
            // `read` stands still and `last` keeps its value, so the gain ramp fades out a held
            // sample over 3 ms instead of cutting it off.
            target = 0.0;
        }
        if (r->gain < target)
            r->gain = std::min(target, r->gain + ramp_step);
        else if (r->gain > target)
            r->gain = std::max(target, r->gain - ramp_step);
        for (int cc = 0; cc < ch; cc++) {
            const double v = std::clamp(r->last[cc] * r->gain * 32768.0, -32768.0, 32767.0);
            out[k * ch + cc] = static_cast<int16_t>(std::lround(v));
        }
    }
    r->stats.pulled += static_cast<uint64_t>(count);
}

// Returns the rate control to nominal without emptying the ring. If a whole window is still
// buffered, playback goes on and the next pushed frames fade in from the newest stored one,
// smoothing a jump in the input; otherwise output stops until the target is reached again.
double audio_resampler_refill(AudioResampler* r) {
    if (r == nullptr) return 0;
    const int64_t b = static_cast<int64_t>(std::floor(r->read));
    if (r->started && r->ring != nullptr && static_cast<double>(b + r->half) < static_cast<double>(r->write) &&
        r->write > 0) {
        const float* newest = &r->ring[((r->write - 1) % r->capacity) * r->config.channels];
        for (int c = 0; c < r->config.channels; c++) r->fade_from[c] = newest[c];
        r->fade_length = std::max(1, static_cast<int>(std::floor(r->config.input_rate * 0.003)));
        r->fade_counter = r->fade_length;
    } else {
        r->started = 0;
    }
    r->smoothed_error = r->correction = r->integral = 0;
    r->step = r->config.input_rate / r->config.output_rate;
    return r->step;
}

double audio_resampler_fill_ms(const AudioResampler* r) {
    if (r == nullptr || r->config.input_rate <= 0) return 0;
    // Negative just after init, when `read` is already ahead of `write`; hence the clamp to 0.
    const double d = static_cast<double>(r->write) - r->read;
    return std::max(0.0, d) * 1000 / r->config.input_rate;
}

AudioResamplerStats audio_resampler_stats(const AudioResampler* r) {
    AudioResamplerStats s{};
    if (r == nullptr) return s;
    s = r->stats;
    s.fill_ms = audio_resampler_fill_ms(r);
    return s;
}
