// Runs the generator's output for the routines of snippets/snippets.S against
// a CPU record with flat test memory and checks registers, memory and the
// runtime calls against values worked out by hand.
#include <gtest/gtest.h>

#include "modules/dispatch_call.h"
#include "snippets.h"
#include "tests/modules/runtime_doubles.h"

namespace {

using doubles::st;

// The enumerators follow MIPS register numbering, so each one indexes cpu.gpr directly: v0 is 2,
// a0 is 4 and ra is 31. Inserting or reordering a name shifts the registers after it.
enum Reg { zero, at, v0, v1, a0, a1, a2, a3, t0, t1, t2, t3, t4, t5, t6, t7,
           s0, s1, s2, s3, s4, s5, s6, s7, t8, t9, k0, k1, gp, sp, fp, ra };

// Return address planted in ra. A body that runs through to its return leaves cpu.pc equal to this
// value, which tells a normal return from a call or a trap that left early.
constexpr uint32_t kRa = 0x80020000u;

// Tests load registers and memory, run one routine, then read the CPU record and the log kept by
// the doubles. That log is shared state outside the fixture, so a test with several cases resets
// it between them, or counts from the previous case would carry over.
class Exec : public ::testing::Test {
protected:
    // The link register is written after the reset. Cases that reset again and expect a normal
    // return repeat both steps in this order.
    void SetUp() override {
        doubles::reset(&cpu);
        cpu.gpr[ra] = kRa;
    }
    // A body entered as the dispatcher enters it, with the hold up.
    void run(GuestFn fn) { dispatch_body_run(fn, &cpu); }
    // Writes straight into the test RAM. The mask keeps the low 21 bits, so 0x80001000 and 0x1000
    // name the same byte. Bytes go in ascending order, which makes the first one the low byte of a
    // little-endian word.
    void set_bytes(uint32_t addr, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) doubles::ram[(addr++) & 0x1FFFFF] = b;
    }
    CpuState cpu{};
};

TEST_F(Exec, ArithmeticLogicAndShifts) {
    // B has bit 31 set so that logical and arithmetic right shifts differ: by 4 they give
    // 0x08000001 and 0xF8000001. It also makes signed and unsigned comparisons with A disagree.
    const uint32_t A = 0x0F0F1234u, B = 0x80000010u;
    cpu.gpr[a0] = A;
    cpu.gpr[a1] = B;
    // 36 & 31 is 4, so shifting by this register must match a shift by 4.
    cpu.gpr[a2] = 36;  // shift amounts use the low five bits
    run(guest_func_00010000);
    EXPECT_EQ(cpu.gpr[t0], 0x12345678u);
    EXPECT_EQ(cpu.gpr[t1], 0x12345600u);
    EXPECT_EQ(cpu.gpr[t2], 0x78u);
    EXPECT_EQ(cpu.gpr[t3], 0x12345678u & A);
    EXPECT_EQ(cpu.gpr[t4], A | B);
    EXPECT_EQ(cpu.gpr[t5], A ^ B);
    EXPECT_EQ(cpu.gpr[t6], ~(A | B));
    EXPECT_EQ(cpu.gpr[t7], A << 4);
    EXPECT_EQ(cpu.gpr[s0], B >> 4);
    EXPECT_EQ(cpu.gpr[s1], 0xF8000001u);
    EXPECT_EQ(cpu.gpr[s2], A << 4);
    EXPECT_EQ(cpu.gpr[s3], B >> 4);
    EXPECT_EQ(cpu.gpr[s4], 0xF8000001u);
    EXPECT_EQ(cpu.gpr[s5], 1u);   // signed: B is negative
    EXPECT_EQ(cpu.gpr[s6], 0u);   // unsigned: B is larger
    EXPECT_EQ(cpu.gpr[s7], 1u);   // B < -1
    // The -1 is sign-extended and then compared unsigned. A signed comparison would give 0 here,
    // because A is positive.
    EXPECT_EQ(cpu.gpr[v0], 1u);   // A < 0xFFFFFFFF
    // Logical immediates are zero-extended: the result is 0x10. Sign extension would keep bit 31
    // of B and give 0x80000010.
    EXPECT_EQ(cpu.gpr[v1], B & 0xF0F0u);
    EXPECT_EQ(cpu.gpr[a3], B ^ 0xFFFFu);
    EXPECT_EQ(cpu.gpr[zero], 0u);
    EXPECT_EQ(cpu.gpr[t8], A + A);  // ADD in the delay slot of the return
    EXPECT_EQ(cpu.pc, kRa);
    EXPECT_EQ(guest_clock.pending_hold, 0);
    // The body is identified by its address without the segment bits, unlike cpu.pc.
    EXPECT_EQ(current_body, 0x00010000u);
}

