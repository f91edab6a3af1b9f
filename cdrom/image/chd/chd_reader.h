// Reader of CHD (MAME "Compressed Hunks of Data") version 5 files, as far as
// CD images need it: the header, the hunk map (raw or Huffman-coded with its
// CRC-16), the metadata chain, and hunk reads through the CD codecs "cdlz",
// "cdzl", "cdzs" and "cdfl" or stored hunks, each checked against its CRC-16.
// Images that need a parent CHD are refused. Every offset and length taken
// from the file is range-checked before use; a damaged file yields an error
// code and a message, never an out-of-bounds access.
//
// The calls mirror what the disc image code needs: open, header, metadata by
// tag and index, read one hunk, close.
#pragma once

#include <cstdint>
#include <string>

enum ChdError : int {
    CHDERR_NONE = 0,
    CHDERR_FILE_NOT_FOUND,
    CHDERR_READ_ERROR,
    CHDERR_INVALID_FILE,
    CHDERR_UNSUPPORTED_VERSION,
    CHDERR_REQUIRES_PARENT,
    CHDERR_UNSUPPORTED_FORMAT,
    CHDERR_INVALID_PARAMETER,
    CHDERR_HUNK_OUT_OF_RANGE,
    CHDERR_DECOMPRESSION_ERROR,
    CHDERR_METADATA_NOT_FOUND,
};

// Four-character codes as stored big-endian in the file.
constexpr uint32_t chd_make_tag(char a, char b, char c, char d) {
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) |
           (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d));
}
inline constexpr uint32_t kChdCodecNone = 0;
inline constexpr uint32_t kChdCodecCdZlib = chd_make_tag('c', 'd', 'z', 'l');
inline constexpr uint32_t kChdCodecCdLzma = chd_make_tag('c', 'd', 'l', 'z');
inline constexpr uint32_t kChdCodecCdFlac = chd_make_tag('c', 'd', 'f', 'l');
inline constexpr uint32_t kChdCodecCdZstd = chd_make_tag('c', 'd', 'z', 's');
inline constexpr uint32_t kChdMetaCdTrack2 = chd_make_tag('C', 'H', 'T', '2');
inline constexpr uint32_t kChdMetaCdTrack = chd_make_tag('C', 'H', 'T', 'R');

struct ChdHeader {
    uint32_t version = 0;
    uint32_t compression[4] = {};
    uint64_t logical_bytes = 0;
    uint64_t map_offset = 0;
    uint64_t meta_offset = 0;
    uint32_t hunk_bytes = 0;
    uint32_t unit_bytes = 0;
    uint32_t hunk_count = 0;
    uint8_t raw_sha1[20] = {};
    uint8_t sha1[20] = {};
    uint8_t parent_sha1[20] = {};
};

struct ChdFile;

// Opens a CHD read-only without a parent. On failure *out is null and, when
// message is given, it receives a sentence naming the cause.
ChdError chd_open(const char* path, ChdFile** out, std::string* message = nullptr);
void chd_close(ChdFile* chd);
const ChdHeader* chd_get_header(const ChdFile* chd);
// Copies up to out_length bytes of the index-th metadata entry with the tag;
// *result_length (optional) receives the entry's full length.
ChdError chd_get_metadata(ChdFile* chd, uint32_t tag, uint32_t index, void* out,
                          uint32_t out_length, uint32_t* result_length);
// Decompresses hunk `hunk` (hunk_bytes bytes) into buffer and checks its CRC.
ChdError chd_read(ChdFile* chd, uint32_t hunk, void* buffer);
// The message of the last failed call on this handle (empty after success).
const std::string& chd_last_error(const ChdFile* chd);
const char* chd_error_string(ChdError err);
