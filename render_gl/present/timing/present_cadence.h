// Present cadence: the guest frame period, the wall-clock pacer period, the
// panel's refresh, the swap-interval decision, the cadence line, the chunked
// pacing sleep and the fast-forward factor. Main thread only; the state lives
// in `present_path` (render_gl/present.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/time/vblank.h"

// The console's own frame: 263 (NTSC) or 314 (PAL) lines of the video clock,
// about 59.82 and 49.75 frames a second. Pacing at that rate keeps the
// guest's sound output in step with the host's audio clock; pacing NTSC at
// 59.94 and PAL at 50 frames would run the guest 0.2 % and 0.5 % fast, the
// latter at the edge of the resampler's rate correction.
inline constexpr double kNtscFramePeriodMs = kNtscFrameCycles * 1000.0 / 33868800.0;
inline constexpr double kPalFramePeriodMs = kPalFrameCycles * 1000.0 / 33868800.0;

// The clock the pacer reads and sleeps on. Tests inject their own; null
// restores SDL's performance counter and nanosleep.
struct PaceClock {
    uint64_t (*counter)();
    uint64_t (*frequency)();
    void (*sleep_us)(uint64_t us);
};
void pace_set_clock(const PaceClock* clock);
uint64_t pace_counter();
uint64_t pace_frequency();

void pace_sleep_us(uint64_t us);
void pace_sleep_ms(uint64_t ms);
uint64_t pace_monotonic_ms();
// Waits on the counter until `deadline`, at most `max_wait` ticks per call;
// the last 200 µs are spun. Returns the ticks waited.
uint64_t pace_sleep_chunked(uint64_t deadline, uint64_t frequency, uint64_t max_wait);

// The guest's video standard: `changes` is the standard's change counter.
void pacing_guest_standard(uint32_t changes, bool pal);
// Set once a mod chose its own VBlank pacing: the standard no longer moves
// the periods.
extern bool native_pacing_selected;

// Arms (or disarms) temporal blending from the frame-interpolation settings
// in force, the display's refresh and the guest's frame rate.
void rearm_temporal_blending();

// Takes the window display's refresh (at most once a second unless forced).
void sync_to_host_refresh(int log_always, int force);
// The part after the display query: a refresh (Hz, 0 unknown), the highest
// refresh at the mode's size, on a display.
void pacing_take_host_refresh(uint32_t display, double refresh, double max_refresh, int log_always);
double host_refresh_max_hz();

int host_vsync_untrusted();
void host_vsync_untrusted_reset();  // forget the cached answer
int gl_vsync_decision();
void gl_apply_swap_interval();
bool vsync_owns_clock();
// The line configure_present_cadence prints.
std::string present_cadence_line();
void configure_present_cadence();

// The fast-forward factor (-1 unlimited) from PSX_FAST_FORWARD_SPEED or the
// speed setting.
double fast_forward_speed();
double& fast_forward_speed_setting();

// The pacing fields of the debug server's "display_timing" reply (pairs
// without braces); the length written.
int format_pacing_status_json(char* buf, size_t size);

// 60 FPS smoothing of software-presented pictures, for guests that draw at
// 30 FPS inside a 60 Hz signal: a new picture that follows a repeated one is
// shown as the even mix of both. `smoothing_enabled` is the switch
// (PSX_SMOOTH_60FPS); `enable` says whether this frame may blend.
extern bool smoothing_enabled;
void present_smoothing_60fps(uint32_t* pixels, int width, int height, bool enable);
// Forgets the kept frame (a state load: the next picture is not a repeat).
void present_smoothing_reset();
