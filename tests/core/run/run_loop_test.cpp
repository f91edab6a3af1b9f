// The run loop and its re-entry states, against a test backend.
#include <unistd.h>

#include <string>
#include <vector>

#include "common/test_util.h"
#include "core/run/run_loop.h"
#include "core/cpu/runtime.h"
#include "core/exc/hle/tcb.h"
#include "debug/machine_hooks.h"
#include "tests/core/core_fixture.h"

namespace {

// The test backend: each dispatch call runs the step the test chose.
std::vector<uint32_t> backend_calls;
// When null, test_dispatch returns at once, which ends the run.
void (*backend_step)(CpuState*, uint32_t) = nullptr;
// The address is recorded before the step runs, because a step may leave by a jump and never come
// back here. The tests rely on this to count such calls.
void test_dispatch(CpuState* cpu, uint32_t pc) {
    backend_calls.push_back(pc);
    if (backend_step) backend_step(cpu, pc);
}
// A zeroed stand-in for the descriptor, larger than any descriptor record.
alignas(16) unsigned char descriptor_stand_in[1024] = {};
// The second member is the dispatch function that the run loop calls. The tests place their
// behaviour in backend_step, so this one backend serves them all.
BiosBackend test_backend{reinterpret_cast<const BiosModuleDescriptor*>(descriptor_stand_in),
                         test_dispatch, nullptr, nullptr, 0, nullptr, 0};

class RunLoopTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // The call list, the step, the exit request, the restore flag and the pending switch are
        // globals that outlive a test. A leftover step or switch would change where the next run
        // goes.
        backend_calls.clear();
        backend_step = nullptr;
        cpu_clear_exit_request();
        cpu_clear_restore_pending();
        run_loop_set_pending_switch(0);
        ASSERT_EQ(activate_bios_backend(&test_backend), 1);
    }

    // A TCB table of four entries at 0x1000; 0x108 points at the word 0x200
    // that holds the current TCB.
    void make_tcb_table() {
        // Three words describe the table: 0x108 holds the address of the current-TCB word, 0x110
        // the table's base and 0x114 its size in bytes, not in entries.
        bus_write32(0x108, 0x200);
        bus_write32(0x110, 0x80001000);
        bus_write32(0x114, 4 * kTcbSize);
    }
};

TEST_F(RunLoopTest, ABackendThatReturnsAtOnceStopsTheRun) {
    EXPECT_EQ(cpu.pc, 0xBFC00000u);
    EXPECT_EQ(cpu.cop0[COP0_SR], 0x00400000u);
    // A normal return from the dispatch ends the run even though pc is still 0xBFC00000; the loop
    // does not dispatch the same address again.
    cpu_run_loop(&cpu);
    EXPECT_EQ(run_loop_state(), RUN_LOOP_STOPPED);
    EXPECT_FALSE(run_loop_is_active());
    ASSERT_EQ(backend_calls.size(), 1u);
    EXPECT_EQ(backend_calls[0], 0xBFC00000u);
}

TEST_F(RunLoopTest, GuestCodeDrivesTheClockAndTheDevices) {
    // The backend runs translated-style blocks of 100 cycles until the first
    // VBlank is pending, with the VBlank line unmasked through the bus.
    backend_step = [](CpuState* cpu, uint32_t) {
        cpu->write32(0x1F801074, 1);
        // Bit 0x400 of Cause is the hardware interrupt line, which rises once a pending source is
        // also unmasked. Without the mask write above, this loop would never end.
        while (!(cpu->cop0[COP0_CAUSE] & 0x400)) {
            guest_clock.pending_hold += 1;
            rt_charge_cycles(100);
            rt_flush_pending_cycles();
            guest_clock.pending_hold -= 1;
        }
        cpu->pc = 0;
    };
    cpu_run_loop(&cpu);
    EXPECT_EQ(run_loop_state(), RUN_LOOP_STOPPED);
    // The first block past the frame period raised it, and at that cycle.
    EXPECT_EQ(sched_cycle_counter, (kNtscFrameCycles / 100 + 1) * 100);
    EXPECT_EQ(irq_ctl.i_stat & 1, 1u);
    EXPECT_EQ(video_timing.cycle_paced_raise, 1u);
}

