// The check against [prepare_disc]: per-field verdicts, the revision rule,
// the failures before any hashing, and the report's two printed forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/test_util.h"
#include "quernal/disc_fixture.h"
#include "tools/quernal/check/verify.h"

using namespace quernal;
using quernal_test::fill;
namespace fs = std::filesystem;

namespace {

using Kind = CheckOutcome::Kind;
using S = CheckState;

// The tests share one disc, built once for the suite because it takes several runs of outside
// tools. They must leave disc.bin as it is, since digests_ is measured only once and every
// expected value comes from it.
class Verify : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Held by pointer so that the folder is created when the suite starts and given up in
        // TearDownTestSuite, not at program start and exit.
        dir_ = new kxtest::TempDir;
        quernal_test::make_data_disc(dir_->path(), "disc.bin", "disc.cue");
        digests_ = quernal_test::system_digests(dir_->path() / "disc.bin");
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    // Writes game.toml with the [prepare_disc] body given, {size} {crc}
    // {md5} {sha1} standing for the disc's real values.
    std::string config(const std::string& prepare, const std::string& game = "id = \"SLUS-00001\"\nname = \"T\"\n")
    {
        const auto& d = digests_;
        // Only the letters a to f change. The result feeds the {MD5} mark, which is distinct from
        // {md5} because fill compares marks case by case.
        std::string md5_upper = d.md5;
        for (char& ch : md5_upper)
            if (ch >= 'a' && ch <= 'f')
                ch = char(ch - 'a' + 'A');
        // Marks are replaced in the prepare text only; the game text goes in as given. Each text
        // lands under its own header, so callers pass bare key lines.
        std::string text = "[game]\n" + game + "\n[prepare_disc]\n" +
                           fill(prepare, {{"size", std::to_string(d.size)},
                                          {"crc", d.crc32},
                                          {"md5", d.md5},
                                          {"MD5", md5_upper},
                                          {"sha1", d.sha1}}) +
                           "\n[recompiler]\n";
        // Every call within a test needs its own file, because a table of cases can write several
        // configs before the first one is read. The counter starts again for each test, so a later
        // test overwrites files that an earlier one has finished with.
        fs::path p = dir_->path() / ("game" + std::to_string(++counter_) + ".toml");
        kxtest::write_text(p, text);
        return p.string();
    }
    // The default is the sheet, so most checks here also pass through the step from .cue to .bin.
    static std::string disc(const char* name = "disc.cue") { return (dir_->path() / name).string(); }

    static kxtest::TempDir* dir_;
    static quernal_test::ToolDigests digests_;
    int counter_ = 0;
};
kxtest::TempDir* Verify::dir_;
quernal_test::ToolDigests Verify::digests_;

