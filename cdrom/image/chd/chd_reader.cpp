/*
 * Opens a version 5 CHD and serves two kinds of request from the handle: the contents of one hunk,
 * or one metadata entry. chd_open runs load_header first, since hunk_count, hunk_bytes and the
 * compressed flag decide which map loader runs and how much it reads. The loader leaves one
 * MapEntry per hunk, already range-checked, and read_hunk follows these entries without repeating
 * the checks. Failures inside the handle go through fail, which keeps the message for
 * chd_last_error. The decoder, the packed buffer and last_error belong to the handle and change
 * during reads, so calls on one handle must not overlap.
 */
#include "cdrom/image/chd/chd_reader.h"
#include "config/shared/file_kind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "cdrom/image/chd/chd_codecs.h"

namespace {

constexpr uint32_t kHeaderV5Bytes = 124;
constexpr uint32_t kMapHeaderBytes = 16;
constexpr uint32_t kMetaHeaderBytes = 16;
// A PS1 disc is at most ~360k frames; this leaves room for any CD and keeps a
// damaged header from asking for an absurd map.
constexpr uint32_t kMaxHunks = 1u << 22;
// 16 MiB. It also bounds the packed buffer, because a compressed map may not hold an entry longer
// than a hunk.
constexpr uint32_t kMaxHunkBytes = 1u << 24;
// Ends the walk along the metadata chain when its next offsets form a loop.
constexpr uint32_t kMaxMetaEntries = 4096;

// Map entry kinds of a compressed v5 map.
enum : uint8_t {
    kMapCodec0 = 0,  // 0..3: compressed with header codec n
    kMapNone = 4,    // stored as is
    kMapSelf = 5,    // same data as an earlier hunk
    kMapParent = 6,
    // Kinds 7 and 8 repeat the previous kind and are expanded while the map is decoded, so they do
    // not appear in a finished map.
    kMapRleSmall = 7,
    kMapRleLarge = 8,
    // From here on the kinds are short forms that carry no operand. load_compressed_map rewrites
    // them to kMapSelf or kMapParent before it computes the map CRC.
    kMapSelf0 = 9,
    kMapSelf1 = 10,
    kMapParentSelf = 11,
    kMapParent0 = 12,
    kMapParent1 = 13,
};

uint16_t be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint64_t be48(const uint8_t* p) { return (uint64_t(be16(p)) << 32) | be32(p + 2); }
uint64_t be64(const uint8_t* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }

// CRC-16/CCITT-FALSE (poly 0x1021, initial 0xFFFF), the CHD map and hunk CRC.
uint16_t crc16_ccitt(const uint8_t* data, size_t length) {
    // Entry i is the CRC register after byte i has been shifted through it from zero; entry 1, for
    // example, moves its single bit up to 0x8000 and ends as 0x1021. The table is built once, on
    // the first call.
    static const auto table = [] {
        std::vector<uint16_t> t(256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint16_t c = uint16_t(i << 8);
            for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
            t[i] = c;
        }
        return t;
    }();
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) crc = uint16_t((crc << 8) ^ table[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

// Most-significant-bit-first reader; reading past the end yields zeros and
// sets `overrun`.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t length) : data_(data), length_(length) {}
    uint32_t read(uint32_t bits) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < bits; ++i) v = (v << 1) | bit();
        return v;
    }
    // Restores the position and the overrun flag, so a decoder may look at more bits than remain
    // when the last code is short. Only bits that are really consumed count as an overrun.
    uint32_t peek(uint32_t bits) {
        uint64_t saved = pos_;
        bool saved_over = overrun_;
        uint32_t v = read(bits);
        pos_ = saved;
        overrun_ = saved_over;
        return v;
    }
    // Stopping exactly at the end of the data is not an overrun; going one bit further is.
    void skip(uint32_t bits) {
        pos_ += bits;
        if (pos_ > uint64_t(length_) * 8) overrun_ = true;
    }
    bool overrun() const { return overrun_; }

private:
    uint32_t bit() {
        const uint64_t byte = pos_ >> 3;
        uint32_t b = 0;
        if (byte < length_) b = (data_[byte] >> (7 - (pos_ & 7))) & 1;
        else overrun_ = true;
        ++pos_;
        return b;
    }
    const uint8_t* data_;
    size_t length_;
    uint64_t pos_ = 0;
    bool overrun_ = false;
};

