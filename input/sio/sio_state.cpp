// The SIO save-state record: 563 packed little-endian bytes, with the shorter
// records of earlier versions (549, 547, 545, 537 bytes) still accepted. A record
// is checked whole before anything of it is applied.
#include "input/sio_state.h"

#include <cstring>

#include "core/time/clock.h"
#include "input/sio/sio_internal.h"

namespace {

// Has to equal the sum of what sio_state_save writes, and sio_state_accepts repeats it as a
// literal. A new field changes both.
constexpr size_t kRecord = 563;

// Writes low byte first by shifting, so the record does not depend on the host's byte order. It
// checks no bounds: the buffer has to hold all that is written.
struct Writer {
    uint8_t* p;
    void u8(uint8_t v) { *p++ = v; }
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    void bytes(const uint8_t* s, size_t n) {
        std::memcpy(p, s, n);
        p += n;
    }
};

struct Reader {
    const uint8_t* p;
    uint8_t u8() { return *p++; }
    uint16_t u16() {
        // The low byte is read in a statement of its own because C++ does not fix the order in
        // which the two sides of | are evaluated. u32 does the same with its low half.
        const uint16_t lo = u8();
        return static_cast<uint16_t>(lo | u8() << 8);
    }
    uint32_t u32() {
        const uint32_t lo = u16();
        return lo | static_cast<uint32_t>(u16()) << 16;
    }
    int32_t s32() { return static_cast<int32_t>(u32()); }
    void bytes(uint8_t* d, size_t n) {
        std::memcpy(d, p, n);
        p += n;
    }
};

// Writes 139 bytes and leaves out c.state, since for the current command the slot number sits
// between the state and these fields. The order has to match get_card_fields.
void put_card_fields(Writer& w, const CardCommandState& c) {
    w.u8(c.command);
    w.u16(c.sector);
    w.u8(c.addr_msb);
    w.u8(c.addr_lsb);
    w.bytes(c.buffer, 128);
    w.u32(static_cast<uint32_t>(c.index));
    w.u8(c.checksum);
    w.u8(c.flag);
}

void get_card_fields(Reader& r, CardCommandState& c) {
    c.command = r.u8();
    c.sector = r.u16();
    c.addr_msb = r.u8();
    c.addr_lsb = r.u8();
    r.bytes(c.buffer, 128);
    c.index = r.s32();
    c.checksum = r.u8();
    c.flag = r.u8();
}

bool card_state_sane(const CardCommandState& c) {
    // An index of 128 is accepted: it is the position just past the 128-byte buffer.
    return c.state >= 0 && c.state <= 24 && c.index >= 0 && c.index <= 128;
}

}  // namespace

size_t sio_state_size() { return kRecord; }

