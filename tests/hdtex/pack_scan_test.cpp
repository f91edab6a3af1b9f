// The pack scan, its index and config.yaml, over pack folders built in a
// temporary folder. Pack folders come from players, so damaged ones are
// part of the cases.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/test_util.h"
#include "hdtex/pack/pack.h"

namespace fs = std::filesystem;

namespace {

// Builds pack folders on disk, scans them and checks the resulting index, counters and notes, then
// exercises the index and a default-built pack directly. File names alone drive the scan, so the
// files hold a single "x" or nothing, and these constants supply valid names. Scan wraps one
// hdtex_scan_pack call, keeps its result and message, and releases the pack. Bad files inside a
// pack are noted and skipped, whereas an unusable root or an exceeded limit fails the scan as a
// whole.
const char* kP4 = "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x256-0-0-256x256-P0-15";
// The same key as kP4 with its first hash in lower case, for the duplicate test.
const char* kP4Lower = "texupload-P4-0123456789abcdef-FEDCBA9876543210-64x256-0-0-256x256-P0-15";
const char* kPageC16 = "texpage-C16-0123456789ABCDEF-256x256-0-0-16x16";
const char* kPageC16b = "texpage-C16-1111111111111111-256x256-0-0-16x16";
// Shares its texel hash and rectangle with kPageC16 but has another mode, so the two must be filed
// apart.
const char* kPageP8 = "texpage-P8-0123456789ABCDEF-0000000000000001-128x256-0-0-16x16-P0-3";

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  kxtest::write_text(p, "x");
}

struct Scan {
  HdTexturePack* pack = nullptr;
  bool ok = false;
  std::string message;
  // The temporary string lives until the delegated constructor has returned, so the pointer stays
  // valid for the whole scan.
  Scan(const fs::path& root) : Scan(root.string().c_str()) {}
  Scan(const char* root) {
    // Prefilled so a test can tell whether the scan wrote a message; a successful scan leaves the
    // text alone.
    char buf[1024] = "untouched";
    ok = hdtex_scan_pack(root, &pack, buf, sizeof buf);
    message = buf;
  }
  // A failed scan leaves pack null, which hdpack_destroy accepts.
  ~Scan() { hdpack_destroy(pack); }
  HdPackStats stats() {
    HdPackStats s;
    hdpack_get_stats(pack, &s);
    return s;
  }
};

}  // namespace

TEST(PackScan, IndexesFilesAndNotesProblems) {
  kxtest::TempDir dir;
  const fs::path rep = dir / "pack" / "replacements";
  // The extension is matched without regard to case: this file is one of the two that count.
  touch(rep / (std::string(kP4) + ".PNG"));
  touch(rep / "sub" / (std::string(kPageC16) + ".webp"));
  touch(rep / (std::string(kP4) + ".bmp"));           // unsupported format
  touch(rep / "texpage-no-key");                       // prefixed, no extension
  touch(rep / "vram-write-0123456789ABCDEF.png");      // never a key
  touch(rep / (std::string("TexUpload-") + "x.png"));  // other case: not a candidate
  touch(dir / "pack" / (std::string(kPageC16b) + ".png"));  // outside replacements
  Scan s(dir / "pack");
  ASSERT_TRUE(s.ok) << s.message;
  EXPECT_EQ(s.message, "untouched");
  HdPackStats st = s.stats();
  EXPECT_EQ(st.replacements, 2u);
  // The .bmp, the name without an extension and the vram-write file. The TexUpload- file and the
  // one outside replacements are in neither count.
  EXPECT_EQ(st.ignored, 3u);
  EXPECT_STREQ(st.summary,
               "unsupported replacement image format; unsupported replacement image format; "
               "invalid or unsupported replacement filename");
  EXPECT_EQ(std::string(st.root), (dir / "pack").string());
  EXPECT_EQ(s.pack->dumps_dir, (dir / "pack" / "dumps").string());
  // Uploads are filed by mode and then by the first hash in the name. at() throws if that hash is
  // missing, which fails the test.
  EXPECT_EQ(s.pack->uploads[kKeyModeP4].at(0x0123456789ABCDEFull).size(), 1u);
  EXPECT_EQ(s.pack->pages[kKeyModeC16].size(), 1u);
}

