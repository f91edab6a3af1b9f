// The upload tracker: every CPU-to-VRAM upload with its CRC-32 and the
// rectangles of VRAM that still hold its pixels. Later writes carve those
// rectangles away; a grid of 32 x 32 cells finds the uploads under a
// rectangle without visiting all of them.
#include <algorithm>
#include <array>

#include "hdtex/assetroot/asset_root.h"

namespace {

// Remembers which past uploads to a 1024 x 512 VRAM still have pixels in place. Adding an upload
// hashes it, carves its area out of the older entries, then stores the new entry under a rising
// serial. The state lives in the AssetRootSet: `uploads` owns the entries, while `cells`,
// `upload_by_serial` and `bounds` are indexes derived from it, so a change to an entry's place or
// rectangles must refresh them. A search goes from rectangle to cells to serials to entries, and
// what the cells return still needs an exact overlap test.
constexpr int kVramWidth = 1024, kVramHeight = 512;

const std::array<uint32_t, 256>& crc_table() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

uint32_t crc_byte(uint32_t crc, uint8_t byte) { return crc_table()[(crc ^ byte) & 0xFF] ^ (crc >> 8); }

bool overlaps(const UploadPart& a, const UploadPart& b) {
  return a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0 && a.x < b.x + b.width &&
         b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

void unite(uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h, uint32_t rx, uint32_t ry, uint32_t rw, uint32_t rh) {
  // An empty accumulator takes the new rectangle whole; merging with its 0,0 origin would stretch
  // the box to the corner of VRAM.
  if (w == 0 || h == 0) {
    x = rx, y = ry, w = rw, h = rh;
    return;
  }
  const uint32_t x1 = std::max(x + w, rx + rw), y1 = std::max(y + h, ry + rh);
  x = std::min(x, rx), y = std::min(y, ry);
  w = x1 - x, h = y1 - y;
}

// The box spans the gaps between parts too: a wrapped upload with parts at x 1000 to 1023 and 0 to
// 23 gets a box 1024 wide.
void entry_bounds(UploadEntry& e) {
  e.rect_x = e.rect_y = e.rect_width = e.rect_height = 0;
  for (const UploadPart& p : e.parts)
    unite(e.rect_x, e.rect_y, e.rect_width, e.rect_height, p.x, p.y, p.width, p.height);
}

void file_entry(AssetRootSet* set, size_t index) {
  UploadEntry& e = set->uploads[index];
  if (e.parts.empty() || e.rect_width == 0 || e.rect_height == 0) return;
  // The map holds a position in `uploads`, which goes stale when entries are erased from that
  // vector, so an erase must be followed by a reindex.
  set->upload_by_serial[e.serial] = index;
  // The last covered pixel picks the last cell: x 30 with width 4 ends at 33, so columns 0 and 1
  // are filed.
  const uint32_t cx1 = std::min<uint32_t>((e.rect_x + e.rect_width - 1) / 32, 31);
  const uint32_t cy1 = std::min<uint32_t>((e.rect_y + e.rect_height - 1) / 32, 15);
  for (uint32_t cy = e.rect_y / 32; cy <= cy1; ++cy)
    for (uint32_t cx = e.rect_x / 32; cx <= cx1; ++cx) {
      const uint16_t cell = static_cast<uint16_t>(cy * 32 + cx);
      set->cells[cell].push_back(e.serial);
      e.cell_list.push_back(cell);
    }
}

void unfile_entry(AssetRootSet* set, UploadEntry& e) {
  // The entry's own cell list tells where it was filed, so removal does not depend on its current
  // box.
  for (uint16_t cell : e.cell_list) {
    auto& list = set->cells[cell];
    list.erase(std::remove(list.begin(), list.end(), e.serial), list.end());
  }
  e.cell_list.clear();
  set->upload_by_serial.erase(e.serial);
}

}  // namespace

// Hashes the low byte of each halfword first, which makes the result independent of the host's
// byte order. A null pointer and a count of 0 both give 0.
uint32_t hdtex_crc32_halfwords(const uint16_t* values, size_t count) {
  if (values == nullptr) return 0;
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < count; ++i) {
    crc = crc_byte(crc, static_cast<uint8_t>(values[i]));
    crc = crc_byte(crc, static_cast<uint8_t>(values[i] >> 8));
  }
  return crc ^ 0xFFFFFFFFu;
}

