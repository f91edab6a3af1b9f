// What the dynamic-resolution governors are fed once per VBlank: the time
// since the previous VBlank, the part of it that was not the emulator's own
// work, and whether the governor should hold still for a while (settle) and
// why. The governors themselves belong to the renderer; this side measures.
#pragma once

#include <cstdint>

// Present-side counters, in counter ticks or counts.
struct PresentCostSnapshot {
    uint64_t sleep_ticks, render_pass_ticks, present_draw_ticks, swap_ticks, presents, swaps;
};

struct DynresFeedInputs {
    uint64_t now = 0, frequency = 0;
    PresentCostSnapshot cost{};
    uint64_t host_wait_ticks = 0;  // running total of the main thread's waits on the pacer
    double wait_carry_s = 0;       // the governor's own wait since the last sample
    double period_s = 0;           // the pacer period
    double swap_idle_factor = 1.5; // dt beyond this many periods: the swap only waited for the display
    bool entry_reached = false, fast_forward = false, fmv_or_no_display = false, overlay_compile = false,
         resimulating = false;
    bool has_window = false;
    int window_w = 0, window_h = 0;
    double pending_settle_s = 0;
};

struct DynresSample {
    bool valid = false;  // false on the priming call
    double period_s = 0, dt_s = 0, busy_s = 0;
    bool hold = false;
    double settle_s = 0;
    const char* reason = nullptr;  // null: none
    bool game_entry_cap = false;
};

class DynresFeed {
public:
    DynresSample step(const DynresFeedInputs& in);

private:
    uint64_t prev_now_ = 0;
    PresentCostSnapshot prev_cost_{};
    uint64_t prev_wait_ = 0;
    bool entry_seen_ = false;
    int last_w_ = 0, last_h_ = 0;
};

// The host hook's call, when dynamic resolution is on and the OpenGL present
// is active: gathers the inputs, consumes the pending settle and keeps the
// sample for the governor.
void dynres_feed_frame();
const DynresSample& dynres_last_sample();
// Added to by the host frame's pacer waits while dynamic resolution is on.
void dynres_add_host_wait(uint64_t ticks);

// What the governors are handed each VBlank besides the sample: the render
// thread's state and its cost counters (frames measured, combined ns, CPU ns,
// GPU ns, GPU-timed frames, broken frames) and the guest's back-pressure
// waits (frames-in-flight and ring-full, ns).
struct DynresGovernInputs {
    double now_s = 0;
    bool render_thread = false;
    uint64_t counters[6] = {};
    uint64_t frame_wait_ns = 0, space_wait_ns = 0;
};
// Feeds one sample to the governor that applies (switching governors when
// the render thread started or stopped), writes the trace and steps to the
// governor's level. Returns that level (0 for the priming sample).
int32_t dynres_govern(const DynresSample& sample, const DynresGovernInputs& in);
// Start-up once the renderer exists, and after a live scale change: the
// range and the governors from the host's settings.
void dynres_start();
struct DynresSettings;
void dynres_start_with(const DynresSettings& settings);
