// Text tools every binding file shares: the section-aware key setter that
// touches only the line it changes, the whole-file reader, companion files
// placed beside each other, key codes with their names and labels, and the
// label of a gamepad input. The launcher edits these files while the player
// may edit them by hand too, so nothing here is cached between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Key codes: 0 unbound, 1-511 SDL scancodes, 513-517 mouse buttons 1-5.
constexpr uint32_t kKeyCodeMouseFirst = 513;
constexpr uint32_t kKeyCodeMouseLast = 517;

// Gamepad input kinds as the launcher captures them.
constexpr int kPadInputNone = 0;
constexpr int kPadInputButton = 1;
constexpr int kPadInputAxis = 2;

// Sets key = value inside [section] of the text file and rewrites it (through
// a temporary file, so a failed write keeps the old one). Only the key's line
// changes; a null value writes an empty one.
void ini_set_key(const char* path, const char* section, const char* key, const char* value);
// The whole file as a NUL-terminated buffer the caller frees with free(), and
// its length; a missing or unreadable file gives null and 0.
char* read_whole_file(const char* path, size_t* length);
// The file name in the folder of the reference path (the name alone when the
// reference has no '/'), cut to the buffer.
void sibling_path(const char* reference, const char* name, char* out, size_t out_size);

// "(unbound)", "Mouse1".."Mouse5" or SDL's scancode name (at most 31 characters).
std::string key_code_label(uint32_t code);
// A key name from a file: SDL's scancode names, then the alias table of the
// PlayStation keybinds file (mouse buttons included); unknown names are 0.
uint32_t key_code_from_name(const char* name);
// The same with the smaller alias table of the NES keybinds and controller
// files (no Alt aliases, no mouse buttons).
uint32_t nes_key_from_name(const char* name);
// The label of a gamepad input ("a", "dpup", "lefty-", "(unbound)"), at most
// 31 characters; direction < 0 is the negative side of an axis.
std::string pad_input_label(int kind, int index, int direction);
// A hotkey as written: "Ctrl+", "Alt+", "Shift+" prefixes and SDL's key name
// of the keycode; "None" for no key (at most 63 characters).
std::string hotkey_text(int32_t keycode, uint16_t modifiers);
