// The memory card's byte protocol: read sector ('R'), write sector ('W') and
// get ID ('S') over the 1024 sectors of 128 bytes of a card image. A sector
// the guest writes is written through to the card's file before the end byte.
#include "input/memcard.h"
#include "input/debug_hooks.h"
#include "input/sio/sio_internal.h"

CardCommandState card_cur{};
CardCommandState card_saved[2]{};
uint32_t card_current_slot = 0;

namespace {

void answer(uint8_t reply, bool ack) {
    sio.rx_data = reply;
    sio.stat |= 0x0007;
    if (ack)
        sio.stat |= kStatAck;
    else
        sio.stat &= static_cast<uint16_t>(~kStatAck);
}

uint8_t sector_checksum(const CardCommandState& c) {
    uint8_t x = c.addr_msb ^ c.addr_lsb;
    for (uint8_t b : c.buffer) x ^= b;
    return x;
}

// Next state, reply and acknowledge for one byte.
void step(CardCommandState& c, uint8_t b) {
    auto next = [&](int32_t state, uint8_t reply, bool ack) {
        c.state = state;
        answer(reply, ack);
    };
    switch (c.state) {
    case 0:
        if (b == 0x81 && card_slot_present(sio.port)) {
            card_current_slot = sio.port;
            diag_card_ack();
            return next(1, 0xFF, true);
        }
        return next(0, 0xFF, false);
    case 1:
        diag_card_command(b);
        if (b == 'R' || b == 'W' || b == 'S') {
            c.command = b;
            return next(2, c.flag, true);
        }
        // The FLAG byte is already on its way out while the command comes
        // in; an unknown command is only refused by withholding /ACK.
        return next(0, c.flag, false);
    case 2: return next(3, 0x5A, true);
    case 3: return next(c.command == 'S' ? 23 : 4, 0x5D, true);
    // Get ID acknowledges the command with 5C 5D, as a read or write does,
    // before its four ID bytes.
    case 23: return next(24, 0x5C, true);
    case 24: return next(19, 0x5D, true);
    case 4:
        c.addr_msb = b;
        return next(5, 0x00, true);
    case 5:
        c.addr_lsb = b;
        c.sector = static_cast<uint16_t>(c.addr_msb << 8 | c.addr_lsb);
        c.index = 0;
        if (c.command == 'R') {
            if (c.addr_msb < 4) {
                card_read_sector(card_current_slot, c.sector, c.buffer);
            } else {
                for (uint8_t& x : c.buffer) x = 0xFF;
            }
            c.checksum = sector_checksum(c);
        }
        // The card shifts the byte it received last back out, so the LSB
        // is answered with the MSB for a read as for a write.
        return next(c.command == 'R' ? 6 : 13, c.addr_msb, true);
    case 6: return next(7, 0x5C, true);
    case 7: return next(8, 0x5D, true);
    // A sector past the card's end is confirmed as FFFFh and the card then
    // stops answering: no data, checksum or end byte follow.
    case 8: return next(9, c.sector < 0x400 ? c.addr_msb : 0xFF, true);
    case 9:
        c.index = 0;
        if (c.sector >= 0x400) return next(0, 0xFF, false);
        return next(10, c.addr_lsb, true);
    case 10: {
        const uint8_t v = c.buffer[c.index++ & 127];
        return next(c.index >= 128 ? 11 : 10, v, true);
    }
    case 11: return next(12, c.checksum, true);
    case 12:
        diag_card_read_done();
        if (sio_debug_hooks.card_sector_read != nullptr)
            sio_debug_hooks.card_sector_read(card_current_slot, c.command, c.sector, c.checksum,
                                             static_cast<uint8_t>(c.index), c.buffer);
        return next(0, 0x47, false);
    // While the sector and its checksum come in, each byte is answered
    // with the one received before it.
    case 13:
        c.buffer[0] = b;
        c.index = 1;
        return next(14, c.addr_lsb, true);
    case 14: {
        const uint8_t prev = c.buffer[(c.index - 1) & 127];
        c.buffer[c.index++ & 127] = b;
        return next(c.index >= 128 ? 15 : 14, prev, true);
    }
    case 15: {
        const uint8_t prev = c.buffer[127];
        if (c.sector >= 0x400) {
            c.checksum = 0xFF;
        } else if (b != sector_checksum(c)) {
            c.checksum = 'N';
        } else if (card_write_sector(card_current_slot, c.sector, c.buffer) != 0) {
            c.checksum = 'N';
        } else {
            card_flush(card_current_slot);
            c.checksum = card_slot_status(card_current_slot) != 0 ? 'N' : 'G';
        }
        return next(16, prev, true);
    }
    case 16: return next(17, 0x5C, true);
    case 17: return next(18, 0x5D, true);
    case 18:
        c.flag = 0;
        return next(0, c.checksum, false);
    case 19: return next(20, 0x04, true);
    case 20: return next(21, 0x00, true);
    case 21: return next(22, 0x00, true);
    case 22: return next(0, 0x80, false);
    default: return next(0, 0xFF, false);
    }
}

}  // namespace

void card_progress_clear(CardCommandState& c) {
    c.state = 0;
    c.command = 0;
    c.sector = 0;
    c.addr_msb = 0;
    c.addr_lsb = 0;
    c.index = 0;
    c.checksum = 0;
}

void card_protocol_byte(uint8_t b) {
    const int32_t before = card_cur.state;
    if (!diag_txn_open()) diag_txn_begin(sio.port);
    step(card_cur, b);
    diag_txn_byte(b, sio.rx_data, card_cur);
    diag_card_state_seen(card_cur.state);
    if (before != 0 && card_cur.state == 0) {
        diag_txn_close(before == 12 || before == 18 || before == 22 ? 1 : before == 1 ? 5 : 6);
    } else if (before == 0 && card_cur.state == 0) {
        diag_txn_close(6);   // no card in the slot
    }
}
