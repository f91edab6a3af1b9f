// Generated-frame targets, the hold target and the present of a generated
// frame.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "framegen/control/fg_control.h"
#include "gpu/backend/backend.h"
#include "render_gl/framegen/fg_gl.h"
#include "render_gl/framegen/fg_internal.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/post/post_chain.h"
#include "render_gl/present/present.h"
#include "render_gl/thread/gl_present_slots.h"

bool gl_generating = false;
// When true, framegen_present_target treats the wide surface as complete and makes no centre copy.
bool fg_reprojected = false;

namespace {

// Overwrites the names in t without deleting what they held, so callers pass a target that
// fg_delete_target has just emptied. On success width and height are set, while scale and list are
// left to the caller. On failure the half-built objects are deleted and t is reset, so a later
// test of fbo against 0 sees that there is no target.
bool make_target(FgTarget& t, int w, int h, bool depth) {
    t.colour = gl_texture_create(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    gl.GenFramebuffers(1, &t.fbo);
    // The driver's own entry point is used so that a wrapper installed in BindFramebuffer does not
    // see this binding.
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, t.fbo);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.colour, 0);
    if (depth) {
        gl.GenRenderbuffers(1, &t.depth);
        gl.BindRenderbuffer(GL_RENDERBUFFER, t.depth);
        gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
        gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t.depth);
    }
    // The check reports on the framebuffer bound at that moment, so it comes before the unbinding;
    // the unbinding in turn comes before a possible delete.
    const GLenum status = gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        std::printf("kestrelix: GL FBO incomplete (0x%X)\n", static_cast<unsigned>(status));
        fg_delete_target(t);
        return false;
    }
    t.width = w;
    t.height = h;
    return true;
}

}  // namespace

uint32_t framegen_target_fbo() { return fgl.target.fbo; }
uint32_t framegen_target_texture() { return fgl.target.colour; }
uint32_t framegen_wide_target_fbo() { return fgl.wide_target.fbo; }

// Returns 1 when the targets asked for exist at the current VRAM scale, 0 when one could not be
// made. A target that still fits is kept with its contents, and a new one is cleared before use.
// At scale 4 the main target is 4096 by 2048 pixels. With wide_wanted 0 an existing wide target is
// left as it is.
int framegen_ensure_targets(int wide_wanted) {
    const int s = std::max(glc.vram_scale, 1);
    if (fgl.target.scale != s || fgl.target.fbo == 0) {
        fg_delete_target(fgl.target);
        if (!make_target(fgl.target, 1024 * s, 512 * s, true)) return 0;
        // The scale is written only after the target was made; after a failure fbo is 0 and the
        // next call tries again.
        fgl.target.scale = s;
        framegen_clear_target(fgl.target.fbo);
    }
    if (wide_wanted == 0) return 1;
    // The width is compared as well as the scale, because gwide.width can change while the scale
    // stays: 400 columns at scale 2 need 800 pixels, and 426 need 852.
    if (fgl.wide_target.scale == s && fgl.wide_target.width == gwide.width * s && fgl.wide_target.fbo != 0) return 1;
    fg_delete_target(fgl.wide_target);
    // The old wide target is already gone here, so a width of zero or less ends with no wide
    // target and a result of 0.
    if (gwide.width <= 0 || !make_target(fgl.wide_target, gwide.width * s, 512 * s, true)) return 0;
    fgl.wide_target.scale = s;
    framegen_clear_target(fgl.wide_target.fbo);
    return 1;
}

// Clears colour, depth and stencil to zero. It leaves the scissor test off, the stencil mask at
// 255 and framebuffer 0 bound, so a caller that relies on other values has to set them again.
void framegen_clear_target(uint32_t framebuffer) {
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, framebuffer);
    // A clear is cut to the scissor rectangle and writes only the stencil bits in the mask, so
    // both are opened up first to reach the whole target.
    gl.Disable(GL_SCISSOR_TEST);
    gl.ClearColor(0, 0, 0, 0);
    gl.StencilMask(255);
    gl.ClearStencil(0);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
    gl.Flush();
    fg_cost_skip(framegen_cost(), 2);
}

// Coordinates are in pixels of the surfaces, already multiplied by the scale. Source and
// destination have the same size, so nearest filtering copies pixel for pixel. Blits obey the
// scissor test, which is therefore switched off and stays off; both framebuffer bindings end at 0.
void framegen_blit(uint32_t source, uint32_t destination, int sx, int sy, int dx, int dy, int w, int h) {
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, source);
    gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, destination);
    gl.Disable(GL_SCISSOR_TEST);
    gl.BlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, 0);
    gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, 0);
}

