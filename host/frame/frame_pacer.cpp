/*
 * Holds frames to a cadence by sleeping until a stored deadline and then moving that deadline on
 * by one period. pacer_wait_enabled tells a caller whether to wait at all. Beside that, elapsed
 * ticks are added to accumulators through timing scopes, and a stamp marks the end of host work
 * while diagnostics are on.
 */
#include "host/frame/frame_pacer.h"

#include "core/time/vblank.h"
#include "host/neighbours.h"
#include "render_gl/present/present.h"
#include "render_gl/present/timing/present_cadence.h"

FramePacer session_pacer;
bool perf_diagnostics_on = false;
uint64_t pacer_wait_ticks_total = 0;
uint64_t frame_pacer_total_ticks = 0;
uint64_t host_work_end_stamp = 0;

void pacer_wait(FramePacer& pacer, double period_ms) {
    const uint64_t freq = pace_frequency();
    const auto period = static_cast<uint64_t>(static_cast<double>(freq) * period_ms / 1000.0);
    const uint64_t now = pace_counter();
    const uint64_t deadline = pacer.deadline;
    uint64_t base = now;
    if (deadline != 0 && now < deadline + 12 * period) {
        // A late frame keeps the deadline as its base: the frames after it
        // run back to back until the cadence has caught up.
        if (now < deadline) pace_sleep_chunked(deadline, freq, period);
        base = deadline;
    }
    // While base is the old deadline, oversleep stays out of the cadence: deadline 1000 with
    // period 200 gives 1200, even if the sleep ended at 1010.
    pacer.deadline = base + period;
}

int pacer_wait_enabled() {
    const PresentPathState& p = present_path;
    if (p.frame_interpolation && p.gl_present_active && gl_interp_eligible()) return 0;
    return p.pacer_period_ms > 0 ? 1 : 0;
}

void apply_guest_video_pacing() { pacing_guest_standard(video_standard_changes(), video_is_pal() != 0); }

void timing_scope_close(TimingScope& scope) {
    if (scope.start == 0 || scope.accumulator == nullptr) return;
    const uint64_t now = pace_counter();
    if (now >= scope.start) *scope.accumulator += now - scope.start;
}

void host_work_mark_end() {
    if (perf_diagnostics_on) host_work_end_stamp = pace_counter();
}
