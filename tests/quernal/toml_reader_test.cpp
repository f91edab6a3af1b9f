// quernal's reading of game.toml: what it takes from a file the TOML library
// parses (through the runtime's guarded reader), its messages for values of
// the wrong type, and the files it cannot read.
#include <gtest/gtest.h>

#include "common/test_util.h"
#include "tools/quernal/input/toml_reader.h"

using namespace quernal;

namespace {

// One row has one of three outcomes. With error set, the parse must fail; with type_problem set,
// the parse succeeds but records the complaint; with both empty, the whole config is compared with
// want.
struct TomlCase {
    const char* name;
    std::string text;
    std::string error;  // the parse fails with this (a syntax error: its start)
    // A value of the wrong type does not fail the parse. The message travels inside the returned
    // config, and it is tool_check_image that turns it into a failed check.
    std::string type_problem;
    // Rows name only the fields they set. The others keep their defaults, so the comparison also
    // shows that nothing else was filled in.
    ToolConfig want;
};

// Compares field by field so that a failure names the one that differs. A field added to
// ToolConfig goes unchecked until it is added here; type_problem is compared by the caller.
void expect_config(const ToolConfig& got, const ToolConfig& want, const char* name)
{
    EXPECT_EQ(got.known_sizes, want.known_sizes) << name;
    EXPECT_EQ(got.known_crc32, want.known_crc32) << name;
    EXPECT_EQ(got.known_md5, want.known_md5) << name;
    EXPECT_EQ(got.known_sha1, want.known_sha1) << name;
    EXPECT_EQ(got.id, want.id) << name;
    EXPECT_EQ(got.name, want.name) << name;
    EXPECT_EQ(got.disc, want.disc) << name;
}

// kCases below copies these two strings while it is being built, and objects in one source file
// are initialised from top to bottom, so both must stay above it.
const std::string kBom = "\xEF\xBB\xBF";
// Only the start of the message is fixed, because the TOML library's own wording follows it.
const std::string kSyntax = "TOML syntax error in game.toml: ";

const TomlCase kCases[] = {
    {"full table",
     "[game]\nid = \"SLUS-00594\"\nname = 'Test Game'\ndisc = \"disc/game.cue\"\n\n"
     "[prepare_disc]\nknown_sizes = [123, 456]\nknown_crc32 = [\"AABBCCDD\", \"00112233\"]\n"
     "known_md5 = []\nknown_sha1 = [\"da39a3ee5e6b4b0d3255bfef95601890afd80709\"]\n",
     "", "",
     {.known_sizes = {123, 456},
      .known_crc32 = {"aabbccdd", "00112233"},
      .known_md5 = {},
      .known_sha1 = {"da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      .id = "SLUS-00594",
      .name = "Test Game",
      .disc = "disc/game.cue"}},
    {"a byte order mark and CRLF", kBom + "[game]\r\nid = \"X\"\r\n", "", "", {.id = "X"}},
    {"digests trimmed and in lower case",
     "[prepare_disc]\nknown_crc32 = [\"ABCDEF01\", '  0badf00d  ']\n", "", "",
     {.known_crc32 = {"abcdef01", "0badf00d"}}},
    {"every escape and form of TOML",
     "game = { id = \"h\\u00f6\\t\", name = \"\"\"multi\nline\"\"\" }\nprepare_disc.known_sizes = [\n  1_234, # a\n  +5,\n]\n",
     "", "", {.known_sizes = {1234, 5}, .id = "h\xC3\xB6\t", .name = "multi\nline"}},
    {"[program] in place of [game]", "[program]\nid = 'P'\nname = 'n'\ndisc = 'd.cue'\n", "", "",
     {.id = "P", .name = "n", .disc = "d.cue"}},
    {"a table declared twice", "[game]\nid = 'a'\n[game]\nname = 'b'\n", kSyntax, "", {}},
    {"text after a value", "[game]\nname = \"ho\" x\n", kSyntax, "", {}},
    {"a key given twice", "[game]\nid = 'a'\nid = 'b'\n", kSyntax, "", {}},
    {"an id that is not a string", "[game]\nid = 5\n", "", "game.toml: [game].id must be a string", {}},
    {"a negative size", "[prepare_disc]\nknown_sizes = [1, -5]\n", "",
     "game.toml: [prepare_disc].known_sizes must be an array of sizes in bytes (integers of 0 or more)", {}},
    {"a string list that is not an array", "[prepare_disc]\nknown_md5 = 'abc'\n", "",
     "game.toml: [prepare_disc].known_md5 must be an array of strings", {}},
    {"a prepare_disc that is not a table", "prepare_disc = 5\n", "", "game.toml: [prepare_disc] must be a table",
     {}},
};

TEST(TomlReader, Cases)
{
    for (const auto& c : kCases) {
        auto got = tool_toml_parse(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.name << ": " << got.error;
            EXPECT_EQ(got->type_problem, c.type_problem) << c.name;
            // After a type problem the remaining fields are left unchecked, since the table
            // promises nothing about them.
            if (c.type_problem.empty())
                expect_config(*got, c.want, c.name);
        } else {
            ASSERT_FALSE(got) << c.name;
            // Cuts the message to the length of the expected start. If the message is shorter,
            // substr returns all of it and the comparison fails without throwing.
            EXPECT_EQ(got.error.substr(0, c.error.size()), c.error) << c.name << ": " << got.error;
        }
    }
}

TEST(TomlReader, LoadReportsUnreadableFiles)
{
    kxtest::TempDir tmp;
    auto missing = tool_toml_load((tmp / "none.toml").string());
    ASSERT_FALSE(missing);
    // Loading puts the full path in front of the system's text, unlike the syntax errors above,
    // which say just game.toml.
    EXPECT_EQ(missing.error,
              "failed to read " + (tmp / "none.toml").string() + ": No such file or directory (os error 2)");

    // The 0xE9 is followed by a quote and not by a continuation byte, so this is not UTF-8. The
    // failure must come from reading the file, before the TOML library gets to judge it.
    kxtest::write_file(tmp / "latin1.toml", {'[', 'g', 'a', 'm', 'e', ']', '\n', 'i', 'd', '=', '\'', 0xE9, '\''});
    auto latin1 = tool_toml_load((tmp / "latin1.toml").string());
    ASSERT_FALSE(latin1);
    EXPECT_EQ(latin1.error,
              "failed to read " + (tmp / "latin1.toml").string() + ": stream did not contain valid UTF-8");
}

}  // namespace
