// Camera-motion solver: per view, pair the identified vertices of two
// frames, find the rigid motion most pairs agree with (random three-pair
// hypotheses, then two refits over the inliers), judge it, and label the
// target vertices.
#include "framegen/motion/camera_solve.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framegen/motion/motion_math.h"

namespace {

// The solver hands these pointers out as reason fields of the result and its views. Their static
// storage keeps them valid after the scratch memory is gone, and nobody frees them.
const char* const kNoProjections = "no projections";
const char* const kTooManyViews = "too many views";
const char* const kOutOfMemory = "out of memory";
const char* const kFewPairs = "few pairs";
const char* const kNoConsistentCamera = "no consistent camera";
const char* const kFewInliers = "few inliers";
const char* const kTurnedTooFar = "camera turned too far";
const char* const kMovedTooFar = "camera moved too far";

// Sort order for building the sets: that of tracked_vertex_compare, with a
// NaN coordinate placed after every number, so the order is a strict weak
// one; whether two entries are the same is still asked of
// tracked_vertex_compare, under which NaN never matches.
int order_coord(float a, float b)
{
    // Two NaNs tie and a NaN follows any number, so 1.0 against NaN gives -1 and NaN against NaN
    // gives 0.
    const bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Id comes first, so the entries of one id lie side by side, as the search by id in solve_view
// needs. Scale takes no part: entries that differ only in scale are equivalent.
bool sort_less(const TrackedVertex& a, const TrackedVertex& b)
{
    if (a.id != b.id) return a.id < b.id;
    int c = order_coord(a.x, b.x);
    if (c == 0) c = order_coord(a.y, b.y);
    if (c == 0) c = order_coord(a.z, b.z);
    return c < 0;
}

// Scratch of one view, released on every path.
struct ViewScratch {
    TrackedVertex* a = nullptr;
    TrackedVertex* b = nullptr;
    // src, dst and pair_b run in parallel: slot n of each belongs to pair n. inlier uses the same
    // numbering, and index lists pair numbers for a refit.
    float (*src)[3] = nullptr;
    float (*dst)[3] = nullptr;
    TrackedVertex* pair_b = nullptr;   // the target entry of each pair, in B's order
    uint32_t* index = nullptr;
    uint8_t* inlier = nullptr;
    // Freeing a null pointer does nothing, so a return after only some of the allocations
    // succeeded needs no special case.
    ~ViewScratch()
    {
        std::free(a);
        std::free(b);
        std::free(src);
        std::free(dst);
        std::free(pair_b);
        std::free(index);
        std::free(inlier);
    }
};

// Computes out = R * p + t with R stored row by row, the direction from source frame to target
// frame.
void apply_motion(const double r[9], const double t[3], const float p[3], double out[3])
{
    for (int i = 0; i < 3; ++i) out[i] = r[3 * i] * p[0] + r[3 * i + 1] * p[1] + r[3 * i + 2] * p[2] + t[i];
}

// Counts the pairs that motion m carries close enough to their target. Pass null flags to count
// only, as the hypothesis loop does.
uint32_t mark_inliers(const RigidMotion& m, const ViewScratch& s, uint32_t k, float tolerance, uint8_t* flags)
{
    double r[9];
    framegen_quat_matrix(m.rotation, r);
    uint32_t count = 0;
    for (uint32_t n = 0; n < k; ++n) {
        double p[3];
        apply_motion(r, m.translation, s.src[n], p);
        const double dx = p[0] - s.dst[n][0], dy = p[1] - s.dst[n][1], dz = p[2] - s.dst[n][2];
        // Turns the screen tolerance into camera units at the pair's depth, since a screen unit
        // covers depth / scale there: tolerance 1 at depth 1000 and scale 500 allows an error of
        // 2. Depth and scale are floored at 1, so the division cannot blow up.
        const double h = std::max(std::fabs(double(s.dst[n][2])), 1.0) * tolerance /
                         std::max(double(s.pair_b[n].scale), 1.0);
        // The comparison is false for a NaN error, so such a pair counts as an outlier.
        const bool in = dx * dx + dy * dy + dz * dz < h * h;
        if (flags) flags[n] = in;
        count += in;
    }
    return count;
}

// Approximates the median with a 64-bin histogram instead of sorting, and returns the centre of
// the bin that holds it. With depths from 0 to 640 a bin is 10 wide, so a median in bin 3 reads as
// 35.
double median_depth(const TrackedVertex* b, uint32_t count)
{
    float lo = 1e30f, hi = -1e30f;
    for (uint32_t i = 0; i < count; ++i) {
        lo = std::min(lo, b[i].z);
        hi = std::max(hi, b[i].z);
    }
    // With all depths equal the bin width would be zero and the division below would fail.
    if (!(lo < hi)) return lo;
    uint32_t bins[64] = {};
    for (uint32_t i = 0; i < count; ++i) {
        // The factor just below 64 keeps the deepest vertex in bin 63.
        const double at = (double(b[i].z) - lo) / (double(hi) - lo) * 63.999;
        bins[at >= 0 && at < 64 ? int(at) : (at >= 64 ? 63 : 0)]++;   // NaN into the first bin
    }
    uint32_t running = 0;
    for (int n = 0; n < 64; ++n) {
        running += bins[n];
        // Doubling the running count avoids halving an odd count: of 5 vertices, the bin reaching
        // 3 is taken. The 64-bit product cannot wrap.
        if (2ull * running >= count) return lo + (double(hi) - lo) * (n + 0.5) / 64.0;
    }
    return hi;
}

float distance(const float a[3], const float b[3])
{
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Solves one view; returns its failure text or null. With success, labels
// the target vertices of the view.
const char* solve_view(const ProjectedPrimitiveList* source, const ProjectedPrimitiveList* target,
                       const CameraSolveConfig& cfg, CameraViewSolution& view, int8_t view_index,
                       VertexPlacement* placement)
{
    ViewScratch s;
    // The extra element keeps the size above zero, so a null from malloc means failure. A null
    // source counts as empty and ends in too few pairs.
    const size_t room_a = size_t(source ? source->count : 0) * 3 + 1;
    const size_t room_b = size_t(target->count) * 3 + 1;
    s.a = static_cast<TrackedVertex*>(std::malloc(sizeof(TrackedVertex) * room_a));
    s.b = static_cast<TrackedVertex*>(std::malloc(sizeof(TrackedVertex) * room_b));
    if (!s.a || !s.b) return kOutOfMemory;
    const uint32_t na = source ? framegen_collect_view_vertices(source, view.view_id, s.a) : 0;
    const uint32_t nb = framegen_collect_view_vertices(target, view.view_id, s.b);
    view.target_vertices = nb;

    const size_t room = size_t(nb) + 1;
    s.src = static_cast<float(*)[3]>(std::malloc(sizeof(float[3]) * room));
    s.dst = static_cast<float(*)[3]>(std::malloc(sizeof(float[3]) * room));
    s.pair_b = static_cast<TrackedVertex*>(std::malloc(sizeof(TrackedVertex) * room));
    s.index = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * room));
    s.inlier = static_cast<uint8_t*>(std::malloc(room));
    if (!s.src || !s.dst || !s.pair_b || !s.index || !s.inlier) return kOutOfMemory;

    // Pairs: the nearest source vertex of the same id, when it is clearly the nearest.
    uint32_t k = 0;
    // Walking the sorted target list leaves pair_b sorted too, which the binary search in the
    // labelling step depends on.
    for (uint32_t i = 0; i < nb; ++i) {
        const TrackedVertex& b = s.b[i];
        const TrackedVertex* first = std::lower_bound(
            s.a, s.a + na, b.id, [](const TrackedVertex& e, uint32_t id) { return e.id < id; });
        const float bp[3] = {b.x, b.y, b.z};
        const TrackedVertex* nearest = nullptr;
        float d1 = INFINITY, d2 = INFINITY;
        uint32_t candidates = 0;
        for (const TrackedVertex* e = first; e < s.a + na && e->id == b.id; ++e) {
            const float ep[3] = {e->x, e->y, e->z};
            const float d = distance(ep, bp);
            ++candidates;
            // Keeps the two smallest distances. The first candidate is taken unconditionally, so
            // nearest is set whenever the id exists in the source.
            if (!nearest || d < d1) {
                d2 = d1;
                d1 = d;
                nearest = e;
            } else if (d < d2) {
                d2 = d;
            }
        }
        // One id can stand at several positions. A lone candidate is accepted at whatever
        // distance; among several, the nearest must be at most half as far as the runner-up.
        // Distances 2 and 5 make a pair, 3 and 5 are dropped as ambiguous.
        if (!nearest || !(candidates == 1 || d1 <= 0.5f * d2)) continue;
        s.src[k][0] = nearest->x;
        s.src[k][1] = nearest->y;
        s.src[k][2] = nearest->z;
        s.dst[k][0] = b.x;
        s.dst[k][1] = b.y;
        s.dst[k][2] = b.z;
        s.pair_b[k] = b;
        ++k;
    }
    view.pairs = k;
    if (k < cfg.min_pairs) return kFewPairs;
    if (cfg.iterations < 1) return kNoConsistentCamera;

    // Hypotheses from three pairs each, drawn by a generator seeded from k.
    RigidMotion best{};
    uint32_t best_count = 0;
    uint32_t seed = k ^ 2654435769u;
    for (int32_t it = 0; it < cfg.iterations; ++it) {
        // i0, i1 and the new seed are one, two and three steps of the same linear congruential
        // generator, computed ahead from one state; change the constants only together. The shift
        // discards the low bits, which repeat with short periods.
        const uint32_t i0 = ((seed * 1664525u + 1013904223u) >> 8) % k;
        const uint32_t i1 = ((seed * 389569705u + 1196435762u) >> 8) % k;
        seed = seed * 2940799637u + 3519870697u;
        const uint32_t i2 = (seed >> 8) % k;
        // A repeated pair leaves fewer than three distinct points, too few to fix a rotation. The
        // draw is not repeated but uses up an iteration: with k = 24 about 12 percent are lost
        // this way.
        if (i0 == i1 || i0 == i2 || i1 == i2) continue;
        const uint32_t tri[3] = {i0, i1, i2};
        RigidMotion m;
        if (!solve_rigid_motion(s.src, s.dst, tri, 3, &m)) continue;
        const uint32_t c = mark_inliers(m, s, k, cfg.inlier_tolerance, nullptr);
        // Strictly greater, so the earliest of equally good hypotheses wins and the result stays
        // repeatable.
        if (c > best_count) {
            best_count = c;
            best = m;
        }
    }
    if (best_count < 3) return kNoConsistentCamera;

    RigidMotion current = best;
    // Each round picks the inliers of the current motion and fits all of them by least squares,
    // evening out the noise of a three-pair fit. If the fit degenerates or has under three
    // inliers, the previous motion stays.
    for (int refit = 0; refit < 2; ++refit) {
        mark_inliers(current, s, k, cfg.inlier_tolerance, s.inlier);
        uint32_t n = 0;
        for (uint32_t i = 0; i < k; ++i)
            if (s.inlier[i]) s.index[n++] = i;
        RigidMotion m;
        if (n > 2 && solve_rigid_motion(s.src, s.dst, s.index, n, &m)) current = m;
    }
    // Flags must be marked again for the final motion: those from the loop belong to the motion
    // before the last refit, and the labels below read them.
    view.inliers = mark_inliers(current, s, k, cfg.inlier_tolerance, s.inlier);
    std::memcpy(view.rotation, current.rotation, sizeof view.rotation);
    std::memcpy(view.translation, current.translation, sizeof view.translation);

    const double median = median_depth(s.b, nb);
    const double shift = std::sqrt(current.translation[0] * current.translation[0] +
                                   current.translation[1] * current.translation[1] +
                                   current.translation[2] * current.translation[2]);
    // The limits are single-precision settings: compare in single precision,
    // so a motion of exactly the limit passes.
    if (float(view.inliers) < float(k) * cfg.min_inlier_ratio) return kFewInliers;
    // The ratio alone would let small views through: 16 inliers of 30 pairs pass a ratio of 0.5
    // but not a minimum of 24.
    if (view.inliers < cfg.min_pairs) return kFewInliers;
    // The w component is the cosine of half the turn, so a limit of 0.35 radians needs w of about
    // 0.985 or more. Capping at 1 matters: rounding above it would make acos return NaN, which
    // would pass this test.
    if (float(2.0 * std::acos(std::min(std::fabs(current.rotation[0]), 1.0))) > cfg.max_turn)
        return kTurnedTooFar;
    // The allowed shift grows with the scene: a median depth of 2000 and ratio 0.5 permit 1000
    // units. A median that is not positive skips the test.
    if (median > 0 && float(shift) > float(median) * cfg.max_shift_ratio) return kMovedTooFar;
    view.ok = 1;

    // Labels: camera-carried, or an independent object when the pair
    // disagrees with the camera but its source lies close by.
    for (uint32_t p = 0; p < target->count; ++p) {
        const ProjectedPrimitive& prim = target->prims[p];
        if (prim.view_id != view.view_id) continue;
        for (int v = 0; v < 3; ++v) {
            if (prim.vertex_id[v] == 0) continue;
            VertexPlacement& out = placement[3 * p + v];
            // Every identified vertex of an accepted view starts as camera-carried, paired or not.
            // matched stays 0 for the unpaired ones, which lets an object in the same triangle
            // claim them later.
            out.kind = place_camera;
            out.view = view_index;
            const TrackedVertex key{prim.vertex_id[v], prim.pos[v][0], prim.pos[v][1], prim.pos[v][2], 0};
            const TrackedVertex* at = std::lower_bound(s.pair_b, s.pair_b + k, key, sort_less);
            // The search only finds the first entry not below the key, so equality is checked
            // separately. The key's scale of 0 does not matter, as neither comparison reads it.
            if (at == s.pair_b + k || tracked_vertex_compare(at, &key) != 0) continue;
            const uint32_t n = uint32_t(at - s.pair_b);
            out.matched = 1;
            // At depth 1000 with radius 0.25 the source may lie up to 251 units away. An outlier
            // farther off is taken for a false pair and stays with the camera. source is filled
            // only for objects, so read it only for that kind.
            if (!s.inlier[n] && distance(s.src[n], prim.pos[v]) < std::fabs(prim.pos[v][2]) * cfg.object_radius + 1.0f) {
                out.kind = place_object;
                std::memcpy(out.source, s.src[n], sizeof out.source);
            }
        }
    }
    return nullptr;
}

// Triangles without an identified vertex do not open a view, so 2D drawing does not use up the
// limit on views.
bool counts(const ProjectedPrimitive& p) { return p.vertex_id[0] || p.vertex_id[1] || p.vertex_id[2]; }

}  // namespace

