// A thin layer over SDL2's game controller, joystick and haptic APIs, named
// after the operations the input code performs (enumerate joysticks by
// instance id, GUID strings, open by id). Everything else in input/ calls
// SDL through here.
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>
#include <string>
#include <vector>

using Gamepad = SDL_GameController;

std::vector<SDL_JoystickID> sdl_get_joysticks();
bool sdl_is_gamepad(SDL_JoystickID id);
std::string sdl_joystick_guid_for_id(SDL_JoystickID id);   // 32 lower-case hex digits
Gamepad* sdl_open_gamepad(SDL_JoystickID id);
Gamepad* sdl_gamepad_from_id(SDL_JoystickID id);           // already open, or null
Gamepad* sdl_gamepad_for(SDL_JoystickID id);               // open or opened now (left open)
void sdl_close_gamepad(Gamepad* g);
bool sdl_gamepad_connected(Gamepad* g);
std::string sdl_gamepad_guid(Gamepad* g);
SDL_JoystickID sdl_gamepad_id(Gamepad* g);
const char* sdl_gamepad_name(Gamepad* g);
bool sdl_gamepad_button(Gamepad* g, int button);
int16_t sdl_gamepad_axis(Gamepad* g, int axis);
bool sdl_gamepad_has_axis(Gamepad* g, int axis);
int sdl_rumble_gamepad(Gamepad* g, uint16_t low, uint16_t high, uint32_t ms);
int sdl_gamepad_button_from_string(const char* name);   // -1 when unknown
int sdl_gamepad_axis_from_string(const char* name);     // -1 when unknown
SDL_Joystick* sdl_gamepad_joystick(Gamepad* g);