TEST_F(Verify, FieldStatesAndRevisionRule)
{
    struct {
        const char* name;
        std::string prepare;
        Kind kind;
        // The verdict for each field alone: Ok if the disc's value stands anywhere in that field's
        // list, Mismatch if the list has entries but none is equal, Unlisted if the list is
        // missing or empty. Digests are compared as text, which is why a 0x prefix gives a
        // mismatch.
        S size, crc, md5, sha1;
        // Entry i of every list describes revision i, and one index must match in all the lists
        // that have entries. In the row mixing two revisions, index 0 fits only the size and index
        // 1 only the digests, so this is false although every field is Ok. Where the lists differ
        // in length, such as three sizes against two CRCs, entries cannot be paired and the rule
        // passes. With single entries it passes as well, and a wrong value shows in its field's
        // state.
        bool revision;
    } cases[] = {
        {"every field listed and matching",
         "known_sizes = [{size}]\nknown_crc32 = ['{crc}']\nknown_md5 = ['{md5}']\nknown_sha1 = ['{sha1}']\n",
         Kind::Verified, S::Ok, S::Ok, S::Ok, S::Ok, true},
        {"only SHA-1 listed", "known_sha1 = ['{sha1}']\n", Kind::Verified, S::Unlisted, S::Unlisted,
         S::Unlisted, S::Ok, true},
        {"only SHA-1 listed, wrong", "known_sha1 = ['0000000000000000000000000000000000000000']\n",
         Kind::Mismatch, S::Unlisted, S::Unlisted, S::Unlisted, S::Mismatch, true},
        {"upper-case digests match",
         "known_md5 = ['{MD5}']\n", Kind::Verified, S::Unlisted, S::Unlisted, S::Ok, S::Unlisted, true},
        {"a CRC without its leading zeros or with 0x never matches",
         "known_crc32 = ['0x{crc}']\n", Kind::Mismatch, S::Unlisted, S::Mismatch, S::Unlisted,
         S::Unlisted, true},
        {"the second revision matches whole",
         "known_sizes = [1, {size}]\nknown_crc32 = ['00000000', '{crc}']\n"
         "known_md5 = ['x', '{md5}']\nknown_sha1 = ['y', '{sha1}']\n",
         Kind::Verified, S::Ok, S::Ok, S::Ok, S::Ok, true},
        {"size of revision 0, digests of revision 1",
         "known_sizes = [{size}, 1]\nknown_crc32 = ['00000000', '{crc}']\n"
         "known_md5 = ['x', '{md5}']\nknown_sha1 = ['y', '{sha1}']\n",
         Kind::Mismatch, S::Ok, S::Ok, S::Ok, S::Ok, false},
        {"the same with one list of three entries passes the rule",
         "known_sizes = [{size}, 1, 2]\nknown_crc32 = ['00000000', '{crc}']\n"
         "known_md5 = ['x', '{md5}']\nknown_sha1 = ['y', '{sha1}']\n",
         Kind::Verified, S::Ok, S::Ok, S::Ok, S::Ok, true},
        {"one size and three CRCs: no comparison",
         "known_sizes = [{size}]\nknown_crc32 = ['a', 'b', '{crc}']\n", Kind::Verified, S::Ok, S::Ok,
         S::Unlisted, S::Unlisted, true},
        {"one size that mismatches and three CRCs",
         "known_sizes = [7]\nknown_crc32 = ['a', 'b', '{crc}']\n", Kind::Mismatch, S::Mismatch, S::Ok,
         S::Unlisted, S::Unlisted, true},
        {"two revisions, neither whole, empty lists take no part",
         "known_sizes = [{size}, 2]\nknown_md5 = ['x', '{md5}']\nknown_sha1 = []\n", Kind::Mismatch,
         S::Ok, S::Unlisted, S::Ok, S::Unlisted, false},
    };
    for (auto& c : cases) {
        auto out = tool_check_image(config(c.prepare), disc());
        // A failed check reaches no verdict, so comparing the report's fields would only add noise
        // to the message printed here.
        ASSERT_NE(out.kind, Kind::Failed) << c.name << ": " << out.message;
        const ToolReport& r = out.report;
        EXPECT_EQ(out.kind, c.kind) << c.name;
        EXPECT_EQ(r.size_state, c.size) << c.name;
        EXPECT_EQ(r.crc32_state, c.crc) << c.name;
        EXPECT_EQ(r.md5_state, c.md5) << c.name;
        EXPECT_EQ(r.sha1_state, c.sha1) << c.name;
        EXPECT_EQ(r.revision_ok, c.revision) << c.name;
        // Verified needs both no mismatching field and a revision that passes, and the report's
        // own flag has to agree with the outcome's kind.
        EXPECT_EQ(r.ok, c.kind == Kind::Verified) << c.name;
    }
}

