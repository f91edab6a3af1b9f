#include "core/mem/access_time.h"

#include "core/cpu/timing/load_overlap.h"
#include "core/mem/io.h"

namespace {
inline bool in(uint32_t a, uint32_t lo, uint32_t hi) { return a >= lo && a <= hi; }

// Register file words of the delay/size registers and the common delay.
enum : uint32_t { W_EXP1 = 2, W_EXP3 = 3, W_ROM = 4, W_SPU = 5, W_CDROM = 6, W_EXP2 = 7, W_COM = 8 };

// A region whose delay/size register was never written (it reads 0 after
// reset) keeps the fixed timing below; once programmed, its access time
// follows the register.
uint32_t programmed(uint32_t word, uint32_t width, bool write) {
    uint32_t reg = io_regs.words[word];
    if (!reg) return 0;
    return write ? memctl_write_cycles(reg, io_regs.words[W_COM], width)
                 : memctl_read_cycles(reg, io_regs.words[W_COM], width);
}

// The SPU and the CD-ROM drive wait `fixed` cycles at the delays the BIOS
// sets; other settings move that by the difference of the access times.
uint32_t device_read(uint32_t word, uint32_t reset_value, uint32_t fixed, uint32_t width) {
    uint32_t reg = io_regs.words[word];
    if (reg == 0) return fixed;
    int64_t e = static_cast<int64_t>(fixed) + memctl_read_cycles(reg, io_regs.words[W_COM], width) -
                memctl_read_cycles(reset_value, kMemctlComReset, width);
    return e > 0 ? static_cast<uint32_t>(e) : 0;
}

// Cycles of an access through delay/size word `delay_size` whose data delay
// field is `dat`.
uint32_t memctl_cycles(uint32_t delay_size, uint32_t com_delay, uint32_t width, int32_t dat) {
    const int32_t com0 = static_cast<int32_t>(com_delay & 0xF);
    const int32_t com2 = static_cast<int32_t>((com_delay >> 8) & 0xF);
    const int32_t com3 = static_cast<int32_t>((com_delay >> 12) & 0xF);
    int32_t first = 0, seq = 0, floor = 0;
    if (delay_size & kMemctlUseCom0) {
        first += com0 - 1;
        seq += com0 - 1;
    }
    if (delay_size & kMemctlUseCom2) {
        first += com2;
        seq += com2;
    }
    if (delay_size & kMemctlUseCom3) floor = com3;
    if (first < 6) first += 1;
    first += dat + 2;
    seq += dat + 2;
    if (first < floor + 6) first = floor + 6;
    if (seq < floor + 2) seq = floor + 2;
    const uint32_t pieces = (delay_size & kMemctlBus16) ? (width + 1) / 2 : width;
    return static_cast<uint32_t>(first) + (pieces > 1 ? (pieces - 1) * static_cast<uint32_t>(seq) : 0);
}

// The fixed I/O ports answer in one cycle either way.
bool one_cycle_port(uint32_t p) {
    return in(p, 0x1F801000, 0x1F801023) || in(p, 0x1F801040, 0x1F80105F) || in(p, 0x1F801070, 0x1F801077) ||
           in(p, 0x1F801080, 0x1F8010FF) || in(p, 0x1F801100, 0x1F80113F) || in(p, 0x1F801810, 0x1F801817) ||
           in(p, 0x1F801820, 0x1F801827);
}
}  // namespace

// The memory controller's documented timing: the recovery (COM0) and
// floating (COM2) periods lengthen every bus cycle, the strobe delay (COM3)
// sets a floor, and an access wider than the region's data bus is split
// into 8- or 16-bit pieces, the first at the full time, the others at the
// sequential time.
uint32_t memctl_read_cycles(uint32_t delay_size, uint32_t com_delay, uint32_t width) {
    return memctl_cycles(delay_size, com_delay, width, static_cast<int32_t>((delay_size >> 4) & 0xF));
}

uint32_t memctl_write_cycles(uint32_t delay_size, uint32_t com_delay, uint32_t width) {
    return memctl_cycles(delay_size, com_delay, width, static_cast<int32_t>(delay_size & 0xF));
}

uint32_t bus_device_wait(uint32_t p, uint32_t w) {
    if (p < 0x1F000000 || !mmio_wait_enabled()) return 0;
    // The interrupt and DMA registers, which wait loops poll, first.
    if (in(p, 0x1F801070, 0x1F801077) || in(p, 0x1F801080, 0x1F8010FF)) return 1;
    if (in(p, 0x1F801000, 0x1F802FFF)) {
        if (p >= 0x1F801C00 && p <= 0x1F801FFF) return device_read(W_SPU, kMemctlSpuReset, w == 4 ? 36 : 16, w);
        if (in(p, 0x1F801800, 0x1F80180F)) return device_read(W_CDROM, kMemctlCdromReset, 6 * w, w);
        if (p >= 0x1F802000) return programmed(W_EXP2, w, false);
        return one_cycle_port(p) ? 1 : 0;
    }
    if (p <= 0x1F7FFFFF) return programmed(W_EXP1, w, false);
    if (in(p, 0x1FA00000, 0x1FBFFFFF)) return programmed(W_EXP3, w, false);
    if (in(p, 0x1FC00000, 0x1FC7FFFF)) return programmed(W_ROM, w, false);
    return 0;
}

uint32_t bus_load_wait(uint32_t p, uint32_t w) { return p < 0x800000 ? kRamReadWait : bus_device_wait(p, w); }

uint32_t bus_device_store_wait(uint32_t p, uint32_t w) {
    if (p < 0x1F000000 || !mmio_wait_enabled()) return 0;
    if (in(p, 0x1F801000, 0x1F802FFF)) {
        if (p >= 0x1F801C00 && p <= 0x1F801FFF)
            return memctl_write_cycles(io_regs.words[W_SPU] ? io_regs.words[W_SPU] : kMemctlSpuReset,
                                       io_regs.words[W_SPU] ? io_regs.words[W_COM] : kMemctlComReset, w);
        if (in(p, 0x1F801800, 0x1F80180F))
            return memctl_write_cycles(io_regs.words[W_CDROM] ? io_regs.words[W_CDROM] : kMemctlCdromReset,
                                       io_regs.words[W_CDROM] ? io_regs.words[W_COM] : kMemctlComReset, w);
        if (p >= 0x1F802000) return programmed(W_EXP2, w, true);
        return 0;
    }
    if (p <= 0x1F7FFFFF) return programmed(W_EXP1, w, true);
    if (in(p, 0x1FA00000, 0x1FBFFFFF)) return programmed(W_EXP3, w, true);
    if (in(p, 0x1FC00000, 0x1FC7FFFF)) return programmed(W_ROM, w, true);
    return 0;
}

uint32_t bus_rom_fetch_cycles() { return mmio_wait_enabled() ? programmed(W_ROM, 4, false) : 0; }
