// Widescreen stages of the GPU core between decoding a primitive and drawing
// it: the pre-pass of every drawing packet and the squash stages of the
// projection mode. Each does nothing while widescreen is off or the frame is
// presented as plain 4:3.
#pragma once

#include <cstdint>

// Phase and overhang bookkeeping for a drawing packet about to execute.
void ws_gpu_prepass(int opcode);
// Squash of a triangle or a quad that is not a rectangle about its UI group's
// anchor; true when applied.
bool ws_squash_vertices(int* xs, int* ys, int n);
// Squash of a quad: rectangles that cover the picture or are large stay.
bool ws_squash_quad_vertices(int* xs, int* ys);
// Group squash of a rectangle (x, width and, under sprite scaling, y and
// height); true when the rectangle is handled (squashed or left as it is).
bool ws_squash_rect(int* x, int* y, int* w, int* h);
// The rectangle stage: the group squash, else the HUD anchor by thirds.
void ws_squash_rect_x(int* x, int* y, int* w, int* h);
// bx, bx + W / 2 or bx + W by the third of the picture the span lies in.
int32_t ws_hud_anchor_x(int32_t x, int32_t w);
// Height factor of squashed sprites (1 unless sprite scaling narrows them).
double ws_sprite_scale();
// Native-wide: the extra columns per side the drawing area reaches into
// (its margins on the wide surface), 0 when it draws elsewhere.
int32_t ws_nw_draw_area_extra();
// Widens a drawing area's first and last column by the native-wide margins.
void ws_nw_draw_columns(int* left, int* right);
// Native-wide shift of a span [x, x + w): -E, 0 or +E (E the extra columns
// per side) by the packet's side, or by the third of the picture for HUD
// packets; 0 for everything else.
int32_t ws_nw_shift_x(int32_t x, int32_t w);
// Adds the native-wide shift to n x coordinates.
void ws_nw_shift_vertices(int* xs, int n);
// Native-wide: a rectangle covering the whole picture grows over both
// margins of the wide surface; true when widened.
bool ws_nw_widen_fullscreen_rect(int* x, int* y, int* w, int* h);
