// The build jobs as the launcher starts them from the host record: the
// argument vectors the code generator gets, the picks kept in bios.cfg and
// disc.cfg, the BIOS handed to Generate, the disc set step, the failures
// each job reports, and one Generate through the real generator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/test_util.h"
#include "config/shared/checksum.h"
#include "launcher/model/build_host.h"
#include "launcher/model/build_jobs.h"
#include "launcher/hello_disc.h"
#include "launcher/scoped_env.h"

namespace fs = std::filesystem;

namespace {

const CodegenHostConfig kJobsTest = {
    "Test product", "KXT_ROOT", "KXT_BUILD", "KXT_FORCE", "kestrelix/kestrelix_cli.py", "game.toml", "game.toml",
    "generated/SLUS_123.45_dispatch.c", nullptr, "product-target", "product", nullptr, nullptr,
};

// A stand-in generator: records its arguments (one JSON list a line in
// calls.txt), prints a progress record, writes the product on rebuild and
// exits with FAKE_EXIT. The disc set script records its arguments too.
const char kFakeGenerator[] = R"(import json, os, sys
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
with open(os.path.join(root, "calls.txt"), "a") as f:
    f.write(json.dumps(sys.argv[1:]) + "\n")
print('{"event":"phase","phase":"work","message":"Working","pct":0.5}', flush=True)
a = sys.argv[1:]
code = int(os.environ.get("FAKE_EXIT", "0"))
if code == 0 and a[0] == "rebuild" and not os.environ.get("FAKE_NO_EXE"):
    d = a[a.index("--build-dir") + 1]
    os.makedirs(d, exist_ok=True)
    open(os.path.join(d, a[a.index("--exe-basename") + 1]), "w").close()
sys.exit(code)
)";
const char kFakeDiscSet[] = R"(import json, os, sys
root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
with open(os.path.join(root, "disc_set.txt"), "a") as f:
    f.write(json.dumps(sys.argv[1:]) + "\n")
sys.exit(int(os.environ.get("FAKE_DISCSET_EXIT", "0")))
)";

struct Seen {
    std::vector<std::pair<std::string, float>> calls;
    bool has(const std::string& text, float fraction) const {
        for (const auto& c : calls)
            if (c.first == text && c.second == fraction) return true;
        return false;
    }
};

void record(void* user, const char* text, float fraction) {
    static_cast<Seen*>(user)->calls.emplace_back(text != nullptr ? text : "(none)", fraction);
}

struct Outcome {
    int ok;
    std::string result, error;
    Seen seen;
};

Outcome run(LauncherJobFn job, const char* disc) {
    Outcome o{};
    char result[512] = {}, error[256] = {};
    o.ok = job(disc, result, sizeof result, error, sizeof error, record, &o.seen);
    o.result = result;
    o.error = error;
    return o;
}

// A project with the stand-in generator, configured as main() does, with
// the working directory in a folder of its own.
struct Project {
    kxtest::ScopedEnv env;
    kxtest::TempDir dir;
    fs::path root = dir.path() / "a" / "b" / "project";
    fs::path work = dir.path() / "work";
    LauncherHostConfig host{};
    std::unique_ptr<kxtest::ScopedCwd> cwd;

    explicit Project(bool with_build_dir = true) {
        build_pipeline() = BuildPipelineState{};
        for (const char* v : {"KXT_BUILD", "KXT_FORCE", "APPIMAGE", "FAKE_EXIT", "FAKE_NO_EXE", "FAKE_DISCSET_EXIT",
                              "TOLVANE_PYTHON", "PYTHON"})
            env.unset(v);
        fs::create_directories(root / "kestrelix" / "tools" / "new_project_layout");
        fs::create_directories(work);
        if (with_build_dir) fs::create_directories(root / "build");
        kxtest::write_text(root / "game.toml", "[game]\nid = \"SLUS-12345\"\n");
        kxtest::write_text(root / "kestrelix" / "kestrelix_cli.py", kFakeGenerator);
        env.set("KXT_ROOT", root.string());
        cwd = std::make_unique<kxtest::ScopedCwd>(work);
        setup_host_configure(&host, &kJobsTest);
    }
    // The argument lists the generator got, one JSON list a line.
    std::vector<std::string> calls(const char* file = "calls.txt") const {
        std::vector<std::string> lines;
        if (!fs::exists(root / file)) return lines;
        std::string text = kxtest::read_text(root / file), line;
        for (char c : text) {
            if (c == '\n') lines.push_back(line), line.clear();
            else line += c;
        }
        return lines;
    }
    std::string q(const fs::path& p) const { return "\"" + p.string() + "\""; }
};

