// Arithmetic shared by the GTE commands: the 44-bit MAC tests, saturation,
// the colour FIFO and the unsigned division. Internal to gte/.
#pragma once

#include <cstdint>

#include "gte/gte.h"

namespace gte {

inline constexpr int64_t kMac44Max = 0x7FFFFFFFFFFLL;
inline constexpr int64_t kMac44Min = -0x80000000000LL;

inline int shift_of(uint32_t insn) { return (insn & (1u << 19)) ? 12 : 0; }
inline bool lm_of(uint32_t insn) { return (insn & (1u << 10)) != 0; }

// 44-bit test of a MACn partial sum (n = 1..3); returns the sum truncated to
// 44 bits, sign-extended from bit 43.
inline int64_t mac_test(GteWorkContext& c, int n, int64_t v)
{
    if (v > kMac44Max)
        c.flag |= 1u << (31 - n);
    else if (v < kMac44Min)
        c.flag |= 1u << (28 - n);
    return (v << 20) >> 20;
}

// The flag part of the 44-bit test without truncation.
inline void mac_flags(GteWorkContext& c, int n, int64_t v)
{
    if (v > kMac44Max)
        c.flag |= 1u << (31 - n);
    else if (v < kMac44Min)
        c.flag |= 1u << (28 - n);
}

inline int64_t sext44(int64_t v) { return (v << 20) >> 20; }

inline int16_t sat_ir(GteWorkContext& c, int n, int64_t v, bool lm)
{
    const int64_t lo = lm ? 0 : -0x8000;
    if (v < lo) {
        c.flag |= 1u << (25 - n);
        return static_cast<int16_t>(lo);
    }
    if (v > 0x7FFF) {
        c.flag |= 1u << (25 - n);
        return 0x7FFF;
    }
    return static_cast<int16_t>(v);
}

// MAC store and IR saturation of one component.
inline void store_mac_ir(GteWorkContext& c, int n, int64_t sum, int shift, bool lm)
{
    c.mac[n] = static_cast<int32_t>(sum >> shift);
    c.ir[n] = sat_ir(c, n, c.mac[n], lm);
}

inline void mac0_test(GteWorkContext& c, int64_t v)
{
    if (v > 0x7FFFFFFFLL)
        c.flag |= GTE_FLAG_MAC0_POS;
    else if (v < -0x80000000LL)
        c.flag |= GTE_FLAG_MAC0_NEG;
}

inline uint32_t colour_component(GteWorkContext& c, int n)
{
    int32_t m = c.mac[n];
    if (m < 0) {
        c.flag |= 1u << (22 - n);
        return 0;
    }
    if (m > 4095) {
        c.flag |= 1u << (22 - n);
        return 255;
    }
    return static_cast<uint32_t>(m >> 4);
}

// Pushes the colour of MAC1..MAC3 (with RGBC's CODE byte) into the colour FIFO.
inline void colour_push(GteWorkContext& c)
{
    uint32_t r = colour_component(c, 1);
    uint32_t g = colour_component(c, 2);
    uint32_t b = colour_component(c, 3);
    c.rgb[0] = c.rgb[1];
    c.rgb[1] = c.rgb[2];
    c.rgb[2] = r | g << 8 | b << 16 | (c.rgbc & 0xFF000000u);
}

inline void finish_flag(GteWorkContext& c)
{
    if (c.flag & kGteFlagSummaryMask)
        c.flag |= GTE_FLAG_ERROR;
}

// The unsigned division of the perspective transform: h / sz3 as a 1.16
// fraction, 0x1FFFF with FLAG bit 17 on overflow.
uint32_t divide(GteWorkContext& c, uint32_t h, uint32_t sz3);
// The 257-entry reciprocal table the division starts from.
const uint8_t* unr_table();

}  // namespace gte

// One routine per command on a context; each clears FLAG, runs the formula
// and sets the summary bit.
void gte_rtps_cmd(GteWorkContext& c, uint32_t insn);
void gte_rtpt_cmd(GteWorkContext& c, uint32_t insn);
void gte_op_cmd(GteWorkContext& c, uint32_t insn);
void gte_dpcs_cmd(GteWorkContext& c, uint32_t insn);
void gte_intpl_cmd(GteWorkContext& c, uint32_t insn);
void gte_mvmva_cmd(GteWorkContext& c, uint32_t insn);
void gte_ncds_cmd(GteWorkContext& c, uint32_t insn);
void gte_cdp_cmd(GteWorkContext& c, uint32_t insn);
void gte_ncdt_cmd(GteWorkContext& c, uint32_t insn);
void gte_nccs_cmd(GteWorkContext& c, uint32_t insn);
void gte_cc_cmd(GteWorkContext& c, uint32_t insn);
void gte_ncs_cmd(GteWorkContext& c, uint32_t insn);
void gte_nct_cmd(GteWorkContext& c, uint32_t insn);
void gte_sqr_cmd(GteWorkContext& c, uint32_t insn);
void gte_dcpl_cmd(GteWorkContext& c, uint32_t insn);
void gte_dpct_cmd(GteWorkContext& c, uint32_t insn);
void gte_avsz3_cmd(GteWorkContext& c, uint32_t insn);
void gte_avsz4_cmd(GteWorkContext& c, uint32_t insn);
void gte_gpf_cmd(GteWorkContext& c, uint32_t insn);
void gte_gpl_cmd(GteWorkContext& c, uint32_t insn);
void gte_ncct_cmd(GteWorkContext& c, uint32_t insn);
