// Wall time per emulated second of a guest program that spends its frames
// waiting for VBlank in a tight loop (booted by the open BIOS on the real
// core), with idle-loop skipping off (0) and on (1). The counter
// "wall_per_emulated_s" is the figure to compare.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/cpu/cpu_state.h"
#include "core/dma/dma.h"
#include "core/exc/exceptions.h"
#include "core/mem/bus.h"
#include "core/mem/track/code_track.h"
#include "core/run/run_loop.h"
#include "core/time/clock.h"
#include "core/time/idle_skip.h"
#include "core/time/irq.h"
#include "core/time/timers.h"
#include "core/time/vblank.h"
#include "modules/bios_backend.h"

extern const BiosBackend idlebios_backend;
const BiosBackend* const compiled_bios_backends[8] = {&idlebios_backend};
const uint32_t compiled_bios_backend_count = 1;

namespace {

constexpr double kCpuHz = 33868800.0;

const std::vector<uint8_t>& rom_image() {
    static const std::vector<uint8_t> image = [] {
        std::ifstream f(KX_BENCH_IDLE_ROM, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }();
    return image;
}

// Boots and runs the program to its end; the emulated seconds it took.
double run_once() {
    static CpuState cpu;
    bus_clear_ram_8mb_request();
    bus_apply_ram_size();
    bus_reset_memory();
    std::memcpy(bus_bios_base(), rom_image().data(), rom_image().size());
    bios_tty_reset();
    guest_clock = GuestClock{};
    guest_clock.ratio = kRatioOne;
    guest_clock.configured_divisor = 1;
    guest_clock.effective_divisor = 1;
    sched_reset();
    timers_reset();
    dma_reset();
    irq_reset();
    vblank_reset();
    video_set_standard(false);
    exc_reset();
    cpu = CpuState{};
    cpu.pending_load_reg = kNoLoadReg;
    bus_install_callbacks(&cpu);
    cpu.pc = kResetPc;
    cpu.cop0[COP0_SR] = kResetSr;
    irq_set_sr_pointer(&cpu.cop0[COP0_SR]);
    irq_set_cause_pointer(&cpu.cop0[COP0_CAUSE]);
    activate_bios_backend(&idlebios_backend);
    cpu_run_loop(&cpu);
    return static_cast<double>(sched_current_cycle()) / kCpuHz;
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
