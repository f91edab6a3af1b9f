// Asset-root replacement sets: a folder of PNGs named by the CRC-32 of a
// whole CPU-to-VRAM upload and of the palette it is drawn with, with an
// optional Hashes.ini. The set also holds the upload tracker that follows
// uploads through VRAM, its snapshot, the lookup of a sampled texture page,
// the decoded-image cache with its decode worker and the preload.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hdtex/pack/pack.h"
#include "hdtex/pack/tracking.h"

// A palette CRC of this value names the "index" replacement of a texel CRC.
inline constexpr uint32_t kIndexPaletteCrc = 0xFFFFFFFFu;
inline constexpr uint64_t kAssetRootCacheBudget = 67108864;

// --- names (CRC pairs) ------------------------------------------------------

bool hdtex_parse_crc_pair(const std::string& text, uint32_t* texel_crc, uint32_t* palette_crc);
std::string hdtex_trim_space(const std::string& text);

// --- the set ---------------------------------------------------------------

struct ReplacementFile {
  uint32_t texel_crc = 0;
  uint32_t palette_crc = 0;
  std::string path;
  std::string ini_value;
  bool ambiguous = false;
};

struct UploadPart {
  int32_t x = 0, y = 0, width = 0, height = 0;
  int32_t src_x = 0, src_y = 0;
};

struct UploadEntry {
  uint64_t serial = 0;
  uint32_t crc = 0;
  uint16_t upload_width = 0, upload_height = 0;
  uint32_t rect_x = 0, rect_y = 0, rect_width = 0, rect_height = 0;
  std::vector<UploadPart> parts;
  std::vector<uint16_t> cell_list;
};

struct TrackerBounds {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

// Decoded images share the pack's image record: RGBA8, rows packed.
using DecodedImage = Image;

struct DecodedImageEntry {
  int32_t state = 0;  // 0 queued, 1 decoding, 2 decoded, 3 failed
  std::string path;
  std::shared_ptr<const DecodedImage> image;
  uint64_t bytes = 0;
  uint64_t last_use = 0;
  bool preloaded = false;
};

enum : int32_t { kDecodeQueued = 0, kDecodeDecoding = 1, kDecodeDecoded = 2, kDecodeFailed = 3 };

inline constexpr size_t kTrackerCells = 512;

struct AssetRootSet {
  std::string root_path;
  std::string replacement_dir;
  std::unordered_map<uint64_t, ReplacementFile> replacements;
  std::unordered_set<uint32_t> known_texel_crcs;
  uint32_t fingerprint = 0;
  uint64_t png_files = 0;
  uint64_t ambiguous_keys = 0;
  uint64_t ini_entries = 0;
  // Upload tracker.
  uint64_t next_serial = 1;
  std::vector<UploadEntry> uploads;
  std::vector<std::vector<uint64_t>> cells = std::vector<std::vector<uint64_t>>(kTrackerCells);
  std::unordered_map<uint64_t, size_t> upload_by_serial;  // serial to index in `uploads`
  TrackerBounds bounds;
  // Decoded-image cache and its worker.
  std::mutex mutex;
  std::condition_variable wake;
  std::unordered_map<uint64_t, DecodedImageEntry> cache;
  std::deque<uint64_t> queue;
  std::thread worker;
  uint64_t cache_budget = kAssetRootCacheBudget;
  uint64_t cache_bytes = 0;
  uint64_t cache_clock = 0;
  bool worker_started = false;
  bool stop = false;

