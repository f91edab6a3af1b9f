// The launcher's binding-file tools: the section-aware key setter, key names
// and labels, and the pad-bind stores over input.ini.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "input/bindings.h"
#include "input/binds/binding_file.h"
#include "input/binds/pad_bind_store.h"
#include "common/test_util.h"

namespace fs = std::filesystem;

constexpr const char* kPadGuidForWrites = "feedc0de";

TEST(BindingFile, SetKeyEditsOnlyItsLine) {
    const struct {
        const char* name;
        const char* before;  // null: no file
        const char* section;
        const char* key;
        const char* after;
    } cases[] = {
        {"missing file", nullptr, "Keys", "Up", "[Keys]\nUp = W\n"},
        {"commented entry revived", "[Keys]\n# Up = Q\nDown = S\n", "Keys", "Up", "[Keys]\nUp = W\nDown = S\n"},
        {"live line wins over the comment", "[Keys]\n#Up = Q\nup=E\n", "keys", "Up", "[Keys]\n#Up = Q\nUp = W\n"},
        {"prefix key never matches the longer one", "[Keys]\nUpP1 = Q\n", "Keys", "Up",
         "[Keys]\nUpP1 = Q\nUp = W\n"},
        {"only the first of two sections", "[Keys]\nA = 1\n[keys]\nUp = Q\n", "KEYS", "Up",
         "[Keys]\nA = 1\nUp = W\n[keys]\nUp = Q\n"},
        {"inserted before the blank lines", "[Keys]\nA = 1\n\n\n[Other]\nB = 2\n", "Keys", "Up",
         "[Keys]\nA = 1\nUp = W\n\n\n[Other]\nB = 2\n"},
        {"last section without trailing blank", "; top\n[Keys]\nA = 1", "Keys", "Up", "; top\n[Keys]\nA = 1\nUp = W\n"},
        {"new section after one blank line", "[Other]\nB = 2\n", "Keys", "Up", "[Other]\nB = 2\n\n[Keys]\nUp = W\n"},
        {"carriage returns dropped", "[Keys]\r\nA = 1\r\n", "Keys", "Up", "[Keys]\nA = 1\nUp = W\n"},
        {"header without closing bracket", "[Keys\nA = 1\n", "Keys", "A", "[Keys\nA = W\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::TempDir dir;
        const fs::path file = dir / "binds.ini";
        if (c.before) kxtest::write_text(file, c.before);
        ini_set_key(file.c_str(), c.section, c.key, "W");
        EXPECT_EQ(kxtest::read_text(file), c.after);
    }
}

TEST(BindingFile, FailedWritesKeepThePlayersFile) {
    // A full disk, simulated by a file-size limit (root is not exempt): the
    // temporary file cannot grow, and both writers leave the old file whole.
    kxtest::TempDir dir;
    const fs::path keys = dir / "binds.ini";
    const fs::path pads = dir / "input.ini";
    kxtest::write_text(keys, "[Keys]\nUp = Q\n");
    pad_bind_store_for_spec(&kPlayStationBindingSpec, pads.c_str());
    const std::string pads_before = kxtest::read_text(pads);
    {
        kxtest::FileSizeLimit full(8);
        ASSERT_TRUE(full.ok());
        ini_set_key(keys.c_str(), "Keys", "Up", "W");
        pad_store_set_binding(&kPlayStationBindingSpec, pads.c_str(), kPadGuidForWrites, 0, kPadInputButton,
                              SDL_CONTROLLER_BUTTON_A, 0);
    }
    EXPECT_EQ(kxtest::read_text(keys), "[Keys]\nUp = Q\n");
    EXPECT_EQ(kxtest::read_text(pads), pads_before);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 2u);  // no temporary left
    // The store kept the capture: the next write carries it.
    pad_store_rename(&kPlayStationBindingSpec, pads.c_str(), kPadGuidForWrites, "Pad");
    EXPECT_NE(kxtest::read_text(pads).find("[mapping.feedc0de]\ndeadzone  = 10\nname_custom = 1\nup        = a\n"),
              std::string::npos);
}

TEST(BindingFile, WholeFileAndSiblingPaths) {
    kxtest::TempDir dir;
    kxtest::write_text(dir / "a.ini", "abc\n");
    size_t length = 7;
    char* text = read_whole_file((dir / "a.ini").c_str(), &length);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abc\n");
    EXPECT_EQ(length, 4u);
    std::free(text);
    EXPECT_EQ(read_whole_file((dir / "none.ini").c_str(), &length), nullptr);
    EXPECT_EQ(length, 0u);
    char out[16];
    sibling_path("/games/psx/keybinds.ini", "input.ini", out, sizeof out);
    EXPECT_STREQ(out, "/games/psx/inpu");  // cut to the buffer
    sibling_path("keybinds.ini", "input.ini", out, sizeof out);
    EXPECT_STREQ(out, "input.ini");
}

