/*
 * Hands out zeroed guest memory from two fixed host buffers by moving an end mark (exp_size,
 * high_size) upward, and bounds the accesses here by those marks. While resim_mode is on, writes
 * made through these functions first copy each 4 KiB page they touch into undo_log, and
 * bus_page_undo_rollback puts the copies back. Turning the mode off does not roll back; that is a
 * separate call. Save states hold only the used part of each buffer and load only when the current
 * sizes match.
 */
#include "core/mem/regions.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/hooks/mod_hooks.h"
#include "core/hooks/render_pass_hooks.h"
#include "core/mem/bus.h"
#include "core/dma/dma.h"
#include "core/cpu/timing/icache.h"
#include "core/mem/io.h"
#include "core/time/irq.h"
#include "core/mem/track/journal.h"
#include "core/neighbours.h"

namespace {
constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kExpPages = kExpCapacity / kPageSize;          // ids 0-255
constexpr uint32_t kTotalPages = kExpPages + kHighCapacity / kPageSize;  // 2304

alignas(64) uint8_t exp_buffer[kExpCapacity];
alignas(64) uint8_t high_buffer[kHighCapacity];

// Each record is a separate heap block, so growing undo_log moves pointers and not page copies.
struct PageUndoRecord {
    uint8_t* page;
    uint32_t id;
    uint8_t bytes[kPageSize];
};
std::vector<PageUndoRecord*> undo_log;
// One bit per page id, set while undo_log holds a copy of that page.
uint32_t saved_bitmap[kTotalPages / 32];
uint64_t pages_saved_total = 0;
uint64_t resim_class_counts[6];

// Offset 0 is both the failure value and a valid first allocation, so callers detect failure by
// region_size staying unchanged. Size 0 is refused, which makes every success grow it.
uint32_t alloc(uint32_t& region_size, uint32_t capacity, uint8_t* buffer, uint32_t size,
               uint32_t alignment) {
    if (size == 0 || alignment > 4096) return 0;
    if (alignment != 0 && (alignment & (alignment - 1)) != 0) return 0;
    uint64_t offset = region_size;
    // Rounds up to the alignment: with region_size 10 and alignment 16 the offset is 16, and a
    // size of 4 leaves region_size at 20. The 64-bit sum cannot wrap.
    if (alignment) offset = (offset + alignment - 1) & ~static_cast<uint64_t>(alignment - 1);
    if (offset > capacity || capacity - offset < size) return 0;
    std::memset(buffer + offset, 0, size);
    region_size = static_cast<uint32_t>(offset + size);
    return static_cast<uint32_t>(offset);
}

// Saves a page once per pass; false when the log cannot grow.
bool save_page(uint32_t id) {
    // A page already logged keeps its first copy; a later one would contain the pass's own stores
    // and spoil the rollback.
    if (saved_bitmap[id >> 5] & (1u << (id & 31))) return true;
    uint8_t* page = id < kExpPages ? exp_buffer + id * kPageSize
                                   : high_buffer + (id - kExpPages) * kPageSize;
    auto* rec = new (std::nothrow) PageUndoRecord;
    if (!rec) return false;
    try {
        // Growth happens before the bitmap or the total changes, so running out of memory leaves
        // both as they were.
        if (undo_log.size() == undo_log.capacity()) undo_log.reserve(undo_log.empty() ? 64 : undo_log.capacity() * 2);
        undo_log.push_back(rec);
    } catch (const std::bad_alloc&) {
        delete rec;
        return false;
    }
    rec->page = page;
    rec->id = id;
    std::memcpy(rec->bytes, page, kPageSize);
    saved_bitmap[id >> 5] |= 1u << (id & 31);
    ++pages_saved_total;
    return true;
}

// The length must be at least 1. Offset 4094 with length 4 covers pages 0 and 1. On failure the
// pages already saved stay logged, which only makes the rollback restore them too.
bool save_pages(uint32_t first_id, uint32_t region_offset, uint32_t length) {
    uint32_t first = region_offset / kPageSize;
    uint32_t last = (region_offset + length - 1) / kPageSize;
    for (uint32_t p = first; p <= last; ++p)
        if (!save_page(first_id + p)) return false;
    return true;
}

// Bits 23 to 28 must equal 1, which selects physical 0x800000 to 0xFFFFFF whatever the top three
// bits are. Comparing length with the space left avoids an overflowing sum.
bool high_range_ok(uint32_t a, uint32_t length) {
    if (length == 0 || ((a >> 23) & 0x3F) != 1 || high_size > kHighCapacity) return false;
    uint32_t off = (a & 0xFFFFFF) - 0x800000;
    return off < high_size && length <= high_size - off;
}

void put_le32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
uint32_t get_le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
}  // namespace

