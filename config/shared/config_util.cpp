/*
 * Checks and converts single values for the configuration readers, and finds the project folder on
 * disk. The functions keep no state between calls and can be used in any order. Bad input is
 * answered in different ways: some functions raise std::runtime_error, the site check returns a
 * reason as text, and the pad-mode parsers return the caller's fallback for an unknown word.
 */
#include "config/shared/config_util.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "config/game/game_config.h"

namespace fs = std::filesystem;

namespace {

// Looks at the entry itself without following links, so a dangling link counts as present. A
// missing path gives false instead of an exception.
bool exists_any(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

std::string find_project_root(const std::string& config_path) {
    // Made absolute first, so that a bare "game.toml" still has parents to climb.
    const fs::path start = fs::absolute(fs::path(config_path)).parent_path();
    if (exists_any(start / "licenses" / "kestrelix-LICENSE")) return start.string();
    fs::path dir = start;
    for (int i = 0; i < 8; i++) {
        for (const char* marker : {".gitignore", ".git", "CMakeLists.txt"})
            if (exists_any(dir / marker)) return dir.string();
        const fs::path parent = dir.parent_path();
        // The root folder is its own parent, which ends the climb early.
        if (parent == dir) break;
        dir = parent;
    }
    return start.string();
}

uint64_t parse_hex_config_field(const std::string& text, const std::string& field) {
    try {
        return std::stoull(text, nullptr, 16);
    } catch (const std::exception& e) {
        throw std::runtime_error(
            fmt::format("config field '{}': expected hex string, got '{}' ({})", field, text, e.what()));
    }
}

std::string validate_mod_immediate_site(const ModImmediateSite& site) {
    if (site.address & 3) return "address is not instruction-aligned";
    // Bits 23 to 28 must be clear, which leaves the first 8 MiB of each 512 MiB segment:
    // 0x80010000 passes, 0x1F801000 does not.
    if ((site.address & 0x1F800000u) != 0 || site.address > 0xBFFFFFFFu) return "address is not main RAM";
    // The top six bits are the opcode: 0x24080001 gives 0x09, which is accepted.
    const uint32_t op = site.expected >> 26;
    const bool itype = (op >= 0x08 && op <= 0x0F) || (op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2B);
    if (!itype) return "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)";
    if (static_cast<uint32_t>(site.group) >= 64) return "group must be 0..63";
    if (site.values.empty()) return "values must list at least one immediate";
    if (site.values.size() > 15) return "at most 15 values";
    return {};
}

int parse_pad_mode(const std::string& text, int fallback) {
    const std::string t = ascii_lower(text);
    if (t == "digital") return 2;
    if (t == "analog") return 1;
    if (t == "hybrid")
        throw std::runtime_error(
            "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a "
            "game.toml value. Use \"analog\" or \"digital\" here.");
    return fallback;
}

int parse_pad_mode_lenient(const std::string& text, int fallback) {
    const std::string t = ascii_lower(text);
    if (t == "digital") return 2;
    if (t == "analog" || t == "hybrid") return 1;
    return fallback;
}

const char* pad_mode_name(int mode) { return mode == 2 ? "digital" : "analog"; }

std::string strip_exe_extension(const std::string& text) {
    // Keeps size() - 4 below from wrapping. A text that is just ".exe" becomes empty.
    if (text.size() <= 3) return text;
    const std::string tail = ascii_lower(text.substr(text.size() - 4));
    if (tail == ".bin" || tail == ".exe") return text.substr(0, text.size() - 4);
    return text;
}

bool insn_reads_register(uint32_t word, uint32_t reg) {
    // Register 0 always reads as zero on MIPS, so no instruction is treated as depending on it.
    if (reg < 1 || reg > 31) return false;
    const uint32_t op = word >> 26;
    const uint32_t rs = (word >> 21) & 31;
    const uint32_t rt = (word >> 16) & 31;
    if (op >= 0x08 && op <= 0x3B) return rs == reg;
    if (op != 0) return false;
    const uint32_t funct = word & 0x3F;
    // Shifts by a constant take their only source from rt: 0x00084080 reads register 8.
    if (funct == 0x00 || funct == 0x02 || funct == 0x03) return rt == reg;
    if (funct == 0x04 || funct == 0x06 || funct == 0x07 || (funct >= 0x20 && funct <= 0x27) || funct == 0x2A ||
        funct == 0x2B)
        return rs == reg || rt == reg;
    return false;
}

void trim_in_place(char* text)
{
    if (!text)
        return;
    size_t end = std::strlen(text);
    // The cast matters: isspace is undefined for negative values, which a plain char above 0x7F
    // can be.
    while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    text[end] = '\0';
    size_t start = 0;
    // Stops at the NUL at the latest, since NUL is not a space; an all-blank text is already empty
    // here.
    while (std::isspace(static_cast<unsigned char>(text[start])))
        ++start;
    // The ranges overlap, hence memmove, and the extra byte carries the NUL: "  ab " has end 4 and
    // start 2, so 3 bytes move.
    if (start)
        std::memmove(text, text + start, end - start + 1);
}
