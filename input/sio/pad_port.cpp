// Host operations on the controller in port 1: what the player presses, the
// pad kind, connection, and what the game did to the pad (rumble, JogCon
// force feedback, the mode it chose). Port 2 never holds a controller.
#include <cstring>

#include "input/pad.h"
#include "input/sio/sio_internal.h"

namespace {
// Holds the host's side of one controller: it reads and writes the shared pad record, which the
// byte protocol turns into replies and fills with motor levels and JogCon commands. Buttons are
// active low, a zero bit meaning held, while pressed_mask keeps the inverted form. A new kind is
// set at once by pad_set_type and pad_set_analog_state, or left in pending_type for the protocol
// to pick up at an idle byte. Calls that take a port do nothing, or give a neutral answer, for
// ports other than 0.
void clear_protocol() {
    pad_sequence_reset();
    std::memset(pad.reply, 0, sizeof pad.reply);
    if (sio.device == 1) sio.device = 0;
}
}  // namespace

void pad_press_restart(uint32_t pressed) {
    // Worked out before the clear and stored after it, so the number survives even if the cleared
    // block covers it. Zero is skipped on wrap: FFFFFFFFh is followed by 1.
    uint32_t generation = pad.press_generation + 1;
    if (generation == 0) generation = 1;
    std::memset(&pad.pressed_mask, 0, sizeof(PadPressCounters));
    pad.press_generation = generation;
    pad.pressed_mask = pressed;
}

// Forgets what the game configured. FFh in the map matches neither 0 nor 1 in state_reply, so poll
// bytes stop driving the motors until command 4Dh maps them again.
void pad_rumble_reset() {
    pad.config_mode = 0;
    pad.mode_locked = 0;
    std::memset(pad.rumble_map, 0xFF, sizeof pad.rumble_map);
    pad.small_motor = pad.large_motor = 0;
}

void pad_jog_clear() {
    pad.jog_last_pos = 0;
    pad.jog_cmd = 0;
    pad.jog_strength = 0;
}

void pad_ports_reset() {
    sio_reset_record();
    // Carried over the wipe so that pad_press_restart counts on from it and a reset shows up as a
    // new generation.
    const uint32_t generation = pad.press_generation;
    pad = PadPortState{};
    pad.press_generation = generation;
    pad_press_restart(0);
    std::memset(pad.rumble_map, 0xFF, sizeof pad.rumble_map);
    pad.analog_preference = 1;
    pad.buttons = 0xFFFF;
    std::memset(pad.axes, 128, sizeof pad.axes);
    pad.pending_type = 0xFF;
    pad.analog_allowed = 1;
    card_cur = CardCommandState{};
    for (CardCommandState& c : card_saved) {
        c = CardCommandState{};
        c.flag = 0x08;
    }
    card_current_slot = 0;
    diag_reset_txn();
}

void pad_port_reset_idle() {
    clear_protocol();
    // The counters restart only if the kind really changes; a pad that was already digital keeps
    // its counts and generation.
    if (pad.mode != 0) {
        pad_press_restart(pad.pressed_mask);
        pad_jog_clear();
    }
    pad.pressed_mask = 0;
    std::memset(pad.rumble_map, 0xFF, sizeof pad.rumble_map);
    pad.connected_mask |= 1;
    pad.mode = 0;
    pad.config_mode = 0;
    pad.mode_locked = 0;
    pad.small_motor = pad.large_motor = 0;
    pad.pending_type = 0xFF;
    std::memset(pad.axes, 128, sizeof pad.axes);
    pad.buttons = 0xFFFF;
    pad.analog_allowed = 1;
    pad.analog_preference = 1;
}

void pad_set_connected(int port, bool connected) {
    if (port != 0) return;
    // Only a real change of connection restarts the counters. Buttons already held seed the new
    // mask: FFFEh gives 0001h.
    if (((pad.connected_mask & 1) != 0) != connected) pad_press_restart(static_cast<uint16_t>(~pad.buttons));
    if (connected) {
        pad.connected_mask |= 1;
    } else {
        pad.connected_mask &= static_cast<uint8_t>(~1);
        pad.small_motor = pad.large_motor = 0;
        pad_jog_clear();
    }
}

void pad_connect_port(int port) {
    if (port == 0) pad.connected_mask |= 1;
}

void pad_port_defaults(int port) {
    if (port != 0) return;
    pad.analog_preference = 1;
    pad_rumble_reset();
    std::memset(pad.negcon, 0, sizeof pad.negcon);
    pad_jog_clear();
    pad.buttons = 0xFFFF;
    pad.analog_allowed = 1;
    if (pad.mode != 0) pad_press_restart(0);
    pad.mode = 0;
    pad.pending_type = 0xFF;
    std::memset(pad.axes, 128, sizeof pad.axes);
}

// A press is a bit going from released to held, so repeating the same value counts nothing. From
// FFFFh to BFFFh, held_now is 4000h and press_counts[14] goes up by one. The old buttons must be
// read before they are overwritten.
void pad_set_buttons(int port, uint16_t buttons) {
    if (port != 0) return;
    const uint16_t held_before = static_cast<uint16_t>(~pad.buttons);
    const uint16_t held_now = static_cast<uint16_t>(~buttons);
    const uint16_t pressed = held_now & static_cast<uint16_t>(~held_before);
    for (int i = 0; i < 16; ++i)
        if (pressed & (1u << i)) ++pad.press_counts[i];
    pad.pressed_mask = held_now;
    pad.buttons = buttons;
}

