/*
 * Collects the times at which presents complete and the shape of the latest one, and turns them
 * into statistics for a reader on another thread. The presenting side makes a sequence number odd,
 * writes, and makes it even again; a reader retries up to three times and keeps a copy only if the
 * number was even and did not move. The presenter never waits for the reader. A reset is only
 * requested by the reader and carried out by the next successful present, so the interval chain
 * has a single writer.
 */
#include "render_gl/present/timing/present_timing.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr size_t kRing = 4096;

// `count` grows without wrapping at the ring size; the slot is count % kRing. It is updated by a
// separate load and store, so two threads must not present at once.
struct CompletionRing {
    std::atomic<uint32_t> intervals[kRing];
    std::atomic<uint64_t> count{0};
    std::atomic<uint64_t> last_us{0};
    std::atomic<bool> have_last{false};
    std::atomic<bool> reset_requested{false};
    std::atomic<uint64_t> successes{0}, failures{0};
    std::atomic<int32_t> called{0};
    std::atomic<uint64_t> sequence{0};
};
CompletionRing ring;

// A sequence of 0 means nothing was published yet. The fields follow the parameter order of
// present_swap_publish, and present_swap_snapshot reads them by the same indices.
struct SwapRecord {
    std::atomic<uint32_t> sequence{0};
    std::atomic<int32_t> fields[8];
};
SwapRecord swap_record;

uint64_t monotonic_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec)) / 1000;
}

}  // namespace

void present_swap_publish(int kind, int scale, int source_width, int source_height, int window_width,
                          int window_height, int viewport_width, int viewport_height) {
    swap_record.sequence.fetch_add(1);
    const int32_t values[8] = {kind, scale, source_width, source_height, window_width, window_height, viewport_width,
                               viewport_height};
    for (int i = 0; i < 8; i++) swap_record.fields[i].exchange(values[i]);
    swap_record.sequence.fetch_add(1);
}

void present_api_completion_tick(bool ok) { present_completion_sample(ok, monotonic_us()); }

void present_completion_sample(bool ok, uint64_t now_us) {
    ring.called.store(1);
    (ok ? ring.successes : ring.failures).fetch_add(1);
    // A failed present leaves the interval chain as it was.
    if (!ok) return;
    ring.sequence.fetch_add(1);
    // The present that carries out a reset records no interval; its time merely starts the new
    // chain. The first present ever does likewise, as have_last is still false.
    if (ring.reset_requested.exchange(false)) {
        ring.count.store(0);
    } else if (ring.have_last.load() && now_us > ring.last_us.load()) {
        const uint64_t gap = now_us - ring.last_us.load();
        const uint64_t n = ring.count.load();
        // Gaps are capped to 32 bits of microseconds, about 71 minutes, instead of wrapping to a
        // small value.
        ring.intervals[n % kRing].store(static_cast<uint32_t>(std::min<uint64_t>(gap, 0xFFFFFFFFu)));
        ring.count.store(n + 1);
    }
    ring.last_us.store(now_us);
    ring.have_last.store(true);
    ring.sequence.fetch_add(1);
}

void present_completion_stats(double window_ms, bool reset, PresentCompletionStats* out) {
    if (out == nullptr) return;
    *out = PresentCompletionStats{};
    std::vector<uint32_t> copy;
    bool valid = false;
    for (int attempt = 0; attempt < 3 && !valid; attempt++) {
        copy.clear();
        const uint64_t seq = ring.sequence.load();
        if (seq & 1) continue;
        // A reset still pending reads as an empty but valid ring, so old intervals are not
        // reported again.
        if (!ring.reset_requested.load()) {
            const uint64_t count = ring.count.load();
            const uint64_t n = std::min<uint64_t>(count, kRing);
            uint64_t sum = 0;
            for (uint64_t i = 0; i < n; i++) {
                // Walks from the newest interval backwards. With gaps of 16667 µs and a 1000 ms
                // window, 59 fit (983353 µs) and the 60th would exceed it.
                const uint32_t v = ring.intervals[(count - 1 - i) % kRing].load();
                if (window_ms > 0 && static_cast<double>(sum + v) > window_ms * 1000.0) break;
                sum += v;
                copy.push_back(v);
            }
        }
        valid = ring.sequence.load() == seq;
    }
    // Requested after the copy, so this call still returns the intervals that the reset will
    // discard.
    if (reset) ring.reset_requested.store(true);
    if (!valid) return;
    out->valid = 1;
    if (copy.empty()) return;
    std::sort(copy.begin(), copy.end());
    const size_t n = copy.size();
    uint64_t sum = 0;
    for (uint32_t v : copy) sum += v;
    out->swaps = static_cast<uint32_t>(n);
    out->mean_us = static_cast<uint32_t>(sum / n);
    // Percentiles are picked from the sorted copy without interpolation. For n = 100 the indices
    // are 50, 94 and 98.
    out->p50_us = copy[n / 2];
    out->p95_us = copy[(95 * n - 95) / 100];
    out->p99_us = copy[(99 * n - 99) / 100];
    out->max_us = copy[n - 1];
    // The 1.5 x test in whole numbers: with a p50 of 16667 an interval counts from 25001 µs.
    for (uint32_t v : copy) out->hitches += 2ull * v > 3ull * out->p50_us ? 1 : 0;
    out->span_ms = static_cast<double>(sum) / 1000.0;
    out->fps = sum != 0 ? static_cast<double>(n) * 1000000.0 / static_cast<double>(sum) : 0;
}

// Returns what snprintf wanted to write, so a result of size or more means the text was cut.
int present_completion_json(double window_ms, bool reset, char* buf, size_t size) {
    PresentCompletionStats s{};
    present_completion_stats(window_ms, reset, &s);
    return std::snprintf(buf, size,
                         "\"valid\":%s,\"measurement\":\"host_api_completion\",\"swaps\":%u,\"span_ms\":%.1f,"
                         "\"fps\":%.2f,\"mean_us\":%u,\"p50_us\":%u,\"p95_us\":%u,\"p99_us\":%u,\"max_us\":%u,"
                         "\"hitches\":%u",
                         s.valid ? "true" : "false", s.swaps, s.span_ms, s.fps, s.mean_us, s.p50_us, s.p95_us, s.p99_us,
                         s.max_us, s.hitches);
}

// The counters are filled even when no consistent record could be read; valid then stays 0 and the
// sizes stay zero.
void present_swap_snapshot(PresentSwapSnapshot* out) {
    if (out == nullptr) return;
    *out = PresentSwapSnapshot{};
    out->successes = ring.successes.load();
    out->failures = ring.failures.load();
    out->called = ring.called.load();
    for (int attempt = 0; attempt < 3; attempt++) {
        const uint32_t seq = swap_record.sequence.load();
        if (seq == 0 || (seq & 1)) continue;
        int32_t f[8];
        for (int i = 0; i < 8; i++) f[i] = swap_record.fields[i].load();
        if (swap_record.sequence.load() != seq) continue;
        out->valid = 1;
        out->kind = f[0];
        out->scale = f[1];
        out->source_width = f[2];
        out->source_height = f[3];
        out->window_width = f[4];
        out->window_height = f[5];
        out->viewport_width = f[6];
        out->viewport_height = f[7];
        return;
    }
}
