// Every command against a small reference GTE written straight from the
// console's documented formulas: 64 raw registers, one 44-bit accumulator
// step per product, and the documented read and write rules of MFC2, CFC2,
// MTC2 and CTC2. Random register files (biased towards the edge values that
// saturate and overflow) run through both; every data and control register
// must read back the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gte_fixture.h"

using namespace gtetest;

namespace {

// The mask drops whatever lies above bit 15, so callers can pass a shifted register word as it is.
// 0x12348000 gives -0x8000.
int32_t s16(uint32_t v) { return static_cast<int16_t>(v & 0xFFFF); }
uint32_t sx16(uint32_t v) { return static_cast<uint32_t>(s16(v)); }

// Counts the run of bits equal to bit 31, with bit 31 itself included, so the result is 1 to 32.
// 0x80000000 gives 1, and 0 and 0xFFFFFFFF both give 32, where only the b >= 0 test ends the loop.
uint32_t leading_count(uint32_t w)
{
    uint32_t n = 0;
    const uint32_t top = w >> 31;
    for (int b = 31; b >= 0 && ((w >> b) & 1) == top; --b)
        ++n;
    return n;
}

// The console's GTE as documented, on raw register words.
struct RefGte {
    // Words stay here as they were written, upper halves included. The 16-bit rules are applied on
    // each read, so a step that needs a 16-bit operand must go through s16, a mask or an accessor
    // rather than use d[] raw.
    uint32_t d[32] = {};
    uint32_t c[32] = {};
    // Collects bits while a command runs; run() clears it first and copies it to c[31] at the end.
    uint32_t flag = 0;
    // Both mode bits are decoded by run() before any step, and mac_ir, interpolate and rtp read
    // them from here.
    int sf = 0;
    bool lm = false;

    // ---- register transfers ----
    uint32_t irgb() const
    {
        auto f = [](int32_t ir) -> uint32_t {
            // C++ division rounds towards zero, so the correction makes it a floor: -5 / 128 is 0
            // and becomes -1, which then clamps to 0. At the top, 0xF7F gives 30 and 0xF80 gives
            // 31.
            const int32_t v = ir / 128 - (ir < 0 && ir % 128 ? 1 : 0);  // floor(ir / 128)
            return v < 0 ? 0 : v > 31 ? 31 : static_cast<uint32_t>(v);
        };
        return f(s16(d[9])) | f(s16(d[10])) << 5 | f(s16(d[11])) << 10;
    }
    uint32_t mfc2(uint32_t r) const
    {
        switch (r) {
        case 1: case 3: case 5: case 8: case 9: case 10: case 11: return sx16(d[r]);
        case 7: case 16: case 17: case 18: case 19: return d[r] & 0xFFFF;
        // SXYP has no storage of its own; reading it shows the newest screen entry.
        case 15: return d[14];
        case 28: case 29: return irgb();
        // Derived from LZCS on every read, which is why mtc2 can ignore writes to register 31.
        case 31: return leading_count(d[30]);
        default: return d[r];
        }
    }
    uint32_t cfc2(uint32_t r) const
    {
        switch (r) {
        // Register 26 (H) is in this list, so 0xF000 reads back as 0xFFFFF000, although rtp
        // divides with the unsigned 0xF000.
        case 4: case 12: case 20: case 26: case 27: case 29: case 30: return sx16(c[r]);
        default: return c[r];
        }
    }
    void mtc2(uint32_t r, uint32_t v)
    {
        switch (r) {
        // Writing register 15 pushes: the oldest entry is dropped and v becomes the newest. A
        // write to 14 takes the default case and moves nothing.
        case 15: d[12] = d[13]; d[13] = d[14]; d[14] = v; break;
        case 28:
            // Each 5-bit field is scaled by 0x80, the inverse of irgb(): 31 becomes 0xF80 and
            // reads back as 31. Bits 15 and up are ignored, and d[28] itself is not stored.
            d[9] = (v & 0x1F) * 0x80;
            d[10] = ((v >> 5) & 0x1F) * 0x80;
            d[11] = ((v >> 10) & 0x1F) * 0x80;
            break;
        case 29: case 31: break;
        default: d[r] = v; break;
        }
    }
    void ctc2(uint32_t r, uint32_t v)
    {
        if (r == 31) {
            // Bits 12 to 30 can be written; bit 31 is worked out from them. Writing 0x2000 stores
            // 0x80002000, while writing 0x80000000 alone stores 0.
            flag = v & 0x7FFFF000u;
            if (flag & 0x7F87E000u)
                flag |= 0x80000000u;
            c[31] = flag;
        } else {
            c[r] = v;
        }
    }

