// PGXP store: the records beside guest memory and the CPU and GTE
// registers, their validity (generation + value), suspension while native
// code runs, and the screen-position grid.
//
// The big arrays are allocated only when tracking is first switched on: 0x440000
// memory records (about 153 MiB of address space, touched pages only) and, for
// the grid, 2048 x 2048 cells (64 MiB). A reset only advances the generation.
#include <cstdlib>
#include <cstring>

#include "gpu/neighbours.h"
#include "gte/neighbours.h"
#include "gte/nclip.h"
#include "gte/pgxp/pgxp_internal.h"

// Owns the tracking state and decides when its records may be believed. Records carry the
// generation they were written in, so a reset is one increment and the arrays are cleared only
// when the counter wraps. Suspensions nest; while one is open, tracking is not live and a reset is
// remembered until the last one closes. The screen grid follows the same scheme with its own
// generation and depth, and suspending it suspends tracking too. Arrays are allocated on demand
// and kept when a feature is switched off.
PgxpState pgxp;
// Set together with pgxp.live by set_live, and null whenever tracking is not live.
const PgxpCpuHooks* pgxp_tc_hooks = nullptr;

namespace {

bool recording_flag = false;

// Zeroed records have generation 0, which pgxp_current rejects, so clearing the memory also
// invalidates it.
void zero_records()
{
    if (pgxp.mem) std::memset(pgxp.mem, 0, sizeof(PgxpShadow) * kPgxpMemRecords);
    std::memset(pgxp.scratch, 0, sizeof pgxp.scratch);
    std::memset(pgxp.cpu, 0, sizeof pgxp.cpu);
    std::memset(pgxp.cpu_p, 0, sizeof pgxp.cpu_p);
    std::memset(pgxp.gte_data, 0, sizeof pgxp.gte_data);
    std::memset(pgxp.gte_ctrl, 0, sizeof pgxp.gte_ctrl);
    std::memset(pgxp.gte_data_p, 0, sizeof pgxp.gte_data_p);
    std::memset(pgxp.gte_ctrl_p, 0, sizeof pgxp.gte_ctrl_p);
}

void run_reset()
{
    // After 0xFFFFFFFF the counter reaches 0, the mark for "never current". Numbering restarts at
    // 1, so records left from the first generation 1 would look current again unless all are
    // zeroed. The journal is told before the contents are lost.
    if (++pgxp.generation == 0) {
        pgxp_journal_overflow();
        zero_records();
        pgxp.generation = 1;
    }
}

void set_live(bool live)
{
    pgxp.live = live;
    pgxp_tc_hooks = live ? &pgxp_cpu_hooks : nullptr;
}

void refresh_live() { set_live(pgxp.enabled && pgxp.suspend_depth == 0); }

}  // namespace

void pgxp_refresh_live() { refresh_live(); }

namespace {

}  // namespace

// ---- switches ----

int pgxp_set_enabled(int on)
{
    // Allocates what is missing, then applies the switch. A missing store ring is tolerated,
    // because pgxp_ring_append checks for it, but without the memory records tracking stays off.
    const bool want = on != 0;
    bool allocated = false;
    if (want && !pgxp.ring) {
        pgxp.ring = static_cast<PgxpStoreRingEntry*>(std::calloc(kPgxpStoreRingSize, sizeof(PgxpStoreRingEntry)));
        allocated = pgxp.ring != nullptr;
    }
    bool effective = want;
    if (want && !pgxp.mem) {
        pgxp.mem = static_cast<PgxpShadow*>(std::calloc(kPgxpMemRecords, sizeof(PgxpShadow)));
        if (pgxp.mem)
            allocated = true;
        else
            effective = false;  // no room: tracking stays off
    }
    // Repeating the current setting keeps the existing records. A real change, or a fresh
    // allocation, goes on to the reset below.
    if (effective == pgxp.enabled && !allocated) return pgxp.mem != nullptr;
    pgxp.enabled = effective;
    // Records go stale on switching off as well as on, so values from before a pause are not taken
    // as current afterwards. Inside a suspension this reset is deferred.
    pgxp_reset();
    refresh_live();
    return pgxp.live;
}

