// Overlay-heavy guest work, interpreted against native shards. The overlay
// program runs `rounds` rounds (each loads both overlays from the disc and
// calls each for `iterations` loop iterations); the same disc runs once
// interpreted, is compiled, then runs natively. The whole program is timed,
// so boot and disc loading are in both figures; with many iterations the
// overlays' own work dominates.
//   bench_overlay [rounds [iterations]]   (default 4 rounds, 400000 iterations)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/test_util.h"
#include "config/game/fingerprint.h"
#include "config/game/game_config.h"
#include "modules/overlay/overlay.h"

namespace fs = std::filesystem;

namespace {

// Rounds a file up to whole 2048-byte CD sectors and fills the rest with zeros: 2049 bytes become
// 4096, 2048 stay as they are, and an empty file stays empty.
std::vector<uint8_t> padded(const char* path) {
    std::vector<uint8_t> b = kxtest::read_file(path);
    b.resize((b.size() + 2047) / 2048 * 2048, 0);
    return b;
}

// Returns the wall time of the whole process, its start and exit included, and hands its output
// back through `out`.
double run(const fs::path& dir, const fs::path& toml, const fs::path& disc, std::string* out) {
    kxtest::ScopedCwd cwd(dir);
    const auto t0 = std::chrono::steady_clock::now();
    // Autocompiling is off in the game itself, so the compile happens in main between the two runs
    // and is in neither time. The APPIMAGE path lies beside the bios and overlay_toolchain links;
    // no file of that name is created here.
    const auto r = kxtest::run_command({KX_GAME_EXE, "--headless", "--game", toml.string(), "--disc", disc.string()},
                                       true, {"APPIMAGE=" + (dir / "kestrelix.AppImage").string(),
                                              "PSX_OVERLAY_AUTOCOMPILE_OFF=1"});
    const auto t1 = std::chrono::steady_clock::now();
    *out = r.out;
    // A failed run is only reported: the time and the output still go back to main, which carries
    // on.
    if (r.status != 0) std::fprintf(stderr, "run failed (%d):\n%s\n", r.status, r.out.c_str());
    return std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    // Base 0 also accepts hex and octal, so 0x10 is 16 and 010 is 8; text that is no number gives
    // 0.
    const uint32_t rounds = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 0)) : 4;
    const uint32_t iterations = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0)) : 400000;
    kxtest::TempDir dir;
    const fs::path tree = dir.path() / "tree";
    fs::create_directories(tree);
    // The boot name and stack address must agree with exe and stack_base in game.toml below.
    kxtest::write_text(tree / "SYSTEM.CNF", "BOOT = cdrom:\\PROG.EXE;1\r\nTCB = 4\r\nSTACK = 801FFF00\r\n");
    kxtest::write_file(tree / "PROG.EXE", kxtest::read_file(KX_OVERLAY_LOAD_EXE));
    kxtest::write_file(tree / "OVL_A.BIN", padded(KX_OVERLAY_A));
    kxtest::write_file(tree / "OVL_B.BIN", padded(KX_OVERLAY_B));
    // Two little-endian words. The defaults, 4 and 400000 (0x61A80), give 04 00 00 00 80 1A 06 00.
    // The top byte of rounds is fixed at 0, so rounds must stay below 0x1000000.
    kxtest::write_file(tree / "N.BIN", {uint8_t(rounds), uint8_t(rounds >> 8), uint8_t(rounds >> 16), 0,
                                        uint8_t(iterations), uint8_t(iterations >> 8), uint8_t(iterations >> 16),
                                        uint8_t(iterations >> 24)});
    const fs::path disc = dir.path() / "game.iso";
    if (kxtest::run_command({"genisoimage", "-quiet", "-o", disc.string(), tree.string()}, true).status != 0) return 1;
    fs::create_directory_symlink(KX_BIOS_DIR, dir.path() / "bios");
    fs::create_directory_symlink(KX_TOOLCHAIN_DIR, dir.path() / "overlay_toolchain");
    const fs::path toml = dir.path() / "game.toml";
    kxtest::write_text(toml, "[game]\nname = \"Overlay bench\"\nid = \"KXOV-00002\"\nexe = \"PROG.EXE\"\n"
                         "load_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\ntext_size = \"0x800\"\n"
                         "stack_base = \"0x801FFF00\"\n[recompiler]\nseeds = \"prog.seeds\"\n[runtime]\noverlay_cache = true\noverlay_region_floor = \"0x10000\"\n");

    std::string interp_out, native_out;
    // This run has to come first: the directory is new and holds no shards yet, and the compile
    // below takes overlay_captures.json from it.
    const double interp = run(dir.path(), toml, disc, &interp_out);

    const GameConfig cfg = load_game_config(toml.string());
    char hash[16];
    // "0x", eight digits and the terminator take 11 of the 16 bytes. The fingerprint comes from
    // the same game.toml the runs are given.
    std::snprintf(hash, sizeof hash, "0x%08X", compute_config_fingerprint(cfg));
    // The id repeats the one in game.toml. Both variables go into this process's environment, so
    // they must be set before the compile starts.
    setenv("PSX_OVERLAY_GAME_ID", "KXOV-00002", 1);
    setenv("PSX_OVERLAY_CONFIG_HASH", hash, 1);
    const fs::path tc = dir.path() / "overlay_toolchain";
    OverlayCompileInputs in{(tc / "python" / "bin" / "python3").string(), tc.string(),
                            (dir.path() / "overlay_captures.json").string(), toml.string(), "kestrelix-game",
                            dir.path().string(), "", "tcc"};
    configure_autocompile(build_overlay_autocompile_command(in, "gcc").c_str(), dir.path().c_str());
    if (!start_autocompile()) return 1;
    // The loop has no time limit and ends only when the compile stops running. The sleep keeps the
    // wait from spinning.
    while (autocompile_running()) {
        poll_autocompile();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Same directory, configuration and disc as before, so the compiled shards are what sets this
    // run apart.
    const double native = run(dir.path(), toml, disc, &native_out);
    const bool same = kxtest::tty_lines(interp_out) == kxtest::tty_lines(native_out);
    // The native run's counters from its last-run report.
    const std::string report = kxtest::read_text(dir.path() / "psx_last_run_report.json");
    // The quotes are part of the key, so a longer name containing it does not match. The text is
    // printed to the end of its line; on a last line without a newline, substr stops at the end of
    // the report. A missing key is skipped.
    for (const char* key : {"\"disp_native\"", "\"disp_interp\"", "\"blacklisted\"", "\"inprogress\""}) {
        const size_t at = report.find(key);
        if (at != std::string::npos) std::printf("  %s\n", report.substr(at, report.find('\n', at) - at).c_str());
    }
    // 6 s interpreted and 1.5 s native print as 4.00x.
    std::printf("overlay program, %u rounds of %u iterations: interpreted %.3f s, native shards %.3f s, ratio %.2fx%s\n",
                rounds, iterations, interp, native, native > 0 ? interp / native : 0.0, same ? "" : " (OUTPUT DIFFERS)");
    // The exit status reflects the output comparison alone; a native run slower than the
    // interpreted one still returns 0.
    return same ? 0 : 1;
}
