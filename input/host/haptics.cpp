// Wheel force feedback through SDL's haptic interface: a constant force and
// a spring, updated and run for the length the host frame asks.
#include <cstdio>

#include "input/host/controller.h"

namespace {

bool ffb_setting = false;

// The direction is fixed along the first axis, so the sign of level decides which way the force
// pushes. The length is in milliseconds.
SDL_HapticEffect constant_effect(int16_t level, uint32_t length) {
    SDL_HapticEffect e{};
    e.type = SDL_HAPTIC_CONSTANT;
    e.constant.direction.type = SDL_HAPTIC_CARTESIAN;
    e.constant.direction.dir[0] = 1;
    e.constant.length = length;
    e.constant.level = level;
    return e;
}

// Equal coefficients and full saturation on both sides make the spring symmetric.
SDL_HapticEffect spring_effect(uint16_t strength, uint32_t length) {
    SDL_HapticEffect e{};
    e.type = SDL_HAPTIC_SPRING;
    e.condition.direction.type = SDL_HAPTIC_CARTESIAN;
    e.condition.length = length;
    e.condition.right_sat[0] = 0xFFFF;
    e.condition.left_sat[0] = 0xFFFF;
    e.condition.right_coeff[0] = static_cast<int16_t>(strength);
    e.condition.left_coeff[0] = static_cast<int16_t>(strength);
    return e;
}

// Updates effects already created on the device and runs them once, so a force ends by itself
// after length if no further call comes. A level of 0 stops its effect at once.
void play(void* user, const uint16_t levels[2], uint32_t length) {
    HapticRecord* h = static_cast<HapticRecord*>(user);
    if (h->device == nullptr) return;
    if (h->constant_id >= 0) {
        if (levels[0] != 0) {
            // The level's bits are read as signed: 0xFFFF becomes -1 and pushes the opposite way
            // to 1.
            SDL_HapticEffect e = constant_effect(static_cast<int16_t>(levels[0]), length);
            SDL_HapticUpdateEffect(h->device, h->constant_id, &e);
            SDL_HapticRunEffect(h->device, h->constant_id, 1);
        } else {
            SDL_HapticStopEffect(h->device, h->constant_id);
        }
    }
    if (h->spring_id >= 0) {
        if (levels[1] != 0) {
            SDL_HapticEffect e = spring_effect(levels[1], length);
            SDL_HapticUpdateEffect(h->device, h->spring_id, &e);
            SDL_HapticRunEffect(h->device, h->spring_id, 1);
        } else {
            SDL_HapticStopEffect(h->device, h->spring_id);
        }
    }
}

void stop(HapticRecord* h) {
    if (h->device != nullptr) SDL_HapticStopAll(h->device);
}

}  // namespace

// The record is overwritten first, so one that is still open must go through haptics_close()
// beforehand or its device handle is lost.
bool haptics_open(HapticRecord* h, SDL_Joystick* joystick) {
    *h = HapticRecord{};
    if (joystick == nullptr) return false;
    if (!SDL_WasInit(SDL_INIT_HAPTIC) && SDL_InitSubSystem(SDL_INIT_HAPTIC) != 0) return false;
    h->device = SDL_HapticOpenFromJoystick(joystick);
    if (h->device == nullptr) return false;
    const unsigned features = SDL_HapticQuery(h->device);
    if (features & SDL_HAPTIC_CONSTANT) {
        // Created with zero strength; play() later fills in the real level under the same id.
        SDL_HapticEffect e = constant_effect(0, 120);
        h->constant_id = SDL_HapticNewEffect(h->device, &e);
    }
    if (features & SDL_HAPTIC_SPRING) {
        SDL_HapticEffect e = spring_effect(0, 120);
        h->spring_id = SDL_HapticNewEffect(h->device, &e);
    }
    // One working effect is enough. With neither, the device is closed again, so a false result
    // leaves nothing open.
    if (h->constant_id < 0 && h->spring_id < 0) {
        SDL_HapticClose(h->device);
        *h = HapticRecord{};
        return false;
    }
    return true;
}

void haptics_close(HapticRecord* h) {
    if (h->device != nullptr) {
        SDL_HapticStopAll(h->device);
        SDL_HapticClose(h->device);
    }
    *h = HapticRecord{};
}

// The hooks keep the record's address, so the record must outlive them.
ForceFeedbackHooks* rumble_hooks_init(ForceFeedbackHooks* hooks, HapticRecord* record) {
    hooks->user = record;
    hooks->play = play;
    hooks->stop = stop;
    return hooks;
}

void input_jogcon_ffb_set(bool on) {
    const bool was = ffb_setting;
    ffb_setting = on;
    HostController& c = host_controller;
    // Turning the setting off ends a running force at once and clears the remembered levels with
    // it.
    if (was && !on) {
        if (c.ffb_playing) stop(&c.haptic);
        c.ffb_last[0] = c.ffb_last[1] = 0;
        c.ffb_playing = 0;
    }
    // Setting the same value again prints nothing.
    if (was != on) std::printf("kestrelix: EXPERIMENTAL JogCon wheel force feedback %s (player setting)\n", on ? "on" : "off");
}

bool input_jogcon_ffb_on() { return ffb_setting; }
