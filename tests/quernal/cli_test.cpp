// The quernal binary as a user runs it, on a real cue/bin image made from an
// ISO9660 tree: what reaches standard output and standard error, byte for
// byte, and the exit status.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/test_util.h"
#include "quernal/disc_fixture.h"
#include "tools/quernal/cli/cli.h"

using quernal_test::fill;
using quernal_test::run_quernal;
namespace fs = std::filesystem;

namespace {

// Compared byte for byte with standard output in the two help rows, so a reworded option line in
// the tool has to be copied here as well.
const char* const kUsage =
    "Usage: quernal [--config <game.toml>] [--disc <path.cue|path.bin>] [--json]\n"
    "\n"
    "Verifies size, CRC-32, MD5, and SHA-1 read-only against [prepare_disc]\n"
    "in game.toml (Redump table).\n"
    "\n"
    "Options:\n"
    "  --config <path>   Path to game.toml (default: game.toml)\n"
    "  --disc <path>     .cue or .bin image to check (default: [game] disc)\n"
    "  --json            Print report as JSON\n"
    "  -h, --help        Show this help message\n"
    "\n"
    "Exit codes:\n"
    "  0  Image verified (matches [prepare_disc])\n"
    "  2  Usage, I/O, or parsing error (.toml / .cue)\n"
    "  3  Size or at least one digest does not match\n";

// A template: expand() puts the values of the unchanged image in the braces, while the [OK] marks
// and the status line are literal. A row that expects another image name fills {bin} first.
const char* const kVerifiedText =
    "Game:     SLUS-00001\n"
    "Image:    {bin}\n"
    "Size:     {size} bytes ({sectors} sectors x 2352 B) [OK]\n"
    "CRC-32:   {crc} [OK]\n"
    "MD5:      {md5} [OK]\n"
    "SHA-1:    {sha1} [OK]\n"
    "Status:   VERIFIED\n";

// One line closed by a newline. Rows fill {disc}, and {bin} where it differs, before expand()
// runs; a name already filled is no longer in the text, so the defaults given to expand() cannot
// replace it.
const char* const kVerifiedJson =
    "{\"ok\":true,\"game_id\":\"SLUS-00001\",\"disc\":\"{disc}\",\"bin\":\"{bin}\",\"size\":{size},"
    "\"sectors\":{sectors},\"crc32\":\"{crc}\",\"md5\":\"{md5}\",\"sha1\":\"{sha1}\","
    "\"checks\":{\"size\":true,\"crc32\":true,\"md5\":true,\"sha1\":true,\"revision\":true}}\n";

// The working folder: disc.bin/disc.cue made from an ISO tree, game.toml
// listing their values, a copy with one byte changed, and the bad inputs.
class QuernalCli : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, and the tests share the resulting folder. A
    // test that changed a file here would alter what later tests see.
    static void SetUpTestSuite()
    {
        dir_ = new kxtest::TempDir;
        const fs::path& d = dir_->path();
        auto raw = quernal_test::make_data_disc(d, "disc.bin", "disc.cue");
        // Read from the image just written, so it has to follow make_data_disc; the config files
        // below and the expected reports both take their values from it.
        digests_ = quernal_test::system_digests(d / "disc.bin");
        const auto& g = digests_;
        // Ends by opening [recompiler], so a key appended after this text would land in that
        // table. That is why each file puts its [game] keys first and this block last.
        const std::string prepare = "[prepare_disc]\nknown_sizes = [" + std::to_string(g.size) +
                                    "]\nknown_crc32 = [\"" + g.crc32 + "\"]\nknown_md5 = [\"" + g.md5 +
                                    "\"]\nknown_sha1 = [\"" + g.sha1 + "\"]\n[recompiler]\n";
        kxtest::write_text(d / "game.toml", "[game]\nid = \"SLUS-00001\"\nname = \"T\"\ndisc = \"disc.cue\"\n\n" + prepare);
        fs::create_directories(d / "sub");
        // The disc path climbs out of the config's own folder. Resolved against the working folder
        // instead, it would point outside the temporary folder and the image would not be found.
        kxtest::write_text(d / "sub/game.toml", "[game]\nid = \"SLUS-00001\"\nname = \"T\"\ndisc = \"../disc.cue\"\n" + prepare);
        // Two revisions: the size of the first, the digests of the second.
        kxtest::write_text(d / "revs.toml", "[game]\nid = \"SLUS-00001\"\nname = \"T\"\n[recompiler]\n[prepare_disc]\nknown_sizes = [" +
                                                std::to_string(g.size) + ", 1]\nknown_crc32 = [\"00000000\", \"" +
                                                g.crc32 + "\"]\nknown_md5 = [\"0\", \"" + g.md5 +
                                                "\"]\nknown_sha1 = [\"0\", \"" + g.sha1 + "\"]\n");
        // The known values are complete here, so the absent disc entry is the one thing left to
        // complain about.
        kxtest::write_text(d / "nodisc.toml", "[game]\nid = 'x'\nname = 'T'\n" + prepare);
        // The disc entry is good and the only list is empty: an empty list has to count as no
        // known value, not as a check that passes.
        kxtest::write_text(d / "empty.toml", "[game]\nname = 'T'\ndisc = 'disc.cue'\n[recompiler]\n[prepare_disc]\nknown_md5 = []\n");
        // The last line has no equals sign, which TOML rejects as a syntax error.
        kxtest::write_text(d / "broken.toml", "[game]\nid = 'x'\nnot a key\n");
        // Flips the lowest bit of the middle byte. The length stays the same, so the size check
        // still passes while all three digests differ. disc.bin is already on disk and keeps the
        // original bytes.
        raw[raw.size() / 2] ^= 0x01;
        kxtest::write_file(d / "changed.bin", raw);
        // The sheet has an audio track only, and track.wav is never created: the expected error is
        // about the lack of a BINARY track, not about the file.
        kxtest::write_text(d / "wave.cue", "FILE \"track.wav\" WAVE\n  TRACK 01 AUDIO\n");
        kxtest::write_text(d / "lost.cue", "FILE \"lost.bin\" BINARY\n  TRACK 01 MODE1/2352\n");
        // Plain text under a .chd name, so the expected refusal can rest only on the extension.
        kxtest::write_text(d / "game.chd", "not really");
        // An image whose name looks like an option. The row that passes "--disc --json" verifies
        // only if the second word is taken as a path.
        fs::copy_file(d / "disc.bin", d / "--json");
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }

