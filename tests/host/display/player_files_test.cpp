// Where the program keeps its files, as a player starts it from a folder of
// their own (a terminal in their home, a desktop shortcut's working folder):
// headless, and through the launcher with PLAY on an Xvfb of the test's own.
// The folder it is started from stays as it was; bindings, picks, settings
// and the run's reports are beside the program. Bindings a player has from a
// start that kept them in the working folder carry over.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/host/player_window.h"

namespace {

#ifdef KX_PLAYER_SCENE_EXE

namespace fs = std::filesystem;

// PLAY in the launcher's 1100 x 880 window.
constexpr int kFilesPlayX = 970, kFilesPlayY = 818;

std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

class PlayerFiles : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(program);
        fs::create_directories(home);
        disc = playerwin::make_disc(discs.path(), "scene", kxtest::read_file(KX_PLAYER_SCENE_EXE));
        ASSERT_FALSE(disc.empty());
    }
    kxtest::TempDir dir, discs;
    const fs::path program = dir / "program", home = dir / "home";
    fs::path disc;
};

TEST_F(PlayerFiles, AHeadlessRunWritesNothingIntoTheFolderItStartsFrom) {
    // The built-in demo, which ends by itself.
    playerwin::Game game(program, "", {"--headless"}, {}, true, home);
    EXPECT_EQ(game.wait_exit(), 0) << game.out();
    EXPECT_EQ(files_in(home), std::set<std::string>{}) << game.out();
    // The reports of the run are beside the program.
    EXPECT_TRUE(fs::exists(program / "psx_last_run_report.json")) << game.out();
}

TEST_F(PlayerFiles, TheLauncherAndTheGameWriteNothingIntoTheFolderTheyStartFrom) {
    playerwin::Xvfb x{"1920x1200x24"};
    if (x.name.empty()) GTEST_SKIP() << "no Xvfb";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
    // Bindings from an older start that kept them in the working folder:
    // player 1's Cross on Q.
    const std::string old_keys = "[player1]\ncross = Q\n";
    kxtest::write_text(home / "keybinds.ini", old_keys);
    const std::set<std::string> before = files_in(home);

    playerwin::Game game(program, x.name, {"--launcher", "--disc", disc.string()}, {}, true, home);
    playerwin::Player player(x.name);
    const Window launcher = player.find("Launcher");
    ASSERT_NE(launcher, 0u) << game.out();
    player.settled(launcher);
    player.click(launcher, kFilesPlayX, kFilesPlayY);
    ASSERT_TRUE(game.wait_for("tty: scene ready\n")) << game.out();
    player.close(player.find("kestrelix"));
    EXPECT_EQ(game.wait_exit(), 0) << game.out();

    EXPECT_EQ(files_in(home), before) << game.out();
    EXPECT_EQ(kxtest::read_text(home / "keybinds.ini"), old_keys);
    const std::set<std::string> beside = files_in(program);
    for (const char* name : {"keybinds.ini", "input.ini", "settings.toml", "psx_last_run_report.json"})
        EXPECT_EQ(beside.count(name), 1u) << name << " is not beside the program\n" << game.out();
    // The player's binding came along.
    const std::string keys = kxtest::read_text(program / "keybinds.ini");
    const size_t p1 = keys.find("[player1]");
    ASSERT_NE(p1, std::string::npos) << keys;
    const size_t cross = keys.find("cross", p1);
    ASSERT_NE(cross, std::string::npos) << keys;
    const std::string line = keys.substr(cross, keys.find('\n', cross) - cross);
    EXPECT_EQ(line.substr(line.find('=')).rfind("= Q", 0), 0u) << keys;
}

#endif

}  // namespace
