// Mouse capture for a local mouse policy. Without a policy the mouse only
// keeps the key latches of its buttons and of the keys up to date.
#include "host/input/mouse.h"

#include <cmath>
#include <cstdio>

#include "host/input/bindings.h"
#include "host/input/host_input.h"

namespace {

// Runs the mouse capture as a small state machine held in one object and reports its steps to the
// registered policy. mouse_handle_motion and mouse_policy_pad_update refresh the conditions, and
// mouse_handle_button feeds in the SDL events. A left press starts a capture, motion, wheel and
// hold key are forwarded while it lasts, and release or suspend stops the flow. Event times are
// checked against the clock, the last update and the last accepted event, so late or out-of-order
// input does not reach the policy as fresh.
constexpr uint64_t kEventWindowNs = 250000000;

bool default_set_capture(void*, bool on);
void default_latch(void*, int hold_code);
void default_notify(void*, const char* text) { host_osd(text, 2000); }

// All capture state, so mouse_input_clear can reset it by assigning a new object. The button word
// is active low, with 0xFFFF for nothing pressed.
struct MouseCapture {
    MouseHostHooks hooks{nullptr, default_set_capture, default_latch, default_notify};
    LocalMousePolicy policy{};
    bool has_policy = false;
    // Inputs of the frame.
    uint16_t buttons = 0xFFFF;
    bool capture_allowed = false, focused = false, host_sampled = false, analog = false;
    bool rs_deflected = false, start_pressed = false, hold_bound = false;
    // Times (ns).
    uint64_t last_update = 0, last_accepted = 0, ignore_before = 0;
    // captured stays true through a suspension. hold_ack marks the current hold press as used up:
    // no hold starts until the key has been released.
    bool has_update = false, accepted_valid = false, captured = false, hold_down = false, hold_ack = false;
    bool left_down = false, started_by_left = false, hold_active = false;
    bool hold_notice_shown = false, capture_fail_shown = false;
    // sticky lets a capture outlive the left button. Together with keep, a refusal by the policy
    // suspends the capture instead of ending it.
    bool sticky = false, keep = false, suspended = false;
    SDL_Window* window = nullptr;
};
MouseCapture mc;

bool default_set_capture(void*, bool on) {
    // Without a window, switching off counts as done and switching on as failed.
    if (mc.window == nullptr) return !on;
    return SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0;
}

// Maps 1 to 5 onto 513 to 517. An unknown code gives 0, which keybind_latch_set ignores.
int hold_code_key(int hold_code) {
    if (hold_code >= 1 && hold_code <= 5) return 512 + hold_code;
    if (hold_code == 6) return SDL_SCANCODE_ESCAPE;
    if (hold_code == 7) return SDL_SCANCODE_LALT;
    return 0;
}

// Latches for slot 1, so the press that worked the capture does not also act as that player's
// binding until it is let go.
void default_latch(void*, int hold_code) { keybind_latch_set(1, hold_code_key(hold_code)); }

// Milliseconds scaled to nanoseconds, the same scale event_ns gives event timestamps, so the two
// can be compared.
uint64_t sdl_clock_ns() { return SDL_GetTicks64() * 1000000ull; }

bool sdl_focus(SDL_Window* w) {
    if (w == nullptr || SDL_GetKeyboardFocus() != w) return false;
    return (SDL_GetWindowFlags(w) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
}

// Reads the physical state, whatever the latches say.
bool sdl_code_down(int code) {
    if (code >= 513 && code <= 517) return (SDL_GetMouseState(nullptr, nullptr) & (1u << (code - 513))) != 0;
    const uint8_t* keys = input_keyboard_state();
    return code > 0 && code < 512 && keys != nullptr && keys[code] != 0;
}

// The hold key's code in the keybinds' code space (0 without a hold key).
int hold_key() { return mc.policy.hold_mode == 1 ? 515 : mc.policy.hold_mode == 2 ? SDL_SCANCODE_LALT : 0; }

void send(uint32_t kind, uint64_t time, double dx = 0, double dy = 0) {
    if (!mc.has_policy) return;
    // The event lives on the stack for this call, so a policy that needs it later must copy it.
    const MousePolicyEvent e{32, kind, time, dx, dy};
    mc.policy.on_event(&e);
}

// Ends any capture and sends kind 0 even when none was running, so a policy can get it repeatedly.
// An active hold ends without its own kind 4. left_down and hold_down stay, as they follow the
// physical keys.
void release() {
    if (mc.captured) mc.hooks.set_capture(mc.hooks.user, false);
    mc.suspended = mc.captured = mc.accepted_valid = mc.hold_active = false;
    mc.ignore_before = mc.last_update;
    // A hold key still down at this point must be let go and pressed again before it can start a
    // hold.
    mc.hold_ack = mc.hold_down;
    send(0, 0);
}

// Stops the flow of events but leaves the mouse captured. Kind 0 goes out on entry alone, while
// each further call moves ignore_before on.
void suspend(uint64_t t) {
    mc.ignore_before = t;
    mc.accepted_valid = mc.hold_active = false;
    mc.hold_ack = mc.hold_down;
    if (!mc.suspended) send(0, 0);
    mc.suspended = true;
}

// The test for a future time comes first, since the unsigned subtraction would wrap. With now at
// 1000 ms, an event at 750 ms passes and one at 749 ms does not; equal timestamps are accepted.
bool in_time(uint64_t t, uint64_t now) {
    return t <= now && now - t <= kEventWindowNs && t >= mc.ignore_before &&
           (!mc.accepted_valid || t >= mc.last_accepted);
}

bool accept(uint64_t t, uint64_t now) {
    if (!in_time(t, now)) return false;
    mc.last_accepted = t;
    mc.accepted_valid = true;
    return true;
}

bool conditions() {
    return mc.capture_allowed && mc.focused && mc.host_sampled && mc.analog && !mc.rs_deflected && !mc.start_pressed;
}
// The policy is asked last, so its allow function runs here only when all host conditions hold.
bool allowed() { return mc.has_policy && conditions() && mc.policy.allow(mc.buttons) != 0; }

// Not allowed while captured: option A and B keep the capture suspended
// while only the policy's answer (or Start) is missing.
void not_allowed(uint64_t t) {
    if (mc.sticky && mc.keep && mc.capture_allowed && mc.focused && mc.host_sampled && mc.analog && !mc.rs_deflected)
        suspend(t);
    else
        release();
}

// A hold key that slot 1 also uses as a control would do two things at once, so the binding wins
// and the hold is disabled.
bool hold_key_bound() {
    const int key = hold_key();
    if (key == 0) return false;
    for (int r = 0; r < kPadControls; ++r)
        if (keybind_get_primary(1, r) == key || keybind_get_alternate(1, r) == key) return true;
    return false;
}

void end_hold(uint64_t t) {
    mc.hold_active = false;
    send(4, 0);
    // Moves forward only, so events from before the end of the hold are refused without undoing a
    // later accepted time.
    if (t > mc.last_accepted) mc.last_accepted = t;
}

void input_update(uint64_t now) {
    mc.focused = mouse_focus_probe(mc.window);
    mc.hold_bound = hold_key_bound();
    // A clock that ran backwards or a gap of more than 250 ms between updates counts as stale and
    // stops the capture. The first update has nothing to compare with.
    const bool stale = mc.has_update && (now < mc.last_update || now - mc.last_update > kEventWindowNs);
    mc.last_update = now;
    mc.has_update = true;
    const bool keep_case = mc.captured && mc.sticky && mc.keep && mc.has_policy && mc.capture_allowed &&
                           mc.focused && mc.host_sampled && mc.analog && !mc.rs_deflected;
    if (keep_case) {
        if (stale || mc.start_pressed || mc.policy.allow(mc.buttons) == 0) {
            suspend(now);
        } else if (mc.suspended) {
            // Drops the motion that queued up during the suspension. Resuming sends no event of
            // its own, so motion can follow a kind 0 directly.
            mc.ignore_before = now;
            mc.suspended = false;
        }
    } else if (!(!stale && allowed())) {
        // Runs on every update that is not allowed, captured or not.
        release();
    }
    if (mc.hold_bound) {
        // Shown once per conflict; removing the binding rearms the notice.
        if (!mc.hold_notice_shown) {
            mc.hooks.notify(mc.hooks.user, "Mouse hold disabled: control is bound to P1");
            mc.hold_notice_shown = true;
        }
        // A binding made during a capture also ends a hold that is already running.
        if (mc.captured && !mc.hold_ack) {
            mc.hold_ack = true;
            if (mc.hold_active) end_hold(now);
        }
    } else {
        mc.hold_notice_shown = false;
    }
}

// Returns true when the press is used up. During a capture it returns false and leaves left_down
// alone.
bool left_press(uint64_t t, uint64_t now) {
    if (mc.left_down || mc.captured || !mc.has_policy) return false;
    // Set before the checks, so a press refused now cannot start a capture later; the button must
    // go up first.
    mc.left_down = true;
    if (!allowed()) return false;
    if (!in_time(t, now)) {
        release();
        return false;
    }
    // Latched before the capture is tried, so slot 1 does not see this press even when the capture
    // fails.
    mc.hooks.latch(mc.hooks.user, 1);
    mc.started_by_left = true;
    if (!mc.hooks.set_capture(mc.hooks.user, true)) {
        // release() calls the hook only for a running capture, so a failed start is undone here.
        mc.hooks.set_capture(mc.hooks.user, false);
        release();
        if (!mc.capture_fail_shown) {
            mc.hooks.notify(mc.hooks.user, "Mouse capture failed; native controls remain active");
            mc.capture_fail_shown = true;
        }
        return true;
    }
    accept(t, now);
    mc.captured = true;
    // A hold key pressed before the capture does not count as a hold in it.
    mc.hold_ack = mc.hold_down;
    send(1, t);
    return true;
}

void left_release(uint64_t t, uint64_t now) {
    mc.left_down = false;
    const bool was_allowed = allowed();
    // With sticky the capture goes on if the policy still allows it; with keep the host conditions
    // are enough. Either way the release must have a valid time.
    if (mc.captured && mc.sticky && was_allowed && accept(t, now)) return;
    if (mc.captured && mc.keep && conditions() && accept(t, now)) return;
    // Captured state and timeliness are read before release(), which changes the values they
    // depend on.
    const bool was_captured = mc.captured;
    const bool fresh_update = mc.has_update && now >= mc.last_update && now - mc.last_update < kEventWindowNs;
    const bool timely = in_time(t, now) && fresh_update;
    release();
    // Lets a quick new press through. With the last update at 1000 ms, a release at 990 and a
    // press at 995, the limit set by release() would refuse the press; moving it to 990 accepts
    // it.
    if (was_captured && was_allowed && timely) mc.ignore_before = t;
}

// hold_down is recorded even without a capture, so a later one knows the key was already down. Key
// repeats do not start a hold, and a badly timed press ends the whole capture.
void hold_press(uint64_t t, uint64_t now, bool repeat) {
    const bool fresh = !repeat && !mc.hold_down;
    mc.hold_down = true;
    if (!mc.captured || !conditions()) return;
    if (!fresh || mc.policy.allow(mc.buttons) == 0 || mc.hold_bound || mc.hold_ack) return;
    if (!accept(t, now)) {
        release();
        return;
    }
    mc.hold_active = true;
    send(3, t);
}

void hold_release(uint64_t t, uint64_t now) {
    mc.hold_down = false;
    mc.hold_ack = false;
    if (!mc.hold_active) return;
    // A release with an unusable time still ends the hold, using the last update's time instead.
    const uint64_t at = (t > now || now - t > kEventWindowNs) ? mc.last_update : t;
    end_hold(at);
}

uint64_t event_ns(uint32_t timestamp_ms) { return static_cast<uint64_t>(timestamp_ms) * 1000000ull; }

}  // namespace

uint64_t (*mouse_clock_ns)() = sdl_clock_ns;
bool (*mouse_focus_probe)(SDL_Window*) = sdl_focus;
bool (*mouse_code_down)(int) = sdl_code_down;

// The hooks are called without null checks, so all three functions must be set.
void mouse_set_host_hooks(const MouseHostHooks& hooks) { mc.hooks = hooks; }

// Takes one policy at a time, until mouse_input_clear. The struct is copied, but its functions
// must stay callable.
bool mouse_policy_register(const LocalMousePolicy* p) {
    if (p == nullptr || mc.has_policy || p->struct_size != 32 || p->hold_mode > 2 || p->allow == nullptr ||
        p->on_event == nullptr || p->get_pad == nullptr) {
        std::fprintf(stderr,
                     "kestrelix: local mouse policy rejected (null/invalid, struct_size %u expected %u, or one is "
                     "already registered)\n",
                     p != nullptr ? p->struct_size : 0u, 32u);
        return false;
    }
    mc.policy = *p;
    mc.has_policy = true;
    // Sends kind 0, so a new policy starts from the released state.
    release();
    return true;
}

bool mouse_option_sticky(int on) {
    if ((on != 0 && on != 1) || !mc.has_policy) return false;
    // Ends a running capture first, so none continues under changed rules.
    release();
    mc.sticky = on == 1;
    return true;
}

bool mouse_option_keep(int on) {
    if ((on != 0 && on != 1) || !mc.has_policy) return false;
    release();
    mc.keep = on == 1;
    return true;
}

void mouse_input_clear() {
    // Must precede the reset: the policy and the captured flag are still needed to free the mouse
    // and send kind 0. Only the hooks survive.
    if (mc.has_policy) release();
    const MouseHostHooks hooks = mc.hooks;
    mc = MouseCapture{};
    mc.hooks = hooks;
}

bool mouse_policy_present() { return mc.has_policy; }

void mouse_release() {
    if (mc.has_policy) release();
}

void mouse_handle_motion(SDL_Window* window, bool capture_allowed) {
    if (!mc.has_policy) return;
    // Ends the capture while mc.window is still the old window, before the new one is stored.
    if (window != mc.window) release();
    mc.window = window;
    mc.capture_allowed = capture_allowed;
    const uint64_t now = mouse_clock_ns();
    input_update(now);
    // Makes up for a button-up event that never arrived by checking the physical state; the hold
    // key gets the same treatment below.
    if (mc.focused && mc.left_down && !mouse_code_down(513)) left_release(now, now);
    const int key = hold_key();
    if (mc.hold_down && key != 0 && !mouse_code_down(key)) hold_release(now, now);
}

void mouse_policy_pad_update(bool host_sampled, bool analog, uint16_t buttons, uint8_t* right_x, uint8_t* right_y) {
    mc.host_sampled = host_sampled;
    mc.analog = analog;
    mc.buttons = buttons;
    // Any value off the centre of 128 counts as the player's own stick use and stops the capture.
    // The caller must pass fresh host values, since last frame's policy output would count as
    // deflection.
    mc.rs_deflected = *right_x != 128 || *right_y != 128;
    mc.start_pressed = (buttons & 0x0008) == 0;
    if (!mc.has_policy) return;
    const uint64_t now = mouse_clock_ns();
    input_update(now);
    if (!mc.captured) return;
    if (!allowed()) {
        not_allowed(now);
        return;
    }
    // Prefilled as inactive and centred, so a policy that writes nothing leaves the stick alone.
    MousePadValues v{16, 0, 128, 128};
    mc.policy.get_pad(now, &v);
    // Checked before the values are narrowed to bytes; a malformed answer ends the capture.
    if (v.struct_size != 16 || v.active > 1 || v.right_x > 255 || v.right_y > 255) {
        release();
        return;
    }
    if (v.active) {
        *right_x = static_cast<uint8_t>(v.right_x);
        *right_y = static_cast<uint8_t>(v.right_y);
    }
}

bool mouse_handle_button(const SDL_Event& e) {
    int code = 0;
    bool down = false;
    switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        // Mouse events that SDL makes from touches are ignored; buttons 1 to 5 become codes 513 to
        // 517.
        if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button < 1 || e.button.button > 5) return false;
        code = 512 + e.button.button;
        down = e.type == SDL_MOUSEBUTTONDOWN;
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        code = e.key.keysym.scancode;
        down = e.type == SDL_KEYDOWN;
        break;
    case SDL_WINDOWEVENT:
        // Ends the capture at once instead of waiting for the next update to notice the lost
        // focus.
        if (mc.has_policy && mc.window != nullptr && e.window.windowID == SDL_GetWindowID(mc.window) &&
            (e.window.event == SDL_WINDOWEVENT_HIDDEN || e.window.event == SDL_WINDOWEVENT_MINIMIZED ||
             e.window.event == SDL_WINDOWEVENT_FOCUS_LOST))
            release();
        return false;
    case SDL_MOUSEMOTION:
    case SDL_MOUSEWHEEL: {
        if (!mc.has_policy || !mc.captured) return false;
        const uint64_t now = mouse_clock_ns(), t = event_ns(e.common.timestamp);
        if (!allowed()) {
            not_allowed(t);
            return false;
        }
        if (e.type == SDL_MOUSEMOTION) {
            const double dx = e.motion.xrel, dy = e.motion.yrel;
            // Motion left over from before a suspension or resume is dropped quietly; accept()
            // would refuse it and the capture would end.
            if (mc.keep && t < mc.ignore_before) return false;
            if (!std::isfinite(dx) || !std::isfinite(dy) || std::fabs(dx) > 1e9 || std::fabs(dy) > 1e9) return false;
            if (!accept(t, now)) {
                release();
                return false;
            }
            // Motion without movement still advances the last accepted time but is not sent.
            if (dx != 0 || dy != 0) send(2, t, dx, dy);
            return false;
        }
        double dx = e.wheel.preciseX, dy = e.wheel.preciseY;
        // Undoes the system's flipped scrolling, so the policy gets one sign convention.
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
            dx = -dx;
            dy = -dy;
        }
        if (!std::isfinite(dx) || !std::isfinite(dy) || std::fabs(dx) > 1e6 || std::fabs(dy) > 1e6 ||
            (dx == 0 && dy == 0))
            return false;
        if (!accept(t, now)) {
            release();
            return false;
        }
        send(5, t, dx, dy);
        return true;
    }
    default: return false;
    }
    // Read before the latch is cleared, so the key-up that clears it is still reported as used up.
    const bool latched = keybind_latch_get(1, code);
    if (!down && latched) keybind_latch_clear(1, code);
    if (!mc.has_policy) return latched;
    const uint64_t now = mouse_clock_ns(), t = event_ns(e.common.timestamp);
    bool consumed = false;
    if (code >= 513) {
        if (code == 513) {
            if (down)
                consumed = left_press(t, now);
            else
                left_release(t, now);
        } else if (code == hold_key()) {
            if (down)
                hold_press(t, now, false);
            else
                hold_release(t, now);
        }
    } else if (code == SDL_SCANCODE_ESCAPE && down && mc.captured) {
        // The latch keeps this Escape press from also acting as a slot 1 binding. It ends even a
        // sticky capture.
        mc.hooks.latch(mc.hooks.user, 6);
        release();
        consumed = true;
    } else if (code == SDL_SCANCODE_LALT && code == hold_key()) {
        if (down)
            hold_press(t, now, e.key.repeat != 0);
        else
            hold_release(t, now);
    }
    return latched || consumed;
}
