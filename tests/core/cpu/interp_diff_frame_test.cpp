// Differential tests of stack frames: functions that save and restore
// registers at fixed offsets from sp (interp_random_gen.py, FRAME). Translated
// code takes such accesses through its frame window, tested once per sp,
// wherever the frame lies in one plain RAM page and nothing watches; every
// other frame must take the bus's way, exactly as the interpreter does. Each
// case runs both ways from the same state and must end alike: registers, the
// data the routine copies out, the frame's own bytes, store counts,
// watched-word records, and guest cycles where no exception is taken.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "interp_random.h"
#include "interp_random_cases.h"
#include "interp_diff_fixture.h"
#include "core/mem/bus.h"
#include "core/neighbours.h"
#include "gte/pgxp/pgxp.h"

namespace {

using namespace interp_diff;

struct FrameEnd {
    MachineState state;
    uint64_t cycles;
    std::pair<uint64_t, uint64_t> stores;
    uint8_t frame[16];
    uint64_t watched;            // stores to the watched word
    WatchedWordStore last_watched;
    uint32_t faults;             // exceptions the counting handler took
};

class FrameDiff : public InterpDiff {
protected:
    // Runs `entry` with frame_at's frame at `sp` (0: the routine's own) and
    // frame_calls making `passes` calls.
    FrameEnd run_frame(bool translated, uint32_t entry, uint32_t sp, uint32_t passes = 5) {
        prime(90);
        icache_on = cache;
        clear_handler_words();
        if (sp != 0) {
            cpu.gpr[4] = sp;
            std::memset(bus_ram_base() + (sp & 0x1FFFFCu), 0, 16);   // the host bytes the frame is compared at
        }
        cpu.gpr[16] = passes;
        const uint64_t watched = bus_watched_word_count();
        run_to_stop(translated, entry);
        FrameEnd e{capture(), cycles(), stores(), {}, bus_watched_word_count() - watched, {}, 0};
        if (sp != 0) std::memcpy(e.frame, bus_ram_base() + (sp & 0x1FFFFCu), sizeof e.frame);
        if (e.watched != 0) e.last_watched = bus_watched_word_ring()[(bus_watched_word_count() - 1) % kWatchedWordRing];
        std::memcpy(&e.faults, e.state.data + 0x7EC, 4);
        icache_on = true;
        return e;
    }
    // The instruction-cache model: on, the first pass through cold code
    // misses every line, and each miss is a call out that shuts the window.
    bool cache = true;
};

// Frames in RAM, where the window takes them, and where it must not: across
// a page end (once at the end of RAM, whose mirror folds the next page onto
// the kernel area at 0: the frame's bytes are compared where the host
// buffer holds them, past the end only stores that miss the mirror change
// them), sp off alignment (every word access at sp faults, the first save
// included), over the watched word (its page's stores take the bus's
// recording path), and stores made while the cache is isolated by an MTC0
// in the same function after the window opened (they reach the cache, not
// RAM). frame_calls calls a leaf with a frame of its own on every pass of
// a loop that stores to its frame, and moves sp between its accesses.
TEST_F(FrameDiff, FrameAccessesAgree) {
    struct Case {
        const char* name;
        uint32_t entry, sp;
        bool faults;
    };
    const Case cases[] = {
        {"calls, sp moved between accesses", kFrameCalls, 0, false},
        {"frame in one page", kFrameAt, 0x801F0800u, false},
        {"frame across a page end", kFrameAt, 0x801F0FF8u, false},
        {"frame across the end of RAM, into its mirror", kFrameAt, 0x801FFFF8u, false},
        {"sp off alignment", kFrameAt, 0x801F0802u, true},
        {"frame over the watched word", kFrameAt, 0x80000000u | (kWatchedWordAddr - 4), false},
        {"stores with the cache isolated", kFrameIsolated, 0, false},
    };
    for (const Case& c : cases) {
        for (const bool model : {true, false}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(model ? "cache model on" : "cache model off");
            cache = model;
            const FrameEnd t = run_frame(true, c.entry, c.sp);
            const FrameEnd i = run_frame(false, c.entry, c.sp);
            compare(t.state, i.state, c.entry);
            EXPECT_EQ(t.stores, i.stores);
            EXPECT_EQ(std::memcmp(t.frame, i.frame, sizeof t.frame), 0);
            EXPECT_EQ(t.watched, i.watched);
            EXPECT_EQ(t.faults, i.faults);
            if (!c.faults) {
                EXPECT_EQ(t.cycles, i.cycles);
                EXPECT_EQ(i.faults, 0u);
            } else {
                // Each word access at sp or at the leaf's sp: four saves, four loads.
                EXPECT_EQ(i.faults, 8u);
                EXPECT_EQ((i.state.cause >> 2) & 31, 4u);   // the last a load's address error
            }
            if (t.watched != 0) {
                EXPECT_EQ(t.last_watched.new_value, i.last_watched.new_value);
                EXPECT_EQ(t.last_watched.store_pc, i.last_watched.store_pc);
            }
        }
    }
    cache = true;
    // The watched word's store was recorded, with the value the frame holds.
    const FrameEnd w = run_frame(true, kFrameAt, 0x80000000u | (kWatchedWordAddr - 4));
    EXPECT_EQ(w.watched, 1u);
    EXPECT_EQ(w.last_watched.new_value, w.state.gpr[6]);
    // Under isolation only the stores before the MTC0 reached RAM.
    const FrameEnd iso = run_frame(true, kFrameIsolated, 0);
    EXPECT_EQ(iso.state.gpr[10], iso.state.gpr[4]);
    EXPECT_EQ(iso.state.gpr[11], iso.state.gpr[5]);
}

// A frame put over the text of a translated helper (the program's text
// registered, so stores there are checked against it): the store through
// the frame replaces the helper's first word, and the second call runs the
// new word (5 + 100) in both engines.
TEST_F(FrameDiff, FrameOverTranslatedCodeRunsTheNewWord) {
    const std::vector<uint8_t> exe = kxtest::read_file(KX_INTERP_RANDOM_EXE);
    auto* pristine = new uint8_t[text_bytes];
    std::memcpy(pristine, &exe[0x800], text_bytes);
    bus_set_text_image(text_lo, pristine, text_bytes);
    const FrameEnd t = run_frame(true, kFrameCode, 0);
    const FrameEnd i = run_frame(false, kFrameCode, 0);
    compare(t.state, i.state, kFrameCode);
    EXPECT_EQ(t.stores, i.stores);
    EXPECT_EQ(i.state.gpr[2], 6u + 105u);
    uint32_t word = 0;
    std::memcpy(&word, bus_ram_base() + (kFrameVictim & 0x1FFFFFu), 4);
    EXPECT_EQ(word, 0x24820001u);   // addiu $2,$4,1, put back
}

// Watches over frame accesses: a store watch and a read watch armed before
// the run, and a store watch armed in the middle of it by the callee (a
// host function that runs at each call of the leaf, then lets it run) and
// by a device event (the clock's sampler). From the arm on every store goes
// through the bus, none straight into RAM, and under the read watch every
// word load from the frame is recorded; both engines end alike. (The
// interpreter's RAM loads do not report to the read watch, so its records
// are not compared.) The callee also changes, between the caller's accesses
// at one sp before and after the call, each other thing the window relies
// on: a read watch, the cache isolated (the callee then stands in for the
// leaf, whose own frame could not be read back), the stack page marked as
// code, and tracking. The window the caller had open before the call must
// not be taken again after it.
struct FrameArm {
    const char* name;
    int when;   // 0: before the run, 1: by the callee, 2: by a device event, 3: by the callee in place of the leaf
    void (*arm)();
    void (*disarm)();
    int fast;      // stores straight into RAM from the arm on (-1: not counted)
    int reads;     // word loads the read watch records (-1: not armed)
    int tracked;   // the caller's loads at sp+16 the tracking routines see (-1: not armed)
};
const FrameArm* frame_arm = nullptr;
CpuState* frame_cpu = nullptr;
int frame_arm_calls = 0;
uint64_t frame_fast_at_arm = 0;
void frame_arm_now() {
    if (++frame_arm_calls != 1) return;
    frame_fast_at_arm = bus_ram_fast_stores;
    frame_arm->arm();
}
int frame_arm_callee(CpuState* cpu) {
    frame_arm_now();
    if (frame_arm->when != 3) return 0;
    cpu->gpr[2] = cpu->gpr[4] * 5u;   // what the leaf returns
    return 1;
}
void frame_arm_event(uint64_t, uint32_t, uint32_t) { frame_arm_now(); }

// The loads the tracking routines are called for.
std::vector<uint32_t> frame_tracked_loads;
void frame_note_load(CpuState*, uint32_t w, uint32_t, uint32_t) { frame_tracked_loads.push_back(w); }
const PgxpCpuHooks frame_noting_hooks = {
    frame_note_load,
    [](CpuState*, uint32_t, uint32_t, uint32_t) {},
    [](CpuState*, uint32_t, uint32_t, uint32_t, uint32_t) {},
    [](CpuState*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {},
    [](CpuState*, uint32_t, uint32_t, uint32_t) {},
};
constexpr uint32_t kFrameLoadAt16 = 0x8FA80010u;   // lw $8,16($29)

TEST_F(FrameDiff, WatchesOverFrameAccessesAgree) {
    static const FrameArm arms[] = {
        {"store watch before the run", 0, [] { bus_watch_set(kBusWatchDebugStores, true); },
         [] { bus_watch_set(kBusWatchDebugStores, false); }, 0, -1, -1},
        {"read watch before the run", 0, [] { bus_read_watch_arm(0x1FFE00u, 0x1FFF00u, host_frame_counter()); },
         [] {}, -1, 20 * 3 + 5, -1},
        {"store watch armed by the callee", 1, [] { bus_watch_set(kBusWatchDebugStores, true); },
         [] { bus_watch_set(kBusWatchDebugStores, false); }, 0, -1, -1},
        {"store watch armed by a device event", 2, [] { bus_watch_set(kBusWatchDebugStores, true); },
         [] { bus_watch_set(kBusWatchDebugStores, false); }, 0, -1, -1},
        // Every word load comes after the first call: three a pass (two in
        // the leaf), five after the loop.
        {"read watch armed by the callee", 1, [] { bus_read_watch_arm(0x1FFE00u, 0x1FFF00u, host_frame_counter()); },
         [] {}, -1, 20 * 3 + 5, -1},
        {"cache isolated by the callee", 3, [] { frame_cpu->cop0[COP0_SR] |= 0x10000u; },
         [] { frame_cpu->cop0[COP0_SR] &= ~0x10000u; }, 0, -1, -1},
        // Only the six stores to the data area, on another page, go on
        // straight into RAM.
        {"stack page marked as code by the callee", 1,
         [] { bus_store_pages_mark(0x001FF000u, 0x1000, kStorePageCode, true); },
         [] { bus_store_pages_mark(0x001FF000u, 0x1000, kStorePageCode, false); }, 6, -1, -1},
        {"tracking switched on by the callee", 1, [] { pgxp_tc_hooks = &frame_noting_hooks; },
         [] { pgxp_tc_hooks = nullptr; }, -1, -1, 20},
    };
    struct End {
        FrameEnd frame;
        uint64_t fast_after_arm;
        std::vector<std::pair<uint32_t, uint32_t>> reads;   // the read watch's (address, value)
        std::vector<uint32_t> tracked;
    };
    for (const FrameArm& a : arms) {
        SCOPED_TRACE(a.name);
        auto run = [&](bool translated) {
            frame_arm = &a;
            frame_cpu = &cpu;
            frame_arm_calls = 0;
            frame_fast_at_arm = bus_ram_fast_stores;
            frame_tracked_loads.clear();
            if (a.when == 0) frame_arm_now();
            if (a.when == 1 || a.when == 3) {
                override_reset();
                EXPECT_EQ(override_register_transient("fleaf", kFrameLeaf, frame_arm_callee, nullptr, 0, 0), 0);
                override_refresh_dispatch();
            }
            if (a.when == 2) arm_sampler(150, frame_arm_event);
            End e{run_frame(translated, kFrameCalls, 0, 20), 0, {}, frame_tracked_loads};
            e.fast_after_arm = bus_ram_fast_stores - frame_fast_at_arm;
            for (size_t k = 0; k < bus_read_watch_count(); ++k)
                e.reads.push_back({bus_read_watch_records()[k].address, bus_read_watch_records()[k].value});
            sched_set_sampler(0, nullptr);
            override_reset();
            a.disarm();
            bus_read_watch_disarm();
            if (a.when == 1 || a.when == 3) {
                EXPECT_EQ(frame_arm_calls, 20);   // at each call of the leaf
            } else {
                EXPECT_GE(frame_arm_calls, 1);
            }
            return e;
        };
        const End t = run(true);
        const End i = run(false);
        compare(t.frame.state, i.frame.state, kFrameCalls);
        EXPECT_EQ(t.frame.cycles, i.frame.cycles);
        EXPECT_EQ(t.frame.stores, i.frame.stores);
        if (a.fast >= 0) {
            EXPECT_EQ(t.fast_after_arm, static_cast<uint64_t>(a.fast));
        }
        if (a.reads >= 0) {
            EXPECT_EQ(t.reads.size(), static_cast<size_t>(a.reads));
        }
        if (a.tracked >= 0) {
            EXPECT_EQ(std::count(t.tracked.begin(), t.tracked.end(), kFrameLoadAt16), a.tracked);
        }
    }
}

}  // namespace