// The map's entry kinds are Huffman coded: 16 symbols, codes of at most 8
// bits, the code lengths stored run-length coded in 4-bit fields.
class MapHuffman {
public:
    // Reads the 16 code lengths and turns them into a table indexed by the next 8 bits. The field
    // value 1 is an escape: 1,1 stands for a single length of 1, and 1,v,r for r + 3 lengths of v.
    // The fields 1,0,2 thus give five unused symbols.
    bool import(BitReader& br) {
        uint8_t lengths[kCodes] = {};
        uint32_t n = 0;
        while (n < kCodes) {
            uint32_t v = br.read(4);
            if (v != 1) {
                lengths[n++] = uint8_t(v);
                continue;
            }
            v = br.read(4);
            if (v == 1) {
                lengths[n++] = 1;
                continue;
            }
            uint32_t repeat = br.read(4) + 3;
            // A run may not go past the last symbol, as it would write beyond lengths.
            if (n + repeat > kCodes) return false;
            while (repeat--) lengths[n++] = uint8_t(v);
        }
        // Past the end the reader delivers zeros, which the loop takes as lengths of 0, so it
        // still terminates and truncation shows up only here.
        if (br.overrun()) return false;
        // Canonical codes, longest lengths taking the lowest values.
        uint32_t histo[33] = {};
        for (uint32_t i = 0; i < kCodes; ++i) {
            if (lengths[i] > kMaxBits) return false;
            histo[lengths[i]]++;
        }
        // Turns each count in histo into the first code of that length. Lengths 1, 2, 2 give the
        // 2-bit codes 00 and 01 and then the 1-bit code 1. An odd total at a length above 1 would
        // leave half a branch unused, so such a set is refused.
        uint32_t start = 0;
        for (int len = 32; len > 0; --len) {
            uint32_t next = (start + histo[len]) >> 1;
            if (len != 1 && next * 2 != start + histo[len]) return false;
            histo[len] = start;
            start = next;
        }
        for (auto& e : lookup_) e = 0xFFFF;
        for (uint32_t i = 0; i < kCodes; ++i) {
            if (lengths[i] == 0) continue;
            uint32_t code = histo[lengths[i]]++;
            uint32_t shift = kMaxBits - lengths[i];
            uint32_t first = code << shift;
            // Too many codes for the available space would run past lookup_. Three codes of length
            // 1, for example, pass the loop above, but the third would start at 256.
            if (first + (1u << shift) > (1u << kMaxBits)) return false;
            // Each 8-bit pattern that begins with the code gets the same entry: the 2-bit code 01
            // fills 0x40 to 0x7F.
            for (uint32_t k = 0; k < (1u << shift); ++k)
                lookup_[first + k] = uint16_t((i << 8) | lengths[i]);
        }
        return true;
    }
    // Returns the symbol, or -1 on a bit pattern no code covers.
    int decode(BitReader& br) {
        // Looks at a fixed 8 bits but skips only the code's own length, kept in the low byte.
        // Symbols stay below 16, so no real entry equals 0xFFFF.
        uint16_t e = lookup_[br.peek(kMaxBits)];
        if (e == 0xFFFF) return -1;
        br.skip(e & 0xFF);
        return e >> 8;
    }

private:
    static constexpr uint32_t kCodes = 16;
    static constexpr uint32_t kMaxBits = 8;
    uint16_t lookup_[1u << kMaxBits] = {};
};

struct MapEntry {
    uint64_t offset = 0;  // file offset, or hunk number for self references
    // Bytes stored in the file; stays 0 for self references, which have no data of their own.
    uint32_t length = 0;
    // Checked only for compressed images; the raw map has no CRC and leaves this at 0.
    uint16_t crc = 0;
    uint8_t type = 0;
};

}  // namespace

// The state behind an open handle. chd_open fills it in the order fd, file_size, header, map, and
// hands it out only when all of them are in place.
struct ChdFile {
    int fd = -1;
    // Must be set before the first read_at, which refuses anything beyond it.
    uint64_t file_size = 0;
    ChdHeader header;
    bool compressed = false;
    std::vector<MapEntry> map;
    ChdCdDecoder decoder;
    std::vector<uint8_t> packed;  // compressed bytes of the hunk being read
    std::string last_error;