bool pgxp_enabled() { return pgxp.enabled; }
bool pgxp_live() { return pgxp.live; }
void pgxp_set_cpu_mode(int on) { pgxp.cpu_mode = on != 0; }
bool pgxp_cpu_mode() { return pgxp.cpu_mode; }

void pgxp_set_texture(int on)
{
    if (pgxp.texture == (on != 0)) return;
    pgxp.texture = on != 0;
    pgxp_reset();
}

bool pgxp_texture() { return pgxp.texture; }
void pgxp_set_tolerance(float t) { pgxp.tolerance = t; }
float pgxp_tolerance() { return pgxp.tolerance; }
void pgxp_set_position_fallback(int on) { pgxp.position_fallback = on != 0; }
bool pgxp_position_fallback() { return pgxp.position_fallback; }
void pgxp_set_preserve_projection(int on) { pgxp.preserve_projection = on != 0; }
bool pgxp_preserve_projection() { return pgxp.preserve_projection; }
void pgxp_set_culling(int on) { pgxp.culling = on != 0; }
bool pgxp_culling() { return pgxp.culling; }
uint32_t pgxp_generation() { return pgxp.generation; }
// Sets the counter directly, without a reset or wrap handling. Records stamped with the given
// number become current again, and 0 would make none current.
void pgxp_set_generation(uint32_t generation) { pgxp.generation = generation; }

uint64_t pgxp_allocated_bytes()
{
    uint64_t n = 0;
    if (pgxp.mem) n += uint64_t(kPgxpMemRecords) * sizeof(PgxpShadow);
    if (pgxp.ring) n += uint64_t(kPgxpStoreRingSize) * sizeof(PgxpStoreRingEntry);
    if (pgxp.grid) n += uint64_t(kPgxpGridSide) * kPgxpGridSide * sizeof(PgxpGridCell);
    return n;
}

// ---- reset and suspension ----

void pgxp_reset()
{
    // However many resets arrive during a suspension, a single one runs when it ends.
    if (pgxp.suspend_depth > 0) {
        pgxp.deferred_reset = true;
        return;
    }
    run_reset();
}

void pgxp_suspend_enter()
{
    ++pgxp.suspend_depth;
    set_live(false);
}

void pgxp_suspend_leave()
{
    // A leave without a matching enter is ignored, which keeps the depth from going negative.
    if (pgxp.suspend_depth == 0) return;
    if (--pgxp.suspend_depth == 0) {
        // The pending reset runs before tracking goes live again, so the hooks do not start on
        // records from before it.
        if (pgxp.deferred_reset) {
            pgxp.deferred_reset = false;
            run_reset();
        }
        refresh_live();
    }
}

int pgxp_suspend_depth() { return pgxp.suspend_depth; }

bool pgxp_begin_native()
{
    // A nested call returns false and adds no suspension. That caller must not call
    // pgxp_end_deferred, which would end the outer section.
    if (pgxp.native) return false;
    pgxp.native = true;
    pgxp_suspend_enter();
    return true;
}

void pgxp_end_deferred()
{
    if (!pgxp.native) return;
    pgxp_suspend_leave();
    pgxp.native = false;
}

bool pgxp_native_suspended() { return pgxp.native; }

// ---- records of guest memory ----

PgxpShadow* pgxp_record_for_address(uint32_t address)
{
    // The mask drops the top three address bits, so 0x1F800010 and 0x9F800010 both give scratch
    // record 4. This comes before the null check because the scratch records are part of the state
    // and need no allocation.
    if ((address & 0x1FFFFC00u) == 0x1F800000u) return &pgxp.scratch[(address >> 2) & 0xFF];
    if (!pgxp.mem) return nullptr;
    const uint32_t p = address & 0x1FFFFFFFu;
    // Memory records are laid out in three runs, one per word: RAM from 0, the range from 0x800000
    // at 0x200000, and the range from 0x1F000000 at 0x400000. Address 0x1F000008 gives record
    // 0x400002. Byte addresses within one word share a record.
    if (p < 0x800000u) return pgxp.mem + ((p & ram_mask) >> 2);
    if (p < 0x1000000u) return pgxp.mem + 0x200000u + ((p - 0x800000u) >> 2);
    if (p >= 0x1F000000u && p < 0x1F100000u) return pgxp.mem + 0x400000u + ((p - 0x1F000000u) >> 2);
    return nullptr;
}

