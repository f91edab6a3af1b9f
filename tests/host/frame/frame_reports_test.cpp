// The host frame's audio-buffer line: only with the telemetry on and the
// resampler path playing, at most one a second of counter time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "core/cpu/cpu_state.h"
#include "framegen/vr/xr_bridge.h"
#include "framegen/vr/xr_front.h"
#include "host/glue/sdl_audio.h"
#include "host/frame/frame_reports.h"
#include "host/frame/host_frame.h"
#include "modules/overlay/overlay.h"
#include "render_gl/dynres/dynres.h"
#include "render_gl/gl/draw/gl_upload_stats.h"
#include "state/netplay/netplay_session.h"
#include "state/slots/requests.h"
#include "state/slots/slots.h"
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
    // The lines' times count from one second of the report clock, which the
    // perf diagnostics' tests also advance.
    report_now = 1000000;
    pace_set_clock(&kReportClock);
    audio_buffer_target_enable(1);   // the telemetry belongs to the buffer target
    audio_buffer_telemetry_enable(1);
    EXPECT_EQ(lines_of(1), "") << "no stream open";
    // The pump's counters run for the process: this start adds one bridge.
    const uint64_t bridges = audio_pump_counters().bridge_inits;
    sdl_audio_register();
    ASSERT_TRUE(audio_host_start(70));
    audio_buffer_telemetry_enable(0);
    EXPECT_EQ(lines_of(1), "") << "telemetry off";
    audio_buffer_telemetry_enable(1);
    const std::string first = lines_of(3);
    EXPECT_EQ(count_of(first, "audio-buffer time_ms="), 1u) << first;
    EXPECT_NE(first.find(" active_target_ms=70.0 fill_ms="), std::string::npos) << first;
    EXPECT_NE(first.find(" bridge_initializations=" + std::to_string(bridges + 1) + "\n"), std::string::npos) << first;
    report_now += 999999;
    EXPECT_EQ(lines_of(1), "") << "not a second yet";
    report_now += 1;
    const std::string second = lines_of(2);
    EXPECT_EQ(count_of(second, "audio-buffer time_ms=2000.0 "), 1u) << second;
    audio_buffer_telemetry_enable(0);
    audio_buffer_target_enable(0);
    audio_host_stop();
    pace_set_clock(nullptr);
}

}  // namespace

// ---- Readiness receipt ---------------------------------------------------------

namespace {

struct ReceiptEnv {
    kxtest::TempDir dir;
    std::filesystem::path file = dir.path() / "ready.json";
    ReceiptEnv(const char* slot) {
        setenv("PSX_OPENXR_READY_FILE", file.c_str(), 1);
        if (slot != nullptr)
            setenv("PSX_LOAD_SLOT", slot, 1);
        else
            unsetenv("PSX_LOAD_SLOT");
        ready_receipt_reset();
    }
    ~ReceiptEnv() {
        unsetenv("PSX_OPENXR_READY_FILE");
        unsetenv("PSX_LOAD_SLOT");
        ready_receipt_reset();
    }
    std::string frames(int n) {
        testing::internal::CaptureStderr();
        for (int i = 0; i < n; ++i) ready_receipt_frame();
        return testing::internal::GetCapturedStderr();
    }
};

}  // namespace

// A slot that is not 0..11 settles the request at once: the receipt says the
// start failed, and why.
TEST(ReadyReceipt, AnInvalidSlotIsPublishedAsAFailedStart) {
    for (const char* slot : {"12", "3x", "-1"}) {
        SCOPED_TRACE(slot);
        ReceiptEnv env(slot);
        env.frames(1);
        ASSERT_TRUE(std::filesystem::exists(env.file));
        const std::string text = kxtest::read_text(env.file);
        EXPECT_EQ(text.rfind("{\"schema\":2,\"ready\":0,\"error\":\"state_load_request_invalid\",\"frame\":", 0), 0u)
            << text;
        EXPECT_NE(text.find("\"openxr\":{\"session_generation\":0,"), std::string::npos) << text;
        EXPECT_NE(text.find(",\"savestate\":{\"generation\":"), std::string::npos) << text;
        EXPECT_EQ(text.back(), '\n');
        EXPECT_EQ(savestate_load_slot_report().slot, -1);
    }
}

