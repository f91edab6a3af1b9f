// Internal to the GPU core: records shared between its files.
#pragma once

#include <cstdint>

#include "gpu/gpu.h"

extern GpuVram gpu_vram_store;

// Per-frame statistics of the E5 drawing offsets (debug "vblank_rate").
struct GpuDrawOffsetStats {
    int32_t frame_min, frame_max, frame_count;
    int32_t published_min, published_max, published_count;
};
extern GpuDrawOffsetStats gpu_draw_offset_stats;
