// Translated time against native time for the same C workloads: the open
// BIOS boots the translated program from reset, which runs the workload the
// harness selected; the native side calls the same C function directly.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "benchbios.h"
#include "core/cpu/cpu_state.h"

namespace bench {
extern uint8_t ram[0x200000];
extern const std::vector<uint8_t>* rom;
void attach(CpuState* cpu);
}  // namespace bench

extern "C" uint32_t run_workload(uint32_t mode, uint32_t rounds);

namespace {

const std::vector<uint8_t>& rom_image() {
    static const std::vector<uint8_t> image = [] {
        std::ifstream f(KX_BENCH_ROM, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }();
    return image;
}

void run_translated(uint32_t mode) {
    static CpuState cpu;
    std::memset(bench::ram, 0, sizeof bench::ram);
    cpu = CpuState{};
    bench::attach(&cpu);
    bench::rom = &rom_image();
    cpu.pending_load_reg = kNoLoadReg;
    const uint32_t words[2] = {mode, 1};   // the mode, one round
    std::memcpy(&bench::ram[0xFF000], words, sizeof words);
    benchbios_backend.dispatch(&cpu, 0xBFC00000u);
}

void BM_Translated(benchmark::State& state) {
    if (rom_image().size() != 0x80000) {
        state.SkipWithError("benchmark ROM missing");
        return;
    }
    for (auto _ : state) run_translated(static_cast<uint32_t>(state.range(0)));
}

void BM_Native(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(run_workload(static_cast<uint32_t>(state.range(0)), 1));
}

}  // namespace

// 0: boot only (the BIOS and the program's start, no workload), 1: loop-heavy, 2: call-heavy.
BENCHMARK(BM_Translated)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Native)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
