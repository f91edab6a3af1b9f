// The bezel a mod chose is drawn once the game window's OpenGL context
// exists: read from the mod's path (a relative one beside the program),
// decoded and handed to the renderer, with a line that says what was loaded
// or why not. The next session starts without it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/test_util.h"
#include "host/display/front_end_window.h"
#include "host/session/mod_arming.h"
#include "host/session/session.h"
#include "modhost/policy/session_policy.h"
#include "mods/package.h"
#include "mods/selection/selection.h"
#include "render_gl/present/images/png_writer.h"
#include "render_gl/present/present.h"
#include "tests/host/session/mod_package_fixture.h"
#include "tests/render_gl/display_env.h"

namespace fs = std::filesystem;

namespace {

std::string bezel_line(const fs::path& program_dir, const std::string& chosen) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mod_select_bezel_artwork(chosen.c_str()));
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    apply_session_bezel(program_dir.string());
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(SessionBezel, DrawnFromTheModsPathOnceTheWindowExists) {
    kxtest::TempDir dir;
    fs::create_directories(dir.path() / "art");
    const uint8_t rgb[4 * 2 * 3] = {200, 10, 10, 200, 10, 10, 200, 10, 10, 200, 10, 10,
                                    10, 10, 200, 10, 10, 200, 10, 10, 200, 10, 10, 200};
    std::string error;
    ASSERT_TRUE(write_png_file((dir.path() / "art" / "frame.png").string(), rgb, 4, 2, &error)) << error;
    kxtest::write_text(dir.path() / "art" / "notes.png", "not an image");
    SessionContext context{100, 60, 5};
    ASSERT_TRUE(session_start(context, false));

    // Without an OpenGL context there is nothing to draw a bezel on.
    EXPECT_EQ(bezel_line(dir.path(), "art/frame.png"), "");

    ASSERT_TRUE(gltest::ensure_display());
    ASSERT_TRUE(gltest::open_gl_window(1));
    const std::string frame = (dir.path() / "art" / "frame.png").string();
    const struct {
        const char* name;
        std::string chosen;
        std::string line;  // the whole line, or its start when `prefix`
        bool prefix;
    } cases[] = {
        {"beside the program", "art/frame.png", "kestrelix: bezel artwork 4x2 from " + frame + "\n", false},
        {"absolute", frame, "kestrelix: bezel artwork 4x2 from " + frame + "\n", false},
        {"missing", "art/gone.png",
         "kestrelix: bezel artwork not loaded: cannot read " + (dir.path() / "art" / "gone.png").string() + "\n",
         false},
        {"not an image", "art/notes.png", "kestrelix: bezel artwork not loaded: ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = bezel_line(dir.path(), c.chosen);
        if (c.prefix) {
            EXPECT_EQ(out.rfind(c.line, 0), 0u) << out;
        } else {
            EXPECT_EQ(out, c.line);
        }
    }
    ASSERT_TRUE(session_start(context, false));
    EXPECT_TRUE(mod_session_policy().bezel_artwork.empty());
    EXPECT_FALSE(mod_session_policy().presentation_override);
    gltest::close_gl_window();
}

// The game window opens with the player's presentation settings (vsync on,
// no blending); what the session's mods chose goes over them once it is
// open: vsync off, their temporal blending and rate, their bezel.
TEST(SessionBezel, TheModsChoicesGoOverTheOpenWindow) {
    kxtest::TempDir dir;
    const uint8_t rgb[2 * 2 * 3] = {200, 10, 10, 200, 10, 10, 10, 10, 200, 10, 10, 200};
    std::string error;
    ASSERT_TRUE(write_png_file((dir.path() / "frame.png").string(), rgb, 2, 2, &error)) << error;
    SessionContext context{100, 60, 5};
    ASSERT_TRUE(session_start(context, false));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_select_temporal_blending(120));
    ASSERT_TRUE(mod_select_bezel_artwork("frame.png"));
    apply_session_mod_choices(context, false);
    ASSERT_TRUE(gltest::open_game_window_gl("kestrelix mod choices test"));
    testing::internal::GetCapturedStdout();
    PresentPathState& present = present_path;
    ASSERT_EQ(present.vsync_mode, 1) << "the window opens with the player's vsync";
    ASSERT_FALSE(present.frame_interpolation);

    testing::internal::CaptureStdout();
    apply_session_window_mods(dir.path().string());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(present.vsync_mode, 0);
    EXPECT_TRUE(present.frame_interpolation);
    EXPECT_EQ(present.frame_interpolation_fps, 120);
    EXPECT_NE(out.find("kestrelix: bezel artwork 2x2 from "), std::string::npos) << out;
    close_game_window();
}

// The bezel feature of a package, switched on by the player, in a game
// window drawn by OpenGL: its artwork resource (the package's default file)
// reaches the renderer; a headless run draws none.
TEST(SessionBezel, APackagesBezelFeatureInAGameWindow) {
    ASSERT_TRUE(gltest::ensure_display());
    const Install in(kxtest::read_file(KX_MOD_VALUE_EXE));
    const fs::path package = in.mods / "installed" / "kx.frame" / "1.0.0";
    fs::create_directories(package);
    kxtest::write_text(package / "manifest.toml",
                       "format_version = 8\nid = \"kx.frame\"\nversion = \"1.0.0\"\nname = \"Frame\"\n"
                       "[[target]]\ngame_id = \"KXMV-00001\"\n[[feature]]\nid = \"frame\"\nname = \"Frame\"\n"
                       "[[plugin]]\nfeature = \"frame\"\nid = \"psx.bezel\"\n"
                       "[[resource]]\nfeature = \"frame\"\nid = \"artwork\"\nlabel = \"Artwork\"\n"
                       "default = \"frame.png\"\n");
    const uint8_t rgb[2 * 2 * 3] = {200, 10, 10, 200, 10, 10, 10, 10, 200, 10, 10, 200};
    std::string error;
    ASSERT_TRUE(write_png_file((package / "frame.png").string(), rgb, 2, 2, &error)) << error;
    KestrelixV4::ModPackageManager manager(in.mods.string());
    ASSERT_TRUE(manager.load_package_catalog(&error)) << error;
    ASSERT_TRUE(KestrelixV4::set_feature_enabled_checked(manager, "kx.frame", "frame", true, &error)) << error;
    ASSERT_TRUE(manager.write_mod_state(&error)) << error;

    const auto windowed = in.run({}, {"--renderer", "opengl"});
    EXPECT_EQ(windowed.status, 0) << windowed.out;
    EXPECT_NE(windowed.out.find("kestrelix: mod selected bezel artwork "), std::string::npos) << windowed.out;
    EXPECT_NE(windowed.out.find("kestrelix: bezel artwork 2x2 from "), std::string::npos) << windowed.out;
    EXPECT_NE(kxtest::tty_lines(windowed.out).find("mod value 11223344\n"), std::string::npos) << windowed.out;

    const auto headless = in.run();
    EXPECT_EQ(headless.status, 0) << headless.out;
    EXPECT_EQ(headless.out.find("kestrelix: bezel artwork "), std::string::npos) << headless.out;
}
