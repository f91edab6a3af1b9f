// The per-VBlank hook and the host frame while a netplay session runs,
// against a scripted double of the netplay library, in a hidden window on
// SDL's dummy video driver with the pacer on an injected clock: the library
// takes the frame's pad work and holds the guest in the tick; the hook then
// paces unless the library has frames due; while rollback re-simulates the
// last frame is shown again until the simulation tick advances; this
// player's own view is cut from the display; and closing the window or
// Escape ends the session.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>

#include "common/test_util.h"
#include "core/run/run_loop.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "host/frame/frame_pacer.h"
#include "host/frame/frame_present.h"
#include "host/frame/host_frame.h"
#include "host/glue/netplay_host.h"
#include "host/neighbours.h"
#include "host/pad/mod_pad.h"
#include "host/session/host_state.h"
#include "render_gl/present/images/present_image_ring.h"
#include "render_gl/present/present.h"
#include "render_gl/present/timing/present_cadence.h"
#include "tests/host/netplay_double.h"

namespace {

// The pacer's clock: a microsecond counter that sleeping advances.
uint64_t session_clock_now = 0;
uint64_t session_clock_counter() { return ++session_clock_now; }
uint64_t session_clock_frequency() { return 1000000; }
void session_clock_sleep(uint64_t us) { session_clock_now += us; }
const PaceClock kSessionClock{session_clock_counter, session_clock_frequency, session_clock_sleep};

void fill_rect(uint32_t colour, int x, int y, int w, int h) {
    gpu_gp0_write(0x02000000u | colour);
    gpu_gp0_write(uint32_t(y) << 16 | uint32_t(x));
    gpu_gp0_write(uint32_t(h) << 16 | uint32_t(w));
}

// VRAM's 320 x 240 at the origin on screen, the left half red and the right
// half green; 24-bit on request.
void show_halves(bool depth24) {
    gpu_gp0_write(0xE3000000);
    gpu_gp0_write(0xE4000000 | (511u << 10) | 1023u);
    gpu_gp0_write(0xE5000000);
    fill_rect(0x0000F8, 0, 0, 160, 240);
    fill_rect(0x00F800, 160, 0, 160, 240);
    gpu_gp1_write(0x03000000);                          // display on
    gpu_gp1_write(0x05000000);                          // display area at (0, 0)
    gpu_gp1_write(0x06000000 | 0x260u | 0xC60u << 12);  // standard horizontal range
    gpu_gp1_write(0x07000000 | 16u | 256u << 10);       // 240 lines
    gpu_gp1_write(depth24 ? 0x08000011 : 0x08000001);   // 320 wide
}

class NetplayFrame : public ::testing::Test {
protected:
    NetplayScript script;
    NetplayLibrary library;
    SDL_Window* window = nullptr;
    bool saved_headless = false;

    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("netplay", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        saved_headless = headless;
        headless = false;
        present_path.window = window;
        session_clock_now = 1000000;
        pace_set_clock(&kSessionClock);
        gpu_backend_select(0);
        gpu_reset(1);
        show_halves(false);
        reset_boot_counters();
        netplay_session_reset();
        script.active = true;
        netplay_script = &script;
        library = scripted_netplay();
        netplay_library_install(&library);
        netplay_set_return_to_lobby(true);
        netplay_host_attach();
    }
    void TearDown() override {
        netplay_library_install(nullptr);
        netplay_host_install(nullptr);
        netplay_set_own_view(false, nullptr);
        netplay_session_reset();
        cpu_clear_exit_request();
        reset_boot_counters();
        pace_set_clock(nullptr);
        headless = saved_headless;
        present_sdl_release();
        present_path.window = nullptr;
        SDL_DestroyWindow(window);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

TEST_F(NetplayFrame, TheLibraryTakesThePadsAndThePacerWaitsUnlessFramesAreDue) {
    const struct {
        const char* name;
        bool active, depth24, resimulating;
        int due;
        int host_frames, ticks, due_asked, consumed;
        bool paced;
    } cases[] = {
        {"offline", false, false, false, 2, 0, 0, 0, 0, true},
        {"session", true, false, false, 0, 1, 1, 1, 0, true},
        {"frames due", true, false, false, 2, 1, 1, 1, 1, false},
        {"24-bit display", true, true, false, 2, 1, 1, 0, 0, true},
        {"re-simulating", true, false, true, 2, 1, 1, 0, 0, false},
    };
    for (const auto& c : cases) {
        show_halves(c.depth24);
        script.calls.clear();
        script.active = c.active;
        script.resimulating = c.resimulating;
        script.frames_due = c.due;
        session_pacer.deadline = 0;
        host_vblank_hook();
        EXPECT_EQ(script.count("host_frame"), c.host_frames) << c.name;
        EXPECT_EQ(script.count("frame_ready"), c.ticks) << c.name;
        EXPECT_EQ(script.count("frames_due"), c.due_asked) << c.name;
        EXPECT_EQ(script.count("frames_consumed"), c.consumed) << c.name;
        EXPECT_EQ(session_pacer.deadline != 0, c.paced) << c.name;
    }
}

// While rollback re-simulates, a frame whose simulation tick did not advance
// is not presented: the catch-up shows the last picture again (a waiting
// screenshot is taken of it).
TEST_F(NetplayFrame, ReSimulationShowsTheLastFrameUntilTheTickAdvances) {
    kxtest::TempDir dir;
    host_vblank_hook();
    script.resimulating = true;
    script.sim_tick = 5;
    const uint64_t presents = present_log_count();
    host_vblank_hook();
    EXPECT_EQ(present_log_count(), presents + 1) << "a newer tick is presented";
    const uint64_t shots = present_screenshot_completions();
    present_request_screenshot((dir / "held.png").string());
    host_vblank_hook();
    EXPECT_EQ(present_log_count(), presents + 1) << "the same tick is not presented again";
    EXPECT_EQ(present_screenshot_completions(), shots + 1) << "the catch-up showed the last frame";
    EXPECT_TRUE(present_screenshot_result());
    script.sim_tick = 6;
    host_vblank_hook();
    EXPECT_EQ(present_log_count(), presents + 2);
}

// A title split vertically between two players shows this player's half;
// the library's own view of the display, when it gives one, replaces it.
TEST_F(NetplayFrame, OwnViewKeepsThisPlayersHalfUnlessTheLibraryGivesItsView) {
    netplay_set_own_view(true, nullptr);
    const struct {
        const char* name;
        int player;
        bool library_view;
        int width;            // of the image in the present ring
        bool red, green;      // at its left and right edges
    } cases[] = {
        {"player 1", 0, false, present_ring_width(160, 240), true, false},
        {"player 2", 1, false, present_ring_width(160, 240), false, true},
        {"library's view", 1, true, present_ring_width(320, 240), true, true},
        {"no own view", -1, false, present_ring_width(320, 240), true, true},
    };
    for (const auto& c : cases) {
        script.local_player = c.player;
        script.view_rect = c.library_view;
        host_vblank_hook();
        uint8_t* rgb = nullptr;
        int w = 0, h = 0;
        ASSERT_TRUE(present_ring_find(host_frame_number, &rgb, &w, &h)) << c.name;
        EXPECT_EQ(w, c.width) << c.name;
        const uint8_t* left = rgb + size_t(h / 2) * size_t(w) * 3;
        const uint8_t* right = left + size_t(w - 1) * 3;
        EXPECT_EQ(left[0] > 200 && left[1] < 50, c.red) << c.name;
        EXPECT_EQ(right[1] > 200 && right[0] < 50, c.green) << c.name;
        delete[] rgb;
    }
}

// A session that takes the mods' netplay input sends this machine's pad
// through the mod pad transform, as player 1's pad goes offline.
TEST_F(NetplayFrame, TheModPadTransformShapesTheRecordSent) {
    static NetplayHost host;
    host = netplay_host();
    host.plan_has_netplay_input = [] { return true; };
    netplay_host_install(&host);
    library.input_player = [] { return 0; };
    netplay_library_install(&library);
    const ModPadTransformDesc start{24, 0b11, 1, 0, [](const ModPadInput*, ModPadFrame* frame) {
                                        frame->buttons = 0xFFF7;  // Start
                                        frame->type = 1;
                                        frame->lx = 0xFF;
                                        return 1;
                                    }};
    ASSERT_EQ(mod_pad_transform_set(0, &start), 1);
    netplay_frame_tick(-1);
    mod_pad_transform_reset();
    ASSERT_EQ(script.submitted.size(), 1u);
    EXPECT_EQ(script.submitted[0].buttons, 0xFFF7);
    EXPECT_EQ(script.submitted[0].type, 1);
    EXPECT_EQ(script.submitted[0].axes[0], 0xFF);
    EXPECT_EQ(script.submitted[0].axes[1], 0x80);
}

TEST_F(NetplayFrame, ClosingTheWindowOrEscapeEndsTheSession) {
    const struct {
        const char* reason;
        SDL_Event event;
    } cases[] = {
        {"netplay_escape", [] {
             SDL_Event e{};
             e.type = SDL_KEYDOWN;
             e.key.keysym.sym = SDLK_ESCAPE;
             e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
             return e;
         }()},
        {"sdl_window_close", [] {
             SDL_Event e{};
             e.type = SDL_QUIT;
             return e;
         }()},
    };
    for (const auto& c : cases) {
        script.active = true;
        script.calls.clear();
        cpu_clear_exit_request();
        // The last pump ended early: its poll sentinel goes too.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_Event e = c.event;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
        host_vblank_hook();
        EXPECT_EQ(script.count("shutdown"), 1) << c.reason;
        EXPECT_EQ(script.count("frame_ready"), 0) << c.reason << ": the frame ends at once";
        EXPECT_STREQ(exc_exit_origin(), c.reason);
        EXPECT_TRUE(cpu_exit_requested()) << c.reason << ": back to the lobby";
    }
}

}  // namespace
