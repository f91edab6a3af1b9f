// The geometry transformation engine (coprocessor 2): its register file in
// CpuState, the four transfer instructions and the command executor.
//
// The 64 GTE words live in CpuState::gte_data / gte_ctrl in the console's
// register order and always hold their read form, so translated code, the
// interpreter and save states see one copy. A command unpacks them into a
// GteWorkContext, runs on that, and packs the result back.
#pragma once

#include <cstdint>

#include "core/cpu/cpu_state.h"

// Data register numbers.
enum : uint32_t {
    GTE_VXY0 = 0, GTE_VZ0 = 1, GTE_VXY1 = 2, GTE_VZ1 = 3, GTE_VXY2 = 4, GTE_VZ2 = 5,
    GTE_RGBC = 6, GTE_OTZ = 7, GTE_IR0 = 8, GTE_IR1 = 9, GTE_IR2 = 10, GTE_IR3 = 11,
    GTE_SXY0 = 12, GTE_SXY1 = 13, GTE_SXY2 = 14, GTE_SXYP = 15,
    GTE_SZ0 = 16, GTE_SZ1 = 17, GTE_SZ2 = 18, GTE_SZ3 = 19,
    GTE_RGB0 = 20, GTE_RGB1 = 21, GTE_RGB2 = 22, GTE_RES1 = 23,
    GTE_MAC0 = 24, GTE_MAC1 = 25, GTE_MAC2 = 26, GTE_MAC3 = 27,
    GTE_IRGB = 28, GTE_ORGB = 29, GTE_LZCS = 30, GTE_LZCR = 31,
};

// Control register numbers.
enum : uint32_t {
    GTE_RT11RT12 = 0, GTE_RT13RT21 = 1, GTE_RT22RT23 = 2, GTE_RT31RT32 = 3, GTE_RT33 = 4,
    GTE_TRX = 5, GTE_TRY = 6, GTE_TRZ = 7,
    GTE_L11L12 = 8, GTE_L13L21 = 9, GTE_L22L23 = 10, GTE_L31L32 = 11, GTE_L33 = 12,
    GTE_RBK = 13, GTE_GBK = 14, GTE_BBK = 15,
    GTE_LR1LR2 = 16, GTE_LR3LG1 = 17, GTE_LG2LG3 = 18, GTE_LB1LB2 = 19, GTE_LB3 = 20,
    GTE_RFC = 21, GTE_GFC = 22, GTE_BFC = 23,
    GTE_OFX = 24, GTE_OFY = 25, GTE_H = 26, GTE_DQA = 27, GTE_DQB = 28,
    GTE_ZSF3 = 29, GTE_ZSF4 = 30, GTE_FLAG = 31,
};

// FLAG bits.
enum : uint32_t {
    GTE_FLAG_ERROR = 1u << 31,          // summary of the bits in kGteFlagSummaryMask
    GTE_FLAG_MAC1_POS = 1u << 30, GTE_FLAG_MAC2_POS = 1u << 29, GTE_FLAG_MAC3_POS = 1u << 28,
    GTE_FLAG_MAC1_NEG = 1u << 27, GTE_FLAG_MAC2_NEG = 1u << 26, GTE_FLAG_MAC3_NEG = 1u << 25,
    GTE_FLAG_IR1_SAT = 1u << 24, GTE_FLAG_IR2_SAT = 1u << 23, GTE_FLAG_IR3_SAT = 1u << 22,
    GTE_FLAG_R_SAT = 1u << 21, GTE_FLAG_G_SAT = 1u << 20, GTE_FLAG_B_SAT = 1u << 19,
    GTE_FLAG_SZ3_OTZ_SAT = 1u << 18,
    GTE_FLAG_DIV_OVERFLOW = 1u << 17,
    GTE_FLAG_MAC0_POS = 1u << 16, GTE_FLAG_MAC0_NEG = 1u << 15,
    GTE_FLAG_SX2_SAT = 1u << 14, GTE_FLAG_SY2_SAT = 1u << 13,
    GTE_FLAG_IR0_SAT = 1u << 12,
};
inline constexpr uint32_t kGteFlagSummaryMask = 0x7F87E000u;
inline constexpr uint32_t kGteFlagWritableMask = 0x7FFFF000u;

// The unpacked working copy of the 64 registers on which a command runs.
struct GteWorkContext {
    int16_t v[3][3];          // V0..V2: x, y, z
    uint32_t rgbc;            // R, G, B, CODE bytes
    uint32_t sxy[3];          // SXY0..SXY2
    uint32_t sxyp;
    uint16_t sz[4];           // SZ0..SZ3
    uint32_t rgb[3];          // RGB0..RGB2 colour FIFO
    uint32_t res1;
    int16_t rt[9];            // rotation matrix, row-major
    int16_t llm[9];           // light matrix
    int16_t lcm[9];           // light colour matrix (rows LR, LG, LB)
    int32_t tr[3], bk[3], fc[3];
    int32_t ofx, ofy;
    uint16_t h;
    int16_t dqa;
    int32_t dqb;
    int16_t zsf3, zsf4;
    int16_t ir[4];            // IR0..IR3
    int32_t mac[4];           // MAC0..MAC3
    uint16_t otz;
    uint32_t lzcs, lzcr;
    uint32_t flag;
};

// Called before RTPS and RTPT when installed; a non-zero result makes changes
// to the rotation and translation last for that one command.
using GteHook = int (*)(CpuState* cpu, uint32_t insn);
void gte_set_hook(GteHook hook);
GteHook gte_get_hook();

// Derived values.
uint32_t gte_leading_count(uint32_t word);                       // LZCR of a word
uint32_t gte_colour15(int32_t ir1, int32_t ir2, int32_t ir3);    // IRGB/ORGB of IR1..IR3

// Transfers (MFC2, CFC2, MTC2, CTC2). Only the low 8 bits of reg count.
uint32_t gte_mfc2(CpuState* cpu, uint32_t reg);
uint32_t gte_cfc2(CpuState* cpu, uint32_t reg);
void gte_mtc2(CpuState* cpu, uint32_t reg, uint32_t value);
void gte_ctc2(CpuState* cpu, uint32_t reg, uint32_t value);

// Brings the register file into read form.
void gte_normalize_regs(CpuState* cpu);
// After a save-state load restored the CPU section.
void gte_after_state_load(CpuState* cpu);

// Register access on a context, for callers running commands on their own.
uint32_t gte_ctx_get_data(const GteWorkContext& ctx, uint32_t reg);
void gte_ctx_set_data(GteWorkContext& ctx, uint32_t reg, uint32_t value);
uint32_t gte_ctx_get_ctrl(const GteWorkContext& ctx, uint32_t reg);
void gte_ctx_set_ctrl(GteWorkContext& ctx, uint32_t reg, uint32_t value);

// Packing between the register file and a context.
void gte_unpack(const CpuState* cpu, GteWorkContext& ctx);
void gte_pack(CpuState* cpu, const GteWorkContext& ctx);

// Command execution. gte_command charges the command's latency to the guest
// clock; gte_command_unflagged does not.
void gte_command(CpuState* cpu, uint32_t insn);
void gte_command_unflagged(CpuState* cpu, uint32_t insn);
void gte_execute(CpuState* cpu, uint32_t insn, int charge);
// Forgets which unknown opcodes were reported, so each is reported once
// again (back to the start-up state).
void gte_unknown_report_reset();
