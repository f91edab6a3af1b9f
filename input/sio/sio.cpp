// SIO0 registers, byte timing and the ACK interrupt. A byte takes eight bit
// periods on the wire (1088 guest cycles at the BIOS rate); a device that
// acknowledges it pulls /ACK 170 cycles later, which sets STAT bit 7 and,
// with CTRL bit 12, raises interrupt 7.
#include "input/sio.h"

#include <algorithm>
#include <cstdlib>

#include "core/time/clock.h"
#include "core/time/irq.h"
#include "input/debug_hooks.h"
#include "input/sio/sio_internal.h"

SioPortState sio{};
SioDebugHooks sio_debug_hooks{};
bool sio_istat_countdown = false;
bool sio_in_flight = false;

namespace {

uint64_t event_calls = 0;

void count_access() {
    if ((++sio.access_count & 0x3FFu) == 0 && sio_debug_hooks.poll != nullptr) sio_debug_hooks.poll();
}

bool pad_sync_rx_on() {
    if (sio.pad_sync_rx < 0) {
        const char* v = std::getenv("PSX_SIO_PAD_SYNC_RX");
        sio.pad_sync_rx = (v != nullptr && v[0] == '1') ? 1 : 0;
    }
    return sio.pad_sync_rx == 1;
}

void cancel_timers() {
    sio.tx_busy = 0;
    sio.tx_cycles = 0;
    sio.tx_queued = 0;
    sio.tx_ack_irq = 0;
    sio.queued_ack_irq = 0;
    sio.ack_pending = 0;
    sio.ack_cycles = 0;
    sio.ack_irq_armed = 0;
}

void note_irq_context(uint8_t source) {
    sio.irq_source = source;
    sio.irq_port = static_cast<uint8_t>(sio.port);
    sio.irq_delay = static_cast<uint8_t>(kAckDelay);
    sio.irq_card_state = static_cast<uint8_t>(card_cur.state);
    sio.irq_byte_seq = diag_byte_seq();
}

void raise_sio_irq() {
    const uint32_t before = irq_ctl.i_stat;
    irq_raise(IRQ_SIO);
    diag_record_irq(before);
}

// CTRL bit 10 asks for an interrupt when the transmitter becomes ready
// (STAT bit 0 or 2 set): a byte moving into the shifter frees the TX
// buffer, a byte finishing frees the line.
void tx_ready_irq() {
    if (!(sio.ctrl & kCtrlTxIrq)) return;
    sio.stat |= kStatIrq;
    raise_sio_irq();
}

// A byte moved from the TX buffer into the shifter: the buffer takes the
// next byte (STAT bit 0, ready/started) while the transfer is not finished
// (STAT bit 2).
void tx_started() {
    sio.stat = static_cast<uint16_t>((sio.stat & ~kStatTxDone) | kStatTxReady);
    sio.timer_active = 1;
    tx_ready_irq();
}

// STAT bit 1 says the RX FIFO holds a byte.
void rx_status() {
    sio.stat = static_cast<uint16_t>(sio.rx_count ? sio.stat | kStatRxReady : sio.stat & ~kStatRxReady);
}

// A received byte joins the 8-byte RX FIFO; with the FIFO full it is lost.
// CTRL bit 11 asks for an interrupt when the FIFO comes to hold the number
// of bytes CTRL bits 8-9 name (1, 2, 4 or 8).
void rx_push(uint8_t b) {
    if (sio.rx_count < 8) {
        sio.rx_fifo[(sio.rx_read + sio.rx_count) & 7] = b;
        sio.rx_count++;
        const uint32_t want = 1u << ((sio.ctrl >> 8) & 3);
        if ((sio.ctrl & kCtrlRxIrq) && sio.rx_count == want) {
            sio.stat |= kStatIrq;
            raise_sio_irq();
        }
    }
    rx_status();
}

// A DATA read takes the oldest byte; bits 8-31 show the three after it
// without taking them. An empty FIFO returns the last byte received.
uint32_t rx_pop() {
    uint32_t v = 0;
    for (uint32_t k = 1; k < 4; k++) v |= static_cast<uint32_t>(sio.rx_fifo[(sio.rx_read + k) & 7]) << (8 * k);
    if (sio.rx_count > 0) {
        sio.rx_data = sio.rx_fifo[sio.rx_read];
        sio.rx_read = (sio.rx_read + 1) & 7;
        sio.rx_count--;
    }
    rx_status();
    return v | sio.rx_data;
}

// Nobody drives the line: the byte reads back as FFh and /ACK stays high.
void no_answer() {
    sio.rx_data = 0xFF;
    sio.stat = static_cast<uint16_t>((sio.stat & ~kStatAck) | 0x0005);
}

// One byte on the wire takes eight bit periods; a bit period is the BAUD
// reload value times the MODE factor (1, 16 or 64 for factor codes 0-1, 2,
// 3). Until the guest programs a rate, the rate the BIOS programs (0088h,
// factor 1: 1088 cycles a byte) is assumed.
int32_t byte_cycles() {
    if (sio.baud == 0) return kByteCycles;
    static constexpr int32_t kFactor[4] = {1, 1, 16, 64};
    const int32_t factor = kFactor[sio.mode & 3];
    const int32_t period = std::max((sio.baud * factor) & ~1, factor);
    return period * 8;
}

// The device routing of one exchanged byte.
void transfer_byte(uint8_t b) {
    SioByteRecord rec{};
    rec.tx = b;
    rec.mc_pre = static_cast<uint8_t>(card_cur.state);
    rec.dev_pre = static_cast<uint8_t>(sio.device);
    rec.irq_cd = sio.legacy_irq_pending && sio.legacy_irq_ticks > 0
                     ? static_cast<uint32_t>(sio.legacy_irq_ticks > 255 ? 255 : sio.legacy_irq_ticks)
                     : 0;
    const uint32_t port_sel = (sio.ctrl >> 13) & 1u;
    if (!(sio.ctrl & 0x0002)) {
        // /JOYn is not asserted: no pad or card in either port listens.
        no_answer();
    } else if (sio.device == 2) {
        if (card_cur.state != 0 || b == 0x81) {
            card_protocol_byte(b);
        } else {
            sio.device = 0;
            sio.port = port_sel;
            if (b == 0x01) {
                sio.device = 1;
                pad_protocol_byte(b);
            } else {
                no_answer();
            }
        }
    } else if (sio.device == 1) {
        pad_protocol_byte(b);
    } else {
        sio.port = port_sel;
        if (b == 0x81) {
            diag_card_probe();
            CardCommandState& saved = card_saved[port_sel];
            if (saved.state != 0) {
                // Re-addressed in the middle of a command: it is abandoned.
                diag_card_abort(2);
                rec.abort = 1;
                card_progress_clear(saved);
            }
            card_cur = saved;
            sio.device = 2;
            card_current_slot = port_sel;
            card_protocol_byte(b);
        } else if (b == 0x01) {
            if (card_cur.state != 0) {
                card_saved[card_current_slot] = card_cur;
                card_progress_clear(card_cur);
            }
            sio.device = 1;
            pad_protocol_byte(b);
        } else {
            const CardCommandState& saved = card_saved[port_sel];
            card_cur = saved;
            if (saved.state != 0 && port_sel == card_current_slot) {
                sio.device = 2;
                card_protocol_byte(b);
            } else {
                if (saved.state != 0 && diag_txn_open()) {
                    diag_txn_close(4);
                    rec.abort = 1;
                }
                card_progress_clear(card_cur);
                no_answer();
            }
        }
    }
    rec.rx = sio.rx_data;
    rec.mc_post = static_cast<uint8_t>(card_cur.state);
    rec.dev_post = static_cast<uint8_t>(sio.device);
    diag_record_byte(rec);
}

// Byte completion: the device answers, its ACK follows after 170 cycles.
void complete_byte() {
    if (sio.tx_byte == 0x01 && card_cur.state >= 10 && card_cur.state <= 12) diag_note_pad_in_card_data();
    // The byte clocked in lands in the RX FIFO only while /JOYn is asserted
    // or CTRL bit 2 forces the receiver on.
    const bool received = (sio.ctrl & 0x0006) != 0;
    const uint8_t rx_before = sio.rx_data;
    transfer_byte(sio.tx_byte);
    if (!received) sio.rx_data = rx_before;
    sio.tx_busy = 0;
    note_irq_context(sio.device == 2 ? 1 : 2);
    rx_status();
    if (received) rx_push(sio.rx_data);
    if (sio.stat & kStatAck) {
        sio.ack_pending = 1;
        sio.ack_cycles = kAckDelay;
        sio.ack_irq_armed = sio.tx_ack_irq;
    }
    if (sio.tx_queued) {
        sio.tx_byte = sio.queued_byte;
        sio.tx_busy = 1;
        sio.tx_cycles = byte_cycles();
        sio.tx_ack_irq = sio.queued_ack_irq;
        sio.tx_queued = 0;
        sio.queued_ack_irq = 0;
        sio.transfer_bytes += 1;
        sio.stat = static_cast<uint16_t>((sio.stat & ~(kStatAck | kStatTxDone)) | kStatTxReady);
        diag_note_promoted(sio.transfer_kind == 1);
    } else {
        sio.stat = static_cast<uint16_t>((sio.stat & ~kStatAck) | kStatTxReady | kStatTxDone);
        if (!sio.ack_pending) sio.timer_active = 0;
    }
    tx_ready_irq();
}

void fire_ack() {
    sio.ack_pending = 0;
    sio.stat |= kStatAck;
    sio.ack_reads_left = 2;
    if (!sio.ack_irq_armed && !(sio.ctrl & 0x1000)) return;
    sio.ack_irq_armed = 0;
    sio.stat |= kStatIrq;
    raise_sio_irq();
    if (!sio.tx_busy && !sio.tx_queued) sio.timer_active = 0;
}

void run_timers(int64_t cycles) {
    for (;;) {
        const bool byte_overdue = sio.tx_busy && sio.tx_cycles <= 0;
        const bool ack_overdue = sio.ack_pending && sio.ack_cycles <= 0;
        if (cycles < 1 && !byte_overdue && !ack_overdue) return;
        if (byte_overdue) {
            complete_byte();
            continue;
        }
        if (ack_overdue) {
            fire_ack();
            continue;
        }
        int64_t step = cycles;
        int event = 0;   // 1 byte, 2 ack
        if (sio.tx_busy && sio.tx_cycles > 0 && sio.tx_cycles <= cycles) {
            step = sio.tx_cycles;
            event = 1;
        }
        if (sio.ack_pending && sio.ack_cycles > 0 &&
            (sio.ack_cycles < step || (sio.ack_cycles == step && event == 0))) {
            step = sio.ack_cycles;
            event = 2;
        }
        if (sio.tx_busy) sio.tx_cycles -= static_cast<int32_t>(step);
        if (sio.ack_pending) sio.ack_cycles -= static_cast<int32_t>(step);
        cycles -= step;
        if (event == 0) return;
        if (event == 1)
            complete_byte();
        else
            fire_ack();
    }
}

void data_write(uint8_t b) {
    sio.tx_data = b;
    const bool gated = !(sio.ctrl & 0x0001);
    diag_note_data_write(b, sio.ctrl, gated);
    if (gated) {
        // The byte waits in the TX buffer and goes out as soon as TX is
        // enabled; a later write replaces it. It is kept as a queued byte
        // with nothing in flight.
        sio.tx_queued = 1;
        sio.queued_byte = b;
        sio.stat &= static_cast<uint16_t>(~kStatTxReady);
        return;
    }
    if (pad_sync_rx_on() && sio.device != 2 && (b == 0x01 || sio.device == 1 || sio.transfer_kind == 2)) {
        // Immediate mode: the controller answers at once; only the ACK waits.
        cancel_timers();
        sio.transfer_kind = 2;
        sio.transfer_bytes += 1;
        sio.timer_active = 0;
        const uint16_t before = sio.stat;
        // A byte the device drove (the protocols set STAT bit 1 for it)
        // lands in the RX FIFO.
        sio.stat &= static_cast<uint16_t>(~kStatRxReady);
        transfer_byte(b);
        const bool drove = (sio.stat & kStatRxReady) != 0;
        rx_status();
        if (drove) rx_push(sio.rx_data);
        const bool acked = (sio.stat & kStatAck) != 0;
        const bool armed = acked && (sio.ctrl & 0x1000);
        if (armed) {
            sio.stat &= static_cast<uint16_t>(~0x0085);
            sio.ack_pending = 1;
            sio.ack_cycles = kImmediateAckDelay;
            sio.ack_irq_armed = 1;
            sio.timer_active = 1;
            note_irq_context(2);
        } else {
            sio.stat |= 0x0005;
        }
        diag_note_immediate(sio.device, armed, acked, sio.ctrl, before);
        return;
    }
    if (sio.transfer_bytes == 0) sio.transfer_kind = b == 0x81 ? 1 : b == 0x01 ? 2 : 3;
    sio.transfer_bytes += 1;
    if (!sio.tx_busy) {
        sio.tx_busy = 1;
        sio.tx_cycles = byte_cycles();
        sio.tx_byte = b;
        sio.tx_ack_irq = (sio.ctrl >> 12) & 1;
        tx_started();
    } else if (!sio.tx_queued) {
        sio.tx_queued = 1;
        sio.queued_ack_irq = (sio.ctrl >> 12) & 1;
        sio.stat &= static_cast<uint16_t>(~kStatTxReady);   // the TX buffer is full
        sio.queued_byte = b;
        diag_note_queued();
    } else {
        diag_note_dropped();   // one byte in flight and one queued: the third is lost
    }
}

// TX enabled with a byte waiting in the TX buffer: it starts now.
void start_held_byte() {
    const uint8_t b = sio.queued_byte;
    sio.tx_queued = 0;
    if (sio.transfer_bytes == 0) sio.transfer_kind = b == 0x81 ? 1 : b == 0x01 ? 2 : 3;
    sio.transfer_bytes += 1;
    sio.tx_busy = 1;
    sio.tx_cycles = byte_cycles();
    sio.tx_byte = b;
    sio.tx_ack_irq = (sio.ctrl >> 12) & 1;
    tx_started();
}

void ctrl_write(uint16_t v) {
    const uint16_t o = sio.ctrl;
    sio.ctrl = v;
    if (v & 0x0010) {
        sio.stat &= static_cast<uint16_t>(~0x0280);
        sio.ack_reads_left = 0;
    }
    if (v & 0x0040) {
        sio.stat = 0x0005;
        sio.mode = sio.ctrl = sio.baud = 0;
        sio.rx_read = sio.rx_count = 0;
        sio.baud_origin = sched_current_cycle();
        pad_sequence_reset();
        if (diag_txn_open()) diag_txn_close(3);
        if (card_cur.state != 0) diag_card_abort(3);
        card_cur.state = 0;
        card_saved[0].state = 0;
        card_saved[1].state = 0;
        sio.device = 0;
        sio.legacy_irq_pending = 0;
        sio.legacy_irq_ticks = 0;
        sio_countdown_refresh();
        sio.ack_reads_left = 0;
        cancel_timers();
        sio.transfer_kind = 0;
        sio.transfer_bytes = 0;
        sio.timer_active = 0;
    }
    if ((v & 0x0002) && !(o & 0x0002)) {
        sio.transfer_kind = 0;
        sio.transfer_bytes = 0;
    }
    if ((o & 0x0001) && !(v & 0x0001) && (sio.tx_busy || sio.tx_queued || sio.ack_pending)) {
        cancel_timers();
        if (!(v & 0x0002)) {
            sio.transfer_kind = 0;
            sio.transfer_bytes = 0;
        }
        sio.timer_active = 0;
        sio.stat |= 0x0005;
    }
    if ((o & 0x0002) && !(v & 0x0002)) {
        if (card_cur.state != 0 && diag_txn_open()) diag_txn_close(6);
        if (sio.device == 2) card_saved[card_current_slot].flag = card_cur.flag;
        card_progress_clear(card_cur);
        card_progress_clear(card_saved[0]);
        card_progress_clear(card_saved[1]);
        pad_sequence_reset();
        sio.device = 0;
        cancel_timers();
        sio.transfer_kind = 0;
        sio.transfer_bytes = 0;
        sio.timer_active = 0;
        sio.stat |= 0x0005;
    }
    if ((v & 0x0001) && sio.tx_queued && !sio.tx_busy) start_held_byte();
}

}  // namespace

