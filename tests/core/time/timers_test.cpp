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

// Counter 1 on HBlank counts the start of each line's horizontal blank:
// one a line of 3413 (NTSC) or 3406 (PAL) video cycles, the blank 2560
// video cycles into the line, with the video clock at 53.693175 MHz (NTSC)
// or 53.203425 MHz (PAL) against the CPU's 33.8688 MHz. From a frame start
// on a whole cycle, the first comes at CPU cycle 1615 (NTSC, 1614.8) or
// 1630 (PAL, 1629.6), the second a line later at 3768 (3767.7) or 3798
// (3797.9).
TEST_F(TimersTest, HBlankSourceFollowsTheVideoStandard) {
    struct Case {
        bool pal;
        uint32_t first, second;
    } const cases[] = {{false, 1615, 3768}, {true, 1630, 3798}};
    for (const Case& c : cases) {
        video_set_standard(c.pal);
        vblank_reset();
        setup(1, 0x100, 0);
        charge(c.first - 1);
        EXPECT_EQ(count(1), 0u) << c.pal;
        charge(1);
        EXPECT_EQ(count(1), 1u) << c.pal;
        charge(c.second - c.first - 1);
        EXPECT_EQ(count(1), 1u) << c.pal;
        charge(1);
        EXPECT_EQ(count(1), 2u) << c.pal;
    }
    video_set_standard(false);
}

// Sync modes of counter 0 (with HBlank) and counter 1 (with VBlank, the
// frame's first 23 NTSC lines): 0 pauses in the blank, 1 resets at its
// start, 2 resets there and counts only in it, 3 waits for one blank start
// and then runs free. The counts come from a cycle-by-cycle model of the
// beam (HBlank from cycle 1615 of the first line, VBlank over at cycle
// 49516).
TEST_F(TimersTest, SyncModesFollowTheBlanks) {
    struct Case {
        int n;
        uint32_t mode;
        uint32_t steps[3];   // cycles charged from the frame's start, count read after each
        uint32_t counts[3];
    } const cases[] = {
        {0, 0x1, {1000, 1146, 2146}, {1000, 1615, 3230}},
        {0, 0x3, {1000, 1146, 1000}, {1000, 531, 1531}},
        {0, 0x5, {1000, 1146, 1710}, {0, 531, 88}},
        {0, 0x7, {1000, 1146, 2146}, {0, 531, 2677}},
        {1, 0x1, {40000, 10000, 1000}, {0, 484, 1484}},
        {1, 0x5, {40000, 10000, 1000}, {40000, 49516, 49516}},
        {1, 0x7, {40000, 526204, 100}, {0, 0, 100}},
        {1, 0x3, {60000, 506204, 100}, {60000, 0, 100}},
    };
    for (const Case& c : cases) {
        vblank_reset();
        setup(c.n, c.mode, 0);
        for (int i = 0; i < 3; ++i) {
            charge(c.steps[i]);
            EXPECT_EQ(count(c.n), c.counts[i]) << c.n << " mode " << c.mode << " step " << i;
        }
    }
    // Counter 1 on HBlank: a frame has one a line, 263; paused in VBlank it
    // counts the 240 shown lines.
    for (uint32_t m : {0x100u, 0x101u}) {
        vblank_reset();
        setup(1, m, 0);
        charge(kNtscFrameCycles);
        EXPECT_EQ(count(1), m == 0x100 ? 263u : 240u);
    }
    // A target interrupt lands on the cycle the paused count reaches it.
    vblank_reset();
    setup(0, 0x0051, 2000);   // HBlank pause, IRQ at target, repeat
    irq_ctl.i_stat = 0;
    charge(2537);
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
    EXPECT_EQ(count(0), 7u);   // 39 * 1.5853 / 8 = 7.73
    EXPECT_EQ(count(2), 4u);
    charge(1);
    EXPECT_EQ(count(0), 7u);
    EXPECT_EQ(count(2), 5u);
    charge(1);
    EXPECT_EQ(count(0), 8u);   // 41 * 1.5853 / 8 = 8.12
}