    // ---- operands ----
    int32_t vec(int i, int k) const { return k == 2 ? s16(d[2 * i + 1]) : s16(d[2 * i] >> (16 * k)); }
    int32_t ir(int n) const { return s16(d[8 + n]); }
    int32_t mac(int n) const { return static_cast<int32_t>(d[24 + n]); }
    // n runs from 1 to 3 and picks R, G, B from the low byte upwards. The fourth byte is not a
    // colour; push_colour copies it unchanged.
    int32_t rgbc(int n) const { return (d[6] >> (8 * (n - 1))) & 0xFF; }
    // Element (row, col) of the matrix whose five words start at control register base.
    int32_t mat(int base, int row, int col) const
    {
        // Nine elements are packed two to a word, low half first. Row 1, column 2 is e = 5, the
        // high half of word base + 2; the last element, e = 8, is the low half of word base + 4.
        const int e = row * 3 + col;
        return s16(c[base + e / 2] >> (16 * (e & 1)));
    }
    int32_t ctl(int r) const { return static_cast<int32_t>(c[r]); }
    // Depths are unsigned, so 0xFFFF is the farthest value and not -1.
    uint32_t sz(int i) const { return d[16 + i] & 0xFFFF; }

    // ---- the documented checks ----
    int64_t A(int n, int64_t v)
    {
        // For n = 1 to 3 the positive overflow bits are 30, 29, 28 and the negative ones 27, 26,
        // 25.
        if (v >= (int64_t(1) << 43))
            flag |= 1u << (31 - n);
        if (v < -(int64_t(1) << 43))
            flag |= 1u << (28 - n);
        // After flagging, the value wraps to 44 signed bits as the accumulator does: 1 << 43 comes
        // back as -(1 << 43). The next product is added to the wrapped value.
        const uint64_t low = static_cast<uint64_t>(v) & ((uint64_t(1) << 44) - 1);
        return (low & (uint64_t(1) << 43)) ? static_cast<int64_t>(low) - (int64_t(1) << 44) : static_cast<int64_t>(low);
    }
    // A limiter: v clamped to [lo, hi], the flag bit set when it had to be.
    int64_t limit(int64_t v, int64_t lo, int64_t hi, int bit)
    {
        if (v < lo || v > hi) {
            flag |= 1u << bit;
            return v < lo ? lo : hi;
        }
        return v;
    }
    // The flag bits are 24, 23 and 22 for n = 1 to 3. lmode is a parameter rather than the lm
    // member because interpolate and one MVMVA case must limit with the signed range whatever the
    // command's lm bit says.
    int32_t LmB(int n, int64_t v, bool lmode)
    {
        return static_cast<int32_t>(limit(v, lmode ? 0 : -0x8000, 0x7FFF, 25 - n));
    }
    // Only records MAC0 overflow and returns the value at full width. Callers cut it to 32 bits
    // when they store MAC0, but derive SX, SY, IR0 and OTZ from the uncut sum, so an overflow
    // still saturates towards the correct end.
    int64_t F(int64_t v)
    {
        if (v > 0x7FFFFFFFLL)
            flag |= 1u << 16;
        if (v < -0x80000000LL)
            flag |= 1u << 15;
        return v;
    }
    // The flag bits are 21, 20 and 19 for red, green and blue.
    uint32_t LmC(int n, int32_t v) { return static_cast<uint32_t>(limit(v, 0, 0xFF, 22 - n)); }
    uint32_t LmD(int64_t v) { return static_cast<uint32_t>(limit(v, 0, 0xFFFF, 18)); }
    int32_t LmG(int bit, int64_t v) { return static_cast<int32_t>(limit(v, -0x400, 0x3FF, bit)); }
    int32_t LmH(int64_t v) { return static_cast<int32_t>(limit(v, 0, 0x1000, 12)); }

