// Idle-loop skipping on a loop that only polls and counts a register down:
// with skipping the loop ends in the same state at the same cycle as without,
// whether the interrupt or the counter ends it, in far fewer iterations.
#include "core/cpu/runtime.h"
#include "core/time/idle_skip.h"
#include "tests/core/core_fixture.h"

namespace {

constexpr uint32_t kCounterWord = 0x80060000u;

class IdleSkip : public CoreTest {
protected:
    void TearDown() override {
        idle_skip_set_enabled(0);
        idle_skip_set_store_counters(false);
        idle_skip_set_sites(nullptr, 0);
        bus_store_track = 0;   // a tracked loop's stores leave the slow path armed
        CoreTest::TearDown();
    }
    struct End {
        uint64_t cycle;
        uint32_t counter;
        bool irq;
        uint64_t iterations;
    };
    // `bne t0, zero, loop; addiu t0, t0, -1` polled at its head every 7 cycles
    // with interrupts off, until the VBlank is pending or the counter is out.
    // With `stores`, the loop also stores the counter to a word in RAM (an
    // audited store-counter site).
    End spin(bool skipping, uint32_t counter, bool stores = false) {
        SetUp();
        exc_reset();
        irq_ctl.i_mask = 1;
        cpu.cop0[COP0_SR] = 0;
        idle_skip_set_enabled(skipping ? 1 : 0);
        idle_skip_reset(false);
        idle_skip_set_store_counters(stores);
        const uint32_t site = 0x80010100u;
        idle_skip_set_sites(&site, stores ? 1 : 0);
        idle_skip_set_callback(bus_host_write32);
        idle_skip_set_pointers(&bus_store_track, &bus_last_store_addr, &bus_last_store_value);
        cpu.gpr[8] = counter;
        cpu.gpr[9] = 0x1234;   // untouched by the loop
        uint64_t n = 0;
        while (!(irq_ctl.i_stat & 1) && cpu.gpr[8] != 0) {
            cpu.gpr[8] -= 1;
            if (stores) bus_write32(kCounterWord, cpu.gpr[8]);
            rt_charge_cycles(7);
            rt_flush_pending_cycles();
            exc_poll_at(&cpu, 0x80010100u);
            ++n;
        }
        uint32_t word = 0;
        bus_peek32(kCounterWord, &word);
        EXPECT_EQ(word, stores ? cpu.gpr[8] : 0u);
        return {sched_current_cycle(), cpu.gpr[8], (irq_ctl.i_stat & 1) != 0, n};
    }
};

TEST_F(IdleSkip, CountingLoopEndsInTheSameStateWithAndWithoutSkipping) {
    struct Case {
        const char* what;
        uint32_t counter;
        bool stores;
        bool irq;
    } cases[] = {
        {"the VBlank ends the wait", 1000000, false, true},
        {"the counter runs out first", 5000, false, false},
        {"a counter kept in memory", 1000000, true, true},
        {"a counter kept in memory runs out", 5000, true, false},
    };
    for (const Case& c : cases) {
        const End off = spin(false, c.counter, c.stores);
        const uint64_t skips = idle_skip_stats().skips;
        const End on = spin(true, c.counter, c.stores);
        EXPECT_EQ(on.cycle, off.cycle) << c.what;
        EXPECT_EQ(on.counter, off.counter) << c.what;
        EXPECT_EQ(on.irq, c.irq) << c.what;
        EXPECT_EQ(off.irq, c.irq) << c.what;
        EXPECT_EQ(cpu.gpr[9], 0x1234u);
        EXPECT_GT(idle_skip_stats().skips, skips) << c.what;
        EXPECT_LT(on.iterations * 100, off.iterations) << c.what;
    }
}

TEST_F(IdleSkip, LoopsThatTouchDevicesOrChangeTwoRegistersAreNotSkipped) {
    idle_skip_set_enabled(1);
    idle_skip_reset(false);
    irq_ctl.i_mask = 1;
    cpu.cop0[COP0_SR] = 0;
    const uint64_t skips = idle_skip_stats().skips;
    for (int i = 0; i < 50; ++i) {   // reads I_STAT every iteration
        bus_read32(0x1F801070u);
        rt_charge_cycles(7);
        rt_flush_pending_cycles();
        exc_poll_at(&cpu, 0x80010100u);
    }
    for (int i = 0; i < 50; ++i) {   // two registers change
        cpu.gpr[8] += 1;
        cpu.gpr[9] += 1;
        rt_charge_cycles(7);
        rt_flush_pending_cycles();
        exc_poll_at(&cpu, 0x80010200u);
    }
    EXPECT_EQ(idle_skip_stats().skips, skips);
}

}  // namespace
