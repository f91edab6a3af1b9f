// HD residency across save states: the asset-root tracker saved beside a
// slot with the VRAM's CRC-32 and the set's fingerprint, applied on load only
// when both still match; and the replay of recent uploads whose pixels the
// loaded VRAM still holds.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "hdtex/assetroot/asset_root.h"
#include "hdtex/session/session.h"

namespace {

// Packs the asset-root tracker's state into a byte image, a 16-byte header followed by a snapshot,
// and takes it back only when the header still fits the running session. The header holds four
// little-endian words: magic, version, VRAM CRC and asset-root fingerprint. VRAM must already hold
// the loaded state when hdtex_residency_restore runs, since the CRC is compared with it.
// hdtex_vram_after_load resets tracking, so calling it after a restore would discard what was
// restored.
constexpr uint32_t kResidencyMagic = 0x52444850;  // "PHDR"
constexpr uint32_t kResidencyVersion = 2;
constexpr size_t kResidencyHeader = 16;
constexpr size_t kVramPixels = 1024 * 512;

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

int hdtex_residency_save(uint8_t** out_bytes, size_t* out_size) {
  // Both outputs are cleared first, so a caller sees null and 0 on each failure path.
  if (out_bytes != nullptr) *out_bytes = nullptr;
  if (out_size != nullptr) *out_size = 0;
  HdTextureSession* s = hdtex_session();
  if (out_bytes == nullptr || out_size == nullptr || s == nullptr || s->asset_root_set == nullptr ||
      hdtex_vram() == nullptr)
    return 0;
  uint8_t* snapshot = nullptr;
  size_t size = 0;
  if (!hdtex_tracker_snapshot(s->asset_root_set, &snapshot, &size)) return 0;
  uint8_t* image = static_cast<uint8_t*>(std::malloc(kResidencyHeader + size));
  if (image == nullptr) {
    std::free(snapshot);
    return 0;
  }
  put32(image, kResidencyMagic);
  put32(image + 4, kResidencyVersion);
  put32(image + 8, hdtex_crc32_halfwords(hdtex_vram(), kVramPixels));
  put32(image + 12, hdtex_asset_root_fingerprint(s->asset_root_set));
  std::memcpy(image + kResidencyHeader, snapshot, size);
  std::free(snapshot);
  *out_bytes = image;
  *out_size = kResidencyHeader + size;
  return 1;
}

int hdtex_residency_restore(const uint8_t* bytes, size_t size) {
  HdTextureSession* s = hdtex_session();
  if (bytes == nullptr || size < kResidencyHeader || s == nullptr || s->asset_root_set == nullptr ||
      hdtex_vram() == nullptr)
    return 0;
  // The comparisons stop at the first mismatch, so the CRC over the whole VRAM comes last.
  if (get32(bytes) != kResidencyMagic || get32(bytes + 4) != kResidencyVersion ||
      get32(bytes + 12) != hdtex_asset_root_fingerprint(s->asset_root_set) ||
      get32(bytes + 8) != hdtex_crc32_halfwords(hdtex_vram(), kVramPixels))
    return 0;
  const uint8_t* snapshot = bytes + kResidencyHeader;
  const size_t snapshot_size = size - kResidencyHeader;
  if (!hdtex_tracker_snapshot_check(snapshot, snapshot_size)) return 0;
  return hdtex_tracker_restore(s->asset_root_set, snapshot, snapshot_size) ? 1 : 0;
}

void hdtex_vram_after_load() {
  // The reset leaves recent_uploads alone, which the loop below depends on.
  hdtex_tracking_reset();
  HdTextureSession* s = hdtex_session();
  const uint16_t* vram = hdtex_vram();
  if (s == nullptr || s->asset_root_set == nullptr || vram == nullptr) return;
  std::vector<uint16_t> pixels;
  for (const RecentUpload& r : s->recent_uploads) {
    pixels.resize(static_cast<size_t>(r.w) * r.h);
    for (int i = 0; i < r.h; ++i)
      for (int j = 0; j < r.w; ++j)
        pixels[static_cast<size_t>(i) * r.w + j] = vram[((r.y + i) & 511) * 1024 + ((r.x + j) & 1023)];
    const uint32_t crc = hdtex_crc32_halfwords(pixels.data(), pixels.size());
    // A rectangle whose pixels no longer match is skipped but stays in the list, so it can match
    // again after a later load.
    if (hdtex_asset_root_has_texel(s->asset_root_set, crc))
      hdtex_tracker_add_upload(s->asset_root_set, r.x, r.y, r.w, r.h, pixels.data(), pixels.size(), nullptr);
  }
}
