// The host side of dynamic resolution (main thread): set-up of the range and
// the governors, the step to a governor's level, and the status reply.
#include <SDL.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "render_gl/dynres/dynres.h"
#include "render_gl/present/timing/present_cadence.h"

namespace {

DynresHost host;

// Appends printf output to buf at *len, never past size - 1.
void put(char* buf, int32_t size, int32_t* len, const char* fmt, ...) {
    // Needs *len below size on entry and keeps it so. Once the buffer is full, later calls return
    // at once.
    if (*len >= size - 1) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + *len, static_cast<size_t>(size - *len), fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, not what it wrote. With size 100, *len 90 and a
    // 30-character piece, the sum of 120 is cut to 99, the place of the terminator.
    if (n > 0) *len = std::min(*len + n, size - 1);
}

// The levels from the floor to the ceiling still blocked for a step up, as
// "level":seconds entries.
template <typename G, typename F>
void up_blocked_object(const G& gov, F blocked, double now, char out[256]) {
    int32_t len = 0;
    out[0] = 0;
    if (host.active == 0) return;
    // Stopping at 232 leaves room for one more whole entry, so the list is not cut in the middle
    // of one.
    for (int32_t l = gov.floor; l <= gov.ceiling && len < 232; ++l) {
        const double s = blocked(&gov, l, now);
        if (s > 0) put(out, 256, &len, "%s\"%d\":%.1f", len == 0 ? "" : ",", l, s);
    }
}

}  // namespace

DynresHost& dynres_host() { return host; }

double dynres_now() { return static_cast<double>(pace_counter()) / static_cast<double>(pace_frequency()); }

void setup_dynamic_resolution(const DynresSettings& s) {
    // The handle is kept aside because the assignment below clears the whole struct and would lose
    // the open file.
    std::FILE* trace = host.trace;
    host = DynresHost{};
    host.hold = "";
    host.requested = s.requested;
    host.reference_lines = s.reference_lines > 0 ? s.reference_lines : 240;
    // A trace left open is reused unless another path is named.
    const char* trace_path = std::getenv("PSX_DYNRES_TRACE");
    if (trace != nullptr && trace_path != nullptr && trace_path[0] != 0) {
        std::fclose(trace);
        trace = nullptr;
    }
    // Both governors get a valid 1..1 range first, so the early returns below still leave them
    // initialised for the status reply.
    load_governor_init(&host.load, nullptr, 1, 1, 1);
    cost_governor_init(&host.cost, nullptr, 1, 1, 1);
    if (s.gl_active == 0) {
        host.trace = trace;
        return;
    }
    const int32_t ceiling = gl_dynres_ceiling();
    // The GL side reports 0 when it is off and 1 when there is nothing above native. Neither
    // leaves room for a step.
    if (ceiling <= 1) {
        if (s.requested != 0)
            std::printf("kestrelix: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution "
                        "window, or dual raster)\n");
        host.trace = trace;
        return;
    }
    const int32_t ref = host.reference_lines;
    int32_t code = s.floor_setting;
    // A floor of -1 follows the resolution in force. If that is native (0) or -2, the floor
    // becomes display-sized, which makes the display height below matter.
    if (code == -1) {
        code = s.resolution_code;
        if (code == -2 || code == 0) code = -1;
    }
    int32_t display = s.display_px;
    // The line cap is folded into the height here, which is why the scale computation is called
    // with a cap of 0.
    if (s.display_line_cap > 0 && display > s.display_line_cap) display = s.display_line_cap;
    // The floor is computed without supersampling and off the direct path, then held to the
    // ceiling. A floor of 720 lines at reference 240 gives 3, or 2 if the ceiling is 2.
    const int32_t floor_level =
        std::clamp(internal_scale_for_resolution(code, ref, display, 32, 1000, 0, 1, 0), 1, ceiling);
    LoadGovernorConfig lc;
    CostGovernorConfig cc;
    load_governor_defaults(&lc);
    cost_governor_defaults(&cc);
    // Both governors start at the ceiling, so play begins at full scale and only measured load
    // brings it down.
    load_governor_init(&host.load, &lc, floor_level, ceiling, ceiling);
    cost_governor_init(&host.cost, &cc, floor_level, ceiling, ceiling);
    // With the floor at the ceiling no step is possible, so the feature stays inert unless a level
    // is forced below.
    host.active = floor_level < ceiling ? 1 : 0;
    if (const char* force = std::getenv("PSX_DYNRES_FORCE")) {
        char* end = nullptr;
        const long n = std::strtol(force, &end, 10);
        // The whole string must be a number above 0, so "4x" is ignored. Larger values are cut to
        // 32 before the narrowing to 32 bits.
        if (end != force && *end == 0 && n > 0) {
            host.active = 1;
            // Both governors share one range, so forcing them to the same number gives the same
            // clamped level, and either can supply the one to apply.
            const int32_t l = pace_load_governor_force(&host.load, static_cast<int32_t>(std::min(n, 32L)));
            pace_cost_governor_force(&host.cost, static_cast<int32_t>(std::min(n, 32L)));
            gl_dynres_apply_level(l);
        }
    }
    // A failed open leaves the trace null, and the header below is then skipped. A reused trace
    // gets a further header line.
    if (trace_path != nullptr && trace_path[0] != 0) trace = std::fopen(trace_path, "w");
    host.trace = trace;
    if (host.trace != nullptr) {
        std::fputs("t_s,level,load,late,vblank_hz,decision\n", host.trace);
        std::fflush(host.trace);
    }
    host.epoch = dynres_now();
    std::printf("kestrelix: dynamic resolution %s: %dx..%dx (%d..%d lines)\n",
                host.active != 0 ? "on" : "inert (floor = ceiling)", floor_level, ceiling, floor_level * ref,
                ceiling * ref);
}

