// SPU reverb: the console's reflection, comb and all-pass network on a work
// area at the top of sound RAM, run once every two output samples on the
// averaged input, with the output interpolated in between.
#include <cstring>

#include "sound/spu/spu_internal.h"

namespace {

enum : uint32_t {
    dAPF1, dAPF2, vIIR, vCOMB1, vCOMB2, vCOMB3, vCOMB4, vWALL, vAPF1, vAPF2, mLSAME, mRSAME, mLCOMB1, mRCOMB1,
    mLCOMB2, mRCOMB2, dLSAME, dRSAME, mLDIFF, mRDIFF, mLCOMB3, mRCOMB3, mLCOMB4, mRCOMB4, dLDIFF, dRDIFF,
    mLAPF1, mRAPF1, mLAPF2, mRAPF2, vLIN, vRIN,
};

inline uint16_t reg(uint32_t r) { return spu_reg(R_REVERB + 2 * r); }
inline int32_t vol(uint32_t r) { return static_cast<int16_t>(reg(r)); }
inline int32_t mul(int32_t a, int32_t b) { return (a * b) >> 15; }

uint32_t address(uint32_t m, int32_t k) {
    const uint32_t base = (spu_reg(R_MBASE) * 8u) & 0x7FFFF;
    const int64_t size = kSpuRamSize - base;
    int64_t off = (static_cast<int64_t>(m) * 8 + spu.reverb.current + k - base) % size;
    if (off < 0) off += size;
    return static_cast<uint32_t>(base + off);
}

int32_t rd(uint32_t m, int32_t k = 0) {
    const uint32_t a = address(m, k);
    spu_irq_test(a, 2);
    int16_t v;
    std::memcpy(&v, &spu.ram[a & 0x7FFFE], 2);
    return v;
}

void wr(uint32_t m, int32_t value, int32_t k = 0) {
    const uint32_t a = address(m, k);
    spu_irq_test(a, 2);
    if (!(spu_reg(R_SPUCNT) & 0x80)) return;
    const int16_t v = clamp16(value);
    std::memcpy(&spu.ram[a & 0x7FFFE], &v, 2);
}

void reverb_step(int32_t l, int32_t r, int32_t& out_l, int32_t& out_r) {
    const int32_t lin = mul(vol(vLIN), l), rin = mul(vol(vRIN), r);
    const int32_t iir = vol(vIIR), wall = vol(vWALL);

    const int32_t lsame_prev = rd(reg(mLSAME), -2), rsame_prev = rd(reg(mRSAME), -2);
    wr(reg(mLSAME), lsame_prev + mul(iir, lin + mul(wall, rd(reg(dLSAME))) - lsame_prev));
    wr(reg(mRSAME), rsame_prev + mul(iir, rin + mul(wall, rd(reg(dRSAME))) - rsame_prev));

    const int32_t ldiff_prev = rd(reg(mLDIFF), -2), rdiff_prev = rd(reg(mRDIFF), -2);
    wr(reg(mLDIFF), ldiff_prev + mul(iir, lin + mul(wall, rd(reg(dRDIFF))) - ldiff_prev));
    wr(reg(mRDIFF), rdiff_prev + mul(iir, rin + mul(wall, rd(reg(dLDIFF))) - rdiff_prev));

    int32_t lout = mul(vol(vCOMB1), rd(reg(mLCOMB1))) + mul(vol(vCOMB2), rd(reg(mLCOMB2))) +
                   mul(vol(vCOMB3), rd(reg(mLCOMB3))) + mul(vol(vCOMB4), rd(reg(mLCOMB4)));
    int32_t rout = mul(vol(vCOMB1), rd(reg(mRCOMB1))) + mul(vol(vCOMB2), rd(reg(mRCOMB2))) +
                   mul(vol(vCOMB3), rd(reg(mRCOMB3))) + mul(vol(vCOMB4), rd(reg(mRCOMB4)));

    auto all_pass = [](int32_t in, uint32_t m, uint32_t d, uint32_t v) {
        const int32_t delay = -static_cast<int32_t>(reg(d)) * 8;
        const int32_t t = in - mul(vol(v), rd(reg(m), delay));
        wr(reg(m), t);
        return mul(vol(v), clamp16(t)) + rd(reg(m), delay);
    };
    lout = all_pass(lout, mLAPF1, dAPF1, vAPF1);
    rout = all_pass(rout, mRAPF1, dAPF1, vAPF1);
    lout = all_pass(lout, mLAPF2, dAPF2, vAPF2);
    rout = all_pass(rout, mRAPF2, dAPF2, vAPF2);

    out_l = mul(static_cast<int16_t>(spu_reg(R_VLOUT)), clamp16(lout));
    out_r = mul(static_cast<int16_t>(spu_reg(R_VROUT)), clamp16(rout));

    const uint32_t base = (spu_reg(R_MBASE) * 8u) & 0x7FFFF;
    const uint32_t next = (spu.reverb.current + 2) & 0x7FFFE;
    spu.reverb.current = next < base ? base : next;
}

int32_t average(int32_t a, int32_t b) {
    const int32_t s = a + b;
    if (s < -0xFFFE) return -0x8000;
    const int32_t h = s >> 1;
    return h > 0x7FFF ? 0x7FFF : h;
}

}  // namespace

void reverb_sample(int32_t in_l, int32_t in_r, int32_t& out_l, int32_t& out_r) {
    Reverb& rv = spu.reverb;
    if (rv.phase == 0) {
        rv.in_l = in_l;
        rv.in_r = in_r;
        out_l = rv.out_l;
        out_r = rv.out_r;
        rv.phase = 1;
        return;
    }
    int32_t nl, nr;
    reverb_step(average(rv.in_l, in_l), average(rv.in_r, in_r), nl, nr);
    out_l = (rv.out_l + nl) >> 1;
    out_r = (rv.out_r + nr) >> 1;
    rv.out_l = nl;
    rv.out_r = nr;
    rv.phase = 0;
}
