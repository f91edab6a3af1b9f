// Smooth-motion frame generation: the control record that the emulation
// thread's switches and host calls write and the render thread's recorder
// and planner read, the breaker, cost estimator and ceiling they share,
// the host's rate, hold and counter calls, and the statistics text of the
// debug command "frame_gen".
//
// The GL side (targets, the planner, the replay of recorded frames and the
// recorder inside the ring executor) lives in render_gl/framegen/.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "framegen/motion/camera_solve.h"
#include "framegen/pacing/pacing.h"

struct FrameGenControl {
    uint32_t enabled = 0;
    uint32_t forced = 0;
    int32_t reprojection = 0;
    std::atomic<double> display_hz{0};
    std::atomic<double> guest_hz{59.94};
    std::atomic<int32_t> flip_vblanks{1};
    std::atomic<double> gen_seconds{0};
    std::atomic<double> swap_seconds{0};
    std::atomic<const char*> hold_reason{nullptr};
    std::atomic<uint64_t> hold_until_ns{0};
    std::atomic<uint64_t> generated{0};
    std::atomic<uint64_t> real{0};
    std::atomic<uint32_t> gpu_seq{0};
    std::atomic<uint64_t> gpu_frames{0};
    std::atomic<uint64_t> gpu_total_ns{0};

    // Statistics (render thread writes, the statistics text reads).
    uint64_t flips = 0, dups = 0, flushed = 0, not_planned = 0;
    int32_t last_n = 0, slots = 0;
    double real_cpu_ms = 0, real_gpu_ms = 0;
    bool real_cpu_seeded = false, real_gpu_seeded = false;
    double gen_cpu_ms = 0, gen_gpu_ms = 0, match_ms = 0;
    uint64_t swaps = 0;
    bool swap_seeded = false;
    uint32_t src_triangles = 0;
    const char* last_hold = nullptr;
    uint64_t ignored_late = 0, ignored_bp = 0;
    uint32_t trips_late = 0, trips_backed_up = 0, trips_behind = 0;
    uint64_t skip_unplaced = 0, rp_older = 0;
    double pz_scale = 1.0;
    uint64_t rejected = 0;
    const char* reject_why = nullptr;
    char noplan_why[96] = {};
    double rp_ms[3] = {};
    uint32_t rp_zn = 0;
    uint64_t reprojected = 0, reproject_fallback = 0;
    uint64_t np[4] = {};
    uint64_t end_ahead = 0, end_bp = 0, end_phase = 0;
    // The last camera solve (render thread; read without a lock).
    CameraSolveResult solve{};

    // Shared pacing records (render thread).
    FgBreaker breaker{};
    int32_t breaker_method = -1;  // method the breaker was set up for; -1 never
    FgCostEstimator cost{};
    bool cost_ready = false;
    FgCeiling ceiling{};
    bool ceiling_ready = false;
    // Set by the planner while a plan runs: its frame count (0 none).
    int32_t running_count = 0;
};
extern FrameGenControl fgc;

// Whether GL work goes through the render ring now; the OpenGL renderer
// installs its test (none: never).
extern int32_t (*framegen_ring_test)();

// Monotonic seconds and nanoseconds of the frame-generation clock.
uint64_t framegen_now_ns();
double framegen_now_s();

uint32_t frame_generation_enabled();
int32_t frame_generation_reprojects();
// PSX_FRAME_GEN_FORCE set and starting with "1".
uint32_t framegen_force_from_env();

void framegen_set_rates(double display_hz, double guest_hz);
// kind 1: over budget, any other kind: stepped down; seconds <= 0 holds 0.1 s.
void framegen_hold(int32_t kind, double seconds);
void framegen_counts(uint64_t* generated, uint64_t* real);
uint64_t framegen_gpu_snapshot(uint64_t* generated, uint64_t* measured, uint64_t* total_ns);
// Publishes one measured generation's GPU time (sequence-counted pair).
void framegen_gpu_publish(uint64_t ns);
double framegen_budget_fraction();
// The guest rate to compute with: values of 1 or less read as 59.94.
double framegen_guest_rate();

// The breaker, estimator and ceiling, set up on first use.
FgBreaker* framegen_breaker();
FgCostEstimator* framegen_cost();
FgCeiling* framegen_ceiling();
void framegen_trip(const char* reason);
// Exponential averages (new weight 0.1, first sample as is).
void framegen_note_swap(double seconds);
void framegen_note_real_frame(double cpu_seconds, double gpu_seconds);

// Writes the statistics members (no braces); returns snprintf's result.
int framegen_stats_json(char* buffer, size_t size);
