// Stereo and local pairs, pair readback, the pass view controls and the
// shedding policy.
#include "framegen/stereo/stereo_pairs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/mem/bus.h"
#include "core/time/clock.h"
#include "core/time/vblank.h"
#include "framegen/neighbours.h"
#include "framegen/passes/frame_trace.h"
#include "framegen/passes/pass_internal.h"
#include "framegen/passes/render_pass.h"
#include "gte/transform.h"

namespace {

// Draws two views of the same guest moment, as a stereo or local pair, and hands them to the
// renderer as one unit. stereo_pair_step checks the request, sets the time budget, lets the
// shedding policy skip stereo pairs that cost too much, runs one pass per eye and publishes only
// if both eyes agree on the machine state. The measured cost then feeds the policy for the next
// decision. stereo_pair_readback also runs both eyes, but fills a caller's buffer and leaves the
// policy alone. Statistics, policy and runner state are shared without a lock.
StereoPairStats stats{};
StereoShedPolicy policy;
bool baseline_read = false;
bool baseline_on = true;
double budget_override = 0;
// False until a first pair has set the period and size below, so that pair doesn't count as a
// change of geometry.
bool geometry_known = false;
uint32_t last_period = 0, last_w = 0, last_h = 0;
uint64_t last_traced_step_ms = 0;
bool traced_step_seen = false;
uint32_t last_streak = 0, last_streak_ms = 0;

void reset_stats() {
    stats = StereoPairStats{};
    // -1 means no eye, since 0 is a valid eye index.
    stats.last_eye = -1;
    stats.last_failed_eye = -1;
}

struct EyeForward {
    RenderPassCallback callback;
    void* user;
    uint32_t eye;
};

// Swaps the pass's own third argument for the eye index, so one callback can serve both eyes.
int forward_eye(CpuState* cpu, void* user, uint32_t) {
    const EyeForward* f = static_cast<const EyeForward*>(user);
    return f->callback(cpu, f->user, f->eye);
}

bool rect_ok(const RenderPassArgs* a) {
    // The rectangle may touch the edge of the 1024 by 512 area: x 704 with w 320 ends at exactly
    // 1024 and passes.
    return a->struct_size >= 16 && a->w != 0 && a->h != 0 && a->x + a->w <= 1024 && a->y + a->h <= 512;
}

// Can be null, and so can its members, which is why callers test both before a call.
const PassRendererOps* ops() { return pass_renderer(); }

void stage_reset() {
    if (ops() && ops()->stage_reset) ops()->stage_reset();
}

}  // namespace

StereoPairStats& stereo_stats_ref() { return stats; }

// ---- Shedding policy ----

void stereo_shed_policy_init(StereoShedPolicy* p) { *p = StereoShedPolicy{}; }

void stereo_shed_config_from_env(StereoShedPolicy* p) {
    const char* v = std::getenv("PSX_STEREO_SHED");
    // Only the first character counts: an empty value or one starting with 0 turns shedding off,
    // and an unset variable leaves the setting alone.
    if (v) p->enabled = (v[0] != 0 && v[0] != '0') ? 1 : 0;
    if ((v = std::getenv("PSX_STEREO_SHED_PROBE_MS")) && *v) {
        char* end = nullptr;
        double d = std::strtod(v, &end);
        // Text that isn't a number, or a NaN, which clamp would let through, becomes the lower
        // limit.
        if (end == v || std::isnan(d)) d = 10;
        p->probe_ms = std::clamp(d, 10.0, 5000.0);
    }
    if ((v = std::getenv("PSX_STEREO_SHED_MAX_STREAK")) && *v) {
        const long n = std::strtol(v, nullptr, 0);
        // Base 0 also accepts hexadecimal. Negative values, 0 and 1 give 1, and 500 gives 240.
        p->max_streak = n < 2 ? 1 : n > 240 ? 240 : static_cast<uint32_t>(n);
    }
    if ((v = std::getenv("PSX_STEREO_SHED_HYSTERESIS")) && *v) {
        char* end = nullptr;
        double d = std::strtod(v, &end);
        if (end == v || std::isnan(d)) d = 0.5;
        p->hysteresis = std::clamp(d, 0.5, 1.0);
    }
}

// Forgets what was measured but keeps the settings, the budget, the total of skipped pairs and the
// time of the last good pair. With samples at 0, the next cost is taken whole instead of being
// averaged.
void stereo_shed_policy_reset(StereoShedPolicy* p) {
    p->streak = 0;
    p->cost_ms = 0;
    p->shedding = 0;
    p->probe = 0;
    p->samples = 0;
    p->streak_start_ms = 0;
}

