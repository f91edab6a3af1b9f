// The host frame's audio-buffer line: only with the telemetry on and the
// resampler path playing, at most one a second of counter time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/frame/frame_reports.h"
#include "render_gl/present/timing/present_cadence.h"
#include "sound/output/audio_taps.h"
#include "sound/output/host_audio.h"

namespace {

uint64_t report_now = 1000000;
uint64_t report_counter() { return report_now; }
uint64_t report_frequency() { return 1000000; }
void report_sleep(uint64_t us) { report_now += us; }
const PaceClock kReportClock{report_counter, report_frequency, report_sleep};

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string lines_of(int calls) {
    testing::internal::CaptureStderr();
    for (int i = 0; i < calls; ++i) audio_buffer_report_frame();
    return testing::internal::GetCapturedStderr();
}

TEST(FrameReports, AudioBufferLineOnceASecond) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("KESTRELIX_AUDIO_LEGACY");
    audio_legacy_mode_reread();
    pace_set_clock(&kReportClock);
    audio_buffer_target_enable(1);   // the telemetry belongs to the buffer target
    audio_buffer_telemetry_enable(1);
    EXPECT_EQ(lines_of(1), "") << "no stream open";
    ASSERT_TRUE(audio_host_start(70));
    audio_buffer_telemetry_enable(0);
    EXPECT_EQ(lines_of(1), "") << "telemetry off";
    audio_buffer_telemetry_enable(1);
    const std::string first = lines_of(3);
    EXPECT_EQ(count_of(first, "audio-buffer time_ms="), 1u) << first;
    EXPECT_NE(first.find(" active_target_ms=70.0 fill_ms="), std::string::npos) << first;
    EXPECT_NE(first.find(" bridge_initializations=1\n"), std::string::npos) << first;
    report_now += 999999;
    EXPECT_EQ(lines_of(1), "") << "not a second yet";
    report_now += 1;
    EXPECT_EQ(count_of(lines_of(2), "audio-buffer time_ms=2000.0 "), 1u);
    audio_buffer_telemetry_enable(0);
    audio_buffer_target_enable(0);
    audio_host_stop();
    pace_set_clock(nullptr);
}

}  // namespace
