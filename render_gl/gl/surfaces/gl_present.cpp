// The OpenGL present: the display area of the VRAM surface drawn into the
// window through the present program, letterboxed to the display aspect.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug/rings/timing_rings.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "gpu/neighbours.h"
#include "host/display/osd.h"
#include "render_gl/dynres/dynres.h"
#include "framegen/control/fg_control.h"
#include "render_gl/framegen/fg_gl.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/gl/draw/gl_pgxp.h"
#include "render_gl/gl/draw/gl_upload_stats.h"
#include "render_gl/gl/surfaces/gl_xr_present.h"
#include "render_gl/hd/hd_movie.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/neighbours.h"
#include "render_gl/passes/gl_passes.h"
#include "render_gl/present/images/png_writer.h"
#include "render_gl/present/aspect_code.h"
#include "render_gl/present/present.h"
#include "render_gl/present/images/present_image_ring.h"
#include "render_gl/present/images/present_shots.h"
#include "render_gl/present/temporal_blend.h"
#include "render_gl/post/post_chain.h"
#include "render_gl/present/timing/present_cadence.h"
#include "render_gl/present/timing/present_timing.h"
#include "render_gl/thread/gl_present_slots.h"
#include "render_gl/thread/gl_threaded.h"
#include "render_gl/thread/render_executor.h"
#include "render_gl/thread/render_thread.h"

namespace {

float gamma_value = 1.0f;
bool scanlines_enabled = false;
float scanline_strength = 0.5f;
std::vector<uint32_t> display_pixels;

// Reads the window's back buffer (bottom-up in GL) as top-down RGB rows.
// The window as RGB rows, bottom row first.
bool read_window_rgb(void*, uint8_t* rgb, int w, int h) {
    gl_read_window();
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.ReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    return true;
}

// Presents finished by this path, the frame number of present shots.
std::atomic<uint64_t> presents_finished{0};

// ---- present records ----
//
// A present queued for the render thread carries everything the emulation
// thread knows at that moment and the render thread must not ask for: the
// entry point's arguments, whether the host lets an unchanged picture keep
// the window's image, and the host's overlay images (drawn by the host's
// overlay drawer on the emulation thread into this record instead of the
// window), each with the window rectangle it was drawn to.

constexpr int kRecordImages = 4;

struct PresentRecordHead {
    int32_t osd_active;
    uint32_t image_flags;  // bit i: image i follows
    uint32_t widths[kRecordImages];
    uint32_t heights[kRecordImages];
    uint32_t host_flags;  // bit 0: the host lets an unchanged picture keep the window's image
    uint32_t args[8];
    uint32_t argc;
    int32_t places[kRecordImages][4];  // x, y (from the top left), width, height in the window
    // A surface present's display: where the ranges place the picture on
    // the screen is decided from it on the render thread as it is here.
    DisplayGeometry geometry;
};
static_assert(sizeof(PresentRecordHead) == 144 + sizeof(DisplayGeometry), "present record header");

struct CapturedImage {
    std::vector<uint32_t> pixels;
    int w, h, x, y, dw, dh;
};

// Set on the emulation thread while a present record collects the overlay.
thread_local std::vector<CapturedImage>* capturing = nullptr;
// Set on the render thread while it replays a present record: its header
// and the pixels of the images it announces.
thread_local const PresentRecordHead* replaying = nullptr;
thread_local const uint32_t* replay_pixels = nullptr;

bool host_allows_keep() {
    return !osd_active() && !present_vsync_matches_guest() && local_pair_presentation_mode() != 2;
}

// The overlay of the record being replayed, else the host's, drawn now.
void draw_overlay(int w, int h) {
    if (replaying == nullptr) {
        present_draw_overlay(nullptr, w, h);
        return;
    }
    // The in-game menu draws with OpenGL: here, on the render thread that
    // owns the context, under the recorded images (the messages).
    present_draw_menu(w, h);
    const uint32_t* pixels = replay_pixels;
    for (int i = 0; i < kRecordImages; ++i) {
        if ((replaying->image_flags & (1u << i)) == 0) continue;
        const int iw = static_cast<int>(replaying->widths[i]), ih = static_cast<int>(replaying->heights[i]);
        const int32_t* at = replaying->places[i];
        gl_present_draw_argb(pixels, iw, ih, at[0], at[1], at[2], at[3]);
        pixels += static_cast<size_t>(iw) * ih;
    }
}

// When the present being made began drawing (present-path clock; 0: not
// stamped): its draw time runs from there to its swap.
uint64_t draw_started = 0;

void finish_frame(int w, int h, int source_w, int source_h, int viewport_w, int viewport_h, int wide = 0) {
    const uint64_t finish_start = pace_counter();
    const uint64_t drawn_from = draw_started != 0 && draw_started <= finish_start ? draw_started : finish_start;
    draw_started = 0;
    // The headset gets the picture as it is, without the overlay.
    gl_xr_present_submit(w, h);
    draw_overlay(w, h);
    // A real frame (generated ones take their shots in gl_present_shot_generated).
    present_shot_step(w, h, false, presents_finished.fetch_add(1), read_window_rgb, nullptr);
    present_swap_publish(2, glc.draw_scale, source_w, source_h, w, h, viewport_w, viewport_h);
    // The frame timing ring follows the host frame; the render thread's
    // swaps are timed by the executor instead.
    const bool host_thread = gl_on_render_thread() == 0;
    if (host_thread) frame_timing_mark(2);  // swap begin and end
    const uint64_t swap_start = pace_counter();
    // A real frame that frame generation holds goes into its hold target
    // and is shown after the generated frames before it.
    if (framegen_present_hold(w, h)) {
        gl_gpu_frame_end(wide);
        return;
    }
    present_swap();
    // Frame generation budgets with the time a swap takes.
    if (frame_generation_enabled() != 0 && pace_frequency() != 0)
        framegen_note_swap(static_cast<double>(pace_counter() - swap_start) / static_cast<double>(pace_frequency()));
    if (host_thread) {
        frame_timing_mark(3);
        // What dynamic resolution's load feed leaves out of the main thread's work.
        const uint64_t swap_end = pace_counter();
        present_cost_add(2, swap_start - drawn_from);
        present_cost_add(3, swap_end - swap_start);
        present_cost_add(4, 1);
        present_cost_add(5, 1);
    }
    gl_gpu_frame_end(wide);
    present_api_completion_tick(true);
    // Each presented frame starts the PGXP depth afresh; the wide queue does
    // not carry draws past it (a frame presented 4:3 reads no wide surface).
    pgxp_depth_invalidate(4);
    gl_flush_wide_queue();
}

// The window's picture into the held-frame texture (before the overlay is
// drawn over it), so that present_hold_last can show it again.
void present_capture_window() {
    if (glc.context == nullptr || glc.window == nullptr) return;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(glc.window, &w, &h);
    if (w <= 0 || h <= 0) return;
    if (glc.held_texture == 0 || glc.held_w != w || glc.held_h != h) {
        if (glc.held_texture != 0) gl.DeleteTextures(1, &glc.held_texture);
        glc.held_texture = gl_texture_create(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
        glc.held_w = w;
        glc.held_h = h;
    }
    gl.Disable(GL_SCISSOR_TEST);
    gl_read_window();
    gl.BindTexture(GL_TEXTURE_2D, glc.held_texture);
    gl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, w, h);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl_bind_window(GL_FRAMEBUFFER);
    glc.held_kind = 1;
}

// On the render thread the OpenGL table is active by construction (the
// emulation thread's table pointer is not read there).
bool table_active_here() { return gl_on_render_thread() != 0 || gl_table_active(); }

bool tiles_dirty(int x, int y, int w, int h) {
    const int x0 = std::clamp(x, 0, 1023), y0 = std::clamp(y, 0, 511);
    const int x1 = std::clamp(x + w - 1, 0, 1023), y1 = std::clamp(y + h - 1, 0, 511);
    uint64_t mask = 0;
    for (int t = x0 / 16; t <= x1 / 16; ++t) mask |= 1ull << t;
    for (int r = y0 / 16; r <= y1 / 16; ++r)
        if (gsync.present_tiles[r] & mask) return true;
    return false;
}

void clear_tiles(int x, int y, int w, int h) {
    const int x0 = std::clamp(x, 0, 1023), y0 = std::clamp(y, 0, 511);
    const int x1 = std::clamp(x + w - 1, 0, 1023), y1 = std::clamp(y + h - 1, 0, 511);
    uint64_t mask = 0;
    for (int t = x0 / 16; t <= x1 / 16; ++t) mask |= 1ull << t;
    for (int r = y0 / 16; r <= y1 / 16; ++r) gsync.present_tiles[r] &= ~mask;
}

// Whether anything marked the tile rows of lines [y0, y1).
bool tile_rows_dirty(int y0, int y1) {
    for (int r = y0 / 16; r <= (y1 - 1) / 16; ++r)
        if (gsync.present_tiles[r] != 0) return true;
    return false;
}

// An unchanged picture may keep the window's image: nothing over it, no
// screenshot waiting, not shown twice, the swap is not what paces the
// guest, and no headset takes every frame.
bool window_may_keep_image() {
    const bool host = replaying != nullptr ? (replaying->host_flags & 1u) != 0 : host_allows_keep();
    // With temporal blending the cadence owns the window: every frame is
    // offered to it.
    return gbook.settle <= 0 && host && !present_screenshot_requested() && !present_shot_burst_running() &&
           !gl_interp_eligible() && gl_xr_native_surface_on() == 0;
}

// A stereo or local pair may be shown in the picture's place: such frames
// are not blended. (Neither is shown while the render thread runs.)
bool pair_may_show() {
    if (gl_on_render_thread() != 0) return false;
    if (local_pair_presentation_mode() == 2) return true;
    StereoStageDiag d{};
    stereo_diag(&d);
    return d.valid != 0 && d.mode != 0;
}

// The framebuffer of a high-resolution window's colour texture (0: none).
GLuint hires_fbo_of(GLuint colour) {
    for (int i = 0; i < ghires.count && i < 4; ++i)
        if (ghires.windows[i].colour == colour) return ghires.windows[i].fbo;
    return 0;
}

// Texels per VRAM pixel of a present source: the 1x surface in hires mode
// is at the VRAM scale, everything else at the draw scale.
int present_scale(GLuint texture) { return texture == glc.vram_hr_color ? glc.vram_scale : glc.draw_scale; }

// The bezel over the whole window, behind a picture that leaves bars.
void draw_bezel(int win_w, int win_h, int vx, int vy, int vw, int vh) {
    if (glc.bezel == 0 || (vx == 0 && vy == 0 && vw == win_w && vh == win_h)) return;
    gl.Disable(GL_BLEND);
    gl.Disable(GL_SCISSOR_TEST);
    gl_bind_window(GL_FRAMEBUFFER);
    gl.Viewport(0, 0, win_w, win_h);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, glc.bezel);
    const GLuint p = glc.present_program;
    gl.UseProgram(p);
    gl.Uniform1i(gl.GetUniformLocation(p, "u_tex"), 0);
    gl.Uniform1f(gl.GetUniformLocation(p, "u_gamma"), 1.0f);
    gl.Uniform1i(gl.GetUniformLocation(p, "u_sharp"), 0);
    gl.Uniform1i(gl.GetUniformLocation(p, "u_chroma"), 0);
    gl.Uniform1i(gl.GetUniformLocation(p, "u_scanline"), 0);
    gl.Uniform4f(gl.GetUniformLocation(p, "u_uv_rect"), 0.0f, 0.0f, 1.0f, 1.0f);
    gl.BindVertexArray(glc.present_vao);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
    gl.BindVertexArray(0);
    gl.UseProgram(0);
    gl.BindTexture(GL_TEXTURE_2D, 0);
}

