/*
 * Keeps the launcher's button, pad and hotkey choices in step with the files or the settings
 * record that hold them, and turns them into the label texts of the pages.
 * load_bindings_for_system comes first: it settles the config, keyboard and pad paths that the
 * other functions share through file-level strings, reads the system's stores and then fills the
 * labels. A setter picks its store from the model's profile, and button labels are built by asking
 * the store again. Pad bindings of the PlayStation, N64 and Game Boy Advance are filed under the
 * pad's GUID, so they follow the pad and not the player. The PlayStation code at the end matches
 * players with connected and stored pads.
 */
#include "launcher/model/binding_model.h"
#include "config/shared/file_kind.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "host/input/binds/binding_file.h"
#include "host/input/binds/pad_bind_store.h"
#include "host/input/binds/controller_keybinds.h"
#include "host/input/binds/psx_keybinds.h"
#include "host/input/binds/runners/genesis_gb_binds.h"
#include "host/input/binds/runners/n64_input_cfg.h"
#include "host/input/binds/runners/nes_keybinds.h"
#include "host/input/binds/runners/snes_config.h"
#include "launcher/model/console_bindings.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/model_text.h"
#include "launcher/model/players.h"
#include "launcher/model/setting_accessors.h"
#include "launcher/shell/platform.h"