std::string read_or_none(const fs::path& p) { return fs::exists(p) ? kxtest::read_text(p) : "(none)"; }

TEST(BuildJobs, GenerateRunsTheGenerator) {
    Project p;
    ASSERT_NE(p.host.generate, nullptr);
    const std::string disc = (p.root / "game.cue").string();
    Outcome o = run(p.host.generate, disc.c_str());
    ASSERT_EQ(o.ok, 1) << o.error;
    EXPECT_EQ(o.result, disc);
    ASSERT_EQ(p.calls().size(), 1u);
    EXPECT_EQ(p.calls()[0], "[\"generate\", \"--project-root\", " + p.q(p.root) + ", \"--config\", " +
                                p.q(p.root / "game.toml") + ", \"--disc\", \"" + disc +
                                "\", \"--gen-marker\", \"SLUS_123.45_dispatch.c\", \"--json-progress\"]");
    const std::vector<std::pair<std::string, float>> want = {
        {"Starting kestrelix generate…", 0.02f}, {"Working", 0.5f}, {"Generate complete", 1.0f}};
    EXPECT_EQ(o.seen.calls, want);
    EXPECT_TRUE(fs::exists(p.root / ".kestrelix_last_generate"));
    // The disc pick is kept for the rebuilt product; the working folder is
    // left alone.
    for (const fs::path& cfg : {p.root / "disc.cfg", p.root / "build" / "disc.cfg"})
        EXPECT_EQ(read_or_none(cfg), disc + "\n") << cfg;
    EXPECT_FALSE(fs::exists(p.work / "disc.cfg"));

    // The generator's failure is the job's; no marker is left behind.
    fs::remove(p.root / ".kestrelix_last_generate");
    p.env.set("FAKE_EXIT", "2");
    o = run(p.host.generate, disc.c_str());
    EXPECT_EQ(o.ok, 0);
    EXPECT_EQ(o.error, "kestrelix generate failed (exit 2): Working");
    EXPECT_FALSE(fs::exists(p.root / ".kestrelix_last_generate"));

    // Refusals before anything runs.
    o = run(p.host.generate, "");
    EXPECT_EQ(o.error, "No disc selected.");
    fs::create_directories(p.root / ".kestrelix_write_probe");  // cannot be opened for writing
    o = run(p.host.generate, disc.c_str());
    EXPECT_EQ(o.error, "The install folder is not writable: " + p.root.string() +
                           ". Move the game folder somewhere writable (e.g. your user folder) or fix its "
                           "permissions, then retry.");
    EXPECT_EQ(p.calls().size(), 2u);
    build_pipeline().pipeline_available = false;
    o = run(p.host.generate, disc.c_str());
    EXPECT_EQ(o.error, "Local codegen tools are not available.");
}

// 512 KiB whose CRC-32 is the expected retail image's: zeros and four bytes
// chosen by running the CRC backwards.
std::vector<uint8_t> expected_bios_image() {
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    std::vector<uint8_t> image(kBiosImageBytes, 0);
    const uint32_t before = crc32_update(0xFFFFFFFFu, image.data(), image.size() - 4);
    int index[4];
    uint32_t x = ~kExpectedBiosCrc32;
    for (int s = 3; s >= 0; --s) {
        for (int j = 0; j < 256; ++j)
            if ((table[j] >> 24) == (x >> 24)) index[s] = j;
        x = (x ^ table[index[s]]) << 8;
    }
    uint32_t r = before;
    for (int s = 0; s < 4; ++s) {
        image[image.size() - 4 + s] = static_cast<uint8_t>((index[s] ^ r) & 0xFF);
        r = (r >> 8) ^ table[index[s]];
    }
    return image;
}

