// GPU timer queries, armed by the frame trace: every frame's GPU work is
// bracketed by a GL_TIME_ELAPSED query (four in flight, each read four
// frames after it was issued, so reading never stalls on the GPU), and the
// wide draws and clears by GL_TIMESTAMP pairs in the frame's ring. Each
// read frame leaves a record in a ring of 256 for the perf reports.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "gpu/neighbours.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/neighbours.h"
#include "render_gl/thread/render_executor.h"
#include "render_gl/thread/render_thread.h"

namespace {

// Every frame moves on one slot, so slot 0 is written in frames 0, 4, 8 and so on.
constexpr int kSlots = 4;
constexpr int kPairs = 1024;
constexpr int kRecords = 256;

// One read frame: its CPU interval and present time, its GPU time and the
// sum of its timestamp pairs, its batch and pair counts and statistics.
struct GlFrameRecord {
    double cpu_interval_ms, cpu_present_ms, gpu_ms, pass_gpu_ms;
    uint32_t batches, passes;
    uint32_t stats[5];  // primitives, wide draws, pairs, pairs over the ring, record number
    int wide;           // 0 surface present, 1 wide present
    uint64_t host_frame;
    uint32_t guest_frame;
};

// Holds the CPU side of a frame until its GPU results are read, since both go into one record.
struct FrameSlot {
    // Set at frame end only if the elapsed query was still open; cleared by read_slot.
    bool pending = false;
    double cpu_interval_ms = 0, cpu_present_ms = 0;
    uint32_t batches = 0, primitives = 0, wide_draws = 0;
    int flag = 0;
    uint64_t host_frame = 0;
    uint32_t guest_frame = 0;
    // Pair i has its begin stamp at 2 * i and its end stamp at 2 * i + 1.
    GLuint stamps[2 * kPairs] = {};
    int pairs_used = 0;
    uint32_t overflow = 0;
};

struct Timing {
    bool armed = false;
    bool timestamps = false;
    GLuint frame_queries[2][kSlots] = {};  // the second set stays for the render thread's own timer
    FrameSlot slots[kSlots];
    int current = 0;
    bool open = false;
    bool pair_open = false;
    uint64_t frequency = 1;
    uint64_t last_frame_end = 0;
    // Zero means that no present has begun in this frame.
    uint64_t present_start = 0;
    uint32_t batches = 0, primitives = 0, wide_draws = 0;
    GlFrameRecord records[kRecords];
    // Counts all records since arming and is not capped at kRecords; the newest one is at
    // (record_count - 1) % kRecords.
    uint64_t record_count = 0;
} timing;

// Only the first character counts: unset, empty and anything starting with 0 are off.
bool switch_on(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0' && v[0] != '0';
}

// Both arguments are performance counter ticks and the subtraction is unsigned, so a must not be
// later than b. At 10,000,000 ticks per second, 166,667 ticks give about 16.67 ms.
double ms_between(uint64_t a, uint64_t b) { return double(b - a) * 1000.0 / double(timing.frequency); }

// GL_QUERY_RESULT waits until the result is there, so this is meant for queries that are some
// frames old. The result is in nanoseconds.
double query_ms(GLuint q) {
    GLuint64 ns = 0;
    gl.GetQueryObjectui64v(q, GL_QUERY_RESULT, &ns);
    return double(ns) / 1e6;
}

// The frame of a slot is done: its GPU times into a record.
void read_slot(FrameSlot& s, GLuint frame_query) {
    GlFrameRecord r{};
    r.cpu_interval_ms = s.cpu_interval_ms;
    r.cpu_present_ms = s.cpu_present_ms;
    r.gpu_ms = query_ms(frame_query);
    for (int i = 0; i < s.pairs_used; ++i) {
        GLuint64 a = 0, b = 0;
        gl.GetQueryObjectui64v(s.stamps[2 * i], GL_QUERY_RESULT, &a);
        gl.GetQueryObjectui64v(s.stamps[2 * i + 1], GL_QUERY_RESULT, &b);
        // The difference is unsigned, so a pair whose end is not later than its begin would wrap
        // to a huge time; it adds nothing instead. Stamps of 2,000,000 and 5,000,000 ns add 3 ms.
        if (b > a) r.pass_gpu_ms += double(b - a) / 1e6;
    }
    r.batches = s.batches;
    r.passes = uint32_t(s.pairs_used);
    r.stats[0] = s.primitives;
    r.stats[1] = s.wide_draws;
    r.stats[2] = uint32_t(s.pairs_used);
    r.stats[3] = s.overflow;
    r.stats[4] = uint32_t(timing.record_count);
    r.wide = s.flag;
    r.host_frame = s.host_frame;
    r.guest_frame = s.guest_frame;
    timing.records[timing.record_count % kRecords] = r;
    timing.record_count++;
    s.pending = false;
    s.pairs_used = 0;
    s.overflow = 0;
}

// GL allows one active GL_TIME_ELAPSED query at a time. When this returns early, open stays false
// and gl_gpu_frame_end stores nothing for the frame.
void begin_frame_query() {
    // On the render thread the executor times frames with its own query.
    if (gl_on_render_thread() != 0 && gl_render_thread_running_flag() != 0) return;
    gl.BeginQuery(GL_TIME_ELAPSED, timing.frame_queries[0][timing.current]);
    timing.open = true;
}

}  // namespace