TEST_F(Verify, ReportCarriesPathsDigestsAndSectors)
{
    auto out = tool_check_image(config("known_sizes = [{size}]\n"), disc());
    ASSERT_EQ(out.kind, Kind::Verified) << out.message;
    const ToolReport& r = out.report;
    EXPECT_EQ(r.disc_path, disc());
    // The report keeps both paths: the sheet as it was asked for, and the .bin file that was
    // actually hashed.
    EXPECT_EQ(r.image_path, disc("disc.bin"));
    EXPECT_EQ(r.game_id, "SLUS-00001");
    EXPECT_EQ(r.digests.size, digests_.size);
    EXPECT_EQ(r.digests.crc32, digests_.crc32);
    EXPECT_EQ(r.digests.md5, digests_.md5);
    EXPECT_EQ(r.digests.sha1, digests_.sha1);
    // The count is absent when the size is not a whole number of sectors, so it is tested before
    // being read. The fixture writes 2352 bytes per sector, which makes the product below exact.
    ASSERT_TRUE(r.sectors);
    EXPECT_EQ(*r.sectors * 2352, digests_.size);

    // The second argument replaces the default [game] body, leaving a name but no id.
    auto no_id = tool_check_image(config("known_sizes = [{size}]\n", "name = 'x'\n"), disc());
    EXPECT_EQ(no_id.report.game_id, "unknown");
}

TEST_F(Verify, FailuresBeforeHashing)
{
    const std::string dir = dir_->path().string();
    // The rows pin the order of the checks: the config file comes first, then whether it lists
    // anything to compare, and only then the image. That is why an empty [prepare_disc] with an
    // absent image complains about the config.
    struct {
        const char* name;
        std::string config;
        // No value stands for a command line without --disc. The configs written here define no
        // disc of their own, so that row has nothing to fall back on.
        std::optional<std::string> disc;
        // The whole message in most rows. Two rows hold just a part, because the path config()
        // returns is made inside the row and cannot be repeated in its text.
        std::string message;
    } cases[] = {
        {"missing config", dir + "/none.toml", disc(), "config file does not exist: " + dir + "/none.toml"},
        {"config is a folder", dir, disc(), "config file is a folder: " + dir},
        {"nothing to compare", config("known_sizes = []\n"), disc(),
         "`game.toml` declares no values in `[prepare_disc] known_*`"},
        // The image is never opened when there is nothing to compare.
        {"nothing to compare, missing image", config(""), dir + "/absent.bin",
         "`game.toml` declares no values in `[prepare_disc] known_*`"},
        {"no disc anywhere", config("known_sizes = [1]\n"), std::nullopt,
         "missing `--disc` and `game.toml` does not define `[game] disc`."},
        {"a size that is not a number", config("known_sizes = ['x']\n"), disc(),
         "[prepare_disc].known_sizes must be an array of sizes in bytes (integers of 0 or more)"},
        // (The TOML library's own words follow.)
        {"parse error", config("known_sizes = [x]\n"), disc(), "TOML syntax error in "},
        {"unreadable image", config("known_sizes = [1]\n"), "/proc/self/mem",
         "failed to read /proc/self/mem: Input/output error (os error 5)"},
        {"unreadable config", "/proc/self/mem", disc(),
         "failed to read /proc/self/mem: Input/output error (os error 5)"},
    };
    // A syntax error is compared by its start and a type error by its end; the rest must be equal
    // in full. For the end, the smaller of the two lengths is subtracted, so a message shorter
    // than the expected text is compared from position 0 and cannot make substr throw.
    for (const auto& c : cases) {
        auto out = tool_check_image(c.config, c.disc);
        ASSERT_EQ(out.kind, Kind::Failed) << c.name;
        // The messages that name the file: after its path, or (a syntax
        // error) before it.
        if (c.message.rfind("TOML syntax error in ", 0) == 0)
            EXPECT_EQ(out.message.rfind(c.message, 0), 0u) << c.name << ": " << out.message;
        else if (c.message.rfind("[prepare_disc]", 0) == 0)
            EXPECT_EQ(out.message.substr(out.message.size() - std::min(out.message.size(), c.message.size())),
                      c.message) << c.name << ": " << out.message;
        else
            EXPECT_EQ(out.message, c.message) << c.name;
    }
}