constexpr size_t kPresentLogSize = 4096;
GlPresentRecord present_log[kPresentLogSize];
uint64_t present_log_total = 0;

bool present_probe_on() {
    static const bool on = [] {
        const char* v = std::getenv("PSX_GL_PRESENT_PROBE");
        return v != nullptr && v[0] == '1';
    }();
    return on;
}

int16_t clamp16(int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// Appends the present to the present log, the picture being in the window
// (viewport origin bottom left); with probing on, reads the GL error and
// the pixels at the picture's centre.
void log_present(int kind, int sx, int sy, int sw, int sh, int vx, int vy, int vw, int vh, GLuint surface_fbo,
                 int surface_scale) {
    gl_xr_present_note(kind, vx, vy, vw, vh);
    GlPresentRecord r{};
    r.frame = gl_host_frame();
    r.ticks_ms = SDL_GetTicks();
    r.kind = static_cast<uint8_t>(kind);
    const int src[4] = {sx, sy, sw, sh}, vp[4] = {vx, vy, vw, vh};
    for (int i = 0; i < 4; ++i) {
        r.src[i] = clamp16(src[i]);
        r.viewport[i] = clamp16(vp[i]);
    }
    if (present_probe_on()) {
        r.gl_error = static_cast<int16_t>(gl.GetError());
        uint8_t px[4] = {};
        gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
        gl_read_window();
        gl.ReadPixels(vx + vw / 2, vy + vh / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        std::copy(px, px + 3, r.window_rgb);
        if (surface_fbo != 0) {
            gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, surface_fbo);
            gl.ReadPixels((sx + sw / 2) * surface_scale, (sy + sh / 2) * surface_scale, 1, 1, GL_RGBA,
                          GL_UNSIGNED_BYTE, px);
            std::copy(px, px + 3, r.surface_rgb);
            r.surface_probed = 1;
        }
        gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, 0);
    }
    pres_append(r);
}

