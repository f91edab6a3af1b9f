// The instruction-cache model: tags of the 4 KiB instruction cache, fill
// cycles charged when a fetch finds its word not cached (from RAM, or from
// the BIOS ROM at the time its delay/size register sets), uncached fetches,
// and the guest's cache-isolated stores acting on the same tags.
#pragma once

#include <cstdint>

struct CpuState;

inline constexpr uint32_t kIcacheSlots = 1024;

void icache_reset();
void icache_reread_env();    // tests: read PSX_ICACHE again at the next reset
bool icache_active();
void icache_fetch(CpuState* cpu, uint32_t pc);
void icache_fetch_svc(CpuState* cpu, uint32_t pc);

// The tags and the switch, for the inline fetch check of translated code:
// a fetch whose tag matches costs nothing.
extern uint32_t icache_tags[kIcacheSlots];
extern bool icache_on;
// The tags' generation: it moves with every change of any tag (a line
// filled, an isolated store, a reset, a snapshot swapped in, a state
// loaded) and never comes back to an earlier value, so tags found holding
// some PCs at generation g still hold them while it reads g. Starts at 1:
// a record of 0 matches none.
extern uint64_t icache_epoch;
void icache_isolated_write(uint32_t cache_control, uint32_t address, uint32_t value);
int icache_snapshot_save();
int icache_snapshot_swap();
void icache_snapshot_finish();
void icache_restore_snapshot();
uint32_t icache_slot(uint32_t index);
void icache_set_slot(uint32_t index, uint32_t tag);   // save-state restore
