// Upload tracker, its snapshot and the lookup of a sampled texture page.
// Snapshots arrive from save-state files: damaged ones are refused whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/test_util.h"
#include "hdtex/assetroot/asset_root.h"

namespace fs = std::filesystem;

namespace {

// A stand-alone VRAM of 1024 x 512 halfwords. Tests write through it so that the pixels a lookup
// samples and the pixels the tracker was told of stay the same.
struct UploadVram {
  std::vector<uint16_t> px = std::vector<uint16_t>(1024 * 512);
  // Coordinates wrap at both edges: x 1024 is column 0 and y 512 is row 0.
  uint16_t& at(int x, int y) { return px[static_cast<size_t>(y & 511) * 1024 + (x & 1023)]; }
  // Fills a rectangle with a pattern and records it as an upload.
  uint32_t upload(AssetRootSet* set, int x, int y, int w, int h, uint16_t seed) {
    // Pixels are gathered row by row while they are written. The CRC comes from them alone, so the
    // same seed and size give the same CRC in another set or at another place; the lookup tests
    // rely on this to name files in advance.
    std::vector<uint16_t> pixels;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) pixels.push_back(at(x + i, y + j) = static_cast<uint16_t>(seed + i * 3 + j * 7));
    uint32_t crc = 0;
    EXPECT_TRUE(hdtex_tracker_add_upload(set, x, y, w, h, pixels.data(), pixels.size(), &crc));
    return crc;
  }
};

// The writer hands over a malloc buffer, which is copied and then freed here. A null set also
// succeeds and gives a snapshot with no entries.
std::vector<uint8_t> snapshot_of(const AssetRootSet* set) {
  uint8_t* bytes = nullptr;
  size_t size = 0;
  EXPECT_TRUE(hdtex_tracker_snapshot(set, &bytes, &size));
  std::vector<uint8_t> out(bytes, bytes + size);
  std::free(bytes);
  return out;
}

// The values are x, y, width, height, source x and source y. Exactly six must be given, since six
// are read whatever the list's length.
void expect_part(const UploadPart& p, std::initializer_list<int> v) {
  const int* e = v.begin();
  EXPECT_EQ((std::vector<int>{p.x, p.y, p.width, p.height, p.src_x, p.src_y}), std::vector<int>(e, e + 6));
}

}  // namespace

TEST(AssetRootTracker, Crc32IsTheStandardOne) {
  // Each halfword goes in low byte first, so 0x3231 is "12".
  const uint16_t digits[] = {0x3231, 0x3433, 0x3635, 0x3837};  // "12345678"
  EXPECT_EQ(hdtex_crc32_halfwords(digits, 4), 0x9AE0DAAFu);
  EXPECT_EQ(hdtex_crc32_halfwords(nullptr, 4), 0u);
  UploadVram vram;
  // The palette crosses the right edge: 24 entries fit in columns 1000 to 1023 and the other 232
  // continue at column 0 of the same row.
  for (int i = 0; i < 256; ++i) vram.at(1000 + i, 7) = static_cast<uint16_t>(i);
  std::vector<uint16_t> palette(256);
  for (int i = 0; i < 256; ++i) palette[i] = static_cast<uint16_t>(i);
  // Row 7 + 512 wraps to row 7. Depth 1 reads 256 entries.
  EXPECT_EQ(hdtex_crc32_palette(vram.px.data(), vram.px.size(), 1000, 7 + 512, 1),
            hdtex_crc32_halfwords(palette.data(), 256));
  // Depth 2 is direct colour and has no palette, so the CRC is 0. The next call gets 0 because
  // 1000 halfwords are not a whole VRAM.
  EXPECT_EQ(hdtex_crc32_palette(vram.px.data(), vram.px.size(), 1000, 7, 2), 0u);
  EXPECT_EQ(hdtex_crc32_palette(vram.px.data(), 1000, 1000, 7, 0), 0u);
}

