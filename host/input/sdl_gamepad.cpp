/*
 * Wraps SDL2's game controller calls so that callers can work with instance ids, which stay with a
 * device while it is connected. SDL's enumeration calls want a device index instead, so each
 * lookup by id first searches the current list. An id that is no longer present yields false, an
 * empty string or null.
 */
#include "host/input/sdl_gamepad.h"

#include <cctype>

namespace {
// Indices shift when devices come and go, so the result must be used at once and not stored.
int device_index(SDL_JoystickID id) {
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == id) return i;
    return -1;
}

std::string guid_text(SDL_JoystickGUID guid) {
    // A GUID takes 32 hex digits and a terminator, so 40 bytes are enough. Lower case gives one
    // spelling for text lookups.
    char text[40] = {};
    SDL_JoystickGetGUIDString(guid, text, sizeof text);
    for (char* p = text; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return text;
}
}  // namespace

std::vector<SDL_JoystickID> sdl_get_joysticks() {
    std::vector<SDL_JoystickID> ids;
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) ids.push_back(SDL_JoystickGetDeviceInstanceID(i));
    return ids;
}

bool sdl_is_gamepad(SDL_JoystickID id) {
    const int i = device_index(id);
    return i >= 0 && SDL_IsGameController(i);
}

std::string sdl_joystick_guid_for_id(SDL_JoystickID id) {
    const int i = device_index(id);
    return i < 0 ? std::string() : guid_text(SDL_JoystickGetDeviceGUID(i));
}

Gamepad* sdl_open_gamepad(SDL_JoystickID id) {
    const int i = device_index(id);
    return i < 0 ? nullptr : SDL_GameControllerOpen(i);
}

Gamepad* sdl_gamepad_from_id(SDL_JoystickID id) { return SDL_GameControllerFromInstanceID(id); }

// SDL counts repeated opens of one device, so looking for an open handle first keeps polling from
// raising that count every frame.
Gamepad* sdl_gamepad_for(SDL_JoystickID id) {
    Gamepad* g = sdl_gamepad_from_id(id);
    return g != nullptr ? g : sdl_open_gamepad(id);
}

void sdl_close_gamepad(Gamepad* g) { SDL_GameControllerClose(g); }
bool sdl_gamepad_connected(Gamepad* g) { return SDL_GameControllerGetAttached(g) == SDL_TRUE; }

std::string sdl_gamepad_guid(Gamepad* g) {
    SDL_Joystick* j = SDL_GameControllerGetJoystick(g);
    return j == nullptr ? std::string() : guid_text(SDL_JoystickGetGUID(j));
}

// Returns -1, which SDL never gives a real device, when the handle has no joystick.
SDL_JoystickID sdl_gamepad_id(Gamepad* g) {
    SDL_Joystick* j = SDL_GameControllerGetJoystick(g);
    return j == nullptr ? -1 : SDL_JoystickInstanceID(j);
}

const char* sdl_gamepad_name(Gamepad* g) { return SDL_GameControllerName(g); }

bool sdl_gamepad_button(Gamepad* g, int button) {
    return SDL_GameControllerGetButton(g, static_cast<SDL_GameControllerButton>(button)) != 0;
}

int16_t sdl_gamepad_axis(Gamepad* g, int axis) {
    return SDL_GameControllerGetAxis(g, static_cast<SDL_GameControllerAxis>(axis));
}

bool sdl_gamepad_has_axis(Gamepad* g, int axis) {
    return SDL_GameControllerHasAxis(g, static_cast<SDL_GameControllerAxis>(axis)) == SDL_TRUE;
}

// Passes on SDL's result: 0 on success, -1 when rumble is not supported.
int sdl_rumble_gamepad(Gamepad* g, uint16_t low, uint16_t high, uint32_t ms) {
    return SDL_GameControllerRumble(g, low, high, ms);
}

int sdl_gamepad_button_from_string(const char* name) { return SDL_GameControllerGetButtonFromString(name); }
int sdl_gamepad_axis_from_string(const char* name) { return SDL_GameControllerGetAxisFromString(name); }
SDL_Joystick* sdl_gamepad_joystick(Gamepad* g) { return SDL_GameControllerGetJoystick(g); }
