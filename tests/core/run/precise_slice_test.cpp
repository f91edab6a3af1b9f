// Precise slices take an interrupt at the exact instruction where it becomes
// deliverable; the access journal records a run and serves its replay, and
// reports where a replay that does something else first diverged.
#include <cstdlib>

#include "core/mem/track/journal.h"
#include "core/run/precise_slice.h"
#include "tests/core/exc_fixture.h"
#include "tests/core/interp_fixture.h"

namespace {

using exctest::bodies;
using exctest::rfe_to_epc;

constexpr uint32_t kSliceHandler = 0x80000C80u;
constexpr uint32_t kBlock = 0x80010000u;

class PreciseSlice : public ExcTest {
protected:
    void SetUp() override {
        ExcTest::SetUp();
        dispatch_miss_reset_state();
        interp_load_delay_clear();
        interp_abort = {};
        dispatch_return_pending = 0;
        setenv("PSX_PRECISE_SLICE", "1", 1);
        unsetenv("PSX_PRECISE_ALWAYS");
        unsetenv("PSX_PRECISE_MARGIN");
        precise_slice_reset();
        w32(0x80000080u, 0x3C1A8000u);   // lui   k0, 0x8000
        w32(0x80000084u, 0x275A0C80u);   // addiu k0, k0, 0x0C80
        bodies()[kSliceHandler] = [this](CpuState* c) {
            handler_epc.push_back(c->cop0[COP0_EPC]);
            handler_t0.push_back(c->gpr[8]);
            c->write32(0x1F801070u, 0);   // acknowledge everything
            rfe_to_epc(c);
        };
        cpu.cop0[COP0_SR] = 0x401;
        cpu.gpr[31] = 0x80020000u;
    }
    void TearDown() override {
        unsetenv("PSX_PRECISE_SLICE");
        precise_slice_reset();
        ExcTest::TearDown();
    }
    void load(uint32_t address, const std::vector<uint32_t>& words) {
        for (size_t i = 0; i < words.size(); ++i) w32(address + 4 * static_cast<uint32_t>(i), words[i]);
    }
    std::vector<uint32_t> handler_epc, handler_t0;
};

// Four instructions, the third of which unmasks the VBlank that is already
// pending; then two more and the return.
const char* const kUnmaskingBlock = R"(
    addiu $t0, $t0, 1
    lui   $t1, 0x1F80
    ori   $t2, $zero, 1
    sw    $t2, 0x1074($t1)
    addiu $t0, $t0, 1
    addiu $t0, $t0, 1
    jr    $ra
    nop
)";

TEST_F(PreciseSlice, InterruptIsTakenAtTheInstructionWhereItBecomesDeliverable) {
    load(kBlock, assemble_mips(kUnmaskingBlock));
    irq_ctl.i_stat = 1;
    irq_ctl.i_mask = 0;

    unsetenv("PSX_PRECISE_SLICE");
    precise_slice_reset();
    EXPECT_EQ(interp_precise_slice(&cpu, kBlock, 20, 1), 0);   // slices off: the translated block runs

    setenv("PSX_PRECISE_SLICE", "1", 1);
    precise_slice_reset();
    EXPECT_EQ(interp_precise_slice(&cpu, kBlock, 20, 0), 0);   // nothing due inside the block
    ASSERT_EQ(interp_precise_slice(&cpu, kBlock, 20, 1), 1);
    ASSERT_EQ(handler_epc.size(), 1u);
    EXPECT_EQ(handler_epc[0], kBlock + 0x10);   // right after the store that unmasked it
    EXPECT_EQ(handler_t0[0], 1u);
    EXPECT_EQ(cpu.pc, kBlock + 0x10);           // the block goes on from there
    const PreciseSliceStats& st = precise_slice_stats();
    EXPECT_EQ(st.slice_committed, kBlock + 0x10);
    EXPECT_EQ(st.slice_irq_taken, 1u);
    EXPECT_EQ(st.reason, SLICE_TRANSFER);
    EXPECT_EQ(st.want, 1u);
    EXPECT_EQ(st.dispatchable, 1u);
}

TEST_F(PreciseSlice, DeliverableAtEntryIsTakenBeforeTheFirstInstruction) {
    load(kBlock, assemble_mips(kUnmaskingBlock));
    irq_ctl.i_stat = 1;
    irq_ctl.i_mask = 1;
    ASSERT_EQ(interp_precise_slice(&cpu, kBlock, 20, 0), 1);
    ASSERT_EQ(handler_epc.size(), 1u);
    EXPECT_EQ(handler_epc[0], kBlock);
    EXPECT_EQ(handler_t0[0], 0u);
    EXPECT_EQ(precise_slice_stats().slice_entry_deliverable, 1u);
    EXPECT_EQ(precise_slice_stats().iter, 0u);
}

