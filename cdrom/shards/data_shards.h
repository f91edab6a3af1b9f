// Data shards: recorded runs of keyed guest routines (what they read, what
// they wrote, the registers they left and the cycles they took), replayed
// when the routine is entered again with the same arguments r4-r7 and the
// same input bytes. Title code brackets a routine with datashard_enter and
// datashard_commit; the capture is off until enabled. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct CpuState;

void datashard_set_enabled(int on);
// Shard files go to "<cache root>/<game id>/datashards" (not created here).
void datashard_set_root(const char* cache_root, const char* game_id);
// True when a shard was replayed: pc is already the return address.
bool datashard_enter(CpuState* cpu, uint32_t key);
void datashard_commit(CpuState* cpu);
void datashard_note_read(uint32_t address, uint32_t width);
void datashard_note_write(uint32_t address, uint32_t width);
void datashard_poison_dma();
void datashard_poison_thread();
void datashard_poison_mmio();
// The status members, without the enclosing braces.
void datashard_stats_json(char* buffer, size_t size);
