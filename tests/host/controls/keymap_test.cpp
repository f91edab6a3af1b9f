// The host key map: defaults, the [KeyMap] section of config.ini, matching
// with normalised modifiers, and the labels of on-screen hints.
#include <gtest/gtest.h>

#include <SDL.h>

#include <fstream>
#include <string>

#include "common/test_util.h"
#include "host/controls/host_keymap.h"

namespace {

// The text becomes a std::string while buf is still alive, so the result doesn't depend on the
// local buffer.
std::string label(int action) {
    char buf[64];
    return host_keymap_format_binding(action, buf, sizeof buf);
}

// Replaces the key map of the whole process with the one read from text, and returns what the
// parser wrote to stderr.
std::string load(const kxtest::TempDir& dir, const std::string& text) {
    const std::string path = (dir.path() / "config.ini").string();
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // host_keymap opens the file.
    std::ofstream(path) << text;
    testing::internal::CaptureStderr();
    host_keymap(path.c_str());
    return testing::internal::GetCapturedStderr();
}

TEST(HostKeymap, DefaultsWithoutAFile) {
    host_keymap(nullptr);
    // The rows pair matches with near misses: a binding needs its modifier, and an extra Shift
    // breaks a plain one, which lets F5 and Shift+F5 be separate actions. Left and right modifier
    // keys count alike.
    const struct {
        int action;
        int32_t key, scancode, mods;
        bool match;
    } cases[] = {
        {kKeyFullscreen, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT, true},
        {kKeyFullscreen, SDLK_f, SDL_SCANCODE_F, KMOD_RCTRL, true},
        {kKeyFullscreen, SDLK_RETURN, SDL_SCANCODE_RETURN, 0, false},
        {kKeyDisplayPerf, SDLK_f, SDL_SCANCODE_F, KMOD_CAPS, true},  // Caps Lock is ignored
        {kKeyQuickSave, SDLK_F5, SDL_SCANCODE_F5, 0, true},
        {kKeyQuickSave, SDLK_F5, SDL_SCANCODE_F5, KMOD_LSHIFT, false},
        {kKeyQuickLoad, SDLK_F5, SDL_SCANCODE_F5, KMOD_RSHIFT, true},
        {kKeyVolumeUp, SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, 0, true},
        {kKeyTurboToggle, SDLK_F9, SDL_SCANCODE_F9, 0, true},
        {kKeyOpenLauncher, SDLK_F10, SDL_SCANCODE_F10, 0, true},
        {kKeyOpenLauncher, SDLK_l, SDL_SCANCODE_L, KMOD_LCTRL, true},
        {kKeyPause, SDLK_p, SDL_SCANCODE_P, KMOD_LSHIFT, true},
        {kKeyPause, SDLK_p, SDL_SCANCODE_P, 0, false},  // P alone is not Pause
    };
    for (const auto& c : cases)
        EXPECT_EQ(host_keymap_match(c.action, c.key, c.scancode, c.mods), c.match ? 1 : 0) << c.action;
    // Fullscreen also answers to Ctrl+F, but the label shows just one binding, and names the
    // modifier without its side.
    EXPECT_EQ(label(kKeyFullscreen), "Alt+RETURN");
    EXPECT_EQ(label(kKeyQuickLoad), "Shift+F5");
    EXPECT_EQ(label(kKeyPause), "Shift+P");
    // The count is no action itself; asking for its label gives an empty string.
    EXPECT_EQ(label(kHostKeyActionCount), "");
}

TEST(HostKeymap, FileSectionReplacesDefaultsPerAction) {
    kxtest::TempDir dir;
    // Section and action names match in any letter case. The Turbo line under [Other] must have no
    // effect, and the comment, the nonsense line and the unknown action must not stop the parsing.
    const std::string err = load(dir,
                                 "[Other]\nTurbo = F1\n"
                                 "[keymap]\n"
                                 "  quicksave = ctrl+shift+F2\n"
                                 "Turbo = (unbound)\n"
                                 "VolumeUp = Keypad +, Foo\n"
                                 "VolumeDown = A, B, C, D, E\n"
                                 "Rewind = Foo\n"
                                 "; comment\nnonsense line\nUnknownAction = F3\n");
    EXPECT_NE(err.find("host_keymap: unknown key 'Foo'\n"), std::string::npos) << err;
    EXPECT_EQ(host_keymap_match(kKeyQuickSave, SDLK_F2, SDL_SCANCODE_F2, KMOD_LCTRL | KMOD_LSHIFT), 1);
    // The file's binding replaces the default instead of adding to it, so F5 no longer saves.
    EXPECT_EQ(host_keymap_match(kKeyQuickSave, SDLK_F5, SDL_SCANCODE_F5, 0), 0);
    EXPECT_EQ(label(kKeyQuickSave), "Ctrl+Shift+F2");
    // "(unbound)" leaves the action with no bindings at all, so the Tab key doesn't trigger it
    // either.
    EXPECT_EQ(host_keymap_action(kKeyTurbo).count, 0);
    EXPECT_EQ(host_keymap_match(kKeyTurbo, SDLK_TAB, SDL_SCANCODE_TAB, 0), 0);
    EXPECT_EQ(label(kKeyTurbo), "");
    // Foo is dropped and the valid key beside it stays. The plus in "Keypad +" is read as part of
    // the key name, not as a modifier separator.
    EXPECT_EQ(host_keymap_action(kKeyVolumeUp).count, 1);
    EXPECT_EQ(host_keymap_match(kKeyVolumeUp, SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, 0), 1);
    // Five keys are listed, but an action keeps at most four.
    EXPECT_EQ(host_keymap_action(kKeyVolumeDown).count, 4);
    EXPECT_EQ(host_keymap_action(kKeyRewind).count, 0);  // only unknown keys: no defaults
    EXPECT_EQ(label(kKeyRewind), "");
    EXPECT_EQ(host_keymap_match(kKeyAnalogMode, SDLK_F3, SDL_SCANCODE_F3, 0), 1);  // untouched: default
}

TEST(HostKeymap, SingleCharacterNamesBecomeWords) {
    kxtest::TempDir dir;
    // The semicolon is a value here, although a line that starts with one is a comment. In the
    // labels it is spelled as a word, the brace turns into a question mark and the parenthesis
    // stays as it is.
    load(dir, "[KeyMap]\nTurbo = ;\nRewind = Keypad {\nScanlines = Keypad (\n");
    EXPECT_EQ(label(kKeyTurbo), "SEMI");
    EXPECT_EQ(label(kKeyRewind), "KEYPAD ?");
    EXPECT_EQ(label(kKeyScanlines), "KEYPAD (");
    // The map outlives the test, so the defaults are put back for whatever runs next in the
    // process.
    host_keymap(nullptr);
}

}  // namespace