TEST_F(Verify, DiscFromConfigIsRelativeToTheConfigFolder)
{
    fs::create_directories(dir_->path() / "cfg");
    // The copy exists only under cfg, with no image.bin beside disc.bin. A path resolved against
    // the wrong folder would therefore find nothing and fail the check.
    fs::copy_file(dir_->path() / "disc.bin", dir_->path() / "cfg/image.bin",
                  fs::copy_options::overwrite_existing);
    auto cfg = dir_->path() / "cfg/game.toml";
    // Written by hand because config() places its files in the top folder, where the config's
    // folder and the disc's folder would be the same.
    kxtest::write_text(cfg, "[game]\nname = 'T'\ndisc = 'image.bin'\n[recompiler]\n[prepare_disc]\nknown_sizes = [" +
                                std::to_string(digests_.size) + "]\n");
    auto out = tool_check_image(cfg.string(), std::nullopt);
    ASSERT_EQ(out.kind, Kind::Verified) << out.message;
    // A raw image needs no step through a sheet, so both paths are the joined one.
    EXPECT_EQ(out.report.disc_path, (dir_->path() / "cfg/image.bin").string());
    EXPECT_EQ(out.report.image_path, (dir_->path() / "cfg/image.bin").string());
}

// A finished report filled in by hand, so the formatter can be tested without a disc or any
// hashing. The size is 1000 sectors of 2352 bytes, in step with the sector count. revision_ok is
// not set here: the tests rely on its default being true.
ToolReport sample_report()
{
    ToolReport r;
    r.disc_path = "discs/game.cue";
    r.image_path = "discs/game.bin";
    r.game_id = "SLUS-00001";
    r.digests.size = 2352 * 1000;
    r.digests.crc32 = "0badf00d";
    r.digests.md5 = "00112233445566778899aabbccddeeff";
    r.digests.sha1 = "00112233445566778899aabbccddeeff00112233";
    r.sectors = 1000;
    r.size_state = S::Ok;
    r.crc32_state = S::Ok;
    r.md5_state = S::Ok;
    r.sha1_state = S::Unlisted;
    r.ok = true;
    return r;
}

