// PGXP in the OpenGL renderer: the depth code carried in a vertex's fourth
// colour value, the depth test of opaque 3D primitives with its lazy resets,
// seam widening of adjoining triangles, perspective colour and the triangle
// log. The arithmetic is free functions so it can be checked without a
// context; the draw path (gl_draw.cpp) applies it per primitive.
#pragma once

#include <cstdint>

// ---- switches (named entries, gl_pgxp.cpp) ----
// Depth test of opaque PGXP primitives; returns the any-PGXP-feature flag.
int set_pgxp_depth(int on);
void set_pgxp_color_perspective(int on);
void set_pgxp_seam(int mode);                    // 0 off, 1 scaled, 2 half pixel; clamped
void set_pgxp_depth_threshold(float threshold);  // 0 or below: no depth-jump resets
void pgxp_depth_clear_reasons(uint64_t out[5]);
void pgxp_render_stats(uint64_t* depth_tested, uint64_t* resets, uint64_t* seam_widened);
bool pgxp_depth_on();
bool pgxp_color_perspective_on();
int pgxp_seam_mode();
// Depth, perspective colour, seams or bloom-source marking: the GPU core
// pushes precise depths while this holds.
bool pgxp_any_feature();
// 1 while the OpenGL renderer draws with a depth buffer (PGXP depth on).
int gl_depth_buffer_active();
// Bloom-source marking (stencil bit 1 under 3D primitives and additive
// texels), wanted while a post effect reads the bloom-source mask.
void gl_bloom_marking_set(bool on);
bool gl_bloom_marking();

// ---- depth code ----
// The untextured vertex code: mask + dither term, plus the depth (rounded and
// clamped to 1..65535 so that the mask bit decodes exactly) and the
// perspective-colour bit; depths above 65535 take the far form (a negative
// float carrying the flags in its low bits). A depth of 0 or less adds nothing.
float pgxp_untextured_code(int mask, bool dither, float z, bool perspective_colour);
// The textured vertex value: -(z + 65536 cp) near, the positive far form above.
float pgxp_textured_code(int mask, bool dither, float z, bool perspective_colour);
// What the vertex stage decodes from an untextured code.
struct PgxpDecoded {
    int mask;
    bool dither, perspective_colour, depth_clear;
    float sz;
};
PgxpDecoded pgxp_decode_untextured(float code);
// The normalised depth of the vertex stage (zbias 0 for the stored depth).
float pgxp_depth_normalised(float sz, float zbias);

// ---- environment (read once) ----
float pgxp_depth_near();       // PSX_PGXP_DEPTH_NEAR, default 1024
float pgxp_depth_tolerance();  // PSX_PGXP_DEPTH_TOL, default 0.02, clamped 0..0.5
float pgxp_seam_px();          // PSX_PGXP_SEAM_PX, default 1, negative or unreadable 0
// Parsers behind them, for tests.
float pgxp_parse_near(const char* text);
float pgxp_parse_tolerance(const char* text);
float pgxp_parse_seam_px(const char* text);

// The seam width for a draw scale: 0 below 2, 0.5 in mode 2, seam px / scale in mode 1.
float pgxp_seam_width(int mode, int scale);

// ---- seam widening ----
// Moves each vertex outward along its corner's bisector so both adjacent
// edges move out by `width`. Writes the new positions and, per new vertex,
// its three barycentric weights in the unwidened triangle (9 floats).
// False (nothing written) for a degenerate triangle or a width of 0.
bool pgxp_seam_widen(const float x[3], const float y[3], float width, float out_x[3], float out_y[3],
                     float weights[9]);
// Re-interpolates `components` values per vertex (vertex i's values at
// attr + i * stride) at the new vertices; with perspective weights each
// unwidened vertex is weighted by its weight. out holds 3 x components.
void pgxp_reinterpolate(const float weights[9], const float* attr, int stride, int components,
                        const float* perspective, float* out);
// The depth at a new vertex: harmonic interpolation, clamped to
// 1..65535 (or 2^31 when an unwidened depth is beyond 65535).
float pgxp_widened_depth(const float weights[3], const float z[3]);

// ---- per primitive (draw path) ----
// Depth flag of an opaque primitive with precise x/y and depths: 1 when
// depth is on and the nearest depth is at least the near limit (the reset
// check runs first, through `reset`, which may draw the depth clear), else 0.
int pgxp_depth_flag(int blend, bool precise_xy, bool precise_z, const float z[3], void (*reset)());
// The depth-reset-done flag is cleared, with its reason: 0 switch, 1 drawing
// area, 2 fill, 3 depth jump, 4 new frame.
void pgxp_depth_invalidate(int reason);
void pgxp_count_seam_widened();

// ---- triangle log (PSX_PGXP_TRI_LOG, active while "<path>.on" exists) ----
struct PgxpLogVertex {
    float x, y, z;
};
void pgxp_tri_log(char kind, int depth_flag, int blend, int z_present, const PgxpLogVertex v[3], int area_x1,
                  int area_y1, int area_x2, int area_y2);
void pgxp_tri_log_reset_line();
// For tests: forget the cached path and open file (the environment is read again).
void pgxp_tri_log_rearm();

// ---- projected oversize triangles ----
// A vertex: x, y, w (homogeneous), u, v, r, g, b.
struct OversizeVertex {
    double v[8];
};
// Clips a triangle against w >= 1 and left <= x/w <= right, top <= y/w <=
// bottom (Sutherland-Hodgman, in that order); returns the vertex count of
// the clipped polygon (0..8) written to out.
int oversize_clip(const OversizeVertex in[3], double left, double right, double top, double bottom,
                  OversizeVertex out[8]);
// The clip rectangle of the widened drawing area for a wide offset (shift +
// margin - key) and wide width W: left, right, top, bottom.
void oversize_clip_rect(int area_x1, int area_y1, int area_x2, int area_y2, int offset, int wide_width,
                        double out[4]);
bool projected_oversize_available();
// What the GPU core asks: the same answer.
bool gl_projective_ready();
void projected_oversize(const double vertices[24], int texpage, int clut_x, int clut_y, int raw, int blend,
                        int perspective);
void gl_note_oversize_primitive(int rescued);
uint64_t wide_triangle_recovery_count();
