// Frame timing and present skipping of the render-thread executor.
//
// A timing frame opens at the first record after a VBlank marker and closes
// at the next marker. Its CPU cost is the wall time in between minus what
// the render thread spent idle and swapping; its GPU cost is a
// GL_TIME_ELAPSED query over the same span, read back without blocking up
// to eight frames later.
#include "render_gl/thread/render_executor.h"

#include <SDL.h>

#include <atomic>
#include <cstdlib>

#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/thread/render_thread.h"

namespace {

constexpr int kGroups = 8;
constexpr int kQueriesPerGroup = 4;

std::atomic<int32_t> thread_running_flag{0};

struct Totals {
    std::atomic<uint64_t> frames{0}, combined_ns{0}, cpu_ns{0}, gpu_ns{0}, gpu_frames{0}, broken{0};
    std::atomic<double> cpu_avg{0}, gpu_avg{0};
    std::atomic<uint64_t> stale{0};
    std::atomic<uint64_t> swap_ns{0};
} totals;

// Render thread only.
struct FrameTiming {
    bool open = false;
    bool released = false;
    uint64_t start_ns = 0, idle_at_start = 0, swap_at_start = 0;
    int timer = -1;  // -1 undecided, 0 off, 1 on
    // Up to four queries per frame: frame generation's pauses end one and
    // the resume begins the next; the frame's GPU time is their sum.
    GLuint queries[kGroups][kQueriesPerGroup] = {};
    int used[kGroups] = {};
    bool query_open = false;
    bool paused = false;
    uint64_t paused_at = 0, paused_ns = 0;
    uint64_t group_cpu_ns[kGroups] = {};
    uint32_t issued = 0, completed = 0;
    bool have_cpu_avg = false, have_gpu_avg = false;
    bool last_skipped = false;
} ft;

uint64_t perf_ns() {
    const uint64_t f = SDL_GetPerformanceFrequency();
    return f == 0 ? 0 : static_cast<uint64_t>(static_cast<double>(SDL_GetPerformanceCounter()) * 1e9 / double(f));
}

void average(std::atomic<double>& avg, bool& seeded, double value) {
    avg.store(seeded ? 0.9 * avg.load(std::memory_order_relaxed) + 0.1 * value : value, std::memory_order_relaxed);
    seeded = true;
}

void decide_timer() {
    if (ft.timer >= 0) return;
    if (!gl.GenQueries || !gl.BeginQuery || !gl.EndQuery || !gl.GetQueryObjectui64v || !gl.GetQueryObjectiv) {
        ft.timer = 0;
        return;
    }
    const char* v = std::getenv("PSX_DYNRES_GPU_TIMER");
    ft.timer = v != nullptr && v[0] == '0' ? 0 : 1;
    if (ft.timer == 1) gl.GenQueries(kGroups * kQueriesPerGroup, &ft.queries[0][0]);
}

// Finished groups, oldest first, until one has no result yet.
void collect() {
    while (ft.completed != ft.issued) {
        const int g = static_cast<int>(ft.completed % kGroups);
        const int n = ft.used[g] > 0 ? ft.used[g] : 1;
        GLint available = 0;
        gl.GetQueryObjectiv(ft.queries[g][n - 1], GL_QUERY_RESULT_AVAILABLE, &available);
        if (available == 0) return;
        GLuint64 gpu = 0;
        for (int q = 0; q < n; ++q) {
            GLuint64 part = 0;
            gl.GetQueryObjectui64v(ft.queries[g][q], GL_QUERY_RESULT, &part);
            gpu += part;
        }
        const uint64_t cpu = ft.group_cpu_ns[g];
        totals.cpu_ns.fetch_add(cpu, std::memory_order_relaxed);
        totals.gpu_ns.fetch_add(gpu, std::memory_order_relaxed);
        totals.combined_ns.fetch_add(cpu > gpu ? cpu : gpu, std::memory_order_relaxed);
        totals.frames.fetch_add(1, std::memory_order_relaxed);
        totals.gpu_frames.fetch_add(1, std::memory_order_relaxed);
        average(totals.cpu_avg, ft.have_cpu_avg, double(cpu) / 1e9);
        average(totals.gpu_avg, ft.have_gpu_avg, double(gpu) / 1e9);
        ft.completed++;
    }
}

}  // namespace

int32_t gl_set_render_thread_running(int32_t running) { return thread_running_flag.exchange(running != 0 ? 1 : 0); }
int32_t gl_render_thread_running_flag() { return thread_running_flag.load(); }

