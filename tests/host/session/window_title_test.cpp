// The game window's title: what the player or game.toml asked for, else the
// game's name with the product's (from game.toml, or the disc's volume label
// and serial), else the product's alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/test_util.h"
#include "host/session/session.h"
#include "host/startup/startup_config.h"

namespace fs = std::filesystem;

namespace {

// An ISO with the given volume label whose SYSTEM.CNF boots `boot`.
std::string make_disc(const kxtest::TempDir& dir, const std::string& label, const std::string& boot) {
    const fs::path tree = dir / ("tree_" + label);
    fs::create_directories(tree);
    kxtest::write_text(tree / "SYSTEM.CNF", "BOOT = cdrom:\\" + boot + ";1\r\n");
    kxtest::write_text(tree / boot, "x");
    const fs::path iso = dir / (label + ".iso");
    std::vector<std::string> cmd = {"genisoimage", "-quiet", "-o", iso.string()};
    if (!label.empty()) cmd.insert(cmd.end(), {"-V", label});
    cmd.push_back(tree.string());
    const auto r = kxtest::run_command(cmd, true);
    EXPECT_EQ(r.status, 0) << r.out;
    return iso.string();
}

}  // namespace

TEST(WindowTitle, NamesTheGameOrTheProduct) {
    kxtest::TempDir dir;
    const std::string labelled = make_disc(dir, "CRASH", "SCUS_949.00");
    const std::string unlabelled = make_disc(dir, "", "SLES_123.45");
    RunOptions none, asked, titled;
    asked.window_title = "My Window";
    titled.game_loaded = true;
    titled.game.name = "Demo Racer";
    const struct {
        const RunOptions& run;
        std::string disc, title;
    } cases[] = {
        {none, "", "kestrelix"},
        {asked, labelled, "My Window"},
        {titled, labelled, "Demo Racer - kestrelix"},
        {none, labelled, "CRASH (SCUS-94900) - kestrelix"},
        // Without -V genisoimage writes its own default label.
        {none, unlabelled, "CDROM (SLES-12345) - kestrelix"},
        {none, (dir / "missing.iso").string(), "kestrelix"},
    };
    for (const auto& c : cases) EXPECT_EQ(game_window_title(c.run, c.disc), c.title) << c.disc;
}
