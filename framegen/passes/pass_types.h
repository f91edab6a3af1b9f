// Records of render passes that the runner, the renderer's pass front end,
// the stereo pairs and the debug server share.
#pragma once

#include <cstddef>
#include <cstdint>

struct CpuState;

// The pass argument record, checked by its size field.
struct RenderPassArgs {
    uint32_t struct_size;  // at least 16
    uint32_t alpha_q16;    // plain pass: phase 1..65535; stereo pair: frames per pair 1..8
    uint16_t x, y, w, h;   // the pass rectangle in VRAM pixels
};
static_assert(sizeof(RenderPassArgs) == 16);

// What the renderer's begin found (copied into the runner's result).
struct RenderPassGlDiag {
    const char* reason;
    const char* resource;
    uint32_t status;
    int32_t active, open_gen, generation, valid, promoted, hr_scale, out_scale, source_path, wide;
    int32_t requested_w, requested_h, capture_w, capture_h;
    int32_t generation_rect[4];
    uint32_t fbo_status, gl_error_before, gl_error;
};

struct RenderPassResult {
    const char* reason;
    uint64_t attempt, plan, guest_cycle;
    uint32_t status, alpha_q16, struct_size;
    uint16_t x, y, w, h;
    RenderPassGlDiag gl;
};

enum PassDropCategory : uint32_t { kDropSpu, kDropCd, kDropTimer, kDropDma, kDropGpu, kDropOther, kDropCount };

struct RenderPassStats {
    uint64_t plans, planned, wanted, refused;
    uint64_t pass_attempts, argument_refused, status_refused, begin_refused, checkpoint_refused;
    RenderPassResult last_failure;
    bool has_failure;
    uint64_t passes, local_views, local_attempts;
    uint64_t aborted, discarded, watchdog, vram_leaks, device_reads;
    uint32_t last_device_read, last_device_read_width;
    uint64_t nesting_repairs;
    char last_abort_detail[192];
    uint64_t verify_checks, verify_mismatch;
    uint64_t spans, span_failures;
    // The last failed precise span: why (1 the interpreter stopped, 2 the
    // instruction limit), where it stopped, its ends, ra, the PC after it,
    // and the instructions run.
    struct {
        uint32_t reason, pc, start, stop, ra, after;
        uint64_t insns;
    } span_fail;
    uint64_t dropped[kDropCount];
    double last_pass_ms, avg_pass_ms, avg_begin_ms, avg_guest_ms, avg_end_ms, avg_restore_ms;
    uint64_t guest_cycles_last;
    int32_t disabled;
};

struct StereoPairStats {
    uint64_t attempts, pairs, refused, failed, shed;
    uint64_t last_pair_id, last_guest_cycle;
    uint64_t eye_cycles[2];
    uint64_t eye_hashes[2];
    int32_t eye_view[2][3];
    double last_pair_ms, avg_pair_ms;
    int32_t last_eye;
    const char* last_failure;
    uint64_t last_failed_attempt, retained_pair_id;
    int32_t last_failed_eye;
    const char* last_failed_reason;
    uint64_t shed_streak, shed_streak_max;
    uint32_t shed_streak_ms;
    uint64_t stale_frames, budget_resets;
    double budget_ms;
    uint32_t budget_source;
    uint64_t last_pair_age_ms;
    int32_t shedding;
    uint64_t checkpoint_saves, checkpoint_reuses, checkpoint_ram_bytes;
};

// The renderer's side of a pass, installed by the OpenGL backend
// (render_gl/passes/). Without one installed every class is unavailable
// (code 1) and no pass opens.
struct PassRendererOps {
    int (*unavailable)(int cls);  // 0 possible, 1 not ready, 2 refused, 6 not yet
    int (*pass_begin)(int x, int y, int w, int h, int capture, int span_frames, int reuse);
    int (*stereo_begin)(int x, int y, int w, int h, int reuse);
    int (*local_view_begin)(int x, int y, int w, int h);
    int (*local_pair_begin)(int x, int y, int w, int h, int reuse);
    int (*pass_end)(uint32_t alpha, int keep);
    int (*stereo_end)(int eye, int keep);
    int (*local_view_end)(int keep);
    void (*begin_diag)(RenderPassGlDiag* out);
    uint64_t (*leaks)();
    int (*verify_vram)();
    int (*pass_open)();
    void (*stage_reset)();
    int (*publish)(uint64_t pair_id, uint64_t guest_cycle, const int32_t eye_view[2][3]);
    int (*readback_pair)(int w, int h, uint8_t* out);
    void (*stereo_reset)();
    uint64_t (*published_pair_id)();  // 0 when none is published
    void (*scene_counters)(uint32_t* prims, uint32_t* tex_prims, uint64_t* tex_bytes);
    // The planner of plain passes and its cost feed (absent: nothing planned).
    uint32_t (*plan)(uint32_t span_frames, uint32_t lead_frames, uint32_t* alphas, uint32_t capacity,
                     uint32_t* wanted);
    void (*note_cost)(double ticks);
    void (*service_presents)();
    // Makes the GL context current for the caller (the render thread lends
    // it under the label) and the guest-side VRAM copy current.
    void (*borrow)(const char* label);
};
void pass_renderer_install(const PassRendererOps* ops);  // null: none
const PassRendererOps* pass_renderer();

using RenderPassCallback = int (*)(CpuState* cpu, void* user, uint32_t value);
