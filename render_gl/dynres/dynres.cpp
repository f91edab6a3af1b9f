// The GL side of dynamic resolution and the scale computation.
#include "render_gl/dynres/dynres.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "gpu/backend/backend.h"
#include "gpu/neighbours.h"
#include "render_gl/gpu_link.h"
#include "render_gl/gl/context/gl_context.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/thread/gl_threaded.h"
#include "render_gl/thread/render_executor.h"
#include "render_gl/thread/render_thread.h"

namespace {

// Rounds a positive quotient up: 1319 / 240 style sums give 5 for 1080 lines at a reference of
// 240, and exactly 2 for 480. The sum is taken in 64 bits, so only the result has to fit in 32.
int32_t ceil_div(int64_t a, int64_t b) { return static_cast<int32_t>((a + b - 1) / b); }

// Lines above the reference ask for the next whole level up.
int32_t level_for_lines(int64_t lines, int32_t reference) {
    return lines > reference ? ceil_div(lines, reference) : 1;
}

struct GlDynres {
    // A zero ceiling means no range has been set, and a zero pending level means nothing waits to
    // be applied. These are atomics because the guest side and the render thread may both read
    // them without the lock.
    std::atomic<int32_t> enabled{0}, ceiling{0}, pending{0};
    std::atomic<bool> lock{false};
    DynresSnapshot stats{};  // the step statistics, under `lock`
} gd;

std::atomic<uint64_t> present_cost[6];

// A spin lock held for short copies and counter updates. It is not recursive: taking it twice on
// one thread would spin forever.
class StatsLock {
public:
    StatsLock() {
        while (gd.lock.exchange(true, std::memory_order_acquire)) {
        }
    }
    ~StatsLock() { gd.lock.store(false, std::memory_order_release); }
};

bool backend_ready() { return gl_context_exists() && glc.pipeline_ready; }

// The render thread owns the context and the caller is the guest side.
bool guest_side_of_render_thread() {
    return gl_threading_active() != 0 && gl_on_render_thread() == 0 && gl_context_borrowed() == 0;
}

}  // namespace

// Turns a setting into a level between 1 and max_scale. With a reference of 240, a setting of 1080
// gives 5; with supersample 2000 it becomes 2160 lines and gives 9.
int32_t internal_scale_for_resolution(int32_t setting, int32_t reference_lines, int32_t display_px, int32_t max_scale,
                                      int32_t supersample, int32_t display_line_cap, int32_t native_scale,
                                      int32_t direct) {
    // Supersampling is in thousandths, so 1000 means no enlargement and 4000 four times.
    const int32_t ss = std::clamp(supersample, 1000, 4000);
    const int32_t ref = reference_lines > 0 ? reference_lines : 240;
    const bool explicit_scale = setting <= -101 && setting >= -132;
    // The direct path multiplies the level itself instead of the line count. Setting -103 with
    // supersample 1500 gives 3 * 1500 / 1000, rounded up to 5. Display-sized settings take the
    // native scale here.
    if (direct != 0 && (explicit_scale || setting < 2)) {
        int32_t k = 1;
        if (explicit_scale)
            k = -100 - setting;
        else if (setting != 1)
            k = native_scale >= 2 ? native_scale : 1;
        return std::min(ceil_div(static_cast<int64_t>(k) * ss, 1000), max_scale);
    }
    const int32_t s = setting == -2 ? -1 : setting;
    int64_t height = display_px, lines = s;
    if (ss > 1000) {
        if (s == -1 && display_px > 0) height = ceil_div(static_cast<int64_t>(display_px) * ss, 1000);
        // The product is compared in 64 bits and held to 34560 lines, so a huge setting cannot
        // overflow the narrowing in ceil_div.
        if (s >= 2) lines = static_cast<int64_t>(s) * ss > 34560000 ? 34560 : ceil_div(static_cast<int64_t>(s) * ss, 1000);
    }
    int32_t k = 1;
    if (explicit_scale)
        k = -100 - s;
    else if (s == -1)
        k = level_for_lines(height, ref);
    else if (s >= 2)
        k = level_for_lines(lines, ref);
    k = std::min(k, max_scale);
    if (k < 2) k = 1;
    // The cap bounds the level after supersampling, so it limits the enlarged height too. A
    // 2160-pixel display at reference 240 asks for 9, and a cap of 1080 lines brings that down to
    // 5.
    if (s == -1 && display_line_cap > 0) {
        const int32_t cap = std::min(display_line_cap >= 2 ? level_for_lines(display_line_cap, ref) : 1, max_scale);
        return std::min(k, std::max(cap, 1));
    }
    return k;
}

void gl_dynres_set_ceiling(int32_t ceiling) { gd.ceiling = ceiling; }
int32_t gl_dynres_ceiling_raw() { return gd.ceiling; }

// The level passed in is not used; settling only drops whatever was pending.
void gl_dynres_settle_at(int32_t) { gd.pending = 0; }

