// Per-frame pad polling: from the open gamepad and the keyboard to a pad report.
#include <SDL2/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/hooks/session_flags.h"
#include "host/input/bindings.h"
#include "host/input/host_input.h"
#include "host/input/neighbours.h"
#include "input/pad.h"

// Turns the state of the open controller and the keyboard into button words, where a clear bit
// means pressed, and axis bytes that rest at 128. A poll starts from a neutral report, picks a
// mode, reads axes, lets the mod policy settle the mode, then merges buttons from each active
// source. The functions share host_controller for the chosen device and host_input for hooks and
// menu flags. Separate parts hold input back after a menu, test hotkey codes, and force held
// buttons from the environment. The last function hands the pollers to the pad code as callbacks.
HostInputContext host_input;

namespace {

// Both times are SDL milliseconds; a zero deadline means the guard is disarmed.
uint64_t guard_quiet_until = 0;
uint64_t guard_deadline = 0;
// Stays at -1 until apply_hold_pads has looked at the environment, then holds how many words it
// parsed, 0 to 2.
int hold_count = -1;
uint32_t hold_words[2] = {0xFFFF, 0xFFFF};

int32_t controller_deadzone(const HostController& c) { return effective_deadzone(c); }

// The pointer may lead into the storage of device_bindings, so use it before that entry changes.
const GamepadBindingRow* table_for_guid(const std::string& guid) {
    const auto it = device_bindings.find(guid);
    return it == device_bindings.end() ? gamepad_bindings : it->second.data();
}

void read_stick(Gamepad* g, int xa, int ya, int32_t dz, uint8_t* x, uint8_t* y) {
    stick_to_axes(sdl_gamepad_axis(g, xa), sdl_gamepad_axis(g, ya), dz, input_anti_deadzone, x, y);
}

}  // namespace

void host_osd(const char* text, int ms) {
    if (host_input.osd != nullptr) host_input.osd(text, ms);
}

// The array is indexed by SDL scancode. SDL owns its own array and refreshes it as events are
// pumped, so callers must not free it.
const uint8_t* input_keyboard_state() {
    if (host_input.keyboard != nullptr) return host_input.keyboard();
    return SDL_GetKeyboardState(nullptr);
}

// Applies a radial dead zone and keeps the stick's direction. With deadzone 8000 and anti 0, x =
// 20000 and y = 0 give t = 12000/24767, a scaled x of 15876, and a byte of (15876 >> 8) + 128 =
// 190.
void stick_to_axes(int x, int y, int32_t deadzone, int32_t anti, uint8_t* out_x, uint8_t* out_y) {
    anti = anti < 0 ? 0 : anti > 32767 ? 32767 : anti;
    *out_x = *out_y = 128;
    // Leaves both axes centred, and keeps the divisor 32767 - deadzone below from reaching zero.
    if (deadzone >= 32767) return;
    if (deadzone < 0) deadzone = 0;
    const double m = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y);
    // The test for zero matters when the dead zone is 0, since scale divides by m.
    if (m <= deadzone || m == 0) return;
    // A corner such as 32767, 32767 has a length near 46340; capping it gives t = 1, and each axis
    // then comes out at 218 instead of 255.
    double t = (std::min(m, 32767.0) - deadzone) / (32767.0 - deadzone);
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    const double scale = ((32767.0 - anti) * t + anti) / m;
    auto conv = [&](int v) {
        long r = std::lround(v * scale);
        if (r < -32767) r = -32768;
        if (r > 32767) r = 32767;
        // The shift rounds down, so 0 to 255 maps to 128 while -1 already maps to 127; -32767
        // gives 0 and 32767 gives 255.
        return static_cast<uint8_t>((static_cast<int16_t>(r) >> 8) + 128);
    };
    *out_x = conv(x);
    *out_y = conv(y);
}

