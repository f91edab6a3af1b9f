// The same workloads booted by the open BIOS on the real core: run loop,
// bus, clock and interrupt polls as the program runs them; and a GPU-heavy
// one drawn by the software renderer, headless.
#include <benchmark/benchmark.h>

#include <chrono>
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

extern "C" uint32_t run_workload(uint32_t mode);

namespace {

const std::vector<uint8_t>& rom_image() {
    static const std::vector<uint8_t> image = [] {
        std::ifstream f(KX_BENCH_ROM, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }();
    return image;
}

// The instruction-cache model is off unless asked for: a session switches
// it on (PSX_ICACHE=0 turns it off there).
void run_on_core(uint32_t mode, bool icache = false) {
    static CpuState cpu;
    core_reset(&cpu);
    icache_reset();
    icache_on = icache;
    std::memcpy(bus_bios_base(), rom_image().data(), rom_image().size());
    gpu_backend_select(0);   // the software renderer, headless
    swr_set_scale(1);
    gpu_reset(1);
    activate_bios_backend(&benchbios_backend);
    bus_write32(0xFF000, mode);
    cpu_run_loop(&cpu);
}

void BM_TranslatedOnCore(benchmark::State& state) {
    if (rom_image().size() != 0x80000) {
        state.SkipWithError("benchmark ROM missing");
        return;
    }
    for (auto _ : state) run_on_core(static_cast<uint32_t>(state.range(0)));
}

void BM_Native(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(run_workload(static_cast<uint32_t>(state.range(0))));
}

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The headline figure: translated work on the real core (boot subtracted)
// over the same work built natively, all three timed in the same run; the
// "Cached" variant runs with the instruction-cache model on, as a session
// does by default.
void on_core_over_native(benchmark::State& state, bool icache) {
    if (rom_image().size() != 0x80000) {
        state.SkipWithError("benchmark ROM missing");
        return;
    }
    const uint32_t mode = static_cast<uint32_t>(state.range(0));
    double boot = 0, work = 0, native = 0;
    for (auto _ : state) {
        double t0 = thread_seconds();
        run_on_core(0, icache);
        double t1 = thread_seconds();
        run_on_core(mode, icache);
        double t2 = thread_seconds();
        benchmark::DoNotOptimize(run_workload(mode));
        double t3 = thread_seconds();
        boot += t1 - t0;
        work += t2 - t1;
        native += t3 - t2;
    }
    state.counters["x_native"] = native > 0 ? (work - boot) / native : 0;
}

void BM_OnCoreOverNative(benchmark::State& state) { on_core_over_native(state, false); }
void BM_OnCoreOverNativeCached(benchmark::State& state) { on_core_over_native(state, true); }

// GPU-heavy: 60 frames of drawing paced by VBlank, boot subtracted, as
// frames per wall second and as a multiple of the console's NTSC frame rate.
void BM_GpuHeavyFrames(benchmark::State& state) {
    if (rom_image().size() != 0x80000) {
        state.SkipWithError("benchmark ROM missing");
        return;
    }
    double boot = 0, work = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        run_on_core(0);
        const auto t1 = std::chrono::steady_clock::now();
        run_on_core(3);
        const auto t2 = std::chrono::steady_clock::now();
        boot += std::chrono::duration<double>(t1 - t0).count();
        work += std::chrono::duration<double>(t2 - t1).count();
    }
    const double frames = 60.0 * static_cast<double>(state.iterations());
    const double fps = work > boot ? frames / (work - boot) : 0;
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
BENCHMARK_MAIN();