// Counter 0 on the dot clock follows the horizontal resolution of the
// display mode: the video clock (NTSC 53.693175 MHz, 1.5853 times the
// CPU's) over 10, 8, 7, 5 or 4.
TEST_F(TimersTest, DotClockFollowsTheDisplayMode) {
    struct Case {
        uint32_t mode_bits;
        uint32_t dots;   // after 700 CPU cycles = 1109.7 video cycles
    } const cases[] = {{0x00, 110}, {0x01, 138}, {0x40, 158}, {0x02, 221}, {0x03, 277}};
    for (const Case& c : cases) {
        bus_write32(0x1F801814, 0x08000000 | c.mode_bits);
        setup(0, 0x300, 0);    // source 3 is the dot clock too
        charge(700);
        EXPECT_EQ(count(0), c.dots) << std::hex << c.mode_bits;
    }
    // An interrupt on target is scheduled for the cycle the dot count reaches it.
    bus_write32(0x1F801814, 0x08000003);
    setup(0, 0x0158, 100);     // dot clock, reset and IRQ at target, repeat
    EXPECT_EQ(timer_next_event(1u << IRQ_TIMER0), 253u);   // 100 dots * 4 / 1.5853 = 252.3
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

// Counter 2's sync modes 0 and 3 stop it where it is; 1 and 2 let it run
// free, as with sync off.
TEST_F(TimersTest, Counter2SyncModesStopOrRunFree) {
    struct Case {
        uint32_t mode;
        uint32_t count;   // after 1000 cycles from 5
    } const cases[] = {{0x0001, 5}, {0x0003, 1005}, {0x0005, 1005}, {0x0007, 5}, {0x0000, 1005}};
    for (const Case& c : cases) {
        setup(2, c.mode, 0);
        bus_write32(0x1F801120, 5);
        charge(1000);
        EXPECT_EQ(count(2), c.count) << std::hex << c.mode;
    }
}

// The clock-source field (mode bits 8-9): counter 0 takes the dot clock
// for sources 1 and 3, counter 1 HBlank for 1 and 3, counter 2 the system
// clock / 8 for 2 and 3; every other source is the system clock.
TEST_F(TimersTest, ClockSourceField) {
    bus_write32(0x1F801814, 0x08000001);   // 320 dots: 8 video cycles a dot
    struct Case {
        int n;
        uint32_t source;
        uint32_t count;   // after 4000 cycles from a frame start
    } const cases[] = {
        {0, 0, 4000}, {0, 1, 792}, {0, 2, 4000}, {0, 3, 792},    // 4000 * 1.5853 / 8 = 792.7
        {1, 0, 4000}, {1, 1, 2},   {1, 2, 4000}, {1, 3, 2},      // HBlanks at 1615 and 3768
        {2, 0, 4000}, {2, 1, 4000}, {2, 2, 500}, {2, 3, 500},
    };
    for (const Case& c : cases) {
        vblank_reset();
        setup(c.n, c.source << 8, 0);
        charge(4000);
        EXPECT_EQ(count(c.n), c.count) << c.n << " source " << c.source;
    }
    bus_write32(0x1F801814, 0x08000000);
}

// A count written past the target runs on to 0xFFFF, wraps and meets the
// target on the next round; with target 0 the count meets it only at the
// wrap, so reset-at-target gives a period of 0x10000 with both flags set.
TEST_F(TimersTest, CountWrittenPastTheTargetAndTargetZero) {
    setup(0, 0x0058, 100);   // reset and IRQ at target, repeat
    bus_write32(0x1F801100, 200);
    charge(0x10000 - 200);
    EXPECT_EQ(count(0), 0u);
    EXPECT_EQ(root_counters[0].irq_count, 0u);
    EXPECT_EQ(mode(0) & 0x1800, 0x1000u);   // 0xFFFF reached, target not yet
    charge(100);
    EXPECT_EQ(root_counters[0].irq_count, 1u);
    EXPECT_EQ(count(0), 0u);

    setup(2, 0x0058 | 0x200, 0);   // target 0, system clock / 8
    charge(8 * 0xFFFF);
    EXPECT_EQ(count(2), 0xFFFFu);
    EXPECT_EQ(root_counters[2].irq_count, 0u);
    charge(8);
    EXPECT_EQ(count(2), 0u);
    EXPECT_EQ(root_counters[2].irq_count, 1u);
    EXPECT_EQ(mode(2) & 0x1800, 0x1800u);
}

// I_STAT bits are set on a source's edge: once acknowledged, a condition
// that stays true (a one-shot counter past its target, a VBlank already
// raised) does not set the bit again. A bit pending while masked reaches
// CAUSE bit 10 as soon as I_MASK lets it through, and leaves it on its
// acknowledge.
TEST_F(TimersTest, InterruptLinesAreEdgesAndTheMaskGatesCause) {
    setup(0, 0x0010, 50);   // IRQ at target, one-shot, no reset
    charge(50);
    EXPECT_NE(irq_ctl.i_stat & (1u << IRQ_TIMER0), 0u);
    EXPECT_EQ(cpu.cop0[COP0_CAUSE] & 0x400, 0u);   // masked
    bus_write32(0x1F801074, 1u << IRQ_TIMER0);
    EXPECT_EQ(cpu.cop0[COP0_CAUSE] & 0x400, 0x400u);
    bus_write32(0x1F801070, ~(1u << IRQ_TIMER0));
    EXPECT_EQ(cpu.cop0[COP0_CAUSE] & 0x400, 0u);
    charge(0x10000);   // passes the target again: one-shot, no new edge
    EXPECT_EQ(irq_ctl.i_stat & (1u << IRQ_TIMER0), 0u);
    EXPECT_EQ(mode(0) & 0x800, 0x800u);   // the flag still records the hit

    charge(vblank_cycles_until_next());
    EXPECT_EQ(irq_ctl.i_stat & 1, 1u);
    bus_write32(0x1F801070, ~1u);
    charge(1000);
    EXPECT_EQ(irq_ctl.i_stat & 1, 0u);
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
    bus_write32(0x1F801814, 0x08000000);   // 256 dots: 10 video cycles of 451584 units
    setup(0, 0x0158, 100);
    setup(2, 0x0058, 5);
    charge(12);
    // The beam's part of a cycle rides along: the HBlank timing depends on it.
    video_set_frame_residue(654321);
    TimersSnapshot snap{};
    timers_state_save(&snap);
    charge(50);
    video_set_frame_residue(0);
    ASSERT_TRUE(timers_state_restore(&snap));
    EXPECT_EQ(root_counters[0].count, snap.counts[0]);
    EXPECT_EQ(root_counters[0].prescale_rest, 12u * 715909u % (10u * 451584u));
    EXPECT_EQ(video_timing.frame_residue, 654321u);
    uint32_t c0 = root_counters[2].count;
    charge(1);
    c0 = root_counters[2].count;
    TimersSnapshot bad_rest = snap;
    bad_rest.rests[0] = 10 * 451584;   // a dot-clock rest is always below the longest dot
    TimersSnapshot bad_residue = snap;
    bad_residue.modes[1] |= 0xFFFu << 20;   // more than a cycle
    for (const TimersSnapshot* bad : {&bad_rest, &bad_residue}) {
        EXPECT_FALSE(timers_state_restore(bad));
        EXPECT_EQ(root_counters[2].count, c0);
        EXPECT_EQ(video_timing.frame_residue, 654321u);
    }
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

// VBlank comes every 263 (NTSC) or 314 (PAL) lines of 3413 or 3406 video
// cycles, the video clock at 53.693175 or 53.203425 MHz: 566203.78 or
// 680823.46 CPU cycles, each VBlank on the first whole cycle at or past its
// time. Interlaced fields alternate 263/262 or 313/312 lines. Counter 1 on
// HBlank counts each frame's lines.
TEST_F(TimersTest, VBlankFollowsTheLinesOfEachFrame) {
    struct Case {
        uint32_t display_mode;   // GP1(08)
        uint32_t vblank_at[2];   // CPU cycles from the frame start to the first two VBlanks
        uint32_t lines[2];
    } const cases[] = {
        {0x08000000, {566204, 1132408}, {263, 263}},   // NTSC
        {0x08000008, {680824, 1361647}, {314, 314}},   // PAL
        {0x08000024, {566204, 1130255}, {263, 262}},   // NTSC interlaced
        {0x0800002C, {678656, 1355143}, {313, 312}},   // PAL interlaced
    };
    // GP1(00): the GPU from its reset, its field even (an earlier VBlank may
    // have turned it).
    bus_write32(0x1F801814, 0);
    for (const Case& c : cases) {
        bus_write32(0x1F801814, c.display_mode);
        sched_reset();
        vblank_reset();
        setup(1, 0x100, 0);
        uint32_t at = 0, hblanks = 0;
        for (int f = 0; f < 2; ++f) {
            irq_ctl.i_stat = 0;
            charge(c.vblank_at[f] - 1 - at);
            EXPECT_EQ(irq_ctl.i_stat & 1, 0u) << std::hex << c.display_mode << " frame " << f;
            charge(1);
            EXPECT_EQ(irq_ctl.i_stat & 1, 1u) << std::hex << c.display_mode << " frame " << f;
            hblanks += c.lines[f];
            EXPECT_EQ(count(1), hblanks) << std::hex << c.display_mode << " frame " << f;
            at = c.vblank_at[f];
        }
    }
    // A state load sets the standard again once the GPU's field is back: the
    // frame under way takes its lines from that field.
    bus_write32(0x1F801814, 0x08000024);
    vblank_reset();
    charge(vblank_cycles_until_next());
    EXPECT_EQ(video_timing.frame_lines, 262u);
    video_timing.frame_lines = 263;   // as an earlier section of the load left it
    EXPECT_EQ(video_set_standard(false), 0);
    EXPECT_EQ(video_timing.frame_lines, 262u);
    EXPECT_EQ(vblank_cycles_until_next(), 1130255u - 566204u);

    // The parts of a cycle carry from frame to frame: the hundredth NTSC
    // VBlank is at 100 * 566203.78 CPU cycles, rounded up.
    bus_write32(0x1F801814, 0x08000000);
    sched_reset();
    vblank_reset();
    const uint64_t raised = video_timing.cycle_paced_raise;
    for (int i = 0; i < 100; ++i) charge(vblank_cycles_until_next());
    EXPECT_EQ(sched_current_cycle(), 56620378u);
    EXPECT_EQ(video_timing.cycle_paced_raise, raised + 100);
    EXPECT_EQ(vblank_get_phase(), 0);
    EXPECT_EQ(video_set_standard(false), 0);
    uint32_t changes = video_standard_changes();
    EXPECT_EQ(video_set_standard(true), 1);
    EXPECT_EQ(video_standard_changes(), changes + 1);
    EXPECT_EQ(video_is_pal(), 1);
    EXPECT_EQ(video_set_standard(false), 1);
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
