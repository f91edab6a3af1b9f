// TOML texts the library must never see: arrays nested thousands deep (it
// recurses once per level) and bytes that are not UTF-8 (it reads past its
// buffer on a truncated sequence). Every reader refuses them with a message.
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/test_util.h"
#include "config/game_config.h"
#include "config/game_options_decl.h"
#include "config/settings.h"
#include "config/toml_text.h"

namespace {

struct TextCase {
    const char* label;
    std::string text;
    const char* problem;  // nullptr: the text passes
};

std::vector<TextCase> text_cases() {
    return {
        {"10000 nested arrays", "a = " + std::string(10000, '['), "arrays or tables nest deeper than 64 levels (byte 68)"},
        {"nested inline tables", "a = " + std::string(70, '{'), "arrays or tables nest deeper than 64 levels (byte 68)"},
        {"truncated sequence in a literal string", "a='\xC3", "the text is not UTF-8 (byte 3)"},
        {"overlong slash", "a = \"\xC0\xAF\"", "the text is not UTF-8 (byte 5)"},
        {"surrogate", "a = \"\xED\xA0\x80\"", "the text is not UTF-8 (byte 5)"},
        {"64 levels", "a = " + std::string(64, '[') + std::string(64, ']'), nullptr},
        {"brackets in strings and comments",
         "a = \"" + std::string(100, '[') + "\"\nb = '" + std::string(100, '{') + "'\n# " + std::string(100, '[') +
             "\nc = \"\"\"\n" + std::string(100, '[') + "\"\"\"\nd = '''" + std::string(100, '[') + "'''\n",
         nullptr},
        {"escaped quote", "a = \"\\\"" + std::string(100, '[') + "\"", nullptr},
        {"UTF-8 text", "name = \"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE\"", nullptr},
    };
}

TEST(TomlText, NestingAndEncodingProblemsAreFoundBeforeParsing) {
    for (const TextCase& c : text_cases()) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(toml_text_problem(c.text), c.problem ? c.problem : "");
    }
}

// Each reader of outside TOML meets the smallest files that crashed the
// library and says what is wrong instead.
TEST(TomlText, EveryReaderRefusesTheText) {
    kxtest::TempDir dir;
    const std::string deep = "a = " + std::string(10000, '[');
    for (const std::string& text : {deep, std::string("a='\xC3")}) {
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
