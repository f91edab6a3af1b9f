// Validation of an installed texture pack and its status line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/test_util.h"
#include "hdtex/pack/pack_validate.h"
#include "hdtex_fixtures.h"

namespace fs = std::filesystem;

namespace {

// A C16 upload key of 16 x 8 texels.
const std::string kKey = "texupload-C16-0123456789ABCDEF-16x8-0-0-16x8";
// Same size fields as kKey, so a file under this name adds a second entry, and tests can break it
// while the kKey image stays valid.
const std::string kKey2 = "texupload-C16-1111111111111111-16x8-0-0-16x8";

// The tests expect a result of 1 or 0, so the starting -1 can't pass for either.
struct Status {
  int result = -1;
  std::string out;
  std::string message;
};

// The default target has an underscore and a dot. The tests pair it with folders such as
// "ab-12345", so matching has to ignore case and punctuation.
Status validate(const fs::path& folder, const char* target = "AB_123.45") {
  // The buffer starts with text in it, so an empty out after a refusal proves that the call
  // cleared it.
  char out[4096] = "stale";
  char msg[1024] = "";
  Status s;
  s.result = hdtex_status_text(folder.string().c_str(), target, out, sizeof out, msg, sizeof msg);
  s.out = out;
  s.message = msg;
  return s;
}

// A pack named for the game with one valid replacement at scale 2.
fs::path make_pack(const fs::path& dir) {
  // The key names 16x8 texels and the image is 32x16, so both axes give the same whole factor:
  // 32/16 = 2 and 16/8 = 2.
  hdtex_test::write_png(dir / "replacements" / (kKey + ".png"), 32, 16);
  return dir;
}

}  // namespace

TEST(PackValidate, InstalledPackFoundFromEachSelection) {
  kxtest::TempDir dir;
  const fs::path pack = make_pack(dir / "games" / "ab-12345");
  // This image sits in a subfolder, has an upper-case extension and is at scale 1. It must still
  // be counted, which is why the line below says 2 images.
  hdtex_test::write_png(pack / "replacements" / "sub" / (kKey2 + ".PNG"), 16, 8);
  // A file that is not an image neither fails the pack nor adds to the count.
  kxtest::write_text(pack / "replacements" / "readme.txt", "skipped");
  const std::string installed =
      "Installed - 2 validated images; target AB_123.45. Asset coverage depends on the pack.";
  // Selecting the pack, its replacements folder, or a folder one or two levels above must all
  // resolve to the same pack path in out.
  for (const fs::path& selected : {pack, pack / "replacements", dir / "games", dir.path()}) {
    Status s = validate(selected);
    EXPECT_EQ(s.result, 1) << selected << ": " << s.message;
    EXPECT_EQ(s.message, installed) << selected;
    EXPECT_EQ(s.out, pack.string()) << selected;
  }
}

TEST(PackValidate, TomlDeclaresTheTargets) {
  kxtest::TempDir dir;
  // The folder name holds no game ID, so only texture-pack.toml can tie this pack to a target.
  const fs::path pack = make_pack(dir / "anything");
  // The second ID matches AB_123.45 despite its lower case and lack of punctuation, so declared
  // IDs are compared as loosely as folder names.
  kxtest::write_text(pack / "texture-pack.toml", "game_ids = [\"SLUS-00001\", \"ab12345\"]\n");
  EXPECT_EQ(validate(pack).result, 1);
  Status other = validate(pack, "SCES-99999");
  EXPECT_EQ(other.result, 0);
  EXPECT_EQ(other.message,
            "Not installed - Incompatible or unidentified pack: no target for SCES-99999. Select a "
            "matching game-ID folder or a pack declaring game_ids in texture-pack.toml.");
  EXPECT_EQ(other.out, "");
  // A TOML file without game_ids leaves the pack unidentified, since the folder name does not help
  // either.
  kxtest::write_text(pack / "texture-pack.toml", "name = \"x\"\n");
  Status missing = validate(pack);
  EXPECT_EQ(missing.result, 0);
  EXPECT_EQ(missing.message.rfind("Not installed - ", 0), 0u) << missing.message;
  // The prefix "Not installed - " is 16 characters long, so a longer message means that a reason
  // follows it.
  EXPECT_GT(missing.message.size(), 16u);
  // The IDs must be strings: an array of integers is refused.
  kxtest::write_text(pack / "texture-pack.toml", "game_ids = [1, 2]\n");
  EXPECT_EQ(validate(pack).message.rfind("Not installed - ", 0), 0u);
  // A literal-string key holding a byte that is not UTF-8 made the TOML
  // library read past its buffer: the file is refused before it is parsed.
  kxtest::write_text(pack / "texture-pack.toml", "'\xff'");
  // The reported position counts from zero: byte 0 is the quote and byte 1 is 0xFF.
  EXPECT_EQ(validate(pack).message,
            "Not installed - " + (pack / "texture-pack.toml").string() + ": the text is not UTF-8 (byte 1)");
}

