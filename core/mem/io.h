// I/O port dispatch for 0x1F801000-0x1F803FFF: brings the devices up to the
// present, then hands the access to its device, the interrupt controller or
// the memory-control register file.
#pragma once

#include <cstdint>

struct IoRegisterFile {
    uint32_t words[17];   // 0-15: 0x1F801000-0x1F80103F, 16: 0x1F801060 (RAM_SIZE)
    // The serial port's registers (SIO, 0x1F801058-0x1F80105F): MODE | CTRL
    // << 16, MISC | BAUD << 16. No device is attached behind them.
    uint32_t serial[2];
    // The last word on the CPU's data bus to the ports: what the lanes a
    // 16-bit port does not drive read back.
    uint32_t data_bus;
    // The last halfword on the expansion bus (expansion 3 answers nothing
    // and reads it back).
    uint32_t exp_bus;
};
extern IoRegisterFile io_regs;

extern uint64_t io_access_count;
extern uint64_t io_access_weight_total;
extern uint32_t io_access_weight;
extern uint64_t vblank_ack_count;

// The stores take the whole source register (`value`): the CPU drives it
// on the data bus for a store of any width, moved to the addressed byte
// lane, and the ports behind it take the bus as it is (see io.cpp).
uint32_t io_read32(uint32_t phys);
uint32_t io_read16(uint32_t phys);
uint32_t io_read8(uint32_t phys);
// What io_read32 does for I_STAT (0x1F801070), I_MASK (0x1F801074) or a
// word of the DMA controller (0x1F801080-0x1F8010FC) when neither
// re-simulation nor the access journal sees the read (their bits in
// bus_watch are clear): wait loops poll these.
uint32_t io_read_event_register(uint32_t phys);
void io_write32(uint32_t phys, uint32_t value);
void io_write16(uint32_t phys, uint32_t value);
void io_write8(uint32_t phys, uint32_t value);
void io_write_by_width(uint32_t phys, uint32_t value, uint32_t width);
void io_reset_register_file();

// Expansion 3 (0x1FA00000-0x1FBFFFFF): nothing answers on its 16-bit bus.
// A store leaves its last halfword on the bus; a read takes that back for
// its first piece, and then only its low byte, the high one floating up.
uint32_t exp3_read(uint32_t phys, uint32_t width);
void exp3_write(uint32_t phys, uint32_t value, uint32_t width);

void irq_write_mask(uint32_t value, uint32_t lane, uint32_t width_bits);

struct ImaskWriteRecord {
    uint32_t old_mask;
    uint32_t new_mask;
    uint32_t func;
    uint32_t store_pc;
    uint8_t width_bits;
    uint8_t sio_enabled;
    uint8_t sio_disabled;
    uint8_t in_handler;
};
inline constexpr uint32_t kImaskRing = 4096;
void imask_trace_counts(uint64_t* enables, uint64_t* disables);
void imask_trace_last(uint32_t* index, uint64_t* total, const ImaskWriteRecord** ring);
