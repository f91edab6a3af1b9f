/*
 * Keeps one ordered list of accesses, which a recording fills and a replay walks with a cursor; a
 * replayed access has to agree with the entry under the cursor in direction, width and address.
 * The mode goes from off to recording and back, then from off to replaying and back. The list
 * outlives a replay, so one recording can serve several. Flags raised on the way tell the two end
 * calls whether the run was usable.
 */
#include "core/mem/track/journal.h"

#include <vector>

#include "core/exc/exceptions.h"
#include "core/mem/bus.h"

uint8_t journal_mode = JOURNAL_OFF;
uint8_t journal_capture = JOURNAL_OFF;

namespace {
std::vector<JournalEntry> entries;
uint32_t replay_pos = 0;
uint64_t mismatches = 0;
uint64_t device_accesses = 0;
bool overflow = false;
bool store_during_record = false;
bool irq_during_record = false;
bool overrun = false;
JournalMismatch first{};
uint32_t replay_pc = 0;
int32_t debug_hold = 0;

void note_mismatch(uint32_t kind, uint32_t address, uint32_t expected, uint32_t actual) {
    ++mismatches;
    // Kind 0 means nothing is stored yet, so the earliest divergence since the last begin call is
    // kept and later ones only raise the count.
    if (first.kind == 0) first = {kind, replay_pc, address, expected, actual};
}
}  // namespace

int journal_begin_record() {
    if (journal_mode != JOURNAL_OFF || journal_capture != JOURNAL_OFF) return 0;
    entries.clear();
    replay_pos = 0;
    overflow = store_during_record = irq_during_record = overrun = false;
    first = JournalMismatch{};
    journal_mode = JOURNAL_RECORDING;
    bus_watch_set(kBusWatchJournal, true);
    journal_capture = JOURNAL_RECORDING;
    return 1;
}

// Both outputs are written even when the result is 0. An interrupt is reported but does not make
// the recording unusable.
int journal_end_record(uint32_t* out_ops, int* out_irq) {
    if (journal_mode != JOURNAL_RECORDING) return 0;
    journal_mode = JOURNAL_OFF;
    bus_watch_set(kBusWatchJournal, false);
    journal_capture = JOURNAL_OFF;
    if (out_ops) *out_ops = static_cast<uint32_t>(entries.size());
    if (out_irq) *out_irq = irq_during_record ? 1 : 0;
    return overflow || store_during_record ? 0 : 1;
}

int journal_begin_replay() {
    if (journal_mode != JOURNAL_OFF || overflow || store_during_record) return 0;
    replay_pos = 0;
    overrun = false;
    first = JournalMismatch{};
    journal_mode = JOURNAL_REPLAYING;
    bus_watch_set(kBusWatchJournal, true);
    exc_poll_set_clock_way(kClockWayReplay, true);
    journal_capture = JOURNAL_REPLAYING;
    return 1;
}

int journal_end_replay(uint32_t* out_replay_ops, JournalMismatch* out_mismatch) {
    if (journal_mode != JOURNAL_REPLAYING) return 0;
    journal_mode = JOURNAL_OFF;
    bus_watch_set(kBusWatchJournal, false);
    exc_poll_set_clock_way(kClockWayReplay, false);
    journal_capture = JOURNAL_OFF;
    if (out_replay_ops) *out_replay_ops = replay_pos;
    if (out_mismatch) *out_mismatch = first;
    // Overruns and early stops leave no mismatch, so each is tested: with 5 entries, a replay
    // making only the first 4 accesses ends at replay_pos 4 and returns 0 although first.kind is
    // 0.
    return replay_pos == entries.size() && !overrun && first.kind == 0 ? 1 : 0;
}

// Accepts any mode, so it also drops the replay clock way, which a recording does not set.
void journal_abort() {
    journal_mode = JOURNAL_OFF;
    bus_watch_set(kBusWatchJournal, false);
    exc_poll_set_clock_way(kClockWayReplay, false);
    journal_capture = JOURNAL_OFF;
    irq_during_record = false;
}

bool journal_recording() { return journal_mode == JOURNAL_RECORDING; }
bool journal_replaying() { return journal_mode == JOURNAL_REPLAYING; }

void journal_record_access(uint32_t address, uint32_t width, uint32_t value, bool is_write) {
    if (debug_hold != 0) return;
    if (entries.size() >= kJournalCapacity) {
        // The access is dropped; the flag then fails journal_end_record and keeps a replay from
        // starting.
        overflow = true;
        return;
    }
    entries.push_back({address, width, value, static_cast<uint8_t>(is_write)});
}

// A replayed read hands back the value the recorded run saw; a read the
// recording does not have next answers 0 and marks the divergence.
uint32_t journal_replay_read(uint32_t address, uint32_t width) {
    if (replay_pos >= entries.size()) {
        overrun = true;
        return 0;
    }
    const JournalEntry& e = entries[replay_pos];
    if (!e.is_write && e.width == width && e.address == address) {
        ++replay_pos;
        return e.value;
    }
    // The cursor stays, so the next access is compared with this same entry. The replay's address
    // is passed as expected and the recorded one as actual; they are equal when only width or
    // direction differs.
    note_mismatch(1, address, address, e.address);
    return 0;
}

// A replayed store is checked against the recording and never performed.
void journal_replay_store(uint32_t address, uint32_t value, uint32_t width) {
    if (replay_pos >= entries.size()) {
        overrun = true;
        return;
    }
    const JournalEntry& e = entries[replay_pos];
    if (e.is_write && e.width == width && e.address == address) {
        ++replay_pos;
        if (e.value != value) note_mismatch(3, address, value, e.value);
        return;
    }
    note_mismatch(2, address, address, e.address);
}

// A store that went around the recorded callbacks (to the cache while it is
// isolated): the recording cannot stand for the run any more.
void journal_note_device_access() {
    ++device_accesses;
    if (journal_mode == JOURNAL_RECORDING) store_during_record = true;
}
void journal_note_interrupt() {
    if (journal_mode == JOURNAL_RECORDING) irq_during_record = true;
}
void journal_set_replay_pc(uint32_t pc) { replay_pc = pc; }

// A depth rather than a flag: nested holds each need their own release before recording resumes.
void journal_debug_hold() { ++debug_hold; }
void journal_debug_release() {
    if (debug_hold > 0) --debug_hold;
}
bool journal_debug_held() { return debug_hold != 0; }

uint32_t journal_entry_count() { return static_cast<uint32_t>(entries.size()); }
uint32_t journal_replay_count() { return replay_pos; }
// Valid only until the next recording, which clears the list and may move it while appending.
const JournalEntry* journal_entries() { return entries.data(); }
uint64_t journal_mismatches() { return mismatches; }
bool journal_overflowed() { return overflow; }
bool journal_overrun() { return overrun; }
JournalMismatch journal_first_mismatch() { return first; }
