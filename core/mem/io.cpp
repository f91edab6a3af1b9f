#include "core/mem/io.h"

#include <cstring>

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
    if (resim_mode && !pass_abort_on_device_read(phys, width)) return false;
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
    if (__builtin_expect(dbg_mmio_taps_armed, 0)) dbg_mmio_read_tap(phys, value, width);
}

inline void write_prologue(uint32_t phys, uint32_t value, uint32_t width) {
    sched_sync();
    ++io_access_count;
    io_access_weight_total += io_access_weight;
    if (__builtin_expect(dbg_mmio_taps_armed, 0)) dbg_mmio_write_tap(phys, value, width);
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

// GP0 and GP1 latch whole words: a byte or halfword store at any of a
// port's four addresses writes the port once. The CPU drives the stored
// value on the data lines and the bus passes only the stored lanes, so the
// port takes the value zero-extended.
void gpu_write_word(uint32_t a, uint32_t value) {
    if (a & 4) {
        gpu_gp1_write(value);
    } else {
        gpu_set_next_source_addr(gp0_source_address());
        gpu_gp0_write(value, 0, 0);
    }
}

// A halfword read of the CD-ROM data port takes two bytes from the data
// FIFO, the first in the low half: sector data is read with LHU loops.
uint32_t cdrom_data_halfword() {
    const uint32_t lo = cdrom_reg_read(0x1F801802) & 0xFF;
    return lo | (cdrom_reg_read(0x1F801802) & 0xFF) << 8;
}

}  // namespace

void io_reset_register_file() { std::memset(&io_regs, 0, sizeof io_regs); }

uint32_t io_read32(uint32_t a) {
    if (!read_prologue(a, 4)) return 0;
    uint32_t v;
    // The registers wait loops poll come first.
    if (a == 0x1F801070)
        v = read_istat_after_tick();
    else if (in(a, 0x1F801080, 0x1F8010FF))
        v = dma_read_register(a);
    else if (in(a, 0x1F801000, 0x1F80103F))
        v = io_regs.words[(a - 0x1F801000) / 4];
    else if (in(a, 0x1F801040, 0x1F80105F))
        v = sio_reg_read(a);
    else if (a == 0x1F801074)
        v = irq_ctl.i_mask;
    else if (a == 0x1F801060)
        v = io_regs.words[16];
    else if (in(a, 0x1F801100, 0x1F80112F))
        v = timer_read(a);
    else if (in(a, 0x1F801800, 0x1F801803))
        v = cdrom_reg_read(a);
    else if (a == 0x1F801814)
        v = gpu_read_status();
    else if (a == 0x1F801810)
        v = gpu_read_data();
    else if (a == 0x1F801820 || a == 0x1F801824)
        v = mdec_read(a & 0x24);
    else if (in(a, 0x1F801C00, 0x1F801FFF))
        v = spu_reg_read(a) | spu_reg_read(a + 2) << 16;   // the SPU bus is 16 bits wide: two accesses
    else {
        v = 0;
        if (!quiet_unmapped(a)) ++bus_counters.io_unmapped_reads;
    }
    read_tap(a, v, 4);
    return v;
}

uint32_t io_read_irq_register(uint32_t a) {
    sync_for_event_register();
    ++io_access_count;
    io_access_weight_total += io_access_weight;
    const uint32_t v = a == 0x1F801070 ? read_istat_after_tick() : irq_ctl.i_mask;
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
    else if (in(a, 0x1F801040, 0x1F80105F))
        v = sio_reg_read(a);
    else if (in(a, 0x1F801070, 0x1F801073))
        v = read_istat_after_tick() >> shift;
    else if (in(a, 0x1F801074, 0x1F801077))
        v = irq_ctl.i_mask >> shift;
    else if (in(a, 0x1F801100, 0x1F80112F))
        v = timer_read(a);
    else if (in(a, 0x1F801080, 0x1F8010FF))
        v = dma_read_register(a & ~3u) >> shift;
    else if (in(a, 0x1F801820, 0x1F801827))
        v = mdec_read(a & 0x24) >> shift;
    else if (in(a, 0x1F801810, 0x1F801817))
        v = gpu_read_word(a) >> shift;
    else if (in(a, 0x1F801C00, 0x1F801FFF))
        v = spu_reg_read(a);
    else if (a == 0x1F801802)
        v = cdrom_data_halfword();
    else if (in(a, 0x1F801800, 0x1F801803))
        v = cdrom_reg_read(a);   // an 8-bit device: the addressed register, zero-extended
    else {
        v = 0;
        ++bus_counters.io_unmapped_reads;
    }
    v &= 0xFFFF;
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
        v = read_istat_after_tick() >> shift;
    else if (in(a, 0x1F801074, 0x1F801077))
        v = irq_ctl.i_mask >> shift;
    else if (in(a, 0x1F801040, 0x1F801043))
        v = sio_reg_read(0x1F801040);
    else if (in(a, 0x1F801044, 0x1F801047))
        v = sio_reg_read(0x1F801044) >> shift;
    else if (in(a, 0x1F801048, 0x1F80104F))
        v = sio_reg_read(a & ~1u) >> (8 * (a & 1));   // halfword registers
    else if (in(a, 0x1F801080, 0x1F8010FF))
        v = dma_read_register(a & ~3u) >> shift;
    else if (in(a, 0x1F801100, 0x1F80112F))
        v = timer_read(a & ~3u) >> shift;
    else if (in(a, 0x1F801810, 0x1F801817))
        v = gpu_read_word(a) >> shift;
    else if (in(a, 0x1F801820, 0x1F801827))
        v = mdec_read(a & 0x24) >> shift;
    else if (in(a, 0x1F801800, 0x1F801803))
        v = cdrom_reg_read(a);
    else if (in(a, 0x1F801C00, 0x1F801FFF))
        v = spu_reg_read(a & ~1u) >> (8 * (a & 1));   // a 16-bit device: the addressed byte
    else {
        v = 0;
        if (!quiet_unmapped(a)) ++bus_counters.io_unmapped_reads;
    }
    v &= 0xFF;
    read_tap(a, v, 1);
    return v;
}

