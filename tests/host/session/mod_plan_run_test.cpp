// A mod package that patches a guest program's RAM at boot, run through the
// program as a player runs it: a game.toml, a disc, and a mods folder beside
// the program. The guest prints the patched word; a guard that does not
// match the program's bytes is refused with its message and the program runs
// unpatched; with the package switched off the word is the original.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "mods/package.h"
#include "mods/selection/selection.h"
#include "tests/host/session/mod_package_fixture.h"

namespace fs = std::filesystem;

namespace {

// The marker the guest program puts before its word (little-endian 0x4B584D56).
const uint8_t kMarker[4] = {0x56, 0x4D, 0x58, 0x4B};

// The guest address of the printed word, from the executable's header and data.
uint32_t value_address(const std::vector<uint8_t>& exe) {
    uint32_t load = 0;
    std::memcpy(&load, exe.data() + 0x18, 4);
    for (size_t i = 2048; i + 8 <= exe.size(); i += 4)
        if (std::memcmp(exe.data() + i, kMarker, 4) == 0) return load + uint32_t(i - 2048) + 4;
    ADD_FAILURE() << "marker not found";
    return 0;
}

std::string hex32(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

struct Case {
    const char* name;
    const char* expected_guard;  // the package's guard bytes
    bool enabled;
    const char* printed;         // the guest's line
    const char* log;             // a line of the program's own log
};

}  // namespace

TEST(ModPlanRun, GuestSeesThePatchedWordOrTheOriginal) {
    const Case cases[] = {
        {"guard holds", "44332211", true, "mod value deadbeef\n", "kestrelix: applied mod plan "},
        {"guard mismatch", "44332299", true, "mod value 11223344\n",
         "(expected-byte guard failed; booting unmodified)"},
        {"package off", "44332211", false, "mod value 11223344\n", nullptr},
    };
    const std::vector<uint8_t> exe = kxtest::read_file(KX_MOD_VALUE_EXE);
    const uint32_t address = value_address(exe);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Install in(exe);
        const fs::path& mods = in.mods;
        write_value_package(mods, "[[patch]]\nfeature = \"value\"\ntarget = \"main_exe\"\naddress = " + hex32(address) +
                                      "\nexpected = \"" + c.expected_guard + "\"\nreplace = \"efbeadde\"\n");
        KestrelixV4::ModPackageManager manager(mods.string());
        std::string error;
        ASSERT_TRUE(manager.load_package_catalog(&error)) << error;
        ASSERT_TRUE(manager.catalog_problems.empty()) << manager.catalog_problems.front();
        ASSERT_TRUE(KestrelixV4::set_feature_enabled_checked(manager, "kx.value", "value", c.enabled, &error)) << error;
        ASSERT_TRUE(manager.write_mod_state(&error)) << error;

        const auto r = in.run();
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(kxtest::tty_lines(r.out).find(c.printed), std::string::npos) << r.out;
        if (c.log != nullptr) EXPECT_NE(r.out.find(c.log), std::string::npos) << r.out;
        if (!c.enabled) EXPECT_EQ(r.out.find("mod plan"), std::string::npos) << r.out;
        if (std::strcmp(c.name, "guard mismatch") == 0)
            EXPECT_NE(r.out.find("rejected at " + hex32(address + 3)), std::string::npos) << r.out;
    }
}