TEST_F(Exec, LoadsAndStoresExtendAndPublishTheirPc) {
    // Read little-endian, these bytes are the word 0x11223344, the halfword 0x8001 and the byte
    // 0x80. The last two have their top bit set, so signed and unsigned loads must differ.
    set_bytes(0x1000, {0x44, 0x33, 0x22, 0x11, 0x01, 0x80, 0x80, 0x00});
    cpu.gpr[a0] = 0x80001000u;
    run(guest_func_00010100);
    EXPECT_EQ(cpu.gpr[t0], 0x11223344u);
    EXPECT_EQ(cpu.gpr[t1], 0xFFFF8001u);
    EXPECT_EQ(cpu.gpr[t2], 0x8001u);
    EXPECT_EQ(cpu.gpr[t3], 0xFFFFFF80u);
    EXPECT_EQ(cpu.gpr[t4], 0x80u);
    EXPECT_EQ(doubles::ram_word(0x1010), 0x11223344u);
    EXPECT_EQ(doubles::ram[0x1014] | (doubles::ram[0x1015] << 8), 0x8001);
    EXPECT_EQ(doubles::ram[0x1017], 0x80);
    ASSERT_NE(doubles::last("write32"), nullptr);
    // Field c of a store record is the PC of the storing instruction. The three stores are
    // consecutive, so their PCs must step by 4; a stale PC would show up as a repeated value.
    EXPECT_EQ(doubles::last("write32")->c, 0x80010114u);
    EXPECT_EQ(doubles::last("write16")->c, 0x80010118u);
    EXPECT_EQ(doubles::last("write8")->c, 0x8001011Cu);
}

TEST_F(Exec, LoadDelaySlotSeesTheOldValue) {
    doubles::set_ram_word(0x1000, 0xAAAAu);
    doubles::set_ram_word(0x1004, 0xBBBBu);
    cpu.gpr[a0] = 0x80001000u;
    // The starting values 5 and 7 differ from both memory words, so a register read too early or
    // too late is visible.
    cpu.gpr[t0] = 5;
    cpu.gpr[t3] = 7;
    run(guest_func_00010200);
    EXPECT_EQ(cpu.gpr[t1], 5u);        // in the delay slot
    EXPECT_EQ(cpu.gpr[t2], 0xAAAAu);   // one instruction later
    EXPECT_EQ(cpu.gpr[t4], 0xAAAAu);   // the first load landed during the second
    EXPECT_EQ(cpu.gpr[t3], 0xBBBBu);
}

// A load in a branch delay slot, or ending a block that falls into the
// next, still lands one instruction late: the next block's first
// instruction reads the old value.
TEST_F(Exec, LoadDelayCrossesBlockBoundaries) {
    doubles::set_ram_word(0x1000, 0xAAAAu);
    cpu.gpr[a0] = 0x80001000u;
    cpu.gpr[t0] = 1;
    cpu.gpr[t3] = 2;
    cpu.gpr[t6] = 3;
    run(guest_func_00011380);
    // In each pair the first register was copied by the instruction right after the load and holds
    // the old value, and the second was copied one instruction later and holds the loaded word.
    // The old values 1, 2 and 3 tell the three paths apart.
    const struct { Reg reg; uint32_t want; } cases[] = {
        {t1, 1u}, {t2, 0xAAAAu},   // taken branch
        {t4, 2u}, {t5, 0xAAAAu},   // branch not taken
        {t7, 3u}, {t8, 0xAAAAu},   // fall-through into a block
    };
    for (const auto& c : cases) EXPECT_EQ(cpu.gpr[c.reg], c.want) << "register " << c.reg;
}

