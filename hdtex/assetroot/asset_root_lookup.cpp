// Which tracked upload still holds every texel a draw samples, and whether
// the set has a replacement for that upload with the palette in use; and
// the listing of the uploads under one VRAM point for the debug server.
#include <cstdio>
#include <cstring>

#include "hdtex/assetroot/asset_root.h"

// Turns the texture window of a draw into VRAM rectangles, then looks for a tracked upload whose
// remaining parts cover them and whose CRC has a replacement file. hdtex_asset_root_lookup_texpage
// unpacks a page word into the same request and hands it on. Both return 1 for one match, 0 for
// none, 2 for an ambiguous one and -1 for a request that cannot be judged; the result is cleared
// first and filled only for 1. Its strings point into the set, so the set must outlive them.
// hdtex_tracker_list_at is separate: it walks the uploads and writes JSON objects.
int hdtex_asset_root_lookup(const AssetRootSet* set, const HdtexDrawUse* request, AssetRootMatch* result) {
  if (result != nullptr) *result = AssetRootMatch{};
  // 524288 is 1024 x 512, the whole VRAM in 16-bit pixels.
  if (set == nullptr || request == nullptr || request->mode > 2 || request->vram == nullptr ||
      request->vram_pixels < 524288)
    return -1;
  const HdtexDrawUse& q = *request;
  // U counts texels, VRAM x counts 16-bit pixels: four texels share a pixel in mode 0, two in mode
  // 1, one in mode 2.
  const int shift = q.mode == 0 ? 2 : (q.mode == 1 ? 1 : 0);
  std::vector<std::pair<int, int>> u_ranges, v_ranges;
  // A maximum below the minimum means the window wraps at 255: u 240 to 15 becomes 240..255 and
  // 0..15.
  if (q.u_max < q.u_min) u_ranges = {{q.u_min, 255}, {0, q.u_max}};
  else u_ranges = {{q.u_min, q.u_max}};
  if (q.v_max < q.v_min) v_ranges = {{q.v_min, 255}, {0, q.v_max}};
  else v_ranges = {{q.v_min, q.v_max}};
  std::vector<UploadPart> sampled;
  for (const auto& [va, vb] : v_ranges)
    for (const auto& [ua, ub] : u_ranges) {
      // Both ends are shifted before subtracting, so partly used pixels count: in mode 0, u 5..10
      // touches pixels 1 and 2, width 2.
      const int width = (ub >> shift) - (ua >> shift) + 1;
      for (const UploadPart& r : hdtex_tracker_split_wrap(q.page_x + (ua >> shift), q.page_y + va, width, vb - va + 1))
        sampled.push_back(r);
    }
  if (sampled.empty()) return -1;
  const uint32_t palette_crc = q.mode == 2 ? 0 : hdtex_crc32_palette(q.vram, q.vram_pixels, q.clut_x, q.clut_y, q.mode);

  const ReplacementFile* match = nullptr;
  const UploadEntry* match_entry = nullptr;
  for (uint64_t serial : hdtex_tracker_candidates(set, sampled)) {
    const auto found = set->upload_by_serial.find(serial);
    if (found == set->upload_by_serial.end() || set->replacements.empty()) continue;
    const UploadEntry& e = set->uploads[found->second];
    // The exact palette is tried first; a paletted draw then falls back to the file named with
    // "index" in place of a palette CRC.
    auto file = set->replacements.find(hdtex_asset_key(e.crc, palette_crc));
    if (file == set->replacements.end() && q.mode != 2)
      file = set->replacements.find(hdtex_asset_key(e.crc, kIndexPaletteCrc));
    if (file == set->replacements.end()) continue;
    bool covered = true;
    // Each sampled rectangle is cut down by the upload's parts in turn; anything left over was not
    // covered, and the upload is passed over.
    for (const UploadPart& rect : sampled) {
      std::vector<UploadPart> left{rect};
      for (const UploadPart& part : e.parts) {
        std::vector<UploadPart> next;
        for (const UploadPart& piece : left) {
          const std::vector<UploadPart> rest = hdtex_tracker_carve(piece, part);
          next.insert(next.end(), rest.begin(), rest.end());
        }
        left = std::move(next);
        if (left.empty()) break;
      }
      if (!left.empty()) {
        covered = false;
        break;
      }
    }
    if (!covered) continue;
    // Two covering uploads with a replacement give no basis for choosing, so the search stops as
    // ambiguous.
    if (file->second.ambiguous || match != nullptr) return 2;
    match = &file->second;
    match_entry = &e;
  }
  if (match == nullptr) return 0;
  if (result != nullptr) {
    result->texel_crc = match->texel_crc;
    result->palette_crc = match->palette_crc;
    result->path = match->path.c_str();
    result->ini_value = match->ini_value.c_str();
    result->serial = match_entry->serial;
    result->upload_width = match_entry->upload_width;
    result->upload_height = match_entry->upload_height;
    // Finds the part holding the first sampled pixel and maps it back into the upload, in VRAM
    // pixels: px 340 in a part at x 330 with src_x 10 gives offset 20.
    const int px = (q.page_x + (q.u_min >> shift)) & 1023, py = (q.page_y + q.v_min) & 511;
    for (const UploadPart& p : match_entry->parts)
      if (px >= p.x && px < p.x + p.width && py >= p.y && py < p.y + p.height) {
        result->offset_x = static_cast<uint16_t>(px - p.x + p.src_x);
        result->offset_y = static_cast<uint16_t>(py - p.y + p.src_y);
        break;
      }
  }
  return 1;
}