TEST(BuildJobs, BiosHandedToGenerate) {
    Project p;
    const std::vector<uint8_t> image = expected_bios_image();
    ASSERT_EQ(crc32(image.data(), image.size()), kExpectedBiosCrc32);
    // Two folders above the project root, in a "firmware" folder.
    const fs::path firmware = p.dir.path() / "a" / "firmware";
    fs::create_directories(firmware);
    kxtest::write_file(firmware / "scph-1001.bin", image);
    const std::string bios = fs::canonical(firmware / "scph-1001.bin").string();
    const std::string disc = (p.root / "game.cue").string();
    const std::vector<fs::path> cfgs = {p.root / "bios.cfg", p.root / "build" / "bios.cfg"};

    // A bios.cfg in the root naming a missing file stops the search.
    kxtest::write_text(p.root / "bios.cfg", "/no/such/bios.bin\n");
    Outcome o = run(p.host.generate, disc.c_str());
    ASSERT_EQ(o.ok, 1) << o.error;
    EXPECT_EQ(p.calls().back().find("--bios"), std::string::npos) << p.calls().back();
    fs::remove(p.root / "bios.cfg");

    // Nothing chosen and no bios.cfg anywhere: the image is adopted.
    build_pipeline().bios_pick_made = false;
    build_pipeline().staged_bios[0] = 0;
    for (const fs::path& cfg : cfgs) fs::remove(cfg);
    o = run(p.host.generate, disc.c_str());
    ASSERT_EQ(o.ok, 1) << o.error;
    EXPECT_NE(p.calls().back().find("\"--disc\", \"" + disc + "\", \"--bios\", \"" + bios + "\", \"--gen-marker\""),
              std::string::npos)
        << p.calls().back();
    for (const fs::path& cfg : cfgs) EXPECT_EQ(read_or_none(cfg), bios + "\n") << cfg;

    // The player's explicit OpenBIOS removes every bios.cfg and passes no
    // BIOS.
    EXPECT_EQ(p.host.persist_picks(nullptr, nullptr, ""), 0);
    for (const fs::path& cfg : cfgs) EXPECT_FALSE(fs::exists(cfg)) << cfg;
    o = run(p.host.generate, disc.c_str());
    ASSERT_EQ(o.ok, 1) << o.error;
    EXPECT_EQ(p.calls().back().find("--bios"), std::string::npos) << p.calls().back();
    for (const fs::path& cfg : cfgs) EXPECT_FALSE(fs::exists(cfg)) << cfg;

    // A staged BIOS that went away fails Generate.
    const fs::path moved = p.dir.path() / "mine.bin";
    kxtest::write_file(moved, image);
    const std::string staged = fs::canonical(moved).string();
    p.host.persist_picks(nullptr, nullptr, moved.c_str());
    EXPECT_EQ(read_or_none(p.root / "bios.cfg"), staged + "\n");
    fs::remove(moved);
    o = run(p.host.generate, disc.c_str());
    EXPECT_EQ(o.ok, 0);
    EXPECT_EQ(o.error, "Staged BIOS not found: " + staged);
}

