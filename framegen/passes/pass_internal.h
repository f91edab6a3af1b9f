// The runner's state that the checkpoint, the stereo pairs and the debug
// replies share inside framegen/.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "framegen/passes/pass_types.h"

struct PassRunnerState {
    RenderPassStats stats{};
    RenderPassResult current{};
    bool watchdog_fired = false;
    bool shared = false;
    bool plan_admitted = false;
    uint32_t admitted_span = 0;
    bool device_read = false;
    bool running = false;
    bool local_viewport = false;
    bool abort_armed = false;
    std::jmp_buf abort_point;
    CpuState* cpu = nullptr;
    uint64_t plan_epoch = 0;
    // The previous pass, for backup reuse.
    uint64_t prev_epoch = ~0ull, prev_cycle = ~0ull, prev_stores = ~0ull;
    bool prev_local_kept = false;
    bool prev_valid = false;
    // Stereo pair bookkeeping the runner reads and writes.
    bool pair_in_progress = false;
    bool readback_mode = false;
    bool baseline_valid = false;
    bool baseline_used = false;
    const char* pair_reason = nullptr;
    int trace_eye_tagged = -1;
};
PassRunnerState& pass_runner();
StereoPairStats& stereo_stats_ref();
// Leaves through the runner's abort point when it is armed.
void pass_abort_jump();
// Refusal code of a pass class right now (0: a pass could start).
int pass_refusal_reason(int cls);
uint64_t pass_clock_ms();
double pass_ms_since(uint64_t start_ticks);
uint64_t pass_ticks_now();