    // MACn = value SAR (sf*12); IRn = MACn saturated.
    void mac_ir(int n, int64_t value)
    {
        // The shifted value is cut to 32 bits before IR is limited, and IR is taken from that
        // stored MAC. With sf = 0, a value of 0x80000000 wraps negative, so IR becomes -0x8000 (0
        // with lm set), not 0x7FFF.
        d[24 + n] = static_cast<uint32_t>(static_cast<int32_t>(value >> (sf * 12)));
        d[8 + n] = static_cast<uint32_t>(LmB(n, mac(n), lm));
    }
    void push_colour()
    {
        // Colours carry four fraction bits in MAC: 0x800 becomes 0x80, and 0x1000 becomes 256,
        // which clamps to 255 and sets the flag.
        const uint32_t r = LmC(1, mac(1) >> 4), g = LmC(2, mac(2) >> 4), b = LmC(3, mac(3) >> 4);
        // The queue moves before the new entry is stored, so d[20] is the oldest colour. The top
        // byte comes from RGBC, not from the entry being replaced.
        d[20] = d[21];
        d[21] = d[22];
        d[22] = r | g << 8 | b << 16 | (d[6] & 0xFF000000u);
    }

    // ---- command steps ----
    // [MAC] = (T * 1000h + M * V) SAR (sf*12), one 44-bit step per product.
    void matrix_vector(int base, const int32_t v[3], const int64_t t[3])
    {
        int64_t r[3];
        for (int n = 1; n <= 3; ++n) {
            // Each partial sum goes through A, so an overflow midway is flagged even when a later
            // product brings the total back into range. Summing all products first would lose that
            // flag.
            int64_t acc = A(n, t[n - 1] * 0x1000 + int64_t(mat(base, n - 1, 0)) * v[0]);
            acc = A(n, acc + int64_t(mat(base, n - 1, 1)) * v[1]);
            r[n - 1] = A(n, acc + int64_t(mat(base, n - 1, 2)) * v[2]);
        }
        for (int n = 1; n <= 3; ++n)
            mac_ir(n, r[n - 1]);
    }
    void light(int i)
    {
        const int32_t v[3] = {vec(i, 0), vec(i, 1), vec(i, 2)};
        const int64_t zero[3] = {0, 0, 0};
        // Base 8 is the light matrix. The result is left in IR1 to IR3, where background() expects
        // it, so light() has to run first.
        matrix_vector(8, v, zero);
    }
    void background()
    {
        const int32_t v[3] = {ir(1), ir(2), ir(3)};
        const int64_t bk[3] = {ctl(13), ctl(14), ctl(15)};
        // Base 16 is the colour matrix, with the background colour as translation. Its input is
        // whatever IR1 to IR3 hold, either from light() or, for CDP and CC, as loaded by the
        // program.
        matrix_vector(16, v, bk);
    }
    // [MAC] = [MAC] + (FC - [MAC]) * IR0, on unshifted MAC values m. The
    // difference is limited as the 32-bit MAC register holds it (a console
    // measurement: with sf = 0 a large FC wraps negative there).
    void interpolate(const int64_t m[3])
    {
        int32_t t[3];
        for (int n = 1; n <= 3; ++n) {
            // With sf = 0, m = 0 and a far colour of 0x80000, the difference is 0x80000000; the
            // 32-bit cast below turns it negative, so it limits to -0x8000.
            const int64_t diff = A(n, int64_t(ctl(20 + n)) * 0x1000 - m[n - 1]);
            // The difference may be negative, so it uses the signed range; lm only takes effect in
            // the final mac_ir.
            t[n - 1] = LmB(n, static_cast<int32_t>(diff >> (sf * 12)), false);
        }
        // IR0 blends: 0 leaves m unchanged, and 0x1000 with sf = 1 gives the far colour itself, as
        // long as the difference was not limited.
        for (int n = 1; n <= 3; ++n)
            mac_ir(n, A(n, int64_t(t[n - 1]) * ir(0) + m[n - 1]));
    }
    void colour_ir(int64_t m[3]) const
    {
        // The shift by 4 puts the product on the scale of interpolate and push_colour. R = 0x80
        // with IR1 = 0x1000 gives 0x800000; after sf's shift of 12 that is 0x800, which is pushed
        // as 0x80.
        for (int n = 1; n <= 3; ++n)
            m[n - 1] = (int64_t(rgbc(n)) * ir(n)) << 4;
    }

