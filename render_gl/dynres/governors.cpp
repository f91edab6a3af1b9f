/*
 * Chooses a resolution level from timing samples, through two governors that share their helpers:
 * one follows how busy frames are, the other the render cost and the guest's waits on a full ring.
 * An update passes its sample through common checks and adds it to a window; when the window is
 * long enough, an evaluation turns the sums into ratios and may step. Steps are predicted from
 * pixel area, and the windows after a step either refine that prediction or show that resolution
 * was not the cause. State lives in the governor passed in, which must be initialised first.
 * Callers apply the returned level themselves and must pass `now` from one clock in seconds.
 */
#include "render_gl/dynres/governors.h"

#include <algorithm>
#include <cstring>

namespace {

// Far enough in the past that spacing checks against it pass and a deadline set to it has already
// run out.
constexpr double kNever = -1e9;

// The load at level `to` predicted from `x` measured at level `from`, with
// the share f of it scaling with the pixel area.
double predict(double f, int32_t from, int32_t to, double x) {
    if (from <= 0 || to <= 0) return x;
    const double a = from, b = to;
    // Example: with f 0.8, going from level 4 to 2 leaves a quarter of the pixels, so the factor
    // is 0.25 * 0.8 + 0.2 = 0.4 and a load of 1.0 becomes 0.4.
    return x * ((b * b) / (a * a) * f + (1.0 - f));
}

// An area fraction learnt from a step: how much of the change in the pixel
// area showed up in the measurement.
double learn_area(double f, double rate, int32_t from, int32_t to, double before, double after) {
    // Example: from level 4 to 2 the area changes by -0.75. If the measurement falls from 1.0 to
    // 0.7, the share is 0.3 / 0.75 = 0.4, and at rate 0.3 an f of 0.6 moves to 0.54.
    const double area = (static_cast<double>(to) * to) / (static_cast<double>(from) * from) - 1.0;
    if (area == 0) return f;
    // The clamp keeps one noisy window from teaching a share near zero or above one. `before` must
    // not be 0; the callers ask for more than 0.05.
    const double m = std::clamp((after / before - 1.0) / area, 0.1, 0.95);
    return f + (m - f) * rate;
}

// Reads gov->cfg, so the configuration must be in place first. A floor above the ceiling is
// lowered to it, and the start level is held inside the range.
template <typename G>
void init_levels(G* gov, int32_t floor, int32_t ceiling, int32_t start) {
    floor = std::max(floor, 1);
    ceiling = std::clamp(ceiling, 1, 32);
    gov->floor = std::min(floor, ceiling);
    gov->ceiling = ceiling;
    gov->level = std::clamp(start, gov->floor, gov->ceiling);
    // The arrays are indexed by the level number itself, not by its distance from the floor.
    for (int i = 0; i < kGovernorLevels; ++i) {
        gov->entered_at[i] = kNever;
        gov->up_block_until[i] = 0;
        gov->up_block_s[i] = gov->cfg.up_block_s;
    }
    gov->f = gov->cfg.area_fraction;
    gov->down_block_s = gov->cfg.down_block_s;
    gov->hold_until = kNever;
    gov->last_change = gov->last_down = kNever;
    gov->down_block_until = kNever;
    gov->last_reason = "start";
    gov->last_reason_at = kNever;
}

// Only the pointer is kept, so the reason must outlive the governor; the callers pass string
// literals.
template <typename G>
void set_reason(G* gov, const char* reason, double now) {
    gov->last_reason = reason;
    gov->last_reason_at = now;
}

// Leaving `level` soon after stepping up into it blocks it for a while,
// for twice as long each time.
template <typename G>
void note_relapse(G* gov, double now) {
    const int32_t l = gov->level;
    // Example: with a first block of 20 s, a level left too soon is blocked for 20 s, then 40 s,
    // then 80 s, up to the configured maximum.
    if (now - gov->entered_at[l] < gov->cfg.relapse_window_s) {
        gov->up_block_until[l] = now + gov->up_block_s[l];
        gov->up_block_s[l] = std::min(2 * gov->up_block_s[l], gov->cfg.up_block_max_s);
        gov->relapses++;
    }
    // Clearing the entry time makes one step up count as one relapse at most.
    gov->entered_at[l] = kNever;
}

template <typename G>
void forget_relapses_when_stable(G* gov, double now) {
    const int32_t l = gov->level;
    // A level held long enough gets its first block length back. One that was not entered by a
    // step up passes as well, because its entry time is kNever.
    if (now - gov->entered_at[l] >= gov->cfg.stable_reset_s) {
        gov->up_block_s[l] = gov->cfg.up_block_s;
        gov->entered_at[l] = kNever;
    }
}

// A growing block of steps down: the first block again after a long quiet.
template <typename G>
void block_downs(G* gov, double now, double* last) {
    // Example: a first block of 10 s is followed by 20 s and 40 s, up to the maximum. `last` is
    // the caller's own time of the previous block, which decides whether the quiet was long enough
    // to start over.
    const double d = now - *last > gov->cfg.down_block_reset_s ? gov->cfg.down_block_s : gov->down_block_s;
    gov->down_block_until = now + d;
    gov->down_block_s = std::min(2 * d, gov->cfg.down_block_max_s);
    *last = now;
}

template <typename G>
double up_blocked(const G* gov, int32_t level, double now) {
    // The level comes from outside, so it is checked before it is used as an index.
    if (level < 0 || level > 32) return 0;
    return std::max(0.0, gov->up_block_until[level] - now);
}

// ---- load governor ----

void window_reset(LoadGovernor* g) {
    g->period_sum = g->busy_sum = g->interval_sum = 0;
    g->count = g->late = 0;
    // -1 marks that there is no previous window, so the two-window rule needs two new busy ones.
    // Clearing `pending` means a step interrupted by a hold is not judged.
    g->prev_load = -1;
    g->headroom_s = 0;
    g->up_armed = 0;
    g->pending = 0;
}

void load_step_down(LoadGovernor* g, const char* reason, double now, double load) {
    // Takes the nearest lower level predicted to reach the target load, or the floor if none does.
    // With f 0.6, load 1.0 and a target of 0.8, level 4 goes to 3, since 9/16 * 0.6 + 0.4 is about
    // 0.74.
    int32_t target = g->floor;
    for (int32_t l = g->level; l > g->floor; --l)
        if (predict(g->f, g->level, l - 1, load) <= g->cfg.down_target_load) {
            target = l - 1;
            break;
        }
    // Must run before the level changes, because it works on the level being left.
    note_relapse(g, now);
    g->pending = 1;
    g->from = g->level;
    g->to = target;
    g->windows_since = 0;
    g->was_down = 1;
    g->load_before = load;
    // Kept for load_evaluate, which compares the real drop with this one. It also needs the old
    // level.
    g->load_predicted = predict(g->f, g->level, target, load);
    g->level = target;
    g->last_down = g->last_change = now;
    g->changed_up = 0;
    g->headroom_s = 0;
    g->up_armed = 0;
    g->prev_load = -1;
    g->downs++;
    set_reason(g, reason, now);
}

// The caller makes sure that `level` is not above the ceiling. The step is remembered as pending
// so that its effect can be learnt from.
void load_step_up(LoadGovernor* g, int32_t level, double now, double load) {
    g->pending = 1;
    g->from = g->level;
    g->to = level;
    g->windows_since = 0;
    g->was_down = 0;
    g->load_before = load;
    g->load_predicted = predict(g->f, g->level, level, load);
    g->level = level;
    // Starts the clock that decides whether leaving this level again counts as a relapse.
    g->entered_at[level] = now;
    g->last_change = now;
    g->changed_up = 1;
    g->headroom_s = 0;
    g->up_armed = 0;
    g->prev_load = -1;
    g->ups++;
    set_reason(g, "headroom", now);
}

void load_evaluate(LoadGovernor* g, double now) {
    const double window = g->period_sum;
    // The sum is above 0 here, since sample_ignored drops samples without a positive period.
    const double load = g->busy_sum / g->period_sum;
    const int32_t late = g->late;
    g->load = load;
    g->last_late = late;
    g->fps = g->interval_sum > 0 ? g->count / g->interval_sum : 0;
    g->have_window = 1;
    g->windows++;
    // Cleared before the first return, so the next window starts empty whatever is decided below.
    g->period_sum = g->busy_sum = g->interval_sum = 0;
    g->count = g->late = 0;

    bool settling = false;
    if (g->pending) {
        g->windows_since++;
        // The first window after a step may still contain its disturbance, so only the second one
        // is used to judge it.
        if (g->windows_since < 2) {
            settling = true;
        } else {
            g->pending = 0;
            const double expected = g->load_before - g->load_predicted;
            // Example: a step predicted to take the load from 1.0 to 0.6 expects a drop of 0.4.
            // With a ratio of 0.3, a real drop below 0.12 means the load does not follow the
            // resolution.
            if (g->was_down && expected > 0 && expected * g->cfg.not_bound_ratio > g->load_before - load) {
                block_downs(g, now, &g->last_not_bound);
                // The lower level is kept until the delay has passed, and no other step is taken
                // while the undo waits.
                g->undo_target = g->from;
                g->undo_at = now + g->cfg.undo_delay_s;
                set_reason(g, "down step did not lower the load (not resolution-bound)", now);
            } else if (g->load_before > 0.05 && g->from != g->to) {
                g->f = learn_area(g->f, g->cfg.area_learn_rate, g->from, g->to, g->load_before, load);
            }
        }
    }
    // The target is clamped because it was stored earlier. The undo counts as a change upwards for
    // the spacing, and it ends this evaluation so that no second step follows in the same window.
    if (g->undo_target != 0 && now >= g->undo_at) {
        const int32_t l = std::clamp(g->undo_target, g->floor, g->ceiling);
        g->undo_target = 0;
        if (l != g->level) {
            g->undos++;
            g->level = l;
            g->last_change = now;
            g->changed_up = 1;
            g->prev_load = -1;
            g->headroom_s = 0;
            g->up_armed = 0;
            set_reason(g, "undo", now);
            return;
        }
    }
    forget_relapses_when_stable(g, now);
    const double prev = g->prev_load;
    // Stored before the return below, so a settling window can still serve as the first of two
    // busy ones.
    g->prev_load = load;
    if (settling || g->undo_target != 0) return;

    const double two = g->cfg.busy_load_two_windows;
    // Load alone has to stay high for two windows, while late frames in the same window make one
    // enough.
    const bool with_late = load >= g->cfg.busy_load && late >= g->cfg.busy_late_frames;
    if (with_late || (load > two && prev > two)) {
        g->headroom_s = 0;
        g->up_armed = 0;
        // Many late frames override the spacing between steps down, but not the block set by
        // block_downs.
        if (g->level > g->floor && now >= g->down_block_until &&
            (now - g->last_down >= g->cfg.down_spacing_s || late >= g->cfg.down_spacing_late_frames))
            load_step_down(g, with_late ? "busy with late frames" : "busy for two windows", now, load);
        return;
    }
    // Returning here also keeps the level + 1 lookups below inside the range.
    if (g->level >= g->ceiling) {
        g->headroom_s = 0;
        g->up_armed = 0;
        return;
    }
    // Headroom is counted in seconds of unbroken calm: one late frame or one window predicted too
    // busy at the next level starts it again from 0.
    if (late == 0 && predict(g->f, g->level, g->level + 1, load) <= g->cfg.up_load)
        g->headroom_s += window;
    else
        g->headroom_s = 0;
    const double spacing = g->changed_up ? g->cfg.up_spacing_s : g->cfg.up_spacing_after_down_s;
    // This only arms the step; load_governor_update takes it on a frame with enough idle time. The
    // small tolerance absorbs rounding in the summed periods.
    g->up_armed = g->headroom_s >= g->cfg.up_headroom_s - 1e-9 && now - g->last_change >= spacing &&
                  now >= g->up_block_until[g->level + 1];
}

// ---- render-cost governor ----

void window_reset(CostGovernor* g) {
    g->period_sum = g->interval_sum = g->cost_sum = g->wait_sum = g->unscaled_sum = 0;
    g->count = g->measured = 0;
    g->over_count = 0;
    g->headroom_s = 0;
    g->pending = 0;
}

// A hold: nothing is measured until it ends, and the window so far is gone.
template <typename G>
void hold(G* g, double now, double seconds) {
    // A hold can only be extended: a shorter or negative one does not bring the end forward.
    g->hold_until = std::max(g->hold_until, now + std::max(seconds, 0.0));
    if (g->count > 0) g->held_windows++;
    window_reset(g);
}

// The checks every sample passes first: true when it is not measured (no
// sample or period, forced, skipped, held, or a gap in the frames, which
// starts a hold). `busy_interval` is the interval that counts for the gap.
template <typename G, typename S>
bool sample_ignored(G* g, const S* s, double busy_interval, double now) {
    // The null test comes before the sample is read, so the update functions may use it freely
    // once this returns false. A forced governor gathers nothing.
    if (g->forced != 0 || s == nullptr || s->period_s <= 0) return true;
    // The window gathered so far is thrown away as well, so samples from before and after a break
    // are not averaged together.
    if (s->skip != 0 || now < g->hold_until) {
        if (g->count > 0) g->held_windows++;
        window_reset(g);
        return true;
    }
    // Example: with a factor of 4 and a period of 16.7 ms, an interval above about 67 ms is a gap.
    if (busy_interval > g->cfg.gap_factor * s->period_s) {
        hold(g, now, g->cfg.gap_hold_s);
        set_reason(g, "gap", now);
        return true;
    }
    return false;
}

// A forced level (clamped to the range) or, for 0 and below, the release
// that keeps the level in force.
template <typename G>
int32_t force(G* g, int32_t level) {
    if (g->count > 0) g->held_windows++;
    window_reset(g);
    // Because the level stays where it was, the governor carries on from there once new windows
    // fill.
    if (level <= 0) {
        g->forced = 0;
        g->last_reason = "force released";
        return g->level;
    }
    // The floor is at least 1, so a forced level is never 0 and `forced` can double as the flag.
    g->forced = g->level = std::clamp(level, g->floor, g->ceiling);
    g->last_reason = "forced";
    return g->level;
}

// Takes the step in either direction and stores what the next windows are judged against. g->share
// and g->wait_share must already be those of the window that led to it.
void cost_step(CostGovernor* g, int32_t target, bool down, const char* reason, double now) {
    g->pending = 1;
    g->from = g->level;
    g->to = target;
    g->windows_since = 0;
    g->was_down = down ? 1 : 0;
    g->share_before = g->share;
    g->wait_before = g->wait_share;
    g->share_predicted = predict(g->f, g->level, target, g->share);
    if (down) {
        // Needs the old level, so it runs before the assignment below.
        note_relapse(g, now);
        g->last_down = now;
        g->downs++;
    } else {
        g->entered_at[target] = now;
        g->ups++;
    }
    g->level = target;
    g->last_change = now;
    g->over_count = 0;
    g->headroom_s = 0;
    set_reason(g, reason, now);
}

void cost_evaluate(CostGovernor* g, double now) {
    // The sums are copied and cleared first because several branches return early, and the next
    // window must start empty in each case.
    const double period_sum = g->period_sum, interval_sum = g->interval_sum, cost_sum = g->cost_sum;
    const double wait_sum = g->wait_sum, unscaled_sum = g->unscaled_sum;
    const int32_t count = g->count, measured = g->measured;
    g->period_sum = g->interval_sum = g->cost_sum = g->wait_sum = g->unscaled_sum = 0;
    g->count = g->measured = 0;
    g->windows++;

    // Too few timed frames say little about the cost. With a ratio of 0.5 and 60 samples, fewer
    // than 30 measured frames make the window thin; it then changes no level and a pending step
    // goes unjudged.
    if (measured == 0 || g->cfg.thin_ratio * count > measured) {
        g->thin_windows++;
        g->over_count = 0;
        g->headroom_s = 0;
        g->pending = 0;
        return;
    }
    const double mean_period = period_sum / count;
    // Cost is averaged over the frames measured and the period over the samples, so frames without
    // timing do not dilute the share.
    const double mean_cost = cost_sum / measured;
    const double mean_interval = interval_sum / count;
    g->share = mean_cost / mean_period;
    g->scaled_share = (cost_sum - unscaled_sum) / measured / mean_period;
    g->wait_share = interval_sum > 0 ? wait_sum / interval_sum : 0;
    g->fps = interval_sum > 0 ? count / interval_sum : 0;
    g->have_window = 1;
    const double share = g->share, wait = g->wait_share;

    if (g->descent_armed) {
        // The descent's time starts at the first usable window after arming, not at arming itself;
        // 0 stands for not started.
        if (g->descent_until == 0)
            g->descent_until = now + g->cfg.descent_window_s;
        else if (now > g->descent_until)
            g->descent_armed = 0;
    }
    // The guest is the slow side when the queue is almost empty, frames take longer than their
    // period and the render cost is small against the interval. Lower resolution would not help
    // then, so this rules out a step down.
    g->guest_bound = wait < g->cfg.guest_bound_queue && mean_interval > mean_period * g->cfg.slow_interval &&
                     mean_interval * g->cfg.guest_bound_ratio > mean_cost;
    if (g->guest_bound) g->guest_bound_windows++;

    bool settling = false;
    if (g->pending) {
        g->windows_since++;
        if (g->windows_since < 2) {
            settling = true;
        } else {
            g->pending = 0;
            const double expected = g->share_before - g->share_predicted;
            // A step down strikes when the share fell by less than the configured part of the
            // predicted drop.
            bool struck = g->was_down && expected > 0 && expected * g->cfg.not_lowered_ratio > g->share_before - share;
            // A step that emptied a queue that was behind did its job.
            if (struck && g->wait_before >= g->cfg.queue_share && wait < g->cfg.guest_bound_queue) struck = false;
            if (struck) {
                g->descent_armed = 0;
                if (g->strike) {
                    g->strike = 0;
                    block_downs(g, now, &g->last_undo);
                    // Goes back to the higher of the two starting levels. After 6 to 5 and 5 to 4,
                    // both without effect, the level returns to 6.
                    const int32_t l = std::clamp(std::max(g->strike_from, g->from), g->floor, g->ceiling);
                    if (l != g->level) {
                        g->undos++;
                        g->level = l;
                        g->last_change = now;
                    }
                    g->over_count = 0;
                    g->headroom_s = 0;
                    set_reason(g, "two down steps did not lower the cost: undone, down steps blocked", now);
                    return;
                }
                // A single weak result may be noise, so the level stays and only the starting
                // point is remembered.
                g->strike = 1;
                g->strike_from = g->from;
                g->strike_at = now;
                set_reason(g, "down step removed less than predicted (one strike)", now);
            } else {
                // A step down that worked clears an earlier strike, so only two failures in a row
                // lead to an undo.
                if (g->was_down) g->strike = 0;
                if (g->share_before > 0.05 && g->from != g->to)
                    g->f = learn_area(g->f, g->cfg.area_learn_rate, g->from, g->to, g->share_before, share);
            }
        }
    }
    // An old strike is dropped, so it cannot join with an unrelated one much later.
    if (g->strike && now - g->strike_at > g->cfg.strike_expiry_s) g->strike = 0;
    forget_relapses_when_stable(g, now);
    if (settling) return;

    // Over budget means either that the guest waits too much on the ring or that the cost fills
    // the period up to the margin.
    g->over = !g->guest_bound && (wait >= g->cfg.queue_share || share >= 1.0 - g->cfg.budget_margin);
    if (g->over) {
        g->over_count++;
        g->headroom_s = 0;
        // A severe window steps down at once; a milder one must repeat for over_windows.
        const bool severe = wait >= g->cfg.queue_share || share >= g->cfg.severe_share;
        if (g->level <= g->floor) {
            set_reason(g, "over budget at the floor", now);
            return;
        }
        // over_count keeps growing during the block, so a load that lasts is acted on in the first
        // window after it.
        if (now < g->down_block_until) return;
        const char* reason;
        if (severe)
            reason = "render cost over the interval";
        else if (g->over_count < g->cfg.over_windows)
            return;
        else
            reason = "render cost over budget";
        if (wait >= g->cfg.queue_share) reason = "queue full (render thread behind)";
        int32_t target = g->level - 1;
        // The normal step is one level. While the descent is armed, the area prediction may jump
        // further, but it is used only when it goes beyond that one level.
        if (g->descent_armed && (share >= g->cfg.severe_share || g->over_count >= g->cfg.over_windows)) {
            const int32_t l = cost_fast_descent_level(g, g->level, share);
            if (l < g->level - 1) {
                g->fast_downs++;
                reason = "fast descent (predicted from area)";
                target = l;
            }
        }
        // Marks that the descent has begun, so the first window back within budget ends it below.
        if (g->descent_armed) g->descended = 1;
        cost_step(g, target, true, reason, now);
        return;
    }
    g->over_count = 0;
    if (g->descended) {
        g->descent_armed = 0;
        g->descended = 0;
    }
    if (g->guest_bound) set_reason(g, "guest-bound (no step)", now);
    // Also keeps level + 1 inside the range for the prediction and the block lookup below.
    if (g->level >= g->ceiling) {
        g->headroom_s = 0;
        return;
    }
    // Time counts as headroom only while the guest hardly waits and the next level is predicted to
    // fit; one window that fails starts it again.
    if (wait < g->cfg.guest_bound_queue && predict(g->f, g->level, g->level + 1, share) <= g->cfg.up_share)
        g->headroom_s += period_sum;
    else
        g->headroom_s = 0;
    if (g->headroom_s >= g->cfg.up_headroom_s - 1e-9 && now - g->last_change >= g->cfg.up_spacing_s &&
        now >= g->up_block_until[g->level + 1]) {
        // A step up shows that the load has come down, so later steps down go back to one level at
        // a time.
        g->descent_armed = 0;
        cost_step(g, g->level + 1, false, "headroom", now);
    }
}

}  // namespace