TEST_F(Exec, LoopRunsNativelyAndPollsEveryBlockEnd) {
    run(guest_func_00010300);
    // 10 + 9 + ... + 1 = 55, from ten passes of the loop.
    EXPECT_EQ(cpu.gpr[v0], 55u);
    ASSERT_EQ(st.polls.size(), 12u);
    EXPECT_EQ(st.polls[0], 0x80010308u);      // fall into the loop block
    for (int i = 1; i <= 9; ++i) EXPECT_EQ(st.polls[i], 0x80010308u);  // taken
    EXPECT_EQ(st.polls[10], 0x80010318u);     // fall-through
    EXPECT_EQ(st.polls[11], kRa);             // the return
    // One cycle per instruction: two before the loop at 0x80010308, four in each of ten passes,
    // and two from 0x80010318 on, 44 in total.
    EXPECT_EQ(sched_current_cycle(), 2u + 10u * 4u + 2u);
    EXPECT_EQ(guest_clock.pending_hold, 0);
    EXPECT_EQ(cpu.pc, kRa);
}

// The body picks its starting block from cpu.pc. Resuming in the loop keeps the preset registers,
// giving 100 + 3 + 2 + 1 = 106, while a start at the first block overwrites them and gives 55.
TEST_F(Exec, MultiEntryBodyResumes) {
    struct Case {
        uint32_t pc;
        uint32_t expect_v0;
    } cases[] = {
        {0, 55},                 // from the first block
        {0x80010308u, 106},      // resume in the loop with t0 = 3, v0 = 100
        {0x12345678u, 55},       // unknown: the first block
    };
    for (const Case& c : cases) {
        doubles::reset(&cpu);
        cpu.gpr[ra] = kRa;
        cpu.gpr[t0] = 3;
        cpu.gpr[v0] = 100;
        cpu.pc = c.pc;
        uint32_t pc_inside = 0xFFFFFFFF;
        // Records cpu.pc at the first poll only, with 0xFFFFFFFF meaning not yet recorded. The
        // value 0 expected below shows that the resume address is consumed on entry. The hook
        // refers to a local of this loop pass, so it must not be called after the pass ends.
        st.on_poll = [&](CpuState* p, uint32_t) {
            if (pc_inside == 0xFFFFFFFF) pc_inside = p->pc;
        };
        run(guest_func_00010300);
        EXPECT_EQ(cpu.gpr[v0], c.expect_v0) << std::hex << c.pc;
        EXPECT_EQ(pc_inside, 0u) << std::hex << c.pc;
    }
    // The stub of the fall-through stores its resume address and enters the body.
    doubles::reset(&cpu);
    cpu.gpr[ra] = kRa;
    cpu.gpr[v0] = 77;
    run(guest_entry_00010318);
    // An unchanged 77 shows that neither the first block, which sets v0, nor the loop, which adds
    // to it, ran.
    EXPECT_EQ(cpu.gpr[v0], 77u);
    EXPECT_EQ(cpu.pc, kRa);
}

// A guest call does not nest on the host stack: the body ends with pc at the callee and ra at the
// instruction after the delay slot. The callee at 0x80010300 does not run here; the test plays its
// part by setting v0, then enters the return stub itself.
TEST_F(Exec, CallLeavesTheBodyAndReturnsThroughItsStub) {
    run(guest_func_00010400);
    EXPECT_EQ(cpu.pc, 0x80010300u);
    EXPECT_EQ(cpu.gpr[ra], 0x80010408u);
    EXPECT_EQ(cpu.gpr[a1], 3u);  // the delay slot ran before the call left
    ASSERT_FALSE(st.polls.empty());
    EXPECT_EQ(st.polls.back(), 0x80010300u);
    cpu.gpr[v0] = 10;
    // ra still holds the call's own return address, so it is put back for the final return to
    // reach kRa.
    cpu.gpr[ra] = kRa;
    run(guest_entry_00010408);
    EXPECT_EQ(cpu.gpr[v0], 11u);
    EXPECT_EQ(cpu.pc, kRa);
}