    uint32_t divide(uint32_t h, uint32_t z3)
    {
        // This also catches z3 = 0 for every h. The normalising loop below depends on that, since
        // it would find no set bit to stop at.
        if (h >= z3 * 2) {
            flag |= 1u << 17;
            return 0x1FFFF;
        }
        int z = 0;
        // Shifts the divisor until bit 15 is set; h moves by the same amount, so the quotient is
        // unchanged. z3 = 0x400 takes five steps to reach 0x8000.
        while (((z3 << z) & 0x8000) == 0)
            ++z;
        const uint64_t n = uint64_t(h) << z;
        int64_t dd = int64_t(z3) << z;
        // i runs from 0 to 256 as dd goes from 0x8000 to 0xFFFF. The table entry is computed in
        // place; at i = 256 it comes out as -1, so it is clamped to 0.
        const int i = static_cast<int>((dd - 0x7FC0) >> 7);
        int64_t e = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
        const int64_t u = (e < 0 ? 0 : e) + 0x101;
        // Two refinement steps turn the table's estimate into the reciprocal. For h = 0x200 and z3
        // = 0x400, u is 0x200, dd becomes 0x10000 and then 0x20000, and q is 0x8000, which is 0.5
        // with 16 fraction bits.
        dd = (0x2000080 - dd * u) >> 8;
        dd = (0x80 + dd * u) >> 8;
        const uint64_t q = (n * static_cast<uint64_t>(dd) + 0x8000) >> 16;
        return static_cast<uint32_t>(q > 0x1FFFF ? 0x1FFFF : q);
    }

    void rtp(int i, bool last)
    {
        int64_t r[3];
        for (int n = 1; n <= 3; ++n) {
            // The same sums as matrix_vector, kept apart because IR3 takes its flag from a
            // different value than mac_ir would use.
            int64_t acc = A(n, int64_t(ctl(4 + n)) * 0x1000 + int64_t(mat(0, n - 1, 0)) * vec(i, 0));
            acc = A(n, acc + int64_t(mat(0, n - 1, 1)) * vec(i, 1));
            r[n - 1] = A(n, acc + int64_t(mat(0, n - 1, 2)) * vec(i, 2));
        }
        for (int n = 1; n <= 3; ++n)
            d[24 + n] = static_cast<uint32_t>(static_cast<int32_t>(r[n - 1] >> (sf * 12)));
        d[9] = static_cast<uint32_t>(LmB(1, mac(1), lm));
        d[10] = static_cast<uint32_t>(LmB(2, mac(2), lm));
        // IR3 saturates from MAC3 but flags from MAC3 SAR 12 (the sf = 0 quirk).
        const int64_t m3 = mac(3);
        d[11] = static_cast<uint32_t>(m3 < (lm ? 0 : -0x8000) ? (lm ? 0 : -0x8000) : m3 > 0x7FFF ? 0x7FFF : m3);
        // The depth is the full sum shifted by 12 whatever sf is. With sf = 0 and a depth of 0x10,
        // MAC3 is 0x10000 and IR3 clamps to 0x7FFF, yet bit 22 stays clear because 0x10 fits.
        const int64_t z = r[2] >> 12;
        if (z < -0x8000 || z > 0x7FFF)
            flag |= 1u << 22;
        // The depth queue moves before the division, which must use the new d[19].
        d[16] = d[17];
        d[17] = d[18];
        d[18] = d[19];
        d[19] = LmD(z);
        const uint32_t q = divide(c[26] & 0xFFFF, d[19]);
        // Projects the limited IR1 and IR2, not MAC1 and MAC2. q and the offsets have 16 fraction
        // bits, so the shift by 16 below leaves whole pixels.
        const int64_t x = F(int64_t(ir(1)) * q + ctl(24));
        const int64_t y = F(int64_t(ir(2)) * q + ctl(25));
        const int32_t sx = LmG(14, x >> 16), sy = LmG(13, y >> 16);
        d[12] = d[13];
        d[13] = d[14];
        // sx is masked because a negative value would otherwise fill the SY half with ones.
        d[14] = (static_cast<uint32_t>(sx) & 0xFFFF) | static_cast<uint32_t>(sy) << 16;
        // Depth cueing runs for the last vertex only, so RTPT leaves MAC0 and IR0 from V2.
        if (last) {
            const int64_t m0 = F(int64_t(s16(c[27])) * q + ctl(28));
            d[24] = static_cast<uint32_t>(static_cast<int32_t>(m0));
            d[8] = static_cast<uint32_t>(LmH(m0 >> 12));
        }
    }

