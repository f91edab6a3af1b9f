// Per-instruction timing of the interpreter and run-time code: every
// instruction costs its cycle, and a load adds the time of its access (the
// RAM read, a region's wait, a wait for queued stores), as translated code
// charges it: the R3000A stalls until the data arrives.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/cpu/cpu_state.h"

void load_overlap_reread_env();   // tests: read the switches again
bool load_delay_enabled();        // PSX_LOAD_DELAY
// PSX_LOAD_DELAY as last read: -1 not read yet, 0 off, 1 on.
extern int load_delay_switch;
inline bool load_delay_on() { return load_delay_switch > 0 || (load_delay_switch < 0 && load_delay_enabled()); }
bool mmio_wait_read_env();        // PSX_MMIO_WAIT
// PSX_MMIO_WAIT as last read: -1 not read yet, 0 off, 1 on.
extern int mmio_wait_switch;
inline bool mmio_wait_enabled() { return mmio_wait_switch > 0 || (mmio_wait_switch < 0 && mmio_wait_read_env()); }
uint32_t poll_proof_cycles();     // PSX_POLL_PROOF

void load_overlap_step(CpuState* cpu, uint32_t source_mask);
void mmio_access_latency(CpuState* cpu, uint32_t phys, uint32_t width, uint32_t base, uint32_t target);
void timed_load_begin(CpuState* cpu, uint32_t address, uint32_t width, uint32_t target, uint32_t source_mask);
uint32_t bus_read32_timed(CpuState* cpu, uint32_t address, uint32_t target, uint32_t source_mask);
uint32_t bus_read16_timed(CpuState* cpu, uint32_t address, uint32_t target, uint32_t source_mask);
uint32_t bus_read8_timed(CpuState* cpu, uint32_t address, uint32_t target, uint32_t source_mask);
uint32_t bus_read32_no_target(CpuState* cpu, uint32_t address);
void timed_load_only(CpuState* cpu, uint32_t address, uint32_t target, uint32_t source_mask);

// True when no general register has a load-overlap countdown running, so
// the registers an instruction uses have no window to end. Loads stall until
// their data arrives and open no window, so this is the common case.
inline bool load_countdowns_idle(const CpuState* cpu) {
    uint64_t a, b, c, d;
    std::memcpy(&a, cpu->load_countdown, 8);
    std::memcpy(&b, cpu->load_countdown + 8, 8);
    std::memcpy(&c, cpu->load_countdown + 16, 8);
    std::memcpy(&d, cpu->load_countdown + 24, 8);
    return (a | b | c | d) == 0;
}
