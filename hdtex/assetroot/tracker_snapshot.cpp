// The upload tracker as a self-contained byte string, for save states and
// for carrying tracking over when a pack is reopened. Every count and size
// is bounded; a damaged snapshot is refused whole.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <unordered_set>

#include "hdtex/assetroot/asset_root.h"

namespace {

// Writes the tracked uploads to a byte string and reads them back. The layout is a header with the
// next serial and the upload count, then for each upload a fixed entry followed by its parts, in
// little-endian order. Snapshot tests the uploads against the limits before writing; check and
// restore share one parser, which works on local data and hands over its results after the last
// test. A refused snapshot therefore leaves the set as it was.
constexpr uint32_t kMagic = 0x31544448;  // "HDT1"
// The sizes must follow the fields: 4+4+8+4+4 for the header, 8+4+2+2+4 for an entry, six 16-bit
// values for a part.
constexpr size_t kHeaderBytes = 24, kEntryBytes = 20, kPartBytes = 12;

// A part must lie within the 1024 x 512 VRAM and come from within its upload: x 1000 with width 24
// ends at 1024 and passes, width 25 does not.
bool part_valid(const UploadPart& p, uint32_t upload_width, uint32_t upload_height) {
  if (p.width <= 0 || p.height <= 0 || p.x < 0 || p.y < 0 || p.x > 1023 || p.y > 511) return false;
  if (p.x + p.width > 1024 || p.y + p.height > 512) return false;
  // Negative offsets are ruled out before the casts below, which would turn them into large
  // unsigned numbers.
  if (p.src_x < 0 || p.src_y < 0) return false;
  return static_cast<uint32_t>(p.src_x) < upload_width && static_cast<uint32_t>(p.src_y) < upload_height &&
         static_cast<uint32_t>(p.src_x + p.width) <= upload_width &&
         static_cast<uint32_t>(p.src_y + p.height) <= upload_height;
}

// Edges are half-open, so a part at x 0 with width 64 merely touches one at x 64.
bool parts_overlap(const UploadPart& a, const UploadPart& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// A cursor over the snapshot bytes; get leaves it in place when too few bytes remain.
struct Reader {
  const uint8_t* p;
  size_t left;
  template <typename T>
  bool get(T* v) {
    if (left < sizeof(T)) return false;
    T value = 0;
    // Built by shifts, so host byte order and alignment do not matter: 34 12 reads as 0x1234.
    for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
    *v = value;
    p += sizeof(T);
    left -= sizeof(T);
    return true;
  }
};

template <typename T>
void put(std::vector<uint8_t>& out, T v) {
  // The mirror of Reader::get: lowest byte first, as many bytes as the type has.
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
}

// Parses the whole snapshot; fills `entries` and `next_serial` when given.
bool parse(const uint8_t* bytes, size_t size, std::vector<UploadEntry>* entries, uint64_t* next_serial) {
  if (bytes == nullptr || size < kHeaderBytes || size > kSnapshotMaxBytes) return false;
  Reader r{bytes, size};
  uint32_t magic = 0, version = 0, count = 0, reserved = 0;
  uint64_t next = 0;
  // The results can go unchecked because the size was tested against the header length above.
  r.get(&magic), r.get(&version), r.get(&next), r.get(&count), r.get(&reserved);
  if (magic != kMagic || version != 1 || next == 0 || reserved != 0 || count > kSnapshotMaxEntries) return false;
  std::vector<UploadEntry> parsed;
  std::unordered_set<uint64_t> seen;
  uint64_t total_parts = 0, largest = 0;
  for (uint32_t i = 0; i < count; ++i) {
    UploadEntry e;
    uint32_t part_count = 0;
    // One test covers the five reads that follow.
    if (r.left < kEntryBytes) return false;
    r.get(&e.serial), r.get(&e.crc), r.get(&e.upload_width), r.get(&e.upload_height), r.get(&part_count);
    if (e.serial == 0 || e.upload_width < 1 || e.upload_width > 1024 || e.upload_height < 1 ||
        e.upload_height > 512 || part_count == 0 || total_parts + part_count > kSnapshotMaxParts)
      return false;
    total_parts += part_count;
    // Compares the claimed parts with the bytes left before reading them; the 64-bit product
    // cannot wrap.
    if (static_cast<uint64_t>(part_count) * kPartBytes > r.left) return false;
    for (uint32_t k = 0; k < part_count; ++k) {
      uint16_t v[6];
      for (uint16_t& value : v)
        if (!r.get(&value)) return false;
      const UploadPart part{v[0], v[1], v[2], v[3], v[4], v[5]};
      if (!part_valid(part, e.upload_width, e.upload_height)) return false;
      for (const UploadPart& earlier : e.parts)
        if (parts_overlap(part, earlier)) return false;
      e.parts.push_back(part);
      // The bounding rectangle is not stored but rebuilt from the parts; width 0 marks that none
      // has been added yet.
      if (e.rect_width == 0) {
        e.rect_x = part.x, e.rect_y = part.y, e.rect_width = part.width, e.rect_height = part.height;
      } else {
        // The far edges are taken before rect_x and rect_y move, as they depend on the old values:
        // x 0 width 64 joined with x 100 width 28 gives width 128.
        const uint32_t x1 = std::max<uint32_t>(e.rect_x + e.rect_width, part.x + part.width);
        const uint32_t y1 = std::max<uint32_t>(e.rect_y + e.rect_height, part.y + part.height);
        e.rect_x = std::min<uint32_t>(e.rect_x, part.x), e.rect_y = std::min<uint32_t>(e.rect_y, part.y);
        e.rect_width = x1 - e.rect_x, e.rect_height = y1 - e.rect_y;
      }
    }
    // Serials identify uploads in the index, so a repeated one is refused.
    if (!seen.insert(e.serial).second) return false;
    largest = std::max(largest, e.serial);
    if (entries != nullptr) parsed.push_back(std::move(e));
  }
  // Trailing bytes are refused, and the next serial must lie above those in use so that a new
  // upload cannot repeat one.
  if (r.left != 0 || largest >= next) return false;
  if (entries != nullptr) *entries = std::move(parsed);
  if (next_serial != nullptr) *next_serial = next;
  return true;
}

}  // namespace

// On true the caller owns a malloc buffer and releases it with free; otherwise the outputs that
// were given are null and 0. A null set yields a valid empty snapshot of 24 bytes with next serial
// 1.
bool hdtex_tracker_snapshot(const AssetRootSet* set, uint8_t** out_bytes, size_t* out_size) {
  if (out_bytes != nullptr) *out_bytes = nullptr;
  if (out_size != nullptr) *out_size = 0;
  if (out_bytes == nullptr || out_size == nullptr) return false;
  try {
    const uint64_t next = set != nullptr ? set->next_serial : 1;
    if (next == 0) return false;
    const std::vector<UploadEntry> none;
    const std::vector<UploadEntry>& uploads = set != nullptr ? set->uploads : none;
    if (uploads.size() > kSnapshotMaxEntries) return false;
    uint64_t parts = 0;
    for (const UploadEntry& e : uploads) {
      if (e.serial == 0 || e.serial >= next || e.parts.empty() || e.upload_width < 1 || e.upload_width > 1024 ||
          e.upload_height < 1 || e.upload_height > 512)
        return false;
      for (const UploadPart& p : e.parts)
        if (!part_valid(p, e.upload_width, e.upload_height)) return false;
      parts += e.parts.size();
    }
    // Two uploads with three parts in total take 24 + 40 + 36 = 100 bytes.
    const uint64_t size = kHeaderBytes + kEntryBytes * uploads.size() + kPartBytes * parts;
    if (parts > kSnapshotMaxParts || size > kSnapshotMaxBytes) return false;
    std::vector<uint8_t> out;
    out.reserve(size);
    put<uint32_t>(out, kMagic), put<uint32_t>(out, 1), put<uint64_t>(out, next);
    put<uint32_t>(out, static_cast<uint32_t>(uploads.size())), put<uint32_t>(out, 0);
    for (const UploadEntry& e : uploads) {
      put(out, e.serial), put(out, e.crc), put(out, e.upload_width), put(out, e.upload_height);
      put<uint32_t>(out, static_cast<uint32_t>(e.parts.size()));
      // part_valid has limited these values to 1024 at most, so they fit in 16 bits.
      for (const UploadPart& p : e.parts)
        for (int32_t v : {p.x, p.y, p.width, p.height, p.src_x, p.src_y}) put<uint16_t>(out, static_cast<uint16_t>(v));
    }
    // The bytes are built in a vector first, so an exception on the way leaks nothing.
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(out.size()));
    if (buffer == nullptr) return false;
    std::memcpy(buffer, out.data(), out.size());
    *out_bytes = buffer;
    *out_size = out.size();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Runs the full parse without keeping the entries; running out of memory also counts as refusal.
bool hdtex_tracker_snapshot_check(const uint8_t* bytes, size_t size) {
  try {
    return parse(bytes, size, nullptr, nullptr);
  } catch (const std::exception&) {
    return false;
  }
}

// With a null set this is a check and nothing more. It takes no lock, so lookups on the set must
// not run at the same time.
bool hdtex_tracker_restore(AssetRootSet* set, const uint8_t* bytes, size_t size) {
  if (set == nullptr) return hdtex_tracker_snapshot_check(bytes, size);
  try {
    std::vector<UploadEntry> entries;
    uint64_t next = 0;
    if (!parse(bytes, size, &entries, &next)) return false;
    set->uploads = std::move(entries);
    set->next_serial = next;
    // upload_by_serial holds positions in uploads, so it has to be rebuilt after the list is
    // replaced.
    hdtex_tracker_reindex(set);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
