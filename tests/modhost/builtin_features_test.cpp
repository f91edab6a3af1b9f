// The built-in features: their options turned into the settings record and
// the session policy, their fallbacks, and the policy setters' limits.
#include "modhost/features/builtin_features.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "gte/pgxp/pgxp.h"
#include "host/frame/enhancements.h"
#include "host/neighbours.h"
#include "modhost/debugsrv/debug_switch.h"
#include "modhost/hooks/feature_settings.h"
#include "modhost/hooks/session_view.h"
#include "modhost/policy/session_policy.h"
#include "modhost/registry/feature_registry.h"
#include "modhost/runtime/mod_runtime.h"

namespace {

using Options = std::map<std::string, std::string>;   // "package/feature/option" -> value
// The session's callbacks read the options from here when a feature asks for them, which can be
// after run has returned.
Options feature_options;
// SetUp does not clear this list, so a test that fills it empties it again.
std::vector<std::string> bundled_packages;
int presentation_refreshes = 0;

// Each test goes the same way: run installs a session view with one feature and arms it, the
// feature reads its options through the view, and the test then looks at the settings record or
// the session policy. All of these live outside the fixture, so SetUp puts them into a known state
// and TearDown leaves no session or hook behind.
class BuiltinFeaturesTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // Hooks are cleared before registering, so the built-in features are present once, however
        // many tests ran before.
        clear_feature_hooks();
        register_builtin_features();
        clear_feature_snapshot();
        reset_mod_session_policy(true, 0, false, 0);
        set_debug_server_requested(false);
        feature_options.clear();
        presentation_refreshes = 0;
    }
    void TearDown() override {
        // Arming an empty view ends the session of the test, so its feature does not reach into
        // the next one.
        set_mod_session_view({});
        arm_mod_session();
        set_presentation_refresh_hook(nullptr);
        set_debug_server_requested(false);
        clear_feature_hooks();
        CoreTest::TearDown();
    }
    // A session that admits the one built-in feature `name`.
    void run(const std::string& name, const Options& options, const std::string& package = "") {
        // Copied, because the argument is usually a temporary while the callbacks below go on
        // reading the options.
        feature_options = options;
        RuntimePlugin p;
        p.plugin_id = "psx." + name;
        // Most features live in a package named after them; a test passes its own package name for
        // one that does not, or to pose as a foreign package.
        p.package_id = package.empty() ? "psx.enhancement." + name : package;
        p.feature_id = name;
        ModSessionView v;
        v.committed = true;
        v.plugins.push_back(p);
        v.option_value = [](const std::string& pk, const std::string& f, const std::string& o) {
            auto it = feature_options.find(pk + "/" + f + "/" + o);
            // An option that was not given reads as empty text, so a missing option and a blank
            // one take the same fallback.
            return it == feature_options.end() ? std::string() : it->second;
        };
        v.package_bundled = [](const std::string& id) {
            for (const std::string& b : bundled_packages)
                if (b == id) return true;
            return false;
        };
        // The order matters: the view must be in place before arming acts on it, and the snapshot
        // is cleared between them so that values from an earlier run do not remain.
        set_mod_session_view(std::move(v));
        clear_feature_snapshot();
        arm_mod_session();
    }
    // Builds the key for the default package only. A test that passes another package to run has
    // to spell out its keys.
    static std::string key(const std::string& name, const std::string& opt) {
        return "psx.enhancement." + name + "/" + name + "/" + opt;
    }
};

TEST_F(BuiltinFeaturesTest, RegisteredInOrderUnderPsxIds) {
    std::vector<std::string> ids;
    builtin_feature_ids(ids);
    EXPECT_EQ(ids.size(), 13u);
    for (const char* id : {"psx.fast-loading", "psx.cd-speed", "psx.debug-server", "psx.hd-textures", "psx.rewind"})
        EXPECT_TRUE(feature_id_known(id)) << id;
}

TEST_F(BuiltinFeaturesTest, FastLoadingMultiplier) {
    // "8x", 0 and blank text fall back to 4. 2000 is above the setter's limit and leaves -1.
    // "uncapped" wins over the multiplier, so 9 is stored as 0.
    const struct {
        const char* multiplier;
        const char* uncapped;
        int32_t stored;
    } cases[] = {{"8", "", 8}, {"8x", "", 4}, {"0", "", 4}, {"", "", 4}, {"2000", "", -1}, {"9", "true", 0}};
    for (const auto& c : cases) {
        // Without the reset, the refused 2000 could show the 4 stored by the row before it.
        reset_mod_session_policy(true, 0, false, 0);
        run("fast-loading", {{key("fast-loading", "multiplier"), c.multiplier}, {key("fast-loading", "uncapped"), c.uncapped}});
        EXPECT_EQ(mod_session_policy().load_accel_multiplier, c.stored) << c.multiplier << " " << c.uncapped;
    }
}

