// The console's line walk: from the first end to the second, every pixel
// once, both ends included; the error term decides after each pixel whether
// x, y or both step.
#pragma once

#include <cstdlib>

// Calls visit(k, x, y) for the k-th pixel of the line.
template <typename Visit>
void gpu_walk_line(int x0, int y0, int x1, int y1, Visit visit)
{
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx - dy;
    int x = x0, y = y0;
    for (int k = 0;; ++k) {
        visit(k, x, y);
        if (x == x1 && y == y1) break;
        const int e2 = 2 * err;
        if (e2 >= -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}
