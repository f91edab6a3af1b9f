/*
 * Carries the guest pad's motor values to the host gamepad as rumble, and a JogCon's command and
 * strength to a haptic device as force feedback. Each frame handles the JogCon first and the
 * motors second. Both parts compare with the previous frame's values in one shared static state,
 * which tells them when an effect has to be stopped and when a trace line is due.
 */
#include "host/controls/rumble.h"

#include <cstdio>
#include <cstdlib>

#include "host/input/controller.h"
#include "input/pad.h"

RumbleSettings rumble_settings;

namespace {

struct RumbleState {
    uint32_t frame_count = 0;
    uint8_t last_small = 0, last_large = 0;
    // Set at the end of the first pass. Until then the last pair is only a default and cannot
    // count as a change.
    bool pair_sent = false;
    bool refusal_reported = false;
    // -1 means the environment has not been read yet; afterwards it holds 0 or 1 for the rest of
    // the run.
    int trace = -1;
    bool effect_running = false;
    int16_t last_constant = 0;
    uint16_t last_spring = 0;
} st;

bool trace_on() {
    if (st.trace < 0) {
        const char* v = std::getenv("PSX_RUMBLE_TRACE");
        st.trace = v != nullptr && v[0] != 0 && v[0] != '0';
    }
    return st.trace == 1;
}

void jogcon_frame(HostController& c) {
    uint8_t cmd = 0, strength = 0;
    // With feedback off or another pad type, both values stay zero, so the code below ends an
    // effect that is still running.
    if (input_jogcon_ffb_on() && pad_type(0) == 2) pad_jogcon_feedback(0, &cmd, &strength);
    cmd &= 15;
    strength &= 15;
    // Once per opened gamepad: closing it clears the controller's flag.
    if (input_jogcon_ffb_on() && pad_type(0) == 2 && c.gamepad != nullptr && !c.haptic_tried) {
        // Marked before the open, so a device that fails to open is not tried again every frame.
        c.haptic_tried = 1;
        if (haptics_open(&c.haptic, sdl_gamepad_joystick(c.gamepad)))
            std::fprintf(stderr,
                         "kestrelix runtime: EXPERIMENTAL JogCon force feedback on slot %d (constant %s, spring %s)\n",
                         1, c.haptic.constant_id >= 0 ? "yes" : "no", c.haptic.spring_id >= 0 ? "yes" : "no");
    }
    int16_t constant = 0;
    uint16_t spring = 0;
    if (cmd != 0 && strength != 0) {
        // Scales 1..15 up to 32767: strength 8 gives 17475, and 15 gives 32767. Negating it
        // therefore still fits int16_t.
        const int force = strength * 32767 / 15;
        if (cmd == 1 || cmd == 2) {
            int v = cmd == 1 ? force : -force;
            if (rumble_settings.ffb_invert) v = -v;
            constant = static_cast<int16_t>(v);
        } else {
            spring = static_cast<uint16_t>(force);
        }
    }
    ForceFeedbackHooks hooks{};
    rumble_hooks_init(&hooks, &c.haptic);
    if (constant != 0 || spring != 0) {
        // A negative constant travels as its bit pattern: -32767 becomes 32769.
        const uint16_t levels[2] = {static_cast<uint16_t>(constant), spring};
        hooks.play(hooks.user, levels, 120);
        st.effect_running = true;
    } else if (st.effect_running) {
        hooks.stop(&c.haptic);
        st.effect_running = false;
    }
    c.ffb_playing = st.effect_running;
    if (trace_on() && (constant != st.last_constant || spring != st.last_spring))
        std::fprintf(stderr, "kestrelix ffb: slot=%d jogcon cmd=%u strength=%u constant=%d spring=%u host=%s\n", 1, cmd,
                     strength, constant, spring, c.haptic.device != nullptr ? "wheel" : "none");
    st.last_constant = constant;
    st.last_spring = spring;
}

}  // namespace

void rumble_frame() {
    HostController& c = host_controller;
    ++st.frame_count;
    jogcon_frame(c);
    uint8_t small = 0, large = 0;
    pad_rumble_values(0, &small, &large);
    // Lets one (0, 0) pair through after the motors ran, which sends the stop; further zero pairs
    // send nothing.
    const bool changed = st.pair_sent && (small != st.last_small || large != st.last_large);
    if (c.gamepad != nullptr && (small != 0 || large != 0 || changed)) {
        const bool on = small != 0 || large != 0;
        // The large motor spreads over the full range (255 * 257 = 65535), while the small one is
        // either off or full. A running pair is sent again each frame, because one request lasts
        // only 100 ms.
        if (sdl_rumble_gamepad(c.gamepad, static_cast<uint16_t>(large * 257), small != 0 ? 0xFFFF : 0,
                               on ? 100 : 0) != 0 &&
            !st.refusal_reported) {
            st.refusal_reported = true;
            std::fprintf(stderr, "kestrelix runtime: controller for slot %d rejected rumble: %s\n", 1, SDL_GetError());
        }
        c.rumble_small = small;
        c.rumble_large = large;
        c.rumble_sent = 1;
    }
    if (trace_on() && (!st.pair_sent || small != st.last_small || large != st.last_large))
        std::fprintf(stderr, c.gamepad != nullptr ? "kestrelix rumble: slot=%d small=%u large=%u\n"
                                                  : "kestrelix rumble: slot=%d small=%u large=%u host=none\n",
                     1, small, large);
    st.last_small = small;
    st.last_large = large;
    st.pair_sent = true;
}
