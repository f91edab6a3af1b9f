/*
 * Routes guest loads and stores by address to RAM, scratchpad, BIOS image, extra regions or I/O
 * handlers. The callbacks enter bus_read and bus_write, which settle journal, capture, observer
 * and write-buffer duties before raw_read and raw_write decode the address. Depth counters shared
 * with the DMA code tell DMA and host accesses from the CPU's own. A feature that must see
 * accesses raises its bit in bus_watch or a page hook, otherwise the inline paths bypass this
 * code. A change of RAM size must be followed by a rebuild of the page tables.
 */
#include "core/mem/bus.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "core/hooks/debug_hooks.h"
#include "core/hooks/native_overlay.h"
#include "core/time/clock.h"
#include "core/dma/dma.h"
#include "core/exc/exceptions.h"
#include "core/run/game_entry.h"
#include "core/cpu/timing/icache.h"
#include "core/mem/io.h"
#include "core/time/irq.h"
#include "core/mem/track/journal.h"
#include "core/neighbours.h"
#include "core/mem/regions.h"
#include "core/mem/write_buffer.h"

namespace {
// Eight spare bytes so a word access at the last RAM byte never leaves the buffer.
alignas(64) uint8_t ram_buffer[kRamBufferSize + 8];
// A word load at offset 0x3FF reads 0x3FF to 0x402: it runs into the spare bytes and does not wrap
// to offset 0.
alignas(64) uint8_t scratchpad[kScratchpadSize + 8];
alignas(64) uint8_t bios_rom[kBiosSize + 8];

// Only a request: ram_size and ram_mask stay as they are until bus_apply_ram_size runs.
uint32_t ram_8mb_request = 0;
BusStoreObserver store_observer = nullptr;

// Read watch.
uint32_t watch_lo = 0, watch_hi = 0;
uint64_t watch_frame = ~0ull;  // no frame until one is armed
std::vector<ReadWatchRecord> watch_records;
uint64_t watch_overflow = 0;

// Watched word ring.
WatchedWordStore watched_ring[kWatchedWordRing];
// Counts on past the ring size, so it gives both the next slot (modulo the ring) and the sequence
// number.
uint64_t watched_count = 0;

// CD load log.
constexpr uint32_t kCdLogSize = 65536;
CdLoadRecord cd_log[kCdLogSize];
// Being 16 bits wide, it wraps from 65535 to 0 by itself, exactly at kCdLogSize. A different log
// size would need an explicit wrap here.
uint16_t cd_log_index = 0;
uint64_t cd_log_total = 0;

// Retail-BIOS write guards.
uint32_t guarded_bios_crc = 0;
uint32_t active_bios_crc = 0;
uint64_t guard_drops = 0;
// -1 means the environment has not been read yet; afterwards it is 0 or 1.
int card_guard_setting = -1;

// One word store to suppress: it matches when the storing PC is equal and the folded RAM offset
// lies in the target range. The last two fields are ignored when needs_guarded_bios is false.
struct GuardRow {
    uint32_t store_pc;
    uint32_t target_lo;   // physical, inclusive
    uint32_t target_hi;   // physical, inclusive
    bool needs_guarded_bios;
    uint32_t ram_word;    // RAM word that must still be the BIOS's own code
    uint32_t rom_offset;  // BIOS image word it was copied from
};

// The PC is compared in full, segment bits included, so a row for 0x80012434 does not match the
// same code run at 0x00012434.
constexpr GuardRow kGuardRows[] = {
    {0x00000F00, 0x0, 0xF, true, 0x00000F00, 0x10A00},
    {0x80012434, 0x0, 0x0, false, 0, 0},
    {0x800125AC, 0x0, 0x0, false, 0, 0},
    {0xBFC04E90, 0x0, 0x0, false, 0, 0},
    {0xBFC04EF0, 0x0, 0x0, false, 0, 0},
    {0xBFC05164, 0x0, 0x0, false, 0, 0},
    {0xBFC0D634, 0x0, 0x0, false, 0, 0},
    {0x80056EB4, 0x0, 0x0, true, 0x00056EB4, 0x3EEB4},
    {0x800585E4, 0x0, 0x0, true, 0x000585E4, 0x405E4},
    {0x80058788, 0x0, 0x0, true, 0x00058788, 0x40788},
    {0x80059C50, 0x0, 0x0, true, 0x00059C50, 0x41C50},
};

// memcpy allows any alignment. The bytes are taken in host order, so guest order relies on a
// little-endian host.
inline uint32_t le32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint16_t le16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// The mask rounds down to a word and stays inside the 8 MiB buffer, but does not fold mirrors:
// callers pass an offset already masked with ram_mask.
uint32_t ram_word(uint32_t phys) { return le32(ram_buffer + (phys & 0x7FFFFC)); }
uint32_t rom_word(uint32_t off) { return le32(bios_rom + (off & 0x7FFFC)); }

// Comparing RAM with the ROM word makes a row lapse as soon as something else has overwritten the
// BIOS code at that place.
bool guard_holds(const GuardRow& row) {
    if (!row.needs_guarded_bios) return true;
    return bus_guarded_bios_active() && ram_word(row.ram_word) == rom_word(row.rom_offset);
}

// The card guard's switch, read once, at the first store through the full
// path: until then its watch bit keeps the inline store path off.
bool card_guard_on() {
    if (card_guard_setting < 0) {
        const char* env = std::getenv("PSX_QUAB_CARD_EVCB_PROTECT");
        // Only the first character counts: "1" and "10" turn the guard on, while "0", "true" or an
        // unset variable leave it off.
        card_guard_setting = (env && env[0] == '1') ? 1 : 0;
        bus_watch_set(kBusWatchCardGuard, card_guard_setting != 0);
    }
    return card_guard_setting != 0;
}

// Answers whether raw_write must discard this word store. It has to be asked before the store,
// because the tests read the current RAM contents.
bool bios_guard_drops(uint32_t phys, uint32_t value) {
    // Evaluated ahead of the latch test so that the first word store to RAM settles the watch bit
    // even when the latch is still clear.
    const bool card_guard = card_guard_on();
    if (!dispatch_game_entry_latch) return false;
    for (const GuardRow& row : kGuardRows) {
        if (row.store_pc == last_store_pc && phys >= row.target_lo && phys <= row.target_hi &&
            guard_holds(row))
            return true;
    }
    // A store of 0x2000 that would re-enable a memory-card event control
    // block which is ready and not yet taken.
    if (card_guard && last_store_pc == 0x00001CE4 && bus_guarded_bios_active() &&
        ram_word(0x1CE4) == rom_word(0x117E4) && value == 0x2000 && phys >= 4 &&
        phys <= 0x7FFFF7 && (phys & 3) == 0 && ram_word(phys) == 0x4000 &&
        ram_word(phys - 4) == 0xF0000011u && ram_word(phys + 8) == 0x2000) {
        // The bounds above keep both neighbours in the buffer: the highest aligned phys allowed is
        // 0x7FFFF4, whose phys + 8 is 0x7FFFFC, the last word. Beyond that, ram_word's mask would
        // wrap to the start of RAM.
        uint32_t w4 = ram_word(phys + 4);
        if (w4 == 4 || w4 == 0x100 || w4 == 0x200 || w4 == 0x2000 || w4 == 0x8000) return true;
    }
    return false;
}

// Must run before the store, since the previous value is read from RAM. With 32 slots, the store
// with sequence 32 replaces the one with sequence 0. Stores dropped by a guard do not get here,
// nor do byte and halfword stores.
void record_watched_word(uint32_t value) {
    WatchedWordStore& r = watched_ring[watched_count % kWatchedWordRing];
    r.sequence = watched_count;
    r.new_value = value;
    r.previous_value = ram_word(kWatchedWordAddr);
    r.store_pc = last_store_pc;
    r.dma_depth = dma_active_depth;
    r.dma_kind = dma_channel_kind;
    r.dma_address = dma_current_address;
    r.dma_words_left = dma_words_left;
    r.frame = static_cast<uint32_t>(host_frame_counter());
    ++watched_count;
}

template <unsigned W>
inline uint32_t load(const uint8_t* p) {
    if constexpr (W == 4) return le32(p);
    if constexpr (W == 2) return le16(p);
    return *p;
}
template <unsigned W>
inline void store(uint8_t* p, uint32_t v) {
    if constexpr (W == 4) std::memcpy(p, &v, 4);
    if constexpr (W == 2) {
        uint16_t h = static_cast<uint16_t>(v);
        std::memcpy(p, &h, 2);
    }
    if constexpr (W == 1) *p = static_cast<uint8_t>(v);
}

// Touches exactly w bytes, so the extra regions need no spare tail, and assembles them low byte
// first on any host: 34 12 gives 0x1234.
inline uint32_t load_bytes(const uint8_t* p, unsigned w) {
    uint32_t v = 0;
    for (unsigned i = 0; i < w; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}
inline void store_bytes(uint8_t* p, unsigned w, uint32_t v) {
    for (unsigned i = 0; i < w; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr uint32_t all_ones(unsigned w) { return w == 4 ? 0xFFFFFFFFu : w == 2 ? 0xFFFFu : 0xFFu; }

// Inline into the CPU's read callbacks: a wait loop polling an I/O register
// comes through here on every iteration.
template <unsigned W>
inline __attribute__((always_inline)) uint32_t raw_read(uint32_t address) {
    if constexpr (W == 4) {
        // Has to come before the high-address cut, as 0xFFFE0130 lies above 0xC0000000. A narrower
        // read of this address is counted as a high read and gives 0.
        if (address == kCacheControlAddr) return cache_control;
    }
    if (address >= 0xC0000000u) {
        ++bus_counters.high_reads;
        return 0;
    }
    // Drops the segment bits: 0x80010000 and 0xA0010000 both become 0x00010000.
    uint32_t phys = address & 0x1FFFFFFF;
    if (phys < 0x800000) {
        // Folds the mirrors: with 2 MiB of RAM, 0x00210000 becomes 0x00010000. The read watch
        // below therefore compares folded offsets.
        phys &= ram_mask;
        uint32_t v = load<W>(ram_buffer + phys);
        if constexpr (W == 4) {
            if (read_watch_armed && phys >= watch_lo && phys < watch_hi &&
                host_frame_counter() == watch_frame) {
                // A full list stops growing and only the overflow count goes on, which bounds the
                // memory a busy window can take.
                if (watch_records.size() < kReadWatchCapacity)
                    watch_records.push_back({4, phys, v, 0, sched_current_cycle()});
                else
                    ++watch_overflow;
            }
        }
        return v;
    }
    // The I/O ports next: no other region reaches into them.
    static_assert(0x1F000000u + kExpCapacity <= 0x1F801000u);
    // One unsigned compare covers both ends: an address below 0x1F801000 wraps to a huge
    // difference and fails.
    if (phys - 0x1F801000u <= 0x2FFFu) {
        if constexpr (W == 4) return io_read32(phys);
        if constexpr (W == 2) return io_read16(phys);
        return io_read8(phys);
    }
    // The size left is found by subtraction, which cannot overflow after the offset test. An
    // access across the end counts as unmapped: with high_size 0x1000, a word at offset 0xFFE has
    // two bytes left and reads as 0.
    if ((phys & 0x1F800000) == 0x00800000 && high_size <= kHighCapacity &&
        phys - 0x800000 < high_size && W <= high_size - (phys - 0x800000))
        return load_bytes(high_region + (phys - 0x800000), W);
    if (phys >= 0x1F000000 && phys - 0x1F000000 < exp_size && W <= exp_size - (phys - 0x1F000000))
        return load_bytes(exp_region + (phys - 0x1F000000), W);
    // Past exp_size this window reads as ones, cut to the access width: 0xFF for a byte, 0xFFFF
    // for a halfword.
    if ((phys & 0x1F800000) == 0x1F000000) return all_ones(W);
    if ((phys & 0x1FFFFC00) == 0x1F800000) return load<W>(scratchpad + (phys & 0x3FF));
    if ((phys & 0x1FF80000) == 0x1FC00000) return load<W>(bios_rom + (phys & 0x7FFFF));
    if ((phys & 0x1FE00000) == 0x1FA00000) return exp3_read(phys, W);
    return 0;
}

// `value` holds the stored bytes; `full` the whole source register, which
// the CPU drives on the data bus and the I/O ports take (core/mem/io.h).
template <unsigned W>
void raw_write(uint32_t address, uint32_t value, uint32_t full) {
    ++bus_counters.raw_writes;
    // Latched before any routing, so it also shows stores that are then dropped or go to the
    // isolated cache. A narrow store leaves its value but sets the address to 0xFFFFFFFF.
    if (last_write.armed) {
        last_write.address = W == 4 ? address : 0xFFFFFFFFu;
        last_write.value = value;
    }
    // Bit 16 of SR isolates the cache. It concerns the CPU's own stores only, so DMA and host
    // writes carry on to memory.
    if ((irq_read_sr() & 0x10000u) && dma_active_depth == 0 && host_write_depth == 0) {
        // Cache isolated: the store reaches the cache, not memory.
        if (journal_recording()) journal_note_device_access();
        icache_isolated_write(cache_control, address, value);
        if ((cache_control & 0x81u) == 0x80u)
            for (unsigned i = 0; i < W; ++i)
                scratchpad[(address + i) & 0x3FF] = static_cast<uint8_t>(value >> (8 * i));
        return;
    }
    if constexpr (W == 4) {
        if (address == kCacheControlAddr) {
            cache_control = value;
            return;
        }
    }
    if (address >= 0xC0000000u) {
        ++bus_counters.high_writes;
        return;
    }
    uint32_t phys = address & 0x1FFFFFFF;
    if (phys < 0x800000) {
        phys &= ram_mask;
        if constexpr (W == 4) {
            // A dropped store returns before the watched-word record and the trackers below, which
            // thus see only stores that reach RAM.
            if (bios_guard_drops(phys, value)) {
                ++guard_drops;
                return;
            }
            if (phys == kWatchedWordAddr) record_watched_word(value);
        }
        // While DMA runs, the write is charged to dma_start_store_pc when that is set, not to
        // whatever PC stored last.
        uint32_t store_pc = (dma_active_depth > 0 && dma_start_store_pc) ? dma_start_store_pc : last_store_pc;
        // The trackers are told while RAM still holds the old bytes.
        machine_parity_store(phys, W, store_pc);
        machine_card_write_watch(phys, value, W);
        bus_note_ram_store(phys, W, value);
        // These writes do not come from a CPU register, so PGXP data kept for the word no longer
        // fits it. Even a byte write drops the whole word's entry.
        if (dma_active_depth > 0 || host_write_depth > 0) pgxp_forget_word(phys & ~3u);
        store<W>(ram_buffer + phys, value);
        return;
    }
    if ((phys & 0x1F800000) == 0x00800000 && high_size <= kHighCapacity &&
        phys - 0x800000 < high_size && W <= high_size - (phys - 0x800000)) {
        store_bytes(high_region + (phys - 0x800000), W, value);
        return;
    }
    if (phys >= 0x1F000000 && phys - 0x1F000000 < exp_size && W <= exp_size - (phys - 0x1F000000)) {
        store_bytes(exp_region + (phys - 0x1F000000), W, value);
        return;
    }
    if ((phys & 0x1F800000) == 0x1F000000) return;
    if ((phys & 0x1FFFFC00) == 0x1F800000) {
        if (dma_active_depth > 0 || host_write_depth > 0) pgxp_forget_word(phys & ~3u);
        store<W>(scratchpad + (phys & 0x3FF), value);
        return;
    }
    if (phys >= 0x1F801000 && phys <= 0x1F803FFF) {
        if constexpr (W == 4) io_write32(phys, value);
        // I/O ports get the unmasked register: a byte store of 0x12345678 hands over all of it,
        // where RAM would take only 0x78.
        if constexpr (W == 2) io_write16(phys, full);
        if constexpr (W == 1) io_write8(phys, full);
        return;
    }
    if ((phys & 0x1FE00000) == 0x1FA00000) {
        exp3_write(phys, full, W);
        return;
    }
    // BIOS ROM and everything else: dropped.
}

template <unsigned W>
inline __attribute__((always_inline)) uint32_t bus_read(uint32_t address) {
    // The common case, tested first to keep polling loops short.
    if (journal_mode == JOURNAL_OFF && !datashard_capture_active) return raw_read<W>(address);
    // In replay the value comes from the journal; neither memory nor a device is read here.
    if (journal_mode == JOURNAL_REPLAYING) return journal_replay_read(address, W);
    if (datashard_capture_active && dma_active_depth == 0 && !exc_in_handler())
        datashard_note_read(address, W);
    if (journal_mode != JOURNAL_RECORDING || journal_latch || exc_irq_entry_active() ||
        dma_active_depth > 0)
        return raw_read<W>(address);
    // The latch keeps accesses made while this one is served out of the journal, so one guest read
    // gives one entry. The entry follows the read because its value is not known earlier.
    journal_latch = true;
    uint32_t v = raw_read<W>(address);
    journal_latch = false;
    if (!exc_in_handler()) journal_record_access(address, W, v, false);
    return v;
}

template <unsigned W>
void bus_write(uint32_t address, uint32_t value, uint32_t full) {
    // Counted before the resimulation and replay exits, so stores that never reach memory are
    // included. The inline path keeps its own count.
    ++bus_store_count;
    if (bus_store_track) {
        bus_last_store_addr = address;
        bus_last_store_value = value;
    }
    if (store_observer) store_observer(address, value);
    // The store is handed over whole, and guest memory stays untouched by this path.
    if (resim_mode) {
        bus_resim_store(address, value, W);
        return;
    }
    if (journal_mode == JOURNAL_REPLAYING) {
        journal_replay_store(address, value, W);
        return;
    }
    // The CPU's store to a device queues in the write buffer; it stalls only
    // on a full queue. Host and DMA writes do not go through the buffer.
    if (address <= 0xBFFFFFFFu && (address & 0x1FFFFFFFu) >= 0x1F000000u && host_write_depth == 0 &&
        dma_active_depth == 0) {
        const uint32_t stall = write_buffer_store(address & 0x1FFFFFFFu, W, sched_cycle_counter + guest_clock.pending);
        if (stall) sched_charge_scaled(stall);
    }
    if (datashard_capture_active) {
        // A DMA write is not noted like a CPU store; it poisons the capture instead.
        if (dma_active_depth > 0)
            datashard_poison_dma();
        else if (!exc_in_handler())
            datashard_note_write(address, W);
    }
    if (journal_mode != JOURNAL_RECORDING || journal_latch || exc_irq_entry_active() ||
        dma_active_depth > 0) {
        raw_write<W>(address, value, full);
        return;
    }
    // Unlike a read, the value is known beforehand, so the entry goes in ahead of whatever the
    // store sets off. Stores inside an exception handler get no entry but still hold the latch.
    if (!exc_in_handler()) journal_record_access(address, W, value, true);
    journal_latch = true;
    raw_write<W>(address, value, full);
    journal_latch = false;
}
}  // namespace

uint8_t* guest_ram_ptr = ram_buffer;
uint32_t ram_size = 0x200000;
// Must stay ram_size - 1 with a power-of-two size, or the mirror folding breaks.
uint32_t ram_mask = 0x1FFFFF;
bool read_watch_armed = false;
BusWatch bus_watch{0, kBusWatchCardGuard};
uint8_t bus_store_page_hooks[kRamPages];
BusPageTables bus_pages;
namespace {
// Stores to the watched word's page are recorded by the full path. Pages
// marked from other files before this point are in bus_store_page_hooks
// already; the fill below takes them in.
[[maybe_unused]] const bool watched_page_marked =
    (bus_store_pages_mark(kWatchedWordAddr, 4, kStorePageWatchedWord, true), bus_pages_refresh(), true);
}  // namespace
BusCounters bus_counters{};
uint32_t cache_control = 0;
uint32_t host_write_depth = 0;
bool journal_latch = false;
LastWrite last_write{};
uint64_t bus_store_count = 0;
uint64_t bus_ram_fast_stores = 0;
uint32_t& bus_store_track = bus_watch.store_track;
uint32_t bus_last_store_addr = 0;
uint32_t bus_last_store_value = 0;

uint32_t bus_read32(uint32_t address) { return bus_read<4>(address); }
uint16_t bus_read16(uint32_t address) { return static_cast<uint16_t>(bus_read<2>(address)); }
uint8_t bus_read8(uint32_t address) { return static_cast<uint8_t>(bus_read<1>(address)); }
void bus_write32(uint32_t address, uint32_t value) { bus_write<4>(address, value, value); }
// Memory gets the masked halfword, while the whole register travels along for the I/O ports.
void bus_write16(uint32_t address, uint32_t value) { bus_write<2>(address, value & 0xFFFF, value); }
void bus_write8(uint32_t address, uint32_t value) { bus_write<1>(address, value & 0xFF, value); }

void bus_install_callbacks(CpuState* cpu) {
    cpu->read32 = bus_read32;
    cpu->write32 = bus_write32;
    cpu->read16 = bus_read16;
    cpu->write16 = bus_write16;
    cpu->read8 = bus_read8;
    cpu->write8 = bus_write8;
}

// The raised depth takes the write past cache isolation and the write buffer. It still counts as a
// store and reaches the observer. A counter, not a flag, so nested host writes keep the state.
void bus_host_write32(uint32_t address, uint32_t value) {
    ++host_write_depth;
    bus_write32(address, value);
    --host_write_depth;
}
void bus_host_write16(uint32_t address, uint32_t value) {
    ++host_write_depth;
    bus_write16(address, value);
    --host_write_depth;
}
void bus_host_write8(uint32_t address, uint32_t value) {
    ++host_write_depth;
    bus_write8(address, value);
    --host_write_depth;
}

// Looks at memory without side effects: no counters, journal, read watch or device access. It
// returns false and leaves out untouched for a misaligned address or one outside RAM, scratchpad
// and BIOS. A null out just asks whether the address can be read.
bool bus_peek32(uint32_t address, uint32_t* out) {
    if ((address & 3) != 0 || address >= 0xC0000000u) return false;
    uint32_t phys = address & 0x1FFFFFFF;
    const uint8_t* p = nullptr;
    if (phys < 0x800000) {
        phys &= ram_mask;
        if (phys + 4 <= ram_size) p = ram_buffer + phys;
    } else if ((phys & 0x1FFFFC00) == 0x1F800000) {
        p = scratchpad + (phys & 0x3FF);
    } else if ((phys & 0x1FF80000) == 0x1FC00000) {
        p = bios_rom + (phys & 0x7FFFF);
    }
    if (!p) return false;
    if (out) *out = le32(p);
    return true;
}

// Skips the journal and the capture only: device reads still take effect and an armed read watch
// still records.
uint32_t bus_read32_nojournal(uint32_t address) { return raw_read<4>(address); }
uint32_t bus_read32_fwd(uint32_t address) { return bus_read32(address); }
uint16_t bus_read16_fwd(uint32_t address) { return bus_read16(address); }
uint8_t bus_read8_fwd(uint32_t address) { return bus_read8(address); }

uint8_t* bus_ram_base() { return ram_buffer; }
uint8_t* bus_scratchpad_base() { return scratchpad; }
uint8_t* bus_bios_base() { return bios_rom; }
uint32_t bus_ram_size() { return ram_size; }
bool bus_ram_is_8mb() { return ram_size > 0x200000; }
int bus_request_ram_8mb(bool on) {
    ram_8mb_request = on ? 1 : 0;
    return 1;
}
void bus_clear_ram_8mb_request() { ram_8mb_request = 0; }
// Page table entries have the mirror folding worked into them, so they must be rebuilt when the
// mask changes. RAM contents are kept.
void bus_apply_ram_size() {
    ram_size = ram_8mb_request ? 0x800000 : 0x200000;
    ram_mask = ram_size - 1;
    bus_pages_refresh();
}

void bus_pages_refresh() { bus_pages_fill(bus_pages, guest_ram_ptr, ram_mask, bus_store_page_hooks); }

// Performs a whole block as a channel 3 transfer through the ordinary store path, so guards,
// trackers and the observer see each word. It returns false, with nothing written, for misaligned
// arguments, a null source with a size, or a block that would pass the end of RAM.
bool bus_dma_block_write(uint32_t address, const uint32_t* words, uint32_t size, int32_t key) {
    if ((address & 3) || (size & 3) || (!words && size != 0)) return false;
    uint32_t o = address & ram_mask & 0x7FFFFC;
    // Subtracting avoids overflow in o + size: in 2 MiB, a 0x1000-byte block may start at 0x1FF000
    // at the latest.
    if (size > ram_size || o > ram_size - size) return false;
    if (size == 0) return true;
    // Decided by the start offset alone. Blocks starting here are neither captured nor logged.
    bool overlay_area = o >= 0x1C0000 && o <= 0x1FFFFF;
    // Saved so that a transfer already under way gets its own state back at the end.
    uint32_t saved_kind = dma_channel_kind, saved_left = dma_words_left, saved_addr = dma_current_address;
    ++dma_active_depth;
    bus_watch_set(kBusWatchDma, true);
    dma_channel_kind = 3;
    dma_words_left = size / 4;
    // Has to precede the loop, while the bytes about to be replaced are still in RAM.
    if (!overlay_area) native_overlay_capture_preserve(o, size);
    for (uint32_t i = 0; i < size / 4; ++i) {
        dma_current_address = o + 4 * i;
        bus_write32(o + 4 * i, words[i]);
        // Lowered after the store, so the count seen during a store includes the current word: the
        // third of four words sees 2.
        --dma_words_left;
    }
    bus_invalidate_code_range(o, size);
    if (!overlay_area) {
        if (key >= 0) {
            cd_log[cd_log_index] = {key, o, size};
            ++cd_log_index;
            ++cd_log_total;
        }
        native_overlay_capture_load(o, size, ram_buffer + o);
    }
    dma_words_left = saved_left;
    dma_channel_kind = saved_kind;
    dma_current_address = saved_addr;
    --dma_active_depth;
    // The bit goes down only when no enclosing transfer is left.
    bus_watch_set(kBusWatchDma, dma_active_depth != 0);
    return true;
}

uint64_t cd_load_log_count() { return cd_log_total; }
// The index counts loads since the start. With 70000 logged, 4464 to 69999 are still held; older
// or future ones return key -1.
CdLoadRecord cd_load_log_entry(uint64_t index) {
    if (index >= cd_log_total || cd_log_total - index > kCdLogSize) return {-1, 0, 0};
    return cd_log[index % kCdLogSize];
}

void bus_set_store_observer(BusStoreObserver observer) {
    store_observer = observer;
    // Without this bit the inline stores would not reach the observer.
    bus_watch_set(kBusWatchObserver, observer != nullptr);
}

void bus_last_write_arm(bool on) {
    last_write.armed = on;
    bus_watch_set(kBusWatchLastWrite, on);
}

void bus_store_pages_mark(uint32_t phys, uint32_t length, uint8_t bit, bool on) {
    if (length == 0 || phys >= kRamBufferSize) return;
    // The sum is made in 64 bits so that a huge length is clipped to the buffer instead of
    // wrapping.
    const uint32_t last = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(phys) + length - 1, kRamBufferSize - 1)) >> 12;
    // Stores look the hooks up at the RAM offset (the address masked to the
    // RAM size), so every mirror of a marked page follows it, and the pages
    // above the RAM size do not reach the tables. An entry only depends on
    // whether its page has any hook: pages that keep one, or keep none, are
    // left as they are (a reset clears every page of a bit most never had).
    const uint32_t mirror = (ram_mask >> 12) + 1;
    for (uint32_t p = phys >> 12; p <= last; ++p) {
        const uint8_t was = bus_store_page_hooks[p];
        const uint8_t now = on ? (was | bit) : (was & ~bit);
        bus_store_page_hooks[p] = now;
        // With 2 MiB there are 512 real pages: a change to page 0x79 also updates 0x279, 0x479 and
        // 0x679. A page above the RAM size keeps its hook bit, which the tables take in at the
        // next refresh after RAM grows.
        if ((was != 0) == (now != 0) || p >= mirror) continue;
        for (uint32_t m = p; m < kRamPages; m += mirror)
            bus_pages_set_page(bus_pages, m, guest_ram_ptr, ram_mask, bus_store_page_hooks);
    }
}

// The window holds lo but not hi; an empty one leaves the watch off. Records from an earlier
// window are kept.
void bus_read_watch_arm(uint32_t lo, uint32_t hi, uint64_t frame) {
    watch_lo = lo;
    watch_hi = hi;
    watch_frame = frame;
    read_watch_armed = lo < hi;
    bus_watch_set(kBusWatchReadWatch, read_watch_armed);
}

// Takes the range as lo,hi in C notation and the frame in decimal: 0x1000,0x2000 with frame 60
// watches 0x1000 to 0x1FFF. Trailing characters or a range beyond the buffer arm nothing.
void bus_read_watch_arm_from_env() {
    const char* range = std::getenv("PSX_READ_WATCH");
    const char* frame = std::getenv("PSX_RECORD_FRAME");
    if (!range || !frame) return;
    char* end = nullptr;
    unsigned long lo = std::strtoul(range, &end, 0);
    if (!end || *end != ',') return;
    unsigned long hi = std::strtoul(end + 1, &end, 0);
    if (*end != '\0') return;
    unsigned long long f = std::strtoull(frame, &end, 10);
    if (*end != '\0') return;
    if (lo < hi && hi <= kRamBufferSize) bus_read_watch_arm(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi), f);
}