TEST(Report, TextAndJsonForms)
{
    ToolReport verified = sample_report();
    ToolReport odd = sample_report();
    // 1000 is not a multiple of 2352, so the sector count is cleared along with it. The text form
    // then says so in words, and the JSON form prints null.
    odd.digests.size = 1000;
    odd.sectors.reset();
    odd.size_state = S::Ok;
    odd.crc32_state = S::Mismatch;
    // A failed revision rule adds a line of its own to the text form, which a passing report
    // leaves out. The JSON form carries the value in both cases.
    odd.revision_ok = false;
    odd.ok = false;
    ToolReport empty = sample_report();
    empty.digests.size = 0;
    // An empty image has zero sectors, and that must print as 0 and not as null.
    empty.sectors = 0;
    // In JSON the quote, the backslash and the 0x01 byte are escaped, while 0x7F and the valid
    // pair C3 A9 pass through. The lone 0xFF is not UTF-8 and is replaced by U+FFFD, the bytes EF
    // BF BD.
    empty.disc_path = "a\"b\\c\x01\x7f\xC3\xA9\xFF.cue";
    empty.game_id = "tab\there";
    ToolReport controls = sample_report();
    // ESC [ starts a terminal command, and the bytes C2 9B are U+009B, the single-character form
    // of the same thing. Both must be printed as visible escapes, as must the carriage return. C2
    // A0 is a no-break space, which is harmless and stays as it is.
    controls.game_id = "SLUS\x1b[2J\r\xC2\x9B\xC2\xA0";
    // A raw newline would let a file name add a line of its own to the report. The text form also
    // escapes 0x7F, which the JSON form leaves alone.
    controls.image_path = "a\nb\x7f.bin";

    struct {
        const ToolReport* report;
        bool json;
        std::string want;
    } cases[] = {
        {&verified, false,
         "Game:     SLUS-00001\n"
         "Image:    discs/game.bin\n"
         "Size:     2352000 bytes (1000 sectors x 2352 B) [OK]\n"
         "CRC-32:   0badf00d [OK]\n"
         "MD5:      00112233445566778899aabbccddeeff [OK]\n"
         "SHA-1:    00112233445566778899aabbccddeeff00112233 [unlisted]\n"
         "Status:   VERIFIED\n"},
        {&verified, true,
         "{\"ok\":true,\"game_id\":\"SLUS-00001\",\"disc\":\"discs/game.cue\",\"bin\":\"discs/game.bin\","
         "\"size\":2352000,\"sectors\":1000,\"crc32\":\"0badf00d\","
         "\"md5\":\"00112233445566778899aabbccddeeff\","
         "\"sha1\":\"00112233445566778899aabbccddeeff00112233\","
         "\"checks\":{\"size\":true,\"crc32\":true,\"md5\":true,\"sha1\":null,\"revision\":true}}\n"},
        {&odd, false,
         "Game:     SLUS-00001\n"
         "Image:    discs/game.bin\n"
         "Size:     1000 bytes (NOT a multiple of 2352 B) [OK]\n"
         "CRC-32:   0badf00d [MISMATCH]\n"
         "MD5:      00112233445566778899aabbccddeeff [OK]\n"
         "SHA-1:    00112233445566778899aabbccddeeff00112233 [unlisted]\n"
         "Revision: matched fields belong to different revisions [FAIL]\n"
         "Status:   MISMATCH\n"},
        {&odd, true,
         "{\"ok\":false,\"game_id\":\"SLUS-00001\",\"disc\":\"discs/game.cue\",\"bin\":\"discs/game.bin\","
         "\"size\":1000,\"sectors\":null,\"crc32\":\"0badf00d\","
         "\"md5\":\"00112233445566778899aabbccddeeff\","
         "\"sha1\":\"00112233445566778899aabbccddeeff00112233\","
         "\"checks\":{\"size\":true,\"crc32\":false,\"md5\":true,\"sha1\":null,\"revision\":false}}\n"},
        {&empty, true,
         "{\"ok\":true,\"game_id\":\"tab\\there\",\"disc\":\"a\\\"b\\\\c\\u0001\x7f\xC3\xA9\xEF\xBF\xBD.cue\","
         "\"bin\":\"discs/game.bin\",\"size\":0,\"sectors\":0,\"crc32\":\"0badf00d\","
         "\"md5\":\"00112233445566778899aabbccddeeff\","
         "\"sha1\":\"00112233445566778899aabbccddeeff00112233\","
         "\"checks\":{\"size\":true,\"crc32\":true,\"md5\":true,\"sha1\":null,\"revision\":true}}\n"},
        // A game id or file name cannot move the cursor or clear the screen.
        {&controls, false,
         "Game:     SLUS\\u001b[2J\\u000d\\u009b\xC2\xA0\n"
         "Image:    a\\u000ab\\u007f.bin\n"
         "Size:     2352000 bytes (1000 sectors x 2352 B) [OK]\n"
         "CRC-32:   0badf00d [OK]\n"
         "MD5:      00112233445566778899aabbccddeeff [OK]\n"
         "SHA-1:    00112233445566778899aabbccddeeff00112233 [unlisted]\n"
         "Status:   VERIFIED\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tool_format_report(*c.report, c.json), c.want);
}

TEST(Report, JsonEscape)
{
    struct {
        // The row that begins with a zero byte gives its length of 3 explicitly; built from the
        // bare literal, the string would end at that byte and be empty.
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"\t\n\r\"\\", "\\t\\n\\r\\\"\\\\"},
        {std::string("\x00\x0b\x1f", 3), "\\u0000\\u000b\\u001f"},
        {"\x7f\xC3\xA9 \xF0\x9F\x8E\xAE", "\x7f\xC3\xA9 \xF0\x9F\x8E\xAE"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tool_json_escape(c.in), c.out);
}

}  // namespace