// The values are given by position, so their order must follow the fields of LoadGovernorConfig.
void load_governor_defaults(LoadGovernorConfig* c) {
    *c = LoadGovernorConfig{0.5,  1.1,  4.0, 1.0,  0.9,  2,   0.92, 0.8,  2.0,  6,    0.3, 1.0,  30.0,
                            480.0, 300.0, 0.75, 3.0, 3.0, 5.0, 10.0, 10.0, 160.0, 60.0, 0.6, 0.3, 0.004};
}

void load_governor_init(LoadGovernor* gov, const LoadGovernorConfig* config, int32_t floor, int32_t ceiling,
                        int32_t start) {
    // Everything is zeroed before the configuration is copied, so `config` must not point into
    // `gov` itself.
    std::memset(gov, 0, sizeof *gov);
    if (config != nullptr)
        gov->cfg = *config;
    else
        load_governor_defaults(&gov->cfg);
    init_levels(gov, floor, ceiling, start);
    gov->step_cost_s = gov->cfg.step_cost_s;
    gov->prev_load = -1;
    gov->last_not_bound = kNever;
    gov->undo_at = kNever;
}

int32_t load_governor_update(LoadGovernor* g, const LoadSample* s, double now) {
    if (sample_ignored(g, s, s != nullptr ? s->interval_s : 0, now)) return g->level;
    const double busy = std::max(s->busy_s, 0.0);
    // A step up is taken on a frame with idle time enough to absorb it.
    if (g->up_armed && s->period_s - busy >= g->step_cost_s && g->level < g->ceiling) {
        load_step_up(g, g->level + 1, now, g->load);
        return g->level;
    }
    g->period_sum += s->period_s;
    g->busy_sum += busy;
    g->interval_sum += s->interval_s;
    g->count++;
    if (s->interval_s > s->period_s * g->cfg.late_factor) g->late++;
    // The tolerance lets a window end on time when many short periods add up to slightly less than
    // its length.
    if (g->period_sum >= g->cfg.window_s - 1e-9) load_evaluate(g, now);
    return g->level;
}

