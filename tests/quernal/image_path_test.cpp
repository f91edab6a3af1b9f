// Which file gets hashed: the cue sheet scanner, the resolution of an image
// path on disk, and the choice between --disc and [game] disc.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/test_util.h"
#include "tools/quernal/check/image_path.h"
#include "tools/quernal/input/toml_reader.h"

using namespace quernal;
namespace fs = std::filesystem;

namespace {

TEST(CueSheet, Cases)
{
    // The file in force when track 1 appears wins if its type is BINARY; otherwise the first
    // BINARY file is taken, even in a sheet with no TRACK line. A track 1 under a WAVE file does
    // not end the search: after intro.wav, the later data.bin with its own track 1 is chosen. The
    // large track number is 2^32 + 1, which would become 1 if it were cut to 32 bits, and a.bin
    // would then win over b.bin.
    struct {
        const char* name;
        std::string sheet;
        // Empty when the sheet names no usable BINARY file. A malformed FILE line is passed over
        // and is not an error of its own.
        std::optional<std::string> want;
    } cases[] = {
        {"plain single track", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n",
         "game.bin"},
        {"byte order mark, lower case, REM lines and CRLF",
         "\xEF\xBB\xBFREM generated\r\nrem\r\nfile \"Game (USA).bin\" binary\r\n  track 1 mode1/2352\r\n",
         "Game (USA).bin"},
        {"unquoted name and type", "FILE game.bin BINARY extra words\nTRACK 001 MODE1/2352\n", "game.bin"},
        {"tab after the command", "FILE\t\"a.bin\" BINARY\nTRACK\t+01 AUDIO\n", "a.bin"},
        {"WAVE first, BINARY holds track 1",
         "FILE \"intro.wav\" WAVE\n  TRACK 01 AUDIO\nFILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n",
         "data.bin"},
        {"track 1 under a WAVE file falls back to the first BINARY",
         "FILE \"a.bin\" BINARY\n  TRACK 02 AUDIO\nFILE \"b.wav\" WAVE\n  TRACK 01 AUDIO\n", "a.bin"},
        {"one file per track: track 1's file",
         "FILE \"t2.bin\" BINARY\n  TRACK 02 AUDIO\nFILE \"t1.bin\" BINARY\n  TRACK 01 MODE2/2352\n",
         "t1.bin"},
        {"no BINARY type", "FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\nFILE \"b.mp3\" MP3\n", std::nullopt},
        {"quoted type must be one word", "FILE \"a.bin\" BINARY X\nTRACK 01 MODE1/2352\n", std::nullopt},
        {"no closing quote, empty name, empty type",
         "FILE \"a.bin BINARY\nFILE \"\" BINARY\nFILE \"c.bin\"\nTRACK 01 MODE1/2352\n", std::nullopt},
        {"one word only", "FILE a.bin\nTRACK 01 MODE1/2352\n", std::nullopt},
        {"command must be followed by white space", "FILEX \"a.bin\" BINARY\nTRACK01\n", std::nullopt},
        {"a byte order mark after leading spaces still counts",
         "  \xEF\xBB\xBF" "FILE \"a.bin\" BINARY\n", "a.bin"},
        {"track number out of range is not 1",
         "FILE \"a.bin\" BINARY\nTRACK 4294967297 MODE1/2352\nFILE \"b.bin\" BINARY\nTRACK 01 MODE1\n",
         "b.bin"},
        {"empty sheet", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tool_parse_cue(c.sheet), c.want) << c.name;
}

// Each test gets a fresh folder holding the same two images, and the helpers turn names inside it
// into full paths.
class ResolveImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(tmp.path() / "sub");
        kxtest::write_text(tmp / "raw.bin", "raw");
        // The mixed case and the space are deliberate: sheets below spell this name differently,
        // and the result must carry the spelling found on disk.
        kxtest::write_text(tmp / "sub/Track One.BIN", "data");
    }
    std::string p(const std::string& name) { return (tmp / name).string(); }
    void sheet(const std::string& name, const std::string& text) { kxtest::write_text(tmp / name, text); }
    kxtest::TempDir tmp;
};

TEST_F(ResolveImage, RawImagesAreHashedAsGiven)
{
    // Only a true .cue or .chd extension changes the handling. A bare ".cue" is a hidden file
    // without an extension, "disc." has an empty one, and "CuEx" merely starts like cue. The
    // content "x" is no valid sheet, so a name wrongly taken for one would fail here.
    for (const char* name : {"raw.bin", "disc.iso", "disc.img", "noext", ".cue", "disc.", "x.CuEx"}) {
        kxtest::write_text(tmp / name, "x");
        auto r = tool_resolve_image(p(name));
        ASSERT_TRUE(r) << name << ": " << r.error;
        EXPECT_EQ(*r, p(name));
    }
}