namespace {

// The paths given at load, for the launcher's run: the config file, the
// bindings path as given ("" for the system's own default name), the
// system's keyboard file and the input.ini of its pads.
std::string g_config_path = "config.ini";
std::string g_bindings_given;
std::string g_keybinds_path = "keybinds.ini";
std::string g_input_path = "input.ini";

// key is the entry name under [KeyMap]; initial is the label shown until the config file gives
// another. An empty initial leaves the label blank.
struct Hotkey {
    const char* key;
    const char* initial;
};
// The position is the hotkey's index: hotkey_labels and hotkey_set use the same numbers, so moving
// an entry here changes which key a page row edits. QuickSave, for example, is index 18.
constexpr Hotkey kHotkeys[20] = {
    {"Fullscreen", "Alt+Return"}, {"Reset", "Ctrl+R"},       {"Pause", "Shift+P"},      {"PauseDimmed", "P"},
    {"Turbo", "Tab"},             {"WindowBigger", ""},      {"WindowSmaller", ""},    {"VolumeUp", "Keypad +"},
    {"VolumeDown", "Keypad -"},   {"DisplayPerf", "F"},      {"ToggleRenderer", "R"},  {"SolarBrighter", ""},
    {"SolarDimmer", ""},          {"SolarLive", ""},         {"Rewind", "F8"},         {"SaveStateMenu", "F7"},
    {"OpenLauncher", "Ctrl+L"},   {"TurboToggle", "F9"},     {"QuickSave", "F5"},      {"QuickLoad", "Shift+F5"}};
// These names also stand in kHotkeys, so one config line such as "Turbo = Tab" sets both a label
// and a scancode. The order is that of settings.hotkey_keys.
constexpr const char* kRuntimeHotkeys[4] = {"Rewind", "SaveStateMenu", "Turbo", "TurboToggle"};
// SDL scancodes, not keycodes, in the order of kRuntimeHotkeys. F1 is scancode 58, so F8 is 58 + 7
// = 65.
constexpr int32_t kRuntimeHotkeyDefaults[4] = {65, 64, 43, 66};  // F8, F7, Tab, F9

bool is_psx(const LauncherModel* m) { return launcher_profile_is(m, "psx"); }
bool is_nes(const LauncherModel* m) { return launcher_profile_is(m, "nes"); }
bool is_genesis(const LauncherModel* m) { return launcher_profile_is(m, "genesis"); }

// The keyboard rows of the controller keybinds file each control of the
// page shows (rows: a b x y l r start select up down left right ...).
constexpr int kRowsGba[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};
// The four directions come first on both pages, but the Game Boy Advance skips x and y. Control 6
// is therefore row 4 (l) there and row 2 (x) here.
constexpr int kRowsOther[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};

// The system's keyboard file when the bindings path names none.
const char* default_bindings_name(const LauncherModel* m) {
    // Used only when load is given no bindings path. Systems not tested here, the PlayStation and
    // NES among them, end at keybinds.ini.
    if (system_is_n64(m)) return "input.cfg";
    if (is_genesis(m)) return "settings.ini";
    if (system_is_gameboy(m)) return "runtime_prefs.ini";
    return "keybinds.ini";
}

// Player numbers are 1-based in the functions that call this, while the model's arrays are
// 0-based, hence the many player - 1 below.
bool valid_player(int player) { return player >= 1 && player <= kLauncherPlayers; }

// Does no range check of its own, so a caller must already hold a valid 1-based player.
const char* device_of(const LauncherModel* m, int player) { return m->settings.player_device[player - 1]; }

// The exact text "Gamepad" is treated as a placeholder, like null or empty text, so that a stored
// name or a GUID label can take its place.
bool proper_name(const char* name) { return name != nullptr && name[0] != 0 && std::strcmp(name, "Gamepad") != 0; }

// "Controller", or "Controller" with the GUID (its last 8 characters when
// it is long).
std::string pad_label_from_guid(const char* guid) {
    // A GUID of exactly 8 characters takes the long form too: "0123456789abcdef" becomes the
    // ellipsis and "89abcdef", and "89abcdef" gives the same label.
    const size_t n = guid != nullptr ? std::strlen(guid) : 0;
    if (n == 0) return "Controller";
    if (n < 8) return std::string("Controller ") + guid;
    return std::string("Controller \u2026") + (guid + n - 8);
}

// The text goes into the player's own table and, when that player is the one on the page, also
// into binding_texts, which holds the shown copy. selected_player is 0-based, so it is compared
// with player - 1.
void set_label(LauncherModel* m, int player, int table, int control, const std::string& text) {
    char* cell = m->player_binding_labels[player - 1][table][control];
    copy_text(cell, sizeof m->player_binding_labels[0][0][0], text.c_str());
    if (player - 1 == m->selected_player)
        copy_text(m->binding_texts[table][control], sizeof m->binding_texts[0][0], text.c_str());
}


// Lengths are compared first, so the loop can index both texts. The casts matter because tolower
// is undefined for negative char values.
bool same_nocase(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// [KeyMap] of the config file: each hotkey's label, and for the
// PlayStation the runtime hotkeys the host offers.
void read_keymap(LauncherModel* m) {
    // When the file can't be opened the loop below reads nothing, and the defaults set by
    // load_bindings_for_system stay.
    std::ifstream in;
    open_input_stream(in, g_config_path);
    std::string line;
    bool keymap = false;
    while (std::getline(in, line)) {
        const std::string t = binding_trim(line);
        if (!t.empty() && t[0] == '[') {
            const size_t close = t.find(']');
            // The name starts after the bracket, so "[KeyMap]" with close at 7 takes 7 - 1 = 6
            // characters. Without a closing bracket the rest of the line is the name.
            keymap = same_nocase(t.substr(1, close == std::string::npos ? std::string::npos : close - 1), "KeyMap");
            continue;
        }
        const size_t eq = t.find('=');
        // Any other section header switches keymap off again, so equally named keys elsewhere in
        // the file are ignored.
        if (!keymap || eq == std::string::npos) continue;
        const std::string key = binding_trim(t.substr(0, eq));
        std::string value = t.substr(eq + 1);
        // The comment is cut before the second trim, so "F5 # save" leaves "F5" without the blank.
        if (const size_t hash = value.find('#'); hash != std::string::npos) value.resize(hash);
        value = binding_trim(value);
        // A repeated key simply overwrites the label, so the last line in the file wins.
        for (int i = 0; i < 20; ++i) {
            if (!same_nocase(key, kHotkeys[i].key)) continue;
            // Both spellings of an unset hotkey show as the same label; hotkey_set writes "None".
            const bool unbound = same_nocase(value, "None") || same_nocase(value, "(unbound)");
            copy_text(m->hotkey_labels[i], sizeof m->hotkey_labels[i], unbound ? "(unbound)" : value.c_str());
        }
        if (!is_psx(m)) continue;
        // hotkey_count limits the loop as well, so a model that offers fewer runtime hotkeys keeps
        // the remaining slots untouched.
        for (int i = 0; i < 4 && i < m->hotkey_count; ++i) {
            if (!same_nocase(key, kRuntimeHotkeys[i])) continue;
            // A slot holds a single scancode and has no room for modifiers, so "Shift+F5" is
            // stored as 0. SDL also returns 0 for a name it does not know, "None" included; "F8"
            // gives 65.
            const bool chord = value.find('+') != std::string::npos || value.find(',') != std::string::npos;
            m->settings.hotkey_keys[i] = chord ? 0 : static_cast<int32_t>(SDL_GetScancodeFromName(value.c_str()));
        }
    }
}

PadBindStore* psx_store() { return parse_gamepad_map(&kPlayStationBindingLayout, g_input_path.c_str()); }

}  // namespace

// This and the next two return pointers into the shared strings. The next load_bindings_for_system
// may replace the text, so a caller that keeps a path must copy it.
const char* binding_keybinds_path() { return g_keybinds_path.c_str(); }
const char* binding_input_path() { return g_input_path.c_str(); }
const char* binding_config_path() { return g_config_path.c_str(); }

bool system_is_snes(const LauncherModel* m) { return launcher_profile_is(m, "snes"); }
bool system_is_n64(const LauncherModel* m) { return launcher_profile_is(m, "n64"); }
bool system_is_genesis(const LauncherModel* m) { return is_genesis(m); }
bool system_is_gameboy(const LauncherModel* m) { return launcher_profile_is(m, "gb") || launcher_profile_is(m, "gbc"); }
bool system_is_gba(const LauncherModel* m) { return launcher_profile_is(m, "gba"); }

// The PlayStation is left out even when its hotkeys are editable, because its keys and pads live
// in files. Null models and models without a profile count as not host managed.
bool bindings_host_managed(const LauncherModel* m) {
    return m != nullptr && m->profile != nullptr && !is_psx(m) && m->hotkeys_editable != 0;
}

// Returns a static array that the caller must not free, with its length in count, which may be
// null. A control must be checked against that length before it indexes the rows.
const int* binding_rows_for_system(const LauncherModel* m, int* count) {
    const bool gba = system_is_gba(m);
    if (count != nullptr) *count = gba ? 10 : 12;
    return gba ? kRowsGba : kRowsOther;
}

// Paths are settled first, because each reader below takes them. Then the system's store is read,
// and only after that are labels built from it. The PlayStation test precedes the host-managed
// one, and both precede the systems that read their own files.
void load_bindings_for_system(LauncherModel* m, const char* config_path, const char* bindings_path) {
    if (m == nullptr) return;
    g_config_path = config_path != nullptr && config_path[0] != 0 ? config_path : "config.ini";
    g_bindings_given = bindings_path != nullptr ? bindings_path : "";
    // An empty or null bindings path falls back to the system's default name, so the path is
    // non-empty from here on.
    g_keybinds_path = !g_bindings_given.empty() ? g_bindings_given : default_bindings_name(m);
    char input[1024];
    // The pad file is derived from the keyboard file's path, so g_keybinds_path must have its
    // final value before this call.
    sibling_path(g_keybinds_path.c_str(), "input.ini", input, sizeof input);
    g_input_path = input;
    snes_set_config_path(g_config_path.c_str());
    if (is_psx(m)) {
        read_psx_keyboard_keybinds(g_keybinds_path.c_str());
        pad_bind_store_for_spec(&kPlayStationBindingLayout, g_input_path.c_str());
        // Runs after the pad store has been requested, since it looks up missing names there by
        // GUID.
        psx_name_chosen_pads(m);
    } else if (bindings_host_managed(m)) {
        // The host keeps the codes in the settings record; the NES zapper
        // choices come from there too (0 or more: on).
        if (is_nes(m)) {
            m->light_gun_mouse_on = m->settings.light_gun_mouse >= 0;
            m->light_gun_crosshair_on = m->settings.light_gun_crosshair >= 0;
        }
    } else if (system_is_n64(m)) {
        n64_input_cfg_load(g_keybinds_path.c_str());
        pad_bind_store_for_spec(&kN64BindingLayout, g_input_path.c_str());
    } else if (is_nes(m)) {
        read_nes_keybinds(g_keybinds_path.c_str());
        bool mouse = true, crosshair = true;
        nes_zapper_flags(g_keybinds_path.c_str(), &mouse, &crosshair);
        m->light_gun_mouse_on = mouse;
        m->light_gun_crosshair_on = crosshair;
    } else if (is_genesis(m)) {
        read_genesis_settings(g_keybinds_path.c_str());
    } else if (system_is_gameboy(m)) {
        read_gb_prefs(g_keybinds_path.c_str());
    } else {
        // The controller keybinds file is always keybinds.ini here; the Game
        // Boy Advance's pads live in the input.ini beside the bindings path.
        read_controller_keybinds(nullptr);
        if (system_is_gba(m)) pad_bind_store_for_spec(&kGbaBindingLayout, g_input_path.c_str());
    }
    // Must follow the readers above, or the labels would show the bindings of an earlier load.
    bindings_refresh_all(m);
    nes_camera_labels(m);
    // The initial texts go in before read_keymap, which only replaces entries the file names.
    // Resetting all 20 also drops labels left by an earlier load.
    for (int i = 0; i < 20; ++i)
        copy_text(m->hotkey_labels[i], sizeof m->hotkey_labels[i], kHotkeys[i].initial);
    // The same order holds for the runtime scancodes: defaults first, then the file's values.
    if (is_psx(m))
        for (int i = 0; i < 4 && i < m->hotkey_count; ++i) m->settings.hotkey_keys[i] = kRuntimeHotkeyDefaults[i];
    read_keymap(m);
}

namespace {

// control is the label cell and store_control the number in the pad file. They differ for the Game
// Boy Advance's alternates, where cell 3 of the alternate table reads store control 13.
void pad_store_label(LauncherModel* m, const BindingLayout* layout, int player, int table, int control, int store_control) {
    char pad[48];
    pad_store_binding_text(layout, g_input_path.c_str(), device_of(m, player), store_control, pad, sizeof pad);
    set_label(m, player, table, control, pad);
}

void n64_key_label(LauncherModel* m, int player, int input) {
    uint32_t kind = 0;
    int32_t value = -1;
    // No player is passed: the N64 keyboard table is shared, so the same key text appears for each
    // player. Slot 0 is the one shown.
    n64_binding_get(g_keybinds_path.c_str(), kN64DeviceKeyboard, input, 0, &kind, &value);
    char text[32];
    n64_binding_label(kind, value, text, sizeof text);
    set_label(m, player, kBindingLabelKeyboard, input, text);
}

// Keyboard and pad labels are refreshed together from the same file. The file's players are
// 0-based, hence player - 1, while set_label takes the 1-based number.
void genesis_labels(LauncherModel* m, int player, int control) {
    const char* path = g_keybinds_path.c_str();
    set_label(m, player, kBindingLabelKeyboard, control, key_code_label(genesis_key_get(path, player - 1, control)));
    int kind = 0, index = 0, sign = 0;
    genesis_pad_get(path, player - 1, control, &kind, &index, &sign);
    set_label(m, player, kBindingLabelPad, control, pad_input_label(kind, index, sign));
}

// Every system but the PlayStation, reading its own tables.
void refresh_console_labels(LauncherModel* m, int player) {
    if (bindings_host_managed(m)) {
        // The codes kept in the settings record.
        for (int c = 0; c < kLauncherButtons; ++c) {
            const int32_t key = m->settings.key_bindings[player - 1][c];
            // A code of 0 or less means no key, so it is turned into 0 before the unsigned cast;
            // -1 would otherwise become a huge key code.
            set_label(m, player, kBindingLabelKeyboard, c, key_code_label(key > 0 ? static_cast<uint32_t>(key) : 0));
        }
        // Only the keyboard table is filled in this branch. The other tables keep the "(unbound)"
        // written by bindings_refresh_labels.
        return;
    }
    const char* path = g_keybinds_path.c_str();
    if (is_nes(m)) {
        for (int c = 0; c < kNesControls; ++c)
            set_label(m, player, kBindingLabelKeyboard, c,
                      key_code_label(player <= kNesPlayers ? nes_key_get(path, player - 1, c) : 0));
    } else if (system_is_gameboy(m)) {
        // The Game Boy has bindings for player 1 alone; the other players keep the "(unbound)"
        // text set by the caller.
        if (player != 1) return;
        for (int c = 0; c < kGbControls; ++c) {
            set_label(m, 1, kBindingLabelKeyboard, c, key_code_label(gb_key_get(path, c, 0)));
            set_label(m, 1, kBindingLabelKeyboardAlt, c, key_code_label(gb_key_get(path, c, 1)));
        }
    } else if (is_genesis(m)) {
        // The store has no tables for further players, so their labels stay unbound and no index
        // goes past kGenesisPlayers.
        if (player > kGenesisPlayers) return;
        for (int c = 0; c < kGenesisControls; ++c) genesis_labels(m, player, c);
    } else if (system_is_n64(m)) {
        for (int i = 0; i < kN64Inputs; ++i) {
            n64_key_label(m, player, i);
            pad_store_label(m, &kN64BindingLayout, player, kBindingLabelPad, i, i);
        }
    } else {
        int rows = 0;
        // Labels are numbered by page control and the keybinds file by row, so row[c] translates
        // between them.
        const int* row = binding_rows_for_system(m, &rows);
        for (int c = 0; c < rows; ++c)
            set_label(m, player, kBindingLabelKeyboard, c, key_code_label(controller_keybind_get(player, row[c])));
        if (system_is_gba(m) && player == 1) {
            for (int c = 0; c < 10; ++c) {
                pad_store_label(m, &kGbaBindingLayout, 1, kBindingLabelPad, c, c);
                // Alternates follow the ten primary controls in the pad store, so control 0 has
                // its alternate at 10 and control 9 at 19.
                pad_store_label(m, &kGbaBindingLayout, 1, kBindingLabelPadAlt, c, c + 10);
            }
        }
        if (system_is_snes(m) && player <= kSnesPlayers) {
            std::string labels[kSnesLayoutNames];
            // The SNES layout gives all its pad texts in one call, for a 0-based player, and they
            // are then copied to the cells in order.
            snes_gamepad_layout_labels(player - 1, labels);
            for (int c = 0; c < kSnesLayoutNames; ++c) set_label(m, player, kBindingLabelPad, c, labels[c]);
        }
    }
}

}  // namespace

void bindings_refresh_labels(LauncherModel* m, int player) {
    if (m == nullptr || m->profile == nullptr || !valid_player(player)) return;
    // All four tables are cleared first, so a control or table the system does not fill can't keep
    // text from an earlier system or pad.
    for (int t = 0; t < 4; ++t)
        for (int c = 0; c < kProfileButtonsMax; ++c) set_label(m, player, t, c, "(unbound)");
    if (!is_psx(m)) {
        refresh_console_labels(m, player);
        return;
    }
    for (int c = 0; c < kPsxKeybindControls; ++c) {
        // The keyboard file covers kPsxKeybindPlayers players. Those above it get code 0 without
        // asking the store, while pad labels are read for every player.
        const uint32_t primary = player <= kPsxKeybindPlayers ? psx_keybind_get(g_keybinds_path.c_str(), player - 1, c, 0) : 0;
        const uint32_t alternate = player <= kPsxKeybindPlayers ? psx_keybind_get(g_keybinds_path.c_str(), player - 1, c, 1) : 0;
        set_label(m, player, kBindingLabelKeyboard, c, key_code_label(primary));
        set_label(m, player, kBindingLabelKeyboardAlt, c, key_code_label(alternate));
        pad_store_label(m, &kPlayStationBindingLayout, player, kBindingLabelPad, c, c);
    }
}

void bindings_refresh_all(LauncherModel* m) {
    for (int p = 1; p <= kLauncherPlayers; ++p) bindings_refresh_labels(m, p);
}

// Slot 0 is the primary key and slot 1 the alternate. Only the PlayStation, host-managed systems
// and the Game Boy are handled here; other systems go through binding_set_key, and a call for them
// changes nothing.
void binding_set_keyboard(LauncherModel* m, int player, int control, int slot, int32_t code) {
    if (m == nullptr || m->profile == nullptr || !valid_player(player) || control < 0 || control >= kLauncherButtons ||
        slot < 0 || slot > 1)
        return;
    // The file stores take this clamped copy, so -1 clears a key as 0. The host-managed record
    // gets the raw code, and refresh_console_labels does the clamping when it reads the primary
    // key.
    const uint32_t key = code > 0 ? static_cast<uint32_t>(code) : 0;
    if (is_psx(m)) {
        psx_keybind_set(g_keybinds_path.c_str(), player - 1, control, slot, key);
        bindings_refresh_labels(m, player);
    } else if (bindings_host_managed(m)) {
        if (slot == 0)
            m->settings.key_bindings[player - 1][control] = code;
        else
            m->alt_key_bindings[player - 1][control] = code;
    } else if (system_is_gameboy(m)) {
        if (player != 1 || control >= kGbControls) return;
        gb_key_set(g_keybinds_path.c_str(), control, slot, key);
        bindings_refresh_labels(m, 1);
    }
}

// Sets the primary key on any system. It checks just the lower bound of control here, since the
// number of controls depends on the system and is tested in each branch.
void binding_set_key(LauncherModel* m, int player, int control, uint32_t code) {
    if (m == nullptr || m->profile == nullptr || !valid_player(player) || control < 0) return;
    const char* path = g_keybinds_path.c_str();
    if (is_psx(m) || bindings_host_managed(m) || system_is_gameboy(m)) {
        binding_set_keyboard(m, player, control, 0, static_cast<int32_t>(code));
    } else if (system_is_n64(m)) {
        // Kind kN64Key sends the code to the keyboard table even when the player uses a pad.
        n64_binding_set_for_player(m, player, control, 0, kN64Key, static_cast<int32_t>(code));
    } else if (is_nes(m)) {
        if (control >= kNesControls) return;
        if (player <= kNesPlayers) nes_key_set(path, player - 1, control, code);
        // The label is read back from the store and not made from code, so it shows what is really
        // stored. Players without an NES table get code 0.
        set_label(m, player, kBindingLabelKeyboard, control,
                  key_code_label(player <= kNesPlayers ? nes_key_get(path, player - 1, control) : 0));
    } else if (is_genesis(m)) {
        if (player > 2 || control >= kGenesisControls) return;
        genesis_key_set(path, player - 1, control, code);
        genesis_labels(m, player, control);
    } else {
        int rows = 0;
        const int* row = binding_rows_for_system(m, &rows);
        // The limit must come before row[control]: control 10 is valid on a twelve-control page
        // but lies past the end of the Game Boy Advance's ten rows.
        if (control >= rows) return;
        controller_keybind_set(player, row[control], code);
        // The set above takes no path; this call saves the controller table.
        write_controller_keybinds();
        set_label(m, player, kBindingLabelKeyboard, control, key_code_label(controller_keybind_get(player, row[control])));
    }
}

// Stores one pad input as a kind, index and direction. In the host-managed record, for example,
// kind 2, index 3 and direction -1 give (1 << 16) | (3 << 1) | 1 = 65543. The PlayStation and N64
// are tested first and use the pad store.
void binding_set_pad_input(LauncherModel* m, int player, int control, int kind, int index, int direction) {
    if (m == nullptr || m->profile == nullptr || !valid_player(player) || control < 0 || control >= kLauncherButtons)
        return;
    if (is_psx(m) || system_is_n64(m)) {
        const bool n64 = system_is_n64(m);
        const BindingLayout* layout = n64 ? &kN64BindingLayout : &kPlayStationBindingLayout;
        const char* guid = device_of(m, player);
        // The binding is filed under the pad's GUID, so a player without one has nothing to bind
        // to. Two players on the same pad share the result.
        if (guid[0] == 0 || control >= (n64 ? kN64Inputs : kPsxKeybindControls)) return;
        pad_store_set_binding(layout, g_input_path.c_str(), guid, control, kind, index, direction);
        // The name goes in with the binding, so the pad's entry can be told apart later when the
        // pad is not connected.
        pad_store_set_name(layout, g_input_path.c_str(), guid, m->gamepad_names[player - 1], -1);
        // The N64 also keeps a pad table in its own input file, so the change is repeated there to
        // keep the two alike.
        if (n64) n64_mirror_pad_binding(g_keybinds_path.c_str(), control, kind, index, direction);
        pad_store_label(m, layout, player, kBindingLabelPad, control, control);
    } else if (bindings_host_managed(m)) {
        // The code in the settings record: the kind (button 0, axis 1)
        // above bit 16, the index and the negative-side bit below.
        m->settings.pad_bindings[player - 1][control] =
            kind == 0 ? 0 : ((kind - 1) << 16) | (index << 1) | (direction < 0 ? 1 : 0);
    } else if (system_is_gba(m)) {
        // This can't loop: binding_set_gamepad calls back only when the system is not the Game Boy
        // Advance or is host managed, and neither holds here.
        binding_set_gamepad(m, player, control, 0, kind, index, direction);
    } else if (system_is_snes(m)) {
        snes_gamepad_set(m, player - 1, control, kind, index, direction);
    } else if (is_genesis(m)) {
        if (player > 2 || control >= kGenesisControls) return;
        genesis_pad_set(g_keybinds_path.c_str(), player - 1, control, kind, index, direction);
        genesis_labels(m, player, control);
    }
}

// Adds the alternate slot that binding_set_pad_input lacks. Only the file-backed Game Boy Advance
// stores slot 1; elsewhere a call with slot 1 is dropped.
void binding_set_gamepad(LauncherModel* m, int player, int control, int slot, int kind, int index, int direction) {
    if (m == nullptr || slot < 0 || slot > 1) return;
    if (system_is_gba(m) && !bindings_host_managed(m)) {
        // The player is checked before device_of, which would otherwise index outside the array.
        // The empty text then fails the test below.
        const char* guid = valid_player(player) ? device_of(m, player) : "";
        if (player != 1 || control < 0 || control >= 10 || guid[0] == 0) return;
        // Slot 1 is shifted past the ten primary controls: control 3 goes to 3 + 10 * 1 = 13, the
        // number refresh_console_labels reads for the alternate label.
        pad_store_set_binding(&kGbaBindingLayout, g_input_path.c_str(), guid, control + 10 * slot, kind, index,
                              direction);
        pad_store_set_name(&kGbaBindingLayout, g_input_path.c_str(), guid, m->gamepad_names[0], -1);
        bindings_refresh_all(m);
        return;
    }
    if (slot == 0) binding_set_pad_input(m, player, control, kind, index, direction);
}

// Resets what the player is using now, the pad's mapping or the keyboard table, depending on the
// system. Branches that change a shared table refresh all players and return; the others fall
// through to the refresh at the end.
void bindings_apply_reset(LauncherModel* m, int player) {
    if (m == nullptr || m->profile == nullptr || !valid_player(player)) return;
    const char* guid = device_of(m, player);
    // Source 2 is a gamepad and source 1 the keyboard, here and in the functions below.
    const bool pad_player = m->settings.player_source[player - 1] == 2;
    const char* path = g_keybinds_path.c_str();
    if (is_psx(m)) {
        // The PlayStation decides by the GUID alone and does not look at pad_player: with a pad
        // set, the keyboard table is left as it is.
        if (guid[0] != 0)
            pad_store_reset_mapping(&kPlayStationBindingLayout, g_input_path.c_str(), guid);
        else
            psx_keybinds_reset_player(path, player - 1);
    } else if (bindings_host_managed(m)) {
        reset_player_bindings(m, player - 1);
    } else if (system_is_gba(m) && player == 1 && pad_player) {
        pad_store_reset_mapping(&kGbaBindingLayout, g_input_path.c_str(), guid);
        bindings_refresh_all(m);
        return;
    } else if (system_is_n64(m)) {
        // A pad player needs a GUID to reach the mapping in the pad store. Both that mapping and
        // the pad table of the input file are reset, matching the double write in
        // binding_set_pad_input.
        if (pad_player && guid[0] != 0) {
            pad_store_reset_mapping(&kN64BindingLayout, g_input_path.c_str(), guid);
            n64_bindings_reset(path, kN64DevicePad);
        } else {
            n64_bindings_reset(path, kN64DeviceKeyboard);
        }
        bindings_refresh_all(m);
        return;
    } else if (is_nes(m)) {
        if (player <= kNesPlayers) nes_keys_reset_player(path, player - 1);
    } else if (is_genesis(m)) {
        if (player > 2) return;
        genesis_reset_player(path, player - 1);
    } else if (system_is_gameboy(m)) {
        if (player != 1) return;
        gb_keys_reset(path);
    } else {
        // Keyboard and pad go back together for the SNES, whereas a Game Boy Advance player
        // arriving here has just the keyboard rows reset.
        controller_keybinds_reset_player(player);
        write_controller_keybinds();
        if (system_is_snes(m)) snes_gamepad_reset(player - 1);
    }
    bindings_refresh_labels(m, player);
}

// Saves the hotkey to [KeyMap] at once and updates the label directly. The file says "None" for no
// key and the page "(unbound)", the same pairing read_keymap uses.
void hotkey_set(LauncherModel* m, int index, int32_t keycode, uint16_t modifiers) {
    if (m == nullptr || index < 0 || index >= 20) return;
    const std::string text = hotkey_text(keycode, modifiers);
    ini_set_key(g_config_path.c_str(), "KeyMap", kHotkeys[index].key, text.c_str());
    copy_text(m->hotkey_labels[index], sizeof m->hotkey_labels[index], text == "None" ? "(unbound)" : text.c_str());
}

void psx_runtime_hotkey_set(LauncherModel* m, int index, int32_t scancode) {
    if (m == nullptr || !is_psx(m) || index < 0 || index >= 4 || index >= m->hotkey_count) return;
    // The scancode is saved by its SDL name, which read_keymap turns back with
    // SDL_GetScancodeFromName: 65 is written as "F8". Codes of 0 or less, and codes SDL has no
    // name for, are written as "None".
    const char* name = scancode > 0 ? SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode)) : "";
    ini_set_key(g_config_path.c_str(), "KeyMap", kRuntimeHotkeys[index], name != nullptr && name[0] ? name : "None");
    m->settings.hotkey_keys[index] = scancode > 0 ? scancode : 0;
}

