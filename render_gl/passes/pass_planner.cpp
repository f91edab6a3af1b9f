// The arithmetic of plain passes: the present clock (when the next display
// refresh is due and which phase it shows), the per-frame present phase, the
// pick of the two frame images that bracket a phase, the planner of how many
// in-between images fit a frame and at which phases, and the pass cost
// record.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "render_gl/passes/gl_passes.h"

namespace {

// Works out when to present and how much extra drawing fits, purely as arithmetic on records that
// the caller owns. present_clock_start opens an interval, present_clock_due reports a refresh that
// has been reached, and present_clock_phase uses that refresh up and turns it into a blend
// position. pass_plan_compute writes its phases in Q16, the scale in which frame_image_pick reads
// image positions. pass_cost_note and the two functions after it keep a measured cost that starts
// as a median and is measured again from time to time.
double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// Moves next_present forward by whole periods while the next step is
// neither after `now` nor after `limit`.
void catch_up(PresentClock* c, double now, double limit) {
    if (c->present_period <= 0) return;
    if (now >= c->next_present + c->present_period && limit >= c->next_present + c->present_period) {
        // With next_present 100, a period of 10, now 137 and limit 125, floor(25 / 10) gives 2
        // steps and next_present becomes 120, the last refresh that is after neither bound.
        const double steps = std::floor((std::min(now, limit) - c->next_present) / c->present_period);
        if (steps > 0) c->next_present += steps * c->present_period;
    }
}

}  // namespace

void present_clock_reset(PresentClock* clock) {
    if (clock) *clock = PresentClock{};
}

int present_clock_start(PresentClock* c, double now, double tps, double guest_fps, double display_hz, double alpha_lo,
                        double alpha_hi) {
    if (!c) return 0;
    // The negated comparisons also reject NaN. Requiring guest_fps <= display_hz leaves room for
    // at least one refresh period in each guest frame.
    if (!(tps > 0) || !(guest_fps >= 1 && guest_fps <= 1000) || !(display_hz <= 1000) || !(guest_fps <= display_hz) ||
        tps < guest_fps || tps < display_hz) {
        present_clock_reset(c);
        return 0;
    }
    const double frame = tps / guest_fps, period = tps / display_hz;
    // The interval is anchored to now when there is none yet, when the planned start is over a
    // frame ahead, or when now is more than four frames past it. Otherwise it follows on exactly
    // from the last one, so jitter in now does not change its length.
    if (c->next_interval_start <= 0 || c->next_interval_start > now + frame ||
        now > c->next_interval_start + 4 * frame) {
        c->interval_start = now;
        c->next_interval_start = now + frame;
        c->next_present = now + period;
    } else {
        c->interval_start = c->next_interval_start;
        c->next_interval_start += frame;
    }
    c->interval_end = c->next_interval_start;
    c->present_period = period;
    c->alpha_lo = clamp01(alpha_lo);
    c->alpha_hi = std::max(c->alpha_lo, clamp01(alpha_hi));
    // Skips missed refreshes but keeps the latest one due: next_present 100, period 10 and now 125
    // give 120.
    if (now >= c->next_present + period) c->next_present += std::floor((now - c->next_present) / period) * period;
    return 1;
}

int present_clock_start_full(PresentClock* c, double now, double tps, double guest_fps, double display_hz) {
    return present_clock_start(c, now, tps, guest_fps, display_hz, 0, 1);
}

int present_clock_phase(PresentClock* c, double now, double* present_time, double* alpha) {
    // Half a tick of slack keeps a refresh that rounding in the summed periods put just past the
    // interval's end.
    if (!c || c->present_period <= 0 || c->next_present > c->interval_end + 0.5) return 0;
    double t = c->next_present;
    // Advances from the planned time, before t is moved to a late now, so that one late present
    // does not shift the later refreshes.
    c->next_present += c->present_period;
    if (now > t) t = now;
    if (t > c->interval_end) t = c->interval_end;
    const double span = c->interval_end - c->interval_start;
    const double phase = span > 0 ? (t - c->interval_start) / span : 1;
    // For an interval from 1000 to 2000, t = 1250 gives phase 0.25; with alpha_lo 0.5 and alpha_hi
    // 1 the result is 0.625.
    if (alpha) *alpha = c->alpha_lo + (c->alpha_hi - c->alpha_lo) * clamp01(phase);
    if (present_time) *present_time = std::round(t);
    return 1;
}

