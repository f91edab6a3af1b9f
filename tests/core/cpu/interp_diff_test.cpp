// Differential test: the same guest routines run as translated code (the
// code generator's output, dispatched through its module) and forced
// through the interpreter must leave the same registers, HI/LO, GTE
// registers and memory. The routines are random instruction sequences of
// every class the two share, straight and branchy (generated with a fixed
// seed at build time), plus a routine that copies code into RAM and calls
// it, so translated code hands off to the interpreter and back, and
// routines that trap into a handler at the exception vector. Both engines
// model one CPU, so they also charge the same guest cycles for each routine
// (instruction fetches, RAM reads, interlocks, device accesses) and the bus
// counts the same stores.
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/core/interp_fixture.h"
#include "interp_random.h"
#include "interp_random_cases.h"
#include "interp_diff_fixture.h"
#include "config/sites/patch_site_lists.h"
#include "core/cpu/interp/interp_hooks.h"
#include "core/cpu/poll_skip.h"
#include "core/cpu/timing/icache.h"
#include "core/dma/dma.h"
#include "core/exc/exceptions.h"
#include "core/mem/write_buffer.h"
#include "core/time/idle_skip.h"
#include "core/time/irq.h"
#include "core/time/vblank.h"
#include "debug/server/server_internal.h"
#include "gte/pgxp/pgxp.h"
#include "gte/widescreen/widescreen.h"
#include "modules/dispatch.h"
#include "modules/overlay/capture/capture_store.h"

extern const BiosBackend openbios_backend;

namespace {

using namespace interp_diff;

TEST_F(InterpDiff, RandomSequencesAgree) {
    uint32_t seed = 1;
    const uint64_t interpreted_before = interp_insns_run;
    const uint64_t translated_before = static_dispatch_hits;
    const uint64_t known_before = dispatch_known_hits;
    for (uint32_t entry : kRandomEntries) {
        for (int round = 0; round < 2; ++round, ++seed) {
            MachineState interpreted;
            agree(entry, seed, &interpreted);
            if (HasFailure()) return;
        }
    }
    // Both sides really ran: thousands of interpreted instructions, and the
    // helper calls dispatched as translated bodies.
    EXPECT_GT(interp_insns_run - interpreted_before, 10000u);
    EXPECT_GT(static_dispatch_hits - translated_before, 2 * std::size(kRandomEntries));
    // The routines' calls of the helper went straight into its body.
    EXPECT_GT(dispatch_known_hits - known_before, std::size(kRandomEntries) / 2);
}

// The same routines with the precise-vertex tracking live in translated code
// (its tracked copies of the ALU runs) and with a debug store watch armed
// (every store off the inline RAM path): the guest sees neither, so both
// engines still agree, cycles included.
TEST_F(InterpDiff, RandomSequencesAgreeWhileTrackedOrWatched) {
    const PgxpCpuHooks* const saved_hooks = pgxp_tc_hooks;
    for (int mode = 0; mode < 2; ++mode) {
        uint32_t seed = 500;
        for (size_t k = 0; k < std::size(kRandomEntries); k += 3, ++seed) {
            const uint32_t entry = kRandomEntries[k];
            prime(seed);
            if (mode == 0) pgxp_tc_hooks = &pgxp_cpu_hooks;
            if (mode == 1) bus_watch_set(kBusWatchDebugStores, true);
            run_translated(entry);
            pgxp_tc_hooks = saved_hooks;
            bus_watch_set(kBusWatchDebugStores, false);
            ASSERT_EQ(cpu.pc, 0u) << std::hex << entry;
            const MachineState translated = capture();
            const uint64_t translated_cycles = cycles();
            const auto translated_stores = stores();
            prime(seed);
            ASSERT_TRUE(run_interpreted(entry)) << std::hex << entry;
            const MachineState interpreted = capture();
            compare(translated, interpreted, entry);
            EXPECT_EQ(translated_cycles, cycles()) << "mode " << mode << ", cycles of routine 0x" << std::hex << entry;
            EXPECT_EQ(translated_stores, stores()) << "mode " << mode << ", stores of routine 0x" << std::hex << entry;
            if (HasFailure()) return;
        }
    }
}

// Tracking switched on or off while translated code runs. A body tests its
// view of the tracking table at each instruction, so the view must follow
// every switch: one made by a device event (inside a callee or in the
// caller) starts the tracking calls where the event was taken, and one made
// by a tracking routine itself stops them at once. Each run records the
// tracking calls in order; a run with tracking live throughout is the
// reference, and every run ends as it does, cycles included.
struct TrackCall {
    uint32_t word;
    uint64_t time;
    bool operator==(const TrackCall&) const = default;
};
std::vector<TrackCall> track_calls;
size_t track_stop_after = SIZE_MAX;   // the routine that makes this call ends tracking
uint64_t track_start = 0;             // guest time at the run's start
void track_note(uint32_t word) {
    track_calls.push_back({word, sched_cycle_counter + guest_clock.pending - track_start});
    if (track_calls.size() == track_stop_after) pgxp_tc_hooks = nullptr;
}
const PgxpCpuHooks counting_hooks = {
    [](CpuState*, uint32_t w, uint32_t, uint32_t) { track_note(w); },
    [](CpuState*, uint32_t w, uint32_t, uint32_t) { track_note(w); },
    [](CpuState*, uint32_t w, uint32_t, uint32_t, uint32_t) { track_note(w); },
    [](CpuState*, uint32_t w, uint32_t, uint32_t, uint32_t, uint32_t) { track_note(w); },
    [](CpuState*, uint32_t w, uint32_t, uint32_t) { track_note(w); },
};
void track_on_sampler(uint64_t, uint32_t, uint32_t) {
    if (pgxp_tc_hooks == nullptr) pgxp_tc_hooks = &counting_hooks;
}

TEST_F(InterpDiff, TrackingSwitchedDuringARunIsFollowed) {
    const PgxpCpuHooks* const saved_hooks = pgxp_tc_hooks;
    // tracking: live from the start; interval: cycles to the event that
    // switches it on (0: none).
    auto run = [&](uint32_t entry, uint32_t seed, bool tracking, uint64_t interval, size_t stop_after) {
        prime(seed);
        track_calls.clear();
        track_stop_after = stop_after;
        track_start = start_cycle;
        pgxp_tc_hooks = tracking ? &counting_hooks : nullptr;
        if (interval != 0) arm_sampler(static_cast<uint32_t>(interval), track_on_sampler);
        run_translated(entry);
        sched_set_sampler(0, nullptr);
        pgxp_tc_hooks = saved_hooks;
        EXPECT_EQ(cpu.pc, 0u) << std::hex << entry;
        return std::make_pair(capture(), cycles());
    };
    uint32_t seed = 900, switched_mid_run = 0;
    for (size_t k = 0; k < std::size(kRandomEntries); k += 2, ++seed) {
        const uint32_t entry = kRandomEntries[k];
        SCOPED_TRACE(testing::Message() << "routine 0x" << std::hex << entry);
        const auto [full_state, full_cycles] = run(entry, seed, true, 0, SIZE_MAX);
        const std::vector<TrackCall> full = track_calls;
        if (full.size() < 4) continue;
        // Switched on by an event at two points of the run: the calls the
        // reference makes from some point on, in order (an event is taken
        // where the clock is committed: at a block end, or at a call out in
        // the middle of a block, an interlock or a device access).
        for (uint64_t interval : {full_cycles / 3, full_cycles * 2 / 3}) {
            const auto [state, cycles_run] = run(entry, seed, false, interval < 1 ? 1 : interval, SIZE_MAX);
            compare(state, full_state, entry);
            EXPECT_EQ(cycles_run, full_cycles);
            ASSERT_LE(track_calls.size(), full.size());
            EXPECT_TRUE(std::equal(track_calls.begin(), track_calls.end(), full.end() - track_calls.size()));
            if (!track_calls.empty() && track_calls.size() < full.size()) ++switched_mid_run;
        }
        // Ended by a tracking routine: the calls up to that one.
        const size_t stop = full.size() / 2;
        const auto [state, cycles_run] = run(entry, seed, true, 0, stop);
        compare(state, full_state, entry);
        EXPECT_EQ(cycles_run, full_cycles);
        ASSERT_EQ(track_calls.size(), stop);
        EXPECT_TRUE(std::equal(track_calls.begin(), track_calls.end(), full.begin()));
        if (HasFailure()) return;
    }
    EXPECT_GT(switched_mid_run, 4u);
}

// The RAM read watch over the data area: every word read from it in the
// watched frame is recorded by the bus, whichever engine makes it. The
// random routines read the data area throughout (word loads, and the word
// SWL and SWR merge into); both engines leave the same records (address and
// value) in the same order, and still agree on everything else, guest
// cycles included.
TEST_F(InterpDiff, ReadWatchSeesTheSameLoads) {
    auto records = [] {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (size_t i = 0; i < bus_read_watch_count(); ++i)
            out.emplace_back(bus_read_watch_records()[i].address, bus_read_watch_records()[i].value);
        return out;
    };
    size_t watched = 0, routines = 0;
    uint32_t seed = 700;
    for (size_t k = 0; k < std::size(kRandomEntries); k += 5, ++seed, ++routines) {
        const uint32_t entry = kRandomEntries[k];
        bus_read_watch_arm(kData & 0x1FFFFFu, (kData & 0x1FFFFFu) + kDataSize, host_frame_counter());
        prime(seed);
        run_translated(entry);
        ASSERT_EQ(cpu.pc, 0u) << std::hex << entry;
        const MachineState translated = capture();
        const uint64_t translated_cycles = cycles();
        const auto translated_reads = records();
        bus_read_watch_set_frame(static_cast<int64_t>(host_frame_counter()));   // the records start again
        prime(seed);
        ASSERT_TRUE(run_interpreted(entry)) << std::hex << entry;
        const auto interpreted_reads = records();
        bus_read_watch_disarm();
        compare(translated, capture(), entry);
        EXPECT_EQ(translated_cycles, cycles()) << std::hex << entry;
        EXPECT_EQ(translated_reads, interpreted_reads) << std::hex << entry;
        watched += interpreted_reads.size();
        if (HasFailure()) return;
    }
    EXPECT_GT(watched, routines);   // the routines did read the area
}

// Each trap routine takes exactly one exception, in both engines alike;
// the faulting instruction's destination keeps its value (11) and the code
// after it runs (+100).
TEST_F(InterpDiff, TrapsAgree) {
    uint32_t seed = 1000;
    for (uint32_t entry : kTrapEntries) {
        prime(seed);
        clear_handler_words();
        run_translated(entry);
        ASSERT_EQ(cpu.pc, 0u) << std::hex << entry;
        const MachineState translated = capture();
        const auto translated_stores = stores();
        const uint64_t translated_cycles = cycles();
        prime(seed++);
        clear_handler_words();
        ASSERT_TRUE(run_interpreted(entry)) << std::hex << entry;
        const MachineState interpreted = capture();
        compare(translated, interpreted, entry);
        EXPECT_EQ(translated_stores, stores()) << std::hex << entry;
        EXPECT_EQ(translated_cycles, cycles()) << "cycles of routine 0x" << std::hex << entry;
        uint32_t count = 0;
        std::memcpy(&count, interpreted.data + 0x7EC, 4);
        EXPECT_EQ(count, 1u) << std::hex << entry;
        EXPECT_NE((interpreted.cause >> 2) & 31, 0u) << std::hex << entry;
        EXPECT_EQ(interpreted.gpr[2], 111u) << std::hex << entry;
        if (HasFailure()) return;
    }
}

// Load-delay hazards in RAM code: both engines resolve them as the R3000A
// does, and charge the same cycles (two loops carry a load in the branch's
// delay slot into their head). Device accesses in the middle of a body keep
// the registers around them; the last routine's load waits for two queued
// SPU stores.
TEST_F(InterpDiff, LoadDelayHazardsAgree) {
    struct Expect {
        uint32_t r5, r6;
    };
    const Expect expect[] = {{1, 5}, {7, 9}, {3, 3}, {8, 8}, {1, 6}, {1, 5},
                             {2, 6}, {1, 8}, {0, 1}, {0, 36}, {11, 15}, {0, 0}};
    static_assert(std::size(expect) == std::size(kHazardEntries));
    for (size_t k = 0; k < std::size(kHazardEntries); ++k) {
        const uint32_t entry = kHazardEntries[k];
        MachineState interpreted;
        agree(entry, 2000 + static_cast<uint32_t>(k), &interpreted);
        if (HasFatalFailure()) return;
        if (k + 1 < std::size(kHazardEntries)) {
            EXPECT_EQ(interpreted.gpr[5], expect[k].r5) << "routine " << k;
            EXPECT_EQ(interpreted.gpr[6], expect[k].r6) << "routine " << k;
        }
    }
}

// A branch or jump in the delay slot of another: translated code hands the
// pair to the interpreter, and both engines end as the R3000A does ($5, $6
// and $7 record which instructions ran), with the same cycles.
TEST_F(InterpDiff, TransferInADelaySlotAgrees) {
    struct Expect {
        uint32_t r5, r6, r7;
    };
    const Expect expect[] = {{1, 0, 1}, {0, 1, 1}, {3, 0, 1}, {8, 0, 8}, {5, 0, 10}};
    static_assert(std::size(expect) == std::size(kPairEntries));
    for (size_t k = 0; k < std::size(kPairEntries); ++k) {
        const uint32_t entry = kPairEntries[k];
        MachineState interpreted;
        agree(entry, 2500 + static_cast<uint32_t>(k), &interpreted);
        if (HasFatalFailure()) return;
        EXPECT_EQ(interpreted.gpr[5], expect[k].r5) << "routine " << k;
        EXPECT_EQ(interpreted.gpr[6], expect[k].r6) << "routine " << k;
        EXPECT_EQ(interpreted.gpr[7], expect[k].r7) << "routine " << k;
    }
    // The last routine's helper saw $5 as the branch target's instruction left it.
    EXPECT_EQ(cpu.gpr[2], 8u);
}

// User mode, entered by MTC0 in the delay slot of a jump, in the middle of
// a block and in the delay slot of a branch within a body: a load from and a store to the kernel segment each raise an
// address error (BadVaddr the address, CAUSE the store's code last), with
// the code run in user mode by the interpreter, as the CPU checks each
// access; both engines agree, cycles included.
TEST_F(InterpDiff, UserModeKernelSegmentAccessesFault) {
    for (const uint32_t entry : kUserModeEntries) {
        SCOPED_TRACE(entry);
        MachineState result[2];
        uint64_t spent[2] = {};
        std::pair<uint64_t, uint64_t> stored[2];
        for (int interpreted = 0; interpreted < 2; ++interpreted) {
            prime(2600);
            clear_handler_words();
            if (interpreted) {
                ASSERT_TRUE(run_interpreted(entry));
            } else {
                run_translated(entry);
                ASSERT_EQ(cpu.pc, 0u);
            }
            result[interpreted] = capture();
            spent[interpreted] = cycles();
            stored[interpreted] = stores();
            uint32_t count = 0;
            std::memcpy(&count, result[interpreted].data + 0x7EC, 4);
            EXPECT_EQ(count, 2u) << interpreted;
            EXPECT_EQ(result[interpreted].gpr[2], 1111u) << interpreted;
            EXPECT_EQ((result[interpreted].cause >> 2) & 31, 5u) << interpreted;
            EXPECT_EQ(result[interpreted].badvaddr, 0x80190404u) << interpreted;
            EXPECT_EQ(result[interpreted].sr & 2u, 2u) << interpreted;
        }
        compare(result[0], result[1], entry);
        EXPECT_EQ(spent[0], spent[1]);
        EXPECT_EQ(stored[0], stored[1]);
    }
    cpu.cop0[COP0_SR] = 0x40000000u;
}

TEST_F(InterpDiff, CodeCopiedIntoRamRunsInTheInterpreterAndReturns) {
    prime(7);
    std::memset(bus_ram_base() + 0x180000, 0, 0x100);
    run_translated(kCopierEntry);
    ASSERT_EQ(cpu.pc, 0u);
    // tmpl(6, 7): 42 + 6 + 5 + 4 + 3 + 2 + 1, then the caller adds 1000.
    EXPECT_EQ(cpu.gpr[2], 1063u);
    EXPECT_EQ(cpu.gpr[3], 126u);
    uint32_t stored = 0;
    std::memcpy(&stored, bus_ram_base() + (kData & 0x1FFFFF), 4);
    EXPECT_EQ(stored, 1063u);
    // The copy was interpreted once, and handed back to translated code.
    EXPECT_EQ(dirty_counters.must_interpret_entries, 1u);
    EXPECT_GE(dirty_counters.blocks_run, 1u);
    const DirtyBlockStat* e = dirty_block_find(0x00180000u);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->hits, 1u);
    EXPECT_GT(e->insns, 10u);
    EXPECT_EQ(e->ext_ra, 0x8001013Cu);   // the JALR's return address

    const MachineState translated = capture();
    prime(7);
    std::memset(bus_ram_base() + 0x180000, 0, 0x100);
    ASSERT_TRUE(run_interpreted(kCopierEntry));
    compare(translated, capture(), kCopierEntry);
}