uint8_t* exp_region = exp_buffer;
uint8_t* high_region = high_buffer;
uint32_t exp_size = 0;
uint32_t high_size = 0;
bool resim_mode = false;
DmaHoldWindow dma_hold_windows[2];
uint64_t dma_host_draw_nodes = 0;
uint64_t dma_host_draw_words = 0;

uint32_t bus_alloc_exp1(uint32_t size, uint32_t alignment) {
    uint32_t before = exp_size;
    uint32_t off = alloc(exp_size, kExpCapacity, exp_buffer, size, alignment);
    // An unchanged size means failure, since a first allocation also has offset 0.
    if (exp_size == before) return 0;
    return kExpBase | off;
}

uint32_t bus_alloc_high(uint32_t size, uint32_t alignment) {
    uint32_t before = high_size;
    uint32_t off = alloc(high_size, kHighCapacity, high_buffer, size, alignment);
    if (high_size == before) return 0;
    return kHighBase + off;
}

DmaAddress bus_dma_address_resolve(uint32_t a) {
    // The test for at least 4 bytes keeps high_size - 4 from wrapping below zero.
    if (high_size <= kHighCapacity && (a & 0xFF800000u) != 0 && high_size >= 4) {
        uint32_t off = (a & 0xFFFFFC) - 0x800000;
        // The whole word must lie in the used part: 0x80800006 gives 0x800004 once high_size is 8
        // or more. Anything else falls through to main RAM, wrapped by ram_mask.
        if ((a & 0xFFFFFC) >= 0x800000 && off <= high_size - 4) return {a & 0xFFFFFC, false};
    }
    return {a & ram_mask & 0x7FFFFC, true};
}

uint32_t bus_dma_word_address(uint32_t a) { return bus_dma_address_resolve(a).offset; }

bool bus_extra_range_valid(uint32_t a, uint32_t length) { return high_range_ok(a, length); }

uint8_t* bus_extra_high_ptr(uint32_t a, uint32_t length) {
    if (!high_range_ok(a, length)) return nullptr;
    return high_buffer + ((a & 0xFFFFFF) - 0x800000);
}

bool bus_extra_high_write(uint32_t a, const void* source, uint32_t length) {
    if (guest_mod_read_hooks_active() || a > 0xBFFFFFFFu || !source || length == 0) return false;
    if (!high_range_ok(a, length)) return false;
    uint32_t off = (a & 0xFFFFFF) - 0x800000;
    // Pages are saved before the copy, so a full log refuses the write with memory untouched.
    if (resim_mode && !save_pages(kExpPages, off, length)) return false;
    std::memcpy(high_buffer + off, source, length);
    return true;
}

uint32_t bus_extra_state_size() {
    if (exp_size == 0 && high_size == 0) return 0;
    return 16 + exp_size + high_size;
}

// Covers the two sizes only, so it stays the same when contents change; bus_extra_hash covers the
// bytes.
uint32_t bus_extra_state_hash() {
    if (exp_size == 0 && high_size == 0) return 0;
    return high_size ^ (exp_size * 16777619u) ^ 0x4D4F4402u;
}

// The blob must have room for bus_extra_state_size() bytes: four little-endian words, then the
// used expansion bytes, then the used high bytes.
void bus_extra_state_save(uint8_t* blob) {
    if (!blob || bus_extra_state_size() == 0) return;
    put_le32(blob, 1);
    put_le32(blob + 4, 0x00800000);
    put_le32(blob + 8, exp_size);
    put_le32(blob + 12, high_size);
    std::memcpy(blob + 16, exp_buffer, exp_size);
    std::memcpy(blob + 16 + exp_size, high_buffer, high_size);
}

bool bus_extra_state_check(const uint8_t* blob, size_t length) {
    // With nothing allocated the expected size is 0, so the minimum length stops an empty blob
    // from matching and its header from being read.
    if (!blob || length <= 15 || length != bus_extra_state_size()) return false;
    return get_le32(blob) == 1 && get_le32(blob + 4) == 0x00800000 &&
           get_le32(blob + 8) == exp_size && get_le32(blob + 12) == high_size;
}

bool bus_extra_state_load(const uint8_t* blob, size_t length) {
    if (!bus_extra_state_check(blob, length)) return false;
    // Both regions are logged before either is overwritten, so a failure cannot leave a
    // half-loaded state.
    if (resim_mode) {
        if (exp_size && !save_pages(0, 0, exp_size)) return false;
        if (high_size && !save_pages(kExpPages, 0, high_size)) return false;
    }
    std::memcpy(exp_buffer, blob + 16, exp_size);
    std::memcpy(high_buffer, blob + 16 + exp_size, high_size);
    return true;
}