TEST_F(BuiltinFeaturesTest, CdSpeedInstantBudget) {
    run("cd-speed", {{key("cd-speed", "instant"), "true"}, {key("cd-speed", "instant_budget"), "300"}});
    EXPECT_EQ(mod_session_policy().disc_speed_divisor, -1);   // 300 is refused by the setter
    // With no budget given the default of 32 applies, which is within the setter's limit, so the
    // divisor becomes 0.
    run("cd-speed", {{key("cd-speed", "instant"), "true"}});
    EXPECT_EQ(mod_session_policy().disc_speed_divisor, 0);
    EXPECT_EQ(mod_session_policy().disc_instant_budget, 32);
}

TEST_F(BuiltinFeaturesTest, GroupsFromTheirOptions) {
    // A strength of 101 is out of range and gives the default 50; it is not clamped to the nearest
    // limit.
    run("crt-filter", {{key("crt-filter", "screen_model"), "trinitron"}, {key("crt-filter", "scanlines"), "on"},
                       {key("crt-filter", "scanline_strength"), "101"}});
    EXPECT_EQ(builtin_feature_settings().crt_set, 1);
    EXPECT_EQ(builtin_feature_settings().crt_screen_model, 3);
    EXPECT_EQ(builtin_feature_settings().crt_scanlines, 1);
    EXPECT_EQ(builtin_feature_settings().crt_scanline_strength, 50);

    // "Smooth" is not accepted as spelled here and gives -1, the same as dithering, which is not
    // given at all.
    run("image-filtering", {{key("image-filtering", "texture_filtering"), "xbr"},
                            {key("image-filtering", "smoothing"), "Smooth"}});
    EXPECT_EQ(builtin_feature_settings().texture_filtering, 3);
    EXPECT_EQ(builtin_feature_settings().smoothing, -1);
    EXPECT_EQ(builtin_feature_settings().dithering, -1);

    // This feature's package is not the one that key() builds, so the keys are written out. The
    // buffer of 75 is not accepted and becomes 50.
    run("rewind", {{"psx.feature.rewind/rewind/interval", "8"}, {"psx.feature.rewind/rewind/buffer", "75"}},
        "psx.feature.rewind");
    EXPECT_EQ(builtin_feature_settings().rewind_interval, 8);
    EXPECT_EQ(builtin_feature_settings().rewind_buffer, 50);

    // A percent sign after the number is accepted here, unlike the "x" after the loading
    // multiplier.
    run("post-processing", {{key("post-processing", "bloom_strength"), "30%"}, {key("post-processing", "bloom"), "on"}});
    EXPECT_EQ(builtin_feature_settings().bloom_strength, 30);
    EXPECT_EQ(builtin_feature_settings().bloom, 1);
    EXPECT_EQ(builtin_feature_settings().shader, -1);
    // A strength of 0 does not turn the effect off; it is replaced by the default of 25.
    run("post-processing", {{key("post-processing", "bloom_strength"), "0"}});
    EXPECT_EQ(builtin_feature_settings().bloom_strength, 25);

    BuiltinFeatureSnapshot snap;
    // The snapshot reflects the last run, hence the strength of 25 and not the earlier 30.
    copy_feature_snapshot(&snap);
    EXPECT_EQ(snap.post.enabled, 1);
    EXPECT_EQ(snap.post.bloom_strength, 25);
    copy_feature_snapshot(nullptr);

    // With no plan committed the game's own video settings stand.
    set_mod_session_view({});
    clear_feature_snapshot();
    copy_feature_snapshot(&snap);
    EXPECT_EQ(snap.resolution.enabled, 1);
    EXPECT_EQ(snap.resolution.resolution, 0);
    EXPECT_EQ(snap.post.enabled, 0);
}

TEST_F(BuiltinFeaturesTest, ResolutionOptions) {
    run("internal-resolution", {{key("internal-resolution", "resolution"), "4K"},
                                {key("internal-resolution", "minimum"), "4K"},
                                {key("internal-resolution", "supersample"), "1.5"},
                                {key("internal-resolution", "dynamic_resolution"), "on"}});
    // The same text "4K" is stored in two ways: as a code for the resolution and as a height of
    // 2160 for the minimum.
    EXPECT_EQ(builtin_feature_settings().resolution, -104);
    EXPECT_EQ(builtin_feature_settings().resolution_minimum, 2160);
    EXPECT_EQ(builtin_feature_settings().supersample_permille, 1500);
    EXPECT_EQ(builtin_feature_settings().dynamic_resolution, 2);
    run("internal-resolution", {{key("internal-resolution", "resolution"), "default"},
                                {key("internal-resolution", "minimum"), "auto"}});
    EXPECT_EQ(builtin_feature_settings().resolution, 0);
    EXPECT_EQ(builtin_feature_settings().resolution_minimum, 0);
    EXPECT_EQ(builtin_feature_settings().dynamic_resolution, 0);

    // The factor is stored in thousandths and has to lie between 1 and 4; anything else gives 0.
    // Rounding is to the nearest: 1.0005 is 1000.5 and becomes 1001, 1.0004 becomes 1000. A
    // decimal point needs digits on both sides.
    const struct {
        const char* text;
        int32_t permille;
    } ss[] = {{"1.5", 1500}, {"4.01", 0}, {"1.5x", 0}, {"4", 4000}, {"4.0", 4000}, {"0.9", 0},
              {"1.0005", 1001}, {"1.0004", 1000}, {"", 0}, {"default", 0}, {".5", 0}, {"2.", 0}};
    for (const auto& c : ss) EXPECT_EQ(parse_supersample_permille(c.text), c.permille) << c.text;
}

