// The option loop, the positional rule, path joining and the environment
// switches read after the loop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "host/startup/command_line.h"
#include "host/neighbours.h"

namespace {

// The result of one parse, with what it printed to stderr. Tests read the options after parse has
// returned, so the strings must travel with them.
struct Parsed {
    // The options point into the argument strings, as they point into argv in
    // main; the strings live as long as any copy of the result.
    std::shared_ptr<std::vector<std::string>> args;
    StartupOptions o;
    NetplayConfig net{};
    std::string err;
    CommandLineVerdict verdict;
};

// Runs the parser on a command line as main would receive it. For {"--headless"} the argument
// array holds the program name, "--headless" and a null, and the count passed is 2.
Parsed parse(std::vector<std::string> args) {
    Parsed p;
    p.args = std::make_shared<std::vector<std::string>>(std::move(args));
    // The program name goes in before any pointer is taken, because inserting can move the strings
    // and leave earlier pointers dangling.
    p.args->insert(p.args->begin(), "kestrelix-game");
    std::vector<char*> argv;
    for (std::string& a : *p.args) argv.push_back(a.data());
    // The closing null follows the convention for argv; the count comes from args and so leaves it
    // out.
    argv.push_back(nullptr);
    // GoogleTest allows one stderr capture at a time, so it is opened and closed around the single
    // parser call.
    testing::internal::CaptureStderr();
    p.verdict = parse_command_line(static_cast<int>(p.args->size()), argv.data(), p.o, p.net);
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

// Clears the two environment switches before each test, since the parser reads them after the
// options and a value inherited from the shell would change the results of an otherwise plain
// command line.
class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("PSX_HEADLESS");
        unsetenv("PSX_HIDDEN_WINDOW");
    }
};

// One command line and the options it must produce. The rows fill the fields by position, so a new
// field needs a value at the same place in each row. For debug_port, renderer and game_mode, -1
// means that the option was not given, which keeps it apart from 0: "--renderer software" gives 0
// and "--no-game-mode" gives 0.
struct OptionCase {
    std::vector<std::string> args;
    std::string bios;
    bool bios_given;
    std::string game, disc, memcard, title;
    int debug_port, renderer, game_mode;
    bool headless, headless_opengl, hidden, no_launcher, launcher, disc_check;
    std::string err;
};

