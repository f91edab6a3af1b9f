// The interpreter's instruction semantics: arithmetic edge values, COP0,
// the exceptions (also from a delay slot), the load delay of kernel code,
// delay-slot rules and aborts.
#include <algorithm>

#include "core/exc/cpu_exceptions.h"
#include "tests/core/interp_fixture.h"

namespace {

struct AluCase {
    const char* name;
    const char* code;   // leaves its result in $2 (and $3 for HI)
    uint32_t v0;
    uint32_t v1;
};

const AluCase kAluCases[] = {
    {"DivMinByMinusOne", "li $4,0x80000000\nli $5,-1\ndiv $0,$4,$5\nmflo $2\nmfhi $3", 0x80000000u, 0},
    {"DivPositiveByZero", "li $4,7\ndiv $0,$4,$0\nmflo $2\nmfhi $3", 0xFFFFFFFFu, 7},
    {"DivNegativeByZero", "li $4,-7\ndiv $0,$4,$0\nmflo $2\nmfhi $3", 1, 0xFFFFFFF9u},
    {"DivZeroByZero", "li $2,5\nli $3,5\ndiv $0,$0,$0\nmflo $2\nmfhi $3", 0xFFFFFFFFu, 0},
    {"DivuByZero", "li $4,7\ndivu $0,$4,$0\nmflo $2\nmfhi $3", 0xFFFFFFFFu, 7},
    {"DivSigned", "li $4,-7\nli $5,2\ndiv $0,$4,$5\nmflo $2\nmfhi $3", 0xFFFFFFFDu, 0xFFFFFFFFu},
    {"MultSigned", "li $4,-3\nli $5,0x40000000\nmult $4,$5\nmflo $2\nmfhi $3", 0x40000000u, 0xFFFFFFFFu},
    {"MultuUnsigned", "li $4,0xffffffff\nli $5,0xffffffff\nmultu $4,$5\nmflo $2\nmfhi $3", 1, 0xFFFFFFFEu},
    {"SraVariable", "li $4,0x80000000\nli $5,35\nsrav $2,$4,$5\nsrl $3,$4,31", 0xF0000000u, 1},
    {"SltSignedSltuUnsigned", "li $4,-1\nli $5,1\nslt $2,$4,$5\nsltu $3,$4,$5", 1, 0},
    {"SltiuSignExtends", "li $4,5\nsltiu $2,$4,-1\nslti $3,$4,-1", 1, 0},
    {"NorXorLui", "li $4,0x0f0f\nnor $2,$4,$0\nlui $3,0x1234\nxori $3,$3,0xffff", 0xFFFFF0F0u, 0x1234FFFFu},
    {"RegisterZeroStaysZero", "li $4,5\naddu $0,$4,$4\nmove $2,$0\nori $3,$0,9", 0, 9},
};

class InterpAlu : public InterpTest, public ::testing::WithParamInterface<AluCase> {};

TEST_P(InterpAlu, GivesTheConsoleResult) {
    ASSERT_TRUE(run_asm(GetParam().code));
    EXPECT_EQ(cpu.gpr[2], GetParam().v0);
    EXPECT_EQ(cpu.gpr[3], GetParam().v1);
    EXPECT_EQ(cpu.gpr[0], 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, InterpAlu, ::testing::ValuesIn(kAluCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Instructions that trap: each runs once on its own and once in the delay
// slot of a J, and must enter the vector with the console's CAUSE and EPC,
// leaving its destination register alone.
struct TrapCase {
    const char* name;
    const char* insn;   // the trapping instruction, after "li $2,5"
    uint32_t sr;
    uint32_t code;      // CAUSE.ExcCode
    uint32_t ce;        // CAUSE.CE for coprocessor unusable
};

const TrapCase kTrapCases[] = {
    {"AddOverflow", "li $4,0x7fffffff\nli $5,1\nadd $2,$4,$5", 0, 12, 0},
    {"AddiOverflow", "li $4,0x7fffffff\naddi $2,$4,1", 0, 12, 0},
    {"SubOverflow", "li $4,0x80000000\nli $5,1\nsub $2,$4,$5", 0, 12, 0},
    {"Break", "break 7", 0, 9, 0},
    {"ReservedSpecialFunction", ".word 0x0000103F", 0, 10, 0},
    {"ReservedPrimaryOpcode", ".word 0xFC000000", 0, 10, 0},
    {"Cop0Tlbwi", ".word 0x42000002", 0, 10, 0},
    {"Cop0ControlMove", ".word 0x40421000", 0, 10, 0},          // cfc0 $2,$2
    {"Cop0InUserMode", "mfc0 $2,$12", 0x2, 11, 0},              // KUc set, CU0 clear
    {"Cop1Unusable", ".word 0x44021000", 0, 11, 1},             // mfc1 $2,$2
    {"Cop2Unusable", "mfc2 $2,$0", 0, 11, 2},
    {"Lwc2Unusable", "lwc2 $0,0($0)", 0, 11, 2},
    {"Swc2Unusable", "swc2 $0,0($0)", 0, 11, 2},
    {"Cop3Unusable", ".word 0x4C021000", 0, 11, 3},
    {"Lwc3Unusable", ".word 0xCC000000", 0, 11, 3},
};

class InterpTrap : public InterpTest, public ::testing::WithParamInterface<TrapCase> {
protected:
    void check(bool in_slot) {
        const TrapCase& c = GetParam();
        // A handler is installed at the RAM vector.
        const uint32_t stub = 0x3C1A8010u;
        std::memcpy(bus_ram_base() + 0x80, &stub, 4);
        cpu.cop0[COP0_SR] = c.sr;
        cpu.cop0[COP0_CAUSE] = 0x30000400u;   // a pending IP2 and a stale CE
        // Setup lines, then the trapping instruction (the last line).
        const std::string insn = c.insn;
        const size_t cut = insn.rfind('\n');
        const std::string setup = cut == std::string::npos ? "" : insn.substr(0, cut + 1);
        const std::string last = cut == std::string::npos ? insn : insn.substr(cut + 1);
        constexpr uint32_t kMarker = 0x12345678u;   // follows the trapping instruction
        // User-mode code runs from the user segment.
        const uint32_t base = (c.sr & 2) ? 0x00100000u : 0x80100000u;
        const std::string src = "li $2,5\n" + setup + (in_slot ? "j " + std::to_string(base + 0x100) + "\n" : "") +
                                last + "\n.word " + std::to_string(kMarker);
        const auto words = assemble_mips(src);
        load(base, words);
        ASSERT_TRUE(dispatch_miss(&cpu, base, 0));
        const auto at = std::find(words.begin(), words.end(), kMarker) - words.begin();
        const uint32_t faulting = base + 4 * static_cast<uint32_t>(at - 1);
        EXPECT_EQ(cpu.pc, 0x80000080u);
        EXPECT_EQ((cpu.cop0[COP0_CAUSE] >> 2) & 31, c.code);
        if (c.code == 11) {
            EXPECT_EQ((cpu.cop0[COP0_CAUSE] >> 28) & 3, c.ce);
        }
        EXPECT_EQ(cpu.cop0[COP0_CAUSE] & 0x400u, 0x400u);
        EXPECT_EQ(cpu.cop0[COP0_CAUSE] >> 31, in_slot ? 1u : 0u);
        EXPECT_EQ(cpu.cop0[COP0_EPC], in_slot ? faulting - 4 : faulting);
        EXPECT_EQ(cpu.cop0[COP0_SR] & 0x3F, (c.sr << 2) & 0x3F);
        EXPECT_EQ(cpu.gpr[2], 5u);
    }
};

TEST_P(InterpTrap, EntersTheVector) { check(false); }
TEST_P(InterpTrap, FromADelaySlotReportsTheBranch) { check(true); }

INSTANTIATE_TEST_SUITE_P(Cases, InterpTrap, ::testing::ValuesIn(kTrapCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Coprocessors 1 and 3 are not fitted: marked usable, their operations do nothing.
TEST_F(InterpTest, UsableMissingCoprocessorIsANoOp) {
    cpu.cop0[COP0_SR] = 0xA0000000u;
    ASSERT_TRUE(run_asm("li $2,5\n.word 0x44021000\n.word 0x4C021000\n.word 0xC4000000"));
    EXPECT_EQ(cpu.gpr[2], 5u);
}

TEST_F(InterpTest, SyscallInADelaySlotReportsTheBranch) {
    const uint32_t stub = 0x3C1A8010u;
    std::memcpy(bus_ram_base() + 0x80, &stub, 4);
    const auto words = assemble_mips("li $4,9\nj 0x80100100\nsyscall\nnop");
    load(0x80100000u, words);
    ASSERT_TRUE(dispatch_miss(&cpu, 0x80100000u, 0));
    EXPECT_EQ(cpu.pc, 0x80000080u);
    EXPECT_EQ((cpu.cop0[COP0_CAUSE] >> 2) & 31, 8u);
    EXPECT_EQ(cpu.cop0[COP0_CAUSE] >> 31, 1u);
    EXPECT_EQ(cpu.cop0[COP0_EPC], 0x80100004u);
}

// The R3000A decodes only bit 16 (greater-or-equal) and bits 20-17 == 1000
// (link) of a REGIMM rt: every value is a branch.
TEST_F(InterpTest, RegimmDecodesEveryRtAsABranch) {
    struct Case {
        uint32_t rt;
        bool taken, link;
    } cases[] = {{0x00, true, false}, {0x01, false, false}, {0x02, true, false}, {0x03, false, false},
                 {0x10, true, true},  {0x11, false, true},  {0x12, true, false}, {0x13, false, false},
                 {0x1E, true, false}, {0x1F, false, false}};
    for (const Case& c : cases) {
        cpu.gpr[3] = 0;
        cpu.gpr[31] = 0;
        // $4 = -1; branch on $4 over "li $3,9"; the target is the end.
        const uint32_t br = 0x04800002u | (c.rt << 16);
        const auto words = assemble_mips("li $4,-1\n.word " + std::to_string(br) + "\nnop\nli $3,9\nnop");
        ASSERT_TRUE(run(0x80100000u, words)) << c.rt;
        EXPECT_EQ(cpu.gpr[3], c.taken ? 0u : 9u) << c.rt;
        EXPECT_EQ(cpu.gpr[31], c.link ? 0x8010000Cu : 0u) << c.rt;
    }
}

// (RFE enters user mode here, so the code runs from the user segment.)
TEST_F(InterpTest, RfeKeepsBitsFourAndFive) {
    cpu.cop0[COP0_SR] = 0x3C;
    ASSERT_TRUE(run_asm("rfe", 0x00100000u));
    EXPECT_EQ(cpu.cop0[COP0_SR], 0x3Fu);
}

TEST_F(InterpTest, MtcCauseWritesOnlySoftwareInterruptBits) {
    cpu.cop0[COP0_CAUSE] = 0x00000400u;
    ASSERT_TRUE(run_asm("li $4,0xffffffff\nmtc0 $4,$13\nmfc0 $2,$13\nnop"));
    EXPECT_EQ(cpu.cop0[COP0_CAUSE], 0x00000700u);
    EXPECT_EQ(cpu.gpr[2], 0x00000700u);
}

TEST_F(InterpTest, MisalignedLoadEntersTheGuestVector) {
    const auto words = assemble_mips("li $4,0x80120002\nlw $2,0($4)\nnop");
    load(0x80100000u, words);
    cpu.pc = 0x80100000u;
    ASSERT_TRUE(dispatch_miss(&cpu, cpu.pc, 0));
    // The vector is not forced code: the stint hands it back at once.
    EXPECT_EQ(cpu.pc, 0x80000080u);
    EXPECT_EQ(cpu.cop0[8], 0x80120002u);
    EXPECT_EQ((cpu.cop0[COP0_CAUSE] >> 2) & 31, 4u);
    EXPECT_EQ(cpu.cop0[COP0_CAUSE] & 0x80000000u, 0u);
    EXPECT_EQ(cpu.cop0[COP0_EPC], 0x80100008u);   // li is two words
}

TEST_F(InterpTest, MisalignedStoreAndBevVector) {
    cpu.cop0[COP0_SR] = 0x00400001u;
    const auto words = assemble_mips("li $4,0x80120001\nsh $2,0($4)\nnop");
    load(0x80100000u, words);
    ASSERT_TRUE(dispatch_miss(&cpu, 0x80100000u, 0));
    EXPECT_EQ(cpu.pc, 0xBFC00180u);
    EXPECT_EQ((cpu.cop0[COP0_CAUSE] >> 2) & 31, 5u);
    EXPECT_EQ(cpu.cop0[COP0_SR] & 0x3F, 0x04u);   // the mode stack was pushed
}

// A reset forgets the fault: its EPC is no resume point any more, so code
// entered there later runs as a fresh entry, not as a handler's return.
TEST_F(InterpTest, ResetForgetsTheLastFaultsResumePoint) {
    cpu.cop0[COP0_SR] = 0x00400001u;
    load(0x80100000u, assemble_mips("li $4,0x80120001\nsh $2,0($4)\nnop"));
    ASSERT_TRUE(dispatch_miss(&cpu, 0x80100000u, 0));
    EXPECT_TRUE(exc_sync_resume_point(0x80100008u));
    exc_reset();
    EXPECT_FALSE(exc_sync_resume_point(0x80100008u));
}

TEST_F(InterpTest, ExceptionInDelaySlotReportsTheBranch) {
    const auto words = assemble_mips("li $4,0x80120002\nj 0x80100100\nlw $2,0($4)\nnop");
    load(0x80100000u, words);
    ASSERT_TRUE(dispatch_miss(&cpu, 0x80100000u, 0));
    EXPECT_EQ(cpu.pc, 0x80000080u);             // the branch was not applied
    EXPECT_EQ(cpu.cop0[COP0_EPC], 0x80100008u);  // the J
    EXPECT_NE(cpu.cop0[COP0_CAUSE] & 0x80000000u, 0u);
    EXPECT_EQ(cpu.cop0[8], 0x80120002u);
}

// A jump to a misaligned target runs its delay slot; fetching the target
// then faults with EPC = BadVaddr = the target and CAUSE.BD clear. JALR
// links before that.
TEST_F(InterpTest, MisalignedJumpTargetFaultsOnTheFetch) {
    struct Case {
        const char* jump;
        uint32_t ra;
    } cases[] = {{"jr $4", 0}, {"jalr $4", 0x80100010u}};
    for (const Case& c : cases) {
        cpu.gpr[5] = 0;
        cpu.gpr[31] = 0;
        cpu.cop0[COP0_CAUSE] = 0x80000000u;
        const auto words = assemble_mips(std::string("li $4,0x80100102\n") + c.jump + "\naddiu $5,$0,1\nnop");
        load(0x80100000u, words);
        ASSERT_TRUE(dispatch_miss(&cpu, 0x80100000u, 0)) << c.jump;
        EXPECT_EQ(cpu.pc, 0x80000080u) << c.jump;
        EXPECT_EQ(cpu.cop0[8], 0x80100102u) << c.jump;
        EXPECT_EQ(cpu.cop0[COP0_EPC], 0x80100102u) << c.jump;
        EXPECT_EQ(cpu.cop0[COP0_CAUSE], 4u << 2) << c.jump;
        EXPECT_EQ(cpu.gpr[5], 1u) << c.jump;   // the delay slot ran
        EXPECT_EQ(cpu.gpr[31], c.ra) << c.jump;
    }
}

// The translated engine's jump leaves the misaligned target to the
// dispatcher, whose miss takes the same fault while the guest has a handler.
TEST_F(InterpTest, DispatchToAMisalignedTargetFaults) {
    *reinterpret_cast<uint32_t*>(bus_ram_base() + 0x80) = 0x3C1A8000u;   // a handler stub at the vector
    ASSERT_TRUE(dispatch_miss(&cpu, 0x80100206u, 0));
    EXPECT_EQ(cpu.cop0[8], 0x80100206u);
    EXPECT_EQ(cpu.cop0[COP0_EPC], 0x80100206u);
    EXPECT_EQ((cpu.cop0[COP0_CAUSE] >> 2) & 31, 4u);
}

// MFC0, MFC2 and CFC2 land one instruction late, like loads.
TEST_F(InterpTest, MovesFromCoprocessorsHaveADelaySlot) {
    struct Case {
        const char* move;
    } cases[] = {{"mfc0 $2,$9"}, {"mfc2 $2,$9"}, {"cfc2 $2,$26"}};
    for (const Case& c : cases) {
        cpu.cop0[COP0_SR] = 0x40000000u;
        cpu.cop0[9] = 0x1234u;
        cpu.gte_data[9] = 0x1234u;
        cpu.gte_ctrl[26] = 0x1234u;
        cpu.gpr[2] = 7;
        ASSERT_TRUE(run_asm(std::string(c.move) + "\naddu $3,$2,$0\naddu $4,$2,$0")) << c.move;
        EXPECT_EQ(cpu.gpr[3], 7u) << c.move;
        EXPECT_EQ(cpu.gpr[4], 0x1234u) << c.move;
    }
}

// User mode reaches only the lower 2 GiB: a load, a store or a fetch in a
// kernel segment is an address error with BadVaddr = the address.
TEST_F(InterpTest, UserModeFaultsOnKernelSegments) {
    const uint32_t stub = 0x3C1A8010u;   // a handler is installed at the RAM vector
    std::memcpy(bus_ram_base() + 0x80, &stub, 4);
    struct Case {
        const char* insn;
        uint32_t code, badvaddr;
    } cases[] = {{"lw $2,0($4)", 4, 0x80120000u}, {"lb $2,1($4)", 4, 0x80120001u}, {"sw $2,0($4)", 5, 0x80120000u},
                 {"jr $5", 4, 0x80100200u}};
    for (const Case& c : cases) {
        cpu.cop0[COP0_SR] = 0x2;
        cpu.gpr[4] = 0x80120000u;
        cpu.gpr[5] = 0x80100200u;
        load(0x00100000u, assemble_mips(std::string(c.insn) + "\nnop\nnop"));
        // A jump's target faults when the dispatcher comes to fetch it.
        cpu.pc = 0x00100000u;
        for (int n = 0; n < 2 && cpu.pc != 0x80000080u; ++n) ASSERT_TRUE(dispatch_miss(&cpu, cpu.pc, 0)) << c.insn;
        EXPECT_EQ(cpu.pc, 0x80000080u) << c.insn;
        EXPECT_EQ((cpu.cop0[COP0_CAUSE] >> 2) & 31, c.code) << c.insn;
        EXPECT_EQ(cpu.cop0[8], c.badvaddr) << c.insn;
        EXPECT_EQ(cpu.cop0[COP0_EPC], c.code == 4 && c.insn[0] == 'j' ? 0x80100200u : 0x00100000u) << c.insn;
        EXPECT_EQ(cpu.cop0[COP0_SR] & 0x3F, 0x8u) << c.insn;   // kernel mode now, user mode pushed
    }
}

// SR keeps only the bits the R3000A has; PRId reads 2; EPC, BadVaddr and
// PRId ignore writes.
TEST_F(InterpTest, Cop0RegistersReadAndWriteAsTheConsole) {
    cpu.cop0[COP0_EPC] = 0x80001234u;
    cpu.cop0[8] = 0x80005678u;
    ASSERT_TRUE(run_asm("li $4,0xffffffc0\nmtc0 $4,$12\nmtc0 $4,$14\nmtc0 $4,$8\nmtc0 $4,$15\n"
                        "mfc0 $2,$12\nmfc0 $3,$15\nmfc0 $5,$14\nmfc0 $6,$8\nnop"));
    EXPECT_EQ(cpu.gpr[2], 0xF27FFF00u);
    EXPECT_EQ(cpu.gpr[3], 2u);
    EXPECT_EQ(cpu.gpr[5], 0x80001234u);
    EXPECT_EQ(cpu.gpr[6], 0x80005678u);
}

// A branch in the delay slot of another takes the instruction at the first
// one's target as its own delay slot, then goes to its own target, or on after
// that instruction when it is not taken.
TEST_F(InterpTest, BranchInADelaySlotUsesTheFirstTargetAsItsSlot) {
    struct Case {
        const char* branch;
        uint32_t r3;
    } cases[] = {{"beq $0,$0,2f", 0}, {"bne $0,$0,2f", 1}};
    for (const Case& c : cases) {
        for (const uint32_t r : {2u, 3u, 4u, 5u, 6u}) cpu.gpr[r] = 0;
        ASSERT_TRUE(run_asm(std::string("b 1f\n") + c.branch +
                            "\naddiu $5,$0,1\naddiu $6,$0,1\n"
                            "1: addiu $2,$0,1\naddiu $3,$0,1\n2: addiu $4,$0,1"))
            << c.branch;
        EXPECT_EQ(cpu.gpr[2], 1u) << c.branch;   // the branch's delay slot
        EXPECT_EQ(cpu.gpr[3], c.r3) << c.branch;
        EXPECT_EQ(cpu.gpr[4], 1u) << c.branch;
        EXPECT_EQ(cpu.gpr[5], 0u) << c.branch;   // never reached
        EXPECT_EQ(cpu.gpr[6], 0u) << c.branch;
    }
}

// An exception in that borrowed delay slot reports the second branch.
TEST_F(InterpTest, ExceptionInABorrowedDelaySlotReportsTheSecondBranch) {
    load(0x80100000u, assemble_mips("li $4,0x80120002\nb 1f\nb 1f\nnop\n1: lw $2,0($4)\nnop"));
    ASSERT_TRUE(dispatch_miss(&cpu, 0x80100000u, 0));
    EXPECT_EQ(cpu.pc, 0x80000080u);
    EXPECT_EQ(cpu.cop0[COP0_EPC], 0x8010000Cu);
    EXPECT_NE(cpu.cop0[COP0_CAUSE] & 0x80000000u, 0u);
}

// A third transfer in a row is not followed.
TEST_F(InterpTest, ThirdTransferInARowAborts) {
    const auto words = assemble_mips("nop\nb 1f\nb 2f\nnop\n1: b 2f\nnop\n2: nop");
    load(0x80100000u, words);
    ASSERT_TRUE(dispatch_miss(&cpu, 0x80100000u, 0));
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_STREQ(dirty_last_abort.reason, "control-transfer in delay slot");
    EXPECT_EQ(dirty_last_abort.last_pc, 0x80100010u);
    EXPECT_EQ(dirty_counters.midblock, 1u);
}

TEST_F(InterpTest, LinkingBranchesWriteRaBeforeTheSlot) {
    ASSERT_TRUE(run_asm("li $4,-1\nbltzal $4,1f\nmove $2,$31\nli $3,7\n1: bgezal $4,2f\nmove $3,$31\n2: nop"));
    EXPECT_EQ(cpu.gpr[2], 0x8010000Cu);   // link of the taken BLTZAL, seen by its slot
    EXPECT_EQ(cpu.gpr[3], 0x80100018u);   // BGEZAL not taken still links
}

TEST_F(InterpTest, UnalignedWordsMergeLittleEndian) {
    ASSERT_TRUE(run_asm("li $4,0x80120000\nli $5,0x44332211\nsw $5,0($4)\nli $5,0x88776655\nsw $5,4($4)\n"
                        "li $2,0\nlwl $2,4($4)\nlwr $2,1($4)\n"
                        "li $6,0xAABBCCDD\nswl $6,1($4)\nswr $6,6($4)\nlw $3,0($4)\nlw $7,4($4)"));
    EXPECT_EQ(cpu.gpr[2], 0x55443322u);
    EXPECT_EQ(cpu.gpr[3], 0x4433AABBu);
    EXPECT_EQ(cpu.gpr[7], 0xCCDD6655u);
}

// Kernel code (below 0x10000, written as code) keeps the load delay.
TEST_F(InterpTest, KernelLoadUpdatesAfterTheNextInstruction) {
    const auto words = assemble_mips("lw $8,0($4)\naddu $9,$8,$0\naddu $10,$8,$0\nnop");
    bus_invalidate_code_range(0x8000, 0x100);
    cpu.gpr[4] = 0x80120000u;
    cpu.gpr[8] = 0x11111111u;
    *reinterpret_cast<uint32_t*>(bus_ram_base() + 0x120000) = 0x22222222u;
    ASSERT_TRUE(run(0x00008000u, words));
    EXPECT_EQ(cpu.gpr[9], 0x11111111u);
    EXPECT_EQ(cpu.gpr[10], 0x22222222u);
}

TEST_F(InterpTest, KernelLwlLwrMergeWithTheLoadInFlight) {
    const auto words = assemble_mips("lw $8,0($4)\nlwl $8,7($4)\nlwr $8,4($4)\naddu $9,$8,$0\nnop");
    bus_invalidate_code_range(0x8000, 0x100);
    cpu.gpr[4] = 0x80120000u;
    uint32_t* m = reinterpret_cast<uint32_t*>(bus_ram_base() + 0x120000);
    m[0] = 0x11111111u;
    m[1] = 0x44332211u;
    ASSERT_TRUE(run(0x00008000u, words));
    EXPECT_EQ(cpu.gpr[8], 0x44332211u);
    EXPECT_EQ(cpu.gpr[9], 0x44332211u);
}

// The load delay slot holds in RAM code too, as it does on the console.
TEST_F(InterpTest, LoadsOutsideTheKernelKeepTheirDelaySlot) {
    cpu.gpr[4] = 0x80120000u;
    cpu.gpr[8] = 5;
    *reinterpret_cast<uint32_t*>(bus_ram_base() + 0x120000) = 0x22222222u;
    ASSERT_TRUE(run_asm("lw $8,0($4)\naddu $9,$8,$0\naddu $10,$8,$0\nnop"));
    EXPECT_EQ(cpu.gpr[9], 5u);
    EXPECT_EQ(cpu.gpr[10], 0x22222222u);
}

TEST_F(InterpTest, InstructionGuardEndsARunawayLoop) {
    load(0x80100000u, assemble_mips("1: addiu $2,$2,1\nb 1b\nnop"));
    ASSERT_TRUE(dispatch_miss(&cpu, 0x80100000u, 0));
    EXPECT_STREQ(dirty_last_abort.reason, "instruction guard");
    EXPECT_EQ(dirty_counters.guard_yields, 1u);
    EXPECT_EQ(cpu.pc, 0x80100000u);   // the 1,000,000th step was the branch
    const DirtyBlockStat* e = dirty_block_find(0x00100000u);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->insns, 1000000u);
    EXPECT_EQ(cpu.gpr[2], 500000u);
}

// Code that rewrites an instruction it has just run runs the new word on
// the next pass (1 + 100 + 100), and a loop run again decodes no word twice.
TEST_F(InterpTest, DecodedWordsFollowRewrittenCode) {
    const auto code = assemble_mips(
        "li $2,0\nli $3,3\nlui $8,0x8010\nori $8,$8,0x18\nlui $9,0x2442\nori $9,$9,0x64\n"
        "1: addiu $2,$2,1\nsw $9,0($8)\naddiu $3,$3,-1\nbgtz $3,1b\nnop");
    ASSERT_TRUE(run(0x80100000u, code));
    EXPECT_EQ(cpu.gpr[2], 201u);

    const auto loop = assemble_mips("li $2,0\nli $3,100\n1: addiu $3,$3,-1\nbgtz $3,1b\naddiu $2,$2,2");
    ASSERT_TRUE(run(0x80101000u, loop));
    EXPECT_EQ(cpu.gpr[2], 200u);
    const uint64_t fills = interp_decode_fills;
    ASSERT_TRUE(run(0x80101000u, loop));
    EXPECT_EQ(cpu.gpr[2], 200u);
    EXPECT_EQ(interp_decode_fills, fills);
}

TEST_F(InterpTest, ExecutedCodeBitsAreSet) {
    ASSERT_TRUE(run_asm("nop\nnop"));
    EXPECT_NE(interp_exec_words[0x100000 >> 7] & 1u, 0u);
    EXPECT_NE(interp_exec_words[0x100000 >> 7] & 2u, 0u);
    EXPECT_NE(interp_exec_pages[0x100000 >> 17] & (1u << ((0x100000 >> 12) & 31)), 0u);
}

TEST_F(InterpTest, LoadDelayLatchSaveRestore) {
    interp_load_delay = {1, 0, 9, 0x1234};
    uint32_t rec[4];
    interp_load_delay_save(rec);
    interp_load_delay_clear();
    EXPECT_EQ(interp_load_delay.pending, 0u);
    interp_load_delay_restore(rec);
    interp_load_delay_apply(cpu.gpr);
    EXPECT_EQ(cpu.gpr[9], 0x1234u);
    EXPECT_EQ(interp_load_delay.pending, 0u);
    interp_load_delay_save(nullptr);   // nothing happens
}

TEST_F(InterpTest, CyclesAreChargedPerInstruction) {
    const uint64_t before = sched_current_cycle();
    ASSERT_TRUE(run_asm("nop\nnop\nnop\nnop\nnop\nnop\nnop\nnop"));
    EXPECT_GE(sched_current_cycle() - before, 8u);
}

}  // namespace