// Arming while guest code runs: the helper's override (which declines, so
// the helper runs) arms the function-call trace for `twice` and installs an
// override that takes it. The three calls of `twice` that follow in the same
// run (JAL, through a register, JAL) are then traced and skipped, translated
// as interpreted; before them, a recursion 100 frames deep (past the depth
// at which calls between bodies go back to the dispatcher) sums the same.
int take_twice(CpuState* cpu) {
    cpu->gpr[2] = 1234;
    return 1;
}
int arm_from_helper(CpuState*) {
    if (override_count() == 1) {
        dispatch_fntrace_filter(kCallsTwice);
        override_register_transient("twice", kCallsTwice, take_twice, nullptr, 0, 0);
        override_refresh_dispatch();
    }
    return 0;
}

TEST_F(InterpDiff, HooksArmedDuringARunTakeTheNextCalls) {
    MachineState result[2];
    for (int interpreted = 0; interpreted < 2; ++interpreted) {
        override_reset();
        dispatch_fntrace_filter_clear();
        ASSERT_EQ(override_register_transient("helper", 0x80010000u, arm_from_helper, nullptr, 0, 0), 0);
        override_refresh_dispatch();
        prime(21);
        const uint64_t traced = dispatch_fntrace_count();
        const uint64_t known = dispatch_known_hits;
        if (interpreted) {
            ASSERT_TRUE(run_interpreted(kCallsEntry));
        } else {
            run_translated(kCallsEntry);
            ASSERT_EQ(cpu.pc, 0u);
            EXPECT_GE(dispatch_known_hits - known, 64u);   // the recursion went body to body
            ASSERT_EQ(dispatch_fntrace_count() - traced, 3u);
            for (uint64_t i = traced; i < traced + 3; ++i) EXPECT_EQ(dispatch_fntrace_record(i)->target, kCallsTwice);
        }
        uint64_t calls = 0;
        ASSERT_TRUE(override_info(1, nullptr, nullptr, &calls));
        EXPECT_EQ(calls, 3u);
        result[interpreted] = capture();
        const uint32_t* data = reinterpret_cast<const uint32_t*>(result[interpreted].data);
        EXPECT_EQ(data[0], 5050u);
        EXPECT_EQ(data[1], 7u);
        for (int i = 2; i < 5; ++i) EXPECT_EQ(data[i], 1234u) << i;
    }
    compare(result[0], result[1], kCallsEntry);
    override_reset();
    dispatch_fntrace_filter_clear();
}

// Callers whose registers live in host registers across their calls:
// callees change registers the caller keeps (some left alone until after
// its loop, then read, written or left; some read right after each call)
// and take an overflow trap, and a device store after each call writes back
// what the caller changed. Both engines end alike, cycles included, with
// the callees' values where the caller reads them (the last routine's callee
// traps, and its block gives back the cycles of the instructions it left).
TEST_F(InterpDiff, CalleesChangingTheCallersRegistersAgree) {
    const uint32_t stored_values[] = {0x444u + 3u, 0x444u + 1u + 3u * 0x111u, 0x555u + 3u + 2u * 5u};
    static_assert(std::size(stored_values) == std::size(kStaleEntries));
    const uint64_t known = dispatch_known_hits;
    for (size_t k = 0; k < std::size(kStaleEntries); ++k) {
        MachineState interpreted;
        agree(kStaleEntries[k], 3000 + static_cast<uint32_t>(k), &interpreted);
        if (HasFatalFailure()) return;
        uint32_t stored = 0;
        std::memcpy(&stored, interpreted.data + 4 * k, 4);
        EXPECT_EQ(stored, stored_values[k]) << "routine " << k;
    }
    // The JALs went straight into the callees' bodies.
    EXPECT_GE(dispatch_known_hits - known, 5u);
}

// A call between translated bodies takes its plain step inline when
// nothing is armed and the runtime's full halves otherwise (here with the
// empty dispatch tap armed): both must leave the same call records, in the
// ring (cycle, target, return address, sp) and in the stack-region ring
// (each run starts with the previous call's sp in another 64 KiB region),
// the same hit counters and words, as well as the same machine state,
// cycles and stores. Among the routines, callees whose overflow trap runs
// the handler's RFE in the middle of a call, and calls through a register.
TEST_F(InterpDiff, CallsLeaveTheSameRecordsPlainAndThroughTheFullHalves) {
    struct Run {
        MachineState state;
        uint64_t cycles;
        std::pair<uint64_t, uint64_t> stores;
        uint64_t total;                  // call records written
        std::vector<CallRecord> calls;   // cycles from the run's start
        std::vector<StackRegionRecord> regions;
        uint64_t hits, known;
        uint32_t func, body;
    };
    std::vector<uint32_t> entries(std::begin(kStaleEntries), std::end(kStaleEntries));
    entries.push_back(kCallsEntry);
    entries.push_back(kStoreCallsEntry);
    for (size_t k = 0; k < std::size(kRandomEntries); k += 5) entries.push_back(kRandomEntries[k]);
    uint32_t seed = 7000;
    uint64_t known_calls = 0;
    for (const uint32_t entry : entries) {
        Run run[2];
        for (int full = 0; full < 2; ++full) {
            prime(seed);
            clear_handler_words();
            call_trace.last_sp = 0x80100000u;
            call_path_arm(kCallArmDispatchTap, full != 0);
            const uint64_t calls = dispatch_call_count(), regions = dispatch_stack_region_count();
            const uint64_t hits = static_dispatch_hits, known = dispatch_known_hits;
            run_translated(entry);
            call_path_arm(kCallArmDispatchTap, false);
            ASSERT_EQ(cpu.pc, 0u) << std::hex << entry;
            Run& r = run[full];
            r.state = capture();
            r.cycles = cycles();
            r.stores = stores();
            // The run's records the rings still hold, cycles counted from
            // the run's start.
            r.total = dispatch_call_count() - calls;
            for (uint64_t i = dispatch_call_count() - std::min<uint64_t>(r.total, kCallRing); i < dispatch_call_count();
                 ++i) {
                r.calls.push_back(dispatch_call_ring()[i % kCallRing]);
                r.calls.back().cycle -= start_cycle;
            }
            ASSERT_LE(dispatch_stack_region_count() - regions, kStackRegionRing);
            for (uint64_t i = regions; i < dispatch_stack_region_count(); ++i) {
                r.regions.push_back(dispatch_stack_region_ring()[i % kStackRegionRing]);
                r.regions.back().cycle -= start_cycle;
            }
            r.hits = static_dispatch_hits - hits;
            r.known = dispatch_known_hits - known;
            r.func = current_func;
            r.body = current_body;
        }
        ++seed;
        SCOPED_TRACE(::testing::Message() << "routine 0x" << std::hex << entry);
        compare(run[0].state, run[1].state, entry);
        EXPECT_EQ(run[0].cycles, run[1].cycles);
        EXPECT_EQ(run[0].stores, run[1].stores);
        EXPECT_EQ(run[0].total, run[1].total);
        ASSERT_EQ(run[0].calls.size(), run[1].calls.size());
        for (size_t i = 0; i < run[0].calls.size(); ++i) {
            const CallRecord &a = run[0].calls[i], &b = run[1].calls[i];
            EXPECT_EQ(a.cycle, b.cycle) << "record " << i;
            EXPECT_EQ(a.target, b.target) << "record " << i;
            EXPECT_EQ(a.ra, b.ra) << "record " << i;
            EXPECT_EQ(a.sp, b.sp) << "record " << i;
        }
        ASSERT_EQ(run[0].regions.size(), run[1].regions.size());
        EXPECT_GE(run[0].regions.size(), 1u);
        for (size_t i = 0; i < run[0].regions.size(); ++i) {
            const StackRegionRecord &a = run[0].regions[i], &b = run[1].regions[i];
            EXPECT_EQ(a.cycle, b.cycle) << "region record " << i;
            EXPECT_EQ(a.previous_sp, b.previous_sp) << "region record " << i;
            EXPECT_EQ(a.new_sp, b.new_sp) << "region record " << i;
            EXPECT_EQ(a.target, b.target) << "region record " << i;
            EXPECT_EQ(a.ra, b.ra) << "region record " << i;
        }
        EXPECT_EQ(run[0].hits, run[1].hits);
        EXPECT_EQ(run[0].known, run[1].known);
        EXPECT_EQ(run[0].func, run[1].func);
        EXPECT_EQ(run[0].body, run[1].body);
        if (HasFailure()) return;
        known_calls += run[0].known;
    }
    // The plain runs took calls between bodies (each a call and a return record).
    EXPECT_GE(known_calls, entries.size());
}

// A call between translated functions goes straight to the callee's body,
// yet a callee whose code was overwritten since must not run its stale
// translation: with the program's text registered, the second call runs the
// patched word (5 + 100) in the interpreter, then comes back to translated
// code. The interpreter alone gives the same.
TEST_F(InterpDiff, KnownCallIntoOverwrittenCodeRunsTheNewCode) {
    const std::vector<uint8_t> exe = kxtest::read_file(KX_INTERP_RANDOM_EXE);
    auto* pristine = new uint8_t[text_bytes];
    std::memcpy(pristine, &exe[0x800], text_bytes);
    bus_set_text_image(text_lo, pristine, text_bytes);
    prime(11);
    const uint64_t known_before = dispatch_known_hits;
    const uint64_t interpreted_before = interp_insns_run;
    cpu.pc = kPatcherEntry;
    interp_random_backend.dispatch_until(&cpu, kPatcherEntry, kSentinel);
    ASSERT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu.gpr[2], 6u + 105u);
    EXPECT_EQ(cpu.gpr[9], 6u);
    uint32_t stored = 0;
    std::memcpy(&stored, bus_ram_base() + (kData & 0x1FFFFF), 4);
    EXPECT_EQ(stored, 111u);
    EXPECT_GE(dispatch_known_hits - known_before, 1u);      // the first call went straight in
    EXPECT_GE(interp_insns_run - interpreted_before, 2u);   // the patched helper was interpreted
    const MachineState translated = capture();

    prime(11);
    ASSERT_TRUE(run_interpreted(kPatcherEntry));
    compare(translated, capture(), kPatcherEntry);
}

// A DMA transfer over code the interpreter has already run and decoded: the
// ordering-table clear turns the helper's first word into add $2,$0,$6, and
// the second call runs that word in both engines (6 + 40). The interpreter
// decodes the helper again for the new word.
TEST_F(InterpDiff, DmaOverDecodedCodeRunsTheNewWord) {
    const std::vector<uint8_t> exe = kxtest::read_file(KX_INTERP_RANDOM_EXE);
    auto* pristine = new uint8_t[text_bytes];
    std::memcpy(pristine, &exe[0x800], text_bytes);
    bus_set_text_image(text_lo, pristine, text_bytes);
    prime(12);
    cpu.pc = kDmaPatcherEntry;
    interp_random_backend.dispatch_until(&cpu, kDmaPatcherEntry, kSentinel);
    ASSERT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu.gpr[2], 6u + 40u);
    const MachineState translated = capture();

    prime(12);
    const uint64_t fills_before = interp_decode_fills;
    ASSERT_TRUE(run_interpreted(kDmaPatcherEntry));
    compare(translated, capture(), kDmaPatcherEntry);
    EXPECT_GT(interp_decode_fills, fills_before);
}

// The interpreter's fast path for plain code and its full step are one CPU:
// a loop interrupted by root counter 2 every 3000 cycles (a handler in the
// kernel area that acknowledges, counts and notes EPC) ends with the same registers,
// memory, interrupt count and guest cycles whether the plain code runs on
// the fast path or (with the substituted-immediate switch on and an empty
// table) through the full step alone.
TEST_F(InterpDiff, FastPathAndFullStepAgreeUnderTimerInterrupts) {
    install_handler("jr $27\nrfe");
    const auto loop = assemble_mips(
        "lui $8,0x1f80\nli $9,3000\nsw $9,0x1128($8)\nli $9,0x58\nsw $9,0x1124($8)\nli $9,0x40\n"
        "sw $9,0x1074($8)\nli $9,0x401\nmtc0 $9,$12\nli $2,0\nli $3,4000\n"
        "1: lw $4,0($23)\naddiu $3,$3,-1\naddu $2,$2,$4\nsll $5,$2,3\nxor $2,$2,$5\nsw $2,4($23)\n"
        "bgtz $3,1b\naddiu $23,$23,0\nmtc0 $0,$12\nsw $0,0x1074($8)\njr $31\nnop");
    constexpr uint32_t kLoop = 0x80180000u;
    auto run = [&](bool full_steps) {
        prime(31);
        clear_handler_words();
        std::memcpy(bus_ram_base() + (kLoop & 0x1FFFFF), loop.data(), loop.size() * 4);
        mod_immediate_active_flag = full_steps;
        const bool ok = run_interpreted(kLoop);
        mod_immediate_active_flag = false;
        EXPECT_TRUE(ok);
        return counted();
    };
    const Counted fast = run(false);
    const Counted full = run(true);
    compare(full.state, fast.state, kLoop);
    EXPECT_EQ(full.cycles, fast.cycles);
    EXPECT_EQ(full.interrupts, fast.interrupts);
    EXPECT_GT(fast.interrupts, 5u);
    // Taken at the poll after the loop's branch: the last one interrupted
    // the loop's first instruction.
    uint32_t epc = 0;
    std::memcpy(&epc, fast.state.data + 0x7E8, 4);
    EXPECT_EQ(epc, kLoop + 11 * 4);
}

// The fast path goes on through a loop's branches by itself and runs
// stretches of plain arithmetic as one; whatever changes under it mid-loop it
// must see at the next instruction, as the full step does: the loop storing
// a new word over one of its own instructions, a device event (the clock's
// sampler) poking a new word into the loop the way the debugger or a DMA
// transfer would, and one arming a store watch. Registers, memory, guest
// cycles and the instruction count agree with the full step's, and the new
// word ran from the next pass on. Each event runs after the same
// instruction in both.
int sampler_calls = 0;
int sampler_action = 0;
std::vector<uint64_t> sampler_insns;   // interp_insns_run at each event
void mid_loop_sampler(uint64_t, uint32_t, uint32_t) {
    sampler_insns.push_back(interp_insns_run);
    if (++sampler_calls != 3) return;
    if (sampler_action == 1) {
        const uint32_t patched = 0x24420064u;   // addiu $2,$2,100
        std::memcpy(bus_ram_base() + 0x180000 + 0x28, &patched, 4);
    } else if (sampler_action == 2) {
        bus_watch_set(kBusWatchDebugStores, true);
    }
}

TEST_F(InterpDiff, FastPathSeesChangesMadeMidLoop) {
    constexpr uint32_t kLoop = 0x80180000u;
    constexpr uint32_t kIters = 3000;
    // Word 10 (offset 0x28) is the one rewritten; the store at word 16 does
    // it from the loop itself once $3 reaches $10.
    auto source = [](uint32_t self_at) {
        return "lui $7,0x8018\nli $10," + std::to_string(self_at) +
               "\nlui $11,0x2442\nori $11,$11,0x64\nli $2,0\nli $3," + std::to_string(kIters) +
               "\nnop\n1: lw $4,0($23)\naddiu $3,$3,-1\naddu $2,$2,$4\naddiu $2,$2,1\nsll $5,$2,3\n"
               "xor $2,$2,$5\nsw $2,4($23)\nbne $3,$10,2f\nnop\nsw $11,0x28($7)\n2: bgtz $3,1b\nnop\n"
               "jr $31\nnop";
    };
    // The loop's result when the new word runs from pass `from` on.
    auto expect = [](uint32_t d, uint32_t from) {
        uint32_t v = 0;
        for (uint32_t k = 1; k <= kIters; ++k) {
            v += d + (k >= from ? 100u : 1u);
            v ^= v << 3;
        }
        return v;
    };
    struct Case {
        const char* name;
        int action;        // what the sampler does on its third call
        uint32_t self_at;  // $3 at which the loop rewrites itself (never: 0xFFFF)
        bool cache;        // the instruction-cache model on
    };
    const Case cases[] = {
        {"the loop rewrites itself", 0, 1500, true},
        {"the loop rewrites itself, no cache model", 0, 1500, false},
        {"an event pokes the loop", 1, 0xFFFF, true},
        {"an event pokes the loop, no cache model", 1, 0xFFFF, false},
        {"an event arms a store watch", 2, 0xFFFF, true},
    };
    struct Outcome {
        MachineState state;
        uint64_t cycles, insns;
        uint32_t word;
        std::vector<uint64_t> events;   // instructions run before each event
    };
    for (const Case& c : cases) {
        const auto loop = assemble_mips(source(c.self_at));
        auto run = [&](bool full_steps) {
            prime(41);
            icache_on = c.cache;
            std::memcpy(bus_ram_base() + (kLoop & 0x1FFFFF), loop.data(), loop.size() * 4);
            sampler_calls = 0;
            sampler_action = c.action;
            sampler_insns.clear();
            arm_sampler(4000, mid_loop_sampler);
            mod_immediate_active_flag = full_steps;
            const uint64_t insns_before = interp_insns_run;
            const bool ok = run_interpreted(kLoop);
            mod_immediate_active_flag = false;
            sched_set_sampler(0, nullptr);
            bus_watch_set(kBusWatchDebugStores, false);
            icache_reset();
            EXPECT_TRUE(ok) << c.name;
            Outcome o{capture(), cycles(), interp_insns_run - insns_before, 0, sampler_insns};
            for (uint64_t& n : o.events) n -= insns_before;
            std::memcpy(&o.word, bus_ram_base() + (kLoop & 0x1FFFFF) + 0x28, 4);
            return o;
        };
        const Outcome fast = run(false);
        const Outcome full = run(true);
        SCOPED_TRACE(c.name);
        compare(full.state, fast.state, kLoop);
        EXPECT_EQ(full.cycles, fast.cycles);
        EXPECT_EQ(full.insns, fast.insns);
        EXPECT_EQ(full.events, fast.events);
        EXPECT_GT(sampler_calls, 3);
        uint32_t d = 0;
        std::memcpy(&d, fast.state.data, 4);
        if (c.action == 2) {
            EXPECT_EQ(fast.state.gpr[2], expect(d, kIters + 1));
        } else {
            EXPECT_EQ(fast.word, 0x24420064u);
            // Rewritten by the loop: the pass after the one that stored it.
            if (c.action == 0) {
                EXPECT_EQ(fast.state.gpr[2], expect(d, kIters - c.self_at + 1));
            }
            // Poked by an event: some pass in between.
            if (c.action == 1) {
                EXPECT_NE(fast.state.gpr[2], expect(d, kIters + 1));
                EXPECT_NE(fast.state.gpr[2], expect(d, 1));
            }
        }
    }
}

