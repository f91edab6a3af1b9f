// Frame-generation control: host calls, shared pacing records and the
// statistics text (fg_control.h).
#include "framegen/control/fg_control.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

FrameGenControl fgc;
// Tells whether the ring is active; while it is null the ring counts as inactive.
int32_t (*framegen_ring_test)() = nullptr;

namespace {

bool ring_active() { return framegen_ring_test != nullptr && framegen_ring_test() != 0; }

const char* text(const char* s) { return s != nullptr ? s : ""; }

// Moving average in which the first sample is taken whole, so it does not climb slowly from zero.
// After that a new sample weighs a tenth: 10 followed by 20 gives 11.
void average(double& avg, bool& seeded, double value) {
    avg = seeded ? 0.9 * avg + 0.1 * value : value;
    seeded = true;
}

}  // namespace

// The monotonic clock keeps hold deadlines and breaker times valid when the wall clock is set.
uint64_t framegen_now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

double framegen_now_s() { return double(framegen_now_ns()) * 1e-9; }

uint32_t frame_generation_enabled() { return fgc.enabled; }
int32_t frame_generation_reprojects() { return fgc.reprojection; }

uint32_t framegen_force_from_env() {
    const char* v = std::getenv("PSX_FRAME_GEN_FORCE");
    return v != nullptr && v[0] == '1' ? 1u : 0u;
}

// Falls back to 59.94 until a rate above 1 is known, so callers can divide by the result.
double framegen_guest_rate() {
    const double g = fgc.guest_hz.load();
    return g > 1.0 ? g : 59.94;
}

// The display rate is stored as given, and the budget treats zero or less as unknown. A guest rate
// of 1 or less keeps the previous one.
void framegen_set_rates(double display_hz, double guest_hz) {
    fgc.display_hz.store(display_hz);
    if (guest_hz > 1.0) fgc.guest_hz.store(guest_hz);
}

// Pauses generation until a deadline. While reprojection is 1, kind 1 is ignored and longer holds
// are cut to 0.05 s. A length of zero or less becomes 0.1 s.
void framegen_hold(int32_t kind, double seconds) {
    if (fgc.enabled == 0) return;
    if (kind == 1 && fgc.reprojection == 1) return;
    fgc.hold_reason.store(kind == 1 ? "dynres over budget" : "dynres stepped down");
    if (fgc.reprojection == 1 && seconds > 0.05) seconds = 0.05;
    const uint64_t now = framegen_now_ns();
    const uint64_t until = now + uint64_t((seconds <= 0 ? 0.1 : seconds) * 1e9);
    uint64_t cur = fgc.hold_until_ns.load();
    // Raises the deadline but never shortens it: a hold ending earlier than the current one
    // changes nothing. A failed exchange reloads cur, so a later deadline set meanwhile by another
    // thread wins.
    while (until > cur && !fgc.hold_until_ns.compare_exchange_weak(cur, until)) {
    }
}

void framegen_counts(uint64_t* generated, uint64_t* real) {
    if (generated != nullptr) *generated = fgc.generated.load();
    if (real != nullptr) *real = fgc.real.load();
}

// Reads the frame count and total time as a matching pair, without a lock. An odd sequence means a
// publish is under way, and a changed one means the values may be mixed; both cause a retry. The
// generated count is read outside this check and may belong to a different moment.
uint64_t framegen_gpu_snapshot(uint64_t* generated, uint64_t* measured, uint64_t* total_ns) {
    uint64_t frames = 0, total = 0;
    for (;;) {
        const uint32_t a = fgc.gpu_seq.load();
        if ((a & 1u) != 0) continue;
        frames = fgc.gpu_frames.load();
        total = fgc.gpu_total_ns.load();
        if (fgc.gpu_seq.load() == a) break;
    }
    if (generated != nullptr) *generated = fgc.generated.load();
    if (measured != nullptr) *measured = frames;
    if (total_ns != nullptr) *total_ns = total;
    return total;
}

// The sequence is odd while the two values change, which is what the snapshot tests. Publishers
// must not overlap: a second one would make the sequence even in the middle of an update.
void framegen_gpu_publish(uint64_t ns) {
    fgc.gpu_seq.fetch_add(1);
    fgc.gpu_total_ns.fetch_add(ns);
    fgc.gpu_frames.fetch_add(1);
    fgc.gpu_seq.fetch_add(1);
}