void io_write32(uint32_t a, uint32_t value) {
    write_prologue(a, value, 4);
    if (in(a, 0x1F801000, 0x1F80103F))
        io_regs.words[(a - 0x1F801000) / 4] = value;
    else if (in(a, 0x1F801040, 0x1F80105F))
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
        cdrom_reg_write(a, value & 0xFF);   // an 8-bit device: the low byte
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

// A narrow store to an MDEC port writes the whole word: the stored lanes,
// the others zero. Both ports are write-only registers whose address reads
// back something else (the decoder's output FIFO, which a read pops, and
// the status word, whose bits 29-31 would land on the control port's DMA
// enables and reset), so merging with a read would corrupt the write.
void io_write16(uint32_t a, uint32_t value) {
    value &= 0xFFFF;
    write_prologue(a, value, 2);
    uint32_t shift = (a & 2) ? 16 : 0;
    uint32_t lane = 0xFFFFu << shift;
    uint32_t shifted = value << shift;
    if (in(a, 0x1F801000, 0x1F80103F) || in(a, 0x1F801060, 0x1F801063)) {
        uint32_t& w = io_regs.words[regfile_word(a)];
        w = merge(w, shifted, lane);
    } else if (in(a, 0x1F801040, 0x1F80105F))
        sio_reg_write(a, value);
    else if (in(a, 0x1F801070, 0x1F801073))
        acknowledge(~lane | shifted | ~0x7FFu);
    else if (in(a, 0x1F801074, 0x1F801077))
        irq_write_mask(shifted, lane, 16);
    else if (in(a, 0x1F801100, 0x1F80112F))
        timer_write(a, value);
    else if (in(a, 0x1F801080, 0x1F8010FF))
        dma_write_register(a & ~3u, shifted, lane);
    else if (in(a, 0x1F801820, 0x1F801827))
        mdec_write(a & 0x24, shifted);
    else if (in(a, 0x1F801C00, 0x1F801FFF))
        spu_reg_write(a, value);
    else if (in(a, 0x1F801810, 0x1F801817))
        gpu_write_word(a, value);
    else if (in(a, 0x1F801800, 0x1F801803))
        cdrom_reg_write(a, value & 0xFF);   // an 8-bit device: the low byte lands on the addressed register
    else
        ++bus_counters.io_unmapped_writes;
}

void io_write8(uint32_t a, uint32_t value) {
    value &= 0xFF;
    write_prologue(a, value, 1);
    uint32_t shift = 8 * (a & 3);
    uint32_t lane = 0xFFu << shift;
    uint32_t shifted = value << shift;
    if (in(a, 0x1F801000, 0x1F80103F) || in(a, 0x1F801060, 0x1F801063)) {
        uint32_t& w = io_regs.words[regfile_word(a)];
        w = merge(w, shifted, lane);
    } else if (in(a, 0x1F801074, 0x1F801077))
        irq_write_mask(shifted, lane, 8);
    else if (in(a, 0x1F801070, 0x1F801073))
        acknowledge(~lane | shifted | ~0x7FFu);
    else if (in(a, 0x1F801048, 0x1F80104F))
        sio_reg_write(a & ~1u, value << (8 * (a & 1)));   // halfword registers: the byte in its lane
    else if (in(a, 0x1F801040, 0x1F80105F))
        sio_reg_write(a & ~3u, value);
    else if (in(a, 0x1F801080, 0x1F8010FF))
        dma_write_register(a & ~3u, shifted, lane);
    else if (in(a, 0x1F801100, 0x1F80112F))
        timer_write(a & ~3u, merge(timer_peek(a & ~3u), shifted, lane));
    else if (in(a, 0x1F801820, 0x1F801827))
        mdec_write(a & 0x24, shifted);
    else if (in(a, 0x1F801800, 0x1F801803))
        cdrom_reg_write(a, value);
    else if (in(a, 0x1F801810, 0x1F801817))
        gpu_write_word(a, value);
    else if (in(a, 0x1F801C00, 0x1F801FFF))
        spu_reg_write(a & ~1u, value << (8 * (a & 1)));   // a 16-bit device: the byte in its lane, the other lane 0
    else if (a == kTtyPort)
        bios_tty_putchar(value);
    else if (a == kBiosNotePort)
        bios_note_putchar(value);
    else if (!quiet_unmapped(a))
        ++bus_counters.io_unmapped_writes;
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