// A replacement that is a link is not followed, wherever it leads (a link
// may lead out of the pack; the launcher's check refuses links too); a
// linked folder is not entered.
TEST(PackScan, LinksAreNotFollowed) {
  kxtest::TempDir dir;
  const fs::path rep = dir / "pack" / "replacements";
  touch(dir / "outside" / "secret.png");
  touch(dir / "outside" / "deeper" / (std::string(kPageC16b) + ".png"));
  touch(rep / (std::string(kPageC16) + ".png"));
  // The name is a valid key, so being a link is the only reason to refuse it.
  fs::create_symlink(dir / "outside" / "secret.png", rep / (std::string(kP4) + ".png"));
  // This link stays inside the pack and is refused all the same.
  fs::create_symlink(rep / (std::string(kPageC16) + ".png"), rep / (std::string(kPageP8) + ".png"));
  fs::create_directory_symlink(dir / "outside" / "deeper", rep / "linked");
  Scan s(dir / "pack");
  ASSERT_TRUE(s.ok) << s.message;
  HdPackStats st = s.stats();
  // Only the regular file. Had the linked folder been entered, the kPageC16b file in it would have
  // made this 2.
  EXPECT_EQ(st.replacements, 1u);
  // The two linked files; the linked folder is passed over without a note.
  EXPECT_EQ(st.ignored, 2u);
  EXPECT_STREQ(st.summary, "linked replacement files are not followed; linked replacement files are not followed");
  EXPECT_EQ(s.pack->pages[kKeyModeC16].size(), 1u);
  EXPECT_TRUE(s.pack->uploads[kKeyModeP4].empty());
}

TEST(PackScan, RootForms) {
  kxtest::TempDir dir;
  // The capital R is deliberate: the folder is found although its name differs in case from
  // "replacements".
  touch(dir / "pack" / "Replacements" / (std::string(kP4) + ".png"));
  {
    Scan s(dir / "pack" / "Replacements");  // the replacement folder itself
    ASSERT_TRUE(s.ok) << s.message;
    // Given the replacement folder, the pack takes its parent as the root.
    EXPECT_EQ(s.pack->root_path, (dir / "pack").string());
    EXPECT_EQ(s.stats().replacements, 1u);
  }
  {
    // With a trailing separator it is not recognised and "replacements" is
    // looked for inside it.
    Scan s((dir / "pack" / "Replacements").string() + "/");
    ASSERT_TRUE(s.ok) << s.message;
    EXPECT_EQ(s.stats().replacements, 0u);
  }
  {
    kxtest::ScopedCwd cwd(dir.path());
    // No folder x exists here, so the path works only if "x/.." is cancelled out before the file
    // system is asked. The root comes out absolute.
    Scan s("./x/../pack/Replacements");
    ASSERT_TRUE(s.ok) << s.message;
    EXPECT_EQ(s.pack->root_path, (dir / "pack").string());
  }
  {
    // A missing root is an empty pack and not an error, unlike a root that is a plain file.
    Scan s(dir / "missing");
    ASSERT_TRUE(s.ok) << s.message;
    EXPECT_EQ(s.stats().replacements, 0u);
    EXPECT_STREQ(s.stats().summary, "");
  }
  touch(dir / "file");
  struct Case { const char* root; const char* message; };
  // Named so that the string outlives the table, which keeps only its c_str() pointer.
  const std::string file = (dir / "file").string();
  const Case cases[] = {{"", "texture pack root is unset"},
                        {nullptr, "texture pack root is unset"},
                        {file.c_str(), "texture pack root is not a directory"}};
  for (const Case& c : cases) {
    Scan s(c.root);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.pack, nullptr);
    EXPECT_EQ(s.message, c.message);
  }
}

TEST(PackScan, DuplicateNamesMarkTheFirstFileAmbiguous) {
  kxtest::TempDir dir;
  const fs::path rep = dir / "replacements";
  touch(rep / "b" / (std::string(kP4Lower) + ".png"));
  touch(rep / "a" / (std::string(kP4) + ".webp"));
  // Guards the scan order. As plain text "a-b/" sorts before "a/", because '-' precedes '/', but
  // compared folder by folder "a" comes first, and that file must own the entry.
  touch(rep / "a-b" / (std::string(kP4) + ".png"));
  Scan s(dir.path());
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.pack->entries.size(), 1u);
  EXPECT_TRUE(s.pack->entries[0].ambiguous);
  // Counts ambiguous entries, not clashes: three files share one key and the count is still 1.
  EXPECT_EQ(s.pack->ambiguous_count, 1u);
  EXPECT_EQ(s.pack->entries[0].path, (rep / "a" / (std::string(kP4) + ".webp")).string());
}

