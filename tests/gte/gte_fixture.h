// Shared helpers of the GTE tests: a zeroed CPU record with transfer
// shorthands and command words.
#pragma once

#include <cstdint>

#include "core/cpu/cpu_state.h"
#include "core/time/clock.h"
#include "gte/gte.h"
#include "gte/transform.h"

namespace gtetest {

// A COP2 command word: sf, mx, v, cv, lm and the opcode in their fields.
constexpr uint32_t cmd(uint32_t op, bool sf = true, bool lm = false, uint32_t mx = 0, uint32_t v = 0, uint32_t cv = 0)
{
    return 0x4A000000u | (sf ? 1u << 19 : 0u) | mx << 17 | v << 15 | cv << 13 | (lm ? 1u << 10 : 0u) | op;
}

enum : uint32_t {
    RTPS = 0x01, NCLIP = 0x06, OP = 0x0C, DPCS = 0x10, INTPL = 0x11, MVMVA = 0x12, NCDS = 0x13, CDP = 0x14,
    NCDT = 0x16, NCCS = 0x1B, CC = 0x1C, NCS = 0x1E, NCT = 0x20, SQR = 0x28, DCPL = 0x29, DPCT = 0x2A,
    AVSZ3 = 0x2D, AVSZ4 = 0x2E, RTPT = 0x30, GPF = 0x3D, GPL = 0x3E, NCCT = 0x3F,
};

constexpr uint32_t xy(int32_t x, int32_t y)
{
    return (static_cast<uint32_t>(x) & 0xFFFF) | static_cast<uint32_t>(y) << 16;
}

struct Gte {
    CpuState cpu{};

    // Latencies are charged against the guest clock, which starts from 0.
    Gte()
    {
        gte_transform_reset();
        gte_unknown_report_reset();
        sched_reset();
    }
    ~Gte() { gte_transform_reset(); }

    void d(uint32_t reg, uint32_t v) { gte_mtc2(&cpu, reg, v); }
    void c(uint32_t reg, uint32_t v) { gte_ctc2(&cpu, reg, v); }
    uint32_t d(uint32_t reg) { return gte_mfc2(&cpu, reg); }
    uint32_t c(uint32_t reg) { return gte_cfc2(&cpu, reg); }
    int32_t ds(uint32_t reg) { return static_cast<int32_t>(gte_mfc2(&cpu, reg)); }
    uint32_t flag() { return gte_cfc2(&cpu, GTE_FLAG); }
    void run(uint32_t insn) { gte_command(&cpu, insn); }

    void v(int i, int16_t x, int16_t y, int16_t z)
    {
        d(2 * i, xy(x, y));
        d(2 * i + 1, static_cast<uint16_t>(z));
    }
    // Rotation, light or light colour matrix from control register base.
    void matrix(uint32_t base, const int16_t m[9])
    {
        for (int i = 0; i < 4; ++i)
            c(base + i, xy(m[2 * i], m[2 * i + 1]));
        c(base + 4, static_cast<uint16_t>(m[8]));
    }
    void identity(uint32_t base, int16_t one = 0x1000)
    {
        const int16_t m[9] = {one, 0, 0, 0, one, 0, 0, 0, one};
        matrix(base, m);
    }
    void ir(int32_t a, int32_t b, int32_t c3)
    {
        d(GTE_IR1, static_cast<uint32_t>(a));
        d(GTE_IR2, static_cast<uint32_t>(b));
        d(GTE_IR3, static_cast<uint32_t>(c3));
    }
};

}  // namespace gtetest
