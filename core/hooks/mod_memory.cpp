/*
 * Sends each access to its registered accessor, or straight to the bus while that pointer is null.
 */
#include "core/hooks/mod_memory.h"

#include "core/mem/bus.h"

ModMemoryHooks mod_memory_hooks = {};

// Each pointer is tested alone: with read16 set and read32 null, halfwords come from the hook but
// words from the bus.
uint32_t mod_memory_read16(uint32_t address) {
    return mod_memory_hooks.read16 != nullptr ? mod_memory_hooks.read16(address) : bus_read16(address);
}
uint32_t mod_memory_read32(uint32_t address) {
    return mod_memory_hooks.read32 != nullptr ? mod_memory_hooks.read32(address) : bus_read32(address);
}
void mod_memory_write16(uint32_t address, uint32_t value) {
    if (mod_memory_hooks.write16 != nullptr) mod_memory_hooks.write16(address, value);
    else bus_write16(address, value);
}
void mod_memory_write32(uint32_t address, uint32_t value) {
    if (mod_memory_hooks.write32 != nullptr) mod_memory_hooks.write32(address, value);
    else bus_write32(address, value);
}
