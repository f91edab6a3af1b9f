// High-resolution windows: when the full 1024 x 512 VRAM surface cannot be
// made at the requested scale (GPU dimension limit or memory budget), VRAM
// stays at 1x and only the displayed columns get surfaces at the draw scale.
// The 1x surface stays the reference for everything the guest reads back;
// the windows are drawn into again by every batch, are cleared by fills and
// take copies and uploads from the 1x surface, so the present shows the
// displayed area at the draw scale.
#include <algorithm>
#include <cstdio>

#include "render_gl/gl/context/gl_context.h"
#include "render_gl/gl/draw/gl_internal.h"

GlHiresState ghires;

namespace {

uint64_t window_bytes(int x0, int x1) {
    const uint64_t L = static_cast<uint64_t>(std::max(1, glc.draw_scale));
    return static_cast<uint64_t>(x1 - x0) * 4096u * L * L;
}

void free_window(GlHiresWindow& w) {
    if (glc.context) {
        if (w.fbo) gl.DeleteFramebuffers(1, &w.fbo);
        if (w.colour) gl.DeleteTextures(1, &w.colour);
        if (w.depth_stencil) gl.DeleteRenderbuffers(1, &w.depth_stencil);
    }
    w = GlHiresWindow{};
}

// Blits VRAM columns [a, b) of rows [y0, y1) from the 1x surface into a
// window, scaled up, nearest.
void fill_from_vram(const GlHiresWindow& w, int a, int b, int y0, int y1) {
    a = std::max(a, w.x0);
    b = std::min(b, w.x1);
    if (a >= b || y0 >= y1) return;
    const int S = glc.vram_scale, L = glc.draw_scale;
    gl.Disable(GL_SCISSOR_TEST);
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, glc.vram_hr_fbo);
    gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, w.fbo);
    gl.BlitFramebuffer(a * S, y0 * S, b * S, y1 * S, (a - w.x0) * L, y0 * L, (b - w.x0) * L, y1 * L,
                       GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
}

// Makes the window [a, b), filled from the 1x surface and, at the draw
// scale, from the windows it overlaps; the windows in `replace_mask` go.
GlHiresWindow* alloc_window(int a, int b, unsigned replace_mask) {
    uint64_t bytes = window_bytes(a, b);
    int kept = 0;
    for (int i = 0; i < ghires.count; ++i)
        if (!(replace_mask & (1u << i))) {
            bytes += window_bytes(ghires.windows[i].x0, ghires.windows[i].x1);
            ++kept;
        }
    if (kept > 3) return nullptr;
    const int L = glc.draw_scale, D = glc.gpu_max_dim;
    if (D > 0 && (D < L * (b - a) || D < L * 512)) return nullptr;
    if (glc.vram_budget_bytes != 0 && glc.vram_budget_bytes < bytes) return nullptr;

    const int tw = L * (b - a), th = L * 512;
    while (gl.GetError() != GL_NO_ERROR) {
    }
    GlHiresWindow w;
    w.x0 = a;
    w.x1 = b;
    w.colour = gl_texture_create(GL_RGBA8, tw, th, GL_RGBA, GL_UNSIGNED_BYTE);
    gl.GenRenderbuffers(1, &w.depth_stencil);
    gl.BindRenderbuffer(GL_RENDERBUFFER, w.depth_stencil);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, tw, th);
    gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
    const bool made = gl.GetError() == GL_NO_ERROR && gl_fbo_check(&w.fbo, w.colour, w.depth_stencil);
    if (!made || gl.GetError() != GL_NO_ERROR) {
        free_window(w);
        if (!ghires.alloc_reported)
            std::printf("kestrelix: GL high-resolution window %dx%d failed to allocate; that display presents at 1x\n",
                        tw, th);
        ghires.alloc_reported = true;
        return nullptr;
    }
    fill_from_vram(w, a, b, 0, 512);
    for (int i = 0; i < ghires.count; ++i) {
        const GlHiresWindow& o = ghires.windows[i];
        const int c0 = std::max(a, o.x0), c1 = std::min(b, o.x1);
        if (c0 >= c1) continue;
        gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, o.fbo);
        gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, w.fbo);
        gl.BlitFramebuffer((c0 - o.x0) * L, 0, (c1 - o.x0) * L, th, (c0 - a) * L, 0, (c1 - a) * L, th,
                           GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
    int n = 0;
    for (int i = 0; i < ghires.count; ++i) {
        if (replace_mask & (1u << i))
            free_window(ghires.windows[i]);
        else
            ghires.windows[n++] = ghires.windows[i];
    }
    for (int i = n; i < 4; ++i) ghires.windows[i] = GlHiresWindow{};
    ghires.windows[n] = w;
    ghires.count = n + 1;
    ghires.created++;
    // Depth and stencil start clear; stencil bit 0 takes the mask bits
    // before the next mask-tested draw.
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, w.fbo);
    gl.ClearStencil(0);
    gl.StencilMask(255);
    gl.Clear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
    gds.stencil_in_sync = false;
    const int count = ghires.count;
    std::printf("kestrelix: GL high-resolution window x=[%d,%d) at %dx: %dx%d (%llu MiB; %d tile%s)\n", a, b, L, tw,
                th, static_cast<unsigned long long>(window_bytes(a, b) >> 20), count, count == 1 ? "" : "s");
    return &ghires.windows[ghires.count - 1];
}