uint64_t bus_extra_hash() {
    uint64_t h = 0x14650FB0739D0383ull;
    for (uint32_t i = 0; i < exp_size; ++i) h = (h ^ exp_buffer[i]) * 0x100000001B3ull;
    for (uint32_t i = 0; i < high_size; ++i) h = (h ^ high_buffer[i]) * 0x100000001B3ull;
    return h;
}

bool bus_extra_reset(bool do_it) {
    if (!do_it) return true;
    if (resim_mode) return false;
    // Rolling back first empties the log; done after the zero fill, it would bring old bytes back.
    bus_page_undo_rollback();
    std::memset(saved_bitmap, 0, sizeof saved_bitmap);
    bus_zero_fill(exp_buffer, sizeof exp_buffer);
    bus_zero_fill(high_buffer, sizeof high_buffer);
    exp_size = 0;
    high_size = 0;
    pages_saved_total = 0;
    return true;
}

bool bus_extra_reset_now() { return bus_extra_reset(true); }

void bus_set_resim_mode(bool on) {
    resim_mode = on;
    bus_watch_set(kBusWatchResim, on);
}

void bus_page_undo_rollback() {
    for (size_t i = undo_log.size(); i-- > 0;) {
        PageUndoRecord* rec = undo_log[i];
        std::memcpy(rec->page, rec->bytes, kPageSize);
        // Clearing the bit lets the next pass save this page afresh.
        saved_bitmap[rec->id >> 5] &= ~(1u << (rec->id & 31));
        delete rec;
    }
    undo_log.clear();
}

uint32_t bus_page_undo_count() { return static_cast<uint32_t>(undo_log.size()); }
uint64_t bus_page_undo_total() { return pages_saved_total; }

void bus_resim_store(uint32_t a, uint32_t value, uint32_t width) {
    if (a <= 0xBFFFFFFFu) {
        uint32_t phys = a & 0x1FFFFFFF;
        if (phys >= ram_size && phys > 0x7FFFFF) {
            uint8_t* dst = nullptr;
            if (phys >= 0x800000 && phys < 0x1000000 && phys - 0x800000 < high_size &&
                width <= high_size - (phys - 0x800000)) {
                // If the page cannot be saved the store is dropped, because it could not be
                // undone.
                if (!save_pages(kExpPages, phys - 0x800000, width)) return;
                dst = high_buffer + (phys - 0x800000);
            } else if (phys >= 0x1F000000 && phys - 0x1F000000 < exp_size &&
                       width <= exp_size - (phys - 0x1F000000)) {
                if (!save_pages(0, phys - 0x1F000000, width)) return;
                dst = exp_buffer + (phys - 0x1F000000);
            }
            if (dst) {
                for (uint32_t i = 0; i < width; ++i) dst[i] = static_cast<uint8_t>(value >> (8 * i));
                return;
            }
        }
    }
    RenderPassSandbox sb{bus_ram_base(), ram_size, bus_scratchpad_base(), kScratchpadSize, false,
                         io_write_by_width};
    // Cache-isolated stores are handled here only when both depth counters are zero.
    if ((irq_read_sr() & 0x10000u) && dma_active_depth == 0 && host_write_depth == 0) {
        sb.isolated = true;
        if (journal_recording()) journal_note_device_access();
        icache_isolated_write(cache_control, a, value);
        if ((cache_control & 0x81u) == 0x80u) {
            uint8_t* sp = bus_scratchpad_base();
            // The address wraps within 1 KiB: a 4-byte store at 0x3FE fills 0x3FE, 0x3FF, 0 and 1.
            for (uint32_t i = 0; i < width; ++i) sp[(a + i) & 0x3FF] = static_cast<uint8_t>(value >> (8 * i));
        }
    }
    int32_t cls = render_pass_store(&sb, a, value, width);
    if (cls >= 0 && cls < 6) ++resim_class_counts[cls];
}

uint64_t bus_resim_class_count(uint32_t cls) { return cls < 6 ? resim_class_counts[cls] : 0; }

bool bus_dma_hold_window_set(uint32_t slot, uint32_t a, uint32_t length) {
    if (guest_mod_read_hooks_active() || slot > 1 || a > 0xBFFFFFFFu) return false;
    // Length 0 switches the slot off, before the alignment and range checks.
    if (length == 0) {
        dma_hold_windows[slot] = {};
        return true;
    }
    if ((a & 3) || (length & 3) || !high_range_ok(a, length)) return false;
    // The offset keeps its 0x800000 base: 0x80800100 is stored as 0x800100, with ptr at
    // high_buffer + 0x100.
    dma_hold_windows[slot] = {a & 0xFFFFFF, length, high_buffer + ((a & 0xFFFFFF) - 0x800000)};
    return true;
}

void bus_dma_hold_stats(uint64_t* nodes, uint64_t* words) {
    if (nodes) *nodes = dma_host_draw_nodes;
    if (words) *words = dma_host_draw_words;
}