int present_clock_due(PresentClock* c, double now, double* due, double limit) {
    if (!c || c->present_period <= 0 || c->next_present <= 0) return 0;
    // Drops missed refreshes but does not use up the due one: repeated calls keep returning 1
    // until present_clock_phase advances the clock.
    catch_up(c, now, limit);
    if (now >= c->next_present && limit >= c->next_present) {
        if (due) *due = std::round(c->next_present);
        return 1;
    }
    return 0;
}

void present_phase_reset(PresentPhase* p) {
    if (p) *p = PresentPhase{};
}

uint32_t present_phase_step(PresentPhase* p, int new_frame, double* alpha, double* alpha_next) {
    if (p->per_frame < 1) p->per_frame = 1;
    uint32_t index;
    if (new_frame) {
        // The last frame's step count predicts this one's. After a frame of three steps the next
        // yields alpha 0, 1/3 and 2/3; steps beyond the prediction stay at 1.
        if (p->frames > 0) p->per_frame = std::min<uint32_t>(std::max<uint32_t>(p->count, 1), 4);
        if (p->frames < 0xFFFFFFFFu) ++p->frames;
        p->count = 0;
        index = 0;
    } else {
        index = p->count;
    }
    if (alpha) *alpha = clamp01(double(index) / p->per_frame);
    if (alpha_next) *alpha_next = clamp01(double(index + 1) / p->per_frame);
    if (p->count < 65535) ++p->count;
    return index;
}

int frame_image_pick(const uint32_t* alphas, uint32_t count, int nearest, uint32_t* lo, uint32_t* hi, double* t,
                     double phase) {
    if (phase > 4 || !alphas || count == 0) return 0;
    const double p = phase * 65536.0;
    uint32_t a = 0, b = 0;
    double f = 0;
    if (p <= alphas[0]) {
        a = b = 0;
    } else {
        bool found = false;
        for (uint32_t i = 0; i + 1 < count; ++i) {
            if (p < alphas[i + 1]) {
                // The alphas must ascend. For {16384, 32768, 49152} and phase 0.3, p is 19660.8
                // and f is 0.2 between images 0 and 1. Within 1/256 of either end a single image
                // is chosen and no blend is left.
                f = alphas[i + 1] > alphas[i] ? (p - alphas[i]) / double(alphas[i + 1] - alphas[i]) : 0;
                if (f <= 1.0 / 256) {
                    a = b = i;
                    f = 0;
                } else if (f >= 255.0 / 256) {
                    a = b = i + 1;
                    f = 0;
                } else {
                    a = i;
                    b = i + 1;
                }
                found = true;
                break;
            }
        }
        if (!found) a = b = count - 1;
    }
    if (nearest) {
        b = a;
        f = 0;
    }
    if (lo) *lo = a;
    if (hi) *hi = b;
    if (t) *t = f;
    return 1;
}

int present_slot_pick(uint32_t mask, const uint64_t* keys, int count) {
    int best = -1;
    for (int i = 0; i < std::min(count, 32); ++i)
        if ((mask >> i) & 1u)
            if (best < 0 || keys[i] < keys[best]) best = i;
    return best;
}

int present_state_changed(int a, int b, int c, int d, int e, int f, int g) {
    return a || b || c || d != f || e != g ? 1 : 0;
}

double pass_timing_average(double avg, double sample) {
    if (!std::isfinite(sample) || sample < 0) return avg;
    return avg <= 0 ? sample : 0.75 * avg + 0.25 * sample;
}

uint32_t frame_image_capacity(int w, int h) {
    if (w <= 0 || h <= 0) return 0;
    // The product is 64-bit so that large sizes do not overflow. 1920 x 1080 gives 24883200 per
    // image and so 10 images; small sizes stop at 17, and very large ones yield 0.
    const uint64_t per = 12ull * uint64_t(w) * uint64_t(h);
    return static_cast<uint32_t>(std::min<uint64_t>(17, (1ull << 28) / per));
}

uint32_t pass_budget_percentage() {
    // Read once, on the first call; later changes to the environment have no effect. Unparsable or
    // out-of-range values give 80.
    static const uint32_t pct = [] {
        const char* v = std::getenv("PSX_RENDER_PASS_BUDGET");
        if (v && *v) {
            char* end = nullptr;
            const long n = std::strtol(v, &end, 10);
            if (end != v && n >= 5 && n <= 100) return static_cast<uint32_t>(n);
        }
        return 80u;
    }();
    return pct;
}

