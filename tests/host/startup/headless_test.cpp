// kestrelix-game started as a user starts it: a copy of the program in a
// fresh folder (so nothing beside it but what the test puts there), run from
// that folder with --headless, its standard output and error read as one
// stream. Each case checks the exact lines and the exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/test_util.h"
#include "config/shared/checksum.h"

namespace fs = std::filesystem;

namespace {

struct GameRun {
    int status = -1;
    std::string out;
};

// A user id the program runs as (0: the test's own), for a run as a normal
// user when the tests run as root, whom no file mode stops.
uid_t run_as = 0;

// Runs the copied program in dir with args, from dir unless cwd is given; when
// signal_on is not empty, sends sig once that text has appeared in the output.
GameRun run_game(const fs::path& dir, const std::vector<std::string>& args, const std::vector<std::string>& env = {},
             const std::string& signal_on = {}, int sig = 0, const fs::path& cwd = {}) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 1);
        dup2(pipefd[1], 2);
        close(pipefd[0]);
        close(pipefd[1]);
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        if (run_as != 0 && (setgid(run_as) != 0 || setuid(run_as) != 0)) _exit(125);
        if (chdir(cwd.empty() ? dir.c_str() : cwd.c_str()) != 0) _exit(126);
        for (const char* v : {"PSX_HEADLESS", "PSX_HIDDEN_WINDOW", "PSX_NO_LAUNCHER", "PSX_GAME_MODE", "APPIMAGE",
                              "PSX_EXIT_HALT", "DISPLAY", "WAYLAND_DISPLAY"})
            unsetenv(v);
        for (const std::string& kv : env) putenv(const_cast<char*>(kv.c_str()));
        std::vector<std::string> all = {(dir / "kestrelix-game").string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipefd[1]);
    GameRun r;
    char buf[4096];
    bool sent = signal_on.empty();
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) {
        r.out.append(buf, static_cast<size_t>(n));
        if (!sent && r.out.find(signal_on) != std::string::npos) {
            kill(pid, sig);
            sent = true;
        }
    }
    close(pipefd[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    // The build identity changes with every commit.
    r.out = std::regex_replace(r.out, std::regex("identity=[0-9a-f]{64}"), "identity=ID");
    return r;
}

// One text field of the last-run report ("reason", "exit_origin").
std::string report_field(const fs::path& report, const std::string& key) {
    const std::string text = kxtest::read_text(report);
    const std::string pattern = "\n  \"" + key + "\": \"";
    const size_t at = text.find(pattern);
    if (at == std::string::npos) return "<absent>";
    const size_t start = at + pattern.size();
    return text.substr(start, text.find('"', start) - start);
}

// A game.toml that names its executable's layout in full (the EXE itself is
// not needed to read it).
const std::string kGameSection =
    "[game]\nname = \"Demo\"\nid = \"SLUS-00001\"\nexe = \"demo.exe\"\nload_address = \"0x80010000\"\n"
    "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n"
    "[recompiler]\nseeds = \"demo.seeds\"\n";

// The start-up's own lines, printed with --verbose only.
const std::string kVerboseStart =
    "kestrelix: main() entered\n"
    "kestrelix: execution=ENHANCED identity=ID\n";

class Headless : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(KX_GAME_EXE, dir / "kestrelix-game");
        fs::permissions(dir / "kestrelix-game", fs::perms::owner_all);
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    // The built-in BIOS missing: where it was expected, then the end.
    std::string no_bios() const {
        return "Bundled BIOS Missing: This build ships its own BIOS (OPENBIOS), but the bundled image is missing or "
               "does not match.\n\nExpected next to the executable:\n" +
               path("bios/openbios.bin") + "\n\nReinstall or rebuild.\nkestrelix: no BIOS selected; exiting.\n";
    }
    kxtest::TempDir dir;
};

TEST_F(Headless, NoBios) {
    const GameRun r = run_game(dir.path(), {"--headless"});
    EXPECT_EQ(r.out, no_bios());
    EXPECT_EQ(r.status, 1);
    // Every exit rewrites the last-run report.
    EXPECT_EQ(report_field(dir / "psx_last_run_report.json", "reason"), "atexit");
}