TEST(AssetRootTracker, WrapsCarvesAndForgets) {
  AssetRootSet set;
  UploadVram vram;
  // Columns 1016 to 1031 pass the edge by 8, so the upload is kept as two parts of width 8. The
  // second starts at x 0 and takes its pixels from source column 8.
  vram.upload(&set, 1016, 100, 16, 16, 1);
  ASSERT_EQ(set.uploads.size(), 1u);
  ASSERT_EQ(set.uploads[0].parts.size(), 2u);
  expect_part(set.uploads[0].parts[0], {1016, 100, 8, 16, 0, 0});
  expect_part(set.uploads[0].parts[1], {0, 100, 8, 16, 8, 0});
  // The bounding rectangle has to hold both columns 0 to 7 and 1016 to 1023, so it spans the full
  // width.
  EXPECT_EQ(set.uploads[0].rect_width, 1024u);

  hdtex_tracker_clear(&set);
  // Rows 500 to 519: 12 fit above the lower edge, and the other 8 wrap to row 0 with source row
  // 12.
  vram.upload(&set, 0, 500, 4, 20, 1);
  expect_part(set.uploads[0].parts[0], {0, 500, 4, 12, 0, 0});
  expect_part(set.uploads[0].parts[1], {0, 0, 4, 8, 0, 12});

  hdtex_tracker_clear(&set);
  vram.upload(&set, 0, 0, 32, 32, 1);
  // Cutting a hole leaves full-width strips above and below it, then short pieces left and right.
  // Their areas, 128 + 640 + 32 + 160, make 960, which is 1024 less the 64 forgotten pixels.
  // Source offsets move along with each piece.
  hdtex_tracker_forget_rect(&set, 4, 4, 8, 8);
  ASSERT_EQ(set.uploads[0].parts.size(), 4u);
  expect_part(set.uploads[0].parts[0], {0, 0, 32, 4, 0, 0});
  expect_part(set.uploads[0].parts[1], {0, 12, 32, 20, 0, 12});
  expect_part(set.uploads[0].parts[2], {0, 4, 4, 8, 0, 4});
  expect_part(set.uploads[0].parts[3], {12, 4, 20, 8, 12, 4});

  // Kept to show that a serial is not used again once its entry is gone.
  const uint64_t serial = set.uploads[0].serial;
  hdtex_tracker_forget_rect(&set, 0, 0, 32, 32);
  EXPECT_EQ(hdtex_tracker_count(&set), 0u);
  vram.upload(&set, 0, 0, 8, 8, 1);
  EXPECT_GT(set.uploads[0].serial, serial);
  // The same rectangle again replaces the entry; the same pixels elsewhere add one.
  vram.upload(&set, 0, 0, 8, 8, 2);
  vram.upload(&set, 64, 0, 8, 8, 2);
  ASSERT_EQ(set.uploads.size(), 2u);
  EXPECT_EQ(set.uploads[0].crc, set.uploads[1].crc);
  // Bad arguments record nothing.
  uint16_t one = 0;
  uint32_t crc = 7;
  // Two pixels are asked for and one is supplied. The refusal also sets the CRC to 0.
  EXPECT_FALSE(hdtex_tracker_add_upload(&set, 0, 0, 2, 1, &one, 1, &crc));
  EXPECT_EQ(crc, 0u);
  // The count of 5000 would cover the rectangle, so the width of 1025 is what refuses it. The
  // pointer has one pixel behind it, so the refusal must come before any read.
  EXPECT_FALSE(hdtex_tracker_add_upload(&set, 0, 0, 1025, 1, &one, 5000, nullptr));
  EXPECT_FALSE(hdtex_tracker_add_upload(nullptr, 0, 0, 1, 1, &one, 1, nullptr));
  // The last cell of VRAM files as 511.
  hdtex_tracker_clear(&set);
  vram.upload(&set, 1020, 508, 4, 4, 3);
  EXPECT_EQ(set.uploads[0].cell_list, (std::vector<uint16_t>{511}));
  // A query for the last pixel alone must find the upload through that cell.
  EXPECT_EQ(hdtex_tracker_candidates(&set, {UploadPart{1023, 511, 1, 1, 0, 0}}),
            (std::vector<uint64_t>{set.uploads[0].serial}));
}

