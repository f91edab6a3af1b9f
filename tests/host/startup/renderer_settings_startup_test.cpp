// The OpenGL renderer's settings that the game's [video] section and the
// environment decide reach the renderer when a session starts: texture LOD
// with anisotropy, accurate blending, FMV chroma smoothing and texture-window
// batching; and the picture values the host keeps for the present
// (scanlines, their strength, the texture filter). An environment variable
// replaces the game's value.
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/runtime/runtime_options.h"
#include "launcher/scoped_env.h"
#include "render_gl/present/present.h"
#include "host/frame/enhancements.h"
#include "host/session/session.h"
#include "render_gl/gl/context/gl_settings.h"

namespace {

const char* const kVars[] = {"PSX_TEXTURE_LOD", "PSX_ANISO", "PSX_ACCURATE_BLENDING", "PSX_FMV_CHROMA",
                             "PSX_GL_TEXWIN_BATCH"};

struct Seen {
    bool lod;
    int aniso;
    bool accurate, chroma, batching;
    bool operator==(const Seen&) const = default;
};

Seen start(const GameRuntimeOptions& video) {
    testing::internal::CaptureStdout();
    apply_pgxp_settings(video, false);
    testing::internal::GetCapturedStdout();
    return {texture_lod_on(), texture_anisotropy(), accurate_blending_on(), fmv_chroma_on(),
            texture_window_batching_on()};
}

TEST(RendererSettingsStartup, GameValuesThenEnvironmentReachTheRenderer) {
    for (const char* v : kVars) unsetenv(v);
    GameRuntimeOptions defaults;
    EXPECT_EQ(start(defaults), (Seen{false, 1, true, false, false}));

    GameRuntimeOptions game;
    game.texture_lod = 1;
    game.anisotropic_filtering = 8;
    game.accurate_blending = false;
    game.fmv_chroma_smoothing = true;
    game.texture_window_batching = true;
    EXPECT_EQ(start(game), (Seen{true, 8, false, true, true}));

    struct Case {
        const char* name;
        const char* value;
        const GameRuntimeOptions* video;
        Seen seen;
    };
    const Case cases[] = {
        // A switch is on unless empty or starting with "0".
        {"PSX_GL_TEXWIN_BATCH", "1", &defaults, {false, 1, true, false, true}},
        {"PSX_GL_TEXWIN_BATCH", "0", &game, {true, 8, false, true, false}},
        {"PSX_GL_TEXWIN_BATCH", "", &game, {true, 8, false, true, false}},
        {"PSX_ACCURATE_BLENDING", "0", &defaults, {false, 1, false, false, false}},
        {"PSX_ACCURATE_BLENDING", "yes", &game, {true, 8, true, true, true}},
        {"PSX_FMV_CHROMA", "1", &defaults, {false, 1, true, true, false}},
        // Numbers are base-10; text that is none keeps the game's value.
        {"PSX_TEXTURE_LOD", "1", &defaults, {true, 1, true, false, false}},
        {"PSX_TEXTURE_LOD", "0", &game, {false, 8, false, true, true}},
        {"PSX_TEXTURE_LOD", "on", &game, {true, 8, false, true, true}},
        {"PSX_ANISO", "4", &game, {true, 4, false, true, true}},
        {"PSX_ANISO", "64", &defaults, {false, 16, true, false, false}},  // clamped by the renderer
        {"PSX_ANISO", "x", &game, {true, 8, false, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << "=" << c.value);
        setenv(c.name, c.value, 1);
        EXPECT_EQ(start(*c.video), c.seen);
        unsetenv(c.name);
    }
    start(defaults);
}


TEST(RendererSettingsStartup, EnvironmentReplacesTheGamesPictureValues) {
    for (const char* v : {"PSX_SCANLINES", "PSX_SCANLINE_STRENGTH", "PSX_TEXTURE_FILTER"}) unsetenv(v);
    GameRuntimeOptions game;
    game.scanlines = true;
    game.scanline_strength = 0.25;
    game.texture_filtering = 1;
    struct Case {
        const char* lines;
        const char* strength;
        const char* filter;
        bool want_lines;
        float want_strength;
        int want_filter;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, true, 0.25f, 1},  // the game's
        {"0", "0.75", "3", false, 0.75f, 3},
        {"", "1", "0", false, 1.0f, 0},
        {"yes", "1.5", "two", true, 0.25f, 1},     // a strength outside 0..1 and no number: the game's
        {"1", "-0.1", "", true, 0.25f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.lines ? c.lines : "-") << " " << (c.strength ? c.strength : "-") << " "
                                        << (c.filter ? c.filter : "-"));
        const char* names[3] = {"PSX_SCANLINES", "PSX_SCANLINE_STRENGTH", "PSX_TEXTURE_FILTER"};
        const char* values[3] = {c.lines, c.strength, c.filter};
        for (int i = 0; i < 3; ++i) {
            if (values[i] != nullptr)
                setenv(names[i], values[i], 1);
            else
                unsetenv(names[i]);
        }
        testing::internal::CaptureStdout();
        host_enhancements_startup(game, 1);
        testing::internal::GetCapturedStdout();
        const HostPictureSettings& p = host_picture();
        EXPECT_EQ(p.scanlines, c.want_lines);
        EXPECT_FLOAT_EQ(p.scanline_strength, c.want_strength);
        EXPECT_EQ(p.texture_filter, c.want_filter);
    }
    for (const char* v : {"PSX_SCANLINES", "PSX_SCANLINE_STRENGTH", "PSX_TEXTURE_FILTER"}) unsetenv(v);
}

}  // namespace

