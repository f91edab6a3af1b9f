// The host audio path on SDL's dummy and disk drivers: the pump's decisions,
// the taps and events, the buffer target, and what a player would hear
// captured by the disk driver and measured with sox.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/test_util.h"
#include "host/glue/sdl_audio.h"
#include "sound/output/audio_device.h"
#include "sound/output/audio_taps.h"
#include "sound/output/host_audio.h"
#include "sound/output/resampler.h"
#include "spu_fixture.h"

using namespace spu_test;

namespace {

// Chooses the driver and the legacy switch for the next start.
void use_driver(const char* driver, bool legacy, const std::string& file = "") {
    setenv("SDL_AUDIODRIVER", driver, 1);
    if (!file.empty()) setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    if (legacy)
        setenv("KESTRELIX_AUDIO_LEGACY", "1", 1);
    else
        unsetenv("KESTRELIX_AUDIO_LEGACY");
    audio_legacy_mode_reread();
}

class HostAudio : public ::testing::Test {
protected:
    void SetUp() override {
        sdl_audio_register();
        reset();
        audio_stats_reset();
        audio_set_mode(0);
        audio_set_fade_frames(0);
    }
    void TearDown() override {
        audio_host_stop();
        unsetenv("KESTRELIX_AUDIO_LEGACY");
        audio_legacy_mode_reread();
    }
};

// The SPU playing a constant level from the CD input: every output frame is
// (level * 0x7FFE) >> 15 on both sides.
void constant_output(int16_t level, uint32_t frames) {
    reg_w(0x1AA, 0x8001);
    reg_w(0x180, 0x3FFF);
    reg_w(0x182, 0x3FFF);
    reg_w(0x1B0, 0x7FFF);
    reg_w(0x1B2, 0x7FFF);
    std::vector<int16_t> cd(2 * frames, level);
    spu_push_cd_audio(cd.data(), static_cast<int32_t>(frames));
}

std::vector<HostAudioEvent> events_of(uint16_t kind) {
    std::vector<HostAudioEvent> all(4096);
    all.resize(audio_event_copy(all.data(), 4096));
    std::vector<HostAudioEvent> out;
    for (const HostAudioEvent& e : all)
        if (e.kind == kind) out.push_back(e);
    return out;
}

std::vector<int16_t> read_capture(const std::filesystem::path& p) {
    const std::vector<uint8_t> bytes = kxtest::read_file(p);
    std::vector<int16_t> s(bytes.size() / 2);
    if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2);  // an empty capture has no buffer
    return s;
}

// sox's view of a raw 44100 Hz stereo capture: the strongest frequency of
// its power spectrum (left channel) and the RMS level.
struct SoxStat {
    double frequency = 0, rms = 0;
};
SoxStat sox_stat(const std::filesystem::path& p) {
    const kxtest::RunResult r = kxtest::run_command({"sox", "-t", "raw", "-r", "44100", "-e", "signed", "-b", "16",
                                                     "-c", "2", p.string(), "-n", "remix", "1", "stat", "-freq"},
                                                    true);
    SoxStat s;
    double best = -1;
    size_t at = 0;
    while (at < r.out.size()) {
        size_t end = r.out.find('\n', at);
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(at, end - at);
        at = end + 1;
        double f, power;
        char extra;
        if (std::sscanf(line.c_str(), "%lf %lf %c", &f, &power, &extra) == 2 && power > best) {
            best = power;
            s.frequency = f;
        }
        if (line.rfind("RMS     amplitude:", 0) == 0) s.rms = std::atof(line.c_str() + line.find(':') + 1);
    }
    return s;
}

void wait_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The levels counted many frames at a time equal a frame-by-frame count,
// whatever the chunk's length (the last frames past a multiple of four) and
// at the edges of a sample's range: -32768, 256 against 257, one side only.
TEST_F(HostAudio, TapLevelsEqualAFrameByFrameCount) {
    const int16_t edges[] = {0, 1, -1, 255, 256, -256, 257, -257, 32767, -32767, -32768};
    std::vector<int16_t> frames;
    uint32_t seed = 7;
    for (int16_t a : edges)
        for (int16_t b : edges) frames.insert(frames.end(), {a, b});
    for (int i = 0; i < 300; ++i) {
        seed = seed * 1103515245u + 12345u;
        frames.push_back(int16_t(seed >> 16));
        frames.push_back(int16_t(i % 5 == 0 ? 0 : seed >> 8));
    }
    const int32_t all = int32_t(frames.size() / 2);
    for (int32_t count : {1, 3, 4, 5, 7, 8, 121, all}) {
        audio_stats_reset();
        uint64_t nonzero = 0, above = 0;
        int32_t peak = 0;
        for (int32_t f = 0; f < count; ++f) {
            const int32_t m = std::max(std::abs(int32_t(frames[2 * f])), std::abs(int32_t(frames[2 * f + 1])));
            nonzero += m != 0;
            above += m > 256;
            peak = std::max(peak, m);
        }
        // Fed in two pieces: the counts add up and the peak carries over.
        const int32_t first = count / 2;
        audio_tap_feed(TAP_SPU_OUT, frames.data(), first);
        audio_tap_feed(TAP_SPU_OUT, frames.data() + 2 * first, count - first);
        AudioStatsSnapshot s;
        audio_stats_snapshot(&s);
        EXPECT_EQ(s.taps[TAP_SPU_OUT].total, uint64_t(count)) << count;
        EXPECT_EQ(s.taps[TAP_SPU_OUT].nonzero, nonzero) << count;
        EXPECT_EQ(s.taps[TAP_SPU_OUT].above_256, above) << count;
        EXPECT_EQ(s.taps[TAP_SPU_OUT].peak, peak) << count;
    }
}

