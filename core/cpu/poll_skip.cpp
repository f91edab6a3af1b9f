#include "core/cpu/poll_skip.h"

#include <cstddef>
#include <cstring>

#include "core/cpu/cpu_state.h"
#include "core/cpu/interp/interpreter.h"
#include "core/cpu/timing/icache.h"
#include "core/dma/dma.h"
#include "core/exc/exceptions.h"
#include "core/hooks/debug_hooks.h"
#include "core/mem/bus.h"
#include "core/mem/io.h"
#include "core/mem/track/journal.h"
#include "core/mem/write_buffer.h"
#include "core/neighbours.h"
#include "core/run/dispatch/dispatch_miss.h"
#include "core/time/clock.h"
#include "core/time/host_frames.h"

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
//
// Most reads of these registers are no wait loop's (a poll across device
// events, one read among others), so a read is first kept in brief: where
// it was, what it gave and the two counters that tell whether anything
// but the CPU ran since (device accesses, the devices' time). Only a read
// that finds the one before it at the same place with nothing else in
// between, or a loop already seen repeating, takes the full record (every
// counter, the CPU record); the round after that one decides.
struct Read {
    const void* site;
    bool interp;
    bool full;                 // the fields below `at` (and the CPU record) were taken
    uint32_t phys, width, held, value;
    uint64_t at;               // the clock at the read
    uint64_t devices_at;       // the time the devices were last stepped to
    uint64_t io_accesses;      // device accesses, this read's included
    uint64_t round;            // cycles since the last read like it (0: none)
    uint64_t round_polls;      // quiet polls since then
    uint64_t stores;           // stores through the bus callbacks
    uint64_t fast_stores;      // stores on the RAM fast path
    uint64_t polls;            // interrupt polls that took the full way
    uint64_t quiet_polls;      // polls settled inline at block ends
    uint64_t cache_epoch;      // generation of the instruction cache's tags
    int32_t pending_hold;
    uint64_t insns;        // the interpreter's instruction count
    uint64_t poll_insns;   // its count at the last poll of the dispatch miss
    uint64_t round_insns;  // its instructions since the last read like it
    uint64_t idle_polls;   // full polls that found nothing to take
    uint64_t frames;       // host frames
    InterpLoadDelay latch;
    CpuState cpu;
};
Read last{};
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
[[gnu::always_inline]] inline bool clock_quiet(const CpuState* cpu) {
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

// The counters of the present, as a read records them.
struct Counters {
    uint64_t polls, quiet_polls, insns, poll_insns;
};

Counters counters_now(bool interp) {
    Counters n{exc_poll_stats_words.polls, exc_poll_words.quiet_idle_polls, 0, 0};
    if (interp) {
        n.polls -= exc_poll_stats_words.idle_polls;
        n.quiet_polls += exc_poll_stats_words.idle_polls;
        n.insns = interp_insns_run;
        n.poll_insns = dirty_last_poll_insns;
    }
    return n;
}

// The read at present, at `site`, follows the one recorded with only this
// read reaching a device since and no device stepped (nothing but the CPU
// ran: no transfer or handler changed RAM the round may read): the
// brief record's part of a round, compared on every read.
bool follows(const Read& before, const void* site, bool interp, uint32_t phys, uint32_t width, uint32_t held,
             uint32_t value) {
    const uint64_t at = sched_cycle_counter;
    return io_access_count == before.io_accesses + 1 && guest_clock.sync_point == before.devices_at &&
           value == before.value && at > before.at && at - before.at <= kMaxRound && site == before.site &&
           interp == before.interp && phys == before.phys && width == before.width && held == before.held;
}

// A read that follows the full record is the next round of it: the same
// read of the same state, with no store, no cache fill and no full poll
// in between. The quiet polls may have grown (a round's block ends). The
// counters, which differ from one read to the next and are cheap to
// compare, go first; the CPU record, the same in every round of a loop,
// last.
bool repeats(const Read& before, const CpuState* cpu, bool interp, const Counters& n) {
    return before.full && bus_store_count == before.stores && bus_ram_fast_stores == before.fast_stores &&
           n.polls == before.polls && n.quiet_polls >= before.quiet_polls && icache_epoch == before.cache_epoch &&
           guest_clock.pending_hold == before.pending_hold && n.insns >= before.insns &&
           (!interp || std::memcmp(&interp_load_delay, &before.latch, sizeof before.latch) == 0) &&
           std::memcmp(cpu, &before.cpu, sizeof before.cpu) == 0;
}

// What an exception entry and the interrupt controller write in
// coprocessor 0 (BadVaddr, SR, CAUSE, EPC) and the timing words at the end
// of the record (the units' ready cycles, the load state) are as at the
// record.
// The timing words are compared as whole 64-bit words, folded into one
// test: a kept loop meets this on every read, and a library compare costs
// a call and its size dispatch there.
constexpr size_t kTimingWords = offsetof(CpuState, hilo_ready_cycle);
static_assert(kTimingWords % 8 == 0 && (sizeof(CpuState) - kTimingWords) % 8 == 0);
[[gnu::always_inline]] inline bool same_exception_words(const CpuState* cpu, const CpuState& record) {
    const uint32_t* a = cpu->cop0;
    const uint32_t* b = record.cop0;
    uint64_t diff = (a[8] ^ b[8]) | (a[COP0_SR] ^ b[COP0_SR]) | (a[COP0_CAUSE] ^ b[COP0_CAUSE]) |
                    (a[COP0_EPC] ^ b[COP0_EPC]);
    const char* x = reinterpret_cast<const char*>(cpu) + kTimingWords;
    const char* y = reinterpret_cast<const char*>(&record) + kTimingWords;
#pragma GCC unroll 8
    for (size_t i = 0; i < sizeof(CpuState) - kTimingWords; i += 8) {
        uint64_t u, v;
        std::memcpy(&u, x + i, 8);
        std::memcpy(&v, y + i, 8);
        diff |= u ^ v;
    }
    return diff == 0;
}

// A read whose record device events came between: the events stepped the
// devices, but the read finds the same value and the same state one round
// of the recorded length after the record, with nothing else in between:
// no store (the DMA's transfers write through the bus and count as
// stores), no other device access, no full poll, no cache fill and no host
// frame (where the host may change RAM outside the bus). So the events
// changed nothing the round reads and added no cycle to it: the rounds
// from here to the next deadline repeat the recorded one, as after a read
// that repeats with no event between. The block end where the events ran
// took the long way: its poll, which found nothing to take, counts among
// the idle ones instead of the quiet ones, and the round's polls are the
// recorded round's in all. In translated code the round may also have
// been held longer (a transfer taking the bus at the events): the CPU
// waited, and ran the same instructions.
//
// The record stands for a read that a round repeated (that round's state
// at its end was its start's), so the round since ran from the same state,
// RAM and value, and ran as the recorded one did, ending in the same CPU
// record, but for what the events wrote into it: only an exception entry
// (a handler taken, with a full poll, which the poll count shows) and the
// interrupt controller (CAUSE) write there, so those words of coprocessor
// 0 are compared, and the timing words (a round held longer must leave
// them as a round that was not), not the whole record.
// Inline in after_read's two places: a loop that repeats meets it on every
// read.
[[gnu::always_inline]] inline bool survives(const Read& before, const CpuState* cpu, bool interp, uint32_t phys,
                                            uint32_t width, uint32_t held, uint32_t value, const Counters& n) {
    const uint64_t at = sched_cycle_counter;
    const uint64_t idle = interp ? 0 : exc_poll_stats_words.idle_polls - before.idle_polls;
    const uint64_t length = at - before.at;
    return before.full && before.round != 0 && (length == before.round || (!interp && length > before.round)) &&
           interp == before.interp &&
           io_access_count == before.io_accesses + 1 && value == before.value && phys == before.phys &&
           width == before.width && held == before.held && bus_store_count == before.stores &&
           bus_ram_fast_stores == before.fast_stores && n.polls - idle == before.polls &&
           n.quiet_polls - before.quiet_polls + idle == before.round_polls && icache_epoch == before.cache_epoch &&
           guest_clock.pending_hold == before.pending_hold && n.insns - before.insns == before.round_insns &&
           n.insns - n.poll_insns == before.insns - before.poll_insns && host_frame_counter_value == before.frames &&
           (!interp || std::memcmp(&interp_load_delay, &before.latch, sizeof before.latch) == 0) &&
           same_exception_words(cpu, before.cpu);
}

// Keeps the read at present in brief.
void note(Read& r, const void* site, bool interp, uint32_t phys, uint32_t width, uint32_t held, uint32_t value) {
    r.site = site;
    r.interp = interp;
    r.full = false;
    r.phys = phys;
    r.width = width;
    r.held = held;
    r.value = value;
    r.at = sched_cycle_counter;
    r.devices_at = guest_clock.sync_point;
    r.io_accesses = io_access_count;
    r.round = 0;
}

// Records the read at present as the first of a round, in full. The CPU
// record is copied only where it differs: a loop's read after a device
// event finds the record its read before the event left.
void take(Read& r, const CpuState* cpu, const void* site, bool interp, uint32_t phys, uint32_t width, uint32_t held,
          uint32_t value, const Counters& n) {
    note(r, site, interp, phys, width, held, value);
    r.full = true;
    r.round_polls = 0;
    r.stores = bus_store_count;
    r.fast_stores = bus_ram_fast_stores;
    r.polls = n.polls;
    r.quiet_polls = n.quiet_polls;
    r.cache_epoch = icache_epoch;
    r.pending_hold = guest_clock.pending_hold;
    r.insns = n.insns;
    r.poll_insns = n.poll_insns;
    r.round_insns = 0;
    r.idle_polls = exc_poll_stats_words.idle_polls;
    r.frames = host_frame_counter_value;
    r.latch = interp ? interp_load_delay : InterpLoadDelay{};
    if (std::memcmp(&r.cpu, cpu, sizeof r.cpu) != 0) std::memcpy(&r.cpu, cpu, sizeof r.cpu);
}

// `room / round` for a round of at most kMaxRound cycles: the quotient by
// multiplication with the round's reciprocal (exact for any 32-bit room),
// kept for the round last asked, which a loop asks again at every skip.
// Rooms wider than 32 bits take the division.
uint64_t whole_rounds(uint64_t room, uint64_t round) {
    static uint64_t divisor = 0, reciprocal = 0;
    if (room > 0xFFFFFFFFu || round == 1) return room / round;
    if (round != divisor) {
        divisor = round;
        reciprocal = UINT64_MAX / round + 1;
    }
    return static_cast<uint64_t>((static_cast<unsigned __int128>(reciprocal) * room) >> 64);
}

// The read at present is the next round of a loop whose record holds its
// round: moves the record to this read and, where the round's time cannot
// depend on when it runs, the clock by the whole rounds before the
// deadline. `round`, `quiet_polls` and `insns` are this round's;
// `kept`: the record stood (survives), and the return says so when rounds
// were skipped.
[[gnu::always_inline]] inline bool step_over(CpuState* cpu, bool interp, uint32_t phys, bool kept, uint64_t round,
                                             uint64_t quiet_polls, uint64_t insns, const Counters& n) {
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
    // (A round that survived events is the recorded one, its length and
    // polls those of the rounds to come.)
    const bool steady = (interp || (last.round == round && last.round_polls == quiet_polls)) &&
                        cpu->hilo_ready_cycle <= last.at && cpu->gte_ready_cycle <= last.at &&
                        (!interp || n.insns - n.poll_insns == last.insns - last.poll_insns);
    // This read becomes the record; what it shares with the one before
    // (site, value, CPU record, stores) stands.
    last.at = sched_cycle_counter;
    last.round = round;
    last.round_polls = quiet_polls;
    last.io_accesses = io_access_count;
    last.polls = n.polls;
    last.idle_polls = exc_poll_stats_words.idle_polls;
    last.quiet_polls = n.quiet_polls;
    last.insns = n.insns;
    last.poll_insns = n.poll_insns;
    last.round_insns = insns;
    if (!steady) return false;
    // Reads at the present plus whole rounds before the deadline see this
    // value; the round that reaches it runs the usual way.
    const uint64_t rounds = whole_rounds(guest_clock.deadline - 1 - sched_cycle_counter, round);
    if (rounds == 0) return false;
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
    last.at = sched_cycle_counter;
    last.io_accesses = io_access_count;
    last.quiet_polls += rounds * quiet_polls;
    last.insns = interp ? interp_insns_run : 0;
    last.poll_insns = interp ? dirty_last_poll_insns : 0;
    ++stats.skips;
    stats.rounds += rounds;
    stats.cycles += cycles;
    return kept;
}

bool after_read(CpuState* cpu, const void* site, bool interp, uint32_t phys, uint32_t width, uint32_t held,
                uint32_t value, bool may_keep) {
    if (!poll_skip_enabled || !site || !event_register(phys) || !read_callback_plain(cpu, width)) {
        have_last = false;
        return false;
    }
    // The brief test first: a read that follows no read like it, where no
    // loop was seen repeating (whose record a device event may leave
    // standing), is kept in brief and costs no more.
    const bool next = have_last && follows(last, site, interp, phys, width, held, value);
    if (!next && !(have_last && last.full && last.round != 0 && site == last.site)) {
        note(last, site, interp, phys, width, held, value);
        have_last = true;
        return false;
    }
    if (!clock_quiet(cpu)) {
        have_last = false;
        return false;
    }
    const Counters n = counters_now(interp);
    bool kept = false;
    // A loop already seen repeating goes on repeating while each round
    // reads the same value with nothing else in between: the test that
    // lets its record stand over device events (survives) holds all the
    // more where none came, and spares the compare of the whole CPU record
    // (a sample taken between two rounds, with no device stepped, leaves
    // the read following the record). In translated code: the interpreter's
    // fast run counts a kept record's round as its own.
    if (next && !interp && last.full && last.round != 0 &&
        survives(last, cpu, interp, phys, width, held, value, n)) {
        kept = true;
    } else if (!next || !repeats(last, cpu, interp, n)) {
        if (next || !may_keep || !survives(last, cpu, interp, phys, width, held, value, n)) {
            take(last, cpu, site, interp, phys, width, held, value, n);
            return false;
        }
        // The round is the recorded one (its length, polls and instructions
        // were compared); the devices' new time is the record's from here.
        last.devices_at = guest_clock.sync_point;
        kept = true;
    }
    const uint64_t round = kept ? last.round : sched_cycle_counter - last.at;
    const uint64_t quiet_polls = kept ? last.round_polls : n.quiet_polls - last.quiet_polls;
    return step_over(cpu, interp, phys, kept, round, quiet_polls, n.insns - last.insns, n);
}

}  // namespace

