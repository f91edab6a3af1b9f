// The resident pack in memory, its builder, the pack file's layout and its
// checked reading, and the read-only queries.
#include "modhost/resident/resident_pack.h"
#include "config/shared/file_kind.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "config/shared/checksum.h"

namespace {

constexpr char kMagic[8] = {'P', 'S', 'X', 'R', 'E', 'S', '0', '1'};
// These sizes must agree with what table_bytes writes: a file record is five 32-bit words (20), a
// derived record 4+4+16+4 (28), a blob record 8+4+4+32 (48).
constexpr uint64_t kFileRecordBytes = 20, kDerivedRecordBytes = 28, kBlobRecordBytes = 48;

// Writes the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The top byte is widened to unsigned before its shift; as a plain int, a value of 0x80 or more
// would run into the sign bit.
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint64_t get64(const uint8_t* p) { return get32(p) | uint64_t(get32(p + 4)) << 32; }

// A zero-byte read succeeds without touching the stream, so an empty vector's null data pointer
// never reaches fread.
bool read_exact(std::FILE* in, void* dest, uint64_t size) {
    return size == 0 || std::fread(dest, 1, size_t(size), in) == size_t(size);
}

}  // namespace

// Both storage forms report the same size, because logical_size includes the alignment padding
// that the separate buffers do not hold.
uint64_t resident_pack_data_size(const ResidentPack& pack) {
    return pack.buffer_mode ? pack.logical_size : pack.data.size();
}

// In buffer mode, buffers runs parallel to blobs and shares its index. Otherwise the result points
// into the joined data, and a later append may move it.
const uint8_t* resident_pack_blob_bytes(const ResidentPack& pack, uint32_t blob) {
    if (blob >= pack.blobs.size()) return nullptr;
    if (pack.buffer_mode) return blob < pack.buffers.size() ? pack.buffers[blob].data() : nullptr;
    return pack.data.data() + pack.blobs[blob].offset;
}

// Stores bytes once per content and returns the blob number. A supplied digest is used as it is,
// so it must be the SHA-256 of these bytes. When the content is already present, take is left
// untouched.
uint32_t append_resident_pack_entry(ResidentPackBuilder& builder, const uint8_t* bytes, uint32_t size,
                                    const uint8_t* digest, std::vector<uint8_t>* take) {
    std::array<uint8_t, 32> d{};
    if (digest)
        std::memcpy(d.data(), digest, 32);
    else
        sha256_oneshot(bytes, size, d.data());
    auto found = builder.digests.find(d);
    if (found != builder.digests.end()) return found->second;
    ResidentPack& pack = *builder.pack;
    // Rounds up to a multiple of 16: after 100 bytes the next blob starts at 112.
    const uint64_t offset = (resident_pack_data_size(pack) + 15) & ~uint64_t(15);
    // Thrown before anything is changed, so the pack and the digest map stay as they were.
    if (offset + size > kResidentPackLimit) throw std::length_error("pack size limit");
    if (pack.buffer_mode) {
        // Moving the caller's vector avoids a copy. It must hold the same size bytes that were
        // described, since the record and the writer rely on size.
        if (take) {
            pack.buffers.push_back(std::move(*take));
            take->clear();
        } else if (size == 0) {
            // One dummy byte gives an empty blob a non-null address, as null means failure to
            // callers. Its record still says size 0.
            pack.buffers.push_back(std::vector<uint8_t>(1, 0));
        } else {
            pack.buffers.emplace_back(bytes, bytes + size);
        }
        pack.logical_size = offset + size;
    } else {
        // Fills the alignment gap with zeros before the new bytes are added.
        pack.data.resize(size_t(offset), 0);
        if (size) pack.data.insert(pack.data.end(), bytes, bytes + size);
    }
    ResidentBlobRecord record;
    record.offset = offset;
    record.size = size;
    std::memcpy(record.digest, d.data(), 32);
    pack.blobs.push_back(record);
    const uint32_t number = uint32_t(pack.blobs.size() - 1);
    builder.digests.emplace(d, number);
    return number;
}

