// The serial port's records, shared by the port, the two protocols, the host
// operations, the save-state record and the diagnostics. Internal to input/.
#pragma once

#include <cstdint>

#include "input/sio.h"

struct SioPortState {
    uint8_t tx_data;
    uint8_t rx_data;
    uint16_t stat;
    uint16_t mode;
    uint16_t ctrl;
    uint16_t baud;
    int32_t device;   // 0 none addressed, 1 controller, 2 memory card
    uint32_t port;    // CTRL bit 13 when the device was chosen
    int32_t timer_active;
    int32_t tx_busy;
    uint8_t tx_byte;
    int32_t tx_cycles;
    int32_t tx_ack_irq;
    int32_t tx_queued;
    uint8_t queued_byte;
    int32_t queued_ack_irq;
    int32_t ack_pending;
    int32_t ack_cycles;
    int32_t ack_irq_armed;
    int32_t ack_reads_left;
    int32_t transfer_kind;   // 0 none, 1 card, 2 controller, 3 other
    int32_t transfer_bytes;
    int32_t legacy_irq_pending;
    int32_t legacy_irq_ticks;
    uint8_t irq_source;
    uint8_t irq_port;
    uint8_t irq_delay;
    uint8_t irq_card_state;
    uint32_t irq_byte_seq;
    uint32_t access_count;
    int32_t pad_sync_rx;   // -1 not read yet
    int32_t multitap_analog;
    // The receiver's 8-byte FIFO: a ring, oldest at rx_read.
    uint8_t rx_fifo[8];
    uint8_t rx_read;
    uint8_t rx_count;
    // The guest cycle the baud-rate timer was last reloaded (BAUD write or reset).
    uint64_t baud_origin;
};
extern SioPortState sio;
// Whatever sets the pending interrupt's countdown refreshes the flag the
// I_STAT read tests.
inline void sio_countdown_refresh() { sio_istat_countdown = sio.legacy_irq_pending && sio.legacy_irq_ticks > 0; }
// The entry points that run the port's timers or replace its record refresh
// the flag the scheduler tests before asking for the port's next event: a
// transfer or ACK counts only while the timers run, the countdown while it
// is pending.
inline void sio_in_flight_refresh() { sio_in_flight = sio.timer_active != 0 || sio.legacy_irq_pending != 0; }

constexpr uint16_t kStatTxReady = 0x0001;
constexpr uint16_t kStatRxReady = 0x0002;
constexpr uint16_t kStatTxDone = 0x0004;
constexpr uint16_t kStatAck = 0x0080;
constexpr uint16_t kStatIrq = 0x0200;
constexpr uint16_t kCtrlTxIrq = 0x0400;
constexpr uint16_t kCtrlRxIrq = 0x0800;
constexpr int32_t kByteCycles = 1088;
constexpr int32_t kAckDelay = 170;
constexpr int32_t kImmediateAckDelay = 1258;

struct PadPortState {
    uint16_t buttons;
    uint8_t axes[4];
    uint8_t negcon[3];
    uint8_t mode;
    uint8_t analog_preference;
    uint8_t pending_type;
    uint8_t analog_allowed;
    uint8_t config_mode;
    uint8_t mode_locked;
    uint8_t connected_mask;
    uint8_t rumble_map[6];
    uint8_t small_motor;
    uint8_t large_motor;
    int8_t jog_last_pos;
    uint8_t jog_cmd;
    uint8_t jog_strength;
    // Press statistics (72 bytes, in this order).
    uint32_t pressed_mask;
    uint32_t press_generation;
    uint32_t press_counts[16];
    // Protocol sequence.
    uint32_t seq_state;   // 0 idle, 1 addressed, 2 replying
    uint8_t command;
    uint8_t reply[8];
    uint8_t reply_len;
    uint8_t reply_pos;
    int32_t addressed_port;
    int32_t legacy_pad_config;
};
extern PadPortState pad;

struct CardCommandState {
    int32_t state;   // 0 idle .. 24 (see card_protocol.cpp)
    uint8_t command;
    uint16_t sector;
    uint8_t addr_msb;
    uint8_t addr_lsb;
    uint8_t buffer[128];
    int32_t index;
    uint8_t checksum;
    uint8_t flag;
};
extern CardCommandState card_cur;
extern CardCommandState card_saved[2];
extern uint32_t card_current_slot;

// Protocols: each sets rx_data and the STAT bits of the exchanged byte.
void pad_protocol_byte(uint8_t b);
void card_protocol_byte(uint8_t b);
void pad_sequence_reset();
void pad_jogcon_reply(uint8_t id);
// Press statistics restart; pressed_mask = `pressed`.
void pad_press_restart(uint32_t pressed);
void pad_rumble_reset();
void pad_jog_clear();
// Clears the progress fields of a card command (keeps buffer and flag).
void card_progress_clear(CardCommandState& c);
void sio_reset_record();
// The baud-rate timer's current count (JOY_STAT bits 11-31).
uint32_t sio_baud_timer();

// Diagnostics recorders (sio_diag.cpp).
struct SioByteRecord {
    uint8_t tx, rx, mc_pre, mc_post, dev_pre, dev_post;
    uint8_t abort;
    uint32_t irq_cd;
};
void diag_note_data_write(uint8_t b, uint16_t ctrl, int gated);
void diag_note_queued();
void diag_note_dropped();
void diag_note_promoted(bool during_card);
void diag_note_pad_in_card_data();
void diag_note_event_call(bool active);
void diag_note_immediate(int device, bool armed, bool acked, uint16_t ctrl, uint16_t stat_before);
void diag_record_byte(const SioByteRecord& r);
uint32_t diag_byte_seq();
void diag_set_byte_seq(uint32_t seq);
void diag_record_irq(uint32_t istat_before);
void diag_card_probe();
void diag_card_ack();
void diag_card_command(uint8_t cmd);
void diag_card_read_done();
void diag_card_abort(int reason);
void diag_card_state_seen(int32_t state);
void diag_txn_begin(uint32_t slot);
void diag_txn_byte(uint8_t tx, uint8_t rx, const CardCommandState& after);
void diag_txn_close(int reason);
bool diag_txn_open();
void diag_reset_txn();
