// Access times of the bus regions behind the memory controller: the BIOS
// ROM, the three expansion regions, the SPU and the CD-ROM drive take as
// long as their delay/size registers (0x1F801008-0x1F80101C) and the common
// delay register (0x1F801020) make them. Both engines charge a load the same
// region wait through bus_device_wait: the interpreter inside its load
// latency, translated code on the slow path of its loads.
#pragma once

#include <cstdint>

// Delay/size register fields.
inline constexpr uint32_t kMemctlUseCom0 = 1u << 8;    // recovery period
inline constexpr uint32_t kMemctlUseCom2 = 1u << 10;   // floating release period
inline constexpr uint32_t kMemctlUseCom3 = 1u << 11;   // strobe delay
inline constexpr uint32_t kMemctlBus16 = 1u << 12;     // 16-bit data bus (else 8)

// The delay/size and common delay values the BIOS programs at reset.
inline constexpr uint32_t kMemctlRomReset = 0x0013243F;
inline constexpr uint32_t kMemctlSpuReset = 0x200931E1;
inline constexpr uint32_t kMemctlCdromReset = 0x00020843;
inline constexpr uint32_t kMemctlComReset = 0x00031125;

// Cycles of one read of `width` bytes through a region with the given
// delay/size and common delay words: the first bus cycle, then one
// sequential cycle for each further 8- or 16-bit piece of the access.
uint32_t memctl_read_cycles(uint32_t delay_size, uint32_t com_delay, uint32_t width);

// Wait cycles of a load of `width` bytes at physical address `phys` beyond
// the CPU's own: 0 for RAM and the scratchpad, the memory controller's
// access time for the ROM, expansion regions, SPU and CD-ROM, 1 for the
// other I/O ports. None at all with PSX_MMIO_WAIT off.
uint32_t bus_device_wait(uint32_t phys, uint32_t width);