// Throws the records away, so read them first.
void bus_read_watch_disarm() {
    read_watch_armed = false;
    bus_watch_set(kBusWatchReadWatch, false);
    watch_records.clear();
    watch_overflow = 0;
}
void bus_read_watch_set_frame(int64_t frame) {
    watch_frame = frame < 0 ? ~0ull : static_cast<uint64_t>(frame);
    watch_records.clear();
    watch_overflow = 0;
}
int64_t bus_read_watch_frame() { return watch_frame == ~0ull ? -1 : static_cast<int64_t>(watch_frame); }
size_t bus_read_watch_count() { return watch_records.size(); }
uint64_t bus_read_watch_overflow() { return watch_overflow; }
// The pointer holds only until the next record, disarm or frame change, since the vector may move
// or be emptied.
const ReadWatchRecord* bus_read_watch_records() { return watch_records.data(); }

uint64_t bus_watched_word_count() { return watched_count; }
// Slots are not in time order once the ring has wrapped: after 40 stores the oldest is in slot 8.
const WatchedWordStore* bus_watched_word_ring() { return watched_ring; }

void bus_set_guarded_bios_crc(uint32_t crc32) { guarded_bios_crc = crc32; }
void bus_set_active_bios_crc(uint32_t crc32) { active_bios_crc = crc32; }
// Both CRCs start at 0, so the first test keeps two unset values from counting as a match.
bool bus_guarded_bios_active() { return guarded_bios_crc != 0 && active_bios_crc == guarded_bios_crc; }
uint64_t bus_guard_drops() { return guard_drops; }

