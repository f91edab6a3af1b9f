// RTPS/RTPT: rotation and translation into view space, the depth FIFO, the
// perspective division and the screen FIFO, plus the runtime's view
// override, field-of-view scale and widescreen x scale.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "core/hooks/session_flags.h"
#include "gte/gte_internal.h"
#include "gte/neighbours.h"
#include "gte/transform.h"

using namespace gte;

namespace {

// The settings functions store their values in one file-wide state, g, and gte_rtps reads it while
// it carries a vertex from model space to a packed screen word. Sums keep 12 fraction bits through
// the view override; MAC, IR and depth are derived from them, depth feeds divide(), and the
// quotient gives x and y in 16.16. Integer results go to the context, and a finer position goes to
// PGXP unless pgxp_native_suspended() holds. The caller key has to be set before a transform,
// because the exemption list and the probe table are matched against it. The command wrappers
// clear the flags once, run one or three vertices, then finish the flags.
struct ProbeSlot {
    uint32_t key;
    uint32_t count;
    int32_t largest;
};

struct TransformState {
    GteViewOverride ov;
    bool armed;
    // Mirrors ov.translation: both setters write the two together. It is kept in the units of
    // TRX..TRZ, so the transform multiplies it by 4096.
    int32_t eye[3];
    int32_t fov_num, fov_den;
    // The aspect ratio squeezes x and dome_num/dome_den stretches it; num == den switches either
    // one off.
    int64_t ws_num, ws_den;
    int32_t far_threshold;
    bool far_on;
    bool dome_on;
    int64_t dome_num, dome_den;
    // Keys are masked to 29 bits like caller_key, so the segment bits of a guest address do not
    // affect the match.
    uint32_t exempt[32];
    int exempt_count;
    int32_t far_smallest, far_largest;
    uint64_t far_tests, far_count;
    bool probe_on;
    int32_t probe_threshold;
    ProbeSlot probe[48];
    bool netplay_warned;
    uint32_t caller_key;
};

// Serves both start-up and gte_transform_reset. The ratios have to start at 1/1 because a zeroed
// denominator would be divided by, and far_smallest starts at the largest value so that the first
// depth replaces it.
TransformState initial_state()
{
    TransformState s{};
    s.fov_num = s.fov_den = 1;
    s.ws_num = s.ws_den = 1;
    s.far_threshold = 900;
    s.dome_num = s.dome_den = 1;
    s.far_smallest = 0x7FFFFFFF;
    s.probe_threshold = 4000;
    s.caller_key = (0u - 8u) & 0x1FFFFFFFu;
    return s;
}

TransformState g = initial_state();

bool rotation_is_identity(const int32_t r[9])
{
    // Indices 0, 4 and 8 are the diagonal, which must hold 4096 (1.0).
    for (int i = 0; i < 9; ++i)
        if (r[i] != ((i % 4 == 0) ? 4096 : 0))
            return false;
    return true;
}

bool caller_exempt()
{
    for (int i = 0; i < g.exempt_count; ++i)
        if (g.exempt[i] == g.caller_key)
            return true;
    return false;
}

void far_record(int32_t sz3)
{
    if (sz3 < g.far_smallest)
        g.far_smallest = sz3;
    if (sz3 > g.far_largest)
        g.far_largest = sz3;
    ++g.far_tests;
}

// Counts one event for the current caller. A slot with count 0 is free, so a slot is claimed by
// its first increment; the second search runs only when the caller has no slot yet.
void probe_note(int32_t sz3)
{
    ProbeSlot* slot = nullptr;
    for (auto& s : g.probe)
        if (s.count != 0 && s.key == g.caller_key) {
            slot = &s;
            break;
        }
    if (!slot)
        for (auto& s : g.probe)
            if (s.count == 0) {
                slot = &s;
                break;
            }
    if (!slot)
        return;  // table full: the event is dropped
    slot->key = g.caller_key;
    ++slot->count;
    if (sz3 > slot->largest)
        slot->largest = sz3;
}

inline int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// x * num / den, truncating; the product is formed wide so that extreme
// ratios cannot overflow.
inline int64_t scale(int64_t x, int64_t num, int64_t den)
{
    return static_cast<int64_t>(__int128(x) * num / den);
}

}  // namespace

