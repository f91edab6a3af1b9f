/*
 * Finds files on an ISO9660 disc and copies their contents out, through two separate paths. The
 * short path parses a directory into a list of entries, matches the wanted name against that list
 * and then copies the file sector by sector. The full path starts at the volume descriptor in
 * sector 16 and scans one directory per path component, carrying forward only the extent and type
 * of the record it matched. Both compare names in upper case and share the helpers that decode raw
 * directory records. Nothing is cached between calls, so each lookup reads the directories again.
 */
#include "cdrom/image/access/iso9660.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "cdrom/image/access/disc_feed.h"
#include "cdrom/image/access/disc_hooks.h"
#include "cdrom/image/reader/disc_image.h"

namespace {

// Builds the value byte by byte, so p needs no alignment and the host's byte order does not
// matter. ISO9660 stores record numbers twice, little-endian first, which is why callers point at
// the first copy.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Turns the identifier at byte 33 into a name, so "FOO.TXT;1" gives "FOO.TXT". The length in byte
// 32 is taken as it is: callers check beforehand that the identifier fits in the record.
std::string record_name(const uint8_t* record) {
    const uint8_t n = record[32];
    const char* id = reinterpret_cast<const char*>(record + 33);
    if (n == 1 && id[0] == 0) return ".";
    if (n == 1 && id[0] == 1) return "..";
    std::string name(id, n);
    size_t semi = name.find(';');
    if (semi != std::string::npos) name.resize(semi);
    return name;
}

constexpr uint32_t kDirRecordMin = 33;  // fixed part of a directory record

// The session's disc edits on a sector the lookups read, when mods are there.
void apply_edits(uint32_t lba, int raw, uint8_t* buffer, size_t length) {
    if (disc_mod_hooks) disc_mod_hooks->apply_edits(lba, raw, buffer, length);
}

}  // namespace

bool disc_parse_dir_record(const uint8_t* record, DiscDirEntry* out) {
    if (!record || !out) return false;
    // Needs the fixed 33 bytes and a non-empty identifier. Whether the identifier fits in the
    // record is for the caller to check, as disc_list_dir does.
    if (record[0] <= 32 || record[32] == 0) return false;
    out->name = record_name(record);
    out->lba = le32(record + 2);
    out->size = le32(record + 10);
    out->is_dir = (record[25] & 0x02) != 0;
    return true;
}

std::vector<DiscDirEntry> disc_list_dir(DiscImage* image, uint32_t lba, uint32_t size) {
    std::vector<DiscDirEntry> out;
    if (!disc_image_is_open(image) || size == 0 || lba == 0) return out;
    // Rounds up to whole sectors: with 2048-byte sectors, a size of 2049 gives 2. The sum is done
    // in 64 bits because a size near the 32-bit limit would wrap.
    const uint64_t sectors = (uint64_t(size) + kDiscDataBytes - 1) / kDiscDataBytes;
    // A directory running past the end of the disc cannot be read (a read
    // would fail); checking first keeps a damaged size from asking for
    // gigabytes of buffer.
    if (uint64_t(lba) + sectors > uint64_t(disc_image_total_sectors(image))) return out;
    std::vector<uint8_t> buf(size_t(sectors) * kDiscDataBytes);
    // One unreadable sector discards the whole listing, so callers get either every sector's
    // records or an empty list.
    for (uint64_t i = 0; i < sectors; ++i)
        if (!disc_image_read_data_sector(image, uint32_t(lba + i), &buf[size_t(i) * kDiscDataBytes])) return {};
    size_t off = 0;
    while (off < size) {
        const uint8_t len = buf[off];
        // Records do not cross sector boundaries, so a zero length means padding up to the next
        // sector: at offset 2000 the scan resumes at 2048. A zero right at a sector start ends the
        // listing, and also stops the loop from standing still.
        if (len == 0) {
            if (off % kDiscDataBytes == 0) break;
            off = (off / kDiscDataBytes + 1) * kDiscDataBytes;
            continue;
        }
        // Measured against the buffer, which is rounded up to whole sectors, so a last record may
        // reach past size. It must come before the next test, which reads byte 32 of the record.
        if (off + len > buf.size()) break;
        // Too short, no identifier, or an identifier longer than the record:
        // skipped.
        if (len < kDirRecordMin || buf[off + 32] == 0 || kDirRecordMin + buf[off + 32] > len) {
            off += len;
            continue;
        }
        DiscDirEntry e;
        if (disc_parse_dir_record(&buf[off], &e) && e.name != "." && e.name != "..") out.push_back(e);
        off += len;
    }
    return out;
}

