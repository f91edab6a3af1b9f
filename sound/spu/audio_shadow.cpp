/*
 * Records what went into each output sample while the integer mixer runs, then mixes it again in
 * float at the end of the chunk. The order is begin_chunk, the captures for each sample, then
 * spu_shadow, which builds the second mix, feeds both mixes to the comparator and overwrites the
 * frames only while the comparator is active. The comparator judges level envelopes over long
 * windows, first correcting a steady gain mismatch and then voting. All state is file-level, so
 * only one mixer at a time can use it.
 */
#include "sound/spu/audio_shadow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sound/spu/spu_internal.h"

namespace {

// Sizes the tap arrays and the mix buffer, so sample indexes and chunk counts must stay within it.
constexpr uint32_t kChunk = 2048;
constexpr int kWindow = 1024;
// Points compared at each lag: 968 plus the largest lag, 56, is exactly kWindow.
constexpr int kPoints = 968;

struct VoiceTap {
    float x[4];   // x[p-1], x[p], x[p+1], x[p+2]
    float fraction, level, volume_left, volume_right;
};
struct SampleTap {
    uint32_t voices;
    float main_left, main_right;
    bool enabled;
};
VoiceTap voice_taps[kChunk][kAllVoices];
SampleTap sample_taps[kChunk];

// -1 means not decided yet; the next spu_shadow_enabled call then settles it as 0 or 1.
int decision = -1;   // cached enable decision
bool float_switch = false;

struct Comparator {
    float canon[2], shadow[2];   // level followers
    uint32_t decimation;
    float window[kWindow][4];    // canon L, canon R, shadow L, shadow R
    int filled;
    float gain;
    bool calibrated, active;
    uint32_t bad, streak, required_good, degradations, windows;
    float ratios[3];
    int ratio_count, attempts;
    char reason[160];
    bool reason_waiting;
    bool cd_guard;
    uint64_t cd_pushed_seen;
    uint32_t cd_fill_at_start;
};
Comparator cmp;

// Starts a fresh window but keeps the learned gain and the required streak, so CD input does not
// force a new calibration. Clearing `active` is left to the caller.
void comparator_reset() {
    const float gain = cmp.gain;
    const uint32_t required = cmp.required_good, degradations = cmp.degradations;
    const bool calibrated = cmp.calibrated;
    std::memset(cmp.canon, 0, sizeof cmp.canon);
    std::memset(cmp.shadow, 0, sizeof cmp.shadow);
    cmp.decimation = 0;
    cmp.filled = 0;
    cmp.bad = cmp.streak = 0;
    cmp.gain = gain;
    cmp.required_good = required;
    cmp.degradations = degradations;
    cmp.calibrated = calibrated;
}

float mean(int col) {
    double s = 0;
    for (int i = 0; i < kWindow; i++) s += cmp.window[i][col];
    return static_cast<float>(s / kWindow);
}

// The normalised cross-correlation of canon channel `ch` with the shadow
// channel delayed by `lag` windows; 1 when the canon levels are flat.
double correlation(int ch, int lag) {
    double mc = 0, ms = 0;
    for (int i = 0; i < kPoints; i++) {
        mc += cmp.window[i][ch];
        ms += cmp.window[i + lag][2 + ch];
    }
    mc /= kPoints;
    ms /= kPoints;
    double cov = 0, vc = 0, vs = 0;
    for (int i = 0; i < kPoints; i++) {
        const double a = cmp.window[i][ch] - mc, b = cmp.window[i + lag][2 + ch] - ms;
        cov += a * b;
        vc += a * a;
        vs += b * b;
    }
    if (vc / kPoints <= 1e-10) return 1.0;
    if (vs <= 0) return 0.0;
    return cov / std::sqrt(vc * vs);
}

void judge_window() {
    cmp.windows++;
    const float t = (mean(0) + mean(1)) / 2;
    // Too quiet to judge (about 66 on the 16-bit scale): neither the streak nor the bad count
    // changes.
    if (t < 0.002f) return;
    const float u = (mean(2) + mean(3)) / 2 / t;
    double c = -1;
    for (int lag = 0; lag <= 56; lag += 2) c = std::max(c, (correlation(0, lag) + correlation(1, lag)) / 2);

    // Well-correlated windows that are only off in level go to calibration and do not vote. Ratios
    // of 0.50, 0.52 and 0.48 lie within 10% of their mean, 0.50, so a gain of 1 becomes 2. This
    // happens once, and after six attempts such windows vote like the others.
    if (!cmp.calibrated && cmp.attempts < 6 && c >= 0.7 && u >= 0.2f && u <= 5.0f && (u < 0.85f || u > 1.15f)) {
        cmp.attempts++;
        cmp.ratios[cmp.ratio_count % 3] = u;
        cmp.ratio_count++;
        if (cmp.ratio_count >= 3) {
            const float m = (cmp.ratios[0] + cmp.ratios[1] + cmp.ratios[2]) / 3;
            bool close = true;
            for (float r : cmp.ratios) close = close && std::fabs(r - m) <= 0.1f * m;
            if (close) {
                cmp.gain = std::clamp(cmp.gain / m, 0.25f, 4.0f);
                cmp.calibrated = true;
            }
        }
        return;
    }
    const bool good = c >= 0.5 && u >= 0.55f && u <= 1.6f;
    if (cmp.active) {
        if (!good) {
            // A bad window adds one to the count and a good one takes one away; a bad window that
            // finds it at 2 ends the shadow's use. Each such drop doubles the good streak needed
            // to return: 1, 2, 4, up to 16.
            if (cmp.bad >= 2) {
                cmp.active = false;
                cmp.streak = 0;
                cmp.required_good = std::min(2 * cmp.required_good, 16u);
                cmp.degradations++;
                std::snprintf(cmp.reason, sizeof cmp.reason,
                              "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                              c, static_cast<double>(u));
                cmp.reason_waiting = true;
            }
            cmp.bad++;
        } else if (cmp.bad > 0) {
            cmp.bad--;
        }
    } else if (good) {
        if (++cmp.streak >= cmp.required_good) {
            cmp.active = true;
            cmp.bad = 0;
        }
    } else {
        cmp.streak = 0;
    }
}

void feed(float canon_l, float canon_r, float shadow_l, float shadow_r) {
    // Followers with a time constant of about 133 samples. Comparing levels rather than waveforms
    // tolerates the different interpolation of the two mixes.
    cmp.canon[0] += (std::fabs(canon_l) - cmp.canon[0]) * 0.0075f;
    cmp.canon[1] += (std::fabs(canon_r) - cmp.canon[1]) * 0.0075f;
    cmp.shadow[0] += (std::fabs(shadow_l) - cmp.shadow[0]) * 0.0075f;
    cmp.shadow[1] += (std::fabs(shadow_r) - cmp.shadow[1]) * 0.0075f;
    // Keeps one point in 64, so a full window spans 65536 samples, about 1.5 s at 44100 Hz.
    if (++cmp.decimation % 64 != 0) return;
    float* w = cmp.window[cmp.filled++];
    w[0] = cmp.canon[0];
    w[1] = cmp.canon[1];
    w[2] = cmp.shadow[0];
    w[3] = cmp.shadow[1];
    if (cmp.filled == kWindow) {
        judge_window();
        cmp.filled = 0;
    }
}

// Gives x[1] at f = 0 and x[2] at f = 1, so the curve runs unbroken from one sample pair to the
// next.
inline float catmull_rom(const float* x, float f) {
    return (((1.5f * x[1] - 0.5f * x[0] - 1.5f * x[2] + 0.5f * x[3]) * f +
             (2.0f * x[2] - 2.5f * x[1] + x[0] - 0.5f * x[3])) * f +
            (0.5f * x[2] - 0.5f * x[0])) * f +
           x[1];
}

}  // namespace

void spu_set_float_shadow(bool on) {
    float_switch = on;
    decision = -1;
}

bool spu_shadow_enabled() {
    if (decision < 0) {
        // When set, the variable overrides the switch, and only its first character counts. The
        // zero test is needed because strchr also matches the terminator.
        const char* v = std::getenv("PSX_AUDIO_SHADOW");
        if (v != nullptr)
            decision = v[0] != 0 && std::strchr("OTYoty1", v[0]) != nullptr;
        else
            decision = float_switch;
    }
    return decision != 0;
}

void spu_shadow_reset() {
    std::memset(&cmp, 0, sizeof cmp);
    // These two cannot start at zero: a zero gain would mute the shadow mix, and a zero
    // requirement would stay zero when doubled.
    cmp.gain = 1.0f;
    cmp.required_good = 1;
    decision = -1;
    spu_shadow_enabled();
    std::memset(sample_taps, 0, sizeof sample_taps);
}

void spu_shadow_status(SpuShadowStatus* out) {
    if (out == nullptr) return;
    out->enabled = spu_shadow_enabled();
    out->active = cmp.active;
    out->windows = cmp.windows;
    out->bad_windows = cmp.bad;
    out->good_streak = cmp.streak;
    out->required_good = cmp.required_good;
    out->degradations = cmp.degradations;
    out->gain = cmp.gain;
    std::memcpy(out->reason, cmp.reason, sizeof out->reason);
}

// Must run before the chunk is mixed, so that CD frames used up during the chunk are still noticed
// afterwards.
void spu_shadow_begin_chunk() {
    uint64_t pushed, dropped, underruns;
    cd_audio_counters(cmp.cd_fill_at_start, pushed, dropped, underruns);
}

void spu_shadow_capture_voice(uint32_t sample, const int16_t* block, int32_t position, uint32_t counter,
                              int32_t level, int32_t volume_left, int32_t volume_right) {
    SampleTap& s = sample_taps[sample];
    VoiceTap& v = voice_taps[sample][s.voices++];
    for (int k = 0; k < 4; k++) {
        // Stays within the block's 28 samples by repeating the edge: position 0 reads indexes 0,
        // 0, 1, 2 and position 27 reads 26, 27, 27, 27.
        const int32_t i = std::clamp(position - 1 + k, 0, 27);
        v.x[k] = block[3 + i];
    }
    v.fraction = static_cast<float>(counter) / 4096.0f;
    v.level = static_cast<float>(level);
    // Halved to suit the 16384 divisors in spu_shadow: 32767 becomes 16383, just under 1.0.
    v.volume_left = static_cast<float>(volume_left / 2);
    v.volume_right = static_cast<float>(volume_right / 2);
}

void spu_shadow_capture_sample(uint32_t sample, int32_t main_left, int32_t main_right, bool enabled) {
    SampleTap& s = sample_taps[sample];
    s.main_left = static_cast<float>(main_left / 2);
    s.main_right = static_cast<float>(main_right / 2);
    s.enabled = enabled;
}

void spu_shadow(int16_t* frames, uint32_t count) {
    if (!spu_shadow_enabled() || count == 0) {
        // Every path through here zeroes the voice counts, because the captures append; counts
        // left over would push the next chunk's voices past the end of their row.
        for (uint32_t k = 0; k < count && k < kChunk; k++) sample_taps[k].voices = 0;
        return;
    }
    uint32_t fill;
    uint64_t pushed, dropped, underruns;
    cd_audio_counters(fill, pushed, dropped, underruns);
    // CD input fed this chunk: frames waiting before or after it, or pushed since the last one.
    const bool cd = (spu_reg(R_SPUCNT) & 1) && (cmp.cd_fill_at_start > 0 || fill > 0 || pushed != cmp.cd_pushed_seen);
    cmp.cd_pushed_seen = pushed;
    if (cd) {
        if (!cmp.cd_guard) {
            // Done once on entering CD input. The shadow then has to earn its good streak again
            // after the CD stops, but the required length does not grow.
            comparator_reset();
            cmp.active = false;
            std::snprintf(cmp.reason, sizeof cmp.reason, "CD/XA input uses the complete canonical mix");
            std::fputs("[spu_shadow] CD/XA input: canonical mix immediately\n", stderr);
            cmp.cd_guard = true;
        }
        for (uint32_t k = 0; k < count; k++) sample_taps[k].voices = 0;
        return;
    }
    cmp.cd_guard = false;
    const bool was_active = cmp.active;
    static float mix[kChunk][2];
    for (uint32_t k = 0; k < count; k++) {
        SampleTap& s = sample_taps[k];
        float l = 0, r = 0;
        if (s.enabled) {
            for (uint32_t i = 0; i < s.voices; i++) {
                const VoiceTap& v = voice_taps[k][i];
                const float x = catmull_rom(v.x, v.fraction) * v.level / 32768.0f;
                l += x * v.volume_left / 16384.0f;
                r += x * v.volume_right / 16384.0f;
            }
            // Brings 16-bit units to the ±1 range: a sample of 16384 with level, volumes and gain
            // near full ends up near 0.5.
            const float scale = cmp.gain / 32768.0f;
            l *= s.main_left / 16384.0f * scale;
            r *= s.main_right / 16384.0f * scale;
        }
        s.voices = 0;
        mix[k][0] = l;
        mix[k][1] = r;
        // `frames` still holds the canon mix here. Overwriting waits for the second loop, so the
        // shadow is never compared with its own output, and a verdict reached mid-chunk applies to
        // the whole chunk.
        feed(frames[2 * k] / 32768.0f, frames[2 * k + 1] / 32768.0f, l, r);
    }
    if (!cmp.active && was_active && cmp.reason_waiting) {
        std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 %s\n", cmp.reason);
        cmp.reason_waiting = false;
    }
    if (!cmp.active) return;
    for (uint32_t k = 0; k < count; k++) {
        // The clamp comes before the cast because converting an out-of-range float to int16_t is
        // undefined.
        frames[2 * k] = static_cast<int16_t>(std::clamp(mix[k][0] * 32768.0f, -32768.0f, 32767.0f));
        frames[2 * k + 1] = static_cast<int16_t>(std::clamp(mix[k][1] * 32768.0f, -32768.0f, 32767.0f));
    }
}