// The memory must be private and anonymous when the size is large: discarded pages of a file
// mapping would read as the file again.
void bus_zero_fill(void* p, size_t size) {
    uint8_t* bytes = static_cast<uint8_t*>(p);
#if defined(__linux__)
    // Private anonymous pages (a program's zero-initialised buffers) read
    // as zero after MADV_DONTNEED. Only whole pages go this way; the ends
    // are written.
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(bytes);
    // Rounds inward to whole pages. With 4 KiB pages, 0x20000 bytes at 0x1100 give lo 0x2000 and
    // hi 0x21000, leaving 0xF00 bytes in front and 0x100 behind to write. If madvise fails, the
    // plain memset below does it all.
    const uintptr_t lo = (start + page - 1) & ~(page - 1);
    const uintptr_t hi = (start + size) & ~(page - 1);
    if (size >= 16 * page && hi > lo && madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED) == 0) {
        std::memset(bytes, 0, lo - start);
        std::memset(reinterpret_cast<uint8_t*>(hi), 0, start + size - hi);
        return;
    }
#endif
    std::memset(bytes, 0, size);
}

void bus_prefer_huge_pages(void* p, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    // Rounded inward so the hint never covers neighbouring data; a buffer without one whole
    // aligned 2 MB stretch gets none.
    const uintptr_t lo = (start + kHugePageAlign - 1) & ~(kHugePageAlign - 1);
    const uintptr_t hi = (start + size) & ~(kHugePageAlign - 1);
    if (hi > lo) (void)madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
#else
    (void)p;
    (void)size;
#endif
}

// The BIOS image, RAM size and page hooks survive. RAM is cleared directly, not through bus_write,
// so the code-written marks have to be cleared separately.
void bus_reset_memory() {
    bus_zero_fill(ram_buffer, sizeof ram_buffer);
    std::memset(scratchpad, 0, sizeof scratchpad);
    cache_control = 0;
    bus_clear_code_written();
    write_buffer_reset();
}