uint32_t pass_plan_compute(const PassPlanInput& in, uint32_t* alphas, uint32_t capacity, uint32_t* wanted_out,
                           double* budget_out) {
    uint32_t wanted = 0;
    if (wanted_out) *wanted_out = 0;
    if (budget_out) *budget_out = 0;
    if (!alphas || capacity == 0 || in.period <= 0 || in.ticks_per_frame <= 0) return 0;
    const double window_start = in.next_interval_start + in.lead_frames * in.ticks_per_frame;
    const double window_len = in.span_frames * in.ticks_per_frame;
    const double spare = std::max(0.0, in.present_ticks + in.idle_ticks - 2 * in.present_reserve);
    // With 2 prior ticks, 6 spare ticks and 80 percent the budget is 6.4 ticks, but no more than
    // the window's length.
    const double budget = window_len > 0 && in.percentage > 0
                              ? std::min(window_len, (in.prior_pass_ticks + spare) * in.percentage / 100.0)
                              : 0;
    if (budget_out) *budget_out = budget;
    // Candidate presents inside the window.
    double phases[64];
    double t = in.next_present;
    // Moves to the first refresh strictly after the window's start: t 100, start 130 and period 10
    // give 140.
    if (t <= window_start) t += (std::floor((window_start - t) / in.period) + 1) * in.period;
    for (; t < window_start + window_len && wanted < 64; t += in.period) {
        const double phase = (t - window_start) / window_len;
        // A phase that rounds to a whole frame (Q16) is the next guest
        // frame's own present, however the sums of periods rounded.
        if (phase * 65536.0 + 0.5 >= 65536.0) break;
        if (phase < 1.0 / 64) continue;
        phases[wanted++] = phase;
    }
    if (wanted_out) *wanted_out = wanted;
    uint32_t n = std::min({wanted, in.count_limit, capacity, 16u});
    // Without a measured cost at most one image is planned, which still allows a first
    // measurement.
    if (in.cost > 0)
        n = std::min<uint32_t>(n, static_cast<uint32_t>(std::floor(budget / in.cost)));
    else
        n = budget > 0 ? std::min(n, 1u) : 0;
    uint32_t written = 0;
    int last = -1;
    for (uint32_t k = 0; k < n; ++k) {
        // Spreads a reduced count over the candidates: 2 out of 5 picks indices 1 and 3.
        const int idx = n == wanted ? int(k) : int(std::floor((k + 0.5) * wanted / n));
        if (idx == last) continue;
        last = idx;
        const double a = std::floor(phases[idx] * 65536.0 + 0.5);
        alphas[written++] = static_cast<uint32_t>(std::clamp(a, 1.0, 65535.0));
    }
    return written;
}

void pass_cost_note(PassCostRecord* r, double ticks, bool rewarm) {
    if (!std::isfinite(ticks) || ticks < 0) return;
    // Up to eight rewarm samples in a row are dropped; the ninth is accepted, so the record cannot
    // starve.
    if (rewarm && r->skipped < 8) {
        ++r->skipped;
        return;
    }
    r->skipped = 0;
    // An accepted sample restarts the count, so a remeasure falls due only after a run of calls
    // without one.
    r->remeasure_count = 0;
    if (r->count >= 3) {
        r->average = r->average == 0 ? ticks : 0.25 * ticks + 0.75 * r->average;
        return;
    }
    r->samples[r->count++] = ticks;
    if (r->count == 3) {
        double s[3] = {r->samples[0], r->samples[1], r->samples[2]};
        std::sort(s, s + 3);
        // The median keeps one outlier from setting the average: 3, 9 and 4 give 4.
        r->average = s[1];
        if (r->remeasuring) {
            r->remeasuring = false;
            // If the cost did not fall to three quarters or less, the wait grows through 60, 120,
            // 240 and 480 to 960 calls. A clear drop returns it to 0, which
            // pass_cost_remeasure_due_of treats as 30.
            r->remeasure_period = r->average <= 0.75 * r->average_at_remeasure
                                      ? 0
                                      : (r->remeasure_period == 0 ? 60 : std::min(r->remeasure_period, 480u) * 2);
        }
    }
}

double pass_cost_average_of(const PassCostRecord* r) { return r->count >= 3 ? r->average : 0; }

int pass_cost_remeasure_due_of(PassCostRecord* r) {
    if (r->count < 3) return 0;
    ++r->remeasure_count;
    if (r->remeasure_count < (r->remeasure_period ? r->remeasure_period : 30)) return 0;
    r->average_at_remeasure = r->average;
    r->count = 0;
    r->remeasure_count = 0;
    r->remeasuring = true;
    return 1;
}