// An existing path is never overwritten; without a request nothing is
// published while no OpenXR session runs: this machine has no OpenXR
// runtime, so switching VR on is refused and no ready receipt appears.
TEST(ReadyReceipt, ExistingPathRefusedAndNoXrNoReadyReceipt) {
    {
        ReceiptEnv env("12");
        kxtest::write_text(env.file, "keep");
        const std::string err = env.frames(2);
        EXPECT_NE(err.find("kestrelix: refusing existing OpenXR readiness path '" + env.file.string() + "'\n"),
                  std::string::npos)
            << err;
        EXPECT_EQ(kxtest::read_text(env.file), "keep");
    }
    {
        ReceiptEnv env(nullptr);
        setenv("XR_RUNTIME_JSON", "/nonexistent/kestrelix-no-runtime.json", 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(openxr_enable(1), 0);
        testing::internal::GetCapturedStderr();
        unsetenv("XR_RUNTIME_JSON");
        const std::string err = env.frames(3);
        XrBridgeState xr{};
        xr_mirror_state_copy(&xr);
        if (!xr.compiled) {
            EXPECT_NE(err.find("has no OpenXR back end"), std::string::npos) << err;
        }
        EXPECT_EQ(xr.running, 0u);
        EXPECT_FALSE(std::filesystem::exists(env.file));
        openxr_enable(0);
    }
}

// With VR enabled and a session running (the back end's state as a runtime
// would leave it), the receipt is ready once a frame of the current session
// has been submitted after the session began.
TEST(ReadyReceipt, ReadyOnceASessionSubmits) {
    ReceiptEnv env(nullptr);
    XrBridgeState& xr = xr_bridge_state();
    const XrBridgeState saved = xr;
    xr.compiled = xr.enabled = xr.initialized = xr.running = xr.tracking = 1;
    xr.session_generation = xr.submitted_session_generation = 1;
    xr.submitted = 5;
    env.frames(2);
    EXPECT_FALSE(std::filesystem::exists(env.file)) << "nothing submitted since the session began";
    xr.submitted = 6;
    env.frames(1);
    ASSERT_TRUE(std::filesystem::exists(env.file));
    const std::string text = kxtest::read_text(env.file);
    EXPECT_EQ(text.rfind("{\"schema\":2,\"ready\":1,\"error\":\"\",", 0), 0u) << text;
    EXPECT_NE(text.find("\"openxr\":{\"session_generation\":1,\"submitted_session_generation\":1,\"running\":1,"
                        "\"tracking\":1,\"submitted\":6,"),
              std::string::npos)
        << text;
    xr = saved;
}

// A staged load of a valid slot that then fails settles the request: the
// receipt reports the failed start instead of never appearing.
TEST(ReadyReceipt, AFailedLoadOfTheRequestedSlotIsPublished) {
    kxtest::TempDir states;
    savestate_bios_isolate_migrate(states.path().c_str(), 0x1234u, 0x80010000u, "openbios", 0);
    ReceiptEnv env("3");
    savestate_stage_env_load_slot();   // slot 3 has no file: the load is queued, then fails
    env.frames(2);
    EXPECT_FALSE(std::filesystem::exists(env.file)) << "the load has not run yet";
    CpuState cpu{};
    cpu.pc = 0x80010000u;
    savestate_safe_point(&cpu, cpu.pc);
    ASSERT_TRUE(savestate_take_load_failed_flag());
    env.frames(1);
    ASSERT_TRUE(std::filesystem::exists(env.file));
    EXPECT_EQ(kxtest::read_text(env.file).rfind("{\"schema\":2,\"ready\":0,\"error\":\"state_load_failed\",", 0), 0u)
        << kxtest::read_text(env.file);
}

// ---- Runtime perf diagnostics ------------------------------------------------------

namespace {

std::string perf_frames(int n, uint64_t step_us, std::string* err = nullptr) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (int i = 0; i < n; ++i) {
        ++host_frame_counter_value;
        report_now += step_us;
        perf_diag_frame();
    }
    const std::string e = testing::internal::GetCapturedStderr();
    if (err != nullptr) *err = e;
    return testing::internal::GetCapturedStdout();
}

struct PerfEnv {
    PerfEnv(const char* ms, const char* bench) {
        setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
        ms != nullptr ? setenv("PSX_RUNTIME_PERF_DIAG_MS", ms, 1) : unsetenv("PSX_RUNTIME_PERF_DIAG_MS");
        bench != nullptr ? setenv("PSX_BENCH_WINDOW", bench, 1) : unsetenv("PSX_BENCH_WINDOW");
        pace_set_clock(&kReportClock);
        perf_diag_reset();
        host_frame_counter_value = 0;
    }
    ~PerfEnv() {
        for (const char* v : {"PSX_RUNTIME_PERF_DIAG", "PSX_RUNTIME_PERF_DIAG_MS", "PSX_BENCH_WINDOW"}) unsetenv(v);
        perf_diag_reset();
        pace_set_clock(nullptr);
    }
};

}  // namespace

