// The guest clock, its scale and its deadlines, and the inline charge and
// load helpers of translated code.
#include <cstdlib>
#include <vector>

#include "core/cpu/runtime.h"
#include "modules/translated_code.h"
#include "tests/core/core_fixture.h"

namespace {

using ClockTest = CoreTest;

TEST_F(ClockTest, DivisorThreeCarriesTheFraction) {
    sched_set_cycle_divisor(3);
    EXPECT_EQ(guest_clock.ratio, 0x5555u);
    uint64_t c0 = sched_cycle_counter;
    for (int i = 0; i < 3; ++i) {
        rt_charge_cycles(1);
        EXPECT_EQ(sched_cycle_counter, c0);
    }
    EXPECT_EQ(guest_clock.fraction, 0xFFFFu);
    rt_charge_cycles(1);
    EXPECT_EQ(sched_cycle_counter, c0 + 1);
}

TEST_F(ClockTest, HalfSpeedChargesZeroOneZero) {
    sched_set_cycle_divisor(2);
    EXPECT_EQ(guest_clock.ratio, 0x8000u);
    uint64_t c = sched_cycle_counter;
    const uint64_t expect[] = {0, 1, 0};
    for (uint64_t e : expect) {
        rt_charge_cycles(1);
        EXPECT_EQ(sched_cycle_counter - c, e);
        c = sched_cycle_counter;
    }
}

TEST_F(ClockTest, DivisorIsClampedAndRatioFollowsIt) {
    struct Case {
        uint32_t set, divisor, ratio;
    };
    const Case cases[] = {{0, 1, 0x10000}, {1, 1, 0x10000}, {4, 4, 0x4000}, {64, 64, 0x400}, {100, 64, 0x400}};
    for (const Case& c : cases) {
        sched_set_cycle_divisor(c.set);
        EXPECT_EQ(sched_get_cycle_divisor(), c.divisor) << c.set;
        EXPECT_EQ(sched_get_effective_divisor(), c.divisor) << c.set;
        EXPECT_EQ(guest_clock.ratio, c.ratio) << c.set;
    }
    sched_set_cycle_divisor(1);
}

TEST_F(ClockTest, GateAndConditionsForceFullCycles) {
    sched_set_cycle_divisor(8);
    sched_set_scale_gated(true);
    EXPECT_EQ(sched_get_effective_divisor(), 1u);   // gate closed
    sched_mod_set_scale_gate(true);
    EXPECT_EQ(sched_get_effective_divisor(), 8u);

    sched_set_scale_read_callback([](uint32_t phys, uint32_t size) -> uint32_t {
        uint32_t v = 0;
        bus_peek32(phys & ~3u, &v);
        return size == 4 ? v : v & ((1u << (8 * size)) - 1);
    });
    ASSERT_EQ(sched_add_scale_condition(0x80001000, 4, 0xFF, 0x42), 1);
    EXPECT_EQ(sched_get_effective_divisor(), 1u);   // until a VBlank finds it met
    sched_eval_scale_conditions();
    EXPECT_EQ(sched_get_effective_divisor(), 1u);
    bus_write32(0x80001000, 0x1242);
    sched_eval_scale_conditions();
    EXPECT_EQ(sched_get_effective_divisor(), 8u);
    uint64_t c = sched_cycle_counter;
    rt_charge_cycles(16);
    EXPECT_EQ(sched_cycle_counter - c, 2u);

    sched_clear_scale_conditions();
    sched_set_scale_gated(false);
    sched_set_cycle_divisor(1);
}

TEST_F(ClockTest, ScaleConditionRefusals) {
    sched_clear_scale_conditions();
    EXPECT_EQ(sched_add_scale_condition(0x80001000, 3, 1, 1), 0);
    EXPECT_EQ(sched_add_scale_condition(0x80001002, 4, 1, 1), 0);   // misaligned
    EXPECT_EQ(sched_add_scale_condition(0x9F800000, 4, 1, 1), 0);   // outside the first 8 MiB
    EXPECT_EQ(sched_add_scale_condition(0x80001001, 1, 0xFFFF, 0x1FF), 1);
    EXPECT_EQ(guest_clock.conditions[0].mask, 0xFFu);
    EXPECT_EQ(guest_clock.conditions[0].expected, 0xFFu);
    for (int i = 1; i < 8; ++i) EXPECT_EQ(sched_add_scale_condition(0x80001000 + 4 * i, 4, 1, 1), 1);
    EXPECT_EQ(sched_add_scale_condition(0x80002000, 4, 1, 1), 0);   // a ninth
    sched_clear_scale_conditions();
}

TEST_F(ClockTest, DeadlineIsCappedAndEventsLandInTheirOwnStep) {
    sched_sync();
    EXPECT_EQ(guest_clock.deadline, sched_cycle_counter + 16384);

    // Counter 0 raises every 5 cycles: 20 cycles of catch-up cross 4 events.
    bus_write32(0x1F801108, 5);
    bus_write32(0x1F801104, 0x0058);
    sched_compute_deadline();
    EXPECT_EQ(guest_clock.deadline, sched_cycle_counter + 5);
    sched_cycle_counter += 20;
    sched_run_due_events();
    EXPECT_EQ(root_counters[0].irq_count, 4u);
    EXPECT_EQ(root_counters[0].count, 0u);
    EXPECT_EQ(guest_clock.sync_point, sched_cycle_counter);
    EXPECT_EQ(guest_clock.deadline, sched_cycle_counter + 5);
}

TEST_F(ClockTest, ChargesFromInsideTheRunnerOnlyMoveTheCounter) {
    guest_clock.in_run = true;
    guest_clock.deadline = 1;
    uint64_t sync = guest_clock.sync_point;
    rt_charge_cycles(10);
    EXPECT_EQ(sched_cycle_counter, 10u);
    EXPECT_EQ(guest_clock.sync_point, sync);
    guest_clock.in_run = false;
}

TEST_F(ClockTest, ConservativeModeStepsSingleCycles) {
    sched_set_conservative(true);
    int32_t phase = vblank_get_phase();
    rt_charge_cycles(3);
    EXPECT_EQ(sched_cycle_counter, 3u);
    EXPECT_EQ(vblank_get_phase(), phase + 3);
    EXPECT_EQ(guest_clock.deadline, 0u);
    EXPECT_EQ(guest_clock.sync_point, 3u);
    sched_set_conservative(false);
}

TEST_F(ClockTest, JournalReplayFreezesTheClockUnlessOverridden) {
    journal_begin_replay();
    rt_charge_cycles(7);
    rt_charge_instruction();
    EXPECT_EQ(sched_cycle_counter, 0u);
    EXPECT_EQ(sched_begin_cycle_override(1000), 1);
    EXPECT_EQ(sched_begin_cycle_override(2000), 0);
    rt_charge_cycles(5);
    EXPECT_EQ(sched_end_cycle_override(), 1005u);
    EXPECT_EQ(sched_cycle_counter, 0u);
    journal_end_replay();
    EXPECT_EQ(sched_begin_cycle_override(1000), 0);   // only during replay
}

// The block end of translated code settles an idle poll inline only while
// the clock takes plain cycles: switched to conservative accounting or to
// journal replay between two blocks, it takes the long way at once.
TEST_F(ClockTest, BlockEndTakesTheLongWayWhileTheClockIsNotPlain) {
    const int saved_setting = idle_skip_setting;
    idle_skip_setting = 0;
    idle_skip_note_setting();
    sched_sync();   // deadline 16384 ahead
    guest_clock.pending_hold = 1;
    const auto block = [&] {
        guest_clock.pending += 5;
        tc_block_end(&cpu, 0x80010000u);
    };
    uint64_t quiet = exc_poll_words.quiet_idle_polls;
    block();
    EXPECT_EQ(exc_poll_words.quiet_idle_polls, quiet + 1);
    EXPECT_EQ(sched_cycle_counter, 5u);

    sched_set_conservative(true);   // every commit steps the devices
    quiet = exc_poll_words.quiet_idle_polls;
    block();
    EXPECT_EQ(exc_poll_words.quiet_idle_polls, quiet);
    EXPECT_EQ(sched_cycle_counter, 10u);
    EXPECT_EQ(guest_clock.sync_point, 10u);
    sched_set_conservative(false);

    sched_sync();
    ASSERT_EQ(journal_begin_replay(), 1);   // the clock stands still
    block();
    EXPECT_EQ(exc_poll_words.quiet_idle_polls, quiet);
    EXPECT_EQ(sched_cycle_counter, 10u);
    journal_end_replay();

    block();
    EXPECT_EQ(exc_poll_words.quiet_idle_polls, quiet + 1);
    EXPECT_EQ(sched_cycle_counter, 15u);
    guest_clock.pending_hold = 0;
    idle_skip_setting = saved_setting;
    idle_skip_note_setting();
}

TEST_F(ClockTest, PendingCyclesAreFoldedIntoTheNextCharge) {
    guest_clock.pending = 5;
    rt_charge_cycles(0);
    EXPECT_EQ(sched_cycle_counter, 5u);
    EXPECT_EQ(guest_clock.pending, 0u);

    // A 32-bit overflow of pending plus the charge loses nothing.
    guest_clock.pending = 0xFFFFFFF0u;
    sched_commit(0x20);
    EXPECT_EQ(sched_cycle_counter, uint64_t{5} + 0xFFFFFFF0u + 0x20u);
}

TEST_F(ClockTest, InstructionChargesBatchUpToTheDeadline) {
    sched_sync();   // deadline 16384 ahead
    rt_charge_instruction();
    EXPECT_EQ(guest_clock.pending, 1u);
    EXPECT_EQ(guest_clock.pending_limit, 64u);
    EXPECT_EQ(sched_current_cycle(), 1u);
    for (int i = 0; i < 62; ++i) rt_charge_instruction();
    EXPECT_EQ(sched_cycle_counter, 0u);
    rt_charge_instruction();   // the 64th commits the batch
    EXPECT_EQ(sched_cycle_counter, 64u);
    EXPECT_EQ(guest_clock.pending, 0u);

    // Near the deadline the batch shrinks to the distance left.
    sched_cycle_counter = guest_clock.deadline - 3;
    rt_charge_instruction();
    EXPECT_EQ(guest_clock.pending_limit, 3u);
}

TEST_F(ClockTest, InsideATranslatedBodyOnlyPendingGrows) {
    guest_clock.pending_hold = 1;
    for (int i = 0; i < 200; ++i) rt_charge_instruction();
    EXPECT_EQ(sched_cycle_counter, 0u);
    EXPECT_EQ(guest_clock.pending, 200u);
    rt_flush_pending_cycles();
    EXPECT_EQ(sched_cycle_counter, 200u);
    EXPECT_EQ(guest_clock.pending, 0u);
    guest_clock.pending_hold = 0;
}

TEST_F(ClockTest, BatchProfileCollectsScaledCycles) {
    sched_set_cycle_divisor(2);
    sched_set_batch_profile(true);
    sched_sync();
    for (int i = 0; i < 10; ++i) rt_charge_instruction();
    EXPECT_EQ(sched_cycle_counter, 0u);
    EXPECT_EQ(guest_clock.pending, 5u);
    rt_flush_pending_cycles();
    EXPECT_EQ(sched_cycle_counter, 5u);
    sched_set_batch_profile(false);
    sched_set_cycle_divisor(1);
}

TEST_F(ClockTest, PeriodicSampler) {
    static uint64_t calls, last_now, last_k;
    calls = 0;
    sched_set_sampler(100, [](uint64_t now, uint32_t k, uint32_t tag) {
        ++calls;
        last_now = now;
        last_k = k;
        EXPECT_EQ(tag, 0xFFFFFFFFu);
    });
    sched_run_due_events();   // arms next_sample = 100
    EXPECT_EQ(calls, 0u);
    EXPECT_EQ(guest_clock.deadline, 100u);
    rt_charge_cycles(100);
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(last_k, 1u);
    rt_charge_cycles(350);
    EXPECT_EQ(calls, 2u);
    EXPECT_EQ(last_now, 450u);
    EXPECT_EQ(last_k, 3u);
    sched_set_sampler(0, nullptr);
}

// A sampler that looks only at the CPU is called at the same times, with
// the same intervals, as one that sees the devices; in a stretch where the
// CPU only polls I_STAT (settled) its samples step no device, and the
// devices, stepped at their own events, end where they would. A device
// access between samples ends the stretch: the next sample is a full run.
TEST_F(ClockTest, ACpuOnlySamplerStepsNoDeviceBetweenDeviceEvents) {
    struct Sample {
        uint64_t now, k;
        bool operator==(const Sample&) const = default;
    };
    static std::vector<Sample> seen;
    const SampleCallback record = [](uint64_t now, uint32_t k, uint32_t) { seen.push_back({now, k}); };
    std::vector<Sample> samples[2];
    uint64_t runs[2] = {};
    int32_t phase[2] = {};
    for (const bool cpu_only : {false, true}) {
        sched_reset();
        vblank_reset();
        seen.clear();
        (cpu_only ? sched_set_cpu_sampler : sched_set_sampler)(100, record);
        sched_run_due_events();   // arms the first sample
        sched_set_probe_counting(true);
        const uint64_t before = guest_clock.probe_runs;
        for (int i = 0; i < 3000; ++i) {
            bus_read32(0x1F801070);   // a wait loop's poll: settles the stretch
            rt_charge_cycles(7);
            if (i == 1500) bus_read32(0x1F801814);   // GPUSTAT: a full sync
        }
        runs[cpu_only] = guest_clock.probe_runs - before;
        sched_set_probe_counting(false);
        sched_sync();
        samples[cpu_only] = seen;
        phase[cpu_only] = vblank_get_phase();
        sched_set_sampler(0, nullptr);
    }
    ASSERT_EQ(samples[0].size(), 3000u * 7 / 100);
    EXPECT_EQ(samples[0], samples[1]);
    EXPECT_EQ(phase[0], phase[1]);
    EXPECT_GE(runs[0], samples[0].size());
    EXPECT_LT(runs[1], 5u);
}

TEST_F(ClockTest, BudgetedRunCallsTheWatchdogOnceAndRestores) {
    static int fired;
    fired = 0;
    rt_charge_cycles(1000);
    TimingRecord rec{};
    ASSERT_EQ(sched_save_timing(&rec, 20000, [] { ++fired; }), 1);
    EXPECT_EQ(sched_save_timing(&rec, 1, nullptr), 0);
    EXPECT_TRUE(sched_timing_saved);
    int32_t phase = vblank_get_phase();
    for (int i = 0; i < 10; ++i) rt_charge_cycles(5000);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(vblank_get_phase(), phase);   // devices stay frozen
    sched_load_timing(&rec);
    EXPECT_EQ(sched_cycle_counter, 1000u);
    EXPECT_FALSE(sched_timing_saved);
    EXPECT_FALSE(guest_clock.budget_active);
}

TEST_F(ClockTest, StopModeBudget) {
    TimingRecord rec{};
    ASSERT_EQ(sched_begin_budget_stop(&rec, 100), 1);
    rt_charge_cycles(50);
    EXPECT_EQ(sched_budget_used(), 50u);
    EXPECT_EQ(sched_end_budget_stop(&rec), 1);
    EXPECT_EQ(sched_cycle_counter, 0u);   // within budget: back to the start

    ASSERT_EQ(sched_begin_budget_stop(&rec, 100), 1);
    for (int i = 0; i < 5; ++i) rt_charge_cycles(5000);
    EXPECT_EQ(guest_clock.budget_exhausted, 1);
    EXPECT_EQ(sched_end_budget_stop(&rec), 0);
    EXPECT_EQ(sched_cycle_counter, 25000u);
    EXPECT_EQ(sched_end_budget_stop(nullptr), 0);
}

TEST_F(ClockTest, ScaleRecordRestoresTheFractionOnlyWhenScaled) {
    sched_set_cycle_divisor(3);
    rt_charge_cycles(1);
    ScaleRecord rec{};
    sched_scale_snapshot(&rec);
    EXPECT_EQ(rec.fraction, 0x5555u);
    guest_clock.fraction = 0;
    sched_scale_restore(&rec);
    EXPECT_EQ(guest_clock.fraction, 0x5555u);
    sched_set_cycle_divisor(1);
    sched_scale_restore(&rec);
    EXPECT_EQ(guest_clock.fraction, 0u);
}

TEST_F(ClockTest, ResyncResetsCpuTimingUnlessKept) {
    rt_charge_cycles(500);
    guest_clock.pending = 3;
    cpu.hilo_ready_cycle = 9999;
    cpu.load_countdown[5] = 4;
    cpu.overlap_reg = 5;
    sched_keep_cpu_timing_once();
    sched_resync(&cpu);
    EXPECT_EQ(guest_clock.pending, 0u);
    EXPECT_EQ(guest_clock.sync_point, 500u);
    EXPECT_EQ(cpu.hilo_ready_cycle, 9999u);   // kept once
    sched_resync(&cpu);
    EXPECT_EQ(cpu.hilo_ready_cycle, 500u);
    EXPECT_EQ(cpu.gte_ready_cycle, 500u);
    EXPECT_EQ(cpu.load_countdown[5], 0);
    EXPECT_EQ(cpu.overlap_reg, 0);
    EXPECT_EQ(cpu.pending_load_reg, kNoLoadReg);
    EXPECT_EQ(cpu.last_load_reg, kNoLoadReg);
}

TEST_F(ClockTest, NextIrqEventOnlyCountsUnmaskedSources) {
    bus_write32(0x1F801108, 50);
    bus_write32(0x1F801104, 0x0058);
    EXPECT_EQ(sched_next_irq_event(), kNtscFrameCycles);   // only VBlank counts
    bus_write32(0x1F801074, 1u << IRQ_TIMER0);
    EXPECT_EQ(sched_next_irq_event(), 50u);
}

TEST_F(ClockTest, ResetKeepsTheScale) {
    sched_set_cycle_divisor(4);
    rt_charge_cycles(4000);
    sched_reset();
    EXPECT_EQ(sched_cycle_counter, 0u);
    EXPECT_EQ(guest_clock.deadline, 0u);
    EXPECT_EQ(sched_get_cycle_divisor(), 4u);
    sched_set_cycle_divisor(1);
}

// The RAM fast path of the load helpers.
uint32_t slow_reads;
uint32_t counting_read32(uint32_t a) {
    ++slow_reads;
    return bus_read32(a);
}
uint16_t counting_read16(uint32_t a) {
    ++slow_reads;
    return bus_read16(a);
}

TEST_F(ClockTest, ReadHelpersTakeTheFastPathOnlyForPlainRam) {
    cpu.read32 = counting_read32;
    cpu.read16 = counting_read16;
    slow_reads = 0;
    bus_write32(0x80001FFC, 0xAABBCCDD);
    EXPECT_EQ(rt_read32(&cpu, 0x80001FFC), 0xAABBCCDDu);
    EXPECT_EQ(rt_read16(&cpu, 0x80001FFE), 0xAABBu);
    EXPECT_EQ(rt_read8(&cpu, 0xA0001FFD), 0xCCu);
    EXPECT_EQ(slow_reads, 0u);

    rt_read32(&cpu, 0x801FFFFE);   // would run past the mirrored RAM
    EXPECT_EQ(slow_reads, 1u);
    rt_read16(&cpu, 0x801FFFFE);   // fits
    EXPECT_EQ(slow_reads, 1u);
    rt_read32(&cpu, 0x1F800000);   // scratchpad
    rt_read32(&cpu, 0xC0000000);
    EXPECT_EQ(slow_reads, 3u);

    journal_begin_record();
    EXPECT_EQ(rt_read32(&cpu, 0x80001FFC), 0xAABBCCDDu);
    journal_end_record();
    EXPECT_EQ(slow_reads, 4u);
    EXPECT_EQ(journal_entry_count(), 1u);

    dma_active_depth = 1;   // as a transfer in progress leaves them
    bus_watch_set(kBusWatchDma, true);
    rt_read32(&cpu, 0x80001FFC);
    dma_active_depth = 0;
    bus_watch_set(kBusWatchDma, false);
    EXPECT_EQ(slow_reads, 5u);
}

// A translated word read of the interrupt or DMA controller's registers
// goes straight to the controller; through another callback it takes the
// bus. Both must give the same value, leave the same data bus (I_STAT's
// and I_MASK's upper half is what was last on it) and move the clock and
// the access and DMA counters alike, an unmapped word of the DMA block
// included.
TEST_F(ClockTest, EventRegisterReadsGiveWhatTheBusGives) {
    struct Read {
        uint32_t value, data_bus;
        uint64_t cycles, accesses, bad_reads;
    };
    auto read = [&](uint32_t a, uint32_t (*callback)(uint32_t)) {
        cpu.read32 = callback;
        io_regs.data_bus = 0xBEEF0000u;
        const uint64_t t = sched_cycle_counter, n = io_access_count, bad = dma_counters_snapshot().bad_reads;
        const uint32_t v = rt_read_slow(&cpu, a, 4, 0);
        return Read{v, io_regs.data_bus, sched_cycle_counter - t, io_access_count - n,
                    dma_counters_snapshot().bad_reads - bad};
    };
    bus_write32(0x1F801074, 0x0000000Du);   // I_MASK
    bus_write32(0x1F8010F0, 0x07654321u);   // DPCR
    bus_write32(0x1F8010A0, 0x00012340u);   // D2_MADR
    bus_write32(0x1F8010A4, 0x00100010u);   // D2_BCR
    for (uint32_t a : {0x1F801070u, 0x1F801074u, 0xBF801074u, 0x1F8010A0u, 0x1F8010A4u, 0x1F8010A8u, 0x1F8010F0u,
                       0x1F8010F4u, 0x1F8010F8u, 0x1F8010FCu}) {
        SCOPED_TRACE(a);
        const Read direct = read(a, bus_read32);
        const Read bus = read(a, bus_read32_fwd);
        EXPECT_EQ(direct.value, bus.value);
        EXPECT_EQ(direct.data_bus, bus.data_bus);
        EXPECT_EQ(direct.cycles, bus.cycles);
        EXPECT_EQ(direct.accesses, 1u);
        EXPECT_EQ(bus.accesses, 1u);
        EXPECT_EQ(direct.bad_reads, bus.bad_reads);
    }
    EXPECT_EQ(read(0x1F801074u, bus_read32).value, 0xBEEF000Du);
    EXPECT_EQ(read(0x1F8010F0u, bus_read32).value, 0x07654321u);
    EXPECT_EQ(read(0x1F8010F8u, bus_read32).bad_reads, 1u);
}

}  // namespace

