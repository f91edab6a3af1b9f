#include "core/mem/access_time.h"

#include "core/cpu/timing/load_overlap.h"
#include "core/mem/bus.h"
#include "core/mem/io.h"

namespace {
inline bool in(uint32_t a, uint32_t lo, uint32_t hi) { return a >= lo && a <= hi; }

// Register file words of the delay/size registers and the common delay.
enum : uint32_t { W_EXP1 = 2, W_EXP3 = 3, W_ROM = 4, W_SPU = 5, W_CDROM = 6, W_EXP2 = 7, W_COM = 8 };

// What a load of each width (1, 2, 4 bytes) waits beyond its own cycle, as
// measured on the console with the delays the BIOS programs. The memory
// controller's documented times (memctl_read_cycles) match the ROM and
// expansion 1 less the load's own cycle, expansion 3 and the CD-ROM
// exactly, while the SPU and expansion 2 answer sooner for a first piece
// and later for each further one; so the measured figures are the base and
// the documented times only say how far other settings move them.
struct MeasuredWait {
    uint32_t reset_value;   // the delay/size value they were measured at
    uint32_t w8, w16, w32;
};
constexpr MeasuredWait kRomWait{kMemctlRomReset, 6, 12, 24};
constexpr MeasuredWait kExp1Wait{kMemctlExp1Reset, 6, 12, 24};
constexpr MeasuredWait kExp2Wait{kMemctlExp2Reset, 10, 25, 55};
constexpr MeasuredWait kExp3Wait{kMemctlExp3Reset, 5, 5, 9};
constexpr MeasuredWait kSpuWait{kMemctlSpuReset, 17, 17, 38};
constexpr MeasuredWait kCdromWait{kMemctlCdromReset, 7, 13, 25};

uint32_t measured(const MeasuredWait& m, uint32_t width) { return width == 4 ? m.w32 : width == 2 ? m.w16 : m.w8; }

// The wait at the region's present settings: the measured one, moved by the
// difference of the documented access times. `unset` is the wait while the
// register was never written (it reads 0 after reset).
uint32_t region_read(uint32_t word, const MeasuredWait& m, uint32_t width, uint32_t unset) {
    const uint32_t reg = io_regs.words[word];
    if (!reg) return unset;
    const int64_t e = static_cast<int64_t>(measured(m, width)) +
                      memctl_read_cycles(reg, io_regs.words[W_COM], width) -
                      memctl_read_cycles(m.reset_value, kMemctlComReset, width);
    return e > 0 ? static_cast<uint32_t>(e) : 0;
}

// A region whose delay/size register was never written keeps no wait (the
// ROM, the expansion regions) or its measured one (the SPU, the CD-ROM).
uint32_t programmed(uint32_t word, uint32_t width, bool write) {
    uint32_t reg = io_regs.words[word];
    if (!reg) return 0;
    return write ? memctl_write_cycles(reg, io_regs.words[W_COM], width)
                 : memctl_read_cycles(reg, io_regs.words[W_COM], width);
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

// The CPU's own I/O ports.
bool io_port(uint32_t p) {
    return in(p, 0x1F801000, 0x1F801023) || in(p, 0x1F801040, 0x1F80105F) || in(p, 0x1F801060, 0x1F801063) ||
           in(p, 0x1F801070, 0x1F801077) || in(p, 0x1F801080, 0x1F8010FF) || in(p, 0x1F801100, 0x1F80113F) ||
           in(p, 0x1F801810, 0x1F801817) || in(p, 0x1F801820, 0x1F801827);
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
    if (in(p, 0x1F801070, 0x1F801077) || in(p, 0x1F801080, 0x1F8010FF)) return kIoPortWait;
    if (in(p, 0x1F801000, 0x1F803FFF)) {
        if (p >= 0x1F801C00 && p <= 0x1F801FFF) return region_read(W_SPU, kSpuWait, w, measured(kSpuWait, w));
        if (in(p, 0x1F801800, 0x1F80180F)) return region_read(W_CDROM, kCdromWait, w, measured(kCdromWait, w));
        if (p >= 0x1F802000) return region_read(W_EXP2, kExp2Wait, w, 0);
        return io_port(p) ? kIoPortWait : 0;
    }
    if (p <= 0x1F7FFFFF) return region_read(W_EXP1, kExp1Wait, w, 0);
    if (in(p, 0x1FA00000, 0x1FBFFFFF)) return region_read(W_EXP3, kExp3Wait, w, 0);
    if (in(p, 0x1FC00000, 0x1FC7FFFF)) return region_read(W_ROM, kRomWait, w, 0);
    if (p == (kCacheControlAddr & 0x1FFFFFFFu)) return w == 1 ? 0 : 1;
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
