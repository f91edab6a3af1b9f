// The HD-texture session and the GPU's VRAM tracking hooks.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "hdtex/session/vram_notes.h"
#include "hdtex/assetroot/asset_root.h"
#include "hdtex/pack/pack.h"
#include "hdtex/session/compose.h"
#include "hdtex_fixtures.h"
#include "hdtex/session/session.h"

namespace fs = std::filesystem;

struct SessionFixture : ::testing::Test {
  kxtest::TempDir dir;
  std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
  char msg[512] = "";
  void SetUp() override { hdtex_set_vram(vram.data()); }
  void TearDown() override {
    hdtex_session_close();
    hdtex_set_vram(nullptr);
  }
  int open(const fs::path& root, int replace, int dump) {
    return hdtex_session_open(root.string().c_str(), replace, dump, msg, sizeof msg);
  }
  size_t fragments() { return hdtex_session()->pack->tracking.fragments.size(); }
};

TEST_F(SessionFixture, OpenSwitchesAndClose) {
  EXPECT_EQ(hdtex_session_open(nullptr, 1, 0, msg, sizeof msg), 0);
  EXPECT_STREQ(msg, "Select an external texture-pack directory.");
  EXPECT_EQ(hdtex_session_reload(msg, sizeof msg), 0);
  EXPECT_STREQ(msg, "No texture-pack session is active.");

  const uint64_t gen = hdtex_generation();
  ASSERT_EQ(open(dir / "pack", 0, 0), 1) << msg;
  EXPECT_EQ(hdtex_generation(), gen + 1);
  EXPECT_FALSE(hdtex_tracking_active());
  EXPECT_TRUE(fs::is_directory(dir / "pack" / "replacements"));
  EXPECT_TRUE(fs::is_directory(dir / "pack" / "dumps"));

  // A "replacements" folder selected directly gets its folders beside it.
  ASSERT_EQ(open(dir / "other" / "Replacements", 1, 0), 1) << msg;
  EXPECT_TRUE(fs::is_directory(dir / "other" / "dumps"));
  EXPECT_FALSE(fs::exists(dir / "other" / "Replacements" / "dumps"));
  EXPECT_TRUE(hdtex_tracking_active());
  EXPECT_TRUE(hdtex_replacement_active());

  EXPECT_EQ(hdtex_session_open("", 0, 0, msg, sizeof msg), 1);  // closes
  EXPECT_EQ(hdtex_session(), nullptr);
  EXPECT_EQ(hdtex_generation(), gen + 3);
}

TEST_F(SessionFixture, ReloadKeepsTrackingOfTheSameRootOnly) {
  ASSERT_EQ(open(dir / "pack", 1, 0), 1) << msg;
  hdtex_note_upload(0, 0, 16, 16, nullptr);
  ASSERT_EQ(fragments(), 1u);
  ASSERT_EQ(hdtex_session_reload(msg, sizeof msg), 1) << msg;
  EXPECT_EQ(fragments(), 1u);
  ASSERT_EQ(open(dir / "pack2", 1, 0), 1) << msg;
  EXPECT_EQ(fragments(), 0u);

  // A failing reload leaves the session and the generation as they were.
  hdtex_note_upload(0, 0, 16, 16, nullptr);
  fs::remove_all(dir / "pack2");
  kxtest::write_text(dir / "pack2", "not a folder");
  HdTextureSession* before = hdtex_session();
  const uint64_t gen = hdtex_generation();
  EXPECT_EQ(hdtex_session_reload(msg, sizeof msg), 0);
  EXPECT_STRNE(msg, "");
  EXPECT_EQ(hdtex_session(), before);
  EXPECT_EQ(hdtex_generation(), gen);
  EXPECT_EQ(fragments(), 1u);
}