// Division by zero does not trap: hi receives the dividend, and lo is 1 for a negative signed
// dividend and 0xFFFFFFFF otherwise. 0x80000000 / -1 keeps 0x80000000 with remainder 0, a quotient
// that host signed division cannot represent. Multiply latency follows the size of the first
// operand: 0x000FFFFF costs 10 and 0x00100000 costs 14, while -3 counts as small when signed and
// costs 7.
TEST_F(Exec, MultiplyAndDivideEdgeResults) {
    struct Case {
        GuestFn fn;
        uint32_t n, d, lo, hi, latency;
    } cases[] = {
        {guest_func_00010500, 0xFFFFFFFBu, 0, 1, 0xFFFFFFFBu, 37},          // -5 / 0
        {guest_func_00010500, 5, 0, 0xFFFFFFFFu, 5, 37},                    // 5 / 0
        {guest_func_00010500, 0, 0, 0xFFFFFFFFu, 0, 37},                    // 0 / 0
        {guest_func_00010500, 0x80000000u, 0xFFFFFFFFu, 0x80000000u, 0, 37},
        {guest_func_00010500, 0xFFFFFFF9u, 2, 0xFFFFFFFDu, 0xFFFFFFFFu, 37},  // -7 / 2
        {guest_func_00010580, 7, 0, 0xFFFFFFFFu, 7, 37},
        {guest_func_00010580, 0xFFFFFFFFu, 16, 0x0FFFFFFFu, 15, 37},
        {guest_func_00010600, 0xFFFFFFFDu, 5, 0xFFFFFFF1u, 0xFFFFFFFFu, 7},   // -3 * 5
        {guest_func_00010600, 0x00100000u, 0x10000u, 0, 0x10u, 14},  // latency from rs
        {guest_func_00010600, 0x000FFFFFu, 1, 0x000FFFFFu, 0, 10},
        {guest_func_00010600, 3, 5, 15, 0, 7},
        {guest_func_00010680, 0xFFFFFFFFu, 2, 0xFFFFFFFEu, 1, 14},
    };
    for (const Case& c : cases) {
        doubles::reset(&cpu);
        cpu.gpr[ra] = kRa;
        cpu.gpr[a0] = c.n;
        cpu.gpr[a1] = c.d;
        run(c.fn);
        EXPECT_EQ(cpu.gpr[v0], c.lo) << std::hex << c.n << " " << c.d;
        EXPECT_EQ(cpu.gpr[v1], c.hi) << std::hex << c.n << " " << c.d;
        ASSERT_NE(doubles::last("muldiv"), nullptr);
        EXPECT_EQ(doubles::last("muldiv")->a, c.latency);
        // Two waits, one for each half of the result being read.
        EXPECT_EQ(doubles::count("interlock"), 2);
    }
}