// Between I/O accesses the devices are stepped only when an event falls
// due, so they run behind the clock. The distance to the next interrupt
// counts from the clock: a block that reaches the event from here is sliced
// and the interrupt is taken at the instruction where the event falls due,
// the same as when the devices had just been stepped.
TEST_F(PreciseSlice, TheDistanceToTheNextEventCountsFromTheClock) {
    std::vector<uint32_t> block(400, 0x25080001u);   // addiu t0, t0, 1
    block.push_back(0x03E00008u);                    // jr ra
    block.push_back(0);
    load(kBlock, block);
    // One cycle per instruction, whether or not an earlier test left the
    // cache model on.
    struct CacheModelOff {
        bool was = icache_on;
        CacheModelOff() { icache_on = false; }
        ~CacheModelOff() { icache_on = was; }
    } cache_model_off;
    // Counter 0 raises its interrupt once, 300 cycles from now; then 250
    // cycles pass without an I/O access.
    const auto arm = [this] {
        cpu.gpr[8] = 0;
        handler_epc.clear();
        handler_t0.clear();
        irq_ctl.i_stat = 0;
        irq_ctl.i_mask = 1u << 4;
        bus_write32(0x1F801108u, 300);
        bus_write32(0x1F801104u, 0x0018);
        bus_write32(0x1F801100u, 0);
        sched_commit(250);
    };
    arm();
    EXPECT_LT(guest_clock.sync_point, sched_cycle_counter);   // the devices are behind
    EXPECT_EQ(interp_precise_slice(&cpu, kBlock, 40, 0), 0);   // ends before the event
    arm();
    ASSERT_EQ(interp_precise_slice(&cpu, kBlock, 60, 0), 1);
    ASSERT_EQ(handler_epc.size(), 1u);
    const uint32_t epc = handler_epc[0], t0 = handler_t0[0];
    EXPECT_EQ(t0, 50u);   // one cycle each: the event falls due after the 50th
    EXPECT_EQ(epc, kBlock + 4 * t0);
    EXPECT_EQ(precise_slice_stats().slice_irq_taken, 1u);

    // The same with the devices stepped to the present before the request.
    arm();
    sched_sync();
    ASSERT_EQ(interp_precise_slice(&cpu, kBlock, 60, 0), 1);
    ASSERT_EQ(handler_epc.size(), 1u);
    EXPECT_EQ(handler_epc[0], epc);
    EXPECT_EQ(handler_t0[0], t0);
}

TEST_F(PreciseSlice, ABlockWithoutInterruptEndsAtItsTransferOrTheCap) {
    load(kBlock, assemble_mips(kUnmaskingBlock));
    irq_ctl.i_stat = 0;
    ASSERT_EQ(interp_precise_slice(&cpu, kBlock, 20, 1), 1);
    EXPECT_TRUE(handler_epc.empty());
    EXPECT_EQ(cpu.pc, 0x80020000u);   // the return
    EXPECT_EQ(cpu.gpr[8], 3u);
    EXPECT_EQ(precise_slice_stats().reason, SLICE_TRANSFER);

    // 200000 instructions in a straight line end the slice.
    const uint32_t n = 200000 + 4;
    for (uint32_t i = 0; i < n; ++i) w32(kBlock + 4 * i, 0x25080001u);   // addiu t0, t0, 1
    cpu.gpr[8] = 0;
    ASSERT_EQ(interp_precise_slice(&cpu, kBlock, 20, 1), 1);
    EXPECT_EQ(precise_slice_stats().reason, SLICE_CAP);
    EXPECT_EQ(precise_slice_stats().iter, 200000u);
    EXPECT_EQ(cpu.gpr[8], 200000u);
    EXPECT_EQ(cpu.pc, kBlock + 4 * 200000);
}

class Journal : public InterpTest {
protected:
    void TearDown() override {
        journal_abort();
        InterpTest::TearDown();
    }
};

// Reads two words and an I/O register, stores their sum.
const char* const kSumRoutine = R"(
    lui   $t0, 0x8004
    lw    $t1, 0($t0)
    lw    $t2, 4($t0)
    lui   $t3, 0x1F80
    lw    $t4, 0x1074($t3)
    addu  $t1, $t1, $t2
    addu  $t1, $t1, $t4
    sw    $t1, 8($t0)
)";

