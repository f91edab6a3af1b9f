// The asset-root decoded-image cache, its worker and the preload, over PNGs
// written at test time. Files are hostile: empty, truncated and non-PNG
// images fail cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/test_util.h"
#include "hdtex/assetroot/asset_root.h"
#include "hdtex/preload/preload.h"
#include "hdtex_fixtures.h"

namespace fs = std::filesystem;

namespace {

void write_file_bytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<std::streamsize>(bytes.size()));
}

struct ImageRoot {
  kxtest::TempDir dir;
  AssetRootSet* set = nullptr;
  // Key i is (i + 1) - 0; `sizes` gives each image's side.
  explicit ImageRoot(const std::vector<int>& sides) {
    for (size_t i = 0; i < sides.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%zx-0.png", i + 1);  // names are hexadecimal
      const fs::path p = dir / name;
      if (sides[i] > 0) hdtex_test::write_png(p, sides[i], sides[i]);
      else write_file_bytes(p, sides[i] == 0 ? std::vector<uint8_t>{} : hdtex_test::webp_lossless_bytes(4, 4));
    }
    char message[256];
    EXPECT_TRUE(hdtex_scan_asset_root(dir.path().string().c_str(), &set, message, sizeof message)) << message;
  }
  ~ImageRoot() { hdtex_asset_root_free(set); }
};

// Asks until the worker has answered.
int request_settled(AssetRootSet* set, uint32_t texel) {
  for (int i = 0; i < 2000; ++i) {
    const int r = hdtex_asset_root_request_image(set, texel, 0);
    if (r != 0) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return 0;
}

}  // namespace

TEST(AssetRootImages, DecodesOnDemandAndEvictsLeastRecent) {
  ImageRoot root({8, 8, 8, 0, -1});
  AssetRootSet* set = root.set;
  EXPECT_EQ(hdtex_asset_root_request_image(set, 1, 0), 0);
  ASSERT_EQ(request_settled(set, 1), 1);
  ImageRef ref;
  ASSERT_EQ(hdtex_asset_root_acquire_image(set, 1, 0, &ref), 1);
  EXPECT_EQ(ref.width, 8u);
  EXPECT_EQ(ref.stride, 32u);
  EXPECT_EQ(ref.pixels[4 * 9], 1);  // pixel (1, 1) of the pattern is (1, 1, 0, 255)
  EXPECT_EQ(request_settled(set, 4), -1);  // empty file
  EXPECT_EQ(request_settled(set, 5), -1);  // WebP is not read here
  EXPECT_EQ(hdtex_asset_root_request_image(set, 99, 0), -1);
  ImageRef failed;
  EXPECT_EQ(hdtex_asset_root_acquire_image(set, 4, 0, &failed), -1);

  // Room for two 8 x 8 images: the least recently used one leaves.
  hdtex_asset_root_set_budget(set, 2 * 256);
  ASSERT_EQ(request_settled(set, 2), 1);
  EXPECT_EQ(hdtex_asset_root_request_image(set, 1, 0), 1);  // 1 is now newer than 2
  ASSERT_EQ(request_settled(set, 3), 1);
  ImageRef gone;
  EXPECT_EQ(hdtex_asset_root_acquire_image(set, 2, 0, &gone), 0);
  EXPECT_EQ(hdtex_asset_root_acquire_image(set, 1, 0, &gone), 1);
  // Evicting everything leaves held references valid.
  hdtex_asset_root_set_budget(set, 0);
  EXPECT_EQ(hdtex_asset_root_acquire_image(set, 1, 0, &gone), 0);
  EXPECT_EQ(ref.pixels[4 * 9], 1);
  EXPECT_EQ(hdtex_asset_root_request_image(set, 2, 0), -1);  // on-demand decoding is off
  hdtex_asset_root_release_image(&ref);
  hdtex_asset_root_release_image(&ref);
  hdtex_asset_root_release_image(nullptr);
  EXPECT_EQ(ref.pixels, nullptr);
}

TEST(AssetRootImages, ImageLargerThanTheBudgetFails) {
  ImageRoot root({16});
  hdtex_asset_root_set_budget(root.set, 16 * 16 * 4 - 1);
  EXPECT_EQ(request_settled(root.set, 1), -1);
  EXPECT_EQ(hdtex_asset_root_request_image(root.set, 1, 0), -1);  // not retried
}

TEST(AssetRootImages, QueueHoldsThirtyTwoAndTeardownJoins) {
  ImageRoot root(std::vector<int>(40, 4));
  AssetRootSet* set = root.set;
  // Marked started without a thread, the queue only fills.
  set->worker_started = true;
  for (uint32_t k = 1; k <= 32; ++k) EXPECT_EQ(hdtex_asset_root_request_image(set, k, 0), 0);
  EXPECT_EQ(hdtex_asset_root_request_image(set, 33, 0), 0);
  EXPECT_EQ(set->cache.count(hdtex_asset_key(33, 0)), 0u);  // nothing queued
  set->worker = std::thread(hdtex_decode_worker, set);
  EXPECT_EQ(request_settled(set, 32), 1);
  EXPECT_EQ(request_settled(set, 33), 1);  // asked again once the queue drained
  // Keys still queued at teardown are never decoded; the worker is joined.
  for (uint32_t k = 34; k <= 40; ++k) hdtex_asset_root_request_image(set, k, 0);
}

