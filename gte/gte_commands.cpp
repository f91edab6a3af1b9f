// GTE command execution: the executor around every COP2 command, and the
// lighting, colour, interpolation, matrix and depth commands. The
// perspective transforms are in transform.cpp, NCLIP in nclip.cpp.
#include <cstdio>

#include "gte/gte.h"
#include "gte/gte_internal.h"
#include "gte/nclip.h"
#include "gte/neighbours.h"
#include "gte/transform.h"

using namespace gte;

namespace {

GteHook g_hook = nullptr;
uint64_t g_unknown_logged = 0;  // one bit per opcode already reported

inline int32_t rgbc_byte(const GteWorkContext& c, int n) { return static_cast<int32_t>((c.rgbc >> (8 * (n - 1))) & 0xFF); }

// L(V): light matrix times a vertex, one 44-bit test per row.
void light_step(GteWorkContext& c, const int16_t v[3], int shift, bool lm)
{
    for (int n = 1; n <= 3; ++n) {
        const int16_t* row = c.llm + 3 * (n - 1);
        int64_t sum = int64_t(row[0]) * v[0] + int64_t(row[1]) * v[1] + int64_t(row[2]) * v[2];
        store_mac_ir(c, n, mac_test(c, n, sum), shift, lm);
    }
}

// B: background colour plus light colour matrix times IR.
void background_step(GteWorkContext& c, int shift, bool lm)
{
    const int64_t ir1 = c.ir[1], ir2 = c.ir[2], ir3 = c.ir[3];
    int64_t res[3];
    for (int n = 1; n <= 3; ++n) {
        const int16_t* row = c.lcm + 3 * (n - 1);
        int64_t sum = int64_t(c.bk[n - 1]) * 4096;
        sum = mac_test(c, n, sum + row[0] * ir1);
        sum = mac_test(c, n, sum + row[1] * ir2);
        res[n - 1] = mac_test(c, n, sum + row[2] * ir3);
    }
    for (int n = 1; n <= 3; ++n)
        store_mac_ir(c, n, res[n - 1], shift, lm);
}

// C: RGBC colour times IR.
void colour_step(GteWorkContext& c, int shift, bool lm)
{
    for (int n = 1; n <= 3; ++n) {
        int64_t v = (int64_t(rgbc_byte(c, n)) * c.ir[n]) << 4;
        store_mac_ir(c, n, v, shift, lm);
    }
}

// I(x1, x2, x3): interpolation between x and the far colour by IR0. The
// difference goes through the 32-bit MAC register like any other result, so
// the saturation (to the signed range, whatever lm says) sees it cut to 32
// bits: with sf = 0 a far colour of 80000h or more wraps negative and clamps
// to -8000h. lm applies only to the final result.
void interpolate_step(GteWorkContext& c, const int64_t x[3], int shift, bool lm)
{
    int16_t t[3];
    for (int n = 1; n <= 3; ++n) {
        int64_t d = mac_test(c, n, int64_t(c.fc[n - 1]) * 4096 - x[n - 1]);
        t[n - 1] = sat_ir(c, n, static_cast<int32_t>(d >> shift), false);
    }
    for (int n = 1; n <= 3; ++n) {
        int64_t v = sext44(x[n - 1] + int64_t(c.ir[0]) * t[n - 1]);
        store_mac_ir(c, n, v, shift, lm);
    }
}

void colour_times_ir(const GteWorkContext& c, int64_t x[3])
{
    for (int n = 1; n <= 3; ++n)
        x[n - 1] = (int64_t(rgbc_byte(c, n)) * c.ir[n]) << 4;
}

void ncds_one(GteWorkContext& c, const int16_t v[3], int shift, bool lm)
{
    light_step(c, v, shift, lm);
    background_step(c, shift, lm);
    int64_t x[3];
    colour_times_ir(c, x);
    interpolate_step(c, x, shift, lm);
    colour_push(c);
}

void nccs_one(GteWorkContext& c, const int16_t v[3], int shift, bool lm)
{
    light_step(c, v, shift, lm);
    background_step(c, shift, lm);
    colour_step(c, shift, lm);
    colour_push(c);
}

void ncs_one(GteWorkContext& c, const int16_t v[3], int shift, bool lm)
{
    light_step(c, v, shift, lm);
    background_step(c, shift, lm);
    colour_push(c);
}

inline void begin(GteWorkContext& c) { c.flag = 0; }

}  // namespace

void gte_set_hook(GteHook hook) { g_hook = hook; }
GteHook gte_get_hook() { return g_hook; }

