// Pacing of generated frames: refresh-slot arithmetic, the per-frame budget,
// the circuit breaker, the cost estimator with its probes, the guest flip
// schedule and the ceiling on generated frames.
#include "framegen/pacing/pacing.h"

#include <algorithm>
#include <cmath>

// Takes the smallest k that covers at least 98.5% of the interval. With t * r = 2.03, k = 2 gives
// 0.9852 and is enough; with 2.04 it gives 0.9804 and the answer is 3.
int32_t fg_refresh_slots(double t, double r)
{
    if (!(t > 0) || !(r > 0)) return 0;
    for (int32_t k = 1; k <= 63; ++k)
        if (k / (t * r) >= 0.985) return k;
    return 64;
}

// Example: 1/30 s at 59 Hz is 1.97 refreshes, which counts as 2 and gives a rate of 60.
double fg_effective_rate(double t, double r)
{
    if (!(t > 0) || !(r > 0)) return r;
    return fg_refresh_slots(t, r) / t;
}

// A known refresh rate decides alone and n is ignored; otherwise t is split among the n generated
// frames and the real one.
double fg_tick_step(int32_t n, double t, double r)
{
    if (r > 0) return 1.0 / r;
    if (t > 0 && n >= 1) return t / (n + 1);
    return std::max(t, 0.0);
}

uint64_t fg_next_deadline(uint64_t previous, uint64_t now, uint64_t period)
{
    // now >= previous must be tested before the subtraction, which would wrap in unsigned
    // arithmetic. With period 10 and previous 100, now = 104 gives 110, but 105 restarts at 115.
    if (previous != 0 && now >= previous && now - previous < period / 2.0) return previous + period;
    return now + period;
}

double fg_next_phase(uint64_t since, uint64_t ahead, uint64_t interval)
{
    if (interval == 0) return 0;
    const double phase = (double(since) + double(ahead)) / double(interval);
    // A phase this close to the next real frame, or past it, wraps to 0.
    return phase >= 0.985 ? 0 : phase;
}

int32_t fg_frames_to_generate(int32_t ceiling, double t, double effective_rate, double real_cost,
                              double generated_cost, double share)
{
    if (ceiling <= 0 || !(t > 0) || !(effective_rate > 0)) return 0;
    const double slots = std::floor(effective_rate * t + 0.5);
    if (!(slots > 1)) return 0;
    // One slot belongs to the real frame. Example: t = 0.05 at 60 Hz has 3 slots, so cap is 2 with
    // a ceiling of 3; share 0.5 and real cost 0.005 leave 0.02, which fits two frames of 0.008 but
    // one of 0.015.
    const double cap = std::min(slots - 1, double(ceiling));
    const double available = t * share - std::max(real_cost, 0.0);
    if (!(available > 0)) return 0;
    // An unknown cost includes the 0 that fg_cost_estimate returns to ask for a probe; it gets a
    // frame only if a third of the share is free.
    if (!(generated_cost > 0)) return available >= t * share / 3 ? 1 : 0;   // one probe frame
    const double n = std::floor(available / generated_cost);
    // Comparing before the cast keeps a huge quotient from overflowing int32_t.
    if (n >= cap) return int32_t(cap);
    return int32_t(std::max(n, 0.0));
}

void fg_breaker_init(FgBreaker* b, double initial_hold, double max_hold, double window)
{
    if (!b) return;
    *b = FgBreaker{};
    b->initial_hold = initial_hold;
    b->max_hold = max_hold;
    b->window = window;
}

void fg_breaker_trip(FgBreaker* b, double now, const char* reason)
{
    if (!b) return;
    b->trips++;
    b->last_reason = reason;
    if (now < b->open_until) return;   // an open breaker is not extended
    // Trouble soon after reopening doubles the hold. With initial 2, maximum 8 and window 10, a
    // trip at 0 holds until 2, one at 5 holds 4 until 9, and one at 30 is back to 2.
    if (b->hold > 0 && now - b->last_open_until <= b->window)
        b->hold = std::min(2 * b->hold, b->max_hold);
    else
        b->hold = b->initial_hold;
    b->open_until = b->last_open_until = now + b->hold;
}

int fg_breaker_closed(const FgBreaker* b, double now) { return !b || now >= b->open_until; }

