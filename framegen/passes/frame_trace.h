// The stereo frame trace: one record per traced stereo pair step, kept in a
// ring of a power-of-two capacity and exported as JSON, Chrome trace events
// or CSV. Every setter is a no-op while no record is open.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kTraceStages = 33;
inline constexpr uint32_t kTraceMaxCapacity = 4096;

enum FrameTraceFlag : uint32_t {
    kTracePublished = 0x001,
    kTraceStale = 0x002,
    kTraceShed = 0x004,
    kTraceFailed = 0x008,
    kTraceXrEmpty = 0x010,
    kTraceScene = 0x020,
    kTraceIo = 0x040,
    kTraceNoTelemetry = 0x080,
    kTraceBaselineReused = 0x100,
    kTraceXrRepeat = 0x200,
};

// Stage indices named where the pass code uses them.
enum FrameTraceStage : int {
    kStageGuestSim = 0,
    kStagePairTotal = 1,
    kStageEyeBeginL = 2,
    kStageHudCapture = 18,
    kStageHudDraw = 19,
    kStageHudReadback = 20,
    kStageSnapshotExtract = 29,
    kStageSnapshotPublish = 30,
};

struct FrameTraceRecord {
    uint64_t seq;
    uint64_t open_ms;
    uint64_t guest_frame;
    uint64_t guest_cycle;
    uint64_t attempt;
    uint64_t pair_id;
    uint64_t pair_age_ms;
    uint32_t stages_us[kTraceStages];
    uint32_t shed;
    uint32_t shed_ms;
    uint32_t prims, tex_prims;
    uint32_t prims_l, prims_r, tex_prims_l, tex_prims_r;
    uint32_t cycles_l, cycles_r;
    uint32_t vram_leaks;
    uint64_t tex_bytes;
    uint32_t gpu_scene_us, gpu_present_us, gpu_sample_age_frames;
    uint32_t xr_display_delta_us;
    uint32_t flags;
    int32_t eye_failed;
    uint8_t source;
    uint8_t xr_submit_fresh;
    char note[24];
    char failure[24];
};

extern const char* const kTraceStageNames[kTraceStages];

// Configuration.
void frame_trace_init_from_env();
int frame_trace_enabled();
void frame_trace_set_enabled(int on);
void frame_trace_set_clock(uint64_t (*fn)());
void frame_trace_clear();

// Writing.
int frame_trace_open();
int frame_trace_is_open();
void frame_trace_close();
void frame_trace_add_stage(int index, uint64_t us);
void frame_trace_set_frame(uint64_t guest_frame, uint64_t guest_cycle);
void frame_trace_set_attempt(uint64_t attempt, uint32_t shed, uint32_t shed_ms);
void frame_trace_set_result(int published, uint64_t pair_id, int eye, const char* failure);
void frame_trace_set_source(uint32_t source);
void frame_trace_set_prims(int eye, uint32_t prims, uint32_t tex_prims);
void frame_trace_set_cycles(int eye, uint32_t cycles);
void frame_trace_add_tex(uint64_t bytes, uint32_t leaks);
void frame_trace_set_gpu(uint32_t scene_us, uint32_t present_us, uint32_t sample_age_frames);
void frame_trace_set_xr(uint32_t display_delta_us, int fresh);
void frame_trace_add_flags(uint32_t bits);
void frame_trace_note(const char* text);
void frame_trace_note_io(const char* text);
void frame_trace_set_runtime(const char* name, uint32_t target_period_us);

// Reading.
uint32_t frame_trace_capacity();
uint64_t frame_trace_count();
uint64_t frame_trace_dropped();
uint64_t frame_trace_missing();
uint32_t frame_trace_copy(FrameTraceRecord* out, uint32_t max);

// Exports: the full length of the text; only what fits is written (always
// terminated when size > 0). A null buffer measures; a negative size or a
// buffer with size 0 gives 0. max 0 means every record.
long frame_trace_json(char* buffer, long size, uint32_t max);
long frame_trace_chrome_json(char* buffer, long size, uint32_t max);
long frame_trace_csv(char* buffer, long size, uint32_t max);