void pace_dynres_step(int32_t level) {
    DynresSnapshot snap{};
    // The snapshot comes before the step because it supplies the level being left and the ceiling
    // for the record.
    gl_dynres_snapshot(&snap);
    if (level == snap.level) return;
    const uint64_t t0 = SDL_GetPerformanceCounter();
    // A failed step leaves the record and the governor's learnt cost untouched. When the level is
    // only queued, the time measured is that of queueing it.
    if (gl_dynres_apply_level(level) == 0) return;
    const uint64_t ticks = SDL_GetPerformanceCounter() - t0;
    const double seconds = static_cast<double>(ticks) / static_cast<double>(SDL_GetPerformanceFrequency());
    load_governor_step_cost(&host.load, seconds);
    // Ticks add up over steps, whereas the fields after it describe the latest step only.
    host.step_ticks += ticks;
    host.step_from = snap.level;
    // Clamped the same way as in gl_dynres_apply_level, so the record shows the level asked of the
    // surfaces and not a raw out-of-range one.
    host.step_to = std::clamp(level, 1, std::max(snap.ceiling, 1));
    host.step_ms = seconds * 1000.0;
    host.step_logged = 1;
}

int32_t dynres_force(int32_t level) {
    if (host.active == 0) return -1;
    // Both governors are forced whatever the mode, so they stay at the same level if cost_mode
    // changes. The mode only picks whose answer is applied.
    const int32_t l = pace_load_governor_force(&host.load, level);
    const int32_t c = pace_cost_governor_force(&host.cost, level);
    pace_dynres_step(host.cost_mode != 0 ? c : l);
    DynresSnapshot s{};
    // The level is read back instead of returning the governor's, since a step can be refused.
    gl_dynres_snapshot(&s);
    return s.level;
}

