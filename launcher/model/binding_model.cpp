#include "launcher/model/binding_model.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "input/binds/binding_file.h"
#include "input/binds/pad_bind_store.h"
#include "input/binds/psx_keybinds.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/model_text.h"
#include "launcher/model/players.h"
#include "launcher/model/setting_accessors.h"
#include "launcher/shell/platform.h"

namespace {

// The paths given at load, for the launcher's run.
std::string g_config_path = "config.ini";
std::string g_keybinds_path = "keybinds.ini";
std::string g_input_path = "input.ini";

struct Hotkey {
    const char* key;
    const char* initial;
};
constexpr Hotkey kHotkeys[20] = {
    {"Fullscreen", "Alt+Return"}, {"Reset", "Ctrl+R"},       {"Pause", "Shift+P"},      {"PauseDimmed", "P"},
    {"Turbo", "Tab"},             {"WindowBigger", ""},      {"WindowSmaller", ""},    {"VolumeUp", "Keypad +"},
    {"VolumeDown", "Keypad -"},   {"DisplayPerf", "F"},      {"ToggleRenderer", "R"},  {"SolarBrighter", ""},
    {"SolarDimmer", ""},          {"SolarLive", ""},         {"Rewind", "F8"},         {"SaveStateMenu", "F7"},
    {"OpenLauncher", "Ctrl+L"},   {"TurboToggle", "F9"},     {"QuickSave", "F5"},      {"QuickLoad", "Shift+F5"}};
constexpr const char* kRuntimeHotkeys[4] = {"Rewind", "SaveStateMenu", "Turbo", "TurboToggle"};
constexpr int32_t kRuntimeHotkeyDefaults[4] = {65, 64, 43, 66};  // F8, F7, Tab, F9

bool is_psx(const LauncherModel* m) { return launcher_profile_is(m, "psx"); }

bool valid_player(int player) { return player >= 1 && player <= kLauncherPlayers; }

const char* device_of(const LauncherModel* m, int player) { return m->settings.player_device[player - 1]; }

bool proper_name(const char* name) { return name != nullptr && name[0] != 0 && std::strcmp(name, "Gamepad") != 0; }

// "Controller", or "Controller" with the GUID (its last 8 characters when
// it is long).
std::string pad_label_from_guid(const char* guid) {
    const size_t n = guid != nullptr ? std::strlen(guid) : 0;
    if (n == 0) return "Controller";
    if (n < 8) return std::string("Controller ") + guid;
    return std::string("Controller \u2026") + (guid + n - 8);
}

void set_label(LauncherModel* m, int player, int table, int control, const std::string& text) {
    char* cell = m->player_binding_labels[player - 1][table][control];
    copy_text(cell, sizeof m->player_binding_labels[0][0][0], text.c_str());
    if (player - 1 == m->selected_player)
        copy_text(m->binding_texts[table][control], sizeof m->binding_texts[0][0], text.c_str());
}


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
    std::ifstream in(g_config_path, std::ios::binary);
    std::string line;
    bool keymap = false;
    while (std::getline(in, line)) {
        const std::string t = binding_trim(line);
        if (!t.empty() && t[0] == '[') {
            const size_t close = t.find(']');
            keymap = same_nocase(t.substr(1, close == std::string::npos ? std::string::npos : close - 1), "KeyMap");
            continue;
        }
        const size_t eq = t.find('=');
        if (!keymap || eq == std::string::npos) continue;
        const std::string key = binding_trim(t.substr(0, eq));
        std::string value = t.substr(eq + 1);
        if (const size_t hash = value.find('#'); hash != std::string::npos) value.resize(hash);
        value = binding_trim(value);
        for (int i = 0; i < 20; ++i) {
            if (!same_nocase(key, kHotkeys[i].key)) continue;
            const bool unbound = same_nocase(value, "None") || same_nocase(value, "(unbound)");
            copy_text(m->hotkey_labels[i], sizeof m->hotkey_labels[i], unbound ? "(unbound)" : value.c_str());
        }
        if (!is_psx(m)) continue;
        for (int i = 0; i < 4 && i < m->hotkey_count; ++i) {
            if (!same_nocase(key, kRuntimeHotkeys[i])) continue;
            const bool chord = value.find('+') != std::string::npos || value.find(',') != std::string::npos;
            m->settings.hotkey_keys[i] = chord ? 0 : static_cast<int32_t>(SDL_GetScancodeFromName(value.c_str()));
        }
    }
}