void pgxp_forget_word(uint32_t address)
{
    if (!pgxp.live) return;
    // Generation 0 is never current, so later readers treat the word as unknown without the other
    // fields being cleared.
    if (PgxpShadow* r = pgxp_record_for_write(address)) r->generation = 0;
}

// ---- a GPU feature that needs tracking for a while ----

bool pgxp_force_on(int)
{
    pgxp.forced_was_enabled = pgxp.enabled;
    pgxp.forced_cpu_mode = pgxp.cpu_mode;
    if (!pgxp_set_enabled(1) || !pgxp.enabled) {
        pgxp.cpu_mode = pgxp.forced_cpu_mode;
        return false;
    }
    pgxp.forced = true;
    pgxp.cpu_mode = true;
    return true;
}

void pgxp_force_off(int)
{
    // Does nothing without a successful pgxp_force_on. Tracking is switched off only if it was off
    // before, while CPU mode goes back to its saved value either way.
    if (!pgxp.forced) return;
    pgxp.forced = false;
    pgxp.cpu_mode = pgxp.forced_cpu_mode;
    if (!pgxp.forced_was_enabled) pgxp_set_enabled(0);
}

// ---- render-pass journal of the GPU ----

int pgxp_journal_begin(PgxpJournal* j)
{
    if (!j || j->open) return 0;
    const bool was_on = pgxp.enabled;
    if (!was_on && (!pgxp_set_enabled(1) || !pgxp.enabled)) {
        // Tracking that could not go live (suspended, or no room) is left
        // off as it was.
        pgxp_set_enabled(0);
        return 0;
    }
    // The journal remembers both earlier states so that its end can put them back. Nested journals
    // must therefore close in reverse order.
    j->tracking_was_on = was_on;
    j->recording_was_on = recording_flag;
    recording_flag = true;
    j->open = 1;
    return 1;
}

void pgxp_journal_end(PgxpJournal* j)
{
    if (!j || !j->open) return;
    recording_flag = j->recording_was_on != 0;
    if (!j->tracking_was_on) pgxp_set_enabled(0);
    j->open = 0;
}

bool pgxp_recording() { return recording_flag; }

int pgxp_classify_vertex(uint32_t address, uint32_t word, int x, int y)
{
    return pgxp_vertex_available(address, word, x, y);
}

// ---- screen-position grid ----

void pgxp_reset_grid()
{
    if (pgxp.grid_depth > 0) {
        pgxp.grid_deferred = true;
        return;
    }
    // The NCLIP memos are dropped together with the grid generation. Neither happens while the
    // reset is deferred.
    nclip_memos_clear();
    if (++pgxp.grid_generation == 0) {
        if (pgxp.grid) std::memset(pgxp.grid, 0, sizeof(PgxpGridCell) * kPgxpGridSide * kPgxpGridSide);
        pgxp.grid_generation = 1;
    }
}

void pgxp_set_tri_ring(int on)
{
    pgxp.grid_on = on != 0;
    pgxp.grid_total = pgxp.grid_hits = pgxp.grid_stale = pgxp.grid_conflicts = 0;
    // A failed allocation turns the switch back off before tracking is re-evaluated below.
    if (pgxp.grid_on && !pgxp.grid) {
        pgxp.grid = static_cast<PgxpGridCell*>(
            std::calloc(size_t(kPgxpGridSide) * kPgxpGridSide, sizeof(PgxpGridCell)));
        if (!pgxp.grid) pgxp.grid_on = false;
    }
    // The reset is immediate even while the grid is suspended.
    const int depth = pgxp.grid_depth;
    // Depth 0 makes pgxp_reset_grid run instead of deferring; the real depth is restored right
    // after it.
    pgxp.grid_depth = 0;
    pgxp_reset_grid();
    pgxp.grid_depth = depth;
    ws_pgxp_reevaluate();
}

