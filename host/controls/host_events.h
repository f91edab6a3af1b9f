// Host events and hotkeys: the SDL event queue drained once per host frame
// and turned into host actions (quit, fullscreen, volume, scanlines,
// fast-forward, the FPS readout, quick save and load) and the FPS readout of
// the window title and the on-screen display.
#pragma once

#include <cstdint>

// Values the host frame reads and the hotkeys write.
struct HostFrameControls {
    int fast_forward_latch = 0;   // TurboToggle: 0 off, 1 on
    int fast_forward_active = 0;  // written every frame by the host frame
    int fast_forward_mode = 0;    // 0 hold, 1 toggle
    int fullscreen_mode = 1;      // the mode the Fullscreen hotkey switches to
    bool low_latency_input = false;
    // Gamepad bindings of rewind, the save-state menu, fast-forward (held)
    // and the fast-forward toggle, as settings.toml codes; 0 unbound.
    int32_t pad_hotkeys[4] = {0, 0, 0, 0};
};
extern HostFrameControls host_controls;

// Start-up, once the window is open: the run's fast-forward and fullscreen
// settings, the key map from config.ini (beside the executable, else in the
// working directory, else the defaults), the OSD on both present paths, and
// with a window the pad bindings and keys (input.ini, keybinds.ini beside
// the executable), the panel's refresh with the swap interval and the
// cadence line.
void host_frame_setup(double fast_forward_speed, int fast_forward_mode, int fullscreen_mode, bool low_latency_input,
                      const char* argv0);
void load_host_keymap_config(const char* argv0);

// False when the frame must end at once (the window was closed: the run loop
// has been asked to stop). True once the queue is empty.
bool host_events_pump();
void fast_forward_toggle();
void fps_readout_toggle();
// -1 undecided, 0 off, 1 on (decided from PSX_FPS_TELEMETRY on first use).
int fps_readout_state();
void fps_readout_frame();
void fps_readout_reset_interval();
