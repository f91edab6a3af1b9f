// Which disc starts, as a player chooses it on an Xvfb of the test's own with
// real clicks (xdotool): a disc picked with Browse For Disc is the one PLAY
// starts (also when the command line named another), the next start's
// launcher still has it, and "Skip launcher on boot" starts it straight
// away, or, with no disc chosen yet, opens the launcher and says why.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/player_window.h"

namespace {

#if defined(KX_PLAYER_SCENE_EXE) && defined(KX_MOD_VALUE_EXE)

namespace fs = std::filesystem;

// The dashboard's Browse For Disc and PLAY in the launcher's 1100 x 880 window.
constexpr int kDashBrowseX = 223, kDashBrowseY = 627, kDashPlayX = 970, kDashPlayY = 818;

class PlayerDiscChoice : public ::testing::Test {
protected:
    void SetUp() override {
        if (x.name.empty()) GTEST_SKIP() << "no Xvfb";
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
        // Two games: the scene, and a program that prints a word.
        scene = playerwin::make_disc(dir.path(), "scene", kxtest::read_file(KX_PLAYER_SCENE_EXE));
        other = playerwin::make_disc(dir.path(), "other", kxtest::read_file(KX_MOD_VALUE_EXE));
        ASSERT_FALSE(scene.empty());
        ASSERT_FALSE(other.empty());
        // The desktop's file dialog: a stand-in zenity answering with the
        // other disc.
        const fs::path bin = dir / "bin";
        fs::create_directory(bin);
        kxtest::write_text(bin / "zenity", "#!/bin/sh\necho '" + other.string() + "'\n");
        fs::permissions(bin / "zenity", fs::perms::owner_all);
        path = "PATH=" + bin.string() + ":" + (std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin");
    }
    // One start in `folder` (the program's own copy there, so what it keeps
    // beside itself is the test's), the clicks, and the game it starts.
    std::string run(const fs::path& folder, const std::vector<std::string>& args, const std::vector<std::pair<int, int>>& clicks,
                    const char* expect, const char* shot) {
        fs::remove(folder / "kestrelix-game");  // the last start's copy
        playerwin::Game game(folder, x.name, args, {path}, true);
        playerwin::Player player(x.name);
        if (!clicks.empty()) {
            const Window launcher = player.find("Launcher");
            EXPECT_NE(launcher, 0u) << game.out();
            if (launcher == 0) return game.out();
            player.settled(launcher).save(folder / shot);
            for (size_t i = 0; i + 1 < clicks.size(); ++i)
                player.click_and_wait(launcher, clicks[i].first, clicks[i].second);
            player.click(launcher, clicks.back().first, clicks.back().second);
        }
        EXPECT_TRUE(game.wait_for(expect)) << game.out();
        const std::string out = game.out();
        player.close(player.find("kestrelix"));
        EXPECT_EQ(game.wait_exit(), 0) << game.out();
        return out;
    }

    playerwin::Xvfb x{"1920x1200x24"};
    kxtest::TempDir dir;
    fs::path scene, other;
    std::string path;
};

TEST_F(PlayerDiscChoice, ThePickedDiscStartsAndIsKeptForTheNextStart) {
    // The command line names the scene; the player picks the other disc.
    std::string out = run(dir.path(), {"--launcher", "--disc", scene.string()}, {{kDashBrowseX, kDashBrowseY}, {kDashPlayX, kDashPlayY}},
                          "tty: mod value", "disc_dashboard.png");
    EXPECT_EQ(out.find("tty: scene"), std::string::npos) << out;
    // The next start's launcher has it: PLAY alone starts it.
    out = run(dir.path(), {"--launcher"}, {{kDashPlayX, kDashPlayY}}, "tty: mod value", "disc_next.png");
    EXPECT_EQ(out.find("tty: scene"), std::string::npos) << out;
    // With "Skip launcher on boot" it starts without the launcher.
    std::string settings = kxtest::read_text(dir / "settings.toml");
    const size_t at = settings.find("skip_launcher");
    ASSERT_NE(at, std::string::npos) << settings;
    const size_t end = settings.find('\n', at);
    settings.replace(at, end - at, "skip_launcher = true");
    kxtest::write_text(dir / "settings.toml", settings);
    out = run(dir.path(), {}, {}, "tty: mod value", "");
    EXPECT_NE(out.find("kestrelix: launcher skipped (Skip launcher on boot): starting " + other.string()),
              std::string::npos)
        << out;
}

TEST_F(PlayerDiscChoice, SkippingWithoutAChosenDiscOpensTheLauncherWithALine) {
    kxtest::TempDir fresh;
    kxtest::write_text(fresh / "settings.toml", "[launcher]\nskip_launcher = true\n");
    playerwin::Game game(fresh.path(), x.name, {}, {path}, true);
    playerwin::Player player(x.name);
    const Window launcher = player.find("Launcher");
    ASSERT_NE(launcher, 0u) << game.out();
    player.settled(launcher).save(fresh / "skip_without_disc.png");
    EXPECT_NE(game.out().find("kestrelix: Skip launcher on boot is on, but no disc has been chosen yet: pick a disc "
                              "and press PLAY.\n"),
              std::string::npos)
        << game.out();
    EXPECT_EQ(game.out().find("kxdemo"), std::string::npos) << game.out();
    player.close(launcher);
    EXPECT_EQ(game.wait_exit(), 0) << game.out();
}

#endif

}  // namespace