void sio_reset_record() {
    sio = SioPortState{};
    sio.stat = 0x0005;
    sio.rx_data = 0xFF;
    sio.pad_sync_rx = -1;
    sio.baud_origin = sched_current_cycle();
    sio_countdown_refresh();
    sio_in_flight_refresh();
}

uint32_t sio_reg_read(uint32_t address) {
    count_access();
    sio_tick(0);
    switch (address) {
    case 0x1F801040: {
        const uint32_t v = rx_pop();
        // The debug layer logs the first guest store that carries a card byte on.
        if (sio.device == 2 && sio_debug_hooks.card_byte_delivered != nullptr)
            sio_debug_hooks.card_byte_delivered(sio.rx_data, static_cast<uint16_t>(card_cur.state),
                                                static_cast<uint8_t>(card_cur.index),
                                                static_cast<uint8_t>(card_current_slot));
        return v;
    }
    case 0x1F801044: {
        const uint32_t v = sio.stat | sio_baud_timer() << 11;
        if (sio.ack_reads_left > 0 && --sio.ack_reads_left == 0) sio.stat &= static_cast<uint16_t>(~kStatAck);
        return v;
    }
    // The upper half of JOY_STAT: the top of the baud-rate timer.
    case 0x1F801046: return sio_baud_timer() >> 5;
    case 0x1F801048: return sio.mode;
    case 0x1F80104A: return sio.ctrl;
    case 0x1F80104E: return sio.baud;
    default: return 0;
    }
}