// Answers from the grid switch, not from pgxp.texture, which pgxp_texture returns.
bool pgxp_texture_correction() { return pgxp.grid_on; }
int pgxp_geometry_correction_value() { return pgxp.grid_on ? 1 : 0; }

void pgxp_tri_ring_stats(uint64_t* total, uint64_t* hits, uint64_t* stale, uint64_t* conflicts)
{
    if (total) *total = pgxp.grid_total;
    if (hits) *hits = pgxp.grid_hits;
    if (stale) *stale = pgxp.grid_stale;
    if (conflicts) *conflicts = pgxp.grid_conflicts;
}

namespace {

PgxpGridCell* grid_cell(int32_t sx, int32_t sy)
{
    // Accepts -1024 to 1023 on both axes: (-1024, -1024) is cell 0 and (0, 0) is cell 1024 * 2048
    // + 1024 = 2098176. The caller must have checked that the grid exists.
    if (sx < -1024 || sx > 1023 || sy < -1024 || sy > 1023) return nullptr;
    return pgxp.grid + size_t(sy + 1024) * kPgxpGridSide + size_t(sx + 1024);
}

bool grid_answer(uint32_t sxy, int32_t* x, int32_t* y, bool count)
{
    if (!pgxp.grid_on || !pgxp.grid || pgxp.grid_depth > 0) return false;
    // The low half is x and the high half is y, both signed: 0xFFF00010 means x = 16, y = -16.
    // Positions outside the grid are not counted, so the total equals stale plus conflicts plus
    // hits.
    PgxpGridCell* c = grid_cell(int16_t(sxy & 0xFFFF), int16_t(sxy >> 16));
    if (!c) return false;
    if (count) ++pgxp.grid_total;
    if (c->generation != pgxp.grid_generation) {
        if (count) ++pgxp.grid_stale;
        return false;
    }
    if (c->conflict) {
        if (count) ++pgxp.grid_conflicts;
        return false;
    }
    if (count) ++pgxp.grid_hits;
    *x = c->x;
    *y = c->y;
    return true;
}

}  // namespace

bool pgxp_grid_lookup(uint32_t sxy, int32_t* x, int32_t* y) { return grid_answer(sxy, x, y, true); }
bool pgxp_grid_peek(uint32_t sxy, int32_t* x, int32_t* y) { return grid_answer(sxy, x, y, false); }

void pgxp_grid_write(int32_t sx, int32_t sy, int32_t x, int32_t y)
{
    if (!pgxp.grid || pgxp.native) return;
    PgxpGridCell* c = grid_cell(sx, sy);
    if (!c) return;
    // Must come before the cell is modified, while its old contents are still there to be saved.
    pgxp_journal_cell(c);
    if (c->generation != pgxp.grid_generation) {
        *c = PgxpGridCell{x, y, pgxp.grid_generation, 0};
    } else if (c->x != x || c->y != y) {
        // Two different positions landed on one screen point, so lookups refuse the cell until the
        // grid generation changes. Writing the same position again is harmless.
        c->conflict = 1;
    }
}

void pgxp_grid_suspend_enter()
{
    ++pgxp.grid_depth;
    pgxp_suspend_enter();
}

void pgxp_grid_suspend_leave()
{
    if (pgxp.grid_depth > 0 && --pgxp.grid_depth == 0 && pgxp.grid_deferred) {
        // With the depth already 0, the reset runs at once. It comes before pgxp_suspend_leave, so
        // tracking does not resume on the old grid.
        pgxp.grid_deferred = false;
        pgxp_reset_grid();
    }
    pgxp_suspend_leave();
}

bool pgxp_grid_suspended() { return pgxp.grid_depth > 0; }
uint32_t pgxp_grid_generation() { return pgxp.grid_generation; }

void pgxp_reset_all()
{
    pgxp_reset();
    pgxp_reset_grid();
}
