// Binding files, binding values and keyboard keybinds.
#include <gtest/gtest.h>

#include "common/test_util.h"
#include "host/input/bindings.h"
#include "host/input/controller.h"

namespace {

using Sources = std::vector<std::pair<int, int>>;

// Reduces each source to a (kind, index) pair, so whole lists compare with == and a difference in
// order or length fails too. Judging by the tables below, kind 1 is a button, kind 2 the positive
// half of an axis and kind 3 its negative half.
Sources flat(const std::vector<BindingSource>& v) {
    Sources s;
    for (const BindingSource& b : v) s.push_back({b.kind, b.index});
    return s;
}

// The default files, spelled out here independently of the code.
const std::string kExpectedInputIni =
    "; Kestrelix input mapping. PSX buttons are active when any listed source is pressed.\n"
    "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
    "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
    "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
    "; Axis capture may append +/\u2212; both forms are accepted. PSX slots are digital.\n"
    "; Optional per-device overrides: [mapping.<sdl-guid>].\n\n"
    "[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n\n"
    "[mapping]\nup = dpup\ndown = dpdown\nleft = dpleft\nright = dpright\ncross = a\ncircle = b\nsquare = x\n"
    "triangle = y\nl1 = leftshoulder\nr1 = rightshoulder\nl2 = lefttrigger\nr2 = righttrigger\nl3 = leftstick\n"
    "r3 = rightstick\nstart = start\nselect = back\nls_up = lefty-\nls_down = lefty+\nls_left = leftx-\n"
    "ls_right = leftx+\nrs_up = righty-\nrs_down = righty+\nrs_left = rightx-\nrs_right = rightx+\n";

std::string expected_keybinds() {
    std::string t =
        "# Kestrelix Keyboard Keybinds (keyboard -> DualShock).\n"
        "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
        "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
        "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
        "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
        "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
        "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
        "# Each input accepts an optional SECOND binding after a comma - both\n"
        "# assert the input:  cross = X, Mouse1\n"
        "#\n"
        "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
        "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
        "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
        "#\n"
        "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
        "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
        "\n";
    const char* body =
        "up        = Up\ndown      = Down\nleft      = Left\nright     = Right\ncross     = X\ncircle    = S\n"
        "square    = Z\ntriangle  = A\nl1        = Q\nr1        = W\nl2        = E\nr2        = R\nl3        = T\n"
        "r3        = Y\nstart     = Return\nselect    = Right Shift\nls_up     = Up\nls_down   = Down\n"
        "ls_left   = Left\nls_right  = Right\nrs_up     = None\nrs_down   = None\nrs_left   = None\n"
        "rs_right  = None\n\n";
    // The same body is repeated for players 1 to 5, and its trailing blank line follows the last
    // section too, which matters because the file is compared byte for byte.
    for (int s = 1; s <= 5; ++s) t += "[player" + std::to_string(s) + "]\n" + body;
    return t;
}

// The binding tables are globals that outlive a test, so this fixture gives each test its own
// folder and puts the keyboard slots back to their defaults first.
class BindingFiles : public ::testing::Test {
protected:
    kxtest::TempDir dir;
    std::string program;
    void SetUp() override {
        // This path is only passed on as the program's location and no such file is created. The
        // loader reads and writes both ini files in the folder that holds it.
        program = (dir / "kestrelix-game").string();
        for (int s = 1; s <= 5; ++s) default_keybinds(s);
    }
    // Always rewrites input.ini, but touches keybinds.ini only when text is given. With an empty
    // second argument the loader sees whatever is already in the folder, or creates the file when
    // there is none. Its console output is captured and dropped.
    void load(const std::string& input_ini, const std::string& keybinds_ini = "") {
        kxtest::write_text(dir / "input.ini", input_ini);
        if (!keybinds_ini.empty()) kxtest::write_text(dir / "keybinds.ini", keybinds_ini);
        testing::internal::CaptureStdout();
        load_input_bindings(program.c_str());
        testing::internal::GetCapturedStdout();
    }
    // Rows are numbered in the order of the default [mapping] list: up is 0, cross 4, circle 5,
    // square 6, triangle 7 and ls_up 16. The keybind functions use the same numbers.
    Sources global(int row) const { return flat(gamepad_bindings[row].sources); }
};

TEST_F(BindingFiles, MissingFilesAreWrittenByteExactly) {
    testing::internal::CaptureStdout();
    load_input_bindings(program.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    // Checks the expected text itself first, and stops the test there, so a slip in the literal is
    // not taken for a fault in the writer.
    ASSERT_EQ(kExpectedInputIni.size(), 872u);
    EXPECT_EQ(kxtest::read_text(dir / "input.ini"), kExpectedInputIni);
    EXPECT_EQ(kxtest::read_text(dir / "keybinds.ini"), expected_keybinds());
    // An exact match: writing input.ini must print nothing on stdout, while writing keybinds.ini
    // prints this one line.
    EXPECT_EQ(out, "[Keybinds] Wrote " + (dir / "keybinds.ini").string() + "\n");
    EXPECT_EQ(global(0), (Sources{{1, 11}}));
    EXPECT_EQ(global(16), (Sources{{3, 1}}));
}

TEST_F(BindingFiles, InputIniSectionsAndValues) {
    load("[Mapping.ABCDEF]\n"                   // before [mapping]: inherits the defaults
         "cross = b\n"
         "[mapping]\n"
         "cross = x ; square's button now\n"
         "circle = dpadup, start\n"
         "[controller]\n"
         "deadzone = -5\n");
    // In input.ini a semicolon ends the value, so only "x", button 2, is left. In keybinds.ini the
    // same character stays part of the key name.
    EXPECT_EQ(global(4), (Sources{{1, 2}}));
    // Both listed sources are kept, in the order of the file: dpadup is button 11 and start is
    // button 6.
    EXPECT_EQ(global(5), (Sources{{1, 11}, {1, 6}}));
    // The section was written [Mapping.ABCDEF], so the word matches in either case and the device
    // id is stored in lower case.
    ASSERT_EQ(device_bindings.count("abcdef"), 1u);
    EXPECT_EQ(flat(device_bindings["abcdef"][4].sources), (Sources{{1, 1}}));
    EXPECT_EQ(flat(device_bindings["abcdef"][5].sources), (Sources{{1, 1}}));   // the default, not the file's
    // A negative deadzone is raised to 0. The table below shows the upper limit of 32767.
    EXPECT_EQ(input_global_deadzone, 0);
    const struct {
        const char* value;
        int32_t deadzone;
    } deadzones[] = {{"40000", 32767}, {"abc", 0}, {"1234", 1234}};
    // The order of the cases helps: "abc" is loaded after 40000 has left 32767 behind, so reading
    // 0 proves that the text was converted and the earlier value not merely kept.
    for (const auto& d : deadzones) {
        load(std::string("[controller]\ndeadzone = ") + d.value + "\n");
        EXPECT_EQ(input_global_deadzone, d.deadzone) << d.value;
    }
}

TEST_F(BindingFiles, DisabledControllerUnbindsEveryTable) {
    // The unknown word "maybe" must not switch the controller back on after "off". The device
    // section names a source for cross, yet its table has to end up empty as well.
    load("[controller]\nenabled = off\nenabled = maybe\n[mapping.0011]\ncross = a\n");
    for (const GamepadBindingRow& r : gamepad_bindings) EXPECT_TRUE(r.sources.empty()) << r.name;
    for (const GamepadBindingRow& r : device_bindings["0011"]) EXPECT_TRUE(r.sources.empty()) << r.name;
}

TEST_F(BindingFiles, KeybindsIniSlotsAndKeyNames) {
    load("", "[player1]\n"
             "cross = X, Mouse1\n"
             "circle = Space ; not a comment here\n"
             "[player0]\nsquare = Q\n"
             "[player6]\nsquare = Q\n"
             "[player2]\n"
             "up=None\ndown=None\nleft=None\nright=None\ncross=None\ncircle=None\nsquare=None\ntriangle=None\n"
             "l1=None\nr1=None\nl2=None\nr2=None\nl3=None\nr3=None\nstart=None\nselect=None\nls_up=None\n"
             "ls_down=None\nls_left=None\nls_right=None\nrs_up=None\nrs_down=None\nrs_left=None\nrs_right=None\n");
    EXPECT_EQ(keybind_get_primary(1, 4), 27);
    // Mouse buttons have codes above the 512 keyboard scancodes: Mouse1 is 512 + 1 = 513.
    EXPECT_EQ(keybind_get_alternate(1, 4), 513);
    EXPECT_EQ(keybind_get_primary(1, 5), 0);     // the trailing text became part of the name
    EXPECT_EQ(keybind_get_primary(1, 6), 29);    // [player0] and [player6] were ignored
    // Code 82 is the Up key. A slot with only some rows unbound keeps them that way; the default
    // layout returns here because all 24 rows say None.
    EXPECT_EQ(keybind_get_primary(2, 0), 82);    // all None: the default layout is back
    keybind_write();
    const std::string text = kxtest::read_text(dir / "keybinds.ini");
    // The newlines on both sides tie the match to a whole line, including the padding before the
    // equals sign.
    EXPECT_NE(text.find("\ncross     = X, Mouse1\n"), std::string::npos);
}

// The comma keys' names hold the separator: bound as primary or alternate
// they are written and read back, and a hand-edited value keeps its
// first-comma reading.
TEST_F(BindingFiles, KeyNamesWithACommaReadBack) {
    load("");  // places keybinds.ini in the folder
    const int comma = 54, keypad_comma = 133, x = 27;
    // Each case has its own player slot, because setting a key removes it from the other rows of
    // the same slot, and X and both comma keys appear more than once. The last row has an
    // alternate without a primary, which must not come back as the primary.
    const struct {
        int slot, row, primary, alternate;
    } rows[] = {{1, 4, comma, keypad_comma}, {2, 5, keypad_comma, 0}, {3, 6, x, comma}, {4, 7, 0, x}};
    for (const auto& r : rows) {
        keybind_set_primary(r.slot, r.row, r.primary);
        keybind_set_alternate(r.slot, r.row, r.alternate);
    }
    testing::internal::CaptureStdout();
    keybind_write();
    testing::internal::GetCapturedStdout();
    const std::string written = kxtest::read_text(dir / "keybinds.ini");
    // Back to the defaults before loading, so the values checked below can only have come from the
    // written file.
    for (int s = 1; s <= 5; ++s) default_keybinds(s);
    load("", written);
    for (const auto& r : rows) {
        EXPECT_EQ(keybind_get_primary(r.slot, r.row), r.primary) << r.slot;
        EXPECT_EQ(keybind_get_alternate(r.slot, r.row), r.alternate) << r.slot;
    }
    // The value is split at its first comma. ", X" therefore has an empty primary, and an unknown
    // name such as "Nowhere" also gives 0. In neither case does the alternate move up to primary.
    load("", "[player1]\ncross = , X\ncircle = Nowhere, X\n");
    EXPECT_EQ(keybind_get_primary(1, 4), 0);
    EXPECT_EQ(keybind_get_alternate(1, 4), x);
    EXPECT_EQ(keybind_get_primary(1, 5), 0);
    // Cross already has X as its alternate in this slot. Loading a file keeps such duplicates,
    // while the setters remove them.
    EXPECT_EQ(keybind_get_alternate(1, 5), x);
}

TEST(BindingValues, Grammar) {
    // A trigger without a sign means its positive half, but a bare stick axis such as "leftx"
    // gives no source, since its direction is unknown. A sign after a button is ignored. Empty
    // items, "none", "disabled" and unknown names add nothing, and letter case does not matter.
    const struct {
        const char* value;
        Sources expected;
    } cases[] = {
        {"lefttrigger", {{2, 4}}},
        {"lefttrigger-", {{3, 4}}},
        {"leftx", {}},
        {"leftx-", {{3, 0}}},
        {"+-", {}},
        {"a+", {{1, 0}}},
        {"dpadup, start", {{1, 11}, {1, 6}}},
        {"  , none, disabled", {}},
        {"LB, rsUp", {{1, 9}, {3, 3}}},
        {"misc1", {{1, 15}}},       // SDL's own button names
        {"righty+", {{2, 3}}},
        {"bogus", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(flat(parse_binding_sources(c.value)), c.expected) << c.value;
}

// Within one slot a key belongs to at most one binding, counting primaries and alternates
// together, so each setter takes the key away from its former place.
TEST(Keybinds, EditingRemovesTheKeyElsewhereInTheSlot) {
    default_keybinds(3);
    keybind_set_alternate(3, 5, 27);   // X as circle's alternate: cross loses it
    EXPECT_EQ(keybind_get_primary(3, 4), 0);
    keybind_set_primary(3, 4, 27);     // back to cross: circle's alternate loses it
    EXPECT_EQ(keybind_get_alternate(3, 5), 0);
    EXPECT_EQ(keybind_get_primary(3, 4), 27);
    // Slots run from 1 to 5. Setting a key in slot 0 or 6 is ignored, and reading slot 0 gives 0,
    // the code for unbound.
    keybind_set_primary(0, 4, 1);
    keybind_set_primary(6, 4, 1);
    EXPECT_EQ(keybind_get_primary(0, 4), 0);
    // Aliases such as "rshift" are accepted, but "ctrl" names no side and gives 0, just like an
    // empty name.
    const struct {
        const char* name;
        int code;
    } names[] = {{"Mouse Left", 513}, {"Return", 40}, {"rshift", 229}, {"ctrl", 0}, {"", 0}, {"F1", 58}};
    for (const auto& n : names) EXPECT_EQ(keybind_parse_key_name(n.name), n.code) << n.name;
}

// The returned button word is active low: a pressed button clears its bit, and 0xFFFF means that
// nothing is pressed. Cross is 0x4000 and start is 0x0008.
TEST(Keybinds, KeyboardStateDrivesButtonsAxesAndLatches) {
    default_keybinds(1);
    // An override left by an earlier test would replace the slot's own bindings and spoil every
    // check below.
    keybind_overrides_clear();
    keybind_mouse_state = [] { return 1u; };   // left button down
    keybind_set_alternate(1, 4, 513);
    uint8_t keys[512] = {};
    EXPECT_EQ(keyboard_pad_buttons(keys, 1), static_cast<uint16_t>(~0x4000));   // cross through Mouse1
    keybind_mouse_state = [] { return 0u; };
    keys[27] = 1;   // X
    keys[40] = 1;   // Return
    EXPECT_EQ(keyboard_pad_buttons(keys, 1), static_cast<uint16_t>(~(0x4000 | 0x0008)));
    // A latch hides a key that is already down until it has been released, so the press that made
    // a binding does not also reach the game.
    keybind_latch_set(1, 27);
    EXPECT_EQ(keyboard_pad_buttons(keys, 1), static_cast<uint16_t>(~0x0008));   // latched while held
    keys[27] = 0;
    // The result is dropped, but the call is needed: it sees X released and so ends the latch.
    // Without it the next press would still be hidden.
    keyboard_pad_buttons(keys, 1);
    keys[27] = 1;
    EXPECT_EQ(keyboard_pad_buttons(keys, 1), static_cast<uint16_t>(~(0x4000 | 0x0008)));
    // 128 is the centre of an axis. Left alone would pull the first axis below it, but with Right
    // held too the value goes to 255.
    uint8_t axes[4] = {128, 128, 128, 128};
    keys[80] = keys[79] = 1;   // Left and Right: the stick's positive side wins
    keybind_axes(keys, 1, axes);
    EXPECT_EQ(axes[0], 255);
    EXPECT_EQ(keyboard_pad_buttons(keys, 0), 0xFFFF);
    int codes[kPadControls] = {};
    codes[4] = 40;   // a mod override: cross on Return, alternates ignored
    keybind_override_set(1, codes);
    // Return is still down from above, so with X released cross can only come from the override.
    keys[27] = 0;
    EXPECT_EQ(keyboard_pad_buttons(keys, 1) & 0x4000, 0);
    // Overrides are global too, so they are removed before other tests run.
    keybind_overrides_clear();
}

}  // namespace