void framegen_present_target(const FrameCommandList& list, uint32_t wide_framebuffer, uint32_t texture, int smoothing,
                             const std::vector<uint8_t>* present) {
    int d = 0, e = 0;
    SDL_GL_GetDrawableSize(glc.window, &d, &e);
    // A window with no drawable area gets nothing, and the divisions and blits below never see a
    // zero size.
    if (d <= 0 || e <= 0) return;
    int h = list.aspect_w, l = list.aspect_h;
    if (h <= 0 || l <= 0) h = 4, l = 3;
    // Fits the picture's aspect into the window, first by full width and then by full height if
    // that is too tall. For 4:3 in 1920 by 1080, the full width would need 1440 rows; 1080 is
    // less, so the width becomes 1080 * 4 / 3 = 1440 and the side bars are (1920 - 1440) / 2 = 240
    // pixels. The products are taken in 64 bits so that they cannot overflow.
    int64_t f = int64_t(d) * l / h, g = d;
    if (e < f) {
        g = int64_t(e) * h / l;
        f = e;
    }
    const int m = static_cast<int>((d - g) / 2), o = static_cast<int>((e - f) / 2);
    // A redrawn wide frame's centre: in the fast mode the draws inside the
    // 4:3 span went into the (generated) main surface only. A reprojected
    // frame was made across the whole wide surface.
    if (list.wide && !fg_reprojected && wide_framebuffer != 0) gl_wide_center_copy(wide_framebuffer);
    gl_bind_window(GL_FRAMEBUFFER);
    gl.Disable(GL_SCISSOR_TEST);
    gl.Viewport(0, 0, d, e);
    // A picture that covers the window exactly overwrites all of it, so black is needed only when
    // there are bars.
    if (!(g == d && f == e)) {
        gl.ClearColor(0, 0, 0, 1);
        gl.Clear(GL_COLOR_BUFFER_BIT);
    }
    // Rows of the list that lie inside the 512 lines of VRAM. With y = -8 and height 240 this
    // gives 232; with y = 300 it gives 212.
    const int visible = std::min(list.y + list.height, 512) - std::max(list.y, 0);
    if (list.wide) {
        // The wide surface's whole width, margins included.
        present_blit(texture, 0.0f, static_cast<float>(std::max(list.y, 0)), static_cast<float>(list.wide_width),
                     static_cast<float>(visible), smoothing != 0, static_cast<float>(list.wide_width), 512.0f, m, o,
                     static_cast<int>(g), static_cast<int>(f), true, true, static_cast<float>(glc.vram_scale));
    } else if (int src[4], dst[4];
               present != nullptr && !present->empty() &&
               gl_present_record_place(present->data(), uint32_t(present->size()), d, e, src, dst)) {
        // Where the real frame's present put its picture, so that generated
        // and real frames line up.
        gl_present_border(d, e, m, o, static_cast<int>(g), static_cast<int>(f));
        // The recorded source is an offset from the list's corner, and the masks wrap that corner
        // into the 1024 by 512 area: an x of 1030 becomes 6.
        present_blit(texture, static_cast<float>((list.x & 1023) + src[0]), static_cast<float>((list.y & 511) + src[1]),
                     static_cast<float>(src[2]), static_cast<float>(src[3]), smoothing != 0, 1024.0f, 512.0f, dst[0],
                     dst[1], dst[2], dst[3], true, true, static_cast<float>(glc.vram_scale));
    } else {
        gl_present_border(d, e, m, o, static_cast<int>(g), static_cast<int>(f));
        // With no usable record of the real present, the whole visible picture fills the fitted
        // rectangle.
        present_blit(texture, static_cast<float>(list.x), static_cast<float>(std::max(list.y, 0)),
                     static_cast<float>(list.width), static_cast<float>(visible), smoothing != 0, 1024.0f, 512.0f, m, o,
                     static_cast<int>(g), static_cast<int>(f), true, true, static_cast<float>(glc.vram_scale));
    }
    // Runs last, over the fitted rectangle, because the picture has to be in the window first.
    if (post_chain_wanted()) post_chain_run(0, 0, m, o, static_cast<int>(g), static_cast<int>(f));
}

// Keeps a copy of the window's picture in the hold target, which is remade whenever the size
// differs. It returns false if no hold was requested or the target could not be made, and
// real_held is set only after the copy, so that flag vouches for the contents.
bool framegen_present_hold(int width, int height) {
    if (!fgl.hold_requested) return false;
    if (fgl.hold.fbo == 0 || fgl.hold.width != width || fgl.hold.height != height) {
        fg_delete_target(fgl.hold);
        if (!make_target(fgl.hold, width, height, false)) return false;
    }
    gl.Disable(GL_SCISSOR_TEST);
    gl_read_window();
    gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, fgl.hold.fbo);
    gl.BlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Later drawing must go to the window again and not into the hold target.
    gl_bind_window(GL_FRAMEBUFFER);
    fgl.real_held = true;
    return true;
}

