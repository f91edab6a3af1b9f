// Texture dumping through a pack: the dumped PNG's name is the key the
// lookup computes, so a pack made from the dump replaces the same texture.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "hdtex/image/texture_image.h"
#include "hdtex/pack/pack.h"
#include "hdtex/pack/tracking.h"

namespace fs = std::filesystem;

namespace {

// Plays the part of a running program: Guest owns a 1024 x 512 halfword VRAM array, fills in a
// texture and its CLUT, and builds the draw request that samples them. The tests report the upload
// to a pack, then the draw, then flush, and read the dumped PNG back from the dumps folder. The
// order matters, because the pack is handed the VRAM contents with the upload and again through
// the request's pointer, so VRAM has to be filled before either call. The first test goes on to
// use the dump as a replacement in a second pack.
struct Guest {
  std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
  uint16_t& at(int x, int y) { return vram[static_cast<size_t>(y) * 1024 + x]; }
  // A 4-bit texture of 16 x 32 halfwords at (640, 0) using indices 3..9, and
  // its CLUT at (0, 480).
  void upload_texture(HdTexturePack* pack) {
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 16; ++x) {
        // Packs four 4-bit texels into a halfword, leftmost in the low bits. At x = 0, y = 0 the
        // indices are 3, 4, 5, 6, giving 0x6543. The % 7 keeps the indices within 3..9, the range
        // the dump's name must report.
        uint16_t v = 0;
        for (int k = 0; k < 4; ++k) v |= static_cast<uint16_t>((3 + (x + y + k) % 7) << (4 * k));
        at(640 + x, y) = v;
      }
    // Only the texture is reported as an upload; the CLUT is just written to VRAM. No entry is 0,
    // so no texel turns out transparent.
    for (int i = 0; i < 16; ++i) at(i, 480) = static_cast<uint16_t>(0x1000 + i * 37);
    hdpack_note_upload(pack, 640, 0, 16, 32, vram.data(), vram.size());
  }
  HdtexDrawUse request(int u_max = 63) {
    HdtexDrawUse r;
    r.page_x = 640;
    r.mode = 0;
    // u_max and v_max are inclusive: 63 and 31 cover 64 x 32 texels.
    r.u_max = static_cast<uint8_t>(u_max);
    r.v_max = 31;
    r.clut_y = 480;
    // Points into this Guest's own array, so the Guest must outlive the request.
    r.vram = vram.data();
    r.vram_pixels = vram.size();
    return r;
  }
};

// The caller owns the returned pack and releases it with hdpack_destroy.
HdTexturePack* scan(const fs::path& root) {
  HdTexturePack* pack = nullptr;
  char msg[256] = "";
  EXPECT_TRUE(hdtex_scan_pack(root.string().c_str(), &pack, msg, sizeof msg)) << msg;
  return pack;
}

std::vector<fs::path> dumps(const fs::path& dir) {
  std::vector<fs::path> out;
  // directory_iterator throws on a missing folder, so a dumps folder that was never created counts
  // as empty.
  if (fs::is_directory(dir))
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  return out;
}

}  // namespace

