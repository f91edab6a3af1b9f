// Camera-motion solver: finds, per drawing area ("view"), the rigid motion in
// the guest's camera space that carries the projected geometry of one
// recorded guest frame onto the next, judges whether it can be trusted, and
// says for every vertex of the target frame how a generated frame places it.
//
// Pure functions of their inputs: the random choices are drawn from a
// generator seeded by the pair count, so equal inputs give equal results.
// Render thread only.
#pragma once

#include <cstdint>

// One recorded 3D triangle of a guest frame.
struct ProjectedPrimitive {
    uint32_t primitive_index;
    uint32_t state_hash;     // kind, texture and colour words with the drawing area
    uint32_t view_id;        // hash of the drawing-area rectangle
    float rect[4];           // drawing area x0, y0, x1, y1 (display-relative)
    uint32_t vertex_id[3];   // 0 = no identity (2D, or not tracked by the GTE)
    float sx[3];             // screen x per vertex (display-relative)
    float sy[3];             // screen y per vertex
    float pos[3][3];         // camera-space x, y, z per vertex (z = depth)
    float scale[3];          // projection scale: screen x = x * scale / z
    float w[3];              // precise w, 0 when none or below 1
};

struct ProjectedPrimitiveList {
    const ProjectedPrimitive* prims;
    uint32_t count;
};

struct CameraSolveConfig {
    int32_t iterations;        // hypotheses per view (64)
    float inlier_tolerance;    // screen units (1.0)
    float min_inlier_ratio;    // 0.5; 0.3 for reprojection
    uint32_t min_pairs;        // 24
    float max_turn;            // radians (0.35)
    float max_shift_ratio;     // share of the median depth (0.5)
    float object_radius;       // 0.25
    int32_t allow_partial;     // 1 for reprojection
    int32_t mode;              // 1 for reprojection; copied into the result
};

struct TrackedVertex {
    uint32_t id;
    float x, y, z;
    float scale;
};

inline constexpr uint32_t kCameraMaxViews = 4;

struct CameraViewSolution {
    uint32_t view_id;
    uint32_t target_vertices;
    uint32_t pairs;
    uint32_t inliers;
    uint32_t ok;
    float rect[4];
    double rotation[4];      // unit quaternion w, x, y, z with w >= 0
    double translation[3];   // target = R(rotation) * source + translation
    const char* reason;      // static text when the view failed
};

struct CameraSolveResult {
    uint32_t ok;
    uint32_t mode;
    const char* reason;
    uint32_t view_count;
    uint32_t primitive_count;
    uint32_t placed_camera;
    uint32_t placed_object;
    uint32_t placed_neighbour;
    uint32_t placed_unchanged;
    uint32_t clamped;   // written by the geometry warp
    uint32_t guessed;   // written by the geometry warp
    CameraViewSolution views[kCameraMaxViews];
};

enum : uint8_t {
    place_unchanged = 0,
    place_camera = 1,
    place_object = 2,
    place_neighbour = 3,
};

// One per target vertex, three per target primitive in primitive order.
struct VertexPlacement {
    uint8_t kind;
    int8_t view;        // index into CameraSolveResult::views, -1 for none
    uint8_t matched;    // found among the view's pairs
    float source[3];    // place_object: the matched source position
};

struct RigidMotion {
    double rotation[4];      // w, x, y, z
    double translation[3];
};

// Solves target against source. placement holds three entries per target
// primitive. Returns 1 on success, else 0 with result->reason set.
int framegen_solve_camera(const ProjectedPrimitiveList* source, const ProjectedPrimitiveList* target,
                          const CameraSolveConfig* config, CameraSolveResult* result, VertexPlacement* placement);

// Least-squares rigid fit (Horn's unit-quaternion method) of the pairs
// source[indices[i]] -> target[indices[i]], count >= 3. Returns 1 and writes
// motion, or 0 when the fit degenerates.
int solve_rigid_motion(const float (*source)[3], const float (*target)[3], const uint32_t* indices, uint32_t count,
                       RigidMotion* motion);

// The distinct identified vertices of one view of a frame, sorted; out has
// room for three per primitive plus one. Returns their count.
uint32_t framegen_collect_view_vertices(const ProjectedPrimitiveList* list, uint32_t view_id, TrackedVertex* out);

// Order by id (unsigned), then x, y, z; -1, 0 or 1. NaN never compares equal.
int tracked_vertex_compare(const TrackedVertex* a, const TrackedVertex* b);
