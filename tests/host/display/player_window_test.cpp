// The game window as a player meets it, under an Xvfb of the test's own
// with the player's real keys (xdotool): F10 and Ctrl+L open and close the
// in-game menu over the picture, Shift+P holds the game with "PAUSED" in
// the corner until pressed again, F9's fast forward shows its speed there,
// F3 says which pad mode it asked for, the menu's "Return to launcher"
// starts the program again with the launcher open, a window larger than the
// screen fits it with its title bar, and a disc that cannot start says why
// in a message box.
// The pictures are written beside the test's files for a person to look at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/debug/debug_client.h"
#include "tests/host/player_window.h"

namespace {

#ifdef KX_PLAYER_SCENE_EXE

using playerwin::Picture;

// The scene's background (0x00402010 as the GPU shows it, 15-bit colour
// scaled to the window) and the text-mode menu's frame colour.
bool shows_scene(const Picture& p) { return p.w == 640 && (p.at(4, 4) & 0xF8F8F8u) == 0x102040u; }

// Dark pixels with white letters in the top-right corner: the OSD's mark.
int corner_letters(const Picture& p) {
    return p.count(p.w - 140, 0, p.w, 40, [](uint32_t v) { return v == 0xFFFFFFu; });
}

// White letters at the top left: where a hotkey's message shows.
int message_letters(const Picture& p) {
    return p.count(0, 0, 320, 40, [](uint32_t v) { return v == 0xFFFFFFu; });
}

class PlayerWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (x.name.empty()) GTEST_SKIP() << "no Xvfb";
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
        disc = playerwin::make_disc(dir.path(), "scene", kxtest::read_file(KX_PLAYER_SCENE_EXE));
        ASSERT_FALSE(disc.empty());
        port = dbgtest::free_port();
    }
    std::string menu() const { return dbgtest::request(port, R"({"cmd":"menu_host","id":1})"); }
    // The menu's status once `key` reads `value` (the host frame takes a
    // request at its next pass), or the last status read.
    std::string menu_when(const char* key, const char* value) const {
        std::string m;
        for (int i = 0; i < 4000; ++i) {
            m = menu();
            if (dbgtest::field(m, key) == value) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return m;
    }
    long long frame() const { return dbgtest::number(dbgtest::request(port, R"({"cmd":"frame","id":2})"), "frame"); }
    std::vector<std::string> scene_args() const {
        return {"--renderer", "software", "--disc", disc.string(), "--debug-port", std::to_string(port)};
    }

    playerwin::Xvfb x;
    kxtest::TempDir dir;
    std::filesystem::path disc;
    int port = 0;
};

