// Root counters, interrupt raising, VBlank and video timing.
#include <cstdlib>
#include <ostream>

#include "core/cpu/runtime.h"
#include "tests/core/core_fixture.h"

namespace {

class TimersTest : public CoreTest {
protected:
    void charge(uint32_t n) {
        rt_charge_cycles(n);
        sched_sync();
    }
    uint32_t count(int n) { return bus_read16(0x1F801100 + 16 * n); }
    uint32_t mode(int n) { return bus_read32(0x1F801104 + 16 * n); }
    void setup(int n, uint32_t m, uint32_t target) {
        bus_write32(0x1F801108 + 16 * n, target);
        bus_write32(0x1F801104 + 16 * n, m);
    }
};

TEST_F(TimersTest, ResetAndModeWrite) {
    for (int n = 0; n < 3; ++n) {
        uint32_t c, t, m;
        uint64_t irqs;
        timers_get(n, &c, &t, &m, &irqs);
        EXPECT_EQ(c | t | m | irqs, 0u);
    }
    bus_write32(0x1F801100, 0x1234);
    EXPECT_EQ(count(0), 0x1234u);
    bus_write32(0x1F801104, 0xFFFF);
    EXPECT_EQ(root_counters[0].mode, 0x7FFu);   // bits 0-9 kept, bit 10 set
    EXPECT_EQ(count(0), 0u);
    EXPECT_EQ(bus_read32(0x1F80110C), 0u);      // +12 reads 0
}

TEST_F(TimersTest, TargetResetRaisesAndModeReadClearsTheFlag) {
    setup(0, 0x0058, 100);
    charge(99);
    EXPECT_EQ(irq_ctl.i_stat & (1u << IRQ_TIMER0), 0u);
    charge(1);
    EXPECT_NE(irq_ctl.i_stat & (1u << IRQ_TIMER0), 0u);
    EXPECT_EQ(count(0), 0u);
    EXPECT_NE(mode(0) & 0x800, 0u);
    EXPECT_EQ(mode(0) & 0x800, 0u);   // the read cleared it
    EXPECT_NE(root_counters[0].mode & 0x400, 0u);   // pulse mode: line back at no-request
}

TEST_F(TimersTest, Counter2HoldsZeroAfterATargetReset) {
    setup(2, 0x0058, 100);
    charge(100);
    EXPECT_EQ(count(2), 100u);
    const uint32_t next[] = {0, 0, 1, 2};
    for (uint32_t v : next) {
        charge(1);
        EXPECT_EQ(count(2), v);
    }
    EXPECT_EQ(root_counters[2].irq_count, 1u);
    charge(98);   // period 102 ticks
    EXPECT_EQ(root_counters[2].irq_count, 2u);
}

// Counter 1 on HBlank counts the start of each line's horizontal blank,
// one a line of the current standard (NTSC 2146 cycles, the blank from
// cycle 1610; PAL 2157, from 1622).
TEST_F(TimersTest, HBlankSourceFollowsTheVideoStandard) {
    struct Case {
        bool pal;
        uint32_t start, line;
    } const cases[] = {{false, 1610, 2146}, {true, 1622, 2157}};
    for (const Case& c : cases) {
        video_set_standard(c.pal);
        vblank_set_phase(0);
        setup(1, 0x100, 0);
        charge(c.start - 1);
        EXPECT_EQ(count(1), 0u) << c.pal;
        charge(1);
        EXPECT_EQ(count(1), 1u) << c.pal;
        charge(c.line - 1);
        EXPECT_EQ(count(1), 1u) << c.pal;
        charge(1);
        EXPECT_EQ(count(1), 2u) << c.pal;
    }
    video_set_standard(false);
}

// Sync modes of counter 0 (with HBlank) and counter 1 (with VBlank, the
// frame's first 23 NTSC lines): 0 pauses in the blank, 1 resets at its
// start, 2 resets there and counts only in it, 3 waits for one blank start
// and then runs free.
TEST_F(TimersTest, SyncModesFollowTheBlanks) {
    struct Case {
        int n;
        uint32_t mode;
        uint32_t steps[3];   // cycles charged from the frame's start, count read after each
        uint32_t counts[3];
    } const cases[] = {
        {0, 0x1, {1000, 1146, 2146}, {1000, 1610, 3220}},
        {0, 0x3, {1000, 1146, 1000}, {1000, 536, 1536}},
        {0, 0x5, {1000, 1146, 1710}, {0, 536, 100}},
        {0, 0x7, {1000, 1146, 2146}, {0, 536, 2682}},
        {1, 0x1, {40000, 10000, 1000}, {0, 642, 1642}},
        {1, 0x5, {40000, 10000, 1000}, {40000, 49358, 49358}},
        {1, 0x7, {40000, 524480, 100}, {0, 0, 100}},
        {1, 0x3, {60000, 504480, 100}, {60000, 0, 100}},
    };
    for (const Case& c : cases) {
        vblank_set_phase(0);
        setup(c.n, c.mode, 0);
        for (int i = 0; i < 3; ++i) {
            charge(c.steps[i]);
            EXPECT_EQ(count(c.n), c.counts[i]) << c.n << " mode " << c.mode << " step " << i;
        }
    }
    // Counter 1 on HBlank, paused in VBlank: a frame counts the 240 shown lines.
    vblank_set_phase(0);
    setup(1, 0x101, 0);
    charge(564480);
    EXPECT_EQ(count(1), 240u);
    // A target interrupt lands on the cycle the paused count reaches it.
    vblank_set_phase(0);
    setup(0, 0x0051, 2000);   // HBlank pause, IRQ at target, repeat
    irq_ctl.i_stat = 0;
    charge(2535);
    EXPECT_EQ(irq_ctl.i_stat & (1u << IRQ_TIMER0), 0u);
    charge(1);
    EXPECT_NE(irq_ctl.i_stat & (1u << IRQ_TIMER0), 0u);
}

// Translated code charges a block's cycles at its start (a load counting a
// RAM read); a counter read by the block's fourth instruction still sees
// the time of that instruction (plus the port's wait, the RAM read given
// back), and the block's end commits the rest.
TEST_F(TimersTest, ACounterReadInsideABlockSeesItsInstruction) {
    setup(0, 0, 0);
    guest_clock.pending_hold = 1;   // inside a translated body
    rt_charge_block(3 + 4 + 3);
    EXPECT_EQ(rt_read16(&cpu, 0xBF801100, 3), 4u + 1u);
    rt_flush_pending_cycles();
    guest_clock.pending_hold = 0;
    EXPECT_EQ(count(0), 8u);
}

// A store to a device inside a block happens at its own instruction's time
// too: the counter written by the fourth of ten instructions has counted
// the six after it when the block ends.
TEST_F(TimersTest, ACounterWriteInsideABlockSeesItsInstruction) {
    setup(0, 0, 0);
    guest_clock.pending_hold = 1;
    rt_charge_block(10);
    rt_write16(&cpu, 0xBF801100, 0, 6);
    rt_flush_pending_cycles();
    guest_clock.pending_hold = 0;
    EXPECT_EQ(count(0), 6u);
}

TEST_F(TimersTest, Dividers) {
    bus_write32(0x1F801814, 0x08000001);   // 320 dots: 8 video cycles a dot
    setup(0, 0x100, 0);
    setup(2, 0x200, 0);        // system clock / 8
    charge(39);
    EXPECT_EQ(count(0), 7u);   // 39 * 11/7 / 8 = 7.66
    EXPECT_EQ(count(2), 4u);
    charge(1);
    EXPECT_EQ(count(0), 7u);
    EXPECT_EQ(count(2), 5u);
    charge(1);
    EXPECT_EQ(count(0), 8u);   // 41 * 11/7 / 8 = 8.05
}

// Counter 0 on the dot clock follows the horizontal resolution of the
// display mode: the video clock (11/7 of the CPU's) over 10, 8, 7, 5 or 4.
TEST_F(TimersTest, DotClockFollowsTheDisplayMode) {
    struct Case {
        uint32_t mode_bits;
        uint32_t dots;   // after 700 CPU cycles = 1100 video cycles
    } const cases[] = {{0x00, 110}, {0x01, 137}, {0x40, 157}, {0x02, 220}, {0x03, 275}};
    for (const Case& c : cases) {
        bus_write32(0x1F801814, 0x08000000 | c.mode_bits);
        setup(0, 0x300, 0);    // source 3 is the dot clock too
        charge(700);
        EXPECT_EQ(count(0), c.dots) << std::hex << c.mode_bits;
    }
    // An interrupt on target is scheduled for the cycle the dot count reaches it.
    bus_write32(0x1F801814, 0x08000003);
    setup(0, 0x0158, 100);     // dot clock, reset and IRQ at target, repeat
    EXPECT_EQ(timer_next_event(1u << IRQ_TIMER0), 255u);   // 100 dots * 28/11 = 254.5
}

TEST_F(TimersTest, OneShotRaisesOnceUntilRearmed) {
    setup(0, 0x0018, 10);   // reset at target, IRQ at target, no repeat
    for (int i = 0; i < 5; ++i) charge(10);
    EXPECT_EQ(root_counters[0].irq_count, 1u);
    setup(0, 0x0018, 10);
    charge(10);
    EXPECT_EQ(root_counters[0].irq_count, 2u);
}

TEST_F(TimersTest, ToggleModeRaisesEverySecondHit) {
    setup(0, 0x00D8, 10);   // repeat + toggle
    bus_write32(0x1F801070, 0);
    charge(10);
    EXPECT_NE(irq_ctl.i_stat & (1u << IRQ_TIMER0), 0u);
    EXPECT_EQ(root_counters[0].mode & 0x400, 0u);
    bus_write32(0x1F801070, 0);
    charge(10);
    EXPECT_EQ(irq_ctl.i_stat & (1u << IRQ_TIMER0), 0u);
    EXPECT_NE(root_counters[0].mode & 0x400, 0u);
    charge(10);
    EXPECT_NE(irq_ctl.i_stat & (1u << IRQ_TIMER0), 0u);
}

TEST_F(TimersTest, Counter2StopsInSyncModesZeroAndThree) {
    setup(2, 0x0007, 0);   // sync enable, mode 3
    charge(1000);
    EXPECT_EQ(count(2), 0u);
    setup(2, 0x0001, 0);   // mode 0
    charge(1000);
    EXPECT_EQ(count(2), 0u);
    setup(2, 0x0003, 0);   // mode 1 counts
    charge(1000);
    EXPECT_EQ(count(2), 1000u);
}

TEST_F(TimersTest, WrapRaisesAtFFFF) {
    setup(0, 0x0060, 0);   // IRQ at 0xFFFF, repeat
    bus_write32(0x1F801100, 0xFFF0);
    charge(0xF);
    EXPECT_EQ(root_counters[0].irq_count, 0u);
    charge(1);
    EXPECT_EQ(root_counters[0].irq_count, 1u);
    EXPECT_EQ(count(0), 0u);
    EXPECT_NE(mode(0) & 0x1000, 0u);
}

// The next-event answer must land exactly on the cycle of the interrupt.
struct NextCase {
    int counter;
    uint32_t mode;
    uint32_t target;
    uint32_t start;
};
void PrintTo(const NextCase& c, std::ostream* os) {
    *os << "counter" << c.counter << "_mode" << std::hex << c.mode << "_target" << c.target << "_from" << c.start;
}
class TimerNextEventTest : public TimersTest, public ::testing::WithParamInterface<NextCase> {};

TEST_P(TimerNextEventTest, IsTheDistanceToTheInterrupt) {
    const NextCase& c = GetParam();
    setup(c.counter, c.mode, c.target);
    bus_write32(0x1F801100 + 16 * c.counter, c.start);
    charge(3);   // leave a prescaler rest behind
    uint32_t d = timer_next_event(0xFFFFFFFFu);
    ASSERT_NE(d, 0xFFFFFFFFu);
    ASSERT_GE(d, 1u);
    EXPECT_EQ(timer_next_event(~(1u << (IRQ_TIMER0 + c.counter))), 0xFFFFFFFFu);
    uint64_t before = root_counters[c.counter].irq_count;
    charge(d - 1);
    EXPECT_EQ(root_counters[c.counter].irq_count, before);
    charge(1);
    EXPECT_EQ(root_counters[c.counter].irq_count, before + 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, TimerNextEventTest,
                         ::testing::Values(NextCase{0, 0x0058, 100, 0}, NextCase{0, 0x0158, 100, 0},
                                           NextCase{1, 0x0058, 7, 0}, NextCase{1, 0x0158, 2, 0},
                                           NextCase{2, 0x0258, 30, 0}, NextCase{2, 0x0058, 30, 0},
                                           NextCase{0, 0x0060, 0, 0xFF00}, NextCase{2, 0x0278, 0x8000, 0xFFF0},
                                           NextCase{0, 0x0070, 0x10, 0xFFF0}));

TEST_F(TimersTest, SnapshotRoundTripAndChecks) {
    bus_write32(0x1F801814, 0x08000000);   // 256 dots: 70 elevenths of a cycle a dot
    setup(0, 0x0158, 100);
    setup(2, 0x0058, 5);
    charge(12);
    TimersSnapshot snap{};
    timers_state_save(&snap);
    charge(50);
    ASSERT_TRUE(timers_state_restore(&snap));
    EXPECT_EQ(root_counters[0].count, snap.counts[0]);
    EXPECT_EQ(root_counters[0].prescale_rest, 132u % 70);
    TimersSnapshot bad = snap;
    bad.rests[0] = 70;   // a dot-clock rest is always below the longest dot
    uint32_t c0 = root_counters[2].count;
    charge(1);
    c0 = root_counters[2].count;
    EXPECT_FALSE(timers_state_restore(&bad));
    EXPECT_EQ(root_counters[2].count, c0);
}

TEST_F(TimersTest, IrqRaiseKeepsIp2InStep) {
    cpu.cop0[COP0_CAUSE] = 0x30;
    irq_raise(IRQ_CDROM);
    EXPECT_EQ(cpu.cop0[COP0_CAUSE], 0x30u);
    irq_ctl.i_mask = 1u << IRQ_CDROM;
    irq_update_ip2();
    EXPECT_EQ(cpu.cop0[COP0_CAUSE], 0x430u);
    irq_set_cause_pointer(nullptr);
    irq_raise(IRQ_DMA);   // no record installed: still raised
    EXPECT_NE(irq_ctl.i_stat & 8, 0u);
}

TEST_F(TimersTest, VBlankAtTheNtscAndPalFramePeriods) {
    struct Case {
        bool pal;
        uint32_t period;
    };
    for (Case c : {Case{false, 564480}, Case{true, 677376}}) {
        sched_reset();
        vblank_reset();
        irq_ctl.i_stat = 0;
        video_set_standard(c.pal);
        EXPECT_EQ(vblank_cycles_until_next(), c.period);
        uint64_t raised = video_timing.cycle_paced_raise;
        for (uint32_t left = c.period - 1; left > 0;) {
            uint32_t step = left > 10000 ? 10000 : left;
            charge(step);
            left -= step;
        }
        EXPECT_EQ(irq_ctl.i_stat & 1, 0u) << c.pal;
        charge(1);
        EXPECT_EQ(irq_ctl.i_stat & 1, 1u) << c.pal;
        EXPECT_EQ(video_timing.cycle_paced_raise, raised + 1);
        EXPECT_EQ(vblank_get_phase(), 0);
    }
    EXPECT_EQ(video_set_standard(true), 0);
    uint32_t changes = video_standard_changes();
    EXPECT_EQ(video_set_standard(false), 1);
    EXPECT_EQ(video_standard_changes(), changes + 1);
    EXPECT_EQ(video_is_pal(), 0);
}

TEST_F(TimersTest, NoVBlankInsideAnExceptionHandler) {
    vblank_set_phase(kNtscFrameCycles - 1);
    exc_set_in_handler(true);
    charge(10);
    EXPECT_EQ(irq_ctl.i_stat & 1, 0u);
    exc_set_in_handler(false);
    vblank_process();
    EXPECT_EQ(irq_ctl.i_stat & 1, 1u);
    EXPECT_EQ(vblank_get_phase(), 9);
}

TEST_F(TimersTest, SpuSampleEventSwitch) {
    audio_set_tick_hook([] {});
    struct Case {
        const char* value;
        bool disabled;
    };
    for (Case c : {Case{"0", true}, Case{"00", false}, Case{"1", false}}) {
        setenv("PSX_SPU_SAMPLE_EVENTS", c.value, 1);
        spu_sample_events_reread_env();
        SpuSampleStats before = spu_sample_stats();
        spu_sample_tick();
        SpuSampleStats after = spu_sample_stats();
        EXPECT_EQ(after.disabled - before.disabled, c.disabled ? 1u : 0u) << c.value;
    }
    unsetenv("PSX_SPU_SAMPLE_EVENTS");
    spu_sample_events_reread_env();
    audio_set_tick_hook(nullptr);
    EXPECT_EQ(spu_sample_next_event(), 0xFFFFFFFFu);
}

}  // namespace
