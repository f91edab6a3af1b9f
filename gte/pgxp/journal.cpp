// Render-pass journals: a render pass re-runs a guest frame and must leave
// the PGXP store as it found it. While a journal is open, each memory record
// and each screen-grid cell is saved once before its first change; restoring
// puts them back in reverse order. Anything the journal could not follow
// (no room, a generation wrap, a moved array) ends in a full reset instead.
#include <cstdlib>
#include <cstring>

#include "gte/nclip.h"
#include "gte/pgxp/pgxp_internal.h"

namespace {

// One bit per memory record, followed by the 256 scratchpad records.
constexpr uint32_t kRecordBits = kPgxpMemRecords + 256;
constexpr uint32_t kCellBits = uint32_t(kPgxpGridSide) * kPgxpGridSide;

struct RecordEntry {
    PgxpShadow* record;
    // Kept so that the restore can clear this record's bit without working out its index again.
    uint32_t bit;
    PgxpShadow old;
};

struct CellEntry {
    PgxpGridCell* cell;
    PgxpGridCell old;
};

// A list that grows by doubling; a failed growth reports false.
template <typename T>
struct GrowList {
    T* items = nullptr;
    size_t count = 0, capacity = 0;
    bool push(const T& v, size_t first)
    {
        if (count == capacity) {
            const size_t next = capacity ? capacity * 2 : first;
            // If realloc fails the old block stays valid, so the entries saved so far can still be
            // put back. The block is kept between journals, which only set count to 0. T must be
            // trivially copyable.
            T* grown = static_cast<T*>(std::realloc(items, next * sizeof(T)));
            if (!grown) return false;
            items = grown;
            capacity = next;
        }
        items[count++] = v;
        return true;
    }
};

// Returns the bit's former state, so that only the first write to a record or cell saves it. A
// second save would store a value changed since the begin.
bool test_and_set(uint64_t* bits, uint32_t i)
{
    const uint64_t m = uint64_t(1) << (i & 63);
    const bool was = bits[i >> 6] & m;
    bits[i >> 6] |= m;
    return was;
}

void clear_bit(uint64_t* bits, uint32_t i) { bits[i >> 6] &= ~(uint64_t(1) << (i & 63)); }

struct RecordJournal {
    int depth = 0;
    bool overflowed = false;
    uint64_t* bitmap = nullptr;
    GrowList<RecordEntry> entries;
    PgxpShadow* mem = nullptr;
    PgxpShadow cpu[34], gte_data[32], gte_ctrl[32];
    PgxpPrecise cpu_p[34], gte_data_p[32], gte_ctrl_p[32];
    uint32_t generation = 0;
    int suspend_depth = 0;
    bool deferred = false;
};

struct CellJournal {
    int depth = 0;
    bool overflowed = false;
    uint64_t* bitmap = nullptr;
    GrowList<CellEntry> entries;
    PgxpGridCell* grid = nullptr;
    uint32_t generation = 0;
    int suspend_depth = 0;
    bool deferred = false;
};

RecordJournal rj;
CellJournal cj;

void record_begin()
{
    // A nested begin only raises the depth; the state saved by the outermost one stands.
    if (rj.depth++ > 0) return;
    if (!rj.bitmap) rj.bitmap = static_cast<uint64_t*>(std::calloc(kRecordBits / 64, sizeof(uint64_t)));
    // Without a bitmap the journal counts as overflowed from the start: writes go through unsaved
    // and the restore ends in a reset.
    rj.overflowed = rj.bitmap == nullptr;
    rj.entries.count = 0;
    rj.mem = pgxp.mem;
    // The register records are few, so they are copied whole instead of being tracked write by
    // write.
    std::memcpy(rj.cpu, pgxp.cpu, sizeof rj.cpu);
    std::memcpy(rj.gte_data, pgxp.gte_data, sizeof rj.gte_data);
    std::memcpy(rj.gte_ctrl, pgxp.gte_ctrl, sizeof rj.gte_ctrl);
    std::memcpy(rj.cpu_p, pgxp.cpu_p, sizeof rj.cpu_p);
    std::memcpy(rj.gte_data_p, pgxp.gte_data_p, sizeof rj.gte_data_p);
    std::memcpy(rj.gte_ctrl_p, pgxp.gte_ctrl_p, sizeof rj.gte_ctrl_p);
    rj.generation = pgxp.generation;
    rj.suspend_depth = pgxp.suspend_depth;
    rj.deferred = pgxp.deferred_reset;
}

void record_restore()
{
    // A restore without a begin does nothing, and an inner one only lowers the depth.
    if (rj.depth == 0 || --rj.depth > 0) return;
    for (size_t i = rj.entries.count; i-- > 0;) {
        const RecordEntry& e = rj.entries.items[i];
        *e.record = e.old;
        // Clearing just the bits that were set leaves the bitmap empty for the next journal
        // without sweeping all of it.
        clear_bit(rj.bitmap, e.bit);
    }
    rj.entries.count = 0;
    std::memcpy(pgxp.cpu, rj.cpu, sizeof rj.cpu);
    std::memcpy(pgxp.gte_data, rj.gte_data, sizeof rj.gte_data);
    std::memcpy(pgxp.gte_ctrl, rj.gte_ctrl, sizeof rj.gte_ctrl);
    std::memcpy(pgxp.cpu_p, rj.cpu_p, sizeof rj.cpu_p);
    std::memcpy(pgxp.gte_data_p, rj.gte_data_p, sizeof rj.gte_data_p);
    std::memcpy(pgxp.gte_ctrl_p, rj.gte_ctrl_p, sizeof rj.gte_ctrl_p);
    // The saved records carry generations from before the pass, so the counter has to go back with
    // them or they would no longer be current.
    pgxp.generation = rj.generation;
    pgxp.suspend_depth = rj.suspend_depth;
    pgxp.deferred_reset = rj.deferred;
    pgxp_refresh_live();
    // The reset comes last, after the counters and depths are back, because the copies above would
    // otherwise overwrite its work.
    if (rj.overflowed || rj.mem != pgxp.mem) {
        rj.overflowed = false;
        pgxp_reset();
    }
}

void cell_begin()
{
    if (cj.depth++ > 0) return;
    cj.overflowed = false;
    // With no grid there is nothing to save. A grid that appears later differs from cj.grid, which
    // pgxp_journal_cell treats as an overflow.
    if (pgxp.grid && !cj.bitmap) {
        cj.bitmap = static_cast<uint64_t*>(std::calloc(kCellBits / 64, sizeof(uint64_t)));
        cj.overflowed = cj.bitmap == nullptr;
    }
    cj.entries.count = 0;
    cj.generation = pgxp.grid_generation;
    cj.grid = pgxp.grid;
    cj.suspend_depth = pgxp.grid_depth;
    cj.deferred = pgxp.grid_deferred;
}

void cell_restore()
{
    if (cj.depth == 0 || --cj.depth > 0) return;
    for (size_t i = cj.entries.count; i-- > 0;) {
        const CellEntry& e = cj.entries.items[i];
        *e.cell = e.old;
        clear_bit(cj.bitmap, uint32_t(e.cell - cj.grid));
    }
    cj.entries.count = 0;
    pgxp.grid_depth = cj.suspend_depth;
    pgxp.grid_deferred = cj.deferred;
    // A counter below its starting value has wrapped, so going back to the old generation could
    // make unrelated cells look current.
    if (!cj.overflowed && cj.grid == pgxp.grid && pgxp.grid_generation >= cj.generation) {
        pgxp.grid_generation = cj.generation;
        return;
    }
    cj.overflowed = false;
    nclip_memos_clear();
    // A new generation retires the whole grid. If the counter wraps to 0 the cells are wiped as
    // well, so restarting at 1 cannot revive old ones.
    if (++pgxp.grid_generation == 0) {
        if (pgxp.grid) std::memset(pgxp.grid, 0, sizeof(PgxpGridCell) * kCellBits);
        pgxp.grid_generation = 1;
    }
}

}  // namespace

