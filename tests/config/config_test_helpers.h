// Helpers of the configuration tests: MIPS instruction words made by the
// cross assembler, and fixture texts with placeholders filled in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace cfgtest {

// Assembles each line with mipsel-linux-gnu-as (R3000, no reordering, no
// macros) and returns its instruction word. Branch targets may be written as
// ".+8".
std::map<std::string, uint32_t> assemble(const std::vector<std::string>& lines);

// Replaces every "{{mips instruction}}" with its word as 0x%08X (assembled in
// one batch) and every "{path}" with path.
std::string expand(const std::string& text, const std::string& path = "");

// The same for a whole table of texts, assembling once.
void expand_all(std::vector<std::string*> texts, const std::string& path = "");

// A PS-X EXE image: header words at 0x10 (entry), 0x18 (load address), 0x1C
// (text size), 0x30 (stack base), then text_size zero bytes.
std::vector<uint8_t> make_psx_exe(uint32_t entry, uint32_t load, uint32_t text_size, uint32_t stack);

}  // namespace cfgtest
