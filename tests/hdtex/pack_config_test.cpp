// config.yaml of a texture pack: options, notes and aliases.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/test_util.h"
#include "hdtex/pack/pack.h"

namespace fs = std::filesystem;

namespace {

// Each test writes a config.yaml into a temporary pack folder, scans that folder with
// hdtex_scan_pack and compares what the parser left in the pack: the joined notes string, the
// option values and the index entries. ConfigPack does the setup for the table-driven tests, and
// its constructor runs the scan, so a test body sees only the finished result. A refused line
// shows up as a note while the scan itself still succeeds. Notes are compared as whole strings, so
// their wording, order and "; " separator are part of what is checked.
const char* kAliasA = "texpage-C16-0123456789ABCDEF-256x256-0-0-16x16";
const char* kAliasB = "texpage-C16-1111111111111111-256x256-0-0-16x16";

// Scans a pack whose config.yaml is `yaml`; the replacement folder holds
// img.png and sub/x.png.
struct ConfigPack {
  // Declared before pack and so destroyed after it: the destructor body releases the pack while
  // the folder still exists.
  kxtest::TempDir dir;
  HdTexturePack* pack = nullptr;
  explicit ConfigPack(const std::string& yaml, bool write = true) {
    fs::create_directories(dir / "replacements" / "sub");
    // Neither image name is a replacement key, so the two files add no entries and no notes.
    // Whatever a test finds in entries therefore came from an alias.
    kxtest::write_text(dir / "replacements" / "img.png", "x");
    kxtest::write_text(dir / "replacements" / "sub" / "x.png", "x");
    // With write false there is no config.yaml at all, which differs from an empty one.
    if (write) kxtest::write_text(dir / "config.yaml", yaml);
    char msg[256] = "";
    // A constructor cannot use gtest's fatal ASSERT macros, so a failed scan is recorded here and
    // the test body still runs.
    EXPECT_TRUE(hdtex_scan_pack(dir.path().string().c_str(), &pack, msg, sizeof msg)) << msg;
  }
  ~ConfigPack() { hdpack_destroy(pack); }
  HdPackOptions options() const {
    HdPackOptions o;
    hdpack_get_options(pack, &o);
    return o;
  }
};

}  // namespace