TEST_F(PlayerWindow, TheMenuKeysAndThePauseKey) {
    playerwin::Game game(dir.path(), x.name, scene_args());
    playerwin::Player player(x.name);
    ASSERT_TRUE(game.wait_for("tty: scene ready\n")) << game.out();
    EXPECT_NE(game.out().find("kestrelix: in-game menu ready (vesper-ui)\n"), std::string::npos) << game.out();
    const Window w = player.find("kestrelix");
    ASSERT_NE(w, 0u) << player.waited;
    const Picture scene = player.picture_when(w, shows_scene);
    ASSERT_TRUE(shows_scene(scene));
    scene.save(dir / "scene.png");

    // F10: the menu covers the picture, and the game waits behind it.
    player.keys(w, {"F10"});
    const Picture opened = player.picture_when(w, [&](const Picture& p) { return p.difference(scene) > 20; });
    opened.save(dir / "menu.png");
    EXPECT_GT(opened.difference(scene), 20.0);
    EXPECT_EQ(dbgtest::field(menu_when("pause_depth", "1"), "open"), "1");
    // Down, Enter: the System section with Return to launcher and Quit game.
    player.keys(w, {"Down", "Return"});
    const Picture system = player.picture_when(w, [&](const Picture& p) { return p.difference(opened) > 1; });
    system.save(dir / "menu_system.png");
    EXPECT_GT(system.difference(opened), 1.0);
    // Ctrl+L closes it: the scene again, running.
    player.keys(w, {"ctrl+l"});
    const Picture closed = player.picture_when(w, shows_scene);
    EXPECT_LT(closed.difference(scene), 1.0);
    EXPECT_EQ(dbgtest::field(menu_when("pause_depth", "0"), "open"), "0");

    // Shift+P: held, "PAUSED" in the corner, the frame count stands.
    player.keys(w, {"shift+p"});
    const Picture paused = player.picture_when(w, [](const Picture& p) { return corner_letters(p) > 50; });
    paused.save(dir / "paused.png");
    EXPECT_GT(corner_letters(paused), 50);
    EXPECT_EQ(dbgtest::field(menu_when("pause_depth", "1"), "pause_depth"), "1");
    const long long held = frame();
    EXPECT_EQ(frame(), held);
    // Shift+P again: the mark goes and the frames go on.
    player.keys(w, {"shift+p"});
    const Picture resumed = player.picture_when(w, [](const Picture& p) { return corner_letters(p) == 0; });
    EXPECT_EQ(corner_letters(resumed), 0);
    long long now = held;
    for (int i = 0; i < 2000 && now <= held; ++i) now = frame();
    EXPECT_GT(now, held);

    // F9: fast forward on, its speed in the corner; F9 again: gone.
    player.keys(w, {"F9"});
    const Picture fast = player.picture_when(w, [](const Picture& p) { return corner_letters(p) > 50; });
    fast.save(dir / "fast_forward.png");
    EXPECT_GT(corner_letters(fast), 50);
    player.keys(w, {"F9"});
    EXPECT_EQ(corner_letters(player.picture_when(w, [](const Picture& p) { return corner_letters(p) == 0; })), 0);

    // F3: the pad's analog mode, and a message at the top left saying so.
    // (Once the messages before it have gone.)
    ASSERT_EQ(message_letters(player.picture_when(w, [](const Picture& p) { return message_letters(p) == 0; })), 0);
    player.keys(w, {"F3"});
    const Picture analog = player.picture_when(w, [](const Picture& p) { return message_letters(p) > 50; });
    analog.save(dir / "analog_mode.png");
    EXPECT_GT(message_letters(analog), 50);

    // Closing the window ends the program with status 0.
    player.close(w);
    EXPECT_EQ(game.wait_exit(), 0) << game.out();
}

TEST_F(PlayerWindow, ReturnToLauncherStartsTheLauncherOnTheSameDisc) {
    playerwin::Game game(dir.path(), x.name, scene_args());
    playerwin::Player player(x.name);
    ASSERT_TRUE(game.wait_for("tty: scene ready\n")) << game.out();
    const Window w = player.find("kestrelix");
    ASSERT_NE(w, 0u) << player.waited;
    player.picture_when(w, shows_scene);
    // F10, System, the third row, and Enter twice (it asks to confirm).
    player.keys(w, {"F10"});
    ASSERT_TRUE(player.picture_when(w, [](const Picture& p) { return !shows_scene(p); }).w > 0);
    player.keys(w, {"Down", "Return", "Down", "Down", "Return", "Return"});
    ASSERT_TRUE(game.wait_for("kestrelix: returning to the launcher\n")) << game.out();
    // The same process, started again with the launcher first.
    const Window launcher = player.find("Launcher");
    ASSERT_NE(launcher, 0u) << player.waited << "\n" << game.out();
    player.picture(launcher).save(dir / "launcher.png");
    EXPECT_NE(game.out().find("kestrelix: in-game menu -> frontend loop\n"), std::string::npos);
    player.close(launcher);
    EXPECT_EQ(game.wait_exit(), 0) << game.out();
    EXPECT_NE(game.out().find("kestrelix: launcher closed; exiting.\n"), std::string::npos) << game.out();
}