void fg_cost_init(FgCostEstimator* e, double hold, double max_hold)
{
    if (!e) return;
    *e = FgCostEstimator{};
    e->hold = e->initial_hold = hold;
    e->max_hold = max_hold;
    // A negative over_since means the estimate is not over budget, so clock readings must not be
    // negative.
    e->over_since = -1;
}

void fg_cost_skip(FgCostEstimator* e, uint32_t n)
{
    // Requests overlap instead of adding up: 3 and then 2 leaves 3.
    if (e) e->skip = std::max(e->skip, n);
}

void fg_cost_sample(FgCostEstimator* e, double s, double budget)
{
    if (!e || !(s > 0)) return;
    if (e->skip > 0) {   // first-use costs stay out of the estimate
        e->skip--;
        e->cold++;
        return;
    }
    e->samples++;
    if (!e->probing) {
        if (e->estimate > 0) {
            // With an estimate of 2, a sample of 20 is cut to 8 and moves the estimate to 3.2
            // instead of 5.6.
            if (e->clamp_spikes) s = std::min(s, 4 * e->estimate);
            s = 0.2 * s + 0.8 * e->estimate;
        }
        e->estimate = s;
    } else {
        // A probe replaces the old average outright. If it is still over budget the hold doubles,
        // so probes get rarer; otherwise the hold resets.
        e->estimate = s;
        e->probing = 0;
        if (budget > 0 && s > budget)
            e->hold = std::min(2 * e->hold, e->max_hold);
        else
            e->hold = e->initial_hold;
    }
    if (!(budget > 0 && e->estimate > budget)) e->over_since = -1;
}

// Changes state as well as reading it. With hold 2, an estimate first seen over budget at 10
// returns 0 once at 12; if no sample arrives, the probe lapses at 14 and the next can start at 16.
double fg_cost_estimate(FgCostEstimator* e, double now, double budget)
{
    if (!e) return 0;
    const double v = e->estimate;
    if (!(v > 0)) return 0;
    if (e->probing) {
        if (now - e->probe_started < e->hold) return v;
        e->probing = 0;   // the probe never reported: count from now
        e->over_since = now;
    }
    if (budget <= 0 || v <= budget) {
        e->over_since = -1;
        return v;
    }
    if (e->over_since < 0) {
        e->over_since = now;
        return v;
    }
    if (now - e->over_since >= e->hold) {
        e->probing = 1;
        e->probe_started = e->over_since = now;
        e->probes++;
        return 0;
    }
    return v;
}

int fg_cadence_tick(FgCadence* c, double now, double period, double tolerance)
{
    if (!c || !(period > 0)) return 0;
    if (!c->started) {
        c->started = 1;
        c->next = now + period;
        return 0;
    }
    const int late = now > c->next + tolerance;
    // With period 16, next 100 and tolerance 2, a flip at 101 or 97 sets next to 116. One at 103
    // is late and restarts from itself, giving 119, as does one more than a period early.
    if (!late && now >= c->next - period) now = c->next;   // on time: keep the schedule's phase
    c->next = now + period;
    return late;
}

void fg_ceiling_init(FgCeiling* c, int32_t max, double interval)
{
    if (!c) return;
    c->current = c->max = max;
    c->last_step = -1e30;
    c->interval = interval;
}

void fg_ceiling_lower(FgCeiling* c, int32_t n, double now)
{
    if (!c || n <= 0) return;
    // The ceiling drops to one below n but never under 1 by this route; the recovery timer
    // restarts even if nothing was lowered.
    const int32_t v = std::max(n, 2);
    if (c->current >= v) c->current = v - 1;
    c->last_step = now;
}

int32_t fg_ceiling_current(FgCeiling* c, double now)
{
    if (!c) return 0;
    while (c->current < c->max && now - c->last_step >= c->interval) {
        c->current++;
        // Stepping by the interval keeps leftover time: lowered to 1 of 3 at 10 with interval 5, a
        // read at 22 counts steps at 15 and 20. From the initial -1e30 the addition would vanish
        // in rounding, so now is used.
        c->last_step = c->last_step < -1e29 ? now : c->last_step + c->interval;
    }
    return c->current;
}