TEST(PackConfig, OptionValuesAndNotes) {
  struct Case {
    const char* yaml;
    const char* notes;
    // Null where only the notes matter. The lambdas capture nothing, which is what lets them
    // convert to this plain function pointer.
    bool (*check)(const ConfigPack&);
  };
  // Large cache values are clamped without a note: 4000 MB becomes 67108864 bytes (64 MiB) and
  // 100000 hash entries become 4096. 4294967295 still parses and is clamped, while 4294967296 gets
  // a note. Integers are plain decimal digits, so 007 is 7, but a sign, 0x or an empty value is
  // refused. A refused repeat keeps the earlier value: 3, then 65536, stays 3. A # starts a
  // comment after a space, not directly after the value.
  const Case cases[] = {
      {"MaxHashCacheEntries: 100000\n", "", [](const ConfigPack& p) { return p.pack->hash_memo_capacity == 4096; }},
      {"MaxHashCacheVRAMUsageMB: 4000\n", "", [](const ConfigPack& p) { return p.pack->snapshot_budget == 67108864; }},
      {"MaxHashCacheVRAMUsageMB: 0\n", "", [](const ConfigPack& p) { return p.pack->snapshot_budget == 0; }},
      {"MaxReplacementCacheVRAMUsage: 4294967295\n", "", [](const ConfigPack& p) { return p.pack->cache_budget == 67108864; }},
      {"MaxReplacementCacheVRAMUsage: 3\n", "", [](const ConfigPack& p) { return p.pack->cache_budget == 3u * 1048576; }},
      {"MaxReplacementCacheVRAMUsage: 4294967296\n", "invalid config.yaml cache limit: MaxReplacementCacheVRAMUsage", [](const ConfigPack& p) { return p.pack->cache_budget == 67108864; }},
      {"MaxReplacementCacheVRAMUsageMB: 3\n", "unsupported config.yaml option: MaxReplacementCacheVRAMUsageMB", nullptr},
      {"MaxVRAMWriteSplits: 007\n", "", [](const ConfigPack& p) { return p.options().MaxVRAMWriteSplits == 7; }},
      {"MaxVRAMWriteSplits: 3\nMaxVRAMWriteSplits: 65536\n", "invalid config.yaml integer: MaxVRAMWriteSplits", [](const ConfigPack& p) { return p.options().MaxVRAMWriteSplits == 3; }},
      {"MaxVRAMWriteSplits: -1\n", "invalid config.yaml integer: MaxVRAMWriteSplits", nullptr},
      {"MaxVRAMWriteSplits: +2\n", "invalid config.yaml integer: MaxVRAMWriteSplits", nullptr},
      {"MaxVRAMWriteSplits: 0x10\n", "invalid config.yaml integer: MaxVRAMWriteSplits", nullptr},
      {"MaxVRAMWriteSplits:\n", "invalid config.yaml integer: MaxVRAMWriteSplits", nullptr},
      {"DumpC16Textures: Yes\n", "", [](const ConfigPack& p) { return p.options().DumpC16Textures == 1; }},
      {"DumpC16Textures: ON\r\n", "", [](const ConfigPack& p) { return p.options().DumpC16Textures == 1; }},
      {"DumpC16Textures: y\n", "invalid config.yaml boolean: DumpC16Textures", nullptr},
      {"DumpC16Textures: true # dump them\n", "", [](const ConfigPack& p) { return p.options().DumpC16Textures == 1; }},
      {"DumpC16Textures: true#x\n", "invalid config.yaml boolean: DumpC16Textures", nullptr},
      {"ReducePaletteRange: \"off\"\n", "", [](const ConfigPack& p) { return p.options().ReducePaletteRange == 0; }},
      {"ReducePaletteRange: 'off' # c\n", "invalid config.yaml boolean: ReducePaletteRange", nullptr},
      {"ReplacementScaleLinearFilter: 1\n", "", [](const ConfigPack& p) { return hdpack_linear_filter(p.pack); }},
      {"maxvramwritesplits: 1\n", "unsupported config.yaml option: maxvramwritesplits", nullptr},
      {"---\n", "unsupported config.yaml syntax", nullptr},
      {"  # indented comment\n\n# top comment\n", "", nullptr},
      {"  DumpC16Textures: true\n", "unsupported nested config.yaml option: DumpC16Textures", nullptr},
      {"[a, b]\n", "unsupported config.yaml syntax", nullptr},
  };
  for (const Case& c : cases) {
    // A fresh folder and pack for each case, so no option carries over from the case before.
    ConfigPack p(c.yaml);
    EXPECT_EQ(p.pack->notes, c.notes) << c.yaml;
    if (c.check) {
      EXPECT_TRUE(c.check(p)) << c.yaml;
    }
  }
}

