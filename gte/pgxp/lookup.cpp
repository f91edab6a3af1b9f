// PGXP vertex lookup for the GPU: for a vertex word of a GPU packet and the
// guest address it came from, the precise screen position (16.16) from the
// word's record or, failing that, from the screen-position grid.
#include <cstring>

#include "gte/pgxp/pgxp_internal.h"

namespace {

// The size is used as a mask in note_miss, so it must stay a power of two.
constexpr uint32_t kMissRingSize = kPgxpMissRingSize;
using MissEntry = PgxpMissEntry;
MissEntry miss_ring[kMissRingSize];
uint64_t miss_sequence = 0;

// The reason indexes kReason and must be 0 to 4. A null record is logged with value and flags 0.
void note_miss(uint32_t address, uint32_t value, const PgxpShadow* r, uint8_t reason)
{
    // The sequence keeps counting and only its low bits pick the slot, so the newest miss
    // overwrites the oldest.
    MissEntry& e = miss_ring[miss_sequence & (kMissRingSize - 1)];
    e = MissEntry{miss_sequence, address, value, r ? r->value : 0, uint8_t(r ? r->flags : 0),
                  uint8_t(r && pgxp_current(*r)), reason, 0};
    ++miss_sequence;
    static constexpr PgxpCounter kReason[5] = {PGXP_C_WORD_UNTRACKED, PGXP_C_WORD_UNTRACKED, PGXP_C_WORD_MISMATCH,
                                               PGXP_C_WORD_PARTIAL, PGXP_C_WORD_NO_Z};
    pgxp_count(kReason[reason]);
}

// The GPU decodes 11-bit coordinates: a word whose 16-bit half wraps there
// lands elsewhere on screen, and the precise value moves with it.
int32_t wrap_11(int32_t precise, int32_t packet, uint32_t half)
{
    const int32_t word16 = int16_t(half);
    const int32_t word11 = int32_t(half << 21) >> 21;
    const uint32_t top = (half >> 11) & 0x1F;
    // For half 0x0900 the 16-bit value is 2304 but the GPU decodes 256, so a precise 2304.5 moves
    // by -2048 pixels to 256.5. The sum is done unsigned because signed overflow is undefined.
    if (packet == word11 && packet != word16 && top != 0 && top != 0x1F)
        return int32_t(uint32_t(precise) + uint32_t(packet - word16) * 65536u);
    return precise;
}

// Returns 2 for a position from the word's record, 1 for one from the grid and 0 for none. The
// outputs start as the packet's integer position with depth 0, so they can be drawn even when 0 is
// returned.
int vertex_lookup(uint32_t address, uint32_t word, int32_t px, int32_t py, int32_t* ox, int32_t* oy, int32_t* oz,
                  bool count)
{
    *ox = int32_t(uint32_t(px) << 16);
    *oy = int32_t(uint32_t(py) << 16);
    *oz = 0;
    if (count) pgxp_count(PGXP_C_LOOKUPS);
    auto none = [&] {
        if (count) pgxp_count(PGXP_C_NATIVE);
        return 0;
    };
    if (address == 0xFFFFFFFFu || !pgxp.enabled) return none();
    const PgxpShadow* r = pgxp_record_for_address(address);
    // The grid is a fallback only for words with a current record and at least one valid half; a
    // wholly untracked word stays integer.
    if (!r || !pgxp_current(*r) || !(r->flags & 3)) return none();
    int32_t x, y, z = 0;
    int source;
    uint16_t flags;
    if ((r->flags & 3) == 3 && r->value == word) {
        x = r->x;
        y = r->y;
        if (r->flags & PGXP_Z_VALID) z = r->z;
        source = 2;
        flags = r->flags;
    } else if (pgxp.position_fallback &&
               (count ? pgxp_grid_lookup(word, &x, &y) : pgxp_grid_peek(word, &x, &y))) {
        source = 1;
        // The grid gives neither depth nor flags, so its position has to pass the strict integer
        // test.
        flags = 0;
    } else {
        if (count) pgxp_count(PGXP_C_VALUE_MISMATCH);
        return none();
    }
    // Wrapping comes before the position test, which compares with the decoded packet coordinates.
    x = wrap_11(x, px, word & 0xFFFF);
    y = wrap_11(y, py, word >> 16);
    const int verdict = pgxp_position_ok(x, y, px, py, word, flags);
    if (verdict != 0) {
        if (count) {
            pgxp_count(verdict == 2 ? PGXP_C_TOLERANCE_REJECT : PGXP_C_TRUNC_REJECT);
            if (verdict == 2 && z != 0) pgxp_count(PGXP_C_DEPTH_ONLY);
        }
        return none();
    }
    if (count) {
        pgxp_count(source == 2 ? PGXP_C_DATAFLOW_HIT : PGXP_C_FALLBACK_HIT);
        if (z != 0) pgxp_count(PGXP_C_W_VALID);
    }
    *ox = x;
    *oy = y;
    *oz = z;
    return source;
}

}  // namespace

