// Small geometric services for the widescreen engine: joining the 2D
// rectangles of a frame into anchored UI groups, widening a view-cone half
// angle, the widened visibility cone, and the thirds anchor rule.
#include "gpu/widescreen/ws_geometry.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Half-open intervals that only touch also give 0, so edge-to-edge rectangles count as having no
// gap.
int32_t gap(int32_t a0, int32_t a1, int32_t b0, int32_t b1)
{
    // Distance between [a0, a1) and [b0, b1); 0 when they overlap.
    if (a1 <= b0) return b0 - a1;
    if (b1 <= a0) return a0 - b1;
    return 0;
}

// Takes s as six times the centre of a span (6x + 3w), which puts the limits at width / 3 and 2 *
// width / 3 without any division. With width 320, x = 10 and w = 40 give s = 180, below 640, so
// the anchor is 0; x = 140 gives 960 and the centre, 160.
int32_t thirds(int64_t s, int32_t width)
{
    if (s < 2 * int64_t(width)) return 0;
    if (s <= 4 * int64_t(width)) return width / 2;
    return width;
}

}  // namespace

int ws_group_ui_rects(WsUiRect* r, uint32_t count, int32_t picture_width, int dense, int in_place)
{
    if (!r || count == 0 || picture_width <= 0) return 1;
    // Dense frames skip the pairwise search, whose cost grows with the square of count; each
    // rectangle stands alone about the picture centre, even when in_place is set.
    if (dense) {
        for (uint32_t i = 0; i < count; ++i) {
            r[i].group = int32_t(i);
            r[i].anchor = picture_width / 2;
        }
        return 1;
    }
    std::vector<uint32_t> parent;
    // Without memory for the union-find table each rectangle becomes its own group but still gets
    // the anchor its own span calls for.
    try {
        parent.resize(count);
    } catch (...) {
        for (uint32_t i = 0; i < count; ++i) {
            r[i].group = int32_t(i);
            r[i].anchor = in_place ? r[i].x + r[i].width / 2 : thirds(6 * int64_t(r[i].x) + 3 * r[i].width, picture_width);
        }
        return 1;
    }
    std::iota(parent.begin(), parent.end(), 0u);
    auto find = [&](uint32_t i) {
        uint32_t root = i;
        while (parent[root] != root) root = parent[root];
        // Path compression: every node on the way is hung directly on the root, which keeps later
        // lookups short.
        while (parent[i] != root) {
            const uint32_t next = parent[i];
            parent[i] = root;
            i = next;
        }
        return root;
    };
    for (uint32_t j = 0; j < count; ++j)
        for (uint32_t l = j + 1; l < count; ++l) {
            const WsUiRect &a = r[j], &b = r[l];
            const bool h_overlap = a.x < b.x + b.width && b.x < a.x + a.width;
            const int32_t vgap = gap(a.y, a.y + a.height, b.y, b.y + b.height);
            const int32_t hgap = gap(a.x, a.x + a.width, b.x, b.x + b.width);
            // A shared key tolerates any vertical distance, and the last test links consecutive
            // records of different keys. Spans 0..16 and 30..46 on one line are 14 apart, so they
            // join if their keys match or they follow each other.
            const bool join = (h_overlap && vgap <= 4) || (a.key == b.key && hgap <= 24) ||
                              (l == j + 1 && hgap <= 24 && vgap <= 4);
            if (join) {
                const uint32_t ra = find(j), rb = find(l);
                // The lower index stays root, so the group number is the first record of the group
                // whatever order the joins came in.
                if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
            }
        }
    std::vector<int32_t> lo(count, INT32_MAX), hi(count, INT32_MIN);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t g = find(i);
        lo[g] = std::min(lo[g], r[i].x);
        hi[g] = std::max(hi[g], r[i].x + r[i].width);
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t g = find(i);
        r[i].group = int32_t(g);
        r[i].anchor = in_place ? lo[g] + (hi[g] - lo[g]) / 2 : thirds(3 * (int64_t(lo[g]) + hi[g]), picture_width);
    }
    return 1;
}

int32_t ws_thirds_anchor(int32_t x, int32_t w, int32_t width)
{
    const int64_t s = 6 * int64_t(x) + 3 * int64_t(w);
    if (s < 2 * int64_t(width)) return 0;
    if (s > 4 * int64_t(width)) return width;
    return width / 2;
}

int32_t ws_widen_angle(int32_t angle, int32_t extra)
{
    if (extra <= 0) return angle;
    if (angle == 0) return 0;
    // 1024 is a quarter turn, where the tangent has no usable value.
    if (angle >= 1024) return 1023;
    // For angle 512 (45 degrees) and extra 160 the tangent doubles to 2, and atan 2 comes back as
    // 722.
    const double a = std::atan(std::tan(angle * 2 * kPi / 4096) * (extra + 160) / 160.0);
    const long v = std::lround(a * 4096 / (2 * kPi));
    return int32_t(std::clamp<long>(v, 1, 1023));
}

int ws_cone_visible(int32_t ax, int32_t ay, int32_t az, int32_t dx, int32_t dy, int32_t dz, int32_t cos_q10,
                    int32_t extra)
{
    if (cos_q10 <= 0 || cos_q10 >= 1024 || extra < 0) return 0;
    const double h = std::hypot(double(dx), double(dy));
    if (h < 1) return 0;
    // Depth of a along d, taking d as a 4.12 unit vector; points level with the apex or behind it
    // are out.
    const double v = (double(ax) * dx + double(ay) * dy + double(az) * dz) / 4096.0;
    if (v <= 0) return 0;
    const double c = cos_q10 / 1024.0;
    const double t = std::sqrt((1 - c * c) / (c * c));
    // Offset from the axis within the vertical plane through d. Its limit v * t ignores extra,
    // because only the sides are widened.
    const double rv = (double(dz) * dy * ay + double(dx) * dz * ax - h * h * az) / (4096.0 * h);
    if (std::fabs(rv) > v * t) return 0;
    // Horizontal distance from that vertical plane. With extra = 80 the side limit is 240 / 160 =
    // 1.5 times the vertical one.
    const double side = std::fabs(double(ax) * dy - double(ay) * dx) / h;
    return side <= (extra + 160) / 160.0 * v * t ? 1 : 0;
}
