// Present timing as the host sees it: the intervals between successful
// returns of the present call (a ring of 4096) turned into frame-rate and
// latency statistics, and a record of the last present's kind and sizes.
// Written by whichever thread presents, read on the main thread (seqlocks).
#pragma once

#include <cstddef>
#include <cstdint>

struct PresentCompletionStats {
    int32_t valid;
    uint32_t swaps;
    uint32_t mean_us, p50_us, p95_us, p99_us, max_us;
    uint32_t hitches;  // intervals longer than 1.5 x p50
    double span_ms;
    double fps;
};

struct PresentSwapSnapshot {
    uint64_t successes, failures;
    int32_t valid, kind, scale, called;
    int32_t source_width, source_height, window_width, window_height, viewport_width, viewport_height;
};

// kind 1 software present through the SDL renderer, 2 OpenGL present.
void present_swap_publish(int kind, int scale, int source_width, int source_height, int window_width,
                          int window_height, int viewport_width, int viewport_height);
void present_api_completion_tick(bool ok);
void present_completion_sample(bool ok, uint64_t time_us);
// The newest intervals whose sum stays within window_ms (all when <= 0);
// reset empties the ring at the next present.
void present_completion_stats(double window_ms, bool reset, PresentCompletionStats* out);
int present_completion_json(double window_ms, bool reset, char* buf, size_t size);
void present_swap_snapshot(PresentSwapSnapshot* out);