TEST(AssetRootTracker, SnapshotRoundTripsAndRefusesDamage) {
  AssetRootSet set;
  UploadVram vram;
  vram.upload(&set, 1016, 100, 16, 16, 1);
  vram.upload(&set, 0, 0, 32, 32, 9);
  hdtex_tracker_forget_rect(&set, 4, 4, 8, 8);
  const std::vector<uint8_t> good = snapshot_of(&set);
  // A header of 24 bytes, two entries of 20, and six parts of 12: two from the wrapped upload and
  // four around the hole, 136 bytes in all.
  EXPECT_EQ(good.size(), 24u + 2 * 20 + 6 * 12);
  EXPECT_TRUE(hdtex_tracker_snapshot_check(good.data(), good.size()));

  AssetRootSet other;
  // An upload of its own shows that restoring replaces what a set tracks and does not merge with
  // it.
  vram.upload(&other, 500, 300, 4, 4, 5);
  ASSERT_TRUE(hdtex_tracker_restore(&other, good.data(), good.size()));
  EXPECT_EQ(snapshot_of(&other), good);
  EXPECT_EQ(other.next_serial, set.next_serial);
  // The bounds are right again after a restore, spanning both ends of the wrapped upload.
  EXPECT_EQ(other.bounds.width, 1024u);

  // Overwrites bytes in a copy of the good snapshot. The size does not change, so offset and bytes
  // together must stay inside it.
  auto with = [&](size_t offset, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> out = good;
    std::memcpy(out.data() + offset, bytes.data(), bytes.size());
    return out;
  };
  const size_t parts0 = 24 + 20;  // parts of the first entry
  // The first entry has two parts, so the second begins at 44 + 24 = 68, with its serial first.
  const size_t entry1 = parts0 + 2 * 12;
  std::vector<uint8_t> longer = good, shorter = good;
  longer.push_back(0);
  shorter.pop_back();
  // Each case breaks one rule, in little-endian fields. The entry count becomes 0x2001, or 8193.
  // Source column 9 plus width 8 passes the upload's 16. Column 0x0401 is outside VRAM. Moving the
  // second part to column 0x03F7, 1015, makes it overlap the first, which starts at 1016. Next
  // serial 2 is not above the second entry's serial 2.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"one byte more", longer},
      {"one byte less", shorter},
      {"magic", with(0, {'H', 'D', 'T', '2'})},
      {"version", with(4, {2})},
      {"next serial not above the serials", with(8, {2, 0, 0, 0, 0, 0, 0, 0})},
      {"reserved", with(20, {1})},
      {"entry count", with(16, {0x01, 0x20, 0, 0})},
      {"zero parts", with(24 + 16, {0, 0, 0, 0})},
      {"part of width 0", with(parts0 + 4, {0, 0})},
      {"part past the upload", with(parts0 + 8, {9, 0})},
      {"part past VRAM", with(parts0, {0x01, 0x04})},
      {"overlapping parts", with(parts0 + 12, {0xF7, 0x03})},
      {"serial twice", with(entry1, {1})},
      {"serial zero", with(entry1, {0})},
  };
  for (const Case& c : cases) {
    // The check and the restore must agree on what is refused.
    EXPECT_FALSE(hdtex_tracker_snapshot_check(c.bytes.data(), c.bytes.size())) << c.what;
    EXPECT_FALSE(hdtex_tracker_restore(&other, c.bytes.data(), c.bytes.size())) << c.what;
    EXPECT_EQ(snapshot_of(&other), good) << c.what;  // a refused snapshot changes nothing
  }
  std::vector<uint8_t> empty = snapshot_of(nullptr);
  EXPECT_EQ(empty.size(), 24u);
  // An empty snapshot is valid: it drops all tracked uploads and starts the serials at 1 again.
  ASSERT_TRUE(hdtex_tracker_restore(&other, empty.data(), empty.size()));
  EXPECT_EQ(hdtex_tracker_count(&other), 0u);
  EXPECT_EQ(other.next_serial, 1u);
  // 8193 entries are refused by the writer.
  AssetRootSet many;
  // The entries are put in directly, without the tracker. Each has its own serial and its own
  // single pixel, in rows 0 to 8, so their number is the only ground for refusal.
  for (int i = 0; i < 8193; ++i) {
    UploadEntry e;
    e.serial = static_cast<uint64_t>(i) + 1;
    e.upload_width = e.upload_height = 1;
    e.parts.push_back(UploadPart{i % 1024, i / 1024, 1, 1, 0, 0});
    many.uploads.push_back(e);
  }
  many.next_serial = 9000;
  uint8_t* bytes = nullptr;
  size_t size = 0;
  EXPECT_FALSE(hdtex_tracker_snapshot(&many, &bytes, &size));
  EXPECT_EQ(bytes, nullptr);
}

