// Disc fixtures built by the tests with real tools: a tiny ISO9660 tree
// (genisoimage), raw 2352-byte sectors with sync, header, EDC and ECC,
// audio tracks, cue sheets, and CHD files made by chdman.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cdrom/image/reader/disc_image.h"
#include "common/test_util.h"

namespace kxdisc {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// EDC and ECC written from the ECMA-130 definitions, independently of the
// reader's own tables (bitwise CRC, GF(2^8) arithmetic spelled out).
uint32_t ref_edc(const uint8_t* data, size_t n);
void ref_ecc(uint8_t* sector, bool zero_address);

Bytes mode2_form1_sector(uint32_t lba, const uint8_t* user2048, uint8_t submode = 0x08);
Bytes mode2_form2_sector(uint32_t lba, const uint8_t* user2324, uint8_t submode = 0x24);
Bytes mode1_sector(uint32_t lba, const uint8_t* user2048);
// A cooked 2048-byte image as Mode 2 Form 1 raw sectors starting at `first_lba`.
Bytes iso_to_mode2(const Bytes& iso, uint32_t first_lba = 0);
Bytes iso_to_mode1(const Bytes& iso, uint32_t first_lba = 0);
// Pseudo-random 16-bit stereo audio, `sectors` x 2352 bytes.
Bytes audio_sectors(uint32_t sectors, uint32_t seed);

// The tree: SYSTEM.CNF, MAIN.EXE (60000 bytes), DATA/FILE.BIN (5000 bytes),
// DATA/MOVIE/INTRO.STR (3000 bytes), volume "MY DISC". Returns the image.
Bytes make_iso(const fs::path& dir);
extern const char kSystemCnf[];

// chdman createcd; returns the output path, fails the test on error.
fs::path make_chd(const fs::path& cue, const fs::path& out, const std::string& codecs = "",
                  uint32_t hunk_bytes = 0);

bool have_tool(const char* name);

// A disc image record, set up and torn down with the test.
struct Loaded {
    DiscImage img;
    Loaded() { disc_image_init(&img); }
    ~Loaded() { disc_image_destroy(&img); }
};

}  // namespace kxdisc
