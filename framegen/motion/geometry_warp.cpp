// Geometry warp: moves the target frame's vertices to where a camera part of
// the way between the two solved poses would see them. Camera vertices ride
// the view's rigid motion, objects their own matched motion; vertices
// without identity follow the placed edges they lie on, or the triangles
// they belong to; coincident vertices of a view are welded.
#include "framegen/motion/geometry_warp.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framegen/motion/motion_math.h"

namespace {

// Neighbours are left out: they have no motion of their own and must not pass a derived one on as
// if it were measured.
bool placed(uint8_t kind) { return kind == place_camera || kind == place_object; }

// Rounds up to a power of two, at least 64, because SumTable wraps its index with a mask: 100
// gives 128.
uint32_t table_size(uint64_t at_least)
{
    uint32_t size = 64;
    while (size < at_least) size <<= 1;
    return size;
}

// Open-addressing table of displacement sums keyed by rounded screen position.
struct SumTable {
    struct Entry {
        int32_t kx, ky;
        float dx, dy;
        // Zero marks a free slot, which is why the table is allocated cleared.
        uint32_t count;
    };
    Entry* e = nullptr;
    uint32_t mask = 0;
    bool init(uint32_t size)
    {
        e = static_cast<Entry*>(std::calloc(size, sizeof(Entry)));
        mask = size - 1;
        return e != nullptr;
    }
    ~SumTable() { std::free(e); }
    // Linear probing; nothing is ever removed, so the first free slot ends a search. An inserted
    // entry still has count 0: the caller must raise the count before the next call, or the slot
    // is handed out again. Returns null when the key is absent or the table is full.
    Entry* slot(int32_t kx, int32_t ky, bool insert)
    {
        // Unsigned arithmetic, so negative keys and large products wrap in a defined way.
        uint32_t i = (uint32_t(ky) * 19349663u ^ uint32_t(kx) * 73856093u) & mask;
        for (uint32_t probes = 0; probes <= mask; ++probes, i = (i + 1) & mask) {
            Entry& x = e[i];
            if (x.count == 0) {
                if (!insert) return nullptr;
                x.kx = kx;
                x.ky = ky;
                return &x;
            }
            if (x.kx == kx && x.ky == ky) return &x;
        }
        return nullptr;
    }
};

// Rounds to sixteenths of a screen unit, so 10.00 and 10.02 share key 160 while 10.05 gets 161.
int32_t key_of(float v) { return int32_t(lrintf(v * 16.0f)); }

// Grid cell of a screen coordinate (16 units); a coordinate that is not a
// number, or far off the grid, lands outside every cell the grid keeps.
int32_t cell_of(float v)
{
    // Floor rather than truncation, so that -1 falls into cell -1 and not into cell 0 with the
    // small positive coordinates.
    const float c = std::floor(v / 16.0f);
    if (!(c > -100000.0f)) return -100000;
    if (!(c < 100000.0f)) return 100000;
    return int32_t(c);
}

struct Transform {
    double r[9];       // R
    double rf[9];      // R_f
    double t[3];
};

}  // namespace

// Turns by the given share of q's angle about the same axis. Expects a unit quaternion.
void framegen_partial_rotation(const double q[4], double fraction, double out[9])
{
    const double a = std::min(std::fabs(q[0]), 1.0);
    const double d = std::sqrt(1.0 - a * a);
    // Without a turn there is no axis, and the division by d below would fail.
    if (d <= 1e-9) {
        static const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::memcpy(out, kIdentity, sizeof kIdentity);
        return;
    }
    // a is the cosine of half the angle, so phi is half the reduced angle: a turn of 0.2 radians
    // at fraction 0.5 gives phi 0.05, a turn of 0.1.
    const double phi = std::acos(a) * fraction;
    // Dividing by d normalises the axis. The sign flip for negative w matches the absolute value
    // taken above, so the turn goes the short way round.
    const double sv = std::sin(phi) / d * (q[0] < 0 ? -1.0 : 1.0);
    const double p[4] = {std::cos(phi), sv * q[1], sv * q[2], sv * q[3]};
    framegen_quat_matrix(p, out);
}