// A patch of the disc's bytes reaches the drive once the disc is mounted:
// the BIOS reads the program from the disc through it and the guest prints
// the patched word.
TEST(ModPlanRun, DiscPatchReachesTheDrive) {
    const std::vector<uint8_t> exe = kxtest::read_file(KX_MOD_VALUE_EXE);
    const Install in(exe);
    const std::vector<uint8_t> iso = kxtest::read_file(in.disc);
    size_t word = 0;
    for (size_t i = 0; i + 8 <= iso.size() && word == 0; i += 4)
        if (std::memcmp(iso.data() + i, kMarker, 4) == 0) word = i + 4;
    ASSERT_NE(word, 0u);
    write_value_package(in.mods, "[[patch]]\nfeature = \"value\"\ntarget = \"disc_user\"\noffset = " +
                                     std::to_string(word) + "\nexpected = \"44332211\"\nreplace = \"efbeadde\"\n");
    KestrelixV4::ModPackageManager manager(in.mods.string());
    std::string error;
    ASSERT_TRUE(manager.load_package_catalog(&error)) << error;
    ASSERT_TRUE(KestrelixV4::set_feature_enabled_checked(manager, "kx.value", "value", true, &error)) << error;
    ASSERT_TRUE(manager.write_mod_state(&error)) << error;
    const auto r = in.run();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(kxtest::tty_lines(r.out).find("mod value deadbeef\n"), std::string::npos) << r.out;
}

