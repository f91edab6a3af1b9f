// The unknown-dispatch ring: every jump target that had no translated code,
// with a per-address index of how often each physical address was missed.
// Written by the dispatcher's fail-fast path on the emulation thread.
#include <cstring>

#include "debug/diag.h"
#include "debug/neighbours.h"
#include "debug/reports/safe_text.h"

namespace {

UnknownDispatchEntry ring[kUnknownDispatchRing];
// The sequence number of the next entry; its low bits, taken with the ring's mask, pick the slot.
uint64_t total = 0;
UnknownDispatchSlot index_slots[kUnknownDispatchSlots];
uint32_t distinct = 0;

}  // namespace

void dbg_unknown_dispatch_index_add(uint32_t phys) {
    if (phys == 0) return;  // 0 marks a free slot
    for (uint32_t i = 0; i < kUnknownDispatchSlots / 2; ++i) {
        for (uint32_t k = 0; k < 2; ++k) {
            // Probing starts at the word number and moves on in pairs of neighbouring slots: phys
            // 0x10 tries slots 4 and 5, then 6 and 7, wrapping at the end of the table. The two
            // loops together visit each slot once, so with a full table a new address is left
            // uncounted while known ones still count.
            UnknownDispatchSlot& s = index_slots[((phys / 4) + 2 * i + k) & (kUnknownDispatchSlots - 1)];
            if (s.phys == phys) {
                ++s.count;
                return;
            }
            // A free slot proves the address is absent, because slots are only ever freed by
            // clearing the whole table. Freeing a single slot would break the search for addresses
            // placed beyond it.
            if (s.phys == 0) {
                s = {phys, 1};
                ++distinct;
                return;
            }
        }
    }
}

void dbg_unknown_dispatch_record(uint32_t target, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1) {
    ring[total & (kUnknownDispatchRing - 1)] = {total, target, phys, ra, a0, a1,
                                                static_cast<uint32_t>(host_frame_counter())};
    ++total;
    dbg_unknown_dispatch_index_add(phys);
}

uint64_t dbg_unknown_dispatch_total() { return total; }
// The ring's contents stay in memory, but with total at 0 the report and the index rebuild no
// longer reach them.
void dbg_unknown_dispatch_clear() {
    total = 0;
    std::memset(index_slots, 0, sizeof index_slots);
    distinct = 0;
}
// Does no range check: an index outside the entries still held returns whatever occupies that
// slot.
UnknownDispatchEntry dbg_unknown_dispatch_entry(uint64_t index) { return ring[index & (kUnknownDispatchRing - 1)]; }
UnknownDispatchSlot* dbg_unknown_dispatch_index(uint32_t* unique) {
    if (unique) *unique = distinct;
    return index_slots;
}

// Counts again from the entries the ring still holds, so misses already overwritten drop out of
// the per-address counts.
void dbg_unknown_dispatch_index_rebuild() {
    std::memset(index_slots, 0, sizeof index_slots);
    distinct = 0;
    const uint64_t n = total < kUnknownDispatchRing ? total : kUnknownDispatchRing;
    for (uint64_t seq = total - n; seq < total; ++seq) dbg_unknown_dispatch_index_add(ring[seq & (kUnknownDispatchRing - 1)].phys);
}

void run_report_unknown_dispatch_text(SafeText& t) {
    // With a total of 120 this writes sequence numbers 70 to 119, oldest first; with none it
    // writes an empty array.
    const uint64_t count = total < 50 ? total : 50;
    t.str("  \"unknown_dispatch_tail\": {\n    \"total\": ").u64(total).str(",\n    \"count\": ").u64(count);
    t.str(",\n    \"entries\": [");
    for (uint64_t seq = total - count; seq < total; ++seq) {
        const UnknownDispatchEntry& e = ring[seq & (kUnknownDispatchRing - 1)];
        if (seq != total - count) t.chr(',');
        t.str("{\"seq\":").u64(e.seq).str(",\"addr\":").qhex32(e.target).str(",\"phys\":").qhex32(e.phys);
        t.str(",\"ra\":").qhex32(e.ra).str(",\"a0\":").qhex32(e.a0).str(",\"a1\":").qhex32(e.a1);
        t.str(",\"frame\":").u64(e.frame).chr('}');
    }
    // The trailing comma means this is one member of a larger JSON object, and the caller must
    // write another member after it.
    t.str("]\n  },\n");
}