namespace {

// The render-thread, present-thread and frame-generation variables over the
// game's values, with their fallbacks.
TEST(RendererSettingsStartup, ThreadAndFrameGenerationVariables) {
    kxtest::ScopedEnv env;
    const char* const vars[] = {"PSX_RENDER_THREAD", "PSX_PRESENT_THREAD", "PSX_PRESENT_THREAD_SLOTS", "PSX_FRAME_GEN",
                                "PSX_FRAME_GEN_METHOD", "PSX_RENDER_THREAD_FRAMES"};
    for (const char* v : vars) env.unset(v);
    PresentConfig& pc = present_config();
    const PresentConfig saved = pc;
    GameRuntimeOptions rt;
    rt.render_thread = true;
    apply_thread_environment(rt);
    EXPECT_TRUE(rt.render_thread);  // nothing set: the game's values stay
    EXPECT_EQ(pc.present_thread_slots, 3);
    EXPECT_EQ(pc.render_thread_frames, 2);

    env.set("PSX_RENDER_THREAD", "0");
    env.set("PSX_PRESENT_THREAD", "yes");
    env.set("PSX_FRAME_GEN", "1");
    env.set("PSX_FRAME_GEN_METHOD", "reprojection");
    env.set("PSX_PRESENT_THREAD_SLOTS", "4");
    env.set("PSX_RENDER_THREAD_FRAMES", "3");
    apply_thread_environment(rt);
    EXPECT_FALSE(rt.render_thread);
    EXPECT_TRUE(rt.present_thread);
    EXPECT_TRUE(rt.frame_generation);
    EXPECT_EQ(rt.frame_generation_method, 1);
    EXPECT_EQ(pc.present_thread_slots, 4);
    EXPECT_EQ(pc.render_thread_frames, 3);

    // Counts below 1 fall back; an unknown method is refused with its line.
    env.set("PSX_PRESENT_THREAD_SLOTS", "0");
    env.set("PSX_RENDER_THREAD_FRAMES", "-5");
    env.set("PSX_FRAME_GEN_METHOD", "warp");
    env.set("PSX_RENDER_THREAD", "");
    testing::internal::CaptureStderr();
    apply_thread_environment(rt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kestrelix: PSX_FRAME_GEN_METHOD=warp ignored (redraw|reprojection)\n");
    EXPECT_EQ(rt.frame_generation_method, 1);
    EXPECT_FALSE(rt.render_thread);  // an empty switch is off
    EXPECT_EQ(pc.present_thread_slots, 3);
    EXPECT_EQ(pc.render_thread_frames, 2);
    pc = saved;
}

}  // namespace
