// The rollback self-check: proves on one machine, without a peer, that
// restoring a snapshot and re-running the same input reproduces the machine
// frame for frame. At intervals it snapshots at a safe point, records a
// window of live frames (pad input and rollback digests), restores and
// replays the window with the recorded input, and compares the digests pass
// against pass, naming the parts that differ.
#pragma once

#include <cstdint>

struct CpuState;

// `cpu` may be null: the run loop's record is then used.
void selfcheck_init(CpuState* cpu, uint32_t bios, uint32_t entry);
// Hands the machine the self-check's flags (core/hooks/session_flags.h);
// selfcheck_init does it too.
void selfcheck_register_session_flags();
void selfcheck_window(int hold);
void selfcheck_snap_save(CpuState* cpu, uint32_t hint_pc);
void selfcheck_vblank_restore(CpuState* cpu);
void selfcheck_snap_load(CpuState* cpu, const char* via);
void selfcheck_set_pad_sample(int port, uint16_t buttons, const uint8_t axes[4], uint8_t type);
bool selfcheck_mash(uint16_t* buttons);
void selfcheck_abort(const char* reason);
void selfcheck_report();
void selfcheck_gpr_diff(const uint32_t saved[32], const CpuState* cpu, const char* label);

bool selfcheck_active();
bool selfcheck_window_open();
bool selfcheck_resimulating();
bool selfcheck_in_window();
bool selfcheck_replaying();

// Where a restored snapshot continues: the run loop's resume (which does not
// return) unless a test drives the frames itself.
void selfcheck_set_resume(void (*resume)(uint32_t pc));
struct SelfcheckTotals {
    uint32_t windows, passes, failures, cold, warm, drift, cold_first, warm_first;
};
SelfcheckTotals selfcheck_totals();
// Tests: the first window may open at this host frame instead of 900.
void selfcheck_set_next_window(uint64_t frame);
void selfcheck_reset();
