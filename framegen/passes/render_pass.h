// Render passes: re-running some guest work from a checkpoint of the
// whole machine to draw an image the real emulation never sees, then
// restoring everything. Emulation thread only.
#pragma once

#include <cstdint>

#include "core/hooks/render_pass_hooks.h"
#include "framegen/passes/pass_types.h"

// kind: -1 plain pass, -2 local view, 0/1 stereo eye, 2/3 local-pair half.
int render_pass_run(CpuState* cpu, const RenderPassArgs* args, RenderPassCallback callback, void* user, int kind);
int render_pass_plain(CpuState* cpu, const RenderPassArgs* args, RenderPassCallback callback, void* user);
int render_pass_local_view(CpuState* cpu, const RenderPassArgs* args, RenderPassCallback callback, void* user);

int pass_refusal_reason(int cls);
// What the machine asks while a pass re-simulates (core/hooks/render_pass_hooks.h);
// a pass registers them before it turns re-simulation on.
void render_pass_register_machine_hooks();
bool pass_abort_on_device_read(uint32_t address, uint32_t width);  // false: the read returns 0
int32_t render_pass_sandbox_store(const RenderPassSandbox* sandbox, uint32_t address, uint32_t value, uint32_t width);
int pass_refusal_reason_default();
int local_view_refusal_reason();
int stereo_refusal_status();
uint32_t pass_plan_admit(uint32_t span_frames, uint32_t lead_frames, uint32_t* phases_out, uint32_t capacity);
void pass_allow_shared(int on);
int pass_allow_shared_get();
void render_pass_reset();
void pass_stats_copy(RenderPassStats* out);
int pass_local_viewport_active();
int pass_running();
void pass_stage_begin(int index);
void pass_stage_end(int index);
double pass_ticks_to_us(uint64_t ticks);
int pass_verify_enabled();
// While a pass runs: the guest from start to stop, one interpreted
// instruction at a time (at most 1,000,000); 1 when it reached stop.
int pass_guest_span(CpuState* cpu, uint32_t start, uint32_t stop);