void load_governor_hold(LoadGovernor* g, double now, double seconds) { hold(g, now, seconds); }

int32_t pace_load_governor_force(LoadGovernor* g, int32_t level) {
    const int32_t l = force(g, level);
    // Otherwise an undo still waiting could move the level after the force is released.
    if (level > 0) g->undo_target = 0;
    return l;
}

void load_governor_step_cost(LoadGovernor* g, double seconds) {
    // A moving average: a step of 14 ms after an estimate of 4 ms gives 7 ms. A dearer step then
    // needs a frame with more idle time.
    if (seconds > 0) g->step_cost_s += (seconds - g->step_cost_s) * 0.3;
}

double load_governor_up_blocked(const LoadGovernor* g, int32_t level, double now) { return up_blocked(g, level, now); }

double load_governor_predict(const LoadGovernor* g, int32_t from, int32_t to, double load) {
    return predict(g->f, from, to, load);
}

void cost_governor_defaults(CostGovernorConfig* c) {
    *c = CostGovernorConfig{0.25, 0.15,  2,    1.0,  0.05, 0.01,  1.03, 0.9, 0.7, 3.0, 2.0, 0.3, 20.0, 320.0,
                            300.0, 2.0, 10.0, 10.0, 160.0, 60.0, 0.8, 0.3, 4.0, 1.0, 0.5, 6.0, 0.78};
}

