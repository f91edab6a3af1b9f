#include "debug/traces/write_trace.h"
#include "debug/diag.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/mem/bus.h"
#include "debug/neighbours.h"
#include "debug/traces/parity_trace.h"

namespace {

Watchpoint watchpoints[kWatchSlots];
WriteTraceRange ranges[kWriteTraceRanges];
int range_count = 0;
// True while the table holds only the presets the server started with.
bool presets_only = false;
WriteTraceRecord* ring = nullptr;
uint64_t total = 0;
// The one word the bus's store hook tests before anything else.
bool watching = false;

void record(uint32_t phys, uint32_t value, uint32_t width, int watch) {
    const uint64_t n = total++;
    WriteTraceRecord& r = ring[n & (kWriteTraceRingSize - 1)];
    r.seq = n;
    r.address = phys;
    r.value = value;
    r.pc = last_store_pc;
    r.frame = static_cast<uint32_t>(host_frame_counter());
    r.width = static_cast<uint8_t>(width);
    r.watch = static_cast<int8_t>(watch);
}

// The ranges a fresh server watches: the low words of the kernel's RAM
// that a stray store most often hits. The first 0x60 bytes catch writes
// through null pointers; then the RAM-size words, the four jump vectors the
// kernel copies down (exception, A, B and C functions) with the gap before
// them, and the eleven entries of the kernel's table of control blocks.
constexpr WriteTraceRange kPresetRanges[] = {
    {0x000, 0x020}, {0x020, 0x040}, {0x040, 0x060}, {0x060, 0x064}, {0x064, 0x068}, {0x068, 0x06C},
    {0x070, 0x080}, {0x080, 0x090}, {0x0A0, 0x0B0}, {0x0B0, 0x0C0}, {0x0C0, 0x0D0}, {0x100, 0x108},
    {0x108, 0x110}, {0x110, 0x118}, {0x118, 0x120}, {0x120, 0x128}, {0x128, 0x130}, {0x130, 0x138},
    {0x138, 0x140}, {0x140, 0x148}, {0x148, 0x150}, {0x150, 0x158},
};
static_assert(sizeof kPresetRanges / sizeof kPresetRanges[0] == kWriteTracePresetRanges);

}  // namespace

Watchpoint* dbg_watchpoints() { return watchpoints; }
WriteTraceRange* dbg_write_trace_ranges() { return ranges; }
int& dbg_write_trace_range_count() { return range_count; }

void dbg_write_trace_rearm() {
    bool any = range_count > 0 && !presets_only;
    for (const Watchpoint& w : watchpoints) any = any || w.armed;
    watching = any && ring;
    // The parity trace shares the bit; either keeps guest stores on the full path.
    bus_watch_set(kBusWatchDebugStores, watching || parity_trace_enabled());
}

void dbg_write_trace_allocate() {
    // calloc: its zero pages are committed only as armed traces fill them.
    if (!ring) ring = static_cast<WriteTraceRecord*>(std::calloc(kWriteTraceRingSize, sizeof(WriteTraceRecord)));
    std::memset(watchpoints, 0, sizeof watchpoints);
    std::memcpy(ranges, kPresetRanges, sizeof kPresetRanges);
    range_count = kWriteTracePresetRanges;
    presets_only = true;
    dbg_write_trace_rearm();
}

void dbg_write_trace_ranges_changed() {
    presets_only = false;
    dbg_write_trace_rearm();
}

bool dbg_write_trace_ring_exists() { return ring != nullptr; }

void dbg_write_trace_reset() {
    total = 0;
    if (ring) std::memset(static_cast<void*>(ring), 0, sizeof(WriteTraceRecord) * kWriteTraceRingSize);
}

uint64_t dbg_write_trace_total() { return total; }

const WriteTraceRecord* dbg_write_trace_get(uint64_t seq) {
    if (!ring || seq >= total || total - seq > kWriteTraceRingSize) return nullptr;
    return &ring[seq & (kWriteTraceRingSize - 1)];
}

// Called by the bus for every guest RAM store, with its physical address.
// Besides the memory-card data watch (armed by the card's data bytes), it
// feeds the debug watchpoints and write-trace ranges.
void card_write_watch_store(uint32_t phys, uint32_t value, uint32_t width) {
    card_write_watch_take(phys, value, width);
    if (!watching) return;
    const uint32_t end = phys + (width ? width : 1);
    for (int i = 0; i < kWatchSlots; ++i) {
        const Watchpoint& w = watchpoints[i];
        const uint32_t a = w.address & 0x1FFFFFFFu;
        if (w.armed && a >= phys && a < end) {
            record(phys, value, width, i);
            return;
        }
    }
    for (int i = 0; !presets_only && i < range_count; ++i) {
        if (phys < ranges[i].hi && end > ranges[i].lo) {
            record(phys, value, width, -1);
            return;
        }
    }
}