    // Also closes the descriptor on the failure paths of chd_open, where the unique_ptr destroys
    // the handle.
    ~ChdFile() {
        if (fd >= 0) ::close(fd);
    }

    // True when [offset, offset + length) lies inside the file. Every length
    // the header or the map gives is checked with this before it sizes a buffer.
    bool fits(uint64_t offset, uint64_t length) const {
        // Subtracting after the first comparison avoids offset + length, which could wrap around
        // in 64 bits.
        return offset <= file_size && length <= file_size - offset;
    }

    // pread may return fewer bytes than asked or be interrupted, so the loop goes on until length
    // is used up. A result of 0 means the file became shorter since it was opened and counts as a
    // failure. The descriptor's file position is not used.
    bool read_at(uint64_t offset, void* out, size_t length) {
        if (!fits(offset, length)) return false;
        uint8_t* p = static_cast<uint8_t*>(out);
        while (length > 0) {
            ssize_t n = ::pread(fd, p, length, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n;
            offset += uint64_t(n);
            length -= size_t(n);
        }
        return true;
    }

    // Stores the message and returns the code, so that callers can report and leave in one
    // statement.
    ChdError fail(ChdError err, std::string message) {
        last_error = std::move(message);
        return err;
    }

    ChdError load_header();
    ChdError load_raw_map();
    ChdError load_compressed_map();
    ChdError read_hunk(uint32_t hunk, uint8_t* out);
};

ChdError ChdFile::load_header() {
    uint8_t h[kHeaderV5Bytes];
    // The first 16 bytes hold the tag, the header length and the version. They are read on their
    // own so that a file of another version is reported as such and not as truncated.
    if (file_size < 16 || !read_at(0, h, 16)) return fail(CHDERR_INVALID_FILE, "file is too short for a CHD header");
    if (std::memcmp(h, "MComprHD", 8) != 0) return fail(CHDERR_INVALID_FILE, "file is not a CHD (no MComprHD tag)");
    const uint32_t length = be32(h + 8);
    header.version = be32(h + 12);
    if (header.version != 5)
        return fail(CHDERR_UNSUPPORTED_VERSION,
                    "CHD version " + std::to_string(header.version) + " is not supported (only version 5)");
    if (length != kHeaderV5Bytes || !read_at(0, h, kHeaderV5Bytes))
        return fail(CHDERR_INVALID_FILE, "CHD header is truncated or has a wrong length");
    for (int i = 0; i < 4; ++i) header.compression[i] = be32(h + 16 + 4 * i);
    header.logical_bytes = be64(h + 32);
    header.map_offset = be64(h + 40);
    header.meta_offset = be64(h + 48);
    header.hunk_bytes = be32(h + 56);
    header.unit_bytes = be32(h + 60);
    std::memcpy(header.raw_sha1, h + 64, 20);
    std::memcpy(header.sha1, h + 84, 20);
    std::memcpy(header.parent_sha1, h + 104, 20);

    // A single nonzero byte in the parent hash means the image depends on another one.
    for (uint8_t b : header.parent_sha1)
        if (b != 0) return fail(CHDERR_REQUIRES_PARENT, "CHD needs a parent image, which is not supported");
    // All four slots are checked, so an unsupported codec is refused at open even if no hunk uses
    // it.
    for (uint32_t c : header.compression) {
        if (c == kChdCodecNone || ChdCdDecoder::supports(c)) continue;
        char name[5] = {char(c >> 24), char(c >> 16), char(c >> 8), char(c), 0};
        for (int i = 0; i < 4; ++i)
            if (name[i] < 0x20 || name[i] > 0x7E) name[i] = '?';
        return fail(CHDERR_UNSUPPORTED_FORMAT, std::string("CHD codec '") + name + "' is not supported");
    }
    // Has to come before the hunk count, which divides by hunk_bytes.
    if (header.hunk_bytes == 0 || header.hunk_bytes > kMaxHunkBytes)
        return fail(CHDERR_INVALID_FILE, "CHD hunk size " + std::to_string(header.hunk_bytes) + " is invalid");
    if (header.unit_bytes == 0 || header.unit_bytes > header.hunk_bytes)
        return fail(CHDERR_INVALID_FILE, "CHD unit size " + std::to_string(header.unit_bytes) + " is invalid");
    // Rounds up: 100000 bytes in hunks of 19584 make 5 full hunks and a rest of 2080, so 6. Using
    // the remainder avoids adding hunk_bytes - 1 to a 64-bit size that could overflow.
    const uint64_t hunks = header.logical_bytes / header.hunk_bytes +
                           (header.logical_bytes % header.hunk_bytes != 0 ? 1 : 0);
    if (hunks == 0 || hunks > kMaxHunks)
        return fail(CHDERR_INVALID_FILE, "CHD logical size " + std::to_string(header.logical_bytes) + " is out of range");
    header.hunk_count = uint32_t(hunks);
    // The first slot alone decides which map format is loaded and which path read_hunk takes.
    compressed = header.compression[0] != kChdCodecNone;
    return CHDERR_NONE;
}

// The uncompressed map is one 32-bit number per hunk, giving its place in the file in units of
// hunk_bytes: with 4096-byte hunks, an entry of 3 means offset 12288.
ChdError ChdFile::load_raw_map() {
    const uint64_t bytes = uint64_t(header.hunk_count) * 4;
    if (!fits(header.map_offset, bytes)) return fail(CHDERR_INVALID_FILE, "CHD hunk map lies outside the file");
    std::vector<uint8_t> raw(bytes);
    if (!read_at(header.map_offset, raw.data(), raw.size()))
        return fail(CHDERR_INVALID_FILE, "CHD hunk map lies outside the file");
    map.resize(header.hunk_count);
    for (uint32_t i = 0; i < header.hunk_count; ++i) {
        MapEntry& e = map[i];
        e.type = kMapNone;
        e.offset = uint64_t(be32(&raw[size_t(i) * 4])) * header.hunk_bytes;
        e.length = header.hunk_bytes;
        // Offset 0 would be the header itself, so it marks a hunk that is not stored, which
        // read_hunk returns as zeros.
        if (e.offset != 0 && (e.offset > file_size || header.hunk_bytes > file_size - e.offset))
            return fail(CHDERR_INVALID_FILE, "CHD hunk " + std::to_string(i) + " lies outside the file");
    }
    return CHDERR_NONE;
}

// Decodes the map in passes that must keep their order: the bit stream holds the kinds of all
// hunks first and their lengths, references and CRCs after them. The entries are then rebuilt in
// raw form for the CRC, and only a map that passes it is checked hunk by hunk.
ChdError ChdFile::load_compressed_map() {
    uint8_t mh[kMapHeaderBytes];
    if (!read_at(header.map_offset, mh, sizeof mh))
        return fail(CHDERR_INVALID_FILE, "CHD hunk map lies outside the file");
    // The map header holds the packed size (bytes 0-3), the file offset of the first hunk (4-9),
    // the CRC (10-11) and three field widths in bits (12-14).
    const uint32_t map_bytes = be32(mh);
    const uint64_t first_offset = be48(mh + 4);
    const uint16_t map_crc = be16(mh + 10);
    const uint8_t length_bits = mh[12], self_bits = mh[13], parent_bits = mh[14];
    // BitReader::read returns 32 bits, so a wider field would lose its upper part.
    if (length_bits > 32 || self_bits > 32 || parent_bits > 32)
        return fail(CHDERR_INVALID_FILE, "CHD hunk map header is damaged");
    // The sum cannot wrap, because the map header was just read from map_offset. The check comes
    // before map_bytes sizes a buffer.
    if (!fits(header.map_offset + kMapHeaderBytes, map_bytes))
        return fail(CHDERR_INVALID_FILE, "CHD hunk map lies outside the file");
    std::vector<uint8_t> packed_map(map_bytes);
    if (!read_at(header.map_offset + kMapHeaderBytes, packed_map.data(), map_bytes))
        return fail(CHDERR_INVALID_FILE, "CHD hunk map lies outside the file");

    BitReader br(packed_map.data(), packed_map.size());
    MapHuffman huff;
    if (!huff.import(br)) return fail(CHDERR_INVALID_FILE, "CHD hunk map code table is damaged");

    const uint32_t n = header.hunk_count;
    map.assign(n, MapEntry{});
    // The kind that a run repeats. The run symbols do not change it, so two runs in a row continue
    // the same kind.
    uint8_t last = 0;
    uint32_t repeat = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (repeat > 0) {
            map[i].type = last;
            --repeat;
            continue;
        }
        int v = huff.decode(br);
        if (v < 0) return fail(CHDERR_INVALID_FILE, "CHD hunk map is damaged");
        if (v == kMapRleSmall) {
            map[i].type = last;
            int r = huff.decode(br);
            if (r < 0) return fail(CHDERR_INVALID_FILE, "CHD hunk map is damaged");
            // The current hunk is part of the run: a count symbol of 5 gives repeat = 7, so 8
            // hunks in all. A run longer than the rest of the map ends with the loop.
            repeat = 2 + uint32_t(r);
        } else if (v == kMapRleLarge) {
            map[i].type = last;
            // The high digit comes first in the stream. With hi = 1 and lo = 2, repeat is 2 + 16 +
            // 16 + 2 = 36, so the run covers 37 hunks.
            int hi = huff.decode(br), lo = huff.decode(br);
            if (hi < 0 || lo < 0) return fail(CHDERR_INVALID_FILE, "CHD hunk map is damaged");
            repeat = 2 + 16 + (uint32_t(hi) << 4) + uint32_t(lo);
        } else {
            map[i].type = last = uint8_t(v);
        }
    }

