// Per-instruction timing of the interpreter and run-time code: every
// instruction costs its cycle, and a load adds the time of its access (the
// RAM read, a region's wait, a wait for queued stores), as translated code
// charges it: the R3000A stalls until the data arrives.
#pragma once

#include <cstdint>

struct CpuState;

void load_overlap_reread_env();   // tests: read the switches again
bool load_delay_enabled();        // PSX_LOAD_DELAY
bool mmio_wait_enabled();         // PSX_MMIO_WAIT
uint32_t poll_proof_cycles();     // PSX_POLL_PROOF

void load_overlap_step(CpuState* cpu, uint32_t source_mask);
void mmio_access_latency(CpuState* cpu, uint32_t phys, uint32_t width, uint32_t base, uint32_t target);
void timed_load_begin(CpuState* cpu, uint32_t address, uint32_t width, uint32_t target, uint32_t source_mask);
uint32_t bus_read32_timed(CpuState* cpu, uint32_t address, uint32_t target, uint32_t source_mask);
uint32_t bus_read16_timed(CpuState* cpu, uint32_t address, uint32_t target, uint32_t source_mask);
uint32_t bus_read8_timed(CpuState* cpu, uint32_t address, uint32_t target, uint32_t source_mask);
uint32_t bus_read32_no_target(CpuState* cpu, uint32_t address);
void timed_load_only(CpuState* cpu, uint32_t address, uint32_t target, uint32_t source_mask);
