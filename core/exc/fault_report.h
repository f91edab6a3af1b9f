// Guest faults of translated code (misaligned access, BREAK, signed
// overflow) enter the guest's exception handler as the console does; with no
// handler installed at the vector they stop the run with a report in
// psx_crash.txt. The PC they are given has bit 0 set for an instruction in a
// branch delay slot. A dispatch to an address with no code either recovers
// the target from a common jump pattern there or stops with a report.
#pragma once

#include <cstdint>
#include <string>

struct CpuState;

void exc_address_error_load(CpuState* cpu, uint32_t address, uint32_t pc);
void exc_break(CpuState* cpu, uint32_t code, uint32_t pc);
void exc_overflow(CpuState* cpu);
// On return cpu->pc holds where to continue (0: nothing).
void fail_fast_unknown_dispatch(CpuState* cpu, uint32_t address, uint32_t key);
// The game's seeds file (game.toml [recompiler] seeds, resolved), which the
// fail-fast text tells the player to add the address to; empty: none.
void fail_fast_name_seeds_file(const std::string& path);

uint64_t sentinel_reach_count();
uint64_t async_rfe_resume_count();
uint32_t async_rfe_resume_last();
// Tests: read PSX_FAIL_FAST_UNKNOWN_DISPATCH again.
void fail_fast_reread_env();
