// View-space vertex records: the view position of every vertex RTPS/RTPT
// transformed, found again by its screen position. A screen cell keeps up
// to two candidates per frame; candidates within 2 units of each other in
// view space are one vertex seen twice.
#include <cstdlib>
#include <initializer_list>

#include "core/time/host_frames.h"
#include "gte/neighbours.h"
#include "gte/pgxp/pgxp.h"
#include "gte/transform.h"

namespace {

// Computes view positions in integer arithmetic, stores them in a ring and indexes them by screen
// cell. Cells hold record ids rather than pointers, so an id whose slot has been reused is
// detected instead of followed. The ring and the cell table exist together or not at all, which is
// why a test of the ring alone guards the entry points.
constexpr uint32_t kRingSize = 0x20000;
constexpr int kSide = 2048;

struct Cell {
    uint32_t primary, secondary;
    uint32_t frame;  // (host frame + 1) * 2, bit 0 = conflict
};
static_assert(sizeof(Cell) == 12);
static_assert(sizeof(PgxpViewRecord) == 28);

PgxpViewRecord* ring = nullptr;
Cell* cells = nullptr;
uint32_t next_id = 0;

void release()
{
    std::free(ring);
    std::free(cells);
    ring = nullptr;
    cells = nullptr;
}

uint32_t fnv1a(const uint32_t words[4])
{
    uint32_t h = 2166136261u;
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b) {
            h ^= (words[w] >> (8 * b)) & 0xFF;
            h *= 16777619u;
        }
    // Zero is mapped to 1, so a stored hash is never 0.
    return h ? h : 1;
}

// Ids 5 and 0x20005 share slot 5; once the later one is written, the earlier no longer matches. Id
// 0 stands for an empty candidate.
bool holds(uint32_t id) { return id != 0 && ring[id & (kRingSize - 1)].id == id; }

bool near(const PgxpViewRecord& a, const PgxpViewRecord& b)
{
    return std::abs(a.x - b.x) <= 2 && std::abs(a.y - b.y) <= 2 && std::abs(a.z - b.z) <= 2;
}

Cell* cell_of(uint32_t sxy)
{
    const int32_t sx = int16_t(sxy & 0xFFFF), sy = int16_t(sxy >> 16);
    if (sx < -1024 || sx > 1023 || sy < -1024 || sy > 1023) return nullptr;
    return cells + size_t(sy + 1024) * kSide + size_t(sx + 1024);
}

}  // namespace

void pgxp_set_vertex_records(int on)
{
    if (!on) {
        release();
        return;
    }
    if (!ring) ring = static_cast<PgxpViewRecord*>(std::calloc(kRingSize, sizeof(PgxpViewRecord)));
    if (!cells) cells = static_cast<Cell*>(std::calloc(size_t(kSide) * kSide, sizeof(Cell)));
    if (!ring || !cells) release();
}

bool pgxp_vertex_records_enabled() { return ring != nullptr; }

void gte_record_view_vertex(const GteWorkContext& c, uint32_t sxy, uint32_t return_address, const int16_t v[3])
{
    if (!ring) return;
    Cell* cell = cell_of(sxy);
    if (!cell) return;
    // Skips 0 on wrap because a cell uses it for "no candidate".
    if (++next_id == 0) next_id = 1;
    PgxpViewRecord& r = ring[next_id & (kRingSize - 1)];
    const uint32_t key[4] = {return_address, uint16_t(v[0]), uint16_t(v[1]), uint16_t(v[2])};
    r.id = next_id;
    r.hash = fnv1a(key);
    r.return_address = return_address & 0x1FFFFFFFu;
    int32_t* out[3] = {&r.x, &r.y, &r.z};
    for (int n = 0; n < 3; ++n) {
        // The translation is scaled by 4096 to match the 12 fraction bits of the matrix, and the
        // shift removes them. With tr = 100, row (4096, 0, 0) and v[0] = 7, the result is (409600
        // + 28672) >> 12 = 107.
        const int16_t* row = c.rt + 3 * n;
        *out[n] = int32_t((int64_t(c.tr[n]) * 4096 + int64_t(row[0]) * v[0] + int64_t(row[1]) * v[1] +
                           int64_t(row[2]) * v[2]) >> 12);
    }
    r.h = gte_effective_h(c.h);

    const uint32_t f = (host_frame_number + 1) & 0x7FFFFFFFu;
    // The first vertex of a new frame discards both candidates and any conflict mark.
    if ((cell->frame >> 1) != f) {
        *cell = Cell{r.id, 0, f << 1};
        return;
    }
    if (holds(cell->primary) && near(ring[cell->primary & (kRingSize - 1)], r)) {
        // The lower hash wins, so the choice between two near records does not depend on which was
        // transformed first.
        if (r.hash < ring[cell->primary & (kRingSize - 1)].hash) cell->primary = r.id;
        return;
    }
    // A vertex near neither live candidate marks the cell as ambiguous for the rest of the frame,
    // and lookups then return nothing.
    if (holds(cell->secondary)) {
        const PgxpViewRecord& s = ring[cell->secondary & (kRingSize - 1)];
        if (!near(s, r))
            cell->frame |= 1;
        else if (r.hash < s.hash)
            cell->secondary = r.id;
        return;
    }
    cell->secondary = r.id;
}

int pgxp_vertex_records_lookup(uint32_t sxy, PgxpViewRecord out[2])
{
    if (!ring) return 0;
    const Cell* cell = cell_of(sxy);
    if (!cell || cell->primary == 0 || (cell->frame & 1)) return 0;
    // The stored frame is one ahead, hence the + 1. A record from frame 10 is stored as 11: at
    // frame 14 its age is 4 and it is accepted, at frame 15 it is 5 and refused.
    const uint32_t age = (host_frame_number - (cell->frame >> 1) + 1) & 0x7FFFFFFFu;
    if (age > 4) return 0;
    int n = 0;
    // Overwritten candidates are skipped, so out[0] can hold the secondary one. Only the returned
    // number of entries is filled in.
    for (uint32_t id : {cell->primary, cell->secondary})
        if (holds(id)) out[n++] = ring[id & (kRingSize - 1)];
    return n;
}
