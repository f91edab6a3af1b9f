// The device access journal: records every guest memory and device access
// made through the CPU record's callbacks during one run of a piece of guest
// code, then serves a second run of the same code from the recording,
// comparing its accesses and suppressing their side effects. The mode word
// is what the bus, the fast paths and the clock consult.
#pragma once

#include <cstdint>

enum JournalMode : uint8_t {
    JOURNAL_OFF = 0,
    JOURNAL_RECORDING = 1,
    JOURNAL_REPLAYING = 2,
};

// The mode; JOURNAL_REPLAYING is the guard every fast path tests.
extern uint8_t journal_mode;
// The capture word: the same values, also set by the lockstep checkers.
extern uint8_t journal_capture;

inline constexpr uint32_t kJournalCapacity = 65536;

struct JournalEntry {
    uint32_t address;
    uint32_t width;
    uint32_t value;
    uint8_t is_write;
};

// The first divergence of a replay. Kind 1: a read of another address (or
// where the recording has a write), 2: a write to another address (or where
// it has a read), 3: a write of another value.
struct JournalMismatch {
    uint32_t kind;
    uint32_t pc;
    uint32_t address;
    uint32_t expected;
    uint32_t actual;
};

// 1 on success; 0 while a recording, a replay or a lockstep capture runs.
int journal_begin_record();
// 1 when the recording is complete (no overflow, no store through the
// snapshot paths); writes the entry count and whether an interrupt was taken.
int journal_end_record(uint32_t* out_ops = nullptr, int* out_irq = nullptr);
// 1 on success; 0 while active or after an incomplete recording.
int journal_begin_replay();
// 1 when every entry was consumed with no overrun and no mismatch.
int journal_end_replay(uint32_t* out_replay_ops = nullptr, JournalMismatch* out_mismatch = nullptr);
void journal_abort();
bool journal_recording();
bool journal_replaying();

// Bus side: a served read or a performed write while recording; a read or a
// write while replaying.
void journal_record_access(uint32_t address, uint32_t width, uint32_t value, bool is_write);
uint32_t journal_replay_read(uint32_t address, uint32_t width);
void journal_replay_store(uint32_t address, uint32_t value, uint32_t width);
// A store the recording does not hold (isolated cache): the recording is
// incomplete.
void journal_note_device_access();
void journal_note_interrupt();
// The PC reported with a mismatch (set by whoever drives the replay).
void journal_set_replay_pc(uint32_t pc);

// The debug server holds recording off while it serves a request.
void journal_debug_hold();
void journal_debug_release();
bool journal_debug_held();

uint32_t journal_entry_count();       // trace_ops
uint32_t journal_replay_count();      // replay_ops
const JournalEntry* journal_entries();
uint64_t journal_mismatches();        // divergences seen, all replays
bool journal_overflowed();
bool journal_overrun();
JournalMismatch journal_first_mismatch();   // kind 0 = none
