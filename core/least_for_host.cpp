// Least behaviour of the guest machine core for the host session where the
// core's own code has no counterpart yet: loading the BIOS image into the
// bus's BIOS window, the text image guard (kept and dropped: no native text
// dispatch reads it yet),
// the run loop's slice counters (all zero) and the backend name for the log.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/neighbours.h"

#include "core/mem/bus.h"

namespace {
uint32_t bios_wordsum = 0;
}  // namespace

void bios_load_file(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        std::printf("FATAL: cannot open BIOS file: %s\n", path);
        run_report_write("bios_load_failed");
        std::exit(1);
    }
    std::vector<uint8_t> bytes(kBiosSize + 1);
    const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (n != kBiosSize) {
        std::printf("FATAL: BIOS file %s is %zu bytes (expected %d)\n", path, n, static_cast<int>(kBiosSize));
        run_report_write("bios_load_failed");
        std::exit(1);
    }
    bus_apply_ram_size();
    bus_reset_memory();
    std::memcpy(bus_bios_base(), bytes.data(), kBiosSize);
    bios_wordsum = 0;
    for (size_t i = 0; i < kBiosSize; i += 4) {
        uint32_t w;
        std::memcpy(&w, &bytes[i], 4);
        bios_wordsum += w;
    }
}

uint32_t bios_loaded_wordsum() { return bios_wordsum; }
RunLoopSliceStats run_loop_slice_stats() { return RunLoopSliceStats{}; }
// The image id of the active BIOS backend ("none" before one is active).
#if __has_include("modules/bios_backend.h")
#include "modules/bios_backend.h"
const char* hle_bios_backend_name() {
    const BiosBackend* b = active_bios_backend();
    return b != nullptr && b->descriptor->image_id != nullptr ? b->descriptor->image_id : "none";
}
#else
const char* hle_bios_backend_name() { return "none"; }
#endif
