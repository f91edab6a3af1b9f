// What the serial port records for developers: counters, the byte trace, the
// interrupt log, the memory-card transaction log and the card watch log.
// Recording never changes emulation.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// This and the next three records are packed and their sizes pinned by the asserts below. The
// rings are handed out as raw pointers, so moving a field changes what their readers see.
struct SioTraceEntry {
    uint32_t seq;
    uint8_t tx, rx, mc_pre, mc_post, dev_pre, dev_post;
    uint16_t ctrl;
    uint32_t func;
    uint8_t abort, irq_cd, in_exc, ctr;
    uint32_t sr;
    uint8_t slot0, slot1, pad_[2];
};
struct SioIrqEntry {
    uint32_t seq, byte_seq, i_stat_before, i_stat_after, mc_state, active_device, ctrl, func, counter_7514;
    uint8_t src, slot, delay, pad_;
};
// bytes can be larger than 256, while tx and rx hold only the first 256. A sector of -1 means none
// was seen before the close.
struct CardTxnRecord {
    uint32_t txn, seq_open, seq_last, func_open, func_close;
    uint8_t slot, command;
    int16_t sector;
    uint16_t acks;
    uint8_t state_close, reason;
    uint16_t bytes;
    uint8_t tx[256];
    uint8_t rx[256];
    uint8_t pad_[2];
};
// kind tells what made the entry: 1 a three-byte transaction closed with reason 6, 2 mask bit 7
// set, 3 that bit cleared, 4 a watched data byte, 5 an interrupt.
struct SioWatchEntry {
    uint8_t kind, byte;
    uint16_t i_mask;
    uint32_t store_pc, func, ctrl, stat, card_state;
    uint64_t cycle;
};
#pragma pack(pop)
static_assert(sizeof(SioTraceEntry) == 28);
static_assert(sizeof(SioIrqEntry) == 40);
static_assert(sizeof(CardTxnRecord) == 544);
static_assert(sizeof(SioWatchEntry) == 32);

// The ring sizes are powers of two, so the entry chosen by remainder still follows on when a
// 32-bit count wraps to 0.
constexpr uint32_t kSioTraceEntries = 1u << 20;
constexpr uint32_t kSioIrqEntries = 1u << 20;
constexpr uint32_t kCardTxnEntries = 1u << 16;
constexpr uint32_t kSioWatchEntries = 256;

struct SioCounters {
    uint32_t mc_probes, mc_acks, mc_cmds, mc_reads, mc_read_done, mc_last_caller;
    uint32_t mc_aborts, mc_abort_state, mc_abort_ctrl, mc_max_state;
    uint32_t tx_writes, tx_gated, last_ctrl_on_tx;
    uint64_t tx_writes_buffered, tx_writes_dropped_busy, tx_buffer_promoted, tx_buffer_promoted_during_card;
    uint64_t pad_byte_processed_in_card_data, event_calls, event_active_calls;
};
const SioCounters& sio_counters();

// The 64-bit fields are totals, while the rest describe the latest byte of the group alone.
struct SioAuditGroup {
    uint64_t tx_total, armed, no_ack, no_ackirqen;
    uint16_t last_ctrl, stat_before, stat_after;
    int32_t legacy_ticks;
};
struct SioAudit {
    SioAuditGroup card, controller, none;
};
void sio_audit_snapshot(SioAudit* out);
int32_t sio_audit_countdown_after_last_card();

struct SioPace {
    uint32_t model, quantum;
    int32_t tx_busy, tx_cycles, tx_queued, ack_pending, ack_cycles, transfer_kind, transfer_bytes;
    uint64_t tx_writes_buffered, tx_writes_dropped_busy, tx_writes_dropped_cross_device, tx_buffer_promoted,
        tx_buffer_promoted_during_card, pad_byte_processed_in_card_data, cross_device_pad_during_card;
};
void sio_pace_snapshot(SioPace* out);
void sio_burst_stats(uint64_t out[10]);
uint64_t sio_event_calls();
uint64_t sio_event_active_calls();

// The three log calls with a ring argument accept null for outputs the caller does not need, and
// return the running count, which can exceed the ring's size.
uint32_t sio_trace_info(const SioTraceEntry** ring, uint32_t* index);
// Empties the byte trace: its sequence starts again from 0.
void sio_trace_clear();
uint32_t sio_last_access_value();
int sio_card_busy();
const SioWatchEntry* sio_watch_log_info(uint32_t* index, uint32_t* count);
uint32_t sio_watch_log_capacity();
int sio_watch_armed();
uint32_t sio_irq_log(const SioIrqEntry** ring, uint32_t* index);
uint32_t card_txn_log_info(const CardTxnRecord** ring, uint32_t* index, int* open);
// Points at the record still being filled, so its contents change with the next byte. Null when no
// transaction is open.
const CardTxnRecord* card_txn_open_record();
int sio_card_activity_recent();
