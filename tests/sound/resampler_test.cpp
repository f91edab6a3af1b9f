// The audio resampler: configuration errors, priming, the rate controller
// holding its target under a wandering producer, overflow and underrun.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sound/output/resampler.h"

namespace {

// These tests drive the resampler through its C interface with synthetic stereo input and check
// the samples, counters and ring contents that result. Each test takes a default configuration
// with its own rates and target, initialises a resampler held by a guard object, then pushes and
// pulls by hand. No clock is involved: time passes only as frames go in and out, so results repeat
// exactly. Several checks read the ring and positions directly and therefore depend on the
// internal layout, not just on the public calls.
AudioResamplerConfig config(double in, double out, double target) {
    AudioResamplerConfig c;
    audio_resampler_defaults(&c);
    c.input_rate = in;
    c.output_rate = out;
    c.target_ms = target;
    return c;
}

// The destructor releases the resampler on every way out of a test, including the early return of
// a failed ASSERT. The braces zero the struct first, because destroy also runs after an init that
// was refused.
struct Owned {
    AudioResampler r{};
    ~Owned() { audio_resampler_destroy(&r); }
};

// Makes interleaved stereo with the same value in both channels. Passing the count of frames
// already sent as start continues the sine's phase, so consecutive bursts join without a jump.
std::vector<int16_t> tone(int frames, double freq, double rate, int start = 0) {
    std::vector<int16_t> f(2 * frames);
    for (int i = 0; i < frames; i++) {
        const int16_t v = static_cast<int16_t>(10000 * std::sin(2 * M_PI * freq * (start + i) / rate));
        f[2 * i] = f[2 * i + 1] = v;
    }
    return f;
}

TEST(Resampler, ConfigurationErrors) {
    struct Case {
        const char* what;
        void (*edit)(AudioResamplerConfig&);
        int code;
    };
    const Case cases[] = {
        {"defaults", [](AudioResamplerConfig&) {}, 0},
        {"three channels", [](AudioResamplerConfig& c) { c.channels = 3; }, 2},
        {"odd taps", [](AudioResamplerConfig& c) { c.taps = 31; }, 3},
        {"two taps", [](AudioResamplerConfig& c) { c.taps = 2; }, 3},
        {"eight phases", [](AudioResamplerConfig& c) { c.phases = 8; }, 4},
        {"zero input rate", [](AudioResamplerConfig& c) { c.input_rate = 0; }, 5},
        {"negative output rate", [](AudioResamplerConfig& c) { c.output_rate = -1; }, 5},
    };
    for (const Case& c : cases) {
        // A fresh configuration per case keeps one edit from leaking into the next, so each code
        // comes from a single bad field.
        AudioResamplerConfig cfg = config(44100, 48000, 70);
        c.edit(cfg);
        Owned o;
        EXPECT_EQ(audio_resampler_init(&o.r, &cfg), c.code) << c.what;
    }
    AudioResamplerConfig cfg = config(44100, 48000, 70);
    EXPECT_EQ(audio_resampler_init(nullptr, &cfg), 1);
}

TEST(Resampler, PrimesToTheTargetBeforePlaying) {
    Owned o;
    AudioResamplerConfig cfg = config(44100, 44100, 70);
    ASSERT_EQ(audio_resampler_init(&o.r, &cfg), 0);
    const std::vector<int16_t> in = tone(3000, 441, 44100);
    audio_resampler_push(&o.r, in.data(), 3000);   // 68 ms: below the target
    std::vector<int16_t> out(2 * 256);
    audio_resampler_pull(&o.r, out.data(), 256);
    for (int16_t v : out) ASSERT_EQ(v, 0);
    // Silence while priming is not an underrun; only running dry after playback has started
    // counts.
    EXPECT_EQ(audio_resampler_stats(&o.r).underruns, 0u);
    // 3200 frames are 72.6 ms, just past the 70 ms target, so the next pull must produce sound.
    const std::vector<int16_t> more = tone(200, 441, 44100, 3000);
    audio_resampler_push(&o.r, more.data(), 200);
    audio_resampler_pull(&o.r, out.data(), 256);
    int peak = 0;
    for (int16_t v : out) peak = std::max(peak, std::abs(static_cast<int>(v)));
    // A 441 Hz period is 100 frames, so 256 frames hold more than two full swings of the 10000
    // amplitude.
    EXPECT_GT(peak, 5000);
    // Equal rates inside the dead band leave the step at exactly 1.
    EXPECT_EQ(o.r.step, 1.0);
}

TEST(Resampler, HoldsItsTargetUnderAWanderingProducer) {
    Owned o;
    AudioResamplerConfig cfg = config(44100, 48000, 70);
    ASSERT_EQ(audio_resampler_init(&o.r, &cfg), 0);
    // The producer runs 0.3 % fast for a while, then 0.3 % slow, in
    // VBlank-sized bursts; the device pulls 512 frames at a time.
    double produced = 0, wanted = 0;
    int start = 0;
    std::vector<int16_t> out(2 * 512);
    double worst = 0;
    for (int tick = 0; tick < 3000; tick++) {
        const double drift = tick < 1500 ? 1.003 : 0.997;
        wanted += 512.0 * 44100 / 48000 * drift;
        // Truncation leaves the fraction in wanted for later ticks. At 1.003 a tick adds about
        // 471.8 frames: the first burst is 471, the second 472.
        const int n = static_cast<int>(wanted - produced);
        if (n > 0) {
            const std::vector<int16_t> in = tone(n, 440, 44100, start);
            audio_resampler_push(&o.r, in.data(), n);
            start += n;
            produced += n;
        }
        audio_resampler_pull(&o.r, out.data(), 512);
        // The first 401 ticks are left out so that priming and settling do not count as error.
        if (tick > 400) worst = std::max(worst, std::fabs(audio_resampler_fill_ms(&o.r) - 70));
    }
    const AudioResamplerStats st = audio_resampler_stats(&o.r);
    EXPECT_EQ(st.underruns, 0u);
    EXPECT_EQ(st.overflow_drops, 0u);
    EXPECT_LT(worst, 25.0) << "the fill stays near 70 ms";
}

TEST(Resampler, OverflowDropsTheOldestFramesOneByOne) {
    Owned o;
    AudioResamplerConfig cfg = config(44100, 48000, 70);
    ASSERT_EQ(audio_resampler_init(&o.r, &cfg), 0);
    // With 50 frames over capacity, the drop count expected below works out to 52 - half.
    const int n = static_cast<int>(o.r.capacity) + 50;
    const std::vector<int16_t> in = tone(n, 440, 44100);
    audio_resampler_push(&o.r, in.data(), n);
    const AudioResamplerStats st = audio_resampler_stats(&o.r);
    const double ahead = static_cast<double>(o.r.write) - o.r.read;
    EXPECT_LE(ahead, static_cast<double>(o.r.capacity - 1));
    // The read position starts at half - 1: the first drop comes that much later.
    EXPECT_EQ(st.overflow_drops, static_cast<uint64_t>(n) - (o.r.capacity - 1 + (o.r.half - 1)));
    EXPECT_EQ(st.pushed, static_cast<uint64_t>(n));
}

// The frames a full ring gives up are the oldest: after an overflow it holds
// the newest input, in order, up to the last frame pushed.
TEST(Resampler, OverflowKeepsTheNewestFrames) {
    Owned o;
    AudioResamplerConfig cfg = config(44100, 48000, 70);
    ASSERT_EQ(audio_resampler_init(&o.r, &cfg), 0);
    const int n = static_cast<int>(o.r.capacity) + 50;
    std::vector<int16_t> ramp(2 * n);
    // Each value is its frame's index, wrapped at 30000 to fit 16 bits, so a stored sample tells
    // which input frame it came from.
    for (int i = 0; i < n; i++) ramp[2 * i] = ramp[2 * i + 1] = static_cast<int16_t>(i % 30000);
    audio_resampler_push(&o.r, ramp.data(), n);
    // Positions count frames since the start, so the modulo finds the slot; each slot holds two
    // floats, and the left one is scaled back to 16-bit units.
    auto at = [&](uint64_t frame) { return o.r.ring[(frame % o.r.capacity) * 2] * 32768.0f; };
    EXPECT_FLOAT_EQ(at(o.r.write - 1), float((n - 1) % 30000)) << "the last frame pushed is kept";
    // The read position can be fractional, so rounding up gives the first whole frame still held:
    // 51 here, as n is capacity + 50.
    const uint64_t oldest = static_cast<uint64_t>(std::ceil(o.r.read));
    EXPECT_EQ(oldest, static_cast<uint64_t>(n) - (o.r.capacity - 1));
    EXPECT_FLOAT_EQ(at(oldest), float(oldest % 30000)) << "the oldest kept frame is the input's at that place";
}

TEST(Resampler, DrainingCountsOneUnderrunAndFadesOut) {
    Owned o;
    AudioResamplerConfig cfg = config(44100, 44100, 20);
    ASSERT_EQ(audio_resampler_init(&o.r, &cfg), 0);
    // 1000 frames exceed the 882 that make 20 ms, so playback starts at once; the constant level
    // makes the later gain directly readable.
    std::vector<int16_t> in(2 * 1000, 12000);
    audio_resampler_push(&o.r, in.data(), 1000);
    std::vector<int16_t> out(2 * 2000);
    audio_resampler_pull(&o.r, out.data(), 2000);
    EXPECT_EQ(audio_resampler_stats(&o.r).underruns, 1u);
    // The last frame is held while the gain ramps to 0 over 3 ms (132 frames).
    const int drained = 1000 - 2 * o.r.half + 1;   // the first frame without its full window
    // Ten frames into the ramp the level is about 11093; the tolerance of 200 allows roughly two
    // gain steps of 91.
    EXPECT_NEAR(out[2 * (drained + 10)], 12000 * (1 - 10.0 / 132.3), 200);
    EXPECT_EQ(out[2 * (drained + 140)], 0);
    EXPECT_EQ(out[2 * 1999], 0);
    EXPECT_EQ(o.r.started, 0) << "waits for the target again";
}

TEST(Resampler, RefillCrossFadesFromTheNewestFrame) {
    Owned o;
    AudioResamplerConfig cfg = config(44100, 44100, 20);
    ASSERT_EQ(audio_resampler_init(&o.r, &cfg), 0);
    std::vector<int16_t> in(2 * 1500, 8000);
    audio_resampler_push(&o.r, in.data(), 1500);
    std::vector<int16_t> out(2 * 100);
    audio_resampler_pull(&o.r, out.data(), 100);
    EXPECT_EQ(audio_resampler_refill(&o.r), 1.0);
    EXPECT_EQ(o.r.fade_length, 132);
    // Silent input leaves only the fading old frame in the ring, so the stored values show the
    // fade weights themselves.
    std::vector<int16_t> quiet(2 * 200, 0);
    audio_resampler_push(&o.r, quiet.data(), 200);
    const float* ring = o.r.ring;
    // 1500 frames have been written so far, so the first frame pushed after the refill lands in
    // this slot.
    const uint64_t first = (1500 % o.r.capacity) * 2;
    EXPECT_NEAR(ring[first] * 32768, 8000, 0.5) << "starts from the newest frame";
    EXPECT_NEAR(ring[first + 2] * 32768, 8000 * 131.0 / 132, 0.5);
    // Frame 140 lies past the 132-frame fade, so the silent input is stored unmixed.
    EXPECT_EQ(ring[((1500 + 140) % o.r.capacity) * 2], 0.0f);
}

}  // namespace