// Returns 1 to skip this pair. Shedding starts when the average cost exceeds the budget and ends
// below budget times hysteresis; in between, the present state holds. With a budget of 20 ms and a
// hysteresis of 0.8, a cost of 25 starts it, 18 changes nothing and 15 ends it. budget_ms must be
// set before the call.
int stereo_shed_should_skip(StereoShedPolicy* p, uint64_t now) {
    if (!p->enabled) return 0;
    if (p->cost_ms <= p->budget_ms) {
        if (p->cost_ms < p->budget_ms * p->hysteresis) {
            p->shedding = 0;
            p->streak = 0;
            return 0;
        }
        if (!p->shedding) return 0;
    } else if (!p->shedding) {
        p->shedding = 1;
        p->streak = 0;
        p->streak_start_ms = now;
    }
    // The guard keeps the unsigned subtraction from wrapping if now is earlier than the start.
    const uint64_t elapsed = now > p->streak_start_ms ? now - p->streak_start_ms : 0;
    // Whichever limit is reached first ends the streak. With max_streak 3 and time to spare, three
    // pairs are skipped and the fourth runs.
    if (p->streak < p->max_streak && static_cast<double>(elapsed) < p->probe_ms) {
        ++p->streak;
        ++p->total_shed;
        return 1;
    }
    // Skipped pairs yield no cost, so the average would stay over budget forever. One pair is let
    // through as a probe to measure again.
    p->probe = 1;
    p->streak = 0;
    p->streak_start_ms = now;
    return 0;
}

void stereo_shed_note_cost(StereoShedPolicy* p, uint64_t now, int published, double cost) {
    // Written this way round so that a NaN becomes 0 as well as a negative cost.
    if (!(cost >= 0)) cost = 0;
    if (p->probe) {
        // A probe replaces the average, so old expensive pairs can't outweigh what it measured.
        p->cost_ms = cost;
        p->probe = 0;
        if (cost <= p->budget_ms) {
            p->shedding = 0;
            p->streak = 0;
        }
    } else {
        // Each new cost weighs a tenth: an average of 10 ms followed by a 30 ms pair gives 12.
        p->cost_ms = p->samples == 0 ? cost : 0.1 * cost + 0.9 * p->cost_ms;
    }
    ++p->samples;
    if (published) {
        p->last_ok_ms = now;
        p->have_ok = 1;
    }
}

uint32_t stereo_shed_streak(const StereoShedPolicy* p) { return p->streak; }
uint32_t stereo_shed_streak_ms(const StereoShedPolicy* p, uint64_t now) {
    return p->shedding && now > p->streak_start_ms ? static_cast<uint32_t>(now - p->streak_start_ms) : 0;
}
double stereo_shed_cost(const StereoShedPolicy* p) { return p->cost_ms; }
uint64_t stereo_shed_pair_age_ms(const StereoShedPolicy* p, uint64_t now) {
    // 0 also stands for no published pair yet.
    return p->have_ok && now > p->last_ok_ms ? now - p->last_ok_ms : 0;
}
StereoShedPolicy* stereo_shed_policy() { return &policy; }

double stereo_shed_budget(uint32_t frames) {
    // Evaluated once per process, so a later change to the variable has no effect, not even after
    // stereo_pairs_reset. 0 means not set or out of range.
    static const double env_budget = [] {
        const char* v = std::getenv("PSX_STEREO_SHED_BUDGET_MS");
        if (!v || !*v) return 0.0;
        const double d = std::strtod(v, nullptr);
        return d > 0 && d < 1000 ? d : 0.0;
    }();
    if (env_budget > 0) {
        stats.budget_source = 2;
        return env_budget;
    }
    if (budget_override > 0) {
        stats.budget_source = 1;
        return budget_override;
    }
    stats.budget_source = 0;
    const double cycles_per_frame = video_timing.frame_cycles ? video_timing.frame_cycles : kNtscFrameCycles;
    // 33868.8 CPU cycles make one millisecond. A frame of 564480 cycles lasts 16.67 ms, so two
    // frames allow 33.33 * 0.8 = 26.67 ms.
    return frames * (cycles_per_frame / 33868.8) * 0.8;
}

