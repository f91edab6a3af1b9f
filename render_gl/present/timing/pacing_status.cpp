// The pacing fields of the debug server's "display_timing" reply.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "core/time/vblank.h"
#include "render_gl/neighbours.h"
#include "render_gl/present/present.h"
#include "render_gl/present/timing/present_cadence.h"
#include "render_gl/thread/gl_present_slots.h"

// Returns the length of the text in buf without its terminator. Invalid arguments or a formatting
// error give 0.
int format_pacing_status_json(char* buf, size_t size) {
    if (buf == nullptr || size == 0) return 0;
    char swaps[2048];
    // Terminated up front, so the string is valid even if nothing gets written into it.
    swaps[0] = 0;
    present_timing_json(swaps, sizeof swaps);
    // guest_hz is the nominal rate of the standard, while pacer_hz is derived from the period in
    // force, so the two need not agree. A pacer period of 0 reads as 0 Hz.
    const bool pal = video_is_pal() != 0;
    const PresentPathState& p = present_path;
    // This build's sound processor keeps no high-quality statistics: its
    // fields read as off.
    const int n = std::snprintf(
        buf, size,
        "\"pal\":%d,\"guest_hz\":%.6f,\"pacer_hz\":%.6f,\"host_hz\":%.3f,\"vsync_requested\":%d,\"swap_requested\":%d,"
        "\"vsync_owns_clock\":%d,\"fast_forward\":%d,\"spu_hq_enabled\":%d,\"spu_hq_proven\":%d,\"spu_hq_reverts\":%" PRIu64
        ",\"spu_hq_correlation\":%.6f,\"spu_hq_level_ratio\":%.6f,\"spu_hq_gain\":%.6f,\"fast_forward_target\":%.1f,"
        "\"fast_forward_toggle_mode\":%d,\"swaps\":{%s}",
        pal ? 1 : 0, pal ? 50.0 : 59.94, p.pacer_period_ms > 0 ? 1000.0 / p.pacer_period_ms : 0.0, p.host_refresh_hz,
        p.vsync_mode, gl_vsync_decision(), vsync_owns_clock() ? 1 : 0, host_fast_forward_active(), 0, 0, uint64_t{0},
        0.0, 0.0, 0.0, fast_forward_speed(), host_fast_forward_toggle_mode(), swaps);
    // snprintf returns the length it wanted, not what fitted: with size 100 and n 700 the reply is
    // cut and 99 is returned.
    return n < 0 ? 0 : (static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1));
}