// Fills in names for pad players that have a GUID but no name of their own yet; a proper name
// already in the model is kept.
void psx_name_chosen_pads(LauncherModel* m) {
    if (m == nullptr) return;
    for (int p = 1; p <= kLauncherPlayers; ++p) {
        const char* guid = device_of(m, p);
        if (m->settings.player_source[p - 1] != 2 || guid[0] == 0 || proper_name(m->gamepad_names[p - 1])) continue;
        char stored[64];
        pad_store_mapping_name(&kPlayStationBindingLayout, g_input_path.c_str(), guid, stored, sizeof stored);
        // The stored name comes first, and the GUID label is the last resort, so the page has some
        // text to show for the pad.
        const std::string name = proper_name(stored) ? std::string(stored) : pad_label_from_guid(guid);
        copy_text(m->gamepad_names[p - 1], sizeof m->gamepad_names[0], name.c_str());
    }
}

void psx_pad_chosen(LauncherModel* m, int player_index) {
    if (m == nullptr) return;
    // The index is 0-based here, unlike most player arguments in this code. It is forced into 0 to
    // 7, so 9 is treated as 7, and p + 1 is passed on for the labels.
    const int p = player_index < 0 ? 0 : player_index > 7 ? 7 : player_index;
    const char* guid = m->settings.player_device[p];
    if (m->settings.player_source[p] == 2 && guid[0] != 0) {
        char stored[64];
        pad_store_mapping_name(&kPlayStationBindingLayout, g_input_path.c_str(), guid, stored, sizeof stored);
        if (proper_name(stored)) copy_text(m->gamepad_names[p], sizeof m->gamepad_names[0], stored);
        // The deadzone belongs to the pad, so choosing one replaces the player's value with the
        // pad's stored one.
        m->settings.stick_deadzone[p] = pad_store_deadzone(&kPlayStationBindingLayout, g_input_path.c_str(), guid);
    }
    // Refreshed even without a pad, since a player who has just left a pad must lose its labels
    // too.
    bindings_refresh_labels(m, p + 1);
}

