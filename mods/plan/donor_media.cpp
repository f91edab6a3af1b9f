// Donor media: a medium the player supplies (a plain file, a Nintendo 64
// ROM, a disc image) whose exact content a package expects. It is read in
// the form its format prescribes, checked, hashed and handed out as shared
// read-only bytes; nothing partial is ever handed out.
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "cdrom/image/reader/disc_image.h"
#include "config/shared/file_kind.h"
#include "mods/plan/plan.h"

namespace KestrelixV4 {

namespace {

// Media are loaded whole into memory, checked for structure, hashed and only then handed to the
// caller. The format decides the layout of the buffer: psx-mode2 gives 2336-byte records, psx-disc
// gives 2048-byte sectors, and an N64 ROM is brought to one byte order. The ISO lookup functions
// at the end work on the psx-mode2 layout alone, stepping over the 8 subheader bytes of each
// record. Failures inside verification, exceptions included, come back as false with a text.
constexpr int64_t kMode2Limit = 1051200000;  // 450000 sectors of 2336 bytes
constexpr int64_t kOtherLimit = 536870912;
// A raw sector without its 12 sync and 4 header bytes: 8 subheader bytes, then the data, which
// fills 2048 bytes in a Form 1 sector.
constexpr size_t kMode2Record = 2336;

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint32_t be32(const uint8_t* p) { return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24; }

// Uppercase digits are refused because the digest is later compared as plain text.
bool lowercase_sha(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool primary_descriptor(const uint8_t* d) { return d[0] == 1 && std::memcmp(d + 1, "CD001", 5) == 0 && d[6] == 1; }

// The data track's length: the whole image with fewer than two tracks,
// otherwise up to where track 2 begins (its pregap included).
uint32_t data_track_length(const DiscImage& image) {
    if (disc_image_track_count(&image) < 2) return disc_image_total_sectors(&image);
    return uint32_t(disc_image_track_first_lba(&image, 2));
}

// Starting at sector 0 lets the loops below use one counter both as disc address and as position
// in the buffer.
bool first_track_is_data_from_zero(const DiscImage& image) {
    return disc_image_track_count(&image) >= 1 && !(disc_image_track_type(&image, 1) & 1) &&
           disc_image_track_index1_lba(&image, 1) == 0;
}

// Ties the image's release to scope, so the many early returns and the exceptions in
// verify_donor_media still destroy it.
struct ImageHolder {
    DiscImage image;
    ImageHolder() { disc_image_init(&image); }
    ~ImageHolder() { disc_image_destroy(&image); }
};

}  // namespace

// Fills dest with 2048 bytes of user data or throws, so callers need a handler. The mode byte at
// 15 tells where the data starts: at 16 in Mode 1, at 24 in Mode 2 behind the subheader. If no raw
// sector can be read, the image's data-sector read is used instead.
void read_donor_volume_sector(DiscImage* image, uint32_t sector, uint8_t* dest) {
    uint8_t raw[kDiscRawBytes];
    if (disc_image_read_raw_sector(image, sector, raw)) {
        if (raw[15] == 1)
            std::memcpy(dest, raw + 16, 2048);
        else if (raw[15] == 2)
            std::memcpy(dest, raw + 24, 2048);
        else
            throw std::runtime_error("donor volume contains a non-data sector");
        return;
    }
    if (!disc_image_read_data_sector(image, sector, dest)) throw std::runtime_error("cannot read donor volume sector");
}

bool verify_donor_media(const std::string& path, const std::string& format, int64_t size, const std::string& sha256,
                        DonorMedia& out, std::string* error) {
    // Clearing first means a failed call cannot leave media from an earlier one in out.
    out.reset();
    if (error) error->clear();
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    const int64_t limit = format == "psx-mode2" ? kMode2Limit : kOtherLimit;
    // The limit is applied before the buffers are allocated, so a manifest cannot ask for an
    // arbitrarily large one.
    if (size < 1 || size > limit || !lowercase_sha(sha256)) return fail("invalid donor size or SHA-256");
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    try {
        if (format == "psx-mode2") {
            ImageHolder h;
            if (!disc_image_load(&h.image, path)) return fail("cannot open Mode-2 donor disc");
            const uint32_t n = data_track_length(h.image);
            // At least 17 sectors are needed because the volume descriptor read below sits in
            // sector 16.
            if (!first_track_is_data_from_zero(h.image) || n < 17 || int64_t(n) * int64_t(kMode2Record) != size)
                return fail("Mode-2 donor data-track size does not match");
            bytes->assign(size_t(size), 0);
            uint8_t raw[kDiscRawBytes];
            for (uint32_t s = 0; s < n; ++s) {
                // A Mode 2 subheader is stored as two identical 4-byte copies; a mismatch means
                // the bytes at 16 are not a real subheader.
                if (!disc_image_read_raw_sector(&h.image, s, raw) || raw[15] != 2 ||
                    std::memcmp(raw + 16, raw + 20, 4) != 0)
                    return fail("donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media");
                std::memcpy(bytes->data() + size_t(s) * kMode2Record, raw + 16, kMode2Record);
            }
            const uint8_t* d = bytes->data() + 16 * kMode2Record + 8;
            // ISO9660 stores numbers in both byte orders, so the two copies of the volume size
            // must agree, and it may not be smaller than the track. Bytes 128 to 131 are the block
            // size 2048 (0x0800), little-endian and then big-endian.
            if (!primary_descriptor(d) || le32(d + 80) != be32(d + 84) || le32(d + 80) < n ||
                !(d[128] == 0x00 && d[129] == 0x08 && d[130] == 0x08 && d[131] == 0x00))
                return fail("Mode-2 donor has an invalid ISO9660 volume");
        } else if (format == "psx-disc") {
            ImageHolder h;
            if (!disc_image_load(&h.image, path)) return fail("cannot open donor disc");
            uint8_t d[2048];
            read_donor_volume_sector(&h.image, 16, d);
            if (!primary_descriptor(d) || !(d[128] == 0x00 && d[129] == 0x08 && d[130] == 0x08 && d[131] == 0x00))
                return fail("donor disc is not a 2048-byte ISO9660 volume");
            const uint32_t n = data_track_length(h.image);
            if (!first_track_is_data_from_zero(h.image) || le32(d + 80) != be32(d + 84) || le32(d + 80) < n ||
                n < 17 || int64_t(n) * 2048 != size)
                return fail("donor data-track size does not match");
            bytes->assign(size_t(size), 0);
            for (uint32_t s = 0; s < n; ++s) read_donor_volume_sector(&h.image, s, bytes->data() + size_t(s) * 2048);
        } else if (format == "file" || format == "n64-rom") {
            std::error_code ec;
            const uintmax_t on_disk = std::filesystem::file_size(path, ec);
            if (ec) return fail(ec.message());
            if (on_disk != uintmax_t(size)) return fail("donor file size does not match");
            if (format == "n64-rom" && (size < 64 || size > 67108864 || size % 4 != 0))
                return fail("invalid N64 ROM size");
            std::ifstream in;
            open_input_stream(in, path);
            bytes->assign(size_t(size), 0);
            // The peek after the full read catches a file that has grown since its size was taken.
            if (!in || !in.read(reinterpret_cast<char*>(bytes->data()), size) || in.peek() != EOF)
                return fail("cannot read complete donor file");
            if (format == "n64-rom") {
                std::vector<uint8_t>& b = *bytes;
                // The first four bytes reveal the byte order, and 80 37 12 40 is already the
                // wanted one. Swapping pairs turns 37 80 40 12 into it, and reversing groups of
                // four does so for 40 12 37 80. The earlier check that the size is a multiple of 4
                // keeps both loops inside the buffer.
                if (b[0] == 0x80 && b[1] == 0x37 && b[2] == 0x12 && b[3] == 0x40) {
                } else if (b[0] == 0x37 && b[1] == 0x80 && b[2] == 0x40 && b[3] == 0x12) {
                    for (size_t i = 0; i < b.size(); i += 2) std::swap(b[i], b[i + 1]);
                } else if (b[0] == 0x40 && b[1] == 0x12 && b[2] == 0x37 && b[3] == 0x80) {
                    for (size_t i = 0; i < b.size(); i += 4) {
                        std::swap(b[i], b[i + 3]);
                        std::swap(b[i + 1], b[i + 2]);
                    }
                } else {
                    return fail("unrecognized N64 ROM byte order");
                }
            }
        } else {
            return fail("unsupported donor media format");
        }
    } catch (const std::bad_alloc&) {
        return fail("cannot read complete donor file");
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    // The hash is taken over the converted bytes, so an N64 ROM matches the same digest whichever
    // of the three byte orders its file uses.
    if (ModPackageManager::sha256_hex(*bytes) != sha256) return fail("donor SHA-256 does not match");
    out = std::move(bytes);
    return true;
}

namespace {

struct IsoEntry {
    uint32_t extent = 0, length = 0;
    bool directory = false;
};

bool record_inside(const std::vector<uint8_t>& donor, uint32_t extent, uint32_t length) {
    // Rounds up to whole sectors, so 2049 bytes take 2. The 64-bit arithmetic keeps a huge extent
    // from wrapping past the bounds check.
    const uint64_t sectors = (uint64_t(length) + 2047) / 2048;
    return (uint64_t(extent) + sectors) * kMode2Record <= donor.size();
}

}  // namespace

// Descends from the root directory one path element at a time, ignoring case and version suffixes.
// On failure out is left unchanged.
bool find_donor_iso_file(const std::vector<uint8_t>& donor, const std::string& path, DonorIsoFile& out) {
    // 39712 bytes are 17 records of 2336, the least that includes the descriptor in sector 16.
    if (donor.size() <= 39711 || donor.size() % kMode2Record != 0 || path.empty()) return false;
    const uint8_t* pvd = donor.data() + 16 * kMode2Record + 8;
    if (!primary_descriptor(pvd)) return false;
    IsoEntry current{le32(pvd + 156 + 2), le32(pvd + 156 + 10), true};
    std::string element;
    std::vector<std::string> elements;
    // The added slash flushes the last element. Empty elements vanish, so "data//file.bin" gives
    // DATA and FILE.BIN.
    for (char c : path + "/") {
        if (c == '/' || c == '\\') {
            if (!element.empty()) elements.push_back(element);
            element.clear();
        } else {
            element.push_back(char(std::toupper(static_cast<unsigned char>(c))));
        }
    }
    for (const std::string& want : elements) {
        // The 16 MiB cap bounds the scan and also keeps the 32-bit rounding below from
        // overflowing.
        if (want == "." || want == ".." || !current.directory || current.length > 16777216 ||
            !record_inside(donor, current.extent, current.length))
            return false;
        bool found = false;
        uint32_t left = current.length;
        const uint32_t sectors = (current.length + 2047) / 2048;
        for (uint32_t s = 0; s < sectors && !found; ++s) {
            const uint8_t* record = donor.data() + size_t(current.extent + s) * kMode2Record;
            // Submode bit 0x20 marks a Form 2 sector, which does not hold the 2048-byte data
            // layout that directories need.
            if (record[2] & 0x20) return false;
            const uint8_t* data = record + 8;
            const uint32_t limit = std::min<uint32_t>(left, 2048);
            for (uint32_t pos = 0; pos < limit;) {
                const uint8_t len = data[pos];
                // Directory records do not cross sectors; a zero length means the rest of this one
                // is padding, and the scan moves to the next.
                if (len == 0) break;
                // A record has 33 fixed bytes plus its name, so a 12-character name needs at least
                // 45. The length is checked against the limit before the name length at 32 is
                // read.
                if (len < 34 || pos + len > limit || len < 33u + data[pos + 32]) return false;
                std::string name(reinterpret_cast<const char*>(data + pos + 33), data[pos + 32]);
                name = name.substr(0, name.find(';'));
                for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
                if (name == want) {
                    if (le32(data + pos + 2) != be32(data + pos + 6) || le32(data + pos + 10) != be32(data + pos + 14))
                        return false;
                    current = {le32(data + pos + 2), le32(data + pos + 10), (data[pos + 25] & 2) != 0};
                    found = true;
                    break;
                }
                pos += len;
            }
            left -= limit;
        }
        if (!found) return false;
    }
    // A path made only of slashes ends here still at the root directory, and is refused like any
    // other directory.
    if (current.directory || current.length == 0 || !record_inside(donor, current.extent, current.length)) return false;
    out = {current.extent, current.length};
    return true;
}

bool read_donor_iso_file(const std::vector<uint8_t>& donor, const std::string& path, std::vector<uint8_t>& out) {
    out.clear();
    DonorIsoFile file;
    if (!find_donor_iso_file(donor, path, file) || file.size > 16777216) return false;
    std::vector<uint8_t> bytes;
    for (uint32_t piece = 0; piece * 2048u < file.size; ++piece) {
        const uint8_t* record = donor.data() + size_t(file.first_sector + piece) * kMode2Record;
        // The lookup checked only directory sectors, so the file's own sectors are tested for Form
        // 2 here.
        if (record[2] & 0x20) return false;
        // The last piece may be short: 5000 bytes are copied as 2048, 2048 and 904.
        const uint32_t n = std::min<uint32_t>(2048, file.size - piece * 2048);
        bytes.insert(bytes.end(), record + 8, record + 8 + n);
    }
    out = std::move(bytes);
    return true;
}

}  // namespace KestrelixV4
