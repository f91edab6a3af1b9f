#include "core/cpu/poll_skip.h"

#include <cstring>

#include "core/cpu/cpu_state.h"
#include "core/cpu/interp/interpreter.h"
#include "core/cpu/timing/icache.h"
#include "core/dma/dma.h"
#include "core/exc/exceptions.h"
#include "core/mem/bus.h"
#include "core/mem/io.h"
#include "core/mem/track/journal.h"
#include "core/mem/write_buffer.h"
#include "core/neighbours.h"
#include "core/run/dispatch/dispatch_miss.h"
#include "core/time/clock.h"

bool poll_skip_enabled = true;

namespace {

// Longer rounds are not a wait loop's; they also keep the products below
// small.
constexpr uint64_t kMaxRound = 4096;

// What a read saw, and the counters that tell what ran since the last one.
// A read by the interpreter has its guest PC for a site (`interp` set): its
// rounds also carry the load-delay latch, and its quiet polls are counted
// with the idle ones (a full poll that found nothing pending counts there
// too and does no more than a quiet one); the polls that count against a
// round are the others.
struct Read {
    const void* site;
    bool interp;
    uint32_t phys, width, held, value;
    uint64_t at;               // the clock at the read
    uint64_t devices_at;       // the time the devices were last stepped to
    uint64_t round;            // cycles since the last read like it (0: none)
    uint64_t round_polls;      // quiet polls since then
    uint64_t io_accesses;      // device accesses, this read's included
    uint64_t stores;           // stores through the bus callbacks
    uint64_t fast_stores;      // stores on the RAM fast path
    uint64_t polls;            // interrupt polls that took the full way
    uint64_t quiet_polls;      // polls settled inline at block ends
    uint64_t cache_epoch;      // generation of the instruction cache's tags
    int32_t pending_hold;
    uint64_t insns;        // the interpreter's instruction count
    uint64_t poll_insns;   // its count at the last poll of the dispatch miss
    InterpLoadDelay latch;
    CpuState cpu;
};
// The last read and the spare record the next one is taken into: a read that
// is not the next round of the last becomes the last by trading places (a
// poll of a device still stepping takes a record at every read).
Read records[2]{};
Read* last = &records[0];
bool have_last = false;
PollSkipStats stats{};

// The registers whose value only a device event changes and whose read has
// no side effect: I_STAT (no serial-port interrupt counting down on its
// reads), I_MASK and the DMA controller's.
bool event_register(uint32_t phys) {
    if (phys >= 0x1F801070 && phys <= 0x1F801073) return !sio_istat_countdown;
    return (phys >= 0x1F801074 && phys <= 0x1F801077) || (phys >= 0x1F801080 && phys <= 0x1F8010F7);
}

// Nothing but the CPU, on its own, runs until the deadline: the clock takes
// plain cycles and is settled (the devices' registers hold until the next
// event), nothing watches or records accesses, and nothing can be delivered
// at a block end.
bool clock_quiet(const CpuState* cpu) {
    const GuestClock& c = guest_clock;
    return sched_events_settled && c.pending == 0 && c.ratio == kRatioOne && !c.in_run && !c.budget_active &&
           !c.conservative && !c.override_active && journal_mode == JOURNAL_OFF && sched_cycle_counter < c.deadline &&
           sio_next_event(0xFFFFFFFFu) == kNoEvent && bus_watch.owners == 0 && bus_watch.store_track == 0 &&
           !dbg_mmio_taps_armed && write_buffer_empty() && exc_block_end_idle(cpu);
}

bool read_callback_plain(const CpuState* cpu, uint32_t width) {
    return width == 4   ? cpu->read32 == bus_read32
           : width == 2 ? cpu->read16 == bus_read16
                        : cpu->read8 == bus_read8;
}

void take(Read& r, CpuState* cpu, const void* site, bool interp, uint32_t phys, uint32_t width, uint32_t held,
          uint32_t value) {
    r.site = site;
    r.interp = interp;
    r.phys = phys;
    r.width = width;
    r.held = held;
    r.value = value;
    r.at = sched_cycle_counter;
    r.devices_at = guest_clock.sync_point;
    r.io_accesses = io_access_count;
    r.stores = bus_store_count;
    r.fast_stores = bus_ram_fast_stores;
    r.polls = exc_poll_stats_words.polls;
    r.quiet_polls = exc_poll_words.quiet_idle_polls;
    r.round = 0;
    r.round_polls = 0;
    r.insns = 0;
    r.poll_insns = 0;
    r.latch = InterpLoadDelay{};
    if (interp) {
        r.polls -= exc_poll_stats_words.idle_polls;
        r.quiet_polls += exc_poll_stats_words.idle_polls;
        r.insns = interp_insns_run;
        r.poll_insns = dirty_last_poll_insns;
        r.latch = interp_load_delay;
    }
    r.cache_epoch = icache_epoch;
    r.pending_hold = guest_clock.pending_hold;
    std::memcpy(&r.cpu, cpu, sizeof r.cpu);
}

// The read `now` is the next round of `before`: the same read of the same
// state, with only this read reaching a device since, no device stepped
// (nothing but the CPU ran: no transfer or handler changed RAM the round
// may read), no store, no cache fill and no full poll. The quiet polls may
// have grown (a round's block ends); `now.round` is set.
bool repeats(const Read& before, Read& now) {
    if (now.site != before.site || now.interp != before.interp || now.phys != before.phys ||
        now.width != before.width || now.held != before.held || now.value != before.value || now.at <= before.at ||
        now.at - before.at > kMaxRound || now.devices_at != before.devices_at ||
        now.io_accesses != before.io_accesses + 1 ||
        now.stores != before.stores || now.fast_stores != before.fast_stores || now.polls != before.polls ||
        now.quiet_polls < before.quiet_polls || now.cache_epoch != before.cache_epoch ||
        now.pending_hold != before.pending_hold || now.insns < before.insns ||
        std::memcmp(&now.latch, &before.latch, sizeof now.latch) != 0 ||
        std::memcmp(&now.cpu, &before.cpu, sizeof now.cpu) != 0)
        return false;
    now.round = now.at - before.at;
    now.round_polls = now.quiet_polls - before.quiet_polls;
    return true;
}

void after_read(CpuState* cpu, const void* site, bool interp, uint32_t phys, uint32_t width, uint32_t held,
                uint32_t value) {
    if (!poll_skip_enabled || !site || !event_register(phys) || !read_callback_plain(cpu, width) ||
        !clock_quiet(cpu)) {
        have_last = false;
        return;
    }
    Read& now = records[last == &records[0] ? 1 : 0];
    take(now, cpu, site, interp, phys, width, held, value);
    const Read& before = *last;
    last = &now;
    if (!have_last || !repeats(before, now)) {
        have_last = true;
        return;
    }
    // Two rounds of the same length: the state of the later one's end is
    // the earlier one's, so every round from here repeats it. A HI/LO or
    // GTE result still to come would make a round's time depend on when it
    // runs; the record holds the same ready cycles at both reads, so they
    // are behind the first one. (The interpreter's record holds every
    // other input of the round besides RAM, so one round that repeats with
    // the ready cycles behind it is enough there.) An interpreted round
    // runs the same instructions as the one before it and polls where that
    // one did (the dispatch miss's last poll is as far behind the read):
    // each skipped round moves both counts alike.
    const uint64_t round = now.round;
    const uint64_t quiet_polls = now.round_polls;
    const uint64_t insns = now.insns - before.insns;
    const bool steady = (interp || (before.round == round && before.round_polls == quiet_polls)) &&
                        cpu->hilo_ready_cycle <= before.at && cpu->gte_ready_cycle <= before.at &&
                        (!interp || now.insns - now.poll_insns == before.insns - before.poll_insns);
    if (!steady) return;
    // Reads at the present plus whole rounds before the deadline see this
    // value; the round that reaches it runs the usual way.
    GuestClock& c = guest_clock;
    const uint64_t rounds = (c.deadline - 1 - sched_cycle_counter) / round;
    if (rounds == 0) return;
    const uint64_t cycles = rounds * round;
    sched_cycle_counter += cycles;
    io_access_count += rounds;
    io_access_weight_total += rounds * io_access_weight;
    exc_poll_words.quiet_idle_polls += rounds * quiet_polls;
    if (phys >= 0x1F801080) dma_count_repeated_reads(phys & ~3u, rounds);
    if (interp) {
        interp_insns_run += rounds * insns;
        dirty_last_poll_insns += rounds * insns;
    }
    // The last skipped round's read is the one this call stands for.
    now.at = sched_cycle_counter;
    now.io_accesses = io_access_count;
    now.quiet_polls += rounds * quiet_polls;
    now.insns = interp ? interp_insns_run : 0;
    now.poll_insns = interp ? dirty_last_poll_insns : 0;
    ++stats.skips;
    stats.rounds += rounds;
    stats.cycles += cycles;
}

}  // namespace

void poll_skip_after_read(CpuState* cpu, const void* site, uint32_t phys, uint32_t width, uint32_t held,
                          uint32_t value) {
    after_read(cpu, site, false, phys, width, held, value);
}

void poll_skip_after_interp_read(CpuState* cpu, uint32_t pc, uint32_t phys, uint32_t width, uint32_t value) {
    // (Any word that is not 0 tells the interpreter's sites apart: they
    // never meet a translated site, whose record says `interp` false.)
    after_read(cpu, reinterpret_cast<const void*>(static_cast<uintptr_t>(pc) | 1u), true, phys, width, 0, value);
}

void poll_skip_forget() { have_last = false; }

const PollSkipStats& poll_skip_stats() { return stats; }
