// The launcher's binding-file tools: the section-aware key setter, key names
// and labels, the pad-bind stores over input.ini, the PlayStation keybinds
// table and the shared controller keybinds file; a keybinds.ini that is
// there but cannot be read, which no reader or writer replaces.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "common/test_util.h"
#include "host/input/bindings.h"
#include "host/input/binds/binding_file.h"
#include "host/input/binds/controller_keybinds.h"
#include "host/input/binds/pad_bind_store.h"
#include "host/input/binds/psx_keybinds.h"
#include "host/input/binds/runners/nes_keybinds.h"

namespace fs = std::filesystem;

// Each case works on files in a fresh temporary directory: it writes a starting text or leaves the
// file missing, calls the binding tools, and compares the resulting text with the values they then
// report. The pad and PlayStation calls name their file by path on each call, while the controller
// and game tables are held for the process and find keybinds.ini beside a program path. Loading
// comes first, since it may create, upgrade or repair the file; edits then write it back. Loading
// again proves that a value came from the disk and not from memory.
constexpr const char* kPadGuidForWrites = "feedc0de";

// Runs one edit, setting a key to W, against a table of starting texts and compares the whole
// file, so a change to any neighbouring line fails too.
TEST(BindingFile, SetKeyEditsOnlyItsLine) {
    // Section and key match without regard to case, but the written key takes the caller's
    // spelling: asking for "keys" and "Up" on "up=E" gives "Up = W" under the untouched "[Keys]"
    // header. A commented entry is reused only when no live line exists. With two matching
    // sections the first is edited, even if just the second already holds the key.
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
        // A directory per case keeps the "missing file" row honest: no earlier row can have left a
        // binds.ini behind.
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
    // Loading creates input.ini with its defaults while writing still works, so there is a
    // complete file to lose once the limit is set.
    pad_bind_store_for_spec(&kPlayStationBindingLayout, pads.c_str());
    const std::string pads_before = kxtest::read_text(pads);
    {
        // Eight bytes is less than either result needs; the edited binds.ini alone would be 14
        // bytes. The limit covers just this block, so the reads and the rename further down run
        // without it.
        kxtest::FileSizeLimit full(8);
        ASSERT_TRUE(full.ok());
        ini_set_key(keys.c_str(), "Keys", "Up", "W");
        pad_store_set_binding(&kPlayStationBindingLayout, pads.c_str(), kPadGuidForWrites, 0, kPadInputButton,
                              SDL_CONTROLLER_BUTTON_A, 0);
    }
    EXPECT_EQ(kxtest::read_text(keys), "[Keys]\nUp = Q\n");
    EXPECT_EQ(kxtest::read_text(pads), pads_before);
    // Counts what is left in the directory: binds.ini and input.ini make two, and an abandoned
    // temporary file would make three.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 2u);  // no temporary left
    // The store kept the capture: the next write carries it.
    pad_store_rename(&kPlayStationBindingLayout, pads.c_str(), kPadGuidForWrites, "Pad");
    // The text shows both edits at once: "up = a" is the capture whose write failed, and
    // "name_custom = 1" comes from the rename. Had the store dropped the capture, up would still
    // show the default dpup.
    EXPECT_NE(kxtest::read_text(pads).find("[mapping.feedc0de]\ndeadzone  = 10\nname_custom = 1\nup        = a\n"),
              std::string::npos);
}

TEST(BindingFile, WholeFileAndSiblingPaths) {
    kxtest::TempDir dir;
    kxtest::write_text(dir / "a.ini", "abc\n");
    // Starts at a wrong value so that the call must set it: 4 for "abc\n", then 0 when the file is
    // missing.
    size_t length = 7;
    char* text = read_whole_file((dir / "a.ini").c_str(), &length);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abc\n");
    EXPECT_EQ(length, 4u);
    // The returned text is a heap buffer that the caller owns and releases with free.
    std::free(text);
    EXPECT_EQ(read_whole_file((dir / "none.ini").c_str(), &length), nullptr);
    EXPECT_EQ(length, 0u);
    // Small on purpose: the full result "/games/psx/input.ini" has 20 characters, so 15 of them
    // and the terminator fit.
    char out[16];
    sibling_path("/games/psx/keybinds.ini", "input.ini", out, sizeof out);
    EXPECT_STREQ(out, "/games/psx/inpu");  // cut to the buffer
    // A path without a folder part gives the bare sibling name, with no separator in front.
    sibling_path("keybinds.ini", "input.ini", out, sizeof out);
    EXPECT_STREQ(out, "input.ini");
}