int32_t format_dynres_status_json(char* buf, int32_t size) {
    // Past this check the buffer holds a terminated string whatever happens. A reply too long for
    // it is cut, and the returned length is then size - 1.
    if (buf == nullptr || size <= 0) return 0;
    buf[0] = 0;
    int32_t len = 0;
    DynresSnapshot s{};
    gl_dynres_snapshot(&s);
    const double now = dynres_now();
    char blocked[256];
    const int32_t ref = host.reference_lines > 0 ? host.reference_lines : 240;
    const auto reason = [](const char* r) { return r != nullptr ? r : ""; };
    const char* hold = host.hold != nullptr ? host.hold : "";
    // The two modes report different fields. Within each, the first piece ends in a comma, so the
    // second must follow it directly.
    if (host.cost_mode == 0) {
        const LoadGovernor& g = host.load;
        up_blocked_object(g, load_governor_up_blocked, now, blocked);
        // Deadlines are shown as seconds left and never below 0; an unused one lies far in the
        // past and so reads as 0.
        put(buf, size, &len,
            "\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,\"internal_lines\":%d,"
            "\"forced\":%d,\"load\":%.3f,\"late\":%d,\"vblank_hz\":%.2f,\"scaled_share\":%.3f,\"hold\":\"%s\","
            "\"hold_s\":%.2f,\"last_reason\":\"%s\",",
            host.active, host.requested, s.ceiling, host.active != 0 ? g.floor : 0, s.level, s.level * ref, g.forced,
            g.load, g.last_late, g.fps, g.f, hold, std::max(0.0, g.hold_until - now), reason(g.last_reason));
        // The arguments must keep the order and width of the format; the 64-bit counters rely on
        // PRIu64.
        put(buf, size, &len,
            "\"downs\":%" PRIu64 ",\"ups\":%" PRIu64 ",\"undos\":%" PRIu64 ",\"relapses\":%" PRIu64
            ",\"windows\":%" PRIu64 ",\"held_windows\":%" PRIu64 ",\"steps\":%" PRIu64 ",\"deferred\":%" PRIu64
            ",\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.3f,\"last_interval_ms\":%.3f,\"last_prep_ms\":%.3f,"
            "\"last_seed_ms\":%.3f,\"last_rects_ms\":%.3f,\"last_wide_ms\":%.3f,\"hr_reallocs\":%" PRIu64
            ",\"wide_reallocs\":%" PRIu64 ",\"step_cost_ms\":%.3f,\"down_blocked_s\":%.1f,\"up_blocked\":{%s}",
            g.downs, g.ups, g.undos, g.relapses, g.windows, g.held_windows, s.steps, s.deferred, s.last_from,
            s.last_to, s.last_ms, host.step_interval_ms, s.prep_ms, s.seed_ms, s.rects_ms, s.wide_ms, s.hr_reallocs,
            s.wide_reallocs, g.step_cost_s * 1000.0, std::max(0.0, g.down_block_until - now), blocked);
        return len;
    }
    const CostGovernor& g = host.cost;
    up_blocked_object(g, cost_governor_up_blocked, now, blocked);
    uint64_t rc[6] = {};
    // Only slots 0, 4 and 5 are used below: frames measured, GPU-timed frames and frames whose
    // timing broke.
    gl_render_cost_counters(rc);
    // The budget shown is 1 minus the margin, the same threshold cost_evaluate compares the share
    // with.
    put(buf, size, &len,
        "\"mode\":\"render_thread\",\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,"
        "\"internal_lines\":%d,\"forced\":%d,\"load\":%.3f,\"budget\":%.3f,\"bp_share\":%.3f,\"guest_hz\":%.2f,"
        "\"cpu_ms\":%.3f,\"gpu_ms\":%.3f,\"guest_bound\":%d,\"over\":%d,\"scaled_share\":%.3f,\"hold\":\"%s\","
        "\"hold_s\":%.2f,\"last_reason\":\"%s\",",
        host.active, host.requested, s.ceiling, host.active != 0 ? g.floor : 0, s.level, s.level * ref, g.forced,
        g.share, 1.0 - g.cfg.budget_margin, g.wait_share, g.fps, host.cpu_ms, host.gpu_ms, g.guest_bound, g.over, g.f,
        hold, std::max(0.0, g.hold_until - now), reason(g.last_reason));
    put(buf, size, &len,
        "\"downs\":%" PRIu64 ",\"ups\":%" PRIu64 ",\"undos\":%" PRIu64 ",\"relapses\":%" PRIu64 ",\"windows\":%" PRIu64
        ",\"held_windows\":%" PRIu64 ",\"guest_bound_windows\":%" PRIu64 ",\"thin_windows\":%" PRIu64
        ",\"steps\":%" PRIu64 ",\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.3f,\"frames_measured\":%" PRIu64
        ",\"gpu_frames\":%" PRIu64 ",\"frames_dropped\":%" PRIu64
        ",\"down_blocked_s\":%.1f,\"up_blocked\":{%s},\"fast_downs\":%" PRIu64 ",\"descent_armed\":%d",
        g.downs, g.ups, g.undos, g.relapses, g.windows, g.held_windows, g.guest_bound_windows, g.thin_windows, s.steps,
        s.last_from, s.last_to, s.last_ms, rc[0], rc[4], rc[5], std::max(0.0, g.down_block_until - now), blocked,
        g.fast_downs, g.descent_armed);
    return len;
}
