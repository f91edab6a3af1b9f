// The mouse and the pad's right stick. A local mouse policy (three functions
// a mod supplies) decides when the mouse may steer the stick; the runtime
// captures the mouse in the game window while the player holds the left
// button, forwards motion, wheel and a hold key as timed events, and lets
// the policy overwrite the report's right-stick bytes.
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>

struct MousePolicyEvent {
    uint32_t struct_size;   // 32
    uint32_t kind;          // 0 released, 1 capture started, 2 motion, 3 hold started, 4 hold ended, 5 wheel
    uint64_t time;          // ns, 0 where none
    double dx;
    double dy;
};
struct MousePadValues {
    uint32_t struct_size;   // 16
    uint32_t active;
    uint32_t right_x;
    uint32_t right_y;
};
struct LocalMousePolicy {
    uint32_t struct_size;   // 32
    uint32_t hold_mode;     // 0 none, 1 right mouse button, 2 left Alt
    int32_t (*allow)(uint32_t buttons);
    void (*on_event)(const MousePolicyEvent* event);
    void (*get_pad)(uint64_t time_ns, MousePadValues* values);
};
static_assert(sizeof(MousePolicyEvent) == 32);
static_assert(sizeof(MousePadValues) == 16);
static_assert(sizeof(LocalMousePolicy) == 32);

struct MouseHostHooks {
    void* user;
    bool (*set_capture)(void* user, bool on);
    void (*latch)(void* user, int hold_code);   // 1-5 mouse buttons, 6 Escape, 7 left Alt
    void (*notify)(void* user, const char* text);
};

bool mouse_policy_register(const LocalMousePolicy* policy);
bool mouse_option_sticky(int on);
bool mouse_option_keep(int on);
void mouse_input_clear();
bool mouse_policy_present();
void mouse_release();
void mouse_handle_motion(SDL_Window* window, bool capture_allowed);
bool mouse_handle_button(const SDL_Event& event);
void mouse_policy_pad_update(bool host_sampled, bool analog, uint16_t buttons, uint8_t* right_x, uint8_t* right_y);

// The host side of the capture; the defaults act on SDL and the on-screen
// messages. The clock, the focus probe and the physical button state are
// SDL's unless replaced (tests replace them).
void mouse_set_host_hooks(const MouseHostHooks& hooks);
extern uint64_t (*mouse_clock_ns)();
extern bool (*mouse_focus_probe)(SDL_Window* window);
extern bool (*mouse_code_down)(int code);   // key code as in the keybinds: scancode or 513-517
