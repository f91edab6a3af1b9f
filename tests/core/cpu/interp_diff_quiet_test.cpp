// Differential tests of quiet bodies: a caller whose blocks around its
// calls end quietly (interp_random_gen.py, QUIET) decides again after every
// call whether they still may, so whatever its callee changed is seen from
// the next block end on. The callee's override arms or disarms one thing on
// one of its calls, the callee then runs; both engines must end alike:
// registers, memory, guest cycles, the stores the bus counts (and how many
// of them took the bus's own way), the interrupts taken, the clock's events
// run.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "interp_random.h"
#include "interp_random_cases.h"
#include "interp_diff_fixture.h"
#include "core/cpu/timing/icache.h"
#include "core/mem/bus.h"
#include "core/neighbours.h"
#include "core/run/dispatch/call_hook.h"
#include "core/run/dispatch/overrides.h"
#include "core/time/irq.h"
#include "core/run/dispatch/dispatch_miss.h"
#include "gte/pgxp/pgxp.h"

namespace {

using namespace interp_diff;

// The tracking routines note the instruction words they are called for.
std::vector<uint32_t> tracked_words;
const PgxpCpuHooks noting_hooks = {
    [](CpuState*, uint32_t w, uint32_t, uint32_t) { tracked_words.push_back(w); },
    [](CpuState*, uint32_t w, uint32_t, uint32_t) { tracked_words.push_back(w); },
    [](CpuState*, uint32_t w, uint32_t, uint32_t, uint32_t) { tracked_words.push_back(w); },
    [](CpuState*, uint32_t w, uint32_t, uint32_t, uint32_t, uint32_t) { tracked_words.push_back(w); },
    [](CpuState*, uint32_t w, uint32_t, uint32_t) { tracked_words.push_back(w); },
};

// SR lets IP2 in from the start (set with the primed state).
bool irq_enable_for_test = false;

uint32_t clock_events = 0;
void count_event(uint64_t, uint32_t, uint32_t) { ++clock_events; }

// What the leaf's override does on its kArmCall-th call (arm) and what the
// test undoes after the run (disarm); `before` runs before the run starts.
struct QuietArm {
    const char* name;
    void (*before)();
    void (*arm)(CpuState*);
    void (*disarm)();
};
constexpr uint32_t kArmCall = 40;
const QuietArm* current_arm = nullptr;
uint32_t leaf_calls = 0;
int leaf_override(CpuState* cpu) {
    if (++leaf_calls == kArmCall && current_arm->arm) current_arm->arm(cpu);
    return 0;   // the leaf itself runs
}

const QuietArm kArms[] = {
    {"nothing", nullptr, nullptr, nullptr},
    {"debug store watch armed", nullptr, [](CpuState*) { bus_watch_set(kBusWatchDebugStores, true); },
     [] { bus_watch_set(kBusWatchDebugStores, false); }},
    {"debug store watch disarmed", [] { bus_watch_set(kBusWatchDebugStores, true); },
     [](CpuState*) { bus_watch_set(kBusWatchDebugStores, false); }, [] { bus_watch_set(kBusWatchDebugStores, false); }},
    {"store hook on the data page",
     nullptr, [](CpuState*) { bus_store_pages_mark(kData & 0x1FFFFFFFu, 0x80, kStorePageText, true); },
     [] { bus_store_pages_mark(kData & 0x1FFFFFFFu, 0x80, kStorePageText, false); }},
    {"store hook on the stack page",
     nullptr, [](CpuState*) { bus_store_pages_mark(0x001FFE00u, 0x100, kStorePageText, true); },
     [] { bus_store_pages_mark(0x001FFE00u, 0x100, kStorePageText, false); }},
    {"cache isolated then not",
     nullptr, [](CpuState* cpu) { cpu->cop0[COP0_SR] |= 0x10000u; cpu->cop0[COP0_SR] &= ~0x10000u; }, nullptr},
    // Root counter 2 reaches its target a few blocks after the call
    // returns, and every 300 cycles from then on, and requests an
    // interrupt, which SR lets in.
    {"timer interrupt let in",
     [] { irq_enable_for_test = true; },
     [](CpuState*) {
         bus_write32(0x1F801070u, 0u);
         bus_write32(0x1F801128u, 300u);
         bus_write32(0x1F801124u, 0x58u);
         bus_write32(0x1F801074u, 0x40u);
     },
     [] {
         bus_write32(0x1F801124u, 0u);
         bus_write32(0x1F801074u, 0u);
         bus_write32(0x1F801070u, 0u);
     }},
    {"interrupt waiting, masked",
     nullptr,
     [](CpuState*) {
         bus_write32(0x1F801074u, 1u);
         irq_raise(0u);
     },
     [] {
         bus_write32(0x1F801074u, 0u);
         bus_write32(0x1F801070u, 0u);
     }},
    {"clock events every few blocks",
     nullptr,
     [](CpuState*) {
         sched_flush_pending_cycles();
         sched_set_sampler(23, count_event);
         guest_clock.next_sample = sched_cycle_counter + 5;
         sched_compute_deadline();
     },
     [] { sched_set_sampler(0, nullptr); }},
    {"tracking switched on", nullptr, [](CpuState*) { pgxp_tc_hooks = &noting_hooks; },
     [] { pgxp_tc_hooks = nullptr; }},
};

class QuietDiff : public InterpDiff {
protected:
    struct End {
        Counted counted;
        std::pair<uint64_t, uint64_t> stores;
        uint64_t fast_stores;   // of them, straight into RAM
        uint32_t events, leaf_calls;
        uint64_t polls, masked_polls;   // the polls made, and of them those that found a request masked
        std::vector<uint32_t> tracked;
    };

