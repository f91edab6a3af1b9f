#include "core/mem/io.h"

#include <cstring>

#include "core/hooks/debug_hooks.h"
#include "core/hooks/render_pass_hooks.h"
#include "core/mem/bus.h"
#include "core/mem/track/code_track.h"
#include "core/mem/track/journal.h"
#include "core/time/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/dma/dma.h"
#include "core/exc/exceptions.h"
#include "core/time/irq.h"
#include "core/neighbours.h"
#include "core/mem/regions.h"
#include "core/run/run_loop.h"
#include "core/time/timers.h"

IoRegisterFile io_regs{};
uint64_t io_access_count = 0;
uint64_t io_access_weight_total = 0;
uint32_t io_access_weight = 0;
uint64_t vblank_ack_count = 0;

namespace {
ImaskWriteRecord imask_ring[kImaskRing];
uint32_t imask_index = 0;
uint64_t imask_total = 0;
uint64_t imask_sio_enables = 0;
uint64_t imask_sio_disables = 0;

inline bool in(uint32_t a, uint32_t lo, uint32_t hi) { return a >= lo && a <= hi; }
inline bool quiet_unmapped(uint32_t a) { return in(a, 0x1F802000, 0x1F802FFF); }
// The BIOS's character output routine stores each character here, in the
// expansion-2 window. Run as guest code (a BIOS module built at run time,
// the interpreter) it reaches the tty capture as the compiled-in module's
// stand-in for the routine does.
constexpr uint32_t kTtyPort = 0x1F802080;

// The interrupt controller's and the DMA controller's registers change only
// when a device event runs, so a read of them (a wait loop polling for VBlank
// or for a transfer's end) steps the devices only when an event may be due.
inline bool changes_only_at_events(uint32_t phys) { return in(phys, 0x1F801070, 0x1F8010FF); }

// sched_sync_for_event_register with its common case inline, the one a
// wait loop meets on nearly every read: no event can be due by the present
// (the pending cycles included) and nothing reached the devices since the
// last such read, so committing the pending cycles is all there is to do.
// Every other case leaves the clock untouched and takes the full call.
inline void sync_for_event_register() {
    GuestClock& c = guest_clock;
    const uint64_t now = sched_cycle_counter + c.pending;
    if (sched_events_settled && now < c.deadline && !c.in_run && !c.budget_active && !c.conservative &&
        journal_mode == JOURNAL_OFF && sio_next_event(0xFFFFFFFFu) == kNoEvent) {
        if (c.pending != 0) {
            sched_cycle_counter = now;
            c.pending = 0;
            c.pending_limit = 0;
        }
        return;
    }
    sched_sync_for_event_register();
}

// Reads only: in re-simulation the render pass may refuse a device read.
inline bool read_prologue(uint32_t phys, uint32_t width) {
    if (resim_mode && !render_pass_device_read(phys, width)) return false;
    if (changes_only_at_events(phys))
        sync_for_event_register();
    else
        sched_sync();
    ++io_access_count;
    io_access_weight_total += io_access_weight;
    return true;
}

// The debugger's read tap, called only while it has armed its I/O taps.
inline void read_tap(uint32_t phys, uint32_t value, uint32_t width) {
    if (__builtin_expect(dbg_mmio_taps_armed, 0)) machine_mmio_read_tap(phys, value, width);
}

inline void write_prologue(uint32_t phys, uint32_t value, uint32_t width) {
    sched_sync();
    ++io_access_count;
    io_access_weight_total += io_access_weight;
    if (__builtin_expect(dbg_mmio_taps_armed, 0)) machine_mmio_write_tap(phys, value, width);
}

// Words 0-15 back 0x1F801000-0x1F80103F, word 16 backs RAM_SIZE at 0x1F801060.
inline uint32_t regfile_word(uint32_t phys) {
    return in(phys, 0x1F801060, 0x1F801063) ? 16 : (phys - 0x1F801000) / 4;
}

uint32_t read_istat_after_tick() {
    if (!resim_mode && sio_istat_countdown) sio_tick(0);
    return irq_ctl.i_stat;
}

void acknowledge(uint32_t keep) {
    uint32_t before = irq_ctl.i_stat;
    irq_ctl.i_stat &= keep;
    if ((before & 1) && !(irq_ctl.i_stat & 1)) ++vblank_ack_count;
    irq_update_ip2();
}

inline uint32_t merge(uint32_t old, uint32_t value, uint32_t lane) { return (old & ~lane) | (value & lane); }

// The GP0 source attribution of one retail BIOS's display-list helper: the
// word written to GP0 there comes from the packet at r4 - 4.
uint32_t gp0_source_address() {
    if (last_store_pc == 0x80050B1C && bus_guarded_bios_active()) {
        uint32_t ram_word = 0, rom_word = 0;
        std::memcpy(&ram_word, bus_ram_base() + 0x50B1C, 4);
        std::memcpy(&rom_word, bus_bios_base() + 0x38B1C, 4);
        CpuState* cpu = run_loop_cpu();
        if (cpu && ram_word == rom_word) return bus_dma_address_resolve(cpu->gpr[4] - 4).offset & ~3u;
    }
    return 0x1F801810;
}
// The GPU's ports are 32 bits wide: a narrower read still reads the whole
// port (GPUREAD hands over its next word) and the CPU keeps the lanes it
// asked for.
uint32_t gpu_read_word(uint32_t a) { return (a & 4) ? gpu_read_status() : gpu_read_data(); }

// GP0 and GP1 latch whole words (see io_write16 for the value a narrow
// store gives them).
void gpu_write_word(uint32_t a, uint32_t value) {
    if (a & 4) {
        gpu_gp1_write(value);
    } else {
        gpu_set_next_source_addr(gp0_source_address());
        gpu_gp0_write(value, 0, 0);
    }
}

}  // namespace

