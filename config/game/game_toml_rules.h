// The rules every tool that reads game.toml applies to it alike, with the
// same messages: the runtime's reader (load_game_config), quernal and the
// code generator (recompiler/inputs/profile.py, game_toml_problem). The
// runtime and quernal parse the file with the TOML library through the
// guarded reader (config/shared/toml_text.h), the generator with Python's
// tomllib; each hands over what it found of the few keys the rules look
// at; the first rule broken gives the message. Standard library only, and
// all in this header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// What a key or table of the file holds, as far as the rules care.
enum class GameTomlKind : uint8_t { Absent, Table, String, Other };

struct GameTomlOutline {
    GameTomlKind game = GameTomlKind::Absent;  // [game], or [program] when there is no [game]
    GameTomlKind name = GameTomlKind::Absent;
    GameTomlKind entry_pc = GameTomlKind::Absent;
    std::string entry_pc_text;                 // a String's text
    GameTomlKind recompiler = GameTomlKind::Absent;
    GameTomlKind seeds = GameTomlKind::Absent;
    GameTomlKind discovery = GameTomlKind::Absent;
    std::string discovery_text;                // a String's text
};

namespace game_toml_detail {

// A hex text read as the configuration's hex fields are: leading blanks and
// a "0x" prefix accepted, reading stops at the first other character; false
// without a digit or past 64 bits.
inline bool hex_value(const std::string& text, uint64_t& value) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
    value = 0;
    size_t digits = 0;
    for (; i < text.size(); ++i, ++digits) {
        const char c = text[i];
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0) break;
        if (value >> 60) return false;
        value = value << 4 | static_cast<uint64_t>(d);
    }
    return digits > 0;
}

}  // namespace game_toml_detail

// The first rule the file breaks, as "<path>: ..." (empty when it keeps
// them all):
// - a [game] (or [program]) table, with a `name` that is a string;
// - an `entry_pc`, when given, that is a hex string of a word-aligned
//   address (the CPU cannot start anywhere else) in the program's RAM;
// - a [recompiler] table, whose `seeds`, when given, is a string (a path)
//   and whose `discovery`, when given, is "whole-image" or "reachable".
inline std::string game_toml_problem(const GameTomlOutline& o, const std::string& path) {
    using K = GameTomlKind;
    if (o.game == K::Absent) return path + ": missing [game] (or [program]) block";
    if (o.game != K::Table) return path + ": [game] must be a table";
    if (o.name == K::Absent) return path + ": [game] missing 'name' field";
    if (o.name != K::String) return path + ": [game].name must be a string";
    if (o.entry_pc != K::Absent) {
        uint64_t pc = 0;
        if (o.entry_pc != K::String || !game_toml_detail::hex_value(o.entry_pc_text, pc))
            return path + ": [game].entry_pc must be a hex string";
        if (pc & 3) {
            char text[64];
            std::snprintf(text, sizeof text, ": [game].entry_pc 0x%08X is not word-aligned",
                          static_cast<unsigned>(pc & 0xFFFFFFFFu));
            return path + text;
        }
        // Where a program's code can be: main RAM above the kernel's 64 KiB
        // and below the end of its 2 MiB, in KUSEG, KSEG0 or KSEG1.
        // (Values are cut to 32 bits, as the configuration's hex fields are.)
        const uint32_t pc32 = static_cast<uint32_t>(pc & 0xFFFFFFFFu), seg = pc32 >> 29, phys = pc32 & 0x1FFFFFFFu;
        if ((seg != 0 && seg != 4 && seg != 5) || phys < 0x10000u || phys >= 0x200000u) {
            char text[96];
            std::snprintf(text, sizeof text, ": [game].entry_pc 0x%08X is outside the program's RAM (0x80010000..0x80200000)",
                          static_cast<unsigned>(pc32));
            return path + text;
        }
    }
    if (o.recompiler == K::Absent) return path + ": missing [recompiler] block";
    if (o.recompiler != K::Table) return path + ": [recompiler] must be a table";
    if (o.seeds != K::Absent && o.seeds != K::String) return path + ": [recompiler].seeds must be a string";
    if (o.discovery != K::Absent &&
        (o.discovery != K::String || (o.discovery_text != "whole-image" && o.discovery_text != "reachable")))
        return path + ": [recompiler].discovery must be 'whole-image' or 'reachable'";
    return {};
}
