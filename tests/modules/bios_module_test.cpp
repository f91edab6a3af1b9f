// BIOS modules built at run time: the build script's progress lines, the
// toolchain beside the executable, the profile check, the build child's
// argument vector, and the whole road from an open BIOS image carrying a
// guest program to a module that is built, cached, loaded, registered and
// boots the program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/guest_run.h"
#include "common/test_util.h"
#include "config/shared/checksum.h"
#include "modules/bios_backend.h"
#include "modules/bios_module.h"
#include "modhost/hooks/guest_hooks.h"
#include "modhost/hooks/session_view.h"

namespace fs = std::filesystem;

namespace {

// The Python interpreter itself (the configured one may be a launcher that
// needs the PATH).
std::string real_python() {
    static const std::string path = [] {
        auto r = kxtest::run_command({KX_PYTHON, "-c", "import sys; print(sys.executable)"});
        std::string p = r.out.substr(0, r.out.find('\n'));
        return p.empty() ? std::string(KX_PYTHON) : p;
    }();
    return path;
}

// No C compiler on the PATH in this binary, so the staged tcc builds the
// modules (quick) and the toolchain cases below see none. Every program the
// tests start is named by its full path.
const bool path_cleared = [] {
    real_python();
    setenv("PATH", "/nonexistent-kx-path", 1);
    return true;
}();

struct Report {
    std::string text;
    float progress;
};
std::vector<Report> reports;
void collect(void*, const char* text, float progress) { reports.push_back({text, progress}); }

TEST(BiosModuleProgress, LinesOfTheBuildScript) {
    const struct {
        const char* line;
        bool reported;
        const char* text;
        float progress;
    } cases[] = {
        {"dump: /x/scph.bin (524288 bytes)\r\n", true, "dump: /x/scph.bin (524288 bytes)", 0.05f},
        {"emit: translating", true, "Recompiling your BIOS image…", 0.15f},
        {"   compile: tcc -shared ...\n", true, "Compiling the BIOS backend (this is the long step)…", 0.30f},
        {"self-check: m.so\n", true, "Checking the built backend…", 0.90f},
        {"PSX_BIOS_MODULE_PUBLISHED /c/m.so\n", true, "BIOS backend ready.", 1.0f},
        {"  warning: something\n", true, "warning: something", -1.0f},
        {"emitted opcode 0x2F as a trap\n", false, "", 0},
        {"   \n", false, "", 0},
        {"\n", false, "", 0},
    };
    for (const auto& c : cases) {
        std::string text;
        float progress = 0;
        EXPECT_EQ(bios_build_progress_for_line(c.line, &text, &progress), c.reported) << c.line;
        if (!c.reported) continue;
        EXPECT_EQ(text, c.text) << c.line;
        EXPECT_FLOAT_EQ(progress, c.progress) << c.line;
    }
    // A long line is shown cut to 199 characters.
    std::string text;
    float progress = 0;
    ASSERT_TRUE(bios_build_progress_for_line((std::string(300, 'x') + "\n").c_str(), &text, &progress));
    EXPECT_EQ(text.size(), 199u);
}

TEST(BiosModuleProgress, ChildOutputIsEchoedAndReported) {
    reports.clear();
    bios_module_set_progress_callback(collect, nullptr);
    testing::internal::CaptureStdout();
    const int status = run_bios_build_process(
        {real_python(), "-c",
         "print('dump: a'); print('   compile: gcc'); print('x opcode 0x2F y'); import sys; sys.exit(3)"});
    const std::string out = testing::internal::GetCapturedStdout();
    bios_module_set_progress_callback(nullptr, nullptr);
    EXPECT_EQ(status, 3);
    EXPECT_NE(out.find("x opcode 0x2F y\n"), std::string::npos) << out;
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].text, "dump: a");
    EXPECT_FLOAT_EQ(reports[1].progress, 0.30f);
    // A child killed by a signal, and one that cannot start.
    EXPECT_EQ(run_bios_build_process({real_python(), "-c", "import os, signal; os.kill(os.getpid(), 9)"}), -1);
    EXPECT_EQ(run_bios_build_process({"/nonexistent-kx/python3"}), -1);
}