void io_reset_register_file() { std::memset(&io_regs, 0, sizeof io_regs); }

namespace {
constexpr uint32_t lanes(uint32_t width) { return width == 4 ? 0xFFFFFFFFu : width == 2 ? 0xFFFFu : 0xFFu; }

// A 16-bit port in a 32-bit slot (the interrupt controller, the root
// counters) drives the low half only: the upper half reads what was last
// on the data bus.
inline uint32_t open_upper(uint32_t low) { return (io_regs.data_bus & 0xFFFF0000u) | (low & 0xFFFFu); }

// A read leaves its value on the lanes it read.
inline void bus_note_read(uint32_t a, uint32_t v, uint32_t width) {
    const uint32_t sh = 8 * (a & 3), m = lanes(width) << sh;
    io_regs.data_bus = (io_regs.data_bus & ~m) | ((v << sh) & m);
}

// The CD-ROM drive's registers are bytes on an 8-bit bus, and the memory
// controller splits a wider access into byte pieces without moving the
// address: each piece reads or writes the addressed register again (a
// halfword read of the data port takes two FIFO bytes, a word read of the
// status register repeats it four times, a halfword store to it sets the
// index twice).
uint32_t cdrom_read_pieces(uint32_t a, uint32_t width) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < width; ++i) v |= (cdrom_reg_read(a) & 0xFFu) << (8 * i);
    return v;
}
void cdrom_write_pieces(uint32_t a, uint32_t value, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i) cdrom_reg_write(a, (value >> (8 * i)) & 0xFFu);
}

// The serial port's registers, halfwords from 0x1F801050: DATA and STAT
// read 0 (nothing is attached); MODE keeps 8 bits; CTRL keeps its bits but
// the acknowledge (4) and reset (6), which act on the write, and reads its
// unused bits 6, 7, 14 and 15 as ones; a write with the reset bit clears
// them all. MISC and BAUD keep 16 bits.
uint32_t serial_read16(uint32_t a) {
    switch (a & 0xE) {
    case 0x8: return io_regs.serial[0] & 0xFFu;
    case 0xA: return (io_regs.serial[0] >> 16) | 0xC0C0u;
    case 0xC: return io_regs.serial[1] & 0xFFFFu;
    case 0xE: return io_regs.serial[1] >> 16;
    default: return 0;
    }
}
void serial_write16(uint32_t a, uint32_t v) {
    v &= 0xFFFFu;
    uint32_t& lo = io_regs.serial[0];
    uint32_t& hi = io_regs.serial[1];
    switch (a & 0xE) {
    case 0x8: lo = (lo & 0xFFFF0000u) | (v & 0xFFu); break;
    case 0xA:
        if (v & 0x40u) {
            lo = hi = 0;
            break;
        }
        lo = (lo & 0xFFFFu) | (v & ~0xC0D0u) << 16;
        break;
    case 0xC: hi = (hi & 0xFFFF0000u) | v; break;
    case 0xE: hi = (hi & 0xFFFFu) | v << 16; break;
    default: break;
    }
}
inline bool serial_port(uint32_t a) { return in(a, 0x1F801050, 0x1F80105F); }
inline uint32_t serial_read32(uint32_t a) { return serial_read16(a) | serial_read16(a + 2) << 16; }

