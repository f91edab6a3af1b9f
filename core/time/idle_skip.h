// Idle-loop skipping: guest code that spins in a short loop until an
// interrupt arrives is recognised at the PC where it polls for interrupts
// (the same loop head, the same register pattern, no device access), and the
// guest clock jumps over the remaining iterations to the next device event
// that can raise an unmasked interrupt, with the loop counter adjusted so the
// guest sees the state it would have reached.
#pragma once

#include <cstdint>

struct CpuState;

// 0 while netplay or the rollback self-check runs; else the setting
// (PSX_IDLE_SKIP when never set).
int idle_skip_enabled();
void idle_skip_set_enabled(int on);
// The setting as last read or set: -1 not read yet, 0 off, 1 on (the inline
// block-end poll only needs to know it is off).
extern int idle_skip_setting;
// Every writer of idle_skip_setting calls this after the write (the inline
// poll keeps a byte of its own for it).
void idle_skip_note_setting();
void idle_skip_set_store_counters(bool on);
// Called by the interrupt poll when nothing is pending, with the polled PC.
void idle_skip_check(CpuState* cpu, uint32_t pc);

// Loops that count a word in memory down at audited PCs.
using IdleStoreCallback = void (*)(uint32_t address, uint32_t value);
void idle_skip_set_callback(IdleStoreCallback cb);
void idle_skip_set_pointers(uint32_t* shared_word, uint32_t* last_store_addr, uint32_t* last_store_value);
void idle_skip_set_sites(const uint32_t* sites, int count);

void idle_skip_reset(bool sites_only);
void idle_skip_clear_detector();
void idle_skip_suppress(int delta);   // the native overlay path around its own polls

struct IdleSkipStats {
    uint64_t skips;
    uint64_t cycles_skipped;
    uint32_t last_pc;
    uint32_t last_quantum;
};
const IdleSkipStats& idle_skip_stats();
