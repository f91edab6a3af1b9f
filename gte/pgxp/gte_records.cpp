// PGXP on the GTE side: the records of the 64 GTE registers, the screen
// FIFO that mirrors SXY0-SXY2, the precise projection computed from the
// unsaturated transform sums, and the tests that decide whether a precise
// position may stand in for its integer screen word.
#include <cmath>
#include <cstdlib>

#include "gte/gte.h"
#include "gte/pgxp/pgxp_internal.h"

namespace {

// Indexes 0 to 2 from this pointer are SXY0 to SXY2, and index 3 is SXYP, so the register records
// themselves serve as the FIFO.
PgxpShadow* sxy_fifo() { return &pgxp.gte_data[GTE_SXY0]; }

// SXYP mirrors SXY2, so a function that changes the SXY2 record must end with this call, or index
// 3 would still hold the previous vertex.
void refresh_sxyp() { pgxp.gte_data[GTE_SXYP] = pgxp.gte_data[GTE_SXY2]; }

void advance_fifo()
{
    // Slot 0 has to be overwritten first, or the middle vertex would be lost. Slot 2 still holds
    // its old record afterwards, and the caller must replace it.
    PgxpShadow* f = sxy_fifo();
    f[0] = f[1];
    f[1] = f[2];
}

// Bits 11 and 12 of a 16-bit half both equal to the coordinate's sign: the
// console's value wrapped or saturated there and the precise value may lie
// further out.
bool half_saturates(uint32_t half, int32_t coord)
{
    // For example, half 0x07FF decoded as coordinate -1 gives s = 1 while bits 11 and 12 are 0, so
    // the test fails.
    const uint32_t s = coord < 0 ? 1u : 0u;
    return ((half >> 11) & 1u) == s && ((half >> 12) & 1u) == s;
}

bool wide_window(int32_t coord, uint32_t half)
{
    // The range leaves out -1024 and 1023, the limits to which the GTE clamps a screen coordinate,
    // so a coordinate at either limit gets the strict comparison.
    return pgxp.preserve_projection && coord >= -1023 && coord <= 1022 && half_saturates(half, coord);
}

bool coordinate_agrees(int32_t value, int32_t coord, uint32_t half)
{
    // The arithmetic shift rounds down: 5.75 gives 5 and -0.25 gives -1.
    if (!wide_window(coord, half)) return (value >> 16) == coord;
    const int64_t d = int64_t(value) - int64_t(coord) * 65536;
    // The precise value may lie just under 4 pixels below the integer and just under 5 above it,
    // so its whole part is at most 4 away on either side.
    return d >= -0x3FFFF && d <= 0x4FFFF;
}

}  // namespace

// Step 2 of the position test for one half; false on an integer mismatch.
bool pgxp_half_integer_ok(int32_t value, int32_t coord, uint32_t half, bool approx)
{
    // The difference needs 64 bits, because two values at opposite ends of the 16.16 range are
    // further apart than an int32_t can hold.
    const int64_t d = int64_t(value) - int64_t(coord) * 65536;
    // An approximate half may be one whole pixel off either way: for coordinate 10, values
    // strictly between 9.0 and 12.0 pass.
    if (approx) return d >= -0xFFFF && d <= 0x1FFFF;
    return coordinate_agrees(value, coord, half);
}

namespace {

bool beyond_tolerance(int32_t value, int32_t coord, bool approx)
{
    // f is the distance in pixels from the integer coordinate. An exact half at 10.75 against 10
    // is 0.75 off; an approximate half counts only what lies outside the pixel, so 10.75 gives 0,
    // 9.75 gives 0.25 and 12.5 gives 1.5.
    double f = (double(value) - double(coord) * 65536.0) / 65536.0;
    if (approx)
        f = f < 0.0 ? -f : (f > 1.0 ? f - 1.0 : 0.0);
    else
        f = std::fabs(f);
    return f > double(pgxp.tolerance);
}

}  // namespace

const PgxpShadow* pgxp_gte_data_record(uint32_t reg) { return reg < 32 ? &pgxp.gte_data[reg] : nullptr; }

// A plain register write brings an integer without a sub-pixel position. Writing SXYP pushes the
// FIFO, while writing SXY0 to SXY2 replaces that slot in place.
void pgxp_gte_note_write(uint32_t reg, uint32_t value)
{
    if (pgxp.suspend_depth > 0 || !pgxp.enabled) return;
    if (reg == GTE_SXYP) {
        advance_fifo();
        pgxp_value_only(pgxp.gte_data[GTE_SXY2], value);
    } else if (reg >= GTE_SXY0 && reg <= GTE_SXY2) {
        pgxp_value_only(pgxp.gte_data[reg], value);
    }
    refresh_sxyp();
}

