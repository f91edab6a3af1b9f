// Asset-root scan and CRC-pair names, over folders built in a temporary
// folder. Asset roots come from players: odd names are skipped, never trusted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/test_util.h"
#include "hdtex/assetroot/asset_root.h"
#include "hdtex_fixtures.h"

namespace fs = std::filesystem;

namespace {

// Parent folders are created first, so a test can name a nested path in one call. The default text
// is no PNG data, yet the scan tests count such files as replacements: the scan goes by name and
// does not decode.
void make_file(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Ties one scanned set to a scope: the constructor scans and the destructor frees. After a failed
// scan `set` is null and is still handed to the free function. Pass it by reference, as a copy
// would free the same set twice.
struct Scanned {
  AssetRootSet* set = nullptr;
  bool ok = false;
  char message[256] = "";
  explicit Scanned(const fs::path& root) { ok = hdtex_scan_asset_root(root.string().c_str(), &set, message, sizeof message); }
  ~Scanned() { hdtex_asset_root_free(set); }
};

}  // namespace

// Each side takes one to eight hexadecimal digits in either case, with one hyphen between them.
// The word INDEX, also in either case, stands for palette 0xFFFFFFFF, so "12345678-INDEX" and
// "12345678-FFFFFFFF" give the same pair.
TEST(AssetRootCrcPair, ParsesOnlyTheNotation) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t texel, palette;
  } cases[] = {
      {"0-0", true, 0, 0},
      {"FFFFFFFF-ffffffff", true, 0xFFFFFFFF, 0xFFFFFFFF},
      {"12345678-INDEX", true, 0x12345678, 0xFFFFFFFF},
      {"12345678-index", true, 0x12345678, 0xFFFFFFFF},
      {"12345678-indexes", false, 0, 0},
      {"123456789-1", false, 0, 0},
      {"-1", false, 0, 0},
      {"1-", false, 0, 0},
      {"1-2-3", false, 0, 0},
      {" 1-2", false, 0, 0},
      {"0x1f-2", false, 0, 0},
      {"+1-2", false, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t texel = 0, palette = 0;
    EXPECT_EQ(hdtex_parse_crc_pair(c.text, &texel, &palette), c.ok) << c.text;
    // The outputs are compared for accepted text only; what a refused text leaves in them is not
    // part of this test.
    if (c.ok) {
      EXPECT_EQ(texel, c.texel) << c.text;
      EXPECT_EQ(palette, c.palette) << c.text;
    }
  }
  uint32_t texel = 0, palette = 0;
  // The parser itself refuses a leading space, as " 1-2" in the table shows, so text with space
  // around it has to be trimmed first.
  EXPECT_TRUE(hdtex_parse_crc_pair(hdtex_trim_space(" \t1-2\r\n"), &texel, &palette));
  EXPECT_EQ(texel, 1u);
  EXPECT_EQ(palette, 2u);
  EXPECT_EQ(hdtex_trim_space(" \t\v\f "), "");
}