// Each row checks all the fields, so side effects show up as well: "--headless" also sets
// no_launcher, and "--headless-opengl" sets headless and no_launcher besides its own flag.
// "--renderer vulkan" is accepted here as 2 even though the usage text does not offer it. The
// default BIOS path stays in place, with bios_given false, until an option or a positional
// argument names another.
TEST_F(CommandLine, OptionsTable) {
    const OptionCase cases[] = {
        {{}, "bios/openbios.bin", false, "", "", "", "", -1, -1, -1, false, false, false, false, false, false, ""},
        {{"--bios", "a.bin", "--game", "g.toml", "--disc", "d.cue"}, "a.bin", true, "g.toml", "d.cue", "", "", -1,
         -1, -1, false, false, false, false, false, false, ""},
        {{"--debug-port", "5000", "--renderer", "software", "--window-title", "My Game"}, "bios/openbios.bin",
         false, "", "", "", "My Game", 5000, 0, -1, false, false, false, false, false, false, ""},
        {{"--renderer", "vulkan", "--game-mode"}, "bios/openbios.bin", false, "", "", "", "", -1, 2, 1, false,
         false, false, false, false, false, ""},
        {{"--headless"}, "bios/openbios.bin", false, "", "", "", "", -1, -1, -1, true, false, false, true, false,
         false, ""},
        {{"--headless-opengl", "--no-game-mode"}, "bios/openbios.bin", false, "", "", "", "", -1, -1, 0, true, true,
         false, true, false, false, ""},
        {{"--hidden-window", "--launcher-disc-check"}, "bios/openbios.bin", false, "", "", "", "", -1, -1, -1, false,
         false, true, true, false, true, ""},
        {{"--netplay-query", "lobby", "--no-launcher"}, "bios/openbios.bin", false, "", "", "", "", -1, -1, -1,
         false, false, false, true, true, false, ""},
        // --skip-launcher is the launcher's own spelling of --no-launcher.
        {{"--skip-launcher", "--memcard-dir", "cards"}, "bios/openbios.bin", false, "", "", "cards", "", -1, -1, -1,
         false, false, false, true, false, false, ""},
        // Positional rule: the first is the BIOS until --bios replaces it.
        {{"first.bin", "--bios", "second.bin"}, "second.bin", true, "", "", "", "", -1, -1, -1, false, false, false,
         false, false, false, ""},
        // The probes of the earlier passes and the audit's folders are theirs.
        {{"--regional-probe", "--audit-mod-plugins", "mods/a", "mods/b", "--headless"}, "bios/openbios.bin", false,
         "", "", "", "", -1, -1, -1, true, false, false, true, false, false, ""},
    };
    for (const OptionCase& c : cases) {
        const Parsed p = parse(c.args);
        // The label for failures is the first argument; the empty row needs its own text because
        // it has no element 0.
        const std::string where = c.args.empty() ? "(none)" : c.args[0] + " ...";
        EXPECT_EQ(p.o.bios_path, c.bios) << where;
        EXPECT_EQ(p.o.bios_given, c.bios_given) << where;
        // The path and title options are character pointers that stay null when not given. Null is
        // turned into an empty string first, as a std::string cannot be compared with a null
        // pointer.
        EXPECT_EQ(p.o.game_config_path ? p.o.game_config_path : "", c.game) << where;
        EXPECT_EQ(p.o.disc_path ? p.o.disc_path : "", c.disc) << where;
        EXPECT_EQ(p.o.memcard_dir ? p.o.memcard_dir : "", c.memcard) << where;
        EXPECT_EQ(p.o.window_title ? p.o.window_title : "", c.title) << where;
        EXPECT_EQ(p.o.debug_port, c.debug_port) << where;
        EXPECT_EQ(p.o.renderer, c.renderer) << where;
        EXPECT_EQ(p.o.game_mode, c.game_mode) << where;
        EXPECT_EQ(p.o.headless, c.headless) << where;
        EXPECT_EQ(p.o.headless_opengl, c.headless_opengl) << where;
        EXPECT_EQ(p.o.hidden_window, c.hidden) << where;
        EXPECT_EQ(p.o.no_launcher, c.no_launcher) << where;
        EXPECT_EQ(p.o.launcher_requested, c.launcher) << where;
        EXPECT_EQ(p.o.launcher_disc_check, c.disc_check) << where;
        EXPECT_EQ(p.err, c.err) << where;
        // Every row must be accepted; the parser's own error text is printed if one is refused.
        EXPECT_EQ(p.verdict.kind, CommandLineVerdict::kRun) << where << ": " << p.verdict.error;
    }
}

// The whole value has to be a number in range: "12x" is refused instead of being read as 12, and
// an empty value is refused too.
TEST_F(CommandLine, DebugPortOutsideThePortRangeIsRefused) {
    for (const char* bad : {"65536", "-1", "abc", "12x", ""}) {
        const Parsed p = parse({"--debug-port", bad});
        EXPECT_EQ(p.verdict.kind, CommandLineVerdict::kRefused) << bad;
        // The message repeats the value as it was typed, so the empty value leaves two spaces
        // before "refused".
        EXPECT_EQ(p.verdict.error,
                  std::string("--debug-port ") + bad + " refused: the port must be a number from 0 to 65535");
        // A refused value must not reach the options; the port keeps its "not given" value.
        EXPECT_EQ(p.o.debug_port, -1);
    }
    // Both ends of the range are accepted, and port 0 counts as a given port, distinct from -1.
    for (const char* good : {"0", "65535"}) {
        const Parsed p = parse({"--debug-port", good});
        EXPECT_EQ(p.verdict.kind, CommandLineVerdict::kRun) << good;
        EXPECT_EQ(p.o.debug_port, std::atoi(good));
    }
}