TEST_F(SessionFixture, HooksForwardAndResetOnWholeVram) {
  ASSERT_EQ(open(dir / "pack", 1, 0), 1) << msg;
  hdtex_note_upload(100, 100, 32, 32, nullptr);
  hdtex_note_write(0, 0, 0, 5);  // empty: nothing
  EXPECT_EQ(fragments(), 1u);
  hdtex_note_write(1124, 612, 1, 1);  // wraps onto (100, 100)
  EXPECT_EQ(fragments(), 0u);

  hdtex_note_upload(1000, 0, 64, 4, nullptr);  // wraps: not snapshotted
  EXPECT_EQ(fragments(), 0u);
  hdtex_note_upload(0, 0, 8, 8, nullptr);
  hdtex_note_upload(0, 0, 1024, 512, nullptr);  // a state load's whole VRAM
  EXPECT_EQ(fragments(), 0u);
  hdtex_note_upload(0, 0, 8, 8, nullptr);
  hdtex_note_write(0, 300, 1025, 1);  // wider than VRAM: reset
  EXPECT_EQ(fragments(), 0u);

  hdtex_note_copy(1020, 0, 0, 0, 8, 8);  // source wraps
  EXPECT_FALSE(hdtex_session()->copy_pending);
  hdtex_note_copy(0, 0, 64, 0, 8, 8);
  EXPECT_TRUE(hdtex_session()->copy_pending);
  hdtex_note_copy_end();
  EXPECT_FALSE(hdtex_session()->copy_pending);
}

TEST_F(SessionFixture, DrawUsesAreCountedWhileDumping) {
  ASSERT_EQ(open(dir / "pack", 0, 1), 1) << msg;
  hdtex_note_palette(0x80, 0, 480, HdtexUvBox{0, 0, 255, 255}, 0x1F, 0);
  hdtex_note_palette(0x180, 0, 480, HdtexUvBox{0, 0, 255, 255}, 0, 0);  // mode 3
  hdtex_note_palette(0x80, 0, 480, HdtexUvBox{10, 0, 5, 255}, 0, 0);     // right < left
  EXPECT_EQ(hdtex_session()->draw_queries, 1u);
  hd_set_dump(0);
  hdtex_note_palette(0x80, 0, 480, HdtexUvBox{0, 0, 255, 255}, 0, 0);
  EXPECT_EQ(hdtex_session()->draw_queries, 1u);
}

TEST_F(SessionFixture, Diagnostics) {
  HdTextureDiagnostics d;
  hd_diag(&d);
  EXPECT_STREQ(d.root, "");
  EXPECT_STREQ(d.diagnostic, "");
  fs::create_directories(dir / "pack");
  kxtest::write_text(dir / "pack" / "config.yaml", "Bogus: 1\n");
  ASSERT_EQ(open(dir / "pack", 1, 1), 1) << msg;
  hd_diag(&d);
  EXPECT_EQ(d.active, 1);
  EXPECT_EQ(d.dump, 1);
  EXPECT_EQ(d.format, 2);
  EXPECT_STREQ(d.diagnostic, "unsupported config.yaml option: Bogus");
  for (int i = 0; i < 100; ++i) {
    hdtex_session()->last_error = "error " + std::to_string(i);
    hd_diag(&d);
  }
  EXPECT_STREQ(d.diagnostic, "unsupported config.yaml option: Bogus; error 99");
  EXPECT_EQ(hdtex_session()->diagnostic_texts.size(), kMaxDiagnosticTexts);
}

TEST_F(SessionFixture, DumpingThroughTheGpuHooks) {
  ASSERT_EQ(open(dir / "pack", 0, 1), 1) << msg;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 16; ++x) vram[static_cast<size_t>(y) * 1024 + 640 + x] = static_cast<uint16_t>(0x3210 + x * y);
  for (int i = 0; i < 16; ++i) vram[480 * 1024 + i] = static_cast<uint16_t>(0x0400 + i);
  hdtex_note_fill(640, 0, 16, 32);  // the upload begins
  hdtex_note_upload(640, 0, 16, 32, nullptr);
  hdtex_note_palette(10, 0, 480, HdtexUvBox{0, 0, 63, 31}, 0, 0);
  EXPECT_EQ(hdtex_session()->dump_records, 1u);
  hd_set_dump(0);  // finishes the dumps
  HdTextureDiagnostics d;
  hd_diag(&d);
  EXPECT_EQ(d.dumped_textures, 1u);
  EXPECT_EQ(d.dump, 0);
  int pngs = 0;
  for (const auto& e : fs::directory_iterator(dir / "pack" / "dumps"))
    pngs += e.path().extension() == ".png" && e.path().filename().string().rfind("texupload-P4-", 0) == 0;
  EXPECT_EQ(pngs, 1);
}

