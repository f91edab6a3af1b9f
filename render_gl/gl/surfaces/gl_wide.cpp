// Wide surfaces of native widescreen rendering: up to four surfaces beside
// the VRAM surface, one per displayed framebuffer origin, each W native
// pixels wide (the 4:3 span plus a margin M on each side) and 512 rows high
// at the draw scale. The widescreen engine configures and selects them;
// the drawing code draws every primitive into the selected one again,
// moved right by M + shift - X0. Also the wide local copy between two
// surfaces and the read-outs of a surface.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "gpu/backend/backend.h"
#include "render_gl/gl/context/gl_context.h"
#include "render_gl/dynres/dynres.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/gl/context/gl_shaders.h"
#include "render_gl/neighbours.h"
#include "gte/widescreen/widescreen.h"

GlWideState gwide;

namespace {

enum WideOp { kOpConfigure, kOpParams, kOpSelect, kOpDeselect, kOpClear, kOpReadOut, kOpLocalCopy };

// Adds the CPU time of one wide operation to its counter.
struct OpTimer {
    int kind;
    uint64_t start = SDL_GetPerformanceCounter();
    explicit OpTimer(int k) : kind(k) {}
    ~OpTimer() {
        const double ms = double(SDL_GetPerformanceCounter() - start) * 1000.0 / double(SDL_GetPerformanceFrequency());
        gwide.op_ms[kind] += ms;
    }
};

void flush_batches() {
    gl_flush_untextured();
    gl_flush_textured();
    gl_flush_wide_queue();
}

GlWideSlot* slot_of_key(int key) {
    for (GlWideSlot& s : gwide.slots)
        if (s.key == key && s.fbo) return &s;
    return nullptr;
}

void free_slot(GlWideSlot& s) {
    if (glc.context) {
        if (s.fbo) gl.DeleteFramebuffers(1, &s.fbo);
        if (s.colour) gl.DeleteTextures(1, &s.colour);
        if (s.depth_stencil) gl.DeleteRenderbuffers(1, &s.depth_stencil);
    }
    s = GlWideSlot{};
}

}  // namespace

void gl_wide_grow_box(GlWideSlot& s, int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, gwide.width);
    y1 = std::min(y1, 512);
    if (x0 >= x1 || y0 >= y1) return;
    if (s.box_x0 >= s.box_x1 || s.box_y0 >= s.box_y1) {
        s.box_x0 = x0;
        s.box_y0 = y0;
        s.box_x1 = x1;
        s.box_y1 = y1;
        return;
    }
    s.box_x0 = std::min(s.box_x0, x0);
    s.box_y0 = std::min(s.box_y0, y0);
    s.box_x1 = std::max(s.box_x1, x1);
    s.box_y1 = std::max(s.box_y1, y1);
}

namespace {

// Clears surface columns [x0, x1) of rows [y0, y1) (surface pixels) to a
// 15-bit colour: colour in the surface's basis, alpha and stencil bit 0
// from bit 15.
void clear_area(const GlWideSlot& s, int x0, int x1, int y0, int y1, uint16_t c) {
    if (x0 >= x1 || y0 >= y1) return;
    // The wide present tests the tile rows: a change of the surface alone
    // must show too.
    gl_mark_tiles(0, y0 / s.scale, 1023, (y1 - 1) / s.scale);
    const float k = glc.accurate_blending ? 8.0f / 255.0f : 1.0f / 31.0f;
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, s.fbo);
    gl.Enable(GL_SCISSOR_TEST);
    gl.Scissor(x0, y0, x1 - x0, y1 - y0);
    gl.ClearColor(float(c & 31) * k, float((c >> 5) & 31) * k, float((c >> 10) & 31) * k, (c & 0x8000) ? 1.0f : 0.0f);
    gl.StencilMask(255);
    gl.ClearStencil((c & 0x8000) ? 1 : 0);
    gl_gpu_stamp_begin();
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl_gpu_stamp_end();
    gl.Disable(GL_SCISSOR_TEST);
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
}

