// Guest fault reports and the unknown-dispatch fail-fast: the crash texts
// when no handler is installed, the exception entry when one is,
// the jump patterns that recover a target, and the survive-and-log switch.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/test_util.h"
#include "core/exc/fault_report.h"
#include "tests/core/exc_fixture.h"

namespace {

// Reads the whole of psx_crash.txt from the working directory. A missing file gives an empty
// string, which is how a test can tell that no report was written.
std::string crash_text() {
    std::ifstream f("psx_crash.txt");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class FaultReport : public ExcTest {
protected:
    // psx_crash.txt lands in the working directory: give each test its own.
    kxtest::TempDir dir;
    // Declared after dir because its initializer calls dir.path(); members are destroyed in
    // reverse order, so cwd goes before the directory it was made from.
    kxtest::ScopedCwd cwd{dir.path()};

    void SetUp() override {
        ExcTest::SetUp();
        // The variable belongs to the whole process, so it is cleared before the reread; the other
        // way round, the reread would still see a value from the environment.
        unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
        fail_fast_reread_env();
        std::remove("psx_crash.txt");
    }
    // Undoes the "0" that UnknownTargetStopsOrSurvives sets, so that it does not leak into later
    // tests of the same process.
    void TearDown() override {
        unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
        fail_fast_reread_env();
        ExcTest::TearDown();
    }
};

TEST_F(FaultReport, BreakAndOverflowTexts) {
    // EXPECT_EXIT runs the call in a child process and matches its stderr. The parent's cpu stays
    // as it was, but the file the child wrote is in the shared directory, so the parent can read
    // it next.
    EXPECT_EXIT(exc_break(&cpu, 0x1C00, 0x80010020u), ::testing::ExitedWithCode(1),
                "BREAK @ PC=0x80010020, code=0x01C00");
    EXPECT_EQ(crash_text(), "BREAK @ PC=0x80010020, code=0x01C00\n");
    // exc_overflow has no PC argument and reports cpu.pc. The file must then hold the overflow
    // line alone, so a new report replaces the old one.
    cpu.pc = 0x80010044u;
    EXPECT_EXIT(exc_overflow(&cpu), ::testing::ExitedWithCode(1), "OVERFLOW @ PC=0x80010044");
    EXPECT_EQ(crash_text(), "OVERFLOW @ PC=0x80010044\n");
}

// With a handler at the vector, the faults of translated code enter it as
// the console does; bit 0 of the PC marks a delay slot.
TEST_F(FaultReport, FaultsEnterAnInstalledHandler) {
    // One instruction at the vector (lui k0, 0x8001) is enough here to count as an installed
    // handler; without it the same calls exit the process.
    w32(0x80000080u, 0x3C1A8001u);
    // Both address errors go through exc_address_error_load, so only the instruction word at the
    // faulting PC can tell a store (code 5) from a load (code 4).
    w32(0x80010010u, 0xAC850003u);   // sw a1, 3(a0): a store
    w32(0x80010020u, 0x8C850002u);   // lw a1, 2(a0): a load
    struct Case {
        const char* name;
        int kind;   // 0 break, 1 overflow, 2 address error
        // pc is the input; code, epc and bd are the expected Cause code, EPC and branch-delay bit.
        // Example: 0x8001000D has bit 0 set, so the instruction is at 0x8001000C in a slot, EPC
        // names the branch at 0x80010008 and bd is 1.
        uint32_t pc, code, epc, bd;
    } cases[] = {
        {"break", 0, 0x80010008u, 9, 0x80010008u, 0},
        {"break in a slot", 0, 0x8001000Du, 9, 0x80010008u, 1},
        {"overflow", 1, 0x80010044u, 12, 0x80010044u, 0},
        {"overflow in a slot", 1, 0x80010045u, 12, 0x80010040u, 1},
        {"store", 2, 0x80010010u, 5, 0x80010010u, 0},
        {"load in a slot", 2, 0x80010021u, 4, 0x8001001Cu, 1},
    };
    for (const Case& c : cases) {
        // Set again for each case because the entry changes both registers. SR 0x1 must become
        // 0x4, the interrupt enable pushed one level down the mode stack.
        cpu.cop0[COP0_SR] = 0x1;
        // Starts with a stale delay-slot bit (bit 31) and a pending interrupt (0x400): the entry
        // must rewrite the first for each fault and keep the second.
        cpu.cop0[COP0_CAUSE] = 0x80000400u;
        if (c.kind == 0) {
            exc_break(&cpu, 7, c.pc);
        } else if (c.kind == 1) {
            cpu.pc = c.pc;
            exc_overflow(&cpu);
        } else {
            exc_address_error_load(&cpu, 0x80123457u, c.pc);
            // Register 8 is BadVaddr: it takes the data address that faulted, not the PC.
            EXPECT_EQ(cpu.cop0[8], 0x80123457u) << c.name;
        }
        EXPECT_EQ(cpu.pc, 0x80000080u) << c.name;
        EXPECT_EQ((cpu.cop0[COP0_CAUSE] >> 2) & 31, c.code) << c.name;
        EXPECT_EQ(cpu.cop0[COP0_CAUSE] >> 31, c.bd) << c.name;
        EXPECT_EQ(cpu.cop0[COP0_CAUSE] & 0x400u, 0x400u) << c.name;
        EXPECT_EQ(cpu.cop0[COP0_EPC], c.epc) << c.name;
        EXPECT_EQ(cpu.cop0[COP0_SR], 0x4u) << c.name;
    }
    EXPECT_FALSE(std::ifstream("psx_crash.txt").good());
}

TEST_F(FaultReport, AddressErrorText) {
    cpu.gpr[31] = 0x80011000u;
    cpu.gpr[2] = 2;
    cpu.gpr[4] = 4;
    cpu.gpr[25] = 25;
    cpu.gpr[16] = 16;
    cpu.gpr[17] = 17;
    cpu.gpr[18] = 18;
    // Eleven words fill 0x800DFEE0 to 0x800DFF08; the word right after them, 0x800DFF0C, is the
    // one printed as Mask.
    for (uint32_t i = 0; i <= 10; ++i) w32(0x800DFEE0u + 4 * i, 0x100 + i);
    w32(0x800DFF0Cu, 0xF0F0);
    EXPECT_EXIT(exc_address_error_load(&cpu, 0x80020001u, 0x80010008u), ::testing::ExitedWithCode(1), "ADEL");
    EXPECT_EQ(crash_text(),
              "ADEL: addr=0x80020001 PC=0x80010008 ra=0x80011000 v0=0x00000002 a0=0x00000004 t9=0x00000019 "
              "(hit #1)\n  Callback table at 0x800DFEE0: [0]=0x00000100 [1]=0x00000101 [2]=0x00000102 "
              "[3]=0x00000103 [4]=0x00000104 [5]=0x00000105 [6]=0x00000106 [7]=0x00000107 [8]=0x00000108 "
              "[9]=0x00000109 [10]=0x0000010A\n  Mask=0x0000F0F0 s0=0x00000010 s1=0x00000011 s2=0x00000012\n");
}

TEST_F(FaultReport, PatternsRecoverTheTarget) {
    // Each case is code placed at the unknown address, with the target it should yield. For j,
    // field 0x4010 times 4 is 0x10040, and the top four bits of the address make it 0x80010040.
    // For lui/addiu the low half is signed: 0x80010000 + 0xFFFC (-4) gives 0x8000FFFC, while ori
    // would only set bits.
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        uint32_t want;
    } cases[] = {
        {"jr ra", {0x03E00008u, 0}, 0x80031234u},
        {"j", {0x08004010u, 0}, 0x80010040u},
        {"lui/addiu/jr", {0x3C088001u, 0x2508FFFCu, 0x01000008u, 0}, 0x8000FFFCu},
        {"lui/ori/jr", {0x3C088001u, 0x35080020u, 0x01000008u, 0}, 0x80010020u},
        {"li/jr/li", {0x24080ABCu, 0x01000008u, 0x24090007u}, 0x00000ABCu},
        // lui t0, 0x8004; addiu t0, t0, 0x100; sll t1, a0, 2; addu t0, t0, t1; lw t0, 0(t0); jr t0
        {"jump table", {0x3C088004u, 0x25080100u, 0x00044880u, 0x01094021u, 0x8D080000u, 0x01000008u}, 0x80055555u},
    };
    for (const Case& k : cases) {
        for (size_t i = 0; i < k.words.size(); ++i) w32(0x80030000u + 4 * i, k.words[i]);
        cpu.gpr[31] = 0x80031234u;
        cpu.gpr[4] = 2;
        // Used by the jump table case: a0 is 2, the sll makes it 8, and the lw reads the entry at
        // 0x80040100 + 8.
        w32(0x80040100u + 8, 0x80055555u);
        // Cleared so that a target left by the case before cannot pass for this one.
        cpu.pc = 0;
        fail_fast_unknown_dispatch(&cpu, 0x80030000u, 0x30000u);
        EXPECT_EQ(cpu.pc, k.want) << k.name;
    }
    // The jump table case runs later and its sll would put 8 in t1, so the 7 also shows that its
    // target was worked out without writing t1.
    EXPECT_EQ(cpu.gpr[9], 7u);   // the li in the delay slot of the li/jr pattern
}

TEST_F(FaultReport, ZeroAndTheQuietKeyReturnWithoutAReport) {
    // A nonzero start value proves that the call itself sets the PC to 0.
    cpu.pc = 0x1234;
    fail_fast_unknown_dispatch(&cpu, 0, 0);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(syscall_outcome, 4u);
    cpu.pc = 0x1234;
    // The third argument decides here: the same address with its real physical form, 0x30000,
    // stops the run in UnknownTargetStopsOrSurvives.
    fail_fast_unknown_dispatch(&cpu, 0x80030000u, 0x00000E10u);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(crash_text(), "");
}

TEST_F(FaultReport, UnknownTargetStopsOrSurvives) {
    // Where nothing can run (here the BIOS ROM's end), and RAM past the
    // kernel's, which reaches here only when PSX_FAIL_FAST_UNKNOWN_DISPATCH=1
    // stops the run at code the interpreter would run: each text says which,
    // and names the seeds file, once the game has one.
    cpu.gpr[31] = 0x80011110u;
    cpu.gpr[4] = 0xA0;
    cpu.gpr[5] = 0xA1;
    const struct {
        uint32_t addr;
        const char* seeds;
        std::string text;
    } cases[] = {
        {0xBFC7FF00u, "",
         "FAIL-FAST unknown dispatch: addr=0xBFC7FF00 phys=0x1FC7FF00 ra=0x80011110 a0=0x000000A0 a1=0x000000A1 — "
         "see psx_last_run_report.json\n(no code can run there: no translation, and not RAM the interpreter runs. "
         "If addr is the game's code, list it in the seeds file named by game.toml's [recompiler] seeds (none yet) "
         "and run kestrelix_cli.py generate again; else report it with that file. "
         "PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log instead)\n\n"},
        {0x80030000u, "/games/t/game.seeds",
         "FAIL-FAST unknown dispatch: addr=0x80030000 phys=0x00030000 ra=0x80011110 a0=0x000000A0 a1=0x000000A1 — "
         "see psx_last_run_report.json\n(no translation for this code: the interpreter runs it, but "
         "PSX_FAIL_FAST_UNKNOWN_DISPATCH=1 stops the run here instead. If addr is the game's code, list it in the "
         "seeds file /games/t/game.seeds (game.toml [recompiler] seeds) and run kestrelix_cli.py generate again; "
         "else report it with that file. Without PSX_FAIL_FAST_UNKNOWN_DISPATCH=1 the interpreter runs it)\n\n"},
    };
    for (const auto& c : cases) {
        // Set in the parent before the child starts, so the child's report sees it; an empty name
        // gives the "none yet" wording.
        fail_fast_name_seeds_file(c.seeds);
        EXPECT_EXIT(fail_fast_unknown_dispatch(&cpu, c.addr, c.addr & 0x1FFFFFFFu), ::testing::ExitedWithCode(1),
                    "FAIL-FAST unknown dispatch");
        EXPECT_EQ(crash_text(), c.text);
    }
    // The name outlives the test object, so it is emptied for the tests that follow.
    fail_fast_name_seeds_file("");
    setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
    fail_fast_reread_env();
    cpu.pc = 0x1234;
    // With "0" the same address that ended the process above now returns, with the PC and outcome
    // a zero target gives.
    fail_fast_unknown_dispatch(&cpu, 0xBFC7FF00u, 0x1FC7FF00u);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(syscall_outcome, 4u);
}

TEST_F(FaultReport, MisalignedTargetReportScansRam) {
    // One word holds the misaligned target and one its aligned form (0x80030002 with the low two
    // bits cleared). The expected texts want each hit directly under its heading, so no lower RAM
    // word may hold either value.
    w32(0x80050000u, 0x80030002u);
    w32(0x80050010u, 0x80030000u);
    EXPECT_EXIT(fail_fast_unknown_dispatch(&cpu, 0x80030002u, 0x30002u), ::testing::ExitedWithCode(1),
                "DISPATCH FATAL: misaligned target 0x80030002");
    const std::string t = crash_text();
    EXPECT_NE(t.find("  aligned form: 0x80030000\n"), std::string::npos) << t;
    EXPECT_NE(t.find("RAM scan for 0x80030002:\n    RAM[0x80050000] = 0x80030002\n"), std::string::npos) << t;
    EXPECT_NE(t.find("RAM scan for 0x80030000:\n    RAM[0x80050010] = 0x80030000\n"), std::string::npos) << t;
}

TEST_F(FaultReport, SentinelInsideAHandlerEndsIt) {
    // The two words build 0x80000C80 in k0 (lui 0x8000, addiu 0x0C80), the address the handler
    // body is registered under.
    w32(0x80000080u, 0x3C1A8000u);
    w32(0x80000084u, 0x275A0C80u);
    // Bit 0 enables interrupts and bit 10 unmasks the interrupt controller's line; with i_mask and
    // i_stat both 1, the poll takes the interrupt.
    cpu.cop0[COP0_SR] = 0x401;
    irq_ctl.i_mask = 1;
    irq_ctl.i_stat = 1;
    bool after = false;
    exctest::bodies()[0x80000C80u] = [&](CpuState* c) {
        // Writing 0 to I_STAT acknowledges the interrupt, so it is no longer pending once the
        // handler ends.
        c->write32(0x1F801070u, 0);
        // This call does not come back to the body: control leaves the handler and reaches the
        // line after exc_poll_at, so after stays false.
        fail_fast_unknown_dispatch(c, kExcSentinel, kExcSentinel & 0x1FFFFFFFu);
        after = true;
    };
    exc_poll_at(&cpu, 0x80010000u);
    EXPECT_FALSE(after);
    EXPECT_FALSE(exc_in_handler());
}

}  // namespace
