// TOML texts the library must never see: arrays nested thousands deep (it
// recurses once per level), keys thousands of dots long (it takes minutes)
// and bytes that are not UTF-8 (it reads past its buffer on a truncated
// sequence). Every reader refuses them with a message.
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/test_util.h"
#include "config/game/game_config.h"
#include "config/options/game_options_decl.h"
#include "config/settings/settings.h"
#include "config/shared/toml_parse.h"
#include "config/shared/toml_text.h"

namespace {

const std::string kDeep = "tables, arrays or dotted keys nest deeper than 64 levels (byte ";

// name.name.name... with `levels` names.
std::string dotted(const std::string& name, int levels) {
    std::string s = name;
    for (int i = 1; i < levels; ++i) s += "." + name;
    return s;
}

struct TextCase {
    const char* label;
    std::string text;
    std::string problem;  // empty: the text passes
};

std::vector<TextCase> text_cases() {
    return {
        {"10000 nested arrays", "a = " + std::string(10000, '['), kDeep + "68)"},
        {"nested inline tables", "a = " + std::string(70, '{'), kDeep + "68)"},
        {"10000-level dotted key", dotted("a", 10000) + " = 1\n", kDeep + "129)"},
        {"10000-level table name", "[" + dotted("a", 10000) + "]\n", kDeep + "128)"},
        {"dotted key in deep arrays", "a = " + std::string(60, '[') + "{" + dotted("b", 5) + " = 1}", kDeep + "72)"},
        {"truncated sequence in a literal string", "a='\xC3", "the text is not UTF-8 (byte 3)"},
        {"overlong slash", "a = \"\xC0\xAF\"", "the text is not UTF-8 (byte 5)"},
        {"surrogate", "a = \"\xED\xA0\x80\"", "the text is not UTF-8 (byte 5)"},
        {"64 levels", "a = " + std::string(64, '[') + std::string(64, ']'), ""},
        {"64-level dotted key", dotted("a", 64) + " = 1\n", ""},
        {"numbers and times", "a = [1.5, 2.5, -0.5e3]\nt = 07:32:00.999\n[x . \"y.z\" . w]\n", ""},
        {"brackets in strings and comments",
         "a = \"" + std::string(100, '[') + "\"\nb = '" + std::string(100, '{') + "'\n# " + std::string(100, '[') +
             "\nc = \"\"\"\n" + std::string(100, '[') + "\"\"\"\nd = '''" + std::string(100, '[') + "'''\n",
         ""},
        {"escaped quote", "a = \"\\\"" + std::string(100, '[') + "\"", ""},
        {"UTF-8 text", "name = \"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE\"", ""},
    };
}

TEST(TomlText, NestingAndEncodingProblemsAreFoundBeforeParsing) {
    for (const TextCase& c : text_cases()) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(toml_text_problem(c.text), c.problem);
    }
}

// Each reader of outside TOML meets the smallest files that crashed the
// library and says what is wrong instead.
TEST(TomlText, EveryReaderRefusesTheText) {
    kxtest::TempDir dir;
    for (const std::string& text :
         {"a = " + std::string(10000, '['), dotted("a", 10000) + " = 1\n", std::string("a='\xC3")}) {
        const auto path = dir / "x.toml";
        kxtest::write_text(path, text);
        const std::string problem = toml_text_problem(text);
        ASSERT_FALSE(problem.empty());
        for (const auto& read : {+[](const std::string& p) { load_game_config(p); },
                                 +[](const std::string& p) { load_game_options(p); }}) {
            try {
                read(path.string());
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), path.string() + ": " + problem);
            }
        }
        EXPECT_TRUE(load_user_settings(path.string()).parse_failed);
    }
}

}  // namespace

namespace {

// The same document with its arrays on one long line and spread over many:
// a line past 4 KiB is read by spreading its arrays, which must change
// nothing the reader sees (strings with commas and brackets, inline tables,
// arrays inside them and nested arrays included).
TEST(TomlText, LongOneLineArraysReadAsWritten) {
    std::string one_line = "[game]\nsites = [";
    toml::array expected;
    for (int i = 0; i < 1500; ++i) {
        const std::string s = "0x" + std::to_string(i) + (i % 7 == 0 ? ", [x]" : "");
        one_line += (i ? ", \"" : "\"") + s + "\"";
        expected.push_back(toml::value(s));
    }
    one_line += "]\nrows = [[1, 2], [3, 'a,b'], {k = [4, 5], s = \"],{\"}] # tail, [comment]\nlast = 7\n";
    const toml::value doc = parse_toml_text(one_line, "game.toml");
    const toml::value& game = toml::find(doc, "game");
    EXPECT_EQ(toml::find(game, "sites").as_array(), expected);
    const toml::array& rows = toml::find(game, "rows").as_array();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].as_array()[1].as_string().str, "a,b");
    EXPECT_EQ(toml::find<std::vector<int>>(rows[2], "k"), (std::vector<int>{4, 5}));
    EXPECT_EQ(toml::find<std::string>(rows[2], "s"), "],{");
    EXPECT_EQ(toml::find<int>(game, "last"), 7);
    // A fault after the long line is reported on the line it is written on.
    try {
        parse_toml_text(one_line + "bad = = 1\n", "game.toml");
        ADD_FAILURE() << "accepted";
    } catch (const toml::syntax_error& e) {
        EXPECT_NE(std::string(e.what()).find(" 5 | bad = = 1"), std::string::npos) << e.what();
    }
}

}  // namespace