TEST(PerfDiag, IntervalAndBenchWindowChecks) {
    const struct {
        const char* ms;
        const char* bench;
        const char* header;
        const char* warning;
    } cases[] = {
        {nullptr, nullptr, "interval=5000 ms\n", ""},
        {"10", nullptr, "interval=250 ms\n", ""},
        {"9999999", "2:40", "interval=600000 ms, bench=2:40\n", ""},
        {"5s", nullptr, "interval=5000 ms\n", "kestrelix: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='5s'\n"},
        {nullptr, "5:5", "interval=5000 ms\n",
         "kestrelix: ignoring invalid PSX_BENCH_WINDOW='5:5' (expected start:end, start >= 1, end > start)\n"},
        {nullptr, "0:4", "interval=5000 ms\n",
         "kestrelix: ignoring invalid PSX_BENCH_WINDOW='0:4' (expected start:end, start >= 1, end > start)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        PerfEnv env(c.ms, c.bench);
        std::string err;
        const std::string out = perf_frames(1, 1000, &err);
        EXPECT_EQ(out, std::string("kestrelix: runtime perf diagnostics enabled: ") + c.header);
        EXPECT_EQ(err, c.warning);
    }
    unsetenv("PSX_RUNTIME_PERF_DIAG");
    perf_diag_reset();
    EXPECT_EQ(perf_frames(3, 1000000), "") << "off unless asked for";
}

// The first interval prints nothing; each one after it prints one cadence
// line; a benchmark window prints its line once, at its end frame.
TEST(PerfDiag, CadenceLinesAndBenchWindow) {
    PerfEnv env("250", "3:7");
    const std::string first = perf_frames(1, 1000);   // frame 1: header, the cadence's first snapshot
    EXPECT_EQ(count_of(first, "runtime cadence"), 0u) << first;
    // 50 ms a frame: 250 ms after the snapshot the first line comes (frame 6).
    const std::string out = perf_frames(9, 50000);   // frames 2..10
    EXPECT_EQ(count_of(out, "kestrelix: runtime cadence: guest=20.00 Hz, "), 1u) << out;
    EXPECT_EQ(count_of(out, "[BENCH] window=3:7 frames=4 wall_ms=200.000 "), 1u) << out;
    EXPECT_LT(out.find("runtime cadence"), out.find("[BENCH]")) << "the cadence line (frame 6) comes first: " << out;
    EXPECT_EQ(count_of(perf_frames(5, 50000), "runtime cadence"), 1u);
}

// The renderer's upload and present counters, the shard load times and the
// present accumulator reach the cadence line as rates and changes; the load
// wall's longest and last loads are the values at the line.
TEST(PerfDiag, CadenceLineCarriesTheRendererAndShardCounters) {
    PerfEnv env("1000", nullptr);
    perf_frames(1, 1000);  // the first snapshot
    // One second (ticks of 1 us): 4 upload batches of 3 rectangles and
    // 500,000 pixels, 20 ms converting, 10 ms sending; 30 ms drawing presents;
    // 250 ms presenting; two shard loads of 1.5 ms and 0.5 ms.
    for (int i = 0; i < 4; ++i) gl_upload_note(3, 500000, 5000, 2500);
    present_cost_add(2, 30000);
    perf_present_ticks += 250000;
    overlay_load_wall_note(1500);
    overlay_load_wall_note(500);
    const std::string out = perf_frames(10, 100000);
    EXPECT_EQ(count_of(out, "GL upload=4.0 calls/s 12.0 rect/s 2.00 Mpix/s, cpu=20.0 tex=10.0 draw=30.0 ms/s;"), 1u)
        << out;
    EXPECT_EQ(count_of(out, " canonical=250.0 "), 1u) << out;
    EXPECT_EQ(count_of(out, "load_wall=2.0 ms max="), 1u) << out;
    EXPECT_EQ(count_of(out, " last=0.5 ms;"), 1u) << out;
    // The next second has none of them: the rates and changes fall to 0.
    const std::string quiet = perf_frames(10, 100000);
    EXPECT_EQ(count_of(quiet, "GL upload=0.0 calls/s 0.0 rect/s 0.00 Mpix/s, cpu=0.0 tex=0.0 draw=0.0 ms/s;"), 1u)
        << quiet;
    EXPECT_EQ(count_of(quiet, " canonical=0.0 "), 1u) << quiet;
    EXPECT_EQ(count_of(quiet, "load_wall=0.0 ms max="), 1u) << quiet;
}

// ---- Present gaps ------------------------------------------------------------------

namespace {
uint32_t gap_now = 1000;
uint32_t gap_ms() { return gap_now; }
bool gap_present() { return true; }
double gap_period() { return 16.0; }
}  // namespace

// The 95th percentile is the sample at (n x 95 - 95) / 100 of the sorted
// gaps; every read takes the samples away.
TEST(PresentGaps, PercentileAndMaximumOfTheSampledGaps) {
    setenv("PSX_NETPLAY_TIMING", "1", 1);
    netplay_session_reset();
    NetplayHost h = netplay_host();
    h.sdl_ms = gap_ms;
    h.catchup_present = gap_present;
    h.frame_period_ms = gap_period;
    netplay_host_install(&h);
    uint32_t p95 = 7, max = 7;
    present_gap_stats(&p95, &max);
    EXPECT_EQ(p95, 0u);
    EXPECT_EQ(max, 0u);
    auto sample = [](const std::vector<uint32_t>& gaps) {
        ASSERT_TRUE(netplay_catchup());   // the first present only starts the clock
        for (uint32_t g : gaps) {
            gap_now += g;
            ASSERT_TRUE(netplay_catchup());
        }
        gap_now += 1000;
    };
    const struct {
        std::vector<uint32_t> gaps;
        uint32_t p95, max;
    } cases[] = {
        {{40}, 40, 40},
        {{17, 90, 20, 33}, 33, 90},   // index (4 x 95 - 95) / 100 = 2
    };
    for (const auto& c : cases) {
        netplay_session_reset();
        sample(c.gaps);
        present_gap_stats(&p95, &max);
        EXPECT_EQ(p95, c.p95);
        EXPECT_EQ(max, c.max);
        present_gap_stats(&p95, &max);
        EXPECT_EQ(max, 0u) << "the samples were taken";
    }
    std::vector<uint32_t> twenty;
    for (uint32_t i = 0; i < 20; ++i) twenty.push_back(40 - i);   // 40 .. 21
    netplay_session_reset();
    sample(twenty);
    present_gap_stats(&p95, &max);
    EXPECT_EQ(p95, 39u);   // sorted 21..40, index 18
    EXPECT_EQ(max, 40u);
    netplay_host_install(nullptr);
    unsetenv("PSX_NETPLAY_TIMING");
    netplay_session_reset();
}