namespace {

// "Save Profile" of a pad player on the store of the layout: the pad's name
// (its label from the GUID when it has none of its own), the stored custom
// flag and the player's deadzone.
void pad_save_profile(LauncherModel* m, const BindingLayout* layout, int player) {
    if (m == nullptr || !valid_player(player) || m->settings.player_source[player - 1] != 2) return;
    const char* guid = device_of(m, player);
    if (guid[0] == 0) return;
    // Worked out before saving, because the same text goes both to the store and back into the
    // model.
    const std::string name =
        proper_name(m->gamepad_names[player - 1]) ? std::string(m->gamepad_names[player - 1]) : pad_label_from_guid(guid);
    const int deadzone = m->settings.stick_deadzone[player - 1];
    // The existing custom flag is passed on, so saving a profile does not turn an automatic name
    // into one chosen by the user. A deadzone outside 0 to 100 is clamped, so 120 is saved as 100.
    pad_store_save_profile(layout, g_input_path.c_str(), guid, name.c_str(),
                           pad_store_name_is_custom(layout, g_input_path.c_str(), guid),
                           deadzone < 0 ? 0 : deadzone > 100 ? 100 : deadzone);
    copy_text(m->gamepad_names[player - 1], sizeof m->gamepad_names[0], name.c_str());
}

// An empty name is refused, so the pad can't lose its name this way. The store keeps it under the
// GUID, while the model's text changes for this player alone.
void pad_rename(LauncherModel* m, const BindingLayout* layout, int player, const char* name) {
    if (m == nullptr || !valid_player(player) || name == nullptr || name[0] == 0) return;
    const char* guid = device_of(m, player);
    if (guid[0] == 0) return;
    pad_store_rename(layout, g_input_path.c_str(), guid, name);
    copy_text(m->gamepad_names[player - 1], sizeof m->gamepad_names[0], name);
}

// Forgets the player's pad; every gamepad player on it goes to the keyboard.
void pad_forget(LauncherModel* m, const BindingLayout* layout, int player) {
    if (m == nullptr || !valid_player(player)) return;
    // A copy is needed: the loop below resets the device of this very player, and a pointer into
    // the settings could then no longer be compared with the players after it.
    const std::string guid = device_of(m, player);
    if (guid.empty()) return;
    pad_store_forget(layout, g_input_path.c_str(), guid.c_str());
    // Several players may share the pad, so each one is compared, not just the player who asked.
    for (int p = 1; p <= kLauncherPlayers; ++p)
        if (m->settings.player_source[p - 1] == 2 && guid == device_of(m, p))
            model_set_player_source(m, p - 1, 1, 0, nullptr, nullptr);
    bindings_refresh_all(m);
}

}  // namespace

