// Precise vertices from PGXP to the renderer, per triangle of a polygon.
#pragma once

// i0..i2: the vertex words' indexes in the packet; xs, ys: the three final
// integer positions (after the draw offset) in the same order.
void gpu_pgxp_push_vertices(int i0, int i1, int i2, const int* xs, const int* ys);
// Precise inverse depth of a textured triangle, normalised so the nearest
// vertex has w = 1.
void gpu_pgxp_push_w(int i0, int i1, int i2);
