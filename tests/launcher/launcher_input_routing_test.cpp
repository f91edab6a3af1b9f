// The launcher's event routing fed with synthetic SDL events: keys, pad
// buttons and axes from a virtual gamepad, chords, and the three captures.
#include <gtest/gtest.h>

#include <SDL.h>

#include <vector>

#include "common/test_util.h"
#include "host/input/binds/psx_keybinds.h"
#include "launcher/model/binding_model.h"
#include "launcher/shell/input_routing.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/players.h"
#include "launcher/model/setup_host.h"
#include "launcher/shell/platform.h"

namespace {

class LauncherRouting : public testing::Test {
protected:
    void SetUp() override {
        store_.resize(1);
        m = store_.data();
        host = LauncherHostConfig{};
        launcher_host_defaults(&host, "Game", "", 2, false, 0, 0, nullptr, 0);
        launcher_model_init(m, nullptr, &host, nullptr);
        // The PlayStation's bindings live in keybinds.ini and input.ini.
        load_bindings_for_system(m, (dir.path() / "config.ini").c_str(), (dir.path() / "keybinds.ini").c_str());
        platform = LauncherPlatform{};
        platform.ui_scale = 1.0f;
        option_capture = OptionCaptureState{};
        gamepad_used = false;
    }

    bool route(SDL_Event e, bool preparing = false) {
        const RoutePreparation prep{preparing, &close_when_done};
        last = e;
        const bool to_ui = route_launcher_event(&e, &platform, m, prep);
        last = e;
        return to_ui;
    }
    static SDL_Event key(SDL_Scancode sc, bool repeat = false) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = sc;
        e.key.keysym.sym = SDL_SCANCODE_TO_KEYCODE(sc);
        e.key.repeat = repeat;
        return e;
    }
    static SDL_Event pad_button(uint32_t id, int b) {
        SDL_Event e{};
        e.type = SDL_CONTROLLERBUTTONDOWN;
        e.cbutton.which = static_cast<SDL_JoystickID>(id - 1);  // SDL's own instance id
        e.cbutton.button = static_cast<Uint8>(b);
        return e;
    }
    static SDL_Event pad_axis(uint32_t id, int a, int v) {
        SDL_Event e{};
        e.type = SDL_CONTROLLERAXISMOTION;
        e.caxis.which = static_cast<SDL_JoystickID>(id - 1);
        e.caxis.axis = static_cast<Uint8>(a);
        e.caxis.value = static_cast<Sint16>(v);
        return e;
    }

    // A player's key (players from 1) as keybinds.ini holds it, and the
    // label of the player's pad binding as input.ini holds it.
    uint32_t key_of(int player, int control, int slot = 0) const {
        return psx_keybind_get(binding_keybinds_path(), player - 1, control, slot);
    }
    std::string pad_of(int player, int control) const {
        return m->player_binding_labels[player - 1][kBindingLabelPad][control];
    }

    kxtest::TempDir dir;
    LauncherHostConfig host{};
    std::vector<LauncherModel> store_;
    LauncherModel* m = nullptr;
    LauncherPlatform platform{};
    bool close_when_done = false;
    SDL_Event last{};
};

TEST_F(LauncherRouting, ModOptionCaptureTakesKeysMouseAndWheel) {
    option_capture.owner = 7;
    EXPECT_FALSE(route(key(SDL_SCANCODE_A)));
    EXPECT_EQ(option_capture.result, "key:4");
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 1;
    option_capture.result.clear();
    EXPECT_FALSE(route(wheel));  // swallowed with the wheel not allowed
    EXPECT_EQ(option_capture.result, "");
    option_capture.allow_wheel = true;
    wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    EXPECT_FALSE(route(wheel));
    EXPECT_EQ(option_capture.result, "wheel:down");
    SDL_Event click{};
    click.type = SDL_MOUSEBUTTONDOWN;
    click.button.button = 4;
    EXPECT_FALSE(route(click));
    EXPECT_EQ(option_capture.result, "mouse:4");
    // Escape ends the capture and never reaches the UI.
    EXPECT_FALSE(route(key(SDL_SCANCODE_ESCAPE)));
    EXPECT_EQ(option_capture.owner, 0);
    EXPECT_EQ(option_capture.result, "");
    EXPECT_TRUE(route(key(SDL_SCANCODE_ESCAPE)));
}

