// Precise vertices from PGXP to the renderer, per triangle of a polygon.
#pragma once

// i0..i2: the vertex words' indexes in the packet; xs, ys: the three final
// integer positions (after the draw offset) in the same order.
void gpu_pgxp_push_vertices(int i0, int i1, int i2, const int* xs, const int* ys);
// Whether a triangle too large for the GPU may still be drawn: with
// projection correction in native-wide mode on the OpenGL renderer, every
// vertex word (indexes idx in the packet, decoded to xs, ys) must have a
// PGXP record at its guest address on the same row whose precise x is the
// decoded x, or lies beyond the edge where the GTE saturated it.
bool gpu_pgxp_oversize_rescue(const int idx[3], const int* xs, const int* ys);
// Precise inverse depth of a textured triangle, normalised so the nearest
// vertex has w = 1. w_cleared: the renderer's weights were cleared since the
// last triangle (gpu_pgxp_push_vertices clears them), so they are not again.
void gpu_pgxp_push_w(int i0, int i1, int i2, bool w_cleared = false);
// The projective path of a textured polygon packet (the packet in
// gp0_cmd_buf): in native-wide mode, a packet with a vertex the GTE
// saturated or projected nearer than half its projection distance, or any
// textured packet of a render pass re-running a frame with PGXP, is handed
// to the OpenGL renderer in homogeneous coordinates, which clips and draws
// it whatever its screen size. 1 when the packet was taken (nothing else is
// drawn), else 0.
int gpu_vr_projective_packet();
