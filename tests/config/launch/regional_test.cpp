// Regional launch profiles: routing ISO images made by genisoimage and
// xorriso to the backend their catalog names.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "common/test_util.h"
#include "config/launch/regional.h"
#include "config/shared/toml_parse.h"

namespace fs = std::filesystem;

namespace {

// Builds two small ISO images once for the suite and runs the regional command line over them from
// a package folder made anew for each test. A test writes a catalog tying a disc's SHA-256 and
// size to a backend path, calls run(), then checks the status, the captured streams and sometimes
// regional_state(). The expected statuses are -1 when the run goes on, 0 when a probe or selection
// is done, and 1 when the run ends. The path in exe is passed as argv[0], so it decides where the
// catalog is looked for and which profile is the executable's own.
struct Disc {
    std::string path, sha256;
    uintmax_t size = 0;
};

// An ISO whose SYSTEM.CNF boots the given executable name.
Disc make_disc(const fs::path& dir, const std::string& name, const std::string& boot, bool xorriso) {
    // The source tree sits next to the image, so EU-src becomes EU.iso and the two discs cannot
    // mix in the shared folder.
    const fs::path src = dir / (name + "-src");
    fs::create_directories(src);
    // The C++ escape leaves one backslash in the file, for example cdrom:\SLES_123.45;1.
    kxtest::write_text(src / "SYSTEM.CNF", "BOOT = cdrom:\\" + boot + ";1\r\nTCB = 4\r\nSTACK = 801FFFF0\r\n");
    kxtest::write_file(src / boot, kxtest::random_bytes(4096, 7));
    Disc d;
    d.path = (dir / (name + ".iso")).string();
    // xorriso takes the genisoimage style of options only after "-as mkisofs"; the rest of the two
    // commands is alike.
    const auto r = xorriso ? kxtest::run_command({"xorriso", "-as", "mkisofs", "-quiet", "-V", name, "-o", d.path,
                                                  src.string()}, true)
                           : kxtest::run_command({"genisoimage", "-quiet", "-V", name, "-o", d.path, src.string()}, true);
    // Without this stop a failed build would go on to hash and measure an image that may not
    // exist.
    if (r.status != 0) throw std::runtime_error("iso tool failed: " + r.out);
    const auto sum = kxtest::run_command({"sha256sum", d.path});
    // sha256sum prints 64 lower-case hex digits before the file name, so the first 64 characters
    // are the digest.
    d.sha256 = sum.out.substr(0, 64);
    d.size = fs::file_size(d.path);
    return d;
}

// The images are static and shared because the tests only read them; the package folder is a plain
// member, so one test's catalog or selection record cannot reach the next.
class Regional : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Held by pointer so that the folder lasts from the first test to TearDownTestSuite,
        // longer than any one fixture object.
        discs_dir = new kxtest::TempDir;
        eu = make_disc(discs_dir->path(), "EU", "SLES_123.45", false);
        us = make_disc(discs_dir->path(), "US", "SLUS_987.65", true);
    }
    static void TearDownTestSuite() { delete discs_dir; }

    void SetUp() override {
        // The package is one level below the temporary folder, which leaves room for things
        // outside the package, such as the "elsewhere" folder of the symbolic link case.
        pkg = dir.path() / "pkg";
        fs::create_directories(pkg / "bin");
        // Empty files are enough for a backend to count as present; DiscsThatMatchNothing removes
        // one to get a refusal.
        kxtest::write_text(pkg / "bin" / "eu-game", "");
        kxtest::write_text(pkg / "bin" / "us-game", "");
        // Tests run as eu-game unless they change exe, so the EU disc is the executable's own and
        // the US disc belongs to another backend.
        exe = (pkg / "bin" / "eu-game").string();
    }
    // An empty sha selects the disc's real digest, so this helper cannot write an empty one. The
    // id and backend go into quoted TOML strings unescaped.
    static std::string profile(const std::string& id, const Disc& d, const std::string& backend,
                               const std::string& sha = "") {
        return "[[profile]]\nid = \"" + id + "\"\nsha256 = \"" + (sha.empty() ? d.sha256 : sha) + "\"\nsize = " +
               std::to_string(d.size) + "\nbackend = \"" + backend + "\"\n";
    }
    void catalog(const std::string& text) { kxtest::write_text(pkg / "regional-launch.toml", text); }
    std::string standard() { return profile("SLES-12345", eu, "bin/eu-game") + profile("SLUS-98765", us, "bin/us-game"); }

    // Runs the regional command line as the executable `exe`.
    int run(std::vector<std::string> args) {
        // The name must go in before the pointers are taken below, since inserting moves the
        // strings they would point to.
        args.insert(args.begin(), exe);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = run_regional_cli(static_cast<int>(argv.size()), argv.data());
        // Fetching the text also ends the capture. Both members are replaced on each call, so a
        // check on out or err sees only the latest run.
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        return status;
    }

    static kxtest::TempDir* discs_dir;
    static Disc eu, us;
    kxtest::TempDir dir;
    fs::path pkg;
    std::string exe, out, err;
};
kxtest::TempDir* Regional::discs_dir;
Disc Regional::eu, Regional::us;