// Reads `rows` rows from row y0 of a surface as BGRA bytes.
std::vector<uint32_t> read_rows(const GlWideSlot& s, int y0, int rows) {
    const int width = gwide.width * s.scale;
    std::vector<uint32_t> pixels(size_t(width) * rows);
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, s.fbo);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.ReadPixels(0, y0, width, rows, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, 0);
    return pixels;
}

// What the read-outs need first: every pending draw in the surface and the
// CPU's pending changes uploaded, and the fast mode's centre.
void prepare_read_out(const GlWideSlot& slot) {
    flush_batches();
    gl_vram_sync_textures();
    gl_flush_wide_queue();
    gl_wide_center_copy(slot.fbo);
    gl.Finish();
}

// Draws into the surface at its scale, scissored to the drawing area
// inside the clip columns, and to the render pass's rows while one runs.
void bind_wide_clipped(const GlWideSlot* s) {
    const int L = s->scale, W = gwide.width;
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, s->fbo);
    gl.Viewport(0, 0, W * L, 512 * L);
    gl.Enable(GL_SCISSOR_TEST);
    const int x0 = std::max(gwide.clip_left, 0), x1 = std::min(W - gwide.clip_right, W);
    int top = gds.area_top, bottom = gds.area_bottom;
    if (render_pass_active) {
        top = std::max(top, render_pass_region.y);
        bottom = std::min(bottom, render_pass_region.y + render_pass_region.h - 1);
    }
    const int y0 = std::clamp(top, 0, 511), y1 = std::clamp(bottom, 0, 511);
    if (x1 <= x0 || y1 < y0)
        gl.Scissor(0, 0, 0, 0);
    else
        gl.Scissor(x0 * L, y0 * L, (x1 - x0) * L, (y1 - y0 + 1) * L);
}

}  // namespace

GlWideSlot* gl_wide_slot_for_key(int key) { return slot_of_key(key); }

void wide_dirty_extend(int index, int x0, int y0, int x1, int y1) {
    if (index < 0 || index >= 4 || !gwide.slots[index].fbo) return;
    gl_wide_grow_box(gwide.slots[index], x0, y0, x1, y1);
}

// The widescreen engine keeps no widened-backdrop width here: while backdrop
// stretching is on, stretched batches may land in the centre, which the
// centre copy would overwrite, so the fast mode waits for stretching off.
bool gl_wide_fast_mode() {
    const GlWideEngineWords words = gl_wide_engine_words();
    return wide_fast_on() && words.backdrop == 0 && words.hud_tagging == 0 && gwide.params_on == 0 &&
           gwide.width >= 1 && 2 * gwide.margin < gwide.width && !ghires.mode;
}

void gl_wide_center_copy(GLuint fbo) {
    if (!gl_wide_fast_mode() || !glc.pipeline_ready) return;
    GlWideSlot* s = nullptr;
    for (GlWideSlot& slot : gwide.slots)
        if (slot.fbo == fbo && fbo) s = &slot;
    if (!s) return;
    // In the fast mode the batches inside the 4:3 span were not drawn into
    // the surface: its centre is the VRAM surface's picture.
    const int W = gwide.width, M = gwide.margin, L = glc.draw_scale, key = s->key;
    if (s->scale != glc.vram_scale) return;
    gl_wide_grow_box(*s, std::max(M, 0), 0, W - M, 512);
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, glc.vram_hr_fbo);
    gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, s->fbo);
    gl.Disable(GL_SCISSOR_TEST);
    gl.BlitFramebuffer(key * L, 0, (key + W - 2 * M) * L, 512 * L, M * L, 0, (W - M) * L, 512 * L,
                       GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
}

GlWideSlot* gl_wide_selected_slot() {
    if (!gwide.selected) return nullptr;
    for (GlWideSlot& s : gwide.slots)
        if (s.fbo == gwide.selected) return &s;
    return nullptr;
}

