// Wheel force feedback through SDL's haptic interface: a constant force and
// a spring, updated and run for the length the host frame asks.
#include <cstdio>

#include "host/input/controller.h"

namespace {

// The player's setting, off until input_jogcon_ffb_set turns it on. play does not look at it, so
// callers have to check input_jogcon_ffb_on themselves.
bool ffb_setting = false;

HapticLayer sdl_layer() {
    HapticLayer l{};
    l.was_init = [](uint32_t flags) -> uint32_t { return SDL_WasInit(flags); };
    l.init_subsystem = [](uint32_t flags) { return SDL_InitSubSystem(flags); };
    l.open_from_joystick = SDL_HapticOpenFromJoystick;
    l.query = SDL_HapticQuery;
    l.new_effect = SDL_HapticNewEffect;
    l.update_effect = SDL_HapticUpdateEffect;
    l.run_effect = SDL_HapticRunEffect;
    l.stop_effect = SDL_HapticStopEffect;
    l.stop_all = SDL_HapticStopAll;
    l.close = SDL_HapticClose;
    return l;
}

// Pushes along the first axis, with the sign of level choosing the side. Length is in
// milliseconds, and the zeroed fields mean no delay and no fade.
SDL_HapticEffect constant_effect(int16_t level, uint32_t length) {
    SDL_HapticEffect e{};
    e.type = SDL_HAPTIC_CONSTANT;
    e.constant.direction.type = SDL_HAPTIC_CARTESIAN;
    e.constant.direction.dir[0] = 1;
    e.constant.length = length;
    e.constant.level = level;
    return e;
}

SDL_HapticEffect spring_effect(uint16_t strength, uint32_t length) {
    SDL_HapticEffect e{};
    e.type = SDL_HAPTIC_SPRING;
    e.condition.direction.type = SDL_HAPTIC_CARTESIAN;
    e.condition.length = length;
    // Saturation is at its maximum on both sides, so the coefficients alone set how hard the wheel
    // is pulled to the centre.
    e.condition.right_sat[0] = 0xFFFF;
    e.condition.left_sat[0] = 0xFFFF;
    e.condition.right_coeff[0] = static_cast<int16_t>(strength);
    e.condition.left_coeff[0] = static_cast<int16_t>(strength);
    return e;
}

// levels[0] drives the constant force and levels[1] the spring. Each runs for the given length and
// then ends by itself, so a lasting force needs repeated calls.
void play(void* user, const uint16_t levels[2], uint32_t length) {
    HapticRecord* h = static_cast<HapticRecord*>(user);
    if (h->device == nullptr) return;
    // A negative id means the device did not get this effect, and its level is ignored.
    if (h->constant_id >= 0) {
        if (levels[0] != 0) {
            // The unsigned word carries a signed force: 0xFF00 becomes -256, a light push to the
            // opposite side.
            SDL_HapticEffect e = constant_effect(static_cast<int16_t>(levels[0]), length);
            // The new level and length must reach the device before the run, or the old values
            // would play.
            haptic_layer().update_effect(h->device, h->constant_id, &e);
            haptic_layer().run_effect(h->device, h->constant_id, 1);
        } else {
            haptic_layer().stop_effect(h->device, h->constant_id);
        }
    }
    if (h->spring_id >= 0) {
        if (levels[1] != 0) {
            SDL_HapticEffect e = spring_effect(levels[1], length);
            haptic_layer().update_effect(h->device, h->spring_id, &e);
            haptic_layer().run_effect(h->device, h->spring_id, 1);
        } else {
            haptic_layer().stop_effect(h->device, h->spring_id);
        }
    }
}

// Halts the effects but keeps them and the device, so play can start them again.
void stop(HapticRecord* h) {
    if (h->device != nullptr) haptic_layer().stop_all(h->device);
}

}  // namespace

HapticLayer& haptic_layer() {
    // Built on first use and returned by reference, so replacing an entry affects later haptic
    // calls throughout the program.
    static HapticLayer layer = sdl_layer();
    return layer;
}

// Overwrites the record without closing it, so a device already held there must first go through
// haptics_close. Returns true only when at least one effect was created.
bool haptics_open(HapticRecord* h, SDL_Joystick* joystick) {
    *h = HapticRecord{};
    if (joystick == nullptr) return false;
    if (!haptic_layer().was_init(SDL_INIT_HAPTIC) && haptic_layer().init_subsystem(SDL_INIT_HAPTIC) != 0) return false;
    h->device = haptic_layer().open_from_joystick(joystick);
    if (h->device == nullptr) return false;
    const unsigned features = haptic_layer().query(h->device);
    if (features & SDL_HAPTIC_CONSTANT) {
        // Created at level 0 and not run, so opening moves nothing; play fills in real values
        // later. A failed creation returns a negative id, the same as an unsupported effect.
        SDL_HapticEffect e = constant_effect(0, 120);
        h->constant_id = haptic_layer().new_effect(h->device, &e);
    }
    if (features & SDL_HAPTIC_SPRING) {
        SDL_HapticEffect e = spring_effect(0, 120);
        h->spring_id = haptic_layer().new_effect(h->device, &e);
    }
    // A device with neither effect is of no use, so it is closed and the record left blank.
    if (h->constant_id < 0 && h->spring_id < 0) {
        haptic_layer().close(h->device);
        *h = HapticRecord{};
        return false;
    }
    return true;
}

void haptics_close(HapticRecord* h) {
    if (h->device != nullptr) {
        haptic_layer().stop_all(h->device);
        // SDL frees the uploaded effects with the device, so they need no separate removal.
        haptic_layer().close(h->device);
    }
    *h = HapticRecord{};
}

ForceFeedbackHooks* rumble_hooks_init(ForceFeedbackHooks* hooks, HapticRecord* record) {
    // The hooks keep only a pointer, so the record must outlive them.
    hooks->user = record;
    hooks->play = play;
    hooks->stop = stop;
    return hooks;
}

void input_jogcon_ffb_set(bool on) {
    const bool was = ffb_setting;
    ffb_setting = on;
    HostController& c = host_controller;
    // Only switching from on to off touches the wheel: a running force is stopped at once and the
    // remembered levels are cleared. Switching on starts nothing here.
    if (was && !on) {
        if (c.ffb_playing) stop(&c.haptic);
        c.ffb_last[0] = c.ffb_last[1] = 0;
        c.ffb_playing = 0;
    }
    if (was != on) std::printf("kestrelix: EXPERIMENTAL JogCon wheel force feedback %s (player setting)\n", on ? "on" : "off");
}

bool input_jogcon_ffb_on() { return ffb_setting; }
