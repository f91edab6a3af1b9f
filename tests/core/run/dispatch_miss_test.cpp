// The dispatch miss: which addresses the interpreter takes, hand-offs to
// translated code at calls, overrides at interpreted calls, the trampoline,
// the interpretation range and the recursion guard.
#include <cstdlib>

#include "common/test_util.h"
#include "core/exc/hle/tcb.h"
#include "tests/core/interp_fixture.h"

namespace {

// A backend whose translated code sets v0 = a0 + 1000 and returns (dispatch-until ends with pc = 0, as a callee
// returning to the stop address does).
int translated_calls = 0;
uint32_t last_stop = 0;
void fake_dispatch(CpuState*, uint32_t) {}
void fake_dispatch_until(CpuState* cpu, uint32_t pc, uint32_t stop) {
    ++translated_calls;
    last_stop = stop;
    (void)pc;
    cpu->gpr[2] = cpu->gpr[4] + 1000;
    cpu->pc = 0;
}
// A zeroed static block gives the backend a descriptor address that stays valid for the whole run.
BiosModuleDescriptor* fake_descriptor() {
    static uint8_t storage[64] = {};
    return reinterpret_cast<BiosModuleDescriptor*>(storage);
}
BiosBackend fake_backend = {fake_descriptor(), &fake_dispatch, &fake_dispatch_until, nullptr, 0, nullptr, 0};

class DispatchMissTest : public InterpTest {
protected:
    // The call counter is a global, so each test has to start it from zero before it can check how
    // often translated code ran.
    void SetUp() override {
        InterpTest::SetUp();
        translated_calls = 0;
        activate_bios_backend(&fake_backend);
    }
};

TEST_F(DispatchMissTest, KernelAddressWithoutCodeWritesIsNotServed) {
    bus_set_text_region(0x10000, 0x20000);   // a game is loaded
    // 0x1000 lies below the game text at 0x10000. The refusal must leave no trace: the interpreter
    // is not active and no forced entry is counted.
    EXPECT_FALSE(dispatch_miss(&cpu, 0x00001000u, 0));
    EXPECT_EQ(interp_active, 0u);
    EXPECT_EQ(dirty_counters.must_interpret_entries, 0u);
    bus_set_text_region(0, 0);
}

// Code in the game's text with no runnable translation (written there at
// run time, or never found by the generator) is interpreted, unless a
// developer asks such misses to fail fast.
TEST_F(DispatchMissTest, UntranslatedGameTextIsInterpretedUnlessStrict) {
    bus_set_text_region(0x10000, 0x20000);   // a game is loaded
    // An unset variable and "0" both leave misses served; "1" turns on failing fast.
    const struct {
        const char* fail_fast;
        bool served;
    } cases[] = {{nullptr, true}, {"0", true}, {"1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fail_fast ? c.fail_fast : "unset");
        if (c.fail_fast)
            setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", c.fail_fast, 1);
        else
            unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
        // The setting is cached, so a change to the environment takes effect after this call.
        dispatch_miss_reread_env();
        cpu.gpr[2] = 0;
        EXPECT_EQ(run_asm("li $4,5\naddiu $2,$4,7", 0x80012000u), c.served);
        // When served, the code computes 5 + 7 = 12. When refused, $2 keeps the 0 set above, which
        // shows that no instruction ran.
        EXPECT_EQ(cpu.gpr[2], c.served ? 12u : 0u);
    }
    unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
    dispatch_miss_reread_env();
    bus_set_text_region(0, 0);
}

TEST_F(DispatchMissTest, RomIsNotInterpretedWithoutARange) {
    EXPECT_FALSE(dispatch_miss(&cpu, 0xBFC00000u, 0));
}

TEST_F(DispatchMissTest, TrampolineOutsideAHandlerLeavesPcZero) {
    cpu.pc = kExceptionSentinel;
    // Returning true means the miss was dealt with, not that guest code ran. With no handler to go
    // back to, pc ends at 0 and the event is noted in three counters and the dirty_pczero record.
    ASSERT_TRUE(dispatch_miss(&cpu, kExceptionSentinel, 0));
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(dirty_counters.reach_dirty, 1u);
    EXPECT_EQ(dirty_counters.reach_traps, 1u);
    EXPECT_EQ(dirty_counters.pczero_count, 1u);
    EXPECT_TRUE(dirty_pczero.taken);
}

TEST_F(DispatchMissTest, CallToTranslatedCodeHandsOffAndComesBack) {
    // ROM code has a translation: the call runs it until it returns to ra.
    ASSERT_TRUE(run_asm("li $4,5\nli $8,0xBFC30000\njalr $8\nnop\naddiu $2,$2,1"));
    EXPECT_EQ(translated_calls, 1);
    // The two loads take one word each, so the jalr sits at 0x80100008 and its delay slot at
    // 0x8010000C. The return address 0x80100010 is both $31 and the stop address given to the
    // backend.
    EXPECT_EQ(last_stop, 0x80100010u);
    EXPECT_EQ(cpu.gpr[31], 0x80100010u);
    // The fake backend returns 5 + 1000 = 1005, and the instruction after the call adds 1. A
    // result of 1005 would mean that the interpreter did not resume.
    EXPECT_EQ(cpu.gpr[2], 1006u);
}

TEST_F(DispatchMissTest, CallToForcedCodeIsInterpreted) {
    load(0x80104000u, assemble_mips("jr $31\naddiu $2,$4,7"));
    ASSERT_TRUE(run_asm("li $4,5\njal 0x80104000\nnop\naddiu $2,$2,1"));
    EXPECT_EQ(translated_calls, 0);
    // The callee sets $2 in the delay slot of its return, 5 + 7 = 12, and the caller adds 1. Both
    // sides run in the interpreter, so the backend's counter stays 0.
    EXPECT_EQ(cpu.gpr[2], 13u);
    // Block statistics are looked up by physical address: 0x80100000 is found as 0x00100000.
    const DirtyBlockStat* e = dirty_block_find(0x00100000u);
    ASSERT_NE(e, nullptr);
    EXPECT_GE(e->hits, 1u);
}

int hook_calls = 0;
// Returns 1, after which the guest routine's own body is not run in the test below.
int sum_hook(CpuState* cpu) {
    ++hook_calls;
    cpu->gpr[2] = cpu->gpr[4] + cpu->gpr[5];
    return 1;
}

TEST_F(DispatchMissTest, OverrideReplacesAnInterpretedCall) {
    hook_calls = 0;
    load(0x80104000u, assemble_mips("jr $31\nli $2,99"));
    // The last argument is the cycle cost charged for the call; the clock check at the end of the
    // test relies on it.
    ASSERT_EQ(override_register("sum", 0x80104000u, &sum_hook, 100), 0);
    override_refresh_dispatch();
    const uint64_t before = sched_current_cycle();
    ASSERT_TRUE(run_asm("li $4,5\nli $5,6\njal 0x80104000\nnop\naddiu $2,$2,1"));
    EXPECT_EQ(hook_calls, 1);
    // The hook gives 5 + 6 = 11 and the caller adds 1. Had the guest body run, the result would be
    // 99 + 1 = 100.
    EXPECT_EQ(cpu.gpr[2], 12u);
    EXPECT_GE(sched_current_cycle() - before, 100u);
}

TEST_F(DispatchMissTest, LaterAbortEndsTheStintWithPcZero) {
    // The second branch sits in the delay slot of the first, which the interpreter does not run.
    // Two plain instructions come before it, so the abort happens after work has been done.
    load(0x80100000u, assemble_mips("addiu $2,$0,1\naddiu $3,$0,2\nb 1f\nb 2f\nnop\n1: b 2f\nnop\n2: nop"));
    // The miss still counts as served, because the first two instructions have already changed
    // registers and must not be run again. The abort shows up in the midblock counter and in
    // dirty_last_abort, whose entry_insns is 2.
    ASSERT_TRUE(dispatch_miss(&cpu, 0x80100000u, 0));
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu.gpr[3], 2u);
    EXPECT_EQ(dirty_counters.midblock, 1u);
    EXPECT_STREQ(dirty_last_abort.reason, "control-transfer in delay slot");
    EXPECT_EQ(dirty_last_abort.entry_insns, 2u);
}

TEST_F(DispatchMissTest, RangeRunsARoutineToItsEnd) {
    const auto words = assemble_mips("addiu $2,$0,3\n1: addiu $2,$2,-1\nbne $2,$0,1b\naddiu $3,$3,1\nnop");
    load(0x80108000u, words);
    // The end address is exclusive and lies just past the branch's delay slot. The loop counts $2
    // down from 3, and the delay slot also runs on the last pass, when the branch is not taken, so
    // $3 reaches 3.
    EXPECT_TRUE(interp_run_range(&cpu, 0x80108000u, 0x80108010u, 1000));
    EXPECT_EQ(cpu.gpr[3], 3u);
    // Starting from 1 shows that the call writes both values. Zeros mean that no slice range
    // remains once the run is over.
    uint32_t lo = 1, hi = 1;
    interp_slice_range(&lo, &hi);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 0u);
}

