// SIO diagnostics: fixed static rings indexed by a running sequence number,
// a few stores per byte, no allocation.
#include "input/sio_diag.h"

#include <cstring>

#include "core/exc/exceptions.h"
#include "core/mem/bus.h"
#include "core/time/clock.h"
#include "core/time/irq.h"
#include "input/neighbours.h"
#include "input/sio/sio_internal.h"

namespace {

// Every figure here only grows or is overwritten by a later sample. Nothing in this file sets the
// counters back, so a reader interested in one stretch of play must take the difference of two
// readings.
SioCounters counters{};
SioAudit audit{};
SioTraceEntry trace_ring[kSioTraceEntries];
// Number the next traced byte will get. It picks the ring entry, stamps card transactions with
// their first and last byte, and tells sio_card_activity_recent that something moved.
uint32_t trace_seq = 0;
SioIrqEntry irq_ring[kSioIrqEntries];
uint32_t irq_count = 0;
CardTxnRecord txn_ring[kCardTxnEntries];
uint32_t txn_closed = 0;
// Counts transactions begun, while txn_closed counts those written to txn_ring. The two drift
// apart when an open record is dropped by diag_reset_txn or replaced by another diag_txn_begin.
uint32_t txn_number = 0;
CardTxnRecord txn_current{};
bool txn_is_open = false;
SioWatchEntry watch_ring[kSioWatchEntries];
uint32_t watch_count = 0;
// A latch: once set, it stays set for the rest of the run.
bool watch_armed = false;
uint32_t activity_seq = 0;
uint64_t activity_cycle = 0;
bool activity_known = false;

uint32_t guest_counter_byte() { return bus_read8(0x7514); }

void watch_add(uint8_t kind, uint8_t byte) {
    // The count runs on and the remainder picks the entry, so record 256 lands on entry 0 again
    // and replaces the oldest.
    SioWatchEntry& e = watch_ring[watch_count % kSioWatchEntries];
    e.kind = kind;
    e.byte = byte;
    e.i_mask = static_cast<uint16_t>(irq_ctl.i_mask & 0x7FF);
    e.store_pc = last_store_pc;
    e.func = current_guest_function;
    e.ctrl = sio.ctrl;
    e.stat = sio.stat;
    e.card_state = static_cast<uint32_t>(card_cur.state);
    e.cycle = sched_current_cycle();
    ++watch_count;
}

}  // namespace

void diag_note_data_write(uint8_t b, uint16_t ctrl, int gated) {
    ++counters.tx_writes;
    counters.last_ctrl_on_tx = ctrl;
    if (gated) ++counters.tx_gated;
    // Arming comes before the test below, so the 0x81 write that arms the log is itself recorded.
    if (b == 0x81 && (ctrl & 0x0002)) watch_armed = true;
    if (watch_armed && (b == 0x81 || b == 0x52 || b == 0x53 || b == 0x57)) watch_add(4, b);
}
void diag_note_queued() { ++counters.tx_writes_buffered; }
void diag_note_dropped() { ++counters.tx_writes_dropped_busy; }
void diag_note_promoted(bool during_card) {
    ++counters.tx_buffer_promoted;
    if (during_card) ++counters.tx_buffer_promoted_during_card;
}
void diag_note_pad_in_card_data() { ++counters.pad_byte_processed_in_card_data; }
void diag_note_event_call(bool active) {
    ++counters.event_calls;
    if (active) ++counters.event_active_calls;
}

// stat_before comes from the caller, while stat_after and the ticks are read live from the port.
// The call therefore has to follow the exchange it describes.
void diag_note_immediate(int device, bool armed, bool acked, uint16_t ctrl, uint16_t stat_before) {
    SioAuditGroup& g = device == 2 ? audit.card : device == 1 ? audit.controller : audit.none;
    ++g.tx_total;
    if (armed) ++g.armed;
    if (!acked) ++g.no_ack;
    // Counts only acknowledged bytes sent with CTRL bit 12 clear. A byte without an acknowledge is
    // counted in no_ack alone, whatever CTRL held.
    if (acked && !(ctrl & 0x1000)) ++g.no_ackirqen;
    g.last_ctrl = ctrl;
    g.stat_before = stat_before;
    g.stat_after = sio.stat;
    g.legacy_ticks = sio.legacy_irq_ticks;
}

// trace_seq moves on only after the entry is filled. A diag_txn_byte call made before this one
// stores this byte's number as seq_last, and one made after it stores the next number.
void diag_record_byte(const SioByteRecord& r) {
    SioTraceEntry& e = trace_ring[trace_seq % kSioTraceEntries];
    e.seq = trace_seq;
    e.tx = r.tx;
    e.rx = r.rx;
    e.mc_pre = r.mc_pre;
    e.mc_post = r.mc_post;
    e.dev_pre = r.dev_pre;
    e.dev_post = r.dev_post;
    e.ctrl = sio.ctrl;
    e.func = current_guest_function;
    e.abort = r.abort;
    e.irq_cd = static_cast<uint8_t>(r.irq_cd);
    e.in_exc = exc_in_handler() ? 1 : 0;
    e.ctr = static_cast<uint8_t>(guest_counter_byte());
    e.sr = irq_read_sr();
    e.slot0 = static_cast<uint8_t>(card_saved[0].state);
    e.slot1 = static_cast<uint8_t>(card_saved[1].state);
    ++trace_seq;
}

