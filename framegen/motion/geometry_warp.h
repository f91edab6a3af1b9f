// Geometry warp: turns a camera-motion solve into new screen positions for
// every vertex of the target frame, for a generated frame a fraction of the
// way from the source pose to the target pose. Render thread only.
#pragma once

#include "framegen/motion/camera_solve.h"

// Per view, the widest gap (screen units) the warp opens between the drawing
// area's border and geometry that touched it: left, top, right, bottom.
struct WarpBorderGaps {
    float gap[kCameraMaxViews][4];
};

// out_x / out_y: three entries per target primitive. They always start as the
// vertices' own screen positions; with fraction < 1 and a successful solve,
// each vertex is displaced, and result->clamped / guessed are written.
void framegen_warp_geometry(const ProjectedPrimitiveList* target, CameraSolveResult* result,
                            const VertexPlacement* placement, float* out_x, float* out_y, WarpBorderGaps* gaps,
                            double fraction);
