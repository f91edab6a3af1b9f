// Gamepad hotkeys through a virtual SDL gamepad and the host frame (a hidden
// window on SDL's dummy driver): the fast-forward binding runs turbo while
// held, and the toggle binding flips the latch once per press. Late input
// reads the pad again after the pacer wait.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>

#include "host/controls/host_events.h"
#include "host/frame/host_frame.h"
#include "host/session/host_state.h"
#include "host/display/osd.h"
#include "common/test_util.h"
#include "common/virtual_pad.h"
#include "host/input/bindings.h"
#include "host/input/controller.h"
#include "input/pad.h"
#include "render_gl/present/present.h"

namespace {

class GamepadHotkeys : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("PSX_FAST_FORWARD_SPEED", "max", 1);
        // The hidden window never has focus: SDL would drop the pad's input.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        index_ = kxtest::attach_virtual_gamepad("Virtual Hotkey Pad");
        ASSERT_GE(index_, 0) << SDL_GetError();
        joy_ = SDL_JoystickOpen(index_);
        ASSERT_NE(joy_, nullptr);
        testing::internal::CaptureStdout();
        controller_mode_apply("auto", 1);
        open_controllers();
        testing::internal::GetCapturedStdout();
        ASSERT_NE(host_controller.gamepad, nullptr);
        window_ = SDL_CreateWindow("hotkeys", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        present_path.window = window_;
        saved_headless_ = headless;
        headless = false;
        host_controls = HostFrameControls{};
        reset_boot_counters();
        osd_reset();
    }
    void TearDown() override {
        host_controls = HostFrameControls{};
        reset_boot_counters();
        headless = saved_headless_;
        present_sdl_release();
        present_path.window = nullptr;
        SDL_DestroyWindow(window_);
        host_controller_close();
        SDL_JoystickClose(joy_);
        SDL_JoystickDetachVirtual(index_);
        SDL_Quit();
        unsetenv("PSX_FAST_FORWARD_SPEED");
        osd_reset();
    }
    void hold(int button, bool down) {
        SDL_JoystickSetVirtualButton(joy_, button, down ? 1 : 0);
        SDL_GameControllerUpdate();
    }
    int skipped_of(int frames) {
        int skipped = 0;
        for (int i = 0; i < frames; i++) skipped += host_frame().skipped ? 1 : 0;
        return skipped;
    }
    SDL_Joystick* joy_ = nullptr;
    SDL_Window* window_ = nullptr;
    int index_ = -1;
    bool saved_headless_ = false;
};

// Codes above 1000 name a set of buttons (bit n = SDL button n).
constexpr int32_t kBackAndLeftShoulder = 1000 + (1 << 4) + (1 << 9);
constexpr int32_t kXAndY = 1000 + (1 << 2) + (1 << 3);

TEST_F(GamepadHotkeys, FastForwardWhileHeldAndToggleOncePerPress) {
    host_controls.pad_hotkeys[2] = kBackAndLeftShoulder;
    host_controls.pad_hotkeys[3] = kXAndY;
    EXPECT_EQ(skipped_of(8), 0);
    // Held: turbo at max shows one frame in four.
    hold(4, true);
    hold(9, true);
    EXPECT_EQ(skipped_of(8), 6);
    EXPECT_EQ(host_controls.fast_forward_latch, 0);
    hold(4, false);
    hold(9, false);
    EXPECT_EQ(skipped_of(8), 0);

    hold(2, true);
    hold(3, true);
    skipped_of(4);
    EXPECT_EQ(host_controls.fast_forward_latch, 1);  // once for the whole press
    hold(2, false);
    hold(3, false);
    EXPECT_EQ(skipped_of(8), 6);  // the latch keeps turbo on
    hold(2, true);
    hold(3, true);
    skipped_of(1);
    EXPECT_EQ(host_controls.fast_forward_latch, 0);
}

// A button pressed during the frame (here by a per-frame callback, after the
// pads were read) reaches port 1 before the frame ends only with late input.
bool press_in_frame = false;
SDL_Joystick* late_joy = nullptr;
void press_cross_late() {
    if (!press_in_frame) return;
    SDL_JoystickSetVirtualButton(late_joy, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_GameControllerUpdate();
}

TEST_F(GamepadHotkeys, LateInputReadsThePadAfterThePacer) {
    kxtest::TempDir dir;
    load_input_bindings((dir.path() / "kestrelix-game").c_str());
    late_joy = joy_;
    frame_callback_register(press_cross_late);
    for (const bool late : {false, true}) {
        host_controls.low_latency_input = late;
        hold(SDL_CONTROLLER_BUTTON_A, false);
        host_frame();
        ASSERT_NE(pad_buttons(0) & 0x4000, 0) << late;  // Cross released
        press_in_frame = true;
        host_frame();
        press_in_frame = false;
        EXPECT_EQ((pad_buttons(0) & 0x4000) == 0, late) << late;
    }
    host_controls.low_latency_input = false;
}

}  // namespace