void poll_skip_after_read(CpuState* cpu, const void* site, uint32_t phys, uint32_t width, uint32_t held,
                          uint32_t value) {
    // A loop already seen repeating, read again at its place: in translated
    // code its record stands, with device events between or not, exactly
    // when the clock is quiet and the round survives (after_read's kept
    // cases, both of which then come to the same). Decided here on that
    // test alone, without the brief record's and the full compare's paths,
    // as a wait loop polling across device events meets it once an event.
    if (have_last && site == last.site && last.full && last.round != 0 && !last.interp && poll_skip_enabled &&
        event_register(phys) && read_callback_plain(cpu, width) && clock_quiet(cpu)) {
        const Counters n = counters_now(false);
        if (survives(last, cpu, false, phys, width, held, value, n)) {
            last.devices_at = guest_clock.sync_point;
            step_over(cpu, false, phys, true, last.round, last.round_polls, 0, n);
            return;
        }
    }
    after_read(cpu, site, false, phys, width, held, value, true);
}

namespace {
// (Any word that is not 0 tells the interpreter's sites apart: they never
// meet a translated site, whose record says `interp` false.)
const void* interp_site(uint32_t pc) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(pc) | 1u); }
}  // namespace

void poll_skip_after_interp_read(CpuState* cpu, uint32_t pc, uint32_t phys, uint32_t width, uint32_t value) {
    after_read(cpu, interp_site(pc), true, phys, width, 0, value, false);
}

bool poll_skip_after_fast_read(CpuState* cpu, uint32_t pc, uint32_t phys, uint32_t width, uint32_t value,
                               bool may_keep) {
    return after_read(cpu, interp_site(pc), true, phys, width, 0, value, may_keep);
}

void poll_skip_forget() { have_last = false; }

const PollSkipStats& poll_skip_stats() { return stats; }

void poll_skip_count(uint64_t rounds, uint64_t cycles) {
    ++stats.skips;
    stats.rounds += rounds;
    stats.cycles += cycles;
}
