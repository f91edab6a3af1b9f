// The interpreter's widescreen/PGXP/mod hook plumbing and the register
// back-traces of the widescreen engine's code-window detectors.
#include "tests/core/interp_fixture.h"

namespace {

// Checks two things: interpreter steps run with hooks on against the same steps run with hooks
// off, and static back-traces over small hand-encoded instruction windows. The first needs a live
// CPU and RAM from the fixture. The traces get only an instruction array, a start index, a
// register and limits, so they run as plain tests.
class InterpHooksTest : public InterpTest {};

// With every hook switched on but the engine inactive (margin 0, no sites),
// each instruction gives its standard result.
TEST_F(InterpHooksTest, HooksWithoutMarginKeepStandardResults) {
    const auto words = assemble_mips(
        "addiu $2,$4,-5\nslti $3,$4,100\nsltiu $6,$4,-1\nslt $7,$4,$5\nsltu $8,$4,$5\nlui $9,0x1234\n"
        "ori $10,$0,0x44\nsubu $11,$0,$4\nand $12,$4,$5\nlw $13,0($14)\nlh $15,2($14)\nsh $4,4($14)\n"
        "mult $4,$5\nmflo $16");
    auto run_all = [&](uint32_t flags) {
        // As signed this is -16, below $5, but as unsigned it is far above it, so slt gives 1 and
        // sltu gives 0.
        cpu.gpr[4] = 0xFFFFFFF0u;
        cpu.gpr[5] = 0x00000123u;
        cpu.gpr[14] = 0x80120000u;
        *reinterpret_cast<uint32_t*>(bus_ram_base() + 0x120000) = 0xFFFF8001u;
        uint32_t pc = 0x80100000u;
        for (uint32_t w : words) {
            // Set again before each step, so every instruction starts with the same flags whatever
            // the previous step left there.
            interp_hook_flags = flags;
            uint32_t next = 0;
            EXPECT_FALSE(interp_step(&cpu, pc, w, &next));
            pc = next;
        }
        interp_hook_flags = 0;
        std::vector<uint32_t> out(cpu.gpr, cpu.gpr + 32);
        // Registers can't show what sh stored, so the word it wrote into is compared too.
        out.push_back(*reinterpret_cast<uint32_t*>(bus_ram_base() + 0x120004));
        return out;
    };
    const auto plain = run_all(0);
    interp_ws_margin = 0;
    const auto hooked = run_all(HOOK_WIDESCREEN | HOOK_PGXP | HOOK_MOD_SITES | HOOK_CLIP_BOUND);
    EXPECT_EQ(plain, hooked);
}

// The encoders don't mask their fields: an immediate or offset above 0xFFFF would spill into the
// register bits.
uint32_t enc_lui(uint32_t rt, uint32_t imm) { return (0x0Fu << 26) | (rt << 16) | imm; }
uint32_t enc_ori(uint32_t rt, uint32_t rs, uint32_t imm) { return (0x0Du << 26) | (rs << 21) | (rt << 16) | imm; }
uint32_t enc_lh(uint32_t rt, uint32_t base, uint32_t off) { return (0x21u << 26) | (base << 21) | (rt << 16) | off; }
uint32_t enc_addu(uint32_t rd, uint32_t rs, uint32_t rt) { return (rs << 21) | (rt << 16) | (rd << 11) | 0x21; }
constexpr uint32_t kJal = 0x0C004000u;
constexpr uint32_t kNop = 0;

TEST(WsTrace, ConstantThroughAJalOnlyForSavedRegisters) {
    // $4 is an argument register that a callee may overwrite, while $17 is callee-saved and keeps
    // 0x66660000 | 0x6667 across the call.
    for (uint32_t reg : {4u, 17u}) {
        const uint32_t win[] = {kNop, enc_lui(reg, 0x6666), enc_ori(reg, reg, 0x6667), kJal, kNop, kNop};
        uint32_t c = 0;
        const bool ok = ws_trace_reg_constant(win, 5, 0, reg, 4, &c);
        if (reg == 4) {
            EXPECT_FALSE(ok);
        } else {
            EXPECT_TRUE(ok);
            EXPECT_EQ(c, 0x66666667u);
        }
    }
}

TEST(WsTrace, ConstantMovesAndDepth) {
    // The two moves put $0 in opposite operands, so the trace from $10 must accept both forms to
    // reach the lui through $9 and $8.
    const uint32_t win[] = {kNop, enc_lui(8, 0x1F80), enc_addu(9, 8, 0), enc_addu(10, 0, 9), kNop};
    uint32_t c = 0;
    EXPECT_TRUE(ws_trace_reg_constant(win, 4, 0, 10, 4, &c));
    EXPECT_EQ(c, 0x1F800000u);
    EXPECT_FALSE(ws_trace_reg_constant(win, 4, 0, 10, 1, &c));   // too deep
    // $0 is constant zero, so it resolves even with no depth left.
    EXPECT_TRUE(ws_trace_reg_constant(win, 4, 0, 0, 0, &c));
    EXPECT_EQ(c, 0u);
    EXPECT_FALSE(ws_trace_reg_constant(win, 4, 0, 11, 4, &c));   // no writer
}

TEST(WsTrace, ScratchpadHalfword) {
    const uint32_t win[] = {kNop, enc_lui(8, 0x1F80), enc_lh(9, 8, 0x176), enc_addu(10, 9, 0), kNop};
    EXPECT_TRUE(ws_trace_scratchpad_halfword(win, 4, 0, 10, 8));
    // Same chain, but the load reads 0x1F800178 instead of 0x1F800176, so the address alone
    // decides the result.
    const uint32_t other[] = {kNop, enc_lui(8, 0x1F80), enc_lh(9, 8, 0x178), enc_addu(10, 9, 0), kNop};
    EXPECT_FALSE(ws_trace_scratchpad_halfword(other, 4, 0, 10, 8));
}

}  // namespace
