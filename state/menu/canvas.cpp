// Software drawing for the save-state and rewind menu pictures.
#include "state/menu/canvas.h"

#include <algorithm>

#include "state/neighbours.h"
#include "state/slots/slots.h"

void Canvas::fill(int x, int y, int w, int h, uint32_t color) {
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w, width), y1 = std::min(y + h, height);
    // For a rectangle wholly off the left edge, such as x = -5 and w = 3, x1 is -2 and x0 is 0.
    // Taking the larger as the end makes the range empty instead of reversed.
    for (int yy = y0; yy < y1; ++yy) std::fill(pixels + yy * width + x0, pixels + yy * width + std::max(x0, x1), color);
}

// The border lies inside the rectangle, so the outer size stays w x h.
void Canvas::outline(int x, int y, int w, int h, int t, uint32_t color) {
    fill(x, y, w, t, color);
    fill(x, y + h - t, w, t, color);
    fill(x, y, t, h, color);
    fill(x + w - t, y, t, h, color);
}

void Canvas::text(int x, int y, const char* s, uint32_t color, int scale) {
    for (; *s && x < width; ++s, x += 8 * scale) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        const uint8_t* g = osd_glyph(c);
        // Bit 0 of a glyph row is its leftmost pixel.
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 8; ++col)
                if (g[row] >> col & 1) fill(x + col * scale, y + row * scale, scale, scale, color);
    }
}

void Canvas::picture(int x, int y, int w, int h, const uint32_t* preview) {
    for (int yy = 0; yy < h; ++yy) {
        const int ty = y + yy;
        if (ty < 0 || ty >= height) continue;
        // With h = 102, target row 51 reads preview row 51 * 96 / 102 = 48. Multiplying before
        // dividing keeps the fraction.
        const uint32_t* src = preview + (yy * kThumbHeight / h) * kThumbWidth;
        for (int xx = 0; xx < w; ++xx) {
            const int tx = x + xx;
            if (tx >= 0 && tx < width) pixels[ty * width + tx] = src[xx * kThumbWidth / w] | 0xFF000000u;
        }
    }
}

// Tests each point of the square around the centre. With r = 8, (8, 0) is inside, but (6, 6) is
// not, as 72 exceeds 64.
void Canvas::disc(int cx, int cy, int r, uint32_t color) {
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
            if (dx * dx + dy * dy <= r * r) fill(cx + dx, cy + dy, 1, 1, color);
}
