// The turning grid of frame generation's GL test and benchmark: a tilted
// mesh of gouraud triangles that turns about the vertical axis by 0.05 rad
// per guest frame, each triangle sent with its view sample as the GPU core
// sends it. Needs the OpenGL backend selected (and, for the samples to be
// recorded, the render thread on with frame generation).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "gpu/backend/backend.h"
#include "render_gl/framegen/fg_gl.h"

constexpr double kFgPlane = 800.0;   // projection plane distance
constexpr double kFgDepth = 4000.0;  // distance of the grid's centre

struct FgV3 {
    double x, y, z;
};

// Model vertex (i, j) of the grid, on a plane tilted about x. The default
// extent is wider than the display: no silhouette, only the surface moves.
inline FgV3 fg_model(int i, int j, int grid, double extent = 2400.0) {
    const double step = extent / (grid - 1);
    const double u = (i - (grid - 1) / 2.0) * step, v = (j - (grid - 1) / 2.0) * step * 11.0 / 16.0;
    return {u, v * 0.9, v * 0.45};
}

// Camera-space position in guest frame k: the grid turns about y.
inline FgV3 fg_camera(const FgV3& m, int k) {
    const double a = 0.05 * k;
    return {m.x * std::cos(a) + m.z * std::sin(a), m.y, -m.x * std::sin(a) + m.z * std::cos(a) + kFgDepth};
}

// A smooth colour field over the model, so that in-between pictures blend.
inline uint32_t fg_colour_of(const FgV3& m) {
    const int r = int(128 + 110 * std::sin(m.x / 260.0)), g = int(128 + 110 * std::sin(m.y / 190.0));
    const int b = int(128 + 110 * std::cos((m.x + m.y) / 330.0));
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
}

// Guest frame k into the buffer at VRAM row by: clear, backdrop, then the
// triangles of a grid x grid vertex mesh, each after its view sample.
inline void fg_grid_frame(int k, int by, int grid, double extent = 2400.0) {
    gpu_backend_set_draw_area(0, by, 319, by + 239);
    gpu_backend_set_draw_offset(0, by);
    gpu_backend_fill(0, by, 320, 240, 0x0000);
    gpu_backend_flat_rect(0, by, 320, 240, 0x2108);
    auto project = [&](int i, int j, int32_t* sx, int32_t* sy, int32_t* pos, uint32_t* id, uint32_t* c) {
        const FgV3 m = fg_model(i, j, grid, extent), p = fg_camera(m, k);
        *sx = int32_t(std::lround(160.0 + p.x * kFgPlane / p.z));
        *sy = by + int32_t(std::lround(120.0 + p.y * kFgPlane / p.z));
        pos[0] = int32_t(std::lround(p.x)), pos[1] = int32_t(std::lround(p.y)), pos[2] = int32_t(std::lround(p.z));
        *id = uint32_t(1000 + i * grid + j);
        *c = fg_colour_of(m);
    };
    for (int i = 0; i + 1 < grid; ++i)
        for (int j = 0; j + 1 < grid; ++j) {
            const int corners[2][3][2] = {{{i, j}, {i + 1, j}, {i, j + 1}}, {{i + 1, j}, {i + 1, j + 1}, {i, j + 1}}};
            for (const auto& tri : corners) {
                int32_t sx[3], sy[3], pos[9], scales[3] = {int32_t(kFgPlane), int32_t(kFgPlane), int32_t(kFgPlane)};
                uint32_t ids[3], c[3];
                for (int v = 0; v < 3; ++v) project(tri[v][0], tri[v][1], &sx[v], &sy[v], pos + 3 * v, &ids[v], &c[v]);
                framegen_push_view_sample(ids, pos, scales, sx, sy);
                gpu_backend_gouraud_triangle(sx[0], sy[0], c[0], sx[1], sy[1], c[1], sx[2], sy[2], c[2]);
            }
        }
}