// The order of the writes is the format. Shorter records are the same sequence cut off earlier, so
// a new field can only go at the end.
void sio_state_save(uint8_t* dest) {
    Writer w{dest};
    w.u8(sio.tx_data);
    w.u8(sio.rx_data);
    w.u16(sio.stat);
    w.u16(sio.mode);
    w.u16(sio.ctrl);
    w.u16(sio.baud);
    w.u8(pad.mode);
    w.u8(pad.connected_mask);
    w.u32(pad.seq_state);
    w.u32(sio.port);
    w.bytes(pad.reply, 8);
    w.u8(pad.reply_len);
    w.u8(pad.reply_pos);
    w.u8(pad.command);
    w.u8(pad.config_mode);
    // Widened with its sign: 0xFF is stored as 0xFFFF. Loading keeps the low byte and gets 0xFF
    // back.
    w.u16(static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(pad.pending_type))));
    w.u32(static_cast<uint32_t>(card_cur.state));
    w.u32(card_current_slot);
    put_card_fields(w, card_cur);
    for (const CardCommandState& c : card_saved) {
        w.u32(static_cast<uint32_t>(c.state));
        put_card_fields(w, c);
    }
    w.u32(static_cast<uint32_t>(sio.device));
    w.u32(static_cast<uint32_t>(sio.timer_active));
    w.u32(static_cast<uint32_t>(sio.tx_busy));
    w.u8(sio.tx_byte);
    w.u32(static_cast<uint32_t>(sio.tx_cycles));
    w.u32(static_cast<uint32_t>(sio.tx_queued));
    w.u8(sio.queued_byte);
    w.u32(static_cast<uint32_t>(sio.tx_ack_irq));
    w.u32(static_cast<uint32_t>(sio.queued_ack_irq));
    w.u32(static_cast<uint32_t>(sio.ack_pending));
    w.u32(static_cast<uint32_t>(sio.ack_cycles));
    w.u32(static_cast<uint32_t>(sio.ack_irq_armed));
    w.u32(static_cast<uint32_t>(sio.transfer_kind));
    w.u32(static_cast<uint32_t>(sio.transfer_bytes));
    w.u32(static_cast<uint32_t>(sio.legacy_irq_pending));
    w.u32(static_cast<uint32_t>(sio.legacy_irq_ticks));
    w.u32(static_cast<uint32_t>(sio.ack_reads_left));
    w.u8(sio.irq_source);
    w.u8(sio.irq_port);
    w.u8(sio.irq_delay);
    w.u8(sio.irq_card_state);
    w.u32(sio.irq_byte_seq);
    w.bytes(pad.rumble_map, 6);
    w.u8(pad.small_motor);
    w.u8(pad.large_motor);
    w.u8(static_cast<uint8_t>(pad.jog_last_pos));
    w.u8(pad.jog_cmd);
    w.u8(pad.mode_locked);
    w.u8(pad.analog_preference);
    w.bytes(sio.rx_fifo, 8);
    w.u8(sio.rx_read);
    w.u8(sio.rx_count);
    // Stores the count, not baud_origin, because the origin is a cycle number that means nothing
    // under another clock position.
    w.u32(sio_baud_timer());
}

int sio_state_accepts(const uint8_t* data, size_t length) {
    // Even the shortest length, 537, reaches through irq_byte_seq, which is why loading reads that
    // far without looking at the length.
    return data != nullptr && (length == 563 || length == 549 || length == 547 || length == 545 || length == 537);
}