// A present reached the window.
void note_present(int kind, int x, int y, int w, int h) {
    gbook.presents++;
    if (gbook.settle > 0) gbook.settle--;
    gbook.last_kind = kind;
    gbook.x = x;
    gbook.y = y;
    gbook.w = w;
    gbook.h = h;
}

// The picture just drawn into the window's viewport, blitted down to the
// present image ring's size (120 rows at the picture's aspect) and read
// back: a small copy of what was shown, before the on-screen display.
std::vector<uint8_t> ring_rows;

void ring_capture(int vx, int vy, int vw, int vh) {
    if (vw <= 0 || vh <= 0 || !present_ring_reserve()) return;
    const int rw = present_ring_width(vw, vh);
    if (rw <= 0) return;
    if (glc.ring_width != rw) {
        if (glc.ring_texture != 0) gl.DeleteTextures(1, &glc.ring_texture);
        glc.ring_texture = gl_texture_create(GL_RGBA8, rw, kPresentRingRows, GL_RGBA, GL_UNSIGNED_BYTE);
        if (glc.ring_fbo == 0) gl.GenFramebuffers(1, &glc.ring_fbo);
        gl.BindFramebufferDriver(GL_FRAMEBUFFER, glc.ring_fbo);
        gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, glc.ring_texture, 0);
        const bool complete = gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        gl_bind_window(GL_FRAMEBUFFER);
        glc.ring_width = complete ? rw : 0;
        if (!complete) return;
    }
    gl.Disable(GL_SCISSOR_TEST);
    gl_read_window();
    gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, glc.ring_fbo);
    gl.BlitFramebuffer(vx, vy, vx + vw, vy + vh, 0, 0, rw, kPresentRingRows, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, glc.ring_fbo);
    ring_rows.resize(static_cast<size_t>(rw) * kPresentRingRows * 4);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.ReadPixels(0, 0, rw, kPresentRingRows, GL_RGBA, GL_UNSIGNED_BYTE, ring_rows.data());
    gl_bind_window(GL_FRAMEBUFFER);
    // GL rows run bottom-up.
    present_ring_push_rgba_rows(gl_host_frame(), ring_rows.data(), rw, rw * 4, true);
}

uint64_t chroma_draws = 0;

// A CPU picture (top row first, 0xAARRGGBB) in the fitted viewport. Short
// frames keep the line pitch of a 240-line picture; with smoothing the FMV
// filter picks bilinear, sharp bilinear or bicubic sampling, and 24-bit
// movie frames may have their chroma smoothed.
void present_cpu_picture(const uint32_t* pixels, int width, int height, bool smooth, bool depth24, int vx, int vy,
                         int vw, int vh, int active_width = 0) {
    if (width <= 0 || height <= 0 || vw <= 0 || vh <= 0) return;
    if (height <= 191) {
        const int nh = std::max(1, vh * height / 240);
        vy += (vh - nh) / 2;
        vh = nh;
    }
    // Only the left active_width columns, in the left part of the viewport.
    float shown = 1.0f;
    if (active_width >= 1 && active_width < width) {
        vw = std::max(1, static_cast<int>(static_cast<int64_t>(vw) * active_width / width));
        shown = static_cast<float>(active_width) / static_cast<float>(width);
    }
    const uint64_t send_start = pace_counter();
    gl.BindTexture(GL_TEXTURE_2D, glc.present_source);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (glc.present_source_w == width && glc.present_source_h == height) {
        gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    } else {
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        glc.present_source_w = width;
        glc.present_source_h = height;
    }
    gl_upload_note(1, static_cast<uint64_t>(width) * height, 0, pace_counter() - send_start);
    const int f = smooth ? fmv_filter() - 1 : -1;
    const GLint filter = f >= 0 ? GL_LINEAR : GL_NEAREST;
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    gl_bind_window(GL_FRAMEBUFFER);
    gl.Viewport(vx, vy, vw, vh);
    const GLuint p = glc.present_program;
    const float fw = static_cast<float>(width), fh = static_cast<float>(height);
    gl.UseProgram(p);
    gl.Uniform1i(gl.GetUniformLocation(p, "u_tex"), 0);
    gl.Uniform1f(gl.GetUniformLocation(p, "u_gamma"), gamma_value);
    gl.Uniform1i(gl.GetUniformLocation(p, "u_sharp"), f > 0 ? f : 0);
    if (f > 0) {
        gl.Uniform2f(gl.GetUniformLocation(p, "u_tex_size"), fw, fh);
        gl.Uniform2f(gl.GetUniformLocation(p, "u_sharp_scale"), vw / fw, vh / fh);
    }
    gl.Uniform1i(gl.GetUniformLocation(p, "u_scanline"), scanlines_enabled ? 1 : 0);
    if (scanlines_enabled) {
        gl.Uniform1f(gl.GetUniformLocation(p, "u_scanline_strength"), scanline_strength);
        gl.Uniform1f(gl.GetUniformLocation(p, "u_scanline_lines"), fh);
        gl.Uniform1f(gl.GetUniformLocation(p, "u_scanline_scale"), vh / fh);
    }
    gl.Uniform4f(gl.GetUniformLocation(p, "u_uv_rect"), 0.5f / fw, 0.5f / fh, shown - 0.5f / fw, 1.0f - 0.5f / fh);
    const bool chroma = depth24 && fmv_chroma_on();
    gl.Uniform1i(gl.GetUniformLocation(p, "u_chroma"), chroma ? 1 : 0);
    if (chroma) {
        gl.Uniform2f(gl.GetUniformLocation(p, "u_tex_size"), fw, fh);
        chroma_draws++;
    }
    gl.BindVertexArray(glc.present_vao);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
    gl.Uniform1i(gl.GetUniformLocation(p, "u_chroma"), 0);
    gl.BindVertexArray(0);
    gl.UseProgram(0);
    gl.BindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace

uint64_t fmv_chroma_stats() { return chroma_draws; }

GlPresentBook gbook;

void gl_present_forget(int settle) {
    gbook.last_kind = -1;
    gbook.settle = settle;
}

void gl_present_draw_argb(const uint32_t* pixels, int image_w, int image_h, int x, int y, int w, int h) {
    if (capturing != nullptr) {
        if (pixels != nullptr && image_w > 0 && image_h > 0 && capturing->size() < kRecordImages)
            capturing->push_back(CapturedImage{
                std::vector<uint32_t>(pixels, pixels + static_cast<size_t>(image_w) * image_h), image_w, image_h, x,
                y, w, h});
        return;
    }
    gl_borrow_for_caller("gl_present_draw_argb");
    if (glc.context == nullptr || pixels == nullptr || image_w <= 0 || image_h <= 0) return;
    GLuint& texture = glc.overlay_texture;
    if (texture == 0) gl.GenTextures(1, &texture);
    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(glc.window, &dw, &dh);
    gl.BindTexture(GL_TEXTURE_2D, texture);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image_w, image_h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    // Overlay images are drawn as they are: no gamma, no scanlines.
    const bool lines = scanlines_enabled;
    scanlines_enabled = false;
    present_blit(texture, 0, 0, static_cast<float>(image_w), static_cast<float>(image_h), false,
                 static_cast<float>(image_w), static_cast<float>(image_h), x, dh - y - h, w, h, true, false, 1.0f);
    scanlines_enabled = lines;
}

void local_pair_duplicate(int* x, int* y, int* width, int* height) {
    // The render thread never runs while the local pair is shown (threading
    // is not eligible then), and must not read the emulation thread's mode.
    if (gl_on_render_thread() != 0) return;
    if (glc.window == nullptr || glc.context == nullptr || local_pair_presentation_mode() != 2 || render_pass_active)
        return;
    int ww = 0, wh = 0;
    SDL_GL_GetDrawableSize(glc.window, &ww, &wh);
    const int rx = *x, ry = *y, rw = *width, rh = *height;
    if (rx < 0 || ry < 0 || rw < 1 || rh < 1 || rx + rw > ww || ry + rh > wh) return;
    GLuint& copy = glc.pair_copy;
    int &copy_w = glc.pair_copy_w, &copy_h = glc.pair_copy_h;
    if (copy == 0) {
        gl.GenTextures(1, &copy);
        gl.BindTexture(GL_TEXTURE_2D, copy);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    gl_read_window();
    gl.BindTexture(GL_TEXTURE_2D, copy);
    if (copy_w == rw && copy_h == rh) {
        gl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, rx, ry, rw, rh);
    } else {
        gl.CopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, rx, ry, rw, rh, 0);
        copy_w = rw;
        copy_h = rh;
    }
    gl.BindTexture(GL_TEXTURE_2D, 0);
    present_side_by_side(copy, copy, static_cast<float>(rw), static_cast<float>(rh), false, 1.0f, x, y, width, height);
}

