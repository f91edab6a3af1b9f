// Interrupt entry at a poll: the conditions, the vector, EPC and the
// sentinel, the nested handler and its return through RFE, the restore of
// the interrupted registers, the mode stack and the deferral afterwards.
#include "tests/core/exc_fixture.h"

#include "core/run/dispatch/call_hook.h"
#include "gte/gte.h"

namespace {

using exctest::bodies;
using exctest::dispatched;
using exctest::rfe_to_epc;

constexpr uint32_t kHandler = 0x80000C80u;

class ExcEntry : public ExcTest {
protected:
    void SetUp() override {
        ExcTest::SetUp();
        w32(0x80000080u, 0x3C1A8000u);   // lui   k0, 0x8000
        w32(0x80000084u, 0x275A0C80u);   // addiu k0, k0, 0x0C80
        cpu.cop0[COP0_SR] = 0x401;
        irq_ctl.i_mask = 1;
    }
    void raise_vblank() {
        irq_ctl.i_stat |= 1;
        irq_update_ip2();
    }
};

TEST_F(ExcEntry, MaskedInterruptIsNeverTaken) {
    int runs = 0;
    bodies()[kHandler] = [&](CpuState*) { ++runs; };
    raise_vblank();
    for (uint32_t sr : {0x400u, 0x001u, 0x000u}) {
        cpu.cop0[COP0_SR] = sr;
        exc_poll_at(&cpu, 0x80010000u);
    }
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(exc_irq_stats().masked_polls, 3u);
    cpu.cop0[COP0_SR] = 0x401;
    EXPECT_TRUE(exc_poll_classify(&cpu));
}

// The block-end poll settles the common outcomes inline. Where it does, the
// full poll must do nothing more (no entry, the same counters); where it
// does not, it must leave everything to the full poll. The one-test idle
// form (exc_poll_idle, its count folded in later) settles only idle polls,
// with the counters the full poll leaves.
TEST_F(ExcEntry, InlineQuietPollAgreesWithTheFullPoll) {
    struct Case {
        const char* name;
        uint32_t sr, i_stat, soft;
        int idle_setting;
        bool in_handler_flag, quiet, idle;
    };
    const Case cases[] = {
        {"nothing pending", 0x401, 0, 0, 0, false, true, true},
        {"pending, interrupts off", 0x400, 1, 0, 0, false, true, false},
        {"pending, IM2 clear", 0x001, 1, 0, 0, false, true, false},
        {"pending, not the masked line", 0x401, 2, 0, 0, false, true, true},
        {"pending and enabled", 0x401, 1, 0, 0, false, false, false},
        {"software interrupt raised", 0x101, 0, 0x100, 0, false, false, false},
        {"software interrupt masked", 0x201, 0, 0x100, 0, false, true, true},
        {"idle skipping on", 0x401, 0, 0, 1, false, false, false},
        {"idle setting not read yet", 0x401, 0, 0, -1, false, false, false},
        {"inside a handler", 0x401, 0, 0, 0, true, false, false},
    };
    const int saved_setting = idle_skip_setting;
    int runs = 0;
    bodies()[kHandler] = [&](CpuState* c) {
        ++runs;
        c->write32(0x1F801070u, 0);
        c->cop0[COP0_CAUSE] &= ~0x300u;
        rfe_to_epc(c);
    };
    auto arrange = [&](const Case& c) {
        exc_reset();
        idle_skip_setting = c.idle_setting;
        idle_skip_note_setting();
        exc_set_in_handler(c.in_handler_flag);
        cpu.cop0[COP0_SR] = c.sr;
        cpu.cop0[COP0_CAUSE] = c.soft;
        irq_ctl.i_stat = c.i_stat;
        irq_ctl.i_mask = 1;
        irq_update_ip2();
        runs = 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        arrange(c);
        const bool idle = exc_poll_idle(&cpu);
        EXPECT_EQ(idle, c.idle);
        const bool quiet = exc_poll_quiet(&cpu);
        const ExcIrqStats inline_stats = exc_irq_stats();
        EXPECT_EQ(quiet, c.quiet);
        if (!quiet) {
            EXPECT_EQ(inline_stats.polls, 0u);
            continue;
        }
        arrange(c);
        exc_poll_at(&cpu, 0x80010000u);
        const ExcIrqStats& full = exc_irq_stats();
        EXPECT_EQ(runs, 0);
        EXPECT_EQ(inline_stats.polls, full.polls);
        EXPECT_EQ(inline_stats.masked_polls, full.masked_polls);
        EXPECT_EQ(inline_stats.idle_polls, full.idle_polls);
        EXPECT_EQ(inline_stats.takes, full.takes);

        if (!idle) continue;
        arrange(c);
        ++exc_poll_words.quiet_idle_polls;
        const ExcIrqStats& folded = exc_irq_stats();
        EXPECT_EQ(exc_poll_words.quiet_idle_polls, 0u);
        EXPECT_EQ(folded.polls, inline_stats.polls);
        EXPECT_EQ(folded.idle_polls, inline_stats.idle_polls);
        EXPECT_EQ(folded.masked_polls, inline_stats.masked_polls);
        EXPECT_EQ(exc_poll_count(), inline_stats.polls);
    }
    exc_set_in_handler(false);
    idle_skip_setting = saved_setting;
    idle_skip_note_setting();
}

// The inline poll reads bytes that the writers of I_STAT, I_MASK and the
// idle-skip setting keep: after each way the guest or a device changes them
// between two block ends, the one-load test must agree with the registers.
TEST_F(ExcEntry, InlinePollWordFollowsEveryWriter) {
    const int saved_setting = idle_skip_setting;
    struct Step {
        const char* name;
        std::function<void()> change;
        bool idle;
    };
    const Step steps[] = {
        {"quiet", [] {}, true},
        {"a device raises a masked line", [] { irq_raise(IRQ_TIMER1); }, true},
        {"a store enables that line", [&] { w32(0x1F801074u, 1u | (1u << IRQ_TIMER1)); }, false},
        {"a store acknowledges it", [&] { w32(0x1F801070u, ~(1u << IRQ_TIMER1)); }, true},
        {"a device raises an enabled line", [] { irq_raise(IRQ_VBLANK); }, false},
        {"a store masks it", [&] { w32(0x1F801074u, 0); }, true},
        {"a store unmasks a pending line", [&] { w32(0x1F801074u, 1); }, false},
        {"SR shuts interrupts off (the full poll counts it masked)", [&] { cpu.cop0[COP0_SR] = 0x400; }, false},
        {"SR enables them again", [&] { cpu.cop0[COP0_SR] = 0x501; }, false},
        {"the ack", [&] { w32(0x1F801070u, ~1u); }, true},
        {"a software interrupt through CAUSE", [&] { cpu.cop0[COP0_CAUSE] |= 0x100u; }, false},
        {"SR masks it", [&] { cpu.cop0[COP0_SR] &= ~0x100u; }, true},
        {"SR unmasks it", [&] { cpu.cop0[COP0_SR] |= 0x100u; }, false},
        {"CAUSE clears it", [&] { cpu.cop0[COP0_CAUSE] &= ~0x300u; }, true},
        {"idle skipping switched on", [] { idle_skip_set_enabled(1); }, false},
        {"and off", [] { idle_skip_set_enabled(0); }, true},
        {"a reset with a line pending", [] {
             irq_raise(IRQ_VBLANK);
             exc_reset();
         },
         true},
    };
    cpu.cop0[COP0_SR] = 0x401;
    irq_ctl.i_mask = 1;
    irq_update_ip2();
    idle_skip_set_enabled(0);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.change();
        EXPECT_EQ(exc_block_end_idle(&cpu), s.idle);
        EXPECT_EQ(exc_block_end_idle(&cpu), exc_idle_recomputed(&cpu, true));
        EXPECT_EQ(exc_poll_idle(&cpu), exc_idle_recomputed(&cpu, false));
    }
    idle_skip_setting = saved_setting;
    idle_skip_note_setting();
}