// Live uploads never share a pixel, but should two tracked uploads with a
// replacement both cover the sample, neither is chosen: the answer is
// ambiguous and the result stays cleared.
TEST(AssetRootLookup, TwoCoveringUploadsAreAmbiguous) {
  kxtest::TempDir dir;
  UploadVram vram;
  // This set only serves to learn the CRC, because the file must carry it in its name before the
  // real set is scanned.
  AssetRootSet probe;
  const uint32_t crc = vram.upload(&probe, 128, 64, 16, 16, 5);
  fs::create_directories(dir / "r");
  char name[32];
  // The palette half is 0, the key that a 15-bit page, which has no palette, is looked up with.
  std::snprintf(name, sizeof name, "%08x-0.png", crc);
  std::ofstream(dir / "r" / name) << "x";
  AssetRootSet* set = nullptr;
  char message[256];
  ASSERT_TRUE(hdtex_scan_asset_root((dir / "r").string().c_str(), &set, message, sizeof message)) << message;
  vram.upload(set, 128, 64, 16, 16, 5);
  const uint32_t page = 2 | (2u << 7);  // (128, 0), 15-bit
  AssetRootMatch m;
  // At 15 bits a texel is one VRAM pixel, so u 0 to 15 and v 64 to 79 are exactly the upload at
  // (128, 64).
  ASSERT_EQ(hdtex_asset_root_lookup_texpage(set, page, 0, 0, 0, 15, 64, 79, vram.px.data(), vram.px.size(), &m), 1);
  EXPECT_EQ(m.texel_crc, crc);
  // The tracker would replace an entry with the same rectangle, so the twin is added by hand. It
  // needs its own serial.
  UploadEntry twin = set->uploads.back();
  twin.serial = set->next_serial++;
  set->uploads.push_back(twin);
  // The serial index and the cell lists must learn of the twin too, since a lookup reaches uploads
  // through them. The index is taken after the push, so it is the twin's own.
  set->upload_by_serial[twin.serial] = set->uploads.size() - 1;
  for (uint16_t cell : twin.cell_list) set->cells[cell].push_back(twin.serial);
  EXPECT_EQ(hdtex_asset_root_lookup_texpage(set, page, 0, 0, 0, 15, 64, 79, vram.px.data(), vram.px.size(), &m), 2);
  EXPECT_EQ(m.texel_crc, 0u);
  EXPECT_EQ(m.path, nullptr);
  hdtex_asset_root_free(set);
}

