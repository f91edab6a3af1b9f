// Text tools every binding file shares: the section-aware key setter that
// touches only the line it changes, the whole-file reader, companion files
// placed beside each other, key codes with their names and labels, and the
// label of a gamepad input. The launcher edits these files while the player
// may edit them by hand too, so nothing here is cached between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Key codes: 0 unbound, 1-511 SDL scancodes, 513-517 mouse buttons 1-5.
constexpr uint32_t kKeyCodeMouseFirst = 513;
constexpr uint32_t kKeyCodeMouseLast = 517;

// Gamepad input kinds as the launcher captures them.
constexpr int kPadInputNone = 0;
constexpr int kPadInputButton = 1;
constexpr int kPadInputAxis = 2;

// Sets key = value inside [section] of the text file and rewrites it (through
// a temporary file, so a failed write keeps the old one). Only the key's line
// changes; a null value writes an empty one. A file that is there but cannot
// be read is left alone.
void ini_set_key(const char* path, const char* section, const char* key, const char* value);
// True when something is at the path (a file, a link, anything) that cannot
// be opened for reading: the player's file stays as it is, so no reader
// replaces it with defaults and no writer with what it knows of it. The
// reason goes to standard error with `outcome` ("the default bindings are
// used", "the change is not written").
bool binding_file_unreadable(const std::string& path, const char* outcome);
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

// Shared by the binding files' readers and writers.
std::string binding_trim(const std::string& text);
// The file's lines without their line ends ('\r' before '\n' dropped);
// none for a missing file. Written back each followed by '\n', through a
// temporary file.
std::vector<std::string> read_file_lines(const std::string& path);
bool write_file_lines(const std::string& path, const std::vector<std::string>& lines);
// Reads an INI-style file line by line, each cut to max_line characters and
// trimmed; empty lines and those starting with '#' or ';' are skipped.
// on_section gets a header's name (the text up to ']'), on_entry a key and
// a value around the first '=', both trimmed. False for a file that cannot
// be opened.
bool read_ini_lines(const std::string& path, size_t max_line, const std::function<void(const std::string&)>& on_section,
                    const std::function<void(const std::string&, const std::string&)>& on_entry);