// Adds the newest vertex to the FIFO. It must run before pgxp_gte_mark_preserved and
// pgxp_gte_set_homogeneous, which both add to whatever record is in SXY2.
void pgxp_gte_push_sxy(int32_t x, int32_t y, int32_t z, uint32_t word)
{
    if (!pgxp.live) return;
    pgxp_count(PGXP_C_PRODUCED);
    advance_fifo();
    PgxpShadow& r = pgxp.gte_data[GTE_SXY2];
    r.x = x;
    r.y = y;
    // Depths above 32767 turn negative here, 40000 into -25536 for instance, so readers may test z
    // against 0 but not by its sign.
    r.z = static_cast<int16_t>(z);
    // 7 marks x, y and z valid, 3 only x and y. Assigning instead of or-ing drops the old vertex's
    // PGXP_HOMOGENEOUS and PGXP_PRESERVED, which makes its leftover homogeneous values unreadable.
    r.flags = z != 0 ? 7 : 3;
    r.value = word;
    r.generation = pgxp.generation;
    refresh_sxyp();
}

void pgxp_gte_mark_preserved(int32_t depth)
{
    if (!pgxp.live) return;
    PgxpShadow& r = pgxp.gte_data[GTE_SXY2];
    r.flags |= PGXP_PRESERVED;
    // pgxp_gte_set_homogeneous writes this element too, so the later of the two calls decides
    // which depth pgxp_lookup_address returns.
    r.homogeneous[2] = float(depth);
    refresh_sxyp();
}

void pgxp_gte_set_homogeneous(float x, float y, float w, float fourth)
{
    if (!pgxp.live || !pgxp.texture) return;
    PgxpShadow& r = pgxp.gte_data[GTE_SXY2];
    r.homogeneous[0] = x;
    r.homogeneous[1] = y;
    r.homogeneous[2] = w;
    r.homogeneous[3] = fourth;
    r.flags |= PGXP_HOMOGENEOUS;
    refresh_sxyp();
}

// Returns 1 for a projection from unsaturated sums, 2 for one whose registers saturated, and 0
// when there is none, in which case the outputs are untouched. The sums still carry 12 fraction
// bits.
int pgxp_precise_projection(int64_t sum1, int64_t sum2, int64_t sum3, int shift, int32_t ir1, int32_t ir2,
                            int32_t sz3, uint32_t h, int32_t ofx, int32_t ofy, int64_t scale_num,
                            int64_t scale_den, int32_t* out_x, int32_t* out_y)
{
    // sum3 must reach 4096, a depth of one whole unit, which also keeps the division below away
    // from zero and negative depths.
    if (shift != 12 || scale_den <= 0 || sum3 <= 4095) return 0;
    // 0x10000000 is 65536 * 4096, the first sum whose depth no longer fits the 16 bits of SZ3.
    const bool unsaturated = (sum2 >> 12) == ir2 && (sum1 >> 12) == ir1 && sum3 < 0x10000000;
    if (!unsaturated) {
        // 2^43 bounds a signed 44-bit sum, the width of the GTE's accumulators.
        constexpr int64_t k44 = int64_t(1) << 43;
        if (sum3 >= k44 || sum1 < -k44 || sum1 >= k44 || sum2 < -k44 || sum2 >= k44 || !pgxp.preserve_projection)
            return 0;
        auto clamp16 = [](int64_t v) { return v < -0x8000 ? -0x8000 : (v > 0x7FFF ? 0x7FFF : v); };
        const int64_t z = sum3 >> 12;
        // Repeating the clamp and comparing it with the registers proves that these sums belong to
        // this vertex. With sum1 >> 12 at 40000, for example, ir1 must be 32767.
        if (ir1 != clamp16(sum1 >> 12) || ir2 != clamp16(sum2 >> 12) || sz3 != (z > 0xFFFF ? 0xFFFF : z)) return 0;
    } else if (sz3 != (sum3 >> 12)) {
        return 0;
    }
    // The GTE's division overflows from this ratio on: at depth 100, h = 199 is projected and h =
    // 200 is refused.
    if (int64_t(h) >= 2 * (sum3 >> 12)) return 0;
    // The 4096 in sum1 and sum3 cancels out. With x 100 (sum1 409600), depth 1000 (sum3 4096000)
    // and h 500, u is 8 and the product is 3276800, which is 50.0 in 16.16.
    const double u = double(h) * 65536.0 / double(sum3);
    double x = double(sum1) * u * double(scale_num) / double(scale_den) + double(ofx);
    double y = double(sum2) * u + double(ofy);
    auto finish = [](double v) -> int32_t {
        // Clamping to 4096 pixels either way comes before the cast, since converting an
        // out-of-range double to int32_t is undefined. Rounding down keeps value >> 16 equal to
        // the floor of the coordinate.
        v = std::floor(v < -268435456.0 ? -268435456.0 : v);
        return v > 268435455.0 ? 0x0FFFFFFF : int32_t(v);
    };
    *out_x = finish(x);
    *out_y = finish(y);
    return unsaturated ? 1 : 2;
}