// Do not sort with this: with a NaN in the same coordinate of both entries it returns 1 whichever
// way round they are passed. sort_less gives the consistent order.
int tracked_vertex_compare(const TrackedVertex* a, const TrackedVertex* b)
{
    if (a->id != b->id) return a->id < b->id ? -1 : 1;
    const float fa[3] = {a->x, a->y, a->z}, fb[3] = {b->x, b->y, b->z};
    for (int i = 0; i < 3; ++i) {
        if (fa[i] < fb[i]) return -1;
        if (fa[i] > fb[i]) return 1;
        if (fa[i] != fb[i]) return order_coord(fa[i], fb[i]) < 0 ? -1 : 1;  // a NaN: never equal
    }
    return 0;
}

uint32_t framegen_collect_view_vertices(const ProjectedPrimitiveList* list, uint32_t view_id, TrackedVertex* out)
{
    if (!list || !list->prims || !out) return 0;
    uint32_t n = 0;
    for (uint32_t p = 0; p < list->count; ++p) {
        const ProjectedPrimitive& prim = list->prims[p];
        if (prim.view_id != view_id) continue;
        for (int v = 0; v < 3; ++v)
            if (prim.vertex_id[v] != 0)
                out[n++] = {prim.vertex_id[v], prim.pos[v][0], prim.pos[v][1], prim.pos[v][2], prim.scale[v]};
    }
    // Stable, so of equal entries the first recorded keeps its scale.
    std::stable_sort(out, out + n, sort_less);
    // Comparing with the last kept entry is enough because equal entries are adjacent. kept never
    // passes i, so compacting in place overwrites nothing unread. Entries with a NaN are all kept.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (kept == 0 || tracked_vertex_compare(&out[kept - 1], &out[i]) != 0) out[kept++] = out[i];
    return kept;
}

