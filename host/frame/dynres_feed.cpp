/*
 * Measures once per frame how much of the time the machine was really working and lets a governor
 * choose the internal resolution level from it. dynres_feed_frame gathers clocks, running counters
 * and session conditions, DynresFeed::step turns them into a sample of the interval since the last
 * call, and dynres_govern hands that sample to one of two governors: the load governor when OpenGL
 * runs without its own thread, the cost governor when the render thread runs. Since the counters
 * are running totals, the previous values kept in the feed and in gs are what gives each sample
 * its meaning. dynres_start has to run after the window and its presenter are set up, as it reads
 * both.
 */
#include "host/frame/dynres_feed.h"

#include <SDL.h>

#include <cstring>

#include "core/run/game_entry.h"
#include "framegen/control/fg_control.h"
#include "gpu/mdec/mdec.h"
#include "gpu/neighbours.h"
#include "host/frame/frame_pacer.h"
#include "host/controls/host_events.h"
#include "host/controls/menu_loops.h"
#include "host/frame/enhancements.h"
#include "host/neighbours.h"
#include "render_gl/dynres/dynres.h"
#include "render_gl/thread/render_executor.h"
#include "render_gl/thread/render_thread.h"
#include "render_gl/present/present.h"
#include "render_gl/present/timing/present_cadence.h"

namespace {

double seconds(uint64_t ticks, uint64_t frequency) {
    return frequency != 0 ? static_cast<double>(ticks) / static_cast<double>(frequency) : 0;
}
// A counter that was restarted gives 0 here instead of the huge number an unsigned subtraction
// would.
uint64_t delta(uint64_t now, uint64_t before) { return now >= before ? now - before : 0; }

DynresFeed session_feed;
DynresSample last_sample;
uint64_t host_wait_total = 0;

// What the governors' feed keeps between VBlanks.
struct GovernState {
    bool render_thread = false;
    // Baselines of the render thread's running totals, in the order dynres_govern reads them:
    // frames, cost in ns, CPU ns, GPU ns, frames with a GPU time.
    uint64_t counters[6] = {};
    uint64_t waits_ns = 0;
    // The window counts last seen. A governor whose count differs has finished a window, and that
    // is when a trace line is written.
    uint64_t load_windows = 0, cost_windows = 0;
    bool cost_header = false;
    // Sums since the last finished cost window, turned into averages and cleared when the next one
    // ends.
    double cpu_ms = 0, gpu_ms = 0;
    uint64_t frames = 0, gpu_frames = 0;
    double label_until = 0;
    uint64_t frames_last = 0;  // the last cost sample: frames and their cost
    double cost_last_s = 0;
} gs;

bool reason_is(const char* r, const char* what) { return r != nullptr && std::strcmp(r, what) == 0; }

// The label the status reports show: the reason of the latest settle, kept
// while the governor holds, then cleared.
void set_label(DynresHost& h, const char* reason, double now, double hold_until) {
    if (reason != nullptr) {
        h.hold = reason;
        gs.label_until = hold_until;
    } else if (now >= gs.label_until) {
        h.hold = "";
    }
}

}  // namespace