// An asset-root folder: the session scans it, tracks uploads through the
// hooks, composes from the replacement PNG and keeps tracking over a reload.
TEST_F(SessionFixture, AssetRootSessionTracksAndComposes) {
  // A 16 x 16 true-colour upload at (640, 0), drawn as C16.
  std::vector<uint16_t> pixels;
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i) pixels.push_back(vram[static_cast<size_t>(j) * 1024 + 640 + i] = uint16_t(i * 33 + j));
  const uint32_t crc = hdtex_crc32_halfwords(pixels.data(), pixels.size());
  char name[32];
  std::snprintf(name, sizeof name, "%08X-0.png", crc);
  fs::create_directories(dir / "root" / "game-texture-replacements");
  kxtest::write_text(dir / "root" / "Hashes.ini", "# none\n");
  hdtex_test::write_png(dir / "root" / "game-texture-replacements" / name, 64, 64);

  ASSERT_EQ(open(dir / "root", 1, 0), 1) << msg;
  HdTextureSession* s = hdtex_session();
  ASSERT_NE(s->asset_root_set, nullptr);
  EXPECT_FALSE(fs::exists(dir / "root" / "dumps"));  // nothing made inside an asset root
  HdTextureDiagnostics d;
  hd_diag(&d);
  EXPECT_EQ(d.format, 1);
  EXPECT_EQ(d.replacement_count, 1u);

  hdtex_note_upload(640, 0, 16, 16, nullptr);
  hdtex_note_upload(0, 0, 8, 8, nullptr);  // content without a replacement
  EXPECT_EQ(hdtex_tracker_count(s->asset_root_set), 2u);
  ASSERT_EQ(s->recent_uploads.size(), 1u);
  char text[512];
  EXPECT_EQ(hdtex_list_uploads_at(641, 1, text, sizeof text), 1);
  EXPECT_NE(std::string(text).find("\"in_pack\":1"), std::string::npos) << text;

  // The preload decoded the image, so the first draw already has it.
  const int bounds[4] = {0, 0, 15, 15};
  HdComposeResult result;
  ASSERT_EQ(hdtex_compose(10 | (2 << 7), 0, 0, bounds, 0, 0, &result, 1), 1);
  EXPECT_EQ(result.kind, 1);
  EXPECT_EQ(result.width, 64u);
  EXPECT_EQ(result.extent_u, 16u);
  EXPECT_EQ(result.identity, static_cast<uint64_t>(crc) << 32);
  hdtex_compose_release(&result);

  ASSERT_EQ(hdtex_session_reload(msg, sizeof msg), 1) << msg;
  EXPECT_EQ(hdtex_tracker_count(hdtex_session()->asset_root_set), 2u);
  EXPECT_EQ(hdtex_session()->recent_uploads.size(), 1u);
  hdtex_note_write(640, 0, 1, 1);
  EXPECT_EQ(hdtex_compose(10 | (2 << 7), 0, 0, bounds, 0, 0, &result, 1), 0);
  hdtex_tracking_reset();
  EXPECT_EQ(hdtex_tracker_count(hdtex_session()->asset_root_set), 0u);

  // A broken asset root fails the open with the scan's message.
  fs::remove(dir / "root" / "game-texture-replacements" / name);
  EXPECT_EQ(hdtex_session_reload(msg, sizeof msg), 0);
  EXPECT_STREQ(msg, "replacement directory has no numeric PNGs");
}