std::vector<DiscDirEntry> disc_list_top_dir(DiscImage* image, const std::string& name) {
    if (!disc_image_is_open(image)) return {};
    if (name.empty()) return disc_list_dir(image, image->root_dir_lba, image->root_dir_size);
    const std::string wanted = upper(name);
    // A folder whose record gives size 0 is still read as one sector, since disc_list_dir returns
    // nothing for size 0.
    for (const DiscDirEntry& e : disc_list_dir(image, image->root_dir_lba, image->root_dir_size))
        if (e.is_dir && upper(e.name) == wanted) return disc_list_dir(image, e.lba, e.size ? e.size : kDiscDataBytes);
    return {};
}

// Splits at the first '/' only, or at the first '\\' when there is no '/'. "A/B/C" therefore looks
// in folder A for an entry called "B/C", while "/FOO" has an empty folder part and searches the
// root.
bool disc_find_entry(DiscImage* image, const std::string& path, DiscDirEntry* out) {
    if (!disc_image_is_open(image) || !out) return false;
    size_t sep = path.find('/');
    if (sep == std::string::npos) sep = path.find('\\');
    std::vector<DiscDirEntry> list;
    std::string rest;
    if (sep == std::string::npos) {
        list = disc_list_top_dir(image, "");
        rest = path;
    } else {
        list = disc_list_top_dir(image, path.substr(0, sep));
        rest = path.substr(sep + 1);
    }
    const std::string wanted = upper(rest);
    for (const DiscDirEntry& e : list) {
        if (upper(e.name) == wanted) {
            *out = e;
            return true;
        }
    }
    return false;
}

// Returns the number of bytes copied, which is less than the file size when max_bytes is smaller
// or a sector read fails part way.
size_t disc_read_file(DiscImage* image, const std::string& path, uint8_t* dest, size_t max_bytes) {
    if (!dest) return 0;
    DiscDirEntry e;
    if (!disc_find_entry(image, path, &e)) return 0;
    const size_t n = std::min<size_t>(max_bytes, e.size);
    size_t copied = 0;
    // Reads go through this buffer because each one delivers a whole sector, while dest may have
    // room for only part of the last: 5000 bytes are copied as 2048, 2048 and 904.
    uint8_t sector[kDiscDataBytes];
    for (uint64_t i = 0; copied < n; ++i) {
        const uint64_t lba = uint64_t(e.lba) + i;
        if (lba > UINT32_MAX || !disc_image_read_data_sector(image, uint32_t(lba), sector)) break;
        const size_t k = std::min<size_t>(kDiscDataBytes, n - copied);
        std::memcpy(dest + copied, sector, k);
        copied += k;
    }
    return copied;
}

// Gives 0 both for a missing file and for an empty one; disc_find_entry tells them apart.
uint32_t disc_file_size(DiscImage* image, const std::string& path) {
    DiscDirEntry e;
    return disc_find_entry(image, path, &e) ? e.size : 0;
}

