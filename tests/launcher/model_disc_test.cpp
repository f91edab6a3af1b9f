// The disc checks on real images made here from the hello guest program:
// a good dump, a wrong dump, a damaged image and a disc that is no
// PlayStation game.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/test_util.h"
#include "launcher/hello_disc.h"
#include "launcher/model/disc_checks.h"

namespace fs = std::filesystem;

// game.cue/game.bin/game.iso and a game.toml naming the good dump, made
// once for the suite.
class DiscChecks : public ::testing::Test {
protected:
    // Builds the images once, since every test can share them. An empty result from
    // make_hello_disc counts as success; anything else leaves made_ false, and SetUp then skips
    // each test instead of failing it.
    static void SetUpTestSuite() {
        dir_ = new kxtest::TempDir();
        made_ = kxtest::make_hello_disc(dir_->path()).empty();
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Runs before each test on a fresh fixture object, so a test may change config freely without
    // affecting the next one. The files under root() are shared, though, and must stay as they
    // were made.
    void SetUp() override {
        if (!made_) GTEST_SKIP() << "needs the hello guest program and genisoimage";
        config.config_path = (root() / "game.toml").string();
        config.game_id = "SLUS-12345";
    }
    // Valid only between SetUpTestSuite and TearDownTestSuite, because it dereferences dir_.
    static fs::path root() { return dir_->path(); }
    // A copy of the good image under another name, changed by f.
    template <typename F>
    std::string variant(const char* name, F f) {
        // Changes go to a copy so that game.bin stays good for the other tests. The new cue sheet
        // names the copy by its bare file name, which works because both sit in root(). f runs
        // last and gets the bin path, while the caller gets the cue path to check.
        const fs::path bin = root() / (std::string(name) + ".bin"), cue = root() / (std::string(name) + ".cue");
        fs::copy_file(root() / "game.bin", bin, fs::copy_options::overwrite_existing);
        kxtest::write_text(cue, "FILE \"" + bin.filename().string() + "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        f(bin);
        return cue.string();
    }
    // Expects a return of 1 even for discs that are turned down: the return value says that a
    // check took place, and the verdict carries its outcome. In these tests 1 is accepted, 2 is a
    // CRC warning and 3 is rejected.
    DiscIdentity check(const std::string& path) {
        DiscIdentity id{};
        EXPECT_EQ(check_launcher_disc(path.c_str(), config, &id), 1);
        return id;
    }
    DiscCheckConfig config;
    static kxtest::TempDir* dir_;
    static bool made_;
};
kxtest::TempDir* DiscChecks::dir_ = nullptr;
bool DiscChecks::made_ = false;

TEST_F(DiscChecks, GoodDumpIsAccepted) {
    const DiscIdentity id = check((root() / "game.cue").string());
    EXPECT_EQ(id.verdict, 1) << id.note;
    EXPECT_STREQ(id.serial, "SLUS-12345");
    EXPECT_STREQ(id.region, "NTSC-U");
    EXPECT_EQ(id.region_known, 1);
    EXPECT_EQ(id.netplay_ok, 1);
    EXPECT_EQ(id.regional_switch, 0);
    const DiscIdCheck c = check_disc_game_id((root() / "game.cue").string(), config);
    EXPECT_TRUE(c.readable && c.iso && c.id_ok);
}

TEST_F(DiscChecks, WrongDumpIsRejectedWithTheReason) {
    // The same game, one byte changed past the file system: not a known dump.
    const std::string cue = variant("changed", [](const fs::path& bin) {
        auto bytes = kxtest::read_file(bin);
        // XOR with 0xFF changes the byte whatever its value was, and the file keeps its size. The
        // offset lies in the last 2352-byte sector.
        bytes[bytes.size() - 100] ^= 0xFF;
        kxtest::write_file(bin, bytes);
    });
    const DiscIdentity id = check(cue);
    EXPECT_EQ(id.verdict, 3);
    EXPECT_EQ(id.netplay_ok, 0);
    EXPECT_EQ(std::string(id.note), "disc image " + cue + " does not match the known dumps of this game");
    EXPECT_STREQ(id.serial, "SLUS-12345");  // still read from the disc
}

TEST_F(DiscChecks, CrcWarningAndAcceptedImageList) {
    // Without the config path, game.toml and its known dump are not named to the check, so the CRC
    // and hash fields set below decide the verdict.
    config.config_path.clear();
    config.crc_required = true;
    config.crc = 0x12345678;
    EXPECT_EQ(check((root() / "game.cue").string()).verdict, 2);
    config.crc_required = false;
    // A SHA-256 in hex has 64 digits, so this two-digit entry can match no image.
    config.required_sha256 = {"00"};
    const DiscIdentity id = check((root() / "game.cue").string());
    EXPECT_EQ(id.verdict, 3);
    // rfind with position 0 succeeds only if the note starts with this text. The digest that
    // follows is left uncompared.
    EXPECT_EQ(std::string(id.note).rfind("Unsupported disc image. Use the verified original disc; apply changes through Mods. "
                                        "Disc SHA-256: ", 0), 0u);
}

TEST_F(DiscChecks, DamagedAndMissingImagesAreRejected) {
    // Four raw sectors are 9408 bytes. An ISO9660 volume descriptor sits at sector 16, so the cut
    // removes it along with the files.
    const std::string cue = variant("cut", [](const fs::path& bin) { fs::resize_file(bin, 2352 * 4); });
    DiscIdentity id = check(cue);
    EXPECT_EQ(id.verdict, 3);
    EXPECT_EQ(id.region_known, 0);
    EXPECT_STREQ(id.serial, "SLUS-12345");  // the expected ID when the disc gave none
    id = check((root() / "missing.cue").string());
    EXPECT_EQ(id.verdict, 3);
    const DiscIdCheck c = check_disc_game_id((root() / "missing.cue").string(), config);
    EXPECT_FALSE(c.readable);
    DiscIdentity none{};
    // An empty path means no check at all and returns 0, so this calls the function directly:
    // check() would fail on anything but 1.
    EXPECT_EQ(check_launcher_disc("", config, &none), 0);
}

TEST_F(DiscChecks, ADiscThatIsNoPlayStationGame) {
    // An ISO9660 data disc without a boot file.
    const fs::path tree = root() / "plain";
    fs::create_directories(tree);
    kxtest::write_text(tree / "README.TXT", "hello\n");
    const fs::path iso = root() / "plain.iso";
    ASSERT_EQ(kxtest::run_command({"genisoimage", "-quiet", "-o", iso.string(), "-V", "DATA", tree.string()}).status, 0);
    config.config_path.clear();
    const DiscIdentity id = check(iso.string());
    EXPECT_EQ(id.verdict, 3);
    // Known here although the disc is rejected, while the cut image above gives 0. The flag
    // therefore says nothing about acceptance.
    EXPECT_EQ(id.region_known, 1);
    const DiscIdCheck c = check_disc_game_id(iso.string(), config);
    EXPECT_TRUE(c.readable && c.iso);
    EXPECT_FALSE(c.id_ok);
    EXPECT_EQ(c.message, "The disc header is readable, but it does not contain the expected game ID SLUS-12345 in "
                         "the early disc metadata.");
}

TEST_F(DiscChecks, PerDiscIdsAndTheRegionalSelection) {
    config.config_path.clear();
    config.disc_ids = {{"OTHER.CUE", "SLUS-99999"}};
    // A table without this disc expects no ID: the ID check passes.
    EXPECT_EQ(disc_mount_override_for((root() / "game.cue").string(), config), "");
    EXPECT_TRUE(check_disc_game_id((root() / "game.cue").string(), config).id_ok);
    // The key now matches the image's file name, so SLUS-99999 replaces the expected ID. The disc
    // carries SLUS-12345, hence the rejection.
    config.disc_ids = {{"game.cue", "SLUS-99999"}};
    EXPECT_EQ(check((root() / "game.cue").string()).verdict, 3);
    // With the same disc and the same mismatching table, a selector that returns 1 turns the
    // rejection into an accepted regional switch.
    config.regional_select = [](const std::string&) { return 1; };
    const DiscIdentity id = check((root() / "game.cue").string());
    EXPECT_EQ(id.verdict, 1);
    EXPECT_EQ(id.regional_switch, 1);
    config.game_entered = true;  // not asked once the game runs
    EXPECT_EQ(check((root() / "game.cue").string()).regional_switch, 0);
}

TEST(StrTrimLower, Words) {
    // Spaces and tabs are stripped at both ends; the next case shows that text made of whitespace
    // alone gives an empty string.
    EXPECT_EQ(str_trim_lower("  KeyBoard\t"), "keyboard");
    EXPECT_EQ(str_trim_lower(" \t\n "), "");
}

// The probe option prints the check's one line and ends with status 0 only
// for an accepted disc with an ISO9660 header that no other build takes.
TEST_F(DiscChecks, LauncherDiscCheckLine) {
    const fs::path dir = root() / "probe";
    fs::create_directories(dir);
    // The program and the seeds file go beside game.toml, which names both by bare file name.
    fs::copy_file(std::getenv("KX_HELLO_EXE"), dir / "hello.exe", fs::copy_options::overwrite_existing);
    kxtest::write_text(dir / "x.seeds", "");
    const std::string known = kxtest::read_text(root() / "game.toml");
    // Reuses the good dump's description by cutting the text from [prepare_disc] up to [runtime].
    // This relies on both headers being present in game.toml, in that order.
    const std::string prepare = known.substr(known.find("[prepare_disc]"), known.find("[runtime]") - known.find("[prepare_disc]"));
    const std::string changed = variant("probe_changed", [](const fs::path& bin) {
        auto bytes = kxtest::read_file(bin);
        bytes[bytes.size() - 100] ^= 0xFF;
        kxtest::write_file(bin, bytes);
    });
    const struct {
        std::string disc, extra;
        int verdict, status;
    } cases[] = {
        {(root() / "game.cue").string(), "", 1, 0},
        {changed, "", 3, 1},
        {(root() / "game.cue").string(), "disc_crc = \"0x12345678\"\n", 2, 1},
    };
    for (const auto& c : cases) {
        // The config is rewritten for each case. c.extra has to come before the next section
        // header, so that disc_crc still belongs to [game].
        kxtest::write_text(dir / "game.toml",
                           "[game]\nname = \"Test game\"\nid = \"SLUS-12345\"\nexe = \"hello.exe\"\n"
                           "load_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n"
                           "stack_base = \"0x801FFF00\"\n" + c.extra + "\n" + prepare + "[recompiler]\nseeds = \"x.seeds\"\n");
        // The relative game.toml argument needs this working directory. The guard lives for one
        // pass of the loop.
        kxtest::ScopedCwd cwd(dir);
        const kxtest::RunResult r = kxtest::run_command(
            {KX_GAME_EXE, "--headless", "--game", "game.toml", "--disc", c.disc, "--launcher-disc-check"});
        // For the third case the line holds verdict=2 and crc_required=1, since its extra text
        // sets a CRC. The warning ends with status 1, just as the rejection does.
        const std::string line = "launcher-disc-check expected=SLUS-12345 serial=SLUS-12345 verdict=" +
                                 std::to_string(c.verdict) + " iso=1 handoff=0 crc_required=" +
                                 (c.extra.empty() ? "0" : "1") + " config=game.toml\n";
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
        EXPECT_EQ(r.status, c.status) << c.disc;
    }
}
