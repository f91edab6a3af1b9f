// Lockstep checks: a "translated" run (here C++ doing what the guest code
// does, or something slightly else) is recorded and replayed in the
// interpreter from the same start; the first divergence is reported.
#include <cstring>
#include <functional>
#include <string>

#include "core/mem/track/journal.h"
#include "core/run/lockstep.h"
#include "tests/core/interp_fixture.h"

namespace {

constexpr uint32_t kFn = 0x80010000u;
constexpr uint32_t kData = 0x80040000u;

// t1 = [a0] + 5; [a0 + 4] = t1; t2 = t1 * 2 in lo; return.
const char* const kGuest = R"(
    lw    $t1, 0($a0)
    nop
    addiu $t1, $t1, 5
    sw    $t1, 4($a0)
    ori   $t2, $zero, 2
    multu $t1, $t2
    jr    $ra
    nop
)";

class Lockstep : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        lockstep_reset();
        load(kFn, assemble_mips(kGuest));
        // With 37 as input the guest code stores 42 (0x2A) and leaves 84 in lo; the expected
        // values in the tests follow from this.
        bus_write32(kData, 37);
        cpu.gpr[4] = kData;
        cpu.gpr[31] = 0x80020000u;
    }
    // A check that stopped halfway could leave the journal recording, so both are shut down before
    // the base fixture is torn down.
    void TearDown() override {
        lockstep_reset();
        journal_abort();
        InterpTest::TearDown();
    }
    // The translated body, with an optional fault.
    void translated(const std::function<void(CpuState&)>& fault) {
        // The order matters: enter opens the check, the block check marks the starting state, and
        // exit replays the guest code and compares. Memory is read and written through the CPU's
        // accessors, so that the accesses are recorded for the replay.
        lockstep_func_enter(kFn, 1);
        lockstep_block_check(kFn, &cpu);
        cpu.gpr[9] = cpu.read32(cpu.gpr[4]) + 5;
        cpu.write32(cpu.gpr[4] + 4, cpu.gpr[9]);
        cpu.gpr[10] = 2;
        cpu.lo = cpu.gpr[9] * 2;
        // The product 84 fits in 32 bits, so multu leaves 0 in hi.
        cpu.hi = 0;
        // The fault comes after the correct body, so it is the one difference that the comparison
        // can find.
        if (fault) fault(cpu);
        cpu.pc = cpu.gpr[31];
        lockstep_func_exit(kFn, &cpu, 1);
    }
    std::string json() {
        char buf[4096];
        const size_t n = lockstep_func_json(buf, sizeof buf);
        return std::string(buf, n);
    }
};

TEST_F(Lockstep, FunctionCheckFindsTheFirstDifference) {
    struct Case {
        const char* what;
        std::function<void(CpuState&)> fault;
        std::string expect;
    } cases[] = {
        {"faithful", nullptr, "\"found\":0,\"kind\":\"none\""},
        {"wrong register", [](CpuState& c) { c.gpr[10] = 3; },
         "\"found\":1,\"kind\":\"gpr\",\"frame\":0,\"entry\":\"0x80010000\",\"pc\":\"0x80020000\",\"addr\":"
         "\"0x00000000\",\"interp_expected\":\"0x00000002\",\"compiled_actual\":\"0x00000003\",\"reg\":10"},
        {"wrong lo", [](CpuState& c) { c.lo = 1; }, "\"kind\":\"lo\""},
        {"an extra store", [](CpuState& c) { c.write32(kData + 8, 0); },
         "\"kind\":\"trace-leftover\""},
    };
    // The faults cover three kinds of finding: a register, lo, and a store that the replay does
    // not make, which is left over in the recorded trace. The first case has no fault and must
    // report nothing.
    for (const Case& c : cases) {
        lockstep_reset();
        lockstep_func_set_window(0, 1000);
        // Clears what the previous case left in the registers, so each case starts from the same
        // state.
        cpu.gpr[9] = cpu.gpr[10] = 0;
        cpu.hi = cpu.lo = 0;
        translated(c.fault);
        EXPECT_NE(json().find(c.expect), std::string::npos) << c.what << ": " << json();
        EXPECT_NE(json().find("\"segments_checked\":1,"), std::string::npos) << c.what;
    }
}

