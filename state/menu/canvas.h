// Software drawing for the save-state and rewind menu pictures: ARGB pixels,
// rows top to bottom, everything clipped to the canvas.
#pragma once

#include <cstdint>

struct Canvas {
    uint32_t* pixels;
    int width, height;

    void fill(int x, int y, int w, int h, uint32_t color);
    void outline(int x, int y, int w, int h, int thickness, uint32_t color);
    // The OSD's 8x8 font scaled by `scale`; lower case drawn as capitals.
    void text(int x, int y, const char* s, uint32_t color, int scale = 1);
    // A 128 x 96 preview scaled to w x h by nearest sample, alpha forced opaque.
    void picture(int x, int y, int w, int h, const uint32_t* preview);
    // A small filled disc (a controller button) centred at (cx, cy).
    void disc(int cx, int cy, int radius, uint32_t color);
};