TEST(PackDump, DumpedTextureReplacesItselfInAPackMadeFromIt) {
  kxtest::TempDir dir;
  fs::create_directories(dir / "a");
  HdTexturePack* a = scan(dir / "a");
  Guest guest;
  guest.upload_texture(a);
  HdtexDrawUse req = guest.request();
  char msg[256] = "";
  ASSERT_EQ(hdpack_note_texture_use(a, &req, false, msg, sizeof msg), 1) << msg;
  EXPECT_EQ(hdpack_note_texture_use(a, &req, false, msg, sizeof msg), 0);  // the same use again
  ASSERT_EQ(hdpack_flush_dumps(a, msg, sizeof msg), 1) << msg;
  const std::vector<fs::path> files = dumps(dir / "a" / "dumps");
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  // rfind with position 0 tests whether the name starts with the prefix.
  EXPECT_EQ(name.rfind("texupload-P4-", 0), 0u) << name;
  // The upload size is in halfwords, 16x32, and the sampled size in texels, 64x32, since a
  // halfword holds four. P3-9 is the range of indices used.
  EXPECT_NE(name.find("-16x32-0-0-64x32-P3-9.png"), std::string::npos) << name;

  // The PNG holds the texels through the CLUT, opaque.
  const std::vector<uint8_t> bytes = kxtest::read_file(files[0]);
  TextureImageRgba image;
  std::string error;
  ASSERT_TRUE(texture_image_decode_rgba(bytes.data(), bytes.size(), 1 << 20, &image, &error)) << error;
  ASSERT_EQ(image.width, 64u);
  // The first texel has index 3, whose CLUT entry is 0x1000 + 111 = 0x106F. Its red bits are 15,
  // so the expected byte is (15 * 255 + 15) / 31 = 123.
  const uint16_t first = guest.at(guest.at(640, 0) & 15, 480);
  EXPECT_EQ(image.pixels[0], ((first & 31) * 255 + 15) / 31);
  EXPECT_EQ(image.pixels[3], 255);
  hdpack_destroy(a);

  // A pack made from the dump finds it for the same upload and CLUT.
  fs::create_directories(dir / "b" / "replacements");
  fs::copy_file(files[0], dir / "b" / "replacements" / name);
  HdTexturePack* b = scan(dir / "b");
  // A second Guest produces the same texels and CLUT, hence the same hashes as those in the file
  // name.
  Guest again;
  again.upload_texture(b);
  HdtexCandidate found;
  HdtexDrawUse req_b = again.request();
  ASSERT_EQ(hdpack_find_replacement(b, &req_b, false, &found), 1);
  EXPECT_EQ(fs::path(found.path).filename().string(), name);
  hdpack_destroy(b);
}

TEST(PackDump, ThresholdsAndColourConversion) {
  kxtest::TempDir dir;
  fs::create_directories(dir / "p");
  HdTexturePack* pack = scan(dir / "p");
  Guest guest;
  guest.upload_texture(pack);
  HdtexDrawUse narrow = guest.request(11);  // 3 halfwords: 12 texels
  char msg[256] = "";
  // The use is still accepted and the flush still succeeds; being below the default width
  // threshold of 16 only means that no file is written.
  ASSERT_EQ(hdpack_note_texture_use(pack, &narrow, false, msg, sizeof msg), 1) << msg;
  ASSERT_EQ(hdpack_flush_dumps(pack, msg, sizeof msg), 1) << msg;
  EXPECT_TRUE(dumps(dir / "p" / "dumps").empty());

  // A 15-bit texture drawn semi-transparent, with DumpC16Textures.
  pack->options.DumpC16Textures = 1;
  const uint16_t values[4] = {0x0000, 0x8000, 0x7FFF, 0x8001};
  // 16 is a multiple of 4, so each row repeats the four values in order and the first four texels
  // are one of each.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) guest.at(256 + x, 256 + y) = values[(y * 16 + x) % 4];
  hdpack_note_upload(pack, 256, 256, 16, 16, guest.vram.data(), guest.vram.size());
  HdtexDrawUse c16;
  c16.page_x = 256;
  c16.page_y = 256;
  // Mode 2 has one halfword per texel and no CLUT, so u_max 15 matches the 16-halfword upload.
  c16.mode = 2;
  c16.u_max = 15;
  c16.v_max = 15;
  c16.vram = guest.vram.data();
  c16.vram_pixels = guest.vram.size();
  ASSERT_EQ(hdpack_note_texture_use(pack, &c16, true, msg, sizeof msg), 1) << msg;
  ASSERT_EQ(hdpack_flush_dumps(pack, msg, sizeof msg), 1) << msg;
  const std::vector<fs::path> files = dumps(dir / "p" / "dumps");
  // Exactly one file also shows that the narrow use was not written late by the second flush.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string().rfind("texupload-STC16-", 0), 0u) << files[0];
  const std::vector<uint8_t> bytes = kxtest::read_file(files[0]);
  TextureImageRgba image;
  std::string error;
  ASSERT_TRUE(texture_image_decode_rgba(bytes.data(), bytes.size(), 1 << 20, &image, &error)) << error;
  const std::vector<uint8_t> first4(image.pixels.begin(), image.pixels.begin() + 16);
  // 0x0000 is fully transparent, 0x8000 is black with alpha 143 and 0x7FFF is opaque white. 0x8001
  // has red 1, which becomes (255 + 15) / 31 = 8, again with alpha 143.
  EXPECT_EQ(first4, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 143, 255, 255, 255, 255, 8, 0, 0, 143}));
  hdpack_destroy(pack);
}