// Each folder gets one step further through the scan than a plain missing path, so each message
// belongs to one distinct stage.
TEST(AssetRootScan, FailsWithItsMessages) {
  kxtest::TempDir dir;
  make_file(dir / "empty-root/readme.txt");
  make_file(dir / "two/Hashes.ini");
  fs::create_directories(dir / "two/a-texture-replacements");
  // The suffix is matched without regard to case, so this folder and the lower-case one make two
  // candidates, and the scan refuses to choose.
  fs::create_directories(dir / "two/B-TEXTURE-REPLACEMENTS");
  make_file(dir / "none/Hashes.ini");
  fs::create_directories(dir / "none/x-texture-replacements");
  // The layout is complete here, with an ini file and one replacement folder; only a numeric PNG
  // is lacking.
  make_file(dir / "none/x-texture-replacements/note.txt");
  make_file(dir / "a-file");
  struct Case {
    fs::path root;
    const char* message;
  } cases[] = {
      {dir / "missing", "HD asset root is not a directory"},
      {dir / "a-file", "HD asset root is not a directory"},
      {dir / "empty-root", "no numeric PNGs or Hashes.ini + replacement directory found"},
      {dir / "two", "pack root must contain exactly one *-texture-replacements directory"},
      {dir / "none", "replacement directory has no numeric PNGs"},
  };
  for (const Case& c : cases) {
    Scanned scan(c.root);
    EXPECT_FALSE(scan.ok);
    EXPECT_EQ(scan.set, nullptr);
    EXPECT_STREQ(scan.message, c.message) << c.root;
  }
  // A pointer that is not null shows that a failed scan clears the output. It is never
  // dereferenced.
  AssetRootSet* set = reinterpret_cast<AssetRootSet*>(1);
  setenv("KESTRELIX_HD_TEXTURE_ROOT", "", 1);
  char message[8] = "junk";
  EXPECT_FALSE(hdtex_scan_asset_root(nullptr, &set, message, sizeof message));
  EXPECT_EQ(set, nullptr);
  // Eight bytes hold seven characters and the terminator.
  EXPECT_STREQ(message, "HD asse");  // cut to the buffer
  EXPECT_FALSE(hdtex_scan_asset_root("x", nullptr, nullptr, 0));
}

TEST(AssetRootScan, NamesAmbiguityAndHashesIni) {
  kxtest::TempDir dir;
  const fs::path repl = dir / "root/Game-Texture-Replacements";
  // Two entries survive: abcd-1234, whose value keeps its second equals sign, and beef-index,
  // given twice in different case. The key with a blank value and the line whose key is no CRC
  // pair are not counted.
  make_file(dir / "root/Hashes.ini",
        "[section]\n# comment\n  abcd-1234 = x=y  \r\nbeef-index=first\nBEEF-INDEX = second\n1-2 =   \nnot a key=v\n");
  fs::create_directories(dir / "root/other");
  // Five names count as PNGs. The first two spell the same key, 0xABCD with 0x1234, which leaves
  // one ambiguous key and three usable replacements. The nine-digit name, the one with three parts
  // and the .jpg are passed over.
  for (const char* name : {"0000ABCD-00001234.png", "abcd-1234.png", "12345678-INDEX.png", "12345678-9.PNG",
                           "beef-index.png", "123456789-1.png", "1-2-3.png", "abcd-1.jpg"})
    make_file(repl / name);
  fs::create_directories(repl / "1-1.png");  // a folder, not a file

  Scanned scan(dir / "root");
  ASSERT_TRUE(scan.ok) << scan.message;
  AssetRootStats stats;
  hdtex_asset_root_stats(scan.set, &stats);
  EXPECT_EQ(stats.png_files, 5u);
  EXPECT_EQ(stats.ambiguous_keys, 1u);
  EXPECT_EQ(stats.replacements, 3u);
  EXPECT_EQ(stats.ini_entries, 2u);
  EXPECT_EQ(fs::path(stats.replacement_dir), repl);

  AssetRootEntryInfo info;
  // The result is 2 for an ambiguous key, 1 for a single file, 0 for no file and -1 for a null
  // set. An ambiguous key gets no path, so no caller can pick one of the files by chance.
  EXPECT_EQ(hdtex_asset_root_find(scan.set, 0xABCD, 0x1234, &info), 2);
  EXPECT_EQ(info.path, nullptr);
  EXPECT_EQ(hdtex_asset_root_find(scan.set, 0x12345678, 9, nullptr), 1);
  ASSERT_EQ(hdtex_asset_root_find(scan.set, 0xBEEF, kIndexPaletteCrc, &info), 1);
  EXPECT_EQ(info.key, 0x0000BEEFFFFFFFFFull);  // texel CRC in the upper half
  // The later of two ini lines for one key wins.
  EXPECT_STREQ(info.ini_value, "second");
  EXPECT_EQ(fs::path(info.path).filename(), "beef-index.png");
  // This texel has PNGs for palette 9 and for INDEX, but the find is exact and does not fall back
  // to the index one. The fallback belongs to the texture page lookup.
  EXPECT_EQ(hdtex_asset_root_find(scan.set, 0x12345678, 0, nullptr), 0);
  EXPECT_EQ(hdtex_asset_root_find(nullptr, 1, 2, nullptr), -1);
  EXPECT_TRUE(hdtex_asset_root_has_texel(scan.set, 0x12345678));
  EXPECT_FALSE(hdtex_asset_root_has_texel(scan.set, 0x1));
}

