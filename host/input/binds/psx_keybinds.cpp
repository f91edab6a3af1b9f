/*
 * Keeps one table of keyboard keys in memory, a primary and an alternate for each player and
 * control, and mirrors it in an ini file. Getters and setters check their indexes and load the
 * file on first use through ensure_loaded; setters then write the whole table back at once. The
 * path matters only when the file is read or written, so callers should pass the same one
 * throughout.
 */
#include "host/input/binds/psx_keybinds.h"
#include "config/shared/file_kind.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>

#include "config/settings/settings_file_io.h"
#include "host/input/bindings.h"
#include "host/input/binds/binding_file.h"

namespace {

const char* const kControls[kPsxKeybindControls] = {
    "up", "down", "left", "right", "triangle", "circle", "cross", "square", "l1", "l2", "r1", "r2",
    "l3", "r3", "start", "select", "ls_up", "ls_down", "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"};
// SDL scancodes, with 0 for no key. The first four values return at ls_up to ls_right, so the
// direction controls and left stick share keys by default.
const uint32_t kDefaultKeys[kPsxKeybindControls] = {82, 81, 80, 79, 4,  22, 27, 29, 20, 8,  26, 21,
                                                    23, 28, 40, 229, 82, 81, 80, 79, 0, 0,  0,  0};
// Lines that only the current layout has: a file without any of them is an
// older one and is replaced by the defaults.
const char* const kLayoutMarkers[] = {"triangle", "circle", "cross", "square", "l1", "r1", "ls_up", "ls_down",
                                      "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"};

// A code of 0 means unbound. The table does not remember its path: once loaded is set,
// ensure_loaded passes over the path it is given.
struct Keybinds {
    uint32_t primary[kPsxKeybindPlayers][kPsxKeybindControls];
    uint32_t alternate[kPsxKeybindPlayers][kPsxKeybindControls];
    bool loaded = false;
};
Keybinds g_keys;

const char* path_or_default(const char* path) { return path != nullptr && path[0] != 0 ? path : "keybinds.ini"; }

void set_defaults(int player) {
    for (int c = 0; c < kPsxKeybindControls; ++c) {
        g_keys.primary[player][c] = kDefaultKeys[c];
        g_keys.alternate[player][c] = 0;
    }
}


int control_index(const std::string& lowered_key) {
    for (int c = 0; c < kPsxKeybindControls; ++c)
        if (lowered_key == kControls[c]) return c;
    return -1;
}

// A mouse code is written as Mouse and its distance from 512. Other codes from 512 up are kept
// away from SDL_GetScancodeName and, like scancodes without a name, come out as None.
std::string code_text(uint32_t code) {
    if (code == 0) return "None";
    if (code >= kKeyCodeMouseFirst && code <= kKeyCodeMouseLast) return "Mouse" + std::to_string(code - 512);
    const char* name = code < 512 ? SDL_GetScancodeName(static_cast<SDL_Scancode>(code)) : "";
    return name != nullptr && name[0] != 0 ? name : "None";
}

// Each way out of the read function sets the flag, even without a usable file, so this reads at
// most once.
void ensure_loaded(const char* path) {
    if (!g_keys.loaded) read_psx_keyboard_keybinds(path);
}

bool in_range(int player, int control) {
    return player >= 0 && player < kPsxKeybindPlayers && control >= 0 && control < kPsxKeybindControls;
}

}  // namespace

const char* psx_keybind_control_name(int control) {
    return control >= 0 && control < kPsxKeybindControls ? kControls[control] : "";
}