PadBindStore* psx_store() { return parse_gamepad_map(&kPlayStationBindingSpec, g_input_path.c_str()); }

}  // namespace

const char* binding_keybinds_path() { return g_keybinds_path.c_str(); }
const char* binding_input_path() { return g_input_path.c_str(); }

void load_bindings_for_system(LauncherModel* m, const char* config_path, const char* bindings_path) {
    if (m == nullptr) return;
    g_config_path = config_path != nullptr && config_path[0] != 0 ? config_path : "config.ini";
    g_keybinds_path = bindings_path != nullptr && bindings_path[0] != 0 ? bindings_path : "keybinds.ini";
    char input[1024];
    sibling_path(g_keybinds_path.c_str(), "input.ini", input, sizeof input);
    g_input_path = input;
    if (is_psx(m)) {
        read_psx_keyboard_keybinds(g_keybinds_path.c_str());
        pad_bind_store_for_spec(&kPlayStationBindingSpec, g_input_path.c_str());
        psx_name_chosen_pads(m);
    }
    bindings_refresh_all(m);
    for (int i = 0; i < 20; ++i)
        copy_text(m->hotkey_labels[i], sizeof m->hotkey_labels[i], kHotkeys[i].initial);
    if (is_psx(m))
        for (int i = 0; i < 4 && i < m->hotkey_count; ++i) m->settings.hotkey_keys[i] = kRuntimeHotkeyDefaults[i];
    read_keymap(m);
}

void bindings_refresh_labels(LauncherModel* m, int player) {
    if (m == nullptr || !valid_player(player)) return;
    for (int t = 0; t < 4; ++t)
        for (int c = 0; c < kProfileButtonsMax; ++c) set_label(m, player, t, c, "(unbound)");
    if (is_psx(m)) {
        for (int c = 0; c < kPsxKeybindControls; ++c) {
            const uint32_t primary = player <= kPsxKeybindPlayers ? psx_keybind_get(g_keybinds_path.c_str(), player - 1, c, 0) : 0;
            const uint32_t alternate = player <= kPsxKeybindPlayers ? psx_keybind_get(g_keybinds_path.c_str(), player - 1, c, 1) : 0;
            set_label(m, player, kBindingLabelKeyboard, c, key_code_label(primary));
            set_label(m, player, kBindingLabelKeyboardAlt, c, key_code_label(alternate));
            char pad[48];
            pad_store_binding_text(&kPlayStationBindingSpec, g_input_path.c_str(), device_of(m, player), c, pad,
                                   sizeof pad);
            set_label(m, player, kBindingLabelPad, c, pad);
        }
        return;
    }
    // Other consoles: the codes kept in the settings record.
    for (int c = 0; c < kLauncherButtons; ++c) {
        const int32_t key = m->settings.key_bindings[player - 1][c];
        set_label(m, player, kBindingLabelKeyboard, c, key_code_label(key > 0 ? static_cast<uint32_t>(key) : 0));
    }
}

void bindings_refresh_all(LauncherModel* m) {
    for (int p = 1; p <= kLauncherPlayers; ++p) bindings_refresh_labels(m, p);
}

void binding_set_keyboard(LauncherModel* m, int player, int control, int slot, int32_t code) {
    if (m == nullptr || !valid_player(player) || control < 0 || control >= kLauncherButtons || slot < 0 || slot > 1)
        return;
    if (is_psx(m)) {
        psx_keybind_set(g_keybinds_path.c_str(), player - 1, control, slot, code > 0 ? static_cast<uint32_t>(code) : 0);
        bindings_refresh_labels(m, player);
        return;
    }
    if (slot == 0)
        m->settings.key_bindings[player - 1][control] = code;
    else
        m->alt_key_bindings[player - 1][control] = code;
}