void pad_set_buttons_port1(uint16_t buttons) { pad_set_buttons(0, buttons); }

void pad_set_axes(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (port != 0) return;
    pad.axes[0] = lx;
    pad.axes[1] = ly;
    pad.axes[2] = rx;
    pad.axes[3] = ry;
}

void pad_set_negcon(int port, uint8_t first, uint8_t second, uint8_t third) {
    if (port != 0) return;
    pad.negcon[0] = first;
    pad.negcon[1] = second;
    pad.negcon[2] = third;
}

// Takes effect at once and drops any pending request. Going digital leaves analog_preference
// alone, so command 44h can still bring back the former kind.
void pad_set_analog_state(int port, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (port != 0) return;
    const uint8_t kind = analog ? 1 : 0;
    if (kind != pad.mode) {
        pad_press_restart(pad.pressed_mask);
        pad_jog_clear();
        if (pad.mode == 3) pad_rumble_reset();
    }
    if (analog) pad.analog_preference = 1;
    pad.mode = kind;
    pad.pending_type = 0xFF;
    pad_set_axes(0, lx, ly, rx, ry);
}

void pad_set_type(int port, int type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (port != 0) return;
    if (type == 2) pad.analog_allowed = 1;
    const uint8_t kind = type >= 0 && type < 4 ? static_cast<uint8_t>(type) : 0;
    if (kind != pad.mode) {
        pad_press_restart(pad.pressed_mask);
        pad_jog_clear();
        // The rumble map, config mode and lock survive a change among kinds 0 to 2. Crossing to or
        // from NeGcon clears them, as that kind answers no configuration command.
        if ((kind == 3) != (pad.mode == 3)) pad_rumble_reset();
    }
    if (kind == 1 || kind == 2) pad.analog_preference = kind;
    pad.mode = kind;
    pad.pending_type = 0xFF;
    pad_set_axes(0, lx, ly, rx, ry);
}

void pad_request_type(int port, int type) {
    if (port != 0) return;
    if (type == 2) pad.analog_allowed = 1;
    const uint8_t kind = type >= 0 && type < 4 ? static_cast<uint8_t>(type) : 0;
    // Asking for the current kind cancels an earlier request. Otherwise apply_pending_kind makes
    // the switch once the lock and config mode permit it.
    pad.pending_type = kind == pad.mode ? 0xFF : kind;
}

// Refused while the game holds the mode lock and for kinds 2 and 3. The preference test also
// refuses a JogCon that the game has switched to digital, since its preference is still 2.
int pad_toggle_analog(int port) {
    if (port != 0 || !(pad.connected_mask & 1) || !pad.analog_allowed || pad.mode_locked ||
        pad.analog_preference != 1 || pad.mode > 1)
        return 0;
    // A second call before the protocol picks up the first takes it back, and still returns 1.
    pad.pending_type = pad.pending_type == 0xFE ? 0xFF : 0xFE;
    return 1;
}

void pad_set_analog_allowed(int port, bool allowed) {
    if (port != 0) return;
    pad.analog_allowed = allowed;
    // With analog barred, state_command refuses 43h, so the game could no longer leave config mode
    // itself; it is ended here.
    if (!allowed) {
        pad.config_mode = 0;
        pad.small_motor = pad.large_motor = 0;
    }
}

uint8_t pad_rumble_values(int port, uint8_t* small, uint8_t* large) {
    const bool on = port == 0 && (pad.connected_mask & 1);
    const uint8_t s = on ? pad.small_motor : 0, l = on ? pad.large_motor : 0;
    if (small) *small = s;
    if (large) *large = l;
    return s;
}

// The two values are the high and low digit of the mapped poll byte, as split by state_reply. They
// read as zero unless a JogCon is connected.
uint8_t pad_jogcon_feedback(int port, uint8_t* cmd, uint8_t* strength) {
    const bool on = port == 0 && (pad.connected_mask & 1) && pad.mode == 2;
    const uint8_t c = on ? pad.jog_cmd : 0, s = on ? pad.jog_strength : 0;
    if (cmd) *cmd = c;
    if (strength) *strength = s;
    return c;
}

int pad_connected(int port) { return port == 0 ? pad.connected_mask & 1 : 0; }
int pad_type(int port) { return port == 0 ? pad.mode : 0; }
int pad_mode_locked(int port) { return port == 0 ? pad.mode_locked : 0; }
int pad_config_mode(int port) { return port == 0 ? pad.config_mode : 0; }
uint16_t pad_buttons(int port) { return port == 0 ? pad.buttons : 0xFFFF; }
uint16_t pad_buttons_raw() { return pad.buttons; }

void pad_axes(int port, uint8_t out[4]) {
    for (int i = 0; i < 4; ++i) out[i] = port == 0 ? pad.axes[i] : 0x80;
}

void pad_negcon_values(int port, uint8_t out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = port == 0 ? pad.negcon[i] : 0;
}

// Answers for a connected digital pad only; otherwise it returns 0 and leaves out untouched. The
// copy starts at pressed_mask, like the clear in pad_press_restart, so the fields from there on
// must keep the layout of PadPressCounters.
int pad_press_counters(int port, PadPressCounters* out) {
    if (port != 0 || !(pad.connected_mask & 1) || pad.mode != 0 || out == nullptr) return 0;
    std::memcpy(out, &pad.pressed_mask, sizeof *out);
    return 1;
}

int pad_input_override() { return 0; }