TEST(AssetRootLookup, FindsTheCoveringUploadOnly) {
  kxtest::TempDir dir;
  UploadVram vram;
  // Sixteen entries at (0, 480), the palette position passed to the lookups below.
  for (int i = 0; i < 16; ++i) vram.at(0 + i, 480) = static_cast<uint16_t>(0x100 + i);  // a 4-bit palette
  const uint32_t palette = hdtex_crc32_palette(vram.px.data(), vram.px.size(), 0, 480, 0);

  AssetRootSet probe;
  const uint32_t crc_a = vram.upload(&probe, 640, 0, 16, 64, 11);
  const uint32_t crc_b = vram.upload(&probe, 656, 0, 16, 64, 22);
  const uint32_t crc_c = vram.upload(&probe, 704, 256, 16, 16, 33);
  fs::create_directories(dir / "r");
  auto name = [](uint32_t t, const char* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%08x-%s.png", t, p);
    return std::string(text);
  };
  char pal[16];
  std::snprintf(pal, sizeof pal, "%08x", palette);
  // Upload a gets a file for this very palette and b one for any palette. For c, "0" and "00" are
  // the same number, so its key is defined twice.
  for (const std::string& n : {name(crc_a, pal), name(crc_b, "index"), name(crc_c, "0"), name(crc_c, "00")})
    std::ofstream(dir / "r" / n) << "x";
  AssetRootSet* set = nullptr;
  char message[256];
  ASSERT_TRUE(hdtex_scan_asset_root((dir / "r").string().c_str(), &set, message, sizeof message)) << message;
  vram.upload(set, 640, 0, 16, 64, 11);
  vram.upload(set, 656, 0, 16, 64, 22);
  vram.upload(set, 704, 256, 16, 16, 33);

  const uint32_t page = 10 | (0 << 7);  // (640, 0), 4-bit
  AssetRootMatch m;
  // At 4 bits one VRAM pixel holds four texels, so u 0 to 63 is columns 640 to 655, all of upload
  // a and nothing of b.
  ASSERT_EQ(hdtex_asset_root_lookup_texpage(set, page, 0, 480, 0, 63, 0, 63, vram.px.data(), vram.px.size(), &m), 1);
  EXPECT_EQ(m.texel_crc, crc_a);
  EXPECT_EQ(m.palette_crc, palette);
  EXPECT_EQ(m.upload_width, 16);
  EXPECT_EQ(m.offset_x, 0);
  ASSERT_EQ(hdtex_asset_root_lookup_texpage(set, page, 0, 480, 8, 63, 3, 63, vram.px.data(), vram.px.size(), &m), 1);
  // The offset is in VRAM pixels, not texels: u 8 at four texels each is 2.
  EXPECT_EQ(m.offset_x, 2);
  EXPECT_EQ(m.offset_y, 3);
  // Spanning both uploads: covered by neither.
  EXPECT_EQ(hdtex_asset_root_lookup_texpage(set, page, 0, 480, 0, 127, 0, 63, vram.px.data(), vram.px.size(), &m), 0);
  // A palette without its own PNG falls back to the index replacement.
  const uint32_t page_b = 10 | (1 << 7);  // 8-bit, 2 texels per VRAM pixel: u 32..63 is x 656..671
  ASSERT_EQ(hdtex_asset_root_lookup_texpage(set, page_b, 0, 480, 32, 63, 0, 10, vram.px.data(), vram.px.size(), &m),
            1);
  // The match reports the key it was found under, here the index key and not the CRC of the
  // palette in use.
  EXPECT_EQ(m.palette_crc, kIndexPaletteCrc);
  // C16 never falls back, and a doubly defined key is ambiguous.
  EXPECT_EQ(hdtex_asset_root_lookup_texpage(set, 10 | (2 << 7), 0, 480, 16, 31, 0, 10, vram.px.data(), vram.px.size(),
                                            &m),
            0);
  // Page column 11 is x 704 and bit 4 selects y 256, which is upload c. One upload covers the
  // sample; the ambiguity comes from its two files.
  EXPECT_EQ(hdtex_asset_root_lookup_texpage(set, 11 | 0x10 | (2 << 7), 0, 0, 0, 15, 0, 15, vram.px.data(),
                                            vram.px.size(), &m),
            2);
  // A fill inside the sample breaks the match, one outside it does not.
  hdtex_tracker_forget_rect(set, 650, 60, 1, 1);
  // Row 60 is below the sampled rows 0 to 40, so the missing pixel does not matter although it
  // belongs to the same upload.
  EXPECT_EQ(hdtex_asset_root_lookup_texpage(set, page, 0, 480, 0, 63, 0, 40, vram.px.data(), vram.px.size(), &m), 1);
  hdtex_tracker_forget_rect(set, 641, 1, 1, 1);
  // Pixel (641, 1) is inside the sample, and what is left of the upload no longer covers it whole.
  EXPECT_EQ(hdtex_asset_root_lookup_texpage(set, page, 0, 480, 0, 63, 0, 40, vram.px.data(), vram.px.size(), &m), 0);
  // Requests that cannot be looked up.
  EXPECT_EQ(hdtex_asset_root_lookup_texpage(set, 3 << 7, 0, 0, 0, 1, 0, 1, vram.px.data(), vram.px.size(), &m), -1);
  // Without a VRAM, or with one of only 1000 halfwords, the answer is -1, kept apart from 0 for no
  // match.
  EXPECT_EQ(hdtex_asset_root_lookup_texpage(set, page, 0, 0, 0, 1, 0, 1, nullptr, vram.px.size(), &m), -1);
  EXPECT_EQ(hdtex_asset_root_lookup_texpage(set, page, 0, 0, 0, 1, 0, 1, vram.px.data(), 1000, &m), -1);

  char text[512];
  ASSERT_EQ(hdtex_tracker_list_at(set, 704, 256, text, sizeof text), 1);
  char expected[256];
  // Upload c was recorded last, so its serial is the back entry's. It counts as in the pack
  // although its key is ambiguous.
  std::snprintf(expected, sizeof expected,
                "{\"serial\":%llu,\"hash\":\"%08x\",\"w\":16,\"h\":16,\"rect\":[704,256,16,16],\"src\":[0,0],\"in_pack\":1}",
                static_cast<unsigned long long>(set->uploads.back().serial), crc_c);
  EXPECT_STREQ(text, expected);
  // A record that does not fit is left out whole: the count is 0 and the text empty, never half an
  // object.
  EXPECT_EQ(hdtex_tracker_list_at(set, 704, 256, text, 20), 0);
  EXPECT_STREQ(text, "");
  hdtex_asset_root_free(set);
}
