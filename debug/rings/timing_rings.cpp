// Timing rings: static storage, a few stores per event. The frame timing
// stamps come from the emulation, render and present threads without locks;
// readers check each record's sequence to skip one being reopened. The GPU
// timeline and the cycle profile are written on the emulation thread only.
#include "debug/rings/timing_rings.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/mem/bus.h"
#include "core/time/clock.h"
#include "debug/instruments/host_clock.h"
#include "debug/neighbours.h"
#include "debug/server/server.h"

namespace {

// ---- frame timing ----
constexpr uint32_t kFrameTimingSize = 4096;

// A stamp of 0 means not taken yet. The sequence holds the frame number the slot currently belongs
// to, and ~0 while it is empty or being reopened, which no real frame number reaches.
struct FrameTimingRecord {
    std::atomic<uint64_t> input{0}, paced{0}, swap_begin{0}, swap_end{0}, sequence{~0ull};
};
FrameTimingRecord frame_timing[kFrameTimingSize];
std::atomic<uint64_t> frame_timing_total{0};
char backend_name[16] = "";
int present_mode = 0;

// Steady clock, so a wall clock change cannot make a later stamp smaller than an earlier one.
uint64_t counter_now() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}
constexpr double kCounterPerUs = 1000.0;  // the counter runs in nanoseconds

// The newest record, null before the first.
FrameTimingRecord* newest_frame() {
    // The count is one past the newest frame number, hence n - 1. Marks find their record this
    // way, so a stamp taken after the next frame has begun lands in that next frame.
    const uint64_t n = frame_timing_total.load(std::memory_order_acquire);
    return n ? &frame_timing[(n - 1) & (kFrameTimingSize - 1)] : nullptr;
}

// Frame n, or null once its slot has been reused. Frame 5000 lives in slot 904; when frame 9096
// takes that slot the sequence no longer equals 5000 and the lookup fails.
const FrameTimingRecord* frame_record(uint64_t n) {
    const FrameTimingRecord& r = frame_timing[n & (kFrameTimingSize - 1)];
    return r.sequence.load(std::memory_order_acquire) == n ? &r : nullptr;
}

struct Interval {
    const char* name;
    std::vector<double> us;
};

void append(char* buffer, size_t size, size_t* pos, const char* format, ...) __attribute__((format(printf, 4, 5)));
// Adds formatted text at *pos and moves it on. When the text is cut, *pos stops at size - 1, on
// the terminator, so later calls add nothing and the buffer stays a valid string.
void append(char* buffer, size_t size, size_t* pos, const char* format, ...) {
    if (*pos >= size) return;
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buffer + *pos, size - *pos, format, ap);
    va_end(ap);
    if (n > 0) *pos = std::min(size - 1, *pos + size_t(n));
}

// ---- GPU timeline ----
GpuTimelineEvent timeline[kGpuTimelineSize];
uint64_t timeline_total = 0;
bool timeline_frozen = false;

// ---- guest cycle profile ----
// Always on and written front to back: in 2 MB pages (gcp_init).
alignas(kHugePageAlign) GcpSample gcp_ring_storage[kGcpCapacity];
uint64_t gcp_total = 0;
uint64_t gcp_first = 0;  // samples before this one were dropped
uint32_t gcp_period_cycles = 4096;

// Turns elapsed sampling intervals into a weight in cycles: 3 intervals of 4096 give 12288. The
// product is taken in 64 bits and pinned at the 32-bit maximum instead of wrapping.
void gcp_sampler(uint64_t now, uint32_t intervals, uint32_t) {
    const uint64_t w = uint64_t(intervals) * gcp_period_cycles;
    gcp_sample(now, w > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(w));
}

}  // namespace

// ---- frame timing ----

void frame_timing_begin() {
    // The count is loaded here and stored at the end as two separate steps, so only one thread may
    // open records.
    const uint64_t n = frame_timing_total.load(std::memory_order_relaxed);
    FrameTimingRecord& r = frame_timing[n & (kFrameTimingSize - 1)];
    // Invalidate the slot before touching its stamps, or a reader could take the new values for
    // the old frame. The sequence comes back once the stamps are reset, and the count goes last so
    // newest_frame never lands on a record that is not open yet.
    r.sequence.store(~0ull, std::memory_order_release);
    r.paced = r.swap_begin = r.swap_end = 0;
    r.input = counter_now();
    r.sequence.store(n, std::memory_order_release);
    frame_timing_total.store(n + 1, std::memory_order_release);
}

void frame_timing_mark(int index) {
    FrameTimingRecord* r = newest_frame();
    if (!r) return;
    if (index == 1) r->paced = counter_now();
    else if (index == 2) r->swap_begin = counter_now();
    else if (index == 3) r->swap_end = counter_now();
}

