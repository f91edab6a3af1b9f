// The OpenGL backend's direct table: every operation issues its OpenGL
// calls at once. Until the pipeline is ready each one runs the software
// slot alone, so the table can be chosen before the window exists.
#include <algorithm>

#include "gpu/backend/backend.h"
#include "gpu/neighbours.h"
#include "render_gl/gl/draw/gl_internal.h"

// Fills one table of function pointers, gl_direct_ops, with the OpenGL implementations of the
// backend's operations. Drawing, transfer and wide-surface entries are declared here and only
// placed in the table, while setup and reading are short wrappers written out below. The reading
// wrappers first call readback(), which brings GPU-drawn pixels into the CPU's VRAM array, and
// then let the software slot read that array. This works because gl_init gives the same array to
// gsync and to the software backend.
void gl_set_draw_mode(int enabled, int mode);
void gl_set_mask_bits(int set, int check);
void gl_set_texture_window(uint32_t word);
void gl_set_color(int r, int g, int b, int raw);
int gl_set_dither(int on);
void gl_set_interlace_skip(int parity);
void gl_set_precise_xy(int enable, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void gl_set_precise_w(int enable, float w0, float w1, float w2);
void gl_set_precise_z(int enable, float z0, float z1, float z2);
void gl_set_draw_area(int left, int top, int right, int bottom);
void gl_set_draw_offset(int x, int y);
void gl_fill(int x, int y, int w, int h, uint16_t colour);
void gl_copy(int sx, int sy, int dx, int dy, int w, int h);
void gl_vram_upload(int x, int y, int w, int h, const uint16_t* pixels);
void gl_vram_poke(int x, int y, uint16_t pixel);
void gl_triangle_flat(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void gl_triangle_gouraud(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2);
void gl_triangle_textured(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                          int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void gl_triangle_gouraud_textured(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                  uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage, int raw);
void gl_rect_flat(int x, int y, int w, int h, uint16_t colour);
void gl_rect_textured(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void gl_rect_textured_ext(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                          uint16_t clut_y, uint16_t texpage);
void gl_line_flat(int x0, int y0, int x1, int y1, uint16_t colour);
void gl_line_gouraud(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);
void gl_wide_configure(int width, int margin);
void gl_wide_params(int enable, int shift, int clip_left, int clip_right);
int gl_wide_select(int key);
void gl_wide_deselect();
void gl_wide_clear_rows(int key, int y, int h, uint16_t colour);
void gl_wide_clear_margins(int key, int y, int h, uint16_t colour, int sides);
int gl_render_wide_display(uint32_t* out, int stride, int key, int y, int h);
int gl_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int key);
void gl_wide_local_copy(int src_key, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b, int raw,
                        int blend);

namespace {

void gl_init(uint16_t* vram) {
    // Pending primitives are drawn under the environment they were given.
    if (glc.pipeline_ready) {
        gl_flush_untextured();
        gl_flush_textured();
    }
    // Uploads read from this array and readbacks write into it. The software backend is given the
    // same pointer on the next line, so its read slots see what a readback stored.
    gsync.cpu_vram = vram;
    swr_backend_ops.init(vram);
    // The drawing environment starts over as the software rasteriser's does
    // (no blending, no mask bits, no texture window, the whole VRAM as the
    // drawing area); the stencil still mirrors the surface's mask bits.
    const bool stencil_in_sync = gds.stencil_in_sync;
    // Assigning a fresh struct replaces every field, which is why the stencil flag is saved before
    // and put back after.
    gds = GlDrawState{};
    gds.stencil_in_sync = stencil_in_sync;
    // With the pipeline up, this queues the whole of VRAM for upload, so the next sync sends the
    // new array's contents instead of keeping what the GPU surface held before.
    if (glc.pipeline_ready) gl_reset_change_tracking();
}

void gl_set_scale(int n) {
    // Only a request is stored, held to 1..32: 0 becomes 1 and 40 becomes 32. gl_get_scale reports
    // draw_scale, a separate field, so the two can differ.
    glc.requested_scale = std::clamp(n, 1, 32);
    // The software rasteriser keeps no scaled shadow beside OpenGL.
    swr_backend_ops.set_scale(1);
}

int gl_get_scale() { return glc.draw_scale; }

int gl_texture_filter(int mode) {
    // Modes 0 to 3 are kept and any other value falls back to 0. The mode in force is returned, so
    // a caller that passes 7 gets 0 back.
    glc.texture_filter = mode >= 0 && mode < 4 ? mode : 0;
    swr_backend_ops.texture_filter(mode != 0);
    return glc.texture_filter;
}

int gl_get_texture_filter() { return glc.texture_filter; }

// The guest reads: what the GPU drew must be in the CPU copy first.
void readback() {
    // A switch into or out of 24-bit display is handled first, since it can itself read back or
    // upload. The readback then returns early when the GPU has drawn nothing new, so a run of
    // single-pixel reads pays for at most one transfer.
    gl_render_target_prepare();
    gl_readback_vram();
}

int gl_render_display(uint32_t* out, int stride, int x, int y, int w, int h) {
    readback();
    return swr_backend_ops.render_display(out, stride, x, y, w, h);
}

int gl_render_display_hires(uint32_t* out, int stride, int x, int y, int w, int h) {
    readback();
    return swr_backend_ops.render_display_hires(out, stride, x, y, w, h);
}

uint16_t gl_vram_read(int x, int y) {
    readback();
    return swr_backend_ops.vram_read(x, y);
}

void gl_vram_transfer_out(int x, int y, int w, int h, uint16_t* out) {
    readback();
    swr_backend_ops.vram_transfer_out(x, y, w, h, out);
}

// The software backend is asked for the drawing area here, not gds.
void gl_get_draw_area(int* l, int* t, int* r, int* b) { swr_backend_ops.get_draw_area(l, t, r, b); }

}  // namespace

// The entries are positional and must follow the member order of GpuBackendOps. Several share a
// signature, for example gl_set_mask_bits, gl_set_draw_offset and gl_wide_configure, so swapping
// two of them would still compile. The two null slots have to be tested before they are called.
const GpuBackendOps gl_direct_ops = {
    "opengl",
    gl_init,
    gl_set_scale,
    gl_get_scale,
    gl_texture_filter,
    gl_get_texture_filter,
    gl_set_draw_mode,
    gl_set_mask_bits,
    gl_set_texture_window,
    gl_set_color,
    gl_set_precise_xy,
    gl_set_precise_w,
    gl_set_dither,
    gl_fill,
    gl_copy,
    gl_triangle_flat,
    gl_triangle_gouraud,
    gl_triangle_textured,
    gl_triangle_gouraud_textured,
    gl_rect_flat,
    gl_rect_textured,
    gl_rect_textured_ext,
    gl_line_flat,
    gl_line_gouraud,
    gl_render_display,
    gl_render_display_hires,
    gl_vram_poke,
    gl_vram_read,
    gl_vram_upload,
    gl_vram_transfer_out,
    gl_set_draw_area,
    gl_get_draw_area,
    gl_set_draw_offset,
    gl_wide_configure,
    gl_wide_params,
    gl_wide_select,
    gl_wide_deselect,
    gl_wide_clear_rows,
    gl_wide_clear_margins,
    gl_render_wide_display,
    gl_wide_dump_full,
    gl_set_precise_z,
    nullptr,  // hd_track
    nullptr,  // hd_upload
    gl_wide_local_copy,
    gl_set_interlace_skip,
};