// Scales H by the field-of-view ratio: 320 at 3/4 gives 240. A non-zero H stays within 1..0xFFFF,
// so a small ratio cannot turn it into 0. While netplay is active H passes through unscaled, and
// the message is printed once until the state is reset.
uint32_t gte_effective_h(uint32_t h)
{
    if ((g.fov_num == g.fov_den) || h == 0)
        return h;
    if (session_netplay_active()) {
        if (!g.netplay_warned) {
            g.netplay_warned = true;
            std::fputs("kestrelix: fov_scale ignored while netplay is active\n", stderr);
        }
        return h;
    }
    const int64_t scaled = int64_t(h) * g.fov_num;
    if (scaled < g.fov_den)
        return 1;
    const int64_t v = scaled / g.fov_den;
    return static_cast<uint32_t>(v > 0xFFFF ? 0xFFFF : v);
}

bool gte_override_projection_enabled() { return g.ov.projection_enabled != 0; }

void gte_transform_set_caller(uint32_t return_address)
{
    // A MIPS call leaves the address of the call plus 8 in the return register, so the key is the
    // address of the call itself: 0x80012348 becomes 0x00012340. Entries of the exemption list are
    // compared with that, not with the return address.
    g.caller_key = (return_address - 8u) & 0x1FFFFFFFu;
}

void gte_transform_reset() { g = initial_state(); }