TEST_F(DispatchMissTest, RangeRefusalsAndEmptyRange) {
    // Start equal to end is a finished run, not an error. The refusals after it are an end in
    // another segment (reason 6), a start that is not word aligned and a null CPU.
    EXPECT_TRUE(interp_run_range(&cpu, 0x80108000u, 0x80108000u, 10));
    EXPECT_FALSE(interp_run_range(&cpu, 0x80108000u, 0xA0108010u, 10));
    EXPECT_EQ(interp_range_status.reason, 6u);
    EXPECT_FALSE(interp_run_range(&cpu, 0x80108002u, 0x80108010u, 10));
    EXPECT_FALSE(interp_run_range(nullptr, 0x80108000u, 0x80108010u, 10));
}

TEST_F(DispatchMissTest, RangeStopsAtItsInstructionLimit) {
    load(0x80108000u, assemble_mips("1: b 1b\nnop\nnop"));
    // The branch jumps to itself, so the end is out of reach and the limit of 100 instructions
    // ends the run with reason 4.
    EXPECT_FALSE(interp_run_range(&cpu, 0x80108000u, 0x80108008u, 100));
    EXPECT_EQ(interp_range_status.reason, 4u);
}

TEST_F(DispatchMissTest, RecursionGuardLimitFromEnvironment) {
    ::setenv("PSX_RECURSION_LIMIT", "5", 1);
    dispatch_miss_reread_env();
    load(0x80100000u, assemble_mips("nop\nnop"));
    dispatch_depth = 32;   // a limit of 5 reads as 32: not above it
    EXPECT_TRUE(dispatch_miss(&cpu, 0x80100000u, 0x80100008u));
    dispatch_depth = 33;
    {
        // The guard's fault report lands in the working directory.
        kxtest::TempDir dir;
        kxtest::ScopedCwd cwd{dir.path()};
        // The death test runs the call in a child process. The exit does not end this one, and
        // dispatch_depth keeps its 33 here.
        EXPECT_EXIT(dispatch_miss(&cpu, 0x80100000u, 0x80100008u), ::testing::ExitedWithCode(1),
                    "dispatch recursion guard tripped");
    }
    ::unsetenv("PSX_RECURSION_LIMIT");
    dispatch_miss_reread_env();
    // With the variable unset the limit is higher than before: a depth of 256 still passes, where
    // 33 failed above.
    dispatch_depth = 256;
    EXPECT_TRUE(dispatch_miss(&cpu, 0x80100000u, 0x80100008u));
    // The depth is a global that the test set by hand, so it has to go back to 0 before other code
    // dispatches.
    dispatch_depth = 0;
}

