// The binding model on the other consoles' profiles: each runner's own file
// read at load, a rebinding written into it with every other line kept, the
// labels of the controls page; the NES camera and Zapper, the N64 pad
// profiles, the SNES layouts, pad profiles and the settings its runner keeps
// in config.ini.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "host/input/binds/controller_keybinds.h"
#include "host/input/binds/pad_bind_store.h"
#include "host/input/binds/runners/n64_input_cfg.h"
#include "host/input/binds/runners/snes_config.h"
#include "launcher/model/binding_model.h"
#include "launcher/model/console_bindings.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/model_text.h"
#include "launcher/model/players.h"
#include "launcher/model/setting_accessors.h"
#include "launcher/model/setup_host.h"
#include "launcher/shell/platform.h"

namespace fs = std::filesystem;

namespace {

ConsoleProfile profile_named(const char* id) {
    ConsoleProfile p;
    p.id = id;
    p.name = id;
    p.max_players = 8;
    return p;
}

class ConsoleBindings : public testing::Test {
protected:
    void SetUp() override {
        store_.resize(1);
        m = store_.data();
        launcher_host_defaults(&host, "Game", "", 2, false, 0, 0, nullptr, 0);
        launcher_model_init(m, nullptr, &host, nullptr);
        host.hotkeys_editable = 0;  // the runners' files hold the bindings
        m->hotkeys_editable = 0;
    }
    void use(const char* id) {
        profile = profile_named(id);
        m->profile = &profile;
    }
    void load(const std::string& bindings) {
        load_bindings_for_system(m, (dir / "config.ini").c_str(), bindings.empty() ? nullptr : (dir / bindings).c_str());
    }
    const char* label(int player, int table, int control) const {
        return m->player_binding_labels[player - 1][table][control];
    }

    kxtest::TempDir dir;
    LauncherHostConfig host{};
    ConsoleProfile profile;
    std::vector<LauncherModel> store_;
    LauncherModel* m = nullptr;
};

// One rebinding per profile: the file as the player left it, a key captured
// for player 1's second control, the file afterwards (only the key's line
// differs) and the label shown.
struct RoundTrip {
    const char* profile;
    const char* file;
    const char* before;
    int control;
    const char* after;
    const char* shown;
};

TEST_F(ConsoleBindings, AKeyChangesOnlyItsLineInEachRunnersFile) {
    const RoundTrip cases[] = {
        {"nes", "keybinds.ini",
         "# mine\n[player1]\ndown = S   \n; note\nup = Up\n[zapper]\nmouse = no\n[camera]\nlook_up = Keypad 8\n"
         "look_down = Keypad 2\nlook_left = Keypad 4\nlook_right = Keypad 6\nroll_left = Keypad 7\n"
         "roll_right = Keypad 9\nzoom_in = Keypad +\nzoom_out = Keypad -\nsprite_smaller = Keypad 1\n"
         "sprite_larger = Keypad 3\nreset = Keypad 5\ntoggle = Keypad 0\n[gamepad1]\na = a,b\n",
         1,
         "# mine\n[player1]\ndown = F\n; note\nup = Up\n[zapper]\nmouse = no\n[camera]\nlook_up = Keypad 8\n"
         "look_down = Keypad 2\nlook_left = Keypad 4\nlook_right = Keypad 6\nroll_left = Keypad 7\n"
         "roll_right = Keypad 9\nzoom_in = Keypad +\nzoom_out = Keypad -\nsprite_smaller = Keypad 1\n"
         "sprite_larger = Keypad 3\nreset = Keypad 5\ntoggle = Keypad 0\n[gamepad1]\na = a,b\n",
         "F"},
        {"genesis", "settings.ini",
         "[video]\nscale = 3\n[input.p1]\n# keys\nkey.Up = 82\nkey.Down = 81\nkey.Left = 80\nkey.Right = 79\n"
         "key.A = 29\nkey.B = 27\nkey.C = 6\nkey.Start = 40\nkey.X = 4\nkey.Y = 22\nkey.Z = 7\nkey.Mode = 42\n"
         "pad.Up = button:11\npad.Down = button:12\npad.Left = button:13\npad.Right = button:14\npad.A = button:1\n"
         "pad.B = button:0\npad.C = button:2\npad.Start = button:6\npad.X = button:3\npad.Y = button:9\n"
         "pad.Z = button:10\npad.Mode = button:4\n[audio]\nrate = 48000\n",
         1,
         "[video]\nscale = 3\n[input.p1]\n# keys\nkey.Up = 82\nkey.Down = 9\nkey.Left = 80\nkey.Right = 79\n"
         "key.A = 29\nkey.B = 27\nkey.C = 6\nkey.Start = 40\nkey.X = 4\nkey.Y = 22\nkey.Z = 7\nkey.Mode = 42\n"
         "pad.Up = button:11\npad.Down = button:12\npad.Left = button:13\npad.Right = button:14\npad.A = button:1\n"
         "pad.B = button:0\npad.C = button:2\npad.Start = button:6\npad.X = button:3\npad.Y = button:9\n"
         "pad.Z = button:10\npad.Mode = button:4\n[audio]\nrate = 48000\n",
         "F"},
        {"gb", "runtime_prefs.ini",
         "volume=80\nkeyboard.down.0=key:81\n  # old\nkeyboard.up.0=key:82\nlast_rom=game.gb\n", 1,
         "volume=80\nkeyboard.down.0=key:9\n  # old\nkeyboard.up.0=key:82\nlast_rom=game.gb\n"
         "keyboard.up.1=key:26\nkeyboard.down.1=key:22\nkeyboard.left.0=key:80\nkeyboard.left.1=key:4\n"
         "keyboard.right.0=key:79\nkeyboard.right.1=key:7\nkeyboard.a.0=key:29\nkeyboard.a.1=key:13\n"
         "keyboard.b.0=key:27\nkeyboard.b.1=key:14\nkeyboard.start.0=key:40\nkeyboard.start.1=none\n"
         "keyboard.select.0=key:42\nkeyboard.select.1=key:229\n",
         "F"},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.profile);
        use(c.profile);
        kxtest::write_text(dir / c.file, c.before);
        load(c.file);
        binding_set_key(m, 1, c.control, SDL_SCANCODE_F);
        EXPECT_EQ(kxtest::read_text(dir / c.file), c.after);
        EXPECT_STREQ(label(1, kBindingLabelKeyboard, c.control), c.shown);
        // Read again, the file gives the same binding.
        load(c.file);
        EXPECT_STREQ(label(1, kBindingLabelKeyboard, c.control), c.shown);
    }
}