void gte_rtps(GteWorkContext& c, const int16_t vertex[3], int last, uint32_t insn)
{
    const int shift = shift_of(insn);
    const bool lm = lm_of(insn);
    const int64_t low = lm ? 0 : -0x8000;
    // While this holds, the context registers and flags are still computed, but the statistics,
    // the probe and the PGXP outputs are skipped.
    const bool native = pgxp_native_suspended();
    const bool pgxp_view = g.ov.projection_enabled != 0 && gpu_pgxp_active();
    const bool precise_view = g.ov.precise_view_enabled != 0 && pgxp_view;
    const int64_t vx = vertex[0], vy = vertex[1], vz = vertex[2];

    // View space.
    int64_t s[3];
    for (int n = 0; n < 3; ++n) {
        const int16_t* row = c.rt + 3 * n;
        // The eye offset joins the translation here only when no override rotation follows. An
        // armed rotation adds it after rotating, and the precise path uses its own translation
        // instead.
        const int64_t e = (!g.armed && !precise_view) ? g.eye[n] : 0;
        int64_t sum = (int64_t(c.tr[n]) + e) * 4096;
        sum = mac_test(c, n + 1, sum + row[0] * vx);
        sum = mac_test(c, n + 1, sum + row[1] * vy);
        // The third sum is left untested here because the override may still change it; the test
        // comes with the final values below.
        s[n] = sum + row[2] * vz;
    }
    if (precise_view) {
        const double* p = g.ov.precise_rotation;
        const double* t = g.ov.precise_translation;
        // Results go to a temporary, since each row needs all three old components.
        int64_t r[3];
        for (int n = 0; n < 3; ++n)
            r[n] = std::llround(p[3 * n] * double(s[0]) + p[3 * n + 1] * double(s[1]) +
                                p[3 * n + 2] * double(s[2]) + t[n] * 4096.0);
        std::memcpy(s, r, sizeof s);
    } else if (g.armed) {
        const int32_t* rot = g.ov.rotation;
        int64_t r[3];
        for (int n = 0; n < 3; ++n) {
            // Sums of more than 40 bits times 32-bit coefficients do not fit 64 bits, hence the
            // wide accumulator. The shift removes the 4096 scale of the rotation and leaves the 12
            // fraction bits of s.
            __int128 acc = __int128(rot[3 * n]) * s[0] + __int128(rot[3 * n + 1]) * s[1] +
                           __int128(rot[3 * n + 2]) * s[2];
            r[n] = static_cast<int64_t>(int64_t(g.eye[n]) * 4096 + static_cast<int64_t>(acc >> 12));
        }
        std::memcpy(s, r, sizeof s);
    }
    for (int n = 0; n < 3; ++n) {
        s[n] = mac_test(c, n + 1, s[n]);
        c.mac[n + 1] = static_cast<int32_t>(s[n] >> shift);
    }
    c.ir[1] = sat_ir(c, 1, c.mac[1], lm);
    c.ir[2] = sat_ir(c, 2, c.mac[2], lm);
    // IR3 clamps as usual, but its flag follows the depth (sum >> 12), not
    // the clamp.
    c.ir[3] = static_cast<int16_t>(clamp64(c.mac[3], low, 0x7FFF));
    // With lm set, shift 12 and a depth of -5, IR3 becomes 0 and its flag stays clear, because -5
    // is inside the signed 16-bit range tested here.
    const int64_t depth = s[2] >> 12;
    if (depth < -0x8000 || depth > 0x7FFF)
        c.flag |= GTE_FLAG_IR3_SAT;

    // Depth FIFO.
    c.sz[0] = c.sz[1];
    c.sz[1] = c.sz[2];
    c.sz[2] = c.sz[3];
    if (depth < 0 || depth > 0xFFFF)
        c.flag |= GTE_FLAG_SZ3_OTZ_SAT;
    const int32_t sz3 = static_cast<int32_t>(clamp64(depth, 0, 0xFFFF));
    c.sz[3] = static_cast<uint16_t>(sz3);

    const uint32_t hp = gte_effective_h(c.h);
    // The quotient is H / SZ3 with 16 fraction bits, so IR times q is a 16.16 screen distance.
    const uint32_t q = divide(c, hp, static_cast<uint32_t>(sz3));

    // Widescreen x scale.
    int64_t x = int64_t(c.ir[1]) * q;
    // The ratio applied to x is remembered, because the PGXP paths below recompute x from view
    // space and must apply the same one.
    int64_t scale_num = 1, scale_den = 1;
    // Stretches x for vertices at or beyond the far threshold. It leaves x alone when the dome
    // ratio is 1/1 or the picture is presented as native 4:3.
    auto backdrop = [&] {
        if (g.dome_on && g.dome_num != g.dome_den && !ws_present_native_43()) {
            if (!native)
                far_record(sz3);
            if (sz3 >= g.far_threshold) {
                x = scale(x, g.dome_num, g.dome_den);
                scale_num = g.dome_num;
                scale_den = g.dome_den;
                if (!native)
                    ++g.far_count;
            }
        }
    };
    const bool exempt = g.exempt_count > 0 && caller_exempt();
    // An exempt caller loses the aspect scale but still reaches backdrop() through the last
    // branch.
    const bool ws = !exempt && g.ws_num != g.ws_den && !ws_present_native_43();
    // With the far rule on, near vertices are squeezed and far ones are not; far ones can get the
    // dome ratio instead.
    if (ws && g.far_on) {
        if (!native)
            far_record(sz3);
        if (sz3 >= g.far_threshold) {
            if (!native)
                ++g.far_count;
            backdrop();
        } else {
            x = scale(x, g.ws_num, g.ws_den);
            scale_num = g.ws_num;
            scale_den = g.ws_den;
        }
    } else if (ws) {
        x = scale(x, g.ws_num, g.ws_den);
        scale_num = g.ws_num;
        scale_den = g.ws_den;
    } else {
        backdrop();
    }

    if (g.probe_on && !native && sz3 >= g.probe_threshold)
        probe_note(sz3);
    if (!native)
        pgxp_projection_publish(hp, c.ofx, c.ofy);

    // Screen position (16.16).
    int64_t y;
    bool override_position = false;
    const GteViewOverride& ov = g.ov;
    // This replaces the x computed above, widescreen scale included. A zero depth would divide by
    // zero, so such a vertex keeps the ordinary projection.
    if (ov.projection_enabled != 0 && sz3 != 0) {
        x = int64_t(c.ir[1]) * ov.scale_x / sz3;
        y = int64_t(c.ir[2]) * ov.scale_y / sz3;
        if (ov.reference_h != 0) {
            x = scale(x, hp, ov.reference_h);
            y = scale(y, hp, ov.reference_h);
        }
        x += int64_t(ov.offset_x) + c.ofx;
        y += int64_t(ov.offset_y) + c.ofy;
        override_position = true;
    } else {
        x += c.ofx;
        y = int64_t(c.ir[2]) * q + c.ofy;
    }
    // Recomputes the position from the unclamped view coordinates, so IR saturation does not
    // distort it. The 12 fraction bits cancel in s[0] / s[2], and s[2] >= 4096 means a depth of at
    // least 1, which keeps the divisor away from zero.
    if (pgxp_view && !lm && shift == 12 && s[2] >= 4096) {
        const double k = ov.reference_h != 0 ? double(hp) / double(ov.reference_h) : 1.0;
        x = std::llround(double(ov.scale_x) * double(s[0]) / double(s[2]) * k) + ov.offset_x + c.ofx;
        y = std::llround(double(ov.scale_y) * double(s[1]) / double(s[2]) * k) + ov.offset_y + c.ofy;
        override_position = true;
    }
    mac0_test(c, x);
    mac0_test(c, y);

    const int64_t sx = x >> 16, sy = y >> 16;
    if (sx < -0x400 || sx > 0x3FF)
        c.flag |= GTE_FLAG_SX2_SAT;
    if (sy < -0x400 || sy > 0x3FF)
        c.flag |= GTE_FLAG_SY2_SAT;
    const int32_t sx2 = static_cast<int32_t>(clamp64(sx, -0x400, 0x3FF));
    const int32_t sy2 = static_cast<int32_t>(clamp64(sy, -0x400, 0x3FF));
    // X is masked so that its sign bits do not spill into Y: x = -1, y = 2 gives 0x0002FFFF.
    const uint32_t word = (static_cast<uint32_t>(sx2) & 0xFFFF) | static_cast<uint32_t>(sy2) << 16;
    c.sxy[0] = c.sxy[1];
    c.sxy[1] = c.sxy[2];
    c.sxy[2] = c.sxyp = word;

    ws_note_gte_position(sx2, sy2);

    // Precise outputs for PGXP.
    if (!native) {
        // The limits are about 4096 pixels either way, wider than the 1024 of the screen FIFO, so
        // PGXP still gets positions that the FIFO has saturated.
        const int32_t px = static_cast<int32_t>(clamp64(x, -0x10000000, 0x0FFFFFFF));
        const int32_t py = static_cast<int32_t>(clamp64(y, -0x10000000, 0x0FFFFFFF));
        if (override_position) {
            pgxp_gte_push_sxy(px, py, sz3, word);
        } else if (pgxp_preserve_projection() && pgxp_live()) {
            int32_t ox = 0, oy = 0;
            const int r = pgxp_precise_projection(s[0], s[1], s[2], shift, c.ir[1], c.ir[2], sz3, hp, c.ofx, c.ofy,
                                                  scale_num, scale_den, &ox, &oy);
            // Result 2 is taken as it is and marked with its depth; result 1 is taken only if it
            // agrees with the packed word. Otherwise the 16.16 position is pushed.
            if (r == 2) {
                pgxp_gte_push_sxy(ox, oy, sz3, word);
                pgxp_gte_mark_preserved(static_cast<int32_t>(s[2] >> 12));
            } else if (r == 1 && pgxp_projection_agrees(ox, oy, word)) {
                pgxp_gte_push_sxy(ox, oy, sz3, word);
            } else {
                pgxp_gte_push_sxy(px, py, sz3, word);
            }
        } else {
            pgxp_gte_push_sxy(px, py, sz3, word);
        }
        if (!override_position && pgxp_texture() && !lm && shift == 12) {
            // X and Y are multiplied by depth, so dividing by z gives back pixels; the offsets are
            // therefore multiplied by z too. The widescreen factor applies to x alone. hp * 0.5 is
            // the depth at and below which divide() saturates.
            const double z = double(s[2] >> 12);
            const double factor = double(scale_num) / double(scale_den);
            const double hx = double(c.mac[1]) * hp * factor + z * c.ofx / 65536.0;
            const double hy = double(c.mac[2]) * hp + z * c.ofy / 65536.0;
            pgxp_gte_set_homogeneous(float(hx), float(hy), float(z), float(hp * 0.5));
        }
    }

    // The range stops one short of the saturation limits at both ends, so a clamped position is
    // not written to the grid.
    if (pgxp_texture_correction() && !native && pgxp_position_fallback() && sx2 >= -1023 && sx2 <= 1022 &&
        sy2 >= -1023 && sy2 <= 1022)
        pgxp_grid_write(sx2, sy2, static_cast<int32_t>(x), static_cast<int32_t>(y));

    if (ov.projection_enabled != 0 && gpu_pgxp_active() && !native && pgxp_texture() && !lm && shift == 12) {
        const double z = double(s[2]) / 4096.0;
        const double k = ov.reference_h != 0 ? double(hp) / double(ov.reference_h) : 1.0;
        const double hx = z * (double(ov.offset_x) + c.ofx) / 65536.0 + (double(s[0]) / 4096.0) * k * ov.scale_x / 65536.0;
        const double hy = z * (double(ov.offset_y) + c.ofy) / 65536.0 + (double(s[1]) / 4096.0) * k * ov.scale_y / 65536.0;
        pgxp_gte_set_homogeneous(float(hx), float(hy), float(z), 1.0f);
    }

    // The depth cue uses the quotient of this vertex, so after RTPT, MAC0 and IR0 belong to the
    // third vertex.
    if (last) {
        const int64_t m0 = int64_t(q) * c.dqa + c.dqb;
        mac0_test(c, m0);
        c.mac[0] = static_cast<int32_t>(m0);
        const int64_t ir0 = m0 >> 12;
        if (ir0 < 0 || ir0 > 0x1000)
            c.flag |= GTE_FLAG_IR0_SAT;
        c.ir[0] = static_cast<int16_t>(clamp64(ir0, 0, 0x1000));
    }
}

