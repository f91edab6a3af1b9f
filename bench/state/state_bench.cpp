// Save-state costs on a machine with busy RAM and VRAM. Counters:
// "frame_pct" is the share of a 16.7 ms frame that one rewind capture costs
// when a capture is taken every `interval` frames (a 10-second ring of 40
// snapshots at 60 frames per second captures every 15 frames).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>

#include "core/cpu/cpu_state.h"
#include "core/mem/bus.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "input/pad.h"
#include "state/rewind/rewind_ring.h"
#include "state/image/savestate.h"

namespace {

constexpr uint32_t kBios = 1, kEntry = 0x80010000u;

CpuState& machine() {
    static CpuState cpu{};
    static bool ready = false;
    if (!ready) {
        gpu_init();
        gpu_reset(1);
        pad_ports_reset();
        std::mt19937 rng(7);
        // Half noise, half runs of repeated words, like game RAM.
        uint8_t* ram = bus_ram_base();
        for (uint32_t i = 0; i < bus_ram_size(); i += 4) {
            const uint32_t v = (i / 4096) % 2 ? rng() : i / 64;
            std::memcpy(ram + i, &v, 4);
        }
        std::vector<uint16_t> vram(1024 * 512);
        for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t((i / 7) ^ (i >> 9));
        gpu_backend_upload_plain(0, 0, 1024, 512, vram.data());
        cpu.pc = 0x80010000u;
        ready = true;
    }
    return cpu;
}

std::string temp_path() {
    char t[] = "/tmp/kx-state-bench-XXXXXX";
    const char* d = mkdtemp(t);
    return std::string(d ? d : "/tmp") + "/slot.pst";
}

void BM_SaveSlotFile(benchmark::State& st) {
    CpuState& cpu = machine();
    const std::string path = temp_path();
    for (auto _ : st) benchmark::DoNotOptimize(savestate_write_file(&cpu, kBios, kEntry, path.c_str()));
    std::remove(path.c_str());
}
BENCHMARK(BM_SaveSlotFile)->Unit(benchmark::kMillisecond);

void BM_LoadSlotFile(benchmark::State& st) {
    CpuState& cpu = machine();
    const std::string path = temp_path();
    savestate_write_file(&cpu, kBios, kEntry, path.c_str());
    std::freopen("/dev/null", "w", stderr);   // the load-timing line per load
    for (auto _ : st) benchmark::DoNotOptimize(boot_state_load_file(path.c_str(), kBios, kEntry, &cpu, nullptr));
    std::remove(path.c_str());
}
BENCHMARK(BM_LoadSlotFile)->Unit(benchmark::kMillisecond);

void BM_RewindCapture(benchmark::State& st) {
    CpuState& cpu = machine();
    RewindRing* ring = rewind_ring_create(40);
    uint32_t key = 0;
    for (auto _ : st) benchmark::DoNotOptimize(rewind_capture_snapshot(ring, ++key, &cpu, kBios, kEntry));
    rewind_ring_free(ring);
    // Inverted rate: seconds per capture / (15 frames x 0.0167 s / 100).
    st.counters["frame_pct"] = benchmark::Counter(15 * 0.0167 / 100,
                                                  benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RewindCapture)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