void psx_pad_save_profile(LauncherModel* m, int player) {
    pad_save_profile(m, &kPlayStationBindingLayout, player);
    // The save may have replaced a placeholder name, and this refresh also rereads the bindings
    // from the store.
    bindings_refresh_labels(m, player);
}

void psx_pad_rename(LauncherModel* m, int player, const char* name) {
    pad_rename(m, &kPlayStationBindingLayout, player, name);
}

void psx_pad_forget(LauncherModel* m, int player) { pad_forget(m, &kPlayStationBindingLayout, player); }

void n64_pad_save_profile(LauncherModel* m, int player) {
    if (!system_is_n64(m)) return;
    pad_save_profile(m, &kN64BindingLayout, player);
    bindings_refresh_all(m);
}

void n64_pad_rename(LauncherModel* m, int player, const char* name) {
    if (system_is_n64(m)) pad_rename(m, &kN64BindingLayout, player, name);
}

void n64_pad_forget(LauncherModel* m, int player) {
    if (system_is_n64(m)) pad_forget(m, &kN64BindingLayout, player);
}

void n64_binding_set_for_player(LauncherModel* m, int player, int input, int slot, uint32_t kind, int32_t value) {
    if (!system_is_n64(m) || !valid_player(player)) return;
    // The pad table is used only for a non-key input from a player on a gamepad. Every other case,
    // a cleared binding from a keyboard player included, goes to the keyboard table.
    const bool pad = kind != kN64Key && m->settings.player_source[player - 1] == 2;
    n64_binding_set(g_keybinds_path.c_str(), pad ? kN64DevicePad : kN64DeviceKeyboard, input, slot, kind,
                    kind == kN64None ? -1 : value);
    // The N64 tables are kept per device and not per player, so one change can alter the labels of
    // all players.
    bindings_refresh_all(m);
}