// A package that brings a derived disc (an xdelta3 patch of the stock image)
// is booted from the derived image: the program read from the disc is the
// package's, whose word differs.
TEST(ModPlanRun, DerivedDiscIsTheMountedOne) {
    if (std::system("command -v xdelta3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdelta3 is not installed";
    const std::vector<uint8_t> exe = kxtest::read_file(KX_MOD_VALUE_EXE);
    std::vector<uint8_t> changed = exe;
    const uint32_t at = value_address(exe) - [&] {
        uint32_t load = 0;
        std::memcpy(&load, exe.data() + 0x18, 4);
        return load;
    }() + 2048;
    const uint8_t word[4] = {0x0D, 0xF0, 0xFE, 0xCA};
    std::memcpy(changed.data() + at, word, 4);

    const Install in(exe);
    const fs::path derived = in.make_iso("derived_tree", "derived.iso", changed);
    const fs::path package = in.mods / "installed" / "kx.disc" / "1.0.0";
    fs::create_directories(package);
    auto enc = kxtest::run_command({"xdelta3", "-e", "-f", "-s", in.disc.string(), derived.string(),
                                    (package / "disc.vcdiff").string()},
                                   true);
    ASSERT_EQ(enc.status, 0) << enc.out;
    const auto sha = [](const fs::path& p) {
        return KestrelixV4::ModPackageManager::sha256_hex(kxtest::read_file(p));
    };
    kxtest::write_text(package / "manifest.toml",
                       "format_version = 4\nid = \"kx.disc\"\nversion = \"1.0.0\"\nname = \"Disc\"\n"
                       "[[target]]\ngame_id = \"KXMV-00001\"\n[[derived_disc]]\npatch = \"disc.vcdiff\"\n"
                       "patch_sha256 = \"" + sha(package / "disc.vcdiff") + "\"\noutput_size = " +
                           std::to_string(fs::file_size(derived)) + "\noutput_sha256 = \"" + sha(derived) + "\"\n");
    KestrelixV4::ModPackageManager manager(in.mods.string());
    std::string error;
    ASSERT_TRUE(manager.load_package_catalog(&error)) << error;
    ASSERT_TRUE(manager.catalog_problems.empty()) << manager.catalog_problems.front();
    ASSERT_TRUE(KestrelixV4::enable_mod_package(manager, "kx.disc", true, &error)) << error;
    ASSERT_TRUE(manager.write_mod_state(&error)) << error;

    const auto r = in.run({"KESTRELIX_XDELTA3=/usr/bin/xdelta3"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(kxtest::tty_lines(r.out).find("mod value cafef00d\n"), std::string::npos) << r.out;
}

// A player's own disc, started with --disc alone (no game.toml): a package
// applies when its target names the serial the disc's boot file carries,
// "*", or the SHA-256 of that boot program; one for another game or program
// takes no part, and the disc starts without it.
TEST(ModPlanRun, APlainDiscTakesPackagesByItsSerialOrItsProgram) {
    const std::vector<uint8_t> exe = kxtest::read_file(KX_MOD_VALUE_EXE);
    const uint32_t address = value_address(exe);
    const std::string exe_sha = KestrelixV4::ModPackageManager::sha256_hex(exe);
    const struct {
        const char* name;
        std::string target;
        bool applies;
    } cases[] = {
        {"serial", "game_id = \"SLUS-90002\"\n", true},
        {"any game", "game_id = \"*\"\n", true},
        {"its program", "game_id = \"*\"\nexe_sha256 = \"" + exe_sha + "\"\n", true},
        {"another game", "game_id = \"SLUS-00001\"\n", false},
        {"another program", "game_id = \"*\"\nexe_sha256 = \"" + std::string(64, '0') + "\"\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::TempDir dir;
        const fs::path tree = dir / "tree";
        fs::create_directories(tree);
        kxtest::write_text(tree / "SYSTEM.CNF", "BOOT = cdrom:\\SLUS_900.02;1\r\nTCB = 4\r\nSTACK = 801FFF00\r\n");
        kxtest::write_file(tree / "SLUS_900.02", exe);
        ASSERT_EQ(kxtest::run_command({"genisoimage", "-quiet", "-o", (dir / "own.iso").string(), tree.string()}, true)
                      .status,
                  0);
        const fs::path package = dir / "mods" / "installed" / "kx.plain" / "1.0.0";
        fs::create_directories(package);
        kxtest::write_text(package / "manifest.toml",
                           "format_version = 4\nid = \"kx.plain\"\nversion = \"1.0.0\"\nname = \"Plain\"\n[[target]]\n" +
                               c.target +
                               "[[feature]]\nid = \"value\"\nname = \"Value\"\n[[patch]]\nfeature = \"value\"\n"
                               "target = \"main_exe\"\naddress = " +
                               hex32(address) + "\nexpected = \"44332211\"\nreplace = \"efbeadde\"\n");
        kxtest::write_text(dir / "mods" / "state.toml", "format_version = 2\n[[feature]]\npackage_id = \"kx.plain\"\n"
                                                         "id = \"value\"\nenabled = true\n");
        const kxtest::RunResult r = kxtest::run_command(
            {"env", "-C", dir.path().string(), kxtest::program_in(dir.path(), KX_GAME_EXE), "--headless", "--disc",
             (dir / "own.iso").string()},
            true);
        if (c.applies) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_NE(kxtest::tty_lines(r.out).find("mod value deadbeef\n"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_NE(kxtest::tty_lines(r.out).find("mod value "), std::string::npos) << r.out;
            EXPECT_EQ(kxtest::tty_lines(r.out).find("mod value deadbeef\n"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("cannot launch with selected mods"), std::string::npos) << r.out;
        }
    }
}

// Widescreen on a player's own disc (no game.toml, so no widescreen sites):
// the 3D scene is squashed by the GTE and the picture stretched, not drawn
// native-wide into a pillarboxed 4:3 picture.
TEST(ModPlanRun, APlainDiscIsWidenedByProjection) {
    kxtest::TempDir dir;
    const fs::path tree = dir / "tree";
    fs::create_directories(tree);
    kxtest::write_text(tree / "SYSTEM.CNF", "BOOT = cdrom:\\SLUS_900.02;1\r\nTCB = 4\r\nSTACK = 801FFF00\r\n");
    kxtest::write_file(tree / "SLUS_900.02", kxtest::read_file(KX_MOD_VALUE_EXE));
    ASSERT_EQ(
        kxtest::run_command({"genisoimage", "-quiet", "-o", (dir / "own.iso").string(), tree.string()}, true).status,
        0);
    kxtest::write_text(dir / "settings.toml", "[video]\naspect_ratio = \"16:9\"\n");
    const kxtest::RunResult r = kxtest::run_command({"env", "-C", dir.path().string(),
                                                     kxtest::program_in(dir.path(), KX_GAME_EXE), "--headless",
                                                     "--verbose", "--disc", (dir / "own.iso").string()},
                                                    true);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("kestrelix: widescreen 16:9 (GTE X-squash + stretched present"), std::string::npos) << r.out;
}