    // Fills a template with the values of the unchanged image. Sectors are the size divided by
    // 2352 bytes, so 23520 bytes would give 10. changed.bin has the same length, so {size} and
    // {sectors} serve its rows too.
    static std::string expand(const std::string& text, const std::string& disc, const std::string& bin)
    {
        const auto& g = digests_;
        return fill(text, {{"disc", disc},
                           {"bin", bin},
                           {"size", std::to_string(g.size)},
                           {"sectors", std::to_string(g.size / 2352)},
                           {"crc", g.crc32},
                           {"md5", g.md5},
                           {"sha1", g.sha1}});
    }

    // Static because GoogleTest builds a new fixture object for each test, while the folder and
    // digests have to outlive them all.
    static kxtest::TempDir* dir_;
    static quernal_test::ToolDigests digests_;
};
kxtest::TempDir* QuernalCli::dir_;
quernal_test::ToolDigests QuernalCli::digests_;

// Each row is one run of the binary, with status and both streams checked. Status 3 still prints a
// report on standard output and leaves standard error empty; status 2 does the reverse. In the
// mixed-revision row each value is found in its list, yet the size sits at the first position and
// the digests at the second, so the run fails with every field marked [OK].
TEST_F(QuernalCli, OutcomesAndExitStatuses)
{
    const std::string E = "quernal: error: ";
    // Built inside the test because one row needs the folder's path, which exists only after the
    // suite's setup. The /dev/zero and /proc/self/mem rows tie the table to Linux.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;  // {disc} {bin} {size} {sectors} {crc} {md5} {sha1} filled in
        // The exact text expected, or only its beginning when it ends in "...".
        std::string err;
    } cases[] = {
        {"no arguments: game.toml and its [game] disc", {}, 0, kVerifiedText, ""},
        {"json form", {"--json"}, 0, fill(kVerifiedJson, {{"disc", "disc.cue"}}), ""},
        {"raw image given bare", {"disc.bin", "--json", "--json"}, 0,
         fill(kVerifiedJson, {{"disc", "disc.bin"}}), ""},
        {"--disc replaces a bare argument", {"changed.bin", "--disc", "disc.cue"}, 0, kVerifiedText, ""},
        {"--disc takes the next argument whatever it is", {"--disc", "--json"}, 0,
         fill(kVerifiedText, {{"bin", "--json"}}), ""},
        {"disc of a config elsewhere is relative to it", {"--config", "sub/game.toml", "--json"}, 0,
         fill(kVerifiedJson, {{"disc", "sub/../disc.cue"}, {"bin", "sub/../disc.bin"}}), ""},
        {"one changed byte", {"--disc", "changed.bin"}, 3,
         "Game:     SLUS-00001\n"
         "Image:    changed.bin\n"
         "Size:     {size} bytes ({sectors} sectors x 2352 B) [OK]\n"
         "CRC-32:   {crc2} [MISMATCH]\n"
         "MD5:      {md52} [MISMATCH]\n"
         "SHA-1:    {sha12} [MISMATCH]\n"
         "Status:   MISMATCH\n",
         ""},
        {"one changed byte, json", {"--json", "changed.bin"}, 3,
         "{\"ok\":false,\"game_id\":\"SLUS-00001\",\"disc\":\"changed.bin\",\"bin\":\"changed.bin\","
         "\"size\":{size},\"sectors\":{sectors},\"crc32\":\"{crc2}\",\"md5\":\"{md52}\",\"sha1\":\"{sha12}\","
         "\"checks\":{\"size\":true,\"crc32\":false,\"md5\":false,\"sha1\":false,\"revision\":true}}\n",
         ""},
        {"fields of different revisions", {"--config", "revs.toml", "disc.cue"}, 3,
         "Game:     SLUS-00001\n"
         "Image:    disc.bin\n"
         "Size:     {size} bytes ({sectors} sectors x 2352 B) [OK]\n"
         "CRC-32:   {crc} [OK]\n"
         "MD5:      {md5} [OK]\n"
         "SHA-1:    {sha1} [OK]\n"
         "Revision: matched fields belong to different revisions [FAIL]\n"
         "Status:   MISMATCH\n",
         ""},
        {"help", {"--help", "--bogus"}, 0, kUsage, ""},
        {"short help", {"disc.bin", "-h"}, 0, kUsage, ""},
        {"unknown option before help", {"--bogus", "--help"}, 2, "", E + "unknown option: --bogus (use --help)\n"},
        {"a lone dash", {"-"}, 2, "", E + "unknown option: - (use --help)\n"},
        {"an option joined to its value", {"--disc=disc.cue"}, 2, "",
         E + "unknown option: --disc=disc.cue (use --help)\n"},
        {"--disc without a path", {"--disc"}, 2, "", E + "missing path after --disc\n"},
        {"--config without a path", {"--json", "--config"}, 2, "", E + "missing path after --config\n"},
        {"two bare arguments", {"disc.cue", "other.bin"}, 2, "", E + "unexpected positional argument: other.bin\n"},
        {"an empty bare argument", {""}, 2, "", E + "disc image does not exist: \n"},
        {"missing config", {"--config", "none.toml"}, 2, "", E + "config file does not exist: none.toml\n"},
        {"config without known values", {"--config", "empty.toml"}, 2, "",
         E + "`game.toml` declares no values in `[prepare_disc] known_*`\n"},
        {"config without a disc", {"--config", "nodisc.toml"}, 2, "",
         E + "missing `--disc` and `game.toml` does not define `[game] disc`.\n"},
        // (The TOML library's own words follow, over several lines.)
        {"broken config", {"--config", "broken.toml", "disc.cue"}, 2, "",
         E + "TOML syntax error in " + (dir_->path() / "broken.toml").string() + ": ..."},
        {"missing image", {"nothing.bin"}, 2, "", E + "disc image does not exist: nothing.bin\n"},
        {"a folder as image", {"sub"}, 2, "", E + "disc image is a folder: sub\n"},
        {"a device as image", {"/dev/zero"}, 2, "", E + "disc image is not a regular file: /dev/zero\n"},
        {"a device as config", {"--config", "/dev/zero", "disc.cue"}, 2, "",
         E + "config file is not a regular file: /dev/zero\n"},
        {"compressed image", {"game.chd"}, 2, "",
         E + ".chd format is not directly supported by quernal (game.chd): use a .cue/.bin pair or "
             "`kestrelix_cli.py quernal`\n"},
        {"sheet without data", {"wave.cue"}, 2, "", E + ".cue file contains no valid BINARY track: wave.cue\n"},
        {"sheet naming a lost file", {"lost.cue"}, 2, "", E + ".cue references a missing .bin file: lost.bin\n"},
        {"unreadable image", {"/proc/self/mem"}, 2, "",
         E + "failed to read /proc/self/mem: Input/output error (os error 5)\n"},
    };
    const auto changed = quernal_test::system_digests(dir_->path() / "changed.bin");
    for (const auto& c : cases) {
        // The second argument is the working folder, which lets the rows use bare relative names
        // and find the default game.toml.
        auto r = run_quernal(c.args, dir_->path());
        // Two passes: expand() fills the values of the unchanged image and leaves {crc2}, {md52}
        // and {sha12}, which it does not know, for the digests of changed.bin.
        std::string want = fill(expand(c.out, "disc.cue", "disc.bin"),
                                {{"crc2", changed.crc32}, {"md52", changed.md5}, {"sha12", changed.sha1}});
        // EXPECT rather than ASSERT, so one failing row does not hide the rest; the name tells
        // which row it was.
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out, want) << c.name;
        // The length test comes first because most rows expect an empty error: size() - 3 would
        // wrap around and compare() would throw. With the dots cut off, only that many leading
        // characters of the real output are compared.
        if (c.err.size() > 3 && c.err.compare(c.err.size() - 3, 3, "...") == 0)
            EXPECT_EQ(r.err.substr(0, c.err.size() - 3), c.err.substr(0, c.err.size() - 3)) << c.name << ": " << r.err;
        else
            EXPECT_EQ(r.err, c.err) << c.name;
    }
}

