// The modal menus' keys and pad presses as they come from SDL while a loop
// waits (SDL's dummy video driver, no window): the loop's own look at the
// keyboard (the host's keyboard hook) stands in for SDL's keyboard state,
// which SDL moves on when it reads the window system, before the loop has
// taken the events of that read. The hook is also where each test plays what
// happens during the loop's wait, since the loops call it once a pass.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "common/virtual_pad.h"
#include "cdrom/drive/drive.h"
#include "host/controls/game_menu.h"
#include "host/controls/host_keymap.h"
#include "host/controls/menu_loops.h"
#include "host/input/bindings.h"
#include "host/input/controller.h"
#include "host/input/host_input.h"
#include "host/session/host_state.h"
#include "state/menu/savestate_menu.h"
#include "state/rewind/rewind.h"
#include "state/slots/slots.h"

namespace {

uint8_t menu_keyboard[SDL_NUM_SCANCODES];
int keyboard_looks = 0;
std::function<void(int)> during_menu_wait;  // called with the look's number (1, 2, ...)

const uint8_t* menu_keyboard_look() {
    ++keyboard_looks;
    if (during_menu_wait) during_menu_wait(keyboard_looks);
    return menu_keyboard;
}

void queue_key(SDL_Keycode key, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    SDL_PushEvent(&e);
}

class MenuKeys : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        host_keymap(nullptr);
        std::fill(std::begin(menu_keyboard), std::end(menu_keyboard), 0);
        keyboard_looks = 0;
        during_menu_wait = nullptr;
        host_input.keyboard = menu_keyboard_look;
        savestate_slots_reset();  // no slots: a save or load is refused with a line
        saved_headless_ = headless;
        headless = false;
    }
    void TearDown() override {
        during_menu_wait = nullptr;
        host_input.keyboard = nullptr;
        host_controller_close();
        if (joy_ != nullptr) SDL_JoystickClose(joy_);
        if (pad_index_ >= 0) SDL_JoystickDetachVirtual(pad_index_);
        SDL_Quit();
        headless = saved_headless_;
    }
    // A virtual gamepad as player 1's controller, with the default mapping.
    void attach_gamepad() {
        pad_index_ = kxtest::attach_virtual_gamepad("Virtual Menu Pad");
        ASSERT_GE(pad_index_, 0) << SDL_GetError();
        joy_ = SDL_JoystickOpen(pad_index_);
        ASSERT_NE(joy_, nullptr);
        testing::internal::CaptureStdout();
        controller_mode_apply("auto", 1);
        open_controllers();
        load_input_bindings((dir_.path() / "kestrelix-game").c_str());
        testing::internal::GetCapturedStdout();
        ASSERT_NE(host_controller.gamepad, nullptr);
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);  // the pad's arrival is no menu input
    }
    kxtest::TempDir dir_;
    SDL_Joystick* joy_ = nullptr;
    int pad_index_ = -1;
    bool saved_headless_ = false;
};

// Keyboard as player 1's pad (S is Circle). S typed while the menu waits:
// SDL reads it from the window system during the wait, after the end mark
// of its poll cycle, and the keyboard state has S down while the press is
// still queued behind the mark. The press is the menu's S (save), not
// Circle (close); Escape then closes the menu.
TEST_F(MenuKeys, SaveMenuTakesTheSBeforeTheKeyboardPad) {
    host_controller.kind = 1;
    during_menu_wait = [](int look) {
        if (look == 1) {
            SDL_WaitEventTimeout(nullptr, 1);  // the loop's wait: SDL marks its poll cycle
            queue_key(SDLK_s, true);
            queue_key(SDLK_ESCAPE, true);
        }
        if (look == 2) menu_keyboard[SDL_SCANCODE_S] = 1;  // as SDL read it during that wait
    };
    savestate_menu_toggle(SDLK_F7);
    testing::internal::CaptureStderr();
    save_state_menu_loop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "savestate: not configured\n");
    EXPECT_FALSE(savestate_menu_is_open());
    host_controller.kind = 0;
}