TEST_F(HostAudio, TapsCountLevelsAndTheBufferTargetTakesStepsOfFive) {
    const int16_t frames[6] = {0, -300, 0, 0, 100, 50};
    audio_tap_feed(TAP_CD_IN, frames, 3);
    AudioStatsSnapshot s;
    audio_stats_snapshot(&s);
    EXPECT_EQ(s.taps[1].total, 3u);
    EXPECT_EQ(s.taps[1].nonzero, 2u);
    EXPECT_EQ(s.taps[1].above_256, 1u);
    EXPECT_EQ(s.taps[1].peak, 300);
    audio_tap_feed(7, frames, 3);
    audio_tap_feed(0, nullptr, 3);
    EXPECT_EQ(audio_tap_rate(9), 44100);

    const struct {
        int ms;
        bool ok;
    } cases[] = {{175, true}, {177, false}, {185, false}, {20, true}, {15, false}, {180, true}};
    for (const auto& c : cases) EXPECT_EQ(set_audio_buffer_target(c.ms), c.ok) << c.ms;
    audio_buffer_target_enable(1);
    EXPECT_EQ(audio_buffer_target_ms(50), 180);
    audio_buffer_target_enable(0);
    audio_buffer_target_enable(1);
    EXPECT_EQ(audio_buffer_target_ms(50), 70) << "disabling forgets the chosen target";
    audio_buffer_target_enable(0);
    EXPECT_EQ(audio_buffer_target_ms(50), 50);
}

TEST_F(HostAudio, LegacyPathSkipsAFullQueueButDrainsTheRing) {
    use_driver("dummy", true);
    ASSERT_TRUE(audio_host_start(70));
    audio_stream_set_paused(1);
    audio_stream_clear();
    std::vector<uint8_t> queued(40000, 0);
    ASSERT_EQ(audio_stream_put(queued.data(), 40000), 0);
    constant_output(1000, 500);
    advance(500);
    audio_pump(false);
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_EQ(audio_stream_queued_bytes(), 40000);
    ASSERT_FALSE(events_of(HA_SKIP).empty());
    EXPECT_EQ(events_of(HA_SKIP).back().a, 40000);
    // The legacy fill is bytes x 1000 / 176400: under a second still counts.
    AudioBufferStats st;
    audio_buffer_stats(&st);
    EXPECT_FALSE(st.bridge);
    EXPECT_EQ(st.fill_ms, 226.0);

    audio_stream_clear();
    advance(3000);
    audio_pump(false);
    const std::vector<HostAudioEvent> render = events_of(HA_RENDER);
    ASSERT_FALSE(render.empty());
    EXPECT_EQ(render.back().a, 2048) << "3000 waiting frames are cut to the newest 2048";
    EXPECT_EQ(audio_stream_queued_bytes(), 2048 * 4);
}

TEST_F(HostAudio, ModesSilenceAndDiscard) {
    use_driver("dummy", true);
    ASSERT_TRUE(audio_host_start(70));
    audio_stream_set_paused(1);
    audio_stream_clear();
    const uint64_t discarded_before = audio_pump_counters().discarded;   // counted for the whole run
    constant_output(1000, 2000);
    audio_set_mode(1);
    advance(700);
    audio_pump_hook();
    EXPECT_EQ(spu_output_available(), 0u) << "muted: nothing enters the output ring";
    EXPECT_EQ(audio_stream_queued_bytes(), 0);
    audio_set_mode(2);
    advance(700);
    audio_pump_hook();
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_EQ(audio_stream_queued_bytes(), 0);
    ASSERT_EQ(events_of(HA_SINK_DROP).size(), 1u);
    EXPECT_EQ(events_of(HA_SINK_DROP)[0].a, 700);
    EXPECT_EQ(audio_pump_counters().discarded - discarded_before, 700u);
}