    void avsz(int64_t zsf, int64_t sum)
    {
        // With ZSF3 = 0x155 (a third of 0x400) and three depths of 0x1000, the product is 0x3FF000
        // and OTZ becomes 0x3FF.
        const int64_t m0 = F(zsf * sum);
        d[24] = static_cast<uint32_t>(static_cast<int32_t>(m0));
        d[7] = LmD(m0 >> 12);
    }

    void run(uint32_t insn)
    {
        sf = (insn >> 19) & 1;
        lm = (insn >> 10) & 1;
        flag = 0;
        int64_t m[3];
        switch (insn & 0x3F) {
        case RTPS: rtp(0, true); break;
        // FLAG is not cleared between the vertices, so it gathers the overflows of all three.
        case RTPT: rtp(0, false); rtp(1, false); rtp(2, true); break;
        case NCLIP: {
            const int64_t x0 = s16(d[12]), y0 = s16(d[12] >> 16), x1 = s16(d[13]), y1 = s16(d[13] >> 16);
            const int64_t x2 = s16(d[14]), y2 = s16(d[14] >> 16);
            // Twice the signed area of the screen triangle, so its sign gives the winding: (0,0),
            // (1,0), (0,1) gives 1. The total can exceed 32 bits, hence the 64-bit terms and the F
            // check.
            d[24] = static_cast<uint32_t>(F(x0 * y1 + x1 * y2 + x2 * y0 - x0 * y2 - x1 * y0 - x2 * y1));
            break;
        }
        case OP: {
            const int64_t d1 = mat(0, 0, 0), d2 = mat(0, 1, 1), d3 = mat(0, 2, 2);
            // All three results are computed before the first mac_ir, because that call overwrites
            // IR1, which b and e still need.
            const int64_t a = ir(3) * d2 - ir(2) * d3, b = ir(1) * d3 - ir(3) * d1, e = ir(2) * d1 - ir(1) * d2;
            mac_ir(1, a);
            mac_ir(2, b);
            mac_ir(3, e);
            break;
        }
        case DPCS:
            // Shifting by 16 matches what interpolate and push_colour take off again: with IR0 = 0
            // and sf = 1, 0x80 goes through 0x800 and comes back as 0x80.
            for (int n = 1; n <= 3; ++n)
                m[n - 1] = int64_t(rgbc(n)) << 16;
            interpolate(m);
            push_colour();
            break;
        case INTPL:
            for (int n = 1; n <= 3; ++n)
                m[n - 1] = int64_t(ir(n)) << 12;
            interpolate(m);
            push_colour();
            break;
        case MVMVA: mvmva(insn); break;
        case NCDS: case NCDT:
            // One pass per normal, each pushing one colour, so NCDT leaves the colours of V0, V1
            // and V2 in queue order. The order inside a pass is fixed, because each step reads the
            // IR values left by the one before.
            for (int i = 0; i < ((insn & 0x3F) == NCDT ? 3 : 1); ++i) {
                light(i);
                background();
                colour_ir(m);
                interpolate(m);
                push_colour();
            }
            break;
        case CDP:
            background();
            colour_ir(m);
            interpolate(m);
            push_colour();
            break;
        case NCCS: case NCCT:
            for (int i = 0; i < ((insn & 0x3F) == NCCT ? 3 : 1); ++i) {
                light(i);
                background();
                colour_ir(m);
                for (int n = 1; n <= 3; ++n)
                    mac_ir(n, m[n - 1]);
                push_colour();
            }
            break;
        case CC:
            background();
            colour_ir(m);
            for (int n = 1; n <= 3; ++n)
                mac_ir(n, m[n - 1]);
            push_colour();
            break;
        case NCS: case NCT:
            for (int i = 0; i < ((insn & 0x3F) == NCT ? 3 : 1); ++i) {
                light(i);
                background();
                push_colour();
            }
            break;
        case SQR:
            // Each square reads its own IR before mac_ir replaces it. -0x8000 squared is
            // 0x40000000, which is 0x40000 with sf = 1 and limits IR to 0x7FFF.
            for (int n = 1; n <= 3; ++n)
                mac_ir(n, int64_t(ir(n)) * ir(n));
            break;
        case DCPL:
            colour_ir(m);
            interpolate(m);
            push_colour();
            break;
        case DPCT:
            for (int k = 0; k < 3; ++k) {
                // Always reads the oldest entry. push_colour moves the queue at the end of a pass,
                // so the next pass finds the next old colour and all three are replaced in order.
                for (int n = 1; n <= 3; ++n)
                    m[n - 1] = int64_t((d[20] >> (8 * (n - 1))) & 0xFF) << 16;
                interpolate(m);
                push_colour();
            }
            break;
        case AVSZ3: avsz(s16(c[29]), int64_t(sz(1)) + sz(2) + sz(3)); break;
        case AVSZ4: avsz(s16(c[30]), int64_t(sz(0)) + sz(1) + sz(2) + sz(3)); break;
        case GPF:
            for (int n = 1; n <= 3; ++n)
                mac_ir(n, int64_t(ir(0)) * ir(n));
            push_colour();
            break;
        case GPL:
            // Shifting MAC left by sf * 12 puts it back on the scale of the product before adding.
            // With sf = 1 a MAC near 0x7FFFFFFF can pass the 44-bit limit here, hence the A check.
            for (int n = 1; n <= 3; ++n)
                mac_ir(n, A(n, (int64_t(mac(n)) << (sf * 12)) + int64_t(ir(0)) * ir(n)));
            push_colour();
            break;
        default: break;
        }
        // Bit 31 sums up bits 30 to 23 and 18 to 13. Saturation of IR3 (22), the colours (21 to
        // 19) and IR0 (12) does not raise it.
        if (flag & 0x7F87E000u)
            flag |= 0x80000000u;
        c[31] = flag;
    }