// ---- commands ----

void gte_op_cmd(GteWorkContext& c, uint32_t insn)
{
    begin(c);
    const int shift = shift_of(insn);
    const bool lm = lm_of(insn);
    const int64_t d1 = c.rt[0], d2 = c.rt[4], d3 = c.rt[8];
    const int64_t ir1 = c.ir[1], ir2 = c.ir[2], ir3 = c.ir[3];
    store_mac_ir(c, 1, ir3 * d2 - ir2 * d3, shift, lm);
    store_mac_ir(c, 2, ir1 * d3 - ir3 * d1, shift, lm);
    store_mac_ir(c, 3, ir2 * d1 - ir1 * d2, shift, lm);
    finish_flag(c);
}

void gte_dpcs_cmd(GteWorkContext& c, uint32_t insn)
{
    begin(c);
    int64_t x[3];
    for (int n = 1; n <= 3; ++n)
        x[n - 1] = int64_t(rgbc_byte(c, n)) << 16;
    interpolate_step(c, x, shift_of(insn), lm_of(insn));
    colour_push(c);
    finish_flag(c);
}

void gte_intpl_cmd(GteWorkContext& c, uint32_t insn)
{
    begin(c);
    int64_t x[3];
    for (int n = 1; n <= 3; ++n)
        x[n - 1] = int64_t(c.ir[n]) << 12;
    interpolate_step(c, x, shift_of(insn), lm_of(insn));
    colour_push(c);
    finish_flag(c);
}

void gte_mvmva_cmd(GteWorkContext& c, uint32_t insn)
{
    begin(c);
    const int shift = shift_of(insn);
    const bool lm = lm_of(insn);
    const uint32_t mx = (insn >> 17) & 3, vs = (insn >> 15) & 3, cv = (insn >> 13) & 3;

    int16_t reserved[9];
    const int16_t* m;
    switch (mx) {
    case 0: m = c.rt; break;
    case 1: m = c.llm; break;
    case 2: m = c.lcm; break;
    default: {
        // The unused matrix selection reads garbage built from RGBC, IR0 and
        // two rotation elements.
        const int32_t r = rgbc_byte(c, 1);
        reserved[0] = static_cast<int16_t>(-(r << 4));
        reserved[1] = static_cast<int16_t>(r << 4);
        reserved[2] = c.ir[0];
        reserved[3] = reserved[4] = reserved[5] = c.rt[2];
        reserved[6] = reserved[7] = reserved[8] = c.rt[4];
        m = reserved;
        break;
    }
    }
    int32_t vec[3];
    if (vs == 3) {
        vec[0] = c.ir[1];
        vec[1] = c.ir[2];
        vec[2] = c.ir[3];
    } else {
        vec[0] = c.v[vs][0];
        vec[1] = c.v[vs][1];
        vec[2] = c.v[vs][2];
    }
    const int32_t zero[3] = {0, 0, 0};
    const int32_t* t = cv == 0 ? c.tr : cv == 1 ? c.bk : cv == 2 ? c.fc : zero;

    int64_t res[3];
    for (int n = 1; n <= 3; ++n) {
        const int16_t* row = m + 3 * (n - 1);
        if (cv == 2) {
            // The far-colour translation is summed with the first column,
            // flagged and saturated, then lost: only the last two columns remain.
            int64_t first = mac_test(c, n, int64_t(t[n - 1]) * 4096 + int64_t(row[0]) * vec[0]);
            sat_ir(c, n, static_cast<int32_t>(first >> shift), false);
            res[n - 1] = mac_test(c, n, int64_t(row[1]) * vec[1] + int64_t(row[2]) * vec[2]);
        } else {
            int64_t sum = int64_t(t[n - 1]) * 4096;
            sum = mac_test(c, n, sum + int64_t(row[0]) * vec[0]);
            sum = mac_test(c, n, sum + int64_t(row[1]) * vec[1]);
            res[n - 1] = mac_test(c, n, sum + int64_t(row[2]) * vec[2]);
        }
    }
    for (int n = 1; n <= 3; ++n)
        store_mac_ir(c, n, res[n - 1], shift, lm);
    finish_flag(c);
    if (!pgxp_native_suspended())
        pgxp_precise_mvmva(insn, vec, c);
}

void gte_ncds_cmd(GteWorkContext& c, uint32_t insn)
{
    begin(c);
    ncds_one(c, c.v[0], shift_of(insn), lm_of(insn));
    finish_flag(c);
}

