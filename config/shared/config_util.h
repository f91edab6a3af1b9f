// Small routines shared by the configuration readers: the project root, hex
// fields, the mod-immediate site check, pad-mode names, the executable
// extension and a MIPS register-use test.
#pragma once

#include <cstdint>
#include <string>

struct ModImmediateSite;

// The folder a game.toml belongs to: the folder holding it when it carries the
// licence marker, else the nearest of it and up to seven parents holding
// ".gitignore", ".git" or "CMakeLists.txt", else the folder holding it.
std::string find_project_root(const std::string& config_path);

// Converts a hexadecimal text ("0x80010000", leading blanks allowed; stops at
// the first non-hex character). Raises std::runtime_error naming the field
// when no digit can be read or the number does not fit 64 bits.
uint64_t parse_hex_config_field(const std::string& text, const std::string& field);

// Empty text for a good site, else the reason it is refused.
std::string validate_mod_immediate_site(const ModImmediateSite& site);

// Pad modes: 1 analog, 2 digital.
int parse_pad_mode(const std::string& text, int fallback);          // "hybrid" raises
int parse_pad_mode_lenient(const std::string& text, int fallback);  // "hybrid" gives 1
const char* pad_mode_name(int mode);

// Drops a final ".bin" or ".exe" (any case) from a text longer than three
// characters.
std::string strip_exe_extension(const std::string& text);

// Removes trailing, then leading white space (the C library's space class)
// from a NUL-terminated text, in place.
void trim_in_place(char* text);

// Whether the instruction reads the register (1..31) as a source operand.
bool insn_reads_register(uint32_t word, uint32_t reg);