// Each call counts one outcome, so it should run once per projected vertex.
bool pgxp_projection_agrees(int32_t x, int32_t y, uint32_t word)
{
    const bool ok = coordinate_agrees(x, int16_t(word & 0xFFFF), word & 0xFFFF) &&
                    coordinate_agrees(y, int16_t(word >> 16), word >> 16);
    pgxp_count(ok ? PGXP_C_PPP_PRODUCED : PGXP_C_PPP_WINDOW_FALLBACK);
    return ok;
}

// Returns 0 when the precise position may be used, 1 for an integer mismatch and 2 when it lies
// beyond the tolerance.
int pgxp_position_ok(int32_t x, int32_t y, int32_t sx, int32_t sy, uint32_t word, uint16_t flags)
{
    const bool preserved = (flags & PGXP_PRESERVED) && pgxp.preserve_projection;
    const bool ax = flags & PGXP_X_APPROX, ay = flags & PGXP_Y_APPROX;
    // A preserved vertex skips the integer test because its screen word was saturated and may be
    // far from the true position. The tolerance still applies to it.
    if (!preserved) {
        if (!pgxp_half_integer_ok(x, sx, word & 0xFFFF, ax) || !pgxp_half_integer_ok(y, sy, word >> 16, ay)) return 1;
    }
    // A negative tolerance switches the distance test off.
    if (pgxp.tolerance < 0.0f) return 0;
    if (beyond_tolerance(x, sx, ax) || beyond_tolerance(y, sy, ay)) return 2;
    return 0;
}

bool pgxp_precise_nclip(uint32_t sxy0, uint32_t sxy1, uint32_t sxy2, int64_t* area)
{
    if (!pgxp.live) return false;
    const uint32_t words[3] = {sxy0, sxy1, sxy2};
    const PgxpShadow* f = sxy_fifo();
    for (int i = 0; i < 3; ++i) {
        const PgxpShadow& r = f[i];
        // Each slot must still describe the word the caller holds. One stale or mismatched vertex
        // refuses the whole triangle, so precise and integer corners are not mixed.
        if (!pgxp_current(r) || (r.flags & 3) != 3 || r.value != words[i]) return false;
        if (pgxp_position_ok(r.x, r.y, int16_t(words[i] & 0xFFFF), int16_t(words[i] >> 16), words[i], r.flags) != 0)
            return false;
    }
    // Widening comes before the subtractions and products. The area has 32 fraction bits: corners
    // (0,0), (1,0) and (0,1) give 2^32 where the integer formula gives 1, with the same sign.
    const int64_t x0 = f[0].x, y0 = f[0].y, x1 = f[1].x, y1 = f[1].y, x2 = f[2].x, y2 = f[2].y;
    *area = (y2 - y0) * (x1 - x0) + (x0 - x2) * (y1 - y0);
    pgxp_count(PGXP_C_NCLIP_PRECISE);
    return true;
}

void pgxp_count_nclip_disagree() { pgxp_count(PGXP_C_NCLIP_DISAGREE); }
void pgxp_count_nclip_corrected() { pgxp_count(PGXP_C_NCLIP_CORRECTED); }

bool pgxp_sxy_get(int index, int32_t* x, int32_t* y) { return pgxp_sxy_get_matching(index, 0, false, x, y); }

bool pgxp_sxy_get_matching(int index, uint32_t word, bool check, int32_t* x, int32_t* y)
{
    // Index 3 is allowed and reads SXYP. On failure the outputs keep their old contents.
    if (index < 0 || index > 3) return false;
    const PgxpShadow& r = sxy_fifo()[index];
    if (!pgxp_current(r) || (r.flags & 3) != 3 || (check && r.value != word)) return false;
    *x = r.x;
    *y = r.y;
    return true;
}