// The inline store path of translated code and the interpreter: plain RAM
// stores go straight to memory, everything something watches takes the
// record's callback, and both leave the same memory and store count.
uint32_t slow_writes;
void counting_write32(uint32_t a, uint32_t v) {
    ++slow_writes;
    bus_write32(a, v);
}
void noting_observer(uint32_t, uint32_t) {}

TEST_F(ClockTest, StoreHelpersTakeTheCallbackWhileAnythingWatches) {
    cpu.write32 = counting_write32;
    bus_write32(0x80100000, 0);   // reads the card guard's switch once
    struct Case {
        const char* name;
        void (*arm)(CpuState*);
        void (*disarm)(CpuState*);
        uint32_t address;
        bool slow;
        bool reaches_ram;
    };
    const Case cases[] = {
        {"plain RAM", [](CpuState*) {}, [](CpuState*) {}, 0x80100000, false, true},
        {"uncached mirror", [](CpuState*) {}, [](CpuState*) {}, 0xA0100010, false, true},
        {"kernel page", [](CpuState*) {}, [](CpuState*) {}, 0x80000100, true, true},
        {"watched word's page", [](CpuState*) {}, [](CpuState*) {}, 0x80079000, true, true},
        {"scratchpad", [](CpuState*) {}, [](CpuState*) {}, 0x1F800010, true, true},
        {"I/O", [](CpuState*) {}, [](CpuState*) {}, 0x1F801074, true, false},
        {"journal", [](CpuState*) { journal_begin_record(); }, [](CpuState*) { journal_end_record(); }, 0x80100000, true, true},
        {"store observer", [](CpuState*) { bus_set_store_observer(noting_observer); },
         [](CpuState*) { bus_set_store_observer(nullptr); }, 0x80100000, true, true},
        {"raw-write latch", [](CpuState*) { bus_last_write_arm(true); }, [](CpuState*) { bus_last_write_arm(false); },
         0x80100000, true, true},
        {"re-simulation", [](CpuState*) { bus_set_resim_mode(true); }, [](CpuState*) { bus_set_resim_mode(false); },
         0x80100000, true, false},
        {"idle-loop store tracking", [](CpuState*) { bus_store_track = 1; }, [](CpuState*) { bus_store_track = 0; },
         0x80100000, true, true},
        {"isolated cache", [](CpuState* c) { c->cop0[COP0_SR] |= 0x10000u; },
         [](CpuState* c) { c->cop0[COP0_SR] &= ~0x10000u; }, 0x80100000, true, false},
        {"read watch", [](CpuState*) { bus_read_watch_arm(0x100000, 0x100010, 0); },
         [](CpuState*) { bus_read_watch_disarm(); }, 0x80100000, true, true},
    };
    uint32_t value = 0x11111111;
    for (const Case& c : cases) {
        value += 0x01010101;
        slow_writes = 0;
        const uint64_t stores = bus_stores(), raws = bus_raw_writes();
        c.arm(&cpu);
        rt_write32(&cpu, c.address, value);
        c.disarm(&cpu);
        EXPECT_EQ(slow_writes, c.slow ? 1u : 0u) << c.name;
        EXPECT_EQ(bus_stores(), stores + 1) << c.name;
        if (!c.slow) {
            EXPECT_EQ(bus_raw_writes(), raws + 1) << c.name;
        }
        uint32_t seen = 0;
        if (c.reaches_ram) {
            ASSERT_TRUE(bus_peek32(c.address, &seen)) << c.name;
            EXPECT_EQ(seen, value) << c.name;
        }
        // Disarmed, the same store is plain again (unless its page is tracked).
        if (c.address == 0x80100000) {
            slow_writes = 0;
            rt_write32(&cpu, c.address, value);
            EXPECT_EQ(slow_writes, 0u) << c.name << " left armed";
        }
    }

    // A DMA transfer between two stores of a burst: the stores around it are
    // plain, and the words the transfer wrote are in RAM.
    const uint32_t words[4] = {1, 2, 3, 4};
    slow_writes = 0;
    rt_write32(&cpu, 0x80100100, 0xAAAA0000);
    ASSERT_TRUE(bus_dma_block_write(0x100104, words, sizeof words, -1));
    rt_write32(&cpu, 0x80100114, 0xAAAA0005);
    EXPECT_EQ(slow_writes, 0u);
    for (uint32_t i = 0; i < 6; ++i) {
        uint32_t w = 0;
        ASSERT_TRUE(bus_peek32(0x80100100 + 4 * i, &w));
        EXPECT_EQ(w, i == 0 ? 0xAAAA0000u : i == 5 ? 0xAAAA0005u : i);
    }
}