TEST(AssetRootScan, FlatLayoutAndFingerprint) {
  kxtest::TempDir dir;
  // Placed beside the two roots, not inside them, to show that the parent folder is searched for
  // the ini file.
  make_file(dir / "Hashes.ini", "abcd-1234 = parent\n");
  make_file(dir / "flat/0000ABCD-00001234.png");
  make_file(dir / "flat/00000001-index.png");
  // An empty replacement folder does not draw the scan away from numeric PNGs lying directly in
  // the root.
  fs::create_directories(dir / "flat/x-texture-replacements");
  // These are the same two keys as in the flat folder, spelled with other padding and case. The
  // fingerprints must agree, so they cannot depend on the folder or on how a name is written.
  make_file(dir / "other/abcd-1234.png");
  make_file(dir / "other/1-INDEX.png");
  Scanned flat(dir / "flat"), other(dir / "other");
  ASSERT_TRUE(flat.ok) << flat.message;
  ASSERT_TRUE(other.ok) << other.message;
  AssetRootStats stats;
  hdtex_asset_root_stats(flat.set, &stats);
  EXPECT_EQ(fs::path(stats.replacement_dir), fs::path(stats.root_path));
  EXPECT_EQ(stats.ini_entries, 1u);  // from the parent
  AssetRootEntryInfo info;
  ASSERT_EQ(hdtex_asset_root_find(flat.set, 0xABCD, 0x1234, &info), 1);
  EXPECT_STREQ(info.ini_value, "parent");
  EXPECT_NE(hdtex_asset_root_fingerprint(flat.set), 0u);
  EXPECT_EQ(hdtex_asset_root_fingerprint(flat.set), hdtex_asset_root_fingerprint(other.set));
  EXPECT_EQ(hdtex_asset_root_fingerprint(nullptr), 0u);
}

// A numeric PNG that is a link out of the root is not a replacement; a link
// to a file inside the root is.
TEST(AssetRootScan, LinksOutOfTheRootAreSkipped) {
  kxtest::TempDir dir;
  make_file(dir / "outside" / "secret.png");
  make_file(dir / "root" / "1-1.png");
  // The link's own name is a valid pair, so only the place it leads to can rule it out.
  fs::create_symlink(dir / "outside" / "secret.png", dir / "root" / "2-2.png");
  fs::create_symlink(dir / "root" / "1-1.png", dir / "root" / "3-3.png");
  fs::create_directories(dir / "other" / "x-texture-replacements");
  make_file(dir / "other" / "Hashes.ini");
  // A valid numeric name, so the failure below cannot come from the linked folder having nothing
  // to offer.
  make_file(dir / "outside" / "4-4.png");
  fs::create_directory_symlink(dir / "outside", dir / "other" / "y-texture-replacements");
  // Removing the real folder leaves the link as the one candidate, which keeps the scan from
  // stopping at the "exactly one" message.
  fs::remove(dir / "other" / "x-texture-replacements");
  Scanned scan(dir / "root");
  ASSERT_TRUE(scan.ok) << scan.message;
  EXPECT_EQ(hdtex_asset_root_find(scan.set, 2, 2, nullptr), 0);
  EXPECT_EQ(hdtex_asset_root_find(scan.set, 3, 3, nullptr), 1);
  Scanned linked(dir / "other");  // the replacement folder itself leads out
  EXPECT_FALSE(linked.ok);
  EXPECT_STREQ(linked.message, "replacement directory has no numeric PNGs");
}