TEST_F(RunLoopTest, ExitRequestOutsideTheLoopOnlySetsTheFlag) {
    cpu_request_exit();   // returns: no loop to jump to
    EXPECT_TRUE(cpu_exit_requested());
    cpu_clear_exit_request();
    EXPECT_FALSE(cpu_exit_requested());
}

// The request leaves the step by a jump, so neither the step nor test_dispatch returns. The final
// state is RUN_LOOP_STOP_REQUESTED, unlike the RUN_LOOP_STOPPED of a plain return, and the request
// flag stays set until it is cleared.
TEST_F(RunLoopTest, ExitRequestInsideTheLoopStopsIt) {
    backend_step = [](CpuState*, uint32_t) {
        // Nine cycles that were charged but not committed. Afterwards pending is 0 and the cycle
        // counter has not moved, so they were discarded and not added late.
        guest_clock.pending = 9;   // uncommitted cycles are dropped by the jump
        cpu_request_exit();
        ADD_FAILURE() << "cpu_request_exit returned inside the loop";
    };
    uint64_t before = sched_cycle_counter;
    cpu_run_loop(&cpu);
    EXPECT_EQ(run_loop_state(), RUN_LOOP_STOP_REQUESTED);
    EXPECT_TRUE(cpu_exit_requested());
    EXPECT_FALSE(run_loop_is_active());
    EXPECT_EQ(guest_clock.pending, 0u);
    EXPECT_EQ(sched_cycle_counter, before);
    EXPECT_EQ(backend_calls.size(), 1u);
}

TEST_F(RunLoopTest, ResumeAtRestartsAtThePcAfterOnePoll) {
    backend_step = [](CpuState*, uint32_t pc) {
        // Only the first call jumps. The second arrives with 0x80031000, returns normally and ends
        // the run; without the test on pc the loop would restart forever.
        if (pc == 0xBFC00000u) cpu_resume_at(0x80031000);
    };
    uint64_t polls = exc_poll_count();
    cpu_run_loop(&cpu);
    ASSERT_EQ(backend_calls.size(), 2u);
    EXPECT_EQ(backend_calls[1], 0x80031000u);
    EXPECT_EQ(cpu.pc, 0x80031000u);
    // One interrupt poll lies between the jump and the second dispatch, made with the new pc, as
    // exc_last_pc shows.
    EXPECT_EQ(exc_poll_count(), polls + 1);
    EXPECT_EQ(exc_last_pc(), 0x80031000u);
    // The restore flag outlasts the run and has to be cleared explicitly.
    EXPECT_TRUE(cpu_restore_pending());
    cpu_clear_restore_pending();
    EXPECT_FALSE(cpu_restore_pending());
    EXPECT_EQ(run_loop_state(), RUN_LOOP_STOPPED);
}

TEST_F(RunLoopTest, SwitchToResumesInAnotherThread) {
    backend_step = [](CpuState* cpu, uint32_t pc) {
        // The arguments are the address to resume at and the TCB of the thread. The switch record
        // keeps the TCB in value1 and the address in value3.
        if (pc == 0xBFC00000u) cpu_switch_to(cpu, 0x80040000, 0x80001180);
    };
    uint64_t n = thread_switch_count();
    cpu_run_loop(&cpu);
    ASSERT_EQ(backend_calls.size(), 2u);
    EXPECT_EQ(backend_calls[1], 0x80040000u);
    ASSERT_EQ(thread_switch_count(), n + 1);
    // The count taken before the run is the index of the new record. The ring has 256 places, so a
    // count of 256 would land in slot 0 again.
    const ThreadSwitchRecord& r = thread_switch_ring()[n & 0xFF];
    EXPECT_EQ(r.operation, 2u);
    EXPECT_EQ(r.value1, 0x80001180u);
    EXPECT_EQ(r.value3, 0x80040000u);
}

