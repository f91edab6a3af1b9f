// Replacement image preload: decodes as many replacement images as fit
// under a cap before play starts, into the asset-root set's decoded-image
// cache or the pack's image cache, as entries that are never evicted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AssetRootSet;
struct HdTexturePack;

// One image that could not be decoded, and why.
struct PreloadFailure {
  std::string path;
  std::string reason;
};

struct PreloadReport {
  int32_t total = 0;     // usable entries (ambiguous ones are not counted)
  int32_t loaded = 0;    // of these, preloaded afterwards (earlier calls included)
  int32_t over_cap = 0;  // refused for lack of room under the cap
  int32_t failed = 0;    // total - over_cap - loaded
  int32_t worker_errors = 0;
  int32_t reserved = 0;
  uint64_t bytes = 0;  // RGBA bytes of every preloaded image
  std::vector<PreloadFailure> failures;  // the images counted in failed that could not be decoded
};

// 1 when every usable replacement is preloaded afterwards, 0 when some are
// not, -1 on error (or preloaded images already above the cap). The set
// decodes with stb_image (PNG, JPEG); the pack through the image checks
// (PNG, JPEG, still WebP).
int hdtex_preload(AssetRootSet* set, uint64_t cap, int max_threads, PreloadReport* report);
int hdpack_preload(HdTexturePack* pack, uint64_t cap, int max_threads, PreloadReport* report);