// Player counts from 1 here, while input_poll_player counts from 0 and passes p + 1. A device of
// another kind, or a closed gamepad, leaves the axes centred.
void input_gamepad_axes(const HostController& c, int player, uint8_t axes[4]) {
    for (int i = 0; i < 4; ++i) axes[i] = 128;
    if (c.kind == 1) {
        keybind_axes(input_keyboard_state(), player, axes);
        return;
    }
    if (c.kind != 2 || c.gamepad == nullptr) return;
    const GamepadBindingRow* t = input_binding_lookup(c);
    const int32_t dz = controller_deadzone(c);
    // An accepted pair is read as one stick, so the dead zone acts on its radius. Mind the name
    // order: up and down come first here, left and right first in input_axis_from_bindings.
    if (input_axis_pair(t, "ls_up", "ls_down", "ls_left", "ls_right", 0, 1))
        read_stick(c.gamepad, 0, 1, dz, &axes[0], &axes[1]);
    else
        input_axis_from_bindings(t, c, "ls_left", "ls_right", "ls_up", "ls_down", &axes[0], &axes[1]);
    if (input_axis_pair(t, "rs_up", "rs_down", "rs_left", "rs_right", 2, 3))
        read_stick(c.gamepad, 2, 3, dz, &axes[2], &axes[3]);
    else
        input_axis_from_bindings(t, c, "rs_left", "rs_right", "rs_up", "rs_down", &axes[2], &axes[3]);
}

void input_sdl_pad_axes(uint8_t axes[4]) {
    for (const SDL_JoystickID id : sdl_get_joysticks()) {
        if (!sdl_is_gamepad(id)) continue;
        Gamepad* g = sdl_gamepad_for(id);
        if (g == nullptr) continue;
        for (int stick = 0; stick < 2; ++stick) {
            uint8_t x, y;
            read_stick(g, stick * 2, stick * 2 + 1, input_global_deadzone, &x, &y);
            // A stick at rest writes nothing, so it cannot wipe out a value from the keyboard or
            // another pad. If several pads are deflected, the last one listed wins.
            if (x != 128 || y != 128) {
                axes[stick * 2] = x;
                axes[stick * 2 + 1] = y;
            }
        }
    }
}

bool input_build_pad_report(int player, uint8_t axes[4]) {
    for (int i = 0; i < 4; ++i) axes[i] = 128;
    // A false return tells the caller that nothing was sampled here; the axes have still been
    // centred.
    if (player != 0 || session_netplay_active() || session_netplay_resimulating()) return false;
    const HostController& c = host_controller;
    if (c.kind == 1) {
        keybind_axes(input_keyboard_state(), 1, axes);
        return true;
    }
    if (c.gamepad != nullptr) {
        input_gamepad_axes(c, 1, axes);
        return true;
    }
    if (input_dev_mode()) {
        keybind_axes(input_keyboard_state(), 1, axes);
        input_sdl_pad_axes(axes);
        return true;
    }
    return false;
}

