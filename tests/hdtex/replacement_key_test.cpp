// Replacement keys: validity, the canonical text and its parser, and the
// hashes checked against the xxhsum tool.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "hdtex/key/replacement_key.h"

namespace {

// A valid base key that the tests alter. P4 packs four texels into a halfword, so an area 64
// halfwords wide spans 256 texels, and the rectangle covers all of it. The highest 4-bit palette
// index is 15.
ReplacementKey p4_upload() {
  ReplacementKey k;
  k.texel_hash = 0x0123456789ABCDEFull;
  k.palette_hash = 0xFEDCBA9876543210ull;
  k.area_width = 64;
  k.area_height = 256;
  k.width = 256;
  k.height = 256;
  k.kind = kKeyTexUpload;
  k.mode = kKeyModeP4;
  k.palette_max = 15;
  return k;
}

// The placeholder can't equal any key text, so a refused key shows up as a failed comparison.
std::string format(const ReplacementKey& k) {
  char buf[kKeyTextSize];
  return hdtex_format_key(k, buf, sizeof buf) ? std::string(buf) : std::string("<refused>");
}

}  // namespace

TEST(ReplacementKey, FormatsTheCanonicalText) {
  // The area is in halfwords (64x256), while the last size is in texels (256x256). The palette
  // range comes at the end.
  EXPECT_EQ(format(p4_upload()),
            "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x256-0-0-256x256-P0-15");
  // A C16 key has no palette, so both the palette hash and the P range drop out of the text.
  // Setting st puts ST before the mode, and a short hash is padded to 16 digits.
  ReplacementKey c16{};
  c16.texel_hash = 0xABC;
  c16.area_width = 256;
  c16.area_height = 256;
  c16.x = 8;
  c16.y = 9;
  c16.width = 10;
  c16.height = 11;
  c16.kind = kKeyTexPage;
  c16.mode = kKeyModeC16;
  c16.st = 1;
  EXPECT_EQ(format(c16), "texpage-STC16-0000000000000ABC-256x256-8-9-10x11");
}

TEST(ReplacementKey, ValidityRules) {
  struct Case {
    const char* what;
    void (*change)(ReplacementKey&);
    bool valid;
  };
  // Positions and widths must fall on whole halfwords: multiples of 4 texels for P4, of 2 for P8,
  // and any value for C16. Cases that switch mode also change area_width so that it still spans
  // 256 texels: 128 x 2 for P8, 256 x 1 for C16. Otherwise they could fail for a second reason.
  // With y = 1 the 256 rows end at 257, past the area's 256. A width of 1025 is one more than a
  // VRAM row holds.
  const Case cases[] = {
      {"base", [](ReplacementKey&) {}, true},
      {"P4 x not a multiple of 4", [](ReplacementKey& k) { k.x = 2; k.width = 252; }, false},
      {"P4 width not a multiple of 4", [](ReplacementKey& k) { k.width = 254; }, false},
      {"P8 odd x", [](ReplacementKey& k) { k.mode = kKeyModeP8; k.area_width = 128; k.x = 1; k.width = 2; }, false},
      {"P8 odd width", [](ReplacementKey& k) { k.mode = kKeyModeP8; k.area_width = 128; k.x = 2; k.width = 3; }, false},
      {"P8 even x and width", [](ReplacementKey& k) { k.mode = kKeyModeP8; k.area_width = 128; k.x = 2; k.width = 254; }, true},
      {"P8 x a multiple of 2 only", [](ReplacementKey& k) { k.mode = kKeyModeP8; k.area_width = 128; k.x = 6; k.width = 10; }, true},
      {"C16 odd x and width", [](ReplacementKey& k) { k.mode = kKeyModeC16; k.area_width = 256; k.palette_hash = 0; k.palette_max = 0; k.x = 3; k.width = 5; }, true},
      {"P4 page of 128 halfwords", [](ReplacementKey& k) { k.kind = kKeyTexPage; k.area_width = 128; }, false},
      {"P4 page of 64 halfwords", [](ReplacementKey& k) { k.kind = kKeyTexPage; }, true},
      {"P4 palette_max 16", [](ReplacementKey& k) { k.palette_max = 16; }, false},
      {"P8 palette_max 255", [](ReplacementKey& k) { k.mode = kKeyModeP8; k.area_width = 128; k.palette_max = 255; }, true},
      {"palette_min above max", [](ReplacementKey& k) { k.palette_min = 5; k.palette_max = 4; }, false},
      {"C16 with a palette hash", [](ReplacementKey& k) { k.mode = kKeyModeC16; k.area_width = 256; k.palette_max = 0; }, false},
      {"sub-rectangle past the area", [](ReplacementKey& k) { k.y = 1; }, false},
      {"area 1025 wide", [](ReplacementKey& k) { k.area_width = 1025; }, false},
      {"st 2", [](ReplacementKey& k) { k.st = 2; }, false},
  };
  for (const Case& c : cases) {
    // Starting from the valid base each time means a refusal can only come from the one change.
    ReplacementKey k = p4_upload();
    c.change(k);
    EXPECT_EQ(hdtex_key_valid(k), c.valid) << c.what;
  }
}