// A run of a loop on the fast path and one through the full step alone:
// what both must leave alike (sampled: with the clock's sampler armed).
struct StepRun {
    MachineState state;
    uint64_t cycles, insns;
    std::vector<uint64_t> events;   // instructions run before each event
    uint32_t delay_reg, delay_value;
};
struct StepRuns : InterpDiff {
    static void expect_alike(const StepRun& full, const StepRun& fast, uint32_t at, uint64_t min_insns,
                             bool sampled) {
        compare(full.state, fast.state, at);
        EXPECT_EQ(full.cycles, fast.cycles);
        EXPECT_EQ(full.insns, fast.insns);
        EXPECT_EQ(full.delay_reg, fast.delay_reg);
        EXPECT_EQ(full.delay_value, fast.delay_value);
        EXPECT_EQ(full.events, fast.events);
        EXPECT_GT(fast.insns, min_insns);
        if (sampled) {
            EXPECT_GT(fast.events.size(), 50u);
        }
    }
};

// A DMA transfer over a block the fast path has gone round many times: the
// loop itself starts the ordering-table clear of channel 6 on one pass,
// which writes over the first word of a block the loop reaches by a jump
// (addiu $2,$2,1 becomes and $0,$0,$24, which does nothing; the word before
// it, never run, takes the table's end mark). The passes from the transfer
// on run the new word: the result is the one without the addition from
// that pass on, the word in RAM is the transfer's, and the fast path and the full step leave the same
// registers, memory, guest cycles, instruction count and events, with and
// without the instruction-cache model and with the clock's sampler every 7
// cycles.
TEST_F(InterpDiff, DmaOverABlockThatHasRunRunsTheNewWord) {
    constexpr uint32_t kLoop = 0x80180000u;
    constexpr uint32_t kIters = 2000, kDmaAt = 1200;   // $3 after the decrement on the pass that starts it
    // `pad` NOPs place the victim; @ is its physical address.
    auto source = [](uint32_t pad) {
        std::string src;
        for (uint32_t i = 0; i < pad; ++i) src += "nop\n";
        return src + "lui $8,0x1f80\nli $10," + std::to_string(kDmaAt) + "\nli $2,0\nli $3," +
               std::to_string(kIters) +
               "\n1: lw $4,0($23)\naddiu $3,$3,-1\naddu $2,$2,$4\nbne $3,$10,2f\nnop\n"
               "lw $12,0x10f0($8)\nlui $11,0x0800\nor $12,$12,$11\nsw $12,0x10f0($8)\nli $12,@\n"
               "sw $12,0x10e0($8)\nli $12,2\nsw $12,0x10e4($8)\nli $12,0x11000002\nsw $12,0x10e8($8)\n"
               "2: b 3f\nnop\n.word 0\n3: addiu $2,$2,1\nsll $5,$2,3\nxor $2,$2,$5\nsw $2,4($23)\n"
               "bgtz $3,1b\nnop\njr $31\nnop";
    };
    auto assemble = [&](uint32_t pad, uint32_t victim) {
        std::string src = source(pad);
        src.replace(src.find('@'), 1, std::to_string(victim));
        return assemble_mips(src);
    };
    // The victim's offset, and the padding that makes the table's word
    // there ((address - 4) & 0xFFFFFF) decode as and $0,$0,$24.
    auto victim_offset = [&](uint32_t pad) {
        const auto words = assemble(pad, 0x10004u);   // (a value li makes in two words, as it does the address)
        const auto it = std::find(words.begin(), words.end(), 0x24420001u);
        EXPECT_NE(it, words.end());
        return static_cast<uint32_t>(it - words.begin()) * 4;
    };
    uint32_t pad = 0;
    while (((victim_offset(pad) - 4) & 0x3F) != 0x24) ++pad;
    const uint32_t off = victim_offset(pad);
    const uint32_t victim = (kLoop & 0x1FFFFFu) + off;
    const auto code = assemble(pad, victim);
    const uint32_t new_word = victim - 4;
    ASSERT_EQ(new_word >> 16, 0x0018u);   // special, rs $0, rt $24
    ASSERT_EQ(new_word & 0xF83Fu, 0x24u);   // and, rd $0
    // The loop's result when the new word runs from pass `from` on.
    auto expect = [](uint32_t d, uint32_t from) {
        uint32_t v = 0;
        for (uint32_t k = 1; k <= kIters; ++k) {
            v += d + (k >= from ? 0u : 1u);
            v ^= v << 3;
        }
        return v;
    };
    constexpr uint32_t kDmaPass = kIters - kDmaAt;
    for (const bool cache : {true, false}) {
        for (const uint32_t interval : {0u, 7u}) {
            SCOPED_TRACE(cache ? "cache model on" : "cache model off");
            SCOPED_TRACE(interval);
            auto run = [&](bool full_steps) {
                prime(53);
                // (The loop enables channel 6: each run starts from the same enables.)
                const uint32_t dpcr = dma_read_register(0x1F8010F0u);
                icache_on = cache;
                std::memcpy(bus_ram_base() + (kLoop & 0x1FFFFF), code.data(), code.size() * 4);
                sampler_calls = 0;
                sampler_action = 0;
                sampler_insns.clear();
                if (interval != 0) arm_sampler(interval, mid_loop_sampler);
                mod_immediate_active_flag = full_steps;
                const uint64_t insns_before = interp_insns_run;
                const bool ok = run_interpreted(kLoop);
                mod_immediate_active_flag = false;
                sched_set_sampler(0, nullptr);
                icache_reset();
                EXPECT_TRUE(ok);
                StepRun o{capture(), cycles(), interp_insns_run - insns_before, sampler_insns,
                          interp_load_delay.reg, interp_load_delay.value};
                for (uint64_t& n : o.events) n -= insns_before;
                dma_write_io(0x1F8010F0u, dpcr);
                return o;
            };
            const StepRun fast = run(false);
            const uint32_t word_after = [&] {
                uint32_t w = 0;
                std::memcpy(&w, bus_ram_base() + victim, 4);
                return w;
            }();
            const StepRun full = run(true);
            StepRuns::expect_alike(full, fast, kLoop, kIters * 9u, interval != 0);
            EXPECT_EQ(word_after, new_word);
            uint32_t d = 0;
            std::memcpy(&d, fast.state.data, 4);
            // The transfer runs as its control word is stored: the pass that
            // starts it already runs the new word.
            EXPECT_EQ(fast.state.gpr[2], expect(d, kDmaPass));
        }
    }
}

// A loop's words, and the cache lines that hold them, changed while the
// fast path goes round it: it runs each word as it stands and charges each
// fetch as the cache then holds it, on the pass after the change as on the
// first, as the full step does. Loops that rewrite a word of their own each
// pass with a new immediate (addiu $2,$2,n): a later word of the block the
// store runs in (also through a mirror of RAM, and by a byte store), an
// earlier one (also by a halfword store through the uncached segment), a
// word of the loop's head from a branch's delay slot and from a call's (the
// fast path checks a loop's words once a stretch while no store of its
// writes the page), the word right after the store, a word of a block the
// loop goes on at by a branch after the store, the delay slot of the loop's
// branch, the delay slot of a load and the word that ends a chain of loads
// (all of them checked on the pass before), and a word in the middle
// of a block that the loop enters there on every other pass; a loop that
// runs across a cache line and a page boundary; one whose lines a call to
// the next page evicts on every pass; and one whose store, with the cache
// isolated, invalidates a line of its own. With and without the
// instruction-cache model, and with the clock's sampler every 7 cycles:
// registers, memory, guest cycles, the instruction count and the events
// agree with the full step's.
TEST_F(InterpDiff, FastPathChecksAgainWhatItsStoresAndTheCacheChange) {
    constexpr uint32_t kLoop = 0x80180000u;
    // $7 the routine's address, $11 addiu $2,$2,0; the stores' offset (@)
    // is that of the word rewritten, addiu $2,$2,1 (label 5); a label's
    // value is its offset in the routine.
    const std::string head = "lui $7,0x8018\nlui $11,0x2442\nli $2,0\nli $3,300\n";
    const std::string tail = "\naddiu $3,$3,-1\nbgtz $3,1b\nnop\njr $31\nnop";
    const std::string next_word = "andi $12,$3,0xff\nor $13,$11,$12\n";
    const std::string body = "addu $2,$2,$3\n5: addiu $2,$2,1\nsll $5,$2,1\nxor $2,$2,$5";
    const std::string back = "\nbgez $3,3f\nnop\n3: addiu $3,$3,-1\nbgtz $3,1b\nnop";
    struct Case {
        const char* name;
        std::string source;
        uint32_t at;   // where the routine is placed
        bool evictor;  // the call's target placed (see below)
        bool isolates = false;   // the bus sees SR (its cache isolation)
    };
    const Case cases[] = {
        {"a store rewrites a later word of its block", head + "1: " + next_word + "sw $13,@($7)\n" + body + tail,
         kLoop, false},
        {"through a mirror of RAM",
         head + "lui $7,0x0038\n1: " + next_word + "sw $13,@($7)\n" + body + tail, kLoop, false},
        {"by a byte store", head + "1: " + next_word + "sb $12,@($7)\n" + body + tail, kLoop, false},
        {"a store rewrites an earlier word of its block",
         head + "1: " + body + "\n" + next_word + "sw $13,@($7)" + tail, kLoop, false},
        {"by a halfword store through the uncached segment",
         head + "lui $7,0xa018\n1: " + body + "\n" + next_word + "sh $12,@($7)" + tail, kLoop, false},
        {"from a call's delay slot",
         head + "move $30,$31\n1: " + body + "\n" + next_word + "jal 0x80180000+6f\nsw $13,@($7)\n" +
             "addiu $3,$3,-1\nbgtz $3,1b\nnop\njr $30\nnop\n6: jr $31\nnop",
         kLoop, false},
        {"from a branch's delay slot",
         head + "1: " + body + "\n" + next_word + "addiu $3,$3,-1\nbgtz $3,1b\nsw $13,@($7)\njr $31\nnop", kLoop,
         false},
        {"the word right after the store",
         head + "1: " + next_word + "sw $13,@($7)\naddiu $2,$2,1\nsll $5,$2,1\nxor $2,$2,$5" + tail, kLoop, false},
        {"a word of a block the loop goes on at by a branch",
         head + "1: " + next_word + "sw $13,@($7)\nbgez $3,2f\nnop\n2: " + body + tail, kLoop, false},
        {"the delay slot of the loop's branch",
         head + "1: " + next_word + "sw $13,@($7)\naddu $2,$2,$3\nsll $5,$2,1\nxor $2,$2,$5\naddiu $3,$3,-1\n" +
             "bgtz $3,1b\naddiu $2,$2,1\njr $31\nnop",
         kLoop, false},
        {"the delay slot of a load",
         head + "1: " + next_word + "sw $13,@($7)\naddu $2,$2,$3\nlw $9,0($23)\naddiu $2,$2,1\naddu $2,$2,$9\n" +
             "sll $5,$2,1\nxor $2,$2,$5" + tail,
         kLoop, false},
        {"the word that ends a chain of loads",
         head + "1: " + next_word + "sw $13,@($7)\naddu $2,$2,$3\nlw $9,0($23)\nlw $10,4($23)\naddiu $2,$2,1\n" +
             "addu $2,$2,$9\nxor $2,$2,$10" + tail,
         kLoop, false},
        {"in the middle of a block entered there every other pass",
         head + "1: " + next_word + "sw $13,@($7)\naddu $2,$2,$3\n5: addiu $2,$2,1\nsll $5,$2,1\nxor $2,$2,$5\n"
                "addiu $3,$3,-1\nandi $14,$3,1\nbnez $14,5b\nnop\nbgtz $3,1b\nnop\njr $31\nnop",
         kLoop, false},
        {"across a cache line and a page boundary",
         head + "ori $7,$7,0xFE0\n1: " + next_word + "sw $13,@($7)\n" + body + "\nsw $2,0($23)\nsll $5,$2,2\n" +
             "addu $2,$2,$5\nxor $2,$2,$3\nsubu $2,$2,$5" + tail,
         kLoop + 0xFE0, false},
        // (The block the loop's branch goes back to is one the fast path
        // went through by a branch, then left: the call and the cache
        // isolation are the full step's; it reaches the loop's branch by
        // another, as it goes on after the full step.)
        {"its lines evicted by a call to the next page",
         head + "move $30,$31\n1: " + body + "\nbgez $3,2f\nnop\n2: jal 0x80181000+1b\nnop" + back + "\njr $30\nnop",
         kLoop, true},
        {"a line invalidated with the cache isolated",
         head + "li $16,0x804\nlui $17,0xfffe\nsw $16,0x130($17)\nmfc0 $14,$12\nlui $15,1\nor $15,$14,$15\n1: " +
             body + "\nbgez $3,2f\nnop\n2: " + next_word + "mtc0 $15,$12\nnop\nsw $13,@($7)\nmtc0 $14,$12\nnop" + back +
             "\nsw $0,0x130($17)\njr $31\nnop",
         kLoop, false, true},
    };
    // The call's target: two words at the cache index of the loop's first
    // two (label 1, at 0x14), a page on.
    const auto evictor = assemble_mips("jr $31\naddiu $2,$2,3");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto with_offset = [&](uint32_t off) {
            std::string src = c.source;
            const size_t at = src.find('@');
            if (at != std::string::npos) src.replace(at, 1, std::to_string(off));
            return assemble_mips(src);
        };
        const auto first = with_offset(0);
        const auto word = std::find(first.begin(), first.end(), 0x24420001u);
        ASSERT_NE(word, first.end());
        const auto code = with_offset(static_cast<uint32_t>(word - first.begin()) * 4);
        ASSERT_EQ(code.size(), first.size());
        for (const bool cache : {true, false}) {
            for (const uint32_t interval : {0u, 7u}) {
                SCOPED_TRACE(cache ? "cache model on" : "cache model off");
                SCOPED_TRACE(interval);
                auto run = [&](bool full_steps) {
                    prime(47);
                    icache_on = cache;
                    std::memset(bus_ram_base() + (kLoop & 0x1FFFFF), 0, 0x2000);
                    std::memcpy(bus_ram_base() + (c.at & 0x1FFFFF), code.data(), code.size() * 4);
                    if (c.evictor)
                        std::memcpy(bus_ram_base() + (kLoop & 0x1FFFFF) + 0x1014, evictor.data(), evictor.size() * 4);
                    sampler_calls = 0;
                    sampler_action = 0;
                    sampler_insns.clear();
                    if (interval != 0) arm_sampler(interval, mid_loop_sampler);
                    if (c.isolates) irq_set_sr_pointer(&cpu.cop0[COP0_SR]);
                    mod_immediate_active_flag = full_steps;
                    const uint64_t insns_before = interp_insns_run;
                    const bool ok = run_interpreted(c.at);
                    mod_immediate_active_flag = false;
                    sched_set_sampler(0, nullptr);
                    irq_set_sr_pointer(nullptr);
                    cpu.cop0[COP0_SR] &= ~0x10000u;
                    icache_reset();
                    EXPECT_TRUE(ok);
                    StepRun o{capture(), cycles(), interp_insns_run - insns_before, sampler_insns,
                              interp_load_delay.reg, interp_load_delay.value};
                    for (uint64_t& n : o.events) n -= insns_before;
                    return o;
                };
                const StepRun fast = run(false);
                const StepRun full = run(true);
                StepRuns::expect_alike(full, fast, c.at, 300u * 6, interval != 0);
            }
        }
    }
}