void set_target_uniforms(GLuint program, int xoff, int width, int scale) {
    gl.Uniform1f(gl.GetUniformLocation(program, "u_xoff"), static_cast<float>(xoff));
    gl.Uniform1f(gl.GetUniformLocation(program, "u_xhalf"), static_cast<float>(width) * 0.5f);
    gl_program_scale_uniforms(program, scale);
}

}  // namespace

void gl_program_scale_uniforms(GLuint program, int scale) {
    gl.Uniform1i(gl.GetUniformLocation(program, "u_scale"), scale);
    gl.Uniform1f(gl.GetUniformLocation(program, "u_shift"), 0.5f / static_cast<float>(scale) - 1.0f / 64.0f);
}

const GlHiresWindow* gl_hires_window_for_range(int a, int b) {
    if (!ghires.mode || !glc.pipeline_ready) return nullptr;
    a = std::max(a, 0);
    b = std::min(b, 1024);
    if (a >= b) return nullptr;
    // What the window is read or rebuilt for includes the draws still queued for it.
    gl_flush_wide_queue();
    for (int i = 0; i < ghires.count; ++i)
        if (ghires.windows[i].x0 <= a && ghires.windows[i].x1 >= b) return &ghires.windows[i];
    const int c = a & ~63, g = std::min((b + 63) & ~63, 1024);
    gl_flush_untextured();
    gl_flush_textured();
    gl_vram_sync_textures();
    // One window over everything, else one over the windows this range
    // touches, else one of its own beside them.
    const unsigned all = (1u << ghires.count) - 1;
    int lo = c, hi = g;
    unsigned touching = 0;
    for (int i = 0; i < ghires.count; ++i) {
        const GlHiresWindow& w = ghires.windows[i];
        lo = std::min(lo, w.x0);
        hi = std::max(hi, w.x1);
        if (w.x0 < g && w.x1 > c) touching |= 1u << i;
    }
    if (const GlHiresWindow* w = alloc_window(lo, hi, all)) return w;
    if (touching != 0 && touching != all) {
        int tlo = c, thi = g;
        for (int i = 0; i < ghires.count; ++i)
            if (touching & (1u << i)) {
                tlo = std::min(tlo, ghires.windows[i].x0);
                thi = std::max(thi, ghires.windows[i].x1);
            }
        if (const GlHiresWindow* w = alloc_window(tlo, thi, touching)) return w;
    }
    if (ghires.count > 0)
        if (const GlHiresWindow* w = alloc_window(c, g, 0)) return w;
    if (!ghires.fit_reported) {
        const int n = ghires.count;
        std::printf("kestrelix: GL high-resolution window [%d,%d) at %dx does not fit beside %d tile%s (GPU limit %d, "
                    "%llu MiB budget); that display presents at 1x\n",
                    c, g, glc.draw_scale, n, n == 1 ? "" : "s", glc.gpu_max_dim,
                    static_cast<unsigned long long>(glc.vram_budget_bytes >> 20));
    }
    ghires.fit_reported = true;
    return nullptr;
}

