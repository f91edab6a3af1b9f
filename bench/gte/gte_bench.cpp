// Commands per second through gte_command, latency charge included, on a
// register file set up like a game's: a rotated camera, lights, depth cue.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "gte/gte.h"

namespace {

// Times GTE commands on a register file that is filled once per benchmark and then reused without
// a reset between iterations. Three benchmarks repeat a single command through a shared loop. The
// fourth chains three commands on one CpuState, where the cull test works on the screen points the
// transform has just left in the registers, so their order matters.
constexpr uint32_t kRtpt = 0x4A080030u;  // sf = 1
constexpr uint32_t kNcdt = 0x4A080416u;  // sf = 1, lm = 1
constexpr uint32_t kNclip = 0x4A000006u;

// Masking x keeps the sign bits of a negative value out of the upper half: xy(-0x800, 0) gives
// 0x0000F800.
uint32_t xy(int32_t x, int32_t y) { return (uint32_t(x) & 0xFFFF) | uint32_t(y) << 16; }

void setup(CpuState& cpu)
{
    cpu = CpuState{};
    // A rotation of about 30 degrees about y.
    gte_ctc2(&cpu, 0, xy(0xDDB, 0));
    gte_ctc2(&cpu, 1, xy(0x800, 0));
    gte_ctc2(&cpu, 2, xy(0x1000, 0));
    // Matrix entries have 12 fraction bits: 0xDDB is about 0.866, 0x800 is 0.5 and 0x1000 is 1.0.
    gte_ctc2(&cpu, 3, xy(-0x800, 0));
    gte_ctc2(&cpu, 4, 0xDDB);
    gte_ctc2(&cpu, 5, 10);
    gte_ctc2(&cpu, 6, uint32_t(-20));
    gte_ctc2(&cpu, 7, 0x1800);
    // Two matrix entries share a register, but nine entries leave the last one alone in register
    // 12, so it is written unpacked.
    for (uint32_t r = 8; r <= 12; ++r)
        gte_ctc2(&cpu, r, r == 12 ? 0x1000 : xy(0x1000 >> (r & 1), 0x300));
    for (uint32_t r = 13; r <= 15; ++r)
        gte_ctc2(&cpu, r, 0x200);
    for (uint32_t r = 16; r <= 20; ++r)
        gte_ctc2(&cpu, r, r == 20 ? 0xC00 : xy(0xC00, 0x100));
    for (uint32_t r = 21; r <= 23; ++r)
        gte_ctc2(&cpu, r, 0x80);
    // The screen offset has 16 fraction bits; 160 and 120 are the centre of a 320x240 picture.
    gte_ctc2(&cpu, 24, 160 << 16);
    gte_ctc2(&cpu, 25, 120 << 16);
    gte_ctc2(&cpu, 26, 0x200);
    gte_ctc2(&cpu, 27, uint32_t(-0x1000));
    gte_ctc2(&cpu, 28, 0x1400000);
    gte_mtc2(&cpu, 0, xy(-0x100, 0x80));
    gte_mtc2(&cpu, 1, 0x40);
    gte_mtc2(&cpu, 2, xy(0x100, 0x80));
    gte_mtc2(&cpu, 3, uint32_t(-0x40));
    gte_mtc2(&cpu, 4, xy(0, -0x100));
    gte_mtc2(&cpu, 5, 0);
    gte_mtc2(&cpu, 6, 0x30808080);
    gte_mtc2(&cpu, 8, 0x800);
}

void run(benchmark::State& state, uint32_t insn)
{
    CpuState cpu;
    setup(cpu);
    for (auto _ : state) {
        gte_command(&cpu, insn);
        benchmark::DoNotOptimize(cpu.gte_data[14]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_Rtpt(benchmark::State& state) { run(state, kRtpt); }
void BM_Ncdt(benchmark::State& state) { run(state, kNcdt); }
void BM_Nclip(benchmark::State& state) { run(state, kNclip); }

// A typical per-triangle sequence: transform, cull test, light.
void BM_TriangleSequence(benchmark::State& state)
{
    CpuState cpu;
    setup(cpu);
    for (auto _ : state) {
        gte_command(&cpu, kRtpt);
        gte_command(&cpu, kNclip);
        // Reading the cull result and, below, the last lit colour keeps both in use, as a game's
        // code would.
        benchmark::DoNotOptimize(gte_mfc2(&cpu, 24));
        gte_command(&cpu, kNcdt);
        benchmark::DoNotOptimize(gte_mfc2(&cpu, 22));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

}  // namespace

BENCHMARK(BM_Rtpt);
BENCHMARK(BM_Ncdt);
BENCHMARK(BM_Nclip);
BENCHMARK(BM_TriangleSequence);
BENCHMARK_MAIN();