TEST_F(RunLoopTest, CurrentTcbInsideTheTableIsRestored) {
    make_tcb_table();
    const uint32_t tcb = 0x80001000 + kTcbSize;
    bus_write32(0x200, tcb);
    // The saved registers start at offset 8, one word each, so register 29 lies at 8 + 116 = 0x7C.
    bus_write32(tcb + 8 + 4 * 29, 0x801FFF00);   // sp
    bus_write32(tcb + 0x88, 0x80050000);         // resume PC
    // Restoring pops the mode stack as a return from exception does: the low bits 0x0C move right
    // by two and become 0x03, while 0x400 stays, so SR ends as 0x403.
    bus_write32(tcb + 0x94, 0x0000040C);         // SR with its mode stack pushed
    cpu_run_loop(&cpu);
    ASSERT_EQ(backend_calls.size(), 1u);
    EXPECT_EQ(backend_calls[0], 0x80050000u);
    EXPECT_EQ(cpu.gpr[29], 0x801FFF00u);
    // Register 26 also receives the resume address, the same value that is dispatched.
    EXPECT_EQ(cpu.gpr[26], 0x80050000u);
    EXPECT_EQ(cpu.cop0[COP0_SR], 0x00000403u);
}

TEST_F(RunLoopTest, TcbOutsideTheTableOrAnEmptyTableRunsAtPc) {
    make_tcb_table();
    // Four bytes past the start of the second entry: inside the table's range, yet not a multiple
    // of the TCB size from its base, so it is not restored.
    bus_write32(0x200, 0x80001000 + kTcbSize + 4);   // not on a TCB boundary
    cpu_run_loop(&cpu);
    ASSERT_EQ(backend_calls.size(), 1u);
    EXPECT_EQ(backend_calls[0], 0xBFC00000u);

    // Emptied so that index 0 below is the second run's call and not the first's.
    backend_calls.clear();
    bus_write32(0x200, 0x80001000);
    // The current TCB is now well placed, but a table of size 0 contains no entry, so the loop
    // again falls back to pc.
    bus_write32(0x114, 0);   // table size 0
    cpu_run_loop(&cpu);
    EXPECT_EQ(backend_calls[0], 0xBFC00000u);
}

TEST_F(RunLoopTest, PendingSwitchReturnsToTheThreadLeftBehind) {
    make_tcb_table();
    const uint32_t other = 0x80001000 + 2 * kTcbSize;
    bus_write32(0x200, 0x80001000 + 5);   // invalid current: run at pc first
    bus_write32(other + 0x88, 0x80060000);
    backend_step = [](CpuState*, uint32_t pc) {
        // Requested while the first dispatch is still running. Once it returns, the loop does not
        // stop: it makes this TCB current, clears the request and dispatches the TCB's resume
        // address.
        if (pc == 0xBFC00000u) run_loop_set_pending_switch(0x80001000 + 2 * kTcbSize);
    };
    uint64_t n = thread_switch_count();
    cpu_run_loop(&cpu);
    ASSERT_EQ(backend_calls.size(), 2u);
    EXPECT_EQ(backend_calls[1], 0x80060000u);
    EXPECT_EQ(bus_read32(0x200), other);
    EXPECT_EQ(run_loop_pending_switch(), 0u);
    ASSERT_EQ(thread_switch_count(), n + 1);
    // Operation 1 marks a switch taken from the pending request, with the TCB in value2;
    // cpu_switch_to records operation 2.
    EXPECT_EQ(thread_switch_ring()[n & 0xFF].operation, 1u);
    EXPECT_EQ(thread_switch_ring()[n & 0xFF].value2, other);
}

TEST_F(RunLoopTest, HostCallDepthIsResetByAJump) {
    // Two entries and one leave: the leave returns the remaining depth, 1, so the loop starts with
    // one level still open. The jump below must clear that level as well as the one entered inside
    // the step.
    exc_host_call_enter();
    exc_host_call_enter();
    EXPECT_EQ(exc_host_call_leave(), 1u);
    backend_step = [](CpuState*, uint32_t pc) {
        if (pc == 0xBFC00000u) {
            exc_host_call_enter();
            dispatch_depth = 3;
            cpu_resume_at(0x80010000);
        }
    };
    cpu_run_loop(&cpu);
    EXPECT_EQ(exc_host_call_depth(), 0u);
    EXPECT_EQ(dispatch_depth, 0);
    // A leave at depth 0 returns 0 and does not wrap below zero.
    EXPECT_EQ(exc_host_call_leave(), 0u);
}