TEST(BuildJobs, DiscSetRecordedBeforeGenerate) {
    Project p;
    kxtest::write_text(p.root / "kestrelix" / "tools" / "new_project_layout" / "update_disc_set.py", kFakeDiscSet);
    const std::string d1 = (p.root / "disc 1.cue").string(), d2 = (p.root / "disc \"2\".cue").string();
    const char* discs[] = {d1.c_str(), d2.c_str(), nullptr};
    EXPECT_EQ(disc_set_callback(nullptr, discs, 3, ""), 0);
    EXPECT_EQ(build_pipeline().chosen_disc_count, 2);
    EXPECT_EQ(read_or_none(p.root / "disc.cfg"), d1 + "\n" + d2 + "\n\n");
    Outcome o = run(p.host.generate, d1.c_str());
    ASSERT_EQ(o.ok, 1) << o.error;
    ASSERT_EQ(p.calls("disc_set.txt").size(), 1u);
    EXPECT_EQ(p.calls("disc_set.txt")[0], "[\"--game-toml\", " + p.q(p.root / "game.toml") + ", \"" + d1 +
                                               "\", \"" + (p.root / "disc \\\"2\\\".cue").string() + "\"]");
    EXPECT_TRUE(o.seen.has("Recording the disc set…", 0.03f));
    // A failing script only costs a note.
    p.env.set("FAKE_DISCSET_EXIT", "1");
    o = run(p.host.generate, d1.c_str());
    EXPECT_EQ(o.ok, 1) << o.error;
    EXPECT_TRUE(o.seen.has("Could not record every disc — continuing with the boot disc.", 0.03f));
    EXPECT_EQ(p.calls().size(), 2u);
}