TEST(PackConfig, Aliases) {
  const std::string a = kAliasA, b = kAliasB;
  struct Case {
    std::string yaml;
    std::string notes;
    size_t entries;
  };
  // An unindented option closes the Aliases block, so an indented alias after it is reported as a
  // nested option. Repeating an alias adds neither an entry nor a note. Parent, absolute,
  // non-image and empty targets each add their own note, and a missing file has a different one
  // from a folder. A "|" block takes its path from the next indented line; ">-" is refused, and so
  // is "|" with nothing after it. After an invalid key, the block's content line is reported
  // separately.
  const Case cases[] = {
      {"Aliases:\n  " + a + ": img.png\n  " + b + ".png: sub/./x.png\nDumpC16Textures: true\n", "", 2},
      {"Aliases:\n  " + a + ": img.png\nDumpC16Textures: true\n  " + b + ": img.png\n",
       "unsupported nested config.yaml option: " + b, 1},
      {"Aliases:\n  " + a + ": img.png\n  " + a + ": sub/x.png\n", "", 1},
      {"Aliases:\n  " + a + ": ../img.png\n  " + a + ": /abs/x.png\n  " + a + ": x.gif\n  " + a + ":\n",
       "unsupported alias path; unsupported alias path; unsupported alias path; unsupported alias path", 0},
      {"Aliases:\n  " + a + ": missing.png\n", "alias target missing", 0},
      {"Aliases:\n  " + a + ": sub\n", "unsupported alias path", 0},
      {"Aliases:\n  " + a + ": |\n      img.png\n", "", 1},
      {"Aliases:\n  " + a + ": >-\n   img.png\n", "unsupported alias block", 0},
      {"Aliases:\n  " + a + ": |", "unsupported alias block", 0},
      {"Aliases:\n  " + a + ": |\n      \n", "unsupported alias path", 0},
      {"Aliases:\n  not-a-key: |\n      img.png\n", "invalid alias key; unsupported config.yaml syntax", 0},
  };
  for (const Case& c : cases) {
    ConfigPack p(c.yaml);
    EXPECT_EQ(p.pack->notes, c.notes) << c.yaml;
    EXPECT_EQ(p.pack->entries.size(), c.entries) << c.yaml;
  }
  ConfigPack p("Aliases:\n  " + a + ": sub/x.png\n");
  ASSERT_EQ(p.pack->entries.size(), 1u);
  // The target is resolved against the replacement folder, not against the folder that holds
  // config.yaml.
  EXPECT_EQ(p.pack->entries[0].path, (p.dir / "replacements" / "sub/x.png").string());
  EXPECT_FALSE(p.pack->entries[0].ambiguous);
}

TEST(PackConfig, AliasOfANameAFileProvidesLeavesTheFileEntry) {
  kxtest::TempDir dir;
  fs::create_directories(dir / "replacements");
  // This file already provides the name that the alias below also claims.
  kxtest::write_text(dir / "replacements" / (std::string(kAliasA) + ".png"), "x");
  kxtest::write_text(dir / "replacements" / "img.png", "x");
  kxtest::write_text(dir / "config.yaml", std::string("Aliases:\n  ") + kAliasA + ": img.png\n");
  HdTexturePack* pack = nullptr;
  // A null message buffer of size 0 is accepted.
  ASSERT_TRUE(hdtex_scan_pack(dir.path().string().c_str(), &pack, nullptr, 0));
  ASSERT_EQ(pack->entries.size(), 1u);
  // Two files of one name make an entry ambiguous; an alias that repeats a file's name does not,
  // and it leaves no note either.
  EXPECT_FALSE(pack->entries[0].ambiguous);
  // The path contains the key, so it is the file's own path and not the alias target img.png.
  EXPECT_NE(pack->entries[0].path.find(kAliasA), std::string::npos);
  EXPECT_EQ(pack->notes, "");
  hdpack_destroy(pack);
}

TEST(PackConfig, SizeAndLineLimits) {
  struct Case {
    std::string yaml;
    const char* notes;
  };
  // "DumpC16Textures: 1" has 18 characters, so the padding makes exactly 4096, the longest option
  // line accepted. The second case adds an x and reaches 4097.
  const std::string line4096 = "DumpC16Textures: 1" + std::string(4096 - 18, ' ');
  // 1 MiB of newlines is still read without a note; one byte more is refused.
  std::string exact(1048576, '\n');
  std::string over(1048577, '\n');
  // The third case shows that the line limit spares comments and blank lines: both of its lines
  // have about 5000 characters and leave no note.
  const Case cases[] = {
      {line4096 + "\n", ""},
      {line4096 + "x\n", "oversized config.yaml line"},
      {"#" + std::string(5000, 'c') + "\n" + std::string(5000, ' ') + "\n", ""},
      {exact, ""},
      {over, "config.yaml exceeds 1 MiB"},
  };
  for (const Case& c : cases) {
    ConfigPack p(c.yaml);
    // Prints the size instead of the text, which can be over 1 MiB here.
    EXPECT_EQ(p.pack->notes, c.notes) << c.yaml.size();
  }
  ConfigPack none("", false);
  EXPECT_EQ(none.pack->notes, "");
  // Without a config.yaml the built-in default stays in force.
  EXPECT_EQ(none.options().ReducePaletteRange, 1);
}