TEST(PackScan, PageRegionsAreSharedPerMode) {
  kxtest::TempDir dir;
  const fs::path rep = dir / "replacements";
  touch(rep / (std::string(kPageC16) + ".png"));
  touch(rep / (std::string(kPageC16b) + ".png"));
  touch(rep / (std::string(kPageP8) + ".png"));
  touch(rep / "texupload-C16-0123456789ABCDEF-16x16-0-0-16x16.png");
  Scan s(dir.path());
  ASSERT_TRUE(s.ok);
  // Both C16 pages describe the same rectangle, so they share one region and differ only by texel
  // hash within it.
  ASSERT_EQ(s.pack->pages[kKeyModeC16].size(), 1u);
  const PageRegion& region = s.pack->pages[kKeyModeC16].begin()->second;
  EXPECT_EQ(region.by_texel_hash.size(), 2u);
  EXPECT_EQ(region.width, 16u);
  // The P8 key names the same 16x16 rectangle but gets a region of its own under its mode.
  EXPECT_EQ(s.pack->pages[kKeyModeP8].size(), 1u);
  // The upload of the same texel hash is filed apart from the page.
  EXPECT_EQ(s.pack->uploads[kKeyModeC16].at(0x0123456789ABCDEFull).size(), 1u);
}

TEST(PackScan, DeepFoldersAreNotedAndCutOff) {
  kxtest::TempDir dir;
  fs::path deep = dir / "replacements";
  // Sixteen nested folders below replacements, the deepest level whose files are still indexed.
  for (int i = 0; i < 16; ++i) deep /= "d";
  touch(deep / (std::string(kP4) + ".png"));            // depth 16: noted, indexed
  touch(deep / "e" / (std::string(kPageC16) + ".png"));  // below a depth-16 folder: unseen
  Scan s(dir.path());
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.stats().replacements, 1u);
  // One note for the file in the sixteenth folder and one for folder e, which is not entered, so
  // the file inside it adds nothing.
  EXPECT_EQ(s.pack->ignored_count, 2u);
  EXPECT_STREQ(s.stats().summary,
               "replacement nesting exceeds 16 levels; replacement nesting exceeds 16 levels");
}

TEST(PackScan, UnreadableSubfolderIsSkipped) {
  // Root ignores permission bits, so the locked folder would be readable and the expected count
  // wrong.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  kxtest::TempDir dir;
  touch(dir / "replacements" / "locked" / (std::string(kP4) + ".png"));
  touch(dir / "replacements" / (std::string(kPageC16) + ".png"));
  fs::permissions(dir / "replacements" / "locked", fs::perms::none);
  Scan s(dir.path());
  // Restored before the first ASSERT, which could leave the test early and keep the folder locked
  // while the temporary folder is cleaned up.
  fs::permissions(dir / "replacements" / "locked", fs::perms::owner_all);
  ASSERT_TRUE(s.ok) << s.message;
  // The file in the locked folder is missing from the index, yet the scan succeeds.
  EXPECT_EQ(s.stats().replacements, 1u);
}

TEST(PackScan, FileLimitCountsCandidatesOnly) {
  // 262144 candidate files scan; one more fails the scan. Files without a
  // candidate prefix or with an unsupported extension are not candidates.
  kxtest::TempDir dir;
  const fs::path root = dir / "pack" / "replacements";
  // 64 folders of 4096 files make 262144, numbered 0 to 262143 so each name is unique. None is a
  // valid key: the limit counts names with a candidate prefix and a supported extension, whether
  // or not they parse.
  for (int folder = 0; folder < 64; ++folder) {
    const fs::path sub = root / std::to_string(folder);
    fs::create_directories(sub);
    for (int i = 0; i < 4096; ++i) {
      const std::string name = (sub / ("texupload-" + std::to_string(folder * 4096 + i) + ".png")).string();
      const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY, 0644);
      ASSERT_GE(fd, 0) << name;
      ::close(fd);
    }
  }
  // Neither of these two files may count, or the scan at the limit would already fail.
  touch(root / "other.png");
  touch(root / "texupload-extra.bmp");
  {
    Scan at_limit(dir / "pack");
    EXPECT_TRUE(at_limit.ok) << at_limit.message;
  }
  // The 262145th candidate.
  touch(root / "texupload-one-more.png");
  Scan over(dir / "pack");
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.message, "texture replacement file limit (262144) exceeded");
}