// Expansion 2 answers nothing to a read: its data lines float up.
inline bool exp2_port(uint32_t a) { return in(a, 0x1F802000, 0x1F803FFF); }
}  // namespace

uint32_t io_read32(uint32_t a) {
    if (!read_prologue(a, 4)) return 0;
    uint32_t v;
    // The registers wait loops poll come first.
    if (a == 0x1F801070)
        v = open_upper(read_istat_after_tick());
    else if (in(a, 0x1F801080, 0x1F8010FF))
        v = dma_read_register(a);
    else if (in(a, 0x1F801000, 0x1F80103F))
        v = io_regs.words[(a - 0x1F801000) / 4];
    else if (serial_port(a))
        v = serial_read32(a);
    else if (in(a, 0x1F801040, 0x1F80104F))
        v = sio_reg_read(a);
    else if (a == 0x1F801074)
        v = open_upper(irq_ctl.i_mask);
    else if (a == 0x1F801060)
        v = io_regs.words[16];
    else if (in(a, 0x1F801100, 0x1F80112F))
        v = open_upper(timer_read(a));
    else if (in(a, 0x1F801800, 0x1F801803))
        v = cdrom_read_pieces(a, 4);
    else if (a == 0x1F801814)
        v = gpu_read_status();
    else if (a == 0x1F801810)
        v = gpu_read_data();
    else if (a == 0x1F801820 || a == 0x1F801824)
        v = mdec_read(a & 0x24);
    else if (in(a, 0x1F801C00, 0x1F801FFF))
        v = spu_reg_read(a) | spu_reg_read(a + 2) << 16;   // the SPU bus is 16 bits wide: two accesses
    else if (exp2_port(a))
        v = 0xFFFFFFFFu;
    else {
        v = 0;
        ++bus_counters.io_unmapped_reads;
    }
    bus_note_read(a, v, 4);
    read_tap(a, v, 4);
    return v;
}

uint32_t io_read_event_register(uint32_t a) {
    sync_for_event_register();
    ++io_access_count;
    io_access_weight_total += io_access_weight;
    const uint32_t v = a >= 0x1F801080 ? dma_read_register(a)
                       : open_upper(a == 0x1F801070 ? read_istat_after_tick() : irq_ctl.i_mask);
    io_regs.data_bus = v;
    read_tap(a, v, 4);
    return v;
}

uint32_t io_read16(uint32_t a) {
    if (!read_prologue(a, 2)) return 0;
    uint32_t shift = (a & 2) ? 16 : 0;
    uint32_t v;
    if (in(a, 0x1F801000, 0x1F80103F))
        v = io_regs.words[(a - 0x1F801000) / 4] >> shift;
    else if (in(a, 0x1F801060, 0x1F801063))
        v = io_regs.words[16] >> shift;
    else if (serial_port(a))
        v = serial_read16(a);
    else if (in(a, 0x1F801040, 0x1F80104F))
        v = sio_reg_read(a);
    else if (in(a, 0x1F801070, 0x1F801073))
        v = open_upper(read_istat_after_tick()) >> shift;
    else if (in(a, 0x1F801074, 0x1F801077))
        v = open_upper(irq_ctl.i_mask) >> shift;
    else if (in(a, 0x1F801100, 0x1F80112F))
        v = shift ? io_regs.data_bus >> 16 : timer_read(a);
    else if (in(a, 0x1F801080, 0x1F8010FF))
        v = dma_read_register(a & ~3u) >> shift;
    else if (in(a, 0x1F801820, 0x1F801827))
        v = mdec_read(a & 0x24) >> shift;
    else if (in(a, 0x1F801810, 0x1F801817))
        v = gpu_read_word(a) >> shift;
    else if (in(a, 0x1F801C00, 0x1F801FFF))
        v = spu_reg_read(a);
    else if (in(a, 0x1F801800, 0x1F801803))
        v = cdrom_read_pieces(a, 2);
    else if (exp2_port(a))
        v = 0xFFFFu;
    else {
        v = 0;
        ++bus_counters.io_unmapped_reads;
    }
    v &= 0xFFFF;
    bus_note_read(a, v, 2);
    read_tap(a, v, 2);
    return v;
}