TEST_F(ResolveImage, SheetsFindTheirBinaryFile)
{
    struct {
        const char* name;
        std::string text;
        // Relative to the fixture's folder, whereas the name inside the sheet is relative to the
        // sheet's own folder. So sub/inner.cue names "Track One.BIN" without "sub/", and the
        // backslash in windows.cue has to act as a folder separator.
        std::string want;
    } cases[] = {
        {"exact.cue", "FILE \"raw.bin\" BINARY\nTRACK 01 MODE1/2352\n", "raw.bin"},
        {"other-case.CUE", "FILE \"sub/track one.bin\" BINARY\nTRACK 01 MODE1/2352\n", "sub/Track One.BIN"},
        {"windows.cue", "FILE \"sub\\TRACK ONE.bin\" BINARY\nTRACK 01 MODE1/2352\n", "sub/Track One.BIN"},
        {"sub/inner.cue", "FILE \"Track One.BIN\" BINARY\nTRACK 01 MODE1/2352\n", "sub/Track One.BIN"},
    };
    for (const auto& c : cases) {
        sheet(c.name, c.text);
        auto r = tool_resolve_image(p(c.name));
        ASSERT_TRUE(r) << c.name << ": " << r.error;
        EXPECT_EQ(*r, p(c.want)) << c.name;
    }
    // An absolute name in a sheet must be used as it stands and not be put behind the sheet's
    // folder.
    sheet("absolute.cue", "FILE \"" + p("raw.bin") + "\" BINARY\nTRACK 01 MODE1/2352\n");
    auto r = tool_resolve_image(p("absolute.cue"));
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(*r, p("raw.bin"));
}

TEST_F(ResolveImage, Failures)
{
    sheet("wave.cue", "FILE \"a.wav\" WAVE\nTRACK 01 AUDIO\n");
    sheet("missing.cue", "FILE \"gone.bin\" BINARY\nTRACK 01 MODE1/2352\n");
    sheet("missing-dir.cue", "FILE \"nodir/gone.bin\" BINARY\nTRACK 01 MODE1/2352\n");
    // In UTF-8 the byte 0xE9 opens a three-byte sequence, but a space follows it. The sheet is
    // therefore refused as unreadable text before any FILE line is looked for.
    kxtest::write_file(tmp / "latin1.cue", {'F', 'I', 'L', 'E', ' ', 0xE9, ' ', 'B', 'I', 'N', 'A', 'R', 'Y'});
    // Both .chd files exist, so the error can only come from the format and not from a missing
    // file. The two spellings show that the extension is compared without regard to case.
    kxtest::write_text(tmp / "game.chd", "chd");
    kxtest::write_text(tmp / "GAME.CHD", "chd");
    struct {
        std::string path;
        // A missing .bin is reported by its path joined to the sheet's folder, while a sheet with
        // no BINARY track is reported by the sheet's own path.
        std::string error;
    } cases[] = {
        {p("nothing.bin"), "disc image does not exist: " + p("nothing.bin")},
        {p("sub"), "disc image is a folder: " + p("sub")},
        {"", "disc image does not exist: "},
        {p("wave.cue"), ".cue file contains no valid BINARY track: " + p("wave.cue")},
        {p("missing.cue"), ".cue references a missing .bin file: " + p("gone.bin")},
        {p("missing-dir.cue"), ".cue references a missing .bin file: " + p("nodir/gone.bin")},
        {p("latin1.cue"), "failed to read " + p("latin1.cue") + ": stream did not contain valid UTF-8"},
        {p("game.chd"), ".chd format is not directly supported by quernal (" + p("game.chd") +
                            "): use a .cue/.bin pair or `kestrelix_cli.py quernal`"},
        {p("GAME.CHD"), ".chd format is not directly supported by quernal (" + p("GAME.CHD") +
                            "): use a .cue/.bin pair or `kestrelix_cli.py quernal`"},
    };
    for (const auto& c : cases) {
        auto r = tool_resolve_image(c.path);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error, c.error);
    }
}

TEST(ChooseImage, CommandLineThenConfigRelativeToItsFolder)
{
    // None of these paths needs to exist: the choice works on the path text, and
    // tool_resolve_image is what looks at the disk.
    ToolConfig with_disc;
    with_disc.disc = "disc/game.cue";
    ToolConfig absolute;
    absolute.disc = "/srv/game.cue";
    ToolConfig none;
    struct {
        // Its folder is the base for a relative [game] disc: conf/game.toml with disc/game.cue
        // gives conf/disc/game.cue. A bare game.toml adds no "./", and /game.toml gives a single
        // slash.
        std::string config;
        // No value means that --disc was not given. An empty string counts as given and is
        // returned unchanged in place of the config's disc; tool_resolve_image then refuses it as
        // a file that does not exist.
        std::optional<std::string> disc;
        const ToolConfig* cfg;
        std::string want;  // or the message
        bool ok;
    } cases[] = {
        {"conf/game.toml", "other.bin", &with_disc, "other.bin", true},
        {"conf/game.toml", "", &with_disc, "", true},
        {"conf/game.toml", std::nullopt, &with_disc, "conf/disc/game.cue", true},
        {"/etc/kx/game.toml", std::nullopt, &with_disc, "/etc/kx/disc/game.cue", true},
        {"/game.toml", std::nullopt, &with_disc, "/disc/game.cue", true},
        {"game.toml", std::nullopt, &with_disc, "disc/game.cue", true},
        {"conf/game.toml", std::nullopt, &absolute, "/srv/game.cue", true},
        {"conf/game.toml", std::nullopt, &none,
         "missing `--disc` and `game.toml` does not define `[game] disc`.", false},
    };
    for (const auto& c : cases) {
        auto r = tool_choose_image(c.config, c.disc, *c.cfg);
        // This does not stop the test, since the next line can handle either outcome by picking
        // the path or the message.
        EXPECT_EQ(bool(r), c.ok) << c.config;
        EXPECT_EQ(r ? *r : r.error, c.want) << c.config;
    }
}

}  // namespace
