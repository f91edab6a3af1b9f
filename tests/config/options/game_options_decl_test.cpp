// game_options.toml declarations.
#include <gtest/gtest.h>

#include <toml.hpp>

#include "common/test_util.h"
#include "config/options/game_options_decl.h"
#include "tests/config/runtime_test_util.h"

using kxtest::failure_of;
using kxtest::TempDir;

namespace {

// Writes small game_options.toml files into a temporary folder and checks what load_game_options
// makes of them. One helper returns the entries read; the other returns the failure as text, in
// which "<toml type>" and "<toml missing>" take the place of the TOML library's own wording. The
// tests go from input with nothing to read, through defaults and number forms, to the exact
// refusals.
std::string options_failure(const std::string& text)
{
    TempDir dir;
    kxtest::write_text(dir / "game_options.toml", text);
    return failure_of([&] { load_game_options((dir / "game_options.toml").string()); });
}

std::vector<GameOptionSpec> options(const std::string& text)
{
    TempDir dir;
    kxtest::write_text(dir / "game_options.toml", text);
    return load_game_options((dir / "game_options.toml").string());
}

}  // namespace

TEST(GameOptionsDecl, NothingToRead)
{
    TempDir dir;
    // An empty path and an absent file both mean no options, not an error; a path that exists but
    // cannot be read is refused, as the end of Refusals shows.
    EXPECT_TRUE(load_game_options("").empty());
    EXPECT_TRUE(load_game_options((dir / "absent.toml").string()).empty());
    EXPECT_TRUE(options("[game]\nname = 'x'\n").empty());
    EXPECT_TRUE(options("").empty());
}

TEST(GameOptionsDecl, ReadsEntriesInFileOrder)
{
    // The first two entries share a name and an address, written with and without 0x: both are
    // kept, in order, and both addresses are read as hex.
    const auto list = options(R"([[option]]
name = "difficulty"
addr = "0x1F000"
size = 1
max = 5
min = 5
[[option]]
name = "difficulty"
addr = "1F000"
size = 2
init_store_pc = "0x80012340"
min = 2
[[option]]
name = "volume"
addr = "0x800F0000"
size = 4294967298
max = 127
)");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "difficulty");
    EXPECT_EQ(list[0].addr, 0x1F000u);
    EXPECT_EQ(list[0].size, 1);
    EXPECT_TRUE(list[0].has_range);
    // Equal bounds are a valid range of one value; only a max below the min is refused.
    EXPECT_EQ(list[0].min, 5);
    EXPECT_EQ(list[0].max, 5);
    EXPECT_EQ(list[0].init_store_pc, 0u);
    EXPECT_EQ(list[1].addr, 0x1F000u);
    EXPECT_EQ(list[1].size, 2);
    EXPECT_EQ(list[1].init_store_pc, 0x80012340u);
    EXPECT_FALSE(list[1].has_range);  // a min alone has no effect
    EXPECT_EQ(list[1].min, 0);
    // 4294967298 is 2^32 + 2, so 2 is left and passes the check for 1 or 2.
    EXPECT_EQ(list[2].size, 2);  // low 32 bits of the size
    // With a max and no min, the lower bound is 0.
    EXPECT_EQ(list[2].min, 0);
    EXPECT_EQ(list[2].max, 127);
    // A min of the wrong type is not even read without a max.
    EXPECT_EQ(options("[[option]]\nname='a'\naddr='1'\nsize=1\nmin='x'\n").size(), 1u);
}

TEST(GameOptionsDecl, Refusals)
{
    struct Case {
        const char* body;
        const char* message;
    } const cases[] = {
        {"name='vol'\naddr='10'\nsize=4\n", "game_options [[option]] 'vol' size must be 1 or 2: 4"},
        {"name='vol'\naddr='10'\nsize=-1\n", "game_options [[option]] 'vol' size must be 1 or 2: -1"},
        {"name='vol'\naddr='10'\nsize=1\nmax=3\nmin=5\n", "game_options 'vol' max (3) < min (5)"},
        {"name='vol'\naddr='10'\nsize=1\nmax=-1\n", "game_options 'vol' max (-1) < min (0)"},
        {"name='vol'\naddr='zz'\nsize=1\n",
         "config field 'game_options [[option]] 'vol' addr': expected hex string, got 'zz' (stoull)"},
        {"name='vol'\naddr='10'\nsize=1\ninit_store_pc='q'\n",
         "config field 'game_options 'vol' init_store_pc': expected hex string, got 'q' (stoull)"},
        {"name='vol'\naddr=0x10\nsize=1\n", "<toml type>"},
        {"name='vol'\nsize=1\n", "<toml missing>"},
        {"addr='10'\nsize=1\n", "<toml missing>"},
        {"name='vol'\naddr='10'\n", "<toml missing>"},
        {"name='vol'\naddr='10'\nsize=1\nmax=2.5\n", "<toml type>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // A valid entry first: nothing of the file is used on a failure.
        EXPECT_EQ(options_failure(std::string("[[option]]\nname='ok'\naddr='1'\nsize=1\n[[option]]\n") + c.body),
                  c.message);
    }
    EXPECT_EQ(options_failure("option = 3\n"), "<toml type>");
    EXPECT_EQ(options_failure("option = [3]\n"), "<toml type>");
    // A syntax error leaves the loader as the library's own exception, so it is checked by type
    // and not by text.
    EXPECT_THROW(options("[[option]\n"), toml::syntax_error);

    TempDir dir;
    std::filesystem::create_directory(dir / "game_options.toml");
    // A directory opens the case of a path that exists but cannot be read, which must not pass for
    // an absent file.
    EXPECT_EQ(failure_of([&] { load_game_options((dir / "game_options.toml").string()); }),
              "cannot read " + (dir / "game_options.toml").string() + ": Is a directory");
}