void gl_dynres_reset() {
    gd.enabled = 0;
    gd.ceiling = 0;
    gd.pending = 0;
    StatsLock l;
    gd.stats = DynresSnapshot{};
}

void set_dynamic_resolution(int32_t on) {
    gl_borrow_for_caller("set_dynamic_resolution");
    gd.enabled = on != 0 ? 1 : 0;
    if (!backend_ready()) return;
    // Only an unset ceiling is taken from the current scale. Taking it again while running at a
    // lowered level would turn that level into the new maximum.
    if (on != 0) {
        // The surfaces rebuild at any level, so the resources a step needs
        // are the pipeline's own.
        if (gd.ceiling == 0 && !ghires.mode && !gsync.cpu_auth_dual && glc.vram_scale > 1) gd.ceiling = glc.vram_scale;
    } else if (gd.ceiling != 0) {
        gd.pending = gd.ceiling.load();  // back to full scale at the next chance
    }
}

// Reports 0 while the feature is off or the backend is not ready, unlike the raw ceiling, which
// keeps its value.
int32_t gl_dynres_ceiling() { return backend_ready() && gd.enabled != 0 ? gd.ceiling.load() : 0; }

int32_t gl_dynres_apply(int32_t level) {
    if (!backend_ready() || gd.ceiling == 0) return 0;
    const int32_t from = glc.vram_scale;
    // A level out of range is refused and counted, not clamped; clamping is left to the callers.
    // Without a ceiling the call returns before anything is counted.
    if (level < 1 || level > gd.ceiling || ghires.mode) {
        StatsLock l;
        gd.stats.refused++;
        return 0;
    }
    // Already there counts as success but not as a step, so the statistics hold real changes only.
    if (level == from) return 1;
    const auto t0 = std::chrono::steady_clock::now();
    // The rescale is timed outside the lock, so a snapshot taken meanwhile does not spin for its
    // whole length.
    const bool ok = gl_surfaces_rescale(level);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    StatsLock l;
    if (!ok) {
        gd.stats.refused++;
        return 0;
    }
    gd.stats.steps++;
    gd.stats.last_from = from;
    gd.stats.last_to = level;
    gd.stats.last_ms = ms;
    gd.stats.hr_reallocs++;
    return 1;
}

int32_t gl_dynres_step(int32_t level) {
    if (!guest_side_of_render_thread()) return 0;
    return gl_threading_queue_dynres(level);
}

int32_t gl_dynres_apply_level(int32_t level) {
    if (gd.ceiling == 0 || !backend_ready()) return 0;
    const int32_t l = std::max(std::min(level, gd.ceiling.load()), 1);
    // A level accepted by the render thread's queue is reported as done, although the surfaces may
    // change later.
    if (gl_dynres_step(l) != 0) return 1;
    // A level applied directly replaces an older deferred one, which would otherwise undo it at
    // the next chance.
    gd.pending = 0;
    return gl_dynres_apply(l) != 0 && glc.vram_scale == l ? 1 : 0;
}

int32_t gl_dynres_request(int32_t level) {
    if (gd.ceiling == 0 || !backend_ready()) return 0;
    const int32_t l = std::clamp(level, 1, gd.ceiling.load());
    if (gl_dynres_step(l) == 0) {
        // Unlike gl_dynres_apply_level, a request that cannot be queued is left for
        // gl_dynres_apply_pending. Asking for the scale already in force cancels an older request.
        gd.pending = l == glc.vram_scale ? 0 : l;
        StatsLock lk;
        gd.stats.deferred++;
    }
    return 1;
}

void gl_dynres_apply_pending() {
    // Reading and clearing in one operation keeps two callers from taking the same level.
    const int32_t l = gd.pending.exchange(0);
    if (l != 0) gl_dynres_apply_level(l);
}

void gl_dynres_snapshot(DynresSnapshot* out) {
    {
        StatsLock l;
        *out = gd.stats;
    }
    // While the render thread owns the context, the scale comes from the ops table instead of from
    // glc, and pending is reported as 0.
    if (guest_side_of_render_thread()) {
        out->level = gl_ops_table()->get_scale();
        out->pending = 0;
    } else {
        out->level = backend_ready() ? glc.vram_scale : 0;
        out->pending = gd.pending;
    }
    out->ceiling = gl_dynres_ceiling();
}

void gl_render_cost_counters(uint64_t out[6]) { gl_render_counters_snapshot(out); }

void present_cost_counters(uint64_t out[6]) {
    for (int i = 0; i < 6; ++i) out[i] = present_cost[i].load(std::memory_order_relaxed);
}

void present_cost_add(int index, uint64_t amount) {
    // An index outside the six slots is ignored. Relaxed order is enough because the slots are
    // independent totals.
    if (index >= 0 && index < 6) present_cost[index].fetch_add(amount, std::memory_order_relaxed);
}
