// Internal to the GPU core: records shared between its files.
#pragma once

#include <cstdint>

#include "gpu/ports/gpu.h"

extern GpuVram gpu_vram_store;

// Per-frame statistics of the E5 drawing offsets (debug "vblank_rate").
struct GpuDrawOffsetStats {
    int32_t frame_min, frame_max, frame_count;
    int32_t published_min, published_max, published_count;
};
extern GpuDrawOffsetStats gpu_draw_offset_stats;

// Drawing time (gpu_timing.cpp): the GPU stays busy for each primitive's
// estimated cost, counted from when it is given or when the previous one ends.
// What a primitive is drawn as: each has its own cost a pixel; a polygon
// also one a row of each triangle.
enum class GpuPrim { Line, Rect, Polygon };
void gpu_timing_draw(GpuPrim kind, uint64_t pixels, uint32_t rows, bool textured, bool reads_back);
void gpu_timing_fill(uint32_t width, uint32_t height);
void gpu_timing_copy(uint32_t width, uint32_t height);
void gpu_timing_upload_begin();
void gpu_timing_upload_end(uint32_t width, uint32_t height);
bool gpu_drawing();
// Whether the last command given still waits behind earlier drawing.
bool gpu_command_waiting();
void gpu_timing_reset();
void gpu_timing_restore(uint64_t busy_until);

// The interlace draw rule for the primitive about to be drawn: in 480-line
// interlace with drawing to the displayed area prohibited (GPUSTAT bit 10
// clear), primitives leave the lines of the field GPUSTAT bit 31 names.
void gpu_apply_interlace_rule();
