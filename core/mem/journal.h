// The device access journal: records every guest device access of a slice
// and replays it so the same slice can run again against the same values.
// This is the part of the journal the bus and the fast paths consult.
#pragma once

#include <cstdint>

enum JournalMode : uint8_t {
    JOURNAL_OFF = 0,
    JOURNAL_RECORDING = 1,
    JOURNAL_REPLAYING = 2,
};

extern uint8_t journal_mode;

struct JournalEntry {
    uint32_t address;
    uint32_t width;
    uint32_t value;
    uint8_t is_write;
};

void journal_begin_record();
void journal_end_record();
void journal_begin_replay();
void journal_end_replay();
void journal_abort();
bool journal_recording();
bool journal_replaying();

// Bus side.
void journal_record_access(uint32_t address, uint32_t width, uint32_t value, bool is_write);
uint32_t journal_replay_read(uint32_t address, uint32_t width);
void journal_replay_store(uint32_t address, uint32_t value, uint32_t width);
void journal_note_device_access();

uint32_t journal_entry_count();
const JournalEntry* journal_entries();
uint64_t journal_mismatches();
