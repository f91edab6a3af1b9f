// The session start's arming of the mod runtime: the in-game menu's feature
// edits reach the player's selection through its checks and are saved to
// state.toml; a refused value is reported and changes nothing.
#include "host/session/mod_arming.h"

#include <gtest/gtest.h>

#include <string>

#include "common/test_util.h"
#include "host/neighbours.h"
#include "mods/package.h"
#include "mods/selection/selection.h"
#include "mods/startup/session.h"
#include "tests/host/session/mod_package_fixture.h"

namespace fs = std::filesystem;

TEST(ModArming, MenuEditsReachTheSelectionAndTheStateFile) {
    kxtest::TempDir dir;
    const fs::path mods = dir.path() / "mods";
    write_value_package(mods, "[[option]]\nfeature = \"value\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\n"
                              "min = 0\nmax = 255\ndefault = 0\n");
    std::string error;
    ASSERT_TRUE(KestrelixV4::apply_startup_mod_selection(mods.string(), "KXMV-00001", 0x80010000u, "", &error))
        << error;
    arm_session_mods();

    EXPECT_TRUE(mod_feature_toggle("kx.value", "value", true));
    EXPECT_TRUE(mod_feature_set("kx.value", "value", "n", "7"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(mod_feature_set("kx.value", "value", "n", "999"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("kestrelix: mod option not changed: "), std::string::npos);
    save_mod_feature_state();

    KestrelixV4::ModPackageManager saved(mods.string());
    ASSERT_TRUE(saved.load_package_catalog(&error)) << error;
    ASSERT_TRUE(saved.read_mod_state(&error)) << error;
    EXPECT_TRUE(KestrelixV4::is_feature_enabled(saved, "kx.value", "value"));
    EXPECT_EQ(KestrelixV4::feature_option_value(saved, saved.selections, "kx.value", "value", "n"), "7");
    // The session's own manager holds the same.
    EXPECT_EQ(KestrelixV4::feature_option_value(KestrelixV4::init_mod_session_state().manager,
                                                KestrelixV4::init_mod_session_state().manager.selections, "kx.value",
                                                "value", "n"),
              "7");
}
