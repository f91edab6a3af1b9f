// The parity trace: guest thread switches and exception returns of the guest
// kernel with the current thread control block and up to six watched words,
// for comparing two runs event by event.
#pragma once

#include <cstddef>
#include <cstdint>

struct CpuState;

inline constexpr uint64_t kParityRingSize = 131072;

struct ParityTraceRecord {
    uint64_t seq;
    uint32_t frame;
    uint32_t kind;
    uint64_t cycle;
    uint32_t tcb, pc, ra, sp, epc, state, target;
    uint32_t w[6];
    uint32_t wwpc[6];
    uint64_t wwcy[6];
    uint32_t wwf[6];
    uint32_t wwt[6];
};

void parity_trace_config(uint32_t tcb_filter, uint32_t trigger_pc, uint32_t epc_offset, uint32_t state_offset,
                         const uint32_t* watch, int watch_count);
void parity_trace_enable(bool on);
bool parity_trace_enabled();
bool parity_trace_frozen();
uint64_t parity_trace_count();
void parity_trace_clear();
const char* parity_kind_name(uint32_t kind);
size_t parity_trace_window(ParityTraceRecord* out, size_t n);
void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                         uint32_t (*read_word)(uint32_t), CpuState* cpu);
void parity_trace_store_hook(uint32_t address, uint32_t width, uint32_t store_pc);
// Reads PSX_PARITY_TRACE and its companions (once, before the guest starts).
void parity_trace_arm_from_env();