// t0 is the destination and starts as 0x1234, so a trapping operation must leave it alone. In the
// first case it ends as 7, written by the instruction before the trap, which shows that earlier
// work is kept. The last case subtracts -1 from 0x80000000, which fits as 0x80000001 and must not
// trap.
TEST_F(Exec, SignedOverflowTrapsWithoutWriting) {
    struct Case {
        GuestFn fn;
        uint32_t x, y;
        bool traps;
        uint32_t pc, t0_after;
    } cases[] = {
        {guest_func_00010700, 0x7FFFFFFFu, 1, true, 0x80010704u, 7},
        {guest_func_00010700, 1, 2, false, 0, 3},
        {guest_func_00010740, 0x7FFFFFFFu, 0, true, 0x80010740u, 0x1234},
        {guest_func_00010780, 0x80000000u, 1, true, 0x80010780u, 0x1234},
        {guest_func_00010780, 0x80000000u, 0xFFFFFFFFu, false, 0, 0x80000001u},
    };
    for (const Case& c : cases) {
        doubles::reset(&cpu);
        cpu.gpr[ra] = kRa;
        cpu.gpr[t0] = 0x1234;
        cpu.gpr[a0] = c.x;
        cpu.gpr[a1] = c.y;
        run(c.fn);
        EXPECT_EQ(cpu.gpr[t0], c.t0_after);
        if (c.traps) {
            ASSERT_EQ(doubles::count("overflow"), 1);
            EXPECT_EQ(doubles::last("overflow")->a, c.pc);
            EXPECT_EQ(cpu.pc, c.pc);
            // v0 becomes 1 only after the arithmetic, so 0 means nothing past the trap ran.
            EXPECT_EQ(cpu.gpr[v0], 0u);
        } else {
            EXPECT_EQ(doubles::count("overflow"), 0);
            EXPECT_EQ(cpu.gpr[v0], 1u);
            EXPECT_EQ(cpu.pc, kRa);
        }
        // The hold taken on entry must be released on the trap path as well as on a normal return.
        EXPECT_EQ(guest_clock.pending_hold, 0);
    }
}

// Alignment has to be checked on the sum of base and offset, before any bus call. The error record
// carries the bad address in a and the PC of the access in b.
TEST_F(Exec, MisalignedAccessNeverReachesTheBus) {
    cpu.gpr[a0] = 0x80001000u;  // aligned base, misaligned effective address
    cpu.gpr[a1] = 0x55;
    run(guest_func_00010800);
    EXPECT_EQ(st.writes, 0u);
    ASSERT_EQ(doubles::count("address_error"), 1);
    EXPECT_EQ(doubles::last("address_error")->a, 0x80001001u);
    EXPECT_EQ(doubles::last("address_error")->b, 0x80010800u);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu.gpr[v0], 0u);

    doubles::reset(&cpu);
    cpu.gpr[a0] = 0x80001000u;
    cpu.gpr[t0] = 99;
    run(guest_func_00010880);
    EXPECT_EQ(doubles::last("address_error")->b, 0x80010880u);
    // A failed load leaves its destination register as it was.
    EXPECT_EQ(cpu.gpr[t0], 99u);
    EXPECT_EQ(guest_clock.pending_hold, 0);
}

// The runtime's result decides what follows: zero continues after the SYSCALL, where v0 becomes 2,
// and nonzero leaves the body at once with v0 still 1 and pc on the SYSCALL.
TEST_F(Exec, SyscallContinuesOrLeaves) {
    run(guest_func_00010900);
    ASSERT_EQ(doubles::count("syscall"), 1);
    EXPECT_EQ(doubles::last("syscall")->a, 0x80010904u);  // pc = the SYSCALL
    EXPECT_EQ(doubles::last("syscall")->b, 1u);
    EXPECT_EQ(cpu.gpr[v0], 2u);
    EXPECT_EQ(cpu.pc, kRa);

    doubles::reset(&cpu);
    cpu.gpr[ra] = kRa;
    st.syscall_result = 1;
    run(guest_func_00010900);
    EXPECT_EQ(cpu.gpr[v0], 1u);
    EXPECT_EQ(cpu.pc, 0x80010904u);
}

TEST_F(Exec, BreakReportsCodeAndPc) {
    run(guest_func_00010a00);
    ASSERT_EQ(doubles::count("break"), 1);
    // The operand sits in the upper ten bits of the twenty-bit code field: 0x123 << 10 is 0x48C00.
    EXPECT_EQ(doubles::last("break")->a, 0x123u << 10);
    EXPECT_EQ(doubles::last("break")->b, 0x80010A00u);
    EXPECT_EQ(cpu.pc, 0u);
}