void gl_hires_release() {
    if (glc.context && ghires.count > 0) gl_flush_wide_queue();
    for (GlHiresWindow& w : ghires.windows) free_window(w);
    ghires.count = 0;
    ghires.fit_reported = false;   // the next set of windows reports its own misfit
}

bool gl_hires_bind_window(GLuint program, int index, const int area[4]) {
    if (index < 0 || index >= ghires.count) return false;
    const GlHiresWindow& w = ghires.windows[index];
    const int L = glc.draw_scale;
    const int c0 = std::max(area[0], w.x0), c1 = std::min(area[2] + 1, w.x1);
    const int top = std::max(area[1], 0), bottom = std::min(area[3], 511);
    if (c0 >= c1 || bottom < top) return false;
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, w.fbo);
    gl.Viewport(0, 0, (w.x1 - w.x0) * L, 512 * L);
    gl.Enable(GL_SCISSOR_TEST);
    gl.Scissor((c0 - w.x0) * L, top * L, (c1 - c0) * L, (bottom - top + 1) * L);
    set_target_uniforms(program, -w.x0, w.x1 - w.x0, L);
    return true;
}

void gl_hires_unbind_window(GLuint program) {
    ghires.draws++;
    set_target_uniforms(program, 0, 1024, glc.vram_scale);
}

void gl_hires_each_window(GLuint program, void (*draw)(void*), void* context) {
    const int area[4] = {gds.area_left, gds.area_top, gds.area_right, gds.area_bottom};
    bool drew = false;
    for (int i = 0; i < ghires.count; ++i) {
        if (!gl_hires_bind_window(program, i, area)) continue;
        draw(context);
        ghires.draws++;
        drew = true;
    }
    if (drew) set_target_uniforms(program, 0, 1024, glc.vram_scale);
}

void gl_hires_refresh(int x0, int y0, int x1, int y1) {
    if (ghires.count == 0) return;
    // The queued draws into the windows come before what replaces them.
    gl_flush_wide_queue();
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x1 < x0 || y1 < y0) return;
    for (int i = 0; i < ghires.count; ++i) fill_from_vram(ghires.windows[i], x0, x1 + 1, y0, y1 + 1);
    // The blits carry the mask bits in alpha, not in the stencil.
    gds.stencil_in_sync = false;
}

void hires_window_clear_rect(int x, int y, int width, int height, float r, float g, float b) {
    // The queued draws into the windows come before what clears them.
    gl_flush_wide_queue();
    const int y0 = std::max(y, 0), y1 = std::min(y + height, 512);
    if (ghires.count == 0 || width < 1 || y1 <= y0) return;
    const int L = glc.draw_scale;
    gl.ClearColor(r, g, b, 0.0f);
    gl.ClearStencil(0);
    gl.StencilMask(255);
    gl.Enable(GL_SCISSOR_TEST);
    for (int i = 0; i < ghires.count; ++i) {
        const GlHiresWindow& w = ghires.windows[i];
        const int c0 = std::max(x, w.x0), c1 = std::min(x + width, w.x1);
        if (c0 >= c1) continue;
        gl.BindFramebufferDriver(GL_FRAMEBUFFER, w.fbo);
        gl.Viewport(0, 0, (w.x1 - w.x0) * L, 512 * L);
        gl.Scissor((c0 - w.x0) * L, y0 * L, (c1 - c0) * L, (y1 - y0) * L);
        gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    gl.Disable(GL_SCISSOR_TEST);
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
}
