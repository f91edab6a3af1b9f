// A texture pack opened from its folder: the replacement index, the options
// of its config.yaml and the worker that decodes and writes its images.
#pragma once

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

#include "hdtex/key/replacement_key.h"
#include "hdtex/pack/tracking.h"

// The option block of a pack, 22 bytes: seven 16-bit values, eight flags.
#pragma pack(push, 1)
struct HdPackOptions {
  uint16_t MaxVRAMWriteSplits;
  uint16_t MaxVRAMWriteCoalesceWidth;
  uint16_t MaxVRAMWriteCoalesceHeight;
  uint16_t DumpTextureWidthThreshold;
  uint16_t DumpTextureHeightThreshold;
  uint16_t DumpVRAMWriteWidthThreshold;
  uint16_t DumpVRAMWriteHeightThreshold;
  uint8_t DumpTexturePages;
  uint8_t DumpFullTexturePages;
  uint8_t DumpTextureForceAlphaChannel;
  uint8_t DumpVRAMWriteForceAlphaChannel;
  uint8_t DumpC16Textures;
  uint8_t ReducePaletteRange;
  uint8_t ConvertCopiesToWrites;
  uint8_t ReplacementScaleLinearFilter;
};
#pragma pack(pop)
static_assert(sizeof(HdPackOptions) == 22);

struct ReplacementEntry {
  ReplacementKey key;
  std::string path;
  bool ambiguous = false;
};

// The used sub-rectangle of a texture page and the entries filed under it.
struct PageRegion {
  uint32_t x = 0, y = 0, width = 0, height = 0;
  std::unordered_map<uint64_t, std::vector<uint32_t>> by_texel_hash;
};

struct HdPackStats {
  const char* root;
  const char* summary;
  uint64_t replacements;
  uint64_t ambiguous;
  uint64_t ignored;
  uint64_t dumped_textures;
  uint64_t pending_sources;
  uint64_t pending_uses;
  uint64_t snapshot_bytes;
  uint64_t decoded_images;
  uint64_t decode_evictions;
  uint64_t decoded_bytes;
};

// Record of dumps already written, shared between a pack and its reopened
// successors.
struct DumpHistory {
  std::unordered_set<std::string> keys;
  std::deque<std::string> order;  // oldest first, at most 8192
};

// A decoded replacement image or a texture to dump: RGBA8, rows packed.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

struct ImageCacheEntry {
  uint32_t state = 0;  // 0 queued, 1 decoding, 2 ready, 3 failed
  std::string path;
  std::shared_ptr<const Image> image;
  uint64_t last_use = 0;
  uint8_t preloaded = 0;
};

enum : uint32_t { kImageQueued = 0, kImageDecoding = 1, kImageReady = 2, kImageFailed = 3 };

// A handed-out image; the holder keeps it alive even after eviction.
struct ImageRef {
  const uint8_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
  std::shared_ptr<const Image> holder;
};

struct DumpJob {
  std::string path;
  std::shared_ptr<const Image> image;
};

inline constexpr uint32_t kMaxReplacementEntries = 262144;

struct HdTexturePack {
  HdTexturePack();
  ~HdTexturePack();
  HdTexturePack(const HdTexturePack&) = delete;
  HdTexturePack& operator=(const HdTexturePack&) = delete;

  // Folders and problems of the scan.
  std::string root_path;
  std::string replacements_dir;
  std::string dumps_dir;
  std::string notes;
  uint64_t ignored_count = 0;

  // The replacement index; entry numbers are stable for the pack's life.
  std::vector<ReplacementEntry> entries;
  std::unordered_map<std::string, uint32_t> by_name;
  std::unordered_map<uint64_t, std::vector<uint32_t>> uploads[3];
  std::unordered_map<uint64_t, PageRegion> pages[3];
  uint64_t ambiguous_count = 0;

  // Options of config.yaml.
  HdPackOptions options{};
  uint64_t snapshot_budget = 67108864;
  uint32_t hash_memo_capacity = 256;
  uint64_t cache_budget = 67108864;
  uint64_t generation = 1;

  // VRAM upload tracking and the lookup caches.
  PackTracking tracking;

  // Dump side.
  std::shared_ptr<DumpHistory> history;
  uint64_t texture_uses = 0;
  uint32_t use_counter = 0;
  uint64_t next_checkpoint_ns = 0;
  uint64_t dumped_textures = 0;
  std::string last_error;

  // Worker side, guarded by `mutex`.
  std::mutex mutex;
  std::condition_variable wake;
  std::thread worker;
  bool worker_started = false;
  bool stop = false;
  bool busy = false;
  std::string worker_error;
  std::deque<DumpJob> dump_jobs;
  uint64_t queued_dump_bytes = 0;
  std::unordered_map<uint64_t, ImageCacheEntry> image_cache;
  std::deque<uint64_t> decode_queue;
  uint64_t use_tick = 0;
  uint64_t decoded_images = 0;
  uint64_t decode_evictions = 0;
  uint64_t decoded_bytes = 0;
  std::string summary;  // rebuilt by every statistics call

 private:
  void teardown();
};

// Writes `text` into a caller's buffer, cut to its size and terminated.
void hdtex_copy_message(char* message, size_t size, const char* text);

// Records one ignored item of a scan.
void hdpack_note_problem(HdTexturePack* pack, const char* text);

// Files a key under its canonical name; throws std::length_error with the
// entry-limit text past the last allowed entry.
void hdtex_index_add(HdTexturePack* pack, const ReplacementKey& key, const std::string& path);

// Opens the pack folder `root` and builds its index. On failure writes the
// reason into `message` and leaves `*out` empty.
bool hdtex_scan_pack(const char* root, HdTexturePack** out, char* message, size_t message_size);

// Reads the pack's config.yaml into its options and aliases (part of the scan).
void hdpack_read_config(HdTexturePack* pack);

void hdpack_destroy(HdTexturePack* pack);
int hdpack_flush_dumps(HdTexturePack* pack, char* message, size_t message_size);
void hdpack_get_stats(HdTexturePack* pack, HdPackStats* stats);
void hdpack_get_options(const HdTexturePack* pack, HdPackOptions* options);
bool hdpack_linear_filter(const HdTexturePack* pack);
uint64_t hdpack_generation(const HdTexturePack* pack);

// The pack's worker thread: started on first need, under the pack mutex;
// false with the system's text when the thread cannot be made.
bool hdpack_start_worker(HdTexturePack* pack, std::string* error);
// Writes one dump PNG (stored deflate) under `path`, published whole or not
// at all; false with the failure text.
bool hdtex_write_dump_png(const std::string& path, const Image& image, std::string* error);

// Replacement image cache; entries are numbered from 1 in index order.
int hdpack_request_image(HdTexturePack* pack, uint64_t entry);
int hdpack_acquire_image(HdTexturePack* pack, uint64_t entry, ImageRef* ref);
void hdpack_release_image(ImageRef* ref);
void hdpack_set_cache_budget(HdTexturePack* pack, uint64_t bytes);
