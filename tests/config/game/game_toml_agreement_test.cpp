// The rules every tool applies to game.toml, on the runtime's side: the
// cases of game_toml_cases.toml, which quernal's and the code generator's
// tests read too, each accepted or refused with its message.
#include <gtest/gtest.h>

#include <toml.hpp>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/test_util.h"
#include "config/game/game_config.h"

namespace {

TEST(GameTomlAgreement, TheRuntimeAcceptsAndRefusesAsEveryTool) {
    const toml::value cases = toml::parse(KX_GAME_TOML_CASES);
    kxtest::TempDir dir;
    const std::string path = std::filesystem::absolute(dir.path() / "game.toml").string();
    for (const toml::value& c : toml::find<toml::array>(cases, "case")) {
        const std::string what = toml::find<std::string>(c, "what");
        kxtest::write_text(path, toml::find<std::string>(c, "text"));
        std::string want = toml::find<std::string>(c, "refused");
        if (want.find("{path}") != std::string::npos) want.replace(want.find("{path}"), 6, path);
        std::string got;
        try {
            load_game_config(path);
        } catch (const std::exception& e) {
            got = e.what();
        }
        if (toml::find_or<bool>(c, "prefix", false)) {
            EXPECT_EQ(got.substr(0, want.size()), want) << what << ": " << got;
            EXPECT_GT(got.size(), want.size()) << what;
        } else {
            EXPECT_EQ(got, want) << what;
        }
    }
}

}  // namespace