TEST_F(RunLoopTest, ExitOriginKeepsTheLastName) {
    exc_set_exit_origin("menu_quit");
    // A null name is ignored and the earlier one stays.
    exc_set_exit_origin(nullptr);
    EXPECT_STREQ(exc_exit_origin(), "menu_quit");
    EXPECT_TRUE(host_resume_pc_usable(0x80010000));
    // Address 0 and the sentinel 0x80000048 are both refused as places to resume; the fatal tests
    // below use each of them.
    EXPECT_FALSE(host_resume_pc_usable(0));
    EXPECT_FALSE(host_resume_pc_usable(0x80000048));
}

TEST_F(RunLoopTest, ReturnSitesShareAHomeSlotForSixteenProbes) {
    return_site_reset();
    // key1 * 433 ^ key2 * 567 with key2 = 0: keys 1024 apart share slot h.
    for (uint32_t i = 0; i < 17; ++i) return_site_note(5 + 1024 * i, 1, 0, 2);
    EXPECT_EQ(return_site_distinct(), 16u);
    uint32_t h = (5 * 433u) % kReturnSiteSlots;
    const ReturnSiteEntry* t = return_site_table();
    EXPECT_EQ(t[h].hits, 2u);   // its own note and the seventeenth
    return_site_note(5, 1, 0, 2);
    EXPECT_EQ(t[h].hits, 3u);
    EXPECT_EQ(return_site_distinct(), 16u);
}

// Fatal paths: psx_crash.txt and exit status 1.
class RunLoopDeathTest : public RunLoopTest {
protected:
    // A fatal halt writes the debug layer's crash text and run report.
    void SetUp() override {
        RunLoopTest::SetUp();
        debug_register_machine_hooks();
    }
    // Each test has its own directory. The crash text goes to the working directory, so the child
    // process changes into this one first and the parent then reads the file by its full path.
    kxtest::TempDir dir;
    std::string crash_text() { return kxtest::read_text(dir / "psx_crash.txt"); }
};

TEST_F(RunLoopDeathTest, ResumeAtSentinelIsFatal) {
    // The fast style forks, so the child keeps the fixture's state and directory, and its chdir
    // does not affect the parent. Exit status 3 for a failed chdir cannot pass for the expected 1.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            if (chdir(dir.path().c_str()) != 0) std::_Exit(3);
            cpu_resume_at(0x80000048);
        },
        ::testing::ExitedWithCode(1), "savestate restore: non-dispatchable resume PC 0x80000048");
    EXPECT_EQ(crash_text(), "savestate restore: non-dispatchable resume PC 0x80000048\n");
}

TEST_F(RunLoopDeathTest, TcbWithSentinelResumePcIsFatal) {
    GTEST_FLAG_SET(death_test_style, "fast");
    make_tcb_table();
    // The first TCB is a valid entry, but its resume address was never written and reads 0. The
    // loop treats that as fatal and does not fall back to pc as it does for a misplaced TCB.
    bus_write32(0x200, 0x80001000);
    EXPECT_EXIT(
        {
            if (chdir(dir.path().c_str()) != 0) std::_Exit(3);
            cpu_run_loop(&cpu);
        },
        ::testing::ExitedWithCode(1), "TCB 0x80001000 has non-dispatchable resume PC 0x00000000");
    EXPECT_EQ(crash_text(), "scheduler: TCB 0x80001000 has non-dispatchable resume PC 0x00000000\n");
}

TEST_F(RunLoopDeathTest, StructuredFatalEscape) {
    GTEST_FLAG_SET(death_test_style, "fast");
    // The escape is called from inside a dispatch, so it has to end the process from within the
    // running loop. The reason appears on stderr, in the crash text and in the JSON run report.
    backend_step = [](CpuState*, uint32_t) { run_loop_fatal_escape(); };
    EXPECT_EXIT(
        {
            if (chdir(dir.path().c_str()) != 0) std::_Exit(3);
            cpu_run_loop(&cpu);
        },
        ::testing::ExitedWithCode(1), "scheduler: structured FATAL escape");
    EXPECT_EQ(crash_text(), "scheduler: structured FATAL escape\n");
    EXPECT_NE(kxtest::read_text(dir / "psx_last_run_report.json").find("structured FATAL escape"),
              std::string::npos);
}

}  // namespace
