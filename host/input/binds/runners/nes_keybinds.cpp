/*
 * Keeps NES player keys, camera keys and two zapper flags in one process-wide table backed by an
 * ini file that stores SDL key names instead of numbers. First use sets the defaults and reads the
 * file over them, creating the file when it could not be read as present and adding camera keys it
 * lacks. After that, getters answer from the table whatever path they are given. Setters and
 * resets change the table and then update the matching ini entries one at a time, so there is no
 * separate save step.
 */
#include "host/input/binds/runners/nes_keybinds.h"

#include <SDL.h>

#include <cctype>
#include <string>

#include "config/settings/settings_file_io.h"
#include "host/input/binds/binding_file.h"

namespace {

// These are both the control numbers and the key names in the file. They must stay lower case,
// because the reader lowers a name before comparing it.
const char* const kControls[kNesControls] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// One row each for the first two players; player_defaults leaves any further player unbound with
// 0.
constexpr uint32_t kDefaults[2][kNesControls] = {{82, 81, 80, 79, 29, 27, 40, 49}, {26, 22, 4, 7, 14, 15, 49, 229}};
const char* const kCamera[kNesCameraActions] = {"look_up",  "look_down",      "look_left",     "look_right",
                                                "roll_left", "roll_right",    "zoom_in",       "zoom_out",
                                                "sprite_smaller", "sprite_larger", "reset", "toggle"};
// Same order as kCamera, so look_up is 96 and toggle is 98.
constexpr uint32_t kCameraDefaults[kNesCameraActions] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};
// The order the default text names a player's keys in.
constexpr int kWriteOrder[kNesControls] = {4, 5, 7, 6, 0, 1, 2, 3};

// camera_seen records which camera keys the last read found in the file, so that only the missing
// ones are added to it.
struct Nes {
    uint32_t keys[kNesPlayers][kNesControls];
    uint32_t camera[kNesCameraActions];
    bool camera_seen[kNesCameraActions];
    bool mouse = true, crosshair = true;
    bool loaded = false;
} g_nes;

const char* path_of(const char* path) { return path != nullptr && path[0] != 0 ? path : "keybinds.ini"; }

void player_defaults(int p) {
    for (int c = 0; c < kNesControls; ++c) g_nes.keys[p][c] = p < 2 ? kDefaults[p][c] : 0;
}

// Code 0, codes of 512 and above and codes SDL has no name for all become "None" in the file. The
// table may still hold such a code until the file is next read.
std::string name_of(uint32_t code) {
    const char* name = code != 0 && code < 512 ? SDL_GetScancodeName(static_cast<SDL_Scancode>(code)) : "";
    return name != nullptr && name[0] != 0 ? name : "None";
}

// The cast to unsigned char is required: std::tolower is undefined for negative values, which a
// plain char may have.
std::string lowered(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Runs ahead of every change, because a load resets the whole table and would overwrite a value
// set before it.
void ready(const char* path) {
    if (!g_nes.loaded) read_nes_keybinds(path);
}

// Takes keys and flags from the table, so the table must already hold the defaults. Only the first
// two players get a section.
std::string default_text() {
    std::string t =
        "# NES Controller Keybinds\n"
        "# Edit key names to customize. Use SDL key names.\n"
        "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
        "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
        "\n";
    for (int p = 0; p < 2; ++p) {
        t += "[player" + std::to_string(p + 1) + "]\n";
        for (int c : kWriteOrder) t += std::string(kControls[c]) + " = " + name_of(g_nes.keys[p][c]) + "\n";
        t += "\n";
    }
    t += "[zapper]\n"
         "# Mouse as the Zapper light gun (default on for Zapper games):\n"
         "# left click = trigger, mouse position = aim.  Set false to disable.\n";
    t += std::string("mouse = ") + (g_nes.mouse ? "true" : "false") + "\n";
    t += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
    t += std::string("crosshair = ") + (g_nes.crosshair ? "true" : "false") + "\n\n";
    t += "[camera]\n"
         "# Optional 3D camera keys, used by the free-camera mode; gamepad look defaults to the right stick.\n";
    for (int a = 0; a < kNesCameraActions; ++a) t += std::string(kCamera[a]) + " = " + name_of(g_nes.camera[a]) + "\n";
    t += "\n"
         "# Gamepad bindings (SDL game-controller button names).\n"
         "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
         "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
         "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
         "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
         "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
         "\n";
    // The gamepad sections are fixed text with no counterpart in the table, and read_nes_keybinds
    // ignores them when it reads the file.
    for (int p = 1; p <= 2; ++p)
        t += "[gamepad" + std::to_string(p) +
             "]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
             "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
    return t;
}

}  // namespace