// The report is neutral before any early return, so a false result never carries a pressed button
// or a deflected axis.
bool input_poll_player(int p, PadReport* r, bool suppress, bool raw_axes) {
    *r = PadReport{0xFFFF, {128, 128, 128, 128}, 0, 0};
    const HostController& c = host_controller;
    // In this mode player 0 is polled even with no controller chosen, and every connected gamepad
    // is merged in.
    const bool d = input_dev_mode() && p == 0;
    if (c.kind == 0 && !d) return false;
    int f;
    if (controller_mode_free(p))
        f = (pad_type(0) == 1 || pad_config_mode(0)) ? 1 : 2;
    else
        f = c.mode;
    uint8_t axes[4] = {128, 128, 128, 128};
    if (f == 1 || c.is_wheel || raw_axes) input_gamepad_axes(c, p + 1, axes);
    const uint8_t* keys = input_keyboard_state();
    const GamepadBindingRow* table = input_binding_lookup(c);
    const int32_t dz = controller_deadzone(c);
    uint16_t policy_buttons = 0xFFFF;
    // The policy runs before the final mode is known, so this read passes true where the later one
    // passes the analog flag worked out from m.
    if (c.kind == 2)
        policy_buttons = input_buttons_from_bindings(table, c.gamepad, true, dz, p == 0 ? host_input.reserved_buttons : 0);
    else if (c.kind == 1)
        policy_buttons = keyboard_pad_buttons(keys, p + 1);
    const int m = input_apply_mod_policy(p, p + 1, f, {static_cast<uint8_t>(c.kind != 0), 1, d}, c, policy_buttons, axes);
    const uint8_t type = c.is_wheel ? 2 : m == 1 ? 1 : 0;
    // A suppressed poll still succeeds and reports the pad type, so the game sees a connected pad
    // with nothing pressed.
    if (suppress || host_input.menu_capture) {
        r->type = type;
        r->host_sampled = 1;
        return true;
    }
    const bool analog = c.is_wheel || raw_axes || m == 1;
    uint16_t buttons = 0xFFFF;
    if (c.kind == 2)
        buttons = input_buttons_from_bindings(table, c.gamepad, analog, dz, p == 0 ? host_input.reserved_buttons : 0);
    else if (c.kind == 1)
        buttons = keyboard_pad_buttons(keys, p + 1);
    // Pressed bits are clear, so AND joins the sources: 0xFFBF & 0xFFFE gives 0xFFBE, with both
    // buttons down. The keyboard therefore works alongside a gamepad.
    buttons &= keyboard_pad_buttons(keys, p + 1);
    if (d) {
        for (const SDL_JoystickID id : sdl_get_joysticks()) {
            if (!sdl_is_gamepad(id)) continue;
            Gamepad* g = sdl_gamepad_for(id);
            if (g != nullptr)
                buttons &= input_buttons_from_bindings(table_for_guid(sdl_joystick_guid_for_id(id)), g, analog,
                                                       input_global_deadzone, 0);
        }
    }
    if (raw_axes || m == 1) {
        // The keyboard goes first so that a deflected stick from input_sdl_pad_axes replaces its
        // value.
        keybind_axes(keys, p + 1, axes);
        if (d) input_sdl_pad_axes(axes);
    }
    // Axes may have been read for starting mode 1 before the policy answered with another mode; a
    // digital report must not carry them.
    if (!raw_axes && m != 1 && !c.is_wheel)
        for (uint8_t& a : axes) a = 128;
    r->buttons = buttons;
    for (int i = 0; i < 4; ++i) r->axes[i] = axes[i];
    if (host_input.menu_capture) *r = PadReport{0xFFFF, {128, 128, 128, 128}, 0, 0};
    r->type = type;
    r->host_sampled = 1;
    return true;
}

// Bit 0 of the result says a gamepad was read, bits 1 and 2 that it has a left and a right
// trigger. A pad with both returns 7; a missing trigger keeps the value 0.
uint32_t input_trigger_values(int player, uint8_t* left, uint8_t* right) {
    *left = *right = 0;
    const HostController& c = host_controller;
    if (player != 0 || c.kind != 2 || c.gamepad == nullptr) return 0;
    auto conv = [](int v) -> uint8_t {
        if (v <= 0) return 0;
        if (v >= 32767) return 255;
        // Adding half the divisor rounds to nearest: 16383 gives 127 and 16384 gives 128.
        return static_cast<uint8_t>((v * 255 + 16383) / 32767);
    };
    uint32_t flags = 1;
    if (sdl_gamepad_has_axis(c.gamepad, 4)) {
        flags |= 2;
        *left = conv(sdl_gamepad_axis(c.gamepad, 4));
    }
    if (sdl_gamepad_has_axis(c.gamepad, 5)) {
        flags |= 4;
        *right = conv(sdl_gamepad_axis(c.gamepad, 5));
    }
    return flags;
}

void input_release_guard_arm() {
    const uint64_t now = SDL_GetTicks64();
    guard_quiet_until = now + 90;
    guard_deadline = now + 700;
}

// Armed at 1000 ms, the guard holds until 1090 whatever is pressed, then for as long as something
// stays down, but no later than 1700. The first inactive answer disarms it, so a later press does
// not bring it back.
bool input_release_guard_active() {
    if (guard_deadline == 0) return false;
    const uint64_t now = SDL_GetTicks64();
    if (now < guard_deadline) {
        if (now < guard_quiet_until) return true;
        const uint8_t* keys = input_keyboard_state();
        bool held = keys != nullptr && (keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_KP_ENTER] ||
                                        keys[SDL_SCANCODE_SPACE] || keys[SDL_SCANCODE_L]);
        held = held || keyboard_pad_buttons(keys, 1) != 0xFFFF;
        for (const SDL_JoystickID id : sdl_get_joysticks()) {
            if (held || !sdl_is_gamepad(id)) continue;
            if (Gamepad* g = sdl_gamepad_for(id))
                for (int b = 0; b < 26 && !held; ++b) held = sdl_gamepad_button(g, b);
        }
        if (held) return true;
    }
    guard_quiet_until = guard_deadline = 0;
    return false;
}