TEST_F(Regional, WithoutACatalogTheRunGoesOn) {
    EXPECT_EQ(run({"--regional-probe", "--disc", eu.path}), -1);
    EXPECT_EQ(out + err, "");
    EXPECT_TRUE(regional_state().profiles.empty());
    // Four folders up is out of reach; three is not.
    fs::create_directories(pkg / "a" / "b" / "c");
    kxtest::write_text(pkg / "a" / "b" / "c" / "eu-game", "");
    catalog(profile("SLES-12345", eu, "a/b/c/eu-game"));
    exe = (pkg / "a" / "b" / "c" / "eu-game").string();
    // The executable's folder is pkg/a/b/c, so the catalog in pkg is found three parents up.
    EXPECT_EQ(run({"--regional-probe", "--disc", eu.path}), 0);
    fs::create_directories(pkg / "a" / "b" / "c" / "d");
    kxtest::write_text(pkg / "a" / "b" / "c" / "d" / "eu-game", "");
    catalog(profile("SLES-12345", eu, "a/b/c/d/eu-game"));
    exe = (pkg / "a" / "b" / "c" / "d" / "eu-game").string();
    // The catalog does list this executable, so the one folder more is the reason the run goes on
    // as if there were no catalog.
    EXPECT_EQ(run({"--regional-probe", "--disc", eu.path}), -1);
}

TEST_F(Regional, ProbeNamesTheProfileOfEachDisc) {
    catalog(standard());
    EXPECT_EQ(run({"--regional-probe", "--disc", eu.path}), 0);
    // The printed path is canonical, so the expectation resolves pkg too, in case the temporary
    // folder is itself reached through a link.
    EXPECT_EQ(out, "regional profile=SLES-12345 backend=" + (fs::canonical(pkg) / "bin/eu-game").string() + "\n");
    EXPECT_EQ(run({"--disc", "x", "--regional-probe", "--disc", us.path}), 0);  // the last --disc wins
    EXPECT_EQ(out, "regional profile=SLUS-98765 backend=" + (fs::canonical(pkg) / "bin/us-game").string() + "\n");
    // A probe only reports; it leaves no selection record behind.
    EXPECT_FALSE(fs::exists(pkg / "europe-selection.toml"));
}

// The steps build on one another: the record saved by the first run feeds the exec probe, and
// select-only later replaces it.
TEST_F(Regional, RoutingByBackend) {
    catalog(standard());
    // This executable's own disc: the run goes on with that disc, and the
    // choice is remembered.
    EXPECT_EQ(run({"--disc", eu.path}), -1);
    EXPECT_EQ(regional_state().remembered_disc, eu.path);
    const toml::value sel = toml::parse((pkg / "europe-selection.toml").string());
    EXPECT_EQ(toml::find<std::string>(sel, "profile"), "SLES-12345");
    EXPECT_EQ(toml::find<std::string>(sel, "disc"), eu.path);
    EXPECT_FALSE(fs::exists(pkg / "europe-selection-0.tmp"));
    // The next run takes the remembered disc.
    EXPECT_EQ(run({"--regional-exec-probe"}), 0);
    EXPECT_EQ(out, "regional entered=SLES-12345\n");
    // Another backend's disc ends the run.
    EXPECT_EQ(run({"--disc", us.path}), 1);
    EXPECT_EQ(run({"--regional-ui-route-probe", "--disc", us.path}), 1);
    // Routing to another backend is told by the status alone, with nothing printed.
    EXPECT_EQ(out + err, "");
    // Select-only saves the choice even for another backend.
    EXPECT_EQ(run({"--regional-select-only", "--disc", us.path}), 0);
    EXPECT_NE(kxtest::read_text(pkg / "europe-selection.toml").find("SLUS-98765"), std::string::npos);
    // The direct call gives 1 for another backend's disc, 0 for this executable's own and, as the
    // next test shows, -1 for no match.
    EXPECT_EQ(regional_select_profile(us.path), 1);
    EXPECT_EQ(regional_select_profile(eu.path), 0);
}

TEST_F(Regional, DiscsThatMatchNothing) {
    std::string upper = eu.sha256;
    for (char& c : upper) c = static_cast<char>(toupper(c));
    catalog(profile("SLES-12345", eu, "bin/eu-game", upper) + profile("SLUS-98765", us, "bin/us-game"));
    EXPECT_EQ(run({"--disc", eu.path}), 1);  // upper-case digest never matches
    EXPECT_EQ(err, "Unsupported European disc or missing backend\n");
    EXPECT_EQ(regional_select_profile(eu.path), -1);
    // A missing backend file is no match either.
    fs::remove(pkg / "bin" / "us-game");
    // The US entry still matches by digest and size; only its backend file is gone.
    EXPECT_EQ(run({"--regional-probe", "--disc", us.path}), 1);
    EXPECT_EQ(err, "Unsupported European disc or missing backend\n");
    // A file that is not a disc image.
    EXPECT_EQ(run({"--disc", exe}), 1);
}

