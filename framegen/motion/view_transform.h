// View transforms for the reprojection shaders and the sprite morph of 2D
// primitives, which have no vertex identity and so no 3D motion.
#pragma once

#include <cstdint>

#include "framegen/motion/camera_solve.h"

// Rigid transforms p -> M * p + v, M row-major. Both return 0 and write
// nothing when view is not a valid index of result.
// Carries a target-frame position to R_f * R^T * (P - t) + f * t.
int framegen_view_transform(const CameraSolveResult* result, int32_t view, float matrix[9], float translation[3],
                            double fraction);
// Carries a source-frame position by the fraction of the motion: R_f, f * t.
int framegen_source_transform(const CameraSolveResult* result, int32_t view, float matrix[9], float translation[3],
                              double fraction);

// Moves the corners of a's unidentified primitives toward their partners in
// b (same state hash and view, in order) by fraction, when no corner jumped
// further than max_jump. out_x / out_y: three entries per primitive of a.
void framegen_morph_sprites(const ProjectedPrimitiveList* a, const ProjectedPrimitiveList* b, float* out_x,
                            float* out_y, double fraction, float max_jump);

// One byte per primitive of a: 1 for a small (at most 48x48) unidentified
// primitive that moves toward its partner in b; b may be null (all 0).
void framegen_moving_sprite_mask(const ProjectedPrimitiveList* a, const ProjectedPrimitiveList* b, uint8_t* mask,
                                 float max_jump);