TEST(ReplacementKey, ParsesNamesBackToEqualKeys) {
  const std::string text = format(p4_upload());
  ReplacementKey k;
  ASSERT_TRUE(hdtex_parse_key((text + ".PNG").c_str(), &k));
  // Comparing the formatted texts checks every field that the name carries in one step.
  EXPECT_EQ(format(k), text);
  // Lower-case hash digits parse and format back in upper case.
  ASSERT_TRUE(hdtex_parse_key(
      "texupload-STP4-0123456789abcdef-fedcba9876543210-64x256-0-0-256x256-P00-015.webp", &k));
  // The ST in front of P4 is read as a flag and not as part of the mode. The range P00-015 has
  // leading zeros, which parse but are not written back.
  EXPECT_EQ(k.st, 1);
  EXPECT_EQ(format(k),
            "texupload-STP4-0123456789ABCDEF-FEDCBA9876543210-64x256-0-0-256x256-P0-15");
  // A name without an extension is accepted too.
  ASSERT_TRUE(hdtex_parse_key("texpage-C16-0000000000000ABC-256x256-8-9-10x11", &k));
  EXPECT_EQ(k.kind, kKeyTexPage);
}

TEST(ReplacementKey, RefusesBadNamesAndLeavesTheOutputAlone) {
  // Each name breaks one rule of the grammar. Split at hyphens, a P4 or P8 name has 10 fields and
  // a C16 name has 7. Kind and mode are case-sensitive, as is the x between sizes, although hash
  // digits are not. Signs, a missing P, a palette index above 255, a trailing hyphen and folder
  // separators are all refused.
  const char* bad[] = {
      "texupload-ST-0123456789ABCDEF-FEDCBA9876543210-64x256-0-0-256x256-P0-15",
      "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x256-0-0-256x256-P0-15.png.txt",
      "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x256-0-0-256x256-P0-15.bmp",
      "sub/texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x256-0-0-256x256-P0-15.png",
      "a\\texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x256-0-0-256x256-P0-15",
      "texpage-C16-0000000000000ABC-0000000000000000-256x256-8-9-10x11-P0-0",  // C16 with 10
      "texupload-P8-0123456789ABCDEF-128x256-0-0-256x256",                     // P8 with 7
      "texupload-P4-0123456789ABCDEG-FEDCBA9876543210-64x256-0-0-256x256-P0-15",
      "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64X256-0-0-256x256-P0-15",
      "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x256-+0-0-256x256-P0-15",
      "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x256-0-0-256x256-0-15",
      "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x256-0-0-256x256-P0-256",
      "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x256-0-0-256x256-P0-15-",
      "TexUpload-P4-0123456789ABCDEF-FEDCBA9876543210-64x256-0-0-256x256-P0-15",
      "texupload-p4-0123456789ABCDEF-FEDCBA9876543210-64x256-0-0-256x256-P0-15",
      "vram-write-0123456789ABCDEF-64x256.png",
      "",
  };
  for (const char* name : bad) {
    // The output is filled beforehand with a hash that none of the names contain, so a parser that
    // stored fields before finding the error would be caught.
    ReplacementKey k = p4_upload();
    k.texel_hash = 42;
    EXPECT_FALSE(hdtex_parse_key(name, &k)) << name;
    EXPECT_EQ(k.texel_hash, 42u) << name;
  }
  // The output pointer is null, so the refusal has to come before anything is stored.
  EXPECT_FALSE(hdtex_parse_key(std::string(193, 'a').c_str(), nullptr));
}

