// Render-pass clipping: while a render pass re-draws a guest frame, every
// VRAM transfer (fill, copy, upload, poke) is checked against the pass's
// region first. A write outside it proceeds only when the area can be saved
// for the pass to restore: the area's pixels at the internal scale and its
// words go into one of 64 save slots here, its CPU copy to the pass.
#include <cstdio>
#include <initializer_list>

#include "render_gl/gl/context/gl_context.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/framegen/fg_gl.h"
#include "render_gl/neighbours.h"

GlRenderPassState grpass;

namespace {

void free_slot(GlPassSlot& s) {
    if (glc.context) {
        for (GLuint* f : {&s.colour_fbo, &s.words_fbo})
            if (*f) gl.DeleteFramebuffers(1, f);
        for (GLuint* t : {&s.colour, &s.words})
            if (*t) gl.DeleteTextures(1, t);
    }
    s = GlPassSlot{};
}

// The slot's two targets at the area's size: RGBA8 at the VRAM scale, R16UI
// at native size.
bool ensure_slot(GlPassSlot& s, int w, int h) {
    const int S = glc.vram_scale;
    if (s.colour && s.w == w && s.h == h && s.scale == S) return true;
    free_slot(s);
    s.colour = gl_texture_create(GL_RGBA8, w * S, h * S, GL_RGBA, GL_UNSIGNED_BYTE);
    s.words = gl_texture_create(GL_R16UI, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    if (!gl_fbo_check(&s.colour_fbo, s.colour, 0) || !gl_fbo_check(&s.words_fbo, s.words, 0)) {
        free_slot(s);
        return false;
    }
    s.w = w;
    s.h = h;
    s.scale = S;
    return true;
}

}  // namespace

bool gl_software_shadow() {
    // A generated frame never reaches the CPU copy.
    if (gl_generating) return false;
    return !glc.pipeline_ready || gsync.display_24bit ||
           ((gsync.hd_texture_mode || gsync.cpu_auth_dual) && !render_pass_active);
}

int gl_render_pass_clip(const char* label, int x, int y, int w, int h) {
    if (!render_pass_active) return 0;
    const RenderPassRegion& p = render_pass_region;
    int32_t rect[4] = {x, y, w, h};
    const int used = grpass.slots_used;
    const int32_t verdict = rpass_classify_write(p.x, p.y, p.w, p.h, 1024, 512, p.save_allowed && used < 64, rect);
    if (verdict == 0) return 0;
    if (verdict == 1 && used < 64 && glc.pipeline_ready && gsync.cpu_vram) {
        GlPassSlot& s = grpass.slots[used];
        const int rx = rect[0], ry = rect[1], rw = rect[2], rh = rect[3];
        if (ensure_slot(s, rw, rh)) {
            gl_flush_untextured();
            gl_flush_textured();
            gl_vram_sync_textures();
            // The wide surfaces take their queued draws before the area changes.
            gl_flush_wide_queue();
            if (rpass_save_area(gsync.cpu_vram, 1024, rx, ry, rw, rh) == used) {
                // The word texture must hold what was drawn there.
                gl_vram_refresh_words();
                const int S = glc.vram_scale;
                gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, glc.vram_hr_fbo);
                gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, s.colour_fbo);
                gl.BlitFramebuffer(rx * S, ry * S, (rx + rw) * S, (ry + rh) * S, 0, 0, rw * S, rh * S,
                                   GL_COLOR_BUFFER_BIT, GL_NEAREST);
                gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, glc.vram_r16_fbo);
                gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, s.words_fbo);
                gl.BlitFramebuffer(rx, ry, rx + rw, ry + rh, 0, 0, rw, rh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
                gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
                s.x = rx;
                s.y = ry;
                grpass.slots_used++;
                grpass.saves++;
                return 0;
            }
        }
    }
    if (grpass.refusals++ < 8)
        std::fprintf(stderr, "kestrelix: render pass refused %s %d,%d %dx%d outside %d,%d %dx%d\n", label, x, y, w, h,
                     p.x, p.y, p.w, p.h);
    return 1;
}

void gl_render_pass_release() {
    for (GlPassSlot& s : grpass.slots) free_slot(s);
    grpass.slots_used = 0;
    rpass_release_areas();
}