TEST(BindingFile, KeyNamesAndLabels) {
    // Each name goes through two readers with different vocabularies. Keyboard codes are SDL
    // scancodes, and mouse buttons follow as 512 plus the button number, so Mouse3 and its alias
    // RMB are 515. The NES reader answers 0 for mouse names and for "lalt", which the PlayStation
    // reader knows as 226. Empty, "None" and unknown names all come out as 0, the unbound code.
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
    // A code below the mouse range that has no key name reads as unbound, the same as 0.
    EXPECT_EQ(key_code_label(500), "(unbound)");
    EXPECT_EQ(pad_input_label(kPadInputAxis, SDL_CONTROLLER_AXIS_LEFTY, -1), "lefty-");
    // An axis number outside the known ones still gets a generic name with its direction, whereas
    // the unknown button 99 below reads as unbound.
    EXPECT_EQ(pad_input_label(kPadInputAxis, 40, 1), "axis+");
    EXPECT_EQ(pad_input_label(kPadInputButton, SDL_CONTROLLER_BUTTON_DPAD_UP, 0), "dpup");
    EXPECT_EQ(pad_input_label(kPadInputButton, 99, 0), "(unbound)");
    EXPECT_EQ(pad_input_label(kPadInputNone, 0, 0), "(unbound)");
    // Left and right modifiers fold into one name each, so the text does not tell which Ctrl or
    // Shift was held.
    EXPECT_EQ(hotkey_text(SDLK_F8, KMOD_LCTRL | KMOD_RSHIFT), "Ctrl+Shift+F8");
    EXPECT_EQ(hotkey_text(SDLK_a, KMOD_RALT), "Alt+A");
    // Without a key the modifiers are ignored: a hotkey needs a key code to have a text.
    EXPECT_EQ(hotkey_text(0, KMOD_CTRL), "None");
}

namespace {

// Asks the store for one control's text by its index in the layout; in the PlayStation layout 0 is
// up, 4 triangle, 5 circle and 6 cross. A pad without a mapping of its own answers from the shared
// [mapping] section, which is how tests read shared values through an arbitrary GUID.
std::string pad_text(const BindingLayout& layout, const fs::path& file, const char* guid, int control) {
    char out[48];
    pad_store_binding_text(&layout, file.c_str(), guid, control, out, sizeof out);
    return out;
}

constexpr const char* kPadGuid = "030000005e0400008e02000010010000";

}  // namespace

