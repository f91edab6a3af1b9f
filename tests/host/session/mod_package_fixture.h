// The mod package the session's mod tests install: "kx.value" 1.0.0 for the
// game KXMV-00001 with its feature "value", written into <mods>/installed
// with `tables` (options, patches) after the feature; and the game those
// packages are for, installed beside the program.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_util.h"

inline void write_value_package(const std::filesystem::path& mods, const std::string& tables) {
    const std::filesystem::path package = mods / "installed" / "kx.value" / "1.0.0";
    std::filesystem::create_directories(package);
    kxtest::write_text(package / "manifest.toml",
                       "format_version = 4\nid = \"kx.value\"\nversion = \"1.0.0\"\nname = \"Value\"\n"
                       "[[target]]\ngame_id = \"KXMV-00001\"\n[[feature]]\nid = \"value\"\nname = \"Value\"\n" +
                           tables);
}

// A disc holding `exe` as its boot program (its volume named with the game's
// id, which the disc check looks for), the game.toml that names it, and the
// mods folder beside the program.
struct Install {
    kxtest::TempDir dir;
    std::filesystem::path disc, mods;

    explicit Install(const std::vector<uint8_t>& exe) {
        disc = make_iso("tree", "game.iso", exe);
        kxtest::write_file(dir.path() / "PROG.EXE", exe);
        kxtest::write_text(dir.path() / "game.toml",
                           "[game]\nname = \"Mod value\"\nid = \"KXMV-00001\"\nexe = \"PROG.EXE\"\n[recompiler]\n");
        mods = dir.path() / "mods";
    }
    std::filesystem::path make_iso(const char* folder, const char* name, const std::vector<uint8_t>& exe) const {
        const std::filesystem::path tree = dir.path() / folder;
        std::filesystem::create_directories(tree);
        kxtest::write_text(tree / "SYSTEM.CNF", "BOOT = cdrom:\\PROG.EXE;1\r\nTCB = 4\r\nSTACK = 801FFF00\r\n");
        kxtest::write_file(tree / "PROG.EXE", exe);
        const std::filesystem::path iso = dir.path() / name;
        auto r = kxtest::run_command({"genisoimage", "-quiet", "-V", "KXMV-00001", "-o", iso.string(), tree.string()},
                                     true);
        EXPECT_EQ(r.status, 0) << r.out;
        return iso;
    }
    // `front_end`: the options that choose how the game is shown (headless
    // by default).
    kxtest::RunResult run(std::vector<std::string> env = {},
                          const std::vector<std::string>& front_end = {"--headless"}) const {
        kxtest::ScopedCwd cwd(dir.path());
        std::vector<std::string> argv = {kxtest::program_in(dir.path(), KX_GAME_EXE)};
        argv.insert(argv.end(), front_end.begin(), front_end.end());
        argv.insert(argv.end(), {"--game", "game.toml", "--disc", disc.string()});
        return kxtest::run_command(argv, true, env);
    }
};
