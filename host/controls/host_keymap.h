// The runtime's own hotkeys: the [KeyMap] section of config.ini loaded into
// a fixed table of 15 actions with up to 4 key bindings each, defaults for
// the actions the file does not mention, the matching tests the event and
// frame handlers use, and short labels for on-screen hints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum HostKeyActionIndex : int {
    kKeyFullscreen = 0,
    kKeyTurbo,
    kKeyVolumeUp,
    kKeyVolumeDown,
    kKeyDisplayPerf,
    kKeyRewind,
    kKeySaveStateMenu,
    kKeyScanlines,
    kKeyTurboToggle,
    kKeyCaptureMark,
    kKeyOpenLauncher,
    kKeyQuickSave,
    kKeyQuickLoad,
    kKeyAnalogMode,
    kKeyPause,  // the launcher's hotkey table names it; held until pressed again
    kHostKeyActionCount
};

struct HostKeyBinding {
    int32_t keycode;
    int32_t scancode;   // 0 when unknown
    int32_t modifiers;  // 0x00C0 Ctrl, 0x0300 Alt, 0x0003 Shift
};
struct HostKeyAction {
    HostKeyBinding bindings[4];
    int32_t count;
    int32_t unbound;  // the file gave the action no usable binding
};

// Clears the table, reads the file's [KeyMap] section (when the path is set
// and opens) and fills defaults for actions left untouched.
void host_keymap(const char* path);
const HostKeyAction& host_keymap_action(int action);
int host_keymap_match(int action, int32_t keycode, int32_t scancode, int32_t modifiers);
int host_keymap_match_key(int action, int32_t keycode, int32_t modifiers);
int host_keymap_held(int action, const uint8_t* key_state, int32_t modifiers);
const char* host_keymap_format_binding(int action, char* buffer, size_t size);

// The action's name in config.ini ("QuickSave"); "" past the table.
const char* host_keymap_action_name(int action);
// The action's default keys as a player reads them ("Alt+Return, Ctrl+F").
std::string host_keymap_default_keys(int action);
