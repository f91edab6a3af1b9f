// The wait-loop horizon skip: one keyed guest routine that polls for vertical
// blank (its address and the four guest variables it reads are registered
// together). While the disc is loading and the routine is called from one of
// the listed return addresses, the guest clock jumps straight to the next
// event that can raise an unmasked interrupt before the routine runs.
#pragma once

#include <cstdint>

struct CpuState;

inline constexpr int kHorizonMaxSites = 48;

// The routine's address, the guest counter address, the addresses of the
// pointer variables that hold the GPU status and root counter 1 register
// addresses, and the counter-1 cache address. A zero address registers
// nothing.
void horizon_register(uint32_t routine, uint32_t counter_addr, uint32_t gpustat_ptr_addr, uint32_t timer1_ptr_addr,
                      uint32_t timer1_cache_addr);

// Return addresses where a wait may skip ahead (48 each; zero and repeated
// addresses are ignored). false when the address was not added.
bool horizon_add_site(uint32_t return_address);
bool horizon_add_extra_site(uint32_t return_address);
void horizon_clear_sites();
// Both lists replaced at once (the start-up hands over the game's lists).
void horizon_set_sites(const uint32_t* sites, int count, const uint32_t* extra_sites, int extra_count);

void horizon_set_enabled(int on);        // the routine as a whole
void horizon_set_skip_enabled(int on);   // the skip from the horizon sites
void horizon_set_extra_enabled(int on);  // the skip from the extra sites
void horizon_set_any(int on);            // skip from any call site

// Called by the dispatcher before it enters the guest function at `address`.
// When `address` is the registered routine and its layout checks pass, the
// skip decision is taken and the clock charged; the routine's own guest code
// then runs, which is its exact effect, so 0 is returned (the guest code must
// run) in every case: 1 is reserved for a body that replaces the routine.
int horizon_try(CpuState* cpu, uint32_t address);
// The keyed routine's physical address (0: none): horizon_try acts only on
// a call of it, so the dispatcher compares this word before calling it.
extern uint32_t horizon_routine_phys;

void horizon_totals(uint64_t* hits, uint64_t* cycles);  // summed over both lists
// The status fields without braces; returns the length written (truncated to
// fit `size`, always terminated when size > 0).
int horizon_status_json(char* buffer, int size);

// Everything back to the start-up state: no routine, no sites, switches on,
// counters zero.
void horizon_reset();

// What the skip asks of the rest of the machine; tests put stand-ins here.
struct HorizonMachine {
    bool (*disc_loading)();
    uint32_t (*cycles_to_irq_event)();
    uint32_t (*cdrom_cycles_to_event)();
    void (*charge)(uint32_t cycles);
};
// Null restores the real machine.
void horizon_set_machine(const HorizonMachine* m);