// The order of the words is a contract with framegen_restore_draw_state, which reads them by
// index: a field moved here has to move there too. Signed values pass through uint32_t and are
// cast back on restore. The last three words are zero.
void framegen_capture_draw_state(uint32_t s[kFgStateWords]) {
    const uint32_t v[kFgStateWords] = {uint32_t(gds.blend_on),
                                       uint32_t(gds.semi_mode),
                                       uint32_t(gds.mask_set),
                                       uint32_t(gds.mask_check),
                                       uint32_t(gds.tw_mask_x),
                                       uint32_t(gds.tw_mask_y),
                                       uint32_t(gds.tw_off_x),
                                       uint32_t(gds.tw_off_y),
                                       uint32_t(gds.mod_r),
                                       uint32_t(gds.mod_g),
                                       uint32_t(gds.mod_b),
                                       uint32_t(gds.raw_texture),
                                       uint32_t(gds.area_left),
                                       uint32_t(gds.area_top),
                                       uint32_t(gds.area_right),
                                       uint32_t(gds.area_bottom),
                                       uint32_t(gds.offset_x),
                                       uint32_t(gds.offset_y),
                                       gwide.selected != 0 ? 1u : 0u,
                                       uint32_t(gwide.origin),
                                       uint32_t(gwide.params_on),
                                       uint32_t(gwide.shift),
                                       uint32_t(gwide.clip_left),
                                       uint32_t(gwide.clip_right),
                                       0u,
                                       0u,
                                       0u};
    std::copy(v, v + kFgStateWords, s);
}

// Replays a snapshot through the backend's own setters. Word 18, the wide selection at capture
// time, is not consulted: the caller's wide argument decides, and word 19 supplies the origin.
void framegen_restore_draw_state(const uint32_t s[kFgStateWords], int wide) {
    const GpuBackendOps& d = gl_direct_ops;
    d.set_blend(int(s[0]), int(s[1]) & 3);
    d.set_mask(int(s[2]), int(s[3]));
    // Packs four 5-bit fields into one word. Masks 3 and 1 with offsets 2 and 0 give 3 + (1 << 5)
    // + (2 << 10) = 2083.
    d.set_texture_window((s[4] & 31) | (s[5] & 31) << 5 | (s[6] & 31) << 10 | (s[7] & 31) << 15);
    d.set_color(int(s[8]), int(s[9]), int(s[10]), int(s[11]));
    d.set_draw_area(int(s[12]), int(s[13]), int(s[14]), int(s[15]));
    d.set_draw_offset(int(s[16]), int(s[17]));
    d.wide_params(int(s[20]), int(s[21]), int(s[22]), int(s[23]));
    // Drawing into the wide surface of the snapshot's origin, or not.
    if (wide != 0) {
        // The surface is selected again only if none is selected or its origin differs.
        if (gwide.selected == 0 || gwide.origin != int32_t(s[19])) d.wide_select(int32_t(s[19]));
    } else if (gwide.selected != 0) {
        d.wide_deselect();
    }
    // The snapshot holds no precise coordinates, so they are zeroed to keep values from an earlier
    // triangle out of the replay.
    d.set_precise_xy(0, 0, 0, 0, 0, 0, 0);
    d.set_precise_w(0, 0, 0, 0);
    d.set_precise_z(0, 0, 0, 0);
}

// Copies the picture a list was shown from into one of two targets used in turn, so the copy made
// by the call before stays intact. A negative index, an empty picture or a wide surface that does
// not match leaves both copies as they were.
void framegen_copy_source(int list_index) {
    if (list_index < 0) return;
    const FrameCommandList& l = fgr.lists[list_index];
    const int s = std::max(glc.vram_scale, 1);
    const int y0 = std::max(l.y, 0), rows = std::min(l.y + l.height, 512) - y0;
    if (l.width <= 0 || rows <= 0) return;
    // A frame shown from a wide surface: the surface's whole width.
    GLuint from = glc.vram_hr_fbo;
    int from_x = l.x, width = l.width;
    if (l.wide) {
        const GlWideSlot* slot = gl_wide_slot_for_key(l.x);
        // The coordinates below are multiplied by s, so a slot made at another scale would be read
        // in the wrong place.
        if (slot == nullptr || slot->scale != s || l.wide_width <= 0) return;
        from = slot->fbo;
        from_x = 0;
        width = l.wide_width;
    }
    FgTarget& c = fgl.copies[fgl.next_copy];
    fgl.next_copy ^= 1;
    if (c.fbo == 0 || c.width != width * s || c.height != rows * s) {
        fg_delete_target(c);
        // Until the blit is done the slot belongs to no list; if make_target fails, it stays
        // marked that way.
        c.list = -1;
        fg_cost_skip(framegen_cost(), 3);
        if (!make_target(c, width * s, rows * s, false)) return;
    }
    // Queued draws have to reach the surfaces before the blit, or the copy would lack them.
    gl_flush_untextured();
    gl_flush_textured();
    gl_flush_wide_queue();
    framegen_blit(from, c.fbo, from_x * s, y0 * s, 0, 0, width * s, rows * s);
    c.scale = s;
    c.list = list_index;
}