bool pgxp_sxy_homogeneous(int index, uint32_t word, float out[4])
{
    if (index < 0 || index > 3 || !pgxp.live || !pgxp.texture) return false;
    const PgxpShadow& r = sxy_fifo()[index];
    // 0xB is x, y and homogeneous valid; a missing depth does not matter here.
    if (!pgxp_current(r) || r.value != word || (r.flags & 0xB) != 0xB) return false;
    for (int i = 0; i < 4; ++i) out[i] = r.homogeneous[i];
    return true;
}

void pgxp_gte_after_command(uint32_t opcode)
{
    if (!pgxp.enabled) return;
    // Generation 0 is never current, so this drops the number. For 0x12, pgxp_precise_mvmva clears
    // and refills the IR and MAC entries itself, and the early return below keeps its results.
    pgxp.gte_data_p[GTE_MAC0].generation = 0;
    // NCLIP, MVMVA, AVSZ3 and AVSZ4 leave IR0-IR3 and MAC1-MAC3 alone.
    if (opcode == 0x06 || opcode == 0x12 || opcode == 0x2D || opcode == 0x2E) return;
    for (uint32_t r = GTE_IR0; r <= GTE_IR3; ++r) pgxp.gte_data_p[r].generation = 0;
    for (uint32_t r = GTE_MAC1; r <= GTE_MAC3; ++r) pgxp.gte_data_p[r].generation = 0;
}

// ---- precise MVMVA (cpu_mode) ----

namespace {

// Element i of a matrix whose halves live in control registers base + i / 2.
double matrix_element(uint32_t base, int i, int16_t element, bool* precise)
{
    // Two elements share a register, the even one in the low half: element 5 is the high half of
    // base + 2, and element 8 the low half of base + 4.
    const PgxpShadow& r = pgxp.gte_ctrl[base + i / 2];
    const bool high = i & 1;
    const uint16_t valid = high ? PGXP_Y_VALID : PGXP_X_VALID;
    const uint16_t approx = high ? PGXP_Y_APPROX : PGXP_X_APPROX;
    const uint16_t half = uint16_t(high ? r.value >> 16 : r.value & 0xFFFF);
    // The record counts only if its half equals the element the command used. Otherwise the
    // integer is returned and *precise stays as it was, so one flag can gather the result of many
    // calls.
    if (pgxp_current(r) && (r.flags & valid) && int16_t(half) == element) {
        const double p = double(high ? r.y : r.x) / 65536.0;
        // For element 5 an exact record must lie in 5.0 up to but not including 6.0, an
        // approximate one strictly between 4.0 and 7.0.
        const bool ok = (r.flags & approx) ? (p > element - 1.0 && p < element + 2.0) : std::floor(p) == element;
        if (ok) {
            *precise = true;
            return p;
        }
    }
    return element;
}

// Applies the test of matrix_element to a record the caller picks, since a vector's z has a
// register of its own.
double vector_half(const PgxpShadow& r, bool high, int16_t value, bool* precise)
{
    const uint16_t valid = high ? PGXP_Y_VALID : PGXP_X_VALID;
    const uint16_t approx = high ? PGXP_Y_APPROX : PGXP_X_APPROX;
    const uint16_t half = uint16_t(high ? r.value >> 16 : r.value & 0xFFFF);
    if (pgxp_current(r) && (r.flags & valid) && int16_t(half) == value) {
        const double p = double(high ? r.y : r.x) / 65536.0;
        const bool ok = (r.flags & approx) ? (p > value - 1.0 && p < value + 2.0) : std::floor(p) == value;
        if (ok) {
            *precise = true;
            return p;
        }
    }
    return value;
}

}  // namespace

