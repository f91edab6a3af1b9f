// Watchpoints and the write trace: guest RAM stores that touch a watched byte
// or an armed address range are recorded with the storing PC, in order.
#pragma once

#include <cstdint>

inline constexpr int kWatchSlots = 8;
inline constexpr int kWriteTraceRanges = 64;
inline constexpr int kWriteTracePresetRanges = 22;   // armed when the server starts
inline constexpr uint64_t kWriteTraceRingSize = 262144;

struct Watchpoint {
    uint32_t address;
    uint8_t armed_byte;
    uint32_t armed;
};

struct WriteTraceRange {
    uint32_t lo, hi;  // physical, [lo, hi)
};

struct WriteTraceRecord {
    uint64_t seq;
    uint32_t address;  // physical
    uint32_t value;
    uint32_t pc;
    uint32_t frame;
    uint8_t width;
    int8_t watch;  // watchpoint slot the store touched, -1 for a range
};

Watchpoint* dbg_watchpoints();
WriteTraceRange* dbg_write_trace_ranges();
int& dbg_write_trace_range_count();
// Recomputes whether any store needs to be looked at (after a table change).
void dbg_write_trace_rearm();
// A client changed the range table: from now on its ranges are traced.
void dbg_write_trace_ranges_changed();
// The server start: the ring, no watchpoints, the preset ranges. The presets
// are listed but not traced until a client changes the table, so an idle
// server keeps guest stores on their fast path.
void dbg_write_trace_allocate();
bool dbg_write_trace_ring_exists();
void dbg_write_trace_reset();
uint64_t dbg_write_trace_total();
const WriteTraceRecord* dbg_write_trace_get(uint64_t seq);  // null when not kept