void nes_camera_labels(LauncherModel* m) {
    if (m == nullptr) return;
    // Off the NES, or when the host holds the codes, the cells are still written, with the label
    // of code 0, so no text from an earlier system stays.
    const bool files = launcher_profile_is(m, "nes") && !bindings_host_managed(m);
    for (int a = 0; a < kNesCameraActions; ++a)
        copy_text(m->camera_labels[a], sizeof m->camera_labels[a],
                  key_code_label(files ? nes_camera_key_get(g_keybinds_path.c_str(), a) : 0).c_str());
}

void nes_camera_bind(LauncherModel* m, int action, uint32_t code) {
    if (!launcher_profile_is(m, "nes") || bindings_host_managed(m) || action < 0 || action >= kNesCameraActions) return;
    nes_camera_key_set(g_keybinds_path.c_str(), action, code);
    // Reads the key back from the file's table, so the label shows the stored state.
    copy_text(m->camera_labels[action], sizeof m->camera_labels[action],
              key_code_label(nes_camera_key_get(g_keybinds_path.c_str(), action)).c_str());
}

void nes_camera_reset_all(LauncherModel* m) {
    if (!launcher_profile_is(m, "nes") || bindings_host_managed(m)) return;
    nes_camera_reset(g_keybinds_path.c_str());
    nes_camera_labels(m);
}

