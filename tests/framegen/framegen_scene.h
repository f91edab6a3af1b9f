// Helpers of the frame-generation tests: recorded triangles built from
// camera-space points, projected with a fixed scale.
#pragma once

#include <cstdint>
#include <vector>

#include "framegen/motion/camera_solve.h"

namespace fgtest {

inline constexpr float kScale = 256.0f;

struct Point {
    uint32_t id;
    float x, y, z;
};

inline void set_vertex(ProjectedPrimitive& p, int v, const Point& pt, float scale = kScale)
{
    p.vertex_id[v] = pt.id;
    p.pos[v][0] = pt.x;
    p.pos[v][1] = pt.y;
    p.pos[v][2] = pt.z;
    p.scale[v] = scale;
    p.sx[v] = pt.z != 0 ? pt.x * scale / pt.z : 0;
    p.sy[v] = pt.z != 0 ? pt.y * scale / pt.z : 0;
}

inline ProjectedPrimitive triangle(const Point& a, const Point& b, const Point& c, uint32_t view = 1,
                                   float x0 = -160, float y0 = -120, float x1 = 160, float y1 = 120)
{
    ProjectedPrimitive p{};
    p.view_id = view;
    p.state_hash = 0x1234;
    p.rect[0] = x0;
    p.rect[1] = y0;
    p.rect[2] = x1;
    p.rect[3] = y1;
    set_vertex(p, 0, a);
    set_vertex(p, 1, b);
    set_vertex(p, 2, c);
    return p;
}

// Triangles (i, i+1, i+2) around the ring of points, so every point is used.
inline std::vector<ProjectedPrimitive> ring(const std::vector<Point>& pts, uint32_t view = 1)
{
    std::vector<ProjectedPrimitive> out;
    const size_t n = pts.size();
    for (size_t i = 0; i < n; ++i) out.push_back(triangle(pts[i], pts[(i + 1) % n], pts[(i + 2) % n], view));
    return out;
}

inline ProjectedPrimitiveList list_of(const std::vector<ProjectedPrimitive>& v)
{
    return ProjectedPrimitiveList{v.data(), uint32_t(v.size())};
}

inline CameraSolveConfig redraw_config()
{
    return CameraSolveConfig{64, 1.0f, 0.5f, 24, 0.35f, 0.5f, 0.25f, 0, 0};
}

inline CameraSolveConfig reprojection_config()
{
    return CameraSolveConfig{64, 1.0f, 0.3f, 24, 0.35f, 0.5f, 0.25f, 1, 1};
}

// Applies the motion (quaternion w, x, y, z and translation) to a point.
inline Point moved(const Point& p, const double q[4], const double t[3])
{
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                         2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                         2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
    Point o = p;
    o.x = float(m[0] * p.x + m[1] * p.y + m[2] * p.z + t[0]);
    o.y = float(m[3] * p.x + m[4] * p.y + m[5] * p.z + t[1]);
    o.z = float(m[6] * p.x + m[7] * p.y + m[8] * p.z + t[2]);
    return o;
}

// A grid of n points spread over the view at depths 500..900.
inline std::vector<Point> grid_points(uint32_t n, uint32_t first_id = 1)
{
    std::vector<Point> pts;
    for (uint32_t i = 0; i < n; ++i) {
        const float z = 500.0f + float((i * 37) % 400);
        const float x = (float((i * 53) % 97) / 97.0f - 0.5f) * z;
        const float y = (float((i * 29) % 89) / 89.0f - 0.5f) * z * 0.75f;
        pts.push_back({first_id + i, x, y, z});
    }
    return pts;
}

}  // namespace fgtest