void gl_render_counters_snapshot(uint64_t out[6]) {
    out[0] = totals.frames.load();
    out[1] = totals.combined_ns.load();
    out[2] = totals.cpu_ns.load();
    out[3] = totals.gpu_ns.load();
    out[4] = totals.gpu_frames.load();
    out[5] = totals.broken.load();
}

double gl_render_cpu_frame_avg() { return totals.cpu_avg.load(std::memory_order_relaxed); }
double gl_render_gpu_frame_avg() { return totals.gpu_avg.load(std::memory_order_relaxed); }
uint64_t gl_render_stale_presents() { return totals.stale.load(); }
void executor_add_swap_ns(uint64_t ns) { totals.swap_ns.fetch_add(ns, std::memory_order_relaxed); }

void executor_note_record() {
    if (ft.open || gl_render_thread_running_flag() == 0) return;
    decide_timer();
    ft.open = true;
    ft.released = false;
    ft.start_ns = perf_ns();
    ft.idle_at_start = render_thread_idle_ns();
    ft.swap_at_start = totals.swap_ns.load(std::memory_order_relaxed);
    ft.paused = false;
    ft.paused_ns = 0;
    if (ft.timer == 1 && ft.issued - ft.completed < kGroups) {
        // Only one elapsed-time query may be active at a time.
        gl_gpu_timing_yield_query();
        const int g = static_cast<int>(ft.issued % kGroups);
        ft.used[g] = 1;
        gl.BeginQuery(GL_TIME_ELAPSED, ft.queries[g][0]);
        ft.query_open = true;
    }
}

void executor_timing_pause() {
    if (!ft.open || ft.paused) return;
    ft.paused = true;
    ft.paused_at = perf_ns();
    if (ft.query_open) gl.EndQuery(GL_TIME_ELAPSED);
}

void executor_timing_resume() {
    if (!ft.open || !ft.paused) return;
    ft.paused = false;
    const uint64_t now = perf_ns();
    ft.paused_ns += now > ft.paused_at ? now - ft.paused_at : 0;
    if (!ft.query_open) return;
    const int g = static_cast<int>(ft.issued % kGroups);
    if (ft.used[g] >= kQueriesPerGroup) {
        // All four taken: the frame's GPU time is no longer whole.
        ft.released = true;
        ft.used[g] = kQueriesPerGroup;
        gl.BeginQuery(GL_TIME_ELAPSED, ft.queries[g][kQueriesPerGroup - 1]);
        return;
    }
    gl.BeginQuery(GL_TIME_ELAPSED, ft.queries[g][ft.used[g]++]);
}

void executor_vblank_marker() {
    if (!ft.open) return;
    executor_timing_resume();
    ft.open = false;
    if (ft.released) {
        totals.broken.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const uint64_t now = perf_ns();
    const uint64_t idle = render_thread_idle_ns() - ft.idle_at_start;
    const uint64_t swap = totals.swap_ns.load(std::memory_order_relaxed) - ft.swap_at_start;
    const uint64_t span = now > ft.start_ns ? now - ft.start_ns : 0;
    const uint64_t busy = span > idle + swap + ft.paused_ns ? span - idle - swap - ft.paused_ns : 0;
    if (ft.query_open) {
        gl.EndQuery(GL_TIME_ELAPSED);
        ft.query_open = false;
        ft.group_cpu_ns[ft.issued % kGroups] = busy;
        ft.issued++;
    } else {
        totals.cpu_ns.fetch_add(busy, std::memory_order_relaxed);
        totals.combined_ns.fetch_add(busy, std::memory_order_relaxed);
        totals.frames.fetch_add(1, std::memory_order_relaxed);
        average(totals.cpu_avg, ft.have_cpu_avg, double(busy) / 1e9);
    }
    if (ft.timer == 1) collect();
}

void executor_note_context_release() {
    if (!ft.open) return;
    ft.released = true;
    // The borrower gets a context with no query running.
    if (ft.query_open) {
        if (!ft.paused) gl.EndQuery(GL_TIME_ELAPSED);
        ft.query_open = false;
        ft.issued++;
        ft.completed++;  // the results are dropped
    }
}

bool executor_present_skip() {
    const bool skip = render_ring_frames_queued() >= 2 && !ft.last_skipped;
    ft.last_skipped = skip;
    if (skip) totals.stale.fetch_add(1, std::memory_order_relaxed);
    return skip;
}

void executor_reset() {
    if (ft.query_open && !ft.paused) gl.EndQuery(GL_TIME_ELAPSED);
    if (ft.timer == 1 && gl.DeleteQueries) gl.DeleteQueries(kGroups * kQueriesPerGroup, &ft.queries[0][0]);
    ft = FrameTiming{};
}