void nes_zapper_store_model(LauncherModel* m) {
    if (!launcher_profile_is(m, "nes") || bindings_host_managed(m)) return;
    // Writes both flags at once from the model, so a caller changes light_gun_mouse_on or
    // light_gun_crosshair_on first and then calls this.
    nes_zapper_store(g_keybinds_path.c_str(), m->light_gun_mouse_on != 0, m->light_gun_crosshair_on != 0);
}

void psx_keybinds_save_player(LauncherModel* m, int player) {
    if (m == nullptr || !valid_player(player)) return;
    psx_keybinds_save(g_keybinds_path.c_str());
    bindings_refresh_labels(m, player);
}

int psx_stored_pad_count() { return pad_store_mapping_count(&kPlayStationBindingLayout, g_input_path.c_str()); }

// Negative sizes are passed as 0, since the cast to size_t would otherwise turn -1 into an
// enormous buffer size.
int psx_stored_pad_at(int n, char* guid, int guid_size, char* label, int label_size) {
    return pad_store_mapping_at(&kPlayStationBindingLayout, g_input_path.c_str(), n, guid,
                                guid_size > 0 ? static_cast<size_t>(guid_size) : 0, label,
                                label_size > 0 ? static_cast<size_t>(label_size) : 0);
}

int psx_stored_pad_custom(const char* guid) {
    if (guid == nullptr || guid[0] == 0) return 0;
    return pad_store_name_is_custom(&kPlayStationBindingLayout, g_input_path.c_str(), guid);
}

namespace {

// Another gamepad player than p (below `players`) uses the GUID.
bool guid_taken(const LauncherModel* m, int p, int players, const char* guid) {
    for (int q = 0; q < players; ++q)
        if (q != p && m->settings.player_source[q] == 2 && std::strcmp(m->settings.player_device[q], guid) == 0)
            return true;
    return false;
}

// The result points into the caller's array and lives no longer than it does. With count 0 the
// array is not touched, so null pads are fine then.
const LauncherGamepadInfo* pad_with_guid(const LauncherGamepadInfo* pads, int count, const char* guid) {
    for (int i = 0; i < count; ++i)
        if (std::strcmp(pads[i].guid, guid) == 0) return &pads[i];
    return nullptr;
}

std::string stored_name(const char* guid) {
    char name[64];
    pad_store_mapping_name(&kPlayStationBindingLayout, g_input_path.c_str(), guid, name, sizeof name);
    return name;
}

}  // namespace