    // The raw form of the map (12 bytes per hunk) is what the CRC covers.
    std::vector<uint8_t> raw(size_t(n) * 12);
    // Hunks with data lie back to back in hunk order, so the map gives only their lengths. Self
    // and parent references do not move the cursor.
    uint64_t cursor = first_offset;
    uint64_t last_self = 0, last_parent = 0;
    for (uint32_t i = 0; i < n; ++i) {
        MapEntry& e = map[i];
        uint64_t offset = cursor;
        uint32_t length = 0;
        uint16_t crc = 0;
        switch (e.type) {
            case kMapCodec0: case kMapCodec0 + 1: case kMapCodec0 + 2: case kMapCodec0 + 3:
                length = br.read(length_bits);
                cursor += length;
                crc = uint16_t(br.read(16));
                break;
            case kMapNone:
                length = header.hunk_bytes;
                cursor += length;
                crc = uint16_t(br.read(16));
                break;
            case kMapSelf:
                // self_bits wide, this is a hunk number and not a file offset.
                last_self = offset = br.read(self_bits);
                break;
            // Parent entries lead to a refusal below, but they must still be decoded: their bits
            // precede those of later hunks and the CRC covers them.
            case kMapParent:
                last_parent = offset = br.read(parent_bits);
                break;
            // Refers to the hunk after the last one referred to, while kMapSelf0 repeats the last
            // one. A kMapSelf to hunk 10, then kMapSelf1, then kMapSelf0 yield 10, 11, 11.
            case kMapSelf1:
                ++last_self;
                [[fallthrough]];
            case kMapSelf0:
                e.type = kMapSelf;
                offset = last_self;
                break;
            case kMapParentSelf:
                e.type = kMapParent;
                // Parent positions count units, not hunks: hunk 3 of 19584 bytes with 2448-byte
                // units is unit 24.
                last_parent = offset = uint64_t(i) * header.hunk_bytes / header.unit_bytes;
                break;
            case kMapParent1:
                last_parent += header.hunk_bytes / header.unit_bytes;
                [[fallthrough]];
            case kMapParent0:
                e.type = kMapParent;
                offset = last_parent;
                break;
            default:
                return fail(CHDERR_INVALID_FILE, "CHD hunk map has an unknown entry kind");
        }
        e.offset = offset;
        e.length = length;
        e.crc = crc;
        // Layout of a raw entry: kind, 3 bytes of length, 6 of offset, 2 of CRC, all big-endian.
        // It holds the rewritten kind, not the short form.
        uint8_t* r = &raw[size_t(i) * 12];
        r[0] = e.type;
        r[1] = uint8_t(length >> 16); r[2] = uint8_t(length >> 8); r[3] = uint8_t(length);
        for (int k = 0; k < 6; ++k) r[4 + k] = uint8_t(offset >> (40 - 8 * k));
        r[10] = uint8_t(crc >> 8); r[11] = uint8_t(crc);
    }
    // The reads above return zeros past the end without stopping, so the flag has to be checked
    // before the entries are used.
    if (br.overrun()) return fail(CHDERR_INVALID_FILE, "CHD hunk map is truncated");
    if (crc16_ccitt(raw.data(), raw.size()) != map_crc)
        return fail(CHDERR_INVALID_FILE, "CHD hunk map fails its CRC check");