void present_side_by_side(uint32_t left, uint32_t right, float src_w, float src_h, bool vram_oriented, float scale,
                          int* x, int* y, int* width, int* height) {
    int ww = 0, wh = 0;
    SDL_GL_GetDrawableSize(glc.window, &ww, &wh);
    gl_bind_window(GL_FRAMEBUFFER);
    gl.Disable(GL_SCISSOR_TEST);
    gl.Disable(GL_BLEND);
    gl.Viewport(0, 0, ww, wh);
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    // Two 4:3 halves: as wide as the window, or as high when that is less.
    int w = ww, h = ww * 3 / 8;
    if (wh < h) {
        h = wh;
        w = h * 8 / 3;
    }
    const int ax = (ww - w) / 2, ay = (wh - h) / 2;
    present_blit(left, 0, 0, src_w, src_h, false, src_w, src_h, ax, ay, w / 2, h, vram_oriented, vram_oriented, scale);
    present_blit(right, 0, 0, src_w, src_h, false, src_w, src_h, ax + w / 2, ay, w - w / 2, h, vram_oriented,
                 vram_oriented, scale);
    if (x) *x = ax;
    if (y) *y = ay;
    if (width) *width = w;
    if (height) *height = h;
}

float& present_post_gamma() { return gamma_value; }
bool& present_scanlines() { return scanlines_enabled; }
float& present_scanline_strength() { return scanline_strength; }

void present_blit(uint32_t texture, float src_x, float src_y, float src_w, float src_h, bool smooth, float tex_w,
                  float tex_h, int vp_x, int vp_y, int vp_w, int vp_h, bool vram_oriented, bool apply_gamma,
                  float scale) {
    gl_borrow_for_caller("present_blit");
    const bool downscale = scale >= 2 && src_w > 0 && src_h > 0 && vp_w > 0 && vp_h > 0 &&
                           ((scale * src_w) / static_cast<float>(vp_w) > 1.25f ||
                            (scale * src_h) / static_cast<float>(vp_h) > 1.25f);
    gl_bind_window(GL_FRAMEBUFFER);
    gl.Viewport(vp_x, vp_y, vp_w, vp_h);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, texture);
    const GLint filter = (smooth || downscale) ? GL_LINEAR : GL_NEAREST;
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    const GLuint p = glc.present_program;
    gl.UseProgram(p);
    gl.Uniform1i(gl.GetUniformLocation(p, "u_tex"), 0);
    gl.Uniform1f(gl.GetUniformLocation(p, "u_gamma"), apply_gamma ? gamma_value : 1.0f);
    gl.Uniform1i(gl.GetUniformLocation(p, "u_chroma"), 0);
    if (downscale) {
        gl.Uniform1i(gl.GetUniformLocation(p, "u_sharp"), 3);
        gl.Uniform2f(gl.GetUniformLocation(p, "u_tex_size"), scale * tex_w, scale * tex_h);
        gl.Uniform2f(gl.GetUniformLocation(p, "u_sharp_scale"), vp_w / (scale * src_w), vp_h / (scale * src_h));
    } else {
        gl.Uniform1i(gl.GetUniformLocation(p, "u_sharp"), 0);
    }
    const bool lines = scanlines_enabled && vram_oriented && tex_h > 0 && src_h > 0 && vp_h > 0;
    gl.Uniform1i(gl.GetUniformLocation(p, "u_scanline"), lines ? 1 : 0);
    if (lines) {
        gl.Uniform1f(gl.GetUniformLocation(p, "u_scanline_strength"), scanline_strength);
        gl.Uniform1f(gl.GetUniformLocation(p, "u_scanline_lines"), tex_h);
        gl.Uniform1f(gl.GetUniformLocation(p, "u_scanline_scale"), vp_h / src_h);
    }
    const float half = scale >= 2 ? 0.5f / scale : 0.5f;
    const float u0 = (src_x + half) / tex_w, u1 = (src_x + src_w - half) / tex_w;
    const float a = (src_y + half) / tex_h, b = (src_y + src_h - half) / tex_h;
    if (vram_oriented)
        gl.Uniform4f(gl.GetUniformLocation(p, "u_uv_rect"), u0, a, u1, b);
    else
        gl.Uniform4f(gl.GetUniformLocation(p, "u_uv_rect"), u0, b, u1, a);
    gl.BindVertexArray(glc.present_vao);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
    gl.BindVertexArray(0);
    gl.UseProgram(0);
    gl.BindTexture(GL_TEXTURE_2D, 0);
}

