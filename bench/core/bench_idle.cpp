// Wall time per emulated second of a guest program that spends its frames
// waiting for VBlank in a tight loop (booted by the open BIOS on the real
// core), with idle-loop skipping off (0) and on (1). The counter
// "wall_per_emulated_s" is the figure to compare.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench/core/rom_boot.h"
#include "core/time/idle_skip.h"
#include "modules/bios_backend.h"

extern const BiosBackend idlebios_backend;
const BiosBackend* const compiled_bios_backends[8] = {&idlebios_backend};
const uint32_t compiled_bios_backend_count = 1;

namespace {

// Boots and runs the program to its end; the emulated seconds it took.
double run_once() {
    static const std::vector<uint8_t> rom = benchboot::read_rom(KX_BENCH_IDLE_ROM);
    benchboot::reset_with_rom(rom);
    return benchboot::run_from_reset(&idlebios_backend);
}

void BM_IdleWait(benchmark::State& state) {
    idle_skip_set_enabled(static_cast<int>(state.range(0)));
    double emulated = 0, wall = 0;
    for (auto _ : state) {
        idle_skip_reset(false);
        const auto t0 = std::chrono::steady_clock::now();
        emulated += run_once();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["wall_per_emulated_s"] = wall / emulated;
    state.counters["emulated_s_per_run"] = emulated / static_cast<double>(state.iterations());
    idle_skip_set_enabled(0);
}
BENCHMARK(BM_IdleWait)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