// Share of the time between flips left for the real frame once the generated ones are paid for;
// 1.0 means no reduction, also when a rate or cost is not yet known.
double framegen_budget_fraction() {
    if (fgc.enabled == 0 || !ring_active()) return 1.0;
    const int32_t fv = fgc.flip_vblanks.load();
    if (fv < 2) return 1.0;
    const double t = fv / framegen_guest_rate();
    const double r = fgc.display_hz.load();
    if (t <= 0 || r <= 0) return 1.0;
    const int32_t slots = fg_refresh_slots(t, r);
    const double gen = fgc.gen_seconds.load();
    const double cost = gen + fgc.swap_seconds.load();
    if (gen <= 0 || cost <= 0 || slots < 2) return 1.0;
    // Keeps 15% of the interval in reserve and charges one generation and swap for each slot but
    // the real frame's. With t 33.3 ms, 4 slots and a cost of 2 ms: (28.3 - 6) / 33.3, about 0.67.
    // The floor is 0.35.
    return std::clamp((0.85 * t - cost * (slots - 1)) / t, 0.35, 1.0);
}

// Get the breaker here rather than from fgc directly: a change of reprojection method sets it up
// again with that method's own times.
FgBreaker* framegen_breaker() {
    if (fgc.breaker_method != fgc.reprojection) {
        if (fgc.reprojection == 1)
            fg_breaker_init(&fgc.breaker, 0.1, 1.0, 1.0);
        else
            fg_breaker_init(&fgc.breaker, 0.5, 8.0, 2.0);
        fgc.breaker_method = fgc.reprojection;
    }
    return &fgc.breaker;
}

FgCostEstimator* framegen_cost() {
    if (!fgc.cost_ready) {
        fg_cost_init(&fgc.cost, 2.0, 16.0);
        fgc.cost_ready = true;
    }
    // Set on each call, not just at setup, because the method can change while the estimator and
    // its samples are kept.
    fgc.cost.clamp_spikes = fgc.reprojection == 1 ? 1u : 0u;
    return &fgc.cost;
}

FgCeiling* framegen_ceiling() {
    if (!fgc.ceiling_ready) {
        fg_ceiling_init(&fgc.ceiling, 15, 2.0);
        fgc.ceiling_ready = true;
    }
    return &fgc.ceiling;
}

void framegen_trip(const char* reason) {
    const double now = framegen_now_s();
    fg_breaker_trip(framegen_breaker(), now, reason);
    // The first letter of the reason picks the counter: 'g' counts as late, anything else, null
    // included, as backed up. Rewording a reason can therefore move its trips to the other
    // counter.
    if (reason != nullptr && reason[0] == 'g')
        fgc.trips_late++;
    else
        fgc.trips_backed_up++;
    // Lowers from the count now running, or from the last one when none is.
    fg_ceiling_lower(framegen_ceiling(), fgc.running_count > 0 ? fgc.running_count : fgc.last_n, now);
}

void framegen_note_swap(double seconds) {
    fgc.swaps++;
    const double old = fgc.swap_seconds.load();
    // Same weighting as average(), written out because swap_seconds is accessed through load and
    // store and cannot bind to a plain double reference.
    fgc.swap_seconds.store(fgc.swap_seeded ? 0.9 * old + 0.1 * seconds : seconds);
    fgc.swap_seeded = true;
}

// A time of zero or less counts as not measured and is left out, so it does not pull the average
// down.
void framegen_note_real_frame(double cpu_seconds, double gpu_seconds) {
    if (cpu_seconds > 0) average(fgc.real_cpu_ms, fgc.real_cpu_seeded, cpu_seconds * 1000.0);
    if (gpu_seconds > 0) average(fgc.real_gpu_ms, fgc.real_gpu_seeded, gpu_seconds * 1000.0);
}