void gl_present_blank() {
    gl_borrow_for_caller("gl_present_blank");
    if (glc.context == nullptr) return;
    temporal_history_reset();
    gl_gpu_present_begin();
    gl_present_draw_begin();
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(glc.window, &w, &h);
    gl_bind_window(GL_FRAMEBUFFER);
    gl.Viewport(0, 0, w, h);
    gl.Disable(GL_SCISSOR_TEST);
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    log_present(3, 0, 0, 0, 0, 0, 0, w, h, 0, 1);
    present_capture_window();
    finish_frame(w, h, 0, 0, 0, 0);
    note_present(3, 0, 0, 0, 0);
}

void present_fit_image(int w, int h, int image_w, int image_h, int* vx, int* vy, int* vw, int* vh) {
    const int64_t iw = image_w, ih = image_h;
    *vx = 0, *vy = 0, *vw = w, *vh = h;
    if (iw * h < ih * w) {
        *vw = std::max<int>(1, static_cast<int>(iw * h / ih));
        *vx = (w - *vw) / 2;
    } else if (iw * h > ih * w) {
        *vh = std::max<int>(1, static_cast<int>(ih * w / iw));
        *vy = (h - *vh) / 2;
    }
}

int present_hold_last() {
    gl_borrow_for_caller("present_hold_last");
    if (glc.context == nullptr || glc.window == nullptr) return 0;
    if (glc.held_kind != 2 && (glc.held_kind != 1 || glc.held_texture == 0)) return 0;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(glc.window, &w, &h);
    if (w <= 0 || h <= 0) return 0;
    gl_present_draw_begin();
    gl_bind_window(GL_FRAMEBUFFER);
    gl.Disable(GL_SCISSOR_TEST);
    gl.Viewport(0, 0, w, h);
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    if (glc.held_kind == 2) {
        // The display area a blended present kept, at its own aspect.
        int vx = 0, vy = 0, vw = 0, vh = 0, sw = 0, sh = 0;
        if (!held_frame_draw(w, h, &vx, &vy, &vw, &vh, &sw, &sh)) return 0;
        gpu_timeline_record(6, 2, 0);
        finish_frame(w, h, sw, sh, vw, vh);
        glc.held_presents++;
        return 1;
    }
    // The copy at its own shape, as large as the window allows.
    const int64_t iw = glc.held_w, ih = glc.held_h;
    int vx = 0, vy = 0, vw = 0, vh = 0;
    present_fit_image(w, h, glc.held_w, glc.held_h, &vx, &vy, &vw, &vh);
    const float fw = static_cast<float>(iw), fh = static_cast<float>(ih);
    // A copy of the window runs bottom-up: not VRAM-oriented, and its gamma
    // is already in it.
    present_blit(glc.held_texture, 0, 0, fw, fh, false, fw, fh, vx, vy, vw, vh, false, false, 1.0f);
    gpu_timeline_record(6, 2, 0);
    finish_frame(w, h, static_cast<int>(iw), static_cast<int>(ih), vw, vh);
    glc.held_presents++;
    return 1;
}