TEST_F(ExcEntry, EntersThroughTheStubAndReturnsThroughRfeWithRegistersBack) {
    for (uint32_t i = 1; i < 32; ++i) cpu.gpr[i] = 0x1000 + i;
    cpu.hi = 7;
    cpu.lo = 8;
    cpu.cop0[COP0_CAUSE] |= 0x80000000u;   // BD, as a delay-slot exception before leaves it
    raise_vblank();
    bool ran = false;
    bodies()[kHandler] = [&](CpuState* c) {
        ran = true;
        EXPECT_TRUE(exc_in_handler());
        EXPECT_EQ(c->gpr[26], kHandler);                 // what the stub's two instructions leave in k0
        EXPECT_EQ(c->cop0[COP0_EPC], 0x80010040u);       // the poll's hint
        EXPECT_EQ(c->cop0[COP0_CAUSE] & 0x7Cu, 0u);      // interrupt
        EXPECT_EQ(c->cop0[COP0_CAUSE] >> 31, 0u);        // not in a delay slot
        EXPECT_EQ(c->cop0[COP0_CAUSE] & 0x400u, 0x400u);
        EXPECT_EQ(c->cop0[COP0_SR], 0x404u);             // mode stack pushed
        for (uint32_t i = 1; i < 32; ++i) c->gpr[i] = 0xDEAD0000u + i;
        c->hi = c->lo = 0;
        c->write32(0x1F801070u, ~1u);                    // acknowledge VBlank
        rfe_to_epc(c);
    };
    const uint64_t before = sched_current_cycle();
    uint64_t records = 0;
    exc_irq_ring(&records);
    exc_poll_at(&cpu, 0x80010040u);
    ASSERT_TRUE(ran);
    EXPECT_FALSE(exc_in_handler());
    EXPECT_EQ(exc_handler_nesting(), 0);
    EXPECT_EQ(cpu.pc, 0x80010040u);
    for (uint32_t i = 1; i < 32; ++i) EXPECT_EQ(cpu.gpr[i], 0x1000 + i) << i;
    EXPECT_EQ(cpu.hi, 7u);
    EXPECT_EQ(cpu.lo, 8u);
    EXPECT_EQ(cpu.cop0[COP0_SR], 0x401u);
    EXPECT_EQ(exc_irq_stats().vblank_deliveries, 1u);
    EXPECT_EQ(exc_irq_stats().handler_exits, 1u);
    // The interrupt was acknowledged: the next one may come 128 cycles on.
    EXPECT_EQ(exc_irq_defer_until(), before + 128);
    uint64_t n = 0;
    const IrqEntryRecord* ring = exc_irq_ring(&n);
    ASSERT_EQ(n, records + 1);
    const IrqEntryRecord& r = ring[records % kIrqEntryRing];
    EXPECT_EQ(r.epc, 0x80010040u);
    EXPECT_EQ(r.restored, 1u);
    EXPECT_EQ(r.vblank_delivered, 1u);
}