// The same steps as load_governor_init, except that the fast descent starts armed if its window is
// configured.
void cost_governor_init(CostGovernor* gov, const CostGovernorConfig* config, int32_t floor, int32_t ceiling,
                        int32_t start) {
    std::memset(gov, 0, sizeof *gov);
    if (config != nullptr)
        gov->cfg = *config;
    else
        cost_governor_defaults(&gov->cfg);
    init_levels(gov, floor, ceiling, start);
    gov->last_undo = kNever;
    gov->strike_at = kNever;
    gov->descent_armed = gov->cfg.descent_window_s > 0 ? 1 : 0;
}

int32_t render_cost_governor_update(CostGovernor* g, const CostSample* s, double now) {
    // The guest's waits on a full ring are not a gap in its frames.
    if (sample_ignored(g, s, s != nullptr ? s->interval_s - std::max(s->wait_s, 0.0) : 0, now)) return g->level;
    g->period_sum += s->period_s;
    g->interval_sum += s->interval_s;
    g->count++;
    // A sample without timed frames still counts towards the period and the sample count, which is
    // how a window becomes thin.
    if (s->frames > 0 && s->cost_s >= 0) {
        g->measured += s->frames;
        g->cost_sum += s->cost_s;
        // Held between 0 and the cost, so the scaled part worked out later cannot be negative.
        g->unscaled_sum += std::min(s->cost_s, std::max(s->unscaled_s, 0.0));
    }
    if (s->wait_s > 0) g->wait_sum += s->wait_s;
    if (g->period_sum >= g->cfg.window_s - 1e-9) cost_evaluate(g, now);
    return g->level;
}