// Reads again even when already loaded. Defaults go in first, so a control without a line in the
// file keeps its default key.
void read_psx_keyboard_keybinds(const char* path) {
    for (int p = 0; p < kPsxKeybindPlayers; ++p) set_defaults(p);
    if (binding_file_unreadable(path_or_default(path), "the default bindings are used")) {
        g_keys.loaded = true;
        return;
    }
    std::ifstream in;
    if (!open_input_stream(in, path_or_default(path))) {
        // The write function does not load anything, so calling it before the flag is set cannot
        // lead back here.
        write_psx_keyboard_keybinds(path);
        g_keys.loaded = true;
        return;
    }
    int player = -1;
    int marked = 0;
    std::string raw;
    while (std::getline(in, raw)) {
        if (raw.size() > 255) raw.resize(255);
        std::string line = binding_trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // Reset at each header, so lines under an unknown section do not go to the player
            // before it.
            player = -1;
            const size_t close = line.find(']');
            std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            // "[Player2]" is lowered and gives index 1. These tests turn away "[player]" and
            // "[player2x]"; the range test below turns away "[player0]".
            if (name.rfind("player", 0) == 0 && name.size() > 6 &&
                name.find_first_not_of("0123456789", 6) == std::string::npos) {
                const int n = std::atoi(name.c_str() + 6);
                if (n >= 1 && n <= kPsxKeybindPlayers) player = n - 1;
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (player < 0 || eq == std::string::npos) continue;
        std::string key = binding_trim(line.substr(0, eq));
        for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const int c = control_index(key);
        if (c < 0) continue;
        // Read as the game reads it, so a comma key comes back as itself.
        int first = 0, second = 0;
        keybind_read_key_pair(binding_trim(line.substr(eq + 1)), first, second);
        g_keys.primary[player][c] = static_cast<uint32_t>(first);
        g_keys.alternate[player][c] = static_cast<uint32_t>(second);
        for (const char* m : kLayoutMarkers) marked += key == m ? 1 : 0;
    }
    in.close();
    g_keys.loaded = true;
    if (marked == 0) {
        // The older file may have filled names both layouts use, such as up, so the whole table is
        // set back.
        for (int p = 0; p < kPsxKeybindPlayers; ++p) set_defaults(p);
        write_psx_keyboard_keybinds(path);
        return;
    }
    // A player without a single primary key gets the default primaries back and keeps the
    // alternates read. The file is not rewritten here.
    for (int p = 0; p < kPsxKeybindPlayers; ++p) {
        bool any = false;
        for (int c = 0; c < kPsxKeybindControls; ++c) any = any || g_keys.primary[p][c] != 0;
        if (!any)
            for (int c = 0; c < kPsxKeybindControls; ++c) g_keys.primary[p][c] = kDefaultKeys[c];
    }
}

// Writes the table as it stands, so callers load it first; an unread table would go out as all
// None.
void write_psx_keyboard_keybinds(const char* path) {
    if (binding_file_unreadable(path_or_default(path), "the change is not written")) return;
    std::string out =
        "# Kestrelix Keyboard Keybinds (keyboard -> DualShock).\n"
        "# Written by vesper-ui's launcher (psx_keybinds-compatible format);\n"
        "# also read/regenerated by the game's own runtime. Edit values and\n"
        "# restart, or rebind live in the launcher's Controls page.\n"
        "# Use SDL key names, or \"None\" to leave an input unbound.\n"
        "\n";
    char line[128];
    for (int p = 0; p < kPsxKeybindPlayers; ++p) {
        out += "[player" + std::to_string(p + 1) + "]\n";
        for (int c = 0; c < kPsxKeybindControls; ++c) {
            // An unbound primary is still written as None, which keeps the alternate in second
            // place.
            if (g_keys.alternate[p][c] != 0)
                std::snprintf(line, sizeof line, "%-9s = %s, %s\n", kControls[c], code_text(g_keys.primary[p][c]).c_str(),
                              code_text(g_keys.alternate[p][c]).c_str());
            else
                std::snprintf(line, sizeof line, "%-9s = %s\n", kControls[c], code_text(g_keys.primary[p][c]).c_str());
            out += line;
        }
        out += "\n";
    }
    settings_file_io::replace_file(path_or_default(path), out);
}

uint32_t psx_keybind_get(const char* path, int player, int control, int slot) {
    if (!in_range(player, control)) return 0;
    ensure_loaded(path);
    return slot == 1 ? g_keys.alternate[player][control] : g_keys.primary[player][control];
}

uint32_t psx_keybind_get_primary(const char* path, int player, int control) {
    return psx_keybind_get(path, player, control, 0);
}

void psx_keybind_set(const char* path, int player, int control, int slot, uint32_t code) {
    if (!in_range(player, control)) return;
    ensure_loaded(path);
    uint32_t& primary = g_keys.primary[player][control];
    uint32_t& alternate = g_keys.alternate[player][control];
    // A key moves between the two slots of one control; other controls may
    // still hold it (the controls page marks such keys).
    if (slot == 1) {
        // Setting slot 1 to 4 while the primary is 4 leaves primary 0 and alternate 4, so the
        // control does not hold the key twice.
        if (code != 0 && code == primary) primary = 0;
        alternate = code;
    } else {
        if (code != 0 && code == alternate) alternate = 0;
        primary = code;
    }
    write_psx_keyboard_keybinds(path);
}

void psx_keybind_set_primary(const char* path, int player, int control, uint32_t code) {
    psx_keybind_set(path, player, control, 0, code);
}

void psx_keybinds_save(const char* path) {
    // Without this, saving before the first read would replace the file with an empty table.
    ensure_loaded(path);
    write_psx_keyboard_keybinds(path);
}

void psx_keybinds_reset_player(const char* path, int player) {
    if (player < 0 || player >= kPsxKeybindPlayers) return;
    // Loaded first so that the other players' keys survive the rewrite.
    ensure_loaded(path);
    set_defaults(player);
    write_psx_keyboard_keybinds(path);
}
