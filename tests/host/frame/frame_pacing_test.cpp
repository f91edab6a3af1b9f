// The frame pacer and the present cadence on an injected clock: deadlines,
// catch-up and re-anchoring, the console rate held over 600 frames, the
// fast-forward factor, and the swap interval and cadence line per panel.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include "gpu/ports/gpu.h"
#include "host/frame/frame_pacer.h"
#include "host/frame/frame_present.h"
#include "host/controls/host_events.h"
#include "host/frame/host_frame.h"
#include "host/session/host_state.h"
#include "render_gl/present/present.h"
#include "render_gl/present/timing/present_cadence.h"
#include "state/netplay/netplay_library.h"
#include "state/netplay/netplay_session.h"

namespace {

// A microsecond counter: sleeping advances it, and every read costs a tick
// so that the pacer's final spin ends.
uint64_t fake_now = 0;
uint64_t fake_counter() { return ++fake_now; }
uint64_t fake_frequency() { return 1000000; }
void fake_sleep(uint64_t us) { fake_now += us; }
const PaceClock kFakeClock{fake_counter, fake_frequency, fake_sleep};

class FramePacing : public ::testing::Test {
protected:
    void SetUp() override {
        fake_now = 1000000;
        pace_set_clock(&kFakeClock);
    }
    void TearDown() override { pace_set_clock(nullptr); }
};

TEST_F(FramePacing, DeadlinesCatchUpBelowTwelvePeriodsAndReAnchorBeyond) {
    const double period_ms = 16.0;
    const uint64_t period = 16000;
    const struct {
        const char* name;
        int64_t offset;      // start of the wait relative to the deadline
        bool waits;          // sleeps until the deadline
        bool re_anchors;     // the next deadline counts from now
    } cases[] = {
        {"early", -8000, true, false},
        {"on time", 0, false, false},
        {"11 periods late", 11 * 16000, false, false},
        {"12 periods late", 12 * 16000, false, true},
    };
    for (const auto& c : cases) {
        FramePacer pacer;
        pacer.deadline = 5000000;
        fake_now = static_cast<uint64_t>(static_cast<int64_t>(pacer.deadline) + c.offset);
        const uint64_t start = fake_now;
        pacer_wait(pacer, period_ms);
        if (c.waits) {
            EXPECT_GE(fake_now, 5000000u) << c.name;
            EXPECT_LT(fake_now, 5000000u + 50) << c.name;
        } else {
            EXPECT_LT(fake_now - start, 10u) << c.name;
        }
        if (c.re_anchors) {
            EXPECT_GE(pacer.deadline, start + period) << c.name;
            EXPECT_LT(pacer.deadline, start + period + 10) << c.name;
        } else {
            EXPECT_EQ(pacer.deadline, 5000000u + period) << c.name;
        }
    }
    // No deadline yet: the pacer anchors to now without waiting.
    FramePacer fresh;
    const uint64_t start = fake_now;
    pacer_wait(fresh, period_ms);
    EXPECT_LT(fake_now - start, 10u);
    EXPECT_GE(fresh.deadline, start + period);
}

// Frames of uneven length (and one long stall) still average the console's
// period: the cadence follows the deadlines, not the work.
TEST_F(FramePacing, HoldsTheConsoleRateOver600Frames) {
    const struct {
        const char* name;
        double period_ms;
        double speed;
    } cases[] = {
        {"NTSC", kNtscFramePeriodMs, 1.0},
        {"PAL", kPalFramePeriodMs, 1.0},
        {"NTSC at 2.5x", kNtscFramePeriodMs, 2.5},
    };
    for (const auto& c : cases) {
        FramePacer pacer;
        const double period_ms = c.period_ms / c.speed;
        pacer_wait(pacer, period_ms);
        const uint64_t start = fake_now;
        uint32_t seed = 12345;
        for (int frame = 0; frame < 600; frame++) {
            seed = seed * 1103515245u + 12345u;
            // Work of 0..80 % of a frame, and a stall of five frames at 300.
            fake_now += static_cast<uint64_t>(period_ms * 1000 * ((seed >> 16) % 80) / 100.0);
            if (frame == 300) fake_now += static_cast<uint64_t>(period_ms * 5000);
            pacer_wait(pacer, period_ms);
        }
        const double elapsed_ms = static_cast<double>(fake_now - start) / 1000.0;
        const double expected_ms = 600 * period_ms;
        EXPECT_NEAR(elapsed_ms / expected_ms, 1.0, 0.005) << c.name << ": " << elapsed_ms << " ms";
    }
}

TEST_F(FramePacing, ChunkedSleepWaitsAtMostOnePeriod) {
    const uint64_t period = 16000;
    const uint64_t start = fake_now;
    const uint64_t waited = pace_sleep_chunked(start + 10 * period, 1000000, period);
    EXPECT_GE(waited, period);
    EXPECT_LT(waited, period + 10);
    EXPECT_EQ(pace_sleep_chunked(fake_now - 5, 1000000, period), 0u);  // already past
    EXPECT_EQ(pace_sleep_chunked(0, 1000000, period), 0u);
}

// The host frame with the fast-forward latch on (a hidden window on SDL's
// dummy driver; presents are counted in the present log): one frame in ceil(speed) is presented, paced
// at the period divided by the speed; at max nothing waits and one in four
// is presented.
TEST_F(FramePacing, FastForwardPresentsOneFrameInCeilSpeed) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    const bool saved_headless = headless;
    headless = false;
    SDL_Window* window = SDL_CreateWindow("pacing", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    present_path.window = window;
    const double period_us = present_path.pacer_period_ms * 1000;
    const struct {
        const char* speed;
        int presented_of_12;
        double paced_periods;  // elapsed over 12 frames, in console periods
    } cases[] = {{"max", 3, 0.0}, {"2.5", 4, 12 / 2.5}, {"2", 6, 6.0}, {"4", 3, 3.0}};
    for (const auto& c : cases) {
        setenv("PSX_FAST_FORWARD_SPEED", c.speed, 1);
        reset_boot_counters();
        host_controls.fast_forward_latch = 1;
        const uint64_t presents = present_log_count();
        const uint64_t start = fake_now;
        int skipped = 0;
        for (int i = 0; i < 12; i++) skipped += host_frame().skipped ? 1 : 0;
        EXPECT_EQ(12 - skipped, c.presented_of_12) << c.speed;
        EXPECT_EQ(present_log_count() - presents, static_cast<uint64_t>(c.presented_of_12)) << c.speed;
        // The first wait only anchors the pacer: 11 paced frames follow it.
        const double elapsed = static_cast<double>(fake_now - start) / period_us;
        EXPECT_NEAR(elapsed, c.paced_periods * 11 / 12, 0.05) << c.speed;
    }
    unsetenv("PSX_FAST_FORWARD_SPEED");
    reset_boot_counters();
    headless = saved_headless;
    present_sdl_release();
    present_path.window = nullptr;
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// A 24-bit display whose vertical range changes is still being laid out for
// the three VBlanks after the change: the host frame presents nothing then
// (without calling the frame a skip) and shows the picture again after.
TEST_F(FramePacing, TheSettlingTwentyFourBitRangeIsNotPresented) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    const bool saved_headless = headless;
    headless = false;
    SDL_Window* window = SDL_CreateWindow("settling", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    present_path.window = window;
    reset_boot_counters();
    gpu_init();
    gpu_gp1_write(0x03000000u);                         // display on
    gpu_gp1_write(0x08000010u);                         // 24-bit
    gpu_gp1_write(0x07000000u | (256u << 10) | 16u);    // 240 lines
    gpu_gp1_write(0x07000000u | (240u << 10) | 16u);    // 224 lines: the range settles
    std::vector<int> shown, skipped;
    for (int i = 0; i < 5; ++i) {
        gpu_vblank();
        const uint64_t presents = present_log_count();
        skipped.push_back(host_frame().skipped ? 1 : 0);
        shown.push_back(static_cast<int>(present_log_count() - presents));
    }
    EXPECT_EQ(shown, (std::vector<int>{0, 0, 0, 1, 1}));
    EXPECT_EQ(skipped, (std::vector<int>{0, 0, 0, 0, 0}));
    gpu_init();
    headless = saved_headless;
    present_sdl_release();
    present_path.window = nullptr;
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST(FastForwardSpeed, EnvironmentAndSettingAsGiven) {
    const struct {
        const char* env;  // null: unset
        double setting;
        double speed;
    } cases[] = {
        {nullptr, 4.0, 4.0}, {"2.34", 4.0, 2.3}, {"17", 3.0, 3.0},  {"2x", 3.0, 3.0}, {"max", 3.0, -1},
        {"MAX", 3.0, -1},    {"0", 3.0, -1},     {"16", 3.0, 16.0}, {nullptr, 7.0, 5.0}, {nullptr, 0.2, 1.0},
        {nullptr, NAN, 4.0}, {"", 2.26, 2.3},
    };
    const double saved = fast_forward_speed_setting();
    for (const auto& c : cases) {
        if (c.env != nullptr) {
            setenv("PSX_FAST_FORWARD_SPEED", c.env, 1);
        } else {
            unsetenv("PSX_FAST_FORWARD_SPEED");
        }
        fast_forward_speed_setting() = c.setting;
        EXPECT_DOUBLE_EQ(fast_forward_speed(), c.speed) << (c.env ? c.env : "(unset)") << " / " << c.setting;
    }
    unsetenv("PSX_FAST_FORWARD_SPEED");
    fast_forward_speed_setting() = saved;
}

TEST(PresentCadence, PanelRefreshDecidesPacerSwapIntervalAndLine) {
    const PresentPathState saved = present_path;
    const struct {
        const char* name;
        bool pal;
        int vsync;
        double refresh;
        bool wsl;
        double pacer_ms;
        int swap;
        const char* line;
    } cases[] = {
        {"NTSC on 60 Hz", false, 1, 60.0, false, 1000.0 / 60, 1,
         "kestrelix: present cadence: driver vsync (60.0 Hz panel; wall-clock cap 16.6667 ms/frame)\n"},
        {"NTSC on 59 Hz", false, 1, 59.0, false, 1000.0 / 59, 1,
         "kestrelix: present cadence: driver vsync (59.0 Hz panel; wall-clock cap 16.9492 ms/frame)\n"},
        {"PAL on 60 Hz", true, 1, 60.0, false, kPalFramePeriodMs, 1,
         "kestrelix: present cadence: wall-clock pacer (20.1018 ms/frame); synchronized swaps on 60 Hz panel\n"},
        {"NTSC on 50 Hz", false, 1, 50.0, false, kNtscFramePeriodMs, 0,
         "kestrelix: present cadence: wall-clock pacer (16.7176 ms/frame); driver vsync off on 50 Hz panel\n"},
        {"vsync 2 on 144 Hz", false, 2, 144.0, false, kNtscFramePeriodMs, 0,
         "kestrelix: present cadence: wall-clock pacer (16.7176 ms/frame); driver vsync off on 144 Hz panel\n"},
        {"refresh unknown", false, 1, 0.0, false, kNtscFramePeriodMs, 0,
         "kestrelix: present cadence: wall-clock pacer (16.7176 ms/frame); driver vsync off (host refresh "
         "unknown)\n"},
        {"vsync off", false, 0, 60.0, false, 1000.0 / 60, 0,
         "kestrelix: present cadence: wall-clock pacer (16.6667 ms/frame)\n"},
        {"under WSL", false, 1, 60.0, true, 1000.0 / 60, 0,
         "kestrelix: present cadence: wall-clock pacer (16.6667 ms/frame); driver vsync off (under WSL)\n"},
    };
    unsetenv("PSX_HOST_REFRESH_HZ");
    unsetenv("PSX_HOST_REFRESH_MAX_HZ");
    uint32_t changes = 100;
    for (const auto& c : cases) {
        if (c.wsl) {
            unsetenv("PSX_TRUST_DRIVER_VSYNC");
            setenv("WSL_DISTRO_NAME", "test", 1);
        } else {
            setenv("PSX_TRUST_DRIVER_VSYNC", "1", 1);
        }
        host_vsync_untrusted_reset();
        present_path.vsync_mode = c.vsync;
        pacing_guest_standard(++changes, c.pal);
        pacing_take_host_refresh(0, c.refresh, c.refresh, 1);
        EXPECT_NEAR(present_path.pacer_period_ms, c.pacer_ms, 1e-9) << c.name;
        EXPECT_EQ(gl_vsync_decision(), c.swap) << c.name;
        EXPECT_EQ(present_cadence_line(), c.line) << c.name;
        unsetenv("WSL_DISTRO_NAME");
    }
    // A drift of 0.04 Hz on the same display changes nothing.
    setenv("PSX_TRUST_DRIVER_VSYNC", "1", 1);
    host_vsync_untrusted_reset();
    present_path.vsync_mode = 1;
    pacing_guest_standard(++changes, false);
    pacing_take_host_refresh(0, 60.0, 60.0, 1);
    pacing_take_host_refresh(0, 60.04, 60.04, 0);
    EXPECT_DOUBLE_EQ(present_path.host_refresh_hz, 60.0);
    EXPECT_NEAR(present_path.pacer_period_ms, 1000.0 / 60, 1e-9);
    unsetenv("PSX_TRUST_DRIVER_VSYNC");
    host_vsync_untrusted_reset();
    present_path = saved;
}

}  // namespace

// The FPS readout writes the rate into the window title; turning it off
// puts the title back as it was.
TEST_F(FramePacing, FpsReadoutOffRestoresTheWindowTitle) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    const bool saved_headless = headless;
    headless = false;
    SDL_Window* window = SDL_CreateWindow("Game title", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    present_path.window = window;
    if (fps_readout_state() != 0) fps_readout_toggle();
    fps_readout_toggle();
    ASSERT_EQ(fps_readout_state(), 1);
    fps_readout_frame();  // the interval starts, the title is kept
    fake_now += 2 * fake_frequency();
    fps_readout_frame();
    EXPECT_NE(std::string(SDL_GetWindowTitle(window)).find("Game title  [Game "), std::string::npos)
        << SDL_GetWindowTitle(window);
    fps_readout_toggle();
    EXPECT_EQ(fps_readout_state(), 0);
    EXPECT_STREQ(SDL_GetWindowTitle(window), "Game title");
    headless = saved_headless;
    present_path.window = nullptr;
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

namespace {
bool barrier = false;
}  // namespace

// With PSX_NETPLAY_TIMING the FPS line carries the netplay timing of the
// ticks measured in the interval; a pending shared state load holds the
// readout.
TEST_F(FramePacing, FpsReadoutWithNetplayTiming) {
    setenv("PSX_NETPLAY_TIMING", "1", 1);
    netplay_session_reset();
    NetplayLibrary lib = netplay_no_library();
    lib.active = [] { return true; };
    lib.state_barrier_pending = [] { return barrier; };
    netplay_library_install(&lib);
    const bool saved_headless = headless;
    headless = true;
    if (fps_readout_state() != 0) fps_readout_toggle();
    fps_readout_toggle();
    netplay_frame_tick(-1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));   // the guest's frame between two ticks
    netplay_frame_tick(-1);
    fps_readout_frame();   // the interval starts
    fake_now += 2 * fake_frequency();
    barrier = true;
    testing::internal::CaptureStderr();
    fps_readout_frame();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "held by the shared state load";
    barrier = false;
    testing::internal::CaptureStderr();
    fps_readout_frame();
    const std::string line = testing::internal::GetCapturedStderr();
    EXPECT_EQ(line.rfind("[FPS] game: ", 0), 0u) << line;
    const size_t guest = line.find(" | guest=");
    ASSERT_NE(guest, std::string::npos) << line;
    EXPECT_GE(std::stod(line.substr(guest + 9)), 19.0) << line;
    EXPECT_NE(line.find(" present_gap_p95=0 ms max=0 ms (n=1)\n"), std::string::npos) << line;
    fake_now += 2 * fake_frequency();
    testing::internal::CaptureStderr();
    fps_readout_frame();
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("guest="), std::string::npos) << "the totals were taken";
    fps_readout_toggle();
    headless = saved_headless;
    netplay_library_install(nullptr);
    unsetenv("PSX_NETPLAY_TIMING");
    netplay_session_reset();
}