TEST_F(ConsoleBindings, N64KeysAndPadsGoToInputCfgAndThePadStore) {
    use("n64");
    const std::string guid = "030000005e0400008e02000010010000";
    model_set_player_source(m, 1, 2, 4, "Pad", guid.c_str());  // player 2 on a pad
    load("input.cfg");
    binding_set_key(m, 1, 2, SDL_SCANCODE_F);  // Z
    EXPECT_STREQ(label(1, kBindingLabelKeyboard, 2), "F");
    binding_set_pad_input(m, 2, 0, 2, 3, -1);  // A on the right stick up
    EXPECT_STREQ(label(2, kBindingLabelPad, 0), "righty-");
    uint32_t kind = 0;
    int32_t value = 0;
    n64_binding_get(binding_keybinds_path(), kN64DevicePad, 0, 0, &kind, &value);
    EXPECT_EQ(kind, kN64AxisNeg);  // the shared pad table follows
    EXPECT_EQ(value, 3);
    const std::string cfg = kxtest::read_text(dir / "input.cfg");
    EXPECT_NE(cfg.find("kb.Z.0=key:9\n"), std::string::npos);
    EXPECT_NE(cfg.find("pad.A.0=axis-:3\n"), std::string::npos);
    EXPECT_NE(kxtest::read_text(dir / "input.ini").find(" = righty-\n"), std::string::npos);
    // A key for a gamepad player goes to the keyboard table all the same.
    n64_binding_set_for_player(m, 2, 3, 1, kN64Key, SDL_SCANCODE_G);
    n64_binding_get(binding_keybinds_path(), kN64DeviceKeyboard, 3, 1, &kind, &value);
    EXPECT_EQ(value, SDL_SCANCODE_G);
    // Save Profile names the pad from its GUID; forgetting it moves both
    // players on it to the keyboard.
    copy_text(m->gamepad_names[1], sizeof m->gamepad_names[1], "Gamepad");
    model_set_player_source(m, 2, 2, 5, "Gamepad", guid.c_str());
    n64_pad_save_profile(m, 2);
    EXPECT_STREQ(m->gamepad_names[1], "Controller \u202610010000");
    n64_pad_forget(m, 2);
    EXPECT_EQ(m->settings.player_source[1], 1);
    EXPECT_EQ(m->settings.player_source[2], 1);
    EXPECT_EQ(kxtest::read_text(dir / "input.ini").find("mapping." + guid), std::string::npos);
}