void stereo_shed_budget_set(double ms) { budget_override = ms > 0 && ms < 1000 ? ms : 0; }

void stereo_shed_reset() {
    stereo_shed_policy_reset(&policy);
    // Makes the next pair record its geometry afresh without a second policy reset.
    geometry_known = false;
    budget_override = 0;
    ++stats.budget_resets;
}

// ---- Baseline and view controls ----

int stereo_baseline_enabled() {
    if (!baseline_read) {
        baseline_read = true;
        const char* v = std::getenv("PSX_STEREO_BASELINE");
        baseline_on = !(v && v[0] == '0');
    }
    return baseline_on ? 1 : 0;
}

void stereo_baseline_disable() {
    // Marks the variable as read, or the next query would load it and could switch the baseline on
    // again. stereo_pairs_reset undoes this.
    baseline_read = true;
    baseline_on = false;
}

int pass_set_eye_offset(int32_t x, int32_t y, int32_t z) {
    if (!pass_running()) return 0;
    gte_eye_offset_set(x, y, z);
    return 1;
}

// Checks every field before anything is applied, so a refused override leaves the current one
// untouched. The scales and the precise values are checked only when their part is enabled.
int pass_set_view_override(const GteViewOverride* r) {
    if (!pass_running() || !r || r->size < 176) return 0;
    if (r->projection_enabled < 0 || r->projection_enabled > 1 || r->precise_view_enabled < 0 ||
        r->precise_view_enabled > 1)
        return 0;
    if (r->reference_h < 0 || r->reference_h > 0xFFFF) return 0;
    for (int32_t v : r->rotation)
        if (v < -4096 || v > 4096) return 0;
    for (int32_t v : r->translation)
        if (v < -65536 || v > 65536) return 0;
    if (r->projection_enabled && (r->scale_x <= 0 || r->scale_y <= 0)) return 0;
    if (r->precise_view_enabled) {
        for (double v : r->precise_rotation)
            if (!std::isfinite(v) || std::fabs(v) > 1.001) return 0;
        for (double v : r->precise_translation)
            if (!std::isfinite(v) || std::fabs(v) > 65536) return 0;
    }
    gte_view_override_set(*r);
    return 1;
}

void stereo_trace_note(const char* text) { frame_trace_note(text); }

void stereo_shed_stats_copy(StereoPairStats* out) {
    if (!out) return;
    *out = stats;
    out->avg_pair_ms = policy.cost_ms;
    out->last_pair_age_ms = stereo_shed_pair_age_ms(&policy, pass_clock_ms());
}

void stereo_pairs_reset() {
    reset_stats();
    // Init comes first because it overwrites the whole policy, including what the environment sets
    // next.
    stereo_shed_policy_init(&policy);
    stereo_shed_config_from_env(&policy);
    geometry_known = false;
    budget_override = 0;
    baseline_read = false;
    traced_step_seen = false;
    last_streak = last_streak_ms = 0;
    PassRunnerState& r = pass_runner();
    r.pair_in_progress = false;
    r.baseline_valid = false;
}

// ---- Pairs ----