// An overlay_toolchain folder with the three required files.
struct FakeToolchain {
    kxtest::TempDir dir;
    fs::path tc = dir.path() / "overlay_toolchain";
    FakeToolchain() {
        fs::create_directories(tc / "python" / "bin");
        for (const char* f : {"python/bin/python3", "bios_module_build.py", "kestrelix-bios"})
            kxtest::write_text(tc / f, "#\n");
    }
};

TEST(BiosModuleToolchain, LocateCases) {
    BiosToolchain t;
    EXPECT_EQ(locate_overlay_toolchain("", &t), 0);
    {
        // Neither tcc nor any compiler: not usable.
        FakeToolchain f;
        EXPECT_EQ(locate_overlay_toolchain(f.dir.path().c_str(), &t), 0);
        // tcc alone makes it usable, building with tcc.
        fs::create_directories(f.tc / "tcc");
        kxtest::write_text(f.tc / "tcc" / "tcc", "#\n");
        ASSERT_EQ(locate_overlay_toolchain(f.dir.path().c_str(), &t), 1);
        EXPECT_EQ(t.tcc_usable, 1);
        EXPECT_EQ(t.use_gcc, 0);
        EXPECT_EQ(std::string(t.tcc), (f.tc / "tcc" / "tcc").string());
    }
    {
        // A missing translator: not usable whatever else is there.
        FakeToolchain f;
        fs::remove(f.tc / "kestrelix-bios");
        kxtest::write_text(f.tc / "compiler.txt", (f.tc / "python/bin/python3").string() + "\n");
        EXPECT_EQ(locate_overlay_toolchain(f.dir.path().c_str(), &t), 0);
    }
    {
        // compiler.txt: trailing spaces, CR and LF go; the path names gcc.
        FakeToolchain f;
        const std::string cc = (f.tc / "python/bin/python3").string();
        kxtest::write_text(f.tc / "compiler.txt", cc + "  \r\nsecond line\n");
        ASSERT_EQ(locate_overlay_toolchain(f.dir.path().c_str(), &t), 1);
        EXPECT_EQ(std::string(t.compiler), cc);
        EXPECT_EQ(t.use_gcc, 1);
        const std::vector<std::string> argv = bios_build_arguments(&t, "/b/x.bin", "SCPH1001", "/c/m.so");
        ASSERT_GE(argv.size(), 2u);
        EXPECT_EQ(argv[argv.size() - 2], "--gcc");
        EXPECT_EQ(argv.back(), cc);
        // A trailing tab stays and fails the file test: no compiler, no tcc.
        kxtest::write_text(f.tc / "compiler.txt", cc + "\t\n");
        EXPECT_EQ(locate_overlay_toolchain(f.dir.path().c_str(), &t), 0);
        EXPECT_EQ(std::string(t.compiler), "");
    }
}

TEST(BiosModuleProfiles, UnknownImageLeavesTheCacheAlone) {
    kxtest::TempDir dir;
    kxtest::write_file(dir / "bios.bin", kxtest::random_bytes(524288, 7));
    char msg[256] = "";
    EXPECT_EQ(ensure_bios_backend((dir / "bios.bin").c_str(), dir.path().c_str(), 1, msg, sizeof msg), nullptr);
    EXPECT_STREQ(msg, "no shipped profile matches this image (size/CRC)");
    EXPECT_FALSE(fs::exists(dir / "cache"));
    EXPECT_EQ(ensure_bios_backend((dir / "none.bin").c_str(), dir.path().c_str(), 1, msg, sizeof msg), nullptr);
    EXPECT_STREQ(msg, "cannot read the BIOS file");
    // The retail rows carry no CRC-32 in this build: nothing matches them.
    EXPECT_EQ(bios_model_for_crc(0, 524288), nullptr);
    EXPECT_FALSE(bios_profile_add("bad stem", "x", 1, 2));
    EXPECT_FALSE(bios_profile_add("../up", "x", 1, 2));
}

