#include "host/frame/dynres_feed.h"

#include <SDL.h>

#include <cstring>

#include "core/run/game_entry.h"
#include "gpu/mdec/mdec.h"
#include "gpu/neighbours.h"
#include "host/frame/frame_pacer.h"
#include "host/controls/host_events.h"
#include "host/controls/menu_loops.h"
#include "host/neighbours.h"
#include "render_gl/present/present.h"
#include "render_gl/present/timing/present_cadence.h"

namespace {

double seconds(uint64_t ticks, uint64_t frequency) {
    return frequency != 0 ? static_cast<double>(ticks) / static_cast<double>(frequency) : 0;
}
uint64_t delta(uint64_t now, uint64_t before) { return now >= before ? now - before : 0; }

DynresFeed session_feed;
DynresSample last_sample;
uint64_t host_wait_total = 0;

}  // namespace

DynresSample DynresFeed::step(const DynresFeedInputs& in) {
    DynresSample s;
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
    if (render_pass <= 0 && dt > in.swap_idle_factor * in.period_s) swap = 0;
    const double sleep = seconds(delta(in.cost.sleep_ticks, prev_cost_.sleep_ticks), f);
    const double wait = seconds(delta(in.host_wait_ticks, prev_wait_), f);
    prev_now_ = in.now;
    prev_cost_ = in.cost;
    prev_wait_ = in.host_wait_ticks;

    s.valid = true;
    s.period_s = in.period_s;
    s.dt_s = dt;
    s.busy_s = dt - wait - sleep - swap - render_pass - extra_present - in.wait_carry_s;

    if (!in.entry_reached) {
        s.reason = "boot";
        s.hold = true;
    } else if (!entry_seen_) {
        entry_seen_ = true;
        s.reason = "game entry";
        s.settle_s = 5.0;
    }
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
    s.game_entry_cap = !s.hold && s.settle_s > 0 && s.reason != nullptr && std::strcmp(s.reason, "game entry") == 0;
    if (in.pending_settle_s > 0) {
        if (in.pending_settle_s > s.settle_s) {
            s.settle_s = in.pending_settle_s;
            s.game_entry_cap = !s.hold;
        }
        s.reason = "savestate load";
    }
    return s;
}

void dynres_add_host_wait(uint64_t ticks) { host_wait_total += ticks; }
const DynresSample& dynres_last_sample() { return last_sample; }

void dynres_feed_frame() {
    DynresFeedInputs in;
    in.now = pace_counter();
    in.frequency = pace_frequency();
    // The present path keeps no cost counters yet: its sleeps, passes and
    // swaps count as the emulator's own work until it does.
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
}