int framegen_solve_camera(const ProjectedPrimitiveList* source, const ProjectedPrimitiveList* target,
                          const CameraSolveConfig* config, CameraSolveResult* result, VertexPlacement* placement)
{
    if (!result) return 0;
    // Clearing matters to the code below: views start with ok = 0, and the first failure is
    // recognised by a reason that is still null.
    std::memset(result, 0, sizeof *result);
    if (config) result->mode = uint32_t(config->mode);
    const uint32_t count = target && target->prims ? target->count : 0;
    result->primitive_count = count;
    if (count == 0 || !config || !placement) {
        result->reason = kNoProjections;
        return 0;
    }
    const uint32_t entries = 3 * count;
    for (uint32_t i = 0; i < entries; ++i) {
        placement[i].kind = place_unchanged;
        placement[i].view = -1;
        placement[i].matched = 0;
    }

    // Views are numbered in order of first appearance, and the same number indexes result->views
    // and is stored in placement.
    uint32_t ids[kCameraMaxViews] = {}, prims[kCameraMaxViews] = {};
    uint32_t views = 0;
    for (uint32_t p = 0; p < count; ++p) {
        const ProjectedPrimitive& prim = target->prims[p];
        if (!counts(prim)) continue;
        uint32_t v = 0;
        while (v < views && ids[v] != prim.view_id) ++v;
        if (v == views) {
            // One view beyond the limit fails the whole solve, even with allow_partial, and leaves
            // all labels unchanged.
            if (views == kCameraMaxViews) {
                result->reason = kTooManyViews;
                return 0;
            }
            ids[views++] = prim.view_id;
        }
        prims[v]++;
    }
    if (views == 0) {
        result->reason = kNoProjections;
        return 0;
    }

    result->view_count = views;
    bool success = true, any_accepted = false;
    for (uint32_t v = 0; v < views; ++v) {
        CameraViewSolution& view = result->views[v];
        view.view_id = ids[v];
        for (uint32_t p = 0; p < count; ++p)
            if (target->prims[p].view_id == ids[v]) {
                std::memcpy(view.rect, target->prims[p].rect, sizeof view.rect);
                break;
            }
        view.reason = solve_view(source, target, *config, view, int8_t(v), placement);
        if (view.ok) {
            any_accepted = true;
        } else if (prims[v] >= config->min_pairs) {
            // Only a view with at least min_pairs identified triangles can fail the frame. One
            // with 10 triangles against a minimum of 24 may fail quietly, its vertices staying
            // unchanged.
            success = false;
            if (!result->reason) result->reason = view.reason;
        }
    }

    result->ok = success;
    if (!success) {
        // Without partial solving, one failed view also withdraws the labels of the views that
        // were accepted.
        if (!config->allow_partial || !any_accepted) {
            for (uint32_t i = 0; i < entries; ++i) placement[i].kind = place_unchanged;
            return 0;
        }
        for (uint32_t i = 0; i < entries; ++i) {
            VertexPlacement& e = placement[i];
            if (e.view >= 0 && !result->views[e.view].ok) {
                e.kind = place_unchanged;
                e.view = -1;
            }
        }
        // reason keeps the first failed view's text, so after a partial success it is set although
        // ok is 1.
        result->ok = 1;
    }

    for (uint32_t p = 0; p < count; ++p) {
        // This pass never creates objects, so its outcome does not depend on triangle order.
        VertexPlacement* tri = placement + 3 * p;
        // An object pulls the camera vertices of its triangles that were not paired.
        if (tri[0].kind == place_object || tri[1].kind == place_object || tri[2].kind == place_object)
            for (int v = 0; v < 3; ++v)
                if (tri[v].kind == place_camera && !tri[v].matched) tri[v].kind = place_neighbour;
    }
    for (uint32_t p = 0; p < count; ++p) {
        VertexPlacement* tri = placement + 3 * p;
        const int placed = (tri[0].kind != place_unchanged) + (tri[1].kind != place_unchanged) +
                           (tri[2].kind != place_unchanged);
        // With no placed vertex there is nothing to follow, and with three nothing is left to
        // place. Neighbours made by the pass above count as placed here.
        if (placed < 1 || placed > 2) continue;
        const int8_t view = tri[2].view >= 0 ? tri[2].view : (tri[1].view >= 0 ? tri[1].view : tri[0].view);
        for (int v = 0; v < 3; ++v)
            if (tri[v].kind == place_unchanged && target->prims[p].vertex_id[v] == 0) {
                tri[v].kind = place_neighbour;
                tri[v].view = view < 0 ? -1 : view;
            }
    }
    for (uint32_t i = 0; i < entries; ++i) {
        switch (placement[i].kind) {
        case place_camera: result->placed_camera++; break;
        case place_object: result->placed_object++; break;
        case place_neighbour: result->placed_neighbour++; break;
        default: result->placed_unchanged++; break;
        }
    }
    return 1;
}
