// What a player changes is kept and applied, on an Xvfb of the test's own
// with the player's keys (xdotool): the volume keys' level is the next
// start's (also after Return to launcher), and Smooth motion asked for
// without the render thread says it is off, in a line and over the picture,
// and settings.toml stops claiming it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/debug/debug_client.h"
#include "tests/host/player_window.h"

namespace {

#ifdef KX_PLAYER_SCENE_EXE

namespace fs = std::filesystem;

class PlayerKept : public ::testing::Test {
protected:
    void SetUp() override {
        if (x.name.empty()) GTEST_SKIP() << "no Xvfb";
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
        disc = playerwin::make_disc(dir.path(), "scene", kxtest::read_file(KX_PLAYER_SCENE_EXE));
        ASSERT_FALSE(disc.empty());
    }
    playerwin::Xvfb x{"1920x1200x24"};
    kxtest::TempDir dir;
    fs::path disc;
};

TEST_F(PlayerKept, TheVolumeKeysLevelIsTheNextStarts) {
    kxtest::write_text(dir / "settings.toml", "[audio]\nvolume = 80\n");
    {
        playerwin::Game game(dir.path(), x.name, {"--no-launcher", "--disc", disc.string()}, {}, true);
        playerwin::Player player(x.name);
        ASSERT_TRUE(game.wait_for("tty: scene ready\n")) << game.out();
        const Window w = player.find("kestrelix");
        ASSERT_NE(w, 0u);
        player.settled(w);
        // Volume down twice (Keypad -): 80 -> 70.
        player.keys(w, {"KP_Subtract", "KP_Subtract"});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        player.close(w);
        EXPECT_EQ(game.wait_exit(), 0) << game.out();
    }
    const std::string settings = kxtest::read_text(dir / "settings.toml");
    EXPECT_NE(settings.find("[audio]\nvolume = 70\n"), std::string::npos) << settings;
}

// Return to launcher starts the program again in place, which never reaches
// its exit: the level is kept before that, and the launcher shows it.
TEST_F(PlayerKept, TheVolumeKeysLevelIsKeptThroughReturnToLauncher) {
    kxtest::write_text(dir / "settings.toml", "[audio]\nvolume = 80\n");
    playerwin::Game game(dir.path(), x.name, {"--no-launcher", "--disc", disc.string()}, {}, true);
    playerwin::Player player(x.name);
    ASSERT_TRUE(game.wait_for("tty: scene ready\n")) << game.out();
    const Window w = player.find("kestrelix");
    ASSERT_NE(w, 0u);
    player.settled(w);
    player.keys(w, {"KP_Subtract", "KP_Subtract"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // F10, System, Return to launcher, confirmed.
    player.keys(w, {"F10"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    player.keys(w, {"Down", "Return", "Down", "Down", "Return", "Return"});
    ASSERT_TRUE(game.wait_for("kestrelix: returning to the launcher\n")) << game.out();
    const Window launcher = player.find("Launcher");
    ASSERT_NE(launcher, 0u) << player.waited << "\n" << game.out();
    const std::string settings = kxtest::read_text(dir / "settings.toml");
    EXPECT_NE(settings.find("[audio]\nvolume = 70\n"), std::string::npos) << settings;
    player.close(launcher);
    EXPECT_EQ(game.wait_exit(), 0) << game.out();
}

TEST_F(PlayerKept, SmoothMotionWithoutTheRenderThreadSaysItIsOff) {
    kxtest::write_text(dir / "settings.toml", "[video]\nrender_thread = false\nframe_generation = true\n");
    playerwin::Game game(dir.path(), x.name, {"--no-launcher", "--renderer", "opengl", "--disc", disc.string()}, {},
                         true);
    playerwin::Player player(x.name);
    ASSERT_TRUE(game.wait_for("tty: scene ready\n")) << game.out();
    EXPECT_NE(game.out().find("kestrelix: Smooth motion (frame generation) needs the render thread; off\n"),
              std::string::npos)
        << game.out();
    const Window w = player.find("kestrelix");
    ASSERT_NE(w, 0u);
    player.settled(w).save(dir / "smooth_motion_off.png");
    player.close(w);
    EXPECT_EQ(game.wait_exit(), 0) << game.out();
    const std::string settings = kxtest::read_text(dir / "settings.toml");
    EXPECT_NE(settings.find("frame_generation = false"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("frame_generation = true"), std::string::npos) << settings;
}

#endif

}  // namespace

namespace {

#ifdef KX_PLAYER_SCENE_EXE

// F7 then S typed at a player's pace (30 ms apart, both keys often in one
// batch of events): the save-state menu saves the selected slot, with the
// software renderer and with OpenGL.
class PlayerSaveKey : public ::testing::TestWithParam<const char*> {};

TEST_P(PlayerSaveKey, F7ThenSSaves) {
    playerwin::Xvfb x{"1920x1200x24"};
    if (x.name.empty()) GTEST_SKIP() << "no Xvfb";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
    kxtest::TempDir dir;
    const std::filesystem::path disc = playerwin::make_disc(dir.path(), "scene", kxtest::read_file(KX_PLAYER_SCENE_EXE));
    ASSERT_FALSE(disc.empty());
    playerwin::Game game(dir.path(), x.name, {"--no-launcher", "--renderer", GetParam(), "--disc", disc.string()}, {},
                         true);
    playerwin::Player player(x.name);
    ASSERT_TRUE(game.wait_for("tty: scene ready\n")) << game.out();
    const Window w = player.find("kestrelix");
    ASSERT_NE(w, 0u);
    player.settled(w);
    player.keys(w, {"F7", "s"});
    EXPECT_TRUE(game.wait_for("savestate: SAVED slot 0 ")) << game.out();
    // Again, on the second slot, once the game shows its picture again.
    player.settled(w);
    player.keys(w, {"F7", "2", "s"});
    EXPECT_TRUE(game.wait_for("savestate: SAVED slot 1 ")) << game.out();
    player.close(w);
    EXPECT_EQ(game.wait_exit(), 0) << game.out();
}

INSTANTIATE_TEST_SUITE_P(Renderer, PlayerSaveKey, ::testing::Values("software", "opengl"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

#endif

}  // namespace

namespace {

#ifdef KX_PLAYER_SCENE_EXE

// The Return that chooses a moment on the rewind strip, still held after the
// state is back, is not the game's Start; released and pressed again, it is.
// The pad's buttons word as the console reads it (bit 3 Start, active low).
class PlayerRewindReturn : public ::testing::TestWithParam<const char*> {};

TEST_P(PlayerRewindReturn, TheReturnThatChoseAMomentIsNotStart) {
    playerwin::Xvfb x{"1920x1200x24"};
    if (x.name.empty()) GTEST_SKIP() << "no Xvfb";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
    kxtest::TempDir dir;
    const std::filesystem::path disc = playerwin::make_disc(dir.path(), "scene", kxtest::read_file(KX_PLAYER_SCENE_EXE));
    ASSERT_FALSE(disc.empty());
    const int port = dbgtest::free_port();
    playerwin::Game game(dir.path(), x.name,
                         {"--no-launcher", "--renderer", GetParam(), "--disc", disc.string(), "--debug-port",
                          std::to_string(port)},
                         {"PSX_REWIND=1"}, true);
    playerwin::Player player(x.name);
    ASSERT_TRUE(game.wait_for("tty: scene ready\n")) << game.out();
    ASSERT_TRUE(game.wait_for("debug server LISTENING")) << game.out();
    const Window w = player.find("kestrelix");
    ASSERT_NE(w, 0u);
    player.settled(w);
    // Some moments to go back to.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    auto buttons = [&] { return dbgtest::field(dbgtest::request(port, R"({"cmd":"sio_state","id":1})"), "pad_buttons"); };
    player.keys(w, {"F8"});
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    player.keys(w, {"Left"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    player.xdotool({"keydown", "Return"});
    ASSERT_TRUE(game.wait_for("savestate: load_timing")) << game.out();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(buttons(), "0xFFFF") << game.out();
    player.xdotool({"keyup", "Return"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    player.xdotool({"keydown", "Return"});
    std::string pressed;
    for (int i = 0; i < 200 && pressed != "0xFFF7"; ++i) {
        pressed = buttons();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(pressed, "0xFFF7");
    player.xdotool({"keyup", "Return"});
    player.close(w);
    EXPECT_EQ(game.wait_exit(), 0) << game.out();
}

INSTANTIATE_TEST_SUITE_P(Renderer, PlayerRewindReturn, ::testing::Values("software", "opengl"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

#endif

}  // namespace