void gte_rtps_cmd(GteWorkContext& c, uint32_t insn)
{
    c.flag = 0;
    gte_rtps(c, c.v[0], 1, insn);
    finish_flag(c);
}

void gte_rtpt_cmd(GteWorkContext& c, uint32_t insn)
{
    // Cleared once for the three vertices, so that a flag raised by an earlier one survives to
    // finish_flag. The vertex order also fixes the FIFO order, with v[2] ending up newest.
    c.flag = 0;
    gte_rtps(c, c.v[0], 0, insn);
    gte_rtps(c, c.v[1], 0, insn);
    gte_rtps(c, c.v[2], 1, insn);
    finish_flag(c);
}

// ---- the division ----

namespace gte {

// Builds the reciprocal seeds on first use; the static table outlives the callers' pointers. Entry
// 0 is (1024 + 1) / 2 - 257 = 255. Entry 256 works out to -1 and is held at 0. The index in
// divide() can reach 256, hence 257 entries.
const uint8_t* unr_table()
{
    static const auto table = [] {
        struct T { uint8_t v[257]; } t{};
        for (int i = 0; i <= 256; ++i) {
            int e = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
            t.v[i] = static_cast<uint8_t>(e > 0 ? e : 0);
        }
        return t;
    }();
    return table.v;
}

uint32_t divide(GteWorkContext& c, uint32_t h, uint32_t sz3)
{
    // Also catches sz3 == 0, for which the leading-zero count below would be undefined.
    if (h >= 2 * sz3) {
        c.flag |= GTE_FLAG_DIV_OVERFLOW;
        return 0x1FFFF;
    }
    const int z = __builtin_clz(sz3) - 16;  // sz3 is a non-zero 16-bit value here
    // Both operands move up until bit 15 of the divisor is set. For h = 0x100 and sz3 = 0x200 the
    // shift is 6, d is 0x8000 and u is 0x200; the refinement gives 0x10000, then 0x20000, and the
    // result is 0x8000, one half.
    const uint64_t n = uint64_t(h) << z;
    uint64_t d = uint64_t(sz3) << z;
    const uint64_t u = uint64_t(unr_table()[((d & 0x7FC0) + 0x40) >> 7]) + 0x101;
    d = (0x2000080 - d * u) >> 8;
    d = (0x80 + d * u) >> 8;
    const uint64_t r = (n * d + 0x8000) >> 16;
    return static_cast<uint32_t>(r > 0x1FFFF ? 0x1FFFF : r);
}

}  // namespace gte