TEST_F(ExcEntry, DeferralAfterTheHandlerDependsOnWhatItAcknowledged) {
    struct Case {
        uint32_t mask, raise, ack;
        uint64_t wait;
    } cases[] = {
        {1, 1, 0, 8192},          // nothing acknowledged
        {1, 1, 1, 128},           // acknowledged
        {0x81, 0x81, 0x80, 0},    // SIO acknowledged during the handler
        {0x81, 0x80, 0, 8192},    // SIO left standing, I_STAT unchanged
        {0x81, 0x81, 0x01, 0},    // SIO still pending, VBlank acknowledged
    };
    for (const Case& k : cases) {
        exc_reset();
        cpu.cop0[COP0_SR] = 0x401;
        irq_ctl.i_mask = k.mask;
        irq_ctl.i_stat = k.raise;
        irq_update_ip2();
        bodies()[kHandler] = [&](CpuState* c) {
            if (k.ack) c->write32(0x1F801070u, ~k.ack);
            rfe_to_epc(c);
        };
        const uint64_t now = sched_current_cycle();
        exc_poll_at(&cpu, 0x80010000u);
        EXPECT_EQ(exc_irq_stats().deliveries, 1u) << k.mask << " " << k.raise;
        EXPECT_EQ(exc_irq_defer_until(), k.wait ? now + k.wait : 0) << k.mask << " " << k.raise << " " << k.ack;
    }
}