    for (uint32_t i = 0; i < n; ++i) {
        const MapEntry& e = map[i];
        const std::string which = "CHD hunk " + std::to_string(i);
        // Refused at open, so read_hunk does not meet this kind.
        if (e.type == kMapParent) return fail(CHDERR_REQUIRES_PARENT, which + " refers to a parent image, which is not supported");
        if (e.type == kMapSelf) {
            // Pointing strictly backwards keeps the index inside the map and makes the loop in
            // read_hunk end.
            if (e.offset >= i) return fail(CHDERR_INVALID_FILE, which + " refers to a hunk that does not precede it");
            continue;
        }
        if (e.type < kMapNone && header.compression[e.type] == kChdCodecNone)
            return fail(CHDERR_INVALID_FILE, which + " names a codec slot that is empty");
        if (e.offset > file_size || e.length > file_size - e.offset)
            return fail(CHDERR_INVALID_FILE, which + " lies outside the file");
        // A hunk that does not compress is stored as is, so compressed data
        // never needs more room than the hunk itself.
        if (e.length > header.hunk_bytes)
            return fail(CHDERR_INVALID_FILE, which + " is longer than a hunk");
    }
    return CHDERR_NONE;
}

// Writes hunk_bytes bytes to out, which must have that much room. When decompression or the CRC
// check fails, out may already have been overwritten.
ChdError ChdFile::read_hunk(uint32_t hunk, uint8_t* out) {
    if (hunk >= header.hunk_count)
        return fail(CHDERR_HUNK_OUT_OF_RANGE, "CHD hunk " + std::to_string(hunk) + " is out of range");
    // Self references always point backwards (checked at open), so this ends.
    while (map[hunk].type == kMapSelf) hunk = uint32_t(map[hunk].offset);
    const MapEntry& e = map[hunk];
    // Captures hunk after the references are followed, so messages name the hunk that holds the
    // data, which may not be the one asked for.
    auto which = [hunk] { return "CHD hunk " + std::to_string(hunk); };
    if (!compressed) {
        if (e.offset == 0) {
            std::memset(out, 0, header.hunk_bytes);
            return CHDERR_NONE;
        }
        if (!read_at(e.offset, out, header.hunk_bytes)) return fail(CHDERR_READ_ERROR, which() + " cannot be read");
        return CHDERR_NONE;
    }
    if (e.type == kMapNone) {
        if (!read_at(e.offset, out, header.hunk_bytes)) return fail(CHDERR_READ_ERROR, which() + " cannot be read");
    } else {
        // The buffer stays with the handle, so later hunks can reuse its memory.
        packed.resize(e.length);
        if (!read_at(e.offset, packed.data(), e.length)) return fail(CHDERR_READ_ERROR, which() + " cannot be read");
        std::string why;
        if (!decoder.decompress(header.compression[e.type], packed.data(), e.length, out,
                                header.hunk_bytes, why))
            return fail(CHDERR_DECOMPRESSION_ERROR, which() + ": " + why);
    }
    // Covers stored and decompressed hunks alike; for a self reference, e and its CRC are those of
    // the target.
    if (crc16_ccitt(out, header.hunk_bytes) != e.crc)
        return fail(CHDERR_DECOMPRESSION_ERROR, which() + " fails its CRC check");
    return CHDERR_NONE;
}

