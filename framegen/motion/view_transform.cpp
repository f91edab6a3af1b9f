// View transforms for the reprojection shaders, and the morph of 2D
// primitives between two frames (paired by state hash, view and order).
#include "framegen/motion/view_transform.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framegen/motion/motion_math.h"

namespace {

// The count stored in the result is capped at kCameraMaxViews, so a larger one cannot admit an
// index beyond that limit.
bool valid_view(const CameraSolveResult* result, int32_t view)
{
    return result && view >= 0 && uint32_t(view) < std::min(result->view_count, kCameraMaxViews);
}

// One nonzero id is enough to keep a primitive out of the sprite morph.
bool unidentified(const ProjectedPrimitive& p) { return !p.vertex_id[0] && !p.vertex_id[1] && !p.vertex_id[2]; }

}  // namespace

// Undoes the whole motion to get back to the source pose, then replays a fraction of it. Example
// without rotation: t = 4 and fraction = 0.25 give v = 1 - 4 = -3, so a target point at 10 (source
// 6) lands on 7.
int framegen_view_transform(const CameraSolveResult* result, int32_t view, float matrix[9], float translation[3],
                            double fraction)
{
    if (!valid_view(result, view) || !matrix || !translation) return 0;
    const CameraViewSolution& s = result->views[view];
    double r[9], rf[9], m[9];
    framegen_quat_matrix(s.rotation, r);
    framegen_partial_rotation(s.rotation, fraction, rf);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double sum = 0;
            // Indexing r by [3 * j + k] reads it transposed, which for a rotation is its inverse.
            for (int k = 0; k < 3; ++k) sum += rf[3 * i + k] * r[3 * j + k];   // R_f * R^T
            m[3 * i + j] = sum;
        }
    for (int i = 0; i < 9; ++i) matrix[i] = float(m[i]);
    for (int i = 0; i < 3; ++i) {
        const double mt = m[3 * i] * s.translation[0] + m[3 * i + 1] * s.translation[1] + m[3 * i + 2] * s.translation[2];
        translation[i] = float(fraction * s.translation[i] - mt);
    }
    return 1;
}

// For the same fraction this meets framegen_view_transform at the same place: with t = 4 and
// fraction = 0.25, source point 6 also lands on 7.
int framegen_source_transform(const CameraSolveResult* result, int32_t view, float matrix[9], float translation[3],
                              double fraction)
{
    if (!valid_view(result, view) || !matrix || !translation) return 0;
    const CameraViewSolution& s = result->views[view];
    double rf[9];
    framegen_partial_rotation(s.rotation, fraction, rf);
    for (int i = 0; i < 9; ++i) matrix[i] = float(rf[i]);
    for (int i = 0; i < 3; ++i) translation[i] = float(fraction * s.translation[i]);
    return 1;
}

// Only primitives that find a partner and move are written, so the caller must fill out_x and
// out_y with a's own corners first.
void framegen_morph_sprites(const ProjectedPrimitiveList* a, const ProjectedPrimitiveList* b, float* out_x,
                            float* out_y, double fraction, float max_jump)
{
    if (!(fraction > 0 && fraction < 1) || !a || !b || !a->prims || !b->prims || !out_x || !out_y) return;
    // Partners are taken in rising order and each primitive of b serves at most once, because the
    // search starts behind the last match.
    uint32_t cursor = 0;
    for (uint32_t i = 0; i < a->count && cursor < b->count; ++i) {
        const ProjectedPrimitive& pa = a->prims[i];
        if (!unidentified(pa)) continue;
        // The partner is the next unidentified primitive of b with the same
        // state and view, looked for among at most eight candidates.
        uint32_t partner = b->count;
        int candidates = 0;
        for (uint32_t j = cursor; j < b->count && candidates < 8; ++j) {
            const ProjectedPrimitive& pb = b->prims[j];
            // Identified primitives are stepped over without using up one of the eight tries.
            if (!unidentified(pb)) continue;
            if (pb.state_hash == pa.state_hash && pb.view_id == pa.view_id) {
                partner = j;
                break;
            }
            ++candidates;
        }
        // The cursor stays put when nothing matched, so a sprite that vanished does not cost later
        // ones their partners: with A, B, C in a and A, C in b, B finds none and C still pairs.
        if (partner == b->count) continue;
        const ProjectedPrimitive& pb = b->prims[partner];
        // The partner is used up even if the jump test below rejects the pair.
        cursor = partner + 1;
        bool within = true, moved = false;
        for (int v = 0; v < 3; ++v) {
            const float ddx = pb.sx[v] - pa.sx[v], ddy = pb.sy[v] - pa.sy[v];
            // The limit holds per axis: with max_jump 10, a move of 9 in both x and y passes. The
            // negated form also rejects differences that are not a number, and one bad corner
            // rejects the whole primitive.
            if (!(std::fabs(ddx) <= max_jump) || !(std::fabs(ddy) <= max_jump)) within = false;
            if (ddx != 0 || ddy != 0) moved = true;
        }
        if (!within || !moved) continue;
        for (int v = 0; v < 3; ++v) {
            out_x[3 * i + v] = float(pa.sx[v] + (double(pb.sx[v]) - pa.sx[v]) * fraction);
            out_y[3 * i + v] = float(pa.sy[v] + (double(pb.sy[v]) - pa.sy[v]) * fraction);
        }
    }
}

// Runs the morph on scratch copies and marks what changed, so the mask follows the same pairing
// and jump rules.
void framegen_moving_sprite_mask(const ProjectedPrimitiveList* a, const ProjectedPrimitiveList* b, uint8_t* mask,
                                 float max_jump)
{
    if (!a || !a->prims || !mask) return;
    // Clearing comes first so that a null b or a failed allocation still leaves a valid mask of
    // zeros.
    std::memset(mask, 0, a->count);
    if (!b || a->count == 0) return;
    const uint32_t n = 3 * a->count;
    float* x = static_cast<float*>(std::malloc(n * sizeof(float)));
    float* y = static_cast<float*>(std::malloc(n * sizeof(float)));
    if (x && y) {
        for (uint32_t i = 0; i < a->count; ++i)
            for (int v = 0; v < 3; ++v) {
                // The morph leaves unmoved corners unwritten; without this copy the comparison
                // below would read uninitialised memory.
                x[3 * i + v] = a->prims[i].sx[v];
                y[3 * i + v] = a->prims[i].sy[v];
            }
        framegen_morph_sprites(a, b, x, y, 0.5, max_jump);
        for (uint32_t i = 0; i < a->count; ++i) {
            const ProjectedPrimitive& p = a->prims[i];
            const auto [x0, x1] = std::minmax({p.sx[0], p.sx[1], p.sx[2]});
            const auto [y0, y1] = std::minmax({p.sy[0], p.sy[1], p.sy[2]});
            // Size is the bounding box of a's corners, and exactly 48 still counts as small.
            if (!(x1 - x0 <= 48.0f && y1 - y0 <= 48.0f)) continue;
            for (int v = 0; v < 3; ++v)
                if (!(x[3 * i + v] == p.sx[v]) || !(y[3 * i + v] == p.sy[v])) mask[i] = 1;
        }
    }
    std::free(x);
    std::free(y);
}