    void mvmva(uint32_t insn)
    {
        const int mx = (insn >> 17) & 3, v = (insn >> 15) & 3, cv = (insn >> 13) & 3;
        int32_t mm[3][3];
        // mx 0, 1 and 2 select the rotation, light and colour matrices at control registers 0, 8
        // and 16.
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                mm[r][k] = mx == 3 ? 0 : mat(8 * mx, r, k);
        if (mx == 3) {
            // The unused matrix selection: rows (-R*10h, R*10h, IR0), RT13 x3, RT22 x3.
            const int32_t r16 = rgbc(1) * 0x10;
            mm[0][0] = -r16;
            mm[0][1] = r16;
            mm[0][2] = ir(0);
            for (int k = 0; k < 3; ++k) {
                mm[1][k] = mat(0, 0, 2);
                mm[2][k] = mat(0, 1, 1);
            }
        }
        int32_t vv[3];
        for (int k = 0; k < 3; ++k)
            vv[k] = v == 3 ? ir(k + 1) : vec(v, k);
        int64_t t[3] = {0, 0, 0};
        // cv 0, 1 and 2 add the translation, background or far colour vector; cv 3 leaves t at
        // zero.
        if (cv < 3)
            for (int n = 0; n < 3; ++n)
                t[n] = ctl((cv == 0 ? 5 : cv == 1 ? 13 : 21) + n);
        int64_t r[3];
        for (int n = 1; n <= 3; ++n) {
            const int32_t* row = mm[n - 1];
            if (cv == 2) {
                // The far colour and the first column are flagged and lost.
                const int64_t first = A(n, t[n - 1] * 0x1000 + int64_t(row[0]) * vv[0]);
                // Called only for the flag it may set; the limited value is thrown away. The
                // signed range applies here even when the command sets lm.
                LmB(n, static_cast<int32_t>(first >> (sf * 12)), false);
                // The sum starts afresh from the second column, so nothing of first reaches MAC or
                // IR.
                const int64_t acc = A(n, int64_t(row[1]) * vv[1]);
                r[n - 1] = A(n, acc + int64_t(row[2]) * vv[2]);
            } else {
                int64_t acc = A(n, t[n - 1] * 0x1000 + int64_t(row[0]) * vv[0]);
                acc = A(n, acc + int64_t(row[1]) * vv[1]);
                r[n - 1] = A(n, acc + int64_t(row[2]) * vv[2]);
            }
        }
        for (int n = 1; n <= 3; ++n)
            mac_ir(n, r[n - 1]);
    }
};

// Random register values, one in three taken from the edges that saturate.
struct Values {
    std::mt19937 rng;
    explicit Values(uint32_t seed) : rng(seed) {}