void binding_set_key(LauncherModel* m, int player, int control, uint32_t code) {
    binding_set_keyboard(m, player, control, 0, static_cast<int32_t>(code));
}

void binding_set_pad_input(LauncherModel* m, int player, int control, int kind, int index, int direction) {
    if (m == nullptr || !valid_player(player) || control < 0 || control >= kLauncherButtons) return;
    if (is_psx(m)) {
        const char* guid = device_of(m, player);
        if (guid[0] == 0) return;
        pad_store_set_binding(&kPlayStationBindingSpec, g_input_path.c_str(), guid, control, kind, index, direction);
        pad_store_set_name(&kPlayStationBindingSpec, g_input_path.c_str(), guid, m->gamepad_names[player - 1], -1);
        char pad[48];
        pad_store_binding_text(&kPlayStationBindingSpec, g_input_path.c_str(), guid, control, pad, sizeof pad);
        set_label(m, player, kBindingLabelPad, control, pad);
        return;
    }
    // Other consoles keep the code in the settings record: the kind (button
    // 0, axis 1) above bit 16, the index and the negative-side bit below.
    m->settings.pad_bindings[player - 1][control] =
        kind == 0 ? 0 : ((kind - 1) << 16) | (index << 1) | (direction < 0 ? 1 : 0);
}

void binding_set_gamepad(LauncherModel* m, int player, int control, int slot, int kind, int index, int direction) {
    if (slot != 0) return;  // only the primary slot holds a pad input here
    binding_set_pad_input(m, player, control, kind, index, direction);
}

void bindings_apply_reset(LauncherModel* m, int player) {
    if (m == nullptr || !valid_player(player) || !is_psx(m)) return;
    const char* guid = device_of(m, player);
    if (guid[0] != 0)
        pad_store_reset_mapping(&kPlayStationBindingSpec, g_input_path.c_str(), guid);
    else
        psx_keybinds_reset_player(g_keybinds_path.c_str(), player - 1);
    bindings_refresh_labels(m, player);
}

void hotkey_set(LauncherModel* m, int index, int32_t keycode, uint16_t modifiers) {
    if (m == nullptr || index < 0 || index >= 20) return;
    const std::string text = hotkey_text(keycode, modifiers);
    ini_set_key(g_config_path.c_str(), "KeyMap", kHotkeys[index].key, text.c_str());
    copy_text(m->hotkey_labels[index], sizeof m->hotkey_labels[index], text == "None" ? "(unbound)" : text.c_str());
}

void psx_runtime_hotkey_set(LauncherModel* m, int index, int32_t scancode) {
    if (m == nullptr || !is_psx(m) || index < 0 || index >= 4 || index >= m->hotkey_count) return;
    const char* name = scancode > 0 ? SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode)) : "";
    ini_set_key(g_config_path.c_str(), "KeyMap", kRuntimeHotkeys[index], name != nullptr && name[0] ? name : "None");
    m->settings.hotkey_keys[index] = scancode > 0 ? scancode : 0;
}

void psx_name_chosen_pads(LauncherModel* m) {
    if (m == nullptr) return;
    for (int p = 1; p <= kLauncherPlayers; ++p) {
        const char* guid = device_of(m, p);
        if (m->settings.player_source[p - 1] != 2 || guid[0] == 0 || proper_name(m->gamepad_names[p - 1])) continue;
        char stored[64];
        pad_store_mapping_name(&kPlayStationBindingSpec, g_input_path.c_str(), guid, stored, sizeof stored);
        const std::string name = proper_name(stored) ? std::string(stored) : pad_label_from_guid(guid);
        copy_text(m->gamepad_names[p - 1], sizeof m->gamepad_names[0], name.c_str());
    }
}