DynresSample DynresFeed::step(const DynresFeedInputs& in) {
    DynresSample s;
    // A previous time of 0 marks the first call: there is no interval to measure yet, so the
    // baselines are stored and nothing else is filled in.
    if (prev_now_ == 0) {
        prev_now_ = in.now;
        prev_cost_ = in.cost;
        prev_wait_ = in.host_wait_ticks;
        return s;
    }
    const uint64_t f = in.frequency;
    const double dt = seconds(delta(in.now, prev_now_), f);
    const double render_pass = seconds(delta(in.cost.render_pass_ticks, prev_cost_.render_pass_ticks), f);
    const uint64_t presents = delta(in.cost.presents, prev_cost_.presents);
    const double draw = seconds(delta(in.cost.present_draw_ticks, prev_cost_.present_draw_ticks), f);
    // Presents beyond the first in one interval (frame generation, repeats)
    // are not the guest's work.
    const double extra_present = presents >= 2 ? draw * static_cast<double>(presents - 1) / presents : 0;
    double swap = seconds(delta(in.cost.swap_ticks, prev_cost_.swap_ticks), f);
    // When no render pass time was recorded and the interval ran well past its period, the swap is
    // not taken off, so its time stays in the busy time.
    if (render_pass <= 0 && dt > in.swap_idle_factor * in.period_s) swap = 0;
    const double sleep = seconds(delta(in.cost.sleep_ticks, prev_cost_.sleep_ticks), f);
    const double wait = seconds(delta(in.host_wait_ticks, prev_wait_), f);
    prev_now_ = in.now;
    prev_cost_ = in.cost;
    prev_wait_ = in.host_wait_ticks;

    s.valid = true;
    s.period_s = in.period_s;
    s.dt_s = dt;
    // What remains once waiting and extra work are taken off: an interval of 20 ms with 4 ms of
    // host wait, 3 of sleep, 1 of swap and 2 of extra presents leaves 10 ms busy.
    s.busy_s = dt - wait - sleep - swap - render_pass - extra_present - in.wait_carry_s;

    if (!in.entry_reached) {
        s.reason = "boot";
        s.hold = true;
    } else if (!entry_seen_) {
        // Happens once in the life of the feed: the first sample after the game's entry asks for 5
        // s to settle.
        entry_seen_ = true;
        s.reason = "game entry";
        s.settle_s = 5.0;
    }
    // Asks for a hold and one more second of settling. As this repeats on each frame the condition
    // lasts, the second counts from its last frame. When several conditions apply, the last one
    // tested gives the reason.
    const auto hold_for = [&](const char* reason) {
        s.reason = reason;
        s.settle_s = 1.0;
        s.hold = true;
    };
    if (in.fast_forward) hold_for("fast-forward");
    if (in.fmv_or_no_display) hold_for("FMV or no display");
    if (in.overlay_compile) hold_for("overlay compile");
    if (in.resimulating) hold_for("resim");
    if (in.has_window && (in.window_w != last_w_ || in.window_h != last_h_)) {
        // The first size is only recorded.
        if (last_w_ != 0 || last_h_ != 0) {
            s.reason = "window resize";
            s.settle_s = 1.0;
        }
        last_w_ = in.window_w;
        last_h_ = in.window_h;
    }
    // Tested after the holds and the resize because those can replace the reason: the cap applies
    // only if the game entry is still what the sample reports.
    s.game_entry_cap = !s.hold && s.settle_s > 0 && s.reason != nullptr && std::strcmp(s.reason, "game entry") == 0;
    if (in.pending_settle_s > 0) {
        // The longer settle wins: 1 s from a resize and 3 s pending give 3 s. The reason becomes
        // the load in either case.
        if (in.pending_settle_s > s.settle_s) {
            s.settle_s = in.pending_settle_s;
            s.game_entry_cap = !s.hold;
        }
        s.reason = "savestate load";
    }
    return s;
}

// A running total; step takes the difference between two frames, so nobody has to clear it.
void dynres_add_host_wait(uint64_t ticks) { host_wait_total += ticks; }
const DynresSample& dynres_last_sample() { return last_sample; }

void dynres_feed_frame() {
    DynresFeedInputs in;
    in.now = pace_counter();
    in.frequency = pace_frequency();
    uint64_t cost[6];
    present_cost_counters(cost);
    // Filled by position: the order of present_cost_counters and that of the fields must stay the
    // same.
    in.cost = {cost[0], cost[1], cost[2], cost[3], cost[4], cost[5]};
    in.host_wait_ticks = host_wait_total;
    in.period_s = present_path.pacer_period_ms / 1000.0;
    in.entry_reached = dispatch_game_entry_reached() != 0;
    in.fast_forward = host_controls.fast_forward_active != 0;
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    in.fmv_or_no_display = g.is_24bit != 0 || g.disabled != 0 || mdec_active_recently(2);
    in.resimulating = netplay_resimulating();
    if (present_path.window != nullptr) {
        in.has_window = true;
        SDL_GetWindowSize(present_path.window, &in.window_w, &in.window_h);
    }
    in.pending_settle_s = dynres_take_settle();
    last_sample = session_feed.step(in);
    // The sample is taken before this test, so the baselines stay fresh while dynamic resolution
    // is off. Otherwise the first sample after turning it on would span the whole time it was off.
    if (dynres_host().active == 0) return;
    DynresGovernInputs gi;
    gi.now_s = static_cast<double>(in.now) / static_cast<double>(in.frequency);
    gi.render_thread = gl_render_thread_running_flag() != 0;
    if (gi.render_thread) {
        gl_render_cost_counters(gi.counters);
        RenderThreadStats st{};
        render_thread_stats(&st);
        gi.frame_wait_ns = st.frame_wait_ns;
        gi.space_wait_ns = st.space_wait_ns;
    }
    dynres_govern(last_sample, gi);
}

