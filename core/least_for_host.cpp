// Least behaviour of the guest machine core for the host session, until the
// core's own code lands: the BIOS file is read and checked, no memory or
// device is attached (reads give 0, writes are dropped), and with no guest
// code the run loop returns at once.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/neighbours.h"

uint8_t* guest_ram_ptr = nullptr;
uint32_t ram_size = 0;

namespace {
std::vector<uint8_t> bios_image;
uint32_t bios_wordsum = 0;
const char* exit_origin = nullptr;
}  // namespace

void bios_load_file(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        std::printf("FATAL: cannot open BIOS file: %s\n", path);
        std::exit(1);
    }
    std::vector<uint8_t> bytes(524288 + 1);
    const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (n != 524288) {
        std::printf("FATAL: BIOS file %s is %zu bytes (expected %d)\n", path, n, 524288);
        std::exit(1);
    }
    bytes.resize(n);
    bios_image = bytes;
    bios_wordsum = 0;
    for (size_t i = 0; i < n; i += 4) {
        uint32_t w;
        std::memcpy(&w, &bios_image[i], 4);
        bios_wordsum += w;
    }
}

uint32_t bios_loaded_wordsum() { return bios_wordsum; }
void sched_reset() {}
void dma_reset() {}
void timers_reset() {}
void exc_reset() {}
void icache_reset() {}
void irq_set_sr_pointer(uint32_t*) {}
void irq_set_cause_pointer(uint32_t*) {}
uint16_t bus_read16(uint32_t) { return 0; }
uint8_t bus_read8(uint32_t) { return 0; }
void bus_write32(uint32_t, uint32_t) {}
void bus_write16(uint32_t, uint32_t) {}
void bus_write8(uint32_t, uint32_t) {}
void cpu_run_loop(CpuState*) {}
bool cpu_exit_requested() { return false; }
void cpu_clear_restore_pending() {}
void exc_set_exit_origin(const char* name) { exit_origin = name; }
const char* exc_exit_origin() { return exit_origin; }
void dispatch_set_game_entry(uint32_t, uint32_t) {}
void bus_set_text_image(uint32_t, uint8_t* bytes, uint32_t) { delete[] bytes; }
RunLoopSliceStats run_loop_slice_stats() { return RunLoopSliceStats{}; }
const char* hle_bios_backend_name() { return "none"; }
