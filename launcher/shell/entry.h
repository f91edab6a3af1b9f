// The launcher's entry: one launcher run from window to commit, the window
// size kept in launcher-window.ini, the window-less netplay hand-off, the
// boot-timing trace and the command-line filter of the launcher switches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct LauncherSettings;
struct LauncherHostConfig;

// One launcher run. Results: 0 play (out path holds the disc), 1 closed
// without playing, 2 the window could not open, 3 relaunch into the rebuilt
// program, 4 the disc chose another regional build. bindings_path names the
// file whose folder holds launcher-window.ini (null: no ini file).
int run_launcher_window(const char* title, LauncherSettings* settings, const LauncherHostConfig* host,
                        const char* bindings_path, const char* current_disc, char* out_path, size_t out_size);

// One boot-timing line on standard error when PSX_LAUNCHER_BOOT_TIMING (or,
// when that is unset or empty, JQZ_BOOT_TIMING) starts with neither NUL nor
// '0'.
void launcher_boot_mark(const char* label);

bool launcher_relaunch_path(char* buffer, size_t capacity);

// The netplay launch record's ".status" reply: {"ok":true} or
// {"ok":false,"why":"..."} on one line.
void write_launch_status(const char* record_path, bool ok, const char* reason);

// Removes --launcher, --no-launcher and --skip-launcher from an argument
// vector in place (up to "--"); 0 none, 1 open the launcher, 2 skip it; the
// last switch wins.
int32_t parse_launcher_flags(int* argc, char** argv);

// launcher-window.ini beside the bindings file: the path ("" when it cannot
// be formed), and the logical size it holds (false: the defaults stand).
std::string launcher_window_ini_path(const char* bindings_path);
bool read_launcher_window_ini(const std::string& path, int* width, int* height);
// Replaces the file whole (temporary file and rename); false leaves the
// old file as it was. Sizes outside 200..16384 are not written.
bool write_launcher_window_ini(const std::string& path, int width, int height);

// The launcher as the program's main() runs it, over the player's
// settings.toml: the record the launcher edits is filled from the file's
// keys (the defaults where a key is absent), and afterwards only the values
// the launcher changed go back (skip_launcher and frame interpolation always
// do), through the file's crash-safe writer, with every other key kept. A
// file that cannot be parsed is left as it is. The master volume, which has
// no key, is the running program's.
struct UserSettings;
struct LauncherRunChoices;
void launcher_settings_from_player(const UserSettings& player, const std::string& settings_path,
                                   LauncherSettings* out);
// The values the launcher opens with from the run itself rather than the
// file: frame interpolation, player 1's controller type, port 1's pad mode
// and dead zone (percent), multitap analog, the language (an index into the
// game's list) and the current disc number.
void launcher_settings_from_run(const LauncherRunChoices& run, LauncherSettings* out);
// Those go back to the file's keys when the launcher changed them: the pad
// mode under the game's lock and a mod's mode, multitap analog never on
// under a lock on a digital pad (it also takes effect at once and, changed
// and not locked, goes into game.toml), the disc number only after PLAY
// (played) and for a game of two or more discs.
bool launcher_settings_to_player(const std::string& settings_path, const LauncherSettings& before,
                                 const LauncherSettings& after, const LauncherRunChoices& run, bool played);
// The settings rows whose values are the shipped enhancement features'
// (internal resolution, the post-processing preset, rewind): read from the
// player's mod selection before the launcher opens, and the changed ones
// written back into it (state.toml) once it closed. Rows whose package is
// not installed stay as they are.
void launcher_settings_from_features(LauncherSettings* out);
void launcher_settings_to_features(const LauncherSettings& before, const LauncherSettings& after);
// What the launcher's result hands back once its window closed: on PLAY (0)
// the netplay seat; on PLAY and on closing (1) the frame interpolation into
// choices and the changed settings into settings.toml.
void launcher_hand_back(int result, const std::string& settings_path, const LauncherSettings& before,
                        const LauncherSettings& after, LauncherRunChoices* choices);
