// The host audio mode: turbo runs and their fade-in, the movie-skip mute with
// its fade-out and delayed fade-in, and the catch-up rule, on SDL's dummy
// audio driver.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <vector>

#include "core/time/clock.h"
#include "host/glue/sdl_audio.h"
#include "host/speed/audio_mode.h"
#include "sound/output/audio_taps.h"
#include "sound/output/host_audio.h"
#include "sound/output/resampler.h"
#include "sound/spu/spu.h"

namespace {

// Collects the logged events of one kind, oldest position first as the copy delivers them. Reading
// leaves the log as it was, so a test can call this repeatedly: first for the count, then for a
// field of the same event.
std::vector<HostAudioEvent> events_of(uint16_t kind) {
    std::vector<HostAudioEvent> all(1024);
    // The copy gets room for 1024 events and returns how many it wrote; shrinking to that count
    // keeps blank entries out of the filter below.
    all.resize(audio_event_copy(all.data(), 1024));
    std::vector<HostAudioEvent> out;
    for (const HostAudioEvent& e : all)
        if (e.kind == kind) out.push_back(e);
    return out;
}

// Runs the audio mode without a real sound device. Mode 0 is normal output, 1 is the movie mute
// and 2 is turbo; the tests drive it one frame at a time and check both the mode and the logged
// events.
class AudioMode : public ::testing::Test {
protected:
    void SetUp() override {
        // SDL reads this variable when its audio starts, so it must be set before any test calls
        // audio_host_start.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        sdl_audio_register();
        unsetenv("KESTRELIX_AUDIO_LEGACY");
        audio_legacy_mode_reread();
        sched_cycle_counter = 0;
        spu_init();
        audio_stats_reset();
        audio_mode_reset();
        audio_mode_set_turbo_sink_enabled(0);
        audio_buffer_target_enable(0);
        audio_set_mode(0);
        audio_set_fade_frames(0);
    }
    void TearDown() override {
        audio_host_stop();
        audio_buffer_target_enable(0);
        audio_mode_set_pacer(0, 0);
    }
    // One emulated frame of SPU output, then the host's decision.
    void frame(bool turbo_input, bool boost, bool movie) {
        // 735 samples of 768 cycles each are 564480 cycles, and 60 such frames make 44100 samples.
        // The counter moves first, so the frame's output is already due when the mode is decided.
        sched_cycle_counter += 735 * 768;
        audio_mode_frame(turbo_input, false, boost, movie);
    }
};

TEST_F(AudioMode, TurboRunsStartMutedAndEndWithAFadeIn) {
    struct Case {
        const char* what;
        bool target_enabled, sink_enabled, turbo_input, boost, bridge;
        int32_t fade_after;
    };
    const Case cases[] = {
        {"turbo audio sink during boost, no stream", false, true, false, true, false, 1764},
        {"turbo input with the buffer target", true, false, true, false, false, 1764},
        {"turbo input on the resampler path", true, false, true, false, true, 0},
    };
    // The cases share one test body, so each runs SetUp and TearDown itself to start with an empty
    // event log. The fixture's own calls still surround the whole test.
    for (const Case& c : cases) {
        SetUp();
        if (c.bridge) {
            ASSERT_TRUE(audio_host_start(70)) << c.what;
        }
        audio_buffer_target_enable(c.target_enabled);
        audio_mode_set_turbo_sink_enabled(c.sink_enabled);
        frame(c.turbo_input, c.boost, false);
        // A second turbo frame shows that the start event marks the run and is not repeated for
        // each frame in it.
        frame(c.turbo_input, c.boost, false);
        EXPECT_EQ(audio_get_mode(), 2) << c.what;
        EXPECT_EQ(audio_mode_turbo_sink_active(), 1) << c.what;
        ASSERT_EQ(events_of(HA_MUTE).size(), 1u) << c.what << ": one start event per run";
        EXPECT_EQ(events_of(HA_MUTE)[0].b, 2);
        frame(false, false, false);
        EXPECT_EQ(audio_get_mode(), 0) << c.what;
        ASSERT_EQ(events_of(HA_UNMUTE).size(), 1u) << c.what;
        EXPECT_EQ(events_of(HA_UNMUTE)[0].a, c.fade_after) << c.what;
        EXPECT_EQ(events_of(HA_UNMUTE)[0].b, 2);
        TearDown();
    }
    // Boost alone without the sink, and turbo input without the target, are normal frames.
    frame(true, true, false);
    // This relies on the state left by the loop: TearDown switches the buffer target off, but the
    // sink stays as the last case set it. A case with the sink enabled must therefore not be
    // placed last.
    EXPECT_EQ(audio_get_mode(), 0);
}

TEST_F(AudioMode, MovieSkipFadesOutMutesAndFadesInEightFramesLater) {
    spu_reg_write(0x1F801DAA, 0x8000);
    sched_cycle_counter += 3000 * 768;   // plenty of output waiting
    // With 3000 samples added before the frame and 735 by it, the backlog exceeds 1764, so the cap
    // and not a lack of samples sets the fade length.
    frame(false, false, true);
    ASSERT_EQ(events_of(HA_MUTE).size(), 1u);
    EXPECT_EQ(events_of(HA_MUTE)[0].a, 1764) << "at most 40 ms fade out";
    EXPECT_EQ(events_of(HA_MUTE)[0].b, 0);
    EXPECT_EQ(audio_get_mode(), 1);
    frame(false, false, true);
    EXPECT_EQ(events_of(HA_MUTE).size(), 1u) << "the fade-out happens once";
    // Frames 0 to 7 without a movie stay muted and log nothing; the ninth, after the loop, brings
    // the fade-in.
    for (int k = 0; k < 8; k++) {
        frame(false, false, false);
        EXPECT_EQ(audio_get_mode(), 1) << k;
        EXPECT_TRUE(events_of(HA_UNMUTE).empty()) << k;
    }
    frame(false, false, false);
    ASSERT_EQ(events_of(HA_UNMUTE).size(), 1u);
    EXPECT_EQ(events_of(HA_UNMUTE)[0].a, 1764);
    EXPECT_EQ(events_of(HA_UNMUTE)[0].b, 0);
    EXPECT_EQ(audio_get_mode(), 0);
}

TEST_F(AudioMode, CatchUpArmsAfterLateUnderrunsAndActsOnlyWhenFull) {
    ASSERT_TRUE(audio_host_start(50));
    // With the device paused, its callback does not drain the resampler, so the test alone decides
    // the fill level and the underrun count.
    audio_stream_set_paused(1);
    audio_buffer_target_enable(1);
    AudioResampler* r = audio_bridge_resampler();
    ASSERT_NE(r, nullptr);
    // An underrun: the device drained what there was.
    std::vector<int16_t> pcm(2 * 4000, 100);
    std::vector<int16_t> out(2 * 8000);
    // The resampler is shared with the audio callback, so pushes and pulls are made under the
    // stream lock.
    audio_stream_lock();
    audio_resampler_push(r, pcm.data(), 4000);
    // 8000 frames are asked for and only 4000 were pushed, which counts as one underrun.
    audio_resampler_pull(r, out.data(), 8000);
    audio_stream_unlock();
    ASSERT_EQ(r->stats.underruns, 1u);
    // Two periods late.
    const double period_ms = 16.7;
    // 0.0334 s is two periods of 16.7 ms, turned into counter ticks; the 1000 ticks taken off
    // below place the time just beyond that limit.
    const uint64_t late = static_cast<uint64_t>(static_cast<double>(SDL_GetPerformanceFrequency()) * 0.0334);
    audio_mode_set_pacer(SDL_GetPerformanceCounter() - late - 1000, period_ms);
    frame(false, false, false);
    EXPECT_TRUE(audio_mode_catch_up_armed());
    EXPECT_EQ(audio_get_mode(), 0) << "armed, but the buffer is below its target";
    audio_stream_lock();
    audio_resampler_push(r, pcm.data(), 4000);
    audio_stream_unlock();
    frame(false, false, false);
    EXPECT_EQ(audio_get_mode(), 2) << "armed and full: the pump drains in turbo";
    // A forced fast-forward disarms it.
    audio_mode_frame(false, true, false, false);
    EXPECT_FALSE(audio_mode_catch_up_armed());
}

}  // namespace