TEST_F(Lockstep, StoreOfAnotherValueIsAWriteValueFinding) {
    lockstep_func_set_window(0, 1000);
    // The translated code stores 43 where the guest code stores 42.
    lockstep_func_enter(kFn, 1);
    lockstep_block_check(kFn, &cpu);
    // Adds 6 instead of 5: 37 + 6 = 43 (0x2B), where the replay expects 42 (0x2A).
    cpu.gpr[9] = cpu.read32(kData) + 6;
    cpu.write32(kData + 4, cpu.gpr[9]);
    cpu.pc = cpu.gpr[31];
    lockstep_func_exit(kFn, &cpu, 1);
    const std::string j = json();
    EXPECT_NE(j.find("\"kind\":\"write-val\""), std::string::npos) << j;
    EXPECT_NE(j.find("\"addr\":\"0x80040004\",\"interp_expected\":\"0x0000002A\",\"compiled_actual\":\"0x0000002B\""),
              std::string::npos)
        << j;
    // The load is trace entry 0 and the store entry 1. The index has moved past the store when its
    // value is compared, so it reads 2.
    EXPECT_NE(j.find("\"div_idx\":2,"), std::string::npos) << j;   // the store was consumed
    EXPECT_NE(j.find("\"trace\":[\"R4:80040000=00000025\",\"W4:80040004=0000002B\"]}"), std::string::npos) << j;
}

TEST_F(Lockstep, ChecksOutsideTheWindowOrDuringAnInterruptAreSkipped) {
    lockstep_func_set_window(5, 9);   // frame 0 is outside
    translated(nullptr);
    EXPECT_NE(json().find("\"segments_checked\":0,\"skipped_irq\":0,\"skipped_overflow\":0,\"skipped_unhandled\":0,"
                          "\"skipped_conflict\":0,\"skipped_disabled\":1"),
              std::string::npos)
        << json();
    lockstep_func_set_window(0, 9);
    lockstep_func_enter(kFn, 1);
    lockstep_block_check(kFn, &cpu);
    // The interrupt falls between the start and the exit, so the segment is counted as skipped.
    // The guest body is left out here, yet no comparison takes place.
    lockstep_note_interrupt();
    cpu.pc = cpu.gpr[31];
    lockstep_func_exit(kFn, &cpu, 1);
    EXPECT_NE(json().find("\"skipped_irq\":1"), std::string::npos) << json();
    // A skipped check must still switch the journal off, or later stores would go on being
    // recorded.
    EXPECT_EQ(journal_mode, JOURNAL_OFF);
}

TEST_F(Lockstep, BlockCheckReplaysThePreviousBlock) {
    lockstep_block_set_window(0, 1000);
    // Block one: the first four instructions; block two starts at the ori.
    lockstep_block_check(kFn, &cpu);
    cpu.gpr[9] = cpu.read32(kData) + 5;
    cpu.write32(kData + 4, cpu.gpr[9] + 1);   // off by one
    // Reaching the next block closes the previous one: its four instructions, 0x10 bytes, are
    // replayed now. The recorded store of 43 is compared with the 42 from the replay.
    lockstep_block_check(kFn + 0x10, &cpu);
    char buf[2048];
    const std::string j(buf, lockstep_block_json(buf, sizeof buf));
    // The report names the block that was replayed, 0x80010000, and not the one just entered.
    EXPECT_NE(j.find("{\"found\":1,\"kind\":\"write-val\",\"frame\":0,\"block\":\"0x80010000\""), std::string::npos)
        << j;
    EXPECT_NE(j.find("\"blocks_checked\":1,"), std::string::npos) << j;
}

}  // namespace