void gl_present_frame(const DisplayGeometry* g, int rows, int aspect_w, int aspect_h, bool smooth) {
    if (!g->is_24bit && gl_should_enqueue()) {
        const uint32_t args[7] = {uint32_t(g->display_x), uint32_t(g->display_y), uint32_t(g->width), uint32_t(rows),
                                  smooth ? 1u : 0u, uint32_t(aspect_w), uint32_t(aspect_h)};
        if (present_enqueue(kRecordPresent, 7, args, g)) return;
    }
    gl_borrow_for_caller("gl_present_frame");
    if (glc.context == nullptr || !glc.pipeline_ready) return;
    gl_gpu_present_begin();
    gl_flush_untextured();
    gl_flush_textured();
    gl_vram_sync_textures();
    // The guest's queued drawing is done: the present's own draw begins.
    gl_present_draw_begin();
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(glc.window, &w, &h);
    if (w <= 0 || h <= 0) return;
    // An unchanged frame keeps the window's image: same rectangle, nothing
    // drawn into it, nothing over it, no screenshot waiting, and the swap is
    // not what paces the guest.
    const int sx = g->display_x & 1023, sy = g->display_y & 511;
    // Everything else that shapes the window's image: a change draws again.
    const GlPresentKey key{w, h, aspect_w, aspect_h, smooth, scanlines_enabled, scanline_strength, glc.draw_scale};
    // Only this renderer's drawing marks the tiles.
    const bool tiles_tracked = table_active_here();
    // The picture sits on the screen (width x rows) where the display ranges
    // put it, as screenshots place it; the rest of the screen is black.
    DisplayPicture pic;
    const bool shown = gpu_display_picture(g, g->width, &pic);
    const int place[6] = {pic.src_x, pic.src_y, pic.dst_x, pic.dst_y, pic.width, pic.height};
    const bool same_picture = gbook.last_kind == 0 && gbook.x == sx && gbook.y == sy && gbook.w == g->width &&
                              gbook.h == rows && gbook.key == key && std::equal(place, place + 6, gbook.place);
    if (tiles_tracked && !g->is_24bit && same_picture &&
        !tiles_dirty(sx + pic.src_x, sy + pic.src_y, pic.width, pic.height) && window_may_keep_image()) {
        gbook.skips++;
        gl_gpu_frame_end(0);
        return;
    }
    int vx = 0, vy = 0, vw = 0, vh = 0;
    present_aspect_fit(w, h, aspect_w, aspect_h, &vx, &vy, &vw, &vh);
    gl_bind_window(GL_FRAMEBUFFER);
    gl.Viewport(0, 0, w, h);
    gl.Disable(GL_SCISSOR_TEST);
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    // The present's source: the guest frame, or an HD movie frame shown in
    // its place.
    int source_w = g->width, source_h = rows;
    if (g->is_24bit) {
        // Movies: the CPU copy holds the picture, which is no frame of the
        // blending history.
        temporal_history_reset();
        const int width = g->width;
        display_pixels.assign(static_cast<size_t>(width) * rows, 0xFF000000u);
        gpu_display_rect_convert(g, display_pixels.data(), width, 0);
        // An HD movie frame matching this one is shown in its place.
        if (!gl_hd_movie_draw(display_pixels.data(), width, rows, w, h, &vx, &vy, &vw, &vh, &source_w, &source_h))
            present_cpu_picture(display_pixels.data(), width, rows, smooth, true, vx, vy, vw, vh);
    } else {
        // In hires mode the window holding the displayed columns, at the
        // draw scale; without one, the 1x surface.
        GLuint texture = glc.vram_hr_color;
        const int x0 = sx + pic.src_x;
        float x = static_cast<float>(x0), tex_w = 1024.0f;
        if (const GlHiresWindow* hw = gl_hires_window_for_range(x0, x0 + pic.width)) {
            texture = hw->colour;
            x -= static_cast<float>(hw->x0);
            tex_w = static_cast<float>(hw->x1 - hw->x0);
        }
        // Temporal blending takes the picture; the cadence then shows the
        // blends and this present draws nothing.
        if (shown && rows > 0 && gl_interp_eligible() && !pair_may_show()) {
            const GLuint fbo = texture == glc.vram_hr_color ? glc.vram_hr_fbo : hires_fbo_of(texture);
            const int tx = static_cast<int>(x), ty = sy + pic.src_y, scale = present_scale(texture);
            const uint32_t code = present_aspect_code(aspect_w, aspect_h);
            const bool dirty = tiles_dirty(sx + pic.src_x, sy + pic.src_y, pic.width, pic.height);
            // Render passes over the display take their images of the part
            // this present captures (the present crop) when it is not all of it.
            const bool whole = pic.src_x == 0 && pic.src_y == 0 && pic.width == g->width && pic.height == rows;
            pass_present_set_crop(pic.src_x, pic.src_y, whole ? 0 : pic.width, whole ? 0 : pic.height);
            const int taken = temporal_capture_scaled(fbo, scale, tx, ty, pic.width, pic.height, smooth, code, 0,
                                                      g->display_x, g->display_y, dirty);
            if (taken != 0) {
                if (taken == 2) {
                    temporal_picture_place(pic.dst_x, pic.dst_y, pic.width, pic.height, g->width, rows);
                    // The effects see the whole screen, as for a direct present.
                    temporal_post_source(fbo, texture, x - static_cast<float>(pic.dst_x),
                                         static_cast<float>(ty - pic.dst_y), static_cast<float>(g->width),
                                         static_cast<float>(rows), tex_w, 512.0f);
                }
                held_frame_store(taken, fbo, scale, tx, ty, pic.width, pic.height, code, smooth);
                temporal_present_cadence();
                gl_gpu_frame_end(0);
                clear_tiles(sx + pic.src_x, sy + pic.src_y, pic.width, pic.height);
                if (gbook.settle > 0) gbook.settle--;
                gbook.last_kind = 0;
                gbook.x = sx, gbook.y = sy, gbook.w = g->width, gbook.h = rows;
                gbook.key = key;
                std::copy(place, place + 6, gbook.place);
                return;
            }
        }
        draw_bezel(w, h, vx, vy, vw, vh);
        if (shown && rows > 0) {
            // The picture's part of the viewport; GL counts lines from the bottom.
            const int64_t fw = g->width, fh = rows;
            const int px0 = vx + static_cast<int>(vw * pic.dst_x / fw);
            const int px1 = vx + static_cast<int>(vw * (pic.dst_x + pic.width) / fw);
            const int py0 = vy + vh - static_cast<int>(vh * (pic.dst_y + pic.height) / fh);
            const int py1 = vy + vh - static_cast<int>(vh * pic.dst_y / fh);
            present_blit(texture, x, static_cast<float>(sy + pic.src_y), static_cast<float>(pic.width),
                         static_cast<float>(pic.height), smooth, tex_w, 512.0f, px0, py0, px1 - px0, py1 - py0, true,
                         true, static_cast<float>(present_scale(texture)));
        }
        if (post_chain_wanted()) {
            // The surface behind the whole fitted viewport: the frame the
            // display ranges place the picture in.
            const GLuint fbo = texture == glc.vram_hr_color ? glc.vram_hr_fbo : hires_fbo_of(texture);
            post_source_record(fbo, texture, x - static_cast<float>(pic.dst_x),
                               static_cast<float>(sy + pic.src_y - pic.dst_y), static_cast<float>(g->width),
                               static_cast<float>(rows), tex_w, 512.0f);
            post_chain_run(1, 1, vx, vy, vw, vh);
        }
    }
    gl_coherence_log(8, g->display_x, g->display_y, g->display_x + g->width - 1, g->display_y + rows - 1);
    ring_capture(vx, vy, vw, vh);
    int px = vx, py = vy;
    // A fresh stereo pair replaces the picture (kind 5).
    const bool pair = !g->is_24bit && stereo_present_front(g->width, rows, &px, &py, &vw, &vh);
    if (!pair) local_pair_duplicate(&px, &py, &vw, &vh);
    const int kind = g->is_24bit ? 2 : pair ? 5 : 0;
    log_present(kind, sx, sy, source_w, source_h, px, py, vw, vh, g->is_24bit ? 0 : glc.vram_hr_fbo,
                glc.vram_scale);
    present_capture_window();
    finish_frame(w, h, source_w, source_h, vw, vh);
    if (!g->is_24bit) clear_tiles(sx + pic.src_x, sy + pic.src_y, pic.width, pic.height);
    note_present(kind, sx, sy, g->width, rows);
    gbook.key = key;
    std::copy(place, place + 6, gbook.place);
}

void present_oversize(int x, int y, int width, int height, bool smooth, uint32_t aspect_code) {
    // The rectangle fills its frame: no display ranges place it.
    DisplayGeometry g{};
    g.display_x = x;
    g.display_y = y;
    g.width = width;
    g.visible_height = height;
    g.frame_height = height;
    int num = 4, den = 3;
    present_aspect_of_code(aspect_code, &num, &den);
    gl_present_frame(&g, height, num, den, smooth);
}

void present(const uint32_t* pixels, int width, int height, bool smooth, uint32_t aspect_code, int active_width) {
    gl_borrow_for_caller("present");
    if (glc.context == nullptr || !glc.pipeline_ready || pixels == nullptr || width <= 0 || height <= 0) return;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(glc.window, &w, &h);
    if (w <= 0 || h <= 0) return;
    // A CPU picture is no frame of the blending history.
    temporal_history_reset();
    gl_gpu_present_begin();
    gl_present_draw_begin();
    gl_bind_window(GL_FRAMEBUFFER);
    gl.Viewport(0, 0, w, h);
    gl.Disable(GL_SCISSOR_TEST);
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    int vx = 0, vy = 0, vw = 0, vh = 0, source_w = width, source_h = height;
    const bool depth24 = present_d24_on();
    // A 24-bit frame may have an HD movie frame shown in its place.
    if (!depth24 || !gl_hd_movie_draw(pixels, width, height, w, h, &vx, &vy, &vw, &vh, &source_w, &source_h)) {
        int num = 4, den = 3;
        present_aspect_of_code(aspect_code, &num, &den);
        present_aspect_fit(w, h, num, den, &vx, &vy, &vw, &vh);
        present_cpu_picture(pixels, width, height, smooth, depth24, vx, vy, vw, vh, active_width);
    }
    ring_capture(vx, vy, vw, vh);
    log_present(2, 0, 0, source_w, source_h, vx, vy, vw, vh, 0, 1);
    present_capture_window();
    finish_frame(w, h, source_w, source_h, vw, vh);
    note_present(2, 0, 0, width, height);
}