void sio_reg_write(uint32_t address, uint32_t value) {
    count_access();
    switch (address) {
    case 0x1F801040: data_write(static_cast<uint8_t>(value)); break;
    // MODE bits 6-7 and 9-15 and CTRL bits 14-15 do not exist and read as zero.
    case 0x1F801048: sio.mode = static_cast<uint16_t>(value & 0x013F); break;
    case 0x1F80104A: ctrl_write(static_cast<uint16_t>(value & 0x3FFF)); break;
    case 0x1F80104E:
        sio.baud = static_cast<uint16_t>(value);
        sio.baud_origin = sched_current_cycle();
        break;
    default: break;
    }
    sio_tick(0);
}

// The baud-rate timer counts down at the CPU clock from half the bit period,
// (BAUD times the MODE factor) rounded down to even, and reloads as it runs
// out: a bit takes two of its rounds. Writing BAUD reloads it.
uint32_t sio_baud_timer() {
    static constexpr uint32_t kFactor[4] = {1, 1, 16, 64};
    const uint32_t factor = kFactor[sio.mode & 3];
    const uint32_t period = std::max<uint32_t>(std::max<uint32_t>((sio.baud * factor) & ~1u, factor) / 2, 1);
    const uint64_t now = sched_current_cycle();
    const uint64_t elapsed = now >= sio.baud_origin ? now - sio.baud_origin : 0;
    return (period - static_cast<uint32_t>(elapsed % period)) & 0x1FFFFF;
}