void frame_timing_end() {
    // Replaces the input stamp set by frame_timing_begin with the current time, so the intervals
    // that start at input are measured from here when this is called.
    if (FrameTimingRecord* r = newest_frame()) r->input = counter_now();
}

void frame_timing_set_backend(const char* name) {
    // A null name keeps the previous one; a longer name is cut to 15 characters.
    if (name) std::snprintf(backend_name, sizeof backend_name, "%s", name);
}

void frame_timing_set_present_mode(int mode) { present_mode = mode; }

void frame_timing_stats_json(char* buffer, size_t size, int window) {
    if (!buffer || size == 0) return;
    const uint64_t total = frame_timing_total.load(std::memory_order_acquire);
    const uint64_t w = window <= 0 ? 240 : uint64_t(window);
    size_t pos = 0;
    append(buffer, size, &pos, "{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,",
           dbg_json_escape(backend_name).c_str(), present_mode, static_cast<unsigned long long>(total));
    Interval intervals[4] = {{"frame_period", {}}, {"input_to_swap", {}}, {"swap_block", {}}, {"input_to_paced", {}}};
    // Leaves out an interval whose end stamp is missing or lies before its start, so each interval
    // may have its own sample count.
    auto take = [](Interval& iv, uint64_t earlier, uint64_t later) {
        if (later != 0 && later >= earlier && iv.us.size() < kFrameTimingSize)
            iv.us.push_back(double(later - earlier) / kCounterPerUs);
    };
    // A window above the ring size is harmless: the overwritten frames fail the sequence check and
    // are skipped.
    for (uint64_t n = total > w ? total - w : 0; n < total; ++n) {
        const FrameTimingRecord* r = frame_record(n);
        if (!r) continue;
        const uint64_t input = r->input;
        // The period needs the previous frame, which for the first frame of the window lies just
        // outside it.
        if (n >= 1)
            if (const FrameTimingRecord* prev = frame_record(n - 1); prev && prev->input != 0)
                take(intervals[0], prev->input, input);
        take(intervals[1], input, r->swap_begin);
        take(intervals[2], r->swap_begin, r->swap_end);
        take(intervals[3], input, r->paced);
    }
    for (int i = 0; i < 4; ++i) {
        std::vector<double>& v = intervals[i].us;
        std::sort(v.begin(), v.end());
        double mean = 0, lo = 0, hi = 0, p50 = 0, p95 = 0;
        // With no samples the figures stay 0 and n reports 0.
        if (!v.empty()) {
            double sum = 0;
            for (double x : v) sum += x;
            mean = sum / double(v.size());
            lo = v.front();
            hi = v.back();
            // Percentiles index the sorted samples, rounding down: of 10 samples p50 is v[5] and
            // p95 is v[9]. The factor is below 1, so the index stays in range.
            p50 = v[size_t(0.5 * double(v.size()))];
            p95 = v[size_t(0.95 * double(v.size()))];
        }
        append(buffer, size, &pos, "%s\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,"
               "\"p95_us\":%.1f,\"n\":%d}",
               i ? "," : "", intervals[i].name, mean, lo, hi, p50, p95, static_cast<int>(v.size()));
    }
    append(buffer, size, &pos, "}");
}

void frame_timing_frames_json(char* buffer, size_t size, int window) {
    if (!buffer || size == 0) return;
    const uint64_t total = frame_timing_total.load(std::memory_order_acquire);
    const uint64_t w = window <= 0 ? 120 : uint64_t(window);
    size_t pos = 0;
    append(buffer, size, &pos, "[");
    uint64_t base = 0;
    bool first = true;
    for (uint64_t n = total > w ? total - w : 0; n < total; ++n) {
        // Stop while there is still room for a typical record and the closing bracket, so a small
        // buffer yields a shorter list. pos never passes size - 1, so the subtraction cannot wrap.
        if (size - pos < 128) break;
        const FrameTimingRecord* r = frame_record(n);
        if (!r) continue;
        // Times are in microseconds relative to the input stamp of the first record listed; a
        // stamp not taken shows as -1.
        if (first) base = r->input;
        auto rel = [base](uint64_t stamp) { return stamp == 0 ? -1.0 : (double(stamp) - double(base)) / kCounterPerUs; };
        append(buffer, size, &pos, "%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}",
               first ? "" : ",", static_cast<unsigned long long>(n), rel(r->input), rel(r->paced),
               rel(r->swap_begin), rel(r->swap_end));
        first = false;
    }
    append(buffer, size, &pos, "]");
}

// ---- GPU timeline ----