int pgxp_vertex_for_packet(uint32_t address, uint32_t word, int32_t px, int32_t py, int32_t* x, int32_t* y,
                           int32_t* z)
{
    return vertex_lookup(address, word, px, py, x, y, z, true);
}

// Runs the same lookup with counting off and the grid peek, so asking does not disturb the
// statistics; the position itself is discarded.
int pgxp_vertex_available(uint32_t address, uint32_t word, int32_t px, int32_t py)
{
    int32_t x, y, z;
    return vertex_lookup(address, word, px, py, &x, &y, &z, false);
}

bool pgxp_lookup_vertex(uint32_t address, uint32_t value, int32_t* x, int32_t* y, int32_t* z)
{
    // Calls made while the grid is suspended are not counted as lookups.
    if (!pgxp.enabled || pgxp.grid_depth > 0) return false;
    pgxp_count(PGXP_C_WORD_LOOKUPS);
    const PgxpShadow* r = pgxp_record_for_address(address);
    if (!r || !pgxp_current(*r)) {
        note_miss(address, value, r, 1);
        return false;
    }
    if (r->value != value) {
        note_miss(address, value, r, 2);
        return false;
    }
    if ((r->flags & 3) != 3) {
        note_miss(address, value, r, 3);
        return false;
    }
    *x = r->x;
    *y = r->y;
    *z = (r->flags & PGXP_Z_VALID) ? r->z : 0;
    // Success needs a nonzero depth. A record without one still fills x and y, but is logged as
    // reason 4 and returns false.
    if ((r->flags & PGXP_Z_VALID) && r->z != 0) {
        pgxp_count(PGXP_C_WORD_HIT);
        return true;
    }
    note_miss(address, value, r, 4);
    return false;
}

uint32_t pgxp_lookup_address(uint32_t address, uint32_t value)
{
    if (!pgxp.enabled || !pgxp.preserve_projection) return 0;
    const PgxpShadow* r = pgxp_record_for_address(address);
    if (!r || !pgxp_current(*r) || r->value != value || !(r->flags & PGXP_PRESERVED)) return 0;
    uint32_t bits;
    // The depth is returned as the raw bits of the float, not converted to an integer; 0 means
    // there is none.
    std::memcpy(&bits, &r->homogeneous[2], 4);
    return bits;
}

bool pgxp_word_homogeneous(uint32_t address, uint32_t value, float out[4])
{
    if (!pgxp.live || !pgxp.texture) return false;
    const PgxpShadow* r = pgxp_record_for_address(address);
    // Both halves and the homogeneous flag must be set, and out is written only after the whole
    // test passes.
    if (!r || !pgxp_current(*r) || r->value != value || (r->flags & 0xB) != 0xB) return false;
    for (int i = 0; i < 4; ++i) out[i] = r->homogeneous[i];
    return true;
}

// The projective store is the homogeneous data that perspective tracking
// attaches to each transformed vertex.
bool pgxp_projective_enabled() { return pgxp.live && pgxp.texture; }

bool pgxp_projective_record(uint32_t address, uint32_t word, float record[4])
{
    return pgxp_word_homogeneous(address, word, record);
}

uint64_t pgxp_miss_ring_total() { return miss_sequence; }

uint32_t pgxp_miss_ring_entries(const PgxpMissEntry** entries, uint32_t* capacity)
{
    if (entries) *entries = miss_ring;
    if (capacity) *capacity = kMissRingSize;
    // Until the ring is full, only the slots written so far count. Once full, the oldest entry is
    // at miss_sequence modulo the capacity.
    return miss_sequence < kMissRingSize ? uint32_t(miss_sequence) : kMissRingSize;
}