TEST_F(ConsoleBindings, NesCameraAndZapperLiveInItsKeybindsFile) {
    use("nes");
    host.light_gun_available = 1;
    kxtest::write_text(dir / "keybinds.ini", "[player1]\nup = W\n[zapper]\nmouse = YES\ncrosshair = off\n"
                                            "[camera]\nzoom_in = Q\n");
    load("keybinds.ini");
    EXPECT_EQ(m->light_gun_mouse_on, 1);
    EXPECT_EQ(m->light_gun_crosshair_on, 0);
    EXPECT_STREQ(m->camera_labels[6], "Q");
    EXPECT_STREQ(m->camera_labels[0], "Keypad 8");  // the action the file lacked, added with its default
    nes_camera_bind(m, 11, SDL_SCANCODE_T);
    EXPECT_STREQ(m->camera_labels[11], "T");
    toggle_light_gun_crosshair(m);
    const std::string text = kxtest::read_text(dir / "keybinds.ini");
    EXPECT_NE(text.find("crosshair = true\n"), std::string::npos);
    EXPECT_NE(text.find("mouse = true\n"), std::string::npos);
    EXPECT_NE(text.find("toggle = T\n"), std::string::npos);
    nes_camera_reset_all(m);
    EXPECT_STREQ(m->camera_labels[11], "Keypad 0");
    // Players 5-8 have no keys in the NES file.
    binding_set_key(m, 5, 0, SDL_SCANCODE_Y);
    EXPECT_STREQ(label(5, kBindingLabelKeyboard, 0), "(unbound)");
    // With the host keeping the bindings the file is left alone.
    m->hotkeys_editable = 1;
    m->settings.light_gun_mouse = -1;
    m->settings.light_gun_crosshair = 0;
    load("keybinds.ini");
    EXPECT_EQ(m->light_gun_mouse_on, 0);
    EXPECT_EQ(m->light_gun_crosshair_on, 1);
    nes_camera_bind(m, 0, SDL_SCANCODE_U);
    EXPECT_EQ(kxtest::read_text(dir / "keybinds.ini").find("look_up = U"), std::string::npos);
}

TEST_F(ConsoleBindings, GenesisAndGameBoyLimits) {
    use("genesis");
    load("settings.ini");
    binding_set_key(m, 3, 0, SDL_SCANCODE_F);  // the launcher edits players 1 and 2 only
    EXPECT_FALSE(fs::exists(dir / "settings.ini"));
    binding_set_pad_input(m, 2, 4, 2, 1, -1);
    EXPECT_STREQ(label(2, kBindingLabelPad, 4), "lefty-");
    EXPECT_NE(kxtest::read_text(dir / "settings.ini").find("[input.p2]\n"), std::string::npos);
    use("gbc");
    load("runtime_prefs.ini");
    binding_set_keyboard(m, 1, 6, 1, SDL_SCANCODE_Z);  // start, alternate: Z leaves "a"
    EXPECT_STREQ(label(1, kBindingLabelKeyboardAlt, 6), "Z");
    EXPECT_STREQ(label(1, kBindingLabelKeyboard, 4), "(unbound)");
    binding_set_keyboard(m, 1, 0, 0, 515);  // a mouse button cannot be a Game Boy key
    EXPECT_STREQ(label(1, kBindingLabelKeyboard, 0), "Up");
}