uint32_t hdtex_crc32_palette(const uint16_t* vram, size_t vram_halfwords, int palette_x, int palette_y, int mode) {
  if (mode < 0 || mode >= 2 || vram == nullptr || vram_halfwords < 524288) return 0;
  const int count = mode == 0 ? 16 : 256;
  const int row = palette_y & 511, x0 = palette_x & 1023;
  uint16_t palette[256];
  // The column wraps within the same row: from x 1020 a 16-colour palette reads 1020 to 1023, then
  // 0 to 11.
  for (int i = 0; i < count; ++i) palette[i] = vram[row * kVramWidth + ((x0 + i) & 1023)];
  return hdtex_crc32_halfwords(palette, count);
}

// Cuts a rectangle at the right and bottom edges into one to four parts, each knowing its offset
// in the source. With x 1000 and width 48, 24 columns land at x 1000 with src_x 0 and 24 at x 0
// with src_x 24. A size out of range gives no parts.
std::vector<UploadPart> hdtex_tracker_split_wrap(int x, int y, int width, int height) {
  std::vector<UploadPart> parts;
  if (width < 1 || width > kVramWidth || height < 1 || height > kVramHeight) return parts;
  const int x0 = x & 1023, w0 = std::min(kVramWidth - x0, width), w1 = width - w0;
  const int y0 = y & 511, h0 = std::min(kVramHeight - y0, height), h1 = height - h0;
  const int bands[2][3] = {{y0, h0, 0}, {0, h1, h0}};
  for (const auto& band : bands) {
    if (band[1] <= 0) continue;
    parts.push_back(UploadPart{x0, band[0], w0, band[1], 0, band[2]});
    if (w1 > 0) parts.push_back(UploadPart{0, band[0], w1, band[1], w0, band[2]});
  }
  return parts;
}

std::vector<uint64_t> hdtex_tracker_candidates(const AssetRootSet* set, const std::vector<UploadPart>& rects) {
  std::vector<uint64_t> serials;
  for (const UploadPart& r : rects) {
    if (r.width <= 0 || r.height <= 0) continue;
    const int cx1 = std::min((r.x + r.width - 1) / 32, 31), cy1 = std::min((r.y + r.height - 1) / 32, 15);
    for (int cy = r.y / 32; cy <= cy1; ++cy)
      for (int cx = r.x / 32; cx <= cx1; ++cx)
        serials.insert(serials.end(), set->cells[cy * 32 + cx].begin(), set->cells[cy * 32 + cx].end());
  }
  // An upload filed in several cells is collected several times; sorting lets unique() drop the
  // repeats and leaves the serials in upload order.
  std::sort(serials.begin(), serials.end());
  serials.erase(std::unique(serials.begin(), serials.end()), serials.end());
  return serials;
}

// Returns what is left of `part` outside `rect`: full-width strips above and below, then the sides
// between them. Taking 4 x 4 at 2,2 out of 10 x 10 at 0,0 leaves 10 x 2, 10 x 4, 2 x 4 and 4 x 4,
// which is 84 of 100 pixels. A part fully covered gives an empty list.
std::vector<UploadPart> hdtex_tracker_carve(const UploadPart& part, const UploadPart& rect) {
  if (!overlaps(part, rect)) return {part};
  const int ox0 = std::max(part.x, rect.x), ox1 = std::min(part.x + part.width, rect.x + rect.width);
  const int oy0 = std::max(part.y, rect.y), oy1 = std::min(part.y + part.height, rect.y + rect.height);
  std::vector<UploadPart> pieces;
  auto piece = [&](int x, int y, int w, int h) {
    if (w > 0 && h > 0) pieces.push_back(UploadPart{x, y, w, h, part.src_x + (x - part.x), part.src_y + (y - part.y)});
  };
  piece(part.x, part.y, part.width, oy0 - part.y);
  piece(part.x, oy1, part.width, part.y + part.height - oy1);
  piece(part.x, oy0, ox0 - part.x, oy1 - oy0);
  piece(ox1, oy0, part.x + part.width - ox1, oy1 - oy0);
  return pieces;
}

void hdtex_tracker_reindex(AssetRootSet* set) {
  for (auto& cell : set->cells) cell.clear();
  set->upload_by_serial.clear();
  set->bounds = TrackerBounds{};
  for (size_t i = 0; i < set->uploads.size(); ++i) {
    UploadEntry& e = set->uploads[i];
    // file_entry appends to this list, so old cells must go first.
    e.cell_list.clear();
    file_entry(set, i);
    if (e.rect_width != 0 && e.rect_height != 0)
      unite(set->bounds.x, set->bounds.y, set->bounds.width, set->bounds.height, e.rect_x, e.rect_y, e.rect_width,
            e.rect_height);
  }
}