uint32_t io_read8(uint32_t a) {
    if (!read_prologue(a, 1)) return 0;
    uint32_t shift = 8 * (a & 3);
    uint32_t v;
    if (in(a, 0x1F801000, 0x1F80103F))
        v = io_regs.words[(a - 0x1F801000) / 4] >> shift;
    else if (in(a, 0x1F801060, 0x1F801063))
        v = io_regs.words[16] >> shift;
    else if (in(a, 0x1F801070, 0x1F801073))
        v = open_upper(read_istat_after_tick()) >> shift;
    else if (in(a, 0x1F801074, 0x1F801077))
        v = open_upper(irq_ctl.i_mask) >> shift;
    else if (in(a, 0x1F801040, 0x1F801043))
        v = sio_reg_read(0x1F801040);
    else if (in(a, 0x1F801044, 0x1F801047))
        v = sio_reg_read(0x1F801044) >> shift;
    else if (serial_port(a))
        v = serial_read16(a) >> (8 * (a & 1));
    else if (in(a, 0x1F801048, 0x1F80104F))
        v = sio_reg_read(a & ~1u) >> (8 * (a & 1));   // halfword registers
    else if (in(a, 0x1F801080, 0x1F8010FF))
        v = dma_read_register(a & ~3u) >> shift;
    else if (in(a, 0x1F801100, 0x1F80112F))
        v = (a & 2) ? io_regs.data_bus >> shift : timer_read(a & ~3u) >> shift;
    else if (in(a, 0x1F801810, 0x1F801817))
        v = gpu_read_word(a) >> shift;
    else if (in(a, 0x1F801820, 0x1F801827))
        v = mdec_read(a & 0x24) >> shift;
    else if (in(a, 0x1F801800, 0x1F801803))
        v = cdrom_reg_read(a);
    else if (in(a, 0x1F801C00, 0x1F801FFF))
        v = spu_reg_read(a & ~1u) >> (8 * (a & 1));   // a 16-bit device: the addressed byte
    else if (exp2_port(a))
        v = 0xFFu;
    else {
        v = 0;
        ++bus_counters.io_unmapped_reads;
    }
    v &= 0xFF;
    bus_note_read(a, v, 1);
    read_tap(a, v, 1);
    return v;
}

void io_write32(uint32_t a, uint32_t value) {
    write_prologue(a, value, 4);
    io_regs.data_bus = value;
    if (in(a, 0x1F801000, 0x1F80103F))
        io_regs.words[(a - 0x1F801000) / 4] = value;
    else if (serial_port(a))
        serial_write16(a, value);
    else if (in(a, 0x1F801040, 0x1F80104F))
        sio_reg_write(a, value);
    else if (a == 0x1F801074)
        irq_write_mask(value, 0xFFFFFFFFu, 32);
    else if (a == 0x1F801070)
        acknowledge(value | ~0x7FFu);
    else if (a == 0x1F801060)
        io_regs.words[16] = value;
    else if (in(a, 0x1F801080, 0x1F8010FF))
        dma_write_io(a, value);
    else if (in(a, 0x1F801100, 0x1F80112F))
        timer_write(a, value);
    else if (in(a, 0x1F801800, 0x1F801803))
        cdrom_write_pieces(a, value, 4);
    else if (a == 0x1F801810 || a == 0x1F801814)
        gpu_write_word(a, value);
    else if (a == 0x1F801820 || a == 0x1F801824)
        mdec_write(a & 0x24, value);
    else if (in(a, 0x1F801C00, 0x1F801FFF)) {
        spu_reg_write(a, value & 0xFFFF);   // the SPU bus is 16 bits wide: two accesses
        spu_reg_write(a + 2, value >> 16);
    } else if (a == kBiosExitPort)
        bios_exit_port_write(value);
    else if (a == kBiosFaultPcPort)
        bios_fault_pc_port_write(value);
    else if (!quiet_unmapped(a))
        ++bus_counters.io_unmapped_writes;
}