void pgxp_checkpoint_begin()
{
    record_begin();
    cell_begin();
}

void pgxp_checkpoint_restore()
{
    // The grid goes first, the reverse of the begin, so a reset inside record_restore is the final
    // step.
    cell_restore();
    record_restore();
}

// Outside a journal the flag keeps its value.
void pgxp_journal_overflow() { rj.overflowed = rj.depth > 0 || rj.overflowed; }

// Call this before changing a record, since the copy is taken here. After an overflow the record
// is still returned and may be written; the price is a reset at the restore.
PgxpShadow* pgxp_record_for_write(uint32_t address)
{
    PgxpShadow* r = pgxp_record_for_address(address);
    if (!r || rj.depth == 0 || rj.overflowed) return r;
    if (rj.mem != pgxp.mem) {
        rj.overflowed = true;
        return r;
    }
    // Scratchpad record 3 gets bit 0x440003, past the memory records.
    const uint32_t bit = r >= pgxp.scratch && r < pgxp.scratch + 256 ? kPgxpMemRecords + uint32_t(r - pgxp.scratch)
                                                                    : uint32_t(r - pgxp.mem);
    if (!test_and_set(rj.bitmap, bit) && !rj.entries.push(RecordEntry{r, bit, *r}, 0x10000)) {
        // No entry exists to clear this bit at the restore, so it must be cleared now or a later
        // journal would skip the record.
        clear_bit(rj.bitmap, bit);
        rj.overflowed = true;
    }
    return r;
}

// Like pgxp_record_for_write, this must run before the cell changes.
void pgxp_journal_cell(PgxpGridCell* cell)
{
    if (cj.depth == 0 || cj.overflowed || !cj.bitmap || cell == nullptr || pgxp.grid != cj.grid) {
        if (cj.depth > 0 && pgxp.grid != cj.grid) cj.overflowed = true;
        return;
    }
    const uint32_t bit = uint32_t(cell - pgxp.grid);
    if (!test_and_set(cj.bitmap, bit) && !cj.entries.push(CellEntry{cell, *cell}, 0x4000)) {
        clear_bit(cj.bitmap, bit);
        cj.overflowed = true;
    }
}

bool pgxp_journal_active() { return rj.depth > 0; }