void sio_tick(uint32_t cycles) {
    if (cycles > 0) run_timers(cycles);
    if (sio.legacy_irq_pending && sio.legacy_irq_ticks > 0 && --sio.legacy_irq_ticks == 0) {
        sio.stat |= 0x0285;
        sio.legacy_irq_pending = 0;
        sio_countdown_refresh();
        sio.ack_reads_left = 2;
        raise_sio_irq();
    }
    sio_in_flight_refresh();
}

void sio_event(uint32_t cycles) {
    if (cycles == 0) return;
    ++event_calls;
    diag_note_event_call(sio.timer_active != 0);
    if (sio.timer_active) run_timers(cycles);
    sio_in_flight_refresh();
}

uint32_t sio_cycles_to_event(uint32_t irq_mask) {
    if (!(irq_mask & 0x80u)) return 0xFFFFFFFFu;
    uint32_t best = 0xFFFFFFFFu;
    auto take = [&](int32_t v) {
        if (v > 0 && static_cast<uint32_t>(v) < best) best = static_cast<uint32_t>(v);
    };
    if (sio.legacy_irq_pending) take(sio.legacy_irq_ticks);
    if (sio.timer_active) {
        if (sio.ack_pending) take(sio.ack_cycles);
        if (sio.tx_busy) take(sio.tx_cycles);
    }
    return best;
}

