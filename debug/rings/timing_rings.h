// Timing rings: the frame timing ring (input, pacing and swap stamps of each
// host frame, reduced to latency statistics), the GPU timeline (the GPU's
// own events against the guest cycle count) and the guest cycle profile
// (which guest code ran, sampled every N guest cycles).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- frame timing (4096 records) ----
void frame_timing_begin();
// 1 paced, 2 swap begin, 3 swap end; other indices are ignored.
void frame_timing_mark(int index);
void frame_timing_end();
void frame_timing_set_backend(const char* name);
void frame_timing_set_present_mode(int mode);
// The latency statistics over the last `window` frames (240 when <= 0) and
// the raw records of the last `window` frames (120 when <= 0), as JSON.
void frame_timing_stats_json(char* buffer, size_t size, int window);
void frame_timing_frames_json(char* buffer, size_t size, int window);

// ---- GPU timeline (32768 events) ----
struct GpuTimelineEvent {
    uint64_t cycle;
    uint32_t frame, a, b, kind;
};
inline constexpr uint32_t kGpuTimelineSize = 32768;
// Appends unless frozen; the new count, 0 while frozen.
uint64_t gpu_timeline_record(uint32_t kind, uint32_t a, uint32_t b);
void gpu_timeline_freeze(bool frozen);
uint64_t gpu_timeline_count();
bool gpu_timeline_read(uint64_t seq, GpuTimelineEvent* out);
const char* gpu_timeline_kind_name(uint32_t kind);

// ---- guest cycle profile (524288 samples) ----
struct GcpSample {
    uint64_t cycle;
    uint32_t frame, block, fn, ra, native, disp, weight;
    uint8_t phase, flags;
};
inline constexpr uint32_t kGcpCapacity = 524288;
// Reads PSX_GCP_PERIOD and registers the sampler with the scheduler.
void gcp_init();
void gcp_sample(uint64_t cycle, uint32_t weight);
uint32_t gcp_period();
uint64_t gcp_count();
uint64_t gcp_oldest();
bool gcp_read(uint64_t seq, GcpSample* out);
// Drops every sample taken so far (their frame numbers belong to a run whose
// frame count has restarted); sequence numbers go on from where they were.
void gcp_drop_samples();
// Writes the CSV of the samples whose frame lies in [frame_lo, frame_hi] to
// an open file (the caller opens it inside the output folder and closes it).
bool gcp_dump_csv(std::FILE* file, uint32_t frame_lo, uint32_t frame_hi, uint64_t* rows, uint64_t* weight);