// Loads with their delay slots in plain RAM code run on the fast path as a
// pair, and runs of loads each in the one before's slot as a chain (ended
// by a plain instruction, or by a branch that reads a register still in
// flight); the full step runs them one at a time. In a loop, with the slot
// writing the loaded register, reading it, a halfword load, a load into r0,
// a device register read just before, chained loads of one register, a
// chained load whose base the load before it writes, and a chain longer
// than the fast path takes; and branches and calls with a store in their
// delay slot (to RAM, through a base a load lands just before, to a device
// register, and off its alignment, which the counting handler takes);
// calls to a leaf on the loop's page whose slot stores, reads or changes
// the link; and a loop on the page of the run's stop, left by a jump there:
// both leave the same registers, memory, guest cycles, instruction count
// and load-delay record. Each loop runs again with the clock's sampler
// every 7 and every 19 cycles, so that its deadlines fall on every
// instruction of the loop (a pair, a chain, a call or a branch whose cycles
// would reach one is the full step's): each event runs after the same
// instruction in both.
TEST_F(InterpDiff, FastPathAndFullStepAgreeOnLoadsAndTheirSlots) {
    constexpr uint32_t kLoop = 0x80180000u;
    const char* const bodies[] = {
        "lw $4,0($23)\naddiu $4,$4,1\naddu $2,$2,$4",
        "lw $4,0($23)\naddu $5,$4,$2\nxor $2,$2,$5\naddu $2,$2,$4",
        "lh $4,2($23)\nsll $6,$4,1\nlhu $7,6($23)\nsubu $2,$2,$7\naddu $2,$2,$6",
        "lw $0,0($23)\nnop\nlw $4,4($23)\nor $4,$0,$2\naddu $2,$2,$4",
        "lw $9,0x1070($8)\nlw $4,0($23)\naddu $2,$2,$9\nlw $5,4($23)\naddiu $5,$5,3\naddu $2,$2,$5\n"
        "sw $2,8($23)",
        "lw $4,0($23)\nlw $5,4($23)\naddu $2,$2,$4\naddu $2,$2,$5\nsw $2,4($23)",
        "lw $4,0($23)\nlw $4,4($23)\naddu $2,$2,$4\naddu $2,$2,$4\nsw $2,0($23)",
        "sw $2,12($23)\nlw $4,4($23)\nlw $4,12($23)\nlw $4,0($23)\nxor $2,$2,$4\naddu $2,$2,$4",
        "sw $24,16($23)\nlw $24,16($23)\nlw $5,4($24)\nlw $6,8($24)\naddu $2,$2,$5\naddu $2,$2,$6\n"
        "addiu $24,$23,4\nsw $2,8($23)",
        "lw $4,0($23)\nlw $0,4($23)\nlh $5,6($23)\nlhu $6,2($23)\naddiu $5,$2,3\naddu $2,$2,$5\n"
        "addu $2,$2,$4\nsubu $2,$2,$6\nsw $2,0($23)",
        "nor $4,$0,$0\nlw $4,0($23)\nlw $5,4($23)\nbltz $4,3f\naddu $2,$2,$5\naddiu $2,$2,7\n"
        "3: addu $2,$2,$4\nsw $2,0($23)",
        "lw $4,0($23)\nlw $5,4($23)\nbltz $5,3f\naddu $2,$2,$5\naddiu $2,$2,7\n3: addu $2,$2,$4\n"
        "sw $2,4($23)\nnor $5,$2,$0",
        "sw $3,12($23)\nlw $4,0($23)\nlw $5,12($23)\nbeq $5,$3,3f\naddu $2,$2,$5\naddiu $2,$2,11\n"
        "3: addu $2,$2,$4",
        // Chains that meet a load off plain RAM: an I/O register and the
        // scratchpad in the middle or first; and RAM through its uncached
        // mirror.
        "lw $4,0($23)\nlw $9,0x1070($8)\nlw $5,4($23)\naddu $2,$2,$9\naddu $2,$2,$4\naddu $2,$2,$5",
        "lw $4,0($23)\nlw $5,4($23)\nlw $6,8($23)\nlw $9,0x1070($8)\naddu $2,$2,$4\naddu $2,$2,$5\n"
        "addu $2,$2,$6\naddu $2,$2,$9\nsw $2,4($23)",
        "sw $2,0($8)\nlw $4,0($23)\nlw $5,0($8)\nlh $6,2($8)\naddu $2,$2,$5\naddu $2,$2,$4\naddu $2,$2,$6",
        "lw $5,4($8)\nlw $4,0($23)\nlhu $6,6($23)\naddu $2,$2,$5\naddu $2,$2,$4\nsw $2,4($8)",
        "lui $10,0x2000\naddu $10,$23,$10\nlw $4,0($10)\nlw $5,4($23)\nlhu $6,6($10)\naddu $2,$2,$4\n"
        "addu $2,$2,$5\naddu $2,$2,$6\nsw $2,8($10)",
        "lw $4,0($23)\nlw $5,4($23)\nlw $6,8($23)\nlw $7,12($23)\nlw $9,0($23)\nlw $10,4($23)\n"
        "lw $11,8($23)\nlw $12,12($23)\nlw $13,0($23)\nlw $14,4($23)\nlw $15,8($23)\nlw $16,12($23)\n"
        "lw $17,0($23)\naddu $2,$2,$4\naddu $2,$2,$17\naddu $2,$2,$16\nsw $2,0($23)",
        // Chains of loads of one register bringing the value the load in
        // front brings (or the register holds); into an instruction that
        // writes the register still in flight, and one that writes the
        // register of the last load that changed its own, the loads after
        // it bringing what their registers hold; a branch reading a register
        // loaded twice with one value; and a chain stopped by LWL and LWR.
        "lw $4,0($23)\nlw $4,0($23)\nlw $4,0($23)\naddu $2,$2,$4\nsw $2,0($23)",
        "lw $4,0($23)\nlw $5,4($23)\naddiu $5,$4,1\naddu $2,$2,$5\nsw $2,4($23)",
        "lw $5,4($23)\nlw $4,0($23)\naddiu $5,$2,1\naddu $2,$2,$5\naddu $2,$2,$4\nsw $2,4($23)",
        "lw $5,4($23)\nlw $5,4($23)\nbgez $5,3f\naddu $2,$2,$5\naddiu $2,$2,5\n3: xor $2,$2,$5\nsw $2,4($23)",
        "lw $4,0($23)\nlwl $5,7($23)\nlwr $5,4($23)\nlw $6,8($23)\naddu $2,$2,$5\naddu $2,$2,$4\n"
        "addu $2,$2,$6\nsw $2,4($23)",
        // A loop whose head is left to the full step (LWL): the stretch
        // stops at the target it went on at, with or without a load pair
        // since the last.
        "lwl $5,7($23)\nlwr $5,4($23)\naddu $2,$2,$5\nsw $2,4($23)",
        "lwl $5,7($23)\nlwr $5,4($23)\nlw $4,0($23)\naddu $2,$2,$5\naddu $2,$2,$4\nsw $2,4($23)",
        "lw $4,0($23)\nbeq $4,$2,3f\nsw $2,4($23)\naddu $2,$2,$4\n3: addu $2,$2,$3\nsw $2,0($23)",
        "sw $23,16($23)\nlw $25,16($23)\nbgez $3,3f\nsw $2,8($25)\n3: addiu $25,$23,4\nlw $4,8($23)\n"
        "addu $2,$2,$4",
        "bgez $3,3f\nsw $0,0x1074($8)\n3: addu $2,$2,$3",
        "andi $4,$3,7\nbgez $3,3f\nsh $2,1($23)\n3: addu $2,$2,$4",
        "move $30,$31\njal 5f\nsw $2,12($23)\nmove $31,$30\nb 6f\nsb $3,13($23)\n5: lw $4,12($23)\njr $31\n"
        "addu $2,$2,$4\n6: lw $4,12($23)\naddu $2,$2,$4",
        // Calls to a leaf on the loop's page (a label's value is its offset
        // in the routine, which starts 16 bytes before label 1): the slot
        // stores the link, reads it, changes it (the leaf returns one word
        // later), or is an instruction the run leaves to the full step; JALR
        // links into r31, another register, and the register it jumps
        // through (JALR $9,$9, which the assembler refuses).
        "move $30,$31\njal 0x80180000+5f\nsw $31,12($23)\nlw $4,12($23)\nmove $31,$30\naddu $2,$2,$4\nb 6f\n"
        "nop\n5: addu $2,$2,$31\njr $31\nsubu $2,$2,$3\n6: nop",
        "move $30,$31\njal 0x80180000+5f\naddiu $31,$31,4\naddiu $2,$2,100\nmove $31,$30\nb 6f\nnop\n"
        "5: jr $31\naddu $2,$2,$3\n6: addu $2,$2,$31",
        "move $30,$31\njal 0x80180000+5f\nsb $31,13($23)\nmove $31,$30\nb 6f\nnop\n5: jr $31\nnop\n6: nop",
        "move $30,$31\njal 0x80180000+5f\nlw $4,0($23)\nmove $31,$30\nb 6f\nnop\n5: jr $31\naddu $2,$2,$4\n"
        "6: nop",
        "move $30,$31\nlui $9,0x8018\naddiu $9,$9,16+5f-1b\njalr $9\nsw $9,8($23)\nmove $31,$30\nlw $4,8($23)\n"
        "b 6f\nnop\n5: jr $31\naddiu $2,$2,5\n6: addu $2,$2,$4",
        "lui $9,0x8018\naddiu $9,$9,16+5f-1b\njalr $10,$9\nsw $10,8($23)\nlw $4,8($23)\nnop\naddu $2,$2,$4\n"
        "b 6f\nnop\n5: jr $10\nxor $2,$2,$10\n6: nop",
        "lui $9,0x8018\naddiu $9,$9,16+5f-1b\n.word 0x01204809\naddu $2,$2,$9\nb 6f\nnop\n5: jr $9\naddiu $2,$2,1\n"
        "6: nop",
        // Results written to r0, which stays 0 for the instructions after:
        // alone, ADD and ADDI that do not overflow, in a load's delay slot,
        // ending a chain of loads, and in a branch's delay slot.
        "addiu $0,$3,5\nor $4,$0,$2\naddu $2,$2,$4\nlui $0,0x1234\nsltu $5,$0,$3\naddu $2,$2,$5\nsw $0,4($23)",
        "add $0,$2,$3\naddu $2,$2,$0\naddi $0,$3,9\nsubu $2,$2,$0\nsub $0,$3,$2\nxor $2,$2,$0",
        "lw $4,0($23)\nori $0,$4,7\naddu $2,$2,$0\naddu $2,$2,$4\nsw $0,8($23)",
        "lw $4,0($23)\nlw $5,4($23)\nxor $0,$4,$5\naddu $2,$2,$0\naddu $2,$2,$4\naddu $2,$2,$5",
        "bgez $3,3f\nsll $0,$3,3\n3: addu $2,$2,$0\nnor $0,$2,$3\nbltz $2,4f\nsrav $0,$2,$3\n4: sw $0,0($23)",
    };
    auto run = [&](const std::vector<uint32_t>& code, uint32_t at, bool full_steps, uint32_t interval) {
        prime(43);
        std::memcpy(bus_ram_base() + (at & 0x1FFFFF), code.data(), code.size() * 4);
        sampler_calls = 0;
        sampler_action = 0;
        sampler_insns.clear();
        if (interval != 0) arm_sampler(interval, mid_loop_sampler);
        mod_immediate_active_flag = full_steps;
        const uint64_t insns_before = interp_insns_run;
        const bool ok = run_interpreted(at);
        mod_immediate_active_flag = false;
        sched_set_sampler(0, nullptr);
        EXPECT_TRUE(ok);
        StepRun o{capture(), cycles(), interp_insns_run - insns_before, sampler_insns, interp_load_delay.reg,
                  interp_load_delay.value};
        for (uint64_t& n : o.events) n -= insns_before;
        return o;
    };
    auto agree_steps = [&](const std::vector<uint32_t>& code, uint32_t at) {
        for (const uint32_t interval : {0u, 7u, 19u}) {
            SCOPED_TRACE(interval);
            const StepRun fast = run(code, at, false, interval);
            const StepRun full = run(code, at, true, interval);
            StepRuns::expect_alike(full, fast, at, 300u * 4, interval != 0);
        }
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        agree_steps(assemble_mips(std::string("lui $8,0x1f80\naddiu $24,$23,4\nli $2,0\nli $3,300\n1: ") + body +
                                  "\naddiu $3,$3,-1\nbgtz $3,1b\nnop\njr $31\nnop"),
                    kLoop);
    }
    // A loop on the page of the run's stop (its return address), left by a
    // jump there: a target on the page that the run does not go on at. (The
    // jump shares its cache line with the loop's branch, so it is cached.)
    SCOPED_TRACE("a jump to the run's stop");
    agree_steps(assemble_mips("li $2,0\nli $3,300\n1: addiu $2,$2,3\nsw $2,0($23)\nxor $2,$2,$3\naddiu $3,$3,-1\n"
                              ".align 4\nbgtz $3,1b\nnop\nj 0x801F0000\nnop"),
                kSentinel + 0x100);
}

// Besides registers, memory and cycles, the fast path leaves the traces
// the full step leaves where others read them, at the end and at each
// device event mid-loop (the clock's sampler every 700 cycles): the
// instruction count and where the last poll was counted, the loop's sum
// (r2) as the event sees it, the polls' own counts (idle, or masked while
// a request waits with interrupts off), the
// executed-code bits and the entry's instruction count. Loops whose
// branches the fast path goes through by itself: one target (reached from
// above, or first by a branch), two alternating (a branch not taken and
// one back), loads and stores between, and a request pending behind the
// interrupt mask; each long enough to cross the stint's 4096-instruction
// marks (with the debug server up, whose poll the run stops at them for,
// and without), with and without the instruction-cache model; loads chained in
// one another's delay slots (the last with the loop's branch in its slot),
// and a store in the branch's slot; calls on the loop's page, a body whose
// executed-code bits span two groups, a store rewriting the next word,
// rounds whose events fall on each of their cycles in turn (a branch's
// delay slot among them). The
// fast path keeps the branch targets it found across device events while
// nothing they depend on changes: events that clear the executed-code bits
// (all of them, or the capture store's for the loop's page) see them set
// again as the full step sets them.
std::vector<uint64_t> trace_at_events;
uint64_t trace_insns_before = 0;
const CpuState* trace_cpu = nullptr;
int trace_clears = 0;   // 1: every 5th event clears the executed-code bits; 2: the capture evidence
void trace_sampler(uint64_t, uint32_t, uint32_t) {
    const uint32_t first = 0x180000 >> 7;
    trace_at_events.insert(trace_at_events.end(),
                           {interp_insns_run - trace_insns_before, interp_insns_run - dirty_last_poll_insns,
                            exc_poll_stats_words.polls, interp_exec_words[first], interp_exec_words[first + 1],
                            trace_cpu->gpr[2]});
    if (trace_clears != 0 && trace_at_events.size() % 30 == 0) {
        if (trace_clears == 1)
            interp_exec_bitmaps_clear();
        else
            capture_clear_evidence(0x180, 0x181);
    }
}

