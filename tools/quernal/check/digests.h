// Size, CRC-32, MD5 and SHA-1 of a disc image in one sequential pass.
// All three digests are our own: quernal links nothing but the C++ library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/quernal/input/text.h"

namespace quernal {

struct ImageDigests {
    uint64_t size = 0;
    std::string crc32;  // 8 lower-case hex digits
    std::string md5;    // 32
    std::string sha1;   // 40
};

struct Md5Context {
    uint32_t h[4];
    uint8_t block[64];
    size_t fill;
    uint64_t length;  // bytes
};

struct Sha1Context {
    uint32_t h[5];
    uint8_t block[64];
    size_t fill;
    uint64_t length;  // bytes
};

// Reflected CRC-32 (zlib, PKZIP, Ethernet). The register is passed and
// returned raw: start with 0xFFFFFFFF, XOR the end result with 0xFFFFFFFF.
uint32_t tool_crc32_update(uint32_t reg, const uint8_t* data, size_t n);

void tool_md5_init(Md5Context& ctx);
void tool_md5_block(Md5Context& ctx, const uint8_t* block);
void tool_md5_update(Md5Context& ctx, const uint8_t* data, size_t n);
std::array<uint8_t, 16> tool_md5_finish(Md5Context& ctx);

void tool_sha1_init(Sha1Context& ctx);
void tool_sha1_block(Sha1Context& ctx, const uint8_t* block);
void tool_sha1_update(Sha1Context& ctx, const uint8_t* data, size_t n);
std::array<uint8_t, 20> tool_sha1_finish(Sha1Context& ctx);

// Feeds the same bytes to both digests, a block of each in turn.
void md5_sha1_update(Md5Context& md5, Sha1Context& sha1, const uint8_t* data, size_t n);

std::string tool_hex_lower(const uint8_t* bytes, size_t n);

// Hashes the whole file; the error is the system error text of the failed
// open or read.
Result<ImageDigests> tool_hash_image(const std::string& path);

// Which SHA-1 block routine runs: the x86 SHA extensions when the processor
// has them, else the portable one. Tests force the portable path to check
// both against the system tools.
enum class Sha1Engine { Portable, ShaNi };
Sha1Engine tool_sha1_engine();
void tool_sha1_force_portable(bool on);

}  // namespace quernal
