// The player's host input source for the pad in port 1: no source, the
// keyboard, or an SDL gamepad (with rumble and, for a wheel, force feedback).
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>

#include "host/input/sdl_gamepad.h"

struct HapticRecord {
    SDL_Haptic* device = nullptr;
    int32_t constant_id = -1;
    int32_t spring_id = -1;
};

struct HostController {
    int32_t kind = 0;          // 0 none, 1 keyboard, 2 SDL gamepad
    char device_key[40] = {};  // wanted gamepad GUID string, empty for any
    int32_t mode = 1;          // configured pad mode: 1 analog, 2 digital
    int32_t deadzone = 3277;   // 0 or less: the global deadzone applies
    Gamepad* gamepad = nullptr;
    int32_t instance_id = -1;
    int32_t last_instance_id = -1;
    uint8_t rumble_small = 0, rumble_large = 0;
    uint8_t rumble_sent = 0;
    uint8_t rumble_refused_logged = 0;
    uint8_t is_wheel = 0;
    HapticRecord haptic;
    int16_t ffb_last[2] = {0, 0};
    uint8_t ffb_playing = 0;
    uint8_t haptic_tried = 0;
};

extern HostController host_controller;   // player 1
extern bool controller_fixed_mode;        // set once by main() from the settings
extern int32_t input_anti_deadzone;

void controller_mode_apply(const char* device, int32_t mode);
void open_controllers();
void host_controller_close();
void close_gamepad();
bool controller_is_wheel(const char* name);
bool controller_mode_free(int player);
int controller_mode_for_port(int player, bool connect);
bool input_dev_mode();
void input_mode_osd();
void input_configure_host_controller(bool fixed_mode, int32_t port_deadzone, int32_t deadzone, bool jogcon_ffb);

// Wheel force feedback (SDL haptics). Every haptic call goes through this
// table: SDL's functions, or a test's fake device.
struct HapticLayer {
    uint32_t (*was_init)(uint32_t flags);
    int (*init_subsystem)(uint32_t flags);
    SDL_Haptic* (*open_from_joystick)(SDL_Joystick* joystick);
    unsigned (*query)(SDL_Haptic* haptic);
    int (*new_effect)(SDL_Haptic* haptic, SDL_HapticEffect* effect);
    int (*update_effect)(SDL_Haptic* haptic, int effect, SDL_HapticEffect* data);
    int (*run_effect)(SDL_Haptic* haptic, int effect, uint32_t iterations);
    int (*stop_effect)(SDL_Haptic* haptic, int effect);
    int (*stop_all)(SDL_Haptic* haptic);
    void (*close)(SDL_Haptic* haptic);
};
HapticLayer& haptic_layer();
struct ForceFeedbackHooks {
    void* user;
    void (*play)(void* user, const uint16_t levels[2], uint32_t length_ms);
    void (*stop)(HapticRecord* record);
};
bool haptics_open(HapticRecord* record, SDL_Joystick* joystick);
void haptics_close(HapticRecord* record);
ForceFeedbackHooks* rumble_hooks_init(ForceFeedbackHooks* hooks, HapticRecord* record);
void input_jogcon_ffb_set(bool on);
bool input_jogcon_ffb_on();
