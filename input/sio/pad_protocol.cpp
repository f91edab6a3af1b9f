// The controller's byte protocol: digital pad, DualShock (configuration mode
// and rumble), JogCon and NeGcon. Each byte the SIO routes here gets its reply
// in rx_data; STAT bit 7 tells the port the pad wants another byte.
#include <initializer_list>

#include "input/sio/sio_internal.h"

// Plays the controller's end of the serial link as a three-step state machine kept in this shared
// record. pad_protocol_byte sends each byte to the idle, command or reply step: 01h addresses the
// pad, the command byte prepares the whole reply buffer, and later bytes shift it out while being
// read as parameters. Parameters may still patch reply bytes not yet sent, or change motors,
// rumble map, config mode and lock. Kinds requested by the host are taken up in the idle step,
// before the address byte is judged.
PadPortState pad{};

namespace {

// The low digit counts the halfwords after 5Ah: 41h means one, a 4-byte reply, and the others
// three, 8 bytes.
constexpr uint8_t kIdDigital = 0x41, kIdAnalog = 0x73, kIdJogcon = 0xE3, kIdNegcon = 0x23, kIdConfig = 0xF3;

// Sets STAT bits 0 to 2 even without an acknowledge. The immediate path in data_write relies on
// bit 1 to see that the pad drove the line.
void answer(uint8_t reply, bool ack) {
    sio.rx_data = reply;
    sio.stat |= 0x0007;
    if (ack)
        sio.stat |= kStatAck;
    else
        sio.stat &= static_cast<uint16_t>(~kStatAck);
}

// Leaving out the acknowledge is what tells the port the exchange is over; the next byte is then
// judged as an address.
void go_idle(uint8_t reply) {
    pad.seq_state = 0;
    answer(reply, false);
}

// NeGcon is tested first, so it keeps its own ID whatever config_mode says.
uint8_t mode_id() {
    if (pad.mode == 3) return kIdNegcon;
    if (pad.config_mode) return kIdConfig;
    switch (pad.mode) {
    case 1: return kIdAnalog;
    case 2: return kIdJogcon;
    default: return kIdDigital;
    }
}

// Takes at most six values after 5Ah, as the reply ends at index 7; a shorter list is padded with
// zeros.
void fill(uint8_t id, std::initializer_list<uint8_t> rest) {
    pad.reply[0] = id;
    pad.reply[1] = 0x5A;
    int i = 2;
    for (uint8_t b : rest) pad.reply[i++] = b;
    for (; i < 8; ++i) pad.reply[i] = 0;
    pad.reply_len = 8;
}

// The poll reply of the current kind (also the 0x43 reply outside config mode).
void fill_poll(uint8_t id) {
    pad.reply[0] = id;
    pad.reply[1] = 0x5A;
    pad.reply[2] = static_cast<uint8_t>(pad.buttons);
    pad.reply[3] = static_cast<uint8_t>(pad.buttons >> 8);
    // A digital pad in config mode skips this and sends 8 bytes, to match the three halfwords that
    // ID F3h announces.
    if (pad.mode == 0 && !pad.config_mode) {
        pad.reply_len = 4;
        return;
    }
    pad.reply_len = 8;
    if (pad.mode == 3) {
        pad.reply[4] = pad.axes[0];
        pad.reply[5] = pad.negcon[0];
        pad.reply[6] = pad.negcon[1];
        pad.reply[7] = pad.negcon[2];
    } else if (pad.mode == 2) {
        pad_jogcon_reply(id);
    } else {
        // The right stick goes out before the left, though axes holds the left one first.
        pad.reply[4] = pad.axes[2];
        pad.reply[5] = pad.axes[3];
        pad.reply[6] = pad.axes[0];
        pad.reply[7] = pad.axes[1];
    }
}

void set_kind(uint8_t kind) {
    pad.mode = kind;
    if (kind == 1 || kind == 2) pad.analog_preference = kind;
}

void apply_pending_kind() {
    if (pad.pending_type == 0xFF) return;
    // FEh flips digital and analog (0 to 1, 1 to 0). Under the mode lock it is dropped, not kept
    // for later.
    if (pad.pending_type == 0xFE) {
        if (!pad.mode_locked) {
            const uint8_t old = pad.mode;
            const uint8_t kind = static_cast<uint8_t>(old ^ 1);
            pad_press_restart(pad.pressed_mask);
            pad_jog_clear();
            if (old == 2 || old == 3) pad_rumble_reset();
            set_kind(kind);
        }
        pad.pending_type = 0xFF;
        return;
    }
    if (pad.pending_type > 3 || pad.config_mode) return;
    const uint8_t old = pad.mode, kind = pad.pending_type;
    // A switch to or from NeGcon goes through even when locked, and pad_rumble_reset then clears
    // the lock.
    const bool negcon_edge = (old == 3) != (kind == 3);
    if (pad.mode_locked && !negcon_edge) return;   // waits for the game to unlock
    if (kind != old) {
        pad_press_restart(pad.pressed_mask);
        pad_jog_clear();
    }
    if (negcon_edge) pad_rumble_reset();
    set_kind(kind);
    pad.pending_type = 0xFF;
}

void state_idle(uint8_t b) {
    apply_pending_kind();
    if (b == 0x01 && sio.port == 0 && (pad.connected_mask & 1)) {
        pad.addressed_port = 0;
        pad.seq_state = 1;
        answer(0xFF, true);
    } else {
        answer(0xFF, false);
    }
}

void start_reply(uint8_t id) {
    pad.seq_state = 2;
    answer(id, true);
}

void state_command(uint8_t b) {
    // The ID answers the command byte itself, so reply[0] counts as sent and state_reply starts at
    // 5Ah.
    pad.reply_pos = 1;
    if (pad.addressed_port != 0 || !(pad.connected_mask & 1)) return go_idle(0xFF);
    pad.command = b;
    const uint8_t id = mode_id();
    if (pad.mode == 3) {
        fill_poll(kIdNegcon);
        if (b == 0x42) return start_reply(kIdNegcon);
        return go_idle(kIdNegcon);
    }
    if (b == 0x42) {
        fill_poll(id);
        return start_reply(id);
    }
    if (!pad.analog_allowed) return go_idle(pad.mode == 0 ? id : 0xFF);
    if (b == 0x43) {
        // In this setting config replies come without config mode ever being entered; state_reply
        // ignores the parameters of 43h and 44h to match.
        if (pad.legacy_pad_config) {
            fill(kIdConfig, {});
            return start_reply(kIdConfig);
        }
        // Outside config mode the game still gets the buttons here. The ID is the one from before
        // the parameter, so entering config mode shows from the next command on.
        if (pad.config_mode)
            fill(kIdConfig, {});
        else
            fill_poll(id);
        return start_reply(id);
    }
    const bool jog = pad.mode == 2;
    if (pad.legacy_pad_config) {
        switch (b) {
        case 0x45: fill(kIdConfig, {0x03, 0x02, static_cast<uint8_t>(pad.mode != 0), 0x02, 0x01, 0x00}); break;
        case 0x46: fill(kIdConfig, {0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}); break;
        case 0x47: fill(kIdConfig, {0x00, 0x00, 0x02, 0x00, 0x01, 0x00}); break;
        case 0x4C: fill(kIdConfig, {0x00, 0x00, 0x00, 0x04, 0x00, 0x00}); break;
        case 0x4D: fill(kIdConfig, {}); break;
        default: return go_idle(0xFF);
        }
        return start_reply(kIdConfig);
    }
    if (!pad.config_mode) return go_idle(0xFF);
    switch (b) {
    case 0x44: fill(kIdConfig, {}); break;
    case 0x45:
        if (jog)
            fill(kIdConfig, {0x01, 0x02, 0x01, 0x01, 0x01, 0x00});
        else
            // The third byte is the analog LED: 1 in analog mode.
            fill(kIdConfig, {0x03, 0x02, static_cast<uint8_t>(pad.mode != 0), 0x02, 0x01, 0x00});
        break;
    case 0x46:
        if (jog)
            fill(kIdConfig, {});
        else
            fill(kIdConfig, {0x00, 0x00, 0x01, 0x02, 0x00, 0x0A});
        break;
    case 0x47: fill(kIdConfig, {0x00, 0x00, 0x02, 0x00, 0x01, 0x00}); break;
    case 0x4C:
        if (jog)
            fill(kIdConfig, {});
        else
            fill(kIdConfig, {0x00, 0x00, 0x00, 0x04, 0x00, 0x00});
        break;
    // The reply copies the old map now, so state_reply can store the new one byte by byte without
    // disturbing it.
    case 0x4D:
        fill(kIdConfig, {pad.rumble_map[0], pad.rumble_map[1], pad.rumble_map[2], pad.rumble_map[3],
                         pad.rumble_map[4], pad.rumble_map[5]});
        break;
    case 0x4F: fill(kIdConfig, {}); break;
    default: return go_idle(0xFF);
    }
    start_reply(kIdConfig);
}

void state_reply(uint8_t b) {
    // Position 1 sends 5Ah, so the first parameter arrives at position 2. It can still change
    // reply[2] onwards.
    const uint8_t pos = pad.reply_pos;
    const bool jog = pad.mode == 2;
    // 46h names the actuator in its parameter: 0 the small motor, 1 the
    // large one (the JogCon's force feedback for a JogCon).
    if (pad.command == 0x46 && pos == 2 && (jog || b == 1)) {
        const uint8_t p1[4] = {0x01, 0x01, 0x01, 0x14}, p0[4] = {0x01, 0x02, 0x00, 0x0A};
        if (b == 1 || b == 0)
            for (int i = 0; i < 4; ++i) pad.reply[4 + i] = b == 1 ? p1[i] : p0[i];
    }
    if (jog && pad.command == 0x47 && pos == 2 && b != 0)
        for (int i = 4; i < 8; ++i) pad.reply[i] = 0;
    if (jog && pad.command == 0x4C && pos == 2) {
        if (b == 1) pad.reply[4] = 0x03;
        if (b == 0) pad.reply[5] = 0x04;
    }
    if (pad.command == 0x42 && pos >= 2 && pos <= 7 && pad.mode != 3) {
        // Positions 2 to 7 use map entries 0 to 5. With a map of 0, 1, FFh and so on, the byte at
        // position 2 sets the small motor and the one at 3 the large.
        const uint8_t map = pad.rumble_map[pos - 2];
        if (map == 0) {
            if (jog) {
                // A byte of 35h gives command 3 and strength 5.
                pad.jog_cmd = b >> 4;
                pad.jog_strength = b & 0x0F;
            } else {
                pad.small_motor = b;
            }
        } else if (map == 1) {
            pad.large_motor = b;
        }
    }
    if (pad.command == 0x4D && pos >= 2 && pos <= 7) pad.rumble_map[pos - 2] = b;
    if (!pad.legacy_pad_config) {
        if (pad.command == 0x43 && pos == 2) pad.config_mode = b == 1;
        if (pad.command == 0x44 && pos == 2) {
            // Returns to the last analog kind, 1 or 2, or goes digital. Clearing the pending
            // request keeps an older host wish from overriding the game's choice.
            pad.mode = b == 1 ? pad.analog_preference : 0;
            pad.pending_type = 0xFF;
        }
        if (pad.command == 0x44 && pos == 3) {
            if (b == 3) pad.mode_locked = 1;
            if (b == 2) pad.mode_locked = 0;
        }
    }
    if (pad.reply_pos >= pad.reply_len) return go_idle(0xFF);
    const uint8_t reply = pad.reply[pad.reply_pos++];
    // The last byte goes out unacknowledged: with length 4, positions 1 and 2 are acknowledged and
    // position 3 ends the exchange.
    if (pad.reply_pos < pad.reply_len)
        answer(reply, true);
    else
        go_idle(reply);
}

}  // namespace