// Codes 1 to 26 mean button code - 1, and 100 to 111 an axis direction, both with button 4 held.
// Code 103 is axis 1 above 16000, code 102 the same axis below -16000. Above 1000 the rest is a
// button mask: 1003 needs buttons 0 and 1 together.
bool gamepad_hotkey_held(int action, uint32_t code) {
    Gamepad* g = host_controller.gamepad;
    if (g == nullptr || code == 0 || code == 1000) return false;
    bool direct = action >= 0 && action < 4 && (host_input.direct_shortcut_mask & (1u << action));
    // Action 0 loses only its direct shortcut here; it can still be reached through button 4 or a
    // combination.
    if (action == 0) direct = direct && host_input.rewind_enabled && !rewind_title_blocked();
    const bool select = sdl_gamepad_button(g, 4);
    if (code >= 1 && code <= 26) return select && sdl_gamepad_button(g, static_cast<int>(code - 1));
    if (code >= 100 && code <= 111) {
        const int axis = static_cast<int>(code - 100) / 2;
        const int v = sdl_gamepad_axis(g, axis);
        return select && ((code & 1) ? v > 16000 : v < -16000);
    }
    if (code > 1000) {
        const uint32_t bits = code - 1000;
        if (bits >> 26) return false;
        for (int b = 0; b < 26; ++b)
            if ((bits & (1u << b)) && !sdl_gamepad_button(g, b)) return false;
        // A lone button, such as code 1004 for button 2, needs button 4 as well unless the action
        // is direct. A combination needs no extra button.
        const bool single = (bits & (bits - 1)) == 0;
        return !single || direct || select;
    }
    return false;
}

void rewind_menu_poll(const uint8_t* keys, void* arg) {
    if (keys == nullptr) keys = input_keyboard_state();
    const HostController& c = host_controller;
    bool confirm = keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_SPACE];
    bool cancel = keys[SDL_SCANCODE_ESCAPE] || keys[SDL_SCANCODE_BACKSPACE];
    uint16_t b = 0xFFFF;
    if (c.kind == 2)
        b = input_buttons_from_bindings(input_binding_lookup(c), c.gamepad, true, effective_deadzone(c), 0);
    else if (c.kind == 1)
        b = keyboard_pad_buttons(keys, 1);
    // The raw stick is read as well as the bindings, with a threshold of about half its travel.
    const int lx = c.gamepad != nullptr ? sdl_gamepad_axis(c.gamepad, 0) : 0;
    const bool left = !(b & 0x0080) || keys[SDL_SCANCODE_LEFT] || lx < -16000;
    const bool right = !(b & 0x0020) || keys[SDL_SCANCODE_RIGHT] || lx > 16000;
    confirm = confirm || !(b & 0x4000);
    cancel = cancel || !(b & 0x2000) || !(b & 0x0001) || !(b & 0x0004);
    rewind_menu_input(left, right, confirm, cancel, arg);
}

void apply_hold_pads() {
    if (hold_count < 0) {
        hold_count = 0;
        if (const char* v = std::getenv("PSX_HOLD_PADS")) {
            unsigned a = 0xFFFF, b = 0xFFFF;
            const int n = std::sscanf(v, "%x,%x", &a, &b);
            // sscanf returns a negative value for a blank string; storing it would make every
            // later call parse the variable again. "FFBF,FFFE" gives 2, and "FFBF" gives 1, which
            // leaves port 1 alone.
            hold_count = n > 0 ? n : 0;
            hold_words[0] = a;
            hold_words[1] = b;
            if (hold_count > 0) std::printf("kestrelix: PSX_HOLD_PADS %d port(s)\n", hold_count);
        }
    }
    if (hold_count <= 0) return;
    pad_set_buttons(0, static_cast<uint16_t>(hold_words[0]));
    if (hold_count > 1) input_hold_pad(1, static_cast<uint16_t>(hold_words[1]));
}

