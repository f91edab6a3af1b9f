// The HD-texture services plugins call: the pack folder comes from the running
// plugin's selected resource, and a session start closes what an earlier
// session opened.
#include "modhost/gpu/render_services.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "hdtex/session/session.h"
#include "modhost/features/builtin_features.h"
#include "modhost/hooks/session_view.h"
#include "modhost/registry/feature_registry.h"
#include "modhost/runtime/mod_runtime.h"

namespace {

std::string option_replacements, option_dump;

class HdTextureServicesTest : public ::testing::Test {
protected:
    kxtest::TempDir dir;
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);

    void SetUp() override {
        hdtex_set_vram(vram.data());
        clear_feature_hooks();
        register_builtin_features();
        option_replacements.clear();
        option_dump.clear();
    }
    void TearDown() override {
        set_mod_session_view({});
        arm_mod_session();
        clear_feature_hooks();
        hdtex_session_close();
        hdtex_set_vram(nullptr);
    }
    // Arms a session whose one feature is psx.hd-textures with `pack` as its
    // "pack" resource (none when empty).
    void arm_with_pack(const std::string& pack) {
        RuntimePlugin p;
        p.plugin_id = "psx.hd-textures";
        p.package_id = "psx.enhancement.hd-textures";
        p.feature_id = "hd-textures";
        ModSessionView v;
        v.committed = true;
        v.plugins.push_back(p);
        if (!pack.empty()) v.resources.push_back({p.package_id, p.feature_id, "pack", pack});
        v.option_value = [](const std::string&, const std::string&, const std::string& o) {
            return o == "replacements" ? option_replacements : o == "dump" ? option_dump : std::string();
        };
        set_mod_session_view(std::move(v));
        arm_mod_session();
    }
    static std::string root() {
        HdTextureDiagnostics d{};
        hd_diag(&d);
        return d.root;
    }
};

TEST_F(HdTextureServicesTest, OutsidePluginContextNeedsAPackFolder) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(set_hd_textures("pack", 1, 0), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("kestrelix: HD textures require a selected pack folder\n"),
              std::string::npos);
    EXPECT_EQ(root(), "");
}

TEST_F(HdTextureServicesTest, ActivationOpensThePackAndASessionStartClosesIt) {
    const std::string pack = (dir / "pack").string();
    option_replacements = "true";
    testing::internal::CaptureStdout();
    arm_with_pack(pack);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kestrelix: HD textures: " + pack + " (replacements on, dumping off)\n"), std::string::npos)
        << out;
    EXPECT_EQ(root(), pack);
    EXPECT_TRUE(hdtex_replacement_active());
    EXPECT_FALSE(hdtex_dump_active());

    // Dumping follows the service while the session is open.
    EXPECT_EQ(set_hd_texture_dumping(1), 1);
    EXPECT_TRUE(hdtex_dump_active());
    EXPECT_NE(reload_hd_textures(), 0);
    EXPECT_EQ(root(), pack);

    // The next session start without the feature leaves no HD session behind.
    set_mod_session_view({});
    arm_mod_session();
    EXPECT_EQ(root(), "");
}

TEST_F(HdTextureServicesTest, WithoutASessionDumpingAndReloadDoNothing) {
    testing::internal::CaptureStderr();
    arm_with_pack("");   // the feature runs but no folder was selected
    EXPECT_NE(testing::internal::GetCapturedStderr().find("require a selected pack folder"), std::string::npos);
    EXPECT_EQ(set_hd_texture_dumping(1), 0);
    EXPECT_FALSE(hdtex_dump_active());
    testing::internal::CaptureStderr();
    EXPECT_EQ(reload_hd_textures(), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("kestrelix: HD textures: "), std::string::npos);
    EXPECT_EQ(root(), "");
}

}  // namespace