TEST(AssetRootImages, PreloadFillsUnderTheCap) {
  ImageRoot root({8, 8, 16, 0, -1, 8});
  AssetRootSet* set = root.set;
  PreloadReport report;
  // Room for two 8 x 8 images and nothing else; the 16 x 16 one is over the cap.
  EXPECT_EQ(hdtex_preload(set, 2 * 256, 1, &report), 0);
  EXPECT_EQ(report.total, 6);
  EXPECT_EQ(report.loaded, 2);
  EXPECT_EQ(report.over_cap, 2);
  EXPECT_EQ(report.failed, 2);  // empty file and WebP
  EXPECT_EQ(report.bytes, 512u);
  // Each image that failed is named with its reason.
  ASSERT_EQ(report.failures.size(), 2u);
  std::vector<std::string> reasons;
  for (const PreloadFailure& f : report.failures) {
    EXPECT_TRUE(std::filesystem::exists(f.path)) << f.path;
    reasons.push_back(f.reason);
  }
  std::sort(reasons.begin(), reasons.end());
  EXPECT_EQ(reasons[0], "empty file");
  EXPECT_EQ(reasons[1].rfind("not an image this decoder reads (", 0), 0u) << reasons[1];
  // Preloaded images stay when the budget goes to 0.
  hdtex_asset_root_set_budget(set, 0);
  int held = 0;
  for (uint32_t key : {1u, 2u, 6u}) {
    ImageRef ref;
    held += hdtex_asset_root_acquire_image(set, key, 0, &ref) == 1;
    hdtex_asset_root_release_image(&ref);
  }
  EXPECT_EQ(held, 2);  // which two depends on the order of the set's map
  // Already over a smaller cap: refused with the old bytes.
  EXPECT_EQ(hdtex_preload(set, 100, 4, &report), -1);
  EXPECT_EQ(report.over_cap, 0);
  EXPECT_EQ(report.bytes, 512u);
  // Per-image limit 0 (the budget): every remaining task fails.
  EXPECT_EQ(hdtex_preload(set, 1 << 20, 4, &report), 0);
  EXPECT_EQ(report.loaded, 2);
  EXPECT_EQ(report.failed, 4);
  EXPECT_EQ(report.failures.size(), 4u);
  EXPECT_EQ(hdtex_preload(nullptr, 1, 1, &report), -1);
}

TEST(AssetRootImages, PreloadOnSeveralThreadsCompletes) {
  ImageRoot root(std::vector<int>(24, 8));
  PreloadReport report;
  EXPECT_EQ(hdtex_preload(root.set, 1 << 20, 4, &report), 1);
  EXPECT_EQ(report.loaded, 24);
  EXPECT_EQ(report.bytes, 24u * 256);
  EXPECT_EQ(hdtex_preload(root.set, 1 << 20, 4, &report), 1);  // nothing new
  EXPECT_EQ(report.loaded, 24);
  EXPECT_EQ(report.bytes, 24u * 256);
}

TEST(AssetRootImages, PackPreloadReadsWebpToo) {
  kxtest::TempDir dir;
  const fs::path repl = dir / "replacements";
  fs::create_directories(repl);
  hdtex_test::write_png(repl / "texupload-C16-0000000000000001-8x8-0-0-8x8.png", 8, 8);
  write_file_bytes(repl / "texupload-C16-0000000000000002-4x4-0-0-4x4.webp", hdtex_test::webp_lossless_bytes(4, 4));
  write_file_bytes(repl / "texupload-C16-0000000000000003-4x4-0-0-4x4.png", {0x89, 'P', 'N', 'G'});
  HdTexturePack* pack = nullptr;
  char message[256];
  ASSERT_TRUE(hdtex_scan_pack(dir.path().string().c_str(), &pack, message, sizeof message)) << message;
  ASSERT_EQ(pack->entries.size(), 3u);
  PreloadReport report;
  EXPECT_EQ(hdpack_preload(pack, 1 << 20, 2, &report), 0);
  EXPECT_EQ(report.total, 3);
  EXPECT_EQ(report.loaded, 2);
  EXPECT_EQ(report.failed, 1);
  EXPECT_EQ(report.bytes, 8u * 8 * 4 + 4 * 4 * 4);
  // Preloaded entries stay outside the on-demand budget.
  hdpack_set_cache_budget(pack, 0);
  int ready = 0;
  for (uint64_t n = 1; n <= 3; ++n) {
    ImageRef ref;
    ready += hdpack_acquire_image(pack, n, &ref) == 1;
    hdpack_release_image(&ref);
  }
  EXPECT_EQ(ready, 2);
  EXPECT_EQ(hdpack_preload(nullptr, 1, 1, &report), -1);
  hdpack_destroy(pack);
}