// Arguments are judged from left to right and the first one that settles the outcome wins. In "-h
// --bogus" the help request comes first, so the unknown option is not reported.
TEST_F(CommandLine, HelpAndVersionWinWhereTheyStand) {
    EXPECT_EQ(parse({"--headless", "--help"}).verdict.kind, CommandLineVerdict::kHelp);
    EXPECT_EQ(parse({"-h", "--bogus"}).verdict.kind, CommandLineVerdict::kHelp);
    EXPECT_EQ(parse({"--version"}).verdict.kind, CommandLineVerdict::kVersion);
    // A wrong argument before them is reported first.
    EXPECT_EQ(parse({"--bogus", "--help"}).verdict.kind, CommandLineVerdict::kRefused);
}

// Checks the help text by searching for fragments. The key names are written out here, so a
// changed default key or a changed column width in the listing fails this test and has to be
// updated with it.
TEST_F(CommandLine, UsageListsEveryOptionAndTheDefaultKeys) {
    const std::string usage = command_line_usage();
    for (const char* o : {"--bios", "--game", "--disc", "--debug-port", "--memcard-dir", "--renderer",
                          "--window-title", "--launcher", "--no-launcher", "--game-mode", "--no-game-mode",
                          "--headless", "--headless-opengl", "--hidden-window", "--netplay", "--net-slot",
                          "--net-input-player", "--net-bind", "--net-peer", "--net-delay", "--net-session-id",
                          "--netplay-query", "--help", "--version"})
        EXPECT_NE(usage.find(o), std::string::npos) << o;
    // The keys as the tables hold them: pad keys and hotkeys.
    for (const char* k : {"Cross (X): X", "Start: Return", "Select: Right Shift", "Up: Up",
                          "QuickSave       F5", "QuickLoad       Shift+F5", "Fullscreen      Alt+Return, Ctrl+F",
                          "Rewind          F8", "SaveStateMenu   F7", "Scanlines       F6", "VolumeUp        Keypad +",
                          "OpenLauncher    Ctrl+L, F10", "Pause           Shift+P"})
        EXPECT_NE(usage.find(k), std::string::npos) << k;
    // The developers' probes and the capture-mark key are listed apart, after everything a player uses.
    const size_t tools = usage.find("Tools for developers");
    // The position is the yardstick for the checks below, so the test stops here if the heading is
    // missing.
    ASSERT_NE(tools, std::string::npos);
    for (const char* probe : {"--regional-probe", "--regional-exec-probe", "--regional-select-only",
                              "--regional-ui-route-probe", "--setup-selfcheck", "--launcher-disc-check",
                              "--audit-mod-plugins", "CaptureMark", "capture mark (debug builds)"}) {
        const size_t at = usage.find(probe);
        // A missing name gives npos, the largest size_t, which would pass the comparison below;
        // the presence check is what catches it.
        EXPECT_NE(at, std::string::npos) << probe;
        // find returns the first occurrence, so a probe also mentioned in the players' part fails
        // even when it is listed again under the tools.
        EXPECT_GT(at, tools) << probe;
    }
    // This build has no Vulkan renderer: the help does not offer one.
    EXPECT_EQ(usage.find("vulkan"), std::string::npos);
    // Every line fits a terminal.
    size_t start = 0;
    // The step moves start past the newline before searching for the next one. For "ab\ncd\n" it
    // measures 2 - 0 and then 5 - 3, so each length leaves out the newline itself.
    for (size_t nl = usage.find('\n'); nl != std::string::npos; start = nl + 1, nl = usage.find('\n', start))
        EXPECT_LE(nl - start, 110u) << usage.substr(start, nl - start);
}