int sio_state_load(const uint8_t* data, size_t length) {
    if (!sio_state_accepts(data, length)) return 0;
    // Work is done on copies of the live records. Fields that no record carries, such as the
    // buttons, keep their running values, and each refusal below returns before anything live has
    // changed.
    SioPortState s = sio;
    PadPortState p = pad;
    CardCommandState cur{}, saved[2]{};
    Reader r{data};
    s.tx_data = r.u8();
    s.rx_data = r.u8();
    s.stat = r.u16();
    s.mode = r.u16();
    s.ctrl = r.u16();
    s.baud = r.u16();
    p.mode = r.u8();
    p.connected_mask = r.u8();
    p.seq_state = r.u32();
    s.port = r.u32();
    r.bytes(p.reply, 8);
    p.reply_len = r.u8();
    p.reply_pos = r.u8();
    p.command = r.u8();
    p.config_mode = r.u8();
    p.pending_type = static_cast<uint8_t>(r.u16());
    cur.state = r.s32();
    const uint32_t current_slot = r.u32();
    get_card_fields(r, cur);
    for (CardCommandState& c : saved) {
        c.state = r.s32();
        get_card_fields(r, c);
    }
    s.device = r.s32();
    s.timer_active = r.s32();
    s.tx_busy = r.s32();
    s.tx_byte = r.u8();
    s.tx_cycles = r.s32();
    s.tx_queued = r.s32();
    s.queued_byte = r.u8();
    s.tx_ack_irq = r.s32();
    s.queued_ack_irq = r.s32();
    s.ack_pending = r.s32();
    s.ack_cycles = r.s32();
    s.ack_irq_armed = r.s32();
    s.transfer_kind = r.s32();
    s.transfer_bytes = r.s32();
    s.legacy_irq_pending = r.s32();
    s.legacy_irq_ticks = r.s32();
    s.ack_reads_left = r.s32();
    s.irq_source = r.u8();
    s.irq_port = r.u8();
    s.irq_delay = r.u8();
    s.irq_card_state = r.u8();
    s.irq_byte_seq = r.u32();

    // A record that would index past the card buffer, name a third card slot
    // or an unknown device or protocol state is refused whole.
    if (!card_state_sane(cur) || !card_state_sane(saved[0]) || !card_state_sane(saved[1]) || current_slot > 1 ||
        s.device < 0 || s.device > 2 || p.seq_state > 2 || p.mode > 3)
        return 0;

    if (length >= 545) {
        r.bytes(p.rumble_map, 6);
        p.small_motor = r.u8();
        p.large_motor = r.u8();
    } else {
        // Records of 537 bytes end before the rumble fields, so they get this fixed map and both
        // motors off.
        const uint8_t map[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
        std::memcpy(p.rumble_map, map, 6);
        p.small_motor = p.large_motor = 0;
    }
    if (length >= 547) {
        p.jog_last_pos = static_cast<int8_t>(r.u8());
        p.jog_cmd = r.u8();
    } else {
        p.jog_last_pos = 0;
        p.jog_cmd = 0;
        p.jog_strength = 0;
    }
    if (length >= 549) {
        // Both values are brought into range: the lock becomes 0 or 1, and a preference other than
        // 2 becomes 1. Records without them derive the preference from the pad mode.
        p.mode_locked = r.u8() != 0;
        p.analog_preference = r.u8() == 2 ? 2 : 1;
    } else {
        p.mode_locked = 0;
        p.analog_preference = p.mode == 2 ? 2 : 1;
    }
    uint32_t baud_timer = 0;
    if (length >= 563) {
        r.bytes(s.rx_fifo, 8);
        s.rx_read = r.u8();
        s.rx_count = r.u8();
        baud_timer = r.u32();
        // This check can only come once the longer part has been read, but it still stands before
        // the first store to live state.
        if (s.rx_read > 7 || s.rx_count > 8) return 0;
    } else {
        // Earlier records kept one received byte.
        s.rx_fifo[0] = s.rx_data;
        s.rx_read = 0;
        s.rx_count = (s.stat & kStatRxReady) ? 1 : 0;
    }
    p.addressed_port = s.port < 2 ? static_cast<int32_t>(s.port) : -1;
    // A length over 8 would run past the reply array. The controller exchange is put back to idle
    // instead of refusing the whole record.
    if (p.reply_len > 8) {
        p.seq_state = 0;
        p.reply_len = 0;
        p.reply_pos = 0;
        p.command = 0;
    }

    // Nothing can fail from here on. The port record has to be live before the timer and flag code
    // below, which works from sio.
    sio = s;
    // The timer goes on from the count it had: it was reloaded `period -
    // count` cycles ago (the count is taken modulo the current period).
    sio.baud_origin = sched_current_cycle();
    if (baud_timer != 0) {
        const uint32_t period = sio_baud_timer();
        // With a period of 1000 and a saved count of 300, the reload is placed 700 cycles back. A
        // saved count of 1000 reduces to 0, and the outer remainder turns the resulting 1000 into
        // 0 cycles back.
        const uint32_t back = (period - baud_timer % period) % period;
        // Stops at 0 when the reload would lie before the first cycle, where the unsigned
        // subtraction would wrap.
        sio.baud_origin = sio.baud_origin >= back ? sio.baud_origin - back : 0;
    }
    sio_countdown_refresh();
    sio_in_flight_refresh();
    pad = p;
    card_cur = cur;
    card_saved[0] = saved[0];
    card_saved[1] = saved[1];
    card_current_slot = current_slot;
    // The buttons are not in the record, so the statistics restart from what is held now.
    // PlayStation pads report a held button as 0, hence the complement.
    if (!sched_timing_saved) pad_press_restart(static_cast<uint16_t>(~pad.buttons));
    // The byte trace goes on numbering from the loaded value, in step with irq_byte_seq.
    diag_set_byte_seq(s.irq_byte_seq);
    return 1;
}

// These are running ends, not lengths: the second part covers bytes 10 to 33 and the third 34 to
// 470. The last one equals kRecord.
void sio_state_section_sizes(uint32_t out[5]) {
    out[0] = 10;
    out[1] = 34;
    out[2] = 471;
    out[3] = 529;
    out[4] = 563;
}