// Under a window manager the title bar comes on top of the window: a window
// size larger than the screen is fitted to the screen with its frame, once
// the frame is known (it is not yet when the window is made).
TEST_F(PlayerWindow, TheWindowAndItsTitleBarFitTheScreen) {
    if (std::system("command -v openbox >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs openbox";
    const pid_t wm = ::fork();
    if (wm == 0) {
        ::setenv("DISPLAY", x.name.c_str(), 1);
        ::execlp("openbox", "openbox", static_cast<char*>(nullptr));
        _exit(127);
    }
    struct Stop {
        pid_t pid;
        ~Stop() {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } stop{wm};
    playerwin::Player player(x.name);
    ASSERT_NE(player.dpy, nullptr);
    // The window manager is up once it names itself on the root window.
    const Atom check = XInternAtom(player.dpy, "_NET_SUPPORTING_WM_CHECK", False);
    bool managed = false;
    for (int i = 0; i < 1000 && !managed; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        managed = XGetWindowProperty(player.dpy, DefaultRootWindow(player.dpy), check, 0, 1, False, AnyPropertyType,
                                     &type, &format, &items, &after, &data) == Success &&
                  items > 0;
        if (data != nullptr) XFree(data);
        if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(managed) << "openbox did not start";
    // Wider than the 1280 x 800 screen.
    kxtest::write_text(dir / "settings.toml", "[video]\nwindow_width = 2560\n");
    playerwin::Game game(dir.path(), x.name, {"--no-launcher", "--renderer", "software", "--disc", disc.string()}, {},
                         true);
    ASSERT_TRUE(game.wait_for("tty: scene ready\n")) << game.out();
    const Window w = player.find("kestrelix");
    ASSERT_NE(w, 0u) << player.waited;
    // The client area's place on the screen, once the frame fits below it.
    int top = -1, bottom = 1 << 30;
    for (int i = 0; i < 500 && bottom > 800; ++i) {
        XWindowAttributes a{};
        Window child = 0;
        int ax = 0, ay = 0;
        XGetWindowAttributes(player.dpy, w, &a);
        XTranslateCoordinates(player.dpy, w, DefaultRootWindow(player.dpy), 0, 0, &ax, &ay, &child);
        top = ay;
        bottom = ay + a.height;
        if (bottom > 800) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    player.settled(w).save(dir / "window_fits.png");
    EXPECT_LE(bottom, 800) << game.out();
    EXPECT_GT(top, 0) << "the title bar above the window is off the screen";
    player.close(w);
    EXPECT_EQ(game.wait_exit(), 0) << game.out();
}

TEST_F(PlayerWindow, ADiscThatCannotStartSaysWhyInAWindow) {
    // A data disc: no SYSTEM.CNF, no PSX.EXE. Standard error goes to a file,
    // as for a program started from the desktop.
    std::filesystem::create_directory(dir / "data");
    kxtest::write_text(dir / "data" / "README.TXT", "data\n");
    ASSERT_EQ(kxtest::run_command({"genisoimage", "-quiet", "-o", (dir / "data.iso").string(), (dir / "data").string()},
                                  true)
                  .status,
              0);
    playerwin::Game game(dir.path(), x.name, {"--renderer", "software", "--disc", (dir / "data.iso").string()});
    playerwin::Player player(x.name);
    const Window box = player.find("The game cannot start");
    ASSERT_NE(box, 0u) << player.waited << "\n" << game.out();
    player.picture(box).save(dir / "refusal.png");
    EXPECT_NE(game.out().find("data.iso: neither SYSTEM.CNF nor PSX.EXE is on the disc"), std::string::npos);
    // Enter answers the box; the program then ends with status 1.
    player.keys(box, {"Return"});
    EXPECT_EQ(game.wait_exit(), 1) << game.out();
}

#endif

}  // namespace
