// Guest memory as a mod sees it. Code of the machine that reads or writes
// guest memory on a mod's behalf (the transform capture's interpolation)
// goes through these, so that a mod's sandboxed run reads its own view and
// its suppressed writes stay unwritten. The mod runtime (modhost/) registers
// its accessors; with nothing registered they are the plain bus accesses,
// which is what the mod runtime does outside a sandbox.
#pragma once

#include <cstdint>

struct ModMemoryHooks {
    uint32_t (*read16)(uint32_t address);
    uint32_t (*read32)(uint32_t address);
    void (*write16)(uint32_t address, uint32_t value);
    void (*write32)(uint32_t address, uint32_t value);
};

extern ModMemoryHooks mod_memory_hooks;

uint32_t mod_memory_read16(uint32_t address);
uint32_t mod_memory_read32(uint32_t address);
void mod_memory_write16(uint32_t address, uint32_t value);
void mod_memory_write32(uint32_t address, uint32_t value);
