// Hot paths of translated code: the RAM fast path of the bus callbacks and
// of the inline load helpers, and the per-block cycle charge with its
// deadline check.
#include <benchmark/benchmark.h>

#include "core/mem/bus.h"
#include "core/time/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/dma/dma.h"
#include "core/cpu/runtime.h"
#include "core/time/timers.h"

static void BM_BusRead32Ram(benchmark::State& state) {
    uint32_t a = 0x80010000u;
    uint32_t sum = 0;
    for (auto _ : state) {
        sum += bus_read32(a);
        a = 0x80010000u + ((a + 4) & 0xFFFF);
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_BusRead32Ram);

static void BM_BusWrite32Ram(benchmark::State& state) {
    uint32_t a = 0x80010000u;
    uint32_t v = 0;
    for (auto _ : state) {
        bus_write32(a, v++);
        a = 0x80010000u + ((a + 4) & 0xFFFF);
    }
}
BENCHMARK(BM_BusWrite32Ram);

static void BM_RtRead32Ram(benchmark::State& state) {
    CpuState cpu{};
    bus_install_callbacks(&cpu);
    uint32_t a = 0x80010000u;
    uint32_t sum = 0;
    for (auto _ : state) {
        sum += rt_read32(&cpu, a);
        a = 0x80010000u + ((a + 4) & 0xFFFF);
        benchmark::DoNotOptimize(a);
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_RtRead32Ram);

// One translated block: raise the hold, charge the block's cycles, flush,
// lower the hold. The devices run at their deadlines (VBlank, root counters
// and the capped 16384-cycle deadline), as they do in a game.
static void BM_BlockChargeAndDeadline(benchmark::State& state) {
    sched_reset();
    timers_reset();
    dma_reset();
    const uint32_t cycles = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        guest_clock.pending_hold += 1;
        rt_charge_cycles(cycles);
        rt_flush_pending_cycles();
        if (--guest_clock.pending_hold <= 0) {
            guest_clock.pending_hold = 0;
            rt_flush_pending_cycles();
        }
        benchmark::ClobberMemory();
    }
    state.counters["guest_cycles"] = static_cast<double>(sched_cycle_counter);
}
BENCHMARK(BM_BlockChargeAndDeadline)->Arg(8)->Arg(40);

// The same with the root counter 0 raising every 100 cycles, so the event
// runner steps often.
static void BM_BlockChargeBusyTimers(benchmark::State& state) {
    sched_reset();
    timers_reset();
    timer_write(0x1F801108, 100);
    timer_write(0x1F801104, 0x58);
    for (auto _ : state) {
        rt_charge_cycles(8);
        benchmark::ClobberMemory();
    }
    timers_reset();
}
BENCHMARK(BM_BlockChargeBusyTimers);

BENCHMARK_MAIN();
