// Access times of the bus: a RAM read, and the regions behind the memory
// controller (the BIOS ROM, the three expansion regions, the SPU and the
// CD-ROM drive), which take as long as their delay/size registers
// (0x1F801008-0x1F80101C) and the common delay register (0x1F801020) make
// them. Both engines charge the same: the interpreter per instruction,
// translated code in its block cost (the RAM read) and on the slow path of
// its loads and stores (the other regions).
#pragma once

#include <cstdint>

// Delay/size register fields.
inline constexpr uint32_t kMemctlUseCom0 = 1u << 8;    // recovery period
inline constexpr uint32_t kMemctlUseCom2 = 1u << 10;   // floating release period
inline constexpr uint32_t kMemctlUseCom3 = 1u << 11;   // strobe delay
inline constexpr uint32_t kMemctlBus16 = 1u << 12;     // 16-bit data bus (else 8)

// The delay/size and common delay values the BIOS programs at reset.
inline constexpr uint32_t kMemctlExp1Reset = 0x0013243F;
inline constexpr uint32_t kMemctlExp3Reset = 0x00003022;
inline constexpr uint32_t kMemctlRomReset = 0x0013243F;
inline constexpr uint32_t kMemctlExp2Reset = 0x00070777;
inline constexpr uint32_t kMemctlSpuReset = 0x200931E1;
inline constexpr uint32_t kMemctlCdromReset = 0x00020843;
inline constexpr uint32_t kMemctlComReset = 0x00031125;

// Cycles a RAM read adds to its instruction's own: the CPU stalls until the
// data arrives. A load from RAM takes 5 cycles on the console, whatever its
// width.
inline constexpr uint32_t kRamReadWait = 4;

// Cycles a RAM write adds to its store's own. A loop that loads a RAM word,
// adds to it and stores it back (lw, nop, addu, addiu, sw, bne, nop) takes
// 16 cycles a round on the console: 11 for the instructions and the read,
// the rest the write, which the next round's read waits out. The write is
// charged at the store, a constant, so the RAM store paths stay a mask, a
// bounds check and a memory access.
inline constexpr uint32_t kRamWriteWait = 5;

// Cycles a read of one of the CPU's own I/O ports (the memory control and
// RAM_SIZE registers, the interrupt controller, DMA, the root counters, the
// serial ports, the GPU and the MDEC) adds: such a load takes 3.
inline constexpr uint32_t kIoPortWait = 2;

// Cycles of one read of `width` bytes through a region with the given
// delay/size and common delay words: the first bus cycle, then one
// sequential cycle for each further 8- or 16-bit piece of the access.
uint32_t memctl_read_cycles(uint32_t delay_size, uint32_t com_delay, uint32_t width);
// The same for a write, which takes the register's write delay (bits 0-3)
// where a read takes its read delay (bits 4-7).
uint32_t memctl_write_cycles(uint32_t delay_size, uint32_t com_delay, uint32_t width);

// Wait cycles of a load of `width` bytes at physical address `phys` beyond
// the CPU's own: 0 for RAM and the scratchpad; for the ROM, the expansion
// regions, the SPU and the CD-ROM what the console takes at the delays the
// BIOS programs, moved by the difference of the memory controller's access
// times where a delay/size register holds another value; kIoPortWait for
// the CPU's own I/O ports; for the cache control port (0xFFFE0130, whose
// physical address nothing else answers) 0 for a byte, 1 for more. None at
// all with PSX_MMIO_WAIT off.
uint32_t bus_device_wait(uint32_t phys, uint32_t width);

// Wait cycles of a load at physical address `phys`: kRamReadWait for RAM,
// none for the scratchpad, bus_device_wait for the rest.
uint32_t bus_load_wait(uint32_t phys, uint32_t width);

// Cycles a store of `width` bytes keeps the bus busy at physical address
// `phys` beyond the cycle that issues it: the memory controller's write time
// for the ROM, expansion regions, SPU and CD-ROM; 0 for RAM, the scratchpad
// and the other I/O ports, which take a store as fast as the CPU issues
// them. None with PSX_MMIO_WAIT off.
uint32_t bus_device_store_wait(uint32_t phys, uint32_t width);

// Cycles of one instruction fetch from the BIOS ROM (a 32-bit read through
// its delay/size register), or 0 while that register was never written or
// PSX_MMIO_WAIT is off: the fetch then costs what a RAM fetch costs.
uint32_t bus_rom_fetch_cycles();
