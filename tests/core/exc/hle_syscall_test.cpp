// System calls performed in the host: critical sections, ChangeThread over
// thread control blocks (both scheduler kinds) and what a switch does to a
// data-shard capture, other codes through the guest's vector, and the fatal
// without one.
#include <cstdlib>
#include <string>

#include "cdrom/shards/data_shards.h"
#include "common/test_util.h"
#include "core/exc/hle/fibers.h"
#include "core/exc/hle/tcb.h"
#include "tests/core/exc_fixture.h"

namespace {

using exctest::bodies;

constexpr uint32_t kSyscallProcess = 0x80000200u;
constexpr uint32_t kSyscallTable = 0x80001000u;
// More threads than the fiber table can hold, so ThirtyThirdThreadFillsTheFiberTable can overflow
// it while each TCB is still valid.
constexpr uint32_t kThreads = 34;

uint32_t syscall_tcb(uint32_t i) { return kSyscallTable + i * kTcbSize; }

class HleSyscall : public ExcTest {
protected:
    // Builds the kernel's thread state in guest RAM: 0x108 points to the process block, whose
    // first word is the running TCB, and 0x110 and 0x114 hold the TCB table's address and size in
    // bytes. The tests pick the scheduler afterwards where they need the fiber one.
    void SetUp() override {
        ExcTest::SetUp();
        unsetenv("PSX_HLE_SCHEDULER");
        hle_set_scheduler_default(true);
        w32(0x80000108u, kSyscallProcess);
        w32(0x80000110u, kSyscallTable);
        w32(0x80000114u, kThreads * kTcbSize);
        // Everything is marked free first and thread 0 in use after that; in the other order the
        // running thread would be free.
        for (uint32_t i = 0; i < kThreads; ++i) w32(syscall_tcb(i), kTcbFree);
        w32(syscall_tcb(0), kTcbInUse);
        w32(kSyscallProcess, syscall_tcb(0));
    }
    // The reread comes after the unset, so the scheduler choice does not carry into other tests.
    void TearDown() override {
        unsetenv("PSX_HLE_SCHEDULER");
        hle_scheduler_reread_env();
        ExcTest::TearDown();
    }
    // Performs a system call at 0x80010010, the PC that later shows up in EPC and in the fatal
    // text. A result of 0 means the call is done and the caller goes on; in the tests that expect
    // 1, cpu.pc has been set to where execution must continue.
    int sys(uint32_t code, uint32_t a1 = 0) {
        cpu.gpr[4] = code;
        cpu.gpr[5] = a1;
        cpu.pc = 0x80010010u;
        return hle_syscall(&cpu);
    }
};

TEST_F(HleSyscall, CriticalSections) {
    cpu.cop0[COP0_SR] = 0x401;
    // Code 1 clears only the enable bit (0x401 to 0x400) and returns 1 because interrupts were on;
    // the repeat finds them off and returns 0.
    EXPECT_EQ(sys(1), 0);
    EXPECT_EQ(cpu.cop0[COP0_SR], 0x400u);
    EXPECT_EQ(cpu.gpr[2], 1u);
    EXPECT_EQ(sys(1), 0);
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(syscall_outcome, 3u);
    // Starting from 0 shows that code 2 sets both the enable bit and the mask bit 0x400, not just
    // the one that code 1 cleared.
    cpu.cop0[COP0_SR] = 0;
    EXPECT_EQ(sys(2), 0);
    EXPECT_EQ(cpu.cop0[COP0_SR], 0x401u);
}

TEST_F(HleSyscall, ChangeThreadToTheRunningThreadChangesNothing) {
    // Run under both schedulers. The 0x77 in v0 must survive, since this call has no switch to
    // perform and leaves v0 alone.
    for (bool hle : {true, false}) {
        hle_set_scheduler_default(hle);
        cpu.gpr[2] = 0x77;
        EXPECT_EQ(sys(3, syscall_tcb(0)), 0);
        EXPECT_EQ(cpu.gpr[2], 0x77u);
        EXPECT_EQ(r32(kSyscallProcess), syscall_tcb(0));
    }
}

TEST_F(HleSyscall, ChangeThreadToAFreeOrInvalidTcbResumesTheCurrentThread) {
    save_context_to_tcb(&cpu, syscall_tcb(0), 0x80012340u);
    // Register n is saved at offset 8 + 4 * n, so this changes the saved v0. Reading 0xAB later
    // proves the registers came from the TCB and not from the live cpu.
    w32(syscall_tcb(0) + 8 + 4 * 2, 0xAB);
    // In order: a free TCB, an address inside a TCB but not at its start, one beyond the table,
    // and null. None may become the current thread.
    for (uint32_t target : {syscall_tcb(1), syscall_tcb(1) + 4, 0x80100000u, 0u}) {
        cpu.gpr[2] = 0;
        EXPECT_EQ(sys(3, target), 1);
        EXPECT_EQ(cpu.pc, 0x80012340u);
        EXPECT_EQ(cpu.gpr[2], 0xABu);
        EXPECT_EQ(r32(kSyscallProcess), syscall_tcb(0));
    }
}

TEST_F(HleSyscall, SavedStatusRegisterKeepsItsModeStack) {
    cpu.cop0[COP0_SR] = 0x401;
    save_context_to_tcb(&cpu, syscall_tcb(1), 0x80010000u);
    // Saving pushes the mode stack as an exception would, moving bit 0 to bit 2 (0x401 to 0x404).
    // Restoring pops it, so a save and restore pair gives 0x401 back.
    EXPECT_EQ(r32(syscall_tcb(1) + 0x94), 0x404u);
    cpu.cop0[COP0_SR] = 0;
    EXPECT_EQ(restore_context_from_tcb(&cpu, syscall_tcb(1)), 0x80010000u);
    EXPECT_EQ(cpu.cop0[COP0_SR], 0x401u);
    // The resume address is also left in k0.
    EXPECT_EQ(cpu.gpr[26], 0x80010000u);
}

TEST_F(HleSyscall, OtherCodesGoThroughTheGuestVector) {
    w32(0x80000080u, 0x3C1A8000u);
    cpu.cop0[COP0_SR] = 0x401;
    EXPECT_EQ(sys(9), 1);
    EXPECT_EQ(cpu.pc, 0x80000080u);
    // Exception code 8 (system call) sits in bits 2 to 6, hence 8 * 4 = 0x20.
    EXPECT_EQ(cpu.cop0[COP0_CAUSE] & 0x7Cu, 0x20u);
    EXPECT_EQ(cpu.cop0[COP0_EPC], 0x80010010u);
    EXPECT_EQ(cpu.cop0[COP0_SR], 0x404u);
    // SR is set anew because the first call pushed its mode stack. Bit 22 (0x00400000) selects the
    // boot vectors, so the entry moves to the ROM address.
    cpu.cop0[COP0_SR] = 0x00400401u;
    EXPECT_EQ(sys(9), 1);
    EXPECT_EQ(cpu.pc, 0xBFC00180u);
}

TEST_F(HleSyscall, UnknownCodeWithoutAVectorIsFatal) {
    // psx_crash.txt lands in the working directory: keep it to this test.
    kxtest::TempDir dir;
    kxtest::ScopedCwd cwd{dir.path()};
    // Nothing was written to the vector here, so the call cannot be passed on and the process
    // ends.
    EXPECT_EXIT(sys(0), ::testing::ExitedWithCode(1), "SYSCALL 0 with no handler @ PC=0x80010010");
}

// LLE: each guest thread on its own host fiber. The thread body switches
// back to the main thread halfway and finishes when entered again.
TEST_F(HleSyscall, FibersSwitchThreadsBothWays) {
    // False selects the fiber scheduler, where a switch suspends a host stack: hle_syscall returns
    // only when its thread is entered again.
    hle_set_scheduler_default(false);
    w32(syscall_tcb(1), kTcbInUse);
    // A thread that has not run yet starts from its TCB: the PC at 0x88 and sp as register 29 in
    // the save area.
    w32(syscall_tcb(1) + 0x88, 0x80020000u);
    w32(syscall_tcb(1) + 8 + 4 * 29, 0x801F0000u);
    std::vector<std::string> trace;
    bodies()[0x80020000u] = [&](CpuState* c) {
        trace.push_back("thread sp=" + std::to_string(c->gpr[29] == 0x801F0000u));
        // ra is what the switch saves as the resume point; the check on offset 0x88 below expects
        // this value.
        c->gpr[31] = 0x80020010u;
        c->gpr[4] = 3;
        c->gpr[5] = syscall_tcb(0);
        // The body stops inside this call while main goes on, and gets its 0 only at main's second
        // ChangeThread.
        EXPECT_EQ(hle_syscall(c), 0);
        trace.push_back("thread again");
    };
    cpu.gpr[29] = 0x801FFF00u;
    cpu.gpr[31] = 0x80010100u;
    EXPECT_EQ(sys(3, syscall_tcb(1)), 0);
    trace.push_back("main back");
    EXPECT_EQ(syscall_outcome, 2u);
    EXPECT_EQ(r32(kSyscallProcess), syscall_tcb(0));
    EXPECT_EQ(cpu.gpr[29], 0x801FFF00u);
    EXPECT_EQ(r32(syscall_tcb(1) + 0x88), 0x80020010u);   // the thread's resume point
    cpu.gpr[31] = 0x80010200u;
    // This time the body runs to its end. Finishing must bring control back to main and make
    // thread 0 current again, as there is nothing left to resume.
    EXPECT_EQ(sys(3, syscall_tcb(1)), 0);
    trace.push_back("main after finish");
    EXPECT_EQ(trace, (std::vector<std::string>{"thread sp=1", "main back", "thread again", "main after finish"}));
    const FiberSlot* s = fiber_slots();
    EXPECT_EQ(s[0].tcb, syscall_tcb(0));
    EXPECT_EQ(s[1].tcb, syscall_tcb(1));
    EXPECT_EQ(s[1].finished, 1u);
    EXPECT_EQ(r32(kSyscallProcess), syscall_tcb(0));
}

// A data shard records one routine on one guest thread: a capture that a
// ChangeThread leaves is poisoned, one that stays on its thread is not.
TEST_F(HleSyscall, ChangeThreadPoisonsADataShardCapture) {
    hle_set_scheduler_default(false);
    w32(syscall_tcb(1), kTcbInUse);
    w32(syscall_tcb(1) + 0x88, 0x80020000u);
    bodies()[0x80020000u] = [&](CpuState* c) {
        c->gpr[31] = 0x80020010u;
        c->gpr[4] = 3;
        c->gpr[5] = syscall_tcb(0);
        hle_syscall(c);
    };
    // Reads one counter out of the JSON text; stoul stops at the first character that is not a
    // digit, so the rest of the text does not matter.
    const auto stat = [](const char* member) {
        char buf[1024];
        datashard_stats_json(buf, sizeof buf);
        const std::string s(buf), key = std::string("\"") + member + "\":";
        return std::stoul(s.substr(s.find(key) + key.size()));
    };
    datashard_set_enabled(1);
    cpu.gpr[29] = 0x801FFF00u;
    cpu.gpr[31] = 0x80010100u;
    // False means there was no shard to use for this key, so the routine runs and is recorded.
    ASSERT_FALSE(datashard_enter(&cpu, 0x55));
    const unsigned long before = stat("poison_thread");
    EXPECT_EQ(sys(3, syscall_tcb(0)), 0);
    EXPECT_EQ(stat("poison_thread"), before) << "no switch: the capture goes on";
    EXPECT_EQ(sys(3, syscall_tcb(1)), 0);
    EXPECT_EQ(stat("poison_thread"), before + 1) << "switched away and back";
    const unsigned long shards = stat("shards");
    // sp and ra get the values they had at datashard_enter, so the poisoning, not a changed
    // register, is why no shard is kept.
    cpu.gpr[29] = 0x801FFF00u;
    cpu.gpr[31] = 0x80010100u;
    datashard_commit(&cpu);
    EXPECT_EQ(stat("recording"), 0u);
    EXPECT_EQ(stat("shards"), shards) << "a poisoned capture is never kept";
    // Capturing is switched on for the whole process, so it is turned off again for later tests.
    datashard_set_enabled(0);
}

// A ChangeThread that switches nothing (the running thread, a free TCB, a
// TCB address off the table) leaves a capture clean under both schedulers:
// it commits as a shard.
TEST_F(HleSyscall, RefusedChangeThreadKeepsADataShardCapture) {
    const auto stat = [](const char* member) {
        char buf[1024];
        datashard_stats_json(buf, sizeof buf);
        const std::string s(buf), key = std::string("\"") + member + "\":";
        return std::stoul(s.substr(s.find(key) + key.size()));
    };
    // A refused switch under the HLE scheduler resumes thread 0 from its TCB, so the TCB needs a
    // valid context first.
    save_context_to_tcb(&cpu, syscall_tcb(0), 0x80012340u);
    datashard_set_enabled(1);
    uint32_t key = 0x56;
    for (bool hle : {true, false}) {
        hle_set_scheduler_default(hle);
        for (uint32_t target : {syscall_tcb(0), syscall_tcb(1), syscall_tcb(1) + 4, 0x80100000u, 0u}) {
            SCOPED_TRACE((hle ? "hle " : "lle ") + std::to_string(target));
            cpu.gpr[29] = 0x801FFF00u;
            cpu.gpr[31] = 0x80010100u;
            // A new key for each pass: the pass before committed a shard under its own key, and a
            // key that already has one would not start a recording.
            ASSERT_FALSE(datashard_enter(&cpu, ++key));
            ASSERT_EQ(stat("recording"), 1u);
            const unsigned long poisoned = stat("poison_thread"), shards = stat("shards");
            sys(3, target);
            EXPECT_EQ(stat("poison_thread"), poisoned);
            // A refusal may have reloaded the registers from thread 0's TCB, so sp and ra are put
            // back to their values at entry before the commit.
            cpu.gpr[29] = 0x801FFF00u;
            cpu.gpr[31] = 0x80010100u;
            datashard_commit(&cpu);
            EXPECT_EQ(stat("recording"), 0u);
            EXPECT_EQ(stat("shards"), shards + 1) << "the capture stayed clean";
        }
    }
    datashard_set_enabled(0);
}

// A reset drops the fibers of the last run: a thread left suspended is not
// resumed where it stopped but starts again from its TCB.
TEST_F(HleSyscall, ResetDropsTheThreadFibers) {
    hle_set_scheduler_default(false);
    std::vector<std::string> trace;
    bodies()[0x80020000u] = [&](CpuState* c) {
        trace.push_back("thread start");
        c->gpr[31] = 0x80020010u;
        c->gpr[4] = 3;
        c->gpr[5] = syscall_tcb(0);
        EXPECT_EQ(hle_syscall(c), 0);
        trace.push_back("thread resumed");
    };
    for (int run = 0; run < 2; ++run) {
        // Filled in again on each run because switching away stored 0x80020010 as the thread's
        // resume point.
        w32(syscall_tcb(1), kTcbInUse);
        w32(syscall_tcb(1) + 0x88, 0x80020000u);
        w32(syscall_tcb(1) + 8 + 4 * 29, 0x801F0000u);
        cpu.gpr[31] = 0x80010100u;
        EXPECT_EQ(sys(3, syscall_tcb(1)), 0);   // the thread switches back halfway
        EXPECT_EQ(fiber_slots()[1].in_use, 1u);
        // Reset while thread 1 is suspended in its body. If its fiber survived, the second run
        // would log "thread resumed" instead of a second "thread start".
        exc_reset();
        for (uint32_t i = 0; i < kFiberSlots; ++i) EXPECT_EQ(fiber_slots()[i].in_use, 0u) << i;
    }
    EXPECT_EQ(trace, (std::vector<std::string>{"thread start", "thread start"}));
}

TEST_F(HleSyscall, ThirtyThirdThreadFillsTheFiberTable) {
    // psx_crash.txt lands in the working directory: keep it to this test.
    kxtest::TempDir dir;
    kxtest::ScopedCwd cwd{dir.path()};
    EXPECT_EXIT(
        {
            hle_set_scheduler_default(false);
            for (uint32_t i = 1; i < kThreads; ++i) {
                // All of this setup is inside the death test's statement, so it changes only the
                // child process.
                w32(syscall_tcb(i), kTcbInUse);
                w32(syscall_tcb(i) + 0x88, 0x80020000u);
            }
            bodies()[0x80020000u] = [&](CpuState* c) {
                // Each body switches back instead of finishing, so its fiber stays suspended and
                // keeps its slot; the slots therefore run out.
                c->gpr[31] = 0x80020010u;
                c->gpr[4] = 3;
                c->gpr[5] = syscall_tcb(0);
                hle_syscall(c);
            };
            for (uint32_t i = 1; i < kThreads; ++i) {
                cpu.gpr[31] = 0x80010100u;
                // One of these calls has to end the process. If the loop completed, the child
                // would not exit with code 1 and the test would fail.
                sys(3, syscall_tcb(i));
            }
        },
        ::testing::ExitedWithCode(1), "BIOS thread fiber table full");
}

}  // namespace