TEST(PadBindStore, MissingFileIsCreatedWithTheHeaderAndDefaults) {
    kxtest::TempDir dir;
    const fs::path file = dir / "input.ini";
    PadBindStore* store = pad_bind_store_for_spec(&kPlayStationBindingLayout, file.c_str());
    ASSERT_NE(store, nullptr);
    const std::string text = kxtest::read_text(file);
    // rfind with position 0 can match only at the start, so this is a prefix test: the header must
    // open the file.
    EXPECT_EQ(text.rfind(kInputIniHeader, 0), 0u) << text;
    EXPECT_NE(text.find("[mapping]\nup        = dpup\ndown      = dpdown\n"), std::string::npos) << text;
    EXPECT_NE(text.find("rs_right  = rightx+\n\n"), std::string::npos) << text;
    // Loading the file it wrote leaves it alone.
    const auto written = fs::last_write_time(file);
    pad_bind_store_for_spec(&kPlayStationBindingLayout, file.c_str());
    EXPECT_EQ(kxtest::read_text(file), text);
    // Equal text would not reveal a rewrite with the same content; the unchanged write time does.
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
    // The load does the upgrade: the file lacks the stick lines that the PlayStation layout
    // expects, so it is written out again in full.
    pad_bind_store_for_spec(&kPlayStationBindingLayout, file.c_str());
    const std::string text = kxtest::read_text(file);
    EXPECT_EQ(text.rfind("; my pads\n[controller]\nenabled = true\ndeadzone = 3277\n[mapping]\n", 0), 0u) << text;
    // One input is kept per control, the first of the list: "cross = b, a" becomes b. The missing
    // square line is filled in with its default x.
    EXPECT_NE(text.find("cross     = b\nsquare    = x\n"), std::string::npos) << text;
    EXPECT_NE(text.find("circle    = none\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ls_up     = lefty-\n"), std::string::npos) << text;
    // The mapping section is produced anew from the stored bindings, so a comment inside it is not
    // carried over, unlike the one at the top of the file.
    EXPECT_EQ(text.find("# ignored"), std::string::npos);
    // The shared "circle" is unbound: the default applies.
    EXPECT_EQ(pad_text(kPlayStationBindingLayout, file, kPadGuid, 5), "b");
    // The N64 layout has no marker: its older files are not rewritten.
    const fs::path n64 = dir / "n64.ini";
    kxtest::write_text(n64, "[mapping]\na = x\n\n");
    pad_bind_store_for_spec(&kN64BindingLayout, n64.c_str());
    EXPECT_EQ(kxtest::read_text(n64), "[mapping]\na = x\n\n");
    EXPECT_EQ(pad_text(kN64BindingLayout, n64, kPadGuid, 0), "x");
}

TEST(PadBindStore, DuplicateDirectionIsRepairedOnLoad) {
    kxtest::TempDir dir;
    const fs::path file = dir / "input.ini";
    const std::string guid = "abcdef0123456789";
    // The shared ls_up line keeps this from counting as an older file without sticks, so the
    // rewrite checked below comes from the repair. The pad's own section has up and down on the
    // same input, dpdown.
    kxtest::write_text(file, "[mapping]\nls_up = lefty-\n[mapping." + guid + "]\nup = dpdown\ndown = dpdown\n");
    pad_bind_store_for_spec(&kPlayStationBindingLayout, file.c_str());
    // Up goes back to its default dpup, which ends the clash with down.
    EXPECT_EQ(pad_text(kPlayStationBindingLayout, file, guid.c_str(), 0), "dpup");
    // The repair is saved during the load as well, and the rewritten section also gains the
    // deadzone and name_custom lines that it lacked.
    EXPECT_NE(kxtest::read_text(file).find("[mapping." + guid + "]\ndeadzone  = 10\nname_custom = 0\nup        = dpup\n"),
              std::string::npos)
        << kxtest::read_text(file);
}