// The order is defaults, then the file, then filling in the file, so anything the file leaves out
// keeps its default. A direct call reads again and replaces what the table held.
void read_nes_keybinds(const char* path) {
    for (int p = 0; p < kNesPlayers; ++p) player_defaults(p);
    for (int a = 0; a < kNesCameraActions; ++a) {
        g_nes.camera[a] = kCameraDefaults[a];
        g_nes.camera_seen[a] = false;
    }
    g_nes.mouse = g_nes.crosshair = true;
    // A file that is there but cannot be read is the player's: it is never
    // replaced by the default text.
    if (binding_file_unreadable(path_of(path), "the default bindings are used")) {
        // Marked as loaded so that later calls keep these defaults rather than trying the file
        // each time.
        g_nes.loaded = true;
        return;
    }
    enum { kNone, kPlayer, kZapper, kCameraSection } section = kNone;
    int player = -1;
    const bool read = read_ini_lines(
        path_of(path), 255,
        [&](const std::string& name) {
            // Cleared at each header, so entries below an unknown section are not taken for the
            // previous one. "player2" selects player 1, as the file counts from 1.
            section = kNone;
            for (int p = 0; p < kNesPlayers; ++p)
                if (name == "player" + std::to_string(p + 1)) {
                    section = kPlayer;
                    player = p;
                }
            if (name == "zapper") section = kZapper;
            if (name == "camera") section = kCameraSection;
        },
        [&](const std::string& name, const std::string& value) {
            // Key names match in any case, so "Up" and "up" are the same control. Section names
            // are compared as they arrive here.
            const std::string key = lowered(name);
            if (section == kPlayer) {
                for (int c = 0; c < kNesControls; ++c)
                    if (key == kControls[c]) g_nes.keys[player][c] = nes_key_from_name(value.c_str());
            } else if (section == kCameraSection) {
                for (int a = 0; a < kNesCameraActions; ++a)
                    if (key == kCamera[a]) {
                        g_nes.camera[a] = nes_key_from_name(value.c_str());
                        // Set even if the value names no key, so a camera action the player has
                        // unbound is not given its default again.
                        g_nes.camera_seen[a] = true;
                    }
            } else if (section == kZapper && (key == "mouse" || key == "crosshair")) {
                // "1", "yes" and "true" in any case turn the flag on; any other value turns it
                // off.
                const std::string v = lowered(value);
                (key == "mouse" ? g_nes.mouse : g_nes.crosshair) = v == "1" || v == "yes" || v == "true";
            }
        });
    // The table still holds the defaults at this point, and they are what the new file records. It
    // names every camera key, so the step below that adds missing ones is not needed.
    if (!read) {
        settings_file_io::replace_file(path_of(path), default_text());
        g_nes.loaded = true;
        return;
    }
    // An older file gains the camera keys it does not name.
    for (int a = 0; a < kNesCameraActions; ++a)
        if (!g_nes.camera_seen[a]) ini_set_key(path_of(path), "camera", kCamera[a], name_of(g_nes.camera[a]).c_str());
    g_nes.loaded = true;
}

// An out-of-range player or control returns 0, the same as an unbound key.
uint32_t nes_key_get(const char* path, int player, int control) {
    if (player < 0 || player >= kNesPlayers || control < 0 || control >= kNesControls) return 0;
    ready(path);
    return g_nes.keys[player][control];
}

// Only this one entry of the file is updated. Setting code 0 stores "None", and the same key may
// be given to several controls, since nothing here removes it from the others.
void nes_key_set(const char* path, int player, int control, uint32_t code) {
    if (player < 0 || player >= kNesPlayers || control < 0 || control >= kNesControls) return;
    ready(path);
    g_nes.keys[player][control] = code;
    ini_set_key(path_of(path), ("player" + std::to_string(player + 1)).c_str(), kControls[control],
                name_of(code).c_str());
}

// Writes one entry per control under the player's section. For a player beyond the second, this
// unbinds every control.
void nes_keys_reset_player(const char* path, int player) {
    if (player < 0 || player >= kNesPlayers) return;
    ready(path);
    player_defaults(player);
    for (int c = 0; c < kNesControls; ++c)
        ini_set_key(path_of(path), ("player" + std::to_string(player + 1)).c_str(), kControls[c],
                    name_of(g_nes.keys[player][c]).c_str());
}

uint32_t nes_camera_key_get(const char* path, int action) {
    if (action < 0 || action >= kNesCameraActions) return 0;
    ready(path);
    return g_nes.camera[action];
}

void nes_camera_key_set(const char* path, int action, uint32_t code) {
    if (action < 0 || action >= kNesCameraActions) return;
    ready(path);
    g_nes.camera[action] = code;
    ini_set_key(path_of(path), "camera", kCamera[action], name_of(code).c_str());
}

// Restores all camera actions and writes each back by name; player keys and zapper flags are left
// alone.
void nes_camera_reset(const char* path) {
    ready(path);
    for (int a = 0; a < kNesCameraActions; ++a) {
        g_nes.camera[a] = kCameraDefaults[a];
        ini_set_key(path_of(path), "camera", kCamera[a], name_of(g_nes.camera[a]).c_str());
    }
}

// Either output pointer may be null when the caller wants only one flag.
void nes_zapper_flags(const char* path, bool* mouse, bool* crosshair) {
    ready(path);
    if (mouse) *mouse = g_nes.mouse;
    if (crosshair) *crosshair = g_nes.crosshair;
}

// Both flags are stored together, so a caller changing one should pass the other's current value
// from nes_zapper_flags.
void nes_zapper_store(const char* path, bool mouse, bool crosshair) {
    ready(path);
    g_nes.mouse = mouse;
    g_nes.crosshair = crosshair;
    ini_set_key(path_of(path), "zapper", "mouse", mouse ? "true" : "false");
    ini_set_key(path_of(path), "zapper", "crosshair", crosshair ? "true" : "false");
}