void sio_step_64() { sio_tick(64); }

uint16_t sio_stat_reg() { return sio.stat; }
uint16_t sio_ctrl_reg() { return sio.ctrl; }
uint8_t sio_rx_reg() { return sio.rx_data; }
int32_t sio_ack_reads_left() { return sio.ack_reads_left; }

void sio_status_snapshot(uint32_t* legacy_pending, int32_t* legacy_ticks, uint16_t* stat, uint16_t* ctrl,
                         int* card_busy) {
    if (legacy_pending) *legacy_pending = static_cast<uint32_t>(sio.legacy_irq_pending);
    if (legacy_ticks) *legacy_ticks = sio.legacy_irq_ticks;
    if (stat) *stat = sio.stat;
    if (ctrl) *ctrl = sio.ctrl;
    if (card_busy) *card_busy = (card_cur.state | card_saved[0].state | card_saved[1].state) != 0;
}

// A byte held in the TX buffer while TX is disabled is not an exchange yet.
int sio_transfer_busy() { return sio.tx_busy || sio.ack_pending; }
bool sio_exchange_pending() { return sio.timer_active != 0 && (sio.tx_busy || sio.tx_queued || sio.ack_pending); }

int sio_multitap_active() { return 0; }
int sio_set_multitap_analog(int on) { return sio.multitap_analog = on != 0; }
int sio_multitap_analog() { return sio.multitap_analog; }
void sio_set_legacy_pad_config(int on) {
    pad.legacy_pad_config = on != 0;
    pad.config_mode = 0;
}
int sio_legacy_pad_config() { return pad.legacy_pad_config; }