// Narrow stores. The CPU drives the whole source register on the data bus,
// moved up to the addressed byte lane (`bus`), and the ports of the memory
// control, the interrupt controller, DMA, the root counters, the pad port
// and the SPU take the bus as it is, not just the stored lanes: a byte
// store of 12345678h to a DMA address register writes 00345678h. The
// 16-bit ports take the half of the bus their address selects; a store to
// the unused upper half of the interrupt controller's or a root counter's
// slot reaches no register.
//
// The GPU's and the MDEC's ports take the stored lanes alone: GP0 and GP1
// latch whole words, so a byte or halfword store at any of a port's four
// addresses writes the port once with the value zero-extended; the MDEC's
// ports take the stored lanes and zeros, being write-only registers whose
// address reads back something else (the decoder's output FIFO, which a
// read pops, and the status word, whose bits 29-31 would land on the
// control port's DMA enables and reset), so merging with a read would
// corrupt the write.
void io_write16(uint32_t a, uint32_t value) {
    write_prologue(a, value & 0xFFFF, 2);
    const uint32_t shift = (a & 2) ? 16 : 0;
    const uint32_t bus = value << shift;
    const uint32_t half = value & 0xFFFF;
    // A poke from the host (the debugger, a test) is not a CPU store: it
    // changes the bytes it names and leaves the rest of the register.
    const bool poke = host_write_depth > 0;
    const uint32_t lane = 0xFFFFu << shift, shifted = half << shift;
    if (!poke) io_regs.data_bus = bus;
    if (in(a, 0x1F801000, 0x1F80103F) || in(a, 0x1F801060, 0x1F801063)) {
        uint32_t& w = io_regs.words[regfile_word(a)];
        w = poke ? merge(w, shifted, lane) : bus;
    } else if (serial_port(a))
        serial_write16(a, half);
    else if (in(a, 0x1F801040, 0x1F80104F))
        sio_reg_write(a, half);
    else if (in(a, 0x1F801070, 0x1F801073)) {
        if (poke)
            acknowledge(~lane | shifted | ~0x7FFu);
        else if (!shift)
            acknowledge(bus | ~0x7FFu);
    } else if (in(a, 0x1F801074, 0x1F801077)) {
        if (poke)
            irq_write_mask(shifted, lane, 16);
        else if (!shift)
            irq_write_mask(bus, 0xFFFFFFFFu, 16);
    } else if (in(a, 0x1F801100, 0x1F80112F)) {
        if (!shift) timer_write(a, half);
    } else if (in(a, 0x1F801080, 0x1F8010FF)) {
        if (poke)
            dma_write_register(a & ~3u, shifted, lane);
        else
            dma_write_io(a & ~3u, bus);
    } else if (in(a, 0x1F801820, 0x1F801827))
        mdec_write(a & 0x24, shifted);
    else if (in(a, 0x1F801C00, 0x1F801FFF))
        spu_reg_write(a, half);
    else if (in(a, 0x1F801810, 0x1F801817))
        gpu_write_word(a, half);
    else if (in(a, 0x1F801800, 0x1F801803))
        cdrom_write_pieces(a, value, 2);
    else
        ++bus_counters.io_unmapped_writes;
}

