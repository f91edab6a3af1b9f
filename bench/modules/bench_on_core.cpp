// The same workloads booted by the open BIOS on the real core: run loop,
// bus, clock and interrupt polls as the program runs them; and a GPU-heavy
// one drawn by the software renderer, headless. Every timed run's checksum
// is checked once against the native build's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/mem/bus.h"
#include "core/run/core_reset.h"
#include "core/time/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/cpu/timing/icache.h"
#include "core/dma/dma.h"
#include "core/time/irq.h"
#include "core/time/timers.h"
#include "core/time/vblank.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "gpu/swr/swr.h"
#include "core/run/run_loop.h"
#include "modules/bios_backend.h"
#include "modules/translated_code.h"

extern const BiosBackend benchbios_backend;
const BiosBackend* const compiled_bios_backends[8] = {&benchbios_backend};
const uint32_t compiled_bios_backend_count = 1;

extern "C" uint32_t run_workload(uint32_t mode, uint32_t rounds);

namespace {

const std::vector<uint8_t>& rom_image() {
    static const std::vector<uint8_t> image = [] {
        std::ifstream f(KX_BENCH_ROM, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }();
    return image;
}

// The program's words in RAM: the mode and the rounds it reads, the
// checksum it leaves.
constexpr uint32_t kModeWord = 0xFF000, kRoundsWord = 0xFF004, kSumWord = 0xFF008;
constexpr uint32_t kGpuFramesPerRound = 60;

// Boots the program and runs `rounds` rounds of the workload; the checksum
// it left. The instruction-cache model is off unless asked for: a session
// switches it on (PSX_ICACHE=0 turns it off there).
uint32_t run_on_core(uint32_t mode, uint32_t rounds, bool icache) {
    static CpuState cpu;
    core_reset(&cpu);
    icache_reset();
    icache_on = icache;
    std::memcpy(bus_bios_base(), rom_image().data(), rom_image().size());
    gpu_backend_select(0);   // the software renderer, headless
    swr_set_scale(1);
    gpu_reset(1);
    activate_bios_backend(&benchbios_backend);
    bus_write32(kModeWord, mode);
    bus_write32(kRoundsWord, rounds);
    bus_write32(kSumWord, 0);
    cpu_run_loop(&cpu);
    uint32_t sum = 0;
    std::memcpy(&sum, bus_ram_base() + kSumWord, 4);
    return sum;
}

// The checksum the workload must leave: the native build's, or for the
// GPU-heavy one (console only) its generator's state after every primitive.
uint32_t expected_sum(uint32_t mode, uint32_t rounds) {
    if (mode != 3) return run_workload(mode, rounds);
    uint32_t seed = 12345;
    for (uint32_t i = 0; i < rounds * kGpuFramesPerRound * 240; ++i) seed = seed * 1103515245u + 12345u;
    return seed;
}

bool rom_ok(benchmark::State& state) {
    if (rom_image().size() == 0x80000) return true;
    state.SkipWithError("benchmark ROM missing");
    return false;
}

// A translated run that left another checksum than the native build did
// not do the work it is timed for.
bool sum_ok(benchmark::State& state, uint32_t mode, uint32_t rounds, bool icache) {
    if (run_on_core(mode, rounds, icache) == expected_sum(mode, rounds)) return true;
    state.SkipWithError("the translated run's checksum differs from the native build's");
    return false;
}

// Rounds of the short and the long run: their difference is the work
// timed, several times the boot (about 2 to 4 ms), so the boot's noise
// and the first round's cache fills drop out of the ratio.
struct Sizes {
    uint32_t short_run, long_run;
};
Sizes sizes(uint32_t mode) {
    switch (mode) {
    case 1: return {1, 9};     // about 0.25 ms a round natively
    case 2: return {1, 33};    // about 0.07 ms a round natively
    default: return {1, 3};    // 60 frames a round
    }
}

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_TranslatedOnCore(benchmark::State& state) {
    if (!rom_ok(state)) return;
    for (auto _ : state) benchmark::DoNotOptimize(run_on_core(static_cast<uint32_t>(state.range(0)), 1, false));
}

void BM_Native(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(run_workload(static_cast<uint32_t>(state.range(0)), 1));
}

// The headline figure: translated work on the real core over the same work
// built natively, as the difference of a long and a short run of each
// (which leaves out the boot, the program's start and the first round),
// all four timed in turn in every iteration. The "Cached" variant runs with
// the instruction-cache model on, as a session does by default.
void on_core_over_native(benchmark::State& state, bool icache) {
    const uint32_t mode = static_cast<uint32_t>(state.range(0));
    const Sizes n = sizes(mode);
    if (!rom_ok(state) || !sum_ok(state, mode, n.long_run, icache)) return;
    double core_short = 0, core_long = 0, native_short = 0, native_long = 0;
    for (auto _ : state) {
        const double t0 = thread_seconds();
        benchmark::DoNotOptimize(run_on_core(mode, n.short_run, icache));
        const double t1 = thread_seconds();
        benchmark::DoNotOptimize(run_on_core(mode, n.long_run, icache));
        const double t2 = thread_seconds();
        benchmark::DoNotOptimize(run_workload(mode, n.short_run));
        const double t3 = thread_seconds();
        benchmark::DoNotOptimize(run_workload(mode, n.long_run));
        const double t4 = thread_seconds();
        core_short += t1 - t0;
        core_long += t2 - t1;
        native_short += t3 - t2;
        native_long += t4 - t3;
    }
    const double native = native_long - native_short;
    state.counters["x_native"] = native > 0 ? (core_long - core_short) / native : 0;
}

void BM_OnCoreOverNative(benchmark::State& state) { on_core_over_native(state, false); }
void BM_OnCoreOverNativeCached(benchmark::State& state) { on_core_over_native(state, true); }

// GPU-heavy: frames of drawing paced by VBlank, as frames per wall second
// of the difference of a long and a short run and as a multiple of the
// console's NTSC frame rate.
void BM_GpuHeavyFrames(benchmark::State& state) {
    const Sizes n = sizes(3);
    if (!rom_ok(state) || !sum_ok(state, 3, n.short_run, false)) return;
    double t_short = 0, t_long = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(run_on_core(3, n.short_run, false));
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(run_on_core(3, n.long_run, false));
        const auto t2 = std::chrono::steady_clock::now();
        t_short += std::chrono::duration<double>(t1 - t0).count();
        t_long += std::chrono::duration<double>(t2 - t1).count();
    }
    const double frames =
        static_cast<double>(kGpuFramesPerRound * (n.long_run - n.short_run)) * static_cast<double>(state.iterations());
    const double fps = t_long > t_short ? frames / (t_long - t_short) : 0;
    state.counters["frames_per_s"] = fps;
    state.counters["x_real_time"] = fps * kNtscFrameCycles / 33868800.0;
}

}  // namespace

BENCHMARK(BM_GpuHeavyFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
// 1: loop-heavy, 2: call-heavy.
BENCHMARK(BM_OnCoreOverNative)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnCoreOverNativeCached)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
// 0: boot only, 1: loop-heavy, 2: call-heavy.
BENCHMARK(BM_TranslatedOnCore)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Native)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// `--one MODE ROUNDS ICACHE` (translated, on the core) and `--native MODE
// ROUNDS`: one run and its checksum, for counting host instructions with
// callgrind, whose counts (unlike times) do not depend on the machine's
// load; the difference of two round counts is the work's.
int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--one") == 0) {
        const auto arg = [&](int i) { return static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 0)); };
        std::printf("checksum %08x\n", run_on_core(arg(2), arg(3), arg(4) != 0));
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--native") == 0) {
        const auto arg = [&](int i) { return static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 0)); };
        std::printf("checksum %08x\n", run_workload(arg(2), arg(3)));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