void pgxp_precise_mvmva(uint32_t insn, const int32_t vector[3], const GteWorkContext& c)
{
    if (!pgxp.live) return;
    for (int n = 1; n <= 3; ++n) {
        pgxp_value_only(pgxp.gte_data[GTE_MAC0 + n], uint32_t(c.mac[n]));
        pgxp_value_only(pgxp.gte_data[GTE_IR0 + n], uint32_t(int32_t(c.ir[n])));
        pgxp.gte_data_p[GTE_MAC0 + n].generation = 0;
        pgxp.gte_data_p[GTE_IR0 + n].generation = 0;
    }
    const uint32_t mx = (insn >> 17) & 3, vsel = (insn >> 15) & 3, tsel = (insn >> 13) & 3;
    // Matrix 3 and translation 2 get no precise result, as the tables and choices below do not
    // cover them.
    if (!pgxp.cpu_mode || mx > 2 || tsel == 2) return;
    const int shift = (insn & (1u << 19)) ? 12 : 0;
    bool any = false;

    static constexpr uint32_t kBase[3] = {GTE_RT11RT12, GTE_L11L12, GTE_LR1LR2};
    const int16_t* mat = mx == 0 ? c.rt : (mx == 1 ? c.llm : c.lcm);
    double m[9];
    for (int i = 0; i < 9; ++i) m[i] = matrix_element(kBase[mx], i, mat[i], &any);

    double v[3];
    if (vsel == 3) {
        for (int k = 0; k < 3; ++k) {
            const uint32_t reg = GTE_IR1 + k;
            const PgxpPrecise& p = pgxp.gte_data_p[reg];
            const PgxpShadow& r = pgxp.gte_data[reg];
            if (pgxp_current(p) && p.integer == vector[k]) {
                v[k] = p.value;
                any = true;
            } else if (pgxp_current(r) && (r.flags & 3) == 3 && int32_t(r.value) == vector[k]) {
                v[k] = double(r.x) / 65536.0;
                any = true;
            } else {
                v[k] = vector[k];
            }
        }
    } else {
        // The vectors are stored as register pairs, so vsel 1 selects VXY1 and VZ1.
        const PgxpShadow& xy = pgxp.gte_data[GTE_VXY0 + 2 * vsel];
        const PgxpShadow& z = pgxp.gte_data[GTE_VZ0 + 2 * vsel];
        v[0] = vector_half(xy, false, int16_t(vector[0]), &any);
        v[1] = vector_half(xy, true, int16_t(vector[1]), &any);
        v[2] = vector_half(z, false, int16_t(vector[2]), &any);
    }

    // With tsel 3 tint is null, so the translation stays zero and tbase is not used.
    const uint32_t tbase = tsel == 0 ? GTE_TRX : GTE_RBK;
    const int32_t* tint = tsel == 0 ? c.tr : (tsel == 1 ? c.bk : nullptr);
    double t[3] = {0, 0, 0};
    if (tint) {
        for (int n = 0; n < 3; ++n) {
            const PgxpPrecise& p = pgxp.gte_ctrl_p[tbase + n];
            const PgxpShadow& r = pgxp.gte_ctrl[tbase + n];
            // Translations are full 32-bit words, so the whole integer is compared instead of a
            // half. The double is preferred to the 16.16 record.
            if (pgxp_current(p) && p.integer == tint[n]) {
                t[n] = p.value;
                any = true;
            } else if (pgxp_current(r) && (r.flags & PGXP_X_VALID) && int32_t(r.value) == tint[n]) {
                t[n] = double(r.x) / 65536.0;
                any = true;
            } else {
                t[n] = tint[n];
            }
        }
    }
    // With integer operands only, the result would add nothing to MAC.
    if (!any) return;
    constexpr uint32_t kOverflow[3] = {GTE_FLAG_MAC1_POS | GTE_FLAG_MAC1_NEG, GTE_FLAG_MAC2_POS | GTE_FLAG_MAC2_NEG,
                                       GTE_FLAG_MAC3_POS | GTE_FLAG_MAC3_NEG};
    constexpr uint32_t kIrSat[3] = {GTE_FLAG_IR1_SAT, GTE_FLAG_IR2_SAT, GTE_FLAG_IR3_SAT};
    for (int n = 0; n < 3; ++n) {
        // Rows are independent: one that overflowed or fails the check below is skipped and the
        // others still get their number.
        if (c.flag & kOverflow[n]) continue;
        int64_t sum = int64_t(tint ? tint[n] : 0) * 4096;
        for (int k = 0; k < 3; ++k) sum += int64_t(mat[3 * n + k]) * vector[k];
        // Redoing the integer sum confirms that these operands produced MAC. Translation 10,
        // element 4096 and vector 5 sum to 61440, and >> 12 gives 15; a precise vector of 5.5 then
        // yields 15.5.
        if (int32_t(sum >> shift) != c.mac[n + 1]) continue;
        const double p = (t[n] * 4096.0 + m[3 * n] * v[0] + m[3 * n + 1] * v[1] + m[3 * n + 2] * v[2]) /
                         (shift == 12 ? 4096.0 : 1.0);
        pgxp.gte_data_p[GTE_MAC1 + n] = PgxpPrecise{p, c.mac[n + 1], pgxp.generation};
        // IR takes the same number only if it was not clamped, since a clamped IR no longer stands
        // for the sum.
        if (!(c.flag & kIrSat[n]) && c.ir[n + 1] == c.mac[n + 1])
            pgxp.gte_data_p[GTE_IR1 + n] = PgxpPrecise{p, c.ir[n + 1], pgxp.generation};
    }
}