void gte_ncdt_cmd(GteWorkContext& c, uint32_t insn)
{
    begin(c);
    for (int i = 0; i < 3; ++i)
        ncds_one(c, c.v[i], shift_of(insn), lm_of(insn));
    finish_flag(c);
}

void gte_cdp_cmd(GteWorkContext& c, uint32_t insn)
{
    begin(c);
    const int shift = shift_of(insn);
    const bool lm = lm_of(insn);
    background_step(c, shift, lm);
    int64_t x[3];
    colour_times_ir(c, x);
    interpolate_step(c, x, shift, lm);
    colour_push(c);
    finish_flag(c);
}

void gte_nccs_cmd(GteWorkContext& c, uint32_t insn)
{
    begin(c);
    nccs_one(c, c.v[0], shift_of(insn), lm_of(insn));
    finish_flag(c);
}

void gte_ncct_cmd(GteWorkContext& c, uint32_t insn)
{
    begin(c);
    for (int i = 0; i < 3; ++i)
        nccs_one(c, c.v[i], shift_of(insn), lm_of(insn));
    finish_flag(c);
}

void gte_cc_cmd(GteWorkContext& c, uint32_t insn)
{
    begin(c);
    background_step(c, shift_of(insn), lm_of(insn));
    colour_step(c, shift_of(insn), lm_of(insn));
    colour_push(c);
    finish_flag(c);
}

void gte_ncs_cmd(GteWorkContext& c, uint32_t insn)
{
    begin(c);
    ncs_one(c, c.v[0], shift_of(insn), lm_of(insn));
    finish_flag(c);
}

void gte_nct_cmd(GteWorkContext& c, uint32_t insn)
{
    begin(c);
    for (int i = 0; i < 3; ++i)
        ncs_one(c, c.v[i], shift_of(insn), lm_of(insn));
    finish_flag(c);
}

void gte_sqr_cmd(GteWorkContext& c, uint32_t insn)
{
    begin(c);
    for (int n = 1; n <= 3; ++n)
        store_mac_ir(c, n, int64_t(c.ir[n]) * c.ir[n], shift_of(insn), lm_of(insn));
    finish_flag(c);
}

void gte_dcpl_cmd(GteWorkContext& c, uint32_t insn)
{
    begin(c);
    int64_t x[3];
    colour_times_ir(c, x);
    interpolate_step(c, x, shift_of(insn), lm_of(insn));
    colour_push(c);
    finish_flag(c);
}

void gte_dpct_cmd(GteWorkContext& c, uint32_t insn)
{
    begin(c);
    for (int i = 0; i < 3; ++i) {
        int64_t x[3];
        for (int n = 1; n <= 3; ++n)
            x[n - 1] = int64_t((c.rgb[0] >> (8 * (n - 1))) & 0xFF) << 16;
        interpolate_step(c, x, shift_of(insn), lm_of(insn));
        colour_push(c);
    }
    finish_flag(c);
}

namespace {
void average_z(GteWorkContext& c, int64_t product)
{
    mac0_test(c, product);
    c.mac[0] = static_cast<int32_t>(product);
    int64_t otz = product >> 12;
    if (otz < 0) {
        c.flag |= GTE_FLAG_SZ3_OTZ_SAT;
        otz = 0;
    } else if (otz > 0xFFFF) {
        c.flag |= GTE_FLAG_SZ3_OTZ_SAT;
        otz = 0xFFFF;
    }
    c.otz = static_cast<uint16_t>(otz);
}
}  // namespace

void gte_avsz3_cmd(GteWorkContext& c, uint32_t)
{
    begin(c);
    average_z(c, int64_t(c.zsf3) * (int64_t(c.sz[1]) + c.sz[2] + c.sz[3]));
    finish_flag(c);
}

void gte_avsz4_cmd(GteWorkContext& c, uint32_t)
{
    begin(c);
    average_z(c, int64_t(c.zsf4) * (int64_t(c.sz[0]) + c.sz[1] + c.sz[2] + c.sz[3]));
    finish_flag(c);
}

void gte_gpf_cmd(GteWorkContext& c, uint32_t insn)
{
    begin(c);
    for (int n = 1; n <= 3; ++n)
        store_mac_ir(c, n, int64_t(c.ir[0]) * c.ir[n], shift_of(insn), lm_of(insn));
    colour_push(c);
    finish_flag(c);
}