void framegen_warp_geometry(const ProjectedPrimitiveList* target, CameraSolveResult* result,
                            const VertexPlacement* placement, float* out_x, float* out_y, WarpBorderGaps* gaps,
                            double fraction)
{
    if (!target || !out_x || !out_y) return;
    const uint32_t count = target->prims ? target->count : 0;
    const uint32_t n = 3 * count;
    // The recorded positions are written first, so every early return below leaves the caller with
    // an unwarped but complete frame.
    for (uint32_t p = 0; p < count; ++p)
        for (int v = 0; v < 3; ++v) {
            out_x[3 * p + v] = target->prims[p].sx[v];
            out_y[3 * p + v] = target->prims[p].sy[v];
        }
    if (gaps) std::memset(gaps, 0, sizeof *gaps);
    // At fraction 1 the wanted pose is the target frame itself, so nothing needs to move.
    if (!result || !placement || fraction >= 1.0 || !result->ok || n == 0) return;
    const double f = fraction > 0 ? fraction : 0.0;   // also NaN -> 0
    const uint32_t views = std::min(result->view_count, kCameraMaxViews);

    Transform xf[kCameraMaxViews];
    for (uint32_t v = 0; v < views; ++v) {
        framegen_quat_matrix(result->views[v].rotation, xf[v].r);
        framegen_partial_rotation(result->views[v].rotation, f, xf[v].rf);
        std::memcpy(xf[v].t, result->views[v].translation, sizeof xf[v].t);
    }

    // Zero means no displacement, so vertices skipped by the steps below stay where they were
    // recorded.
    float* dx = static_cast<float*>(std::calloc(n, sizeof(float)));
    float* dy = static_cast<float*>(std::calloc(n, sizeof(float)));
    uint8_t* covered = static_cast<uint8_t*>(std::calloc(n, 1));
    float* best = static_cast<float*>(std::malloc(n * sizeof(float)));
    struct Free {
        void* p[4];
        ~Free()
        {
            for (void* x : p) std::free(x);
        }
    } release{{dx, dy, covered, best}};
    if (!dx || !dy || !covered || !best) return;

    // These read the recorded positions, not the output arrays, so keys, cells and edges are
    // unaffected by the warp.
    auto sx = [&](uint32_t i) { return target->prims[i / 3].sx[i % 3]; };
    auto sy = [&](uint32_t i) { return target->prims[i / 3].sy[i % 3]; };

    // Own displacement of camera and object vertices.
    uint32_t clamped = 0, guessed = 0, neighbours = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const VertexPlacement& pl = placement[i];
        if (pl.kind == place_neighbour) ++neighbours;
        if (!placed(pl.kind)) continue;
        const ProjectedPrimitive& prim = target->prims[i / 3];
        const float* pos = prim.pos[i % 3];
        const double px = pos[0], py = pos[1], z = pos[2];
        double q[3];
        if (pl.kind == place_camera) {
            if (pl.view < 0 || uint32_t(pl.view) >= views) continue;
            const Transform& x = xf[pl.view];
            const double back[3] = {px - x.t[0], py - x.t[1], z - x.t[2]};
            double src[3];   // R^T (P - t): the position in the source frame
            // The solved motion is target = R * source + t, so undoing it takes the transpose of
            // R. Indices r, 3 + r and 6 + r walk down a column of the row-wise matrix.
            for (int r = 0; r < 3; ++r) src[r] = x.r[r] * back[0] + x.r[3 + r] * back[1] + x.r[6 + r] * back[2];
            // Applies the shortened motion to the source position: f = 0 gives the source pose and
            // f = 1 would give back the target position.
            for (int r = 0; r < 3; ++r)
                q[r] = x.rf[3 * r] * src[0] + x.rf[3 * r + 1] * src[1] + x.rf[3 * r + 2] * src[2] + f * x.t[r];
        } else {
            // Objects move in a straight line between their two positions: from 100 to 140 at f =
            // 0.25 gives 110.
            for (int r = 0; r < 3; ++r) q[r] = pl.source[r] + (double(pos[r]) - pl.source[r]) * f;
        }
        // A target depth below 1, or NaN, cannot be divided by sensibly; the vertex keeps a zero
        // displacement.
        if (!(z >= 1.0)) continue;
        // The new depth may not fall below a quarter of the recorded one, nor below 16: depth 200
        // gives a floor of 50, depth 40 a floor of 16. This bounds how far perspective can throw a
        // vertex.
        const double zmin = std::max(0.25 * z, 16.0);
        double depth = q[2];
        if (!(depth >= zmin)) {   // a vertex passing behind the near floor
            ++clamped;
            depth = zmin;
        }
        const double s = prim.scale[i % 3];
        // The difference of two projections, so a constant screen offset cancels out. With q[0] =
        // px = 100 and s = 500, going from depth 1000 to 800 moves x from 50 to 62.5, a
        // displacement of 12.5.
        dx[i] = float(q[0] * s / depth - px * s / z);
        dy[i] = float(q[1] * s / depth - py * s / z);
    }

    if (neighbours > 0) {
        // Neighbours on placed edges follow the edge (closes T-junctions).
        int32_t c0 = 128, c1 = -64, r0 = 128, r1 = -64;
        for (uint32_t i = 0; i < n; ++i) {
            const int32_t c = cell_of(sx(i)), r = cell_of(sy(i));
            c0 = std::min(c0, c);
            c1 = std::max(c1, c);
            r0 = std::min(r0, r);
            r1 = std::max(r1, r);
        }
        // Limits the grid to 193 cells each way, however far off screen a vertex lies, which
        // bounds the memory for head.
        c0 = std::clamp(c0, -64, 128);
        c1 = std::clamp(c1, -64, 128);
        r0 = std::clamp(r0, -64, 128);
        r1 = std::clamp(r1, -64, 128);
        const int32_t cols = c1 - c0 + 1, rows = r1 - r0 + 1;
        for (uint32_t i = 0; i < n; ++i) best[i] = 0.75f;   // the reach of an edge
        // Each cell heads a linked list of the neighbour vertices in it; next is indexed by vertex
        // and -1 ends a list. If either allocation fails, the edge step is skipped and the
        // averaging below handles all neighbours.
        int32_t* head = cols > 0 && rows > 0 ? static_cast<int32_t*>(std::malloc(sizeof(int32_t) * cols * rows))
                                             : nullptr;
        int32_t* next = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * n));
        if (head && next) {
            std::fill(head, head + cols * rows, -1);
            for (uint32_t i = 0; i < n; ++i) {
                if (placement[i].kind != place_neighbour) continue;
                const int32_t c = cell_of(sx(i)), r = cell_of(sy(i));
                // Neighbours outside the grid are not listed; they too are left to the averaging.
                if (c < c0 || c > c1 || r < r0 || r > r1) continue;
                int32_t& h = head[(r - r0) * cols + (c - c0)];
                next[i] = h;
                h = int32_t(i);
            }
            for (uint32_t p = 0; p < count; ++p)
                for (int k = 0; k < 3; ++k) {
                    const uint32_t ia = 3 * p + k, ib = 3 * p + (k + 1) % 3;
                    if (!placed(placement[ia].kind) || !placed(placement[ib].kind)) continue;
                    const float ax = sx(ia), ay = sy(ia), ex = sx(ib) - ax, ey = sy(ib) - ay;
                    const float len2 = ex * ex + ey * ey;
                    // An edge shorter than one unit has no dependable direction. The negated test
                    // also rejects NaN coordinates.
                    if (!(len2 >= 1.0f)) continue;
                    // The cells the edge crosses, widened by the reach of the
                    // search: a vertex just across a cell line from an edge
                    // that runs along it is still on the edge.
                    const float reach = 0.75f;
                    const int32_t ca = std::clamp(cell_of(std::min(ax, sx(ib)) - reach), c0, c1);
                    const int32_t cb = std::clamp(cell_of(std::max(ax, sx(ib)) + reach), c0, c1);
                    const int32_t ra = std::clamp(cell_of(std::min(ay, sy(ib)) - reach), r0, r1);
                    const int32_t rb = std::clamp(cell_of(std::max(ay, sy(ib)) + reach), r0, r1);
                    // Bounds the work per edge: a box of 64 by 64 cells, 1024 units square, is
                    // still searched, a larger one is not.
                    if (cb < ca || rb < ra || int64_t(cb - ca + 1) * (rb - ra + 1) > 4096) continue;
                    for (int32_t r = ra; r <= rb; ++r)
                        for (int32_t c = ca; c <= cb; ++c)
                            for (int32_t v = head[(r - r0) * cols + (c - c0)]; v >= 0; v = next[v]) {
                                const float wx = sx(v) - ax, wy = sy(v) - ay;
                                // The vertex's position along the edge as a share of its length.
                                // Ends are excluded, so only vertices strictly between them follow
                                // the edge.
                                const float tau = (wx * ex + wy * ey) / len2;
                                if (!(tau > 0 && tau < 1)) continue;
                                const float ox = wx - tau * ex, oy = wy - tau * ey;
                                const float d = std::sqrt(ox * ox + oy * oy);
                                // best starts at the reach and shrinks with each hit, so the
                                // closest edge wins, and the first one on a tie.
                                if (!(d < best[v])) continue;
                                best[v] = d;
                                // Interpolates the motion of the ends: at tau = 0.4, with ends
                                // moving 2 and 6, the vertex moves 3.6. Both ends are placed
                                // vertices, so no neighbour's result is read here.
                                dx[v] = dx[ia] + tau * (dx[ib] - dx[ia]);
                                dy[v] = dy[ia] + tau * (dy[ib] - dy[ia]);
                                covered[v] = 1;
                            }
                }
        }
        std::free(head);
        std::free(next);

        // Other neighbours: the mean motion of the placed vertices of their
        // triangles, averaged over every triangle sharing the position.
        SumTable shared;
        // Twice as many slots as possible keys keeps the table at most half full and the probe
        // runs short.
        if (shared.init(table_size(2ull * neighbours))) {
            for (uint32_t p = 0; p < count; ++p) {
                float mx = 0, my = 0;
                int used = 0;
                for (int v = 0; v < 3; ++v) {
                    const uint32_t i = 3 * p + v;
                    if (placed(placement[i].kind) && !std::isnan(dx[i]) && !std::isnan(dy[i])) {
                        mx += dx[i];
                        my += dy[i];
                        ++used;
                    }
                }
                if (used == 0) continue;
                mx /= used;
                my /= used;
                // The largest squared deviation from the triangle's mean motion. Above 1, the
                // placed vertices disagree by more than one unit, and the mean counts as a guess:
                // motions 0 and 4 have mean 2 and spread 4.
                float spread = 0;
                for (int v = 0; v < 3; ++v) {
                    const uint32_t i = 3 * p + v;
                    if (placed(placement[i].kind) && !std::isnan(dx[i]) && !std::isnan(dy[i]))
                        spread = std::max(spread, (dx[i] - mx) * (dx[i] - mx) + (dy[i] - my) * (dy[i] - my));
                }
                for (int v = 0; v < 3; ++v) {
                    const uint32_t i = 3 * p + v;
                    if (placement[i].kind != place_neighbour || covered[i]) continue;
                    // Keyed by position, because a vertex shared by several triangles is recorded
                    // once in each and should collect the motion of them all.
                    SumTable::Entry* e = shared.slot(key_of(sx(i)), key_of(sy(i)), true);
                    if (!e) continue;
                    e->dx += mx;
                    e->dy += my;
                    e->count++;
                    if (spread > 1) ++guessed;
                }
            }
            // A separate pass, because the sums are complete only once every triangle has
            // contributed.
            for (uint32_t i = 0; i < n; ++i) {
                if (placement[i].kind != place_neighbour || covered[i]) continue;
                if (const SumTable::Entry* e = shared.slot(key_of(sx(i)), key_of(sy(i)), false)) {
                    dx[i] = e->dx / e->count;
                    dy[i] = e->dy / e->count;
                }
            }
        }
    }

    // Weld coincident vertices of one view. A displacement that is not a
    // number (degenerate input) takes no part and takes the others' mean.
    SumTable weld;
    // Copies of one corner can carry different labels and so different motions, which would open
    // cracks between triangles. Giving them all the mean closes these. There are at most three
    // keys per triangle, so the table is at most half full.
    if (weld.init(table_size(6ull * count))) {
        // Mixes the view into the top byte of the key, so that vertices of different views meeting
        // on screen are not pulled together.
        auto key_x = [&](uint32_t i) {
            return int32_t(uint32_t(key_of(sx(i))) ^ (uint32_t(uint8_t(placement[i].view)) << 24));
        };
        for (uint32_t i = 0; i < n; ++i) {
            if (placement[i].kind == place_unchanged) continue;
            if (std::isnan(dx[i]) || std::isnan(dy[i])) continue;
            if (SumTable::Entry* e = weld.slot(key_x(i), key_of(sy(i)), true)) {
                e->dx += dx[i];
                e->dy += dy[i];
                e->count++;
            }
        }
        for (uint32_t i = 0; i < n; ++i) {
            if (placement[i].kind == place_unchanged) continue;
            const SumTable::Entry* e = weld.slot(key_x(i), key_of(sy(i)), false);
            // Motions 2, 4 and NaN at one corner give all three copies 3. If every copy was NaN
            // there is no entry, and the corner stays put.
            dx[i] = e ? e->dx / e->count : 0.0f;
            dy[i] = e ? e->dy / e->count : 0.0f;
        }
    }

    result->clamped = clamped;
    result->guessed = guessed;

    if (result->mode) {
        // Small views (a radar, a mirror) stay put in reprojection.
        float largest = 0;
        float area[kCameraMaxViews] = {};
        for (uint32_t v = 0; v < views; ++v) {
            const float* r = result->views[v].rect;
            area[v] = (r[2] - r[0]) * (r[3] - r[1]);
            largest = std::max(largest, area[v]);
        }
        // Runs after the weld, which could otherwise put motion back. Beside a 640 by 480 view the
        // limit is 46080 square units, so a 200 by 150 view is held still.
        for (uint32_t i = 0; i < n; ++i) {
            const int8_t v = placement[i].view;
            if (v >= 0 && uint32_t(v) < views && area[v] < 0.15f * largest) dx[i] = dy[i] = 0;
        }
    }

    // Both components must be finite, otherwise the vertex keeps its recorded position in both
    // axes.
    for (uint32_t i = 0; i < n; ++i)
        if (std::isfinite(dx[i]) && std::isfinite(dy[i])) {
            out_x[i] += dx[i];
            out_y[i] += dy[i];
        }

    // Records how far geometry that reached a border was drawn inward, in the order left, top,
    // right, bottom. Only vertices recorded within one unit of the border or beyond it count: at
    // left border 0, x = 0.5 moved by 6 leaves a gap of 6.5. Outward motion leaves the initial 0.
    if (gaps) {
        for (uint32_t i = 0; i < n; ++i) {
            const int8_t v = placement[i].view;
            if (v < 0 || uint32_t(v) >= views || placement[i].kind == place_unchanged) continue;
            if (std::isnan(dx[i]) || std::isnan(dy[i])) continue;
            const float* r = result->views[v].rect;
            float* g = gaps->gap[v];
            const float x = sx(i), y = sy(i);
            if (x <= r[0] + 1) g[0] = std::max(g[0], x + dx[i] - r[0]);
            if (y <= r[1] + 1) g[1] = std::max(g[1], y + dy[i] - r[1]);
            if (x >= r[2] - 1) g[2] = std::max(g[2], r[2] - (x + dx[i]));
            if (y >= r[3] - 1) g[3] = std::max(g[3], r[3] - (y + dy[i]));
        }
    }
}
