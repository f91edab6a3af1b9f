// SPU reverb: the console's reflection, comb and all-pass network on a work
// area at the top of sound RAM, run at 22050 Hz, once every two output
// samples. The input is brought down to that rate, and the output back up,
// through the console's 39-tap half-band filter.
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

// The resampling filter in 1/32768 units: a half-band filter whose taps at
// even distances from the centre are 0 apart from the centre's 0.5.
constexpr int32_t kFir[kReverbInTaps] = {
    -0x0001, 0, 0x0002, 0, -0x000A, 0, 0x0023, 0, -0x0067, 0, 0x010A, 0, -0x0268, 0,
    0x0534,  0, -0x0B90, 0, 0x2806, 0x4000, 0x2806, 0, -0x0B90, 0, 0x0534, 0, -0x0268, 0,
    0x010A,  0, -0x0067, 0, 0x0023, 0, -0x000A, 0, 0x0002, 0, -0x0001,
};

template <int N>
void push(int16_t (&hist)[N], int16_t v) {
    std::memmove(hist, hist + 1, sizeof(int16_t) * (N - 1));
    hist[N - 1] = v;
}

// Decimation: the filter over the last 39 inputs.
int16_t downsample(const int16_t (&hist)[kReverbInTaps]) {
    int32_t sum = 0;
    for (int k = 0; k < kReverbInTaps; k += 2) sum += kFir[k] * hist[k];
    sum += kFir[19] * hist[19];
    return clamp16(sum >> 15);
}

// Interpolation: the 22050 Hz outputs with a zero between each two, through
// the filter at twice its gain. Between two outputs only the even taps meet
// samples; on an output only the centre does, which passes it unchanged.
int16_t upsample_between(const int16_t (&hist)[kReverbOutTaps]) {
    int32_t sum = 0;
    for (int j = 0; j < kReverbOutTaps; j++) sum += kFir[2 * j] * hist[j];
    return clamp16(sum >> 14);
}

}  // namespace

// Output k of the interpolated stream alternates between a point half-way
// between out_hist[9] and out_hist[10] (the sample that runs a step) and
// out_hist[10] itself (the sample after it), so the output lags the input
// by the filter's delay, as the console's does.
void reverb_sample(int32_t in_l, int32_t in_r, int32_t& out_l, int32_t& out_r) {
    Reverb& rv = spu.reverb;
    rv.in_l = clamp16(in_l);
    rv.in_r = clamp16(in_r);
    push(rv.in_hist[0], static_cast<int16_t>(rv.in_l));
    push(rv.in_hist[1], static_cast<int16_t>(rv.in_r));
    if (rv.phase == 0) {
        out_l = rv.out_hist[0][10];
        out_r = rv.out_hist[1][10];
        rv.phase = 1;
        return;
    }
    int32_t nl, nr;
    reverb_step(downsample(rv.in_hist[0]), downsample(rv.in_hist[1]), nl, nr);
    rv.out_l = nl;
    rv.out_r = nr;
    push(rv.out_hist[0], clamp16(nl));
    push(rv.out_hist[1], clamp16(nr));
    out_l = upsample_between(rv.out_hist[0]);
    out_r = upsample_between(rv.out_hist[1]);
    rv.phase = 0;
}

void reverb_history_from_outputs(Reverb& rv) {
    for (int k = 0; k < kReverbOutTaps; k++) {
        rv.out_hist[0][k] = clamp16(rv.out_l);
        rv.out_hist[1][k] = clamp16(rv.out_r);
    }
}