void psx_pad_chosen(LauncherModel* m, int player_index) {
    if (m == nullptr) return;
    const int p = player_index < 0 ? 0 : player_index > 7 ? 7 : player_index;
    const char* guid = m->settings.player_device[p];
    if (m->settings.player_source[p] == 2 && guid[0] != 0) {
        char stored[64];
        pad_store_mapping_name(&kPlayStationBindingSpec, g_input_path.c_str(), guid, stored, sizeof stored);
        if (proper_name(stored)) copy_text(m->gamepad_names[p], sizeof m->gamepad_names[0], stored);
        m->settings.stick_deadzone[p] = pad_store_deadzone(&kPlayStationBindingSpec, g_input_path.c_str(), guid);
    }
    bindings_refresh_labels(m, p + 1);
}

void psx_pad_save_profile(LauncherModel* m, int player) {
    if (m == nullptr || !valid_player(player) || m->settings.player_source[player - 1] != 2) return;
    const char* guid = device_of(m, player);
    if (guid[0] == 0) return;
    const std::string name =
        proper_name(m->gamepad_names[player - 1]) ? std::string(m->gamepad_names[player - 1]) : pad_label_from_guid(guid);
    const int deadzone = m->settings.stick_deadzone[player - 1];
    pad_store_save_profile(&kPlayStationBindingSpec, g_input_path.c_str(), guid, name.c_str(),
                           pad_store_name_is_custom(&kPlayStationBindingSpec, g_input_path.c_str(), guid),
                           deadzone < 0 ? 0 : deadzone > 100 ? 100 : deadzone);
    copy_text(m->gamepad_names[player - 1], sizeof m->gamepad_names[0], name.c_str());
    bindings_refresh_labels(m, player);
}

void psx_pad_rename(LauncherModel* m, int player, const char* name) {
    if (m == nullptr || !valid_player(player) || name == nullptr || name[0] == 0) return;
    const char* guid = device_of(m, player);
    if (guid[0] == 0) return;
    pad_store_rename(&kPlayStationBindingSpec, g_input_path.c_str(), guid, name);
    copy_text(m->gamepad_names[player - 1], sizeof m->gamepad_names[0], name);
}

void psx_pad_forget(LauncherModel* m, int player) {
    if (m == nullptr || !valid_player(player)) return;
    const std::string guid = device_of(m, player);
    if (guid.empty()) return;
    pad_store_forget(&kPlayStationBindingSpec, g_input_path.c_str(), guid.c_str());
    for (int p = 1; p <= kLauncherPlayers; ++p)
        if (m->settings.player_source[p - 1] == 2 && guid == device_of(m, p))
            model_set_player_source(m, p - 1, 1, 0, nullptr, nullptr);
    bindings_refresh_all(m);
}

void psx_keybinds_save_player(LauncherModel* m, int player) {
    if (m == nullptr || !valid_player(player)) return;
    psx_keybinds_save(g_keybinds_path.c_str());
    bindings_refresh_labels(m, player);
}

int psx_stored_pad_count() { return pad_store_mapping_count(&kPlayStationBindingSpec, g_input_path.c_str()); }

int psx_stored_pad_at(int n, char* guid, int guid_size, char* label, int label_size) {
    return pad_store_mapping_at(&kPlayStationBindingSpec, g_input_path.c_str(), n, guid,
                                guid_size > 0 ? static_cast<size_t>(guid_size) : 0, label,
                                label_size > 0 ? static_cast<size_t>(label_size) : 0);
}

int psx_stored_pad_custom(const char* guid) {
    if (guid == nullptr || guid[0] == 0) return 0;
    return pad_store_name_is_custom(&kPlayStationBindingSpec, g_input_path.c_str(), guid);
}

namespace {

// Another gamepad player than p (below `players`) uses the GUID.
bool guid_taken(const LauncherModel* m, int p, int players, const char* guid) {
    for (int q = 0; q < players; ++q)
        if (q != p && m->settings.player_source[q] == 2 && std::strcmp(m->settings.player_device[q], guid) == 0)
            return true;
    return false;
}

const LauncherGamepadInfo* pad_with_guid(const LauncherGamepadInfo* pads, int count, const char* guid) {
    for (int i = 0; i < count; ++i)
        if (std::strcmp(pads[i].guid, guid) == 0) return &pads[i];
    return nullptr;
}

std::string stored_name(const char* guid) {
    char name[64];
    pad_store_mapping_name(&kPlayStationBindingSpec, g_input_path.c_str(), guid, name, sizeof name);
    return name;
}

}  // namespace