// Needs a current context. The state is built in a local and copied over only once complete, so an
// early return leaves timing disarmed.
void gl_gpu_timing_arm() {
    timing.armed = false;
    if (!switch_on("PSX_FRAME_TRACE")) return;
    // Unlike the trace switch, this one only turns timing off: unset or empty leaves it on.
    if (const char* v = std::getenv("PSX_GL_PERF"); v != nullptr && v[0] == '0') return;
    if (!gl.GenQueries || !gl.BeginQuery || !gl.EndQuery || !gl.GetQueryObjectui64v) return;
    Timing fresh;
    for (auto& set : fresh.frame_queries) gl.GenQueries(kSlots, set);
    // Timestamps are optional; without QueryCounter the frame times are still taken and no pairs
    // are recorded.
    fresh.timestamps = gl.QueryCounter != nullptr;
    if (fresh.timestamps)
        for (FrameSlot& s : fresh.slots) gl.GenQueries(2 * kPairs, s.stamps);
    fresh.frequency = SDL_GetPerformanceFrequency();
    if (fresh.frequency == 0) fresh.frequency = 1;
    fresh.last_frame_end = SDL_GetPerformanceCounter();
    fresh.armed = true;
    timing = fresh;
    glc.gpu_timing = true;
    begin_frame_query();
}

// The query names are deleted only while a context exists, and an open query is ended first. The
// state is reset in either case.
void gl_gpu_timing_release() {
    if (timing.armed && glc.context) {
        if (timing.open) gl.EndQuery(GL_TIME_ELAPSED);
        if (gl.DeleteQueries) {
            for (auto& set : timing.frame_queries) gl.DeleteQueries(kSlots, set);
            if (timing.timestamps)
                for (FrameSlot& s : timing.slots) gl.DeleteQueries(2 * kPairs, s.stamps);
        }
    }
    timing = Timing{};
    glc.gpu_timing = false;
}

// Pairs do not nest: a begin inside an open pair is ignored, and the first end closes the pair.
void gl_gpu_stamp_begin() {
    if (!timing.armed || !timing.timestamps || timing.pair_open) return;
    FrameSlot& s = timing.slots[timing.current];
    // pair_open stays false here, so the matching end does nothing and the refused pair is only
    // counted.
    if (s.pairs_used >= kPairs) {
        s.overflow++;
        return;
    }
    gl.QueryCounter(s.stamps[2 * s.pairs_used], GL_TIMESTAMP);
    timing.pair_open = true;
}

void gl_gpu_stamp_end() {
    if (!timing.pair_open) return;
    FrameSlot& s = timing.slots[timing.current];
    gl.QueryCounter(s.stamps[2 * s.pairs_used + 1], GL_TIMESTAMP);
    // Counted only once both stamps are issued, so read_slot never asks for half a pair.
    s.pairs_used++;
    timing.pair_open = false;
}

void gl_gpu_count_batch() { timing.batches++; }
void gl_gpu_count_primitive() { timing.primitives++; }
void gl_gpu_count_wide_draw() { timing.wide_draws++; }