GLuint gl_wide_surface_for(int key) {
    if (gwide.width <= 0) return 0;
    if (GlWideSlot* s = slot_of_key(key)) return s->fbo;
    // Dynamic resolution may raise the scale up to its ceiling later: a
    // surface that would not fit then is not made now.
    const int L = glc.draw_scale, D = glc.gpu_max_dim, m = std::max(L, int(gl_dynres_ceiling()));
    if (D > 0 && (gwide.width * m > D || 512 * m > D)) {
        if (!gwide.limit_reported)
            std::printf("kestrelix: GL native-wide surface %dx%d at %dx exceeds the GPU limit %d; presenting 4:3\n",
                        gwide.width * m, 512 * m, m, D);
        gwide.limit_reported = true;
        return 0;
    }
    GlWideSlot* free = nullptr;
    for (GlWideSlot& s : gwide.slots)
        if (!s.fbo) {
            free = &s;
            break;
        }
    if (!free) return 0;
    GlWideSlot& s = *free;
    const int w = gwide.width * L, h = 512 * L;
    s.colour = gl_texture_create(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    gl.GenRenderbuffers(1, &s.depth_stencil);
    gl.BindRenderbuffer(GL_RENDERBUFFER, s.depth_stencil);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
    if (!gl_fbo_check(&s.fbo, s.colour, s.depth_stencil)) {  // prints the status
        free_slot(s);
        return 0;
    }
    s.key = key;
    s.scale = L;
    clear_area(s, 0, w, 0, h, 0);
    return s.fbo;
}

void gl_wide_release_all() {
    if (glc.context) gl_flush_wide_queue();
    for (GlWideSlot& s : gwide.slots) free_slot(s);
    gwide.selected = 0;
}

GlWideTarget gl_wide_target(int cls) {
    GlWideTarget t;
    const GlWideSlot* s = gl_wide_selected_slot();
    if (!s) return t;
    t.fbo = s->fbo;
    t.offset = gl_wide_offset();
    wide_stretch_of(cls, &t.xscale, &t.xcenter);
    // Beside high-resolution windows the whole surface width.
    t.x0 = ghires.mode ? 0 : std::max(gwide.clip_left, 0);
    t.x1 = ghires.mode ? gwide.width : std::min(gwide.width - gwide.clip_right, gwide.width);
    int top = gds.area_top, bottom = gds.area_bottom;
    if (render_pass_active && !ghires.mode) {
        top = std::max(top, render_pass_region.y);
        bottom = std::min(bottom, render_pass_region.y + render_pass_region.h - 1);
    }
    t.y0 = std::clamp(top, 0, 512);
    t.y1 = std::clamp(bottom + 1, 0, 512);
    return t;
}

void gl_wide_bind_draw(GLuint program, const GlWideTarget& t) {
    const GlWideSlot* s = nullptr;
    for (const GlWideSlot& slot : gwide.slots)
        if (slot.fbo == t.fbo && t.fbo) s = &slot;
    if (!s) return;
    const int L = s->scale, W = gwide.width;
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, s->fbo);
    gl.Viewport(0, 0, W * L, 512 * L);
    gl.Enable(GL_SCISSOR_TEST);
    if (t.x1 <= t.x0 || t.y1 <= t.y0)
        gl.Scissor(0, 0, 0, 0);
    else
        gl.Scissor(t.x0 * L, t.y0 * L, (t.x1 - t.x0) * L, (t.y1 - t.y0) * L);
    gl.Uniform1f(gl.GetUniformLocation(program, "u_xoff"), float(t.offset));
    gl.Uniform1f(gl.GetUniformLocation(program, "u_xhalf"), float(W) * 0.5f);
    gl.Uniform1f(gl.GetUniformLocation(program, "u_xscale"), t.xscale);
    gl.Uniform1f(gl.GetUniformLocation(program, "u_xcenter"), t.xcenter);
    // Beside a 1x VRAM surface (high-resolution windows) the wide surface
    // is at the draw scale.
    if (L != glc.vram_scale) gl_program_scale_uniforms(program, L);
    gl_gpu_stamp_begin();
}

