// The native-wide picture extension: stages of the GPU core that fill the
// wide surface's margins beside the guest's 4:3 picture, so that
// backgrounds, bars, tiles and framebuffer effects continue across the whole
// wide picture, and that keep a split-screen divider in the middle. Most act
// only on packets given a hint (gte/widescreen/packets/ws_hints.h). Coordinates are
// the packet's own (before the drawing offset) unless said otherwise; the
// picture spans [0, W) x [0, H). Nothing here runs outside native-wide mode
// or while the frame is presented as 4:3.
#pragma once

#include <cstdint>

// A quad reaching across the picture is stretched from the picture width to
// the full wide width about the picture centre; true when stretched.
bool ws_nw_edge_stretch(int* xs, int* ys);
// A quad with a matching scale hint (factor in [1, 64]) is scaled about the
// picture centre; true when applied (the other quad stages are then skipped).
bool ws_quad_scale(int* xs, int* ys);
// True for a split-screen divider: an opaque black bar or line down the
// middle of the display (x0 < x1, y0 <= 0, y1 reaching the visible height).
bool ws_centre_divider_check(int x0, int y0, int x1, int y1, uint32_t colour, int semi);
// 0 none, 1 left piece only, 2 right piece only, 3 both pieces, from the
// packet's backdrop-class hint.
int ws_packet_backdrop_class(int length);

// One span of columns [x, x + w).
struct WsRectPiece {
    int32_t x, w;
};
// Splits a tile at d of width e by the range [a, a + b): the part inside the
// range first, then the part after it; returns how many were written (0..2).
int ws_split_rect_pieces(int32_t d, int32_t e, int32_t a, int32_t b, WsRectPiece out[2]);
// Tile period of the textured rectangle being drawn at absolute x (drawing
// offset applied), u and width: the hinted period when every limit holds,
// else 0.
int32_t ws_tile_period(int32_t x, int32_t u, int32_t w);

// The quad being drawn (packet coordinates) as a backend colour or texture
// source for the pieces.
struct WsQuadSource {
    uint32_t command;  // word 0
    bool textured;
    int u0, v0;
    uint16_t clut_x, clut_y, tpage;
};
// Backdrop pieces of an axis-aligned flat or textured quad with a class:
// the margin beside it is filled with its colour or its first texel. True
// when the quad had a class (then it skips the squash stage).
bool ws_nw_backdrop_pieces(const int* xs, const int* ys, const WsQuadSource& q);
// Flat quads with a full-width hint: a bar at the top or bottom of the
// picture, or a side panel over its whole height, continues into the margins.
void ws_nw_full_width_pieces(const int* xs, const int* ys, uint32_t command);
// Textured variable rectangles with a margin-clear hint: both margins are
// cleared in colour 0 over the rectangle's rows (packet coordinates).
void ws_nw_margin_clear_rect(int32_t y, int32_t h);
// After the ordinary draw of a textured variable rectangle at absolute (x, y)
// of size w x h: the tiled copies in the margins and the margin parts of a
// framebuffer copy.
void ws_nw_after_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int u, int v, uint16_t clut_x,
                               uint16_t clut_y, uint16_t tpage, uint32_t command);
