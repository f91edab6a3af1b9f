// The HD-texture session and the GPU's VRAM tracking hooks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "gpu/neighbours.h"
#include "hdtex/pack/pack.h"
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
