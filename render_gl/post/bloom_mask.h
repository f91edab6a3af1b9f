// The bloom-source mask of a drawing surface: an R8 image, 1 where the draw
// path set stencil bit 1 (the fragments of 3D primitives and additive
// texels), 0 elsewhere. Post effects that read the mask sample it. Runs on
// the thread that owns the OpenGL context.
#pragma once

#include <cstdint>

// Builds the mask of a surface (width x height, whose depth-stencil
// renderbuffer is `depth_stencil`) over the source rectangle [x0, x1) x
// [y0, y1) of it; returns the R8 texture (0 when it cannot be made). The
// texture is kept and rebuilt when the renderbuffer or the size changes.
uint32_t gl_bloom_source_mask(uint32_t depth_stencil, int width, int height, int x0, int y0, int x1, int y1);
// The same for one of two sources (0 or 1), each with its own texture, so
// that a frame with two surfaces (a wide one and the 4:3 one in its centre)
// keeps both masks.
uint32_t gl_bloom_source_mask_of(int source, uint32_t depth_stencil, int width, int height, int x0, int y0, int x1,
                                 int y1);
// Frees the mask and its program (the context is going away).
void gl_bloom_mask_release();