// The residency beside a save-state slot: applied only for the same pack and
// VRAM; recent uploads whose pixels survived the load are tracked again.
TEST_F(SessionFixture, ResidencyNeedsTheSamePackAndVram) {
  std::vector<uint16_t> pixels;
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) pixels.push_back(vram[static_cast<size_t>(j) * 1024 + 64 + i] = uint16_t(7 * i + j + 1));
  const uint32_t crc = hdtex_crc32_halfwords(pixels.data(), pixels.size());
  char name[32];
  std::snprintf(name, sizeof name, "%08x-0.png", crc);
  hdtex_test::write_png(dir / "a" / name, 4, 4);
  hdtex_test::write_png(dir / "b" / "1-2.png", 4, 4);

  uint8_t* image = nullptr;
  size_t size = 0;
  ASSERT_EQ(open(dir / "pack", 0, 0), 1) << msg;
  EXPECT_EQ(hdtex_residency_save(&image, &size), 0);  // a pack folder keeps no residency

  ASSERT_EQ(open(dir / "a", 1, 0), 1) << msg;
  hdtex_note_upload(64, 0, 8, 8, nullptr);
  ASSERT_EQ(hdtex_residency_save(&image, &size), 1);
  std::vector<uint8_t> side(image, image + size);
  std::free(image);
  AssetRootSet* set = hdtex_session()->asset_root_set;

  hdtex_tracking_reset();
  ASSERT_EQ(hdtex_residency_restore(side.data(), side.size()), 1);
  EXPECT_EQ(hdtex_tracker_count(set), 1u);
  std::vector<uint8_t> header_only(side.begin(), side.begin() + 16);
  EXPECT_EQ(hdtex_residency_restore(header_only.data(), header_only.size()), 0);  // no snapshot after it
  EXPECT_EQ(hdtex_tracker_count(set), 1u);

  // After a load whose VRAM still holds the upload, it is tracked again; a
  // changed VRAM refuses the side file and drops the upload from tracking.
  hdtex_vram_after_load();
  EXPECT_EQ(hdtex_tracker_count(set), 1u);
  vram[64] ^= 1;
  hdtex_vram_after_load();
  EXPECT_EQ(hdtex_tracker_count(set), 0u);
  EXPECT_EQ(hdtex_residency_restore(side.data(), side.size()), 0);
  vram[64] ^= 1;

  ASSERT_EQ(open(dir / "b", 1, 0), 1) << msg;  // another pack
  EXPECT_EQ(hdtex_residency_restore(side.data(), side.size()), 0);
  EXPECT_EQ(hdtex_tracker_count(hdtex_session()->asset_root_set), 0u);
}

// Recent uploads with known content: one entry per rectangle, and at most
// 256 entries and 524288 pixels, oldest dropped first.
TEST_F(SessionFixture, RecentUploadsAreBounded) {
  // Every 4 x 4 upload of zeros has the same CRC: make it known.
  const std::vector<uint16_t> zeros(16, 0);
  char name[32];
  std::snprintf(name, sizeof name, "%08x-0.png", hdtex_crc32_halfwords(zeros.data(), zeros.size()));
  hdtex_test::write_png(dir / "a" / name, 4, 4);
  ASSERT_EQ(open(dir / "a", 1, 0), 1) << msg;  // replacing: a reload carries the list over
  HdTextureSession* s = hdtex_session();
  hdtex_note_upload(8, 8, 4, 4, nullptr);
  hdtex_note_upload(8, 8, 4, 4, nullptr);
  EXPECT_EQ(s->recent_uploads.size(), 1u);
  for (int i = 0; i < 300; ++i) hdtex_note_upload((i % 200) * 4, 100 + (i / 200) * 4, 4, 4, nullptr);
  EXPECT_EQ(s->recent_uploads.size(), 256u);
  EXPECT_EQ(s->recent_uploads.back().x, (299 % 200) * 4);
  // A large known upload pushes the pixel total past its bound.
  std::vector<uint16_t> big(1024 * 511, 0);
  std::snprintf(name, sizeof name, "%08x-0.png", hdtex_crc32_halfwords(big.data(), big.size()));
  hdtex_test::write_png(dir / "a" / name, 4, 4);
  ASSERT_EQ(hdtex_session_reload(msg, sizeof msg), 1) << msg;
  s = hdtex_session();
  hdtex_note_upload(0, 0, 1024, 511, nullptr);
  ASSERT_FALSE(s->recent_uploads.empty());
  EXPECT_EQ(s->recent_uploads.back().h, 511);
  uint64_t pixels = 0;
  for (const RecentUpload& r : s->recent_uploads) pixels += static_cast<uint64_t>(r.w) * r.h;
  EXPECT_EQ(pixels, 524288u);  // 64 small ones kept beside the large one
  EXPECT_EQ(s->recent_uploads.size(), 65u);
}