TEST_F(LauncherRouting, ScalingQuitAndPreparation) {
    platform.ui_scale = 2.0f;
    SDL_Event click{};
    click.type = SDL_MOUSEBUTTONDOWN;
    click.button.x = 400;
    click.button.y = 300;
    EXPECT_TRUE(route(click));
    EXPECT_EQ(last.button.x, 200);
    EXPECT_EQ(last.button.y, 150);

    SDL_Event quit{};
    quit.type = SDL_QUIT;
    EXPECT_TRUE(route(quit, true));  // during a preparation: close when it is done
    EXPECT_TRUE(close_when_done);
    EXPECT_FALSE(platform.close_requested);
    EXPECT_TRUE(route(quit));
    EXPECT_TRUE(platform.close_requested);
    // While a preparation runs every event goes to the UI, captures or not.
    binding_capture_begin_key(m, 0);
    EXPECT_TRUE(route(key(SDL_SCANCODE_Q), true));
    EXPECT_EQ(key_of(1, 0), static_cast<uint32_t>(SDL_SCANCODE_UP));
}

TEST_F(LauncherRouting, KeyboardCaptureBindsAdvancesAndUnbinds) {
    // "Map All Bindings" on the keyboard: up, down, left, right, ...
    binding_capture_begin_sequence(m);
    ASSERT_EQ(m->capture.capture_index, 0);
    EXPECT_FALSE(route(key(SDL_SCANCODE_Z)));
    EXPECT_EQ(key_of(1, 0), static_cast<uint32_t>(SDL_SCANCODE_Z));
    EXPECT_STREQ(m->player_binding_labels[0][kBindingLabelKeyboard][0], "Z");
    EXPECT_EQ(m->capture.capture_index, 1);
    EXPECT_FALSE(route(key(SDL_SCANCODE_X, true)));  // repeats are ignored in a sequence
    EXPECT_EQ(key_of(1, 1), static_cast<uint32_t>(SDL_SCANCODE_DOWN));
    m->selected_player = 1;
    SDL_Event mouse{};
    mouse.type = SDL_MOUSEBUTTONDOWN;
    mouse.button.button = 3;
    EXPECT_FALSE(route(mouse));
    EXPECT_EQ(key_of(2, 1), 512u + 3);
    EXPECT_FALSE(route(key(SDL_SCANCODE_BACKSPACE)));
    EXPECT_EQ(key_of(2, 2), 0u);
    EXPECT_EQ(m->capture.capture_index, 3);
    // The alternate slot keeps its own key.
    binding_capture_begin_slot(m, 5, 1);
    EXPECT_FALSE(route(key(SDL_SCANCODE_K)));
    EXPECT_EQ(key_of(2, 5, 1), static_cast<uint32_t>(SDL_SCANCODE_K));
    EXPECT_EQ(key_of(2, 5), static_cast<uint32_t>(SDL_SCANCODE_S));
    // All of it is in the file the game reads.
    const std::string keys = kxtest::read_text(dir.path() / "keybinds.ini");
    EXPECT_NE(keys.find("[player1]\nup        = Z\n"), std::string::npos) << keys;
    EXPECT_NE(keys.find("[player2]\nup        = Up\ndown      = Mouse3\nleft      = None\n"), std::string::npos);
    EXPECT_NE(keys.find("circle    = S, K\n"), std::string::npos);
    binding_capture_begin_key(m, 6);
    EXPECT_FALSE(route(key(SDL_SCANCODE_ESCAPE)));
    EXPECT_FALSE(m->capture.capture_active);

    binding_capture_begin_hotkey(m, 2);
    EXPECT_FALSE(route(key(SDL_SCANCODE_LSHIFT)));  // modifiers alone are not a hotkey
    EXPECT_TRUE(m->capture.hotkey_capture_active);
    EXPECT_FALSE(route(key(SDL_SCANCODE_F5)));
    EXPECT_STREQ(m->hotkey_labels[2], "F5");
    EXPECT_FALSE(m->capture.hotkey_capture_active);
    // Kept where the game reads its hotkeys: config.ini's [KeyMap] (Rewind
    // is row 14).
    binding_capture_begin_hotkey(m, 14);
    EXPECT_FALSE(route(key(SDL_SCANCODE_F6)));
    EXPECT_NE(kxtest::read_text(dir / "config.ini").find("[KeyMap]\nPause = F5\nRewind = F6\n"), std::string::npos)
        << kxtest::read_text(dir / "config.ini");

    // The assist table: the key goes to the table.
    binding_capture_begin(m, 1, false);
    EXPECT_FALSE(route(key(SDL_SCANCODE_F3)));
    EXPECT_EQ(m->settings.hotkey_keys[1], SDL_SCANCODE_F3);
    EXPECT_FALSE(m->capture.capture_active);
}

