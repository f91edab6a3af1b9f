// The compose path through an open session: a pack's replacement of an
// uploaded 4-bit texture comes back as the decoded image, and two partial
// replacements are composed over the native texels.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <stb/stb_image_write.h>

#include "common/test_util.h"
#include "hdtex/session/vram_notes.h"
#include "hdtex/session/compose.h"
#include "hdtex/session/session.h"
#include "hdtex_fixtures.h"

namespace fs = std::filesystem;

struct ComposeFixture : ::testing::Test {
  kxtest::TempDir dir;
  std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
  const int bounds[4] = {0, 0, 63, 31};
  void SetUp() override {
    // A 4-bit texture of 16 x 32 halfwords at (640, 0), its CLUT at (0, 480).
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 16; ++x) vram[static_cast<size_t>(y) * 1024 + 640 + x] = static_cast<uint16_t>(0x1234 + x + y);
    for (int i = 0; i < 16; ++i) vram[480 * 1024 + i] = static_cast<uint16_t>(0x0400 + i * 33);
    hdtex_set_vram(vram.data());
  }
  void TearDown() override {
    hdtex_session_close();
    hdtex_set_vram(nullptr);
  }
  std::string key_name(int x, int w) {
    char name[kKeyTextSize];
    ReplacementKey k;
    k.texel_hash = hdtex_hash_vram_rect(vram.data(), vram.size(), 640, 0, 16, 32);
    k.palette_hash = hdtex_hash_halfwords(&vram[480 * 1024], 16);
    k.area_width = 16;
    k.area_height = 32;
    k.x = static_cast<uint16_t>(x);
    k.width = static_cast<uint16_t>(w);
    k.height = 32;
    k.palette_max = 15;
    EXPECT_TRUE(hdtex_format_key(k, name, sizeof name));
    return name;
  }
  void open_and_upload() {
    char msg[256] = "";
    ASSERT_EQ(hdtex_session_open((dir / "pack").string().c_str(), 1, 0, msg, sizeof msg), 1) << msg;
    hdtex_note_upload(640, 0, 16, 32, nullptr);
  }
  // Asks until the decode is done (the first asks queue it).
  int compose(HdComposeResult* r) {
    for (int i = 0; i < 400; ++i) {
      if (hdtex_compose(10, 0, 480, bounds, 0, 0, r, 1)) return 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  }
};

TEST_F(ComposeFixture, WholeReplacementComesBackDecoded) {
  hdtex_test::write_png(dir / "pack" / "replacements" / (key_name(0, 64) + ".png"), 256, 128);
  open_and_upload();
  HdComposeResult r;
  // The preload decoded it when the pack opened: the first draw has it.
  ASSERT_EQ(hdtex_compose(10, 0, 480, bounds, 0, 0, &r, 1), 1);
  EXPECT_EQ(r.kind, 2);
  EXPECT_EQ(r.width, 256u);
  EXPECT_EQ(r.extent_u, 64u);
  EXPECT_EQ(r.extent_v, 32u);
  EXPECT_EQ(r.row_bytes, 1024u);
  EXPECT_EQ(r.generation, hdtex_generation());
  EXPECT_EQ(std::vector<uint8_t>(r.pixels, r.pixels + 256 * 128 * 4), hdtex_test::pattern_rgba(256, 128));
  hdtex_compose_release(&r);
  EXPECT_EQ(r.pixels, nullptr);
  EXPECT_GE(hdtex_session()->ready_draws, 1u);

  // Without the pack's replacement switch the native texels are drawn.
  char msg[256] = "";
  ASSERT_EQ(hdtex_session_open((dir / "pack").string().c_str(), 0, 0, msg, sizeof msg), 1);
  EXPECT_EQ(hdtex_compose(10, 0, 480, bounds, 0, 0, &r, 1), 0);
}