TEST_F(Regional, NoDiscGiven) {
    catalog(standard());
    EXPECT_EQ(run({"--disc"}), -1);  // --disc as the last argument names nothing
    // A plain run without a disc goes on, but a probe has nothing to report on and ends with 1,
    // silently.
    EXPECT_EQ(run({"--regional-probe"}), 1);
    EXPECT_EQ(out + err, "");
    // A disc of the wrong type and, below, text that is not TOML give the same warning. The plain
    // run then goes on, while the exec probe, left without a disc, ends with 1.
    kxtest::write_text(pkg / "europe-selection.toml", "profile = \"SLES-12345\"\ndisc = 5\n");
    EXPECT_EQ(run({}), -1);
    EXPECT_EQ(err, "Ignoring unreadable European selection record\n");
    kxtest::write_text(pkg / "europe-selection.toml", "[[[");
    EXPECT_EQ(run({"--regional-exec-probe"}), 1);
    EXPECT_EQ(err, "Ignoring unreadable European selection record\n");
}

TEST_F(Regional, BadCatalogsEndTheRun) {
    fs::create_directories(pkg / "sub");
    // Backends are judged by where they end up: bin/../../x leaves the package just as ../x does,
    // and sub/../bin/eu-game is the same file as bin/eu-game, so it is a duplicate although the
    // ids differ. The last case is a sound catalog that does not list eu-game, the executable
    // being run.
    const std::pair<std::string, std::string> cases[] = {
        {profile("SLES-12345", eu, "bin/../../x"), "regional launcher: Profile backend escapes package\n"},
        {profile("SLES-12345", eu, "../x"), "regional launcher: Profile backend escapes package\n"},
        {profile("SLES-12345", eu, exe), "regional launcher: Profile backend must be relative\n"},
        {profile("SLES-12345", eu, ""), "regional launcher: Profile backend must be relative\n"},
        {profile("SLES-12345", eu, "bin/eu-game", "abc"), "regional launcher: Invalid regional identity\n"},
        {profile("", eu, "bin/eu-game"), "regional launcher: Invalid regional identity\n"},
        {profile("SLES-12345", eu, "bin/eu-game") + profile("SLES-12345", us, "bin/us-game"),
         "regional launcher: Duplicate regional profile\n"},
        {profile("SLES-12345", eu, "bin/eu-game") + profile("SLUS-98765", us, "sub/../bin/eu-game"),
         "regional launcher: Duplicate regional profile\n"},
        {profile("SLUS-98765", us, "bin/us-game"), "regional launcher: Executable not declared in regional catalog\n"},
    };
    for (const auto& [text, message] : cases) {
        catalog(text);
        // The disc is the executable's own in each case, so the refusal comes from the catalog and
        // not from the disc.
        EXPECT_EQ(run({"--disc", eu.path}), 1) << text;
        EXPECT_EQ(err, message) << text;
    }
    // A backend path that climbs into a folder and back out, or out of the
    // package and back in, stays inside.
    catalog(profile("SLES-12345", eu, "../pkg/bin/eu-game"));
    EXPECT_EQ(run({"--regional-probe", "--disc", eu.path}), 0);
    catalog(profile("SLES-12345", eu, "sub/../bin/eu-game"));
    EXPECT_EQ(run({"--regional-probe", "--disc", eu.path}), 0);
    // The stored backend is the resolved path, with the sub/.. step gone.
    EXPECT_EQ(regional_state().profiles.at(0).backend, (fs::canonical(pkg) / "bin/eu-game").string());
    // A symbolic link that leads out of the package is refused.
    fs::create_directories(dir.path() / "elsewhere");
    kxtest::write_text(dir.path() / "elsewhere" / "eu-game", "");
    // The text out/eu-game has no parent step and its target exists, so only following the link
    // shows that it leaves the package.
    fs::create_symlink(dir.path() / "elsewhere", pkg / "out");
    catalog(profile("SLES-12345", eu, "out/eu-game"));
    EXPECT_EQ(run({"--disc", eu.path}), 1);
    EXPECT_EQ(err, "regional launcher: Profile backend escapes package\n");
    // Wrong types are the TOML library's errors.
    catalog("[[profile]]\nid = 5\n");
    EXPECT_EQ(run({"--disc", eu.path}), 1);
    EXPECT_NE(err.find("toml::value::as_string(): "), std::string::npos) << err;
    // Searching backwards from position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(err.rfind("regional launcher: ", 0), 0u) << err;
}

}  // namespace