// The generator's own disc-set script: the set Generate records is the one
// the build host reads back from game.toml at the next start.
TEST(BuildJobs, DiscSetReadBackFromTheConfiguration) {
    Project p;
    fs::create_symlink(fs::path(KX_SOURCE_DIR) / "kestrelix" / "tools" / "new_project_layout" / "update_disc_set.py",
                       p.root / "kestrelix" / "tools" / "new_project_layout" / "update_disc_set.py");
    kxtest::write_text(p.root / "game.toml", "# the game\n[game]\nid = \"SLUS-12345\" # serial\n\n[runtime]\n");
    // Paths long enough that one line holding them all would be cut by the reader.
    fs::path folder = p.dir.path() / "discs";
    while (folder.string().size() < 700) folder /= std::string(100, 'd');
    fs::create_directories(folder);
    std::vector<std::string> discs;
    for (const char* name : {"Disc 1 ü.cue", "disc[2].cue", "disc 3.chd"}) {
        discs.push_back((folder / name).string());
        kxtest::write_text(discs.back(), "");
    }
    const char* set[] = {discs[0].c_str(), discs[1].c_str(), discs[2].c_str()};
    ASSERT_EQ(disc_set_callback(nullptr, set, 3, ""), 0);
    Outcome o = run(p.host.generate, set[0]);
    ASSERT_EQ(o.ok, 1) << o.error;
    EXPECT_TRUE(o.seen.has("Recording the disc set…", 0.03f));
    EXPECT_FALSE(o.seen.has("Could not record every disc — continuing with the boot disc.", 0.03f));
    const std::string recorded = kxtest::read_text(p.root / "game.toml");
    EXPECT_EQ(recorded.rfind("# the game\n[game]\n", 0), 0u) << recorded;
    EXPECT_NE(recorded.find("id = \"SLUS-12345\" # serial\n\n[runtime]\n"), std::string::npos) << recorded;
    ASSERT_EQ(read_config_disc_set((p.root / "game.toml").c_str()), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(build_pipeline().toml_disc_set[i], discs[i]);

    // A disc that went away: the set stays as it was and Generate goes on.
    fs::remove(discs[2]);
    o = run(p.host.generate, set[0]);
    ASSERT_EQ(o.ok, 1) << o.error;
    EXPECT_TRUE(o.seen.has("Could not record every disc — continuing with the boot disc.", 0.03f));
    EXPECT_EQ(kxtest::read_text(p.root / "game.toml"), recorded);
}

TEST(BuildJobs, RebuildAndFmvOptimise) {
    Project p;
    ASSERT_NE(p.host.rebuild, nullptr);
    const fs::path build = p.root / "build";
    Outcome o = run(p.host.rebuild, nullptr);
    ASSERT_EQ(o.ok, 1) << o.error;
    EXPECT_EQ(o.result, (build / "product").string());
    EXPECT_EQ(p.calls().back(), "[\"rebuild\", \"--project-root\", " + p.q(p.root) + ", \"--config\", " +
                                    p.q(p.root / "game.toml") + ", \"--build-dir\", " + p.q(build) +
                                    ", \"--target\", \"product-target\", \"--exe-basename\", \"product\", "
                                    "\"--no-pgo\", \"--prune-after\", \"build-intermediates\", \"--json-progress\"]");
    EXPECT_TRUE(o.seen.has("Starting rebuild (cmake)…", 0.05f));
    EXPECT_TRUE(o.seen.has("Build complete", 1.0f));

    fs::remove(build / "product");
    p.env.set("FAKE_NO_EXE", "1");
    o = run(p.host.rebuild, nullptr);
    EXPECT_EQ(o.ok, 0);
    EXPECT_EQ(o.error, "Build succeeded but binary missing: " + (build / "product").string());
    p.env.unset("FAKE_NO_EXE");

    // FMV optimisation needs the generated game and a playable disc.
    const fs::path disc = p.root / "game.cue";
    o = run(p.host.fmv_optimize, disc.c_str());
    EXPECT_EQ(o.error, "Generated game C is missing — finish Generate & rebuild in the setup wizard first.");
    fs::create_directories(p.root / "generated");
    kxtest::write_text(p.root / "generated" / "SLUS_123.45_dispatch.c", "");
    fs::create_directories(p.root / "guest" / "bios");
    kxtest::write_text(p.root / "guest" / "bios" / "bios.cmake", "");
    o = run(p.host.fmv_optimize, disc.c_str());
    EXPECT_EQ(o.error, "Select a playable disc image before optimizing FMV.");
    kxtest::write_text(disc, "");
    p.env.set("FAKE_EXIT", "2");
    o = run(p.host.fmv_optimize, disc.c_str());
    EXPECT_EQ(o.error, "kestrelix PGO optimize failed (exit 2): Working");
    EXPECT_NE(p.calls().back().find("\"--disc\", " + p.q(disc) + ", \"--force-pgo\", \"--pgo-video\", "
                                    "\"--json-progress\"]"),
              std::string::npos)
        << p.calls().back();

    build_pipeline().build_dir[0] = 0;
    o = run(p.host.rebuild, nullptr);
    EXPECT_EQ(o.error, "CMake build environment is not available.");
}

// Generate from the host record of this program runs the real generator on
// a disc made here and leaves the game's sources where the build takes them.
TEST(BuildJobs, GenerateWithTheRealGenerator) {
    kxtest::ScopedEnv env;
    kxtest::TempDir dir;
    const fs::path root = dir.path() / "project";
    const std::string why = kxtest::make_generator_project(root, env);
    if (!why.empty()) GTEST_SKIP() << why;
    kxtest::ScopedCwd cwd(dir.path());
    build_pipeline() = BuildPipelineState{};
    LauncherHostConfig host{};
    setup_host_configure(&host, linked_codegen_host_config());
    ASSERT_NE(host.generate, nullptr);
    EXPECT_EQ(host.setup_required, 1);  // nothing generated yet

    const std::string disc = (root / "game.cue").string();
    const Outcome o = run(host.generate, disc.c_str());
    ASSERT_EQ(o.ok, 1) << o.error;
    EXPECT_TRUE(fs::is_regular_file(root / "generated" / "kestrelix_game_dispatch.c"));
    EXPECT_TRUE(fs::is_regular_file(root / "generated" / "kestrelix_game.cmake"));
    EXPECT_TRUE(o.seen.has("Starting kestrelix generate…", 0.02f));
    EXPECT_TRUE(o.seen.has("Checking the disc against the known dumps", 0.05f));
    EXPECT_TRUE(o.seen.has("Generate complete", 1.0f));
    // Progress only moves forward.
    float last = 0;
    for (const auto& c : o.seen.calls)
        if (c.second >= 0) {
            EXPECT_GE(c.second, last) << c.first;
            last = c.second;
        }
    char listed[512];
    list_dispatch_sources(listed, sizeof listed);
    EXPECT_STREQ(listed, "kestrelix_game_dispatch.c");
}

}  // namespace