TEST_F(HostAudio, FadeInOverTwoPumpsIsHeardOnTheCapturedStream) {
    kxtest::TempDir dir;
    const auto file = dir / "fade.raw";
    use_driver("disk", true, file.string());
    ASSERT_TRUE(audio_host_start(70));
    audio_stream_set_paused(1);
    audio_stream_clear();
    constant_output(20000, 2500);
    audio_set_fade_frames(1764);
    advance(1000);
    audio_pump(false);
    advance(1000);
    audio_pump(false);
    EXPECT_EQ(audio_fade_frames(), 0);
    audio_stream_set_paused(0);
    // The disk driver writes at the device's pace, which a busy machine
    // slows: wait (up to a generous bound) until the capture holds the
    // 2000 frames measured below, rather than for a fixed time.
    const auto captured_enough = [&] {
        const std::vector<int16_t> c = read_capture(file);
        size_t nz = 0;
        while (nz < c.size() && c[nz] == 0) nz++;
        return nz < c.size() && c.size() - nz + 2 >= 2u * 2000;
    };
    for (int i = 0; i < 500 && !captured_enough(); i++) wait_ms(10);
    audio_host_stop();
    const std::vector<int16_t> all = read_capture(file);
    // The device may have played silence before the stream was paused: our
    // frames start one before the first sound (frame 0 has gain 0).
    size_t first = 0;
    while (first < all.size() && all[first] == 0) first++;
    ASSERT_GE(first, 2u);
    const std::vector<int16_t> s(all.begin() + static_cast<std::ptrdiff_t>(first - 2), all.end());
    ASSERT_GE(s.size(), 2u * 2000);
    const int16_t full = static_cast<int16_t>((((20000 * 0x7FFF) >> 15) * 0x7FFE) >> 15);
    const struct {
        int frame;
        int16_t value;
    } points[] = {
        {0, 0},
        {882, static_cast<int16_t>(full * (1.0f - static_cast<float>(1764 - 882) / 1764))},
        {1000, static_cast<int16_t>(full * (1.0f - static_cast<float>(764) / 1764))},
        {1763, static_cast<int16_t>(full * (1.0f - 1.0f / 1764))},
        {1764, full},
        {1999, full},
    };
    for (const auto& p : points) {
        EXPECT_EQ(s[2 * p.frame], p.value) << p.frame;
        EXPECT_EQ(s[2 * p.frame + 1], p.value) << p.frame;
    }
}

// A looping one-block ADPCM sine (28 samples a period) on voice 0: at pitch
// 0x1000 it sounds at 44100 / 28 = 1575 Hz, at 0x0800 at 787.5 Hz.
void sine_voice(uint16_t pitch) {
    upload(0x1000, sine_block(0x07));
    reg_w(0x1AA, 0xC000);
    reg_w(0x180, 0x3FFF);
    reg_w(0x182, 0x3FFF);
    reg_w(0x00, 0x3FFF);
    reg_w(0x02, 0x3FFF);
    reg_w(0x04, pitch);
    reg_w(0x06, 0x1000 / 8);
    reg_w(0x08, 0x000F);
    reg_w(0x188, 1);
}

TEST_F(HostAudio, PlayedVoicesReachTheDeviceAtTheirPitch) {
    const struct {
        bool legacy;
        uint16_t pitch;
        double hz;
    } cases[] = {{true, 0x1000, 1575.0}, {false, 0x0800, 787.5}};
    for (const auto& c : cases) {
        reset();
        kxtest::TempDir dir;
        const auto file = dir / "tone.raw";
        use_driver("disk", c.legacy, file.string());
        ASSERT_TRUE(audio_host_start(50));
        EXPECT_EQ(audio_bridge_active(), !c.legacy);
        sine_voice(c.pitch);
        // Half a second of emulated time in VBlank-sized steps, at about
        // the pace the device plays it.
        for (int frame = 0; frame < 30; frame++) {
            advance(735);
            audio_pump(false);
            wait_ms(16);
        }
        wait_ms(120);
        audio_host_stop();
        const SoxStat st = sox_stat(file);
        EXPECT_GT(st.rms, 0.1) << c.legacy;
        EXPECT_NEAR(st.frequency, c.hz, c.hz * 0.03) << c.legacy;
        EXPECT_GT(audio_tap_total(TAP_DEVICE), 0u);
    }
}

// SDL finding no driver, and no device registered at all (a program without
// the host): the start fails and the pump still renders and drains.
TEST_F(HostAudio, WithoutADeviceThePumpStillDrains) {
    for (const bool registered : {true, false}) {
        use_driver(registered ? "nosuchdriver" : "dummy", false);
        audio_register_device(registered ? sdl_audio_device() : nullptr);
        EXPECT_FALSE(audio_host_start(70)) << registered;
        constant_output(1000, 100);
        advance(100);
        audio_pump(false);
        EXPECT_EQ(spu_output_available(), 0u) << registered;
        EXPECT_EQ(audio_stream_id(), 0u) << registered;
        EXPECT_EQ(audio_stream_put(nullptr, 0), -1) << registered;
    }
}

}  // namespace
