// Every SDL event the launcher takes passes through here before, or instead
// of, reaching the UI: mouse coordinates corrected for the launcher's own
// scaling, window-close turned into close_requested, and the three input
// captures (a mod option's key, the players' bindings, the hotkeys) fed.
// Events a capture consumes never reach the UI.
#pragma once

#include <cstdint>
#include <string>

#include "launcher/shell/platform.h"

union SDL_Event;
struct LauncherModel;

// A mod option's binding capture: the capturing control sets owner, slot,
// started_frame and allow_wheel and reads and clears result.
struct OptionCaptureState {
    int32_t owner;  // 0: none
    int32_t slot;
    int32_t started_frame;
    bool allow_wheel;
    std::string result;
};
extern OptionCaptureState option_capture;

// Set the first time a pad button goes down outside any capture; gamepad
// navigation starts only then.
extern bool gamepad_used;

// Set when Start, the pad's right face button or Backspace goes down (not a
// repeat) on its way to the UI; the footer takes it to move the focus to
// its first button.
extern bool footer_focus_requested;

// The connected gamepads as the frame loop last listed them.
extern LauncherGamepadInfo launcher_gamepads[8];
extern int launcher_gamepad_count;

// What the routing needs of a running mod preparation: while one runs, a
// close only marks it to close when done.
struct RoutePreparation {
    bool running;
    bool* close_when_done;
};

// Routes one event; true when it goes on to the UI.
bool route_launcher_event(SDL_Event* event, LauncherPlatform* platform, LauncherModel* model,
                          const RoutePreparation& preparation);

// The per-frame pad checks of a gamepad binding capture, after the gamepad
// list is refreshed.
void capture_pad_state_checks(LauncherModel* model);

// The player a binding capture listens to: the assigned gamepad, else the
// listed gamepad whose GUID is the player's saved device; 0 when none.
uint32_t capture_gamepad_id(const LauncherModel* model);
