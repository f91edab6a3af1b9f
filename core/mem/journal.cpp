/*
 * Keeps an ordered log of memory accesses and plays it back. A recording run clears the log and
 * appends to it; a replay walks it with one cursor that reads and stores share. Reads are answered
 * from the log, stores are only compared with it, and disagreements add to a running count.
 */
#include "core/mem/journal.h"

#include <cstddef>
#include <vector>

uint8_t journal_mode = JOURNAL_OFF;

namespace {
std::vector<JournalEntry> entries;
size_t replay_pos = 0;
// Not cleared by a new recording, a replay or an abort, so one replay's divergences are the
// difference between two readings.
uint64_t mismatches = 0;
uint64_t device_accesses = 0;
}  // namespace

void journal_begin_record() {
    entries.clear();
    replay_pos = 0;
    journal_mode = JOURNAL_RECORDING;
}
void journal_end_record() {
    if (journal_mode == JOURNAL_RECORDING) journal_mode = JOURNAL_OFF;
}
// Leaves the entries in place, so one recording can be replayed repeatedly.
void journal_begin_replay() {
    replay_pos = 0;
    journal_mode = JOURNAL_REPLAYING;
}
void journal_end_replay() {
    if (journal_mode == JOURNAL_REPLAYING) journal_mode = JOURNAL_OFF;
}
void journal_abort() {
    journal_mode = JOURNAL_OFF;
    entries.clear();
    replay_pos = 0;
}
bool journal_recording() { return journal_mode == JOURNAL_RECORDING; }
bool journal_replaying() { return journal_mode == JOURNAL_REPLAYING; }

void journal_record_access(uint32_t address, uint32_t width, uint32_t value, bool is_write) {
    entries.push_back({address, width, value, static_cast<uint8_t>(is_write)});
}

// A replayed read hands back the value the recorded slice saw; when the
// slice diverged (another address or width), the divergence is counted and
// the read answers 0.
uint32_t journal_replay_read(uint32_t address, uint32_t width) {
    while (replay_pos < entries.size() && entries[replay_pos].is_write) ++replay_pos;
    if (replay_pos >= entries.size()) {
        ++mismatches;
        return 0;
    }
    // The cursor advances even on a mismatch. With read A, store B, read C logged, a second read
    // skips B and takes C.
    const JournalEntry& e = entries[replay_pos++];
    if (e.address != address || e.width != width) {
        ++mismatches;
        return 0;
    }
    return e.value;
}

// A replayed store is checked against the recording and never performed.
void journal_replay_store(uint32_t address, uint32_t value, uint32_t width) {
    while (replay_pos < entries.size() && !entries[replay_pos].is_write) ++replay_pos;
    if (replay_pos >= entries.size()) {
        ++mismatches;
        return;
    }
    const JournalEntry& e = entries[replay_pos++];
    if (e.address != address || e.width != width || e.value != value) ++mismatches;
}

void journal_note_device_access() { ++device_accesses; }

uint32_t journal_entry_count() { return static_cast<uint32_t>(entries.size()); }
// The pointer holds only until the log next grows or is cleared.
const JournalEntry* journal_entries() { return entries.data(); }
uint64_t journal_mismatches() { return mismatches; }