TEST(PackValidate, RefusalLines) {
  struct Case {
    const char* what;
    void (*build)(const fs::path& pack);
    std::string message;  // "<pack>" stands for the pack folder
  };
  // Each build step adds one defect to a pack that is otherwise valid. The bad scale is 48/16 = 3
  // across but 16/8 = 2 down. The huge image has only a header, yet 8192 x 8192 x 4 bytes is 256
  // MiB, over the 64 MiB budget, so it is refused by its declared size. The alias gives one file
  // two keys, making two entries for one image. The .webp file shares its stem with the .png, so
  // the key has two candidates.
  const Case cases[] = {
      {"bad scale",
       [](const fs::path& p) { hdtex_test::write_png(p / "replacements" / (kKey2 + ".png"), 48, 16); },
       "Not installed - Replacement image has an incompatible scale: <pack>/replacements/" + kKey2 + ".png"},
      {"broken PNG",
       [](const fs::path& p) { kxtest::write_text(p / "replacements" / (kKey2 + ".png"), "\x89PNG\r\n\x1a\nbroken"); },
       "Not installed - Invalid image <pack>/replacements/" + kKey2 + ".png: malformed PNG texture image header"},
      {"empty image file",
       [](const fs::path& p) { kxtest::write_text(p / "replacements" / (kKey2 + ".png"), ""); },
       "Not installed - Replacement image exceeds installer limits."},
      {"huge declared image",
       [](const fs::path& p) { kxtest::write_file(p / "replacements" / (kKey2 + ".png"), hdtex_test::png_header_only(8192, 8192)); },
       "Not installed - Invalid image <pack>/replacements/" + kKey2 + ".png: texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
      {"image without a key name",
       [](const fs::path& p) { hdtex_test::write_png(p / "replacements" / "photo.png", 16, 8); },
       "Not installed - Invalid replacement filename: <pack>/replacements/photo.png"},
      {"alias adds an entry",
       [](const fs::path& p) { kxtest::write_text(p / "config.yaml", "Aliases:\n  " + kKey2 + ": " + kKey + ".png\n"); },
       "Not installed - Incomplete or aliased pack: replacement/image counts differ."},
      {"ambiguous names",
       [](const fs::path& p) { hdtex_test::write_png(p / "replacements" / (kKey + ".webp"), 16, 8); },
       "Not installed - Ambiguous replacement names."},
      {"scan notes",
       [](const fs::path& p) { kxtest::write_text(p / "config.yaml", "Bogus: 1\n"); },
       "Not installed - unsupported config.yaml option: Bogus"},
      {"linked file",
       [](const fs::path& p) { fs::create_symlink(p / "replacements" / (kKey + ".png"), p / "replacements" / "link.png"); },
       "Not installed - Linked replacement files are not supported."},
  };
  for (const Case& c : cases) {
    // A new folder for each case keeps one defect from showing up in the next.
    kxtest::TempDir dir;
    const fs::path pack = make_pack(dir / "AB12345");
    c.build(pack);
    Status s = validate(pack);
    std::string want = c.message;
    // The temporary path is known only at run time, so it replaces the 6 characters of the
    // placeholder here. Messages without one are compared as written.
    if (size_t at = want.find("<pack>"); at != std::string::npos) want.replace(at, 6, pack.string());
    EXPECT_EQ(s.result, 0) << c.what;
    EXPECT_EQ(s.message, want) << c.what;
    EXPECT_EQ(s.out, "") << c.what;
  }
}

TEST(PackValidate, SelectionProblems) {
  kxtest::TempDir dir;
  make_pack(dir / "a" / "AB12345");
  make_pack(dir / "b" / "ab-12345");
  // Both folder names reduce to the same ID, so the search refuses to choose between them.
  EXPECT_EQ(validate(dir.path()).message,
            "Not installed - Several compatible packs found; select the desired pack folder.");
  EXPECT_EQ(validate(dir / "missing").message, "No texture pack installed - selected folder is missing.");
  EXPECT_EQ(validate("").message, "No texture pack installed");
  // The folder name matches but there are no images, which reads as nothing installed and not as
  // an incompatible pack.
  fs::create_directories(dir / "empty" / "AB12345" / "replacements");
  EXPECT_EQ(validate(dir / "empty").message, "No texture pack installed");
  // Packs deeper than the search reaches are not found.
  make_pack(dir / "deep" / "1" / "2" / "3" / "4" / "AB12345");
  EXPECT_EQ(validate(dir / "deep").message.rfind("Not installed - Incompatible", 0), 0u);

  kxtest::TempDir wide;
  // The wide tree has its own temporary folder, so the packs made above play no part in reaching
  // the limit.
  for (int i = 0; i < 4097; ++i) fs::create_directory(wide / ("d" + std::to_string(i)));
  EXPECT_EQ(validate(wide.path()).message,
            "Not installed - Folder scan limit reached; select the pack folder itself.");

  char out[8];
  char msg[256];
  // The pack itself is valid, but its full path does not fit in 8 bytes. The call must fail and
  // not hand back a shortened path.
  EXPECT_EQ(hdtex_status_text((dir / "a" / "AB12345").string().c_str(), "AB12345", out, sizeof out,
                              msg, sizeof msg),
            0);
  EXPECT_STREQ(msg, "Not installed - Selected path is too long.");
}