bool hdtex_tracker_add_upload(AssetRootSet* set, int x, int y, int width, int height, const uint16_t* pixels,
                              size_t pixel_count, uint32_t* crc_out) {
  if (crc_out != nullptr) *crc_out = 0;
  if (set == nullptr || pixels == nullptr || width < 1 || height < 1 || width > kVramWidth ||
      height > kVramHeight || pixel_count < static_cast<size_t>(width) * static_cast<size_t>(height))
    return false;
  const uint32_t crc = hdtex_crc32_halfwords(pixels, static_cast<size_t>(width) * height);
  // Must run before the new entry is stored, or the upload would carve itself away.
  hdtex_tracker_forget_rect(set, x & 1023, y & 511, width, height);
  UploadEntry entry;
  entry.serial = set->next_serial++;
  entry.crc = crc;
  entry.upload_width = static_cast<uint16_t>(width);
  entry.upload_height = static_cast<uint16_t>(height);
  entry.parts = hdtex_tracker_split_wrap(x, y, width, height);
  entry_bounds(entry);
  set->uploads.push_back(std::move(entry));
  hdtex_tracker_reindex(set);  // also grows `bounds` around the new entry
  if (crc_out != nullptr) *crc_out = crc;
  return true;
}

void hdtex_tracker_forget_rect(AssetRootSet* set, int x, int y, int width, int height) {
  if (set == nullptr || width < 1 || height < 1 || width > kVramWidth || height > kVramHeight) return;
  const TrackerBounds& b = set->bounds;
  if (b.width == 0 || b.height == 0) return;
  // The quick test against `bounds` suits a rectangle that does not wrap; one that passes an edge
  // goes on to be split first.
  if (x + width <= kVramWidth && y + height <= kVramHeight) {
    const UploadPart rect{x, y, width, height, 0, 0};
    const UploadPart area{static_cast<int32_t>(b.x), static_cast<int32_t>(b.y), static_cast<int32_t>(b.width),
                          static_cast<int32_t>(b.height), 0, 0};
    if (!overlaps(rect, area)) return;
  }
  const std::vector<UploadPart> rects = hdtex_tracker_split_wrap(x, y, width, height);
  bool dropped = false;
  // The candidates are a copy, because the loop below takes serials out of the cells and puts them
  // back.
  for (uint64_t serial : hdtex_tracker_candidates(set, rects)) {
    const auto found = set->upload_by_serial.find(serial);
    if (found == set->upload_by_serial.end()) continue;
    UploadEntry& e = set->uploads[found->second];
    // The box may go stale as parts shrink from one rectangle to the next, but it still encloses
    // them all.
    const UploadPart box{static_cast<int32_t>(e.rect_x), static_cast<int32_t>(e.rect_y),
                         static_cast<int32_t>(e.rect_width), static_cast<int32_t>(e.rect_height), 0, 0};
    for (const UploadPart& r : rects) {
      if (!overlaps(r, box)) continue;
      std::vector<UploadPart> kept;
      for (const UploadPart& p : e.parts) {
        const std::vector<UploadPart> pieces = hdtex_tracker_carve(p, r);
        kept.insert(kept.end(), pieces.begin(), pieces.end());
      }
      e.parts = std::move(kept);
    }
    // Read before unfile_entry, which erases the map element `found` points to.
    const size_t index = found->second;
    unfile_entry(set, e);
    entry_bounds(e);
    // Emptied entries stay in `uploads` until the loop ends, since erasing one here would shift
    // the positions the map still holds.
    if (e.parts.empty()) dropped = true;
    else file_entry(set, index);
  }
  if (dropped) {
    set->uploads.erase(std::remove_if(set->uploads.begin(), set->uploads.end(),
                                      [](const UploadEntry& e) { return e.parts.empty(); }),
                       set->uploads.end());
    hdtex_tracker_reindex(set);
  }
}

// `next_serial` is left alone, so serials from before a clear are not handed out again.
void hdtex_tracker_clear(AssetRootSet* set) {
  if (set == nullptr) return;
  set->uploads.clear();
  for (auto& cell : set->cells) cell.clear();
  set->upload_by_serial.clear();
  set->bounds = TrackerBounds{};
}

size_t hdtex_tracker_count(const AssetRootSet* set) { return set != nullptr ? set->uploads.size() : 0; }
