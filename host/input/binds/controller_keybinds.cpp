/*
 * Keeps one table of key codes per player and control, filled with defaults on first use, overlaid
 * by keybinds.ini and turned into a button word from the keyboard state. Reading fixes the path
 * that later writes go to, so it should come before a save; without it the file lands in the
 * working directory. Setters change only the table in memory, and a write puts it on disk. The
 * state is plain globals without locking.
 */
#include "host/input/binds/controller_keybinds.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "config/settings/settings_file_io.h"
#include "host/input/binds/binding_file.h"

namespace {

// The row order ties this table to kDefaults and kSnesBit, so a change in one needs the same
// change in the others. These names are also the keys in the file and must stay lowercase, because
// entries are lowercased before the comparison.
const char* const kRows[kControllerKeybindRows] = {"a",  "b",    "x",    "y",     "l",  "r",  "start", "select",
                                                   "up", "down", "left", "right", "l2", "r2", "l3",    "r3"};
constexpr uint32_t kDefaults[kControllerKeybindRows] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};
// The SNES bit of each row (-1: none).
constexpr int kSnesBit[kControllerKeybindRows] = {3, 11, 2, 10, 1, 0, 8, 9, 7, 6, 5, 4, -1, -1, -1, -1};

uint32_t g_keys[kControllerKeybindPlayers][kControllerKeybindRows];
uint32_t g_present = 0;  // bit n: the file holds [player<n>] (players 3-8)
std::string g_path;
bool g_ready = false;

// `p` is a zero-based index: the first two players get the default keys, later ones start unbound.
void defaults(int p) {
    for (int r = 0; r < kControllerKeybindRows; ++r) g_keys[p][r] = p < 2 ? kDefaults[r] : 0;
}

void ensure_ready() {
    if (g_ready) return;
    for (int p = 0; p < kControllerKeybindPlayers; ++p) defaults(p);
    g_ready = true;
}

// Player numbers start at 1, so player 2 gives index 1. Numbers out of range fall back to 0, the
// first player, which keeps the table access in bounds.
int index_of(int player) { return player >= 2 && player <= kControllerKeybindPlayers ? player - 1 : 0; }

// Writes "None" for unbound, which nes_key_from_name reads back as 0.
std::string key_name(uint32_t code) {
    const char* name = code != 0 && code < 512 ? SDL_GetScancodeName(static_cast<SDL_Scancode>(code)) : "";
    return name != nullptr && name[0] != 0 ? name : "None";
}

}  // namespace

// Overlays the file on the current table: a control the file does not mention keeps its key, and a
// repeated entry takes the last value.
void read_controller_keybinds(const char* reference_path) {
    ensure_ready();
    std::string dir;
    if (reference_path != nullptr) {
        const std::string ref = reference_path;
        // Accepts both kinds of slash. A folder part that is too long is dropped, leaving the bare
        // file name.
        const size_t cut = ref.find_last_of("/\\");
        if (cut != std::string::npos && cut < 498) dir = ref.substr(0, cut + 1);
    }
    g_path = dir + "keybinds.ini";
    g_present = 0;
    if (binding_file_unreadable(g_path, "the default bindings are used")) return;
    int player = -1;
    const bool read = read_ini_lines(
        g_path, 255,
        [&](const std::string& name) {
            // An unknown section resets the player to -1, so its entries are ignored instead of
            // landing on the previous player.
            player = -1;
            if (name == "player1") player = 0;
            else if (name == "player2") player = 1;
            else if (name.size() == 7 && name.rfind("player", 0) == 0 && name[6] >= '3' && name[6] <= '8') {
                // "player3" gives index 2 ('3' - '1') and sets bit 3 of g_present.
                player = name[6] - '1';
                g_present |= 1u << (player + 1);
            }
        },
        [&](const std::string& name, const std::string& value) {
            if (player < 0) return;
            std::string key = name;
            for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            for (int r = 0; r < kControllerKeybindRows; ++r)
                if (key == kRows[r]) g_keys[player][r] = value.empty() ? 0 : nes_key_from_name(value.c_str());
        });
    // A file that cannot be opened at this point is created from the current table, so the player
    // has something to edit.
    if (!read) {
        write_controller_keybinds();
        return;
    }
    std::printf("[Keybinds] Loaded %s\n", g_path.c_str());
}

void write_controller_keybinds() {
    ensure_ready();
    if (g_path.empty()) g_path = "keybinds.ini";
    if (binding_file_unreadable(g_path, "the change is not written")) return;
    std::string out =
        "# Controller Keybinds\n"
        "# Edit values to customize. Restart the game to apply.\n"
        "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
        "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
        "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
        "#\n"
        "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
        "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
        "#\n"
        "# Both players default to the same keys. Only a player whose Input\n"
        "# source is Keyboard reads them, so this is not a conflict unless you\n"
        "# put BOTH players on the keyboard -- rebind one if you do.\n"
        "\n";
    char line[96];
    for (int p = 0; p < kControllerKeybindPlayers; ++p) {
        bool any = false;
        for (int r = 0; r < kControllerKeybindRows; ++r) any = any || g_keys[p][r] != 0;
        // Players from the third on are written only if they have a bound key or the file had
        // their section, so a section with all keys unbound survives a save.
        if (p >= 2 && !any && !(g_present & (1u << (p + 1)))) continue;
        out += "[player" + std::to_string(p + 1) + "]\n";
        for (int r = 0; r < kControllerKeybindRows; ++r) {
            std::snprintf(line, sizeof line, "%-7s = %s\n", kRows[r], key_name(g_keys[p][r]).c_str());
            out += line;
        }
        out += "\n";
    }
    if (settings_file_io::replace_file(g_path, out)) std::printf("[Keybinds] Wrote %s\n", g_path.c_str());
}

void controller_keybinds_save() { write_controller_keybinds(); }

uint32_t controller_keybind_get(int player, int row) {
    ensure_ready();
    return row >= 0 && row < kControllerKeybindRows ? g_keys[index_of(player)][row] : 0;
}

void controller_keybind_set(int player, int row, uint32_t code) {
    ensure_ready();
    if (row >= 0 && row < kControllerKeybindRows) g_keys[index_of(player)][row] = code;
}

void controller_keybinds_reset_player(int player) {
    ensure_ready();
    defaults(index_of(player));
}

// Points into the live table, so later changes to the first player's keys show through it.
const uint32_t* controller_keybinds_player1() {
    ensure_ready();
    return g_keys[0];
}

int controller_keybinds_row_count() { return kControllerKeybindRows; }

const char* controller_keybinds_row_name(int row) {
    return row >= 0 && row < kControllerKeybindRows ? kRows[row] : "?";
}

// keyboard_state must hold 512 entries, indexed by scancode. With the default keys, holding 27
// ("a", bit 3) and 40 ("start", bit 8) gives 0x108. Rows marked -1 never reach the word.
uint16_t controller_snes_buttons(const uint8_t* keyboard_state, int player) {
    ensure_ready();
    if (keyboard_state == nullptr) return 0;
    uint16_t word = 0;
    const uint32_t* keys = g_keys[index_of(player)];
    for (int r = 0; r < kControllerKeybindRows; ++r)
        if (kSnesBit[r] >= 0 && keys[r] != 0 && keys[r] < 512 && keyboard_state[keys[r]] != 0)
            word = static_cast<uint16_t>(word | (1u << kSnesBit[r]));
    return word;
}
