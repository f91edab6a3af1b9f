// The build host configuration: finding the project tree, the build folder
// and the product, game.toml's disc set, the generated-source checks with
// the loop diagnosis, and what setup_host_configure publishes. Projects are
// made in temporary folders; the variables are the test record's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "launcher/model/build_host.h"
#include "launcher/model/build_jobs.h"
#include "launcher/scoped_env.h"

namespace fs = std::filesystem;

namespace {

// Builds small project trees on disk, points the record's environment variables at them and runs
// the build host's steps. Results are read from the one build_pipeline() state or from the
// LauncherHostConfig passed in. The steps need an order: a record must be current, then the
// project root resolved, then the build folder and the files under that root; setup_host_configure
// runs the chain by itself. That state, the environment and the working directory belong to the
// whole process, so tests that use them begin with a Fresh and change folder through scoped
// objects.
const CodegenHostConfig kTest = {
    "Test product", "KXT_ROOT", "KXT_BUILD", "KXT_FORCE", "kestrelix/kestrelix_cli.py", "game.toml", "game.toml",
    "generated/SLUS_123.45_dispatch.c", nullptr, "product-target", "product", nullptr, nullptr,
};

// A project tree: the marker and the generator script.
void make_project(const fs::path& root, const std::string& toml = "[game]\nid = \"SLUS-12345\"\n") {
    // A folder counts as a project only with both the marker file and the script, so both are
    // made. The script can be empty, because these checks look for it without running it.
    fs::create_directories(root / "kestrelix");
    kxtest::write_text(root / "game.toml", toml);
    kxtest::write_text(root / "kestrelix" / "kestrelix_cli.py", "");
}

// The pipeline as a fresh process has it, with the test record current and
// the test's variables cleared.
struct Fresh {
    kxtest::ScopedEnv env;
    Fresh() {
        // Drops the root, build folder and disc set an earlier test resolved; a step that failed
        // to set them could otherwise pass on old values.
        build_pipeline() = BuildPipelineState{};
        // APPIMAGE is cleared with the record's own variables because it decides which folder
        // counts as the executable's, and a value inherited from the shell would steer the root
        // search.
        for (const char* v : {"KXT_ROOT", "KXT_BUILD", "KXT_FORCE", "APPIMAGE"}) env.unset(v);
        // Must follow the reset above, since the current record is kept in the same state and
        // would be wiped with it.
        use_codegen_host_config(&kTest);
    }
};

std::string root() { return build_pipeline().project_root; }

// A path of exactly `n` characters made of nested folders under `base`.
fs::path long_path(const fs::path& base, size_t n) {
    // Each round adds a separator and 200 characters, and the last folder makes up the rest. With
    // a 20-character base and n = 1080, five rounds reach 1025, and a separator and 54 more
    // characters give 1080. Stopping 203 short of n leaves a last name of 2 to 202 characters, so
    // it is neither empty nor longer than common file systems allow. The base itself must be
    // clearly shorter than n.
    fs::path p = base;
    while (p.string().size() + 201 + 2 < n) p /= std::string(200, 'd');
    return p / std::string(n - p.string().size() - 1, 'e');
}

TEST(BuildHost, LinkedRecordNamesThisProduct) {
    // Reads the record linked into the program instead of kTest, so no Fresh is needed. The last
    // test of this file sets two of these variables by name for the real program and depends on
    // the same strings.
    const CodegenHostConfig* c = linked_codegen_host_config();
    ASSERT_TRUE(codegen_host_config_linked(c));
    EXPECT_STREQ(c->display_name, "kestrelix");
    EXPECT_STREQ(c->project_root_env, "KESTRELIX_PROJECT_ROOT");
    EXPECT_STREQ(c->build_dir_env, "KESTRELIX_BUILD_DIR");
    EXPECT_STREQ(c->force_setup_env, "KESTRELIX_FORCE_SETUP");
    EXPECT_STREQ(c->codegen_cli, "kestrelix/kestrelix_cli.py");
    EXPECT_STREQ(c->build_target, "kestrelix-game");
    EXPECT_STREQ(c->exe_basename, "kestrelix-game");
}

// Without a build target or an executable name nothing is configured and no
// check runs.
TEST(BuildHost, UnlinkedRecordDoesNothing) {
    Fresh f;
    kxtest::TempDir dir;
    make_project(dir.path());
    // Names a valid project on purpose: the root that stays empty below then shows that the search
    // was not run, not that it found nothing.
    f.env.set("KXT_ROOT", dir.path().string());
    // One record lacks its field as a null pointer and the other as an empty string; both count as
    // absent, as does a null record.
    CodegenHostConfig no_target = kTest, no_exe = kTest;
    no_target.build_target = nullptr;
    no_exe.exe_basename = "";
    const CodegenHostConfig* records[] = {&no_target, &no_exe, nullptr};
    for (const CodegenHostConfig* c : records) {
        EXPECT_FALSE(codegen_host_config_linked(c));
        EXPECT_FALSE(use_codegen_host_config(c));
        LauncherHostConfig host{};
        setup_host_configure(&host, c);
        const LauncherHostConfig zero{};
        // Compares the whole record at once, so a callback or text published in any field would
        // show.
        EXPECT_EQ(std::memcmp(&host, &zero, sizeof host), 0);
        EXPECT_FALSE(generated_sources_missing(c));
        // A refused record leaves the one chosen before it current.
        EXPECT_EQ(build_pipeline().config, &kTest);
        EXPECT_EQ(root(), "");
    }
}

TEST(BuildHost, ProjectRootSearch) {
    Fresh f;
    kxtest::TempDir dir;
    const fs::path project = dir.path() / "project";
    make_project(project);
    // The marker without the script is no project.
    const fs::path marker_only = dir.path() / "marker-only";
    fs::create_directories(marker_only);
    kxtest::write_text(marker_only / "game.toml", "");
    EXPECT_TRUE(is_project_root(project.c_str()));
    EXPECT_FALSE(is_project_root(marker_only.c_str()));
    const fs::path outside = dir.path() / "elsewhere";
    fs::create_directories(outside);

    // From the environment.
    f.env.set("KXT_ROOT", project.string());
    {
        // Runs from a folder outside the project, so only the variable can lead to it.
        kxtest::ScopedCwd cwd(outside);
        ASSERT_TRUE(resolve_project_root());
        EXPECT_EQ(root(), project.string());
    }
    // A variable naming a folder without the script is passed over for the
    // working directory's ancestors.
    f.env.set("KXT_ROOT", marker_only.string());
    const fs::path deep = project / "a" / "b" / "c";
    fs::create_directories(deep);
    {
        kxtest::ScopedCwd cwd(deep);
        ASSERT_TRUE(resolve_project_root());
        EXPECT_EQ(root(), project.string());
    }
    f.env.unset("KXT_ROOT");
    // Ten folders in all, the start included.
    fs::path start = project;
    // Nine levels down, the start is folder 1 and the project is folder 10, the last one looked
    // at. With one more level the project would be the eleventh and is not found.
    for (int i = 0; i < 9; ++i) start /= "s";
    fs::create_directories(start / "s");
    EXPECT_TRUE(find_project_root_upward(start.c_str()));
    EXPECT_FALSE(find_project_root_upward((start / "s").c_str()));

    // From the executable's folder: the tree above it, or the sources kept
    // beside a releases folder.
    kxtest::ScopedCwd cwd(outside);
    fs::create_directories(project / "build");
    kxtest::write_text(project / "build" / "product", "");
    // Stands in for the path of the running program: running_executable_dir returns the folder
    // that holds this file.
    f.env.set("APPIMAGE", (project / "build" / "product").string());
    char exe_dir[1100];
    ASSERT_TRUE(running_executable_dir(exe_dir, sizeof exe_dir));
    EXPECT_EQ(std::string(exe_dir), (project / "build").string());
    ASSERT_TRUE(resolve_project_root());
    EXPECT_EQ(root(), project.string());

    const fs::path base = dir.path() / "base";
    // No folder above the executable is a project here. The search has to notice the releases
    // folder on the way up from releases/1.2/bin and try src/current beside it.
    make_project(base / "src" / "current");
    fs::create_directories(base / "releases" / "1.2" / "bin");
    kxtest::write_text(base / "releases" / "1.2" / "bin" / "product", "");
    f.env.set("APPIMAGE", (base / "releases" / "1.2" / "bin" / "product").string());
    ASSERT_TRUE(resolve_project_root());
    EXPECT_EQ(root(), (base / "src" / "current").string());
    EXPECT_TRUE(find_release_project_root((base / "releases").c_str()));

    // Nothing anywhere.
    f.env.set("APPIMAGE", (outside / "none").string());
    kxtest::write_text(outside / "none", "");
    EXPECT_FALSE(resolve_project_root());
    // The failed search also clears the root found just before, so later steps cannot go on with
    // an old project.
    EXPECT_EQ(root(), "");
}

TEST(BuildHost, CodegenScriptFallsBackToTheDefaultPlace) {
    Fresh f;
    kxtest::TempDir dir;
    make_project(dir.path());
    CodegenHostConfig other = kTest;
    other.codegen_cli = "tools/gen.py";
    use_codegen_host_config(&other);
    char out[1100];
    // The script named by the record does not exist yet, so the search settles for the default
    // place. Once tools/gen.py is written below it wins, although the default script is still
    // there.
    ASSERT_TRUE(find_codegen_cli(dir.path().c_str(), out, sizeof out));
    EXPECT_EQ(std::string(out), (dir.path() / "kestrelix" / "kestrelix_cli.py").string());
    fs::create_directories(dir.path() / "tools");
    kxtest::write_text(dir.path() / "tools" / "gen.py", "");
    ASSERT_TRUE(find_codegen_cli(dir.path().c_str(), out, sizeof out));
    EXPECT_EQ(std::string(out), (dir.path() / "tools" / "gen.py").string());
    // The state keeps a pointer to the record and not a copy, so it must stop pointing at this
    // local before the test returns.
    use_codegen_host_config(&kTest);
}

// A path longer than its buffer fails the step that builds it, as if the
// file were not there.
TEST(BuildHost, PathsThatDoNotFitFailTheirStep) {
    Fresh f;
    kxtest::TempDir dir;
    // The script's path does not fit its 1100 bytes.
    const fs::path deeper = long_path(dir.path(), 1080);
    make_project(deeper);
    char out[1100];
    EXPECT_FALSE(find_codegen_cli(deeper.c_str(), out, sizeof out));
    EXPECT_FALSE(is_project_root(deeper.c_str()));
    // The script fits, the root does not fit its 1024 bytes.
    const fs::path deep = long_path(dir.path(), 1030);
    make_project(deep);
    EXPECT_TRUE(is_project_root(deep.c_str()));
    f.env.set("KXT_ROOT", deep.string());
    kxtest::ScopedCwd cwd(dir.path());
    // Places the executable in the temporary folder, which has no project above it yet, so no
    // other route can succeed in place of the long one.
    f.env.set("APPIMAGE", (dir.path() / "x").string());
    kxtest::write_text(dir.path() / "x", "");
    EXPECT_FALSE(resolve_project_root());

    make_project(dir.path() / "p");
    f.env.set("KXT_ROOT", (dir.path() / "p").string());
    ASSERT_TRUE(resolve_project_root());
    f.env.set("KXT_BUILD", long_path(dir.path(), 1100).string());
    EXPECT_FALSE(resolve_build_dir());
    // Both paths are left empty rather than cut short, so nothing can go on to use half a path.
    EXPECT_STREQ(build_pipeline().build_dir, "");
    EXPECT_STREQ(build_pipeline().product_exe_path, "");
}

TEST(BuildHost, BuildFolderPreference) {
    Fresh f;
    kxtest::TempDir dir;
    make_project(dir.path());
    f.env.set("KXT_ROOT", dir.path().string());
    ASSERT_TRUE(resolve_project_root());
    // The cases fix the order of choice. A folder that exists beats one that does not: first the
    // record's own name, then build, build-release and build-ci. If none exists, the record's name
    // is used, or build-release when it has none. So a record naming "out" still gets "build" when
    // only that is present.
    const struct {
        const char* name;  // build_dir_name of the record
        std::vector<const char*> present;
        const char* chosen;
    } cases[] = {
        {nullptr, {}, "build-release"},
        {nullptr, {"build-ci"}, "build-ci"},
        {nullptr, {"build-release", "build"}, "build"},
        {nullptr, {"build-release", "build-ci"}, "build-release"},
        {"out", {"build"}, "build"},
        {"out", {"out", "build"}, "out"},
        {"out", {}, "out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name ? c.name : "(default)") + " -> " + c.chosen);
        // The choice depends on what is on disk, so the folders of the previous case must go
        // first.
        for (const char* n : {"build", "build-release", "build-ci", "out"}) fs::remove_all(dir.path() / n);
        for (const char* n : c.present) fs::create_directories(dir.path() / n);
        CodegenHostConfig cfg = kTest;
        cfg.build_dir_name = c.name;
        // The record lives for one round only; the next round or the line after the loop replaces
        // it before anything reads it again.
        use_codegen_host_config(&cfg);
        ASSERT_TRUE(resolve_build_dir());
        EXPECT_EQ(std::string(build_pipeline().build_dir), (dir.path() / c.chosen).string());
        EXPECT_EQ(std::string(build_pipeline().product_exe_path), (dir.path() / c.chosen / "product").string());
    }
    use_codegen_host_config(&kTest);

    // The variable is taken as it is; the exe-name file renames the product.
    const fs::path build = dir.path() / "elsewhere";
    f.env.set("KXT_BUILD", build.string());
    ASSERT_TRUE(resolve_build_dir());
    EXPECT_EQ(std::string(build_pipeline().product_exe_path), (build / "product").string());
    fs::create_directories(build);
    // The file's name ends in the record's build target. Only the first line counts, and its
    // trailing blanks, tab and carriage return are cut, so the product becomes "renamed".
    kxtest::write_text(build / "kestrelix_exe_name-product-target.txt", "renamed \t\r\nsecond line\n");
    ASSERT_TRUE(resolve_build_dir());
    EXPECT_EQ(std::string(build_pipeline().product_exe_path), (build / "renamed").string());
    // A first line of nothing but blanks gives no name, and the record's executable name is used
    // again.
    kxtest::write_text(build / "kestrelix_exe_name-product-target.txt", " \n");
    ASSERT_TRUE(resolve_build_dir());
    EXPECT_EQ(std::string(build_pipeline().product_exe_path), (build / "product").string());
}

TEST(BuildHost, DispatchSourceList) {
    Fresh f;
    kxtest::TempDir dir;
    make_project(dir.path());
    f.env.set("KXT_ROOT", dir.path().string());
    ASSERT_TRUE(resolve_project_root());
    char out[512];
    list_dispatch_sources(out, sizeof out);
    EXPECT_STREQ(out, "");  // no generated/ at all
    const fs::path gen = dir.path() / "generated";
    fs::create_directories(gen);
    // Only the first of these qualifies. "_dispatch.c" has nothing before the suffix, two others
    // end in .h and .cpp, and the last has a different suffix.
    for (const char* n : {"a_dispatch.c", "_dispatch.c", "abc_dispatch.h", "abc_dispatch.cpp", "game_full.c"})
        kxtest::write_text(gen / n, "");
    // Each name has 22 characters, 24 with its separator, so forty of them run well past the
    // 512-byte buffer and force a cut.
    for (int i = 0; i < 40; ++i) kxtest::write_text(gen / ("SLUS_000." + std::to_string(10 + i) + "_dispatch.c"), "");
    // Expected: the qualifying names in directory order, as many as fit.
    std::vector<std::string> names;
    // Directory order is unspecified, so the expected list is built by walking the same folder
    // instead of from a sorted list.
    for (const auto& e : fs::directory_iterator(gen)) {
        const std::string n = e.path().filename().string();
        if (n.size() >= 12 && n.compare(n.size() - 11, 11, "_dispatch.c") == 0) names.push_back(n);
    }
    ASSERT_EQ(names.size(), 41u);
    std::string want;
    size_t listed = 0;
    for (const std::string& n : names) {
        const std::string next = want.empty() ? n : want + ", " + n;
        // 511 characters and the terminator fill the buffer. The first name that does not fit ends
        // the list, even if a shorter one follows, and no name is cut in the middle.
        if (next.size() > 511) break;
        want = next;
        ++listed;
    }
    ASSERT_LT(listed, names.size());  // the list was cut
    list_dispatch_sources(out, sizeof out);
    EXPECT_EQ(std::string(out), want);
}

TEST(BuildHost, ConfigDiscSet) {
    Fresh f;
    kxtest::TempDir dir;
    make_project(dir.path());
    f.env.set("KXT_ROOT", dir.path().string());
    ASSERT_TRUE(resolve_project_root());
    const std::string r = dir.path().string();
    // Relative entries are joined to the project root, while absolute and drive paths stay as they
    // are. Backslashes remain doubled in the expected path, because quoted text is taken as
    // written. Only the discs key inside [game] counts, and reading stops at the closing bracket,
    // so "three.cue" is left out. A ninth disc is dropped, and an entry too long to store is
    // skipped without ending the list. A quote left open on its line yields no entry, and reading
    // goes on with the next line.
    const struct {
        const char* what;
        std::string toml;
        std::vector<std::string> discs;
    } cases[] = {
        {"two relative", "[game]\nid = \"X\"\ndiscs = [\"d1.cue\", \"d/2.cue\"]\n", {r + "/d1.cue", r + "/d/2.cue"}},
        {"absolute and drive paths kept", "[game]\ndiscs=[\"/abs/1.cue\",\"C:\\\\g\\\\2.cue\"]\n",
         {"/abs/1.cue", "C:\\\\g\\\\2.cue"}},
        {"over several lines with comments",
         "# top\n[game]\n  discs\t = [ # the set\n   \"one.cue\", # first\n\n   \"two.cue\"\n ]\n\"three.cue\"\n",
         {r + "/one.cue", r + "/two.cue"}},
        {"another section", "[game]\nid = \"X\"\n[other]\ndiscs = [\"a.cue\", \"b.cue\"]\n", {}},
        {"not the discs key", "[game]\ndiscsx = [\"a.cue\", \"b.cue\"]\n", {}},
        {"nine", "[game]\ndiscs = [\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\",\"9\"]\n",
         {r + "/1", r + "/2", r + "/3", r + "/4", r + "/5", r + "/6", r + "/7", r + "/8"}},
        {"a too long path is skipped",
         "[game]\ndiscs = [\"" + std::string(1024, 'x') + "\", \"/b.cue\"]\n", {"/b.cue"}},
        {"unclosed quote", "[game]\ndiscs = [\"a.cue\n\"/b.cue\"]\n", {"/b.cue"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kxtest::write_text(dir.path() / "game.toml", c.toml);
        const int n = read_config_disc_set((dir.path() / "game.toml").c_str());
        std::vector<std::string> got;
        // Reads only as many entries as the call reported, since those beyond may still hold an
        // earlier case's paths.
        for (int i = 0; i < n; ++i) got.emplace_back(build_pipeline().toml_disc_set[i]);
        EXPECT_EQ(got, c.discs);
    }
    EXPECT_EQ(read_config_disc_set((dir.path() / "none.toml").c_str()), 0);
}

// A project with the game's sources and, optionally, a BIOS backend.
void generated(const fs::path& root, bool dispatch, bool bios) {
    // The folder is made even when no dispatch source is wanted, which lets a caller add another
    // game's file to it.
    fs::create_directories(root / "generated");
    if (dispatch) kxtest::write_text(root / "generated" / "SLUS_123.45_dispatch.c", "");
    if (bios) {
        fs::create_directories(root / "kestrelix" / "generated");
        kxtest::write_text(root / "kestrelix" / "generated" / "SCPH1001_full.c", "");
        // The text matters: a backend counts only if its dispatch source contains the record name
        // built from the file's own prefix, here SCPH1001_psx_bios_backend.
        kxtest::write_text(root / "kestrelix" / "generated" / "SCPH1001_dispatch.c",
                           "#include \"x.h\"\nconst void* SCPH1001_psx_bios_backend = 0;\n");
    }
}

TEST(BuildHost, GeneratedSourceChecks) {
    Fresh f;
    kxtest::TempDir dir;
    make_project(dir.path());
    f.env.set("KXT_ROOT", dir.path().string());
    // Nothing has resolved the root yet; the check does so itself, as the next line confirms.
    EXPECT_TRUE(generated_sources_missing(&kTest));
    EXPECT_EQ(root(), dir.path().string());
    generated(dir.path(), true, false);
    // The game's own source is now present, yet the sources still count as missing until a BIOS
    // backend exists too.
    EXPECT_TRUE(bios_backends_missing());
    EXPECT_TRUE(generated_sources_missing(&kTest));
    // The backend's dispatch source must name its record.
    const fs::path kg = dir.path() / "kestrelix" / "generated";
    fs::create_directories(kg);
    kxtest::write_text(kg / "OpenBIOS_full.c", "");
    // Both files of the pair exist, but without the record's name in the dispatch source the
    // backend does not count.
    kxtest::write_text(kg / "OpenBIOS_dispatch.c", "no record here\n");
    EXPECT_TRUE(bios_backends_missing());
    kxtest::write_text(kg / "OpenBIOS_dispatch.c", "x\nextern int OpenBIOS_psx_bios_backend;\n");
    EXPECT_FALSE(bios_backends_missing());
    EXPECT_FALSE(generated_sources_missing(&kTest));
    // This project's own tree builds the open BIOS translation itself.
    fs::remove_all(kg);
    EXPECT_TRUE(bios_backends_missing());
    fs::create_directories(dir.path() / "guest" / "bios");
    // The build file alone is enough here, even when empty and with no translated source present.
    kxtest::write_text(dir.path() / "guest" / "bios" / "bios.cmake", "");
    EXPECT_FALSE(bios_backends_missing());
}

TEST(BuildHost, LoopDiagnosis) {
    Fresh f;
    kxtest::TempDir dir;
    make_project(dir.path());
    f.env.set("KXT_ROOT", dir.path().string());
    ASSERT_TRUE(resolve_project_root());
    // Taken once, so each marker's age is measured from the same moment.
    const long long now = static_cast<long long>(std::time(nullptr));
    const std::string prefix = "A Generate completed here recently, yet the launcher still cannot find ";
    const std::string loop = " Running Generate again will very likely loop — ";
    const std::string bios_advice =
        "Generate produced the game code but no BIOS backend, which normally means it had no retail BIOS to work "
        "from. Select the PlayStation BIOS dump this port requires (named in the README; it must be exactly 512 "
        "KB) in the launcher, then run Generate again.";
    const std::string names_disagree =
        "please report this to the port maintainer: the project's boot-EXE names disagree.";
    // A diagnosis needs a recent marker and something missing. Sixty seconds old is recent, seven
    // hours is not, and a time in the future, a word or zero is ignored; blanks after the number
    // do no harm. The advice depends on what is missing: the BIOS text appears only when the
    // game's dispatch source is there, and otherwise the text about disagreeing names is used,
    // even if the backends are missing too.
    const struct {
        const char* what;
        std::string marker;  // "" = no marker file
        bool dispatch, bios, other;
        std::string text;  // "" = no diagnosis
    } cases[] = {
        {"no marker", "", false, false, false, ""},
        {"seven hours old", std::to_string(now - 7 * 3600), true, false, false, ""},
        {"in the future", std::to_string(now + 600), true, false, false, ""},
        {"not a number", "soon", true, false, false, ""},
        {"zero", "0", true, false, false, ""},
        {"everything there", std::to_string(now - 60), true, true, false, ""},
        {"no BIOS backend", std::to_string(now - 60) + "  \n", true, false, false,
         prefix + "the BIOS backends under kestrelix/generated/. generated/ contains: SLUS_123.45_dispatch.c." +
             loop + bios_advice},
        {"another game's dispatch", std::to_string(now - 60), false, true, true,
         prefix + "generated/SLUS_123.45_dispatch.c. generated/ contains: SLES_999.99_dispatch.c." + loop +
             names_disagree},
        {"nothing at all", std::to_string(now - 60), false, false, false,
         prefix + "generated/SLUS_123.45_dispatch.c and the BIOS backends under kestrelix/generated/. generated/ "
                  "contains: no *_dispatch.c at all." +
             loop + names_disagree},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left, since both the diagnosis and its list of files come
        // from these folders.
        fs::remove_all(dir.path() / "generated");
        fs::remove_all(dir.path() / "kestrelix" / "generated");
        fs::remove(dir.path() / ".kestrelix_last_generate");
        if (!c.marker.empty()) kxtest::write_text(dir.path() / ".kestrelix_last_generate", c.marker + "\n");
        generated(dir.path(), c.dispatch, c.bios);
        if (c.other) kxtest::write_text(dir.path() / "generated" / "SLES_999.99_dispatch.c", "");
        const char* text = generate_loop_diagnosis();
        // Turns a null result into an empty string, which is how the table writes "no diagnosis".
        EXPECT_EQ(text != nullptr ? std::string(text) : std::string(), c.text);
    }
    // Without a project root nothing is read from the working directory.
    {
        kxtest::write_text(dir.path() / ".kestrelix_last_generate", std::to_string(now - 60) + "\n");
        // The working directory is a complete project with a fresh marker, so a path built from an
        // empty root would find files here and give the steps away.
        kxtest::ScopedCwd cwd(dir.path());
        build_pipeline().project_root[0] = 0;
        EXPECT_EQ(generate_loop_diagnosis(), nullptr);
        char listed[512];
        list_dispatch_sources(listed, sizeof listed);
        EXPECT_STREQ(listed, "");
        EXPECT_TRUE(bios_backends_missing());
        // Without a root this must not delete a marker that merely lies in the working directory.
        clear_generate_marker();
        EXPECT_TRUE(fs::exists(dir.path() / ".kestrelix_last_generate"));
    }
    // KXT_ROOT is still set, so the emptied root can be found again, and now the marker is
    // removed.
    ASSERT_TRUE(resolve_project_root());
    clear_generate_marker();
    EXPECT_FALSE(fs::exists(dir.path() / ".kestrelix_last_generate"));
}

TEST(BuildHost, SetupPublishesTheJobs) {
    Fresh f;
    kxtest::TempDir dir;
    make_project(dir.path(), "[game]\ndiscs = [\"disc1.cue\", \"disc2.cue\"]\n");
    f.env.set("KXT_ROOT", dir.path().string());
    LauncherHostConfig host{};
    // Only the variable and the record are given; the call resolves the root, the config file, the
    // disc set and the build folder by itself.
    setup_host_configure(&host, &kTest);
    EXPECT_TRUE(build_pipeline().pipeline_available);
    EXPECT_EQ(host.setup_host, 1);
    EXPECT_EQ(std::string(build_pipeline().config_path), (dir.path() / "game.toml").string());
    EXPECT_EQ(host.persist_picks, &generate_persist_picks);
    ASSERT_EQ(host.disc_count, 2);
    EXPECT_EQ(host.discs[0].number, 1);
    EXPECT_EQ(host.discs[1].number, 2);
    EXPECT_EQ(host.discs[1].label, nullptr);
    EXPECT_EQ(std::string(host.discs[1].path), (dir.path() / "disc2.cue").string());
    EXPECT_EQ(host.disc_set_changed, &disc_set_callback);
    EXPECT_EQ(host.generate, &job_generate_sources);
    EXPECT_EQ(host.generate_offered, 1);
    EXPECT_STREQ(host.generate_title, "Generate BIOS + game C & rebuild");
    EXPECT_STREQ(host.generate_progress, "Generating BIOS + game sources…");
    EXPECT_STREQ(host.generate_done_text, "Sources ready — building…");
    // No build folder exists yet: the first one a rebuild makes is used.
    EXPECT_EQ(std::string(build_pipeline().build_dir), (dir.path() / "build-release").string());
    EXPECT_EQ(host.rebuild, &rebuild_callback);
    EXPECT_EQ(host.rebuild_offered, 1);
    EXPECT_EQ(host.relaunch_after_rebuild, 1);
    EXPECT_EQ(host.toolchain_offered, 1);
    EXPECT_NE(host.toolchain_probe, nullptr);
    EXPECT_NE(host.toolchain_ensure, nullptr);
    EXPECT_EQ(host.fmv_optimize, &fmv_optimize_callback);
    EXPECT_STREQ(host.tool_label, "Generate & rebuild…");
    EXPECT_STREQ(host.tool_help,
                 "Uses your disc with the local kestrelix SDK to regenerate generated/, then runs cmake --build and "
                 "restarts.");
    // The sources are missing.
    EXPECT_EQ(host.setup_required, 1);
    EXPECT_EQ(host.toolchain_required, 1);

    // One disc publishes nothing; a build folder that cannot be named
    // leaves the generate job alone.
    kxtest::write_text(dir.path() / "game.toml", "[game]\ndiscs = [\"disc1.cue\"]\n");
    // At 1100 characters the build folder does not fit its buffer. Everything that needs a build
    // folder is then withheld, while generating, which needs only the root, is still offered with
    // texts that tell the user to rebuild by hand.
    f.env.set("KXT_BUILD", long_path(dir.path(), 1100).string());
    // Starts from an empty record, so the null fields checked below cannot be hidden by values
    // from the first call.
    host = LauncherHostConfig{};
    setup_host_configure(&host, &kTest);
    EXPECT_EQ(host.disc_count, 0);
    EXPECT_EQ(host.discs, nullptr);
    EXPECT_NE(host.generate, nullptr);
    EXPECT_EQ(host.rebuild, nullptr);
    EXPECT_EQ(host.fmv_optimize, nullptr);
    EXPECT_EQ(host.toolchain_offered, 0);
    EXPECT_STREQ(host.generate_done_text, "Sources generated. Rebuild manually, then relaunch.");
    EXPECT_STREQ(host.tool_label, "Generate sources…");
    EXPECT_STREQ(host.tool_help,
                 "Regenerates generated/ with the local kestrelix SDK. Build dir could not be resolved — rebuild "
                 "manually, then relaunch.");
}

TEST(BuildHost, ForcedSetupAndTheMarker) {
    Fresh f;
    kxtest::TempDir dir;
    make_project(dir.path());
    f.env.set("KXT_ROOT", dir.path().string());
    generated(dir.path(), true, true);
    const fs::path marker = dir.path() / ".kestrelix_last_generate";
    // Setup is forced by a value that is not empty and does not begin with 0, so "0yes" does not
    // force it but "yes" does.
    const struct {
        const char* force;  // null: unset
        bool forced;
    } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"0yes", false}, {"1", true}, {"yes", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.force ? c.force : "(unset)");
        if (c.force) f.env.set("KXT_FORCE", c.force);
        else f.env.unset("KXT_FORCE");
        // Written anew each round, because a round that is not forced deletes it.
        kxtest::write_text(marker, std::to_string(std::time(nullptr)) + "\n");
        LauncherHostConfig host{};
        setup_host_configure(&host, &kTest);
        EXPECT_EQ(host.setup_required, c.forced ? 1 : 0);
        // Sources present and not forced: the marker has done its work.
        EXPECT_EQ(fs::exists(marker), c.forced);
    }
    // Forced, a recent marker and a missing backend: the help text stays.
    fs::remove_all(dir.path() / "kestrelix" / "generated");
    f.env.set("KXT_FORCE", "1");
    LauncherHostConfig host{};
    setup_host_configure(&host, &kTest);
    EXPECT_STREQ(host.tool_help,
                 "Uses your disc with the local kestrelix SDK to regenerate generated/, then runs cmake --build and "
                 "restarts.");
    // Not forced: the diagnosis explains the loop.
    f.env.unset("KXT_FORCE");
    host = LauncherHostConfig{};
    setup_host_configure(&host, &kTest);
    EXPECT_EQ(host.setup_required, 1);
    // A match at position 0 means the help text starts with the diagnosis; its full wording is
    // checked in LoopDiagnosis.
    EXPECT_EQ(std::string(host.tool_help).rfind("A Generate completed here recently", 0), 0u) << host.tool_help;

    // No project: forced still asks for the setup.
    kxtest::TempDir outside;
    kxtest::write_text(outside.path() / "exe", "");
    // Closes the first of three routes to a project. The working directory and the executable's
    // folder are moved outside as well, so the search has to fail.
    f.env.set("KXT_ROOT", (dir.path() / "none").string());
    // Declared after the temporary folder, so it is destroyed first and the process has left the
    // folder before that is removed.
    kxtest::ScopedCwd cwd(outside.path());
    f.env.set("APPIMAGE", (outside.path() / "exe").string());
    // The round without force comes first because the variable is unset at this point and is set
    // only for the second.
    for (bool forced : {false, true}) {
        if (forced) f.env.set("KXT_FORCE", "1");
        host = LauncherHostConfig{};
        setup_host_configure(&host, &kTest);
        EXPECT_FALSE(build_pipeline().pipeline_available);
        EXPECT_EQ(host.generate, nullptr);
        // The host still announces itself without a project, but with no job to run; setup is then
        // required only if it is forced.
        EXPECT_EQ(host.setup_host, 1);
        EXPECT_EQ(host.setup_required, forced ? 1 : 0);
    }
}

// The program fills the launcher's record before the launcher opens: the
// project named in the environment is found, and a Generate that keeps not
// producing a BIOS backend is explained on standard error.
TEST(BuildHost, ProgramConfiguresTheBuildHostBeforeTheLauncher) {
    kxtest::TempDir dir;
    const fs::path project = dir.path() / "project";
    make_project(project);
    fs::create_directories(project / "generated");
    // The game's dispatch source exists, so the BIOS backends are the only thing missing and the
    // message names them alone.
    kxtest::write_text(project / "generated" / "kestrelix_game_dispatch.c", "");
    kxtest::write_text(project / ".kestrelix_last_generate", std::to_string(std::time(nullptr)) + "\n");
    kxtest::ScopedCwd cwd(dir.path());
    // The real program uses the linked record, hence its variable names. The zero keeps setup from
    // being forced, as a forced setup would keep the diagnosis from appearing.
    const std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "KESTRELIX_PROJECT_ROOT=" + project.string(),
                                          "KESTRELIX_FORCE_SETUP=0"};
    const std::string diagnosis = "kestrelix-codegen: A Generate completed here recently, yet the launcher still "
                                  "cannot find the BIOS backends under kestrelix/generated/.";
    // From the test's folder: the memory cards made beside the program stay
    // there.
    const std::string game = kxtest::program_in(dir.path(), KX_GAME_EXE);
    const kxtest::RunResult with = kxtest::run_command({game, "--launcher", "--headless"}, true, env);
    const size_t at = with.out.find(diagnosis);
    ASSERT_NE(at, std::string::npos) << with.out;
    // The diagnosis must come before the first sign of the BIOS being loaded, which shows that the
    // host was configured ahead of it.
    EXPECT_LT(at, with.out.find("loading BIOS")) << with.out;
    // Without the launcher nothing is configured.
    const kxtest::RunResult without = kxtest::run_command({game, "--no-launcher", "--headless"}, true, env);
    EXPECT_EQ(without.out.find("kestrelix-codegen:"), std::string::npos) << without.out;
}

}  // namespace