TEST(BiosModuleLoad, ChecksBeforeAndAfterInit) {
    kxtest::TempDir dir;
    char hash[16];
    std::snprintf(hash, sizeof hash, "0x%08Xu", bios_module_codegen_hash());
    const std::string wrong_hash = std::to_string(bios_module_codegen_hash() ^ 1u) + "u";
    const std::string backend_none = "void* psx_bios_module_backend(void) { return 0; }\n";
    const std::string init_ok = "int psx_bios_module_init(void* s, void* c) { return 1; }\n";
    const struct {
        const char* name;
        std::string source;
        const char* message;
    } cases[] = {
        {"noexports", "unsigned psx_bios_module_abi(void) { return 3; }\n", "not a BIOS module (exports missing)"},
        {"hash",
         "unsigned psx_bios_module_abi(void) { return 3; }\nunsigned psx_bios_module_codegen_hash(void) { return " +
             wrong_hash + "; }\n" + init_ok + backend_none,
         nullptr},
        {"refuses",
         std::string("unsigned psx_bios_module_abi(void) { return 3; }\nunsigned psx_bios_module_codegen_hash(void) "
                     "{ return ") + hash + "; }\nint psx_bios_module_init(void* s, void* c) { return 0; }\n" +
             backend_none,
         "module init refused the callback tables"},
        {"nobackend",
         std::string("unsigned psx_bios_module_abi(void) { return 3; }\nunsigned psx_bios_module_codegen_hash(void) "
                     "{ return ") + hash + "; }\n" + init_ok + backend_none,
         "module descriptor incomplete"},
    };
    char msg[256];
    for (const auto& c : cases) {
        const fs::path src = dir / (std::string(c.name) + ".c"), so = dir / (std::string(c.name) + ".so");
        kxtest::write_text(src, c.source);
        auto r = kxtest::run_command({KX_TCC, "-shared", "-o", so.string(), src.string()}, true);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(load_bios_module(so.c_str(), msg, sizeof msg), nullptr) << c.name;
        if (c.message != nullptr) {
            EXPECT_STREQ(msg, c.message) << c.name;
        } else {
            char want[64];
            std::snprintf(want, sizeof want, "codegen hash %08x != host %08x", bios_module_codegen_hash() ^ 1u,
                          bios_module_codegen_hash());
            EXPECT_STREQ(msg, want);
        }
    }
    EXPECT_EQ(load_bios_module((dir / "none.so").c_str(), msg, sizeof msg), nullptr);
    EXPECT_STREQ(msg, "module file missing");
    // Not a shared object at all: the loader's own error text.
    kxtest::write_text(dir / "text.so", "not a module\n");
    EXPECT_EQ(load_bios_module((dir / "text.so").c_str(), msg, sizeof msg), nullptr);
    EXPECT_NE(std::string(msg).find("text.so"), std::string::npos) << msg;
}

// The toolchain staged by the build, in a program folder of the test's own,
// with the profile of the open BIOS that carries a guest program.
struct BuildFolder {
    kxtest::TempDir dir;
    BuildFolder() {
        const fs::path tc = dir.path() / "overlay_toolchain";
        fs::create_directories(tc / "profiles");
        for (const char* f : {"bios_module_build.py", "kestrelix-bios", "include", "tcc"})
            fs::create_symlink(fs::path(KX_TOOLCHAIN_DIR) / f, tc / f);
        fs::create_directories(tc / "python" / "bin");
        fs::create_symlink(real_python(), tc / "python" / "bin" / "python3");
        fs::copy_file(KX_GUEST_PROFILE_DIR "/guestbios.toml", tc / "profiles" / "KXGUEST.toml");
        fs::copy_file(KX_GUEST_PROFILE_DIR "/guestbios.seeds", tc / "profiles" / "guestbios.seeds");
    }
};

