// The in-game menu of the OpenGL renderer reached the way most players reach
// it: the launcher first, PLAY, then F10 in the game window, on an Xvfb of
// the test's own with the player's real keys (xdotool). The launcher's own
// drawing state (its ImGui context and OpenGL loader) is gone by then; the
// menu must still open, follow the keys and survive, with the render thread
// on and off. The pictures are written beside the test's files (and into
// KX_TEST_SHOTS when set) for a person to look at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/debug/debug_client.h"
#include "tests/host/player_window.h"

namespace {

#ifdef KX_PLAYER_SCENE_EXE

using playerwin::Picture;

// PLAY in the launcher's 1100 x 880 window.
constexpr int kPlayX = 970, kPlayY = 818;

class PlayerGlMenu : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (x.name.empty()) GTEST_SKIP() << "no Xvfb";
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
        disc = playerwin::make_disc(dir.path(), "scene", kxtest::read_file(KX_PLAYER_SCENE_EXE));
        ASSERT_FALSE(disc.empty());
    }
    playerwin::Xvfb x{"1920x1200x24"};
    kxtest::TempDir dir;
    std::filesystem::path disc;
};

TEST_P(PlayerGlMenu, TheMenuAfterTheLauncherRedrawsAndSurvives) {
    const bool render_thread = GetParam();
    const std::string tag = render_thread ? "thread" : "nothread";
    kxtest::write_text(dir / "settings.toml",
                       std::string("[video]\nrender_thread = ") + (render_thread ? "true" : "false") + "\n");
    const int port = dbgtest::free_port();
    playerwin::Game game(dir.path(), x.name,
                         {"--launcher", "--renderer", "opengl", "--disc", disc.string(), "--debug-port",
                          std::to_string(port)},
                         {}, true);
    playerwin::Player player(x.name);
    const Window launcher = player.find("Launcher");
    ASSERT_NE(launcher, 0u) << game.out();
    player.settled(launcher);
    player.click(launcher, kPlayX, kPlayY);
    ASSERT_TRUE(game.wait_for("tty: scene ready\n")) << game.out();
    EXPECT_NE(game.out().find(render_thread ? "kestrelix: GL render thread on" : "kestrelix: renderer = opengl"),
              std::string::npos)
        << game.out();
    const Window w = player.find("kestrelix");
    ASSERT_NE(w, 0u);
    const Picture scene = player.settled(w);
    scene.save(dir / ("gl_menu_scene_" + tag + ".png"));

    // F10 opens the menu over the picture.
    player.keys(w, {"F10"});
    const Picture opened = player.picture_when(w, [&](const Picture& p) { return p.difference(scene) > 5; });
    opened.save(dir / ("gl_menu_open_" + tag + ".png"));
    ASSERT_GT(opened.difference(scene), 5.0) << game.out();
    const Picture open_settled = player.settled(w);

    // Down moves the cursor to the next section: the menu is drawn again.
    player.keys(w, {"Down"});
    const Picture moved =
        player.picture_when(w, [&](const Picture& p) { return p.difference(open_settled) > 0.05; });
    moved.save(dir / ("gl_menu_down_" + tag + ".png"));
    EXPECT_GT(moved.difference(open_settled), 0.05) << game.out();

    // The menu keeps running for a while, then closes with F10; the game
    // goes on and ends when its window is closed.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_FALSE(game.exited()) << game.out();
    player.keys(w, {"F10"});
    const Picture closed = player.picture_when(w, [&](const Picture& p) { return p.difference(scene) < 2; });
    closed.save(dir / ("gl_menu_closed_" + tag + ".png"));
    EXPECT_LT(closed.difference(scene), 2.0);
    EXPECT_EQ(game.out().find("Failed to initialize OpenGL loader"), std::string::npos) << game.out();
    player.close(w);
    EXPECT_EQ(game.wait_exit(), 0) << game.out();
}

INSTANTIATE_TEST_SUITE_P(RenderThread, PlayerGlMenu, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "On" : "Off"; });

#endif

}  // namespace
