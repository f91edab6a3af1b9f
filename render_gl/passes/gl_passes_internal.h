// What the files of render_gl/passes/ share.
#pragma once

#include <cstdint>

#include "framegen/vr/xr_front.h"
#include "render_gl/gl/context/gl_api.h"
#include "render_gl/passes/gl_passes.h"

// A render target: a texture, an optional 24/8 depth-stencil renderbuffer
// and a framebuffer, reused while its size and format are unchanged.
struct GlTarget {
    GLuint texture = 0, depth_stencil = 0, fbo = 0;
    int w = 0, h = 0;
    GLenum format = 0;
};
// (Re)creates the target; counts a texture creation. An incomplete
// framebuffer prints "kestrelix: GL FBO incomplete (0x%X)" and fails.
bool gl_target_ensure(GlTarget& t, GLenum internal, int w, int h, bool depth_stencil, GLenum* gl_error_before,
                      uint64_t* created);
void gl_target_free(GlTarget& t);

// Stereo stage internals used by the pass front end.
void stereo_stage_note_rect(int x, int y, int w, int h);
GlTarget* stereo_back_eye_target(int eye);
void stereo_back_mark_staged(int eye);
void stereo_stage_release();
void gl_xr_compositor_release();

// Plain-pass images (gl_pass_images.cpp) for the pass front end.
void pass_images_choose(RenderPassGlDiag& d, int capture);
// The wide surface a pass at VRAM column x captures: the one that widens
// that display origin while the present captures wide frames; null when
// the pass captures the 4:3 surface.
struct GlWideSlot;
GlWideSlot* pass_wide_surface(int x);
// The capture rectangle is what image 0 and every kept image show: the
// pass rectangle, or the part of it the present crop names.
int pass_images_begin(int x, int y, int w, int h, const int capture_rect[4], bool wide, int capture, int span_frames,
                      RenderPassGlDiag& d, uint64_t* created);
// The present crop (offset from the display start, width, height) when the
// present path set one.
bool pass_present_crop(int out[4]);
void pass_images_end(uint32_t alpha, bool keep, uint64_t* created);
void pass_images_release();
int pass_flip_shown();
bool pass_textures_created_since_begin();

// render_gl: whether temporal blending lets plain passes run: 1 not (off,
// suppressed, not following flips, no guest rate), 6 not yet (no frame in
// its history), 0 yes.
int gl_interp_pass_status();