TEST_F(Headless, MissingBiosIsNamed) {
    // Named on the command line (as given) or in settings.toml (beside the
    // program): either way the player learns which file was looked for.
    GameRun r = run_game(dir.path(), {"--headless", "--bios", "gone.bin"});
    EXPECT_EQ(r.out, "kestrelix: BIOS image gone.bin not found\nkestrelix: no BIOS selected; exiting.\n");
    EXPECT_EQ(r.status, 1);
    kxtest::write_text(dir / "settings.toml", "[bios]\npath = \"lost.bin\"\n");
    r = run_game(dir.path(), {"--headless"});
    EXPECT_EQ(r.out, "kestrelix: BIOS image " + path("lost.bin") + " not found\n" +
                         "kestrelix: no BIOS selected; exiting.\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(Headless, WrongBios) {
    // Not an image any translated backend was built from, and one too short
    // to be a BIOS image: no BIOS module can be built for either (no profile
    // names them). Both are refused before the machine is touched, with the
    // mismatch warning naming the image (or its size) and what this build
    // accepts; the built-in open BIOS would stand in, and here it is missing
    // too.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } images[] = {{"retail.bin", kxtest::random_bytes(524288, 7)}, {"short.bin", kxtest::random_bytes(1000, 8)}};
    for (const auto& image : images) {
        const std::string name = image.name;
        kxtest::write_file(dir / name, image.bytes);
        const GameRun r = run_game(dir.path(), {"--headless", "--bios", name});
        const bool short_image = image.bytes.size() < 524288;
        char mismatch[160];
        if (short_image)
            std::snprintf(mismatch, sizeof mismatch,
                          "BIOS Mismatch: That BIOS (%zu bytes) is too short to be a BIOS image (524288 bytes).\n\n"
                          "This build accepts: ",
                          image.bytes.size());
        else
            std::snprintf(mismatch, sizeof mismatch,
                          "BIOS Mismatch: That BIOS (%zu bytes, CRC32 %08X) is not an image this build was compiled "
                          "from.\n\nThis build accepts: ",
                          image.bytes.size(), crc32(image.bytes.data(), image.bytes.size()));
        const std::string head = mismatch;
        const std::string tail =
            (short_image ? std::string(")\n")
                         : std::string("\n\nThe compiled-in code would execute against mismatched data and crash.\n")) +
            no_bios();
        EXPECT_EQ(r.out.substr(0, head.size()), head);
        ASSERT_GE(r.out.size(), tail.size());
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
        EXPECT_EQ(r.status, 1);
    }
}

TEST_F(Headless, GameConfigWithErrorsIsReportedAndStartUpGoesOn) {
    kxtest::write_text(dir / "game.toml", kGameSection + "[video]\nbloom = 5.0\n");
    const GameRun r = run_game(dir.path(), {"--headless"});
    EXPECT_EQ(r.out, "kestrelix: game config " + path("game.toml") +
                         " not loaded: [video] bloom out of range (0.0..2.0): 5\n" +
                         no_bios());
    EXPECT_EQ(r.status, 1);
}

// A game.toml the player names with --game must load, or the run ends.
TEST_F(Headless, NamedGameConfigThatDoesNotLoadEndsTheRun) {
    kxtest::write_text(dir / "bad.toml", kGameSection + "[video]\nbloom = 5.0\n");
    kxtest::write_text(dir / "broken.toml", "[game\nname = \"Demo\"\n");
    fs::create_directory(dir / "folder.toml");
    const struct {
        const char* name;
        std::string why;
    } cases[] = {
        {"bad.toml", "[video] bloom out of range (0.0..2.0): 5"},
        {"missing.toml", "game config not found: " + path("missing.toml")},
        {"broken.toml", "TOML syntax error in " + path("broken.toml")},
        {"folder.toml", "cannot read " + path("folder.toml")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GameRun r = run_game(dir.path(), {"--headless", "--game", path(c.name)});
        EXPECT_EQ(r.out.rfind("kestrelix: failed to load --game " + path(c.name) + ": " + c.why, 0), 0u)
            << r.out;
        EXPECT_EQ(r.status, 1);
    }
}

TEST_F(Headless, GameConfigBesideTheProgramIsApplied) {
    kxtest::write_text(dir / "game.toml", kGameSection + "[runtime]\nwindow_title = \"Demo\"\n");
    const GameRun r = run_game(dir.path(), {"--headless"});
    EXPECT_EQ(r.out, "kestrelix: idle_skip disabled\n"
                         "kestrelix: overlay_region_floor = 0x11000 (game text end), text_image_lo = 0x00000\n"
                         "kestrelix: loaded game config " + path("game.toml") + " (Demo, SLUS-00001)\n" +
                         no_bios());
    EXPECT_EQ(r.status, 1);
}

TEST_F(Headless, BrokenSettingsFileIsMovedAsideAndReported) {
    kxtest::write_text(dir / "settings.toml", "[video\nrenderer = ");
    kxtest::write_text(dir / "settings.toml.bad", "older");
    const GameRun r = run_game(dir.path(), {"--headless"});
    EXPECT_EQ(r.out, "Settings file ignored: settings.toml has a TOML syntax error, so ALL settings in it were "
                         "ignored this run (renderer, BIOS/disc paths, everything).\n\nThe broken file was preserved "
                         "as:\n" + path("settings.toml.bad.1") +
                         "\n\nFix the syntax error and restore the file, or set your options again from the launcher "
                         "(a fresh settings.toml will be written).\n" +
                         no_bios());
    // An earlier broken file is kept; the new one takes the next number.
    EXPECT_EQ(kxtest::read_text(dir / "settings.toml.bad"), "older");
    EXPECT_EQ(kxtest::read_text(dir / "settings.toml.bad.1"), "[video\nrenderer = ");
    EXPECT_FALSE(fs::exists(dir / "settings.toml"));
}

// A settings.toml that cannot be read was never found broken: the player
// is told what happened, and it stays where it is (nothing is moved aside).
TEST_F(Headless, UnreadableSettingsAreNamedAndLeftInPlace) {
    const std::string tail = ", so no settings were read this run.\n\nIt was left as it is at:\n" +
                             path("settings.toml") +
                             "\n\nMake it a file this program can read, or move it away and set your options again "
                             "from the launcher (a fresh settings.toml will be written).\n";
    fs::create_directory(dir / "settings.toml");
    GameRun r = run_game(dir.path(), {"--headless"});
    EXPECT_EQ(r.out, "Settings file ignored: settings.toml is a folder, not a file" + tail + no_bios());
    EXPECT_TRUE(fs::is_directory(dir / "settings.toml"));
    EXPECT_FALSE(fs::exists(dir / "settings.toml.bad"));
    fs::remove(dir / "settings.toml");

    // Mode 000, read by a normal user (root reads any file: the program then
    // runs as nobody, in a folder it owns).
    kxtest::write_text(dir / "settings.toml", "[video]\nrenderer = \"software\"\n");
    ::chmod((dir / "settings.toml").c_str(), 0);
    if (geteuid() == 0) {
        run_as = 65534;
        for (const auto& e : fs::recursive_directory_iterator(dir.path())) ::chown(e.path().c_str(), run_as, run_as);
        ::chown(dir.path().c_str(), run_as, run_as);
    }
    r = run_game(dir.path(), {"--headless"});
    run_as = 0;
    EXPECT_EQ(r.out, "Settings file ignored: settings.toml cannot be read (Permission denied)" + tail +
                         no_bios());
    EXPECT_FALSE(fs::exists(dir / "settings.toml.bad"));
    ::chmod((dir / "settings.toml").c_str(), 0600);
    EXPECT_EQ(kxtest::read_text(dir / "settings.toml"), "[video]\nrenderer = \"software\"\n");
}

TEST_F(Headless, PlayerSettingsAndTheValuesModsOwn) {
    kxtest::write_text(dir / "settings.toml",
                       "[video]\nrenderer = \"vulkan\"\nfov_scale = 9.0\naspect_ratio = \"16:9\"\nturbo_loads = true\n"
                       "auto_skip_fmv = true\nframe_interpolation = true\n");
    const GameRun r = run_game(dir.path(), {"--headless"}, {"PSX_GTE_FOV_SCALE=1.5x"});
    EXPECT_EQ(r.out, "kestrelix: settings requested Vulkan, but this game does not offer Vulkan in the launcher; "
                         "using OpenGL.\n"
                         "kestrelix: settings.toml [video] fov_scale 9 ignored (must be > 0 and <= 8)\n"
                         "kestrelix: PSX_GTE_FOV_SCALE=\"1.5x\" ignored (must be a number > 0 and <= 8)\n"
                         "kestrelix: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the "
                         "\"Fast Loading (host pacing)\" mod instead. The stale key is dropped on the next settings "
                         "save.\n"
                         "kestrelix: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n"
                         "kestrelix: Turbo loads is mod-owned on PSX; ignoring the legacy value\n"
                         "kestrelix: Frame interpolation is mod-owned for this title; ignoring the legacy Settings "
                         "value\n"
                         "kestrelix: widescreen 16:9 (native-wide, present 1:1; engages at game entry)\n" +
                         no_bios());
    EXPECT_EQ(r.status, 1);
}

TEST_F(Headless, RegionalRouting) {
    // A package whose catalog routes one regional disc to this program.
    fs::create_directories(dir / "src");
    kxtest::write_text(dir / "src" / "SYSTEM.CNF", "BOOT = cdrom:\\SLES_123.45;1\r\nTCB = 4\r\n");
    kxtest::write_file(dir / "src" / "SLES_123.45", kxtest::random_bytes(4096, 9));
    const kxtest::RunResult mk =
        kxtest::run_command({"genisoimage", "-quiet", "-o", path("eu.iso"), path("src")}, true);
    ASSERT_EQ(mk.status, 0) << mk.out;
    const std::string sha = kxtest::run_command({"sha256sum", path("eu.iso")}).out.substr(0, 64);
    kxtest::write_text(dir / "regional-launch.toml",
                       "[[profile]]\nid = \"SLES-12345\"\nsha256 = \"" + sha + "\"\nsize = " +
                           std::to_string(fs::file_size(dir / "eu.iso")) + "\nbackend = \"kestrelix-game\"\n");
    // A probe ends the run before anything of start-up is printed.
    GameRun r = run_game(dir.path(), {"--regional-probe", "--disc", path("eu.iso")});
    EXPECT_EQ(r.out, "regional profile=SLES-12345 backend=" + path("kestrelix-game") + "\n");
    EXPECT_EQ(r.status, 0);
    // Routed to this backend, its game.toml must sit beside it.
    r = run_game(dir.path(), {"--headless", "--disc", path("eu.iso")});
    EXPECT_EQ(r.out, "Missing regional backend game.toml\n");
    EXPECT_EQ(r.status, 1);
}

struct EarlyExit {
    std::vector<std::string> args;
    std::string out;
    int status;
};

TEST_F(Headless, EarlyExits) {
    kxtest::write_text(dir / "afile", "x");
    // A FIFO named as game.toml is refused at once, never waited on.
    ASSERT_EQ(::mkfifo((dir / "pipe.toml").c_str(), 0600), 0);
    // The built-in features are registered and, with no manifest, undeclared.
    const std::string undeclared =
        "  UNDECLARED (can never run): psx.8mb-ram\n  UNDECLARED (can never run): psx.bezel\n"
        "  UNDECLARED (can never run): psx.cd-speed\n  UNDECLARED (can never run): psx.crt-filter\n"
        "  UNDECLARED (can never run): psx.debug-server\n  UNDECLARED (can never run): psx.enhanced-audio\n"
        "  UNDECLARED (can never run): psx.fast-loading\n  UNDECLARED (can never run): psx.hd-textures\n"
        "  UNDECLARED (can never run): psx.image-filtering\n"
        "  UNDECLARED (can never run): psx.internal-resolution\n  UNDECLARED (can never run): psx.pgxp\n"
        "  UNDECLARED (can never run): psx.post-processing\n  UNDECLARED (can never run): psx.rewind\n";
    const EarlyExit cases[] = {
        {{"--audit-mod-plugins", "--headless"},
         "mod plugin audit: 0 manifest(s), 0 declared id(s), 13 registered id(s)\n" + undeclared +
             "mod plugin audit: FAIL\n",
         1},
        {{"--headless", "--audit-mod-plugins", "mods/a"},
         "mod plugin audit: 1 manifest(s), 0 declared id(s), 0 registered id(s)\n", 1},
        {{"--headless", "--memcard-dir", "afile/cards"},
         "kestrelix: cannot create --memcard-dir " + path("afile/cards") + ": Not a directory\n", 1},
        {{"--headless", "--game", "pipe.toml"},
         "kestrelix: failed to load --game " + path("pipe.toml") + ": cannot read " + path("pipe.toml") +
             ": is not a regular file (a FIFO, device or socket)\n",
         1},
        {{"--headless", "--launcher-disc-check"},
         "launcher-disc-check expected= serial= verdict=0 iso=0 handoff=0 crc_required=0 config=\n", 1},
    };
    for (const EarlyExit& c : cases) {
        const GameRun r = run_game(dir.path(), c.args);
        if (c.out.rfind("mod plugin audit: 1", 0) == 0) {
            // A folder that is not there is a manifest error.
            EXPECT_EQ(r.out, "mod plugin audit: 0 manifest(s), 0 declared id(s), 13 registered id(s)\n"
                                      "  manifest error: mods/a: not a directory\n" +
                                 undeclared + "mod plugin audit: FAIL\n");
        } else {
            EXPECT_EQ(r.out, c.out) << c.args[1];
        }
        EXPECT_EQ(r.status, c.status) << c.args[1];
    }
}

TEST_F(Headless, WrongArgumentsAreNamedOnOneLine) {
    // Nothing starts: no last-run report; status 2.
    const std::string see = " (kestrelix-game --help lists the options)\n";
    const EarlyExit cases[] = {
        {{"--bogus"}, "kestrelix: unknown option --bogus" + see, 2},
        {{"--headless", "-x"}, "kestrelix: unknown option -x" + see, 2},
        {{"--renderer", "foo"}, "kestrelix: --renderer foo: the renderer must be software or opengl\n", 2},
        {{"--headless", "--disc"}, "kestrelix: --disc needs a value" + see, 2},
        {{"--disc", "--headless"}, "kestrelix: --disc needs a value" + see, 2},
        {{"--bios"}, "kestrelix: --bios needs a value" + see, 2},
        {{"--window-title"}, "kestrelix: --window-title needs a value" + see, 2},
        {{"--debug-port", "70000"},
         "kestrelix: --debug-port 70000 refused: the port must be a number from 0 to 65535\n", 2},
        {{"--net-delay", "two"}, "kestrelix: --net-delay two: the value must be a whole number\n", 2},
        {{"--net-session-id", "-1"}, "kestrelix: --net-session-id -1: the value must be a whole number\n", 2},
        {{"a.bin", "b.bin"}, "kestrelix: unexpected argument b.bin: the BIOS image is already a.bin" + see, 2},
        // Seat and player numbers are indexes: out of range they end the run
        // before anything starts, as given on the command line or in the
        // environment.
        {{"--net-slot", "8"}, "kestrelix: netplay seat (--net-slot, PSX_NET_SLOT) 8 is out of range: it must be 0 to 7\n",
         2},
        {{"--net-input-player", "-2"},
         "kestrelix: netplay input player (--net-input-player, PSX_NET_INPUT_PLAYER) -2 is out of range: it must be "
         "-1 (not fixed) to 7\n",
         2},
        {{"--net-delay", "1000"},
         "kestrelix: netplay input delay (--net-delay, PSX_NET_DELAY) 1000 is out of range: it must be 0 to 60 frames\n",
         2},
    };
    for (const EarlyExit& c : cases) {
        const GameRun r = run_game(dir.path(), c.args);
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.status, c.status) << c.args[0];
    }
    EXPECT_FALSE(fs::exists(dir / "psx_last_run_report.json"));
    const GameRun r = run_game(dir.path(), {"--headless"}, {"PSX_NETPLAY=1", "PSX_NET_SLOTS=9"});
    EXPECT_EQ(r.out, "kestrelix: netplay seat count (PSX_NET_SLOTS) 9 is out of range: it must be 1 to 8\n");
    EXPECT_EQ(r.status, 2);
}

TEST_F(Headless, HelpAndVersion) {
    for (const char* flag : {"--help", "-h"}) {
        const GameRun r = run_game(dir.path(), {"--headless", flag});
        EXPECT_EQ(r.status, 0) << flag;
        EXPECT_EQ(r.out.rfind("Usage: kestrelix-game [OPTIONS] [BIOS]\n", 0), 0u) << r.out.substr(0, 200);
        EXPECT_NE(r.out.find("  QuickSave       F5"), std::string::npos);
    }
    const GameRun r = run_game(dir.path(), {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(r.out, std::regex("kestrelix-game [0-9]+\\.[0-9]+\\.[0-9]+ \\(build [0-9a-f]{64}\\)\n")))
        << r.out;
    EXPECT_FALSE(fs::exists(dir / "psx_last_run_report.json"));
}

TEST_F(Headless, MemcardDirIsCreated) {
    const GameRun r = run_game(dir.path(), {"--headless", "--memcard-dir", "state/cards"});
    EXPECT_EQ(r.out, "kestrelix: CLI writable-state directory = " + path("state/cards") + "\n" +
                         no_bios());
    EXPECT_TRUE(fs::is_directory(dir / "state" / "cards"));
}

// ---- The built-in open BIOS booting the demo ----

class BuiltInBios : public Headless {
protected:
    void SetUp() override {
#ifndef KX_DEMO_BIOS
        GTEST_SKIP() << "this build has no translated open BIOS";
#else
        Headless::SetUp();
        fs::create_directories(dir / "bios");
        fs::copy_file(KX_DEMO_BIOS, dir / "bios" / "openbios.bin");
#endif
    }

    const std::string kDemoLines =
        "tty: kestrelix demo: hello from the guest\n"
        "tty: kestrelix demo: 168 primes below 1000\n"
        "tty: kestrelix demo: 40 frames, goodbye\n";

    // The start-up's and the run loop's own lines, with --verbose.
    std::string verbose_lines(const std::string& bios) const {
        return "kestrelix runtime: loading BIOS from " + bios + "\n" +
               "kestrelix: renderer backend requested: software (headless)\n"
               "kestrelix: headless frontend enabled\n"
               "kestrelix: bios_backend=LLE (recompiled BIOS)  bios_boot=LLE (real intro)  image=OPENBIOS-DEMO\n"
               "kestrelix runtime: executing from PC=0xBFC00000\n"
               "kestrelix: thread scheduler = HLE (deterministic TCB) (PSX_HLE_SCHEDULER)\n";
    }
    const std::string kVerboseEnd = "kestrelix runtime: execution completed, PC=0x00000000\n";
};

TEST_F(BuiltInBios, RunsTheDemoAndExitsCleanly) {
    // No --bios: the default path, found beside the program when the
    // current directory has no bios folder. A player's run prints the
    // demo's three lines and nothing else.
    fs::create_directories(dir / "work");
    const GameRun r = run_game(dir.path(), {"--headless"}, {}, {}, 0, dir / "work");
    EXPECT_EQ(r.out, kDemoLines);
    EXPECT_EQ(r.status, 0);
    // The run's reports are beside the program; the folder it was started
    // from stays empty.
    EXPECT_EQ(report_field(dir / "psx_last_run_report.json", "reason"), "atexit");
    EXPECT_EQ(report_field(dir / "psx_last_run_report.json", "exit_origin"), "guest_run_ended");
    EXPECT_TRUE(fs::is_empty(dir / "work"));
    const std::string trace = kxtest::read_text(dir / "psx_cps_exit_trace.json");
    EXPECT_EQ(trace.rfind("{\n  \"final_pc\": \"0x00000000\",", 0), 0u) << trace.substr(0, 80);
    // --verbose adds the program's own lines around them.
    const GameRun v = run_game(dir.path(), {"--headless", "--verbose"}, {}, {}, 0, dir / "work");
    EXPECT_EQ(v.out, kVerboseStart + verbose_lines(path("bios/openbios.bin")) + kDemoLines + kVerboseEnd);
    EXPECT_EQ(v.status, 0);
}

// A --bios the player names that cannot be used is named with the real
// reason (cannot be read, too short, an image this build does not know);
// the bundled OpenBIOS then runs in its place as said, and the run, not the
// one asked for, ends with status 1.
TEST_F(BuiltInBios, ABiosThatCannotBeUsedIsNamedAndTheRunDoesNotPass) {
    const std::vector<uint8_t> noise = kxtest::random_bytes(524288, 7);
    kxtest::write_text(dir / "short.bin", "abc");
    kxtest::write_file(dir / "noise.bin", noise);
    kxtest::write_text(dir / "locked.bin", "abc");
    ::chmod((dir / "locked.bin").c_str(), 0);
    char noise_head[200];
    std::snprintf(noise_head, sizeof noise_head,
                  "BIOS Mismatch: That BIOS (524288 bytes, CRC32 %08X) is not an image this build was compiled from.",
                  crc32(noise.data(), noise.size()));
    const struct {
        const char* name;
        std::string head;
    } cases[] = {
        {"short.bin", "BIOS Mismatch: That BIOS (3 bytes) is too short to be a BIOS image (524288 bytes)."},
        {"noise.bin", noise_head},
        {"locked.bin", "BIOS Unreadable: Cannot read the BIOS " + path("locked.bin") + ": Permission denied."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool locked = std::string(c.name) == "locked.bin";
        // Root reads any file: the unreadable one is tried as nobody, in a
        // folder nobody owns.
        if (locked && geteuid() == 0) {
            run_as = 65534;
            for (const auto& e : fs::recursive_directory_iterator(dir.path())) ::chown(e.path().c_str(), run_as, run_as);
            ::chown(dir.path().c_str(), run_as, run_as);
        }
        const GameRun r = run_game(dir.path(), {"--headless", "--bios", c.name});
        run_as = 0;
        EXPECT_EQ(r.out.rfind(c.head + "\n\nThis build accepts: ", 0), 0u) << r.out;
        const std::string used = "kestrelix: the BIOS " + path(c.name) +
                                 " cannot be used; the bundled OpenBIOS runs instead\n";
        EXPECT_NE(r.out.find(used), std::string::npos) << r.out;
        const std::string tail = kDemoLines +
                                 "kestrelix: this run used the bundled OpenBIOS, not the BIOS asked for (" +
                                 path(c.name) + ")\n";
        ASSERT_GE(r.out.size(), tail.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
        EXPECT_EQ(r.status, 1);
    }
}

TEST_F(BuiltInBios, AWindowRunReadsTheKeyBindingsAtStart) {
    // The player's keybinds.ini beside the program is read as the window
    // opens, not only when a menu asks for a reload.
    kxtest::write_text(dir / "keybinds.ini", "[player1]\ncross = K\n");
    const GameRun r = run_game(dir.path(), {"--renderer", "software"},
                               {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("[Keybinds] Loaded " + path("keybinds.ini") + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tty: kestrelix demo: 40 frames, goodbye\n"), std::string::npos) << r.out;
    // The file keeps the player's binding.
    EXPECT_NE(kxtest::read_text(dir / "keybinds.ini").find("cross = K"), std::string::npos);
}

TEST_F(BuiltInBios, BlankCardsAreCreatedInTheCardsFolder) {
    const GameRun r = run_game(dir.path(), {"--headless", "--memcard-dir", "cards"});
    EXPECT_EQ(r.status, 0);
    for (const char* name : {"card1.mcd", "card2.mcd"}) {
        const std::vector<uint8_t> card = kxtest::read_file(dir / "cards" / name);
        ASSERT_EQ(card.size(), 131072u) << name;
        EXPECT_EQ(card[0], 'M');
        EXPECT_EQ(card[1], 'C');
    }
}

TEST_F(BuiltInBios, GameConfigErrorsDoNotStopTheRun) {
    kxtest::write_text(dir / "game.toml", kGameSection + "[video]\nbloom = 5.0\n");
    const GameRun r = run_game(dir.path(), {"--headless", "--bios", "bios/openbios.bin"});
    EXPECT_EQ(r.out, "kestrelix: game config " + path("game.toml") +
                         " not loaded: [video] bloom out of range (0.0..2.0): 5\n" + kDemoLines);
    EXPECT_EQ(r.status, 0);
}

TEST_F(BuiltInBios, HleAskedOfABiosWithoutAnchorsIsReportedAndStaysLle) {
    // The notes come where the BIOS backend is chosen, before the
    // verbose run's bios_backend line.
    const GameRun v =
        run_game(dir.path(), {"--headless", "--verbose", "--bios", "bios/openbios.bin"}, {"PSX_BIOS_HLE=1"});
    const std::string notes =
        "kestrelix: bios_hle kernel-call tier unavailable on OPENBIOS-DEMO (no DeliverEvent anchor); "
        "kernel calls stay LLE\n"
        "kestrelix: BIOS boot-skip unavailable on OPENBIOS-DEMO (no shell entry anchor); playing the "
        "real intro\n";
    const std::string lle = verbose_lines(path("bios/openbios.bin"));
    const size_t at = lle.find("kestrelix: bios_backend=");
    EXPECT_EQ(v.out, kVerboseStart + lle.substr(0, at) + notes + lle.substr(at) + kDemoLines + kVerboseEnd);
    EXPECT_EQ(v.status, 0);
    // A player's run: the notes and the demo.
    const GameRun r = run_game(dir.path(), {"--headless", "--bios", "bios/openbios.bin"}, {"PSX_BIOS_HLE=1"});
    EXPECT_EQ(r.out, notes + kDemoLines);
    EXPECT_EQ(r.status, 0);
}

TEST_F(BuiltInBios, PreciseVerticesSwitchedOnRunTheDemoAsBefore) {
    const GameRun r = run_game(dir.path(), {"--headless", "--bios", "bios/openbios.bin"},
                               {"PSX_GEOMETRY_CORRECTION=1", "PSX_PGXP_CPU_MODE=1"});
    EXPECT_EQ(r.out, "kestrelix: geometry correction on, perspective texturing off\n" + kDemoLines);
    EXPECT_EQ(r.status, 0);
}

TEST_F(BuiltInBios, ExitHaltStopsOnTheFatalPathAndKeepsItsReport) {
    const GameRun r = run_game(dir.path(), {"--headless", "--bios", "bios/openbios.bin"}, {"PSX_EXIT_HALT=1"});
    EXPECT_EQ(r.out, kDemoLines +
                         "FATAL: top-level dispatch returned PC=0 (abnormal boot exit — inspect live)\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(report_field(dir / "psx_last_run_report.json", "reason"),
              "top-level dispatch returned PC=0 (abnormal boot exit — inspect live)");
}

TEST_F(BuiltInBios, SignalsEndTheRunWithStatusZeroAndTheirOrigin) {
    for (const auto& [sig, name] : {std::pair{SIGINT, "signal_sigint"}, std::pair{SIGTERM, "signal_sigterm"}}) {
        // A paced run (a window on SDL's dummy driver) waits its frames in real
        // time, so the signal always arrives while the demo is still running;
        // headless, the demo may finish before it.
        const GameRun r = run_game(dir.path(), {"--renderer", "software"},
                                   {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"},
                                   "tty: kestrelix demo: hello from the guest\n", sig);
        EXPECT_EQ(r.status, 0) << name;
        // The guest was stopped while it waited for its frames.
        EXPECT_EQ(r.out.find("goodbye"), std::string::npos) << name;
        EXPECT_EQ(report_field(dir / "psx_last_run_report.json", "reason"), "atexit") << name;
        EXPECT_EQ(report_field(dir / "psx_last_run_report.json", "exit_origin"), name);
    }
}

}  // namespace

TEST_F(BuiltInBios, NetplayWithoutTheLibraryEndsInOneLine) {
    // This build has no netplay library: the start fails with the
    // no-library text on one line, the guest never runs and the status is 1.
    const GameRun r = run_game(dir.path(), {"--headless", "--netplay", "--net-peer", "10.0.0.2:7000"});
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string line =
        "kestrelix: netplay start failed (-1) — This build has no netplay: it was built without the netplay "
        "library. (slot=0 bind=0.0.0.0:7777 peer=10.0.0.2:7000)\n";
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("netplay", r.out.find(line) + line.size()), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("tty: kestrelix demo"), std::string::npos) << r.out;
}

TEST_F(BuiltInBios, StartConsumerLinesFollowTheOfflinePad) {
    // Every frame's pad record reaches the guest's port with a consumer line,
    // numbered by frame; nothing pressed, no edge.
    const GameRun r = run_game(dir.path(), {"--renderer", "software"},
                               {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "PSX_START_CONSUMER=1"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("kestrelix: start-consumer ON (PSX_START_CONSUMER=1 — per-sim Start bit at SIO apply; hold "
                         "Start offline + online; compare game-visible timelines)\n"),
              std::string::npos)
        << r.out;
    const size_t first = r.out.find("kestrelix: start-consumer n=1 mode=offline sim=1 slot=0 start=0 edge=- buttons=ffff");
    EXPECT_NE(first, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("kestrelix: start-consumer n=2 mode=offline sim=2 slot=0 start=0 edge=- buttons=ffff"),
              std::string::npos)
        << r.out;
}