    uint32_t any() { return rng(); }
    // edges must not be empty, since its size is used as a divisor.
    uint32_t pick(std::initializer_list<uint32_t> edges)
    {
        if (rng() % 3 != 0)
            return rng();
        return edges.begin()[rng() % edges.size()];
    }
    uint32_t half()
    {
        return pick({0, 1, 0xFFFF, 0x7FFF, 0x8000, 0x8001, 0x1000, 0xF000, 0x0FFF});
    }
    uint32_t pair() { return half() | half() << 16; }
    uint32_t word()
    {
        return pick({0, 1, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x00001000, 0x7FFFF000, 0xFF000000, 0x00FFFFFF});
    }
    // Small magnitudes too, so that many results land inside the ranges.
    uint32_t small() { return static_cast<uint32_t>(static_cast<int32_t>(rng() % 0x2001) - 0x1000); }
};

// Sends the same writes in the same order to both sides. Order matters, since a write to SXYP
// moves the screen queue.
void fill(Values& val, Gte& g, RefGte& r)
{
    auto data = [&](uint32_t reg, uint32_t v) {
        g.d(reg, v);
        r.mtc2(reg, v);
    };
    auto ctrl = [&](uint32_t reg, uint32_t v) {
        g.c(reg, v);
        r.ctc2(reg, v);
    };
    const bool tame = val.rng() % 2 == 0;
    for (uint32_t reg = 0; reg < 32; ++reg) {
        uint32_t v;
        if (reg == GTE_SXYP || reg == GTE_ORGB || reg == GTE_LZCR)
            v = val.any();  // written too: a push, and two read-only registers
        else if (tame && (reg <= GTE_VZ2 || (reg >= GTE_IR0 && reg <= GTE_IR3)))
            v = (val.small() & 0xFFFF) | (reg <= GTE_VZ2 && !(reg & 1) ? val.small() << 16 : 0);
        else if (reg <= GTE_VZ2 || (reg >= GTE_OTZ && reg <= GTE_SZ3))
            v = val.pair();
        else
            v = val.word();
        data(reg, v);
    }
    if (val.rng() % 4 == 0)
        data(GTE_IRGB, val.any());
    // Stops before FLAG, which is written last on its own. In the reference, run() replaces that
    // value, so only the transfer test sees it.
    for (uint32_t reg = 0; reg < 31; ++reg) {
        const bool matrix = reg <= GTE_RT33 || (reg >= GTE_L11L12 && reg <= GTE_L33) ||
                            (reg >= GTE_LR1LR2 && reg <= GTE_LB3);
        uint32_t v;
        if (matrix)
            v = tame ? (val.small() & 0xFFFF) | val.small() << 16 : val.pair();
        else if (reg == GTE_H || reg == GTE_DQA || reg == GTE_ZSF3 || reg == GTE_ZSF4)
            v = val.pair();
        else if (tame && reg != GTE_OFX && reg != GTE_OFY && reg != GTE_DQB)
            v = val.small();
        else
            v = val.word();
        ctrl(reg, v);
    }
    const uint32_t f = val.word();
    ctrl(GTE_FLAG, f);
}

// Compares what MFC2 and CFC2 return, not the stored words. ASSERT_EQ leaves only this function,
// so callers must test HasFatalFailure() to stop.
void compare(Gte& g, const RefGte& r, const std::string& what)
{
    for (uint32_t reg = 0; reg < 32; ++reg)
        ASSERT_EQ(g.d(reg), r.mfc2(reg)) << what << ": data register " << reg;
    for (uint32_t reg = 0; reg < 32; ++reg)
        ASSERT_EQ(g.c(reg), r.cfc2(reg)) << what << ": control register " << reg << std::hex << " got "
                                         << g.c(reg) << " want " << r.cfc2(reg);
}

std::string describe(uint32_t insn, int trial)
{
    char buf[64];
    // The longest text is 34 characters, well inside the buffer.
    std::snprintf(buf, sizeof buf, "command %08X trial %d", insn, trial);
    return buf;
}

}  // namespace