uint32_t diag_byte_seq() { return trace_seq; }
// The ring is left as it is: older entries keep their old seq, and the next byte goes to entry seq
// % kSioTraceEntries, wherever that falls.
void diag_set_byte_seq(uint32_t seq) { trace_seq = seq; }

// Takes I_STAT from before the change as an argument and reads the new value live, so it belongs
// after the interrupt has been raised.
void diag_record_irq(uint32_t istat_before) {
    SioIrqEntry& e = irq_ring[irq_count % kSioIrqEntries];
    e.seq = irq_count;
    e.byte_seq = sio.irq_byte_seq;
    e.i_stat_before = istat_before;
    e.i_stat_after = irq_ctl.i_stat;
    e.mc_state = static_cast<uint32_t>(card_cur.state);
    e.active_device = static_cast<uint32_t>(sio.device);
    e.ctrl = sio.ctrl;
    e.func = current_guest_function;
    e.counter_7514 = guest_counter_byte();
    e.src = sio.irq_source;
    e.slot = sio.irq_port;
    e.delay = sio.irq_delay;
    ++irq_count;
    if (watch_armed && (sio.irq_source == 1 || sio.device == 2)) watch_add(5, 0);
}

void diag_card_probe() {
    ++counters.mc_probes;
    counters.mc_last_caller = current_guest_function;
}
void diag_card_ack() { ++counters.mc_acks; }
void diag_card_command(uint8_t cmd) {
    ++counters.mc_cmds;
    if (cmd == 'R') ++counters.mc_reads;
}
void diag_card_read_done() { ++counters.mc_read_done; }
void diag_card_abort(int reason) {
    ++counters.mc_aborts;
    counters.mc_abort_state = static_cast<uint32_t>(card_cur.state);
    counters.mc_abort_ctrl = sio.ctrl;
    // The abort is counted even with no transaction open. An open one is closed with the abort's
    // reason, so it still reaches the ring.
    if (txn_is_open) diag_txn_close(reason);
}
void diag_card_state_seen(int32_t state) {
    // The comparison is unsigned, so state has to be 0 or more.
    if (static_cast<uint32_t>(state) > counters.mc_max_state) counters.mc_max_state = static_cast<uint32_t>(state);
}

// Starts a fresh record over whatever was being collected. The memset also zeroes the tx and rx
// arrays, so positions past the last byte read as 0.
void diag_txn_begin(uint32_t slot) {
    std::memset(&txn_current, 0, sizeof txn_current);
    txn_current.txn = ++txn_number;
    txn_current.seq_open = trace_seq;
    txn_current.seq_last = trace_seq;
    txn_current.func_open = current_guest_function;
    txn_current.slot = static_cast<uint8_t>(slot);
    // -1 marks the sector as not yet known; diag_txn_byte fills it while it is negative.
    txn_current.sector = -1;
    txn_is_open = true;
}

void diag_txn_byte(uint8_t tx, uint8_t rx, const CardCommandState& after) {
    if (!txn_is_open) return;
    CardTxnRecord& t = txn_current;
    // Only the first 256 bytes are stored, but counting goes on up to 65535 and stops there.
    // Wrapping to 0 would make a long transfer look short and overwrite tx[0] and rx[0].
    if (t.bytes < 256) {
        t.tx[t.bytes] = tx;
        t.rx[t.bytes] = rx;
    }
    if (t.bytes < 0xFFFF) ++t.bytes;
    t.seq_last = trace_seq;
    if (t.command == 0 && after.command != 0) t.command = after.command;
    // Taken once, at the first byte that leaves the card state above 5. Later bytes keep that
    // value even if the command's sector changes.
    if (after.state > 5 && t.sector < 0) t.sector = static_cast<int16_t>(after.sector);
    if (sio.stat & kStatAck) ++t.acks;
}

void diag_txn_close(int reason) {
    if (!txn_is_open) return;
    CardTxnRecord& t = txn_current;
    t.func_close = current_guest_function;
    t.state_close = static_cast<uint8_t>(card_cur.state);
    t.reason = static_cast<uint8_t>(reason);
    txn_ring[txn_closed % kCardTxnEntries] = t;
    ++txn_closed;
    txn_is_open = false;
    // A transaction closed with reason 6 after exactly three bytes, beginning 0x81 0x52, starts
    // the watch log by itself, without waiting for a data write to arm it.
    if (reason == 6 && t.bytes == 3 && t.tx[0] == 0x81 && t.tx[1] == 0x52) {
        watch_armed = true;
        watch_add(1, 0x52);
    }
}