// Tries the feed, then the raw sector, then the plain data sector, and applies edits to whichever
// answered. dest may already be written when the result is false.
bool read_disc_sector(DiscImage* image, uint32_t lba, uint8_t* dest) {
    if (!dest) return false;
    bool ok = false;
    if (disc_feed_read_any(lba, 0, dest, kDiscDataBytes)) {
        apply_edits(lba, 0, dest, kDiscDataBytes);
        ok = true;
    } else {
        uint8_t raw[kDiscRawBytes];
        if (disc_image_read_raw_sector(image, lba, raw)) {
            const uint8_t mode = raw[15];
            // Byte 15 is the sector mode, and bit 0x20 of byte 18 marks Mode 2 Form 2, which has
            // no 2048-byte data area. Such a sector fails here without trying the data read below.
            if (!(mode == 1 || (mode == 2 && (raw[18] & 0x20) == 0))) return false;
            apply_edits(lba, 1, raw, kDiscRawBytes);
            // User data follows the 16-byte sync and header in Mode 1, and a further 8 subheader
            // bytes in Mode 2.
            std::memcpy(dest, raw + (mode == 1 ? 16 : 24), kDiscDataBytes);
            if (mode == 1) apply_edits(lba, 0, dest, kDiscDataBytes);
            ok = true;
        } else if (disc_image_read_data_sector(image, lba, dest)) {
            apply_edits(lba, 0, dest, kDiscDataBytes);
            ok = true;
        }
    }
    if (!ok) return false;
    return !(disc_mod_hooks && disc_mod_hooks->overlay_disabled());
}

// The outputs are written only on success. An empty path, or one made only of separators, yields
// the root directory with record position 0.
bool iso9660_lookup_path(DiscImage* image, const std::string& path, uint32_t* lba, uint32_t* size,
                         bool* is_dir, uint64_t* record_position) {
    if (!lba || !size || !is_dir) return false;
    uint8_t sector[kDiscDataBytes];
    if (!read_disc_sector(image, 16, sector)) return false;
    if (sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0) return false;
    // The root directory's own record is embedded in the volume descriptor at byte 156, with its
    // extent at +2 and its size at +10.
    uint32_t cur_lba = le32(sector + 156 + 2);
    uint32_t cur_size = le32(sector + 156 + 10);
    bool cur_dir = true;
    uint64_t cur_pos = 0;

    size_t pos = 0;
    // The bound includes path.size() so that an empty last component is visited too; it is then
    // skipped, which makes "A/" equal to "A".
    while (pos <= path.size()) {
        size_t end = path.find_first_of("/\\", pos);
        if (end == std::string::npos) end = path.size();
        const std::string component = upper(path.substr(pos, end - pos));
        pos = end + 1;
        if (component.empty()) continue;
        if (!cur_dir) return false;
        const uint64_t sectors = (uint64_t(cur_size) + kDiscDataBytes - 1) / kDiscDataBytes;
        if (sectors == 0) return false;
        bool found = false;
        for (uint64_t s = 0; s < sectors && !found; ++s) {
            const uint64_t sector_lba = uint64_t(cur_lba) + s;
            if (sector_lba > UINT32_MAX || !read_disc_sector(image, uint32_t(sector_lba), sector)) return false;
            uint32_t off = 0;
            while (off < kDiscDataBytes) {
                const uint8_t len = sector[off];
                // Ends this sector only; the outer loop goes on with the directory's next one.
                if (len == 0) break;
                // A malformed record fails the whole lookup, whereas disc_list_dir skips it. The
                // length tests come first so that byte 32 is read only inside the sector.
                if (len <= kDirRecordMin || off + len > kDiscDataBytes ||
                    len < kDirRecordMin + sector[off + 32])
                    return false;
                const uint8_t* rec = sector + off;
                std::string name;
                const uint8_t n = rec[32];
                // The "." and ".." records keep an empty name, which cannot equal a component
                // because empty components were skipped above.
                if (!(n == 1 && (rec[33] == 0 || rec[33] == 1))) name = upper(record_name(rec));
                if (name == component) {
                    cur_lba = le32(rec + 2);
                    cur_size = le32(rec + 10);
                    cur_dir = (rec[25] & 0x02) != 0;
                    // Byte position of the record counted in data sectors: sector 20, offset 100
                    // gives 20 * 2048 + 100 = 41060.
                    cur_pos = sector_lba * kDiscDataBytes + off;
                    found = true;
                    break;
                }
                off += len;
            }
        }
        if (!found) return false;
    }
    *lba = cur_lba;
    *size = cur_size;
    *is_dir = cur_dir;
    if (record_position) *record_position = cur_pos;
    return true;
}
