// The console's line walk. The GPU steps a line in 32.32 fixed point along
// its longer axis, one pixel per step, both ends included: the step of each
// axis is its distance over the step count, rounded away from zero, and the
// walk starts half a pixel into the first pixel (a hair less on x, and on y
// when it falls), so a coordinate that lands exactly between two pixels
// takes the lower x and, on y, the pixel further along the line. A line is
// always walked from its left end; one whose ends share a column starts at
// the second end. Colours of a shaded line step the same way in 20.12 fixed
// point from half a unit, with the step truncated toward zero.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <utility>

// Whether the walk starts at the second end (x0, y0 being the first).
inline bool gpu_line_from_second(int x0, int y0, int x1, int y1)
{
    return x0 >= x1 && (x0 != x1 || y0 != y1);
}

// One axis's step per pixel in 32.32 fixed point.
inline int64_t gpu_line_step(int delta, int steps)
{
    int64_t d = int64_t(delta) * (int64_t(1) << 32);
    if (d < 0) d -= steps - 1;
    if (d > 0) d += steps - 1;
    return d / steps;
}

// Calls visit(k, x, y) for the k-th pixel of the line, k = 0 at the end the
// walk starts from (gpu_line_from_second).
template <typename Visit>
void gpu_walk_line(int x0, int y0, int x1, int y1, Visit visit)
{
    if (gpu_line_from_second(x0, y0, x1, y1)) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    const int dx = x1 - x0, dy = y1 - y0;
    const int steps = std::abs(dx) > std::abs(dy) ? std::abs(dx) : std::abs(dy);
    const int64_t sx = steps ? gpu_line_step(dx, steps) : 0, sy = steps ? gpu_line_step(dy, steps) : 0;
    constexpr int64_t kHalf = int64_t(1) << 31, kHair = 1024;
    int64_t x = int64_t(x0) * (int64_t(1) << 32) + kHalf - kHair;
    int64_t y = int64_t(y0) * (int64_t(1) << 32) + kHalf - (sy < 0 ? kHair : 0);
    for (int k = 0; k <= steps; ++k) {
        visit(k, int(x >> 32), int(y >> 32));
        x += sx;
        y += sy;
    }
}

// The colours of a shaded line: colour(k) is the 24-bit colour (red in bits
// 0-7) of the k-th pixel of gpu_walk_line over the same ends.
class GpuLineColours {
public:
    GpuLineColours(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1)
    {
        if (gpu_line_from_second(x0, y0, x1, y1)) {
            const uint32_t c = c0;
            c0 = c1;
            c1 = c;
        }
        const int steps = std::abs(x1 - x0) > std::abs(y1 - y0) ? std::abs(x1 - x0) : std::abs(y1 - y0);
        for (int i = 0; i < 3; ++i) {
            const int a = int((c0 >> (8 * i)) & 0xFF), b = int((c1 >> (8 * i)) & 0xFF);
            start_[i] = a * 4096 + 2048;
            step_[i] = steps ? (b - a) * 4096 / steps : 0;
        }
    }
    uint32_t colour(int k) const
    {
        uint32_t w = 0;
        for (int i = 0; i < 3; ++i) w |= uint32_t(((start_[i] + k * step_[i]) >> 12) & 0xFF) << (8 * i);
        return w;
    }

private:
    int start_[3], step_[3];
};
