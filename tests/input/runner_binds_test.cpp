// The files of other consoles' runners as the launcher edits them: NES
// keybinds, the Genesis player sections, the Game Boy key preferences, the
// N64 input.cfg and the SNES gamepad layouts and profiles.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <string>

#include "common/test_util.h"
#include "host/input/binds/binding_file.h"
#include "host/input/binds/runners/genesis_gb_binds.h"
#include "host/input/binds/runners/nes_keybinds.h"
#include "host/input/binds/runners/n64_input_cfg.h"
#include "host/input/binds/runners/snes_config.h"

namespace fs = std::filesystem;

// The getters take a player and a control index and answer from the tables that the read filled.
// The setters also write the file at once, so the test compares the text after each edit. Lines
// the launcher does not own must come through unchanged.
TEST(GenesisSettings, PlayerSectionsEditedInPlace) {
    kxtest::TempDir dir;
    const fs::path file = dir / "settings.ini";
    const std::string runner =
        "[video]\nscale = 3\n\n[input.p1]\n# mine\nkey.Up = 26\npad.Up = axis:1:-\npad.A = none\npad.B = weird\n"
        "extra = 1\n\n[audio]\nrate = 48000\n";
    kxtest::write_text(file, runner);
    read_genesis_settings(file.c_str());
    int kind = 0, index = 0, sign = 0;
    // "axis:1:-" splits into kind 2 (axis), index 1 and sign -1.
    genesis_pad_get(file.c_str(), 0, 0, &kind, &index, &sign);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(sign, -1);
    genesis_pad_get(file.c_str(), 0, 4, &kind, &index, &sign);
    EXPECT_EQ(kind, 0);
    // An unreadable value counts as unbound, just like "none", and does not fall back to the
    // default.
    genesis_pad_get(file.c_str(), 0, 5, &kind, &index, &sign);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(genesis_key_get(file.c_str(), 0, 0), 26u);
    // The file has no section for player 2, so this is the built-in default.
    EXPECT_EQ(genesis_key_get(file.c_str(), 1, 6), 54u);  // player 2's C: Comma
    // Index 2 is past the two players and reads as no key.
    EXPECT_EQ(genesis_key_get(file.c_str(), 2, 0), 0u);
    // Player 1's section keeps its other lines; its own lines are replaced in
    // place or added after its last line; the runner's sections stay.
    genesis_key_set(file.c_str(), 0, 1, 22);
    const std::string text = kxtest::read_text(file);
    // rfind with position 0 can match only at the very start, so this is a "begins with" test; the
    // other tests here use it too. "weird" is written back as "none", and key.Down, which had no
    // line, goes after the section's last line.
    EXPECT_EQ(text.rfind("[video]\nscale = 3\n\n[input.p1]\n# mine\nkey.Up = 26\npad.Up = axis:1:-\npad.A = none\n"
                         "pad.B = none\nextra = 1\nkey.Down = 22\n",
                         0),
              0u)
        << text;
    // The added lines end before the blank line, so the gap between the sections survives.
    EXPECT_NE(text.find("pad.Mode = button:4\n\n[audio]\nrate = 48000\n"), std::string::npos) << text;
    // Player 2 without a section gains one at the end.
    genesis_pad_set(file.c_str(), 1, 0, 2, 3, 1);
    const std::string with_p2 = kxtest::read_text(file);
    // The new section is purely an addition: the old text must be an exact prefix of the new one.
    EXPECT_EQ(with_p2.substr(0, text.size()), text);
    // The section is written whole, with default keys such as key.Up, though only a pad control
    // was set.
    EXPECT_EQ(with_p2.substr(text.size()).rfind("\n[input.p2]\nkey.Up = 12\n", 0), 0u) << with_p2.substr(text.size());
    EXPECT_NE(with_p2.find("pad.Up = axis:3:+\n"), std::string::npos);
    // Read back from the file alone: the same tables; writing again changes nothing.
    read_genesis_settings(file.c_str());
    genesis_pad_get(file.c_str(), 1, 0, &kind, &index, &sign);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(sign, 1);
    write_genesis_player(file.c_str(), 0);
    write_genesis_player(file.c_str(), 1);
    EXPECT_EQ(kxtest::read_text(file), with_p2);
}

