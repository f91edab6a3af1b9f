// Native overlays end to end: a guest program on a disc loads overlay A
// into RAM, calls it, loads overlay B over the same addresses and calls it
// (B also rewrites its own code). The first run interprets and captures the
// code; the compile child (started by the autocompile driver with the
// runtime's own command line) builds shards; the next run loads them and
// runs the overlays natively with the same console output. A deliberately
// wrong shard is caught by the shadow comparison.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "common/test_util.h"
#include "config/game/fingerprint.h"
#include "config/game/game_config.h"
#include "modules/overlay/overlay.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kSquarePlus3 = 0x80100058u;  // overlay A's helper (see overlay_a.S)

std::vector<uint8_t> padded(const char* path) {
    std::vector<uint8_t> b = kxtest::read_file(path);
    b.resize((b.size() + 2047) / 2048 * 2048, 0);
    return b;
}

struct Install {
    kxtest::TempDir dir;
    fs::path disc, toml;

    Install() {
        const fs::path tree = dir.path() / "tree";
        fs::create_directories(tree);
        kxtest::write_text(tree / "SYSTEM.CNF", "BOOT = cdrom:\\PROG.EXE;1\r\nTCB = 4\r\nSTACK = 801FFF00\r\n");
        kxtest::write_file(tree / "PROG.EXE", kxtest::read_file(KX_OVERLAY_LOAD_EXE));
        kxtest::write_file(tree / "OVL_A.BIN", padded(KX_OVERLAY_A));
        kxtest::write_file(tree / "OVL_B.BIN", padded(KX_OVERLAY_B));
        kxtest::write_file(tree / "N.BIN", {3, 0, 0, 0});
        disc = dir.path() / "game.iso";
        auto r = kxtest::run_command({"genisoimage", "-quiet", "-o", disc.string(), tree.string()}, true);
        EXPECT_EQ(r.status, 0) << r.out;
        // The program's folder as the runtime sees it (through APPIMAGE):
        // the BIOS and the staged overlay toolchain beside it.
        fs::create_directory_symlink(KX_BIOS_DIR, dir.path() / "bios");
        fs::create_directory_symlink(KX_TOOLCHAIN_DIR, dir.path() / "overlay_toolchain");
        toml = dir.path() / "game.toml";
        kxtest::write_text(toml, "[game]\nname = \"Overlay test\"\nid = \"KXOV-00001\"\nexe = \"PROG.EXE\"\n"
                         "load_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\ntext_size = \"0x800\"\n"
                         "stack_base = \"0x801FFF00\"\n[recompiler]\nseeds = \"prog.seeds\"\n[runtime]\noverlay_cache = true\noverlay_region_floor = \"0x10000\"\n");
    }

    kxtest::RunResult run(std::vector<std::string> env = {}) const {
        kxtest::ScopedCwd cwd(dir.path());
        env.push_back("APPIMAGE=" + (dir.path() / "kestrelix.AppImage").string());
        env.push_back("PSX_OVERLAY_AUTOCOMPILE_OFF=1");
        return kxtest::run_command({KX_GAME_EXE, "--headless", "--game", toml.string(), "--disc", disc.string()},
                                   true, env);
    }

    // A number of the last-run report's overlay_loader section.
    long long report(const std::string& key) const {
        const std::string text = kxtest::read_text(dir.path() / "psx_last_run_report.json");
        std::smatch m;
        if (!std::regex_search(text, m, std::regex("\"" + key + "\": (-?[0-9]+)"))) return -1;
        return std::stoll(m[1]);
    }

    fs::path shard_dir(const char* compiler = "gcc") const {
        const GameConfig cfg = load_game_config(toml.string());
        char name[64];
        std::snprintf(name, sizeof name, "cg%u_%08x_gc%08x_f0", kCodegenGeneration, overlay_codegen_hash_value(),
                      compute_config_fingerprint(cfg));
        return dir.path() / "cache" / "KXOV-00001" / compiler / "linux-x64" / name;
    }

    static uint32_t overlay_codegen_hash_value() {
        const std::string h = kxtest::read_text(fs::path(KX_TOOLCHAIN_DIR) / "include" / "overlay_codegen_hash.h");
        std::smatch m;
        std::regex_search(h, m, std::regex("PSX_OVERLAY_CODEGEN_HASH (0x[0-9a-fA-F]+)"));
        return static_cast<uint32_t>(std::stoul(m[1], nullptr, 16));
    }
};

