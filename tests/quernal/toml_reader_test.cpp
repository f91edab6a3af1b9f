// quernal's own game.toml reader: what it stores, what it skips, and the
// message (with its line) for each malformed line it looks at.
#include <gtest/gtest.h>

#include "common/test_util.h"
#include "tools/quernal/input/toml_reader.h"

using namespace quernal;

namespace {

struct TomlCase {
    const char* name;
    std::string text;
    std::string error;  // empty: the parse succeeds and gives want
    ToolConfig want;
};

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

const std::string kBom = "\xEF\xBB\xBF";

const TomlCase kCases[] = {
    {"full table",
     "[game]\nid = \"SLUS-00594\"\nname = 'Test Game'\ndisc = \"disc/game.cue\"\n\n"
     "[prepare_disc]\nknown_sizes = [123, 456]\nknown_crc32 = [\"AABBCCDD\", \"00112233\"]\n"
     "known_md5 = []\nknown_sha1 = [\"da39a3ee5e6b4b0d3255bfef95601890afd80709\"]\n",
     "",
     {.known_sizes = {123, 456},
      .known_crc32 = {"aabbccdd", "00112233"},
      .known_md5 = {},
      .known_sha1 = {"da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      .id = "SLUS-00594",
      .name = "Test Game",
      .disc = "disc/game.cue"}},
    {"byte order marks on every line and CRLF",
     kBom + "[game]\r\n" + kBom + kBom + "id = \"X\"\r\n",
     "",
     {.id = "X"}},
    {"digests in both cases and quotes, with spaces inside",
     "[prepare_disc]\nknown_crc32 = [\"ABCDEF01\", '  0badf00d  ']\n",
     "",
     {.known_crc32 = {"abcdef01", "0badf00d"}}},
    {"underscores and plus signs in sizes",
     "[prepare_disc]\nknown_sizes = [1_234, +5, 18_446_744_073_709_551_615]\n",
     "",
     {.known_sizes = {1234, 5, 18446744073709551615ull}}},
    {"multi-line array with comments and trailing comma",
     "[prepare_disc]\nknown_sizes = [ # revisions\n  1, # first\n\n  2, # second\n]\n",
     "",
     {.known_sizes = {1, 2}}},
    {"trailing and doubled commas, empty array",
     "[prepare_disc]\nknown_sizes = [1,,2,]\nknown_md5 = [ ]\n",
     "",
     {.known_sizes = {1, 2}}},
    {"a number sign inside quotes is kept",
     "[game]\ndisc = \"disc #1.cue\" # comment\nname = 'a#b'\n",
     "",
     {.name = "a#b", .disc = "disc #1.cue"}},
    {"escapes in basic strings", "[game]\nid = \"a\\\"b\\\\c\\nd\\re\\tf\"\n", "",
     {.id = "a\"b\\c\nd\re\tf"}},
    {"an unescaped inner quote is copied", "[game]\nid = \"a\"b\"\n", "", {.id = "a\"b"}},
    {"a key given twice keeps the second value",
     "[prepare_disc]\nknown_sizes = [1, 2, 3]\nknown_sizes = [4]\n[game]\nid = 'a'\nid = 'b'\n",
     "",
     {.known_sizes = {4}, .id = "b"}},
    {"unknown keys and sections are skipped unread",
     "top = what ever\n[other]\nknown_sizes = \"text\"\n[game]\nyear = 5\n[prepare_disc]\n"
     "notes = [1, [2, 3]]\nlayout = [\n  'x', 7\n]\n",
     "",
     {}},
    {"array-of-tables and dotted headers match nothing",
     "[[game]]\nid = 5\n[prepare_disc.extra]\nknown_sizes = 'x'\n[ game ]\nid = 'spaced'\n",
     "",
     {.id = "spaced"}},
    {"quoted and dotted keys match nothing",
     "[game]\n\"id\" = 5\ngame.id = 5\n",
     "",
     {}},
    {"comment-only lines", "# just a comment\n   # another\n[game]\nid='z'", "", {.id = "z"}},
    {"a line of plain text", "[game]\nid = 'a'\nthis is not toml\n",
     "invalid TOML line 3: this is not toml", {}},
    {"the line text is reported without its comment", "\n\nbroken # note\n",
     "invalid TOML line 3: broken", {}},
    {"a bare number where a string belongs", "[game]\nid = 5\n",
     "expected TOML string on line 2: 5", {}},
    {"an unclosed array", "[prepare_disc]\nknown_sizes = [1,\n2,\n",
     "unclosed array for key `known_sizes` in TOML", {}},
    {"a surplus closing bracket keeps the array open", "[other]\nx = [1]]\ny = 2\n",
     "unclosed array for key `x` in TOML", {}},
    {"a negative size", "[prepare_disc]\nknown_sizes = [1, -5]\n",
     "invalid integer `-5` near line 2", {}},
    {"a size above 64 bits", "[prepare_disc]\nknown_sizes = [18446744073709551616]\n",
     "invalid integer `18446744073709551616` near line 2", {}},
    {"a lone plus",
     "[prepare_disc]\nknown_sizes = [+]\n", "invalid integer `+` near line 2", {}},
    {"only underscores", "[prepare_disc]\nknown_sizes = [__]\n", "invalid integer `__` near line 2",
     {}},
    {"a hex size", "[prepare_disc]\nknown_sizes = [0x10]\n", "invalid integer `0x10` near line 2",
     {}},
    {"an error in a multi-line array names its closing line",
     "[prepare_disc]\nknown_sizes = [\n  1,\n  x,\n]\n", "invalid integer `x` near line 5", {}},
    {"a string list that is not an array", "[prepare_disc]\nknown_md5 = 'abc'\n",
     "expected array `[...]` on line 2: 'abc'", {}},
    {"text after a closed array", "[prepare_disc]\nknown_md5 = ['a'] x\n",
     "expected array `[...]` on line 2: ['a'] x", {}},
    {"a bare item in a string list", "[prepare_disc]\nknown_sha1 = ['a', abc]\n",
     "expected TOML string on line 2: abc", {}},
    {"nested arrays split into bad items", "[prepare_disc]\nknown_sha1 = [['a', 'b']]\n",
     "expected TOML string on line 2: ['a'", {}},
    {"an unknown escape", "[game]\nid = \"a\\qb\"\n", "unknown escape \\q on line 2", {}},
    {"an unknown escape of a non-ASCII letter", "[game]\nid = \"\\\xC3\xA9\"\n",
     "unknown escape \\\xC3\xA9 on line 2", {}},
    {"an escape cut by the closing quote", "[game]\nid = \"abc\\\"\n",
     "incomplete escape on line 2", {}},
    // A string left open at the end of its line is malformed, whatever key
    // holds it; so is a key that carries a NUL byte.
    {"an unterminated string under a known key", "[game]\nid = \"abc\n", "unterminated string on line 2", {}},
    {"an unterminated string under an unknown key", "[other]\nnote = 'abc # x\n",
     "unterminated string on line 2", {}},
    {"an unterminated string in an array", "[prepare_disc]\nknown_md5 = [\"ab, 'c']\n",
     "unterminated string on line 2", {}},
    {"a NUL in a key", std::string("[game]\ni\0d = \"x\"\n", 17), "NUL byte in a key on line 2", {}},
    {"multi-line strings are not supported",
     "[game]\nid = \"\"\"first\nsecond\n\"\"\"\n", "expected TOML string on line 2: \"\"\"first", {}},
    {"a multi-line string under an unknown key fails on its body",
     "[other]\nnotes = \"\"\"\nfirst line of text\n\"\"\"\n", "invalid TOML line 3: first line of text",
     {}},
};

TEST(TomlReader, Cases)
{
    for (const auto& c : kCases) {
        auto got = tool_toml_parse(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.name << ": " << got.error;
            expect_config(*got, c.want, c.name);
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error, c.error) << c.name;
        }
    }
}

TEST(TomlReader, BomFileParsesLikeClean)
{
    const std::string clean = "[game]\nid = 'SCES-1'\n[prepare_disc]\nknown_sizes = [7]\n";
    auto a = tool_toml_parse(clean);
    auto b = tool_toml_parse(kBom + clean);
    ASSERT_TRUE(a && b);
    expect_config(*b, *a, "bom");
}

TEST(TomlReader, BracketBalance)
{
    struct {
        const char* text;
        bool balanced;
    } cases[] = {{"", true},         {"[1, 2]", true},       {"[1, [2]", false},
                 {"[1]]", false},    {"['[', \"]\"", false}, {"['[']", true},
                 {"[\"\\\"]\"]", true}};
    for (const auto& c : cases)
        EXPECT_EQ(tool_array_balanced(c.text), c.balanced) << c.text;
}

TEST(TomlReader, LoadReportsUnreadableFiles)
{
    kxtest::TempDir tmp;
    auto missing = tool_toml_load((tmp / "none.toml").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error,
              "failed to read " + (tmp / "none.toml").string() + ": No such file or directory (os error 2)");

    kxtest::write_file(tmp / "latin1.toml", {'[', 'g', 'a', 'm', 'e', ']', '\n', 'i', 'd', '=', '\'', 0xE9, '\''});
    auto latin1 = tool_toml_load((tmp / "latin1.toml").string());
    ASSERT_FALSE(latin1);
    EXPECT_EQ(latin1.error,
              "failed to read " + (tmp / "latin1.toml").string() + ": stream did not contain valid UTF-8");
}

TEST(TomlReader, TrimUsesUnicodeWhiteSpace)
{
    // U+3000 ideographic space and U+00A0 around a value, U+200B (not white
    // space) kept.
    auto got = tool_toml_parse("[game]\nid =\xE3\x80\x80'a'\xC2\xA0\nname = '\xE2\x80\x8B'\n");
    ASSERT_TRUE(got) << got.error;
    EXPECT_EQ(got->id, "a");
    EXPECT_EQ(got->name, "\xE2\x80\x8B");
}

}  // namespace