// A virtual gamepad the routing can query for held buttons and axes.
class LauncherPadRouting : public LauncherRouting {
protected:
    void SetUp() override {
        LauncherRouting::SetUp();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        index_ = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 21, 0);
        ASSERT_GE(index_, 0) << SDL_GetError();
        LauncherGamepadInfo list[8];
        launcher_gamepad_count = refresh_gamepads(launcher_gamepads, 8, false);
        ASSERT_GE(launcher_gamepad_count, 1);
        (void)list;
        id = launcher_gamepads[launcher_gamepad_count - 1].id;
        joy_ = SDL_JoystickFromInstanceID(static_cast<SDL_JoystickID>(id - 1));
        ASSERT_NE(joy_, nullptr);
        m->gamepad_instance_id[0] = static_cast<int32_t>(id);
        // Player 1 plays on it: its bindings go to the pad's own section.
        model_set_player_source(m, 0, 2, static_cast<int32_t>(id), "Virtual pad",
                                launcher_gamepads[launcher_gamepad_count - 1].guid);
    }
    void TearDown() override {
        close_launcher_gamepads();
        launcher_gamepad_count = 0;
        if (index_ >= 0) SDL_JoystickDetachVirtual(index_);
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
    void hold(int button, bool down) {
        SDL_JoystickSetVirtualButton(joy_, button, down ? 1 : 0);
        SDL_GameControllerUpdate();
    }
    void tilt(int axis, int value) {
        SDL_JoystickSetVirtualAxis(joy_, axis, static_cast<Sint16>(value));
        SDL_GameControllerUpdate();
    }

    int index_ = -1;
    SDL_Joystick* joy_ = nullptr;
    uint32_t id = 0;
};

TEST_F(LauncherPadRouting, AxesBindPastTheThresholdOnly) {
    binding_capture_begin_pad(m, 17);  // a stick direction
    m->capture.capture_wait_release = 1;
    tilt(0, 9000);
    EXPECT_FALSE(gamepad_at_rest(id));
    EXPECT_FALSE(route(pad_axis(id, 0, 9000)));
    EXPECT_TRUE(m->capture.capture_wait_release);  // not at rest yet: nothing happens
    tilt(0, 7999);
    EXPECT_TRUE(gamepad_at_rest(id));
    EXPECT_FALSE(route(pad_axis(id, 0, 7999)));
    EXPECT_FALSE(m->capture.capture_wait_release);
    EXPECT_FALSE(route(pad_axis(id, 1, 19999)));
    EXPECT_TRUE(m->capture.capture_active);
    EXPECT_FALSE(route(pad_axis(id, 1, -20000)));
    EXPECT_EQ(pad_of(1, 17), "lefty-");
    const std::string pads = kxtest::read_text(dir.path() / "input.ini");
    EXPECT_NE(pads.find("[mapping." + std::string(m->settings.player_device[0]) + "]\n"), std::string::npos) << pads;
    EXPECT_NE(pads.find("ls_down   = lefty-\n"), std::string::npos) << pads;
    EXPECT_FALSE(m->capture.capture_active);

    // The assist table takes axis codes 100 + 2a (+1 when positive).
    binding_capture_begin(m, 0, true);
    m->capture.capture_wait_release = 0;
    EXPECT_FALSE(route(pad_axis(id, 4, -20000)));
    EXPECT_EQ(m->settings.hotkey_pads[0], 100 + 2 * 4);
    // Another gamepad's events do not count.
    binding_capture_begin(m, 1, true);
    m->capture.capture_wait_release = 0;
    EXPECT_FALSE(route(pad_axis(id + 1000, 5, 30000)));
    EXPECT_EQ(m->settings.hotkey_pads[1], 0);
}