// Sends the axis as a signed 16-bit position, low byte first, and the direction since the previous
// reply. Axis 118 gives -10, sent as F6h FFh; coming from 0 with jog_cmd 3, the turn is 2 and
// reply[6] is 32h. Each call moves jog_last_pos, so building a reply twice loses the direction.
void pad_jogcon_reply(uint8_t id) {
    const int pos = static_cast<int>(pad.axes[0]) - 128;
    const int8_t p = static_cast<int8_t>(pos);
    pad.reply[0] = id;
    pad.reply[1] = 0x5A;
    pad.reply[2] = static_cast<uint8_t>(pad.buttons);
    pad.reply[3] = static_cast<uint8_t>(pad.buttons >> 8);
    pad.reply[4] = static_cast<uint8_t>(pos);
    pad.reply[5] = pos < 0 ? 0xFF : 0x00;
    const uint8_t turn = p > pad.jog_last_pos ? 1 : p < pad.jog_last_pos ? 2 : 0;
    pad.jog_last_pos = p;
    pad.reply[6] = static_cast<uint8_t>((pad.jog_cmd << 4) | turn);
    pad.reply[7] = 0x00;
    pad.reply_len = 8;
}

// Drops the exchange in progress but keeps kind, config mode, lock and rumble map, which must
// outlast the deselect between two commands.
void pad_sequence_reset() {
    pad.seq_state = 0;
    pad.reply_len = 0;
    pad.reply_pos = 0;
    pad.command = 0;
}

void pad_protocol_byte(uint8_t b) {
    switch (pad.seq_state) {
    case 0: state_idle(b); break;
    case 1: state_command(b); break;
    case 2: state_reply(b); break;
    default: go_idle(0xFF); break;
    }
}