TEST_F(CommandLine, NetplayOptionsFillTheRecord) {
    // Longer than the record's field, to show that the address is cut to its first 63 characters
    // and still ends in a null.
    const std::string long_bind(100, 'b');
    const Parsed p = parse({"--net-slot", "2", "--net-input-player", "1", "--net-bind", long_bind, "--net-peer",
                            "10.0.0.2:7000", "--net-delay", "3", "--net-session-id", "4000000000"});
    // No "--netplay" was passed: the "--net-" options alone switch netplay on.
    EXPECT_EQ(p.net.enabled, 1);
    EXPECT_EQ(p.net.slot, 2);
    EXPECT_EQ(p.net.input_player, 1);
    EXPECT_EQ(std::string(p.net.bind), long_bind.substr(0, 63));
    EXPECT_STREQ(p.net.peer, "10.0.0.2:7000");
    EXPECT_EQ(p.net.delay, 3);
    // 4000000000 is above 2147483647, so the id has to be read and stored as an unsigned value.
    EXPECT_EQ(p.net.session_id, 4000000000u);
    EXPECT_EQ(parse({"--netplay"}).net.enabled, 1);
    EXPECT_EQ(parse({}).net.enabled, 0);
}

TEST_F(CommandLine, LauncherOptionSetsThePregameVariable) {
    // The option acts on the process environment, not on the parsed result. Clearing the variable
    // first makes sure that the value found afterwards was set by this parse.
    unsetenv("VESPER_LAUNCHER_PREGAME");
    parse({"--launcher"});
    ASSERT_NE(std::getenv("VESPER_LAUNCHER_PREGAME"), nullptr);
    EXPECT_STREQ(std::getenv("VESPER_LAUNCHER_PREGAME"), "1");
}

// A path with an unquoted space arrives as two arguments. The parser tries them joined with a
// space and keeps the joined form only if it exists on disk, so the test needs real files.
TEST_F(CommandLine, PathValuesSplitByTheShellAreJoinedBack) {
    kxtest::TempDir dir;
    kxtest::write_text(dir / "My BIOS.bin", "x");
    const std::string first = (dir / "My").string();
    // The joined path exists: both arguments are taken.
    Parsed p = parse({"--bios", first, "BIOS.bin", "--headless"});
    EXPECT_EQ(p.o.bios_path, (dir / "My BIOS.bin").string());
    // Parsing went on after the joined pair, so "BIOS.bin" was consumed and not left over as a
    // positional argument.
    EXPECT_TRUE(p.o.headless);
    EXPECT_EQ(p.err, "");
    // The joined path does not exist: only the first is taken and the second
    // is a second positional argument, which refuses the command line.
    p = parse({"--bios", first, "Other.bin"});
    EXPECT_EQ(p.o.bios_path, first);
    EXPECT_EQ(p.verdict.kind, CommandLineVerdict::kRefused);
    // A later argument beginning with "--" ends the join.
    kxtest::write_text(dir / "game --x", "x");
    // A file named "game --x" does exist, so only the rule about "--" can stop the join here.
    // "--x" is then treated as an option of its own, and the test looks at the path alone.
    p = parse({"--game", (dir / "game").string(), "--x"});
    EXPECT_EQ(std::string(p.o.game_config_path), (dir / "game").string());
}

// A switch is off when its value is empty or begins with "0", and on otherwise: "0yes" is off
// while "yes" is on.
TEST_F(CommandLine, EnvironmentSwitches) {
    struct Case {
        const char* value;
        bool on;
    } cases[] = {{"", false}, {"0", false}, {"0yes", false}, {"1", true}, {"yes", true}};
    for (const Case& c : cases) {
        setenv("PSX_HEADLESS", c.value, 1);
        setenv("PSX_HIDDEN_WINDOW", c.value, 1);
        const Parsed p = parse({});
        EXPECT_EQ(p.o.headless, c.on) << '"' << c.value << '"';
        EXPECT_EQ(p.o.no_launcher, c.on) << '"' << c.value << '"';
        // PSX_HIDDEN_WINDOW hides the window but leaves the launcher alone.
        EXPECT_EQ(p.o.hidden_window, c.on);
    }
    // The loop leaves both variables set to "yes". Headless is cleared so that the hidden window
    // is tested alone; in the loop it was headless that turned the launcher off.
    unsetenv("PSX_HEADLESS");
    setenv("PSX_HIDDEN_WINDOW", "1", 1);
    EXPECT_FALSE(parse({}).o.no_launcher);
    // The fixture clears the switches only before its own tests, so this one is removed here to
    // keep it from other suites in the same process.
    unsetenv("PSX_HIDDEN_WINDOW");
}

}  // namespace