TEST_F(ExcEntry, DeferredInterruptWaitsAndNestedEntryIsRefused) {
    raise_vblank();
    int runs = 0;
    bodies()[kHandler] = [&](CpuState* c) {
        ++runs;
        rfe_to_epc(c);   // acknowledges nothing
    };
    exc_poll_at(&cpu, 0x80010000u);
    ASSERT_EQ(runs, 1);
    exc_poll_at(&cpu, 0x80010000u);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(exc_gate_state(), 514);
    sched_add_cycles(8192);
    exc_poll_at(&cpu, 0x80010000u);
    EXPECT_EQ(runs, 2);
}

TEST_F(ExcEntry, BevSelectsTheRomVector) {
    cpu.cop0[COP0_SR] = 0x00400401u;
    raise_vblank();
    bodies()[0xBFC00180u] = [](CpuState* c) {
        c->write32(0x1F801070u, 0);
        rfe_to_epc(c);
    };
    exc_poll_at(&cpu, 0x80010000u);
    ASSERT_EQ(dispatched().size(), 1u);
    EXPECT_EQ(dispatched()[0], 0xBFC00180u);
}

TEST_F(ExcEntry, NoUsableResumePointUsesTheSentinel) {
    w32(0x80000048u, 0x12345678u);
    raise_vblank();
    uint32_t epc = 0, kind = 9;
    bodies()[kHandler] = [&](CpuState* c) {
        epc = c->cop0[COP0_EPC];
        kind = exc_resume_kind();
        c->gpr[2] = 0xBAD;
        c->write32(0x1F801070u, 0);
        rfe_to_epc(c);
    };
    cpu.gpr[2] = 0x600D;
    exc_poll_interrupts(&cpu);   // no hint
    EXPECT_EQ(epc, kExcSentinel);
    EXPECT_EQ(kind, 3u);
    EXPECT_EQ(r32(0x80000048u), 0u);
    EXPECT_EQ(cpu.gpr[2], 0x600Du);   // the sentinel return puts registers back
}

TEST_F(ExcEntry, HandlerWithoutRfePopsTheModeStack) {
    raise_vblank();
    bodies()[kHandler] = [](CpuState* c) {
        c->write32(0x1F801070u, 0);
        c->cop0[COP0_SR] = 0x3C;
        c->pc = 0;
    };
    exc_poll_at(&cpu, 0x80010000u);
    EXPECT_EQ(cpu.cop0[COP0_SR], 0x3Fu);
}

TEST_F(ExcEntry, HandlersNestWhenTheHandlerReenablesInterrupts) {
    irq_ctl.i_mask = 0x11;
    raise_vblank();
    std::vector<std::string> trace;
    bodies()[kHandler] = [&](CpuState* c) {
        const int depth = exc_handler_nesting();
        trace.push_back("enter " + std::to_string(depth));
        if (depth == 1) {
            c->write32(0x1F801070u, ~1u);
            irq_raise(IRQ_TIMER0);
            c->cop0[COP0_SR] |= 1;                       // interrupts on inside the handler
            exc_poll_at(c, 0x80000CA0u);                 // the inner one enters here
            trace.push_back("outer resumes " + std::to_string(exc_handler_nesting()));
            c->cop0[COP0_SR] &= ~1u;
        } else {
            c->write32(0x1F801070u, ~0x10u);
        }
        rfe_to_epc(c);
    };
    exc_poll_at(&cpu, 0x80010000u);
    EXPECT_EQ(trace, (std::vector<std::string>{"enter 1", "enter 2", "outer resumes 1"}));
    EXPECT_EQ(exc_handler_nesting(), 0);
    EXPECT_FALSE(exc_in_handler());
    EXPECT_EQ(exc_irq_stats().handler_exits, 2u);
    // Interrupts on again; RFE leaves the old pair as the nesting left it.
    EXPECT_EQ(cpu.cop0[COP0_SR], 0x415u);
}