// Only port 1 holds a pad: a second port's input is taken and dropped.
void input_hold_pad(int port, uint16_t buttons) {
    pad_set_connected(port, true);
    pad_set_axes(port, 128, 128, 128, 128);
    pad_set_buttons(port, buttons);
}

// A debug_input of 0 or more closes the gate. The release guard is not a pure test: asking it can
// disarm it or open gamepads, and it is asked only when the checks before it pass.
bool input_gates_clear(int debug_input) {
    return debug_input < 0 && !host_input.headless && !session_netplay_active() && !session_netplay_resimulating() &&
           !session_selfcheck_in_window() && !session_selfcheck_resimulating() && !host_input.timing_save_load &&
           !host_input.savestate_menu_open && !rewind_menu_open() && !input_release_guard_active() &&
           !host_input.menu_capture;
}

// Hands the starting mode back, so in input_poll_player m equals f.
int input_apply_mod_policy(int, int, int start_mode, ControllerActivity, const HostController&, uint16_t,
                           const uint8_t*) {
    return start_mode;
}

// In mode 1 the direction bits also drive the left stick to its ends: 0xFFDF has bit 0x0020 clear,
// so x becomes 255. Right wins over left and down over up when both are pressed.
void input_apply_buttons_word(uint16_t w) {
    const HostController& c = host_controller;
    pad_set_buttons(0, w);
    const int a = (c.kind == 0 && input_dev_mode()) ? 1 : c.mode;
    uint8_t x = 128, y = 128;
    if (a == 1) {
        x = !(w & 0x0020) ? 255 : !(w & 0x0080) ? 0 : 128;
        y = !(w & 0x0040) ? 255 : !(w & 0x0010) ? 0 : 128;
    }
    pad_set_axes(0, x, y, 128, 128);
    const int type = c.is_wheel ? 2 : a == 1 ? 1 : 0;
    pad_request_type(0, type);
    const uint8_t axes[4] = {x, y, 128, 128};
    selfcheck_set_pad_sample(0, w, axes, static_cast<uint8_t>(type));
}

// No mods are built, so no mod controller source ever hands the mode
// decision to the host: the report is the source's state as it came.
void input_merge_mod_source(int, const ModControllerSourceState* state, bool, PadReport* r) {
    r->buttons = static_cast<uint16_t>(state->buttons);
    for (int i = 0; i < 4; ++i) r->axes[i] = static_cast<uint8_t>(state->axes[i]);
    r->type = state->analog ? 1 : 0;
    r->host_sampled = 0;
    pad_set_connected(0, false);
}

// The report type is 1 only for mode 1 and 0 for any other, while the return value keeps the exact
// mode.
int input_mode_only_report(int player, PadReport* r) {
    const int mode = controller_mode_for_port(player, player == 0 && input_dev_mode());
    *r = PadReport{0xFFFF, {128, 128, 128, 128}, static_cast<uint8_t>(mode == 1 ? 1 : 0), 1};
    return mode;
}

bool input_raw_sample(int player, uint16_t* buttons, uint8_t axes[4]) {
    if (player != 0) return false;
    PadReport r{};
    // Raw axes are requested so that the sticks are read even in a digital mode. If the poll
    // fails, the neutral report is what gets copied out.
    const bool ok = input_poll_player(0, &r, false, true);
    *buttons = r.buttons;
    for (int i = 0; i < 4; ++i) axes[i] = r.axes[i];
    return ok;
}

void input_pad_source_callbacks(PadSourceCallbacks* out) {
    *out = PadSourceCallbacks{};
    out->release_guard = input_release_guard_active;
    out->host_poll = input_poll_player;
    out->mode_only = input_mode_only_report;
    out->merge = input_merge_mod_source;
    out->mouse_release = mouse_release;
    out->mouse_pad_update = mouse_policy_pad_update;
    out->triggers = input_trigger_values;
    out->raw_sample = input_raw_sample;
}
