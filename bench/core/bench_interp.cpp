// Interpreted MIPS instructions per second on a CPU-bound guest loop, and the
// same loop as translated code, so the two can be compared.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "bench_interp.h"
#include "core/mem/bus.h"
#include "core/time/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/cpu/timing/icache.h"
#include "core/run/dispatch/dispatch_miss.h"
#include "core/cpu/interp_neighbours.h"
#include "core/cpu/interp/interpreter.h"
#include "core/time/timers.h"

extern const BiosBackend bench_interp_backend;

namespace {

constexpr uint32_t kEntry = 0x80010000u;
constexpr uint32_t kReturn = 0x801F0000u;
constexpr uint32_t kData = 0x80100000u;
constexpr uint32_t kWords = 4096;
constexpr uint64_t kInsnsPerRun = 9ull * kWords + 3;   // loop body x count, plus entry and return

CpuState cpu{};

void setup_machine() {
    static bool done = false;
    if (done) return;
    done = true;
    bus_apply_ram_size();
    bus_reset_memory();
    sched_reset();
    bus_install_callbacks(&cpu);
    cpu.pending_load_reg = kNoLoadReg;
    std::ifstream f(KX_BENCH_INTERP_EXE, std::ios::binary);
    std::vector<uint8_t> exe((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    uint32_t size = 0;
    std::memcpy(&size, &exe[0x1C], 4);
    std::memcpy(bus_ram_base() + 0x10000, &exe[0x800], size);
    for (uint32_t i = 0; i < kWords; ++i) {
        const uint32_t v = i * 2654435761u;
        std::memcpy(bus_ram_base() + 0x100000 + 4 * i, &v, 4);
    }
    activate_bios_backend(&bench_interp_backend);
}

void prime() {
    cpu.gpr[4] = kData;
    cpu.gpr[5] = kWords;
    cpu.gpr[31] = kReturn;
    cpu.gpr[29] = 0x801FFF00u;
}

// The console's CPU clock: guest cycles per second of real time.
constexpr double kConsoleHz = 33868800.0;

uint64_t guest_now() { return sched_cycle_counter + guest_clock.pending; }

// The loop interpreted; with the argument 1 the instruction-cache model is
// on (a fetch checks its line's tag), as on a console run.
void BM_Interpreted(benchmark::State& state) {
    setup_machine();
    bus_set_text_image(0, nullptr, 0);
    const bool cache_was_on = icache_on;
    icache_reset();
    icache_on = state.range(0) != 0;
    uint32_t sum = 0;
    uint64_t cycles = 0;
    for (auto _ : state) {
        prime();
        cpu.pc = kEntry;
        const uint64_t t0 = guest_now();
        while (cpu.pc != kReturn && cpu.pc != 0) dispatch_miss(&cpu, cpu.pc, kReturn);
        cycles += guest_now() - t0;
        sum ^= cpu.gpr[2];
    }
    benchmark::DoNotOptimize(sum);
    state.counters["guest_insns_per_s"] =
        benchmark::Counter(static_cast<double>(kInsnsPerRun * state.iterations()), benchmark::Counter::kIsRate);
    // Emulated time over host time: how many times faster than the console.
    state.counters["x_console"] = benchmark::Counter(static_cast<double>(cycles) / kConsoleHz, benchmark::Counter::kIsRate);
    icache_on = cache_was_on;
}
BENCHMARK(BM_Interpreted)->Arg(0)->Arg(1)->ArgName("icache")->Unit(benchmark::kMicrosecond);

void BM_Translated(benchmark::State& state) {
    setup_machine();
    bus_set_text_image(0x10000, nullptr, 0x1000);
    uint32_t sum = 0;
    for (auto _ : state) {
        prime();
        bench_interp_backend.dispatch_until(&cpu, kEntry, kReturn);
        sum ^= cpu.gpr[2];
    }
    benchmark::DoNotOptimize(sum);
    state.counters["guest_insns_per_s"] =
        benchmark::Counter(static_cast<double>(kInsnsPerRun * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Translated)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
