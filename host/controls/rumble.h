// Once per host frame: the guest controller's motors to the gamepad's
// rumble, and a JogCon's force-feedback commands to a haptic wheel.
#pragma once

struct RumbleSettings {
    bool ffb_invert = false;   // the title's experimental_jogcon_force_feedback_invert
};
extern RumbleSettings rumble_settings;

void rumble_frame();