TEST_F(Journal, RecordsARunAndReplaysItWithoutItsSideEffects) {
    bus_write32(0x80040000u, 5);
    bus_write32(0x80040004u, 6);
    irq_ctl.i_mask = 1;
    ASSERT_EQ(journal_begin_record(), 1);
    EXPECT_EQ(journal_begin_record(), 0);
    ASSERT_TRUE(run_asm(kSumRoutine));
    uint32_t ops = 0;
    int irq = -1;
    ASSERT_EQ(journal_end_record(&ops, &irq), 1);
    EXPECT_EQ(ops, 4u);
    EXPECT_EQ(irq, 0);
    EXPECT_EQ(bus_read32(0x80040008u), 12u);

    // The same code again, against changed memory: it sees the recorded
    // values and its store goes nowhere.
    bus_write32(0x80040000u, 100);
    bus_write32(0x80040008u, 0);
    ASSERT_EQ(journal_begin_replay(), 1);
    ASSERT_TRUE(run_asm(kSumRoutine));
    uint32_t replayed = 0;
    JournalMismatch mm{};
    EXPECT_EQ(journal_end_replay(&replayed, &mm), 1);
    EXPECT_EQ(replayed, 4u);
    EXPECT_EQ(mm.kind, 0u);
    EXPECT_EQ(cpu.gpr[9], 12u);
    EXPECT_EQ(bus_read32(0x80040008u), 0u);
}

TEST_F(Journal, PerturbedReplayIsReportedAtTheFirstDivergingAccess) {
    bus_write32(0x80040000u, 5);
    bus_write32(0x80040004u, 6);
    irq_ctl.i_mask = 4;
    ASSERT_EQ(journal_begin_record(), 1);
    ASSERT_TRUE(run_asm(kSumRoutine));
    ASSERT_EQ(journal_end_record(), 1);

    struct Case {
        const char* what;
        std::string code;
        uint32_t kind, replay_ops, address, expected, actual;
    } cases[] = {
        {"second load from elsewhere", R"(
            lui   $t0, 0x8004
            lw    $t1, 0($t0)
            lw    $t2, 12($t0)
            lui   $t3, 0x1F80
            lw    $t4, 0x1074($t3)
            addu  $t1, $t1, $t2
            addu  $t1, $t1, $t4
            sw    $t1, 8($t0))",
         1, 1, 0x8004000Cu, 0x8004000Cu, 0x80040004u},
        {"another value stored", R"(
            lui   $t0, 0x8004
            lw    $t1, 0($t0)
            lw    $t2, 4($t0)
            lui   $t3, 0x1F80
            lw    $t4, 0x1074($t3)
            addu  $t1, $t1, $t2
            sw    $t1, 8($t0))",
         3, 4, 0x80040008u, 11u, 15u},
        {"a store where a load was", R"(
            lui   $t0, 0x8004
            sw    $zero, 0($t0))",
         2, 0, 0x80040000u, 0x80040000u, 0x80040000u},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(journal_begin_replay(), 1) << c.what;
        run_asm(c.code);
        uint32_t replayed = 0;
        JournalMismatch mm{};
        EXPECT_EQ(journal_end_replay(&replayed, &mm), 0) << c.what;
        EXPECT_EQ(mm.kind, c.kind) << c.what;
        EXPECT_EQ(replayed, c.replay_ops) << c.what;
        EXPECT_EQ(mm.address, c.address) << c.what;
        EXPECT_EQ(mm.expected, c.expected) << c.what;
        EXPECT_EQ(mm.actual, c.actual) << c.what;
    }

    // Fewer accesses than recorded: a failure without a mismatch.
    ASSERT_EQ(journal_begin_replay(), 1);
    run_asm("lui $t0, 0x8004\nlw $t1, 0($t0)");
    JournalMismatch mm{};
    EXPECT_EQ(journal_end_replay(nullptr, &mm), 0);
    EXPECT_EQ(mm.kind, 0u);
}

TEST_F(Journal, AFullRecordingIsIncompleteAndCannotBeReplayed) {
    ASSERT_EQ(journal_begin_record(), 1);
    for (uint32_t i = 0; i <= kJournalCapacity; ++i) bus_read32(0x80040000u);
    uint32_t ops = 0;
    EXPECT_EQ(journal_end_record(&ops), 0);
    EXPECT_EQ(ops, kJournalCapacity);
    EXPECT_EQ(journal_begin_replay(), 0);
    ASSERT_EQ(journal_begin_record(), 1);   // a new recording starts afresh
    bus_read32(0x80040000u);
    EXPECT_EQ(journal_end_record(), 1);
    EXPECT_EQ(journal_begin_replay(), 1);
    journal_end_replay();

    // A store into the isolated cache is not in the recording.
    ASSERT_EQ(journal_begin_record(), 1);
    cpu.cop0[COP0_SR] |= 0x10000;
    bus_write32(0x80000100u, 1);
    cpu.cop0[COP0_SR] &= ~0x10000u;
    EXPECT_EQ(journal_end_record(), 0);
    EXPECT_EQ(journal_begin_replay(), 0);
    ASSERT_EQ(journal_begin_record(), 1);   // leave a complete recording behind
    EXPECT_EQ(journal_end_record(), 1);
}

}  // namespace
