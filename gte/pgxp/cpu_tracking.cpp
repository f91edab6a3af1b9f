// PGXP through CPU instructions: a precise vertex leaves the GTE in a
// register (MFC2) or straight to memory (SWC2), is copied, packed, offset and
// loaded again before it reaches a GPU packet. Each routine here follows one
// kind of instruction; the interpreter calls them through its hooks and
// translated code through pgxp_cpu_hooks.
#include <cmath>

#include "gte/gte.h"
#include "gte/pgxp/pgxp_internal.h"

namespace {

// Keeps a shadow of the guest registers and memory words so that sub-pixel coordinates survive
// integer code. Each register has a record, which ties 16.16 x and y halves and a depth to a
// packed integer, and a double for a single number, which is produced only in cpu_mode. COP2 moves
// bring records in from the GTE, ALU rules carry them along, and stores and loads pass them
// through per-word memory records. Both kinds count only while their integer still matches and
// their generation is current. Hooks must run in program order, because each reads the shadow
// state left by earlier ones.
constexpr uint32_t kHi = 32, kLo = 33;

inline uint32_t f_op(uint32_t w) { return w >> 26; }
inline uint32_t f_rs(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t f_rt(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t f_rd(uint32_t w) { return (w >> 11) & 31; }
inline int32_t lo16s(uint32_t v) { return int16_t(v & 0xFFFF); }
inline int32_t hi16s(uint32_t v) { return int16_t(v >> 16); }
// Shifting as unsigned avoids overflow on a signed value; only the low 16 bits of i survive.
inline int32_t fx(int32_t i) { return int32_t(uint32_t(i) << 16); }

// The usable coordinate of one half of a record for value v.
bool usable(const PgxpShadow& r, uint32_t v, bool high)
{
    // Only the half asked for is compared with v, so a record stays usable for x after the upper
    // half of the value has changed.
    if (!pgxp_current(r) || (r.flags & PGXP_PRESERVED)) return false;
    if (high) return (r.flags & PGXP_Y_VALID) && (r.value >> 16) == (v >> 16);
    return (r.flags & PGXP_X_VALID) && (r.value & 0xFFFF) == (v & 0xFFFF);
}

bool has_depth(const PgxpShadow& r) { return pgxp_current(r) && (r.flags & PGXP_Z_VALID) && r.z != 0; }

// When the result is false, p still holds the plain integer as a double, so callers can mix one
// precise operand with one ordinary operand.
bool precise_of(uint32_t reg, uint32_t value, double* p)
{
    bool valid = false;
    *p = pgxp_register_precise(reg, value, &valid);
    return valid;
}

void set_precise(PgxpPrecise& d, double p, uint32_t integer) { d = PgxpPrecise{p, int32_t(integer), pgxp.generation}; }

// A precise number p for a 16-bit integer n, within (-1, 2) of it: the
// 16.16 coordinate, approximate when its integer part differs.
bool coordinate_from_precise(double p, int32_t n, int32_t* coord, bool* approx)
{
    // For n = 10, 9.5 is accepted as approximate, 10.75 is accepted as exact in its integer part,
    // and 12.0 is refused. The negated test also refuses NaN.
    if (!(p > n - 1.0 && p < n + 2.0)) return false;
    const double f = std::floor(p * 65536.0);
    *coord = int32_t(f);
    *approx = std::floor(p) != double(n);
    return true;
}

// Records cover whole aligned words, so byte and halfword addresses map to the word around them.
// Callers check for null.
PgxpShadow* word_record(uint32_t address) { return pgxp_record_for_write(address & ~3u); }

// ---- ALU rules ----

struct Operand {
    const PgxpShadow* r;   // null: an immediate
    uint32_t v;
};

// AND, OR, XOR, NOR and their immediate forms: each half of the result may
// keep the coordinate of an operand whose half it still resembles.
PgxpShadow half_logic(uint32_t result, Operand a, Operand b, bool ori)
{
    PgxpShadow out{};
    pgxp_value_only(out, result);
    Operand order[2] = {a, b};
    // An operand with depth is tried first if the other has none, so that both halves can come
    // from it and the depth can follow.
    if (b.r && has_depth(*b.r) && !(a.r && has_depth(*a.r))) std::swap(order[0], order[1]);
    int from[2] = {-1, -1};
    for (int h = 0; h < 2; ++h) {
        const bool high = h == 1;
        const uint32_t rh = high ? result >> 16 : result & 0xFFFF;
        for (int k = 0; k < 2; ++k) {
            const Operand& o = order[k];
            if (!o.r || !usable(*o.r, o.v, high)) continue;
            const uint32_t oh = high ? o.v >> 16 : o.v & 0xFFFF;
            const int32_t coord = high ? o.r->y : o.r->x;
            const bool approx = o.r->flags & (high ? PGXP_Y_APPROX : PGXP_X_APPROX);
            // The low 11 bits of the half must be unchanged by the operation; the bits above may
            // differ and are corrected in the next step.
            if (!pgxp_half_integer_ok(coord, int16_t(oh), oh, approx) || ((oh ^ rh) & 0x7FF) != 0) continue;
            // Moves the coordinate by the change in its signed integer half and keeps the
            // fraction. For -9.75 stored as 0xFFF6, an AND with 0x07FF gives 2038, a change of
            // 2048, so the coordinate becomes 2038.25.
            const int32_t moved = int32_t(uint32_t(coord) + uint32_t(int16_t(rh) - int16_t(oh)) * 65536u);
            (high ? out.y : out.x) = moved;
            out.flags |= high ? PGXP_Y_VALID : PGXP_X_VALID;
            if (approx) out.flags |= high ? PGXP_Y_APPROX : PGXP_X_APPROX;
            from[h] = k;
            break;
        }
        // A half that came out as zero is known exactly without a source. This lets a masked value
        // such as v & 0xFFFF still form a full pair.
        if (from[h] < 0 && rh == 0) {
            (high ? out.y : out.x) = 0;
            out.flags |= high ? PGXP_Y_VALID : PGXP_X_VALID;
        }
    }
    // Depth belongs to a whole vertex, so it is kept only if both halves came from one operand and
    // the other operand has no depth of its own.
    if (from[0] >= 0 && from[0] == from[1]) {
        const Operand& o = order[from[0]];
        const Operand& other = order[1 - from[0]];
        if (has_depth(*o.r) && !(other.r && has_depth(*other.r))) {
            out.z = o.r->z;
            out.flags |= PGXP_Z_VALID;
        }
    }
    // ORI onto an empty low half, as after LUI, builds a constant, so the immediate itself is the
    // exact x.
    if (ori && (a.v & 0xFFFF) == 0 && !(out.flags & PGXP_X_VALID)) {
        out.x = fx(int32_t(b.v & 0xFFFF));
        out.flags |= PGXP_X_VALID;
    }
    return out;
}

// One operand's contribution to a packed add: its usable coordinate or its
// integer half.
int32_t half_term(const PgxpShadow* r, uint32_t v, bool high, bool* used, uint16_t* approx)
{
    if (r && usable(*r, v, high)) {
        *used = true;
        if (r->flags & (high ? PGXP_Y_APPROX : PGXP_X_APPROX)) *approx |= high ? PGXP_Y_APPROX : PGXP_X_APPROX;
        return high ? r->y : r->x;
    }
    return fx(high ? hi16s(v) : lo16s(v));
}

bool full_value(const PgxpShadow* r, uint32_t v) { return r && usable(*r, v, false) && usable(*r, v, true); }

// Two packed 16-bit coordinates added (or subtracted) half by half: only
// when neither half overflowed into the other is the packed result the pair
// of sums.
bool packed_no_carry(uint32_t a, uint32_t b, uint32_t result, bool sub)
{
    // Adding 0x00010005 and 0x0002FFFE gives halves of 3 and 3, but the real sum is 0x00040003
    // because the low half carried, so it is refused. Adding 0x00020003 instead gives 0x00030008
    // and passes. The upper half may wrap, since nothing lies above it.
    const int32_t lo = sub ? lo16s(a) - lo16s(b) : lo16s(a) + lo16s(b);
    const int32_t hi = sub ? hi16s(a) - hi16s(b) : hi16s(a) + hi16s(b);
    return lo >= -0x8000 && lo <= 0x7FFF && lo16s(result) == lo && hi16s(result) == int16_t(hi);
}

// On false, out is untouched and keeps what the caller put there. That happens on a carry between
// the halves, or when neither operand has a tracked coordinate.
bool packed_add(PgxpShadow& out, uint32_t result, const PgxpShadow* ra, uint32_t a, const PgxpShadow* rb, uint32_t b,
                bool sub, bool rb_may_give_depth)
{
    if (!packed_no_carry(a, b, result, sub)) return false;
    bool used = false;
    uint16_t approx = 0;
    const int32_t xa = half_term(ra, a, false, &used, &approx), ya = half_term(ra, a, true, &used, &approx);
    const int32_t xb = half_term(rb, b, false, &used, &approx), yb = half_term(rb, b, true, &used, &approx);
    if (!used) return false;
    pgxp_value_only(out, result);
    out.x = int32_t(sub ? uint32_t(xa) - uint32_t(xb) : uint32_t(xa) + uint32_t(xb));
    out.y = int32_t(sub ? uint32_t(ya) - uint32_t(yb) : uint32_t(ya) + uint32_t(yb));
    out.flags = uint16_t(3 | approx);
    const PgxpShadow* depth = nullptr;
    // Only an operand with both halves usable can lend its depth, and ra is preferred. Subtraction
    // passes rb_may_give_depth as false, so a subtracted offset does not supply depth.
    if (full_value(ra, a) && has_depth(*ra))
        depth = ra;
    else if (rb_may_give_depth && full_value(rb, b) && has_depth(*rb))
        depth = rb;
    if (depth) {
        out.z = depth->z;
        out.flags |= PGXP_Z_VALID;
    }
    return true;
}

}  // namespace

// Indexes 0 to 31 are the general registers, 32 is HI and 33 is LO; beyond that there is no
// record.
const PgxpShadow* pgxp_cpu_record(uint32_t reg) { return reg < 34 ? &pgxp.cpu[reg] : nullptr; }

// Tries the stored double first, then a record that amounts to one 16-bit number. Otherwise it
// returns the integer with valid set to false.
double pgxp_register_precise(uint32_t reg, uint32_t value, bool* valid)
{
    *valid = false;
    if (reg >= 34) return double(int32_t(value));
    const PgxpPrecise& p = pgxp.cpu_p[reg];
    if (pgxp_current(p) && p.integer == int32_t(value)) {
        *valid = true;
        return p.value;
    }
    const PgxpShadow& r = pgxp.cpu[reg];
    const int32_t sv = int32_t(value);
    const bool fits16 = (sv >= -0x8000 && sv <= 0x7FFF) || (value >= 0x8000 && value <= 0xFFFF);
    // The y half must be exactly the extension of the 16-bit number, which rules out packed pairs
    // with a fraction in y.
    if (pgxp_current(r) && r.value == value && (r.flags & 3) == 3 && fits16 && r.y == fx(hi16s(value))) {
        *valid = true;
        double x = double(r.x) / 65536.0;
        // The record holds x as signed, but a zero-extended load reads it as unsigned. For 0xFFF6
        // with x = -9.75, the result is 65526.25.
        if (value >= 0x8000 && value <= 0xFFFF) x += 65536.0;
        return x;
    }
    return double(sv);
}

// ---- loads ----

void pgxp_cpu_load(CpuState*, uint32_t insn, uint32_t address, uint32_t value)
{
    if (!pgxp.live) return;
    const uint32_t op = f_op(insn), rt = f_rt(insn);
    if (rt == 0) return;
    PgxpShadow& d = pgxp.cpu[rt];
    // Memory records hold no doubles, so the old one for this register is dropped on every load.
    pgxp.cpu_p[rt].generation = 0;
    const uint32_t a3 = address & 3;
    // LWL at byte offset 3 and LWR at offset 0 load the whole word on a little-endian machine, so
    // they are treated as LW.
    if (op == 0x23 || (op == 0x22 && a3 == 3) || (op == 0x26 && a3 == 0)) {
        PgxpShadow* w = word_record(address);
        if (w && pgxp_current(*w)) {
            pgxp_revalidate(*w, value);
            d = *w;
        } else {
            pgxp_value_only(d, value);
        }
        return;
    }
    if (op == 0x21 || op == 0x25) {
        pgxp_value_only(d, value);
        // The upper half is the sign or zero extension made by LH or LHU, so it is exact even when
        // no memory record matches.
        d.y = fx(hi16s(value));
        d.flags = PGXP_Y_VALID;
        const PgxpShadow* w = word_record(address);
        const bool high = address & 2;
        const uint32_t half = high ? w ? w->value >> 16 : 0 : w ? w->value & 0xFFFF : 0;
        if (w && pgxp_current(*w) && !(w->flags & PGXP_PRESERVED) &&
            (w->flags & (high ? PGXP_Y_VALID : PGXP_X_VALID)) && half == (value & 0xFFFF)) {
            // The loaded half lands in the low half of the register, so a y from memory becomes x,
            // and its approximation bit moves with it.
            d.x = high ? w->y : w->x;
            d.flags = PGXP_X_VALID | PGXP_Y_VALID;
            if (w->flags & (high ? PGXP_Y_APPROX : PGXP_X_APPROX)) d.flags |= PGXP_X_APPROX;
        }
        return;
    }
    // Byte loads and partial LWL or LWR end here and keep only the integer.
    pgxp_value_only(d, value);
}

// ---- stores ----

void pgxp_cpu_store(CpuState*, uint32_t insn, uint32_t address, uint32_t value)
{
    if (!pgxp.live) return;
    const uint32_t op = f_op(insn), rt = f_rt(insn);
    PgxpShadow* w = word_record(address);
    if (!w) return;
    const uint32_t a3 = address & 3;
    PgxpShadow& src = pgxp.cpu[rt];
    if (op == 0x2B || (op == 0x2A && a3 == 3) || (op == 0x2E && a3 == 0)) {
        if (rt != 0 && pgxp_current(src)) {
            pgxp_revalidate(src, value);
            *w = src;
        } else {
            pgxp_value_only(*w, value);
        }
        double p;
        int32_t coord;
        bool approx;
        const int32_t sv = int32_t(value);
        // In cpu_mode, a computed 16-bit number takes precedence over the record just copied, so a
        // coordinate worked out by arithmetic reaches memory with its fraction.
        if (pgxp.cpu_mode && rt != 0 && sv >= -0x8000 && sv <= 0x7FFF && pgxp_current(pgxp.cpu_p[rt]) &&
            pgxp.cpu_p[rt].integer == sv && (p = pgxp.cpu_p[rt].value, coordinate_from_precise(p, sv, &coord, &approx))) {
            pgxp_value_only(*w, value);
            w->x = coord;
            w->y = fx(hi16s(value));
            w->flags = uint16_t(3 | (approx ? PGXP_X_APPROX : 0));
        }
        pgxp_ring_append(43, rt, address, rt ? &src : nullptr, *w);
        return;
    }
    if (op == 0x29) {  // SH
        const bool high = address & 2;
        const uint32_t hv = value & 0xFFFF;
        // With no current record, the half not being written starts as zero in the record's value.
        if (!pgxp_current(*w)) {
            pgxp_value_only(*w, high ? hv << 16 : hv);
        }
        w->value = high ? (w->value & 0xFFFFu) | (hv << 16) : (w->value & 0xFFFF0000u) | hv;
        const uint16_t valid = high ? PGXP_Y_VALID : PGXP_X_VALID;
        const uint16_t approx_bit = high ? PGXP_Y_APPROX : PGXP_X_APPROX;
        // Depth and the whole-vertex marks end once one half changes. The other half keeps its
        // coordinate, so two SH instructions can assemble a full pair.
        w->flags &= uint16_t(~(PGXP_Z_VALID | PGXP_HOMOGENEOUS | PGXP_PRESERVED | valid | approx_bit));
        w->z = 0;
        int32_t coord = 0;
        bool approx = false, filled = false;
        const PgxpPrecise& pp = pgxp.cpu_p[rt];
        if (pgxp.cpu_mode && rt != 0 && pgxp_current(pp) && int16_t(pp.integer) == int16_t(hv) &&
            pp.integer >= -0x8000 && pp.integer <= 0xFFFF)
            filled = coordinate_from_precise(pp.value, int16_t(hv), &coord, &approx);
        // SH writes the low half of the register, so the source is its x even when the target is
        // the upper half in memory.
        if (!filled && rt != 0 && usable(src, value, false)) {
            coord = src.x;
            approx = src.flags & PGXP_X_APPROX;
            filled = true;
        }
        if (filled) {
            (high ? w->y : w->x) = coord;
            w->flags |= uint16_t(valid | (approx ? approx_bit : 0));
        }
        pgxp_ring_append(41, rt, address, rt ? &src : nullptr, *w);
        return;
    }
    if (op == 0x28) {  // SB
        if (!pgxp_current(*w)) return;
        const uint32_t sh = a3 * 8;
        w->value = (w->value & ~(0xFFu << sh)) | ((value & 0xFF) << sh);
        const bool high = a3 >= 2;
        // A changed byte spoils only the half that contains it: offsets 0 and 1 spoil x, offsets 2
        // and 3 spoil y.
        w->flags &= uint16_t(~(PGXP_Z_VALID | PGXP_HOMOGENEOUS | PGXP_PRESERVED |
                               (high ? PGXP_Y_VALID | PGXP_Y_APPROX : PGXP_X_VALID | PGXP_X_APPROX)));
        w->z = 0;
        return;
    }
    // Other stores, such as partial SWL and SWR, invalidate the whole word's record.
    w->generation = 0;
}

// ---- ALU ----

void pgxp_cpu_alu(CpuState*, uint32_t insn, uint32_t result, uint32_t a, uint32_t b)
{
    if (!pgxp.live) return;
    const uint32_t op = f_op(insn), rs = f_rs(insn), rt = f_rt(insn), funct = insn & 63;
    const bool cm = pgxp.cpu_mode;
    uint32_t dst = op == 0 ? f_rd(insn) : rt;
    // MTHI and MTLO write neither rd nor rt, so their target is redirected to the HI or LO slot.
    if (op == 0 && (funct == 0x11 || funct == 0x13)) dst = funct == 0x11 ? kHi : kLo;
    if (dst == 0) return;
    // The new state is built in locals and committed at the end, because the destination may also
    // be a source. An instruction without a rule leaves the plain integer and no double.
    PgxpShadow out{};
    pgxp_value_only(out, result);
    PgxpPrecise np{};  // generation 0: invalid
    double p1, p2;

    auto move_from = [&](uint32_t reg) {
        pgxp_copy(out, pgxp.cpu[reg], result);
    };

    if (op == 0) {
        switch (funct) {
        case 0x20: case 0x21:
            // Adding register zero is a move, so the record is carried over whole, even outside
            // cpu_mode.
            if (rt == 0)
                move_from(rs);
            else if (rs == 0)
                move_from(rt);
            else if (cm)
                packed_add(out, result, &pgxp.cpu[rs], a, &pgxp.cpu[rt], b, false, true);
            if (cm) {
                const bool v1 = precise_of(rs, a, &p1), v2 = precise_of(rt, b, &p2);
                // One precise operand is enough; the other then contributes its integer. For
                // example, 10.25 plus an ordinary 3 gives 13.25.
                if (v1 || v2) set_precise(np, p1 + p2, result);
            }
            break;
        case 0x22: case 0x23:
            if (cm && rs != 0 && rt != 0) packed_add(out, result, &pgxp.cpu[rs], a, &pgxp.cpu[rt], b, true, false);
            if (cm) {
                const bool v1 = precise_of(rs, a, &p1), v2 = precise_of(rt, b, &p2);
                if (v1 || v2) set_precise(np, p1 - p2, result);
            }
            break;
        case 0x25:
            // OR with register zero is the usual register move and keeps the record. With two real
            // operands, control falls through to the half-by-half rule.
            if (rs == 0 || rt == 0) {
                const uint32_t src = rs == 0 ? rt : rs;
                move_from(src);
                if (cm && precise_of(src, src == rs ? a : b, &p1)) set_precise(np, p1, result);
                break;
            }
            [[fallthrough]];
        case 0x24: case 0x26: case 0x27:
            out = half_logic(result, {&pgxp.cpu[rs], a}, {&pgxp.cpu[rt], b}, false);
            break;
        case 0x00: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07: {
            // For shifts, a is the value of rt and b is the shift count. Only the variable forms
            // need the count masked to five bits.
            const uint32_t s = (funct & 4) ? (b & 31) : b;
            const PgxpShadow& src = pgxp.cpu[rt];
            const bool left = funct == 0x00 || funct == 0x04;
            // A shift by 16 moves one half into the other: a left shift turns x into y with a zero
            // x, and a right shift turns y into x with the extension in y. The approximation bit
            // changes sides too.
            if (cm && s == 16) {
                if (left) {
                    out.x = 0;
                    out.flags = PGXP_X_VALID;
                    if (usable(src, a, false)) {
                        out.y = src.x;
                        out.flags = uint16_t(3 | ((src.flags & PGXP_X_APPROX) ? PGXP_Y_APPROX : 0));
                    }
                } else {
                    out.y = fx(hi16s(result));
                    out.flags = PGXP_Y_VALID;
                    if (usable(src, a, true)) {
                        out.x = src.y;
                        out.flags = uint16_t(3 | ((src.flags & PGXP_Y_APPROX) ? PGXP_X_APPROX : 0));
                    }
                }
            }
            if (cm && precise_of(rt, a, &p1)) {
                const bool arith = funct == 0x03 || funct == 0x07;
                // A left shift keeps the double only if no significant bits were lost.
                if (left && (int64_t(int32_t(a)) << s) == int64_t(int32_t(result)))
                    set_precise(np, std::ldexp(p1, int(s)), result);
                else if (!left && (arith || int32_t(a) >= 0))
                    set_precise(np, std::ldexp(p1, -int(s)), result);
            }
            break;
        }
        case 0x10: case 0x12: {
            const uint32_t src = funct == 0x10 ? kHi : kLo;
            if (cm) {
                move_from(src);
                if (pgxp_current(pgxp.cpu_p[src]) && pgxp.cpu_p[src].integer == int32_t(result)) np = pgxp.cpu_p[src];
            }
            break;
        }
        case 0x11: case 0x13:
            if (cm) {
                move_from(rs);
                if (precise_of(rs, a, &p1)) set_precise(np, p1, result);
            }
            break;
        default:
            break;
        }
    } else {
        const int32_t simm = int16_t(insn & 0xFFFF);
        const uint32_t imm = insn & 0xFFFF;
        switch (op) {
        case 0x08: case 0x09:
            if (simm == 0) {
                move_from(rs);
            } else if (cm) {
                const PgxpShadow& r = pgxp.cpu[rs];
                // The upper half must stay as it was. Adding -1 to 0x00050003 passes, but
                // 0x00050000 becomes 0x0004FFFF through a borrow and is refused.
                if (packed_no_carry(a, uint32_t(simm) & 0xFFFF, result, false) && hi16s(result) == hi16s(a)) {
                    bool used = false;
                    uint16_t approx = 0;
                    const int32_t x = half_term(&r, a, false, &used, &approx);
                    const int32_t y = half_term(&r, a, true, &used, &approx);
                    if (used) {
                        // The immediate is a whole number of pixels for x alone, so the fraction
                        // of x and all of y stay unchanged.
                        out.x = int32_t(uint32_t(x) + uint32_t(simm) * 65536u);
                        out.y = y;
                        out.flags = uint16_t(3 | approx);
                        if (full_value(&r, a) && has_depth(r)) {
                            out.z = r.z;
                            out.flags |= PGXP_Z_VALID;
                        }
                    }
                }
            }
            if (cm && precise_of(rs, a, &p1)) set_precise(np, p1 + simm, result);
            break;
        case 0x0F:
            // LUI defines both halves exactly: the immediate above and zero below.
            out.x = 0;
            out.y = fx(int16_t(imm));
            out.flags = 3;
            break;
        case 0x0C: case 0x0D: case 0x0E:
            out = half_logic(result, {&pgxp.cpu[rs], a}, {nullptr, imm}, op == 0x0D);
            break;
        default:
            break;
        }
    }
    // Both shadows are replaced together, so no double from the register's previous value can
    // outlive it.
    pgxp.cpu[dst] = out;
    pgxp.cpu_p[dst] = np;
}

// ---- multiply and divide ----

void pgxp_cpu_muldiv(CpuState*, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t a, uint32_t b)
{
    if (!pgxp.live) return;
    const uint32_t rs = f_rs(insn), rt = f_rt(insn), funct = insn & 63;
    // HI and LO are reset before the early returns, so old precision is dropped even when no rule
    // applies.
    pgxp_value_only(pgxp.cpu[kHi], hi);
    pgxp_value_only(pgxp.cpu[kLo], lo);
    pgxp.cpu_p[kHi].generation = 0;
    pgxp.cpu_p[kLo].generation = 0;
    if (!pgxp.cpu_mode) return;
    const bool unsigned_op = funct == 0x19 || funct == 0x1B;
    // The doubles follow the signed reading, so an unsigned operation with the top bit set in an
    // operand is skipped.
    if (unsigned_op && (int32_t(a) < 0 || int32_t(b) < 0)) return;
    double p1, p2;
    const bool v1 = precise_of(rs, a, &p1), v2 = precise_of(rt, b, &p2);
    if (!v1 && !v2) return;
    if (funct == 0x18 || funct == 0x19) {
        // The product must fit in LO alone. For 0x10000 times 0x10000, LO is 0 while the product
        // is not, so no double is kept.
        if (int64_t(int32_t(a)) * int64_t(int32_t(b)) == int64_t(int32_t(lo)))
            set_precise(pgxp.cpu_p[kLo], p1 * p2, lo);
    } else if (funct == 0x1A || funct == 0x1B) {
        // The double holds the true quotient, 3.5 for 7 / 2, while LO holds 3. Division by zero
        // and the overflowing lowest value over -1 are left out.
        if (b != 0 && p2 != 0.0 && !(a == 0x80000000u && b == 0xFFFFFFFFu)) set_precise(pgxp.cpu_p[kLo], p1 / p2, lo);
    }
}

// ---- coprocessor 2 transfers ----

void pgxp_cpu_cop2(CpuState*, uint32_t insn, uint32_t value, uint32_t address)
{
    if (!pgxp.live) return;
    const uint32_t op = f_op(insn), rt = f_rt(insn), rd = f_rd(insn);
    const bool cm = pgxp.cpu_mode;
    auto precise_matches = [&](const PgxpPrecise& p) { return pgxp_current(p) && p.integer == int32_t(value); };
    // gte_mtc2 has already moved the screen FIFO for SXY0-SXYP; the newest
    // entry takes the record of what was written.
    auto into_gte_data = [&](uint32_t reg, const PgxpShadow* src) {
        const uint32_t target = reg == GTE_SXYP ? GTE_SXY2 : reg;
        if (src)
            pgxp_copy(pgxp.gte_data[target], *src, value);
        else
            pgxp_value_only(pgxp.gte_data[target], value);
        // SXYP reads back the newest screen entry, so its record is refreshed after each write to
        // a screen register.
        if (reg >= GTE_SXY0 && reg <= GTE_SXYP) pgxp.gte_data[GTE_SXYP] = pgxp.gte_data[GTE_SXY2];
    };
    if (op == 0x12) {
        switch (f_rs(insn)) {
        case 0:  // MFC2
            if (rt == 0) return;
            pgxp_copy(pgxp.cpu[rt], pgxp.gte_data[rd], value);
            pgxp.cpu_p[rt] = cm && precise_matches(pgxp.gte_data_p[rd]) ? pgxp.gte_data_p[rd] : PgxpPrecise{};
            return;
        case 2:  // CFC2
            if (rt == 0) return;
            if (cm)
                pgxp_copy(pgxp.cpu[rt], pgxp.gte_ctrl[rd], value);
            else
                pgxp_value_only(pgxp.cpu[rt], value);
            pgxp.cpu_p[rt] = cm && precise_matches(pgxp.gte_ctrl_p[rd]) ? pgxp.gte_ctrl_p[rd] : PgxpPrecise{};
            return;
        case 4:  // MTC2
            into_gte_data(rd, rt != 0 ? &pgxp.cpu[rt] : nullptr);
            // Of the data registers, only IR0 to IR3 accept a double from the CPU; the others have
            // theirs cleared.
            pgxp.gte_data_p[rd] = cm && rd >= GTE_IR0 && rd <= GTE_IR3 && precise_matches(pgxp.cpu_p[rt])
                                      ? pgxp.cpu_p[rt]
                                      : PgxpPrecise{};
            return;
        case 6:  // CTC2
            if (cm && rt != 0)
                pgxp_copy(pgxp.gte_ctrl[rd], pgxp.cpu[rt], value);
            else
                pgxp_value_only(pgxp.gte_ctrl[rd], value);
            pgxp.gte_ctrl_p[rd] = cm && precise_matches(pgxp.cpu_p[rt]) ? pgxp.cpu_p[rt] : PgxpPrecise{};
            return;
        default:
            return;
        }
    }
    if (op == 0x32) {  // LWC2
        const PgxpShadow* w = word_record(address);
        // Without a memory record, the register falls back to the plain loaded value.
        into_gte_data(rt, w);
        pgxp.gte_data_p[rt].generation = 0;
        return;
    }
    if (op == 0x3A) {  // SWC2
        PgxpShadow* w = word_record(address);
        if (!w) return;
        // The stored value is passed along with the record, so the memory word is tied to the
        // integer actually written.
        pgxp_copy(*w, pgxp.gte_data[rt], value);
        pgxp_ring_append(58, rt, address, &pgxp.gte_data[rt], *w);
    }
}

// Copies a current screen record straight to memory without comparing it to a stored value. It
// does nothing in native mode, for other registers or when the address has no record.
void pgxp_store_sxy(uint32_t address, uint32_t reg)
{
    if (pgxp.native || reg < GTE_SXY0 || reg > GTE_SXYP) return;
    PgxpShadow* w = word_record(address);
    const PgxpShadow& r = pgxp.gte_data[reg];
    if (!w || !pgxp_current(r)) return;
    *w = r;
    pgxp_count(PGXP_C_SWC2_STORES);
}

// Initialised by position, so the order must follow the fields of PgxpCpuHooks.
const PgxpCpuHooks pgxp_cpu_hooks = {pgxp_cpu_load, pgxp_cpu_store, pgxp_cpu_alu, pgxp_cpu_muldiv, pgxp_cpu_cop2};

// ---- the interpreter's hook points ----

void pgxp_on_alu(CpuState* cpu, uint32_t word, uint32_t result, uint32_t a, uint32_t b)
{
    pgxp_cpu_alu(cpu, word, result, a, b);
}

void pgxp_on_muldiv(CpuState* cpu, uint32_t word, uint32_t hi, uint32_t lo, uint32_t a, uint32_t b)
{
    pgxp_cpu_muldiv(cpu, word, hi, lo, a, b);
}

void pgxp_on_load(CpuState* cpu, uint32_t word, uint32_t address, uint32_t value)
{
    pgxp_cpu_load(cpu, word, address, value);
}

// The store routine ignores its CPU argument, so null is enough here.
void pgxp_on_store(uint32_t word, uint32_t address, uint32_t value) { pgxp_cpu_store(nullptr, word, address, value); }

void pgxp_on_cop2(CpuState* cpu, uint32_t word, uint32_t value, uint32_t address)
{
    pgxp_cpu_cop2(cpu, word, value, address);
}

// SWC2 of a screen register: counted when a current screen record went
// along (the record itself moves with the COP2 tracking above).
void pgxp_note_sxy_write(uint32_t value, uint32_t reg)
{
    if (!pgxp.live || reg < GTE_SXY0 || reg > GTE_SXYP) return;
    const PgxpShadow& r = pgxp.gte_data[reg];
    // A record whose integer differs from the stored value is not counted.
    if (pgxp_current(r) && r.value == value) pgxp_count(PGXP_C_SWC2_STORES);
}
