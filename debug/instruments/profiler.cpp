// The sampling profiler: a thread that looks at the emulation thread's
// execution phase every millisecond and counts it per second, and the hot
// address table of static translated code.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "core/exc/exceptions.h"
#include "debug/diag.h"
#include "debug/instruments/host_clock.h"
#include "debug/neighbours.h"

namespace {

PhaseProfile phase_profile;
HotAddressTable hot_static;

void profiler_thread() {
    pthread_setname_np(pthread_self(), "psx-profiler");
    for (;;) {
        timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t second = (int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000) / 1000;
        // The last 64 seconds share the slots by their low six bits, so second 130 takes slot 2
        // over from second 66.
        PhaseSecond& slot = phase_profile.seconds[second & 63];
        // The first sample of a new second clears the counts left from 64 or more seconds before.
        // A slot that got no sample keeps its old second, so a reader has to compare that field.
        if (slot.second != second) {
            slot.second = second;
            for (auto* c : {&slot.samples, &slot.interp, &slot.native, &slot.stat, &slot.gpu, &slot.in_handler})
                c->store(0, std::memory_order_release);
        }
        slot.samples.fetch_add(1, std::memory_order_relaxed);
        // Counts GPU and unlisted phases too, so it can exceed the sum of the three totals below.
        ++phase_profile.total;
        // The GPU marks its drawing; otherwise the core says what runs.
        switch (dbg_current_phase.load(std::memory_order_relaxed) == 4 ? 4u : exec_phase) {
        case 1:
            slot.interp.fetch_add(1, std::memory_order_relaxed);
            ++phase_profile.total_interp;
            break;
        case 2:
            slot.native.fetch_add(1, std::memory_order_relaxed);
            ++phase_profile.total_native;
            break;
        case 3:
            slot.stat.fetch_add(1, std::memory_order_relaxed);
            ++phase_profile.total_static;
            dbg_profiler_hot_insert(hot_static, dbg_static_function);
            break;
        case 4:
            slot.gpu.fetch_add(1, std::memory_order_relaxed);
            break;
        default:
            break;
        }
        // Counted on top of the phase, so it overlaps the other counters and is not a share beside
        // them.
        if (exc_in_handler()) slot.in_handler.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

// Open addressing with at most 16 probes. The odd factor spreads neighbouring words: 0x80010000
// starts at slot 0 and 0x80010004 at slot 2481. Address 0 is refused because a zero key marks a
// free slot.
void dbg_profiler_hot_insert(HotAddressTable& table, uint32_t address) {
    if (address == 0) return;
    const uint32_t home = ((address / 4) * 2481u) & (kHotSlots - 1);
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t at = (home + i) & (kHotSlots - 1);
        if (table.keys[at] == address) {
            ++table.counts[at];
            return;
        }
        // Keys are not removed here, so a free slot proves that the address is not stored further
        // along.
        if (table.keys[at] == 0) {
            table.keys[at] = address;
            table.counts[at] = 1;
            return;
        }
    }
    // All 16 slots belong to other addresses; the sample is only counted as lost, and no older
    // entry is evicted.
    ++table.dropped;
}

const PhaseProfile& dbg_phase_profile() { return phase_profile; }
const HotAddressTable& dbg_hot_static() { return hot_static; }

void dbg_profiler_start() {
    static std::atomic<bool> started{false};
    // The exchange lets one caller through, even when several start the profiler at once.
    if (started.exchange(true)) return;
    try {
        // Detached because the loop has no exit: the thread runs until the process ends. If it
        // cannot be created, the program goes on without samples.
        std::thread(profiler_thread).detach();
    } catch (...) {
    }
}