void psx_sync_pads(LauncherModel* m, const LauncherGamepadInfo* pads, int count) {
    if (m == nullptr || !is_psx(m)) return;
    if (pads == nullptr) count = 0;
    const int players = std::max(1, std::min(launcher_player_count(m), kLauncherPlayers));
    for (int p = 0; p < players; ++p) {
        if (m->settings.player_source[p] != 2) continue;
        if (m->settings.player_device[p][0] == 0) {
            if (count > 0) {
                const LauncherGamepadInfo* pick = &pads[0];
                for (int i = 0; i < count; ++i)
                    if (pads[i].guid[0] != 0 && !guid_taken(m, p, players, pads[i].guid)) {
                        pick = &pads[i];
                        break;
                    }
                model_set_player_source(m, p, 2, static_cast<int32_t>(pick->id), pick->name, pick->guid);
            } else {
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
            if (m->settings.player_device[p][0] == 0) continue;
        }
        const char* guid = device_of(m, p + 1);
        const LauncherGamepadInfo* live = pad_with_guid(pads, count, guid);
        const std::string stored = stored_name(guid);
        if (live == nullptr) {
            if (proper_name(stored.c_str()))
                copy_text(m->gamepad_names[p], sizeof m->gamepad_names[0], stored.c_str());
            else if (!proper_name(m->gamepad_names[p]))
                copy_text(m->gamepad_names[p], sizeof m->gamepad_names[0], pad_label_from_guid(guid).c_str());
            m->gamepad_instance_id[p] = 0;
            continue;
        }
        m->gamepad_instance_id[p] = static_cast<int32_t>(live->id);
        if (pad_store_name_is_custom(&kPlayStationBindingSpec, g_input_path.c_str(), guid)) {
            copy_text(m->gamepad_names[p], sizeof m->gamepad_names[0], stored.c_str());
        } else if (proper_name(live->name) && std::strcmp(m->gamepad_names[p], live->name) != 0) {
            copy_text(m->gamepad_names[p], sizeof m->gamepad_names[0], live->name);
            pad_store_set_name(&kPlayStationBindingSpec, g_input_path.c_str(), guid, live->name, -1);
        }
    }
}

void psx_store_pad_profiles(LauncherModel* m, const LauncherGamepadInfo* pads, int count) {
    if (m == nullptr || !is_psx(m)) return;
    if (pads == nullptr) count = 0;
    for (int p = 0; p < kLauncherPlayers; ++p) {
        if (m->settings.player_source[p] != 2) continue;
        if (m->settings.player_device[p][0] == 0 && count > 0) {
            const LauncherGamepadInfo* pick = &pads[0];
            for (int i = 0; i < count; ++i) {
                bool used = false;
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
        if (guid[0] == 0) continue;
        const int custom = pad_store_name_is_custom(&kPlayStationBindingSpec, g_input_path.c_str(), guid);
        std::string name;
        if (custom) {
            name = stored_name(guid);
            if (name.empty()) name = pad_label_from_guid(guid);
        } else {
            name = proper_name(m->gamepad_names[p]) ? std::string(m->gamepad_names[p]) : pad_label_from_guid(guid);
            if (const LauncherGamepadInfo* live = pad_with_guid(pads, count, guid); live != nullptr && live->name[0]) {
                name = live->name;
                copy_text(m->gamepad_names[p], sizeof m->gamepad_names[0], live->name);
                m->gamepad_instance_id[p] = static_cast<int32_t>(live->id);
            }
        }
        const int deadzone = std::max(0, std::min(100, static_cast<int>(m->settings.stick_deadzone[p])));
        pad_store_save_profile(&kPlayStationBindingSpec, g_input_path.c_str(), guid, name.c_str(), custom, deadzone);
    }
}
