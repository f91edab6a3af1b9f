// Memory-card logs: the sectors the game read from a card (the first 32
// reads), and the data-write watch, which logs the first guest store that
// carries each byte the card delivered onwards, so it shows where the game
// puts card data. Everything runs on the emulation thread.
#include <cstring>

#include "core/time/clock.h"
#include "debug/diag.h"
#include "debug/neighbours.h"

namespace {

// Fills from the front and then stops, unlike the write log below, which wraps and keeps the
// newest entries.
CardReadLogEntry read_log[kCardReadLogCap];
uint32_t read_count = 0;
uint64_t read_seq = 0;

CardDataWrite writes[kCardDataWrites];
uint64_t writes_total = 0;
uint32_t writes_next = 0;

// Room for one awaited byte: arming again before a store matched replaces the earlier byte, which
// then goes unlogged.
struct WriteWatch {
    bool armed;
    uint8_t data;
    uint16_t state;
    uint8_t index;
    uint8_t slot;
} watch{};

}  // namespace

void card_read_log_record(uint32_t slot, uint8_t command, uint16_t sector, uint8_t checksum, uint8_t data_index,
                          const uint8_t* data) {
    if (read_count >= kCardReadLogCap) return;
    CardReadLogEntry& e = read_log[read_count++];
    // Clears the entry first, so that dest stays 0 until it is set and peek stays zero when no
    // data is given.
    e = CardReadLogEntry{};
    e.seq = read_seq++;
    e.cycle = sched_current_cycle();
    e.current_func = current_func;
    e.last_store_pc = last_store_pc;
    e.sector = sector;
    e.slot = static_cast<uint8_t>(slot);
    e.command = command;
    e.checksum = checksum;
    e.data_index = data_index;
    // A non-null data pointer must have at least sizeof e.peek readable bytes behind it.
    if (data) std::memcpy(e.peek, data, sizeof e.peek);
}

void card_read_log_set_dest(uint32_t address) {
    // The address goes to the newest entry, so this has to follow the record call for the same
    // read. With an empty log it does nothing.
    if (read_count) read_log[read_count - 1].dest = address;
}

uint32_t card_read_log_entries(const CardReadLogEntry** out) {
    if (out) *out = read_log;
    return read_count;
}

void card_read_log_reset() {
    std::memset(read_log, 0, sizeof read_log);
    read_count = 0;
    read_seq = 0;
}

void card_write_watch_arm(uint8_t data, uint16_t state, uint8_t index, uint8_t slot) {
    watch = {true, data, state, index, slot};
}

bool card_write_watch_take(uint32_t address, uint32_t value, uint32_t width) {
    // Only the low byte is compared, whatever the width: a watch for 0x5A takes a store of
    // 0x1234565A. A store that does not match leaves the watch armed for the next one.
    if (!watch.armed || (value & 0xFF) != watch.data) return false;
    CardDataWrite& w = writes[writes_next];
    w = {writes_total, sched_current_cycle(), address, last_store_pc, current_func, value,
         watch.state, watch.index, static_cast<uint8_t>(width), watch.slot};
    writes_next = (writes_next + 1) & (kCardDataWrites - 1);
    ++writes_total;
    // Disarming here is what limits each arming to one logged store.
    watch.armed = false;
    return true;
}

// Hands out the live array, not a copy. Once the log has wrapped, the oldest entry is at next;
// before that it is at 0.
uint32_t card_write_watch_entries(const CardDataWrite** out, uint64_t* total, uint32_t* next) {
    if (out) *out = writes;
    if (total) *total = writes_total;
    if (next) *next = writes_next;
    return static_cast<uint32_t>(writes_total < kCardDataWrites ? writes_total : kCardDataWrites);
}

void card_write_watch_reset() {
    std::memset(writes, 0, sizeof writes);
    writes_total = 0;
    writes_next = 0;
    // Drops a byte still being waited for, so a store after the reset cannot log it.
    watch = WriteWatch{};
}