void gl_wide_unbind_draw(GLuint program, const GlWideTarget& t) {
    gl_gpu_stamp_end();
    gl_gpu_count_wide_draw();
    gl.Uniform1f(gl.GetUniformLocation(program, "u_xoff"), 0.0f);
    gl.Uniform1f(gl.GetUniformLocation(program, "u_xhalf"), 512.0f);
    gl.Uniform1f(gl.GetUniformLocation(program, "u_xscale"), 1.0f);
    gl.Uniform1f(gl.GetUniformLocation(program, "u_xcenter"), 0.0f);
    for (GlWideSlot& s : gwide.slots) {
        if (s.fbo != t.fbo || !t.fbo) continue;
        s.draws++;
        if (s.scale != glc.vram_scale) gl_program_scale_uniforms(program, glc.vram_scale);
    }
}

void gl_wide_note_draw(int x0, int y0, int x1, int y1) {
    GlWideSlot* s = gl_wide_selected_slot();
    if (!s) return;
    const int off = gl_wide_offset();
    gl_wide_grow_box(*s, x0 + off, std::max(y0, gds.area_top), x1 + off + 1, std::min(y1, gds.area_bottom) + 1);
}

// ---- the backend slots ----------------------------------------------------

void gl_wide_configure(int width, int margin) {
    if (!glc.pipeline_ready) return;
    OpTimer t(kOpConfigure);
    flush_batches();
    if (width <= 0) {
        gl_wide_release_all();
        gwide.width = gwide.margin = 0;
        return;
    }
    if (width != gwide.width) {
        gl_wide_release_all();
        gwide.limit_reported = false;
    }
    gwide.margin = margin;
    gwide.width = width;
}

void gl_wide_params(int enable, int shift, int clip_left, int clip_right) {
    OpTimer t(kOpParams);
    if (!enable) shift = clip_left = clip_right = 0;
    const int on = enable ? 1 : 0;
    if (on == gwide.params_on && shift == gwide.shift && clip_left == gwide.clip_left &&
        clip_right == gwide.clip_right)
        return;
    flush_batches();
    gwide.params_on = on;
    gwide.shift = shift;
    gwide.clip_left = clip_left;
    gwide.clip_right = clip_right;
}

int gl_wide_select(int key) {
    OpTimer t(kOpSelect);
    if (!glc.pipeline_ready) {
        gwide.selected = 0;
        return 0;
    }
    flush_batches();
    gwide.selected = gl_wide_surface_for(key);
    gwide.origin = key;
    return gwide.selected != 0;
}

void gl_wide_deselect() {
    OpTimer t(kOpDeselect);
    flush_batches();
    gwide.selected = 0;
}

void gl_wide_clear_rows(int key, int y, int h, uint16_t colour) {
    if (!glc.pipeline_ready || ws_ablate_mode() == 1) return;
    OpTimer t(kOpClear);
    flush_batches();
    if (!gl_wide_surface_for(key)) return;
    const GlWideSlot& s = *slot_of_key(key);
    const int L = s.scale;
    clear_area(s, 0, gwide.width * L, std::max(0, y * L), std::min((y + h) * L, 512 * L), colour);
}

void gl_wide_clear_margins(int key, int y, int h, uint16_t colour, int sides) {
    if (!glc.pipeline_ready || ws_ablate_mode() == 1) return;
    OpTimer t(kOpClear);
    flush_batches();
    if (!gl_wide_surface_for(key)) return;
    const GlWideSlot& s = *slot_of_key(key);
    const int L = s.scale, W = gwide.width * L, M = gwide.margin * L;
    if (gwide.margin < 1 || 2 * M >= W) return;
    const int y0 = std::max(0, y * L), y1 = std::min((y + h) * L, 512 * L);
    if (sides & 1) clear_area(s, 0, M, y0, y1, colour);
    if (sides & 2) clear_area(s, W - M, W, y0, y1, colour);
}

