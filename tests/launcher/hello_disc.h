// Discs made from the hello guest program by the generator's own test
// helper (tests/recompiler/game_disc.py), for the launcher's tests that run
// the real generator or the real disc checks.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/test_util.h"
#include "launcher/scoped_env.h"

namespace kxtest {

// game.cue/game.bin/game.iso and a game.toml in `folder`; `known` is the
// Python expression of the dump game.toml lists (by default the disc's own).
// Returns why the disc could not be made, or an empty string.
inline std::string make_hello_disc(const std::filesystem::path& folder, const std::string& known = "d['known']") {
    const char* hello = std::getenv("KX_HELLO_EXE");
    if (hello == nullptr || !std::filesystem::exists(hello)) return "needs the hello guest program";
    const std::string make =
        "import sys; sys.path.insert(0, sys.argv[1]);"
        "from tests.recompiler.game_disc import make_disc, write_game_toml;"
        "d = make_disc(sys.argv[2], sys.argv[3]); write_game_toml(sys.argv[3], " + known + ")";
    const RunResult made = run_command({"python3", "-B", "-c", make, KX_SOURCE_DIR, hello, folder.string()}, true);
    return made.status == 0 ? std::string() : "cannot make the disc (genisoimage?): " + made.out;
}

// A project tree the real generator runs in: the hello disc and its
// game.toml in `root`, the generator's folders linked in, and the
// environment pointing at it (and nowhere else) for as long as `env` lives.
inline std::string make_generator_project(const std::filesystem::path& root, ScopedEnv& env) {
    for (const char* v : {"KESTRELIX_BUILD_DIR", "KESTRELIX_FORCE_SETUP", "TOLVANE_PYTHON", "PYTHON"}) env.unset(v);
    std::filesystem::create_directories(root);
    const std::string why = make_hello_disc(root);
    if (!why.empty()) return why;
    const std::filesystem::path source(KX_SOURCE_DIR);
    std::filesystem::create_directory_symlink(source / "kestrelix", root / "kestrelix");
    std::filesystem::create_directory_symlink(source / "recompiler", root / "recompiler");
    env.set("KESTRELIX_PROJECT_ROOT", root.string());
    return {};
}

}  // namespace kxtest