// Bits 0-3 give the page x in steps of 64, bit 4 the page y, bits 7-8 the mode: 0x9A means x 640,
// y 256, mode 1.
int hdtex_asset_root_lookup_texpage(const AssetRootSet* set, uint32_t texpage, int clut_x, int clut_y, int u_min,
                                    int u_max, int v_min, int v_max, const uint16_t* vram, size_t vram_pixels,
                                    AssetRootMatch* result) {
  if (result != nullptr) *result = AssetRootMatch{};
  HdtexDrawUse request;
  request.page_x = static_cast<uint16_t>((texpage & 15) * 64);
  request.page_y = static_cast<uint16_t>((texpage & 0x10) ? 256 : 0);
  request.mode = static_cast<uint8_t>((texpage >> 7) & 3);
  if (request.mode == 3) return -1;
  request.u_min = static_cast<uint8_t>(u_min), request.u_max = static_cast<uint8_t>(u_max);
  request.v_min = static_cast<uint8_t>(v_min), request.v_max = static_cast<uint8_t>(v_max);
  request.clut_x = static_cast<uint16_t>(clut_x), request.clut_y = static_cast<uint16_t>(clut_y);
  request.vram = vram;
  request.vram_pixels = vram_pixels;
  return hdtex_asset_root_lookup(set, &request, result);
}

int hdtex_tracker_list_at(const AssetRootSet* set, int x, int y, char* buffer, size_t buffer_size) {
  if (buffer == nullptr || buffer_size == 0) return 0;
  buffer[0] = '\0';
  if (set == nullptr) return 0;
  size_t used = 0;
  int count = 0;
  // Starts from the back of the list; the objects are joined by commas without enclosing brackets.
  for (auto it = set->uploads.rbegin(); it != set->uploads.rend(); ++it) {
    for (const UploadPart& p : it->parts) {
      if (x < p.x || x >= p.x + p.width || y < p.y || y >= p.y + p.height) continue;
      char object[256];
      const int n = std::snprintf(
          object, sizeof object,
          "%s{\"serial\":%llu,\"hash\":\"%08x\",\"w\":%u,\"h\":%u,\"rect\":[%d,%d,%d,%d],\"src\":[%d,%d],\"in_pack\":%d}",
          count ? "," : "", static_cast<unsigned long long>(it->serial), it->crc, it->upload_width,
          it->upload_height, p.x, p.y, p.width, p.height, p.src_x, p.src_y,
          hdtex_asset_root_has_texel(set, it->crc) ? 1 : 0);
      // An object that does not fit with its terminator is left out whole, so the buffer still
      // ends after a complete object.
      if (n < 0 || used + static_cast<size_t>(n) + 1 > buffer_size) return count;
      std::memcpy(buffer + used, object, static_cast<size_t>(n) + 1);
      used += static_cast<size_t>(n);
      count += 1;
      // One hit is enough: an upload is listed once however its parts lie.
      break;
    }
  }
  return count;
}