int gl_render_wide_display(uint32_t* out, int stride, int key, int y, int h) {
    if (!glc.pipeline_ready || !glc.context || gwide.width <= 0 || !out) return 0;
    const GlWideSlot* s = slot_of_key(key);
    if (!s) return 0;
    OpTimer t(kOpReadOut);
    prepare_read_out(*s);
    const int L = s->scale, W = gwide.width * L;
    const int y0 = std::max(0, y * L), n = std::min(h * L, 512 * L - y0);
    if (n <= 0) return 0;
    const std::vector<uint32_t> pixels = read_rows(*s, y0, n);
    for (int i = 0; i < n; ++i) {
        uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + size_t(i) * stride);
        for (int j = 0; j < W; ++j) row[j] = pixels[size_t(i) * W + j] | 0xFF000000u;
    }
    return W * n;
}

// A pending untextured batch is drawn first too, so the dump holds every
// primitive handed over so far.
int gl_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int key) {
    if (!glc.pipeline_ready || !glc.context || gwide.width <= 0 || !out || capacity <= 0) return 0;
    const GlWideSlot* s = slot_of_key(key);
    if (!s) return 0;
    OpTimer t(kOpReadOut);
    prepare_read_out(*s);
    const int L = s->scale, W = gwide.width * L;
    const int rows = std::min(512 * L, capacity / W);
    if (rows <= 0) return 0;
    const std::vector<uint32_t> pixels = read_rows(*s, 0, rows);
    std::copy(pixels.begin(), pixels.end(), out);
    if (out_w) *out_w = W;
    if (out_h) *out_h = rows;
    return W * rows;
}

void gl_wide_local_copy(int src_key, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b, int raw,
                        int blend) {
    if (w <= 0 || h <= 0 || !glc.pipeline_ready || gwide.width <= 0) return;
    GlWideSlot* dst = gl_wide_selected_slot();
    if (!dst) return;
    OpTimer t(kOpLocalCopy);
    flush_batches();
    const GlWideSlot* src = slot_of_key(src_key);
    if (!src || src == dst) return;
    if (!glc.wide_local_copy_program) {
        glc.wide_local_copy_program = gl_build_program(kGlWideLocalCopyVs, kGlWideLocalCopyFs, false);
        if (!glc.wide_local_copy_program) return;
    }
    const GLuint p = glc.wide_local_copy_program;
    const int L = dst->scale, W = gwide.width, X0 = gwide.origin;
    bind_wide_clipped(dst);
    gl.Disable(GL_STENCIL_TEST);
    const int xd = dx + gwide.margin + gwide.shift - X0;
    gl.UseProgram(p);
    gl.Uniform4f(gl.GetUniformLocation(p, "u_rect"), float(xd), float(dy), float(xd + w), float(dy + h));
    gl.Uniform2f(gl.GetUniformLocation(p, "u_size"), float(W), 512.0f);
    gl.Uniform1f(gl.GetUniformLocation(p, "u_dst_scale"), float(L));
    gl.Uniform2f(gl.GetUniformLocation(p, "u_src_delta"), float(sx + X0 - src_key - dx), float(sy - dy));
    gl.Uniform3i(gl.GetUniformLocation(p, "u_mod"), r, g, b);
    gl.Uniform1i(gl.GetUniformLocation(p, "u_raw"), raw ? 1 : 0);
    gl.Uniform1i(gl.GetUniformLocation(p, "u_accurate"), glc.accurate_blending ? 1 : 0);
    gl.Uniform1i(gl.GetUniformLocation(p, "u_src"), 0);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, src->colour);
    gl_set_blend_state(blend);
    gl.BindVertexArray(glc.empty_vao);
    gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    gl_clear_blend_state();
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl.BindVertexArray(0);
    gl.UseProgram(0);
    gl.Disable(GL_SCISSOR_TEST);
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
    // Alpha took the mask bit without the stencil.
    gds.stencil_in_sync = false;
    dst->local_copies++;
    gl_wide_grow_box(*dst, xd, dy, xd + w, dy + h);
    gl_mark_tiles(0, dy, 1023, dy + h - 1);
}