TEST_F(ExcEntry, UnwindRedispatchesFromPcInsideTheSameHandler) {
    raise_vblank();
    int first = 0, second = 0;
    bodies()[kHandler] = [&](CpuState* c) {
        ++first;
        c->pc = 0x80000D00u;
        exc_handler_unwind();
    };
    bodies()[0x80000D00u] = [&](CpuState* c) {
        ++second;
        c->write32(0x1F801070u, 0);
        rfe_to_epc(c);
    };
    exc_poll_at(&cpu, 0x80010000u);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    uint64_t n = 0;
    const IrqEntryRecord* ring = exc_irq_ring(&n);
    EXPECT_EQ(ring[(n - 1) % kIrqEntryRing].unwinds, 1u);
}

TEST_F(ExcEntry, SoftwareInterruptIsTakenWithItsMaskBit) {
    irq_ctl.i_mask = 0;
    int runs = 0;
    bodies()[kHandler] = [&](CpuState* c) {
        ++runs;
        EXPECT_EQ(c->cop0[COP0_CAUSE] & 0x400u, 0u);
        c->cop0[COP0_CAUSE] &= ~0x100u;   // the handler clears the request
        rfe_to_epc(c);
    };
    cpu.cop0[COP0_CAUSE] = 0x100;
    cpu.cop0[COP0_SR] = 0x001;           // IM0 clear: not pending at all
    exc_poll_at(&cpu, 0x80010000u);
    EXPECT_EQ(runs, 0);
    cpu.cop0[COP0_SR] = 0x101;
    exc_poll_at(&cpu, 0x80010000u);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(cpu.cop0[COP0_CAUSE] & 0x100u, 0u);
}

// A call between translated bodies reads "an RFE ran" from the call path's
// armed word: its bit follows rfe_seen through the handler's RFE, the
// return from the handler and a reset.
TEST_F(ExcEntry, TheArmedWordFollowsTheRfeNote) {
    auto bit = [] { return (call_path_armed & kCallArmRfe) != 0; };
    bool seen_in_handler = false, bit_in_handler = false;
    bodies()[kHandler] = [&](CpuState* c) {
        c->write32(0x1F801070u, 0);
        rfe_to_epc(c);
        seen_in_handler = rfe_seen;
        bit_in_handler = bit();
    };
    EXPECT_FALSE(bit());
    raise_vblank();
    exc_poll_at(&cpu, 0x80010000u);
    EXPECT_TRUE(seen_in_handler);
    EXPECT_TRUE(bit_in_handler);
    EXPECT_FALSE(rfe_seen);   // the handler finished
    EXPECT_FALSE(bit());
    exc_note_rfe();           // an RFE outside a handler
    EXPECT_TRUE(rfe_seen);
    EXPECT_TRUE(bit());
    exc_reset();
    EXPECT_FALSE(rfe_seen);
    EXPECT_FALSE(bit());
}