// A gamepad's Cross pressed while the menu is up confirms (loads), also in a
// pass whose events hold the press itself (SDL queues the button's events as
// it reads the pad).
TEST_F(MenuKeys, SaveMenuTakesTheGamepadsCrossWithItsEvents) {
    attach_gamepad();
    bool guard = false;
    during_menu_wait = [&](int look) {
        if (look == 1) SDL_JoystickSetVirtualButton(joy_, SDL_CONTROLLER_BUTTON_A, 1);  // read at the next pump
        if (look == 20 && savestate_menu_is_open()) {
            guard = true;
            savestate_menu_close();
        }
    };
    savestate_menu_toggle(SDLK_F7);
    testing::internal::CaptureStderr();
    save_state_menu_loop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "savestate: not configured\n");
    EXPECT_TRUE(guard);  // the refused load leaves the menu open
}

// Escape tapped on the rewind strip, its press and release read in one go:
// the keyboard state never shows it held, the events do.
TEST_F(MenuKeys, RewindStripTakesATappedKey) {
    setenv("PSX_REWIND", "1", 1);
    rewind_reread_env();
    testing::internal::CaptureStdout();
    rewind_init(0x0B105000u, 0x80010000u);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(rewind_enabled());
    bool guard = false;
    during_menu_wait = [&](int look) {
        if (look == 2) {
            queue_key(SDLK_ESCAPE, true);
            queue_key(SDLK_ESCAPE, false);
        }
        if (look == 20 && rewind_menu_cancel()) guard = true;
    };
    rewind_menu_toggle();
    ASSERT_TRUE(rewind_menu_open());
    rewind_menu_loop();
    EXPECT_FALSE(rewind_menu_open());
    EXPECT_FALSE(guard);
    EXPECT_LT(keyboard_looks, 20);
    rewind_shutdown();
    unsetenv("PSX_REWIND");
    rewind_reread_env();
}

// F8 closes the strip; F7 typed right after it, in the same read, is the
// game's (it opens the save-state menu in the next frame).
TEST_F(MenuKeys, RewindStripLeavesTheKeysAfterItsCloseQueued) {
    setenv("PSX_REWIND", "1", 1);
    rewind_reread_env();
    testing::internal::CaptureStdout();
    rewind_init(0x0B105000u, 0x80010000u);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(rewind_enabled());
    rewind_menu_toggle();
    queue_key(SDLK_F8, true);
    queue_key(SDLK_F7, true);
    rewind_menu_loop();
    EXPECT_FALSE(rewind_menu_open());
    SDL_Event e{};
    ASSERT_EQ(SDL_PeepEvents(&e, 1, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN), 1);
    EXPECT_EQ(e.key.keysym.sym, SDLK_F7);
    rewind_shutdown();
    unsetenv("PSX_REWIND");
    rewind_reread_env();
}

// F10 closes the game menu of a two-disc set; F7 typed right after it is
// the game's.
TEST_F(MenuKeys, GameMenuLeavesTheKeysAfterItsCloseQueued) {
    const std::vector<uint8_t> blank(2048 * 32, 0);
    const std::string one = (dir_ / "set-disc1.iso").string(), two = (dir_ / "set-disc2.iso").string();
    kxtest::write_file(one, blank);
    kxtest::write_file(two, blank);
    const char* paths[] = {one.c_str(), two.c_str()};
    cdrom_set_disc_list(paths, 2, 1);
    game_menu_register();
    ASSERT_EQ(game_menu_open(), 1);
    queue_key(SDLK_F10, true);
    queue_key(SDLK_F7, true);
    game_menu_loop();
    EXPECT_FALSE(game_menu_is_open());
    SDL_Event e{};
    ASSERT_EQ(SDL_PeepEvents(&e, 1, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN), 1);
    EXPECT_EQ(e.key.keysym.sym, SDLK_F7);
    cdrom_set_disc_list(nullptr, 0, 0);
    game_menu_register();
}

}  // namespace