TEST_F(InterpDiff, FastPathAndFullStepLeaveTheSameTraces) {
    constexpr uint32_t kLoop = 0x80180000u;
    struct Case {
        const char* name;
        const char* body;
        bool masked_request;   // a request pending at the controller, interrupts off
        uint32_t stop_at = 0;  // where the run stops, from kLoop (0: the routine returns)
        int clears = 0;        // events clear the executed-code bits (trace_clears)
    };
    const Case cases[] = {
        {"one target", "1: addiu $3,$3,-1\naddu $2,$2,$3\nsll $5,$2,3\nxor $2,$2,$5\nbgtz $3,1b\nsrl $6,$2,7", false},
        {"entered by a branch", "b 1f\nnop\n1: addiu $3,$3,-1\naddu $2,$2,$3\nsll $5,$2,3\nxor $2,$2,$5\n"
                                "bgtz $3,1b\nsrl $6,$2,7", false},
        {"two targets", "1: lw $4,0($23)\naddiu $3,$3,-1\naddu $2,$2,$4\nsw $2,4($23)\nbeq $3,$0,2f\nnop\n"
                        "b 1b\nsll $5,$2,1\n2: nop", false},
        {"loads and stores", "1: lw $4,0($23)\naddiu $3,$3,-1\naddu $2,$2,$4\nlhu $5,6($23)\nsubu $2,$2,$5\n"
                             "sw $2,8($23)\nsh $5,12($23)\nbne $3,$0,1b\nor $7,$2,$5", false},
        {"a masked request", "1: addiu $3,$3,-1\naddu $2,$2,$3\nbgtz $3,1b\nxor $2,$2,$3", true},
        {"load chains", "1: lw $4,0($23)\nlw $5,4($23)\nlw $6,8($23)\naddiu $3,$3,-1\naddu $2,$2,$4\n"
                        "lw $4,0($23)\nlw $5,4($23)\nbgtz $3,1b\naddu $2,$2,$5", false},
        {"a store in the slot", "1: addiu $3,$3,-1\naddu $2,$2,$3\nbgtz $3,1b\nsw $2,8($23)", false},
        // Load chains: across a cache line (and a group of executed-code
        // bits), through a device register, of one register bringing one
        // value, and stopped by LWL and LWR.
        {"a load chain across a cache line", ".org 0x74\n1: lw $4,0($23)\nlw $5,4($23)\nlw $6,8($23)\n"
                                             "lw $7,12($23)\nlw $4,0($23)\naddiu $3,$3,-1\naddu $2,$2,$4\n"
                                             "sw $2,0($23)\nbgtz $3,1b\naddu $2,$2,$7", false},
        {"a load chain into a device register", "1: lw $4,0($23)\nlw $9,0x1070($8)\nlw $5,4($23)\n"
                                                "addiu $3,$3,-1\naddu $2,$2,$4\nbgtz $3,1b\naddu $2,$2,$5", false},
        {"loads of one value chained", "1: lw $4,0($23)\nlw $4,0($23)\nlw $5,4($23)\nlw $5,4($23)\n"
                                       "addiu $3,$3,-1\naddu $2,$2,$5\nsw $2,4($23)\nbgtz $3,1b\naddu $2,$2,$4",
         false},
        {"a load chain stopped by LWL and LWR", "1: lw $4,0($23)\nlwl $5,7($23)\nlwr $5,4($23)\nlw $6,8($23)\n"
                                                "addiu $3,$3,-1\naddu $2,$2,$5\nbgtz $3,1b\naddu $2,$2,$6", false},
        // Single loads with their slots: the slot reading the register in
        // flight, a pair across a cache line (its slot on the next line and
        // in the next group of executed-code bits), a device register's
        // load with a plain slot, the loop's branch in a load's slot, and a
        // store there.
        {"a load's slot reading its register", "1: lw $4,0($23)\naddu $2,$2,$4\naddiu $3,$3,-1\nsw $2,0($23)\n"
                                               "bgtz $3,1b\naddu $2,$2,$4", false},
        {"a load pair across a cache line", ".org 0x7c\n1: lw $4,0($23)\naddu $2,$2,$4\naddiu $3,$3,-1\n"
                                            "sw $2,0($23)\nbgtz $3,1b\naddu $2,$2,$4", false},
        {"a device register's load and its slot", "1: lw $9,0x1070($8)\naddu $2,$2,$9\naddiu $3,$3,-1\n"
                                                  "sw $2,0($23)\nbgtz $3,1b\nxor $2,$2,$3", false},
        // A device register loaded afresh every round (its register
        // changed after it), the slot writing or leaving the register (the
        // slot reading it is the case above); the serial port's request bit
        // is what the loop adds up.
        {"a device register's load, its slot writing the register", "1: lw $9,0x1070($8)\naddiu $9,$9,5\n"
                                                                      "addiu $3,$3,-1\naddu $2,$2,$9\nsw $2,0($23)\n"
                                                                      "bgtz $3,1b\nxor $2,$2,$3", false},
        {"a device register's load, its slot leaving the register", "1: lw $9,0x1070($8)\naddiu $3,$3,-1\n"
                                                                      "andi $5,$9,0x80\naddu $2,$2,$5\nxor $9,$5,$3\n"
                                                                      "sw $2,0($23)\nbgtz $3,1b\nnop", false},
        {"the loop's branch in a load's slot", "1: addiu $3,$3,-1\naddu $2,$2,$3\nlw $4,0($23)\nbgtz $3,1b\n"
                                               "addu $2,$2,$4", false},
        {"a store in a load's slot", "1: lw $4,0($23)\nsw $2,4($23)\naddiu $3,$3,-1\naddu $2,$2,$4\nbgtz $3,1b\n"
                                     "xor $2,$2,$3", false},
        // Calls to a routine on the next page (the code starts at kLoop)
        // and its returns, a store or a load in the slots, a branch back
        // across the page.
        {"calls to another page", "move $20,$31\n1: addiu $3,$3,-1\njal 0x80181000\nsw $2,8($23)\nlw $6,8($23)\n"
                                  "bgtz $3,1b\naddu $2,$2,$6\nb 4f\nmove $31,$20\n.org 0x1000\n"
                                  "addu $2,$2,$3\nsll $5,$2,3\njr $31\nxor $2,$2,$5\n4: nop", false},
        {"a loop across pages", "b 2f\nnop\n.org 0xFF0\n2: addiu $3,$3,-1\naddu $2,$2,$3\nsll $5,$2,3\n"
                                "xor $2,$2,$5\nj 0x80181100\nor $7,$2,$3\n.org 0x1100\nandi $6,$2,0xff\n"
                                "bgtz $3,2b\nsh $6,12($23)", false},
        // Calls to a routine on the loop's own page, by JAL (a store in its
        // slot) and by JALR, which the fast path follows into and back.
        {"calls on the page", "move $20,$31\nlui $21,0x8018\nori $21,$21,0x600\n1: addiu $3,$3,-1\n"
                              "jal 0x80180600\nsw $2,8($23)\njalr $21\naddu $2,$2,$3\nbgtz $3,1b\nnop\n"
                              "b 4f\nmove $31,$20\n.org 0x600\nsll $5,$2,3\njr $31\nxor $2,$2,$5\n4: nop", false},
        // A body of 42 words from 0x60: its executed-code bits span two
        // groups of 32 words.
        {"a body across bit groups", ".org 0x60\n1: addiu $3,$3,-1\n.rept 20\naddu $2,$2,$3\nsll $5,$2,1\n.endr\n"
                                     "bgtz $3,1b\nxor $2,$2,$5", false},
        // The loop rewrites the word right after its store (an ADDIU whose
        // immediate follows the count), which then runs.
        {"code rewritten ahead of the store", "lui $10,0x8018\nlui $11,0x2442\n.org 0xf0\n1: addiu $3,$3,-1\n"
                                              "andi $12,$3,7\nor $13,$11,$12\nsw $13,0x100($10)\naddiu $2,$2,0\n"
                                              "bgtz $3,1b\nnop", false},
        // The run is asked to stop on the loop's own page, just after it:
        // the straight stretches at its target end before the word whose
        // successor is the stop.
        {"a stop on the loop's page", ".org 0x100\n1: addiu $3,$3,-1\naddu $2,$2,$3\nsll $5,$2,3\nbgtz $3,1b\n"
                                      "xor $2,$2,$5\nor $7,$2,$5", false, 0x118},
        // Loops of two and three ranges between the targets followed, whose
        // executed-code bits events clear.
        {"bits cleared under two targets", "1: lw $4,0($23)\naddiu $3,$3,-1\naddu $2,$2,$4\nsw $2,4($23)\n"
                                           "beq $3,$0,2f\nnop\nb 1b\nsll $5,$2,1\n2: nop", false, 0, 1},
        {"capture evidence cleared under three targets", "1: addiu $3,$3,-1\nandi $5,$3,1\nbeq $5,$0,2f\n"
                                                         "addu $2,$2,$3\nxor $2,$2,$5\n2: sll $6,$2,2\n"
                                                         "bgtz $3,1b\nsubu $2,$2,$6", false, 0, 2},
        // Rounds of nine cycles (700 is not a multiple of nine): the
        // events fall on every cycle of a round in turn, the branch's
        // slot's among them, which writes the sum or the branch's own
        // register, or is a jump's, or ends a round a device register's
        // load began a few cycles before.
        {"the slot's cycle at an event", "1: addiu $3,$3,-1\naddu $2,$2,$3\nsll $5,$2,2\nxor $2,$2,$5\n"
                                         "srl $6,$2,3\naddu $2,$2,$6\nsubu $2,$2,$3\nbgtz $3,1b\naddu $2,$2,$3", false},
        {"the slot at an event writing the branch's register", "1: addu $2,$2,$3\nsll $5,$2,2\nxor $2,$2,$5\n"
                                                               "srl $6,$2,3\naddu $2,$2,$6\nsubu $2,$2,$3\n"
                                                               "or $7,$2,$3\nbgtz $3,1b\naddiu $3,$3,-1", false},
        {"a jump's slot at an event", ".org 0x40\n1: addiu $3,$3,-1\nbeq $3,$0,2f\nxor $2,$2,$3\naddu $2,$2,$3\n"
                                      "sll $5,$2,1\nxor $2,$2,$5\nsubu $2,$2,$3\nj 0x80180040\nsll $2,$2,1\n2: nop",
         false},
        {"a device register's load, the round's branch at an event", "1: lw $9,0x1070($8)\naddiu $3,$3,-1\n"
                                                                     "andi $5,$9,0x80\naddu $2,$2,$5\n"
                                                                     "xor $6,$2,$3\nsll $7,$6,1\n"
                                                                     "bgtz $3,1b\naddu $2,$2,$7", false},
    };
    struct Outcome {
        MachineState state;
        uint64_t cycles, insns, since_poll, block_insns;
        uint64_t polls, idle_polls, masked_polls;
        std::vector<uint32_t> exec_words;
        uint32_t exec_page;
        std::vector<uint64_t> at_events;
    };
    for (const bool cache : {true, false})
    for (const Case& c : cases) {
        // The serial port's request, raised before the run, is let through
        // the controller's mask for the loop when the case has one.
        const auto loop = assemble_mips(std::string("lui $8,0x1f80\nli $9,") + (c.masked_request ? "0x80" : "0") +
                                        "\nsw $9,0x1074($8)\nli $2,0\nli $3,3000\n" + c.body +
                                        "\nsw $0,0x1074($8)\njr $31\nnop");
        // How the loop runs: on the fast path, which goes on past the
        // stint's 4096-instruction marks while nothing polls there, the
        // same with the debug server up (the run stops at each mark for
        // its poll), or in full steps.
        enum Mode { kFast, kFastMarks, kFull };
        auto run = [&](Mode mode) {
            const bool full_steps = mode == kFull;
            dbg_srv.ready = mode == kFastMarks;
            prime(47);
            // (Entries into interpreted code poll at every 64th: each run
            // starts that count alike.)
            interp_poll_counter_reset();
            icache_on = cache;
            std::memcpy(bus_ram_base() + (kLoop & 0x1FFFFF), loop.data(), loop.size() * 4);
            // (Every page of the code is known to be interpreted, the second
            // too, as code written to RAM is.)
            bus_invalidate_code_range(kLoop & 0x1FFFFFFFu, static_cast<uint32_t>(loop.size() * 4));
            interp_exec_bitmaps_clear();
            irq_reset();
            irq_raise(IRQ_SIO);
            // Each run starts a whole frame before the next VBlank (the
            // devices brought up to the present first), so none sees one:
            // otherwise where the run before left the frame would decide
            // which runs see it in I_STAT.
            sched_sync();
            vblank_set_phase(0);
            const DirtyBlockStat* block = dirty_block_find(kLoop & 0x1FFFFFFFu);
            const uint64_t block_before = block != nullptr ? block->insns : 0;
            const ExcIrqStats polls_before = exc_poll_stats_words;
            trace_at_events.clear();
            trace_clears = c.clears;
            trace_cpu = &cpu;
            arm_sampler(700, trace_sampler);
            mod_immediate_active_flag = full_steps;
            const uint64_t insns_before = interp_insns_run;
            trace_insns_before = insns_before;
            const bool ok = run_interpreted(kLoop, c.stop_at != 0 ? kLoop + c.stop_at : kSentinel);
            mod_immediate_active_flag = false;
            dbg_srv.ready = false;
            sched_set_sampler(0, nullptr);
            trace_clears = 0;
            irq_reset();
            icache_reset();
            EXPECT_TRUE(ok) << c.name;
            block = dirty_block_find(kLoop & 0x1FFFFFFFu);
            Outcome o{capture(),
                      cycles(),
                      interp_insns_run - insns_before,
                      interp_insns_run - dirty_last_poll_insns,
                      (block != nullptr ? block->insns : 0) - block_before,
                      exc_poll_stats_words.polls - polls_before.polls,
                      exc_poll_stats_words.idle_polls - polls_before.idle_polls,
                      exc_poll_stats_words.masked_polls - polls_before.masked_polls,
                      {},
                      interp_exec_pages[(kLoop & 0x1FFFFF) >> 17],
                      trace_at_events};
            // (The polls counted before each event, from the run's start.)
            for (size_t i = 2; i < o.at_events.size(); i += 6) o.at_events[i] -= polls_before.polls;
            const uint32_t first = (kLoop & 0x1FFFFF) >> 7;
            o.exec_words.assign(interp_exec_words + first, interp_exec_words + first + 2 * 4096 / 128);
            return o;
        };
        Outcome fasts[2];
        fasts[kFast] = run(kFast);
        const Outcome full = run(kFull);
        fasts[kFastMarks] = run(kFastMarks);
        for (const Mode mode : {kFast, kFastMarks}) {
            const Outcome& fast = fasts[mode];
            SCOPED_TRACE(std::string(c.name) + (cache ? "" : ", no cache model") +
                         (mode == kFastMarks ? ", debug server up" : ""));
            compare(full.state, fast.state, kLoop);
            EXPECT_EQ(full.cycles, fast.cycles);
            EXPECT_EQ(full.insns, fast.insns);
            EXPECT_GT(fast.insns, 3000u * 4);
            EXPECT_EQ(full.since_poll, fast.since_poll);
            EXPECT_EQ(full.block_insns, fast.block_insns);
            EXPECT_EQ(full.polls, fast.polls);
            EXPECT_EQ(full.idle_polls, fast.idle_polls);
            EXPECT_EQ(full.masked_polls, fast.masked_polls);
            EXPECT_GT(fast.polls, 3000u);
            EXPECT_EQ(fast.masked_polls != 0, c.masked_request);
            EXPECT_EQ(full.exec_words, fast.exec_words);
            EXPECT_EQ(full.exec_page, fast.exec_page);
            EXPECT_NE(fast.exec_words[0], 0u);
            EXPECT_EQ(full.at_events, fast.at_events);
            EXPECT_GT(fast.at_events.size(), 6u * 10);
        }
    }
}

// A device event at the delay slot of a branch (the slot's cycle reaching
// the clock's deadline) may change how the instructions after it run: here
// every event switches the clock's cycle divisor between 1 and 2 (under 2
// only the full step runs). The fast path takes the change from the
// instruction after the slot on, as the full step does: registers, guest
// cycles, the instruction count and the count at each event agree. In one
// loop (rounds of eight cycles, the events 301 cycles apart, so that they
// fall on each cycle of a round in turn) the deadline falls among plain
// instructions, in the other a few cycles after a device register's load.
std::vector<uint64_t> rate_events;
uint64_t rate_insns_before = 0;
void rate_sampler(uint64_t, uint32_t, uint32_t) {
    rate_events.push_back(interp_insns_run - rate_insns_before);
    sched_set_cycle_divisor(rate_events.size() % 2 == 1 ? 2 : 1);
}

TEST_F(InterpDiff, ClockRateSwitchedByAnEventAtABranchsSlotTakesTheNextInstruction) {
    constexpr uint32_t kLoop = 0x80180000u;
    struct Case {
        const char* name;
        const char* body;
    };
    const Case cases[] = {
        {"plain rounds", "1: addiu $3,$3,-1\naddu $2,$2,$3\nsll $5,$2,2\nxor $2,$2,$5\nsrl $6,$2,3\n"
                         "addu $2,$2,$6\nbgtz $3,1b\naddu $2,$2,$3"},
        {"a device register's load", "1: addiu $3,$3,-1\nlw $9,0x1070($8)\nandi $5,$9,0x80\naddu $2,$2,$5\n"
                                     "xor $9,$5,$3\nbgtz $3,1b\naddu $2,$2,$3"},
    };
    struct Outcome {
        MachineState state;
        uint64_t cycles, insns;
        std::vector<uint64_t> events;
    };
    for (const bool cache : {true, false})
    for (const Case& c : cases) {
        const auto loop =
            assemble_mips(std::string("lui $8,0x1f80\nli $2,0\nli $3,3000\n") + c.body + "\njr $31\nnop");
        auto run = [&](bool full_steps) {
            prime(53);
            interp_poll_counter_reset();
            icache_on = cache;
            std::memcpy(bus_ram_base() + (kLoop & 0x1FFFFF), loop.data(), loop.size() * 4);
            bus_invalidate_code_range(kLoop & 0x1FFFFFFFu, static_cast<uint32_t>(loop.size() * 4));
            irq_reset();
            irq_raise(IRQ_SIO);
            // (No VBlank in either run: see the trace test above.)
            sched_sync();
            vblank_set_phase(0);
            rate_events.clear();
            arm_sampler(301, rate_sampler);
            mod_immediate_active_flag = full_steps;
            const uint64_t insns_before = interp_insns_run;
            rate_insns_before = insns_before;
            const bool ok = run_interpreted(kLoop);
            mod_immediate_active_flag = false;
            sched_set_sampler(0, nullptr);
            sched_set_cycle_divisor(1);
            irq_reset();
            icache_reset();
            EXPECT_TRUE(ok) << c.name;
            return Outcome{capture(), cycles(), interp_insns_run - insns_before, rate_events};
        };
        const Outcome fast = run(false);
        const Outcome full = run(true);
        SCOPED_TRACE(std::string(c.name) + (cache ? "" : ", no cache model"));
        compare(full.state, fast.state, kLoop);
        EXPECT_EQ(full.cycles, fast.cycles);
        EXPECT_EQ(full.insns, fast.insns);
        EXPECT_EQ(full.events, fast.events);
        EXPECT_GT(fast.events.size(), 20u);
    }
}