TEST(GteReference, TransfersReadBackAsDocumented)
{
    // A fixed seed makes a failing trial number repeat on the next run.
    Values val(7);
    for (int trial = 0; trial < 300; ++trial) {
        Gte g;
        RefGte r;
        fill(val, g, r);
        compare(g, r, "after writes, trial " + std::to_string(trial));
        if (HasFatalFailure())
            return;
    }
}

TEST(GteReference, EveryCommandMatchesTheDocumentedFormulas)
{
    // MVMVA is left out here because it also needs its matrix, vector and translation selectors,
    // which the second set of loops goes through.
    const uint32_t ops[] = {RTPS, RTPT, NCLIP, OP, DPCS, INTPL, NCDS, CDP, NCDT, NCCS, CC,
                            NCS, NCT, SQR, DCPL, DPCT, AVSZ3, AVSZ4, GPF, GPL, NCCT};
    std::vector<uint32_t> insns;
    for (uint32_t op : ops)
        for (bool sf : {false, true})
            for (bool lm : {false, true})
                insns.push_back(cmd(op, sf, lm));
    // 4 matrices, 4 vectors, 4 translations and 4 sf/lm pairs give 256 commands on top of the 84
    // above. The unused selections are included.
    for (uint32_t mx = 0; mx < 4; ++mx)
        for (uint32_t v = 0; v < 4; ++v)
            for (uint32_t cv = 0; cv < 4; ++cv)
                for (bool sf : {false, true})
                    for (bool lm : {false, true})
                        insns.push_back(cmd(MVMVA, sf, lm, mx, v, cv));

    Values val(2026);
    for (uint32_t insn : insns) {
        for (int trial = 0; trial < 60; ++trial) {
            Gte g;
            RefGte r;
            fill(val, g, r);
            g.run(insn);
            r.run(insn);
            compare(g, r, describe(insn, trial));
            if (HasFatalFailure())
                return;
            // A second command on the results: FIFOs, MAC/IR and FLAG carry over.
            g.run(insn);
            r.run(insn);
            compare(g, r, describe(insn, trial) + " (again)");
            if (HasFatalFailure())
                return;
        }
    }
}
