// Persistent game options: player options that a title keeps only in guest
// RAM (declared in game_options.toml by guest address and size) are saved to
// "<game id>.options" at exit and offered back by address at the next start.
//
// Text format, one entry per line: "#" comments, "format_version=1", then
// "name=value" with the value as a C integer literal. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr int kGameOptionsMaxFields = 32;

// Reads one byte of guest memory at a guest address.
using GuestByteReader = uint8_t (*)(uint32_t address);

// Declares up to 32 fields (later ones are ignored; a size other than 2 counts
// as 1; names are cut to 31 characters; null bound arrays mean the full
// signed range) and reads the file at path when it exists. A null path or a
// count of 0 or less leaves persistence off. Returns the number of fields.
int load_game_options_file(const char* path, const uint32_t* addresses, const int* sizes,
                           const char* const* names, const int32_t* minimums, const int32_t* maximums,
                           int count);

// The value loaded for the field at this address (low 29 bits compared) when
// the file was accepted and held a value for it; otherwise fallback.
uint32_t game_options_lookup(uint32_t address, uint32_t fallback);

// Exit handler: reads every field from guest memory through the bus and
// replaces the file atomically. Writes nothing while every value is 0 and no
// file had been accepted, and never replaces a file of a newer format.
void save_game_options_file();
// The same with an explicit guest memory reader.
void save_game_options_file_from(GuestByteReader read8);

// JSON of the debug command "game_options" into buf (cut at size - 1
// characters, always terminated). Returns the length written.
int game_options_probe_json(char* buf, size_t size);
int game_options_probe_json_from(char* buf, size_t size, GuestByteReader read8);

// "<state dir>/<game id>.options", the id restricted to [A-Za-z0-9._-]
// (anything else becomes '_'; an empty id is "game").
std::string game_options_file_path(const std::string& state_dir, const std::string& game_id);
