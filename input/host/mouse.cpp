// The mouse and the pad. A local mouse policy that steers the right stick is
// only ever registered by a mod, and no mods are built; without a policy the
// mouse only keeps the key latches of its buttons and of the keys up to date.
#include "input/bindings.h"
#include "input/host/host_input.h"

void mouse_input_clear() {}
void mouse_release() {}
bool mouse_policy_present() { return false; }

bool mouse_handle_button(const SDL_Event& e) {
    int code = 0;
    bool down = false;
    switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button < 1 || e.button.button > 5) return false;
        code = 512 + e.button.button;
        down = e.type == SDL_MOUSEBUTTONDOWN;
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        code = e.key.keysym.scancode;
        down = e.type == SDL_KEYDOWN;
        break;
    default: return false;
    }
    const bool latched = keybind_latch_get(1, code);
    if (!down && latched) keybind_latch_clear(1, code);
    return latched;
}
