/*
 * Shows the emulated picture through an SDL renderer and keeps the state and hooks that other
 * present paths share. netplay_software_present builds the renderer, streaming texture and pixel
 * buffer when they are missing, present_convert_display fills a caller's pixels, and
 * present_sdl_frame draws the overlay, serves a screenshot and swaps; present_sdl_release undoes
 * the setup so that it can be built again. Screenshot requests pass through a one-entry mailbox
 * behind a mutex, with the outcome in two atomics. The overlay, menu and PNG writer are
 * replaceable function pointers.
 */
#include <SDL.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "debug/rings/timing_rings.h"
#include "gpu/ports/gpu.h"
#include "gpu/neighbours.h"
#include "render_gl/present/images/png_writer.h"
#include "render_gl/present/present.h"
#include "render_gl/present/timing/present_timing.h"

PresentPathState present_path;

namespace {

// Guards the path and the pending flag together, so a taker cannot see the flag with a
// half-written path.
std::mutex screenshot_mutex;
std::string screenshot_path;
bool screenshot_pending = false;
std::atomic<bool> screenshot_ok{false};
std::atomic<uint64_t> screenshot_done{0};
PresentOverlayDrawer overlay_drawer = nullptr;
std::atomic<PresentMenuDrawer> menu_drawer{nullptr};
PresentPngWriter png_writer = write_png_file;

bool any_netplay_mode() {
    return present_path.netplay_mode_selected || present_path.dual_raster || present_path.sim_scale1;
}

// Reads the renderer's whole output back as RGB rows and writes the PNG.
bool write_renderer_png(SDL_Renderer* renderer, const std::string& path) {
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(renderer, &w, &h) != 0 || w <= 0 || h <= 0) return false;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGB24, rgb.data(), w * 3) != 0) return false;
    std::string error;
    if (!present_write_png(path, rgb.data(), w, h, &error)) {
        std::fprintf(stderr, "kestrelix: screenshot not written: %s\n", error.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool present_gl_path_ready() {
    return present_path.dual_raster && present_path.gl_present_active && !present_path.software_authority &&
           present_path.gl_ready;
}

SDL_Renderer* present_sdl_renderer_create(SDL_Window* window, int vsync_code) {
    if (window == nullptr) return nullptr;
    SDL_Renderer* r = SDL_CreateRenderer(window, -1, vsync_code > 1 ? SDL_RENDERER_PRESENTVSYNC : 0);
    return r;
}

// Makes sure the texture is at least min_w x min_h. Each side only grows: holding 640x576, a
// request for 320x1152 gives 640x1152. The texture may therefore be larger than asked, and a
// smaller picture needs a source rectangle when drawn.
int32_t present_sdl_texture(int min_w, int min_h) {
    PresentPathState& p = present_path;
    if (p.renderer == nullptr) return -1;
    if (p.texture != nullptr && p.texture_w >= min_w && p.texture_h >= min_h) return 0;
    const int w = p.texture_w > min_w ? p.texture_w : min_w;
    const int h = p.texture_h > min_h ? p.texture_h : min_h;
    SDL_Texture* t = SDL_CreateTexture(p.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (t == nullptr) {
        std::fprintf(stderr, "kestrelix: SDL_CreateTexture %dx%d failed: %s\n", w, h, SDL_GetError());
        return -1;
    }
    SDL_SetTextureScaleMode(t, p.smooth_texture ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    // The old texture goes only after its replacement exists, so a failed creation leaves the
    // previous one usable.
    if (p.texture != nullptr) SDL_DestroyTexture(p.texture);
    p.texture = t;
    p.texture_w = w;
    p.texture_h = h;
    return 0;
}

bool present_pixel_buffer(size_t pixels) {
    PresentPathState& p = present_path;
    if (pixels <= p.pixel_capacity) return true;
    // realloc keeps the old block when it fails, so the pointer and capacity are replaced only on
    // success and stay in step.
    void* grown = std::realloc(p.pixels, pixels * sizeof(uint32_t));
    if (grown == nullptr) {
        std::fprintf(stderr, "kestrelix: failed to allocate %zu present pixels\n", pixels);
        return false;
    }
    p.pixels = static_cast<uint32_t*>(grown);
    p.pixel_capacity = pixels;
    return true;
}

void present_sdl_render_rect(SDL_Renderer* renderer, SDL_Texture* texture, const int* src, const int* dst) {
    SDL_Rect s, d;
    if (src) s = SDL_Rect{src[0], src[1], src[2], src[3]};
    if (dst) d = SDL_Rect{dst[0], dst[1], dst[2], dst[3]};
    // SDL2 takes integer rectangles; whole pixels are all the callers give.
    SDL_RenderCopy(renderer, texture, src ? &s : nullptr, dst ? &d : nullptr);
}

int32_t netplay_software_present() {
    PresentPathState& p = present_path;
    if (p.window == nullptr) return -1;
    // These settings are read only while no renderer exists, so a later change has no effect here
    // until present_sdl_release has run.
    if (p.renderer == nullptr) {
        bool vsync;
        if (p.lockstep || p.netplay_session || p.frame_interpolation || p.stall_fallback) {
            vsync = false;
        } else if (!p.vsync_trusted) {
            vsync = false;
        } else {
            // A period of 20 ms is 50 Hz, so the display must run at 49 Hz or more; waiting on a
            // slower one would hold the guest back. An unknown rate (0) leaves vsync off.
            const double guest_rate = p.pacer_period_ms > 0 ? 1000.0 / p.pacer_period_ms : 0;
            vsync = (p.vsync_mode == 1 || p.vsync_mode == -1) && p.host_refresh_hz > 0 && guest_rate > 0 &&
                    p.host_refresh_hz >= 0.98 * guest_rate;
        }
        p.renderer = present_sdl_renderer_create(p.window, vsync ? 3 : 1);
        if (p.renderer == nullptr) p.renderer = present_sdl_renderer_create(p.window, vsync ? 3 : 1);
        if (p.renderer == nullptr) {
            std::fprintf(stderr, "kestrelix: netplay SW present: SDL_CreateRenderer failed: %s\n", SDL_GetError());
            return -1;
        }
        if (vsync) SDL_RenderSetVSync(p.renderer, 1);
        // At scale 1, 4:3 gives 640x480 and 16:9 gives 853x480 after integer division; a zero
        // aspect falls back to a width of 640. SDL then scales and letterboxes this logical size
        // into the window.
        const int height = any_netplay_mode() ? 480 : 480 * p.internal_scale;
        int width = p.aspect_h > 0 ? p.aspect_w * height / p.aspect_h : 0;
        if (width <= 0) width = 640;
        SDL_RenderSetLogicalSize(p.renderer, width, height);
        p.logical_width = width;
    }
    if (p.texture == nullptr) {
        const int c = any_netplay_mode() ? 1 : p.internal_scale;
        if (present_sdl_texture(640 * c, 576 * c) != 0) {
            std::fprintf(stderr, "kestrelix: netplay SW present: SDL_CreateTexture failed: %s\n", SDL_GetError());
            return -1;
        }
    }
    if (p.pixels == nullptr) {
        // 368640 is 640 x 576, the base texture size; scale 4 and above gives 16 times that,
        // 5,898,240 pixels. It is a starting size that present_pixel_buffer can grow.
        const int n = any_netplay_mode() ? 1 : (p.internal_scale < 4 ? p.internal_scale : 4);
        if (!present_pixel_buffer(static_cast<size_t>(n) * n * 368640)) {
            std::fprintf(stderr, "kestrelix: netplay SW present: staging alloc failed\n");
            return -1;
        }
    }
    return 0;
}

int present_convert_display(const DisplayGeometry* geometry, uint32_t* out, int width) {
    const int lines = gpu_display_rect_convert(geometry, out, width, 0);
    // A blank frame is used up only when there was a picture to hide: with blank_frames at 2, the
    // next two converted pictures turn black and the third shows. The line count is returned as if
    // nothing had been hidden.
    if (lines > 0 && width > 7 && present_path.blank_frames > 0) {
        present_path.blank_frames--;
        std::fill_n(out, static_cast<size_t>(width) * geometry->frame_height, 0xFF000000u);
    }
    return lines;
}

// Only one request is kept: a second one made before the first is taken replaces it.
void present_request_screenshot(const std::string& path) {
    std::lock_guard<std::mutex> lock(screenshot_mutex);
    screenshot_path = path.substr(0, 511);
    screenshot_pending = true;
}

bool present_screenshot_result() { return screenshot_ok.load(); }
uint64_t present_screenshot_completions() { return screenshot_done.load(); }

bool present_take_screenshot_request(std::string* path) {
    std::lock_guard<std::mutex> lock(screenshot_mutex);
    if (!screenshot_pending) return false;
    *path = screenshot_path;
    screenshot_pending = false;
    return true;
}

bool present_screenshot_requested() {
    std::lock_guard<std::mutex> lock(screenshot_mutex);
    return screenshot_pending;
}

void present_screenshot_finished(bool ok) {
    // The result is stored before the counter rises, so a thread that sees the new count reads
    // this attempt's result or a later one.
    screenshot_ok.store(ok);
    screenshot_done.fetch_add(1);
}

void present_set_png_writer(PresentPngWriter writer) { png_writer = writer != nullptr ? writer : write_png_file; }

bool present_write_png(const std::string& path, const uint8_t* rgb, int width, int height, std::string* error) {
    return png_writer(path, rgb, width, height, error);
}

void present_set_overlay_drawer(PresentOverlayDrawer drawer) { overlay_drawer = drawer; }

void present_draw_overlay(SDL_Renderer* renderer, int width, int height) {
    if (overlay_drawer != nullptr) overlay_drawer(renderer, width, height);
}

void present_set_menu_drawer(PresentMenuDrawer drawer) { menu_drawer.store(drawer); }

void present_draw_menu(int width, int height) {
    // Without a current context (a thread that does not own the window's
    // OpenGL) there is nothing to draw into.
    if (SDL_GL_GetCurrentContext() == nullptr) return;
    // One load into a local keeps the null test and the call on the same pointer if another thread
    // swaps the drawer.
    if (PresentMenuDrawer d = menu_drawer.load(); d != nullptr) d(width, height);
}

void present_sdl_frame(SDL_Renderer* renderer) {
    present_draw_overlay(renderer, 0, 0);
    std::string path;
    // Comes after the overlay, so the file includes it, and before SDL_RenderPresent, after which
    // the back buffer's contents are undefined.
    if (present_take_screenshot_request(&path)) present_screenshot_finished(write_renderer_png(renderer, path));
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer, &w, &h);
    present_swap_publish(1, present_path.internal_scale, 0, 0, w, h, 0, 0);
    frame_timing_mark(2);  // the frame timing ring: swap begin and end
    SDL_RenderPresent(renderer);
    frame_timing_mark(3);
    present_api_completion_tick(true);
}

bool present_vsync_matches_guest() {
    const PresentPathState& p = present_path;
    if (p.vsync_mode == 0 || p.vsync_mode == 2 || p.stall_fallback || !p.vsync_trusted) return false;
    if (p.pacer_period_ms <= 0 || p.frame_interpolation || p.lockstep || p.netplay_session) return false;
    if (p.host_refresh_hz <= 0 || p.guest_period_ms <= 0) return false;
    const double rate = 1000.0 / p.guest_period_ms;
    // For a 50 Hz guest, displays from 49 to 51 Hz match; unlike the check at renderer creation,
    // this one also turns down faster displays.
    return std::fabs(p.host_refresh_hz - rate) <= 0.02 * rate;
}

void present_sdl_release() {
    PresentPathState& p = present_path;
    // The texture goes first, because destroying the renderer frees its textures too.
    if (p.texture) SDL_DestroyTexture(p.texture);
    if (p.renderer) SDL_DestroyRenderer(p.renderer);
    std::free(p.pixels);
    p.texture = nullptr;
    p.renderer = nullptr;
    p.pixels = nullptr;
    // With a stale capacity, present_pixel_buffer would report room behind a null pointer.
    p.pixel_capacity = 0;
    p.texture_w = p.texture_h = 0;
}