TEST_F(LauncherPadRouting, ButtonsDirectionsAndChords) {
    // The up direction takes only the pad's up button.
    binding_capture_begin_pad(m, 0);
    m->capture.capture_wait_release = 0;
    EXPECT_FALSE(route(pad_button(id, SDL_CONTROLLER_BUTTON_A)));
    EXPECT_TRUE(m->capture.capture_active);
    EXPECT_FALSE(route(pad_button(id, SDL_CONTROLLER_BUTTON_DPAD_UP)));
    EXPECT_EQ(pad_of(1, 0), "dpup");
    // Other buttons refuse the d-pad.
    binding_capture_begin_pad(m, 6);
    m->capture.capture_wait_release = 0;
    EXPECT_FALSE(route(pad_button(id, SDL_CONTROLLER_BUTTON_DPAD_LEFT)));
    EXPECT_TRUE(m->capture.capture_active);
    EXPECT_FALSE(route(pad_button(id, SDL_CONTROLLER_BUTTON_X)));
    EXPECT_EQ(pad_of(1, 6), "x");

    // Two buttons held during an assist capture bind the chord 1000 + mask.
    binding_capture_begin(m, 2, true);
    m->capture.capture_wait_release = 0;
    hold(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_FALSE(route(pad_button(id, SDL_CONTROLLER_BUTTON_B)));
    EXPECT_EQ(m->settings.hotkey_pads[2], 1000 + ((1 << SDL_CONTROLLER_BUTTON_A) | (1 << SDL_CONTROLLER_BUTTON_B)));
    hold(SDL_CONTROLLER_BUTTON_A, false);
    // Select alone is not a shortcut; another single button is.
    binding_capture_begin(m, 3, true);
    m->capture.capture_wait_release = 0;
    EXPECT_FALSE(route(pad_button(id, SDL_CONTROLLER_BUTTON_BACK)));
    EXPECT_TRUE(m->capture.capture_active);
    EXPECT_FALSE(route(pad_button(id, SDL_CONTROLLER_BUTTON_Y)));
    EXPECT_EQ(m->settings.hotkey_pads[3], SDL_CONTROLLER_BUTTON_Y + 1);

    // Outside a capture a pad button marks the gamepad used and goes on.
    EXPECT_FALSE(gamepad_used);
    EXPECT_TRUE(route(pad_button(id, SDL_CONTROLLER_BUTTON_A)));
    EXPECT_TRUE(gamepad_used);
}

TEST_F(LauncherPadRouting, HeldDirectionBindsFromThePadState) {
    binding_capture_begin_pad(m, 2);  // left
    m->capture.capture_wait_release = 1;
    hold(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    capture_pad_state_checks(m);      // waits for release first
    EXPECT_TRUE(m->capture.capture_wait_release);
    hold(SDL_CONTROLLER_BUTTON_DPAD_LEFT, false);
    capture_pad_state_checks(m);
    EXPECT_FALSE(m->capture.capture_wait_release);
    hold(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    capture_pad_state_checks(m);
    EXPECT_EQ(pad_of(1, 2), "dpleft");
    EXPECT_FALSE(m->capture.capture_active);
    hold(SDL_CONTROLLER_BUTTON_DPAD_LEFT, false);
    // A player without an assigned pad but with its saved device GUID.
    m->gamepad_instance_id[0] = 0;
    m->settings.player_source[0] = 2;
    std::snprintf(m->settings.player_device[0], sizeof m->settings.player_device[0], "%s",
                  launcher_gamepads[launcher_gamepad_count - 1].guid);
    EXPECT_EQ(capture_gamepad_id(m), id);
}

}  // namespace

namespace {

TEST_F(LauncherRouting, FooterFocusKeys) {
    footer_focus_requested = false;
    EXPECT_TRUE(route(key(SDL_SCANCODE_BACKSPACE, true)));  // a repeat does not count
    EXPECT_FALSE(footer_focus_requested);
    EXPECT_TRUE(route(key(SDL_SCANCODE_BACKSPACE)));
    EXPECT_TRUE(footer_focus_requested);
    footer_focus_requested = false;
    EXPECT_TRUE(route(pad_button(1, SDL_CONTROLLER_BUTTON_A)));
    EXPECT_FALSE(footer_focus_requested);
    EXPECT_TRUE(route(pad_button(1, SDL_CONTROLLER_BUTTON_START)));
    EXPECT_TRUE(footer_focus_requested);
    footer_focus_requested = false;
    // During a capture Backspace unbinds instead.
    binding_capture_begin_key(m, 0);
    EXPECT_FALSE(route(key(SDL_SCANCODE_BACKSPACE)));
    EXPECT_FALSE(footer_focus_requested);
}

}  // namespace
