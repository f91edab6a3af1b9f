// Guest RAM as the translation hook and the patch passes see it: an address
// is RAM when bits 23 to 28 are clear, and its byte sits where the bus folds
// the 2 MiB mirrors.
#pragma once

#include <cstdint>

#include "core/mem/bus.h"

inline bool xlate_in_ram(uint32_t address) { return (address & 0x1F800000u) == 0; }

inline uint8_t xlate_ram_read(uint32_t address) {
    if (!guest_ram_ptr || !xlate_in_ram(address)) return 0;
    return guest_ram_ptr[(address & 0x1FFFFFFFu) & ram_mask];
}

inline void xlate_ram_write(uint32_t address, uint8_t value) {
    if (!guest_ram_ptr || !xlate_in_ram(address)) return;
    guest_ram_ptr[(address & 0x1FFFFFFFu) & ram_mask] = value;
}