// Adds a derived record for an existing file and returns 1, or 0 on failure. Identical bytes share
// one blob but still get their own record. An exception from the append becomes builder->error, so
// it does not reach the caller.
int add_resident_derived_blob(ResidentPackBuilder* builder, uint32_t file, uint32_t tag, const uint8_t* descriptor,
                              const uint8_t* bytes, uint32_t size) {
    if (!builder || !builder->pack || file >= builder->file_count || (!bytes && size > 0)) return 0;
    uint32_t blob = 0;
    try {
        blob = append_resident_pack_entry(*builder, bytes, size);
    } catch (const std::exception& e) {
        builder->error = e.what();
        return 0;
    }
    ResidentDerivedRecord record;
    record.file = file;
    record.tag = tag;
    if (descriptor) std::memcpy(record.descriptor, descriptor, 16);
    record.blob = blob;
    builder->pack->derived.push_back(record);
    return 1;
}

// Rebuilds what is computed from the file records: the LBA index used by resident_pack_find_sector
// and the count of files whose matched is 0. Call it again after files change. The stable sort
// keeps files with equal LBAs in their original order.
void finalize_resident_pack(ResidentPack* pack) {
    if (!pack) return;
    pack->lba_order.resize(pack->files.size());
    for (uint32_t i = 0; i < pack->lba_order.size(); ++i) pack->lba_order[i] = i;
    std::stable_sort(pack->lba_order.begin(), pack->lba_order.end(),
                     [&](uint32_t a, uint32_t b) { return pack->files[a].lba < pack->files[b].lba; });
    pack->modified = 0;
    for (const ResidentFileRecord& f : pack->files) pack->modified += f.matched == 0 ? 1 : 0;
}

namespace {

// Header and records, the table digest excluded.
std::vector<uint8_t> table_bytes(const ResidentPack& pack, const uint8_t key[32]) {
    // The header places the format number at byte 8, the three counts at 12, 16 and 20, the key at
    // 24 and the data size at 56. read_resident_pack reads these same offsets, so both must change
    // together.
    std::vector<uint8_t> out(kMagic, kMagic + 8);
    put32(out, 1);
    put32(out, uint32_t(pack.files.size()));
    put32(out, uint32_t(pack.derived.size()));
    put32(out, uint32_t(pack.blobs.size()));
    out.insert(out.end(), key, key + 32);
    put64(out, resident_pack_data_size(pack));
    for (const ResidentFileRecord& f : pack.files) {
        put32(out, f.lba);
        put32(out, f.size);
        put32(out, f.length);
        put32(out, f.matched);
        put32(out, f.blob);
    }
    for (const ResidentDerivedRecord& d : pack.derived) {
        put32(out, d.file);
        put32(out, d.tag);
        out.insert(out.end(), d.descriptor, d.descriptor + 16);
        put32(out, d.blob);
    }
    for (const ResidentBlobRecord& b : pack.blobs) {
        put64(out, b.offset);
        put32(out, b.size);
        // A zero word keeps the digest at byte 16 of the record; the reader skips it.
        put32(out, 0);
        out.insert(out.end(), b.digest, b.digest + 32);
    }
    return out;
}

}  // namespace

// Writes the table, its SHA-256, then the data. On false the stream may already hold part of the
// pack.
bool write_resident_pack(std::FILE* out, const ResidentPack& pack, const uint8_t key[32]) {
    if (!out) return false;
    std::vector<uint8_t> table = table_bytes(pack, key);
    uint8_t digest[32];
    sha256_oneshot(table.data(), table.size(), digest);
    table.insert(table.end(), digest, digest + 32);
    if (std::fwrite(table.data(), 1, table.size(), out) != table.size()) return false;
    if (!pack.buffer_mode) return pack.data.empty() || std::fwrite(pack.data.data(), 1, pack.data.size(), out) == pack.data.size();
    // Buffers carry no padding, so the gaps are written here and the file matches the joined form.
    // With a 100-byte blob followed by one at 112, 12 zeros go between them.
    static const uint8_t zeros[16] = {};
    uint64_t at = 0;
    for (size_t b = 0; b < pack.blobs.size(); ++b) {
        const ResidentBlobRecord& r = pack.blobs[b];
        // Blobs must be in rising order without overlap; the first test also keeps the subtraction
        // from wrapping.
        if (r.offset < at || r.offset - at > sizeof zeros) return false;
        if (std::fwrite(zeros, 1, size_t(r.offset - at), out) != size_t(r.offset - at)) return false;
        if (r.size && std::fwrite(pack.buffers[b].data(), 1, r.size, out) != r.size) return false;
        at = r.offset + r.size;
    }
    return true;
}