// Traps hand the runtime the faulting PC, with bit 0 set in a delay slot.
TEST_F(Exec, TrapsReachTheRuntimeWithTheirPc) {
    cpu.gpr[ra] = kRa;
    run(guest_func_00011200);
    ASSERT_EQ(doubles::count("undefined"), 1);
    EXPECT_EQ(doubles::last("undefined")->a, 0x0000103Fu);
    EXPECT_EQ(doubles::last("undefined")->b, 0x80011204u);
    EXPECT_EQ(cpu.gpr[v0], 2u);

    doubles::reset(&cpu);
    cpu.gpr[ra] = kRa;
    cpu.gpr[a0] = 0x7FFFFFFFu;
    cpu.gpr[a1] = 1;
    run(guest_func_00011280);
    ASSERT_EQ(doubles::count("overflow"), 1);
    // Instruction addresses are multiples of 4, which leaves bit 0 free as the delay-slot mark:
    // 0x80011284 | 1.
    EXPECT_EQ(doubles::last("overflow")->a, 0x80011285u);

    // Bit 30 of SR enables coprocessor 2. When it is clear the instruction is reported and the
    // body leaves with pc 0; when set, the body returns normally.
    for (const uint32_t sr : {0x00000000u, 0x40000000u}) {
        doubles::reset(&cpu);
        cpu.gpr[ra] = kRa;
        cpu.cop0[COP0_SR] = sr;
        run(guest_func_00011300);
        EXPECT_EQ(doubles::count("undefined"), sr ? 0 : 1) << std::hex << sr;
        EXPECT_EQ(cpu.pc, sr ? kRa : 0u) << std::hex << sr;
    }
}

TEST_F(Exec, Cop0MovesAndRfe) {
    // RFE of 0x3C enters user mode (CU0 keeps the MFC0 after it usable),
    // whose code the interpreter runs: the body leaves for the MFC0.
    struct Case {
        uint32_t sr, after;
        bool user;
    };
    // RFE copies SR bits 5-2 into bits 3-0 and leaves bits 5-4 in place. For 0x35, binary 110101,
    // the low four bits become 1101 and the result is 0x3D. Bit 1 of the result selects user mode,
    // which only the first case sets.
    const Case cases[] = {{0x1000003C, 0x1000003F, true}, {0x04, 0x01, false}, {0x40000F35, 0x40000F3D, false}};
    for (const Case& c : cases) {
        doubles::reset(&cpu);
        cpu.gpr[ra] = kRa;
        cpu.gpr[a0] = c.sr;
        cpu.gpr[v0] = 0;
        run(guest_func_00010b00);
        EXPECT_EQ(cpu.cop0[COP0_SR], c.after);
        EXPECT_EQ(doubles::count("rfe"), 1);
        if (c.user) {
            EXPECT_EQ(cpu.pc & 0x1FFFFFFFu, 0x00010B08u);
            EXPECT_EQ(cpu.gpr[v0], 0u);
            continue;
        }
        EXPECT_EQ(cpu.gpr[v0], c.after) << std::hex << c.sr;
        // The MFC0 result is recorded as a pending load of register 2, v0, with no cycles left to
        // wait.
        EXPECT_EQ(cpu.pending_load_reg, 2);
        EXPECT_EQ(cpu.pending_load_latency, 0u);
    }
}

TEST_F(Exec, Cop2MovesCommandsAndTransfers) {
    cpu.cop0[COP0_SR] = 0x40000000u;   // CU2: the GTE is usable
    cpu.gpr[a0] = 0x55;
    cpu.gpr[a1] = 0x66;
    cpu.gpr[a2] = 0x80001000u;
    doubles::set_ram_word(0x1000, 0x77);
    run(guest_func_00010c00);
    EXPECT_EQ(cpu.gpr[v0], 0x55u);
    EXPECT_EQ(cpu.gpr[v1], 0x66u);
    ASSERT_EQ(doubles::count("gte_command"), 1);
    // The command reaches the GTE as the whole instruction word, opcode bits included.
    EXPECT_EQ(doubles::last("gte_command")->a, 0x4A180001u);
    // 0x77 travels from RAM at 0x1000 into GTE data register 3 and from there to 0x1004.
    EXPECT_EQ(st.gte_data[3], 0x77u);
    EXPECT_EQ(doubles::ram_word(0x1004), 0x77u);
}