// The page tables behind the inline paths follow what they fold: a page
// hook marked and dropped between two stores, the RAM size (2 MiB mirrored
// four times, or 8 MiB) changed between two accesses. Loads ignore page
// hooks; an unaligned load that would leave its page takes the bus.
TEST_F(ClockTest, InlinePathsFollowPageHooksAndTheRamSize) {
    cpu.write32 = counting_write32;
    cpu.read32 = counting_read32;
    cpu.read16 = counting_read16;
    bus_write32(0x80100000, 0);   // reads the card guard's switch once
    slow_writes = slow_reads = 0;

    // 2 MiB: 0x80300010 is a mirror of 0x80100010, in every segment.
    rt_write32(&cpu, 0x80300010, 0x12345678);
    EXPECT_EQ(rt_read32(&cpu, 0x80100010), 0x12345678u);
    EXPECT_EQ(rt_read32(&cpu, 0x00500010), 0x12345678u);
    EXPECT_EQ(rt_read32(&cpu, 0xA0700010), 0x12345678u);
    EXPECT_EQ(slow_writes + slow_reads, 0u);

    // 8 MiB: the same address is RAM of its own; back at 2 MiB it mirrors again.
    bus_request_ram_8mb(true);
    bus_apply_ram_size();
    rt_write32(&cpu, 0x80300010, 0x9ABCDEF0);
    EXPECT_EQ(rt_read32(&cpu, 0x80100010), 0x12345678u);
    uint32_t seen = 0;
    ASSERT_TRUE(bus_peek32(0x80300010, &seen));
    EXPECT_EQ(seen, 0x9ABCDEF0u);
    EXPECT_EQ(rt_read32(&cpu, 0x80300010), 0x9ABCDEF0u);
    bus_clear_ram_8mb_request();
    bus_apply_ram_size();
    EXPECT_EQ(rt_read32(&cpu, 0x80300010), 0x12345678u);
    EXPECT_EQ(slow_writes + slow_reads, 0u);

    // A hook marked on one page (through a mirror's offset) sends its stores
    // to the bus in every segment and mirror, not the next page's; dropped,
    // the page is plain again. Loads stay inline throughout.
    bus_store_pages_mark(0x101000, 4, kStorePageText, true);
    for (uint32_t a : {0x80101008u, 0x00101008u, 0xA0301008u}) rt_write32(&cpu, a, a);
    EXPECT_EQ(slow_writes, 3u);
    rt_write32(&cpu, 0x80102008, 1);
    EXPECT_EQ(slow_writes, 3u);
    EXPECT_EQ(rt_read32(&cpu, 0x80101008), 0xA0301008u);
    EXPECT_EQ(slow_reads, 0u);
    bus_store_pages_mark(0x101000, 4, kStorePageText, false);
    rt_write32(&cpu, 0x80101008, 2);
    EXPECT_EQ(slow_writes, 3u);
    ASSERT_TRUE(bus_peek32(0x80101008, &seen));
    EXPECT_EQ(seen, 2u);

    // An unaligned halfword across a page end reads the same through the bus.
    bus_write32(0x80100FFC, 0x11223344);
    bus_write32(0x80101000, 0x55667788);
    EXPECT_EQ(rt_read16(&cpu, 0x80100FFF), 0x8811u);
    EXPECT_EQ(slow_reads, 1u);
    EXPECT_EQ(rt_read16(&cpu, 0x80100FFD), 0x2233u);
    EXPECT_EQ(slow_reads, 1u);
}