int stereo_pair_step(CpuState* cpu, const RenderPassArgs* args, RenderPassCallback callback, void* user, int local) {
    PassRunnerState& r = pass_runner();
    // Stops a callback from starting another pair inside this one.
    if (r.pair_in_progress) return 0;
    // Refused and skipped attempts use up an id too, so published ids can have gaps.
    const uint64_t pair_id = ++stats.attempts;
    stats.last_eye = -1;
    // alpha_q16 is used here as a number of frames, 1 to 8, which stereo_shed_budget multiplies by
    // the frame time.
    if (!cpu || !args || !callback || !rect_ok(args) || args->alpha_q16 < 1 || args->alpha_q16 > 8) {
        ++stats.refused;
        stats.last_failure = "arguments";
        return 0;
    }
    if (pass_refusal_reason(local ? 3 : 1) != 0) {
        ++stats.refused;
        stats.last_failure = "status";
        return 0;
    }
    // 3. Trace.
    const uint64_t now = pass_clock_ms();
    bool opened_trace = false;
    if (frame_trace_enabled()) {
        // Remembers whether the trace was opened here; one that was already open is left for its
        // owner to close.
        if (!frame_trace_is_open()) opened_trace = frame_trace_open() != 0;
        if (traced_step_seen) frame_trace_add_stage(kStageGuestSim, (now - last_traced_step_ms) * 1000);
        traced_step_seen = true;
        last_traced_step_ms = now;
        frame_trace_set_attempt(pair_id, 0, 0);
        frame_trace_set_frame(host_frame_counter(), sched_current_cycle());
    }
    // 4. Budget and geometry.
    const double budget = stereo_shed_budget(args->alpha_q16);
    if (!geometry_known || args->alpha_q16 != last_period || args->w != last_w || args->h != last_h) {
        if (geometry_known) {
            // An average measured at another size or period says nothing about this one.
            stereo_shed_policy_reset(&policy);
            ++stats.budget_resets;
        }
        geometry_known = true;
        last_period = args->alpha_q16;
        last_w = args->w;
        last_h = args->h;
    }
    policy.budget_ms = budget < 0 ? 0 : budget;
    stats.budget_ms = policy.budget_ms;
    // 5. Shedding (stereo pairs only).
    if (!local && stereo_shed_should_skip(&policy, now)) {
        ++stats.shed;
        ++stats.stale_frames;
        stats.shed_streak = policy.streak;
        stats.shed_streak_max = std::max<uint64_t>(stats.shed_streak_max, policy.streak);
        stats.shed_streak_ms = stereo_shed_streak_ms(&policy, now);
        stats.shedding = 1;
        last_streak = policy.streak;
        last_streak_ms = stats.shed_streak_ms;
        frame_trace_set_attempt(pair_id, policy.streak, stats.shed_streak_ms);
        frame_trace_add_flags(kTraceStale | kTraceShed);
        if (opened_trace) frame_trace_close();
        return 0;
    }
    // 6.
    if (stats.shedding && last_streak)
        std::printf("kestrelix: stereo shed streak ended after %llu skipped, %u ms\n",
                    static_cast<unsigned long long>(last_streak), last_streak_ms);
    last_streak = 0;
    // The cycle and store count identify the guest state. If either differs before an eye starts,
    // the two views would show different moments and the pair fails.
    const uint64_t t0 = pass_ticks_now();
    const uint64_t cycle0 = sched_current_cycle();
    const uint64_t stores0 = bus_store_count;
    RenderPassStats before{};
    pass_stats_copy(&before);
    r.pair_reason = nullptr;
    stats.last_failure = nullptr;
    std::memset(stats.eye_cycles, 0, sizeof stats.eye_cycles);
    std::memset(stats.eye_hashes, 0, sizeof stats.eye_hashes);
    stage_reset();
    r.pair_in_progress = true;
    ++r.plan_epoch;
    r.baseline_valid = false;
    // 7. The eyes.
    int failed_eye = -1;
    for (uint32_t eye = 0; eye < 2; ++eye) {
        stats.last_eye = static_cast<int32_t>(eye);
        if (sched_current_cycle() != cycle0 || bus_store_count != stores0) {
            r.pair_reason = "checkpoint_changed";
            failed_eye = static_cast<int>(eye);
            break;
        }
        RenderPassArgs a{16, args->alpha_q16, args->x, args->y, args->w, args->h};
        EyeForward fwd{callback, user, eye};
        // A reference, not a copy: it must show the abort count as it stands after the pass, or
        // the comparison below could never see a change.
        const RenderPassStats& now_stats = pass_runner().stats;
        const uint64_t aborted0 = now_stats.aborted;
        // Eyes 0 and 1 become pass kinds 0 and 1 for stereo, 2 and 3 for a local pair.
        if (!render_pass_run(cpu, &a, forward_eye, &fwd, static_cast<int>(eye) + (local ? 2 : 0))) {
            if (!r.pair_reason)
                r.pair_reason = now_stats.aborted > aborted0 ? "eye_abort" : "eye_refused_or_discarded";
            failed_eye = static_cast<int>(eye);
            break;
        }
    }
    // 8.
    if (failed_eye < 0 && !r.pair_reason) {
        // Both passes can succeed and still not belong together: the mismatch count, the cycles
        // recorded per eye and, with verification on, the hashes must agree too.
        const bool verify_grew = pass_runner().stats.verify_mismatch > before.verify_mismatch;
        if (verify_grew || stats.eye_cycles[0] != stats.eye_cycles[1] ||
            (pass_verify_enabled() && stats.eye_hashes[0] != stats.eye_hashes[1]))
            r.pair_reason = "eye_checkpoint_mismatch";
    }
    // 9.
    stats.last_pair_ms = static_cast<double>(pass_ticks_now() - t0) / 1e6;
    bool published = false;
    if (failed_eye < 0 && !r.pair_reason) {
        const uint64_t tp = pass_ticks_now();
        published = ops() && ops()->publish && ops()->publish(pair_id, cycle0, stats.eye_view);
        if (!published) r.pair_reason = "pair_publish";
        const uint64_t us = (pass_ticks_now() - tp) / 1000;
        // A publish that took less than a microsecond is recorded as 1 rather than 0.
        frame_trace_add_stage(kStageSnapshotPublish, us == 0 && pass_ticks_now() > tp ? 1 : us);
    }
    // 10.
    if (!published) {
        ++stats.failed;
        stats.last_failed_attempt = pair_id;
        stats.last_failed_eye = failed_eye;
        stats.last_failed_reason = r.pair_reason;
        stats.last_failure = r.pair_reason;
        // The last published pair remains the current one after a failure.
        stats.retained_pair_id = stats.last_pair_id;
        stage_reset();
    } else {
        ++stats.pairs;
        stats.last_pair_id = pair_id;
        stats.last_guest_cycle = cycle0;
    }
    // 11.
    stereo_shed_note_cost(&policy, now, published, stats.last_pair_ms);
    stats.avg_pair_ms = policy.cost_ms;
    stats.last_pair_age_ms = stereo_shed_pair_age_ms(&policy, now);
    stats.shedding = static_cast<int32_t>(policy.shedding);
    if (!published) ++stats.stale_frames;
    // 12.
    frame_trace_add_stage(kStagePairTotal, static_cast<uint64_t>(stats.last_pair_ms * 1000));
    frame_trace_set_result(published, published ? pair_id : 0, failed_eye, r.pair_reason);
    if (opened_trace) frame_trace_close();
    // 13.
    r.pair_in_progress = false;
    stats.last_eye = -1;
    return published ? 1 : 0;
}

