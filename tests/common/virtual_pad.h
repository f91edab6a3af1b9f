// A virtual SDL gamepad with every standard axis and button, as the tests
// drive the host's controller code with it: its device index, or -1 (with
// SDL_GetError saying why). `rumble` receives the host's rumble requests.
#pragma once

#include <SDL.h>

namespace kxtest {

inline int attach_virtual_gamepad(const char* name, int (*rumble)(void*, Uint16, Uint16) = nullptr) {
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = SDL_CONTROLLER_AXIS_MAX;
    d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    d.name = name;
    d.Rumble = rumble;
    return SDL_JoystickAttachVirtualEx(&d);
}

}  // namespace kxtest