TEST(ReplacementKey, ExtensionAndStem) {
  EXPECT_TRUE(hdtex_key_extension_ok("a.JPEG"));
  // A bare extension has no stem in front of it, so it does not count as an image name.
  EXPECT_FALSE(hdtex_key_extension_ok(".png"));
  EXPECT_FALSE(hdtex_key_extension_ok("a.png.txt"));
  // In a name a.b.png the stem is a.
  ReplacementKey k;
  const std::string text = format(p4_upload());
  // The stem ends at the first dot, while the extension is taken from the last one. That is why
  // .b.png passes here and .png.txt is refused.
  ASSERT_TRUE(hdtex_parse_key((text + ".b.png").c_str(), &k));
  EXPECT_EQ(format(k), text);
}

TEST(ReplacementKey, FormatNeedsRoomForTheWholeText) {
  const std::string text = format(p4_upload());
  // Room for the text and its terminating zero, with nothing to spare. One byte less must be
  // refused and not cut the text short.
  std::vector<char> buf(text.size() + 1);
  EXPECT_TRUE(hdtex_format_key(p4_upload(), buf.data(), buf.size()));
  EXPECT_FALSE(hdtex_format_key(p4_upload(), buf.data(), buf.size() - 1));
  EXPECT_FALSE(hdtex_format_key(p4_upload(), nullptr, 192));
}

TEST(TextureHash, MatchesXxhsumAndBoundsItsInput) {
  kxtest::TempDir dir;
  std::vector<uint16_t> vram(1024 * 512);
  // The multiplication scatters the values, so reading from a wrong column or with a wrong row
  // stride would change the hash.
  for (size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
  // The rectangle 300x3 at (700, 509), as little-endian bytes row by row.
  std::vector<uint8_t> bytes;
  // Rows 509 to 511 are the last three of VRAM, so the rectangle touches the lower edge without
  // crossing it.
  for (int row = 509; row < 512; ++row)
    for (int col = 700; col < 1000; ++col) {
      // The low byte goes first, whatever the byte order of the host, because the tool hashes a
      // file of bytes.
      bytes.push_back(static_cast<uint8_t>(vram[row * 1024 + col]));
      bytes.push_back(static_cast<uint8_t>(vram[row * 1024 + col] >> 8));
    }
  kxtest::write_file(dir / "rect.bin", bytes);
  kxtest::RunResult r = kxtest::run_command({"xxhsum", "-H3", (dir / "rect.bin").string()});
  ASSERT_EQ(r.status, 0) << r.out;
  // xxhsum prints "XXH3 (<file>) = <16 hex digits>".
  const size_t at = r.out.find(" = ");
  ASSERT_NE(at, std::string::npos) << r.out;
  // The separator is 3 characters long and the 16 hex digits after it are the hash.
  const uint64_t expect = std::stoull(r.out.substr(at + 3, 16), nullptr, 16);
  EXPECT_EQ(hdtex_hash_vram_rect(vram.data(), vram.size(), 700, 509, 300, 3), expect);

  std::vector<uint16_t> flat;
  // The same rectangle copied into one run of halfwords must give the same hash, so gaps between
  // VRAM rows play no part in it.
  for (int row = 509; row < 512; ++row)
    flat.insert(flat.end(), vram.begin() + row * 1024 + 700, vram.begin() + row * 1024 + 1000);
  EXPECT_EQ(hdtex_hash_halfwords(flat.data(), flat.size()), expect);

  EXPECT_EQ(hdtex_hash_vram_rect(vram.data(), vram.size(), 1000, 0, 25, 1), 0u);
  EXPECT_EQ(hdtex_hash_vram_rect(vram.data(), vram.size(), 0, 510, 1, 3), 0u);
  // The rectangle would fit, but the buffer is one halfword short of a full VRAM, and that alone
  // is refused.
  EXPECT_EQ(hdtex_hash_vram_rect(vram.data(), vram.size() - 1, 0, 0, 1, 1), 0u);
  // 524288 is 1024 x 512, a whole VRAM, and the largest count accepted; one halfword more gives 0.
  EXPECT_NE(hdtex_hash_halfwords(vram.data(), 524288), 0u);
  std::vector<uint16_t> over(524289);
  EXPECT_EQ(hdtex_hash_halfwords(over.data(), over.size()), 0u);
  // A null pointer is refused only when the count says there is data. With a count of 0 the result
  // is the ordinary hash of empty input, which is not 0.
  EXPECT_EQ(hdtex_hash_halfwords(nullptr, 1), 0u);
  EXPECT_EQ(hdtex_hash_halfwords(nullptr, 0), 0x2D06800538D394C2ull);  // XXH3-64 of nothing
}