namespace {
int present_wide_surface(int key, int y, int height, bool smooth, int aspect_w, int aspect_h);
std::atomic<uint64_t> presents_enqueued{0};
}  // namespace

uint64_t gl_presents_enqueued() { return presents_enqueued.load(std::memory_order_relaxed); }

int present_oversize_wide(int key, int y, int height, bool smooth) {
    if (gl_should_enqueue()) {
        // The render side's surfaces as the emulation thread last saw them.
        if (!gl_threading_wide_key_known(key) || std::min(y + height, 512) <= std::max(y, 0)) return 0;
        const uint32_t args[6] = {uint32_t(key),    uint32_t(y), uint32_t(height), smooth ? 1u : 0u,
                                  uint32_t(present_path.aspect_w), uint32_t(present_path.aspect_h)};
        if (present_enqueue(kRecordPresentWide, 6, args)) return 1;
    }
    gl_borrow_for_caller("present_oversize_wide");
    return present_wide_surface(key, y, height, smooth, present_path.aspect_w, present_path.aspect_h);
}

namespace {

int present_wide_surface(int key, int y, int height, bool smooth, int aspect_w, int aspect_h) {
    if (glc.context == nullptr || !glc.pipeline_ready || !table_active_here() || gwide.width <= 0)
        return 0;
    gl_flush_untextured();
    gl_flush_textured();
    gl_vram_sync_textures();
    gl_flush_wide_queue();
    if (const GlWideSlot* slot = gl_wide_slot_for_key(key)) gl_wide_center_copy(slot->fbo);
    const GlWideSlot* slot = gl_wide_slot_for_key(key);
    if (slot == nullptr) return 0;
    const int y0 = std::max(y, 0), y1 = std::min(y + height, 512);
    if (y1 <= y0) return 0;
    gl_gpu_present_begin();
    gl_flush_untextured();
    gl_flush_textured();
    gl_vram_sync_textures();
    gl_present_draw_begin();
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(glc.window, &w, &h);
    if (w <= 0 || h <= 0) return 0;
    const int W = gwide.width;
    const GlPresentKey look{w, h, aspect_w, aspect_h, smooth, scanlines_enabled, scanline_strength, slot->scale};
    // Wide draws land beside VRAM columns the tiles cover, so any mark in
    // the shown rows counts.
    if (gbook.last_kind == 1 && gbook.x == key && gbook.y == y && gbook.w == W && gbook.h == height &&
        gbook.key == look && !tile_rows_dirty(y0, y1) && window_may_keep_image()) {
        gbook.skips++;
        gl_gpu_frame_end(1);
        return 1;
    }
    int vx = 0, vy = 0, vw = 0, vh = 0;
    present_aspect_fit(w, h, aspect_w, aspect_h, &vx, &vy, &vw, &vh);
    gl_bind_window(GL_FRAMEBUFFER);
    gl.Viewport(0, 0, w, h);
    gl.Disable(GL_SCISSOR_TEST);
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    if (gl_interp_eligible() && !pair_may_show()) {
        pass_present_set_crop(0, 0, 0, 0);  // a wide capture holds the surface's whole width
        const int taken = temporal_capture_scaled(slot->fbo, slot->scale, 0, y, W, height, smooth, 0, 1, key, y,
                                                  tile_rows_dirty(y0, std::min(y + height, 512)));
        if (taken != 0) {
            if (taken == 2)
                temporal_post_source(slot->fbo, slot->colour, 0.0f, static_cast<float>(y), static_cast<float>(W),
                                     static_cast<float>(height), static_cast<float>(W), 512.0f);
            held_frame_store(taken, slot->fbo, slot->scale, 0, y, W, height, 0, smooth);
            temporal_present_cadence();
            gl_gpu_frame_end(1);
            for (int r = y0 / 16; r <= (y1 - 1) / 16; ++r) gsync.present_tiles[r] = 0;
            if (gbook.settle > 0) gbook.settle--;
            gbook.last_kind = 1;
            gbook.x = key, gbook.y = y, gbook.w = W, gbook.h = height;
            gbook.key = look;
            return 1;
        }
    }
    present_blit(slot->colour, 0.0f, static_cast<float>(y), static_cast<float>(W), static_cast<float>(height), smooth,
                 static_cast<float>(W), 512.0f, vx, vy, vw, vh, true, true, static_cast<float>(slot->scale));
    if (post_chain_wanted()) {
        post_source_record(slot->fbo, slot->colour, 0.0f, static_cast<float>(y), static_cast<float>(W),
                           static_cast<float>(height), static_cast<float>(W), 512.0f);
        // In the fast mode the centre came from the 4:3 surface, whose
        // stencil and depth are the ones that hold its draws.
        const int M = gwide.margin;
        if (gl_wide_fast_mode() && slot->scale == glc.vram_scale && W > 2 * M)
            post_source_record_wide(glc.vram_hr_fbo, glc.vram_hr_color, static_cast<float>(key),
                                    static_cast<float>(y), static_cast<float>(W - 2 * M),
                                    static_cast<float>(height), 1024.0f, 512.0f, static_cast<float>(M),
                                    static_cast<float>(W));
        post_chain_run(1, 1, vx, vy, vw, vh);
    }
    gl_coherence_log(8, 0, y, W - 1, y + height - 1);
    ring_capture(vx, vy, vw, vh);
    int px = vx, py = vy;
    local_pair_duplicate(&px, &py, &vw, &vh);
    log_present(1, key, y, W, height, px, py, vw, vh, 0, 1);
    present_capture_window();
    finish_frame(w, h, W, height, vw, vh, 1);
    for (int r = y0 / 16; r <= (y1 - 1) / 16; ++r) gsync.present_tiles[r] = 0;
    note_present(1, key, y, W, height);
    gbook.key = look;
    return 1;
}

}  // namespace

bool present_overlay_capturing() { return capturing != nullptr; }