// Frees the GL_TIME_ELAPSED target before the frame ends. That frame then leaves no record,
// because gl_gpu_frame_end fills the slot only while open is set.
void gl_gpu_timing_yield_query() {
    if (!timing.open) return;
    gl.EndQuery(GL_TIME_ELAPSED);
    timing.open = false;
}

void gl_gpu_present_begin() { timing.present_start = SDL_GetPerformanceCounter(); }

// Closes the frame in the current slot, moves to the next one, reads what that slot still holds
// and starts the next frame in it. A stamp pair has to be closed before this call, since its end
// is written through current.
void gl_gpu_frame_end(int wide) {
    if (!timing.armed) return;
    const uint64_t now = SDL_GetPerformanceCounter();
    if (timing.open) {
        gl.EndQuery(GL_TIME_ELAPSED);
        timing.open = false;
        FrameSlot& s = timing.slots[timing.current];
        s.pending = true;
        s.cpu_interval_ms = ms_between(timing.last_frame_end, now);
        s.cpu_present_ms = timing.present_start != 0 && timing.present_start <= now
                               ? ms_between(timing.present_start, now)
                               : 0.0;
        s.batches = timing.batches;
        s.primitives = timing.primitives;
        s.wide_draws = timing.wide_draws;
        s.flag = wide;
        s.host_frame = host_frame_counter();
        s.guest_frame = dispatch_frame_number();
    }
    // Reset even when no query was open, so the next frame's counts and interval cover that frame
    // alone.
    timing.batches = timing.primitives = timing.wide_draws = 0;
    timing.last_frame_end = now;
    timing.present_start = 0;
    timing.current = (timing.current + 1) % kSlots;
    FrameSlot& next = timing.slots[timing.current];
    // Must come before begin_frame_query, which reuses this slot's query and would discard its
    // result. When the frame in slot 3 ends, slot 0 is read and then started again.
    if (next.pending) read_slot(next, timing.frame_queries[0][timing.current]);
    begin_frame_query();
}

// ---- reports ----

int perf_latest_gpu(double* a, double* b, uint32_t* age) {
    if (!timing.armed || timing.record_count == 0) return 0;
    const GlFrameRecord& r = timing.records[(timing.record_count - 1) % kRecords];
    if (a) *a = r.gpu_ms;
    if (b) *b = r.pass_gpu_ms;
    if (age) {
        const uint64_t now = host_frame_counter();
        *age = now > r.host_frame ? uint32_t(std::min<uint64_t>(now - r.host_frame, UINT32_MAX)) : 0;
    }
    return 1;
}

// A negative filter takes all records, 0 or 1 only those with that wide value. Returns how many
// records were used.
int perf_aggregate(int filter, GlPerfAggregate* out) {
    if (!timing.armed || out == nullptr) return 0;
    *out = GlPerfAggregate{};
    const uint64_t n = std::min<uint64_t>(timing.record_count, kRecords);
    int used = 0;
    for (uint64_t i = 0; i < n; ++i) {
        // Walks back from the newest record. With record_count at 300 it visits records 299 down
        // to 44, at indices 43 down to 0 and then 255 down to 44.
        const GlFrameRecord& r = timing.records[(timing.record_count - 1 - i) % kRecords];
        if (filter >= 0 && r.wide != filter) continue;
        out->frame_ms_mean += r.cpu_interval_ms;
        out->frame_ms_max = std::max(out->frame_ms_max, r.cpu_interval_ms);
        out->gpu_ms_mean += r.gpu_ms;
        out->gpu_ms_max = std::max(out->gpu_ms_max, r.gpu_ms);
        out->pass_gpu_ms_mean += r.pass_gpu_ms;
        out->pass_gpu_ms_max = std::max(out->pass_gpu_ms_max, r.pass_gpu_ms);
        out->present_ms_mean += r.cpu_present_ms;
        out->batches_mean += r.batches;
        out->primitives_mean += r.stats[0];
        out->passes_mean += r.passes;
        ++used;
    }
    // The mean fields hold sums until here; with no matching record they are left undivided,
    // avoiding a division by zero.
    if (used > 0) {
        out->frame_ms_mean /= used;
        out->gpu_ms_mean /= used;
        out->pass_gpu_ms_mean /= used;
        out->present_ms_mean /= used;
        out->batches_mean /= used;
        out->primitives_mean /= used;
        out->passes_mean /= used;
    }
    return used;
}
