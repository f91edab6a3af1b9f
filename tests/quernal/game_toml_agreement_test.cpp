// The rules every tool applies to game.toml, on quernal's side: the cases of
// game_toml_cases.toml (the runtime's and the code generator's tests read
// them too), each file verified against a small image or refused with the
// same message as the others give.
#include <gtest/gtest.h>

#include <toml.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "tools/quernal/check/verify.h"

namespace {

TEST(GameTomlAgreement, QuernalAcceptsAndRefusesAsEveryTool) {
    const toml::value cases = toml::parse(KX_GAME_TOML_CASES);
    kxtest::TempDir dir;
    const std::string path = std::filesystem::absolute(dir.path() / "game.toml").string();
    const std::string disc = (dir.path() / "disc.bin").string();
    kxtest::write_file(disc, std::vector<uint8_t>(2352, 0x5A));
    for (const toml::value& c : toml::find<toml::array>(cases, "case")) {
        const std::string what = toml::find<std::string>(c, "what");
        kxtest::write_text(path, toml::find<std::string>(c, "text") + "\n[prepare_disc]\nknown_sizes = [2352]\n");
        std::string want = toml::find<std::string>(c, "refused");
        if (want.find("{path}") != std::string::npos) want.replace(want.find("{path}"), 6, path);
        const quernal::CheckOutcome out = quernal::tool_check_image(path, disc);
        if (want.empty()) {
            EXPECT_EQ(out.kind, quernal::CheckOutcome::Kind::Verified) << what << ": " << out.message;
        } else {
            EXPECT_EQ(out.kind, quernal::CheckOutcome::Kind::Failed) << what;
            if (toml::find_or<bool>(c, "prefix", false)) {
                EXPECT_EQ(out.message.substr(0, want.size()), want) << what << ": " << out.message;
                EXPECT_GT(out.message.size(), want.size()) << what;
            } else {
                EXPECT_EQ(out.message, want) << what;
            }
        }
    }
}

}  // namespace
