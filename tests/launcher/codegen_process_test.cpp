// The code generator's child process: progress records and plain lines as
// the child prints them, the error line composed for each way a child
// fails, and the real generator refusing a wrong dump.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/test_util.h"
#include "launcher/hello_disc.h"
#include "launcher/model/codegen_process.h"

namespace fs = std::filesystem;

namespace {

// Calls are kept in arrival order, so a test can compare the whole sequence and notice an extra,
// missing or swapped report.
struct Seen {
    std::vector<std::pair<std::string, float>> calls;
};

// Progress callback for the spawn call; `user` must point to a live Seen. A null text is stored as
// "(none)", since building a std::string from null is undefined.
void record(void* user, const char* text, float fraction) {
    static_cast<Seen*>(user)->calls.emplace_back(text != nullptr ? text : "(none)", fraction);
}

struct Outcome {
    int ok;
    std::string error;
    Seen seen;
};

// Runs one child to its end and gathers the result, the error line and the progress calls. `argv`
// is taken by value because the spawn call wants mutable char pointers; they point into these
// strings, which must outlive the call.
Outcome run(std::vector<std::string> argv, const char* label = "kestrelix generate") {
    std::vector<char*> v;
    for (std::string& a : argv) v.push_back(a.data());
    // The argument array has no length, so a null pointer has to end it.
    v.push_back(nullptr);
    Outcome o{};
    // A marker rather than an empty buffer: it shows whether a successful run leaves the error
    // text alone.
    char error[480] = "untouched";
    o.ok = spawn_tool_with_progress(v.data(), record, &o.seen, error, sizeof error, label);
    o.error = error;
    return o;
}

Outcome shell(const std::string& script) { return run({"sh", "-c", script}); }

// Seven lines go in and four calls come out. A phase without a message reports its phase name, and
// a missing or non-numeric pct becomes -1. The empty log message, the error record and the plain
// line give no call, and with exit 0 the error record does not fail the run.
TEST(CodegenProcess, ProgressRecords) {
    // printf, not echo: the records carry backslashes.
    const Outcome o = shell(
        "printf '%s\\n' '{\"event\":\"phase\",\"phase\":\"translate\",\"pct\":0.4}'"
        " '{\"event\":\"phase\",\"phase\":\"write\",\"message\":\"Writing \\\"C\\\"\",\"pct\": 0.85}'"
        " '{\"event\":\"phase\",\"phase\":\"x\",\"pct\":\"soon\"}'"
        " '{\"event\":\"log\",\"message\":\"a\\nb\"}'"
        " '{\"event\":\"log\",\"message\":\"\"}'"
        " '{\"event\": \"error\", \"message\": \"spaced out\"}'"
        " 'plain line, no record'");
    EXPECT_EQ(o.ok, 1);
    EXPECT_EQ(o.error, "untouched");
    // The escape in "a\nb" loses its backslash and keeps the letter, hence "anb". Fractions are
    // compared exactly, so they must parse to the same float as the literals.
    const std::vector<std::pair<std::string, float>> want = {
        {"translate", 0.4f}, {"Writing \"C\"", 0.85f}, {"x", -1.0f}, {"anb", -1.0f}};
    EXPECT_EQ(o.seen.calls, want);
}

// The table fixes which output line is quoted. "ValueError: boom" wins over the later "cleaning
// up", an error record wins over a later log record, and otherwise the plain text printed is used.
// Exit 3 swaps the prefix for the disc message, and a child killed by a signal is reported as exit
// 1.
TEST(CodegenProcess, FailuresGiveOneLine) {
    const struct {
        const char* what;
        std::string script;
        std::string error;
    } cases[] = {
        {"traceback",
         "echo 'Traceback (most recent call last):'; echo '  File \"x.py\", line 1'; echo 'ValueError: boom';"
         "echo 'cleaning up'; exit 1",
         "kestrelix generate failed (exit 1): ValueError: boom"},
        {"no error words", "echo 'just text'; exit 2", "kestrelix generate failed (exit 2): just text"},
        {"silent", "exit 4", "kestrelix generate failed (exit 4)."},
        {"error record then exit 2",
         "echo '{\"event\":\"error\",\"message\":\"cannot write the sources\"}'; echo '{\"event\":\"log\",\"message\":\"bye\"}'; exit 2",
         "kestrelix generate failed (exit 2): cannot write the sources"},
        {"wrong dump", "echo '{\"event\":\"error\",\"message\":\"not a known dump\"}'; exit 3",
         "Disc verification failed: not a known dump"},
        {"wrong dump, nothing said", "exit 3", "Disc verification failed (wrong dump)."},
        {"killed by a signal", "echo 'working'; kill -9 $$", "kestrelix generate failed (exit 1): working"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = shell(c.script);
        EXPECT_EQ(o.ok, 0);
        EXPECT_EQ(o.error, c.error);
    }
    // A program that cannot be started has no exit code, so the line carries the label and the
    // system's reason instead.
    const Outcome o = run({"/no/such/generator"}, "kestrelix rebuild");
    EXPECT_EQ(o.ok, 0);
    EXPECT_EQ(o.error, "Failed to spawn kestrelix rebuild: No such file or directory");
}

TEST(CodegenProcess, ReportedToolchainReachesLaterChildren) {
    kxtest::TempDir dir;
    fs::create_directories(dir.path() / "tc" / "bin");
    // The reported folder outlives a single run, so it is cleared here and again at the end to
    // keep tests independent of each other.
    codegen_forget_reported_toolchain();
    const std::string bin = (dir.path() / "tc" / "bin").string();
    ASSERT_EQ(shell("echo '{\"event\":\"result\",\"toolchain_bin\":\"" + bin + "\"}'").ok, 1);
    EXPECT_EQ(std::string(codegen_reported_toolchain_bin()), bin);
    // A folder that does not exist changes nothing.
    ASSERT_EQ(shell("echo '{\"event\":\"result\",\"toolchain_bin\":\"/no/such/bin\"}'").ok, 1);
    EXPECT_EQ(std::string(codegen_reported_toolchain_bin()), bin);
    // The next child sees the toolchain's root; this process does not.
    const Outcome o = shell("echo \"dir=$KESTRELIX_TOOLCHAIN_DIR\"; exit 5");
    // Plain output comes back only through the error line, so the child exits with 5 on purpose to
    // make its echo readable. The variable holds the parent of the reported bin folder: tc, not
    // tc/bin.
    EXPECT_EQ(o.error, "kestrelix generate failed (exit 5): dir=" + (dir.path() / "tc").string());
    // The variable may already be set where the tests run, so a different value is accepted as
    // well as none.
    EXPECT_EQ(std::getenv("KESTRELIX_TOOLCHAIN_DIR") == nullptr ||
                  std::string(std::getenv("KESTRELIX_TOOLCHAIN_DIR")) != (dir.path() / "tc").string(),
              true);
    codegen_forget_reported_toolchain();
}

// The real generator on a disc made here whose dump the configuration does
// not list, and on a configuration that does not exist.
TEST(CodegenProcess, RealGeneratorRefusesAWrongDump) {
    kxtest::TempDir dir;
    const std::string why = kxtest::make_hello_disc(dir.path(), "(1, '00000000', '0' * 40)");
    // A non-empty answer is the reason the disc could not be made; the test is then skipped, not
    // failed.
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string cli = std::string(KX_SOURCE_DIR) + "/kestrelix/kestrelix_cli.py";
    const std::string root = dir.path().string();
    Outcome o = run({"python3", "-B", cli, "generate", "--project-root", root, "--config", root + "/game.toml",
                     "--disc", root + "/game.cue", "--json-progress"});
    EXPECT_EQ(o.ok, 0);
    // rfind with position 0 matches only at the start, so whatever follows this prefix is left
    // open.
    EXPECT_EQ(o.error.rfind("Disc verification failed: " + root + "/game.cue does not match the known dumps", 0), 0u)
        << o.error;
    // Must stop the test when empty, because front() on an empty vector is undefined.
    ASSERT_FALSE(o.seen.calls.empty());
    EXPECT_EQ(o.seen.calls.front(), std::make_pair(std::string("Checking the disc against the known dumps"), 0.05f));
    // Only the config path differs from the first run; the refusal now gets the ordinary prefix
    // with exit 2 instead of the disc one.
    o = run({"python3", "-B", cli, "generate", "--project-root", root, "--config", root + "/none.toml", "--disc",
             root + "/game.cue", "--json-progress"});
    EXPECT_EQ(o.error, "kestrelix generate failed (exit 2): config file not found: " + root + "/none.toml");
}

}  // namespace
