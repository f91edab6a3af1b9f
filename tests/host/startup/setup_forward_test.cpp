// The setup host's start-up steps as the program runs them: the self-check
// report of a project tree made here and its exit status, forwarding to a
// product build that exists (and not when that is switched off or the setup
// forced); and the relaunch after a rebuild, which hands the disc and the
// BIOS on in disc.cfg and bios.cfg and replaces the process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "host/session/host_state.h"
#include "host/startup/launcher_handoff.h"
#include "host/startup/startup_config.h"
#include "launcher/model/build_host.h"
#include "launcher/model/host_config.h"
#include "launcher/model/setup_forward.h"

namespace fs = std::filesystem;

namespace {

// A project tree: game.toml, the generator script, the open BIOS's build
// file (its backends come from there) and, with `sources`, the game's
// generated dispatch source.
void make_project(const fs::path& root, bool sources, const std::string& toml = "[game]\nid = \"SLUS-00001\"\n") {
    fs::create_directories(root / "kestrelix");
    fs::create_directories(root / "guest" / "bios");
    kxtest::write_text(root / "game.toml", toml);
    kxtest::write_text(root / "kestrelix" / "kestrelix_cli.py", "");
    kxtest::write_text(root / "guest" / "bios" / "bios.cmake", "");
    if (sources) {
        fs::create_directories(root / "generated");
        kxtest::write_text(root / "generated" / "kestrelix_game_dispatch.c", "");
    }
}

// The environment of a machine without a portable toolchain or any of the
// pipeline's own switches, for a project at `root`.
std::vector<std::string> project_env(const fs::path& home, const fs::path& root) {
    std::vector<std::string> env = {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "share").string(),
                                    "KESTRELIX_PROJECT_ROOT=" + root.string()};
    for (const char* v : {"TOLVANE_TOOLCHAIN_DIR", "KESTRELIX_TOOLCHAIN_DIR", "TOOLCHAIN_DIR", "ZYQ_TOOLCHAIN_DIR",
                          "TOLVANE_TOOLCHAIN_CACHE", "TOLVANE_DATA_HOME", "KESTRELIX_FORCE_SETUP",
                          "KESTRELIX_NO_FORWARD", "KESTRELIX_BUILD_DIR", "APPIMAGE"})
        env.push_back(std::string(v) + "=");
    return env;
}

// A stand-in product: a script that writes its working directory and its
// arguments, one a line, into "<itself>.ran".
void make_product(const fs::path& path) {
    fs::create_directories(path.parent_path());
    kxtest::write_text(path, "#!/bin/sh\necho \"$PWD\" > \"$0.ran\"\nfor a in \"$@\"; do echo \"$a\" >> \"$0.ran\"; done\n");
    fs::permissions(path, fs::perms::owner_all);
}

TEST(SetupSelfCheck, ReportsTheProjectAndExitsByItsSources) {
    kxtest::TempDir dir;
    const fs::path root = dir / "my \"game\"";
    const std::string toml = "[runtime]\noverlay_cache = true\n  overlay_cache_dir = \"x\"\n\toverlay_cache=false\n";
    for (bool sources : {true, false}) {
        SCOPED_TRACE(sources);
        fs::remove_all(root);
        make_project(root, sources, toml);
        kxtest::ScopedCwd cwd{dir.path()};
        const kxtest::RunResult r =
            kxtest::run_command({KX_GAME_EXE, "--setup-selfcheck"}, false, project_env(dir.path(), root));
        const std::string yes = sources ? "true" : "false", no = sources ? "false" : "true";
        EXPECT_EQ(r.out, "{\n"
                         "  \"display_name\": \"kestrelix\",\n"
                         "  \"project_root\": \"" + dir.path().string() + "/my \\\"game\\\"\",\n"
                         "  \"expected_bios_stem\": \"SCPH1001\",\n"
                         "  \"expected_bios_id\": \"SCPH-1001\",\n"
                         "  \"expected_bios_crc32\": \"0x37157331\",\n"
                         "  \"game_dispatch\": \"generated/kestrelix_game_dispatch.c\",\n"
                         "  \"game_dispatch_present\": " + yes + ",\n"
                         "  \"bios_backends_present\": true,\n"
                         "  \"sources_missing\": " + no + ",\n"
                         "  \"overlay_cache_configured\": false,\n"
                         "  \"toolchain_ready\": false,\n"
                         "  \"toolchain_note\": \"\"\n"
                         "}\n");
        EXPECT_EQ(r.status, sources ? 0 : 2);
    }
    // The last overlay_cache line decides.
    make_project(root, true, "overlay_cache = false\noverlay_cache = true\n");
    const kxtest::RunResult r = kxtest::run_command({KX_GAME_EXE, "--setup-selfcheck"}, false,
                                                    project_env(dir.path(), root));
    EXPECT_NE(r.out.find("\"overlay_cache_configured\": true,"), std::string::npos) << r.out;
}

