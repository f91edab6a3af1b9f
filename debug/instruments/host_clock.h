// Host clocks and the cheap host-side instruments of the diagnostics.
#pragma once

#include <atomic>
#include <cstdint>

// 1 interpreter, 2 native overlay, 3 static code, 4 GPU; the sampling
// profiler reads it from its own thread. The machine's word: the GPU sets it.
extern std::atomic<uint32_t> dbg_current_phase;
extern int32_t dbg_interp_active;   // non-zero while the interpreter runs guest code
extern uint32_t dbg_static_function;

uint64_t dbg_host_now_us();
int dbg_current_mode();
void dbg_set_static_function(uint32_t address);

inline constexpr uint32_t kStarvRingSize = 65536;
inline constexpr uint32_t kHostSpanRingSize = 131072;
inline constexpr uint32_t kHotSlots = 4096;

struct StarvRecord {
    std::atomic<uint32_t> busy{0};
    uint64_t seq_plus_one = 0;
    uint64_t start_us = 0;
    uint32_t stall_us = 0;
    uint32_t frame = 0;
    uint32_t value = 0;
    uint16_t kind = 0;
    uint16_t on_emulation_thread = 0;
};

struct HostSpanRecord {
    std::atomic<uint32_t> busy{0};
    uint64_t seq_plus_one = 0;
    uint64_t time_us = 0;
    uint32_t a = 0, b = 0, c = 0;
    uint32_t faults = 0;
    uint32_t kib_read = 0;
};

struct PhaseSecond {
    int64_t second = -1;
    std::atomic<uint32_t> samples{0}, interp{0}, native{0}, stat{0}, gpu{0}, in_handler{0};
};

struct PhaseProfile {
    PhaseSecond seconds[64];
    uint64_t total = 0, total_interp = 0, total_native = 0, total_static = 0;
};

struct HotAddressTable {
    uint32_t keys[kHotSlots] = {};
    uint64_t counts[kHotSlots] = {};
    uint64_t dropped = 0;
};

void dbg_profiler_hot_insert(HotAddressTable& table, uint32_t address);
const PhaseProfile& dbg_phase_profile();
const HotAddressTable& dbg_hot_static();

// Records a host operation that held its thread since start_us, when it took
// 50 microseconds or more.
void dbg_starv_record(uint32_t kind, uint64_t start_us, uint32_t value);
void dbg_starv_record_stall(uint32_t kind, uint64_t start_us, uint64_t stall_us, uint32_t value);
uint64_t dbg_starv_seq();
bool dbg_starv_read(uint64_t n, StarvRecord* out);
const char* dbg_starv_kind_name(uint32_t kind);
// Makes the starvation journal the disc access's profiler (its sector reads)
// and the fatal halt, the event ring and the GPU timeline the GPU's diagnostics.
void debug_register_device_hooks();

void dbg_host_span_record(uint32_t a, uint32_t b, uint32_t c);
uint64_t dbg_host_span_seq();
bool dbg_host_span_read(uint64_t n, uint32_t* a, uint64_t* time_us, uint32_t* b, uint32_t* c, uint32_t* faults,
                        uint32_t* kib_read);

uint64_t dbg_frame_wall_count();
bool dbg_frame_wall_read(uint64_t n, void* out16);
