// Present shots: what the window shows (the picture after post-processing,
// the on-screen display and the host overlays) saved just before the swap,
// one PNG per staged request, or with PSX_PRESENT_SHOT_BURST a run of
// consecutive presents kept in memory and written together after the last
// one as "<base>_<index>_<r|g>_f<frame>.png" ('g' marks a generated frame).
// PSX_PRESENT_SHOT_GENERATED makes single shots wait for a generated frame.
// Runs on the thread that presents.
#pragma once

#include <cstdint>

// Reads the whole window as RGB, bottom row first; false when it cannot.
using PresentShotReader = bool (*)(void* user, uint8_t* rgb, int width, int height);

// The present path's step before the swap: takes a pending request, or
// adds this present to a running burst. `frame` is the present counter.
void present_shot_step(int width, int height, bool generated, uint64_t frame, PresentShotReader read, void* user);

// A burst has begun and wants every present until it ends (an unchanged
// picture is presented again rather than kept).
bool present_shot_burst_running();

// The switches as read from the environment (once; tests re-read them).
int32_t present_shot_burst_count();
void present_shots_reload_settings();