    End run_quiet(bool translated, const QuietArm& arm) {
        const PgxpCpuHooks* const saved_hooks = pgxp_tc_hooks;
        pgxp_tc_hooks = nullptr;
        override_reset();
        EXPECT_EQ(override_register_transient("qleaf", kQuietLeaf, leaf_override, nullptr, 0, 0), 0);
        override_refresh_dispatch();
        current_arm = &arm;
        leaf_calls = 0;
        clock_events = 0;
        tracked_words.clear();
        prime(95);
        clear_handler_words();
        irq_enable_for_test = false;
        if (arm.before) arm.before();
        if (irq_enable_for_test) cpu.cop0[COP0_SR] |= 0x401u;
        const uint64_t fast = bus_ram_fast_stores;
        const ExcIrqStats polls = exc_irq_stats();
        run_to_stop(translated, kQuietCaller);
        End e{counted(), stores(), bus_ram_fast_stores - fast, clock_events, leaf_calls,
              exc_irq_stats().polls - polls.polls, exc_irq_stats().masked_polls - polls.masked_polls, tracked_words};
        if (arm.disarm) arm.disarm();
        sched_set_sampler(0, nullptr);
        override_reset();
        pgxp_tc_hooks = saved_hooks;
        return e;
    }
};

TEST_F(QuietDiff, CallsReturningIntoQuietBlocksSeeWhatTheCalleeChanged) {
    exc_reset();
    install_handler("jr $27\nrfe");
    const End plain = run_quiet(true, kArms[0]);
    EXPECT_EQ(plain.leaf_calls, kQuietPasses);
    for (const QuietArm& arm : kArms) {
        SCOPED_TRACE(arm.name);
        const End translated = run_quiet(true, arm);
        const End interpreted = run_quiet(false, arm);
        compare(translated.counted.state, interpreted.counted.state, kQuietCaller);
        EXPECT_EQ(translated.counted.cycles, interpreted.counted.cycles);
        EXPECT_EQ(translated.counted.interrupts, interpreted.counted.interrupts);
        EXPECT_EQ(translated.stores, interpreted.stores);
        EXPECT_EQ(translated.events, interpreted.events);
        EXPECT_EQ(translated.masked_polls, interpreted.masked_polls);
        EXPECT_EQ(translated.leaf_calls, kQuietPasses);
        // The stores the caller makes after the arming go the bus's way
        // while the watch or the hook holds, straight into RAM otherwise.
        const std::string name = arm.name;
        if (name == "debug store watch armed") {
            EXPECT_LT(translated.fast_stores, plain.fast_stores / 2);
        } else if (name == "debug store watch disarmed") {
            EXPECT_GT(translated.fast_stores, plain.fast_stores / 2);
            EXPECT_LT(translated.fast_stores, plain.fast_stores);
        } else if (name == "interrupt waiting, masked") {
            // Every block end after the request finds it masked.
            EXPECT_GT(translated.masked_polls, translated.polls / 2);
        } else if (name == "timer interrupt let in") {
            EXPECT_GE(translated.counted.interrupts, 1u);
        } else if (name == "clock events every few blocks") {
            EXPECT_GT(translated.events, 50u);
        } else if (name == "tracking switched on") {
            // The caller's instructions after the arming are tracked, as
            // when tracking is on from the start.
            EXPECT_GT(translated.tracked.size(), 100u);
        }
    }
}

// Quiet bodies calling each other plainly (no override anywhere on the
// way): each goes on from the quietness its neighbour reached, the callee
// from its caller's and the caller from its callee's, so a deadline falling
// due in any of them must be met where the interpreter meets it. Two
// callers: the one above, whose leaf is one block, and one that calls a
// leaf of three blocks straight and a middle body that calls the same leaf
// through a register; and one that multiplies and divides, whose HI/LO
// reads wait inside its blocks. The clock's sampler fires at its own pace
// from the start, so over the passes its deadlines fall at every block of
// every body, and inside those waits.
TEST_F(QuietDiff, PlainCallsBetweenQuietBodiesMeetEveryDeadline) {
    exc_reset();
    install_handler("jr $27\nrfe");
    override_reset();
    override_refresh_dispatch();
    struct Run {
        Counted counted;
        uint32_t events;
        uint64_t polls;
    };
    auto run = [&](bool translated, uint32_t entry, uint32_t every) {
        clock_events = 0;
        prime(96);
        clear_handler_words();
        sched_flush_pending_cycles();
        sched_set_sampler(every, count_event);
        guest_clock.next_sample = sched_cycle_counter + 3;
        sched_compute_deadline();
        const uint64_t polls = exc_irq_stats().polls;
        if (translated) {
            run_to_stop(true, entry);
        } else {
            // The interpreter runs the caller; the bodies it calls run
            // translated and hand back to it.
            cpu.pc = entry;
            for (int n = 0; n < 100000 && cpu.pc != kSentinel && cpu.pc != 0; ++n)
                if (!dispatch_miss(&cpu, cpu.pc, kSentinel)) break;
        }
        const Run e{counted(), clock_events, exc_irq_stats().polls - polls};
        sched_set_sampler(0, nullptr);
        return e;
    };
    for (const uint32_t entry : {kQuietCaller, kQuietPlainCaller, kQuietMulDivCaller}) {
        uint64_t translated_polls = 0, interpreted_polls = 0;
        // (Each period longer than any of the bodies' blocks, their stores'
        // RAM writes and all: a commit that crosses two sample points runs
        // the sampler once, and translated code commits a block's cycles
        // together.)
        for (const uint32_t every : {41u, 47u, 61u}) {
            SCOPED_TRACE(testing::Message() << std::hex << entry << std::dec << ", events every " << every);
            const auto translated = run(true, entry, every);
            const auto interpreted = run(false, entry, every);
            compare(translated.counted.state, interpreted.counted.state, entry);
            EXPECT_EQ(translated.counted.cycles, interpreted.counted.cycles);
            EXPECT_EQ(translated.events, interpreted.events);
            EXPECT_GT(translated.events, 50u);
            // Every block end polls once, whichever way it ends, so where
            // the deadlines fall does not change how many polls each makes.
            if (translated_polls == 0) {
                translated_polls = translated.polls;
                interpreted_polls = interpreted.polls;
            }
            EXPECT_EQ(translated.polls, translated_polls);
            EXPECT_EQ(interpreted.polls, interpreted_polls);
        }
    }
}

// With the cache model on, a block of a quiet body or loop runs its hot
// copy, which checks no fetch, only while the cache's tags are at the
// generation at which its own lines were last all found hitting. Every way
// the tags change must move that generation: runs that start from warm
// tags (at the generation the last run left, where every hot block is hot
// from its first entry) changed one way or another must miss where the
// interpreter misses, and leave the tags as it leaves them.
TEST_F(QuietDiff, HotCopiesSeeEveryWayTheCacheTagsChange) {
    exc_reset();
    install_handler("jr $27\nrfe");
    override_reset();
    override_refresh_dispatch();
    struct Way {
        const char* name;
        void (*apply)();
    };
    const Way ways[] = {
        {"nothing", [] {}},
        // Every other line invalid, each whole (a line's valid words are
        // always its last ones: a fill runs from the missed word on).
        {"a state load's slots", [] {
             for (uint32_t i = 0; i < kIcacheSlots; ++i)
                 if ((i & 4) == 0) icache_set_slot(i, 1);
         }},
        {"isolated stores", [] {
             for (uint32_t a = 0; a < 0x1000; a += 32) icache_isolated_write(0x801, 0x80000000u + a, 0);
         }},
        {"a reset", [] { icache_reset(); }},
    };
    using Tags = std::vector<uint32_t>;
    struct Run {
        Counted counted;
        Tags tags;
    };
    Tags warm;
    uint64_t warm_epoch = 0;
    auto run = [&](bool translated, uint32_t entry, const Way* way) {
        prime(98);
        clear_handler_words();
        if (way) {
            // The tags and their generation as the last run left them.
            std::copy(warm.begin(), warm.end(), icache_tags);
            icache_epoch = warm_epoch;
            way->apply();
        }
        run_to_stop(translated, entry);
        return Run{counted(), Tags(icache_tags, icache_tags + kIcacheSlots)};
    };
    for (const uint32_t entry : {kQuietCaller, kQuietLeafCaller, kQuietMulDivCaller}) {
        // Warm up: a run from cold tags, then one from the tags it left, so
        // the blocks' records hold the generation the second one ends at.
        (void)run(true, entry, nullptr);
        ASSERT_TRUE(icache_on);
        warm.assign(icache_tags, icache_tags + kIcacheSlots);
        warm_epoch = icache_epoch;
        const Run again = run(true, entry, &ways[0]);
        warm = again.tags;
        warm_epoch = icache_epoch;
        uint64_t warm_cycles = 0;
        for (const Way& way : ways) {
            SCOPED_TRACE(testing::Message() << std::hex << entry << std::dec << ", tags changed by " << way.name);
            const Run translated = run(true, entry, &way);
            const Run interpreted = run(false, entry, &way);
            compare(translated.counted.state, interpreted.counted.state, entry);
            EXPECT_EQ(translated.counted.cycles, interpreted.counted.cycles);
            EXPECT_TRUE(translated.tags == interpreted.tags);
            if (&way == &ways[0])
                warm_cycles = translated.counted.cycles;
            else
                EXPECT_GT(translated.counted.cycles, warm_cycles);   // the changed lines missed
        }
    }
}

// One-block leaves called through their leaf entry (kQuietLeafCaller,
// straight and through a register): the call is taken whole when the
// leaf's block runs quietly with its lines cached, and the usual way when
// the leaf declines (the caller's decision too short for the block, which
// the clock's sampler brings about at several paces; a line missing, on
// the first calls from a cold cache and on every call of the leaf whose
// line the caller's loop evicts). The caller writes a stack slot through
// its frame window before one call and reads it back after the next.
// Either way the run must end as the interpreter's does, with the stores
// the bus counts, and leave the call ring's records and the dispatch
// counters as the usual way alone does: the caller takes that way while a
// debug store watch keeps it from being quiet (it hands no decision on, so
// every leaf entry declines), which changes nothing else the run shows.
// With the cache model on and off: a leaf entry compares the tags of its
// lines first and asks for the model only when one differs, and with the
// model off (its tags left empty) every such leaf still runs.
TEST_F(QuietDiff, LeafEntriesTakeWholeCallsAsTheUsualWayDoes) {
    exc_reset();
    install_handler("jr $27\nrfe");
    override_reset();
    override_refresh_dispatch();
    struct Run {
        Counted counted;
        std::pair<uint64_t, uint64_t> stores;
        uint32_t events;
        uint64_t polls, hits, known_hits, records;
        std::vector<CallRecord> ring;   // cycles counted from the run's start
    };
    bool cache = true;
    auto run = [&](bool translated, uint32_t every, bool watched) {
        clock_events = 0;
        prime(97);
        icache_on = cache;
        clear_handler_words();
        if (every != 0) arm_sampler(every, count_event);
        if (watched) bus_watch_set(kBusWatchDebugStores, true);
        const uint64_t polls = exc_irq_stats().polls, hits = static_dispatch_hits, known = dispatch_known_hits;
        const uint64_t total = call_trace.total;
        run_to_stop(translated, kQuietLeafCaller);
        Run r{counted(), stores(), clock_events, exc_irq_stats().polls - polls, static_dispatch_hits - hits,
              dispatch_known_hits - known, call_trace.total - total, {}};
        for (uint64_t i = std::max(total, call_trace.total - kCallRing); i < call_trace.total; ++i) {
            CallRecord c = call_trace.ring[i % kCallRing];
            c.cycle -= start_cycle;
            r.ring.push_back(c);
        }
        bus_watch_set(kBusWatchDebugStores, false);
        sched_set_sampler(0, nullptr);
        return r;
    };
    (void)run(true, 0, false);   // any rare note of the call hook is taken here
    for (const auto& [model, every] : {std::pair{true, 0u}, {true, 23u}, {true, 37u}, {true, 61u}, {false, 0u},
                                        {false, 23u}, {false, 37u}, {false, 61u}}) {
        cache = model;
        SCOPED_TRACE(testing::Message() << "events every " << every << (model ? ", cache model on" : ", cache model off"));
        const Run translated = run(true, every, false);
        const Run interpreted = run(false, every, false);
        compare(translated.counted.state, interpreted.counted.state, kQuietLeafCaller);
        EXPECT_EQ(translated.counted.cycles, interpreted.counted.cycles);
        EXPECT_EQ(translated.stores, interpreted.stores);
        EXPECT_EQ(translated.events, interpreted.events);
        if (every != 0) {
            EXPECT_GT(translated.events, 10u);
        }

        const Run usual = run(true, every, true);
        compare(translated.counted.state, usual.counted.state, kQuietLeafCaller);
        EXPECT_EQ(translated.counted.cycles, usual.counted.cycles);
        EXPECT_EQ(translated.events, usual.events);
        EXPECT_EQ(translated.polls, usual.polls);
        EXPECT_EQ(translated.hits, usual.hits);
        EXPECT_EQ(translated.known_hits, usual.known_hits);
        // Two records per call; the ring holds the last of them.
        EXPECT_GE(translated.records, 4u * kQuietLeafPasses);
        EXPECT_EQ(translated.records, usual.records);
        ASSERT_EQ(translated.ring.size(), usual.ring.size());
        for (size_t i = 0; i < translated.ring.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "record " << i);
            EXPECT_EQ(translated.ring[i].cycle, usual.ring[i].cycle);
            EXPECT_EQ(translated.ring[i].target, usual.ring[i].target);
            EXPECT_EQ(translated.ring[i].ra, usual.ring[i].ra);
            EXPECT_EQ(translated.ring[i].sp, usual.ring[i].sp);
        }
    }
    icache_reset();
}

}  // namespace