// Expects the stream at the start of the pack and size to be its full length. Checks go from
// header to table digest, record ranges and blob digests, and any failure returns null, so a
// caller never sees a partly read pack.
std::unique_ptr<ResidentPack> read_resident_pack(std::FILE* in, uint64_t size, const uint8_t key[32],
                                                 uint32_t file_count) {
    if (!in || size < kResidentHeaderBytes || size > kResidentPackLimit) return nullptr;
    uint8_t header[kResidentHeaderBytes];
    if (!read_exact(in, header, sizeof header)) return nullptr;
    if (std::memcmp(header, kMagic, 8) != 0 || get32(header + 8) != 1) return nullptr;
    const uint64_t f = get32(header + 12), d = get32(header + 16), b = get32(header + 20);
    if (f != file_count || std::memcmp(header + 24, key, 32) != 0) return nullptr;
    const uint64_t s = get64(header + 56);
    // Every term is bounded before the sum: the counts are 32-bit, so the
    // record bytes stay far below 2^64, and S is held to the 2 GiB limit.
    if (s > kResidentPackLimit) return nullptr;
    const uint64_t records = kFileRecordBytes * f + kDerivedRecordBytes * d + kBlobRecordBytes * b;
    // The size must match exactly, so a short file or trailing bytes are refused. As size is
    // already limited, this also bounds the record counts before memory is reserved for them. Two
    // files, one derived record and three blobs take 40+28+144 = 212 record bytes.
    if (kResidentHeaderBytes + records + 32 + s != size) return nullptr;

    // The header goes back in front of the records because the stored digest covers both.
    std::vector<uint8_t> table(header, header + sizeof header);
    table.resize(size_t(kResidentHeaderBytes + records));
    uint8_t stored_digest[32];
    if (!read_exact(in, table.data() + kResidentHeaderBytes, records) || !read_exact(in, stored_digest, 32))
        return nullptr;
    uint8_t digest[32];
    sha256_oneshot(table.data(), table.size(), digest);
    if (std::memcmp(digest, stored_digest, 32) != 0) return nullptr;

    auto pack = std::make_unique<ResidentPack>();
    const uint8_t* p = table.data() + kResidentHeaderBytes;
    pack->files.resize(size_t(f));
    for (ResidentFileRecord& r : pack->files) {
        r = {get32(p), get32(p + 4), get32(p + 8), get32(p + 12), get32(p + 16)};
        p += kFileRecordBytes;
    }
    pack->derived.resize(size_t(d));
    for (ResidentDerivedRecord& r : pack->derived) {
        r.file = get32(p);
        r.tag = get32(p + 4);
        std::memcpy(r.descriptor, p + 8, 16);
        r.blob = get32(p + 24);
        p += kDerivedRecordBytes;
    }
    pack->blobs.resize(size_t(b));
    for (ResidentBlobRecord& r : pack->blobs) {
        r.offset = get64(p);
        r.size = get32(p + 8);
        std::memcpy(r.digest, p + 16, 32);
        p += kBlobRecordBytes;
        // Comparing the size with what remains after the offset avoids a sum that could wrap.
        if (r.offset > s || s - r.offset < r.size) return nullptr;
    }
    for (const ResidentFileRecord& r : pack->files) {
        if (r.blob >= b || pack->blobs[r.blob].size != r.length) return nullptr;
        // The length must be the size rounded up to whole 2048-byte sectors: 5000 bytes need 6144.
        // An empty file has length 0.
        if (r.length % 2048 != 0 || r.length < r.size || r.length - r.size > 2047) return nullptr;
    }
    for (const ResidentDerivedRecord& r : pack->derived)
        if (r.blob >= b || r.file >= f) return nullptr;
    pack->data.resize(size_t(s));
    if (!read_exact(in, pack->data.data(), s)) return nullptr;
    // The ranges were checked above, so each hash stays inside the data.
    for (const ResidentBlobRecord& r : pack->blobs) {
        sha256_oneshot(pack->data.data() + r.offset, r.size, digest);
        if (std::memcmp(digest, r.digest, 32) != 0) return nullptr;
    }
    // The sector index is not stored in the file and has to be rebuilt before lookups work.
    finalize_resident_pack(pack.get());
    return pack;
}

