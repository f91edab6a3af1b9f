// PGXP settings at start-up: the player's settings, the environment and the
// PGXP mod feature decide geometry, texture, culling and CPU mode.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gpu/record/gpu_probes.h"
#include "gte/pgxp/pgxp.h"

namespace {

// Each table row feeds a config, an optional environment value and an optional mod request to
// pgxp_settings_load, then compares the returned decision with the row and with what the PGXP
// getters report. The inputs must be in place before the load, which also consumes the mod's
// request. Environment and PGXP state are process-wide, so the fixture puts them back after each
// row.
struct SettingsCase {
    const char* name;
    PgxpConfig config;
    const char* env_culling;   // PSX_PGXP_CULLING, null = unset
    bool mod;                  // the mod asks for activation with culling, geometry "false", perspective "true"
    PgxpSettingsResult want;
};

class PgxpSettings : public ::testing::TestWithParam<SettingsCase> {
protected:
    // Runs after failed assertions too, so one row's switches cannot decide the next.
    void TearDown() override
    {
        unsetenv("PSX_PGXP_CULLING");
        pgxp_mod_options_clear();
        pgxp_set_tri_ring(0);
        pgxp_set_texture_correction(0);
        pgxp_set_culling(0);
        pgxp_set_cpu_mode(0);
        pgxp_set_tolerance(0.5f);
        pgxp_set_position_fallback(1);
    }
};

PgxpConfig cfg(int geometry, int perspective, int cpu, int netplay)
{
    // Zeroing leaves tolerance_set and position_fallback_set at 0, which is why the rows expect
    // the defaults 0.5 and on.
    PgxpConfig c{};
    c.geometry_correction = geometry;
    c.perspective_texturing = perspective;
    c.cpu_mode = cpu;
    c.netplay = netplay;
    return c;
}

}  // namespace

TEST_P(PgxpSettings, Decides)
{
    const SettingsCase& c = GetParam();
    unsetenv("PSX_GEOMETRY_CORRECTION");
    unsetenv("PSX_PERSPECTIVE_TEXTURING");
    unsetenv("PSX_PGXP_CPU_MODE");
    if (c.env_culling) setenv("PSX_PGXP_CULLING", c.env_culling, 1);
    if (c.mod) {
        pgxp_request_activation(1, 0, 1);
        pgxp_mod_options("false", "true");
    }
    PgxpSettingsDiagnostics diag{};
    const PgxpSettingsResult r = pgxp_settings_load(c.config, &diag);
    EXPECT_EQ(r.geometry, c.want.geometry);
    EXPECT_EQ(r.texture, c.want.texture);
    EXPECT_EQ(r.culling, c.want.culling);
    EXPECT_EQ(r.cpu_mode, c.want.cpu_mode);
    EXPECT_EQ(diag.mod_active, c.mod ? 1 : 0);
    // Applied: the screen grid follows geometry, tracking runs while it is on.
    EXPECT_EQ(pgxp_texture_correction(), r.geometry != 0);
    // The two getters can differ: CullingNeedsGeometry has texture value 1 while the grid is off,
    // and tracking is still live.
    EXPECT_EQ(pgxp_texture_correction_value(), r.texture);
    EXPECT_EQ(pgxp_live(), r.geometry || r.texture);
    // Nothing set: tolerance 0.5, position fallback on.
    EXPECT_FLOAT_EQ(pgxp_tolerance(), 0.5f);
    EXPECT_TRUE(pgxp_position_fallback());
    EXPECT_FALSE(pgxp_activation_peek(nullptr, nullptr));  // the request was taken
}

// NoCullingInNetplay differs from CullingFromEnvironment only in netplay, which turns culling from
// 1 to 0. In ModOptionsWin the mod's strings reverse the player's geometry 1 and perspective 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, PgxpSettings,
    ::testing::Values(
        SettingsCase{"AllOff", cfg(0, 0, 0, 0), nullptr, false, {0, 0, 0, 0}},
        SettingsCase{"GeometryAndCpu", cfg(1, 0, 1, 0), nullptr, false, {1, 0, 0, 1}},
        SettingsCase{"CullingNeedsGeometry", cfg(0, 1, 0, 0), "1", false, {0, 1, 0, 0}},
        SettingsCase{"CullingFromEnvironment", cfg(1, 0, 0, 0), "1", false, {1, 0, 1, 0}},
        SettingsCase{"NoCullingInNetplay", cfg(1, 0, 0, 1), "1", false, {1, 0, 0, 0}},
        SettingsCase{"ModOptionsWin", cfg(1, 0, 0, 0), nullptr, true, {0, 1, 0, 0}}),
    [](const auto& info) { return info.param.name; });

TEST(PgxpSettingsValues, ExplicitToleranceAndFallback)
{
    PgxpConfig c{};
    c.tolerance = 2.0f;
    // The _set flags separate a chosen value from an absent one; without its flag, a fallback of 0
    // would look like the zeroed default.
    c.tolerance_set = 1;
    c.position_fallback = 0;
    c.position_fallback_set = 1;
    pgxp_settings_load(c, nullptr);
    EXPECT_FLOAT_EQ(pgxp_tolerance(), 2.0f);
    EXPECT_FALSE(pgxp_position_fallback());
    // This test has no fixture, so it restores the defaults itself.
    pgxp_set_tolerance(0.5f);
    pgxp_set_position_fallback(1);
}