// The setup program steps aside for the product build once it exists: the
// product runs from the project root with the same arguments and
// "--launcher" (once). Switched off, forced setup, or no product: the setup
// host goes on.
TEST(SetupForward, ReplacesTheProcessWithTheProductBuild) {
    kxtest::TempDir dir;
    const fs::path root = dir / "project";
    make_project(root, true);
    const fs::path product = dir / "out" / "kestrelix-game";
    make_product(product);
    const fs::path ran = product.string() + ".ran";
    fs::create_directories(dir / "elsewhere");
    kxtest::ScopedCwd cwd{dir / "elsewhere"};
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* setting;
        const char* forwarded;  // the product's record, or null when the setup host went on
    } cases[] = {
        {"a disc named", {"--disc", "x.cue"}, "", "--disc\nx.cue\n--launcher\n"},
        {"--launcher given", {"--launcher", "--headless"}, "", "--launcher\n--headless\n"},
        {"switched off", {"--headless", "--bios", "gone.bin"}, "KESTRELIX_NO_FORWARD=1", nullptr},
        {"not switched off by 0", {"--headless"}, "KESTRELIX_NO_FORWARD=0", "--headless\n--launcher\n"},
        {"setup forced", {"--headless", "--bios", "gone.bin"}, "KESTRELIX_FORCE_SETUP=yes", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(ran);
        std::vector<std::string> env = project_env(dir.path(), root);
        env.push_back("KESTRELIX_BUILD_DIR=" + (dir / "out").string());
        if (*c.setting != 0) env.push_back(c.setting);
        std::vector<std::string> argv = {KX_GAME_EXE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const kxtest::RunResult r = kxtest::run_command(argv, true, env);
        if (c.forwarded == nullptr) {
            EXPECT_FALSE(fs::exists(ran)) << r.out;
            EXPECT_EQ(r.out.find("forwarding"), std::string::npos) << r.out;
            continue;
        }
        EXPECT_NE(r.out.find("kestrelix-codegen: setup host forwarding to product build:\n  " + product.string() + "\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(kxtest::read_text(ran), root.string() + "\n" + c.forwarded);
    }
    // Without the product there is nothing to step aside for.
    fs::remove(product);
    std::vector<std::string> env = project_env(dir.path(), root);
    env.push_back("KESTRELIX_BUILD_DIR=" + (dir / "out").string());
    const kxtest::RunResult r = kxtest::run_command({KX_GAME_EXE, "--headless", "--bios", "gone.bin"}, true, env);
    EXPECT_EQ(r.out.find("forwarding"), std::string::npos) << r.out;
}

// Runs fn in a child process and gives its exit status (fn is expected to
// end the process itself).
int in_child(const std::function<void()>& fn) {
    const pid_t pid = fork();
    if (pid == 0) {
        fn();
        _exit(99);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// After a rebuild the process is replaced by the rebuilt product, started
// from the project root with "--launcher"; the disc and the BIOS it is to
// start with are in disc.cfg and bios.cfg beside it and in the project root
// first (the working folder is left alone). A BIOS pick of OpenBIOS removes
// bios.cfg.
TEST(Relaunch, HandsTheChoicesOnAndStartsTheProduct) {
    kxtest::TempDir dir;
    const fs::path root = dir / "project", cwd = dir / "work", product = dir / "out" / "kestrelix-game";
    make_project(root, true);
    fs::create_directories(cwd);
    make_product(product);
    const fs::path bios = dir / "SCPH1001.BIN";
    kxtest::write_text(bios, "bios");
    const std::vector<fs::path> places = {product.parent_path(), cwd, root};
    const struct {
        const char* what;
        const char* disc;
        bool openbios;
        const char* disc_cfg;  // in every place, or null when absent
        bool bios_cfg;
    } cases[] = {
        {"a disc and a staged BIOS", "/discs/game.cue", false, "/discs/game.cue\n", true},
        {"OpenBIOS picked, no disc", "", true, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const fs::path& p : places) {
            fs::remove(p / "disc.cfg");
            kxtest::write_text(p / "bios.cfg", "old.bin\n");
        }
        fs::remove(product.string() + ".ran");
        const int status = in_child([&] {
            fs::current_path(cwd);
            BuildPipelineState& s = build_pipeline();
            s = BuildPipelineState{};
            std::snprintf(s.project_root, sizeof s.project_root, "%s", root.c_str());
            std::snprintf(s.product_exe_path, sizeof s.product_exe_path, "%s", product.c_str());
            std::snprintf(s.staged_bios, sizeof s.staged_bios, "%s", c.openbios ? "" : bios.c_str());
            s.bios_pick_made = c.openbios;
            relaunch_product_to(product.c_str(), c.disc);
        });
        EXPECT_EQ(status, 0) << "the product ran in place of the process";
        EXPECT_EQ(kxtest::read_text(product.string() + ".ran"), root.string() + "\n--launcher\n");
        // The working folder is the player's: what it held stays.
        EXPECT_FALSE(fs::exists(cwd / "disc.cfg"));
        EXPECT_EQ(kxtest::read_text(cwd / "bios.cfg"), "old.bin\n");
        for (const fs::path& p : {product.parent_path(), root}) {
            SCOPED_TRACE(p.string());
            if (c.disc_cfg != nullptr)
                EXPECT_EQ(kxtest::read_text(p / "disc.cfg"), c.disc_cfg);
            else
                EXPECT_FALSE(fs::exists(p / "disc.cfg"));
            if (c.bios_cfg)
                EXPECT_EQ(kxtest::read_text(p / "bios.cfg"), fs::canonical(bios).string() + "\n");
            else
                EXPECT_FALSE(fs::exists(p / "bios.cfg"));
        }
    }
    // A target that cannot start, and no recorded target at all: status 1.
    EXPECT_EQ(in_child([&] {
                  fs::current_path(cwd);
                  build_pipeline() = BuildPipelineState{};
                  relaunch_product_to((dir / "missing").c_str(), "");
              }),
              1);
    EXPECT_EQ(in_child([&] {
                  fs::current_path(cwd);
                  relaunch_product("");
              }),
              1);
}

// The launcher's relaunch result hands the run's disc on (its own choice
// when it made one) and starts nothing else.
TEST(Relaunch, LauncherResultAsksForTheRelaunch) {
    RunOptions run;
    run.disc_path = "/discs/configured.cue";
    const LauncherRunChoices choices{};
    EXPECT_EQ(take_launcher_result(3, run, choices, ""), kLauncherRelaunch);
    EXPECT_EQ(run.disc_path, "/discs/configured.cue");
    EXPECT_EQ(take_launcher_result(3, run, choices, "/discs/chosen.cue"), kLauncherRelaunch);
    EXPECT_EQ(run.disc_path, "/discs/chosen.cue");
}

}  // namespace