TEST(BiosModuleBuild, PathsReachTheScriptAsTheyAre) {
    BuildFolder b;
    kxtest::ScopedCwd cwd(b.dir.path());
    BiosToolchain tc;
    ASSERT_EQ(locate_overlay_toolchain(b.dir.path().c_str(), &tc), 1);
    ASSERT_EQ(tc.use_gcc, 0);
    EXPECT_EQ(bios_module_builder_available(b.dir.path().c_str()), 1);
    EXPECT_EQ(bios_module_builder_available((b.dir.path() / "elsewhere").c_str()), 0);
    for (const char* name : {"a\"; touch INJECTED; echo \"b.bin", "$(touch INJECTED).bin", "`touch INJECTED`.bin"}) {
        const fs::path image = b.dir.path() / name;
        kxtest::write_file(image, {1, 2, 3, 4});
        char msg[256] = "";
        testing::internal::CaptureStdout();
        // No profile for this stem: the script stops right after reading the image.
        EXPECT_EQ(build_bios_module(&tc, image.c_str(), "NOPROFILE", (b.dir.path() / "m.so").c_str(), msg, sizeof msg),
                  0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_STREQ(msg, "bios_module_build.py exited 1 (see log above)");
        EXPECT_NE(out.find("dump: " + image.string() + " (4 bytes"), std::string::npos) << out;
        EXPECT_NE(out.find("psx_bios_module: "), std::string::npos);
        EXPECT_FALSE(fs::exists(b.dir.path() / "INJECTED")) << name;
        EXPECT_FALSE(fs::exists(b.dir.path() / "m.so"));
    }
}

// The guest's console: the BIOS's character output routine stores each
// character to the expansion port; the compiled-in module runs a host stand-in
// for that routine, a module built at run time runs the routine itself.
std::string port_text;
void (*bus_write8)(uint32_t, uint32_t) = nullptr;
void write8_tap(uint32_t a, uint32_t v) {
    if ((a & 0x1FFFFFFFu) == 0x1F802080u) port_text += static_cast<char>(v & 0xFF);
    bus_write8(a, v);
}

// A translated game's body, for the module's dispatcher to find.
int game_body_runs = 0;
void game_body(CpuState* cpu) {
    ++game_body_runs;
    cpu->pc = 0;
}

TEST(BiosModuleBuild, BuiltOnceCachedLoadedAndBoots) {
    bios_backend_registry_reset();   // no module an earlier run loaded
    game_body_runs = 0;
    BuildFolder b;
    const std::vector<uint8_t> rom = kxtest::read_file(KX_GUEST_ROM);
    const uint32_t crc = crc32(rom.data(), rom.size());
    ASSERT_TRUE(bios_profile_add("KXGUEST", "open BIOS with a guest program", crc, uint32_t(rom.size())));
    EXPECT_STREQ(bios_model_for_crc(crc, uint32_t(rom.size())), "open BIOS with a guest program");
    ASSERT_EQ(bios_backend_find_image(uint32_t(rom.size()), crc), nullptr);
    const std::string exe = b.dir.path().string();
    char path[1400];
    ASSERT_GT(bios_module_cache_path(exe.c_str(), "KXGUEST", crc, path, sizeof path), 0);
    char expect_path[1400];
    std::snprintf(expect_path, sizeof expect_path, "%s/cache/bios/linux-x64/bm3_%08x_f0/KXGUEST_%08X.so", exe.c_str(),
                  bios_module_codegen_hash(), crc);
    EXPECT_STREQ(path, expect_path);
    char msg[512] = "";
    EXPECT_EQ(ensure_bios_backend(KX_GUEST_ROM, exe.c_str(), 0, msg, sizeof msg), nullptr);
    EXPECT_STREQ(msg, "not built yet");

    // A stale module in the cache: another module ABI.
    fs::create_directories(fs::path(path).parent_path());
    kxtest::write_text(b.dir / "stale.c",
                       "unsigned psx_bios_module_abi(void) { return 4; }\n"
                       "unsigned psx_bios_module_codegen_hash(void) { return 0; }\n"
                       "int psx_bios_module_init(void* s, void* c) { return 1; }\n"
                       "void* psx_bios_module_backend(void) { return 0; }\n");
    auto cc = kxtest::run_command({KX_TCC, "-shared", "-o", path, (b.dir / "stale.c").string()}, true);
    ASSERT_EQ(cc.status, 0) << cc.out;
    EXPECT_EQ(bios_module_cached_path(KX_GUEST_ROM, exe.c_str()), 1);
    EXPECT_EQ(load_bios_module(path, msg, sizeof msg), nullptr);
    EXPECT_STREQ(msg, "ABI tag 00000004 != host 00000003");

    reports.clear();
    bios_module_set_progress_callback(collect, nullptr);
    testing::internal::CaptureStdout();
    const BiosBackend* backend = ensure_bios_backend(KX_GUEST_ROM, exe.c_str(), 1, msg, sizeof msg);
    const std::string out = testing::internal::GetCapturedStdout();
    bios_module_set_progress_callback(nullptr, nullptr);
    ASSERT_NE(backend, nullptr) << msg << "\n" << out;
    EXPECT_NE(out.find(std::string("psx_bios_module: cached module ") + path +
                       " rejected: ABI tag 00000004 != host 00000003 (rebuilding)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("PSX_BIOS_MODULE_PUBLISHED"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("psx_bios_module: loaded ") + path), std::string::npos) << out;
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().text, "Starting the BIOS build…");
    EXPECT_EQ(reports.back().text, "BIOS backend ready.");
    float last = 0;
    for (const Report& r : reports) {
        if (r.progress < 0) continue;
        EXPECT_GE(r.progress, last) << r.text;
        last = r.progress;
    }

    // Registered as a backend built for this image, not the compiled-in one.
    EXPECT_EQ(bios_backend_find_image(uint32_t(rom.size()), crc), backend);
    EXPECT_EQ(backend->descriptor->bundled, 0u);
    EXPECT_EQ(backend->descriptor->crc32, crc);
    EXPECT_STREQ(backend->descriptor->image_id, "OPENBIOS-GUEST");
    EXPECT_EQ(bios_backend_have_retail(), 1);
    // Asked again: the registered backend, with no build.
    EXPECT_EQ(ensure_bios_backend(KX_GUEST_ROM, exe.c_str(), 0, msg, sizeof msg), backend);

    // It boots the program from reset as the compiled-in backend does: the
    // same console text.
    kxtest::power_on_with_rom(rom);
    bios_tty_reset();
    static CpuState cpu{};
    cpu = CpuState{};
    cpu.pending_load_reg = kNoLoadReg;
    bus_install_callbacks(&cpu);
    bus_write8 = cpu.write8;
    cpu.write8 = write8_tap;
    cpu.pc = kResetPc;
    cpu.cop0[COP0_SR] = kResetSr;
    irq_set_sr_pointer(&cpu.cop0[COP0_SR]);
    irq_set_cause_pointer(&cpu.cop0[COP0_CAUSE]);
    port_text.clear();
    const uint64_t hits_before = static_dispatch_hits;
    ASSERT_EQ(activate_bios_backend(backend), 1);
    cpu_run_loop(&cpu);
    irq_set_sr_pointer(nullptr);
    irq_set_cause_pointer(nullptr);
    EXPECT_EQ(port_text, kxtest::read_text(KX_GUEST_EXPECTED));
    EXPECT_GT(static_dispatch_hits - hits_before, 1000u);
    // The port's characters are the BIOS's tty output, as the compiled-in
    // module's are.
    std::string tty(1 << 16, '\0');
    tty.resize(bios_tty_ring_read(tty.data(), tty.size(), nullptr));
    EXPECT_EQ(tty, port_text);

    // The module's dispatcher enters a translated game's text through the
    // game's own table, as the program's dispatcher does.
    static const DispatchEntry game_table[] = {{0x00100000ull, game_body}};
    static const GameModule game = {kGameModuleAbi, "GAME.EXE", game_table, 1, 0x00100000u, 0x100u, 0x1234u, nullptr, nullptr};
    ASSERT_EQ(register_game_module(&game), 1);
    ASSERT_EQ(activate_game_module(0x00100000u, 0x100u, 0x1234u), 1);
    backend->dispatch_until(&cpu, 0x80100000u, 0);
    EXPECT_EQ(game_body_runs, 1);
    EXPECT_EQ(current_func, 0x00100000u);
    game_module_reset();

    // A mod's call target bound to a reserved address: the module's step
    // hands the call to it before looking in its table, and the handler
    // returns to the caller.
    static uint32_t target_calls;
    target_calls = 0;
    clear_feature_hooks();
    ASSERT_EQ(mod_hook_call_target("test.bios", 0x8F000010u, [](CpuState* c, uint32_t) {
                  ++target_calls;
                  c->gpr[2] = 0x77;
              }), 1);
    RuntimePlugin plugin;
    plugin.plugin_id = "test.bios";
    ModSessionView view;
    view.committed = true;
    view.plugins.push_back(plugin);
    set_mod_session_view(std::move(view));
    build_mod_hook_tables();
    cpu.gpr[31] = 0;
    backend->dispatch_until(&cpu, 0x8F000010u, 0);
    EXPECT_EQ(target_calls, 1u);
    EXPECT_EQ(cpu.gpr[2], 0x77u);
    set_mod_session_view({});
    build_mod_hook_tables();
    clear_feature_hooks();
}

}  // namespace