// ---- settings of the enhancements ----

void gte_view_override_set(GteViewOverride ov)
{
    g.ov = ov;
    // An identity rotation does not arm the override, yet its translation still acts through the
    // eye offset. The projection and precise switches are read from ov whether or not it is armed.
    g.armed = ov.size != 0 && !rotation_is_identity(ov.rotation);
    std::memcpy(g.eye, ov.translation, sizeof g.eye);
}

void gte_view_override_get(GteViewOverride* out) { *out = g.ov; }

void gte_eye_offset_set(int32_t x, int32_t y, int32_t z)
{
    // Writing ov.translation as well keeps gte_view_override_get in step. The precise translation
    // is not touched.
    g.eye[0] = g.ov.translation[0] = x;
    g.eye[1] = g.ov.translation[1] = y;
    g.eye[2] = g.ov.translation[2] = z;
}

void gte_eye_offset_get(int32_t out[3]) { std::memcpy(out, g.eye, sizeof g.eye); }

void gte_set_fov_ratio(int32_t numerator, int32_t denominator)
{
    if (numerator <= 0 || denominator <= 0) {
        g.fov_num = g.fov_den = 1;
        return;
    }
    g.fov_num = numerator;
    g.fov_den = denominator;
}

void ws_set_aspect(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0) {
        g.ws_num = g.ws_den = 1;
        return;
    }
    // 16 by 9 gives 36/48, reduced to 3/4; 4 by 3 gives 1/1, which turns the scale off.
    const int64_t num = 4 * int64_t(height), den = 3 * int64_t(width);
    const int64_t d = std::gcd(num, den);
    g.ws_num = num / d;
    g.ws_den = den / d;
}

