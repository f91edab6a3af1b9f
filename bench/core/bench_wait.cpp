// Wall time per emulated second of a guest program that spends its frames in
// a wait loop (booted by the open BIOS on the real core): the loop polls a
// RAM word an interrupt handler counts (shape 0), the interrupt controller's
// I_STAT (1) or is a branch to itself (2); the program translated
// (interp:0) or, with the open BIOS's translation alone, run by the
// interpreter (interp:1); wait loops stepped over (skip:1) or run round by
// round (skip:0). "x_console" is emulated seconds per second of wall time
// over the whole run, the boot included (the 120 frames are most of it).
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench/core/rom_boot.h"
#include "core/cpu/poll_skip.h"
#include "core/time/idle_skip.h"
#include "modules/bios_backend.h"

extern const BiosBackend waitbios_backend;
extern const BiosBackend openbios_backend;   // the BIOS's code alone: the program has no translation
const BiosBackend* const compiled_bios_backends[8] = {&waitbios_backend, &openbios_backend};
const uint32_t compiled_bios_backend_count = 2;

namespace {

struct Times {
    double emulated, wall;
};

// Boots and runs the program to its end: the emulated and wall seconds the
// whole run took.
Times run_once(const BiosBackend* backend, uint32_t shape) {
    static const std::vector<uint8_t> rom = benchboot::read_rom(KX_BENCH_WAIT_ROM);
    benchboot::reset_with_rom(rom);
    bus_host_write32(0x801F0000u, shape);
    const auto t0 = std::chrono::steady_clock::now();
    const double emulated = benchboot::run_from_reset(backend);
    return {emulated, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()};
}

void BM_WaitLoop(benchmark::State& state) {
    const uint32_t shape = static_cast<uint32_t>(state.range(0));
    const BiosBackend* const backend = state.range(1) != 0 ? &openbios_backend : &waitbios_backend;
    poll_skip_enabled = state.range(2) != 0;
    idle_skip_set_enabled(0);
    double emulated = 0, wall = 0;
    for (auto _ : state) {
        const Times t = run_once(backend, shape);
        emulated += t.emulated;
        wall += t.wall;
    }
    poll_skip_enabled = true;
    state.counters["x_console"] = emulated / wall;
    state.counters["emulated_s_per_run"] = emulated / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WaitLoop)
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {0, 1}})
    ->ArgNames({"shape", "interp", "skip"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