TEST_F(DispatchMissTest, GameEntryLatchesOnAnyAlias) {
    dispatch_set_game_entry(0x80010000u);
    load(0x80100000u, assemble_mips("nop"));
    dispatch_miss(&cpu, 0x00010000u, 0);   // not served, but checked first
    EXPECT_EQ(dispatch_game_entry_reached(), 1);
    // Setting the entry again, even to the same address, clears the latch.
    dispatch_set_game_entry(0x80010000u);
    EXPECT_EQ(dispatch_game_entry_reached(), 0);
}

}  // namespace

namespace {

TEST_F(DispatchMissTest, XprobeRecordsWatchedCrossingsOnly) {
    dispatch_xprobe_set_watch("0x8001A954, 0x80020000");
    cpu.gpr[4] = 0x11;
    dispatch_xprobe_cross(&cpu, 0x80030000u, 0x80040000u, 0);   // not watched
    dispatch_xprobe_cross(&cpu, 0x8001A954u, 0x80040000u, 0);
    cpu.gpr[2] = 0x22;
    dispatch_xprobe_cross(&cpu, 0x8001A954u, 0x80040000u, 1);
    char buf[8192];
    const size_t n = dispatch_xprobe_json(buf, sizeof buf);
    const std::string json(buf, n);
    EXPECT_NE(json.find("\"watched\": [{\"f\":0,"), std::string::npos) << json;
    // The last argument of a crossing selects the site: 0 is reported as 20 and 1 as 21. The site
    // 20 record carries the 0x11 that gpr[4] held at that moment.
    EXPECT_NE(json.find("\"op\":\"RES\",\"site\":20,\"src\":\"0x80040000\",\"tgt\":\"0x8001A954\",\"ds\":\"0x00000011\""),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"site\":21"), std::string::npos);
    EXPECT_EQ(json.find("0x80030000"), std::string::npos);
    // Two crossings are counted although three were made, because the unwatched target adds
    // nothing to the summary.
    EXPECT_NE(json.find("\"summary\": [{\"f\":0,\"cr\":2,\"a954\":2,"), std::string::npos) << json;
    EXPECT_EQ(json.substr(json.size() - 5), "]\n  }");
    dispatch_xprobe_set_watch(nullptr);
}

}  // namespace