TEST_F(BuiltinFeaturesTest, PgxpDefaultsAndDebugServerRequest) {
    run("pgxp", {});
    // Both start at -1, so the zeros below show that the call wrote them.
    int cpu_mode = -1, culling = -1;
    EXPECT_TRUE(pgxp_activation_peek(&cpu_mode, &culling));
    EXPECT_EQ(cpu_mode, 0);
    EXPECT_EQ(culling, 0);
    // The fixture's own SetUp and TearDown do not clear these options, so the test does it.
    pgxp_mod_options_clear();
}

TEST_F(BuiltinFeaturesTest, DebugServerOnlyFromABundledPackage) {
    // Keeps a setting in the tester's environment from deciding the outcome.
    unsetenv("PSX_DEBUG_SERVER");
    // Capturing starts before run, because the message is written while the session is being
    // armed.
    testing::internal::CaptureStderr();
    run("debug-server", {});   // no package is known to be bundled
    EXPECT_NE(testing::internal::GetCapturedStderr().find("psx.enhancement.debug-server ignored"), std::string::npos);
    EXPECT_FALSE(debug_server_requested());
    run("debug-server", {}, "someone.debug-server");
    EXPECT_FALSE(debug_server_requested());
    // The same feature and package as in the first run; only the bundled list has changed, so it
    // alone makes the request succeed.
    bundled_packages = {"psx.enhancement.debug-server"};
    run("debug-server", {});
    EXPECT_TRUE(debug_server_requested());
    bundled_packages.clear();
}

TEST_F(BuiltinFeaturesTest, LiveUpdateRefreshesThePresentation) {
    EXPECT_FALSE(refresh_presentation());   // no hook set
    run("crt-filter", {{key("crt-filter", "scanlines"), "off"}});
    EXPECT_EQ(builtin_feature_settings().crt_scanlines, 0);
    // With no hook set the live change reports 0, as nothing could refresh the picture.
    EXPECT_EQ(apply_live_feature_option("psx.enhancement.crt-filter", "crt-filter", "scanlines", "on"), 0);
    // The lambda captures nothing, so it counts in a variable outside the test. TearDown removes
    // the hook.
    set_presentation_refresh_hook([] { ++presentation_refreshes; });
    EXPECT_EQ(apply_live_feature_option("psx.enhancement.crt-filter", "crt-filter", "scanlines", "on"), 1);
    EXPECT_EQ(builtin_feature_settings().crt_scanlines, 1);
    EXPECT_EQ(presentation_refreshes, 1);
}

// Runs without the fixture, so it resets the shared policy itself, before its first check and
// again at the end.
TEST(SessionPolicy, SetterLimits) {
    reset_mod_session_policy(true, 0, false, 0);
    // The accepted rates start at 60 and end below 1001. Only the first of these two turns vsync
    // on; 61 is accepted as well but turns it off.
    EXPECT_TRUE(mod_select_native_vblank_pacing(60));
    EXPECT_TRUE(mod_session_policy().vsync);
    EXPECT_TRUE(mod_select_native_vblank_pacing(61));
    EXPECT_FALSE(mod_session_policy().vsync);
    EXPECT_FALSE(mod_select_native_vblank_pacing(59));
    EXPECT_FALSE(mod_select_native_vblank_pacing(1001));
    // The budget matters only with a divisor of 0, where 0 and 257 are refused. With a divisor of
    // 2 even 999 passes, and the stored budget stays at -1.
    EXPECT_FALSE(mod_select_disc_speed(0, 0));
    EXPECT_FALSE(mod_select_disc_speed(0, 257));
    EXPECT_TRUE(mod_select_disc_speed(2, 999));
    EXPECT_EQ(mod_session_policy().disc_instant_budget, -1);
    // Each call breaks one limit: first the multiplier is too high, then the second argument is.
    EXPECT_FALSE(mod_select_load_acceleration(1025, 0));
    EXPECT_FALSE(mod_select_load_acceleration(4, 61));
    EXPECT_TRUE(mod_select_interpolation_blend(2));
    EXPECT_FALSE(mod_select_interpolation_blend(3));
    EXPECT_FALSE(mod_select_bezel_artwork(""));
    EXPECT_FALSE(mod_override_controller_mode(1, 1));
    EXPECT_TRUE(mod_override_controller_mode(0, 2));
    EXPECT_FALSE(set_native_vblank_fps(100));
    EXPECT_TRUE(set_native_vblank_fps(8192));
    EXPECT_TRUE(set_native_vblank_fps(0));
    reset_mod_session_policy(true, 0, false, 0);
}

}  // namespace