TEST(PackScan, NotesStopGrowingButTheCountGoesOn) {
  HdTexturePack pack;
  for (int i = 0; i < 1000; ++i) hdpack_note_problem(&pack, "unsupported replacement image format");
  EXPECT_EQ(pack.ignored_count, 1000u);
  // Each note has 36 characters, and 38 with its "; ". 54 notes give 36 + 53 * 38 = 2050, while 53
  // give 2012 and 55 give 2088, so the two bounds together allow only 54: growth ends with the
  // note that passes 2048.
  EXPECT_LT(pack.notes.size(), 2048u + 40u);
  EXPECT_GT(pack.notes.size(), 2047u);
}

TEST(PackIndex, EntryLimitFailsTheScan) {
  HdTexturePack pack;
  ReplacementKey k{};
  k.area_width = 1;
  k.area_height = 1;
  k.width = 1;
  k.height = 1;
  k.mode = kKeyModeC16;
  for (uint32_t i = 0; i < kMaxReplacementEntries; ++i) {
    // The hash alone makes each key a new entry; the path "p" is the same throughout and plays no
    // part in identity.
    k.texel_hash = i;
    hdtex_index_add(&pack, k, "p");
  }
  // One hash beyond those added above, so this needs a new entry when the index is full.
  k.texel_hash = kMaxReplacementEntries;
  try {
    hdtex_index_add(&pack, k, "p");
    FAIL() << "no limit";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "texture replacement entry limit (262144) exceeded");
  }
  // A name already present is not a new entry, even at the limit.
  k.texel_hash = 7;
  // Hash 7 is already present, so the call marks that entry ambiguous instead of adding one.
  EXPECT_NO_THROW(hdtex_index_add(&pack, k, "p"));
  EXPECT_EQ(pack.ambiguous_count, 1u);
}

TEST(PackIndex, NewPackDefaultsAndNullPack) {
  HdTexturePack pack;
  HdPackOptions o;
  hdpack_get_options(&pack, &o);
  EXPECT_EQ(o.DumpTextureWidthThreshold, 16);
  EXPECT_EQ(o.DumpVRAMWriteHeightThreshold, 128);
  EXPECT_EQ(o.DumpVRAMWriteForceAlphaChannel, 1);
  EXPECT_EQ(o.ReducePaletteRange, 1);
  EXPECT_EQ(o.DumpC16Textures, 0);
  EXPECT_EQ(pack.snapshot_budget, 67108864u);
  EXPECT_EQ(pack.hash_memo_capacity, 256u);
  EXPECT_EQ(hdpack_generation(&pack), 1u);
  // With nothing queued the flush reports success, and it accepts a null message buffer.
  EXPECT_EQ(hdpack_flush_dumps(&pack, nullptr, 0), 1);

  pack.last_error = "disk full";
  HdPackStats st;
  hdpack_get_stats(&pack, &st);
  // The summary is the notes, "; " and the last error, so empty notes leave the separator in
  // front.
  EXPECT_STREQ(st.summary, "; disk full");

  hdpack_get_options(nullptr, &o);
  // A null pack yields zeroed options and not the defaults, where this option is 1.
  EXPECT_EQ(o.ReducePaletteRange, 0);
  // A real pack starts at generation 1, so 0 can only mean no pack.
  EXPECT_EQ(hdpack_generation(nullptr), 0u);
  EXPECT_FALSE(hdpack_linear_filter(nullptr));
  EXPECT_EQ(hdpack_flush_dumps(nullptr, nullptr, 0), -1);
  hdpack_get_stats(nullptr, &st);
  // st still holds the earlier pack's values, so this shows that the call clears it.
  EXPECT_EQ(st.root, nullptr);
  hdpack_destroy(nullptr);
}