void cost_governor_hold(CostGovernor* g, double now, double seconds) { hold(g, now, seconds); }

int32_t pace_cost_governor_force(CostGovernor* g, int32_t level) { return force(g, level); }

// Allows large steps down again, for example after a change of load. It does nothing when the
// descent has no window, and resetting the deadline to 0 lets the time start at the next usable
// window.
void cost_governor_arm_descent(CostGovernor* g) {
    if (g->cfg.descent_window_s <= 0) return;
    g->descent_armed = 1;
    g->descended = 0;
    g->descent_until = 0;
}

double cost_governor_up_blocked(const CostGovernor* g, int32_t level, double now) { return up_blocked(g, level, now); }

double cost_governor_predict(const CostGovernor* g, int32_t from, int32_t to, double share) {
    return predict(g->f, from, to, share);
}

// Example: at level 6 with a share of 1.5 and a target of 0.8, level 5 gives 1.04 and level 4
// gives 0.67, so 4 is returned. If no level fits, the answer is the floor.
int32_t cost_fast_descent_level(const CostGovernor* g, int32_t level, double share) {
    // Pure area scaling: a fast descent assumes the whole cost follows the pixels.
    for (int32_t l = level - 1; l >= g->floor; --l)
        if (share * l * l / (static_cast<double>(level) * level) <= g->cfg.descent_share) return l;
    return g->floor;
}
