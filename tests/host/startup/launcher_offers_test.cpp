// What the game offers the launcher's Settings page beyond its defaults:
// the internal-resolution choices (labels and the resolution codes as ids),
// the post-processing preset and rewind while their shipped packages are
// installed, widescreen, the render threads with smooth motion, the Open
// launcher shortcut, and under the renderer the note that OpenGL drawn by
// the CPU (Xvfb's llvmpipe) leaves the drawing to the software renderer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/test_util.h"
#include "host/startup/launcher_handoff.h"
#include "launcher/model/host_config.h"
#include "mods/startup/session.h"
#include "tests/render_gl/display_env.h"

namespace {

TEST(LauncherOffers, SettingsRowsFollowTheShippedPackages) {
    const struct {
        const char* name;
        bool shipped;
    } cases[] = {{"with the shipped packages", true}, {"without them", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::TempDir dir;
        std::filesystem::create_directories(dir / "mods");
        if (c.shipped) std::filesystem::create_directory_symlink(KX_SHIPPED_MODS, dir / "mods" / "bundled");
        std::string error;
        ASSERT_TRUE(KestrelixV4::apply_startup_mod_selection((dir / "mods").string(), "", 0, "", &error)) << error;
        LauncherHostConfig h{};
        offer_launcher_video_rows(h, false);
        EXPECT_EQ(h.internal_resolution_available, c.shipped ? 1 : 0);
        EXPECT_EQ(h.shader_presets_available, c.shipped ? 1 : 0);
        EXPECT_EQ(h.rewind_available, c.shipped ? 1 : 0);
        // Offered either way: widescreen with 16:9 and 21:9, the threads
        // with smooth motion, the in-game menu's key; no note unasked.
        EXPECT_EQ(h.aspect_flags, 6);
        EXPECT_EQ(h.render_thread_available, 1);
        EXPECT_EQ(h.smooth_motion_hidden, 0);
        EXPECT_EQ(h.extra_hotkey_bits & 1u, 1u);
        EXPECT_EQ(h.renderer_note, nullptr);
        if (!c.shipped) continue;
        ASSERT_EQ(h.internal_resolution_count, 13);
        const struct {
            int index;
            const char* label;
            int32_t id;
        } rows[] = {{0, "Native", 1}, {3, "4x", -104}, {8, "1080p", 1080}, {10, "4K", 2160},
                    {11, "Match display", -1}, {12, "Auto", -2}};
        for (const auto& r : rows) {
            EXPECT_STREQ(h.internal_resolution_labels[r.index], r.label);
            EXPECT_EQ(h.internal_resolution_ids[r.index], r.id) << r.label;
        }
    }
}

TEST(LauncherOffers, OpenGLDrawnByTheCpuIsNamedUnderTheRenderer) {
    ASSERT_TRUE(gltest::ensure_display());
    LauncherHostConfig h{};
    offer_launcher_video_rows(h, true);
    ASSERT_NE(h.renderer_note, nullptr);
    EXPECT_EQ(std::string(h.renderer_note),
              "OpenGL on this display is drawn by the CPU (llvmpipe): the software renderer draws the game instead. "
              "Start with --renderer opengl to keep OpenGL.");
}

}  // namespace