// The stint polls the debug server at every 4096th instruction: the fast
// run stops at the first such count when the server is up, and goes on
// past them when nothing polls there (the test above holds the two alike).
TEST_F(InterpDiff, FastRunStopsAtThePollMarksOnlyWhenTheyPoll) {
    constexpr uint32_t kLoop = 0x80180000u;
    // (A count after the loop's branch is a multiple of 4.)
    const auto loop = assemble_mips("li $3,3000\n1: addiu $3,$3,-1\naddu $2,$2,$3\nbgtz $3,1b\nnop\njr $31\nnop");
    for (const bool marks : {true, false}) {
        SCOPED_TRACE(marks);
        prime(47);
        std::memcpy(bus_ram_base() + (kLoop & 0x1FFFFF), loop.data(), loop.size() * 4);
        bus_invalidate_code_range(kLoop & 0x1FFFFFFFu, static_cast<uint32_t>(loop.size() * 4));
        // (No request, no idle-loop detection and a deadline far off: the
        // polls after the branches are quiet.)
        irq_reset();
        idle_skip_set_enabled(0);
        arm_sampler(1000000, [](uint64_t, uint32_t, uint32_t) {});
        const InterpFastRun run = interp_run_fast(&cpu, kLoop, kSentinel, 100000, {true, 0, 100000, marks});
        sched_set_sampler(0, nullptr);
        if (marks) {
            EXPECT_TRUE(run.branched);
            EXPECT_EQ(run.steps + 1, 4096u);   // the branch that reached the mark is left to the stint
        } else {
            EXPECT_GT(run.steps, 4096u);
        }
    }
}

// The fast path notes the executed-code bits of a range it goes round once
// a stretch: bits cleared between two runs of the same loop are all set
// again by the second.
TEST_F(InterpDiff, ExecutedCodeBitsClearedBetweenRunsAreSetAgain) {
    constexpr uint32_t kLoop = 0x80180000u;
    const auto loop = assemble_mips("li $2,0\nli $3,300\n1: addiu $3,$3,-1\nbeq $3,$0,2f\nnop\naddu $2,$2,$3\n"
                                    "b 1b\nnop\n2: jr $31\nnop");
    std::vector<uint32_t> bits[2];
    for (auto& b : bits) {
        prime(47);
        std::memcpy(bus_ram_base() + (kLoop & 0x1FFFFF), loop.data(), loop.size() * 4);
        bus_invalidate_code_range(kLoop & 0x1FFFFFFFu, static_cast<uint32_t>(loop.size() * 4));
        interp_exec_bitmaps_clear();
        ASSERT_TRUE(run_interpreted(kLoop));
        const uint32_t first = (kLoop & 0x1FFFFF) >> 7;
        b.assign(interp_exec_words + first, interp_exec_words + first + 2);
    }
    EXPECT_EQ(bits[0], bits[1]);
    EXPECT_EQ(bits[1][0], 0x3FFu);   // the routine's ten words
    EXPECT_EQ(bits[1][1], 0u);
}

// Interrupts delivered to loops: root counter 2 interrupts a
// load/compute/store loop every 3000 cycles, then a pending request is let
// in by MTC0 for one taken branch at a time (the counting handler of the
// test above acknowledges, counts and notes EPC). Translated code takes
// each interrupt at the same instruction as the interpreter: same count,
// same last EPC, same registers, memory and guest cycles.
TEST_F(InterpDiff, InterruptsInLoopsAgree) {
    // The machine's reset leaves the interrupt entry's own state (a deferral
    // or nesting left by an earlier run) to exc_reset.
    exc_reset();
    install_handler("jr $27\nrfe");
    struct Outcome {
        MachineState state;
        uint64_t cycles;
        uint32_t interrupts, last_epc;
    };
    auto outcome = [&] {
        Outcome o{capture(), cycles(), 0, 0};
        std::memcpy(&o.interrupts, o.state.data + 0x7EC, 4);
        std::memcpy(&o.last_epc, o.state.data + 0x7E8, 4);
        return o;
    };
    prime(77);
    clear_handler_words();
    const uint64_t polls_before = exc_irq_stats().polls;
    run_translated(kIrqLoopEntry);
    ASSERT_EQ(cpu.pc, 0u);
    const Outcome translated = outcome();
    // Thousands of block ends, each a poll (counted even when settled inline).
    EXPECT_GT(exc_irq_stats().polls - polls_before, 6000u);
    prime(77);
    clear_handler_words();
    ASSERT_TRUE(run_interpreted(kIrqLoopEntry));
    const Outcome interpreted = outcome();
    compare(translated.state, interpreted.state, kIrqLoopEntry);
    EXPECT_EQ(translated.cycles, interpreted.cycles);
    EXPECT_EQ(translated.interrupts, interpreted.interrupts);
    EXPECT_EQ(translated.last_epc, interpreted.last_epc);
    EXPECT_GT(translated.interrupts, 8u);
}

// An interrupt let in mid-block after block ends that had nothing to take
// (so translated code has seen its block ends go quietly and must notice
// the change): a store to I_MASK while root counter 2's request waits. It
// is taken where that block ends (EPC the next block, whose first
// instruction masks the request again), in translated code as in the
// interpreter.
TEST_F(InterpDiff, InterruptLetInMidBlockAgrees) {
    exc_reset();
    install_handler("jr $27\nrfe");
    const auto [translated, interpreted] = run_counted_both(83, kViewIrqEntry);
    for (const Counted* o : {&translated, &interpreted}) {
        EXPECT_EQ(o->interrupts, 1u);
        uint32_t epc = 0;
        std::memcpy(&epc, o->state.data + 0x7E8, 4);
        EXPECT_EQ(epc, kViewIrqEntry + 29 * 4);
    }
}

// Wait loops polling I_STAT and the DMA controller's DICR (pollwait in
// interp_random_gen.py), which translated code steps over whole rounds at a
// time where a round repeats: both engines leave every loop at the same
// cycle (root counter 2's count at each exit is stored), with the same
// registers, memory, stores and guest cycles, the instruction-cache model
// on and off; the loops that count, multiply, read twice or store in each
// round run round by round.
TEST_F(InterpDiff, PollLoopsSteppedOverAgree) {
    exc_reset();
    for (const bool cache : {false, true}) {
        SCOPED_TRACE(cache ? "cache model on" : "cache model off");
        const bool saved = icache_on;
        icache_on = cache;
        const PollSkipStats before = poll_skip_stats();
        MachineState interpreted;
        agree(kPollWaitEntry, 91, &interpreted);
        const PollSkipStats after = poll_skip_stats();
        icache_on = saved;
        // Loop 1 waits 5000 cycles, loop 4 40000 (the clock's deadline is at
        // most 16384 cycles ahead, so several steps): most of their rounds
        // are stepped over, by both engines.
        EXPECT_GE(after.skips - before.skips, 3u);
        EXPECT_GT(after.cycles - before.cycles, 30000u);
        uint32_t exits[10];
        std::memcpy(exits, interpreted.data, sizeof exits);
        // Every loop left soon after its request: the counter had restarted
        // at its target and counted a few cycles (counts at 0, 8, 16, 20,
        // 28, 36; loop 2's round count at 4).
        for (const uint32_t at : {0u, 2u, 4u, 5u, 7u, 9u}) EXPECT_LT(exits[at] & 0xFFFFu, 64u) << "exit " << at;
        EXPECT_GT(exits[1], 100u);
    }
}

// Wait loops run by the interpreter, stepped over and run round by round:
// I_STAT polled with interrupts off, a RAM word the interrupt handler
// counts, a branch to itself the handler leaves (it returns to the address
// at $23 + 0x7F0), and a loop that counts its rounds in a register (which
// never repeats a round). Root counter 2 (system clock / 8, reaching its
// target after some 10^5 cycles, many deadlines of the clock away) ends
// each wait (two targets, so that the rounds fall differently against the
// clock's deadlines); its count is stored after each loop. Both ways the
// routine ends alike: registers, memory (the counts and the rounds
// counted), guest cycles, stores and interrupts taken, and the
// instructions and interrupt polls counted, with the instruction-cache
// model on and off; the loops that repeat were stepped over.
TEST_F(InterpDiff, WaitLoopsSteppedOverByTheInterpreterChangeNothing) {
    constexpr uint32_t kAt = 0x801C0000u;
    // Root counter 2 started: $8 = 0x1F800000, the target in $21 at a
    // count each 8 cycles, the request at the target.
    const std::string timer = "lui $8,0x1f80\nsw $0,0x1070($8)\nsw $21,0x1128($8)\nli $9,0x258\nsw $9,0x1124($8)\n";
    // The counter's count then (and the request acknowledged, the counter
    // stopped), stored at 0($23); the rounds counted in $2 at 4($23).
    const std::string after = "lw $10,0x1120($8)\nsw $0,0x1124($8)\nsw $0,0x1070($8)\nsw $10,0($23)\nsw $2,4($23)\n"
                              "mtc0 $0,$12\nnop\njr $31\nnop\n";
    const std::string irqs_on = "sw $0,0x7EC($23)\nsw $0,0x7F0($23)\nli $9,0x40\nsw $9,0x1074($8)\n"
                                "li $9,0x40000401\nmtc0 $9,$12\nnop\n";
    struct Case {
        const char* name;
        std::string code;
        bool skips;   // the loop repeats its rounds
    };
    const Case cases[] = {
        {"I_STAT polled", timer + "sw $0,0x1074($8)\n1: lw $9,0x1070($8)\nnop\nandi $9,$9,0x40\nbeq $9,$0,1b\nnop\n" + after,
         true},
        {"RAM word counted by the handler",
         timer + irqs_on + "1: lw $9,0x7EC($23)\nnop\nbeq $9,$0,1b\nnop\n" + after, true},
        {"RAM word polled behind a branch not taken",
         timer + irqs_on + "1: lw $9,0x7EC($23)\nnop\nbne $9,$0,2f\nnop\nbeq $0,$0,1b\nnop\n2:\n" + after, true},
        {"branch to itself left by the handler",
         timer + irqs_on + "move $20,$31\nbal 2f\nnop\n2: addiu $9,$31,3f-2b\nsw $9,0x7F0($23)\nmove $31,$20\n"
                 "1: beq $0,$0,1b\nnop\n3:\n" + after,
         true},
        {"rounds counted", timer + "li $2,0\nsw $0,0x1074($8)\n1: lw $9,0x1070($8)\naddiu $2,$2,1\nandi $9,$9,0x40\n"
                           "beq $9,$0,1b\nnop\n" + after,
         false},
        // The SPU's channel moving 9600 words from RAM in blocks of 16 (sync
        // mode 1) for some 40000 cycles of the wait, sharing the bus: the
        // events in that time hold the CPU, so a round they fall into is
        // longer than the one recorded before them.
        {"I_STAT polled while a transfer shares the bus",
         timer + "sw $0,0x1074($8)\nlw $9,0x10F0($8)\nlui $11,0x8\nor $9,$9,$11\nsw $9,0x10F0($8)\n"
                 "li $9,0x100000\nsw $9,0x10C0($8)\nli $9,0x2580010\nsw $9,0x10C4($8)\nli $9,0x1000201\n"
                 "sw $9,0x10C8($8)\n1: lw $9,0x1070($8)\nnop\nandi $9,$9,0x40\nbeq $9,$0,1b\nnop\n" + after,
         true},
    };
    const std::string tail = "lw $27,0x7F0($26)\nnop\nbne $27,$0,1f\nnop\nmfc0 $27,$14\nnop\n1: jr $27\nrfe";
    for (const Case& c : cases) {
        const auto words = assemble_mips(c.code);
        for (const auto& [cache, target] : {std::pair{true, 0x3000u}, {false, 0x3000u}, {true, 0x2E9Bu}}) {
            SCOPED_TRACE(std::string(c.name) + (cache ? "" : ", no cache model") + ", target " + std::to_string(target));
            struct Run {
                MachineState state;
                uint64_t cycles;
                std::pair<uint64_t, uint64_t> stores;
                uint64_t skipped, insns, polls;
            } runs[2];
            for (const bool skip : {false, true}) {
                // Each run on a machine just reset: both start at the same
                // point against every device event and with the same count
                // of entries into interpreted code (where a run starts
                // against them moves where its polls fall, and so how many
                // it counts).
                TearDown();
                SetUp();
                ASSERT_FALSE(HasFatalFailure());
                interp_poll_counter_reset();
                exc_reset();
                install_handler(tail);
                prime(123);
                cpu.gpr[21] = target;
                clear_handler_words();
                std::memcpy(bus_ram_base() + (kAt & 0x1FFFFF), words.data(), words.size() * 4);
                bus_invalidate_code_range(kAt & 0x1FFFFFFFu, static_cast<uint32_t>(words.size() * 4));
                const bool saved = icache_on;
                icache_on = cache;
                poll_skip_enabled = skip;
                const uint64_t skipped_before = poll_skip_stats().rounds + interp_wait_rounds;
                const uint64_t insns_before = interp_insns_run, polls_before = exc_irq_stats().polls;
                const bool ok = run_interpreted(kAt);
                poll_skip_enabled = true;
                icache_on = saved;
                ASSERT_TRUE(ok);
                runs[skip] = {capture(),
                              cycles(),
                              stores(),
                              poll_skip_stats().rounds + interp_wait_rounds - skipped_before,
                              interp_insns_run - insns_before,
                              exc_irq_stats().polls - polls_before};
            }
            const Run &plain = runs[0], &skipped = runs[1];
            compare(plain.state, skipped.state, kAt);
            EXPECT_EQ(plain.cycles, skipped.cycles);
            EXPECT_EQ(plain.stores, skipped.stores);
            EXPECT_EQ(plain.insns, skipped.insns);
            EXPECT_EQ(plain.polls, skipped.polls);
            EXPECT_EQ(plain.skipped, 0u);
            // The wait took its counts (the counter then restarted at its
            // target and counted on a little).
            EXPECT_GT(plain.cycles, target * 8);
            uint32_t count = 0;
            std::memcpy(&count, plain.state.data, 4);
            EXPECT_LT(count & 0xFFFFu, 64u);   // (the upper half reads what was last on the bus)
            if (c.skips)
                EXPECT_GT(skipped.skipped, 1000u);
            else
                EXPECT_EQ(skipped.skipped, 0u);
        }
    }
}

// Wait loops over RAM and branches to themselves (ramwait in
// interp_random_gen.py: a RAM word the handler counts, polled in one-block
// loops, a branch to itself in a body that keeps its registers in locals
// and one in a function that names no register), run translated and
// interpreted, each stepped over and round by round, on a machine just
// reset. All four end alike (registers, memory with root counter 2's count
// after each wait, guest cycles, stores), with the instruction-cache model
// on and off; translated code with stepping on moved over most rounds, and
// counted the block ends and polls of the rounds it moved over.
TEST_F(InterpDiff, RamWaitLoopsSteppedOverAgree) {
    const std::string tail = "lw $27,0x7F0($26)\nnop\nbne $27,$0,1f\nnop\nmfc0 $27,$14\nnop\n1: jr $27\nrfe";
    for (const auto& [cache, target] : {std::pair{true, 0x3000u}, {false, 0x3000u}, {true, 0x2E9Bu}}) {
        SCOPED_TRACE(std::string(cache ? "" : "no cache model, ") + "target " + std::to_string(target));
        struct Run {
            MachineState state;
            uint64_t cycles;
            std::pair<uint64_t, uint64_t> stores;
            uint64_t skipped, quiet_polls, polls;
        } runs[2][2];
        for (const bool translated : {false, true}) {
            for (const bool skip : {false, true}) {
                TearDown();
                SetUp();
                ASSERT_FALSE(HasFatalFailure());
                interp_poll_counter_reset();
                exc_reset();
                install_handler(tail);
                prime(123);
                cpu.gpr[21] = target;
                clear_handler_words();
                const bool saved = icache_on;
                icache_on = cache;
                poll_skip_enabled = skip;
                const uint64_t skipped_before = poll_skip_stats().rounds + interp_wait_rounds;
                const uint64_t quiet_before = exc_poll_words.quiet_idle_polls, polls_before = exc_irq_stats().polls;
                run_to_stop(translated, kRamWaitEntry);
                poll_skip_enabled = true;
                icache_on = saved;
                runs[translated][skip] = {capture(),
                                          cycles(),
                                          stores(),
                                          poll_skip_stats().rounds + interp_wait_rounds - skipped_before,
                                          exc_poll_words.quiet_idle_polls - quiet_before,
                                          exc_irq_stats().polls - polls_before};
            }
        }
        const Run& plain = runs[0][0];
        for (const auto& [translated, skip] : {std::pair{0, 1}, {1, 0}, {1, 1}}) {
            SCOPED_TRACE(std::string(translated ? "translated" : "interpreted") + (skip ? ", stepped over" : ""));
            const Run& r = runs[translated][skip];
            compare(plain.state, r.state, kRamWaitEntry);
            EXPECT_EQ(plain.cycles, r.cycles);
            EXPECT_EQ(plain.stores, r.stores);
        }
        EXPECT_EQ(runs[1][0].skipped, 0u);
        EXPECT_GT(runs[1][1].skipped, 10000u);
        EXPECT_EQ(runs[1][0].quiet_polls, runs[1][1].quiet_polls);
        EXPECT_EQ(runs[1][0].polls, runs[1][1].polls);
        // Four waits, each ended by its interrupt (loop 2 by the second),
        // soon after root counter 2 restarted at its target.
        uint32_t counts[4];
        std::memcpy(counts, plain.state.data, sizeof counts);
        for (const uint32_t c : counts) EXPECT_LT(c & 0xFFFFu, 64u);
        uint32_t interrupts = 0;
        std::memcpy(&interrupts, plain.state.data + 0x7EC, 4);
        EXPECT_EQ(interrupts, 4u);
    }
}