TEST(PadBindStore, EditsRoundTripThroughTheFile) {
    kxtest::TempDir dir;
    const fs::path file = dir / "input.ini";
    const BindingLayout* psx = &kPlayStationBindingLayout;
    kxtest::write_text(file, "; keep me\n[mapping]\nls_up = lefty-\ntriangle = x\n");
    pad_bind_store_for_spec(psx, file.c_str());
    // A new pad starts from the shared layout; a capture changes its own.
    pad_store_set_binding(psx, file.c_str(), kPadGuid, 6, kPadInputAxis, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 1);
    // The last argument is the deadzone, stored with the name.
    pad_store_set_name(psx, file.c_str(), kPadGuid, "Xbox 360 Controller", 25);
    // Changes nothing: a deadzone of -1 keeps the stored 25, and the generic name "Gamepad" does
    // not displace the specific one already recorded. Both are checked after the reload.
    pad_store_set_name(psx, file.c_str(), kPadGuid, "Gamepad", -1);
    pad_store_set_binding(psx, file.c_str(), "12345", 0, kPadInputButton, SDL_CONTROLLER_BUTTON_A, 0);
    // Everything comes back from the file alone.
    pad_bind_store_for_spec(psx, file.c_str());
    EXPECT_EQ(pad_text(*psx, file, kPadGuid, 6), "lefttrigger+");
    // This pad never set triangle itself; its mapping was copied from the shared section, where
    // triangle is x.
    EXPECT_EQ(pad_text(*psx, file, kPadGuid, 4), "x");
    EXPECT_EQ(pad_text(*psx, file, "12345", 0), "a");
    EXPECT_EQ(pad_text(*psx, file, "unknown", 6), "a");
    // Index 24 is past the last control and reads as unbound instead of failing.
    EXPECT_EQ(pad_text(*psx, file, kPadGuid, 24), "(unbound)");
    EXPECT_EQ(pad_store_deadzone(psx, file.c_str(), kPadGuid), 25);
    EXPECT_EQ(pad_store_deadzone(psx, file.c_str(), "unknown"), 10);
    // Only pads with a mapping of their own count. Asking about "unknown" above did not add one.
    EXPECT_EQ(pad_store_mapping_count(psx, file.c_str()), 2);
    char guid[40], label[64];
    ASSERT_EQ(pad_store_mapping_at(psx, file.c_str(), 0, guid, sizeof guid, label, sizeof label), 1);
    EXPECT_STREQ(guid, kPadGuid);
    EXPECT_STREQ(label, "Xbox 360 Controller");
    ASSERT_EQ(pad_store_mapping_at(psx, file.c_str(), 1, guid, sizeof guid, label, sizeof label), 1);
    // The pad "12345" was never named and its GUID is short, so it gets the plain label.
    EXPECT_STREQ(label, "Controller");
    // An index equal to the count returns 0, which lets a caller walk the list until the first 0.
    EXPECT_EQ(pad_store_mapping_at(psx, file.c_str(), 2, guid, sizeof guid, label, sizeof label), 0);
    const std::string text = kxtest::read_text(file);
    // The [gamepads] list holds named pads only, so "12345" is absent, and it is placed after the
    // leading comment and before [mapping].
    EXPECT_EQ(text.rfind("; keep me\n[gamepads]\n" + std::string(kPadGuid) + " = Xbox 360 Controller\n\n[mapping]\n", 0),
              0u)
        << text;
    // A custom name stays against a detected one; forgetting a pad without a
    // mapping leaves the file byte for byte.
    pad_store_rename(psx, file.c_str(), kPadGuid, "Left hand");
    // The rename marked the name as custom, so a detected name arriving later is turned away.
    pad_store_set_name(psx, file.c_str(), kPadGuid, "Xbox 360 Controller", -1);
    char name[64];
    pad_store_mapping_name(psx, file.c_str(), kPadGuid, name, sizeof name);
    EXPECT_STREQ(name, "Left hand");
    EXPECT_EQ(pad_store_name_is_custom(psx, file.c_str(), kPadGuid), 1);
    const std::string before = kxtest::read_text(file);
    pad_store_forget(psx, file.c_str(), "unknown");
    EXPECT_EQ(kxtest::read_text(file), before);
    // Reset keeps the pad but returns its bindings to the shared ones, so cross goes from
    // lefttrigger+ to a. Forgetting it afterwards removes the mapping itself, and the count drops
    // from 2 to 1.
    pad_store_reset_mapping(psx, file.c_str(), kPadGuid);
    EXPECT_EQ(pad_text(*psx, file, kPadGuid, 6), "a");
    pad_store_forget(psx, file.c_str(), kPadGuid);
    EXPECT_EQ(pad_store_mapping_count(psx, file.c_str()), 1);
    // A long GUID without a name is labelled by its end.
    pad_store_save_profile(psx, file.c_str(), "0300000000000000000000000000beef", "", 0, -1);
    // The pad added last is found at index 0, ahead of "12345", so an index is not the order of
    // arrival and may shift when a pad is added.
    ASSERT_EQ(pad_store_mapping_at(psx, file.c_str(), 0, guid, sizeof guid, label, sizeof label), 1);
    EXPECT_STREQ(label, "Controller \u20260000beef");
    // Saving a profile with deadzone -1 when none is stored gives the default of 10.
    EXPECT_EQ(pad_store_deadzone(psx, file.c_str(), "0300000000000000000000000000beef"), 10);
}