// A verified report that could not be written must not end as a pass.
TEST_F(QuernalCli, UnwritableOutputIsAnError)
{
    // An absolute path, since the command below is given no working folder. The disc is still
    // found, being relative to the config.
    const std::string cfg = (dir_->path() / "game.toml").string();
    // One run that stops at the help text and one that verifies the image first; with a writable
    // output both would exit with 0.
    for (const char* what : {"--help", "--json"}) {
        // The shell takes QUERNAL_BIN as $0 and the rest as its arguments. The order of the
        // redirections matters: standard error first joins the captured pipe, then standard output
        // alone moves to /dev/full, where writes fail for lack of space. Swapped, the error
        // message would be lost there too.
        auto r = kxtest::run_command(
            {"sh", "-c", "exec \"$0\" \"$@\" 2>&1 >/dev/full", QUERNAL_BIN, "--config", cfg, what});
        EXPECT_EQ(r.status, 2) << what;
        EXPECT_EQ(r.out, "quernal: error: failed to write to standard output: No space left on device (os error 28)\n")
            << what;
    }
}

// The parser alone: options already read are dropped at the first error.
TEST(ParseArgs, Table)
{
    using quernal::ParsedArgs;
    using K = ParsedArgs::Kind;
    // Expected results per argument list. The last --config wins, and its value may start with a
    // dash. A bare path before --disc is replaced, but one after it is an error. Error and help
    // rows expect the default options, even where --json or --disc was read earlier.
    struct {
        std::vector<std::string> args;
        K kind;
        std::string config;
        std::optional<std::string> disc;
        bool json;
    } cases[] = {
        {{}, K::Run, "game.toml", std::nullopt, false},
        {{"--config", "a.toml", "--config", "-b.toml"}, K::Run, "-b.toml", std::nullopt, false},
        {{"x.bin", "--disc", "y.bin", "--json"}, K::Run, "game.toml", "y.bin", true},
        {{"--disc", "y.bin", "x.bin"}, K::Error, "game.toml", std::nullopt, false},
        {{"--json", "-x"}, K::Error, "game.toml", std::nullopt, false},
        {{"-h", "-x"}, K::Help, "game.toml", std::nullopt, false},
    };
    for (const auto& c : cases) {
        // Calls the parser in this process without touching the disk, so the files named in the
        // rows need not exist.
        auto p = quernal::tool_parse_args(c.args);
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.options.config_path, c.config);
        EXPECT_EQ(p.options.disc_path, c.disc);
        EXPECT_EQ(p.options.json, c.json);
    }
}

}  // namespace