// Runs the governor that fits the current threading, applies the level it chose and returns it. A
// sample that is not valid returns 0 and changes nothing.
int32_t dynres_govern(const DynresSample& sample, const DynresGovernInputs& in) {
    DynresHost& h = dynres_host();
    if (!sample.valid) return 0;
    const double now = in.now_s;
    const char* reason = sample.reason;
    double settle = sample.settle_s;
    // A step announced since the last sample: its line in the trace.
    if (h.step_logged != 0) {
        // Cleared so that a step is reported once. The interval noted is that of the first sample
        // after the step.
        h.step_logged = 0;
        h.step_interval_ms = sample.dt_s * 1000.0;
        if (h.trace != nullptr) {
            std::fprintf(h.trace, "%.3f,%d,,,,step %d->%d %.2f ms interval %.2f ms\n", now - h.epoch, h.step_to,
                         h.step_from, h.step_to, h.step_ms, h.step_interval_ms);
            std::fflush(h.trace);
        }
    }
    const uint64_t waits = in.frame_wait_ns + in.space_wait_ns;
    // The threading changed. The governor taking over is set up again from the level in force, so
    // the scale carries on from there, and a forced level is put back after the init. As gs starts
    // with the flag false, a session that already has a render thread passes through here on its
    // first sample.
    if (in.render_thread != gs.render_thread) {
        gs.render_thread = in.render_thread;
        h.cost_mode = in.render_thread ? 1 : 0;
        DynresSnapshot snap{};
        gl_dynres_snapshot(&snap);
        if (in.render_thread) {
            const int32_t forced = h.cost.forced;
            const CostGovernorConfig cfg = h.cost.cfg;  // init clears the governor first
            cost_governor_init(&h.cost, &cfg, h.cost.floor, h.cost.ceiling, snap.level);
            if (forced > 0) pace_cost_governor_force(&h.cost, forced);
            // Without new baselines the first differences would include all work counted before
            // the switch.
            std::memcpy(gs.counters, in.counters, sizeof gs.counters);
            gs.waits_ns = waits;
            // A reason that came with the sample is kept in preference to this one.
            if (reason == nullptr) reason = "render thread started";
        } else {
            const int32_t forced = h.load.forced;
            const LoadGovernorConfig cfg = h.load.cfg;
            load_governor_init(&h.load, &cfg, h.load.floor, h.load.ceiling, snap.level);
            if (forced > 0) pace_load_governor_force(&h.load, forced);
            if (reason == nullptr) reason = "render thread stopped";
        }
        settle = std::max(settle, 1.0);
    }
    int32_t level;
    if (!in.render_thread) {
        LoadGovernor& g = h.load;
        if (settle > 0) load_governor_hold(&g, now, settle);
        set_label(h, reason, now, g.hold_until);
        const LoadSample ls{sample.period_s, sample.dt_s, sample.busy_s, sample.hold ? 1 : 0};
        level = load_governor_update(&g, &ls, now);
        if (g.windows != gs.load_windows) {
            gs.load_windows = g.windows;
            if (h.trace != nullptr) {
                // The reason is printed only if last_reason_at holds exactly this call's now, so
                // an older decision is not repeated on later lines.
                std::fprintf(h.trace, "%.3f,%d,%.3f,%d,%.2f,%s\n", now - h.epoch, level, g.load, g.last_late, g.fps,
                             g.last_reason_at == now ? g.last_reason : "");
                std::fflush(h.trace);
            }
        }
    } else {
        CostGovernor& g = h.cost;
        // Shortens the 5 s asked for at the game entry to 0.5 s; the load governor above gets the
        // full time.
        if (sample.game_entry_cap) settle = std::min(settle, 0.5);
        if (reason_is(reason, "savestate load") || reason_is(reason, "game entry") || reason_is(reason, "window resize"))
            cost_governor_arm_descent(&g);
        if (settle > 0) cost_governor_hold(&g, now, settle);
        set_label(h, reason, now, g.hold_until);
        // The differences must all be read before the baselines are overwritten below, since this
        // looks at gs.counters at each call.
        const auto d = [&](int i) { return in.counters[i] >= gs.counters[i] ? in.counters[i] - gs.counters[i] : 0; };
        const uint64_t frames = d(0), cpu_ns = d(2), gpu_ns = d(3), gpu_frames = d(4);
        const double cost_s = static_cast<double>(d(1)) * 1e-9;
        const double wait_s = static_cast<double>(waits >= gs.waits_ns ? waits - gs.waits_ns : 0) * 1e-9;
        std::memcpy(gs.counters, in.counters, sizeof gs.counters);
        gs.waits_ns = waits;
        gs.cpu_ms += static_cast<double>(cpu_ns) * 1e-6;
        gs.gpu_ms += static_cast<double>(gpu_ns) * 1e-6;
        gs.frames += frames;
        gs.gpu_frames += gpu_frames;
        gs.frames_last = frames;
        gs.cost_last_s = cost_s;
        const CostSample cs{sample.period_s, sample.dt_s, static_cast<int32_t>(frames), cost_s, wait_s,
                            sample.hold ? 1 : 0, 0};
        level = render_cost_governor_update(&g, &cs, now);
        if (g.windows != gs.cost_windows) {
            gs.cost_windows = g.windows;
            // Averages over the finished window: 24 ms of CPU time in 8 frames gives 3 ms. The GPU
            // time is divided by its own frame count, and a window without frames gives 0.
            h.cpu_ms = gs.frames != 0 ? gs.cpu_ms / static_cast<double>(gs.frames) : 0;
            h.gpu_ms = gs.gpu_frames != 0 ? gs.gpu_ms / static_cast<double>(gs.gpu_frames) : 0;
            gs.cpu_ms = gs.gpu_ms = 0;
            gs.frames = gs.gpu_frames = 0;
            if (h.trace != nullptr) {
                if (!gs.cost_header) {
                    // Written before the first cost line, since its columns differ from the load
                    // governor's; dynres_start_with clears the flag again.
                    std::fputs("# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n",
                               h.trace);
                    gs.cost_header = true;
                }
                std::fprintf(h.trace, "%.3f,%d,%.3f,%.3f,%.2f,%.2f,%.2f,%d,%s\n", now - h.epoch, level, g.share,
                             g.wait_share, g.fps, h.cpu_ms, h.gpu_ms, g.guest_bound,
                             g.last_reason_at == now ? g.last_reason : "");
                std::fflush(h.trace);
            }
        }
    }
    // Frame generation holds off new plans while the scale steps down or a
    // frame of the render thread costs more than its period.
    DynresSnapshot now_level{};
    gl_dynres_snapshot(&now_level);
    // Compared before pace_dynres_step below applies the new level: afterwards a step down could
    // no longer be told from the snapshot.
    if (level < now_level.level) framegen_hold(0, 0.25);
    // 40 ms for 2 frames is 20 ms each, which is over a period of 16.7 ms and causes a hold. The
    // test for frames comes first to avoid dividing by 0.
    if (in.render_thread && sample.period_s > 0 && gs.frames_last > 0 &&
        gs.cost_last_s / static_cast<double>(gs.frames_last) > sample.period_s)
        framegen_hold(1, 0.1);
    pace_dynres_step(level);
    return level;
}

void dynres_start_with(const DynresSettings& s) {
    set_dynamic_resolution(s.requested);
    setup_dynamic_resolution(s);
    // Forgets baselines, sums and label, so the next sample with a render thread sets up the cost
    // governor afresh. session_feed is left alone and its intervals run on.
    gs = GovernState{};
}

void dynres_start() {
    const HostVideoState& v = host_video();
    DynresSettings s{};
    s.requested = v.dynamic ? 1 : 0;
    s.floor_setting = v.dynamic_minimum;
    // An override of 0 means there is none, and the session's own resolution counts.
    s.resolution_code = v.resolution_override != 0 ? v.resolution_override : v.session_resolution;
    s.display_px = display_lines_for_window(present_path.window);
    s.display_line_cap = v.match_display_max_lines;
    s.reference_lines = v.reference_lines;
    s.gl_active = present_path.gl_present_active ? 1 : 0;
    dynres_start_with(s);
}