TEST(PadBindStore, ComputedColumnWithoutAHeader) {
    // The Game Boy Advance layout has no header and pads to its longest name.
    kxtest::TempDir dir;
    const fs::path file = dir / "input.ini";
    pad_bind_store_for_spec(&kGbaBindingLayout, file.c_str());
    // The equals sign lines up after 12 characters here, against 10 in the PlayStation file, and
    // [mapping] is the very first line.
    EXPECT_EQ(kxtest::read_text(file).rfind("[mapping]\nup          = dpup\n", 0), 0u) << kxtest::read_text(file);
    EXPECT_NE(kxtest::read_text(file).find("select_alt  = none\n"), std::string::npos);
}

namespace {

// Finds the game's row for a control by name, or -1. The game and the launcher number their
// controls separately, so the name is the only link between the two tables.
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
    // Players count from 0 here, so player 1 is the [player2] section; slot 0 is the primary key
    // and slot 1 the alternate.
    psx_keybind_set(file.c_str(), 1, cross, 1, SDL_SCANCODE_COMMA);
    psx_keybind_set(file.c_str(), 1, l2, 0, 515);
    psx_keybind_set(file.c_str(), 1, r3, 0, 0);
    // The primary was cleared just before, so the alternate has to keep its place beside a "None";
    // its SDL name also contains a comma, the character that separates the two slots.
    psx_keybind_set(file.c_str(), 1, r3, 1, SDL_SCANCODE_KP_COMMA);
    EXPECT_NE(kxtest::read_text(file).find("cross     = X, ,\n"), std::string::npos) << kxtest::read_text(file);
    // Takes the program's path and reads the keybinds.ini in the same folder, which is the file
    // the launcher just wrote.
    keybind_load((dir / "kestrelix-game").c_str());
    for (int c = 0; c < kPsxKeybindControls; ++c) {
        const int row = game_row_of(psx_keybind_control_name(c));
        ASSERT_GE(row, 0) << psx_keybind_control_name(c);
        for (int player = 0; player < kPsxKeybindPlayers; ++player) {
            // The game counts players from 1 and the launcher from 0, hence the added one. Every
            // control of every player is compared, so an edit that spilled into another slot would
            // show.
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
    // The only cross line sits under [player6], which is no player, so it does not make this a
    // current file. The load drops the W for up and writes the file anew.
    const std::string old_layout = "[player1]\nup = W\nl2 = Q\nstart = Return\n[player6]\ncross = P\n";
    kxtest::write_text(file, old_layout);
    read_psx_keyboard_keybinds(file.c_str());
    EXPECT_EQ(psx_keybind_get(file.c_str(), 0, 0, 0), 82u);  // back to Up
    EXPECT_NE(kxtest::read_text(file), old_layout);
    // One line of the current layout: read as it is, left unchanged. A
    // player whose primaries are all None gets the defaults; [player0] and
    // [player6] are no players.
    std::string current = "[player1]\nup = W\ncross = P, Mouse1\n[player0]\nup = K\n[player2]\n";
    // Lists every control of [player2] as None, which leaves that player without a single primary
    // key.
    for (int c = 0; c < kPsxKeybindControls; ++c) current += std::string(psx_keybind_control_name(c)) + " = None\n";
    current += "[player6]\nup = J\n";
    kxtest::write_text(file, current);
    read_psx_keyboard_keybinds(file.c_str());
    // The defaults for empty players are filled in only in memory; the player's text stays as it
    // was.
    EXPECT_EQ(kxtest::read_text(file), current);
    EXPECT_EQ(psx_keybind_get(file.c_str(), 0, 0, 0), static_cast<uint32_t>(SDL_SCANCODE_W));
    EXPECT_EQ(psx_keybind_get(file.c_str(), 0, 6, 1), 513u);
    EXPECT_EQ(psx_keybind_get(file.c_str(), 1, 6, 0), 27u);  // X, the default
    // Player index 2 has no section at all and gets the defaults too, here 82, the scancode of Up.
    EXPECT_EQ(psx_keybind_get(file.c_str(), 2, 0, 0), 82u);
    // The same key in the other slot of one control moves there.
    psx_keybind_set(file.c_str(), 0, 6, 1, SDL_SCANCODE_P);
    // P was the primary of cross. Setting it as the alternate clears the primary and replaces
    // Mouse1, so one control never holds the same key twice.
    EXPECT_EQ(psx_keybind_get(file.c_str(), 0, 6, 0), 0u);
    EXPECT_EQ(psx_keybind_get(file.c_str(), 0, 6, 1), static_cast<uint32_t>(SDL_SCANCODE_P));
    EXPECT_NE(kxtest::read_text(file).find("cross     = None, P\n"), std::string::npos);
    psx_keybinds_reset_player(file.c_str(), 0);
    EXPECT_EQ(psx_keybind_get(file.c_str(), 0, 6, 0), 27u);
    EXPECT_EQ(psx_keybind_get(file.c_str(), 0, 6, 1), 0u);
    // A player index out of range reads as unbound.
    EXPECT_EQ(psx_keybind_get(file.c_str(), 5, 0, 0), 0u);
}

TEST(ControllerKeybinds, CreatedReadEditedAndWrittenBack) {
    kxtest::TempDir dir;
    const fs::path file = dir / "keybinds.ini";
    const std::string reference = (dir / "game.exe").string();
    // These bindings belong to the process and not to a path, so other tests may have changed
    // them; the file created below is written from whatever they hold.
    for (int p = 1; p <= kControllerKeybindPlayers; ++p) controller_keybinds_reset_player(p);
    testing::internal::CaptureStdout();
    read_controller_keybinds(reference.c_str());  // missing: created
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote " + file.string() + "\n");
    const std::string created = kxtest::read_text(file);
    EXPECT_EQ(created.rfind("# Controller Keybinds\n# Edit values to customize. Restart the game to apply.\n", 0), 0u);
    EXPECT_NE(created.find("rebind one if you do.\n\n[player1]\na       = X\nb       = Z\n"), std::string::npos) << created;
    EXPECT_NE(created.find("r3      = None\n\n[player2]\na       = X\n"), std::string::npos);
    // A player without any keys gets no section when the file is first created.
    EXPECT_EQ(created.find("[player3]"), std::string::npos);

    // A player 5 section of all None stays; names through SDL and the
    // controller file's aliases; other sections and names vanish.
    std::string text = created + "[player5]\n";
    // The section must list its rows, even as None, to test that an explicitly empty player
    // survives a rewrite.
    for (int r = 0; r < kControllerKeybindRows; ++r) text += std::string(controller_keybinds_row_name(r)) + " = None\n";
    text += "[player2]\nA = Left Shift\nb = lshift\nx = lalt\ny =\n[player9]\na = K\n";
    kxtest::write_text(file, text);
    testing::internal::CaptureStdout();
    read_controller_keybinds(reference.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + file.string() + "\n");
    // The appended text opens a second [player2] section, and its values replace those of the
    // first: a goes from X to Left Shift, 225. Both spellings of that key give the same code.
    EXPECT_EQ(controller_keybind_get(2, 0), 225u);
    EXPECT_EQ(controller_keybind_get(2, 1), 225u);
    // "lalt" is not among the names this file accepts, so x ends unbound, as does y with its empty
    // value.
    EXPECT_EQ(controller_keybind_get(2, 2), 0u);
    EXPECT_EQ(controller_keybind_get(2, 3), 0u);
    EXPECT_EQ(controller_keybind_get(0, 0), 27u);  // players 0 and 9 are player 1
    EXPECT_EQ(controller_keybind_get(9, 0), 27u);
    // Row 16 is past the last row: its key reads as 0 and its name as "?".
    EXPECT_EQ(controller_keybind_get(1, 16), 0u);
    EXPECT_STREQ(controller_keybinds_row_name(16), "?");
    // Row 12 is l2; the change lives in memory until the write below.
    controller_keybind_set(1, 12, SDL_SCANCODE_K);
    testing::internal::CaptureStdout();
    write_controller_keybinds();
    testing::internal::GetCapturedStdout();
    const std::string rewritten = kxtest::read_text(file);
    EXPECT_NE(rewritten.find("l2      = K\n"), std::string::npos);
    // Names are written in SDL's spelling, so the alias "lshift" comes back as "Left Shift", and
    // the unknown name is saved as None.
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
    // One byte per SDL scancode, nonzero while that key is held.
    uint8_t keys[512] = {};
    keys[SDL_SCANCODE_X] = 1;       // a
    keys[SDL_SCANCODE_RETURN] = 1;  // start
    EXPECT_EQ(controller_snes_buttons(keys, 1), 0x0108);
    keys[SDL_SCANCODE_Q] = 1;  // l2: no SNES bit
    keys[SDL_SCANCODE_Z] = 1;  // b
    // Z for b adds 0x0800 to the earlier 0x0108, and Q adds nothing. Player 2 answers to the same
    // keys because its defaults equal those of player 1.
    EXPECT_EQ(controller_snes_buttons(keys, 2), 0x0908);
    EXPECT_EQ(controller_snes_buttons(keys, 3), 0);  // player 3 has no keys
}

// The player's keybinds.ini is there but cannot be read (here a link to
// itself, which even root cannot open): each reader uses the default keys
// without writing them, and each writer leaves the file alone, saying why.
TEST(KeybindsFile, AnUnreadableFileIsKeptAndTheDefaultsUsed) {
    kxtest::TempDir dir;
    const fs::path file = dir / "keybinds.ini";
    const std::string path = file.string();
    const std::string reference = (dir / "kestrelix-game").string();
    // One row for each reader and writer pair, so all of them face the same unreadable file. The
    // last row has no reader to check and simply answers true.
    const struct {
        const char* what;
        std::function<bool()> read_defaults;  // reads and answers whether the defaults are in use
        std::function<void()> write;
    } files[] = {
        {"the game's keybinds",
         [&] {
             keybind_load(reference.c_str());
             return keybind_get_primary(1, game_row_of("up")) == SDL_SCANCODE_UP;
         },
         [] { keybind_write(); }},
        {"the launcher's PlayStation table",
         [&] {
             read_psx_keyboard_keybinds(path.c_str());
             return psx_keybind_get(path.c_str(), 0, 0, 0) == SDL_SCANCODE_UP;
         },
         [&] { psx_keybind_set(path.c_str(), 0, 0, 0, SDL_SCANCODE_W); }},
        {"the controller keybinds",
         [&] {
             // This table outlives a single test, so player 1 is put back to the defaults first;
             // the check then shows that the failed read leaves them in place.
             controller_keybinds_reset_player(1);
             read_controller_keybinds(reference.c_str());
             return controller_keybind_get(1, 0) == SDL_SCANCODE_X;
         },
         [] { write_controller_keybinds(); }},
        {"the NES keybinds",
         [&] {
             read_nes_keybinds(path.c_str());
             return nes_key_get(path.c_str(), 0, 0) == SDL_SCANCODE_UP;
         },
         [&] { nes_key_set(path.c_str(), 0, 0, SDL_SCANCODE_W); }},
        {"a single key line", [] { return true; }, [&] { ini_set_key(path.c_str(), "player1", "up", "W"); }},
    };
    // The relative target resolves inside the same folder, so the link leads to itself and opening
    // it fails.
    fs::create_symlink("keybinds.ini", file);
    for (const auto& f : files) {
        SCOPED_TRACE(f.what);
        // The capture spans the read and the write. In the last row only the write touches the
        // file, so the message must come from there.
        testing::internal::CaptureStderr();
        EXPECT_TRUE(f.read_defaults());
        f.write();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("kestrelix: cannot read " + path), std::string::npos) << said;
        // Does not follow the link, so it tells whether the entry itself survived; a writer that
        // renamed a new file over it would leave a regular file. It asserts because the following
        // rows need the link intact.
        ASSERT_TRUE(fs::is_symlink(file));
        EXPECT_EQ(fs::read_symlink(file), "keybinds.ini");
    }
}