TEST_F(ConsoleBindings, ControllerKeybindsRowsAndTheGameBoyAdvancesTwinInputs) {
    kxtest::ScopedCwd cwd(dir.path());
    for (int p = 1; p <= 8; ++p) controller_keybinds_reset_player(p);
    use("gba");
    const std::string guid = "0300000045130000aaaa000000000000";
    model_set_player_source(m, 0, 2, 1, "Pad", guid.c_str());
    load("");
    EXPECT_TRUE(fs::exists(dir / "keybinds.ini"));
    EXPECT_STREQ(label(1, kBindingLabelKeyboard, 6), "C");  // l
    EXPECT_STREQ(label(1, kBindingLabelPad, 9), "back");    // select
    binding_set_gamepad(m, 1, 4, 1, 1, SDL_CONTROLLER_BUTTON_Y, 0);  // a's alternate
    EXPECT_STREQ(label(1, kBindingLabelPadAlt, 4), "y");
    EXPECT_NE(kxtest::read_text(dir / "input.ini").find("a_alt"), std::string::npos);
    binding_set_gamepad(m, 2, 4, 1, 1, SDL_CONTROLLER_BUTTON_Y, 0);  // player 2: no pads on this system
    // Another console: 12 rows, a key rewrites the keybinds file.
    use("pce");
    load("");
    binding_set_key(m, 2, 7, SDL_SCANCODE_F);  // y
    EXPECT_NE(kxtest::read_text(dir / "keybinds.ini").find("[player2]\na       = X\nb       = Z\nx       = S\n"
                                                             "y       = F\n"),
              std::string::npos);
    bindings_apply_reset(m, 2);
    EXPECT_STREQ(label(2, kBindingLabelKeyboard, 7), "A");
}

TEST_F(ConsoleBindings, SnesLayoutsAndPadProfiles) {
    kxtest::ScopedCwd cwd(dir.path());  // the keyboard rows: keybinds.ini here
    use("snes");
    m->settings.player_source[0] = 1;
    const std::string guid = "03000000c82d00000060000000000000";
    const std::string profile_text = "[Controller." + guid + "]\nControls = B, A\nDeadzone = 140\nName = My Pad\n";
    kxtest::write_text(dir / "config.ini", "; runner\r\n[Video]\nScale = 2\n[GamepadMap]\nControls = DpadUp, DpadDown\n" +
                                               profile_text);
    load("");
    EXPECT_STREQ(label(1, kBindingLabelPad, 2), "D-Pad Left");  // positions beyond the two names keep defaults
    binding_set_pad_input(m, 1, 8, 2, 4, 1);                    // l on the left trigger
    EXPECT_STREQ(label(1, kBindingLabelPad, 8), "L2");
    EXPECT_EQ(kxtest::read_text(dir / "config.ini"),
              "; runner\n[Video]\nScale = 2\n[GamepadMap]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, "
              "Start, B, A, Y, X, L2, Rb\n" + profile_text);
    binding_set_pad_input(m, 1, 8, 2, 0, 1);  // a stick axis cannot be an SNES button
    EXPECT_STREQ(label(1, kBindingLabelPad, 8), "L2");
    // A pad chosen by the frame's pad list brings its saved profile.
    m->settings.player_source[1] = 2;
    m->settings.player_source[2] = 2;
    LauncherGamepadInfo pads[2] = {};
    pads[0].id = 3;
    pads[1].id = 4;
    for (LauncherGamepadInfo& p : pads) {
        std::snprintf(p.guid, sizeof p.guid, "%s", guid.c_str());
        std::snprintf(p.name, sizeof p.name, "Live");
    }
    snes_sync_pads(m, pads, 2);
    EXPECT_EQ(m->settings.player_gamepad[1], 4);  // two pads of one GUID, one each
    EXPECT_EQ(m->settings.player_gamepad[2], 5);
    EXPECT_STREQ(m->gamepad_names[1], "My Pad");
    EXPECT_EQ(m->settings.stick_deadzone[1], 100);
    EXPECT_STREQ(label(2, kBindingLabelPad, 0), "B");  // the profile's layout
    EXPECT_EQ(snes_player_has_profile(m, 2), 1);
    snes_profile_rename(m, 2, "Couch");
    EXPECT_STREQ(m->gamepad_names[1], "Couch");
    snes_profile_forget(m, 2);
    EXPECT_EQ(snes_player_has_profile(m, 2), 0);
    const std::string text = kxtest::read_text(dir / "config.ini");
    EXPECT_NE(text.find("[Controller." + guid + "]\nControls = \nDeadzone = \nName = \nNameCustom = 0\n"),
              std::string::npos);
    // The reset writes the default layout; the keyboard rows go to keybinds.ini.
    bindings_apply_reset(m, 2);
    EXPECT_NE(kxtest::read_text(dir / "config.ini").find("ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, "
                                                          "Back, Start, B, A, Y, X, Lb, Rb\n"),
              std::string::npos);
}