bool present_enqueue(int type, int argc, const uint32_t* args, const DisplayGeometry* geometry) {
    PresentRecordHead head{};
    if (geometry != nullptr) head.geometry = *geometry;
    head.osd_active = osd_active() ? 1 : 0;
    head.host_flags = host_allows_keep() ? 1u : 0u;
    for (int i = 0; i < argc && i < 8; ++i) head.args[i] = args[i];
    head.argc = static_cast<uint32_t>(std::clamp(argc, 0, 8));
    std::vector<CapturedImage> images;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(glc.window, &w, &h);
    capturing = &images;
    present_draw_overlay(nullptr, w, h);
    capturing = nullptr;
    uint64_t bytes = sizeof head;
    for (size_t i = 0; i < images.size(); ++i) {
        const CapturedImage& c = images[i];
        head.image_flags |= 1u << i;
        head.widths[i] = static_cast<uint32_t>(c.w);
        head.heights[i] = static_cast<uint32_t>(c.h);
        head.places[i][0] = c.x, head.places[i][1] = c.y, head.places[i][2] = c.dw, head.places[i][3] = c.dh;
        bytes += c.pixels.size() * 4;
    }
    uint8_t* p = render_ring_reserve(type, 0, bytes);
    if (p == nullptr) return false;
    std::memcpy(p, &head, sizeof head);
    p += sizeof head;
    for (const CapturedImage& c : images) {
        std::memcpy(p, c.pixels.data(), c.pixels.size() * 4);
        p += c.pixels.size() * 4;
    }
    render_ring_commit();
    presents_enqueued.fetch_add(1, std::memory_order_relaxed);
    return true;
}

namespace {
// The header of the present record being replayed (replaying points here).
thread_local PresentRecordHead replay_head;
}  // namespace

bool gl_present_replay_begin(const uint8_t* payload, uint32_t payload_bytes, uint32_t args[8], uint32_t* argc,
                             DisplayGeometry* geometry) {
    if (payload_bytes < sizeof(PresentRecordHead)) return false;
    PresentRecordHead& head = replay_head;
    std::memcpy(&head, payload, sizeof head);
    // Images the payload does not hold in full are left out.
    uint64_t image_bytes = 0;
    for (int i = 0; i < kRecordImages; ++i)
        if ((head.image_flags & (1u << i)) != 0) image_bytes += uint64_t(head.widths[i]) * head.heights[i] * 4;
    if (image_bytes > payload_bytes - sizeof head) head.image_flags = 0;
    std::memcpy(args, head.args, sizeof head.args);
    *argc = head.argc;
    *geometry = head.geometry;
    replaying = &head;
    replay_pixels = reinterpret_cast<const uint32_t*>(payload + sizeof head);
    return true;
}

void gl_present_replay_end() {
    replaying = nullptr;
    replay_pixels = nullptr;
}

int gl_present_wide_surface(int key, int y, int height, bool smooth, int aspect_w, int aspect_h) {
    return present_wide_surface(key, y, height, smooth, aspect_w, aspect_h);
}

int set_bezel(const uint8_t* rgba, int width, int height) {
    gl_borrow_for_caller("set_bezel");
    if (glc.context == nullptr || !glc.pipeline_ready || !table_active_here()) return 0;
    if (glc.bezel != 0) gl.DeleteTextures(1, &glc.bezel);
    glc.bezel = 0;
    if (rgba != nullptr && width > 0 && height > 0) {
        glc.bezel = gl_texture_create(GL_RGBA8, width, height, GL_RGBA, GL_UNSIGNED_BYTE);
        gl.BindTexture(GL_TEXTURE_2D, glc.bezel);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl.BindTexture(GL_TEXTURE_2D, 0);
    }
    // The window's image changes even where the picture does not.
    gl_present_forget(gbook.settle);
    return 1;
}

uint64_t pres_total() {
    gl_borrow_for_caller("gl_present_ring");
    return present_log_total;
}

void pres_append(const GlPresentRecord& record) {
    present_log[present_log_total % kPresentLogSize] = record;
    present_log_total++;
}

int pres_get(uint64_t index, uint8_t out[36]) {
    if (out == nullptr || index >= present_log_total || present_log_total - index > kPresentLogSize) return 0;
    std::memcpy(out, &present_log[index % kPresentLogSize], sizeof(GlPresentRecord));
    return 1;
}

bool gl_present_record_args(const uint8_t* payload, uint32_t payload_bytes, uint32_t args[8], uint32_t* argc) {
    if (payload_bytes < sizeof(PresentRecordHead)) return false;
    PresentRecordHead head;
    std::memcpy(&head, payload, sizeof head);
    std::memcpy(args, head.args, sizeof head.args);
    *argc = head.argc;
    return true;
}

void gl_present_shot_generated(int width, int height) {
    present_shot_step(width, height, true, presents_finished.fetch_add(1), read_window_rgb, nullptr);
}

void gl_present_border(int width, int height, int vx, int vy, int vw, int vh) { draw_bezel(width, height, vx, vy, vw, vh); }

void gl_present_draw_begin() { draw_started = pace_counter(); }

void gl_present_tail(int kind, int sx, int sy, int sw, int sh, int vx, int vy, int vw, int vh) {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(glc.window, &w, &h);
    log_present(kind, sx, sy, sw, sh, vx, vy, vw, vh, 0, 1);
    finish_frame(w, h, sw, sh, vw, vh);
    gbook.presents++;
    if (gbook.settle > 0) gbook.settle--;
}

bool gl_present_record_place(const uint8_t* payload, uint32_t payload_bytes, int width, int height, int src[4],
                             int dst[4]) {
    if (payload_bytes < sizeof(PresentRecordHead)) return false;
    PresentRecordHead head;
    std::memcpy(&head, payload, sizeof head);
    if (head.argc < 7) return false;
    DisplayGeometry g = head.geometry;
    g.display_x = static_cast<int32_t>(head.args[0]);
    g.display_y = static_cast<int32_t>(head.args[1]);
    g.width = static_cast<int32_t>(head.args[2]);
    const int rows = static_cast<int>(head.args[3]);
    if (g.width <= 0 || rows <= 0) return false;
    int vx = 0, vy = 0, vw = 0, vh = 0;
    present_aspect_fit(width, height, static_cast<int>(head.args[5]), static_cast<int>(head.args[6]), &vx, &vy, &vw, &vh);
    DisplayPicture pic;
    if (!gpu_display_picture(&g, g.width, &pic)) return false;
    // As the surface present places it: GL counts lines from the bottom.
    const int64_t fw = g.width, fh = rows;
    const int px0 = vx + static_cast<int>(vw * pic.dst_x / fw);
    const int px1 = vx + static_cast<int>(vw * (pic.dst_x + pic.width) / fw);
    const int py0 = vy + vh - static_cast<int>(vh * (pic.dst_y + pic.height) / fh);
    const int py1 = vy + vh - static_cast<int>(vh * pic.dst_y / fh);
    src[0] = pic.src_x, src[1] = pic.src_y;
    src[2] = pic.width, src[3] = pic.height;
    dst[0] = px0, dst[1] = py0, dst[2] = px1 - px0, dst[3] = py1 - py0;
    return true;
}
