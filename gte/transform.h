// The perspective transform (RTPS/RTPT) and its enhancements: the view
// override and eye offset of render passes, the field-of-view scale, and the
// widescreen x scale with its far-depth and backdrop ("dome") rules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gte/gte.h"

// A viewpoint that render passes hand to the transform. Layout is binding.
struct GteViewOverride {
    int32_t size;                  // 176; 0 keeps the override from arming
    int32_t rotation[9];           // row-major, 4096 = 1.0
    int32_t translation[3];        // translation units (as TRX..TRZ)
    int32_t projection_enabled;    // screen positions from the override's projection
    int32_t reference_h;           // H the scales were made for; 0 = ignore the fov scale
    int32_t scale_x, scale_y;      // screen (16.16) = IR * scale / SZ3
    int32_t offset_x, offset_y;    // 16.16, added to OFX/OFY
    int32_t precise_view_enabled;  // view space in doubles (needs the projection and PGXP)
    double precise_rotation[9];    // 1.0 = identity
    double precise_translation[3];
};
static_assert(sizeof(GteViewOverride) == 176);
static_assert(offsetof(GteViewOverride, translation) == 40);
static_assert(offsetof(GteViewOverride, projection_enabled) == 52);
static_assert(offsetof(GteViewOverride, precise_view_enabled) == 76);
static_assert(offsetof(GteViewOverride, precise_rotation) == 80);
static_assert(offsetof(GteViewOverride, precise_translation) == 152);

// One vertex on a context; last computes the depth cue; insn gives sf and lm.
void gte_rtps(GteWorkContext& ctx, const int16_t vertex[3], int last, uint32_t insn);

void gte_view_override_set(GteViewOverride ov);
void gte_view_override_get(GteViewOverride* out);
void gte_eye_offset_set(int32_t x, int32_t y, int32_t z);
void gte_eye_offset_get(int32_t out[3]);

void gte_set_fov_ratio(int32_t numerator, int32_t denominator);

void ws_set_aspect(int32_t width, int32_t height);
void ws_set_far_enabled(int on);
void ws_far_threshold_set(int32_t sz);
int32_t ws_far_threshold_get();
void ws_dome_set(int on, int32_t width, int32_t height);
void ws_set_exempt_functions(const uint32_t* list, int count);
void ws_far_size_stats_take(int32_t* smallest, int32_t* largest, uint64_t* tests, uint64_t* far);
void ws_dome_probe_set(int on, int32_t threshold);
int ws_dome_probe_table(uint32_t* keys, uint32_t* counts, int32_t* largest, int n);

// ---- used inside gte/ ----
// The projection distance after the field-of-view scale.
uint32_t gte_effective_h(uint32_t h);
// Whether the override's projection is on (NCLIP diagnostics).
bool gte_override_projection_enabled();
// The guest return address of the code issuing the next transform.
void gte_transform_set_caller(uint32_t return_address);
// Back to the start-up state (tests).
void gte_transform_reset();
