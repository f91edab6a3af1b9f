// The launcher's binding model on the PlayStation profile: keybinds.ini and
// input.ini beside it, the [KeyMap] hotkeys of config.ini, labels per player.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "host/input/binds/pad_bind_store.h"
#include "host/input/binds/psx_keybinds.h"
#include "launcher/model/binding_model.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/players.h"
#include "launcher/model/setup_host.h"
#include "launcher/panels/controller_config.h"
#include "launcher/shell/platform.h"

namespace fs = std::filesystem;

namespace {

class BindingModel : public testing::Test {
protected:
    void SetUp() override {
        store_.resize(1);
        m = store_.data();
        launcher_host_defaults(&host, "Game", "", 2, false, 0, 0, nullptr, 0);
        launcher_model_init(m, nullptr, &host, nullptr);
        fs::create_directories(dir / "cfg");
        fs::create_directories(dir / "binds");
    }
    void load() {
        load_bindings_for_system(m, (dir / "cfg" / "config.ini").c_str(), (dir / "binds" / "keybinds.ini").c_str());
    }
    const char* label(int player, int table, int control) const {
        return m->player_binding_labels[player - 1][table][control];
    }

    kxtest::TempDir dir;
    LauncherHostConfig host{};
    std::vector<LauncherModel> store_;
    LauncherModel* m = nullptr;
};

TEST_F(BindingModel, KeyMapLabelsAndRuntimeHotkeys) {
    kxtest::write_text(dir / "cfg" / "config.ini",
                       "[Other]\nRewind = F1\n[keymap]\nrewind = Ctrl+F8  # chord\nSaveStateMenu = F6\n"
                       "Turbo = Q\nTurboToggle = none\nPause = Shift+P\n");
    m->hotkey_count = 2;
    load();
    EXPECT_STREQ(m->hotkey_labels[14], "Ctrl+F8");
    EXPECT_STREQ(m->hotkey_labels[15], "F6");
    EXPECT_STREQ(m->hotkey_labels[4], "Q");
    EXPECT_STREQ(m->hotkey_labels[17], "(unbound)");
    EXPECT_STREQ(m->hotkey_labels[0], "Alt+Return");  // not in the file: the initial text
    EXPECT_EQ(m->settings.hotkey_keys[0], 0);          // a chord is no runtime key
    EXPECT_EQ(m->settings.hotkey_keys[1], SDL_SCANCODE_F6);
    EXPECT_EQ(m->settings.hotkey_keys[2], 0);  // beyond the host's two: untouched
    // Setting a hotkey touches only its line.
    hotkey_set(m, 16, SDLK_l, KMOD_LCTRL);
    psx_runtime_hotkey_set(m, 1, SDL_SCANCODE_F7);
    psx_runtime_hotkey_set(m, 2, SDL_SCANCODE_F2);  // beyond the host's count: nothing
    EXPECT_STREQ(m->hotkey_labels[16], "Ctrl+L");
    EXPECT_EQ(m->settings.hotkey_keys[1], SDL_SCANCODE_F7);
    EXPECT_EQ(kxtest::read_text(dir / "cfg" / "config.ini"),
              "[Other]\nRewind = F1\n[keymap]\nrewind = Ctrl+F8  # chord\nSaveStateMenu = F7\n"
              "Turbo = Q\nTurboToggle = none\nPause = Shift+P\nOpenLauncher = Ctrl+L\n");
}

TEST_F(BindingModel, KeysAndPadsGoToTheFilesBesideTheKeybinds) {
    const std::string guid = "03000000de00000000000000ca000000";
    kxtest::write_text(dir / "binds" / "input.ini", "[mapping]\nls_up = lefty-\ncross = b\n");
    model_set_player_source(m, 1, 2, 7, "Gamepad", guid.c_str());  // player 2 on a pad
    load();
    EXPECT_TRUE(fs::exists(dir / "binds" / "keybinds.ini"));
    EXPECT_FALSE(fs::exists(dir / "cfg" / "input.ini"));
    // A pad without a stored name is named by its GUID.
    EXPECT_STREQ(m->gamepad_names[1], "Controller \u2026ca000000");
    EXPECT_STREQ(label(1, kBindingLabelKeyboard, 6), "X");
    EXPECT_STREQ(label(2, kBindingLabelPad, 6), "b");
    EXPECT_STREQ(label(1, kBindingLabelPad, 6), "b");  // no pad: the shared layout

    binding_set_keyboard(m, 1, 6, 1, SDL_SCANCODE_X);  // the primary's key moves
    EXPECT_STREQ(label(1, kBindingLabelKeyboard, 6), "(unbound)");
    EXPECT_STREQ(label(1, kBindingLabelKeyboardAlt, 6), "X");
    binding_set_gamepad(m, 2, 6, 0, 2, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1);
    binding_set_gamepad(m, 2, 7, 1, 1, SDL_CONTROLLER_BUTTON_B, 0);  // slot 1: nothing
    binding_set_gamepad(m, 1, 7, 0, 1, SDL_CONTROLLER_BUTTON_B, 0);  // no pad chosen: nothing
    EXPECT_STREQ(label(2, kBindingLabelPad, 6), "righttrigger+");
    EXPECT_STREQ(label(2, kBindingLabelPad, 7), "x");
    char stored[64];
    pad_store_mapping_name(&kPlayStationBindingLayout, binding_input_path(), guid.c_str(), stored, sizeof stored);
    EXPECT_STREQ(stored, "Controller \u2026ca000000");

    // Resetting a pad player leaves keybinds.ini alone; a keyboard player's
    // reset restores its keys.
    const std::string keys = kxtest::read_text(dir / "binds" / "keybinds.ini");
    bindings_apply_reset(m, 2);
    EXPECT_EQ(kxtest::read_text(dir / "binds" / "keybinds.ini"), keys);
    EXPECT_STREQ(label(2, kBindingLabelPad, 6), "a");
    bindings_apply_reset(m, 1);
    EXPECT_STREQ(label(1, kBindingLabelKeyboard, 6), "X");
    EXPECT_STREQ(label(1, kBindingLabelKeyboardAlt, 6), "(unbound)");

    // Forgetting the pad sends every player on it back to the keyboard.
    model_set_player_source(m, 2, 2, 8, "Second", guid.c_str());
    psx_pad_forget(m, 2);
    EXPECT_EQ(m->settings.player_source[1], 1);
    EXPECT_EQ(m->settings.player_source[2], 1);
    EXPECT_EQ(psx_stored_pad_count(), 0);
}

TEST_F(BindingModel, PadPlayersTakeConnectedAndSavedPads) {
    kxtest::write_text(dir / "binds" / "input.ini",
                       "[gamepads]\n0300saved = Old pad\n[mapping.0300saved]\ndeadzone = 30\n");
    load();
    LauncherGamepadInfo pads[2] = {};
    pads[0].id = 11;
    std::snprintf(pads[0].name, sizeof pads[0].name, "Pad One");
    std::snprintf(pads[0].guid, sizeof pads[0].guid, "0300aaaa");
    pads[1].id = 12;
    std::snprintf(pads[1].name, sizeof pads[1].name, "Gamepad");
    std::snprintf(pads[1].guid, sizeof pads[1].guid, "0300bbbbcccc");
    // Two gamepad players and two pads: one each.
    m->settings.player_source[0] = m->settings.player_source[1] = 2;
    psx_sync_pads(m, pads, 2);
    EXPECT_STREQ(m->settings.player_device[0], "0300aaaa");
    EXPECT_STREQ(m->settings.player_device[1], "0300bbbbcccc");
    EXPECT_EQ(m->gamepad_instance_id[1], 12);
    EXPECT_STREQ(m->gamepad_names[0], "Pad One");
    // With one pad both take it.
    model_set_player_source(m, 0, 2, 0, nullptr, "");
    model_set_player_source(m, 1, 2, 0, nullptr, "");
    psx_sync_pads(m, pads, 1);
    EXPECT_STREQ(m->settings.player_device[0], "0300aaaa");
    EXPECT_STREQ(m->settings.player_device[1], "0300aaaa");
    // Without pads a player takes a saved one nobody uses, named as saved.
    model_set_player_source(m, 1, 2, 0, nullptr, "");
    psx_sync_pads(m, nullptr, 0);
    EXPECT_STREQ(m->settings.player_device[1], "0300saved");
    EXPECT_STREQ(m->gamepad_names[1], "Old pad");
    EXPECT_EQ(m->gamepad_instance_id[0], 0);  // its pad is not connected now
    // Closing to play saves every pad player's profile.
    m->settings.stick_deadzone[0] = 40;
    psx_store_pad_profiles(m, pads, 2);
    EXPECT_EQ(pad_store_deadzone(&kPlayStationBindingLayout, binding_input_path(), "0300aaaa"), 40);
    char name[64];
    pad_store_mapping_name(&kPlayStationBindingLayout, binding_input_path(), "0300aaaa", name, sizeof name);
    EXPECT_STREQ(name, "Pad One");
}

TEST(PadBindingText, CodesReadAsTheirInputs) {
    const struct {
        int32_t code;
        const char* text;
    } cases[] = {{0, "(unbound)"},
                 {-5, "(unbound)"},
                 {1000, "(unbound)"},
                 {1 + SDL_CONTROLLER_BUTTON_A, "a"},
                 {1 + SDL_CONTROLLER_BUTTON_BACK, "select"},
                 {1 + SDL_CONTROLLER_BUTTON_LEFTSHOULDER, "l1"},
                 {1 + SDL_CONTROLLER_BUTTON_RIGHTSTICK, "r3"},
                 {99, "button"},
                 {100, "leftx-"},
                 {101, "leftx+"},
                 {100 + 2 * SDL_CONTROLLER_AXIS_TRIGGERRIGHT + 1, "righttrigger+"},
                 {998, "axis-"},
                 {1003, "a + b"},
                 {1000 + (1 << SDL_CONTROLLER_BUTTON_BACK) + (1 << SDL_CONTROLLER_BUTTON_START), "select + start"}};
    for (const auto& c : cases) {
        char text[32];
        format_pad_binding(c.code, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.code;
    }
    char small[4];
    format_pad_binding(1003, small, sizeof small);
    EXPECT_STREQ(small, "a +");
}

}  // namespace