// A unique_ptr owns the handle until everything has loaded, so each early return closes the file,
// and *out is set only on success.
ChdError chd_open(const char* path, ChdFile** out, std::string* message) {
    if (out) *out = nullptr;
    auto report = [&](ChdError err, const std::string& text) {
        if (message) *message = text;
        return err;
    };
    if (!path || !out) return report(CHDERR_INVALID_PARAMETER, "no CHD path given");
    auto chd = std::make_unique<ChdFile>();
    chd->fd = open_input_file(path);
    if (chd->fd < 0)
        return report(CHDERR_FILE_NOT_FOUND, std::string("cannot open ") + path + ": " + input_file_error(errno));
    struct stat st{};
    // Asks the open descriptor rather than the path, so the size belongs to the very file that
    // will be read.
    if (::fstat(chd->fd, &st) != 0 || !S_ISREG(st.st_mode))
        return report(CHDERR_FILE_NOT_FOUND, std::string(path) + " is not a regular file");
    chd->file_size = uint64_t(st.st_size);
    ChdError err = chd->load_header();
    if (err == CHDERR_NONE) err = chd->compressed ? chd->load_compressed_map() : chd->load_raw_map();
    // Copies the message out before the handle that holds it is destroyed.
    if (err != CHDERR_NONE) return report(err, chd->last_error);
    *out = chd.release();
    if (message) message->clear();
    return CHDERR_NONE;
}