void gte_gpl_cmd(GteWorkContext& c, uint32_t insn)
{
    begin(c);
    const int shift = shift_of(insn);
    for (int n = 1; n <= 3; ++n) {
        // The base and the product are summed at 44 bits like every MAC sum:
        // with sf set the shifted base alone can reach bit 43.
        const int64_t v = mac_test(c, n, (int64_t(c.mac[n]) << shift) + int64_t(c.ir[0]) * c.ir[n]);
        store_mac_ir(c, n, v, shift, lm_of(insn));
    }
    colour_push(c);
    finish_flag(c);
}

// ---- the executor ----

namespace {

using CommandFn = void (*)(GteWorkContext&, uint32_t);

void nclip_cmd(GteWorkContext& c, uint32_t) { gte_nclip(c); }

constexpr CommandFn kCommands[64] = {
    /*00*/ nullptr, gte_rtps_cmd, nullptr, nullptr, nullptr, nullptr, nclip_cmd, nullptr,
    /*08*/ nullptr, nullptr, nullptr, nullptr, gte_op_cmd, nullptr, nullptr, nullptr,
    /*10*/ gte_dpcs_cmd, gte_intpl_cmd, gte_mvmva_cmd, gte_ncds_cmd, gte_cdp_cmd, nullptr, gte_ncdt_cmd, nullptr,
    /*18*/ nullptr, nullptr, nullptr, gte_nccs_cmd, gte_cc_cmd, nullptr, gte_ncs_cmd, nullptr,
    /*20*/ gte_nct_cmd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /*28*/ gte_sqr_cmd, gte_dcpl_cmd, gte_dpct_cmd, nullptr, nullptr, gte_avsz3_cmd, gte_avsz4_cmd, nullptr,
    /*30*/ gte_rtpt_cmd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /*38*/ nullptr, nullptr, nullptr, nullptr, nullptr, gte_gpf_cmd, gte_gpl_cmd, gte_ncct_cmd,
};

constexpr uint32_t kRtps = 0x01, kRtpt = 0x30;

void charge_latency(CpuState* cpu, uint32_t insn)
{
    cpu_gte_wait_ready(cpu, cpu_gte_op_latency(insn));
}

void report_unknown(uint32_t opcode)
{
    const uint64_t bit = uint64_t(1) << opcode;
    if (g_unknown_logged & bit)
        return;
    g_unknown_logged |= bit;
    std::fprintf(stderr, "kestrelix: GTE opcode 0x%02X is not a command; executed as a no-op\n", opcode);
}

}  // namespace

void gte_unknown_report_reset() { g_unknown_logged = 0; }

void gte_execute(CpuState* cpu, uint32_t insn, int charge)
{
    const uint32_t opcode = insn & 0x3F;
    const bool transform = opcode == kRtps || opcode == kRtpt;
    const CommandFn fn = kCommands[opcode];

    bool hooked = false;
    uint32_t saved[8];
    if (transform && g_hook) {
        for (int i = 0; i < 8; ++i)
            saved[i] = cpu->gte_ctrl[i];
        hooked = g_hook(cpu, insn) != 0;
    }

    if (!fn) {
        // Not a command: FLAG reads 0 afterwards and nothing else changes.
        nclip_memo_stale();
        report_unknown(opcode);
        cpu->gte_ctrl[GTE_FLAG] = 0;
        if (charge)
            charge_latency(cpu, insn);
        return;
    }

    GteWorkContext c;
    gte_unpack(cpu, c);
    const bool native = pgxp_native_suspended();
    if (transform) {
        if (!native)
            ws_note_gte_vertices(opcode == kRtps ? 1 : 3);
        gte_transform_set_caller(cpu->gpr[31]);
    }
    nclip_memo_stale();

    fn(c, insn);

    pgxp_gte_after_command(opcode);
    if (transform && !native && pgxp_vertex_records_enabled()) {
        const uint32_t ra = cpu->gpr[31] & 0x1FFFFFFFu;
        if (opcode == kRtpt) {
            for (int i = 0; i < 3; ++i)
                gte_record_view_vertex(c, c.sxy[i], ra, c.v[i]);
        } else {
            gte_record_view_vertex(c, c.sxy[2], ra, c.v[0]);
        }
    }
    gte_pack(cpu, c);
    if (hooked) {
        for (int i = 0; i < 8; ++i)
            cpu->gte_ctrl[i] = saved[i];
    }
    if (charge)
        charge_latency(cpu, insn);
}

void gte_command(CpuState* cpu, uint32_t insn) { gte_execute(cpu, insn, 1); }
void gte_command_unflagged(CpuState* cpu, uint32_t insn) { gte_execute(cpu, insn, 0); }