TEST_F(ComposeFixture, TwoHalvesAreComposedOverTheNativeTexels) {
  hdtex_test::write_png(dir / "pack" / "replacements" / (key_name(0, 32) + ".png"), 64, 64);
  hdtex_test::write_png(dir / "pack" / "replacements" / (key_name(32, 32) + ".png"), 64, 64);
  open_and_upload();
  HdComposeResult r;
  // Ask until both halves are decoded and the full composition is built.
  for (int i = 0; i < 400; ++i) {
    if (compose(&r) && hdtex_session()->compositions.back()->source_mask == 3) break;
    hdtex_compose_release(&r);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(r.kind, 4);
  EXPECT_EQ(r.width, 128u);  // scale 2 over 64 texels
  EXPECT_EQ(r.height, 64u);
  // Pixel (70, 10) of the composition is pixel (6, 10) of the right half.
  const uint8_t* p = r.pixels + (10 * 128 + 70) * 4;
  EXPECT_EQ(p[0], 6);
  EXPECT_EQ(p[1], 10);
  EXPECT_EQ(p[3], 255);
  const uint64_t builds = hdtex_session()->composition_builds;
  hdtex_compose_release(&r);
  ASSERT_EQ(hdtex_compose(10, 0, 480, bounds, 0, 0, &r, 1), 1);
  EXPECT_EQ(hdtex_session()->composition_builds, builds);  // a hit
  hdtex_compose_release(&r);
  hdtex_tracking_reset();
  EXPECT_TRUE(hdtex_session()->compositions.empty());
  EXPECT_EQ(hdtex_session()->composition_bytes, 0u);
}

TEST_F(ComposeFixture, BaseLayerAndAlphaClassesOfAPartialReplacement) {
  // The palette's entry 0 is 0x0000 and entry 1 has bit 15 set; texel
  // column u of every row uses index u & 3 (0, 1, 2, 3), so the native
  // right half shows all three base alpha values.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 16; ++x) vram[static_cast<size_t>(y) * 1024 + 640 + x] = 0x3210;
  const uint16_t palette[4] = {0x0000, 0x8000 | (3 << 10) | (2 << 5) | 1, 31 | (16 << 5), 0x7FFF};
  for (int i = 0; i < 16; ++i) vram[480 * 1024 + i] = palette[i & 3];
  // One image pixel a column, repeated over the rows; its class decides.
  const uint8_t columns[][4] = {{0, 0, 0, 0},    {10, 20, 30, 243}, {0, 0, 0, 250},    {10, 20, 30, 242},
                                {0, 0, 0, 100},  {10, 20, 30, 128}, {10, 20, 30, 127}, {1, 2, 3, 255}};
  struct Class {
    bool st;
    uint8_t out[8][4];  // composition pixels of the eight columns
  };
  const Class classes[] = {
      // With the alpha flag (an "ST" replacement drawn blended): all-zero and
      // black-opaque are transparent, alpha 243 with colour opaque, the rest
      // semi-transparent.
      {true,
       {{0, 0, 0, 0},
        {10, 20, 30, 255},
        {0, 0, 0, 0},
        {10, 20, 30, 128},
        {0, 0, 0, 128},
        {10, 20, 30, 128},
        {10, 20, 30, 128},
        {1, 2, 3, 255}}},
      // Without it: alpha 128 and up opaque, below transparent.
      {false,
       {{0, 0, 0, 0},
        {10, 20, 30, 255},
        {0, 0, 0, 255},
        {10, 20, 30, 255},
        {0, 0, 0, 0},
        {10, 20, 30, 255},
        {0, 0, 0, 0},
        {1, 2, 3, 255}}},
  };
  for (const Class& c : classes) {
    SCOPED_TRACE(c.st ? "ST" : "plain");
    const fs::path pack = dir / (c.st ? "st" : "plain");
    char name[kKeyTextSize];
    ReplacementKey k;
    k.texel_hash = hdtex_hash_vram_rect(vram.data(), vram.size(), 640, 0, 16, 32);
    k.palette_hash = hdtex_hash_halfwords(&vram[480 * 1024], 16);
    k.area_width = 16;
    k.area_height = 32;
    k.width = 32;  // the left half
    k.height = 32;
    k.palette_max = 15;
    k.st = c.st ? 1 : 0;
    ASSERT_TRUE(hdtex_format_key(k, name, sizeof name));
    std::vector<uint8_t> image(64 * 64 * 4);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) std::memcpy(&image[(y * 64 + x) * 4], columns[x % 8], 4);
    fs::create_directories(pack / "replacements");
    ASSERT_NE(stbi_write_png((pack / "replacements" / (std::string(name) + ".png")).c_str(), 64, 64, 4,
                             image.data(), 64 * 4),
              0);
    char msg[256] = "";
    ASSERT_EQ(hdtex_session_open(pack.string().c_str(), 1, 0, msg, sizeof msg), 1) << msg;
    hdtex_note_upload(640, 0, 16, 32, nullptr);
    HdComposeResult r;
    int got = 0;
    for (int i = 0; i < 400 && !got; ++i) {
      got = hdtex_compose(10, 0, 480, bounds, 0, c.st ? 1 : 0, &r, 1);
      if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(got, 1);
    ASSERT_EQ(r.kind, 4);
    ASSERT_EQ(r.width, 128u);  // scale 2 over 64 texels
    for (int x = 0; x < 8; ++x) {
      const uint8_t* p = r.pixels + (10 * 128 + 16 + x) * 4;
      EXPECT_EQ(std::vector<uint8_t>(p, p + 4), std::vector<uint8_t>(c.out[x], c.out[x] + 4)) << "column " << x;
    }
    // The native half: composition column x samples texel (2x + 1) / 4, so
    // columns 64..71 read palette indices 0, 0, 1, 1, 2, 2, 3, 3.
    const uint8_t native[4][4] = {{0, 0, 0, 0}, {8, 16, 25, 128}, {255, 132, 0, 255}, {255, 255, 255, 255}};
    for (int x = 0; x < 8; ++x) {
      const uint8_t* p = r.pixels + (5 * 128 + 64 + x) * 4;
      EXPECT_EQ(std::vector<uint8_t>(p, p + 4), std::vector<uint8_t>(native[x / 2], native[x / 2] + 4))
          << "native column " << x;
    }
    hdtex_compose_release(&r);
    hdtex_session_close();
  }
}