void ws_set_far_enabled(int on) { g.far_on = on != 0; }
void ws_far_threshold_set(int32_t sz) { g.far_threshold = sz; }
int32_t ws_far_threshold_get() { return g.far_threshold; }

void ws_dome_set(int on, int32_t width, int32_t height)
{
    g.dome_on = on != 0;
    // The ratio is the inverse of the aspect scale, 48/36 for 16 by 9. Shapes no wider than 4:3
    // get 1/1, so backdrop() does nothing for them even when switched on.
    if (width > 0 && height > 0 && 4 * int64_t(height) < 3 * int64_t(width)) {
        g.dome_num = 3 * int64_t(width);
        g.dome_den = 4 * int64_t(height);
    } else {
        g.dome_num = g.dome_den = 1;
    }
}

// Replaces the whole list. A null list or a negative count empties it, and entries past the 32nd
// are ignored.
void ws_set_exempt_functions(const uint32_t* list, int count)
{
    if (count < 0 || !list)
        count = 0;
    if (count > 32)
        count = 32;
    for (int i = 0; i < count; ++i)
        g.exempt[i] = list[i] & 0x1FFFFFFFu;
    g.exempt_count = count;
}

void ws_far_size_stats_take(int32_t* smallest, int32_t* largest, uint64_t* tests, uint64_t* far)
{
    // Without tests far_smallest still holds its start value, so 0 is reported. Reading starts a
    // new measuring period, even for values whose pointer is null.
    if (smallest)
        *smallest = g.far_tests == 0 ? 0 : g.far_smallest;
    if (largest)
        *largest = g.far_largest;
    if (tests)
        *tests = g.far_tests;
    if (far)
        *far = g.far_count;
    g.far_smallest = 0x7FFFFFFF;
    g.far_largest = 0;
    g.far_tests = g.far_count = 0;
}

void ws_dome_probe_set(int on, int32_t threshold)
{
    g.probe_on = on != 0;
    if (threshold > 0)
        g.probe_threshold = threshold;
    // Switching on starts with an empty table, while switching off keeps it for
    // ws_dome_probe_table to read.
    if (g.probe_on)
        std::memset(g.probe, 0, sizeof g.probe);
}

// Copies used slots into consecutive rows, in the order in which the callers first appeared, and
// returns the number of rows. Null columns are skipped.
int ws_dome_probe_table(uint32_t* keys, uint32_t* counts, int32_t* largest, int n)
{
    int out = 0;
    for (const auto& s : g.probe) {
        if (out >= n)
            break;
        if (s.count == 0)
            continue;
        if (keys)
            keys[out] = s.key;
        if (counts)
            counts[out] = s.count;
        if (largest)
            largest[out] = s.largest;
        ++out;
    }
    return out;
}
