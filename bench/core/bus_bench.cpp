// RAM fast path of the bus callbacks.
#include <benchmark/benchmark.h>

#include "core/bus.h"
#include "core/cpu_state.h"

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

BENCHMARK_MAIN();