uint64_t gpu_timeline_record(uint32_t kind, uint32_t a, uint32_t b) {
    if (timeline_frozen) return 0;
    timeline[timeline_total & (kGpuTimelineSize - 1)] = {sched_current_cycle(),
                                                         static_cast<uint32_t>(host_frame_counter()), a, b, kind};
    // The event just written has sequence number count - 1, which is what gpu_timeline_read
    // expects.
    return ++timeline_total;
}

void gpu_timeline_freeze(bool frozen) { timeline_frozen = frozen; }
uint64_t gpu_timeline_count() { return timeline_total; }

bool gpu_timeline_read(uint64_t seq, GpuTimelineEvent* out) {
    // Only the last 32768 events remain: with 40000 recorded, 7232 is the oldest readable and 7231
    // is refused. The first test also keeps the subtraction from wrapping.
    if (seq >= timeline_total || timeline_total - seq > kGpuTimelineSize) return false;
    if (out) *out = timeline[seq & (kGpuTimelineSize - 1)];
    return true;
}

const char* gpu_timeline_kind_name(uint32_t kind) {
    static const char* const kNames[] = {"vblank", "disp_start", "draw_area",    "ll_start", "ll_end",
                                         "present", "present_skip", "disp_capture", "fill"};
    // Kinds count from 1, so kind 1 is "vblank" and 0 has no name.
    return kind >= 1 && kind <= 9 ? kNames[kind - 1] : "?";
}

// ---- guest cycle profile ----

void gcp_init() {
    bus_prefer_huge_pages(gcp_ring_storage, sizeof gcp_ring_storage);
    gcp_period_cycles = 4096;
    if (const char* v = std::getenv("PSX_GCP_PERIOD"); v && *v) {
        // Base 0 accepts decimal or 0x hex. Zero, negative or unreadable text keeps 4096. The
        // period must be settled before the sampler is registered, since gcp_sampler weighs with
        // the same value.
        const long p = std::strtol(v, nullptr, 0);
        if (p > 0) gcp_period_cycles = static_cast<uint32_t>(std::min(p, 0x7FFFFFFFL));
    }
    sched_set_cpu_sampler(gcp_period_cycles, gcp_sampler);
}

void gcp_sample(uint64_t cycle, uint32_t weight) {
    GcpSample& s = gcp_ring_storage[gcp_total & (kGcpCapacity - 1)];
    const uint32_t phase = dbg_current_phase.load(std::memory_order_relaxed);
    // Positional, in GcpSample's field order: block and native are written as 0, and disp takes
    // current_func. Bit 0 of flags marks a sample taken inside the exception handler.
    s = {cycle,         static_cast<uint32_t>(host_frame_counter()), 0, dbg_static_function, dbg_cpu_ra(), 0,
         current_func,  weight, static_cast<uint8_t>(phase), static_cast<uint8_t>(exc_in_handler() ? 1 : 0)};
    ++gcp_total;
}

uint32_t gcp_period() { return gcp_period_cycles; }
uint64_t gcp_count() { return gcp_total; }
// The later of the drop mark and the ring's own limit: after 600000 samples with none dropped,
// 75712 is the oldest kept.
uint64_t gcp_oldest() { return std::max(gcp_first, gcp_total > kGcpCapacity ? gcp_total - kGcpCapacity : 0); }

// Only the mark moves; the storage is left as it is, and gcp_read and the CSV dump refuse older
// samples through gcp_oldest.
void gcp_drop_samples() { gcp_first = gcp_total; }

bool gcp_read(uint64_t seq, GcpSample* out) {
    if (seq >= gcp_total || seq < gcp_oldest()) return false;
    if (out) *out = gcp_ring_storage[seq & (kGcpCapacity - 1)];
    return true;
}

bool gcp_dump_csv(std::FILE* file, uint32_t frame_lo, uint32_t frame_hi, uint64_t* rows, uint64_t* weight) {
    if (!file) return false;
    uint64_t r = 0, w = 0;
    std::fputs("seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n", file);
    for (uint64_t n = gcp_oldest(); n < gcp_total; ++n) {
        const GcpSample& s = gcp_ring_storage[n & (kGcpCapacity - 1)];
        // Both frame bounds are inclusive. Skipped samples still use up their number, so the seq
        // column can have gaps.
        if (s.frame < frame_lo || s.frame > frame_hi) continue;
        std::fprintf(file, "%llu,%llu,%u,%u,%u,%u,%08X,%08X,%08X,%08X,%08X\n", static_cast<unsigned long long>(n),
                     static_cast<unsigned long long>(s.cycle), s.frame, s.weight, s.phase, s.flags, s.block, s.fn,
                     s.ra, s.native, s.disp);
        ++r;
        w += s.weight;
    }
    if (rows) *rows = r;
    if (weight) *weight = w;
    // The totals are handed out even when writing failed. Output may still sit in the stream's
    // buffer, so an error can also first appear when the caller closes the file.
    return std::ferror(file) == 0;
}