// Writes the members of a JSON object without the braces, which the caller must add. The result is
// snprintf's: a value of size or more means the text was cut. Reason strings go in unescaped, so
// they must hold no quotes or backslashes.
int framegen_stats_json(char* buffer, size_t size) {
    const double now = framegen_now_s();
    const uint64_t now_ns = framegen_now_ns();
    // These accessors can set up or reset what they return, so asking for statistics can itself
    // apply a method change to the breaker.
    FgBreaker* b = framegen_breaker();
    FgCostEstimator* c = framegen_cost();
    FgCeiling* ceil = framegen_ceiling();
    const bool closed = fg_breaker_closed(b, now) != 0;
    const double breaker_s = closed ? 0.0 : b->open_until - now;
    const uint64_t hold_until = fgc.hold_until_ns.load();
    // Compared before subtracting, because the unsigned difference would wrap to a huge time once
    // the hold has passed.
    const double held_s = hold_until > now_ns ? double(hold_until - now_ns) * 1e-9 : 0.0;
    const CameraSolveResult& s = fgc.solve;
    const CameraViewSolution& v0 = s.views[0];
    const bool have_view = s.view_count > 0;
    // Takes rotation[0] as the scalar part of a unit quaternion: 0.9659 gives 2 * 15 = 30 degrees.
    // The absolute value is there because a quaternion and its negative are the same rotation, and
    // the minimum keeps rounding above 1 out of acos.
    const double angle = have_view ? 2.0 * std::acos(std::min(std::fabs(v0.rotation[0]), 1.0)) * 57.29578 : 0.0;
    const double shift = have_view
                             ? std::sqrt(v0.translation[0] * v0.translation[0] + v0.translation[1] * v0.translation[1] +
                                         v0.translation[2] * v0.translation[2])
                             : 0.0;
    // A hold does not clear this flag; it shows in held_s instead.
    const int active = closed && framegen_ring_test != nullptr && ring_active() && fgc.enabled != 0 ? 1 : 0;
    using ull = unsigned long long;
    // Arguments match the format by position alone, so a new field must go in at the same place in
    // both. The ull casts fit %llu where uint64_t is unsigned long. real_ms and real_cpu_ms print
    // the same average.
    return std::snprintf(
        buffer, size,
        "\"enabled\":%d,\"active\":%d,\"forced\":%d,\"generated\":%llu,\"real\":%llu,\"flips\":%llu,"
        "\"dups\":%llu,\"flushed\":%llu,\"not_planned\":%llu,\"last_n\":%d,\"slots\":%d,\"flip_vblanks\":%d,"
        "\"refresh_hz\":%.1f,\"real_ms\":%.3f,\"gen_ms\":%.3f,\"gen_cpu_ms\":%.3f,\"gen_gpu_ms\":%.3f,"
        "\"swap_ms\":%.3f,\"match_ms\":%.3f,\"prims\":%u,\"views\":%u,\"pairs\":%u,\"inliers\":%u,"
        "\"src_triangles\":%u,\"breaker_s\":%.2f,\"trips\":%u,\"last_trip\":\"%s\",\"held_s\":%.2f,"
        "\"last_hold\":\"%s\",\"swaps\":%llu,\"gen_samples\":%u,\"gen_cold\":%u,\"gen_probes\":%u,"
        "\"ignored_late\":%llu,\"ignored_bp\":%llu,\"real_cpu_ms\":%.3f,\"real_gpu_ms\":%.3f,\"ceiling\":%d,"
        "\"trips_late\":%u,\"trips_backed_up\":%u,\"trips_behind\":%u,\"place_camera\":%u,\"place_object\":%u,"
        "\"place_neighbour\":%u,\"place_unchanged\":%u,\"skip_unplaced\":%llu,\"rp_older\":%llu,"
        "\"pz_scale\":%.4f,\"cam_angle_deg\":%.3f,\"cam_shift\":%.1f,\"clamped\":%u,\"guessed\":%u,"
        "\"verdict_ok\":%d,\"rejected\":%llu,\"reject_why\":\"%s\",\"noplan_why\":\"%s\","
        "\"rp_ms\":[%.3f,%.3f,%.3f],\"rp_zn\":%u,\"reprojected\":%llu,\"reproject_fallback\":%llu,"
        "\"reproject\":%d,\"np\":[%llu,%llu,%llu,%llu],\"end_ahead\":%llu,\"end_bp\":%llu,\"end_phase\":%llu",
        int(fgc.enabled), active, int(fgc.forced), ull(fgc.generated.load()), ull(fgc.real.load()), ull(fgc.flips),
        ull(fgc.dups), ull(fgc.flushed), ull(fgc.not_planned), fgc.last_n, fgc.slots, fgc.flip_vblanks.load(),
        fgc.display_hz.load(), fgc.real_cpu_ms, c->estimate * 1000.0, fgc.gen_cpu_ms, fgc.gen_gpu_ms,
        fgc.swap_seconds.load() * 1000.0, fgc.match_ms, s.primitive_count, s.view_count, have_view ? v0.pairs : 0u,
        have_view ? v0.inliers : 0u, fgc.src_triangles, breaker_s, b->trips, text(b->last_reason), held_s,
        text(fgc.last_hold), ull(fgc.swaps), c->samples, c->cold, c->probes, ull(fgc.ignored_late), ull(fgc.ignored_bp),
        fgc.real_cpu_ms, fgc.real_gpu_ms, fg_ceiling_current(ceil, now), fgc.trips_late, fgc.trips_backed_up,
        fgc.trips_behind, s.placed_camera, s.placed_object, s.placed_neighbour, s.placed_unchanged,
        ull(fgc.skip_unplaced), ull(fgc.rp_older), fgc.pz_scale, angle, shift, s.clamped, s.guessed, int(s.ok),
        ull(fgc.rejected), text(fgc.reject_why), fgc.noplan_why, fgc.rp_ms[0], fgc.rp_ms[1], fgc.rp_ms[2], fgc.rp_zn,
        ull(fgc.reprojected), ull(fgc.reproject_fallback), int(fgc.reprojection), ull(fgc.np[0]), ull(fgc.np[1]),
        ull(fgc.np[2]), ull(fgc.np[3]), ull(fgc.end_ahead), ull(fgc.end_bp), ull(fgc.end_phase));
}