// Interrupt handlers that go on elsewhere than where they interrupted (as a
// custom exit from the exception or a longjmp out of a handler does): the
// handler below returns to the address the routine left at $23 + 0x7F0.
// Translated code must give up the rest of the interrupted block and go on
// there, as the interpreter does: each of the two loops (one keeping its
// registers in host registers, one calling a helper) ends at its first
// interrupt, so the 0xdead markers after them are never written.
TEST_F(InterpDiff, HandlerThatGoesOnElsewhereLeavesTheLoop) {
    exc_reset();
    install_handler("lw $27,0x7F0($26)\nnop\nbne $27,$0,1f\nnop\nmfc0 $27,$14\nnop\n1: jr $27\nrfe");
    const auto [translated, interpreted] = run_counted_both(78, kIrqExitEntry);
    for (const Counted* o : {&translated, &interpreted}) {
        EXPECT_EQ(o->interrupts, 2u);
        EXPECT_NE(o->state.gpr[4], 0xDEADu);
        EXPECT_NE(o->state.gpr[6], 0xDEADu);
        uint32_t first = 0, second = 0;
        std::memcpy(&first, o->state.data, 4);
        std::memcpy(&second, o->state.data + 4, 4);
        EXPECT_GT(first, 0u);
        EXPECT_LT(first, 100000u);
        EXPECT_LT(second, 100000u);
    }
}

// Software interrupts: CAUSE.IP0 set by MTC0 is a request SR.IEc and SR.IM0
// let in (IM2 has no say in it), taken where the block ends, as IP2 let in by
// MTC0 to SR is; it stays pending until software clears it, so a handler
// that leaves it is entered again at the next block end with interrupts on.
// Each routine (interp_random_gen.py, SOFTIRQ) runs with a handler that
// clears the request, one that clears it at its fifth entry or one that never
// does: translated code takes each interrupt where the interpreter does
// (registers, memory, guest cycles, count and last EPC), and count and EPC
// are the R3000A's. Routines that name where their last interrupt is taken
// (at $23 + 0x7F4) are held to it.
TEST_F(InterpDiff, SoftwareInterruptsAgree) {
    const std::string clears = "mtc0 $0,$13\njr $27\nrfe";
    const std::string fifth =
        "lw $26,0x7EC($26)\nnop\nsltiu $26,$26,5\nbne $26,$0,1f\nnop\nmtc0 $0,$13\n1: jr $27\nrfe";
    const std::string keeps = "jr $27\nrfe";
    struct Case {
        const char* name;
        uint32_t entry;
        const std::string& tail;
        uint32_t interrupts;   // with the timer: at least this many
        uint32_t epc_past;     // the last EPC, in bytes past the noted address
    };
    const Case cases[] = {
        {"made with interrupts on", kSoftOn, clears, 1, 0},
        {"made while masked, let in by SR", kSoftLater, clears, 1, 0},
        {"made after a timer interrupt returned", kSoftAfterHw, clears, 2, 0},
        {"made while the timer waits masked", kSoftMaskedTimer, clears, 1, 0},
        {"left for four entries", kSoftLoop, fifth, 5, 0},
        // The branch into the loop and each of its 40 passes end a block;
        // the last interrupt is taken where the loop is left.
        {"never cleared", kSoftLoop, keeps, 41, 12},
        // 37 requests of the loop, and the timer's once it is let in.
        {"with timer interrupts", kSoftTimer, clears, 38, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exc_reset();
        install_handler(c.tail);
        const auto [translated, interpreted] = run_counted_both(91, c.entry);
        EXPECT_EQ(translated.interrupts, interpreted.interrupts);
        uint32_t epc = 0, noted = 0;
        std::memcpy(&epc, interpreted.state.data + 0x7E8, 4);
        std::memcpy(&noted, interpreted.state.data + 0x7F4, 4);
        if (noted != 0) {
            EXPECT_EQ(interpreted.interrupts, c.interrupts);
            EXPECT_EQ(epc, noted + c.epc_past);
        } else {
            EXPECT_GE(interpreted.interrupts, c.interrupts);
        }
        // Every routine leaves the request cleared and interrupts off.
        EXPECT_EQ(interpreted.state.cause & 0x300u, 0u);
        EXPECT_EQ(interpreted.state.sr & 1u, 0u);
    }
}

// Loops whose fetches all hit stop checking them until something else runs;
// the cycles must still be the ones the per-line checks charge. Three loops
// run through interrupts every 3000 cycles: one entered cold (its first pass
// misses) that starts in the middle of a cache line and spans four, with a
// rare path (a device read, so a call out of the loop) starting a line no
// other pass fetches from; one whose stores fall on its first line's cache slots, and one on the slots of
// the interrupt handler at 0xC80, which evicts it at every interrupt. With a
// handler that only counts, and with one that also toggles cache isolation
// at each interrupt (so the second loop's stores invalidate its first line
// every other interval), with the cache model on and off: translated code
// ends as the interpreter does, registers, memory, interrupt count and
// guest cycles.
TEST_F(InterpDiff, CachedLoopsAgreeThroughEvictionAndIsolation) {
    exc_reset();
    const auto stub = assemble_mips("lui $26,0x8000\naddiu $26,$26,0x0C80\njr $26\nnop");
    // The toggling handler turns isolation off for its own stores, notes
    // what it was at 0x801907E0, and sets the other state on the way out.
    const auto toggling = assemble_mips(
        "mfc0 $27,$12\nnop\nlui $26,1\nand $26,$27,$26\nxor $27,$27,$26\nmtc0 $27,$12\n"
        "lui $27,0x8019\nsw $26,0x7E0($27)\nlui $26,0x1f80\naddiu $27,$0,-65\nsw $27,0x1070($26)\n"
        "lui $26,0x8019\nlw $27,0x7EC($26)\nnop\naddiu $27,$27,1\nsw $27,0x7EC($26)\n"
        "lw $27,0x7E0($26)\nlui $26,1\nxor $27,$27,$26\nmfc0 $26,$12\nnop\nor $26,$26,$27\n"
        "mtc0 $26,$12\nmfc0 $27,$14\nnop\njr $27\nrfe");
    struct Case {
        const char* name;
        bool isolate, cache;
    };
    const Case cases[] = {
        {"counting handler", false, true},
        {"isolating handler", true, true},
        {"counting handler, no cache model", false, false},
        {"isolating handler, no cache model", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.isolate) {
            std::memcpy(bus_ram_base() + 0x80, stub.data(), stub.size() * 4);
            std::memcpy(bus_ram_base() + 0xC80, toggling.data(), toggling.size() * 4);
            bus_invalidate_code_range(0x80, 0xC00 + static_cast<uint32_t>(toggling.size() * 4));
        } else {
            install_handler("jr $27\nrfe");
        }
        auto run = [&](bool translated) {
            prime(79);
            icache_on = c.cache;
            clear_handler_words();
            return run_counted(translated, kCacheLoopsEntry);
        };
        const Counted translated = run(true);
        const Counted interpreted = run(false);
        compare(translated.state, interpreted.state, kCacheLoopsEntry);
        EXPECT_EQ(translated.cycles, interpreted.cycles);
        EXPECT_EQ(translated.interrupts, interpreted.interrupts);
        EXPECT_GT(translated.interrupts, 20u);
        EXPECT_EQ(translated.state.sr & 0x10000u, 0u);
    }
    icache_reset();
}

// A quiet loop run from its hot copy (no fetch checks, no tracking, its
// charge and store count kept for the block end) whose accesses go off the
// RAM fast path part of the way through a block: a device read, and a
// misaligned word load and halfword store, each of which raises an address
// error that the counting handler resumes from. The hot copy hands each of
// them to the block's usual copy at that instruction, which must then end
// as the interpreter does: registers, memory (the handler's count and EPC
// included), guest cycles and store counts, with the cache model on and off.
TEST_F(InterpDiff, HotLoopAccessesOffTheFastPathAgree) {
    struct Case {
        const char* name;
        bool cache;
        uint32_t seed;
    };
    const Case cases[] = {
        {"cache model on", true, 90},
        {"cache model off", false, 91},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        icache_on = c.cache;
        MachineState end{};
        agree(kHotBailEntry, c.seed, &end);
        // Two passes in 3000 misalign both accesses; the handler noted the
        // last of them (the halfword store at 0x48 into the routine).
        uint32_t epc = 0;
        std::memcpy(&epc, end.data + 0x7E8, 4);
        EXPECT_EQ(epc, kHotBailEntry + 0x48);
        EXPECT_EQ(end.cause & 0x7Cu, 5u << 2);
    }
    icache_reset();
}

// A watch armed by a device event while a translated loop runs (the clock's
// sampler arms the debug store watch between two passes of the interrupt
// loop), or a store hook marked on the page the loop stores to (as code
// tracking does when code is found there): from then on every store of the
// loop goes through the bus, none straight into RAM, and the run still ends
// as the interpreter's does with the same event, cycles included. Unarmed,
// the same loop stores straight into RAM after that point.
struct MidLoopArm {
    const char* name;
    void (*arm)();
    void (*disarm)();
};
const MidLoopArm* sampler_arms = nullptr;
int arm_sampler_calls = 0;
uint64_t fast_stores_at_arm = 0, bus_stores_at_arm = 0;
void arm_watch_sampler(uint64_t, uint32_t, uint32_t) {
    if (++arm_sampler_calls != 2) return;
    fast_stores_at_arm = bus_ram_fast_stores;
    bus_stores_at_arm = bus_store_count;
    if (sampler_arms) sampler_arms->arm();
}

TEST_F(InterpDiff, AWatchArmedMidLoopTakesTheLoopsNextStores) {
    exc_reset();
    install_handler("jr $27\nrfe");
    struct Outcome {
        MachineState state;
        uint64_t cycles, fast_stores, bus_stores;   // stores after the second event
        uint32_t interrupts;
    };
    static const MidLoopArm arms[] = {
        {"debug store watch", [] { bus_watch_set(kBusWatchDebugStores, true); },
         [] { bus_watch_set(kBusWatchDebugStores, false); }},
        {"store hook on the loop's page", [] { bus_store_pages_mark(kData & 0x1FFFFFFFu, 16, kStorePageText, true); },
         [] { bus_store_pages_mark(kData & 0x1FFFFFFFu, 16, kStorePageText, false); }},
    };
    auto run = [&](bool translated, const MidLoopArm* arm) {
        prime(78);
        clear_handler_words();
        arm_sampler_calls = 0;
        sampler_arms = arm;
        arm_sampler(4000, arm_watch_sampler);
        run_to_stop(translated, kIrqLoopEntry);
        sched_set_sampler(0, nullptr);
        if (arm) arm->disarm();
        EXPECT_GT(arm_sampler_calls, 2);
        Outcome o{capture(), cycles(), bus_ram_fast_stores - fast_stores_at_arm, bus_store_count - bus_stores_at_arm,
                  0};
        std::memcpy(&o.interrupts, o.state.data + 0x7EC, 4);
        return o;
    };
    const Outcome plain = run(true, nullptr);
    EXPECT_GT(plain.fast_stores, 1000u);
    for (const MidLoopArm& arm : arms) {
        SCOPED_TRACE(arm.name);
        const Outcome watched = run(true, &arm);
        EXPECT_EQ(watched.fast_stores, 0u);
        EXPECT_GT(watched.bus_stores, 1000u);
        const Outcome interpreted = run(false, &arm);
        compare(watched.state, interpreted.state, kIrqLoopEntry);
        EXPECT_EQ(watched.cycles, interpreted.cycles);
        EXPECT_EQ(watched.interrupts, interpreted.interrupts);
        EXPECT_EQ(plain.cycles, watched.cycles);
    }
}

// The store counters as a device event at the clock's deadline reads them
// (as the idle-loop detector does at its poll). Both loops of the routine
// store once per pass and count $3 down by one; translated code meets its
// events at block ends, where the first loop (whose cycles and store count
// stay in locals between two events) has made exactly as many stores as it
// has counted down. Between two events with no interrupt taken, the counters
// therefore move by exactly the passes made; at the end both engines have
// counted the same stores.
struct CounterRead {
    uint64_t stores, raw_writes;
    uint32_t r3, r6, interrupts;
};
std::vector<CounterRead>* counter_reads = nullptr;
const CpuState* counter_cpu = nullptr;
void read_counters(uint64_t, uint32_t, uint32_t) {
    uint32_t interrupts;
    std::memcpy(&interrupts, bus_ram_base() + ((kData + 0x7EC) & 0x1FFFFF), 4);
    counter_reads->push_back({bus_stores(), bus_raw_writes(), counter_cpu->gpr[3], counter_cpu->gpr[6], interrupts});
}

TEST_F(InterpDiff, StoreCountersReadAtADeviceEventCountEveryStoreMade) {
    exc_reset();
    install_handler("jr $27\nrfe");
    counter_cpu = &cpu;
    auto run = [&](bool translated, std::vector<CounterRead>* reads) {
        prime(79);
        clear_handler_words();
        counter_reads = reads;
        const uint64_t stores = bus_stores(), raws = bus_raw_writes();
        arm_sampler(997, read_counters);
        run_to_stop(translated, kIrqLoopEntry);
        sched_set_sampler(0, nullptr);
        return std::pair{bus_stores() - stores, bus_raw_writes() - raws};
    };
    std::vector<CounterRead> reads, ignored;
    const auto translated = run(true, &reads);
    const auto interpreted = run(false, &ignored);
    counter_reads = nullptr;
    EXPECT_EQ(translated, interpreted);
    EXPECT_GT(translated.first, 6000u);
    int checked = 0;
    for (size_t i = 1; i < reads.size(); ++i) {
        const CounterRead &a = reads[i - 1], &b = reads[i];
        // Both in the first loop ($6 untouched there, the second loop's
        // $3 & 255), with no handler run between them.
        const bool first_loop = a.r6 != (a.r3 & 255) && b.r6 != (b.r3 & 255) && b.r3 < a.r3 && a.r3 <= 4000;
        if (!first_loop || a.interrupts != b.interrupts) continue;
        SCOPED_TRACE(i);
        EXPECT_EQ(b.stores - a.stores, a.r3 - b.r3);
        EXPECT_EQ(b.raw_writes - a.raw_writes, a.r3 - b.r3);
        ++checked;
    }
    EXPECT_GT(checked, 4);
}

// The store counters as a host function reads them at a guest call (an
// override of `observe`, which then runs): every store made before the call
// is counted, those of the call's delay slot, of a callee already returned,
// of a short loop and of the block before a call through a register
// included, and the run ends with every store counted, those of the block
// the routine returns from included. By hand: 2 stores before the first
// call, 3 in the callee, 2 in each of the loop's 50 passes and 1 in the
// JALR's slot, then 1 before each of the 30 calls of the second loop, and 2
// on the way out.
std::vector<std::pair<uint64_t, uint64_t>>* observed_stores = nullptr;
std::pair<uint64_t, uint64_t> observed_base;
int observe_stores(CpuState*) {
    observed_stores->push_back({bus_stores() - observed_base.first, bus_raw_writes() - observed_base.second});
    return 0;
}

TEST_F(InterpDiff, StoreCountersReadAtACallCountEveryStoreMade) {
    std::vector<std::pair<uint64_t, uint64_t>> expect = {{2, 2}, {5, 5}, {106, 106}};
    for (uint64_t k = 1; k <= 30; ++k) expect.push_back({106 + k, 106 + k});
    for (int interpreted = 0; interpreted < 2; ++interpreted) {
        SCOPED_TRACE(interpreted ? "interpreted" : "translated");
        override_reset();
        ASSERT_EQ(override_register_transient("observe", kStoreObserve, observe_stores, nullptr, 0, 0), 0);
        override_refresh_dispatch();
        std::vector<std::pair<uint64_t, uint64_t>> seen;
        observed_stores = &seen;
        prime(80);
        observed_base = {bus_stores(), bus_raw_writes()};
        if (interpreted) {
            EXPECT_TRUE(run_interpreted(kStoreCallsEntry));
        } else {
            run_translated(kStoreCallsEntry);
            EXPECT_EQ(cpu.pc, 0u);
        }
        observed_stores = nullptr;
        override_reset();
        EXPECT_EQ(seen, expect);
        EXPECT_EQ(stores(), (std::pair<uint64_t, uint64_t>{138, 138}));
    }
}

// Widescreen patch sites: the generator read the same site lists as the
// engine holds here and emitted the patched form at each listed instruction.
// At 16:9 both engines widen the same results; with widescreen off the
// translated sites give the console's own results, as the interpreter does.
class WsSiteDiff : public InterpDiff {
protected:
    void TearDown() override {
        ws_clear_sites();
        ws_set_scale_sites(nullptr, nullptr, nullptr, nullptr, 0);
        ws_set_angle_sites(nullptr, nullptr, 0);
        ws_set_aspect_cone(nullptr, 0, nullptr);
        ws_set_sxy_fold_sites(nullptr, 0);
        ws_reset();
        interp_hooks_refresh();
        InterpDiff::TearDown();
    }

    template <size_t N, size_t K>
    static std::vector<uint32_t> column(const uint32_t (&rows)[N][K], size_t k) {
        std::vector<uint32_t> out;
        for (const auto& r : rows) out.push_back(r[k]);
        return out;
    }

    // The engine's tables as game.toml fills them at start-up; the aspect
    // cone's hysteresis starts empty for every run.
    void configure(bool wide) {
        ws_reset();
        ws_set_force_game_mode(1);
        if (wide) ws_configure(16, 9, 0, 0, kWsProjection);
        ws_clear_sites();
        ws_set_screen_x_sites(kWs_screen_x_sites, int(std::size(kWs_screen_x_sites)));
        ws_set_slti_lower_sites(kWs_slti_lower_sites, int(std::size(kWs_slti_lower_sites)));
        ws_set_negsub_sites(kWs_negsub_sites, int(std::size(kWs_negsub_sites)));
        ws_set_vxrange_sites(kWs_vxrange_sites, int(std::size(kWs_vxrange_sites)));
        ws_set_depth_sites(kWs_depth_sites, int(std::size(kWs_depth_sites)));
        ws_set_plane_nx_sites(kWs_plane_nx_sites, int(std::size(kWs_plane_nx_sites)));
        ws_set_xclip_load_sites(kWs_xclip_load_sites, int(std::size(kWs_xclip_load_sites)));
        ws_set_bias_slti_range_sites(kWs_bias_sites, int(std::size(kWs_bias_sites)), kWs_slti_sites,
                                     int(std::size(kWs_slti_sites)), kWs_range_sites, int(std::size(kWs_range_sites)));
        ws_set_bias_lower_sites(kWs_bias_lower_sites, int(std::size(kWs_bias_lower_sites)));
        ws_set_branch_sites(kWs_bltz_sites, int(std::size(kWs_bltz_sites)), kWs_bgez_sites,
                            int(std::size(kWs_bgez_sites)), kWs_branch_keep_sites,
                            int(std::size(kWs_branch_keep_sites)));
        ws_set_clip_edge_x_load_sites(kWs_clip_edge_x_load_sites, int(std::size(kWs_clip_edge_x_load_sites)), 256);
        ws_set_backdrop_x_sites(kWs_backdrop_x, int(std::size(kWs_backdrop_x)));
        auto a = column(kWs_masked_reject, 0), w = column(kWs_masked_reject, 1), v = column(kWs_masked_reject, 2);
        ws_set_masked_reject_sites(a.data(), w.data(), v.data(), int(a.size()));
        a = column(kWs_packed_x, 0), w = column(kWs_packed_x, 1);
        ws_set_packed_x_sites(a.data(), w.data(), int(a.size()));
        a = column(kWs_keep, 0), w = column(kWs_keep, 1), v = column(kWs_keep, 2);
        ws_set_keep_sites(a.data(), w.data(), v.data(), int(a.size()));
        a = column(kWs_signed_x_bound, 0), w = column(kWs_signed_x_bound, 1);
        ws_set_signed_x_bound_sites(a.data(), w.data(), int(a.size()));
        a = column(kWs_scale, 0), w = column(kWs_scale, 1), v = column(kWs_scale, 2);
        const auto extent = column(kWs_scale, 3);
        const std::vector<int32_t> extents(extent.begin(), extent.end());
        ws_set_scale_sites(a.data(), w.data(), v.data(), extents.data(), int(a.size()));
        a = column(kWs_angle, 0), w = column(kWs_angle, 1);
        ws_set_angle_sites(a.data(), w.data(), int(a.size()));
        const WsAspectConeSite cone = {kWs_aspect_cone[0][0], kWs_aspect_cone[0][1], 700, 23, 4, 6, 0, 1};
        WsAspectConeParams params{};
        params.forward_addr = kData + 0x700;
        params.forward_offsets[0] = 0;
        params.forward_offsets[1] = 2;
        params.forward_offsets[2] = 4;
        ws_set_aspect_cone(&cone, 1, &params);
        WsSxyFoldRecord fold{};
        fold.kind = 3;
        for (int k = 0; k < 3; ++k) {
            fold.fold_addr[k] = kWs_sxy_fold[k][0];
            fold.fold_word[k] = kWs_sxy_fold[k][1];
            fold.vertex_reg[k] = kWs_sxy_fold[k][2];
        }
        fold.consumer_addr = kWs_sxy_consumer[0][0];
        fold.consumer_word = kWs_sxy_consumer[0][1];
        ws_set_sxy_fold_sites(&fold, 1);
        interp_hooks_refresh();
    }
};

TEST_F(WsSiteDiff, TranslatedSitesAgreeWithTheInterpreterWideAndOff) {
    // The listed instruction words are the program's.
    for (const auto& r : kWs_signed_x_bound) EXPECT_EQ(bus_read32(r[0]), r[1]) << std::hex << r[0];
    for (const auto& r : kWs_masked_reject) EXPECT_EQ(bus_read32(r[0]), r[1]) << std::hex << r[0];
    EXPECT_EQ(bus_read32(kWs_packed_x[0][0]), kWs_packed_x[0][1]);
    EXPECT_EQ(bus_read32(kWs_keep[0][0]), kWs_keep[0][1]);
    EXPECT_EQ(bus_read32(kWs_scale[0][0]), kWs_scale[0][1]);
    EXPECT_EQ(bus_read32(kWs_angle[0][0]), kWs_angle[0][1]);
    EXPECT_EQ(bus_read32(kWs_aspect_cone[0][0]), kWs_aspect_cone[0][1]);
    for (const auto& r : kWs_sxy_fold) EXPECT_EQ(bus_read32(r[0]), r[1]) << std::hex << r[0];
    EXPECT_EQ(bus_read32(kWs_sxy_consumer[0][0]), kWs_sxy_consumer[0][1]);
    // $4, $5, $6: screen x in both halves of a word around both edges,
    // packed positions and widths, values the masks see, and a triangle
    // whose vertices all lie in the widened left margin.
    struct Case {
        uint32_t r4, r5, r6;
    };
    const Case cases[] = {
        {uint32_t(-60), 0xFFD00000u, 100},        {uint32_t(-10), 0xFFEC0000u, 0xFF00},
        {0, 0x01400000u, 0},                      {16, 0x00A00000u, uint32_t(-5)},
        {300, 320, 0x12345},                      {340, 0x01800000u, 200},
        {380, 0x00500000u, uint32_t(-300)},       {1000, 0x01400000u, 0xFFFF0100u},
        {0xFFD00000u, 0x01400000u, 50},           {0xFF000000u, 0x01400000u, 60},
        {200, 160, 1},                            {5, 0xFFC00000u, 1},                            {uint32_t(-100), 213, 0x10000},
        {0xFFEC0000u, 0x01400000u, 7},            {256, 256, 256},
        {0x0010FFF6u, 0x0020FFF0u, 0x0030FFECu},
    };
    uint32_t seed = 3000;
    uint32_t changed[std::size(kWsEntries)] = {};   // registers some case widened, per routine
    bool stored_wider = false;
    uint32_t branch_bits = 0;   // branches whose outcome some case changed
    for (size_t routine = 0; routine < std::size(kWsEntries); ++routine) {
        const uint32_t entry = kWsEntries[routine];
        for (const Case& c : cases) {
            MachineState result[2][2];   // [wide][translated]
            for (int wide = 0; wide < 2; ++wide) {
                for (int translated = 0; translated < 2; ++translated) {
                    configure(wide != 0);
                    if (wide) {
                        ASSERT_GT(ws_x_margin(), 0);
                    }
                    prime(seed);
                    cpu.gpr[4] = c.r4;
                    cpu.gpr[5] = c.r5;
                    cpu.gpr[6] = c.r6;
                    if (translated) {
                        run_translated(entry);
                        ASSERT_EQ(cpu.pc, 0u) << std::hex << entry;
                    } else {
                        ASSERT_TRUE(run_interpreted(entry)) << std::hex << entry;
                    }
                    result[wide][translated] = capture();
                }
                compare(result[wide][1], result[wide][0], entry);
                if (HasFailure()) {
                    ADD_FAILURE() << "widescreen " << (wide ? "16:9" : "off") << ", case $4=0x" << std::hex << c.r4
                                  << " $5=0x" << c.r5 << " $6=0x" << c.r6;
                    return;
                }
            }
            for (uint32_t r = 0; r < 32; ++r)
                if (result[0][1].gpr[r] != result[1][1].gpr[r]) changed[routine] |= 1u << r;
            if (std::memcmp(result[0][1].data, result[1][1].data, kDataSize) != 0) stored_wider = true;
            if (routine == 2) branch_bits |= result[0][1].gpr[8] ^ result[1][1].gpr[8];
            ++seed;
        }
    }
    // Every site took effect at 16:9 for some case: each result register of
    // the compares and constants, the loads and the stored x, and the
    // branches' outcomes.
    auto regs = [](std::initializer_list<int> list) {
        uint32_t m = 0;
        for (int r : list) m |= 1u << r;
        return m;
    };
    EXPECT_EQ(changed[0], regs({1, 2, 3, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 24, 25, 28, 30}));
    EXPECT_EQ(changed[1], regs({8, 9, 10, 11, 12, 13}));
    EXPECT_EQ(changed[2], regs({8}));
    EXPECT_EQ(branch_bits, 0xFFu);
    EXPECT_EQ(changed[3], regs({8}));
    EXPECT_TRUE(stored_wider);
}

// The cross disassembler decodes the generated routines: every word the
// interpreter runs there (outside the trap routines) is an instruction it
// knows as plausible code.
TEST_F(InterpDiff, ObjdumpDecodesTheRoutinesAsPlausibleCode) {
    const auto out = kxtest::run_command({"mipsel-linux-gnu-objdump", "-d", "-M", "no-aliases",
                                          std::string(KX_INTERP_RANDOM_EXE).substr(0, std::string(KX_INTERP_RANDOM_EXE).size() - 4) + ".elf"});
    ASSERT_EQ(out.status, 0);
    size_t lines = 0;
    std::istringstream in(out.out);
    std::string line;
    while (std::getline(in, line)) {
        unsigned addr = 0, word = 0;
        char mnem[32] = {};
        if (std::sscanf(line.c_str(), " %x: %x %31s", &addr, &word, mnem) != 3) continue;
        if (addr >= kTrapEntries[0] && addr < kRandomEntries[0]) continue;   // the trap routines trap on purpose
        ++lines;
        EXPECT_TRUE(insn_is_plausible(word)) << std::hex << addr << " " << word << " " << mnem;
    }
    EXPECT_GT(lines, 1000u);
}

}  // namespace

