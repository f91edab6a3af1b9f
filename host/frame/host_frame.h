// The per-VBlank host hook and the host frame, as a run without a window
// drives them: the hook is the host's whole per-frame heartbeat and is called
// by the GPU's VBlank handler from inside the guest run loop.
#pragma once

#include <cstdint>

#include "core/time/host_frames.h"

struct HostFrameResult {
    bool netplay_ran;
    bool skipped;
    int route_pad_word;
};

// The frame counter (core/time/host_frames.h) is advanced and published by
// host_frame and rewound by reset_boot_counters.

void host_vblank_hook();
HostFrameResult host_frame();

// Appends a plain function to the per-frame callback list; null is ignored.
void frame_callback_register(void (*fn)());

// Frame-number ring: one entry {frame, 0} every 128th frame, 512 entries.
struct FrameRingEntry {
    uint32_t frame;
    uint32_t zero;
};
const FrameRingEntry* host_frame_ring();
uint64_t host_frame_ring_count();

// Per-boot counters of the host frame back to zero.
void reset_boot_counters();
// A closing menu drops the fast-forward skip count.
void host_frame_menu_reset();

// Shows the newest save-state result or refusal on screen, once.
void host_show_savestate_toast();

// Smooth motion as configured (on, method 1 reprojection else redraw).
void host_framegen_config(bool on, int32_t method);
void host_framegen_step();
