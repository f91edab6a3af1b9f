// What the game-options store and the regional launch profiles call of other
// subsystems. The records are the least these callers read; their owners'
// full definitions replace them.
#pragma once

#include <cstdint>
#include <string>

// Guest bus, 8-bit read (guest machine core).
uint8_t bus_read8(uint32_t addr);

// Disc mounting and inspection (CD-ROM and disc images).
#include "cdrom/boot/disc_probe.h"