std::string expected_output() {
    uint32_t a = 0, b = 0, c = 0;
    for (uint32_t r = 0; r < 3; ++r) {
        for (uint32_t i = 0; i < 300; ++i) a += i * i + 3;
        uint32_t h = 0x811C9DC5u ^ r;
        for (uint32_t i = 0; i < 300; ++i) h = (h ^ i) * 0x01000193u;
        b ^= h;
        for (uint32_t k = 1; k <= 3; ++k) c = c * 16 + k;
    }
    char text[256];
    std::snprintf(text, sizeof text, "overlay A %08x\noverlay B %08x\ncounter %08x\n", a, b, c);
    return text;
}

// The compile child, as the runtime starts it: the staged toolchain's
// command line, run by the autocompile driver.
void compile(const Install& in, const char* compiler = "gcc") {
    autocompile_reset();   // no command, counters or back-off left by an earlier run
    const GameConfig cfg = load_game_config(in.toml.string());
    char hash[16];
    std::snprintf(hash, sizeof hash, "0x%08X", compute_config_fingerprint(cfg));
    setenv("PSX_OVERLAY_GAME_ID", "KXOV-00001", 1);
    setenv("PSX_OVERLAY_CONFIG_HASH", hash, 1);
    const fs::path tc = in.dir.path() / "overlay_toolchain";
    OverlayCompileInputs inputs{(tc / "python" / "bin" / "python3").string(), tc.string(),
                                (in.dir.path() / "overlay_captures.json").string(), in.toml.string(),
                                "kestrelix-game", in.dir.path().string(), "", "tcc"};
    configure_autocompile(build_overlay_autocompile_command(inputs, compiler).c_str(), in.dir.path().c_str());
    ASSERT_EQ(start_autocompile(), 1);
    // Until the child has ended and its result is taken, however long a
    // loaded machine makes the compile (the test's own timeout bounds it).
    while (autocompile_running()) {
        poll_autocompile();
        if (autocompile_running()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    char status[8192];
    autocompile_status_json(status, sizeof status);
    const std::string s = status;
    EXPECT_NE(s.find("\"consecutive_fails\":0"), std::string::npos) << s;
    EXPECT_NE(s.find("\"shard_fail\":0"), std::string::npos) << s;
    EXPECT_EQ(s.find("\"shard_ok\":0"), std::string::npos) << s;
}

}  // namespace

TEST(OverlayPipeline, CapturedCompiledLoadedAndRunNatively) {
    Install in;
    const auto first = in.run();
    ASSERT_EQ(first.status, 0) << first.out;
    EXPECT_EQ(kxtest::tty_lines(first.out), expected_output()) << first.out;
    EXPECT_EQ(in.report("disp_native"), 0);
    ASSERT_TRUE(fs::exists(in.dir.path() / "overlay_captures.json")) << first.out;
    // Overlay A's code was kept before B overwrote it: more than one snapshot.
    size_t snapshots = 0;
    for (const auto& e : fs::directory_iterator(in.dir.path() / "overlay_captures.json.d")) snapshots += e.is_regular_file();
    EXPECT_GE(snapshots, 2u);

    compile(in);
    size_t shards = 0;
    for (const auto& e : fs::directory_iterator(in.shard_dir())) shards += e.path().extension() == ".so";
    EXPECT_GE(shards, 2u);  // overlay A and overlay B at least

    const auto second = in.run();
    ASSERT_EQ(second.status, 0) << second.out;
    EXPECT_EQ(kxtest::tty_lines(second.out), expected_output()) << second.out;
    EXPECT_GT(in.report("disp_native"), 0) << kxtest::read_text(in.dir.path() / "psx_last_run_report.json");
    EXPECT_GE(in.report("loads"), 2);
    // A and B take turns at the same addresses: each one's functions go stale
    // when the other is loaded and are checked again (CRC) when it comes back.
    EXPECT_GT(in.report("invalidations"), 0);
    EXPECT_GT(in.report("revalidations"), 0);
    // The counter wrote its own code while running natively: it went back to
    // the interpreter, and its values stayed those of the interpreted run.
    EXPECT_GE(in.report("blacklisted"), 1);

    // With shadow comparison every native call is checked against the
    // interpreter: the real shards agree.
    const auto shadowed = in.run({"PSX_OVERLAY_DIFF=1"});
    ASSERT_EQ(shadowed.status, 0) << shadowed.out;
    EXPECT_EQ(kxtest::tty_lines(shadowed.out), expected_output());
    EXPECT_GT(in.report("shadow_calls"), 0);
    EXPECT_EQ(in.report("shadow_divergences"), 0);
    // Restricted to the overlay area, the comparison also takes the calls the
    // interpreter makes into the overlays (the native half entered at the
    // called PC, its callees and its cycles measured as the interpreter's):
    // the real shards agree there too, and the results stay the
    // interpreter's.
    const auto focused = in.run({"PSX_OVERLAY_DIFF=1", "PSX_OVERLAY_DIFF_ADDR=0x80100000"});
    ASSERT_EQ(focused.status, 0) << focused.out;
    EXPECT_EQ(kxtest::tty_lines(focused.out), expected_output()) << focused.out;
    EXPECT_GT(in.report("shadow_calls"), 0);
    EXPECT_EQ(in.report("shadow_divergences"), 0) << focused.out;

    // A wrong shard for overlay A's helper (it adds 4, not 3) under the
    // helper's true manifest line: the shadow comparison catches it and the
    // program's output stays right.
    std::string manifest;
    for (const auto& e : fs::directory_iterator(in.shard_dir())) {
        if (e.path().extension() != ".ranges") continue;
        const std::string text = kxtest::read_text(e.path());
        char f[16];
        std::snprintf(f, sizeof f, "F %08X ", kSquarePlus3);
        const size_t at = text.find(f);
        if (at != std::string::npos) {
            const size_t end = text.find("\nF ", at + 1);
            manifest = text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
        }
    }
    ASSERT_FALSE(manifest.empty());
    fs::remove_all(in.shard_dir());
    fs::create_directories(in.shard_dir());
    const fs::path src = in.dir.path() / "wrong.c";
    char body[1024];
    std::snprintf(body, sizeof body,
                  "#include \"kx_shard.h\"\n#define X __attribute__((visibility(\"default\")))\n"
                  "const uintptr_t* kx_svc;\nX uint32_t overlay_abi(void) { return 35; }\n"
                  "X void overlay_init(const uintptr_t* s) { kx_svc = s; }\nX void overlay_flush_cycles(void) {}\n"
                  "X void func_%08X(CpuState* cpu) {\n"
                  "    if (cpu->pc != 0x%08Xu) { kx_request_fallback(cpu, cpu->pc, 1u); return; }\n"
                  "    kx_add_cycles(4u);\n    cpu->gpr[2] = cpu->gpr[4] * cpu->gpr[4] + 4u;\n"
                  "    cpu->pc = cpu->gpr[31];\n}\n",
                  kSquarePlus3, kSquarePlus3);
    kxtest::write_text(src, body);
    const fs::path so = in.shard_dir() / "00100000_0BADC0DE.so";
    auto cc = kxtest::run_command({"gcc", "-shared", "-fPIC", "-fvisibility=hidden", "-O1", "-I",
                                   (fs::path(KX_TOOLCHAIN_DIR) / "include").string(), "-o", so.string(), src.string()},
                                  true);
    ASSERT_EQ(cc.status, 0) << cc.out;
    kxtest::write_text(in.shard_dir() / "00100000_0BADC0DE.ranges", manifest);

    const auto caught = in.run({"PSX_OVERLAY_DIFF=1"});
    ASSERT_EQ(caught.status, 0) << caught.out;
    EXPECT_EQ(kxtest::tty_lines(caught.out), expected_output());
    EXPECT_GE(in.report("shadow_divergences"), 1);
    // Without the comparison the wrong shard would have run: proof it was
    // loaded and used.
    const auto unchecked = in.run();
    EXPECT_NE(kxtest::tty_lines(unchecked.out), expected_output());
}

// The tcc tier: the same captures compiled by tcc land in the tcc tree and
// run natively.
TEST(OverlayPipeline, TccTierShards) {
    if (!fs::exists(fs::path(KX_TOOLCHAIN_DIR) / "tcc" / "tcc")) GTEST_SKIP() << "no tcc staged";
    Install in;
    ASSERT_EQ(in.run().status, 0);
    compile(in, "tcc");
    size_t shards = 0;
    for (const auto& e : fs::directory_iterator(in.shard_dir("tcc"))) shards += e.path().extension() == ".so";
    EXPECT_GE(shards, 2u);
    const auto r = in.run();
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(kxtest::tty_lines(r.out), expected_output());
    EXPECT_GT(in.report("disp_native"), 0);
}