TEST_F(ExcEntry, PollClassesAreCountedInOrder) {
    const uint64_t* classes = exc_poll_class_counts();
    EXPECT_FALSE(exc_poll_classify(&cpu));                 // nothing pending
    EXPECT_EQ(classes[POLL_CLASS_NOTHING], 1u);
    raise_vblank();
    cpu.cop0[COP0_SR] = 0x400;
    EXPECT_FALSE(exc_poll_classify(&cpu));                 // IEc clear
    EXPECT_EQ(classes[POLL_CLASS_MASKED], 1u);
    cpu.cop0[COP0_SR] = 0x401;
    EXPECT_TRUE(exc_poll_classify(&cpu));
    EXPECT_EQ(classes[POLL_CLASS_DELIVERABLE], 1u);
    bodies()[kHandler] = [](CpuState* c) { rfe_to_epc(c); };
    exc_poll_at(&cpu, 0x80010000u);                       // leaves VBlank standing: deferred
    EXPECT_FALSE(exc_poll_classify(&cpu));
    EXPECT_EQ(classes[POLL_CLASS_DEFERRED], 1u);
}

// An interrupt taken where the code resumes at a GTE command: the command
// (GPL, MAC1 += IR0 * IR1 = 1, so MAC1 counts its runs) has run when the
// handler starts and EPC names it. After a handler that steps over it, code
// that reaches it before the next poll is told it ran; native code that runs
// it whatever happens has it run after a handler that returns to it instead.
TEST_F(ExcEntry, InterruptAtAGteCommandRunsItFirst) {
    constexpr uint32_t kAt = 0x80010000u;
    constexpr uint32_t kGpl = 0x4A00003Eu;
    struct Case {
        const char* name;
        uint32_t word, sr;
        bool after_handler, skip;
        uint32_t seen, mac1, resume;
        bool noted;
    };
    const Case cases[] = {
        {"handler steps over it", kGpl, 0x40000401u, false, true, 1, 1, kAt + 4, true},
        {"handler returns to it", kGpl, 0x40000401u, false, false, 1, 1, kAt, false},
        {"native code, handler steps over it", kGpl, 0x40000401u, true, true, 0, 0, kAt + 4, false},
        {"native code, handler returns to it", kGpl, 0x40000401u, true, false, 0, 1, kAt, false},
        {"coprocessor 2 unusable", kGpl, 0x00000401u, false, true, 0, 0, kAt + 4, false},
        {"not a command (MTC2)", 0x48880000u, 0x40000401u, false, true, 0, 0, kAt + 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exc_reset();
        w32(kAt, c.word);
        gte_mtc2(&cpu, 25, 0);
        gte_mtc2(&cpu, 8, 1);
        gte_mtc2(&cpu, 9, 1);
        cpu.cop0[COP0_SR] = c.sr;
        irq_ctl.i_mask = 1;
        raise_vblank();
        uint32_t seen = ~0u, epc = 0;
        bodies()[kHandler] = [&](CpuState* h) {
            seen = gte_mfc2(h, 25);
            epc = h->cop0[COP0_EPC];
            h->write32(0x1F801070u, ~1u);
            rfe_to_epc(h);
            if (c.skip) h->pc += 4;
        };
        if (c.after_handler)
            exc_poll_at_gte_after_handler(&cpu, kAt);
        else
            exc_poll_at(&cpu, kAt);
        EXPECT_EQ(epc, kAt);
        EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(gte_mfc2(&cpu, 25), c.mac1);
        EXPECT_EQ(cpu.pc, c.resume);
        EXPECT_EQ(exc_gte_ran(kAt), c.noted);
        EXPECT_FALSE(exc_gte_ran(kAt));   // told once
    }
    // A poll at the command again (a dispatch that polls on entry) leaves the
    // note standing; a poll anywhere else ends it.
    for (const bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere ? "poll elsewhere" : "poll at the command");
        exc_reset();
        w32(kAt, kGpl);
        cpu.cop0[COP0_SR] = 0x40000401u;
        irq_ctl.i_mask = 1;
        raise_vblank();
        bodies()[kHandler] = [&](CpuState* h) {
            h->write32(0x1F801070u, ~1u);
            rfe_to_epc(h);
            h->pc += 4;
        };
        exc_poll_at(&cpu, kAt);
        exc_poll_at(&cpu, elsewhere ? kAt + 0x100 : kAt);
        EXPECT_EQ(exc_gte_ran(kAt), !elsewhere);
    }
}

}  // namespace
