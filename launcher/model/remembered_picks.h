// What the launcher remembers between runs: the one-line pick files
// ("rom.cfg", "disc.cfg", "bios.cfg") beside the program and in the working
// folder, the title password kept inside a save file, and battery-save
// imports with a backup. Every file is replaced whole through a temporary
// file and a rename, so a crash never leaves half a file.
#pragma once

#include <cstddef>
#include <cstdint>

struct LauncherModel;

// Writes value and a line feed as the only content of folder/name (the
// name alone without a folder); an empty or null value removes the file.
// Failures are silent.
void write_cfg_line(const char* folder, const char* name, const char* value);
// The name unchanged when it has a folder part or no folder is given, else
// folder/name; false for an empty name or a result that does not fit.
bool cfg_path_join(const char* folder, const char* name, char* out, size_t capacity);
// The first line without trailing CR/LF (1023 characters); true when not empty.
bool read_first_line(const char* path, char out[1024]);
// The remembered path in name, in the working folder, then beside the
// running executable: the first that names a readable file.
bool read_remembered_path(const char* name, char out[1024]);
// The running executable's folder ("" when unknown).
bool executable_folder(char* out, size_t capacity);

void save_launcher_picks(LauncherModel* m);

void read_title_password(LauncherModel* m);
void save_title_password(LauncherModel* m, const char* text);

const char* battery_save_path(const LauncherModel* m);
int64_t file_size(const char* path);
bool copy_file(const char* source, const char* target);
void import_battery_save(LauncherModel* m, const char* source);
void clear_battery_save(LauncherModel* m);

void set_rom_patch_path(LauncherModel* m, const char* path);
void clear_rom_patch(LauncherModel* m);
void toggle_rom_patch(LauncherModel* m);

// The message for a refused netplay start, or null.
const char* netplay_start_error_text(const char* code, int flag);
// Both given and equal with A..Z compared as a..z.
bool equals_ignore_case(const char* a, const char* b);