TEST(BindingFile, KeyNamesAndLabels) {
    const struct {
        const char* name;
        uint32_t psx;
        uint32_t nes;
    } names[] = {{"ESCAPE", 41, 41}, {"Escape", 41, 41}, {"esc", 41, 41},   {"Mouse3", 515, 0}, {"RMB", 515, 0},
                 {"lalt", 226, 0},   {"LShift", 225, 225}, {"None", 0, 0},   {"", 0, 0},         {"Q", 20, 20},
                 {"Left Shift", 225, 225}, {"nonsense", 0, 0}};
    for (const auto& n : names) {
        EXPECT_EQ(key_code_from_name(n.name), n.psx) << n.name;
        EXPECT_EQ(nes_key_from_name(n.name), n.nes) << n.name;
    }
    EXPECT_EQ(key_code_label(0), "(unbound)");
    EXPECT_EQ(key_code_label(517), "Mouse5");
    EXPECT_EQ(key_code_label(20), "Q");
    EXPECT_EQ(key_code_label(500), "(unbound)");
    EXPECT_EQ(pad_input_label(kPadInputAxis, SDL_CONTROLLER_AXIS_LEFTY, -1), "lefty-");
    EXPECT_EQ(pad_input_label(kPadInputAxis, 40, 1), "axis+");
    EXPECT_EQ(pad_input_label(kPadInputButton, SDL_CONTROLLER_BUTTON_DPAD_UP, 0), "dpup");
    EXPECT_EQ(pad_input_label(kPadInputButton, 99, 0), "(unbound)");
    EXPECT_EQ(pad_input_label(kPadInputNone, 0, 0), "(unbound)");
    EXPECT_EQ(hotkey_text(SDLK_F8, KMOD_LCTRL | KMOD_RSHIFT), "Ctrl+Shift+F8");
    EXPECT_EQ(hotkey_text(SDLK_a, KMOD_RALT), "Alt+A");
    EXPECT_EQ(hotkey_text(0, KMOD_CTRL), "None");
}

namespace {

std::string pad_text(const BindingSpec& spec, const fs::path& file, const char* guid, int control) {
    char out[48];
    pad_store_binding_text(&spec, file.c_str(), guid, control, out, sizeof out);
    return out;
}

constexpr const char* kPadGuid = "030000005e0400008e02000010010000";

}  // namespace

TEST(PadBindStore, MissingFileIsCreatedWithTheHeaderAndDefaults) {
    kxtest::TempDir dir;
    const fs::path file = dir / "input.ini";
    PadBindStore* store = pad_bind_store_for_spec(&kPlayStationBindingSpec, file.c_str());
    ASSERT_NE(store, nullptr);
    const std::string text = kxtest::read_text(file);
    EXPECT_EQ(text.rfind(kInputIniHeader, 0), 0u) << text;
    EXPECT_NE(text.find("[mapping]\nup        = dpup\ndown      = dpdown\n"), std::string::npos) << text;
    EXPECT_NE(text.find("rs_right  = rightx+\n\n"), std::string::npos) << text;
    // Loading the file it wrote leaves it alone.
    const auto written = fs::last_write_time(file);
    pad_bind_store_for_spec(&kPlayStationBindingSpec, file.c_str());
    EXPECT_EQ(kxtest::read_text(file), text);
    EXPECT_EQ(fs::last_write_time(file), written);
}