// Code that runs from the BIOS ROM: the open BIOS's own translation (the one
// the program carries) against the interpreter running the same ROM words,
// with the BIOS's memory-control settings, so every uncached fetch takes the
// ROM's 32-bit read time. Leaf routines of the BIOS (string and memory
// calls over RAM data) must leave the same registers and memory and take the
// same cycles either way.
class RomDiff : public InterpTest {
protected:
    static constexpr uint32_t kSentinel = 0x801F0000u;
    static constexpr uint32_t kBuf = 0x80190000u;

    void SetUp() override {
        InterpTest::SetUp();
        const std::vector<uint8_t> rom = kxtest::read_file(KX_OPEN_BIOS_ROM);
        ASSERT_EQ(rom.size(), 512u * 1024u);
        std::memcpy(bus_bios_base(), rom.data(), rom.size());
        ASSERT_EQ(activate_bios_backend(&openbios_backend), 1);
        bus_write32(0x1F801010, 0x0013243F);   // ROM delay/size as the BIOS sets it
        bus_write32(0x1F801020, 0x00031125);   // common delay
        const auto out = kxtest::run_command({"mipsel-linux-gnu-nm", KX_OPEN_BIOS_ELF});
        ASSERT_EQ(out.status, 0);
        std::istringstream in(out.out);
        std::string line;
        while (std::getline(in, line)) {
            unsigned long long addr = 0;
            char kind = 0;
            char name[64] = {};
            if (std::sscanf(line.c_str(), "%llx %c %63s", &addr, &kind, name) == 3)
                symbols[name] = static_cast<uint32_t>(addr);
        }
    }

    void prime(uint32_t a0, uint32_t a1, uint32_t a2) {
        for (uint32_t r = 1; r < 32; ++r) cpu.gpr[r] = 0x1000u * r;
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[6] = a2;
        cpu.gpr[29] = 0x801FFF00u;
        cpu.gpr[31] = kSentinel;
        uint8_t* buf = bus_ram_base() + (kBuf & 0x1FFFFF);
        for (uint32_t i = 0; i < 0x200; ++i) buf[i] = static_cast<uint8_t>(i * 7 + 1);
        std::memcpy(buf, "console timing", 15);
        std::memcpy(buf + 0x80, "console timer", 14);
        icache_reset();
        write_buffer_reset();
        start_cycle = sched_cycle_counter + guest_clock.pending;
    }
    uint64_t cycles() const { return sched_cycle_counter + guest_clock.pending - start_cycle; }

    std::map<std::string, uint32_t> symbols;
    uint64_t start_cycle = 0;
};

TEST_F(RomDiff, BiosRoutinesFromRomAgree) {
    struct Case {
        const char* routine;
        uint32_t a0, a1, a2;
    };
    const Case cases[] = {
        {"strlen", kBuf, 0, 0},
        {"strcmp", kBuf, kBuf + 0x80, 0},
        {"strchr", kBuf, 't', 0},
        {"memcpy", kBuf + 0x100, kBuf + 3, 37},
        {"memset", kBuf + 0x101, 0x5A, 29},
        {"memcmp", kBuf, kBuf + 0x80, 12},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(symbols.count(c.routine)) << c.routine;
        const uint32_t entry = symbols[c.routine];
        ASSERT_EQ(entry >> 20, 0xBFCu) << c.routine;   // runs from the ROM, uncached

        prime(c.a0, c.a1, c.a2);
        const uint64_t translated_before = static_dispatch_hits;
        cpu.pc = entry;
        openbios_backend.dispatch_until(&cpu, entry, kSentinel);
        ASSERT_EQ(cpu.pc, 0u) << c.routine;
        EXPECT_GT(static_dispatch_hits, translated_before) << c.routine;
        const uint64_t translated_cycles = cycles();
        uint32_t translated_regs[32];
        std::memcpy(translated_regs, cpu.gpr, sizeof translated_regs);
        const uint8_t* buf = bus_ram_base() + (kBuf & 0x1FFFFF);
        const std::vector<uint8_t> translated_mem(buf, buf + 0x200);

        prime(c.a0, c.a1, c.a2);
        const uint64_t interpreted_before = interp_insns_run;
        interp_set_slice_range(0x1FC00000u, 0x1FC80000u);   // the ROM's words, run by the interpreter
        cpu.pc = entry;
        for (int n = 0; n < 10000 && cpu.pc != kSentinel; ++n)
            ASSERT_TRUE(cpu.pc != 0 && dispatch_miss(&cpu, cpu.pc, kSentinel)) << c.routine;
        interp_set_slice_range(0, 0);
        EXPECT_GT(interp_insns_run, interpreted_before) << c.routine;

        for (uint32_t r = 1; r < 32; ++r) EXPECT_EQ(translated_regs[r], cpu.gpr[r]) << c.routine << " r" << r;
        EXPECT_EQ(std::memcmp(translated_mem.data(), buf, 0x200), 0) << c.routine;
        EXPECT_EQ(translated_cycles, cycles()) << "cycles of " << c.routine;
        // Each instruction waited for its fetch from the ROM: 25 cycles a word.
        EXPECT_GT(translated_cycles, 26u * 4u) << c.routine;
    }
}