void io_write8(uint32_t a, uint32_t value) {
    write_prologue(a, value & 0xFF, 1);
    const uint32_t shift = 8 * (a & 3);
    const uint32_t bus = value << shift;
    const uint32_t byte = value & 0xFF;
    const uint32_t half = (bus >> (8 * (a & 2))) & 0xFFFF;   // the bus's half at the address
    const bool poke = host_write_depth > 0;                  // (see io_write16)
    const uint32_t lane = 0xFFu << shift, shifted = byte << shift;
    if (!poke) io_regs.data_bus = bus;
    if (in(a, 0x1F801000, 0x1F80103F) || in(a, 0x1F801060, 0x1F801063)) {
        uint32_t& w = io_regs.words[regfile_word(a)];
        w = poke ? merge(w, shifted, lane) : bus;
    } else if (in(a, 0x1F801074, 0x1F801077)) {
        if (poke)
            irq_write_mask(shifted, lane, 8);
        else if (!(a & 2))
            irq_write_mask(bus, 0xFFFFFFFFu, 8);
    } else if (in(a, 0x1F801070, 0x1F801073)) {
        if (poke)
            acknowledge(~lane | shifted | ~0x7FFu);
        else if (!(a & 2))
            acknowledge(bus | ~0x7FFu);
    } else if (serial_port(a))
        serial_write16(a & ~1u, half);
    else if (in(a, 0x1F801048, 0x1F80104F))
        sio_reg_write(a & ~1u, half);   // halfword registers
    else if (in(a, 0x1F801040, 0x1F801047))
        sio_reg_write(a & ~3u, byte);
    else if (in(a, 0x1F801080, 0x1F8010FF)) {
        if (poke)
            dma_write_register(a & ~3u, shifted, lane);
        else
            dma_write_io(a & ~3u, bus);
    } else if (in(a, 0x1F801100, 0x1F80112F)) {
        if (poke)
            timer_write(a & ~3u, merge(timer_peek(a & ~3u), shifted, lane));
        else if (!(a & 2))
            timer_write(a & ~3u, half);
    } else if (in(a, 0x1F801820, 0x1F801827))
        mdec_write(a & 0x24, shifted);
    else if (in(a, 0x1F801800, 0x1F801803))
        cdrom_reg_write(a, byte);
    else if (in(a, 0x1F801810, 0x1F801817))
        gpu_write_word(a, byte);
    else if (in(a, 0x1F801C00, 0x1F801FFF))
        spu_reg_write(a & ~1u, half);   // a 16-bit device: the bus's half at the address
    else if (a == kTtyPort)
        bios_tty_putchar(byte);
    else if (a == kBiosNotePort)
        bios_note_putchar(byte);
    else if (!quiet_unmapped(a))
        ++bus_counters.io_unmapped_writes;
}

uint32_t exp3_read(uint32_t phys, uint32_t width) {
    const uint32_t pieces = width == 4 ? 2 : 1;
    uint32_t v = 0;
    for (uint32_t i = 0; i < pieces; ++i) {
        if (i != 0) io_regs.exp_bus = 0xFF00u | (io_regs.exp_bus & 0xFFu);
        v |= (io_regs.exp_bus & 0xFFFFu) << (16 * i);
    }
    return width == 1 ? (v >> (8 * (phys & 1))) & 0xFFu : v;
}

void exp3_write(uint32_t phys, uint32_t value, uint32_t width) {
    // The bus is 16 bits wide: a word goes as two halves, the low one first;
    // a narrower store drives the half of the CPU's bus at its address.
    if (width == 4) {
        io_regs.exp_bus = value >> 16;
        return;
    }
    io_regs.exp_bus = ((value << (8 * (phys & 3))) >> (8 * (phys & 2))) & 0xFFFFu;
}

void io_write_by_width(uint32_t phys, uint32_t value, uint32_t width) {
    if (width == 4)
        io_write32(phys, value);
    else if (width == 2)
        io_write16(phys, value);
    else
        io_write8(phys, value);
}

void irq_write_mask(uint32_t value, uint32_t lane, uint32_t width_bits) {
    uint32_t old = irq_ctl.i_mask;
    uint32_t now = merge(old, value, lane) & 0x7FF;
    irq_ctl.i_mask = now;
    ImaskWriteRecord& r = imask_ring[imask_index];
    r.old_mask = old;
    r.new_mask = now;
    r.func = current_func;
    r.store_pc = last_store_pc;
    r.width_bits = static_cast<uint8_t>(width_bits);
    r.sio_enabled = !(old & 0x80) && (now & 0x80);
    r.sio_disabled = (old & 0x80) && !(now & 0x80);
    r.in_handler = exc_in_handler();
    imask_sio_enables += r.sio_enabled;
    imask_sio_disables += r.sio_disabled;
    imask_index = (imask_index + 1) % kImaskRing;
    ++imask_total;
    sio_imask_trace_note(old, now);
    irq_update_ip2();
}

void imask_trace_counts(uint64_t* enables, uint64_t* disables) {
    if (enables) *enables = imask_sio_enables;
    if (disables) *disables = imask_sio_disables;
}

void imask_trace_last(uint32_t* index, uint64_t* total, const ImaskWriteRecord** ring) {
    if (index) *index = imask_index;
    if (total) *total = imask_total;
    if (ring) *ring = imask_ring;
}
