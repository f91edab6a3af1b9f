// The guest memory map: RAM with its mirrors, scratchpad, BIOS ROM, cache
// control, the extra regions and the I/O window, behind the six access
// callbacks that CpuState carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "core/cpu/cpu_state.h"
#include "core/mem/track/code_track.h"

inline constexpr uint32_t kRamBufferSize = 0x800000;    // always allocated
inline constexpr uint32_t kScratchpadSize = 0x400;
inline constexpr uint32_t kBiosSize = 0x80000;
inline constexpr uint32_t kCacheControlAddr = 0xFFFE0130u;

// Words read by the inline RAM fast paths (runtime.h).
extern uint8_t* guest_ram_ptr;
extern uint32_t ram_size;
extern uint32_t ram_mask;
extern bool read_watch_armed;

// Someone is watching guest accesses: the inline load and store paths test
// this one word and take the CPU record's callbacks while it is not zero.
// `store_track` is the idle-loop detector's word (it writes it through a
// pointer); `owners` holds one bit per armed feature, kept by its owner.
struct alignas(8) BusWatch {
    uint32_t store_track;
    uint32_t owners;
};
extern BusWatch bus_watch;
enum : uint32_t {
    kBusWatchJournal = 1u << 0,      // the access journal records or replays
    kBusWatchDataShard = 1u << 1,    // warm-route capture (datashard_capture_active)
    kBusWatchReadWatch = 1u << 2,    // the RAM read watch
    kBusWatchDma = 1u << 3,          // a DMA transfer is in progress
    kBusWatchResim = 1u << 4,        // a render pass re-simulates a frame
    kBusWatchObserver = 1u << 5,     // the native overlay layer's store observer
    kBusWatchLastWrite = 1u << 6,    // the raw-write latch
    kBusWatchDebugStores = 1u << 7,  // debug write traces (watchpoints, parity trace)
    kBusWatchCardGuard = 1u << 8,    // the card event guard is on, or not read yet
    kBusWatchNoRam = 1u << 9,        // no RAM behind guest_ram_ptr (test machines)
    kBusWatchWriteBuffer = 1u << 10, // stores to a device wait in the write buffer (core/mem/write_buffer.h)
    // The modes that see or stand in for device reads: the CPU's reads of
    // the interrupt registers may skip the bus callback only while all are off.
    kBusWatchDeviceReads = kBusWatchJournal | kBusWatchDataShard | kBusWatchResim,
    kBusWatchLoads = kBusWatchJournal | kBusWatchDataShard | kBusWatchReadWatch | kBusWatchDma | kBusWatchNoRam |
                     kBusWatchWriteBuffer,
};
inline void bus_watch_set(uint32_t bit, bool on) {
    bus_watch.owners = on ? (bus_watch.owners | bit) : (bus_watch.owners & ~bit);
}
// Nothing watches stores (the write buffer's bit concerns loads only).
inline bool bus_watch_quiet() {
    uint64_t w;
    __builtin_memcpy(&w, &bus_watch, sizeof w);
    return (w & ~(static_cast<uint64_t>(kBusWatchWriteBuffer) << 32)) == 0;
}
static_assert(sizeof(BusWatch) == 8);

// RAM pages (4 KiB, over the 8 MiB buffer) whose stores must take the full
// path, one bit per reason: code tracking (the kernel area and the game's
// text), the watched word.
inline constexpr uint32_t kRamPages = kRamBufferSize >> 12;
extern uint8_t bus_store_page_hooks[kRamPages];
enum : uint8_t {
    kStorePageCode = 1u << 0,
    kStorePageText = 1u << 1,
    kStorePageWatchedWord = 1u << 2,
};
void bus_store_pages_mark(uint32_t phys, uint32_t length, uint8_t bit, bool on);