bool diag_txn_open() { return txn_is_open; }
// Drops the open transaction without writing it to the ring, so txn_closed does not move.
void diag_reset_txn() { txn_is_open = false; }

void sio_watch_mask_change(uint32_t old_mask, uint32_t new_mask) {
    // Only a change of mask bit 7 counts. Going from 0x80 to 0x81 gives an exclusive or of 0x01
    // and is ignored; going from 0x80 to 0x00 is logged.
    if (!watch_armed || ((old_mask ^ new_mask) & 0x80u) == 0) return;
    watch_add((new_mask & 0x80u) ? 2 : 3, 0);
}
void sio_imask_trace_note(uint32_t old_mask, uint32_t new_mask) { sio_watch_mask_change(old_mask, new_mask); }

const SioCounters& sio_counters() { return counters; }
void sio_audit_snapshot(SioAudit* out) { *out = audit; }
int32_t sio_audit_countdown_after_last_card() { return audit.card.legacy_ticks; }

// The record is cleared first, so the fields not assigned below, such as
// tx_writes_dropped_cross_device, read as 0.
void sio_pace_snapshot(SioPace* out) {
    *out = SioPace{};
    out->model = 1;
    out->quantum = 64;
    out->tx_busy = sio.tx_busy;
    out->tx_cycles = sio.tx_cycles;
    out->tx_queued = sio.tx_queued;
    out->ack_pending = sio.ack_pending;
    out->ack_cycles = sio.ack_cycles;
    out->transfer_kind = sio.transfer_kind;
    out->transfer_bytes = sio.transfer_bytes;
    out->tx_writes_buffered = counters.tx_writes_buffered;
    out->tx_writes_dropped_busy = counters.tx_writes_dropped_busy;
    out->tx_buffer_promoted = counters.tx_buffer_promoted;
    out->tx_buffer_promoted_during_card = counters.tx_buffer_promoted_during_card;
    out->pad_byte_processed_in_card_data = counters.pad_byte_processed_in_card_data;
}

void sio_burst_stats(uint64_t out[10]) { std::memset(out, 0, 10 * sizeof(uint64_t)); }
uint64_t sio_event_calls() { return counters.event_calls; }
uint64_t sio_event_active_calls() { return counters.event_active_calls; }

uint32_t sio_trace_info(const SioTraceEntry** ring, uint32_t* index) {
    if (ring) *ring = trace_ring;
    // The entry the next byte will take. Once the ring has filled, it is also the oldest entry,
    // where a reader going in order should start.
    if (index) *index = trace_seq % kSioTraceEntries;
    return trace_seq;
}
uint32_t sio_last_access_value() { return trace_seq; }
void sio_trace_clear() {
    trace_seq = 0;
    // 28 MB: the pages are handed back (they read as zero) rather than written.
    bus_zero_fill(trace_ring, sizeof trace_ring);
}
// Joining the three states with OR gives 0 only when the current command and both saved ones are
// idle.
int sio_card_busy() { return (card_cur.state | card_saved[0].state | card_saved[1].state) != 0; }

const SioWatchEntry* sio_watch_log_info(uint32_t* index, uint32_t* count) {
    if (index) *index = watch_count % kSioWatchEntries;
    if (count) *count = watch_count;
    return watch_ring;
}
uint32_t sio_watch_log_capacity() { return kSioWatchEntries; }
int sio_watch_armed() { return watch_armed ? 1 : 0; }

uint32_t sio_irq_log(const SioIrqEntry** ring, uint32_t* index) {
    if (ring) *ring = irq_ring;
    if (index) *index = irq_count % kSioIrqEntries;
    return irq_count;
}

uint32_t card_txn_log_info(const CardTxnRecord** ring, uint32_t* index, int* open) {
    if (ring) *ring = txn_ring;
    if (index) *index = txn_closed % kCardTxnEntries;
    if (open) *open = txn_is_open ? 1 : 0;
    return txn_closed;
}
const CardTxnRecord* card_txn_open_record() { return txn_is_open ? &txn_current : nullptr; }

// Polling changes the answer: the window runs from the poll that first notices a new byte, not
// from the byte itself. If that poll is at cycle 1,000,000 and no byte follows, later polls give 1
// up to cycle 6,644,799 and 0 from 6,644,800.
int sio_card_activity_recent() {
    if (card_cur.state == 0) {
        // Forgetting the last byte here makes the next command count as fresh activity, even if
        // trace_seq has not moved since.
        activity_known = false;
        return 0;
    }
    const uint64_t now = sched_current_cycle();
    if (!activity_known || trace_seq != activity_seq) {
        activity_known = true;
        activity_seq = trace_seq;
        activity_cycle = now;
        return 1;
    }
    return now - activity_cycle < 5644800u ? 1 : 0;
}
