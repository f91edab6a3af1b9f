// The precise-vertex store shared by the PGXP files of the GTE folder.
#pragma once

#include <cstdint>

#include "gte/pgxp/pgxp.h"

struct PgxpGridCell {
    int32_t x, y;
    uint32_t generation;
    uint32_t conflict;
};
static_assert(sizeof(PgxpGridCell) == 16);

inline constexpr int kPgxpGridSide = 2048;
inline constexpr uint32_t kPgxpStoreRingSize = 0x40000;

struct PgxpState {
    // Switches.
    bool enabled = false;
    bool live = false;
    bool cpu_mode = false;
    bool texture = false;
    bool culling = false;
    bool position_fallback = true;
    bool preserve_projection = false;
    float tolerance = 0.5f;

    // Records.
    uint32_t generation = 1;
    PgxpShadow* mem = nullptr;               // kPgxpMemRecords, allocated on first enable
    PgxpShadow scratch[256] = {};
    PgxpShadow cpu[34] = {};                 // r0-r31, HI, LO
    PgxpPrecise cpu_p[34] = {};
    PgxpShadow gte_data[32] = {};
    PgxpShadow gte_ctrl[32] = {};
    PgxpPrecise gte_data_p[32] = {};
    PgxpPrecise gte_ctrl_p[32] = {};

    // Suspension.
    int suspend_depth = 0;
    bool deferred_reset = false;
    bool native = false;

    // Screen-position grid.
    bool grid_on = false;
    PgxpGridCell* grid = nullptr;
    uint32_t grid_generation = 1;
    int grid_depth = 0;
    bool grid_deferred = false;
    uint64_t grid_total = 0, grid_hits = 0, grid_stale = 0, grid_conflicts = 0;

    // Force-on context of a GPU feature.
    bool forced = false;
    bool forced_was_enabled = false;
    bool forced_cpu_mode = false;

    // Diagnostics.
    uint64_t counters[PGXP_COUNTER_COUNT] = {};
    PgxpStoreRingEntry* ring = nullptr;
    uint64_t ring_sequence = 0;
    const uint32_t* ring_pc = nullptr;
    const uint32_t* ring_frame = nullptr;
};

extern PgxpState pgxp;

inline bool pgxp_current(const PgxpShadow& r) { return r.generation != 0 && r.generation == pgxp.generation; }
inline bool pgxp_current(const PgxpPrecise& p) { return p.generation != 0 && p.generation == pgxp.generation; }

inline void pgxp_value_only(PgxpShadow& r, uint32_t value)
{
    r.x = r.y = 0;
    r.z = 0;
    r.flags = 0;
    r.value = value;
    r.generation = pgxp.generation;
}

// Revalidates a record against the value that actually moves.
inline void pgxp_revalidate(PgxpShadow& r, uint32_t v)
{
    if (v != r.value) r.flags &= uint16_t(~(PGXP_HOMOGENEOUS | PGXP_PRESERVED));
    if ((v & 0xFFFF) != (r.value & 0xFFFF) && (r.flags & PGXP_X_VALID))
        r.flags &= uint16_t(~(PGXP_X_VALID | PGXP_Z_VALID | PGXP_X_APPROX));
    if ((v >> 16) != (r.value >> 16) && (r.flags & PGXP_Y_VALID))
        r.flags &= uint16_t(~(PGXP_Y_VALID | PGXP_Z_VALID | PGXP_Y_APPROX));
    r.value = v;
}

// Copies src into dst after revalidating against v; a stale source gives a
// value-only record.
inline void pgxp_copy(PgxpShadow& dst, const PgxpShadow& src, uint32_t v)
{
    if (!pgxp_current(src)) {
        pgxp_value_only(dst, v);
        return;
    }
    PgxpShadow t = src;
    pgxp_revalidate(t, v);
    dst = t;
}

inline void pgxp_count(PgxpCounter c) { ++pgxp.counters[c]; }

// Store ring (operation 41 SH, 43 SW, 58 SWC2).
void pgxp_ring_append(uint8_t operation, uint32_t reg, uint32_t address, const PgxpShadow* source,
                      const PgxpShadow& result);
void pgxp_reset_grid();
void pgxp_refresh_live();
// Render-pass journals (pgxp_journal.cpp): a grid cell about to change, and
// a generation wrap the record journal cannot undo.
void pgxp_journal_cell(PgxpGridCell* cell);
void pgxp_journal_overflow();
// The integer part check of the position test for one half (coord = the
// half's signed value, half = its 16 bits).
bool pgxp_half_integer_ok(int32_t value, int32_t coord, uint32_t half, bool approx);