void chd_close(ChdFile* chd) { delete chd; }

// Points into the handle, so it is valid only until chd_close.
const ChdHeader* chd_get_header(const ChdFile* chd) { return chd ? &chd->header : nullptr; }

// Walks the linked entries from meta_offset; each starts with a 16-byte header of tag, length and
// next offset, and a next of 0 ends the chain.
ChdError chd_get_metadata(ChdFile* chd, uint32_t tag, uint32_t index, void* out,
                          uint32_t out_length, uint32_t* result_length) {
    if (!chd) return CHDERR_INVALID_PARAMETER;
    uint64_t offset = chd->header.meta_offset;
    for (uint32_t seen = 0; offset != 0; ++seen) {
        if (seen >= kMaxMetaEntries)
            return chd->fail(CHDERR_INVALID_FILE, "CHD metadata chain is too long or loops");
        uint8_t h[kMetaHeaderBytes];
        if (!chd->read_at(offset, h, sizeof h))
            return chd->fail(CHDERR_INVALID_FILE, "CHD metadata lies outside the file");
        const uint32_t entry_tag = be32(h);
        // Only the low 24 bits are the length; the top byte is masked off.
        const uint32_t length = be32(h + 4) & 0x00FFFFFF;
        const uint64_t next = be64(h + 8);
        // index counts down only on entries with the right tag, so index 2 passes over two matches
        // and takes the third.
        if (entry_tag == tag && index-- == 0) {
            // With out_length 0 nothing is copied and out may be null, which lets a caller ask for
            // the size first.
            const uint32_t n = length < out_length ? length : out_length;
            if (n > 0 && (!out || !chd->read_at(offset + kMetaHeaderBytes, out, n)))
                return chd->fail(CHDERR_INVALID_FILE, "CHD metadata lies outside the file");
            if (result_length) *result_length = length;
            chd->last_error.clear();
            return CHDERR_NONE;
        }
        offset = next;
    }
    return chd->fail(CHDERR_METADATA_NOT_FOUND, "CHD metadata entry not found");
}

ChdError chd_read(ChdFile* chd, uint32_t hunk, void* buffer) {
    if (!chd || !buffer) return CHDERR_INVALID_PARAMETER;
    ChdError err = chd->read_hunk(hunk, static_cast<uint8_t*>(buffer));
    if (err == CHDERR_NONE) chd->last_error.clear();
    return err;
}

// The reference follows the handle: later calls change the text and chd_close ends its life. A
// null handle gets a shared empty string.
const std::string& chd_last_error(const ChdFile* chd) {
    static const std::string none;
    return chd ? chd->last_error : none;
}

const char* chd_error_string(ChdError err) {
    switch (err) {
        case CHDERR_NONE: return "no error";
        case CHDERR_FILE_NOT_FOUND: return "file not found";
        case CHDERR_READ_ERROR: return "read error";
        case CHDERR_INVALID_FILE: return "invalid CHD file";
        case CHDERR_UNSUPPORTED_VERSION: return "unsupported CHD version";
        case CHDERR_REQUIRES_PARENT: return "CHD requires a parent";
        case CHDERR_UNSUPPORTED_FORMAT: return "unsupported CHD codec";
        case CHDERR_INVALID_PARAMETER: return "invalid parameter";
        case CHDERR_HUNK_OUT_OF_RANGE: return "hunk out of range";
        case CHDERR_DECOMPRESSION_ERROR: return "decompression error";
        case CHDERR_METADATA_NOT_FOUND: return "metadata not found";
    }
    return "unknown error";
}