// ---------------------------------------------------------------------------
// The SNES runner's settings in config.ini.

class SnesSettings : public testing::Test {
protected:
    void SetUp() override {
        host.system_name = "Super Nintendo";
        path = (dir / "config.ini").string();
        host.bindings_path = path.c_str();
        s.window_scale = 3;
        s.sample_rate = 44100;
        s.vsync_mode = 1;
    }
    kxtest::TempDir dir;
    std::string path;
    LauncherHostConfig host{};
    LauncherSettings s{};
};

TEST_F(SnesSettings, ValuesReadByTheirRowsTypeAndRange) {
    kxtest::write_text(dir / "config.ini",
                       "[graphics]\nwindowscale = 5 \nVSync = false ; old\nOutputMethod = sdl-software\n"
                       "DisplayAspect = SquarePixels\nShader = crt.glsl\nIgnoreAspectRatio = true\n"
                       "LinearFiltering = 7\n[Sound]\nAudioFreq = 4000\nVolume = 55x\nMsu1Dir = /music\n"
                       "[Rewind]\nDepth = 600\n[Controller]\nSourceP2 = 2\nGuidP1 = 0300abcd\n[GamepadMap]\n"
                       "Deadzone = 30 # percent\n[Other]\nWindowScale = 2\n");
    host.vsync_available = 1;
    host.aspect_flags = 2;
    read_snes_config(&s, &host);
    EXPECT_EQ(s.window_scale, 5);
    EXPECT_EQ(s.vsync_mode, 2);
    EXPECT_EQ(s.video_mode, 1);
    EXPECT_EQ(s.aspect_ratio, 1);
    EXPECT_STREQ(s.shader_preset, "");  // no shaders offered: not read
    EXPECT_EQ(s.widescreen, 1);
    EXPECT_EQ(s.linear_filter, 0);   // out of a flag's range
    EXPECT_EQ(s.sample_rate, 44100);  // 4000 is out of range
    EXPECT_EQ(s.volume, 0);           // not a whole number
    EXPECT_STREQ(s.msu1_folder, "");  // MSU-1 not offered
    EXPECT_EQ(s.rewind_buffer, 0);    // rewind not offered
    EXPECT_EQ(s.player_source[1], 2);
    EXPECT_STREQ(s.player_device[0], "0300abcd");
    EXPECT_EQ(s.stick_deadzone[0], 30);
    // Another console, or a launcher opened over a running game, reads nothing.
    LauncherSettings other{};
    host.resume_mode = 1;
    read_snes_config(&other, &host);
    host.resume_mode = 0;
    host.system_name = "PLAYSTATION";
    read_snes_config(&other, &host);
    EXPECT_EQ(other.window_scale, 0);
}

TEST_F(SnesSettings, OnlyChangedValuesAreWrittenEveryOtherLineKept) {
    const std::string before_text =
        "# runner settings\n[Graphics]\nWindowScale = 3\nVSync = 1   # tearing\n[Sound]\nVolume=80\n"
        "[Controller]\nSourceP1 = 1\n[Net]\nport = 7000\n";
    kxtest::write_text(dir / "config.ini", before_text);
    host.vsync_available = 1;
    LauncherSettings now = s;
    write_snes_config(&now, &s, &host);
    EXPECT_EQ(kxtest::read_text(dir / "config.ini"), before_text);  // nothing changed: byte for byte
    now.vsync_mode = 2;
    now.window_scale = 9;  // out of range: never written
    now.volume = 40;
    now.player_source[0] = 2;
    std::snprintf(now.renderer_name, sizeof now.renderer_name, "gl");  // no renderer choice offered
    std::snprintf(now.player_device[1], sizeof now.player_device[1], "ab\ncd");
    write_snes_config(&now, &s, &host);
    EXPECT_EQ(kxtest::read_text(dir / "config.ini"),
              "# runner settings\n[Graphics]\nWindowScale = 3\nVSync = 0\n[Sound]\nVolume = 40\n"
              "[Controller]\nSourceP1 = 2\n[Net]\nport = 7000\n\n[GamepadMap]\nEnableGamepad1 = true\n");
}

}  // namespace
