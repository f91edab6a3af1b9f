// The disc a run starts with: the one named on the command line (alone), the
// configured one (a relative name found beside the program), the one
// disc.cfg remembers; each checked against the game's acceptance lists and
// its game ID, with the player's warnings (on standard error when headless).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_util.h"
#include "host/session/host_state.h"
#include "launcher/model/bios_choice.h"
#include "launcher/model/disc_checks.h"
#include "launcher/model/disc_selection.h"
#include "launcher/model/setup_host.h"

namespace fs = std::filesystem;

namespace {

// An ISO9660 image whose SYSTEM.CNF boots `program` (its name carries the
// serial when it is one).
fs::path make_disc(const fs::path& dir, const std::string& name, const std::string& program) {
    const fs::path tree = dir / (name + ".tree");
    fs::create_directories(tree);
    kxtest::write_text(tree / "SYSTEM.CNF", "BOOT = cdrom:\\" + program + ";1\r\n");
    kxtest::write_text(tree / program, std::string(4096, 'x'));
    const fs::path iso = dir / name;
    const auto r = kxtest::run_command({"genisoimage", "-quiet", "-o", iso.string(), tree.string()}, true);
    EXPECT_EQ(r.status, 0) << r.out;
    return iso;
}

class DiscChoice : public ::testing::Test {
protected:
    void SetUp() override {
        saved_headless_ = headless;
        headless = true;
        launcher_disc_check_config() = DiscCheckConfig{};
        required_disc_sha256().clear();
        required_disc_fps().clear();
        bios_choice_state().game_title = "Test Game";
        good = make_disc(dir.path(), "good.iso", "SLUS_000.01");
        anonymous = make_disc(dir.path(), "other.iso", "PROG.EXE");
    }
    void TearDown() override {
        headless = saved_headless_;
        required_disc_sha256().clear();
        required_disc_fps().clear();
    }
    // The choice and what the player was told.
    std::pair<std::string, std::string> choose(const std::string& configured, const char* named) {
        testing::internal::CaptureStderr();
        const std::string disc = select_disc_image(configured, named, "SLUS-00001", argv0.c_str());
        return {disc, testing::internal::GetCapturedStderr()};
    }
    kxtest::TempDir dir;
    fs::path good, anonymous;
    const std::string argv0 = (dir / "kestrelix-game").string();
    bool saved_headless_ = false;
};

TEST_F(DiscChoice, NamedConfiguredRememberedOrNone) {
    const std::string missing = (dir / "gone.iso").string();
    const std::string warning = "Disc Image Warning: ";
    const std::string anyway = "This may be the wrong game or a corrupt image. The runtime will try to run it anyway.";
    const std::string not_found = "Disc Image Not Found: ";
    const std::string prompt = "kestrelix: headless \xe2\x80\x94 cannot prompt for 'Select Test Game disc image "
                               "(.cue / .bin / .img / .iso / .car / .chd)'.\n";
    const struct {
        const char* what;
        std::string configured;
        std::string named;
        std::string remembered;  // disc.cfg beside the program
        std::string chosen;
        std::string told;  // a part of what the player is told, or "" for nothing
    } cases[] = {
        {"named, the game's", "", good.string(), "", good.string(), ""},
        {"named without the game's id: warned, taken", "", anonymous.string(), "", anonymous.string(),
         warning + "The disc header is readable, but it does not contain the expected game ID SLUS-00001"},
        {"named and missing: nothing else is tried", good.string(), missing, "good.iso", "",
         not_found + "Could not open the disc image or its CUE-referenced BIN file."},
        {"configured, relative, beside the program", "good.iso", "", "", good.string(), ""},
        {"configured missing, disc.cfg remembers", missing, "", "good.iso", good.string(), ""},
        {"none: the prompt", "", "", "", "", prompt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir / "disc.cfg");
        if (!c.remembered.empty()) kxtest::write_text(dir / "disc.cfg", c.remembered + "\n");
        const auto [disc, told] = choose(c.configured, c.named.empty() ? nullptr : c.named.c_str());
        EXPECT_EQ(fs::path(disc).lexically_normal(), fs::path(c.chosen).lexically_normal());
        if (c.told.empty())
            EXPECT_EQ(told, "");
        else
            EXPECT_NE(told.find(c.told), std::string::npos) << told;
        if (c.told.rfind(warning, 0) == 0) {
            EXPECT_NE(told.find(anyway), std::string::npos) << told;
        }
        if (c.told.rfind(not_found, 0) == 0) {
            EXPECT_NE(told.find("\n\nSelected path:\n" + missing), std::string::npos);
        }
    }
}

// The acceptance lists: a track layout the game does not list refuses the
// disc (named, it is the only one tried), with the reason.
TEST_F(DiscChoice, TheAcceptanceListsRefuseOtherLayouts) {
    std::string error;
    EXPECT_TRUE(check_disc_layout(good.string(), error)) << error;
    required_disc_fps().push_back("not-this-layout");
    EXPECT_FALSE(check_disc_layout(good.string(), error));
    EXPECT_EQ(error, "Unsupported disc layout. Use the original disc and track layout; apply changes through Mods.");
    const auto [disc, told] = choose("", good.c_str());
    EXPECT_EQ(disc, "");
    EXPECT_EQ(told, "kestrelix: " + error + "\n");
}

}  // namespace
