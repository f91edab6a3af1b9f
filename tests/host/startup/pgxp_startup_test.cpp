// The precise-vertex switches of game.toml's [video] section reach PGXP at
// start-up: off by default, on when the game asks, and the line that says so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "config/runtime/runtime_options.h"
#include "gpu/record/gpu_probes.h"
#include "gpu/neighbours.h"
#include "gte/pgxp/pgxp.h"
#include "host/session/session.h"

namespace {

struct Outcome {
    std::string line;
    bool tracking, geometry, texture;
};

Outcome apply(const GameRuntimeOptions& video, bool netplay = false) {
    testing::internal::CaptureStdout();
    apply_pgxp_settings(video, netplay);
    Outcome o;
    o.line = testing::internal::GetCapturedStdout();
    o.tracking = pgxp_live();
    o.geometry = pgxp_geometry_correction_value() != 0;
    o.texture = pgxp_texture_correction_value() != 0;
    return o;
}

TEST(PgxpStartup, GameVideoSettingsSwitchTrackingOnAndOff) {
    for (const char* v : {"PSX_GEOMETRY_CORRECTION", "PSX_PERSPECTIVE_TEXTURING", "PSX_PGXP_CPU_MODE",
                          "PSX_PGXP_CULLING"})
        unsetenv(v);
    GameRuntimeOptions off;
    GameRuntimeOptions geometry;
    geometry.geometry_correction = true;
    geometry.pgxp_cpu_mode = true;
    geometry.pgxp_tolerance = 1.5;
    geometry.has_pgxp_tolerance = true;
    GameRuntimeOptions texture;
    texture.perspective_texturing = true;
    GameRuntimeOptions mod_only = geometry;
    mod_only.pgxp_mod_only = true;

    Outcome o = apply(off);
    EXPECT_EQ(o.line, "");
    EXPECT_FALSE(o.tracking);

    o = apply(geometry);
    EXPECT_EQ(o.line, "kestrelix: geometry correction on, perspective texturing off\n");
    EXPECT_TRUE(o.tracking);
    EXPECT_TRUE(o.geometry);
    EXPECT_FALSE(o.texture);
    EXPECT_TRUE(pgxp_cpu_mode());
    EXPECT_FLOAT_EQ(pgxp_tolerance(), 1.5f);
    EXPECT_GT(pgxp_allocated_bytes(), 0u);

    o = apply(texture);
    EXPECT_EQ(o.line, "kestrelix: geometry correction off, perspective texturing on (needs an internal resolution of "
                      "2x or more to be visible)\n");
    EXPECT_TRUE(o.tracking);
    EXPECT_FALSE(o.geometry);
    EXPECT_TRUE(o.texture);
    EXPECT_FLOAT_EQ(pgxp_tolerance(), 0.5f);

    // Only a mod may switch it on: the game's own switches do not count.
    o = apply(mod_only);
    EXPECT_EQ(o.line, "");
    EXPECT_FALSE(o.tracking);

    // The environment overrides the game, and precise culling follows it
    // only outside netplay.
    setenv("PSX_GEOMETRY_CORRECTION", "1", 1);
    setenv("PSX_PGXP_CULLING", "1", 1);
    EXPECT_EQ(apply(off).line, "kestrelix: geometry correction on, perspective texturing off, precise culling\n");
    EXPECT_EQ(apply(off, true).line, "kestrelix: geometry correction on, perspective texturing off\n");
    unsetenv("PSX_GEOMETRY_CORRECTION");
    unsetenv("PSX_PGXP_CULLING");
    o = apply(off);
    EXPECT_FALSE(o.tracking);
    EXPECT_FALSE(pgxp_culling());
}

}  // namespace
