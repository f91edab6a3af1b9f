// PS-X EXE images: loading, splitting into the 2048-byte header and the text,
// and the checks that refuse anything that could not run from the console's
// main RAM. No operation throws or prints: each refusal leaves exactly one
// message in the caller's error text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

constexpr size_t kPsxExeHeaderSize = 2048;

// The first 2048 bytes of the file, kept whole; numbers are little-endian.
struct PsxExeHeader {
    std::array<uint8_t, kPsxExeHeaderSize> bytes{};

    const uint8_t* data() const { return bytes.data(); }
    uint8_t* data() { return bytes.data(); }
    static constexpr size_t size() { return kPsxExeHeaderSize; }

    uint32_t word(size_t offset) const
    {
        return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 |
               uint32_t(bytes[offset + 2]) << 16 | uint32_t(bytes[offset + 3]) << 24;
    }
    void set_word(size_t offset, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[offset + i] = uint8_t(v >> (8 * i));
    }
    uint32_t entry_pc() const { return word(0x10); }
    uint32_t load_address() const { return word(0x18); }
    uint32_t text_size() const { return word(0x1C); }
    uint32_t bss_address() const { return word(0x28); }
    uint32_t bss_size() const { return word(0x2C); }
    uint32_t stack_base() const { return word(0x30); }
};

struct PsxExeImage {
    PsxExeHeader header;
    std::vector<uint8_t> text;  // exactly text_size bytes
    uint32_t guard_size = 0;    // the "PSXRGRD1" guard declaration when valid, else 0
};

std::optional<PsxExeImage> load_psx_exe_file(const std::string& path, std::string& error);
std::optional<PsxExeImage> parse_psx_exe_buffer(std::span<const uint8_t> bytes, std::string& error);

// Magic, main-RAM load address and entry point, text size. True with a
// warning in error when the entry point lies outside the text.
bool validate_psx_exe_header(const PsxExeHeader& header, std::string& error);

// The header checks, then the text length and the BSS area: BSS may start at
// the end of the text or over a zero tail of it, never before it.
bool validate_psx_exe_bss(const PsxExeImage& image, std::string& error);

// Checks a configured text size ([game] text_size) against the image; a
// smaller page-aligned size shrinks the image to it.
bool validate_text_size(PsxExeImage& image, uint32_t requested, std::string& error);