int stereo_pair(CpuState* cpu, const RenderPassArgs* args, RenderPassCallback callback, void* user) {
    return stereo_pair_step(cpu, args, callback, user, 0);
}

int local_pair(CpuState* cpu, const RenderPassArgs* args, RenderPassCallback callback, void* user) {
    return stereo_pair_step(cpu, args, callback, user, 1);
}

int stereo_pair_readback(CpuState* cpu, const RenderPassArgs* args, RenderPassCallback callback, void* user_left,
                         void* user_right, uint8_t* out, uint32_t out_len) {
    PassRunnerState& r = pass_runner();
    // The buffer needs 8 bytes per pixel position, 4 for each eye: 320 by 240 takes 614400. The
    // 64-bit product can't wrap for a rectangle that passed rect_ok.
    if (!cpu || !args || !callback || !user_left || !user_right || !out || r.pair_in_progress || !rect_ok(args) ||
        out_len < uint64_t(args->w) * args->h * 8 || pass_refusal_reason(1) != 0)
        return 0;
    const uint64_t t0 = pass_ticks_now();
    r.pair_in_progress = true;
    ++r.plan_epoch;
    stage_reset();
    RenderPassArgs a{16, 0, args->x, args->y, args->w, args->h};
    r.readback_mode = true;
    const uint64_t cycle0 = sched_current_cycle(), stores0 = bus_store_count;
    EyeForward left{callback, user_left, 0};
    int ok = render_pass_run(cpu, &a, forward_eye, &left, 0);
    // Unlike stereo_pair_step, a changed guest state doesn't fail the pair here; the baseline is
    // marked invalid and the second eye still runs.
    if (sched_current_cycle() != cycle0 || bus_store_count != stores0) r.baseline_valid = false;
    if (ok) {
        EyeForward right{callback, user_right, 1};
        ok = render_pass_run(cpu, &a, forward_eye, &right, 1);
    }
    // Cleared on failure too, so the mode can't leak into later passes.
    r.readback_mode = false;
    const uint64_t t_eyes = pass_ticks_now();
    if (ok) ok = ops() && ops()->readback_pair && ops()->readback_pair(args->w, args->h, out);
    frame_trace_add_stage(kStageHudDraw, (t_eyes - t0) / 1000);
    frame_trace_add_stage(kStageHudReadback, (pass_ticks_now() - t_eyes) / 1000);
    frame_trace_add_stage(kStageHudCapture, (pass_ticks_now() - t0) / 1000);
    r.pair_in_progress = false;
    return ok ? 1 : 0;
}