std::unique_ptr<ResidentPack> read_resident_pack_file(const std::string& path, const uint8_t key[32],
                                                      uint32_t file_count) {
    std::FILE* in = fopen_input_file(path.c_str());
    if (!in) return nullptr;
    std::unique_ptr<ResidentPack> pack;
    if (std::fseek(in, 0, SEEK_END) == 0) {
        const long end = std::ftell(in);
        // ftell reports failure as -1, so the sign is tested before the cast. The rewind is needed
        // because the reader starts at the current position.
        if (end >= 0 && std::fseek(in, 0, SEEK_SET) == 0) pack = read_resident_pack(in, uint64_t(end), key, file_count);
    }
    std::fclose(in);
    return pack;
}

// ---- queries ----

uint32_t resident_pack_file_count(const ResidentPack* pack) { return pack ? uint32_t(pack->files.size()) : 0; }

// Gives the file's bytes, owned by the pack, with its exact size and its sector-padded length. The
// outputs are written only when the index is valid.
const uint8_t* resident_pack_file(const ResidentPack* pack, uint32_t file, uint32_t* size, uint32_t* length) {
    if (!pack || file >= pack->files.size()) return nullptr;
    const ResidentFileRecord& r = pack->files[file];
    if (size) *size = r.size;
    if (length) *length = r.length;
    return resident_pack_blob_bytes(*pack, r.blob);
}

// Zero also stands for a null pack or a bad index, so callers that must tell these apart should
// check the file count first.
uint32_t resident_pack_file_lba(const ResidentPack* pack, uint32_t file) {
    return pack && file < pack->files.size() ? pack->files[file].lba : 0;
}

uint32_t resident_pack_file_matched(const ResidentPack* pack, uint32_t file) {
    return pack && file < pack->files.size() ? pack->files[file].matched : 0;
}

uint32_t resident_pack_modified_count(const ResidentPack* pack) { return pack ? pack->modified : 0; }

// Finds bytes by disc sector. With files at LBA 100 and 200, sector 203 selects the second at
// offset 3 * 2048 = 6144. The request must fit within that one file; it does not continue into the
// next.
const uint8_t* resident_pack_find_sector(const ResidentPack* pack, uint32_t lba, uint32_t bytes, uint32_t* file) {
    if (!pack || pack->lba_order.empty()) return nullptr;
    // The last file (in LBA order) whose first sector is not above lba.
    auto it = std::upper_bound(pack->lba_order.begin(), pack->lba_order.end(), lba,
                               [&](uint32_t want, uint32_t index) { return want < pack->files[index].lba; });
    // The sector lies before the first file.
    if (it == pack->lba_order.begin()) return nullptr;
    const uint32_t index = *(it - 1);
    const ResidentFileRecord& r = pack->files[index];
    // Widened first, as a large sector distance times 2048 would overflow 32 bits.
    const uint64_t offset = uint64_t(lba - r.lba) * 2048;
    // The first test catches sectors in the gap after a file and keeps the subtraction from
    // wrapping.
    if (offset > r.length || r.length - offset < bytes) return nullptr;
    const uint8_t* base = resident_pack_blob_bytes(*pack, r.blob);
    if (!base) return nullptr;
    if (file) *file = index;
    return base + offset;
}

uint32_t resident_pack_derived_count(const ResidentPack* pack) { return pack ? uint32_t(pack->derived.size()) : 0; }

// Each output is optional, but descriptor needs room for 16 bytes. If the blob number is out of
// range, size becomes 0 and the result is null.
const uint8_t* resident_pack_derived(const ResidentPack* pack, uint32_t index, uint32_t* file, uint32_t* tag,
                                     uint8_t* descriptor, uint32_t* size) {
    if (!pack || index >= pack->derived.size()) return nullptr;
    const ResidentDerivedRecord& r = pack->derived[index];
    if (file) *file = r.file;
    if (tag) *tag = r.tag;
    if (descriptor) std::memcpy(descriptor, r.descriptor, 16);
    if (size) *size = r.blob < pack->blobs.size() ? pack->blobs[r.blob].size : 0;
    return resident_pack_blob_bytes(*pack, r.blob);
}