TEST(GameBoyPrefs, OneKeyOnePositionAndOtherPrefsStay) {
    kxtest::TempDir dir;
    const fs::path file = dir / "runtime_prefs.ini";
    // This covers Windows line ends, blanks around the name and "=", a key shared by two buttons,
    // an unreadable value and a line that is commented out.
    kxtest::write_text(file,
                       "volume=80\r\n  keyboard.select.0 = key:82\nkeyboard.a.0=key:10\nkeyboard.b.0=key:10\n"
                       "keyboard.start.1=bogus\n# keyboard.up.1=key:9\n");
    read_gb_prefs(file.c_str());
    // The second argument is the button (0 is up, 4 a, 5 b, 6 start, 7 select) and the third is
    // its slot. Key 82 is up's default, but the file gives it to select, and a key may sit in one
    // position only.
    EXPECT_EQ(gb_key_get(file.c_str(), 7, 0), 82u);  // select keeps Up
    EXPECT_EQ(gb_key_get(file.c_str(), 0, 0), 0u);   // up loses it
    EXPECT_EQ(gb_key_get(file.c_str(), 4, 0), 10u);  // a keeps the shared key
    EXPECT_EQ(gb_key_get(file.c_str(), 5, 0), 0u);
    EXPECT_EQ(gb_key_get(file.c_str(), 0, 1), 26u);  // the comment changed nothing
    gb_key_set(file.c_str(), 6, 0, 10);              // start takes a's key
    EXPECT_EQ(gb_key_get(file.c_str(), 4, 0), 0u);
    gb_key_set(file.c_str(), 6, 0, 513);  // mouse buttons refused
    // The refused call leaves the earlier key 10 in place.
    EXPECT_EQ(gb_key_get(file.c_str(), 6, 0), 10u);
    const std::string text = kxtest::read_text(file);
    // Owned lines are rewritten in a uniform form where they stand, a lost or unreadable key
    // becomes "none", and positions without a line are added after the existing ones.
    EXPECT_EQ(text.rfind("volume=80\nkeyboard.select.0=key:82\nkeyboard.a.0=none\nkeyboard.b.0=none\n"
                         "keyboard.start.1=none\n# keyboard.up.1=key:9\nkeyboard.up.0=none\nkeyboard.up.1=key:26\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("keyboard.start.0=key:10\n"), std::string::npos);
    // Reading and writing again must give the same text, or the file would drift each time the
    // launcher runs.
    read_gb_prefs(file.c_str());
    write_gb_prefs(file.c_str());
    EXPECT_EQ(kxtest::read_text(file), text);
}

TEST(NesKeybinds, DefaultFileCameraSectionAndLineEdits) {
    kxtest::TempDir dir;
    const fs::path file = dir / "keybinds.ini";
    // Reading has a side effect: if the file does not exist, it is created with the default text.
    read_nes_keybinds(file.c_str());  // missing: the default text
    const std::string created = kxtest::read_text(file);
    EXPECT_EQ(created.rfind("# NES Controller Keybinds\n# Edit key names to customize. Use SDL key names.\n", 0), 0u);
    EXPECT_NE(created.find("\n\n[player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = Up\n"), std::string::npos)
        << created;
    EXPECT_NE(created.find("[player2]\na = K\nb = L\nselect = Right Shift\nstart = \\\n"), std::string::npos);
    EXPECT_NE(created.find("[zapper]\n# Mouse as the Zapper"), std::string::npos);
    EXPECT_NE(created.find("mouse = true\n# Show a crosshair"), std::string::npos);
    EXPECT_NE(created.find("look_up = Keypad 8\n"), std::string::npos);
    EXPECT_NE(created.find("[gamepad2]\na = a,b\nb = x,y\n"), std::string::npos);
    // Players beyond the second get no section until something is set for them.
    EXPECT_EQ(created.find("[player3]"), std::string::npos);
    read_nes_keybinds(file.c_str());
    EXPECT_EQ(kxtest::read_text(file), created);  // loading it again changes nothing
    // Player index 1, key 7 is player 2's select: Right Shift, scancode 229. The key order is up,
    // down, left, right, a, b, start, select.
    EXPECT_EQ(nes_key_get(file.c_str(), 1, 7), 229u);

    // An older file: only zoom_in of the camera; the other eleven are added.
    kxtest::write_text(file, "[player1]\na = Mouse3\nb = Space\n[player5]\na = Q\n[zapper]\ncrosshair = YES\n"
                             "mouse = on\n[camera]\nzoom_in = P\n");
    read_nes_keybinds(file.c_str());
    EXPECT_EQ(nes_key_get(file.c_str(), 0, 4), 0u);  // no mouse buttons in this file
    EXPECT_EQ(nes_key_get(file.c_str(), 0, 5), 44u);
    // Both flags start opposite to the expected results, so a call that wrote nothing would fail.
    // "YES" counts as true whatever its case, but "on" does not count as true.
    bool mouse = true, crosshair = false;
    nes_zapper_flags(file.c_str(), &mouse, &crosshair);
    EXPECT_FALSE(mouse);
    EXPECT_TRUE(crosshair);
    EXPECT_EQ(nes_camera_key_get(file.c_str(), 6), static_cast<uint32_t>(SDL_SCANCODE_P));
    const std::string upgraded = kxtest::read_text(file);
    // Loading adds the missing camera keys below zoom_in and leaves the other lines as written,
    // even the unusable "Mouse3" and "on".
    EXPECT_EQ(upgraded.rfind("[player1]\na = Mouse3\nb = Space\n[player5]\na = Q\n[zapper]\ncrosshair = YES\nmouse = on\n"
                             "[camera]\nzoom_in = P\nlook_up = Keypad 8\nlook_down = Keypad 2\n",
                             0),
              0u)
        << upgraded;
    // Rebinding and resets touch only their lines.
    nes_key_set(file.c_str(), 0, 0, SDL_SCANCODE_I);
    // Index 2 is player 3, which has no default keys, so the reset creates a section filled with
    // "None".
    nes_keys_reset_player(file.c_str(), 2);
    nes_zapper_store(file.c_str(), true, false);
    const std::string edited = kxtest::read_text(file);
    // "up" had no line and is added at the end of its section; the two zapper lines are replaced
    // where they stand.
    EXPECT_EQ(edited.rfind("[player1]\na = Mouse3\nb = Space\nup = I\n[player5]\na = Q\n[zapper]\ncrosshair = false\n"
                           "mouse = true\n",
                           0),
              0u)
        << edited;
    EXPECT_NE(edited.find("\n[player3]\nup = None\ndown = None\nleft = None\nright = None\na = None\nb = None\n"
                          "start = None\nselect = None\n"),
              std::string::npos)
        << edited;
}

TEST(N64InputCfg, LinesSlotsAndLabels) {
    kxtest::TempDir dir;
    const fs::path file = dir / "input.cfg";
    // The malformed lines are deliberate: a blank before "=", a blank after it, a missing slot
    // number, slot 2 and an unknown kind. They show which deviations the loader accepts and which
    // make it skip a line.
    kxtest::write_text(file,
                       "# mine\nkb.Z.0=key:29\nkb.START.1=key:7\nkb.A.0  =key:5\nkb.B.0= key:6\nkb.L=key:9\n"
                       "kb.R.2=key:9\npad.C_UP.1  =joybtn:7\npad.C_DOWN.0=bogus:3\npad.STICK_UP.0=axis-\n");
    n64_input_cfg_load(file.c_str());
    // 9 is a marker that matches none of the results checked first, so outputs left unwritten
    // would be noticed.
    uint32_t kind = 9;
    int32_t value = 9;
    n64_binding_get(file.c_str(), kN64DeviceKeyboard, 2, 0, &kind, &value);
    EXPECT_EQ(kind, kN64Key);
    EXPECT_EQ(value, 29);
    // A line for one slot replaces the input's whole default set, so the slot that the file does
    // not name ends up empty.
    n64_binding_get(file.c_str(), kN64DeviceKeyboard, 2, 1, &kind, &value);  // the default Space is gone
    EXPECT_EQ(kind, kN64None);
    EXPECT_EQ(value, -1);
    n64_binding_get(file.c_str(), kN64DeviceKeyboard, 3, 1, &kind, &value);
    EXPECT_EQ(value, 7);
    n64_binding_get(file.c_str(), kN64DeviceKeyboard, 0, 0, &kind, &value);  // "A.0 " before '=': harmless
    EXPECT_EQ(value, 5);
    // B keeps its default, 29, although Z now uses the same key. Unlike the Game Boy file, this
    // one lets two inputs share a key.
    n64_binding_get(file.c_str(), kN64DeviceKeyboard, 1, 0, &kind, &value);  // blank after '=': skipped
    EXPECT_EQ(value, 29);
    n64_binding_get(file.c_str(), kN64DevicePad, 10, 1, &kind, &value);
    EXPECT_EQ(kind, kN64JoyButton);
    n64_binding_get(file.c_str(), kN64DevicePad, 11, 0, &kind, &value);  // unknown kind: the default stays
    EXPECT_EQ(kind, kN64AxisPos);
    // Slot 5 does not exist; the getter reports no binding.
    n64_binding_get(file.c_str(), kN64DevicePad, 9, 5, &kind, &value);
    EXPECT_EQ(kind, kN64None);
    // An unbind survives a reload; a captured pad axis goes to slot 0 of the pad table.
    n64_binding_set(file.c_str(), kN64DeviceKeyboard, 3, 0, kN64None, 0);
    // Axis 3 in the negative direction becomes "axis-:3". Input 0 is A, so it lands in pad.A.0.
    n64_mirror_pad_binding(file.c_str(), 0, kPadInputAxis, 3, -1);
    const std::string text = kxtest::read_text(file);
    // The file is written anew from the tables, not edited line by line: it opens with the
    // generated heading where "# mine" stood.
    EXPECT_EQ(text.rfind("# N64 runner input bindings.", 0), 0u);
    EXPECT_NE(text.find("\nkb.A.0=key:5\nkb.A.1=none\nkb.B.0=key:29\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nkb.START.0=none\nkb.START.1=key:7\n"), std::string::npos);
    EXPECT_NE(text.find("\npad.A.0=axis-:3\n"), std::string::npos);
    EXPECT_NE(text.find("\npad.C_UP.1=joybtn:7\n"), std::string::npos);
    n64_input_cfg_load(file.c_str());
    write_n64_input_cfg(file.c_str());
    EXPECT_EQ(kxtest::read_text(file), text);
    // "none" is stored explicitly. If the line were simply left out, a reload could bring the
    // default back.
    n64_binding_get(file.c_str(), kN64DeviceKeyboard, 3, 0, &kind, &value);
    EXPECT_EQ(kind, kN64None);

    // Known inputs get a name; values outside the name tables fall back to a general label, such
    // as "Button" for 20 or "Key 600". An unbound slot shows a dash.
    const struct {
        uint32_t kind;
        int32_t value;
        const char* label;
    } labels[] = {{kN64AxisNeg, 3, "R-Stick Up"}, {kN64JoyButton, 7, "Btn 7"},  {kN64Button, 13, "D-Pad Left"},
                  {kN64Button, 20, "Button"},     {kN64AxisPos, 9, "Axis+"},  {kN64Key, 4, "A"},
                  {kN64Key, 600, "Key 600"},      {kN64JoyAxisNeg, 2, "Axis 2-"}, {kN64None, -1, "\u2014"}};
    for (const auto& l : labels) {
        char out[32];
        n64_binding_label(l.kind, l.value, out, sizeof out);
        EXPECT_STREQ(out, l.label);
    }
    char ini[64];
    // The .ini path is the .cfg path with its extension changed, in the same directory.
    n64_input_ini_path("/roms/n64/input.cfg", ini, sizeof ini);
    EXPECT_STREQ(ini, "/roms/n64/input.ini");
}

TEST(SnesConfig, LayoutsLabelsAndProfiles) {
    kxtest::TempDir dir;
    const fs::path file = dir / "config.ini";
    kxtest::write_text(file, "[Graphics]\nWindowScale = 3\n\n[GamepadMap]\nControls = A, lb  # mine\nDeadzone = 20\n");
    // The path is shared by all the snes_ calls that follow, which take no file argument. It is
    // cleared at the end so that a later test does not inherit this temporary file.
    snes_set_config_path(file.c_str());
    std::string names[kSnesLayoutNames], labels[kSnesLayoutNames];
    // Names come in the order of the Controls line: up, down, left, right, select, start, and then
    // the buttons. They keep the file's spelling.
    snes_gamepad_layout_read(0, names);
    EXPECT_EQ(names[0], "A");
    EXPECT_EQ(names[1], "lb");
    EXPECT_EQ(names[2], "DpadLeft");  // beyond the two names: defaults
    EXPECT_EQ(names[11], "Rb");
    // Labels follow the launcher's own order, not the file's: label 10 shows name 5 (Start), label
    // 11 name 4 (Back) and label 8 name 10 (the left shoulder).
    snes_gamepad_layout_labels(0, labels);
    EXPECT_EQ(labels[1], "L1");     // "lb" shows as L1
    EXPECT_EQ(labels[10], "Start");  // start is position 5
    EXPECT_EQ(labels[11], "Back");
    // The left trigger for "l" writes L2; a stick axis changes nothing.
    EXPECT_TRUE(snes_gamepad_set_input(0, 8, kPadInputAxis, 4, 1));
    EXPECT_FALSE(snes_gamepad_set_input(0, 8, kPadInputAxis, 0, 1));
    // Button 15 has no name in this format, so it is refused like the stick axis, and the file
    // stays as it is.
    EXPECT_FALSE(snes_gamepad_set_input(0, 8, kPadInputButton, 15, 0));
    EXPECT_TRUE(snes_gamepad_set_input(1, 0, kPadInputButton, SDL_CONTROLLER_BUTTON_Y, 0));
    // Changing one input writes out all twelve names, so the short list is completed and the
    // trailing "# mine" goes. Player 2 had no line; it gains one made of the defaults plus the new
    // Y.
    EXPECT_EQ(kxtest::read_text(file),
              "[Graphics]\nWindowScale = 3\n\n[GamepadMap]\n"
              "Controls = A, lb, DpadLeft, DpadRight, Back, Start, B, A, Y, X, L2, Rb\nDeadzone = 20\n"
              "ControlsP2 = Y, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n");
    snes_gamepad_layout_labels(0, labels);
    EXPECT_EQ(labels[8], "L2");
    EXPECT_EQ(snes_button_label(""), "(unbound)");
    // A name that the label table does not know is shown unchanged.
    EXPECT_EQ(snes_button_label("Turbo"), "Turbo");

    // A pad's profile: saved, renamed, forgotten (its keys stay, empty).
    const char* guid = "0300aa";
    char value[64];
    // 0 means that no value was found; here the profile has no section yet.
    EXPECT_EQ(snes_profile_read_key(guid, "Name", value, sizeof value), 0);
    snes_profile_save(guid, 1, 130, "Pad");
    snes_profile_rename(guid, "Left");
    EXPECT_EQ(snes_profile_read_key(guid, "Name", value, sizeof value), 1);
    EXPECT_STREQ(value, "Left");
    // Key names are matched without regard to case: the file spells this one "Deadzone". The saved
    // 130 was limited to 100.
    EXPECT_EQ(snes_profile_read_key(guid, "deadzone", value, sizeof value), 1);
    EXPECT_STREQ(value, "100");
    snes_profile_forget(guid);
    // After forgetting, the key is still in the file but blank, and a blank value reads as not
    // found.
    EXPECT_EQ(snes_profile_read_key(guid, "Controls", value, sizeof value), 0);
    EXPECT_NE(kxtest::read_text(file).find("\n\n[Controller.0300aa]\nControls = \nDeadzone = \nName = \nNameCustom = 0\n"),
              std::string::npos)
        << kxtest::read_text(file);
    snes_set_config_path(nullptr);
}
