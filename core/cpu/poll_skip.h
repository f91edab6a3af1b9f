// Wait loops in translated code that poll the interrupt or the DMA
// controller (`while (!(I_STAT & 1));`, `while (D2_CHCR & busy);`): those
// registers change only when a device event runs, so once such a loop is
// seen going round unchanged, every read it makes before the next event
// returns the same value, and the clock can be moved over those rounds in
// one step.
//
// A round is recognised from two reads at the same place in translated
// code: the same register, value and CPU record (every register, HI/LO,
// both coprocessors' registers, the load-delay state), no store, no other
// device access, no device stepped, no instruction-cache fill and no full
// interrupt poll in between. Such a round depended only on that state, on
// RAM (which nothing changed) and on the value read, so the next one
// repeats it with the same cycles. After two rounds of the
// same length, a read skips the rounds that end before the deadline of the
// clock (the next device event): the clock moves by whole rounds, the
// counters those rounds would have moved (device accesses, the inline
// polls of their block ends) move with it, and the read hands back the
// value as the last skipped round's read would have seen it.
//
// The interpreter's loads of those registers come here too, keyed by the
// guest PC of the load. Its rounds also carry the load-delay latch (part of
// the state compared), and move its instruction count and the poll mark of
// the dispatch miss, which the skip moves by whole rounds as well. Where
// the events at a deadline changed nothing such a round reads (the read
// finds the same value and state one recorded round later, with no store,
// no cycle held and no host frame in between), its record stands and the
// read after them skips at once, to the next deadline.
#pragma once

#include <cstdint>

struct CpuState;

// After a read of an event register (`phys` in 0x1F801070-0x1F8010FF) by
// the translated load at `site`, which gave `value` at the present and held
// back `held` cycles of its block; the clock has no pending cycles.
void poll_skip_after_read(CpuState* cpu, const void* site, uint32_t phys, uint32_t width, uint32_t held,
                          uint32_t value);
// The same after a read by the interpreter's load at guest address `pc`
// (nothing held back: the interpreter commits the load's cycles first).
void poll_skip_after_interp_read(CpuState* cpu, uint32_t pc, uint32_t phys, uint32_t width, uint32_t value);
// The same for a load of the interpreter's fast run. With `may_keep` (the
// run's last round, from its last read at `pc`, ran within the run, which
// would go the same way again, and the run may count one more such round
// as its own), a round's record is also kept over device events that
// changed nothing the round reads, and the read then skips at once: true
// when it did. That skips one round more than a record found anew (which
// runs one round to see it repeat); the run counts that round as run, so
// that the stint's count, its marks and its yields fall where they would.
bool poll_skip_after_fast_read(CpuState* cpu, uint32_t pc, uint32_t phys, uint32_t width, uint32_t value,
                               bool may_keep);
// A load address (below KSEG2) in the interrupt and DMA controllers' ports,
// which wait loops poll: the interpreter's loads there come to the above.
inline bool poll_skip_port(uint32_t addr) {
    return ((addr & 0x1FFFFFFFu) - 0x1F801070u) < 0x90u && addr < 0xC0000000u;
}
// Forgets the rounds seen (a state load, a reset: the clock jumps).
void poll_skip_forget();
// Wait loops are stepped over unless this is off (on at start): the guest
// sees the same either way, only the host's work differs, so the two can be
// compared. Also read by the interpreter's own loops over plain RAM
// (core/cpu/interp).
extern bool poll_skip_enabled;

struct PollSkipStats {
    uint64_t skips;    // reads that skipped rounds
    uint64_t rounds;   // rounds skipped
    uint64_t cycles;   // their cycles
};
const PollSkipStats& poll_skip_stats();
// Counts rounds of a wait loop that translated code stepped over by itself
// (modules/translated_code.h: a RAM word's poll, a branch to itself).
void poll_skip_count(uint64_t rounds, uint64_t cycles);