  AssetRootSet();
};

struct AssetRootStats {
  const char* root_path = nullptr;
  const char* replacement_dir = nullptr;
  uint64_t png_files = 0, replacements = 0, ambiguous_keys = 0, ini_entries = 0;
};

struct AssetRootEntryInfo {
  uint64_t key = 0;  // texel CRC << 32 | palette CRC, the set's own key layout
  const char* path = nullptr;
  const char* ini_value = nullptr;
};

inline uint64_t hdtex_asset_key(uint32_t texel_crc, uint32_t palette_crc) {
  return (static_cast<uint64_t>(texel_crc) << 32) | palette_crc;
}

bool hdtex_scan_asset_root(const char* root, AssetRootSet** out_set, char* message, size_t message_size);
void hdtex_asset_root_free(AssetRootSet* set);
void hdtex_asset_root_stats(const AssetRootSet* set, AssetRootStats* stats);
uint32_t hdtex_asset_root_fingerprint(const AssetRootSet* set);
bool hdtex_asset_root_has_texel(const AssetRootSet* set, uint32_t texel_crc);
int hdtex_asset_root_find(const AssetRootSet* set, uint32_t texel_crc, uint32_t palette_crc,
                          AssetRootEntryInfo* result);
void hdtex_asset_root_set_budget(AssetRootSet* set, uint64_t bytes);
// The caller holds `set->mutex`.
void hdtex_asset_root_evict(AssetRootSet* set, uint64_t incoming_bytes);

// --- upload tracker --------------------------------------------------------

uint32_t hdtex_crc32_halfwords(const uint16_t* values, size_t count);
uint32_t hdtex_crc32_palette(const uint16_t* vram, size_t vram_halfwords, int palette_x, int palette_y, int mode);
bool hdtex_tracker_add_upload(AssetRootSet* set, int x, int y, int width, int height, const uint16_t* pixels,
                              size_t pixel_count, uint32_t* crc_out);
void hdtex_tracker_forget_rect(AssetRootSet* set, int x, int y, int width, int height);
void hdtex_tracker_clear(AssetRootSet* set);
size_t hdtex_tracker_count(const AssetRootSet* set);
std::vector<UploadPart> hdtex_tracker_split_wrap(int x, int y, int width, int height);
std::vector<uint64_t> hdtex_tracker_candidates(const AssetRootSet* set, const std::vector<UploadPart>& rects);
std::vector<UploadPart> hdtex_tracker_carve(const UploadPart& part, const UploadPart& rect);
void hdtex_tracker_reindex(AssetRootSet* set);

// --- tracker snapshot ------------------------------------------------------

inline constexpr uint32_t kSnapshotMaxEntries = 8192;
inline constexpr uint32_t kSnapshotMaxParts = 262144;
inline constexpr size_t kSnapshotMaxBytes = 8388608;

// The buffer comes from malloc; the caller frees it.
bool hdtex_tracker_snapshot(const AssetRootSet* set, uint8_t** out_bytes, size_t* out_size);
bool hdtex_tracker_snapshot_check(const uint8_t* bytes, size_t size);
bool hdtex_tracker_restore(AssetRootSet* set, const uint8_t* bytes, size_t size);

// --- lookup of a sampled texture page --------------------------------------

struct AssetRootMatch {
  uint32_t texel_crc = 0;
  uint32_t palette_crc = 0;
  const char* path = nullptr;
  const char* ini_value = nullptr;
  uint64_t serial = 0;
  uint16_t upload_width = 0, upload_height = 0;
  uint16_t offset_x = 0, offset_y = 0;
};

int hdtex_asset_root_lookup(const AssetRootSet* set, const HdtexDrawUse* request, AssetRootMatch* result);
int hdtex_asset_root_lookup_texpage(const AssetRootSet* set, uint32_t texpage, int clut_x, int clut_y, int u_min,
                                    int u_max, int v_min, int v_max, const uint16_t* vram, size_t vram_pixels,
                                    AssetRootMatch* result);
int hdtex_tracker_list_at(const AssetRootSet* set, int x, int y, char* buffer, size_t buffer_size);

// --- decoded-image cache ---------------------------------------------------

int hdtex_asset_root_request_image(AssetRootSet* set, uint32_t texel_crc, uint32_t palette_crc);
int hdtex_asset_root_acquire_image(AssetRootSet* set, uint32_t texel_crc, uint32_t palette_crc, ImageRef* ref);
void hdtex_asset_root_release_image(ImageRef* ref);
void hdtex_decode_worker(AssetRootSet* set);

// A replacement file read whole: 1 byte to 64 MiB, empty on any failure
// (why it failed in *why when given).
std::vector<uint8_t> hdtex_read_replacement_file(const std::string& path, std::string* why = nullptr);