// The inline fast paths' page tables, one entry per 4 KiB page of the whole
// 4 GiB guest address space (indexed by address >> 12), so one lookup
// answers "is this RAM" (KUSEG, KSEG0 and KSEG1 below 8 MiB), folds the RAM
// mirror and, for stores, the page hooks above. An entry is 0 when the
// access takes the full path; otherwise it is the host address that guest
// address 0 of the page's segment would have, plus 1 (the host byte of guest
// address a is at entry - 1 + a). Loads ignore the page hooks. The watch
// word and SR.IsC are not folded in: they change too often or are written
// where the tables cannot follow. The tables follow ram_mask, guest_ram_ptr
// and bus_store_page_hooks: every writer of those calls bus_pages_refresh
// (whole) or goes through bus_store_pages_mark (per page).
inline constexpr uint32_t kGuestPages = 1u << 20;
struct BusPageTables {
    uintptr_t load[kGuestPages];
    uintptr_t store[kGuestPages];
};
extern BusPageTables bus_pages;
// Sets the entries of RAM page `page` (0..kRamPages-1, over the 8 MiB
// buffer) in every segment, from `ram` (null: no RAM, all slow), the RAM
// mask and the hooks of the page it mirrors. Inline so test machines
// without the bus can fill their own tables.
inline void bus_pages_set_page(BusPageTables& t, uint32_t page, uint8_t* ram, uint32_t mask, const uint8_t* hooks) {
    const uint32_t off = (page << 12) & mask;
    for (uint32_t seg : {0x00000000u, 0x80000000u, 0xA0000000u}) {
        const uint32_t guest = seg | (page << 12);
        uintptr_t e = 0;
        if (ram != nullptr) e = reinterpret_cast<uintptr_t>(ram) + off - guest + 1;
        t.load[guest >> 12] = e;
        t.store[guest >> 12] = hooks[off >> 12] != 0 ? 0 : e;
    }
}
inline void bus_pages_fill(BusPageTables& t, uint8_t* ram, uint32_t mask, const uint8_t* hooks) {
    for (uint32_t p = 0; p < kRamPages; ++p) bus_pages_set_page(t, p, ram, mask, hooks);
}
// Rebuilds bus_pages from guest_ram_ptr, ram_mask and bus_store_page_hooks.
void bus_pages_refresh();

// Counters shown by the debug server; main thread only.
struct BusCounters {
    uint64_t high_reads;       // reads at or above 0xC0000000
    uint64_t high_writes;      // writes at or above 0xC0000000
    uint64_t io_unmapped_reads;
    uint64_t io_unmapped_writes;
    uint64_t raw_writes;       // through the callbacks; bus_raw_writes() holds them all
};
extern BusCounters bus_counters;
extern uint32_t cache_control;
extern uint32_t host_write_depth;
extern bool journal_latch;
// Guest stores through the callbacks, and the last store's address and value
// while the idle-loop detector asks for them (bus_store_track = 1).
extern uint64_t bus_store_count;
// Stores the inline RAM path made without the callbacks: each one is a
// guest store and a raw write, counted once here for both.
extern uint64_t bus_ram_fast_stores;
inline uint64_t bus_stores() { return bus_store_count + bus_ram_fast_stores; }
inline uint64_t bus_raw_writes() { return bus_counters.raw_writes + bus_ram_fast_stores; }
extern uint32_t& bus_store_track;   // bus_watch.store_track
extern uint32_t bus_last_store_addr;
extern uint32_t bus_last_store_value;

// The six callbacks. The 8- and 16-bit stores take the whole source
// register: the bytes stored are its low ones, and the I/O ports see the
// rest on the data bus (core/mem/io.h).
uint32_t bus_read32(uint32_t address);
uint16_t bus_read16(uint32_t address);
uint8_t bus_read8(uint32_t address);
void bus_write32(uint32_t address, uint32_t value);
void bus_write16(uint32_t address, uint32_t value);
void bus_write8(uint32_t address, uint32_t value);

// Installs the six callbacks into a CPU record.
void bus_install_callbacks(CpuState* cpu);