TEST_F(Exec, DelaySlotStorePublishesItsOwnAddress) {
    cpu.gpr[a0] = 0x80001000u;
    cpu.gpr[a1] = 0xDEAD;
    run(guest_func_00010d00);
    // The store reports its own address, one instruction past the jump at 0x80010D00, and without
    // the bit 0 mark that trap PCs carry.
    EXPECT_EQ(st.last_store_pc_seen, 0x80010D04u);
    EXPECT_EQ(doubles::ram_word(0x1000), 0xDEADu);
    EXPECT_EQ(cpu.pc, kRa);
}

// Both accesses start one byte into a word, so three bytes come from that word and one from the
// next. The load collects 11 22 33 44 into 0x44332211. The store must leave its neighbours 0xE0
// and 0xE5 untouched, hence the distinct background bytes.
TEST_F(Exec, UnalignedWordAccess) {
    set_bytes(0x1000, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77});
    set_bytes(0x1100, {0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7});
    cpu.gpr[a0] = 0x80001001u;
    cpu.gpr[a1] = 0xAABBCCDDu;
    cpu.gpr[a2] = 0x80001101u;
    run(guest_func_00010e00);
    EXPECT_EQ(cpu.gpr[v0], 0x44332211u);
    const uint8_t want[8] = {0xE0, 0xDD, 0xCC, 0xBB, 0xAA, 0xE5, 0xE6, 0xE7};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(doubles::ram[0x1100 + i], want[i]) << i;
}

// Each taken branch contributes one bit to v0: 1 for a0 >= 0, 2 for a0 < 0, 4 for a0 > 0, 8 for a0
// <= 0 and 16 for a0 != a1. With 5 and 0 that gives 1 + 4 + 16 = 21.
TEST_F(Exec, ConditionalBranches) {
    const uint32_t cases[][3] = {{0xFFFFFFFFu, 0, 2 | 8 | 16}, {0, 0, 1 | 8}, {5, 0, 1 | 4 | 16}, {5, 5, 1 | 4}};
    for (const auto& c : cases) {
        doubles::reset(&cpu);
        cpu.gpr[ra] = kRa;
        cpu.gpr[a0] = c[0];
        cpu.gpr[a1] = c[1];
        run(guest_func_00010f00);
        EXPECT_EQ(cpu.gpr[v0], c[2]) << std::hex << c[0] << " " << c[1];
        EXPECT_EQ(cpu.pc, kRa);
    }
}

// The return address is the branch address plus 8, past the delay slot. JALR can link into a
// register other than ra, here a3, and v1 shows that its delay slot ran before the body left for
// the target.
TEST_F(Exec, LinkingBranchAndJalr) {
    cpu.gpr[a0] = 0xFFFFFFFFu;
    run(guest_func_00011000);
    EXPECT_EQ(cpu.pc, 0x80010300u);
    EXPECT_EQ(cpu.gpr[ra], 0x80011008u);

    doubles::reset(&cpu);
    cpu.gpr[ra] = kRa;
    cpu.gpr[a0] = 1;
    run(guest_func_00011000);
    EXPECT_EQ(cpu.gpr[v0], 5u);
    EXPECT_EQ(cpu.gpr[ra], 0x80011008u);  // linked although not taken

    doubles::reset(&cpu);
    cpu.gpr[a0] = 0x80012344u;
    run(guest_func_00011100);
    EXPECT_EQ(cpu.pc, 0x80012344u);
    EXPECT_EQ(cpu.gpr[a3], 0x80011108u);
    EXPECT_EQ(cpu.gpr[v1], 9u);
    EXPECT_EQ(st.polls.back(), 0x80012344u);
}

}  // namespace