TEST(PadBindStore, OlderFileGainsTheSticksAndKeepsItsOwnLines) {
    kxtest::TempDir dir;
    const fs::path file = dir / "input.ini";
    // A file in the game's own layout, without stick lines: rewritten once;
    // comments and the [controller] section stay, blank lines among them go.
    kxtest::write_text(file,
                       "; my pads\n\n[controller]\nenabled = true\n\ndeadzone = 3277\n[mapping]\ncross = b, a\n"
                       "circle = none\n# ignored\n");
    pad_bind_store_for_spec(&kPlayStationBindingSpec, file.c_str());
    const std::string text = kxtest::read_text(file);
    EXPECT_EQ(text.rfind("; my pads\n[controller]\nenabled = true\ndeadzone = 3277\n[mapping]\n", 0), 0u) << text;
    EXPECT_NE(text.find("cross     = b\nsquare    = x\n"), std::string::npos) << text;
    EXPECT_NE(text.find("circle    = none\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ls_up     = lefty-\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("# ignored"), std::string::npos);
    // The shared "circle" is unbound: the default applies.
    EXPECT_EQ(pad_text(kPlayStationBindingSpec, file, kPadGuid, 5), "b");
    // The N64 spec has no marker: its older files are not rewritten.
    const fs::path n64 = dir / "n64.ini";
    kxtest::write_text(n64, "[mapping]\na = x\n\n");
    pad_bind_store_for_spec(&kN64BindingSpec, n64.c_str());
    EXPECT_EQ(kxtest::read_text(n64), "[mapping]\na = x\n\n");
    EXPECT_EQ(pad_text(kN64BindingSpec, n64, kPadGuid, 0), "x");
}

TEST(PadBindStore, DuplicateDirectionIsRepairedOnLoad) {
    kxtest::TempDir dir;
    const fs::path file = dir / "input.ini";
    const std::string guid = "abcdef0123456789";
    kxtest::write_text(file, "[mapping]\nls_up = lefty-\n[mapping." + guid + "]\nup = dpdown\ndown = dpdown\n");
    pad_bind_store_for_spec(&kPlayStationBindingSpec, file.c_str());
    EXPECT_EQ(pad_text(kPlayStationBindingSpec, file, guid.c_str(), 0), "dpup");
    EXPECT_NE(kxtest::read_text(file).find("[mapping." + guid + "]\ndeadzone  = 10\nname_custom = 0\nup        = dpup\n"),
              std::string::npos)
        << kxtest::read_text(file);
}

TEST(PadBindStore, EditsRoundTripThroughTheFile) {
    kxtest::TempDir dir;
    const fs::path file = dir / "input.ini";
    const BindingSpec* psx = &kPlayStationBindingSpec;
    kxtest::write_text(file, "; keep me\n[mapping]\nls_up = lefty-\ntriangle = x\n");
    pad_bind_store_for_spec(psx, file.c_str());
    // A new pad starts from the shared layout; a capture changes its own.
    pad_store_set_binding(psx, file.c_str(), kPadGuid, 6, kPadInputAxis, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 1);
    pad_store_set_name(psx, file.c_str(), kPadGuid, "Xbox 360 Controller", 25);
    pad_store_set_name(psx, file.c_str(), kPadGuid, "Gamepad", -1);
    pad_store_set_binding(psx, file.c_str(), "12345", 0, kPadInputButton, SDL_CONTROLLER_BUTTON_A, 0);
    // Everything comes back from the file alone.
    pad_bind_store_for_spec(psx, file.c_str());
    EXPECT_EQ(pad_text(*psx, file, kPadGuid, 6), "lefttrigger+");
    EXPECT_EQ(pad_text(*psx, file, kPadGuid, 4), "x");
    EXPECT_EQ(pad_text(*psx, file, "12345", 0), "a");
    EXPECT_EQ(pad_text(*psx, file, "unknown", 6), "a");
    EXPECT_EQ(pad_text(*psx, file, kPadGuid, 24), "(unbound)");
    EXPECT_EQ(pad_store_deadzone(psx, file.c_str(), kPadGuid), 25);
    EXPECT_EQ(pad_store_deadzone(psx, file.c_str(), "unknown"), 10);
    EXPECT_EQ(pad_store_mapping_count(psx, file.c_str()), 2);
    char guid[40], label[64];
    ASSERT_EQ(pad_store_mapping_at(psx, file.c_str(), 0, guid, sizeof guid, label, sizeof label), 1);
    EXPECT_STREQ(guid, kPadGuid);
    EXPECT_STREQ(label, "Xbox 360 Controller");
    ASSERT_EQ(pad_store_mapping_at(psx, file.c_str(), 1, guid, sizeof guid, label, sizeof label), 1);
    EXPECT_STREQ(label, "Controller");
    EXPECT_EQ(pad_store_mapping_at(psx, file.c_str(), 2, guid, sizeof guid, label, sizeof label), 0);
    const std::string text = kxtest::read_text(file);
    EXPECT_EQ(text.rfind("; keep me\n[gamepads]\n" + std::string(kPadGuid) + " = Xbox 360 Controller\n\n[mapping]\n", 0),
              0u)
        << text;
    // A custom name stays against a detected one; forgetting a pad without a
    // mapping leaves the file byte for byte.
    pad_store_rename(psx, file.c_str(), kPadGuid, "Left hand");
    pad_store_set_name(psx, file.c_str(), kPadGuid, "Xbox 360 Controller", -1);
    char name[64];
    pad_store_mapping_name(psx, file.c_str(), kPadGuid, name, sizeof name);
    EXPECT_STREQ(name, "Left hand");
    EXPECT_EQ(pad_store_name_is_custom(psx, file.c_str(), kPadGuid), 1);
    const std::string before = kxtest::read_text(file);
    pad_store_forget(psx, file.c_str(), "unknown");
    EXPECT_EQ(kxtest::read_text(file), before);
    pad_store_reset_mapping(psx, file.c_str(), kPadGuid);
    EXPECT_EQ(pad_text(*psx, file, kPadGuid, 6), "a");
    pad_store_forget(psx, file.c_str(), kPadGuid);
    EXPECT_EQ(pad_store_mapping_count(psx, file.c_str()), 1);
    // A long GUID without a name is labelled by its end.
    pad_store_save_profile(psx, file.c_str(), "0300000000000000000000000000beef", "", 0, -1);
    ASSERT_EQ(pad_store_mapping_at(psx, file.c_str(), 0, guid, sizeof guid, label, sizeof label), 1);
    EXPECT_STREQ(label, "Controller \u20260000beef");
    EXPECT_EQ(pad_store_deadzone(psx, file.c_str(), "0300000000000000000000000000beef"), 10);
}

TEST(PadBindStore, ComputedColumnWithoutAHeader) {
    // The Game Boy Advance spec has no header and pads to its longest name.
    kxtest::TempDir dir;
    const fs::path file = dir / "input.ini";
    pad_bind_store_for_spec(&kGbaBindingSpec, file.c_str());
    EXPECT_EQ(kxtest::read_text(file).rfind("[mapping]\nup          = dpup\n", 0), 0u) << kxtest::read_text(file);
    EXPECT_NE(kxtest::read_text(file).find("select_alt  = none\n"), std::string::npos);
}

#include "input/binds/psx_keybinds.h"

namespace {

int game_row_of(const char* control) {
    for (int r = 0; r < keybind_control_count(); ++r)
        if (std::string(keybind_control_name(r)) == control) return r;
    return -1;
}

}  // namespace

TEST(PsxKeybinds, TheGameReadsWhatTheLauncherWrites) {
    kxtest::TempDir dir;
    const fs::path file = dir / "keybinds.ini";
    read_psx_keyboard_keybinds(file.c_str());  // missing: written from the defaults
    const std::string text = kxtest::read_text(file);
    EXPECT_EQ(text.rfind("# Kestrelix Keyboard Keybinds (keyboard -> DualShock).\n# Written by vesper-ui's launcher", 0),
              0u);
    EXPECT_NE(text.find("\n\n[player1]\nup        = Up\ndown      = Down\n"), std::string::npos) << text;
    EXPECT_NE(text.find("select    = Right Shift\n"), std::string::npos);
    EXPECT_NE(text.find("rs_right  = None\n\n[player2]\n"), std::string::npos);
    // Keys that only the game's reader can split: a comma key, a mouse
    // button, an alternate beside an unbound primary.
    const int cross = 6, l2 = 9, r3 = 13;
    psx_keybind_set(file.c_str(), 1, cross, 1, SDL_SCANCODE_COMMA);
    psx_keybind_set(file.c_str(), 1, l2, 0, 515);
    psx_keybind_set(file.c_str(), 1, r3, 0, 0);
    psx_keybind_set(file.c_str(), 1, r3, 1, SDL_SCANCODE_KP_COMMA);
    EXPECT_NE(kxtest::read_text(file).find("cross     = X, ,\n"), std::string::npos) << kxtest::read_text(file);
    keybind_load((dir / "kestrelix-game").c_str());
    for (int c = 0; c < kPsxKeybindControls; ++c) {
        const int row = game_row_of(psx_keybind_control_name(c));
        ASSERT_GE(row, 0) << psx_keybind_control_name(c);
        for (int player = 0; player < kPsxKeybindPlayers; ++player) {
            EXPECT_EQ(keybind_get_primary(player + 1, row), static_cast<int>(psx_keybind_get(file.c_str(), player, c, 0)))
                << player << " " << psx_keybind_control_name(c);
            EXPECT_EQ(keybind_get_alternate(player + 1, row), static_cast<int>(psx_keybind_get(file.c_str(), player, c, 1)))
                << player << " " << psx_keybind_control_name(c);
        }
    }
    // And the launcher reads its own file back the same.
    read_psx_keyboard_keybinds(file.c_str());
    EXPECT_EQ(psx_keybind_get(file.c_str(), 1, cross, 1), static_cast<uint32_t>(SDL_SCANCODE_COMMA));
    EXPECT_EQ(psx_keybind_get(file.c_str(), 1, r3, 1), static_cast<uint32_t>(SDL_SCANCODE_KP_COMMA));
    EXPECT_EQ(psx_keybind_get(file.c_str(), 1, l2, 0), 515u);
}

TEST(PsxKeybinds, OlderLayoutsAndEmptyPlayersTakeTheDefaults) {
    kxtest::TempDir dir;
    const fs::path file = dir / "keybinds.ini";
    const std::string old_layout = "[player1]\nup = W\nl2 = Q\nstart = Return\n[player6]\ncross = P\n";
    kxtest::write_text(file, old_layout);
    read_psx_keyboard_keybinds(file.c_str());
    EXPECT_EQ(psx_keybind_get(file.c_str(), 0, 0, 0), 82u);  // back to Up
    EXPECT_NE(kxtest::read_text(file), old_layout);
    // One line of the current layout: read as it is, left unchanged. A
    // player whose primaries are all None gets the defaults; [player0] and
    // [player6] are no players.
    std::string current = "[player1]\nup = W\ncross = P, Mouse1\n[player0]\nup = K\n[player2]\n";
    for (int c = 0; c < kPsxKeybindControls; ++c) current += std::string(psx_keybind_control_name(c)) + " = None\n";
    current += "[player6]\nup = J\n";
    kxtest::write_text(file, current);
    read_psx_keyboard_keybinds(file.c_str());
    EXPECT_EQ(kxtest::read_text(file), current);
    EXPECT_EQ(psx_keybind_get(file.c_str(), 0, 0, 0), static_cast<uint32_t>(SDL_SCANCODE_W));
    EXPECT_EQ(psx_keybind_get(file.c_str(), 0, 6, 1), 513u);
    EXPECT_EQ(psx_keybind_get(file.c_str(), 1, 6, 0), 27u);  // X, the default
    EXPECT_EQ(psx_keybind_get(file.c_str(), 2, 0, 0), 82u);
    // The same key in the other slot of one control moves there.
    psx_keybind_set(file.c_str(), 0, 6, 1, SDL_SCANCODE_P);
    EXPECT_EQ(psx_keybind_get(file.c_str(), 0, 6, 0), 0u);
    EXPECT_EQ(psx_keybind_get(file.c_str(), 0, 6, 1), static_cast<uint32_t>(SDL_SCANCODE_P));
    EXPECT_NE(kxtest::read_text(file).find("cross     = None, P\n"), std::string::npos);
    psx_keybinds_reset_player(file.c_str(), 0);
    EXPECT_EQ(psx_keybind_get(file.c_str(), 0, 6, 0), 27u);
    EXPECT_EQ(psx_keybind_get(file.c_str(), 0, 6, 1), 0u);
    EXPECT_EQ(psx_keybind_get(file.c_str(), 5, 0, 0), 0u);
}

#include "input/binds/controller_keybinds.h"

TEST(ControllerKeybinds, CreatedReadEditedAndWrittenBack) {
    kxtest::TempDir dir;
    const fs::path file = dir / "keybinds.ini";
    const std::string reference = (dir / "game.exe").string();
    for (int p = 1; p <= kControllerKeybindPlayers; ++p) controller_keybinds_reset_player(p);
    testing::internal::CaptureStdout();
    read_controller_keybinds(reference.c_str());  // missing: created
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote " + file.string() + "\n");
    const std::string created = kxtest::read_text(file);
    EXPECT_EQ(created.rfind("# Controller Keybinds\n# Edit values to customize. Restart the game to apply.\n", 0), 0u);
    EXPECT_NE(created.find("rebind one if you do.\n\n[player1]\na       = X\nb       = Z\n"), std::string::npos) << created;
    EXPECT_NE(created.find("r3      = None\n\n[player2]\na       = X\n"), std::string::npos);
    EXPECT_EQ(created.find("[player3]"), std::string::npos);

    // A player 5 section of all None stays; names through SDL and the
    // controller file's aliases; other sections and names vanish.
    std::string text = created + "[player5]\n";
    for (int r = 0; r < kControllerKeybindRows; ++r) text += std::string(controller_keybinds_row_name(r)) + " = None\n";
    text += "[player2]\nA = Left Shift\nb = lshift\nx = lalt\ny =\n[player9]\na = K\n";
    kxtest::write_text(file, text);
    testing::internal::CaptureStdout();
    read_controller_keybinds(reference.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + file.string() + "\n");
    EXPECT_EQ(controller_keybind_get(2, 0), 225u);
    EXPECT_EQ(controller_keybind_get(2, 1), 225u);
    EXPECT_EQ(controller_keybind_get(2, 2), 0u);
    EXPECT_EQ(controller_keybind_get(2, 3), 0u);
    EXPECT_EQ(controller_keybind_get(0, 0), 27u);  // players 0 and 9 are player 1
    EXPECT_EQ(controller_keybind_get(9, 0), 27u);
    EXPECT_EQ(controller_keybind_get(1, 16), 0u);
    EXPECT_STREQ(controller_keybinds_row_name(16), "?");
    controller_keybind_set(1, 12, SDL_SCANCODE_K);
    testing::internal::CaptureStdout();
    write_controller_keybinds();
    testing::internal::GetCapturedStdout();
    const std::string rewritten = kxtest::read_text(file);
    EXPECT_NE(rewritten.find("l2      = K\n"), std::string::npos);
    EXPECT_NE(rewritten.find("[player2]\na       = Left Shift\nb       = Left Shift\nx       = None\ny       = None\n"),
              std::string::npos)
        << rewritten;
    EXPECT_NE(rewritten.find("[player5]\na       = None\n"), std::string::npos);
    EXPECT_EQ(rewritten.find("[player9]"), std::string::npos);
    EXPECT_EQ(rewritten.find("[player3]"), std::string::npos);
    // Written once more unchanged: byte for byte the same.
    testing::internal::CaptureStdout();
    read_controller_keybinds(reference.c_str());
    write_controller_keybinds();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(kxtest::read_text(file), rewritten);
}

TEST(ControllerKeybinds, SnesButtonWordFromTheKeyboard) {
    for (int p = 1; p <= kControllerKeybindPlayers; ++p) controller_keybinds_reset_player(p);
    uint8_t keys[512] = {};
    keys[SDL_SCANCODE_X] = 1;       // a
    keys[SDL_SCANCODE_RETURN] = 1;  // start
    EXPECT_EQ(controller_snes_buttons(keys, 1), 0x0108);
    keys[SDL_SCANCODE_Q] = 1;  // l2: no SNES bit
    keys[SDL_SCANCODE_Z] = 1;  // b
    EXPECT_EQ(controller_snes_buttons(keys, 2), 0x0908);
    EXPECT_EQ(controller_snes_buttons(keys, 3), 0);  // player 3 has no keys
}

#include "input/binds/genesis_gb_binds.h"

TEST(GenesisSettings, PlayerSectionsEditedInPlace) {
    kxtest::TempDir dir;
    const fs::path file = dir / "settings.ini";
    const std::string runner =
        "[video]\nscale = 3\n\n[input.p1]\n# mine\nkey.Up = 26\npad.Up = axis:1:-\npad.A = none\npad.B = weird\n"
        "extra = 1\n\n[audio]\nrate = 48000\n";
    kxtest::write_text(file, runner);
    read_genesis_settings(file.c_str());
    int kind = 0, index = 0, sign = 0;
    genesis_pad_get(file.c_str(), 0, 0, &kind, &index, &sign);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(sign, -1);
    genesis_pad_get(file.c_str(), 0, 4, &kind, &index, &sign);
    EXPECT_EQ(kind, 0);
    genesis_pad_get(file.c_str(), 0, 5, &kind, &index, &sign);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(genesis_key_get(file.c_str(), 0, 0), 26u);
    EXPECT_EQ(genesis_key_get(file.c_str(), 1, 6), 54u);  // player 2's C: Comma
    EXPECT_EQ(genesis_key_get(file.c_str(), 2, 0), 0u);
    // Player 1's section keeps its other lines; its own lines are replaced in
    // place or added after its last line; the runner's sections stay.
    genesis_key_set(file.c_str(), 0, 1, 22);
    const std::string text = kxtest::read_text(file);
    EXPECT_EQ(text.rfind("[video]\nscale = 3\n\n[input.p1]\n# mine\nkey.Up = 26\npad.Up = axis:1:-\npad.A = none\n"
                         "pad.B = none\nextra = 1\nkey.Down = 22\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("pad.Mode = button:4\n\n[audio]\nrate = 48000\n"), std::string::npos) << text;
    // Player 2 without a section gains one at the end.
    genesis_pad_set(file.c_str(), 1, 0, 2, 3, 1);
    const std::string with_p2 = kxtest::read_text(file);
    EXPECT_EQ(with_p2.substr(0, text.size()), text);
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
    kxtest::write_text(file,
                       "volume=80\r\n  keyboard.select.0 = key:82\nkeyboard.a.0=key:10\nkeyboard.b.0=key:10\n"
                       "keyboard.start.1=bogus\n# keyboard.up.1=key:9\n");
    read_gb_prefs(file.c_str());
    EXPECT_EQ(gb_key_get(file.c_str(), 7, 0), 82u);  // select keeps Up
    EXPECT_EQ(gb_key_get(file.c_str(), 0, 0), 0u);   // up loses it
    EXPECT_EQ(gb_key_get(file.c_str(), 4, 0), 10u);  // a keeps the shared key
    EXPECT_EQ(gb_key_get(file.c_str(), 5, 0), 0u);
    EXPECT_EQ(gb_key_get(file.c_str(), 0, 1), 26u);  // the comment changed nothing
    gb_key_set(file.c_str(), 6, 0, 10);              // start takes a's key
    EXPECT_EQ(gb_key_get(file.c_str(), 4, 0), 0u);
    gb_key_set(file.c_str(), 6, 0, 513);  // mouse buttons refused
    EXPECT_EQ(gb_key_get(file.c_str(), 6, 0), 10u);
    const std::string text = kxtest::read_text(file);
    EXPECT_EQ(text.rfind("volume=80\nkeyboard.select.0=key:82\nkeyboard.a.0=none\nkeyboard.b.0=none\n"
                         "keyboard.start.1=none\n# keyboard.up.1=key:9\nkeyboard.up.0=none\nkeyboard.up.1=key:26\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("keyboard.start.0=key:10\n"), std::string::npos);
    read_gb_prefs(file.c_str());
    write_gb_prefs(file.c_str());
    EXPECT_EQ(kxtest::read_text(file), text);
}

#include "input/binds/nes_keybinds.h"

TEST(NesKeybinds, DefaultFileCameraSectionAndLineEdits) {
    kxtest::TempDir dir;
    const fs::path file = dir / "keybinds.ini";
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
    EXPECT_EQ(created.find("[player3]"), std::string::npos);
    read_nes_keybinds(file.c_str());
    EXPECT_EQ(kxtest::read_text(file), created);  // loading it again changes nothing
    EXPECT_EQ(nes_key_get(file.c_str(), 1, 7), 229u);

    // An older file: only zoom_in of the camera; the other eleven are added.
    kxtest::write_text(file, "[player1]\na = Mouse3\nb = Space\n[player5]\na = Q\n[zapper]\ncrosshair = YES\n"
                             "mouse = on\n[camera]\nzoom_in = P\n");
    read_nes_keybinds(file.c_str());
    EXPECT_EQ(nes_key_get(file.c_str(), 0, 4), 0u);  // no mouse buttons in this file
    EXPECT_EQ(nes_key_get(file.c_str(), 0, 5), 44u);
    bool mouse = true, crosshair = false;
    nes_zapper_flags(file.c_str(), &mouse, &crosshair);
    EXPECT_FALSE(mouse);
    EXPECT_TRUE(crosshair);
    EXPECT_EQ(nes_camera_key_get(file.c_str(), 6), static_cast<uint32_t>(SDL_SCANCODE_P));
    const std::string upgraded = kxtest::read_text(file);
    EXPECT_EQ(upgraded.rfind("[player1]\na = Mouse3\nb = Space\n[player5]\na = Q\n[zapper]\ncrosshair = YES\nmouse = on\n"
                             "[camera]\nzoom_in = P\nlook_up = Keypad 8\nlook_down = Keypad 2\n",
                             0),
              0u)
        << upgraded;
    // Rebinding and resets touch only their lines.
    nes_key_set(file.c_str(), 0, 0, SDL_SCANCODE_I);
    nes_keys_reset_player(file.c_str(), 2);
    nes_zapper_store(file.c_str(), true, false);
    const std::string edited = kxtest::read_text(file);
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

#include "input/binds/n64_input_cfg.h"

TEST(N64InputCfg, LinesSlotsAndLabels) {
    kxtest::TempDir dir;
    const fs::path file = dir / "input.cfg";
    kxtest::write_text(file,
                       "# mine\nkb.Z.0=key:29\nkb.START.1=key:7\nkb.A.0  =key:5\nkb.B.0= key:6\nkb.L=key:9\n"
                       "kb.R.2=key:9\npad.C_UP.1  =joybtn:7\npad.C_DOWN.0=bogus:3\npad.STICK_UP.0=axis-\n");
    n64_input_cfg_load(file.c_str());
    uint32_t kind = 9;
    int32_t value = 9;
    n64_binding_get(file.c_str(), kN64DeviceKeyboard, 2, 0, &kind, &value);
    EXPECT_EQ(kind, kN64Key);
    EXPECT_EQ(value, 29);
    n64_binding_get(file.c_str(), kN64DeviceKeyboard, 2, 1, &kind, &value);  // the default Space is gone
    EXPECT_EQ(kind, kN64None);
    EXPECT_EQ(value, -1);
    n64_binding_get(file.c_str(), kN64DeviceKeyboard, 3, 1, &kind, &value);
    EXPECT_EQ(value, 7);
    n64_binding_get(file.c_str(), kN64DeviceKeyboard, 0, 0, &kind, &value);  // "A.0 " before '=': harmless
    EXPECT_EQ(value, 5);
    n64_binding_get(file.c_str(), kN64DeviceKeyboard, 1, 0, &kind, &value);  // blank after '=': skipped
    EXPECT_EQ(value, 29);
    n64_binding_get(file.c_str(), kN64DevicePad, 10, 1, &kind, &value);
    EXPECT_EQ(kind, kN64JoyButton);
    n64_binding_get(file.c_str(), kN64DevicePad, 11, 0, &kind, &value);  // unknown kind: the default stays
    EXPECT_EQ(kind, kN64AxisPos);
    n64_binding_get(file.c_str(), kN64DevicePad, 9, 5, &kind, &value);
    EXPECT_EQ(kind, kN64None);
    // An unbind survives a reload; a captured pad axis goes to slot 0 of the pad table.
    n64_binding_set(file.c_str(), kN64DeviceKeyboard, 3, 0, kN64None, 0);
    n64_mirror_pad_binding(file.c_str(), 0, kPadInputAxis, 3, -1);
    const std::string text = kxtest::read_text(file);
    EXPECT_EQ(text.rfind("# N64 runner input bindings.", 0), 0u);
    EXPECT_NE(text.find("\nkb.A.0=key:5\nkb.A.1=none\nkb.B.0=key:29\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nkb.START.0=none\nkb.START.1=key:7\n"), std::string::npos);
    EXPECT_NE(text.find("\npad.A.0=axis-:3\n"), std::string::npos);
    EXPECT_NE(text.find("\npad.C_UP.1=joybtn:7\n"), std::string::npos);
    n64_input_cfg_load(file.c_str());
    write_n64_input_cfg(file.c_str());
    EXPECT_EQ(kxtest::read_text(file), text);
    n64_binding_get(file.c_str(), kN64DeviceKeyboard, 3, 0, &kind, &value);
    EXPECT_EQ(kind, kN64None);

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
    n64_input_ini_path("/roms/n64/input.cfg", ini, sizeof ini);
    EXPECT_STREQ(ini, "/roms/n64/input.ini");
}

#include "input/binds/snes_config.h"

TEST(SnesConfig, LayoutsLabelsAndProfiles) {
    kxtest::TempDir dir;
    const fs::path file = dir / "config.ini";
    kxtest::write_text(file, "[Graphics]\nWindowScale = 3\n\n[GamepadMap]\nControls = A, lb  # mine\nDeadzone = 20\n");
    snes_set_config_path(file.c_str());
    std::string names[kSnesLayoutNames], labels[kSnesLayoutNames];
    snes_gamepad_layout_read(0, names);
    EXPECT_EQ(names[0], "A");
    EXPECT_EQ(names[1], "lb");
    EXPECT_EQ(names[2], "DpadLeft");  // beyond the two names: defaults
    EXPECT_EQ(names[11], "Rb");
    snes_gamepad_layout_labels(0, labels);
    EXPECT_EQ(labels[1], "L1");     // "lb" shows as L1
    EXPECT_EQ(labels[10], "Start");  // start is position 5
    EXPECT_EQ(labels[11], "Back");
    // The left trigger for "l" writes L2; a stick axis changes nothing.
    EXPECT_TRUE(snes_gamepad_set_input(0, 8, kPadInputAxis, 4, 1));
    EXPECT_FALSE(snes_gamepad_set_input(0, 8, kPadInputAxis, 0, 1));
    EXPECT_FALSE(snes_gamepad_set_input(0, 8, kPadInputButton, 15, 0));
    EXPECT_TRUE(snes_gamepad_set_input(1, 0, kPadInputButton, SDL_CONTROLLER_BUTTON_Y, 0));
    EXPECT_EQ(kxtest::read_text(file),
              "[Graphics]\nWindowScale = 3\n\n[GamepadMap]\n"
              "Controls = A, lb, DpadLeft, DpadRight, Back, Start, B, A, Y, X, L2, Rb\nDeadzone = 20\n"
              "ControlsP2 = Y, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n");
    snes_gamepad_layout_labels(0, labels);
    EXPECT_EQ(labels[8], "L2");
    EXPECT_EQ(snes_button_label(""), "(unbound)");
    EXPECT_EQ(snes_button_label("Turbo"), "Turbo");

    // A pad's profile: saved, renamed, forgotten (its keys stay, empty).
    const char* guid = "0300aa";
    char value[64];
    EXPECT_EQ(snes_profile_read_key(guid, "Name", value, sizeof value), 0);
    snes_profile_save(guid, 1, 130, "Pad");
    snes_profile_rename(guid, "Left");
    EXPECT_EQ(snes_profile_read_key(guid, "Name", value, sizeof value), 1);
    EXPECT_STREQ(value, "Left");
    EXPECT_EQ(snes_profile_read_key(guid, "deadzone", value, sizeof value), 1);
    EXPECT_STREQ(value, "100");
    snes_profile_forget(guid);
    EXPECT_EQ(snes_profile_read_key(guid, "Controls", value, sizeof value), 0);
    EXPECT_NE(kxtest::read_text(file).find("\n\n[Controller.0300aa]\nControls = \nDeadzone = \nName = \nNameCustom = 0\n"),
              std::string::npos)
        << kxtest::read_text(file);
    snes_set_config_path(nullptr);
}