void bus_host_write32(uint32_t address, uint32_t value);
void bus_host_write16(uint32_t address, uint32_t value);
void bus_host_write8(uint32_t address, uint32_t value);
bool bus_peek32(uint32_t address, uint32_t* out);
uint32_t bus_read32_nojournal(uint32_t address);
uint32_t bus_read32_fwd(uint32_t address);
uint16_t bus_read16_fwd(uint32_t address);
uint8_t bus_read8_fwd(uint32_t address);

uint8_t* bus_ram_base();
uint8_t* bus_scratchpad_base();
uint8_t* bus_bios_base();       // the loaded BIOS image (the ROM)
uint32_t bus_ram_size();
bool bus_ram_is_8mb();
int bus_request_ram_8mb(bool on);
void bus_clear_ram_8mb_request();
void bus_apply_ram_size();

bool bus_dma_block_write(uint32_t address, const uint32_t* words, uint32_t size, int32_t key);

struct CdLoadRecord {
    int32_t key;
    uint32_t offset;
    uint32_t size;
};
uint64_t cd_load_log_count();
CdLoadRecord cd_load_log_entry(uint64_t index);

// Store observer of the native overlay layer: told of every guest store.
using BusStoreObserver = void (*)(uint32_t address, uint32_t value);
void bus_set_store_observer(BusStoreObserver observer);

// Debug arming of the raw-write latch and the RAM read watch.
struct LastWrite {
    bool armed;   // set through bus_last_write_arm
    uint32_t address;
    uint32_t value;
};
extern LastWrite last_write;
void bus_last_write_arm(bool on);

struct ReadWatchRecord {
    uint32_t kind;       // 4 = read
    uint32_t address;    // physical
    uint32_t value;
    uint64_t zero;
    uint64_t cycle;
};
inline constexpr size_t kReadWatchCapacity = 400000;
void bus_read_watch_arm(uint32_t lo, uint32_t hi, uint64_t frame);
void bus_read_watch_arm_from_env();
void bus_read_watch_disarm();
// The frame whose reads are kept (-1 = none); the window and the hook stay as
// they are, the records and the overflow count start again.
void bus_read_watch_set_frame(int64_t frame);
int64_t bus_read_watch_frame();
size_t bus_read_watch_count();
uint64_t bus_read_watch_overflow();
const ReadWatchRecord* bus_read_watch_records();

struct WatchedWordStore {
    uint64_t sequence;
    uint32_t new_value;
    uint32_t previous_value;
    uint32_t store_pc;
    uint32_t dma_depth;
    uint32_t dma_kind;
    uint32_t dma_address;
    uint32_t dma_words_left;
    uint32_t frame;
};
inline constexpr uint32_t kWatchedWordAddr = 0x00079D44;
inline constexpr size_t kWatchedWordRing = 32;
uint64_t bus_watched_word_count();
const WatchedWordStore* bus_watched_word_ring();

// Retail-BIOS write guards. The guards are data: a table of (store PC,
// target range, optional guard word) rows that apply only while the active
// BIOS backend's image CRC-32 equals the guarded image's CRC-32. No image is
// guarded until one is configured.
void bus_set_guarded_bios_crc(uint32_t crc32);   // 0 = none
void bus_set_active_bios_crc(uint32_t crc32);    // called on backend activation
bool bus_guarded_bios_active();
uint64_t bus_guard_drops();

// Code tracking fed by every RAM store: core/mem/track/code_track.h.

// Clears RAM, scratchpad and cache control (BIOS load, tests).
void bus_reset_memory();
// Sets `size` bytes at `p` to zero. The whole pages inside a large static
// buffer are handed back to the kernel instead of written, so they read as
// zero again and take memory only once something writes them: a reset no
// longer makes every page of RAM and the bookkeeping tables resident.
void bus_zero_fill(void* p, size_t size);
// Asks the kernel to back the 2 MB-aligned stretches of a large static
// buffer with huge pages, so a ring written front to back takes one page
// fault per 2 MB instead of one per 4 KB. Give the buffer kHugePageAlign
// alignment. Only a hint: where the kernel declines, nothing changes.
inline constexpr size_t kHugePageAlign = size_t(2) << 20;
void bus_prefer_huge_pages(void* p, size_t size);