// Brings each active gamepad player in line with the connected pads: first a pad is found for a
// player without one, then the name and instance id are updated. Source and player count must be
// set before, as players on other sources are skipped.
void psx_sync_pads(LauncherModel* m, const LauncherGamepadInfo* pads, int count) {
    if (m == nullptr || !is_psx(m)) return;
    if (pads == nullptr) count = 0;
    // At least one player is handled and never more than the arrays hold, whatever count the model
    // gives.
    const int players = std::max(1, std::min(launcher_player_count(m), kLauncherPlayers));
    for (int p = 0; p < players; ++p) {
        if (m->settings.player_source[p] != 2) continue;
        if (m->settings.player_device[p][0] == 0) {
            if (count > 0) {
                // The first pad is the fallback when each pad is taken. With pads A and B and A in
                // use, the player gets B; with A alone, the player shares A.
                const LauncherGamepadInfo* pick = &pads[0];
                for (int i = 0; i < count; ++i)
                    if (pads[i].guid[0] != 0 && !guid_taken(m, p, players, pads[i].guid)) {
                        pick = &pads[i];
                        break;
                    }
                model_set_player_source(m, p, 2, static_cast<int32_t>(pick->id), pick->name, pick->guid);
            } else {
                // With nothing connected, the first stored pad that no other player uses is taken,
                // so the player keeps a mapping to show and edit. Instance id 0 marks it as not
                // connected.
                for (int n = 0; n < psx_stored_pad_count(); ++n) {
                    char guid[40], label[64];
                    if (psx_stored_pad_at(n, guid, sizeof guid, label, sizeof label) == 0 ||
                        guid_taken(m, p, players, guid))
                        continue;
                    const std::string name = proper_name(label) ? std::string(label) : pad_label_from_guid(guid);
                    model_set_player_source(m, p, 2, 0, name.c_str(), guid);
                    m->gamepad_instance_id[p] = 0;
                    break;
                }
            }
            // Neither list offered a pad, so there is no GUID to look up and the player is left as
            // is.
            if (m->settings.player_device[p][0] == 0) continue;
        }
        // Read after the assignment above, which may just have set the device.
        const char* guid = device_of(m, p + 1);
        const LauncherGamepadInfo* live = pad_with_guid(pads, count, guid);
        const std::string stored = stored_name(guid);
        if (live == nullptr) {
            // For a pad that is not connected, a proper stored name wins, then the name already in
            // the model, then the GUID label.
            if (proper_name(stored.c_str()))
                copy_text(m->gamepad_names[p], sizeof m->gamepad_names[0], stored.c_str());
            else if (!proper_name(m->gamepad_names[p]))
                copy_text(m->gamepad_names[p], sizeof m->gamepad_names[0], pad_label_from_guid(guid).c_str());
            m->gamepad_instance_id[p] = 0;
            continue;
        }
        m->gamepad_instance_id[p] = static_cast<int32_t>(live->id);
        // A name the user chose outranks the one the device reports, so connecting the pad does
        // not undo a rename.
        if (pad_store_name_is_custom(&kPlayStationBindingLayout, g_input_path.c_str(), guid)) {
            copy_text(m->gamepad_names[p], sizeof m->gamepad_names[0], stored.c_str());
        } else if (proper_name(live->name) && std::strcmp(m->gamepad_names[p], live->name) != 0) {
            copy_text(m->gamepad_names[p], sizeof m->gamepad_names[0], live->name);
            // Reached only when the device's name differs from the model's, so repeated syncs with
            // the same pad do not write the store again.
            pad_store_set_name(&kPlayStationBindingLayout, g_input_path.c_str(), guid, live->name, -1);
        }
    }
}

// Saves a profile for each gamepad player, giving a free connected pad to those without one.
// Unlike psx_sync_pads it goes through all player slots, not just the active ones.
void psx_store_pad_profiles(LauncherModel* m, const LauncherGamepadInfo* pads, int count) {
    if (m == nullptr || !is_psx(m)) return;
    if (pads == nullptr) count = 0;
    for (int p = 0; p < kLauncherPlayers; ++p) {
        if (m->settings.player_source[p] != 2) continue;
        if (m->settings.player_device[p][0] == 0 && count > 0) {
            const LauncherGamepadInfo* pick = &pads[0];
            for (int i = 0; i < count; ++i) {
                bool used = false;
                // Only earlier players are compared, as slots are filled in order. If all pads are
                // in use, pick stays on the first one.
                for (int q = 0; q < p; ++q)
                    used = used || (m->settings.player_source[q] == 2 &&
                                    std::strcmp(m->settings.player_device[q], pads[i].guid) == 0);
                if (!used) {
                    pick = &pads[i];
                    break;
                }
            }
            model_set_player_source(m, p, 2, static_cast<int32_t>(pick->id), pick->name, pick->guid);
        }
        const char* guid = m->settings.player_device[p];
        // Still empty when no pad is connected or the chosen one has no GUID; there is then no key
        // to file a profile under.
        if (guid[0] == 0) continue;
        const int custom = pad_store_name_is_custom(&kPlayStationBindingLayout, g_input_path.c_str(), guid);
        std::string name;
        // A custom name is saved back unchanged, and the GUID label stands in if it is empty.
        // Without the flag, a connected pad's own name replaces the model's.
        if (custom) {
            name = stored_name(guid);
            if (name.empty()) name = pad_label_from_guid(guid);
        } else {
            name = proper_name(m->gamepad_names[p]) ? std::string(m->gamepad_names[p]) : pad_label_from_guid(guid);
            // A connected pad also updates the model's name and instance id, so the page and the
            // saved profile agree.
            if (const LauncherGamepadInfo* live = pad_with_guid(pads, count, guid); live != nullptr && live->name[0]) {
                name = live->name;
                copy_text(m->gamepad_names[p], sizeof m->gamepad_names[0], live->name);
                m->gamepad_instance_id[p] = static_cast<int32_t>(live->id);
            }
        }
        // Clamped to the 0 to 100 that pad_save_profile also keeps: -1 is saved as 0 and 150 as
        // 100. The model's own value is not changed.
        const int deadzone = std::max(0, std::min(100, static_cast<int>(m->settings.stick_deadzone[p])));
        pad_store_save_profile(&kPlayStationBindingLayout, g_input_path.c_str(), guid, name.c_str(), custom, deadzone);
    }
}
