// Least behaviour of the guest bus for the configuration subsystem (the
// game-options store reads guest bytes at exit), until the bus lands: no
// memory is attached, so every byte reads 0.
#include <cstdint>

uint8_t bus_read8(uint32_t) { return 0; }
