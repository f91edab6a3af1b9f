// The presentation side of the game window: the window's OpenGL attributes
// and size, the fullscreen switch, the presentation-settings record, and the
// software present path that shows the display through an SDL renderer with
// a streaming texture (used whenever there is no OpenGL present).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "render_gl/present/timing/present_cadence.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct DisplayGeometry;

// ---- window, fullscreen and presentation settings ----

struct PresentSettings {
    int32_t fullscreen;           // 0 windowed, 1 borderless fullscreen, 2 exclusive
    int32_t frame_generation;     // 0/1
    int32_t renderer;             // 0 software, 1 OpenGL, 2 Vulkan
    int32_t internal_resolution;  // -2 when display-sized
    int32_t internal_scale;
    int32_t render_thread;
    int32_t present_thread;
    int32_t supersample;          // thousandths
    int32_t vsync;
};

// Core profile 3.3, double buffered, 8-bit stencil; before the window exists.
void present_gl_attributes();
// Window size for a configured width (0 or less: automatic) and a display
// aspect, from the primary display's usable bounds.
void present_window_size(int* width, int* height, int aspect_w, int aspect_h);
// The same rule on given usable bounds (0 when unknown).
void present_window_size_for(int usable_w, int usable_h, int* width, int* height, int aspect_w, int aspect_h);
// 0 windowed, 1 borderless fullscreen, 2 exclusive. 0 on success or when the
// mode is already current, -1 on failure (the current mode stays).
int32_t apply_fullscreen_refresh(SDL_Window* window, int32_t mode);
int32_t present_fullscreen_mode();

// The values the settings record starts from and the live ones it reports.
struct PresentConfig {
    int32_t renderer = 1;
    int32_t internal_resolution = 0;
    bool display_sized = false;
    int32_t internal_scale = 1;
    int32_t render_thread = 0;
    int32_t present_thread = 0;
    int32_t supersample = 1000;
    int32_t vsync_mode = 1;
    int32_t frame_generation = 0;
    int32_t present_thread_slots = 3;   // present thread image slots
    int32_t render_thread_frames = 2;   // frames the render thread may hold in flight
    std::string settings_path;  // settings.toml written back by apply; empty: none
};
PresentConfig& present_config();
void present_settings_publish(PresentSettings* out);
// Applies a changed record; returns the restart mask (bit 0 renderer, bit 1
// internal scale or resolution, bit 2 render or present thread, bit 3 asked
// during netplay).
uint32_t present_settings_apply(const PresentSettings& settings);
// Whether the internal scale can change while the game runs (published by
// present_settings_publish).
bool present_live_capable();
// A live scale change took effect: the resolution (-2 display-sized) and
// supersample now in force.
void present_settings_publish_resolution(int32_t resolution, int32_t supersample);
// The resolution (-2 display-sized) and supersample published as in force.
void present_published_resolution(int32_t* resolution, int32_t* supersample);

// ---- software present through SDL ----

struct PresentPathState {
    bool gl_present_active = false;
    bool gl_ready = false;
    bool netplay_mode_selected = false;
    bool software_authority = false;
    bool dual_raster = false;
    bool sim_scale1 = false;
    bool aux_surface = false;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int texture_w = 0;
    int texture_h = 0;
    uint32_t* pixels = nullptr;
    size_t pixel_capacity = 0;
    int logical_width = 0;
    // settings read by the present path
    int internal_scale = 1;
    int aspect_w = 4;
    int aspect_h = 3;
    int vsync_mode = 1;
    // Frame interpolation in force (the host's setting or a mod's choice)
    // and its present rate (0: the display's refresh); the host's own
    // setting beside them, which a session without the mod's choice gets
    // back.
    bool frame_interpolation = false;
    int32_t frame_interpolation_fps = 0;
    bool host_frame_interpolation = false;
    int32_t host_frame_interpolation_fps = 0;
    bool stall_fallback = false;
    bool vsync_trusted = true;
    double pacer_period_ms = kNtscFramePeriodMs;  // NTSC until the guest says otherwise
    double guest_period_ms = kNtscFramePeriodMs;
    double host_refresh_hz = 0;
    bool lockstep = false;
    bool netplay_session = false;
    bool smooth_texture = false;  // linear texture scaling
    int blank_frames = 0;
};
extern PresentPathState present_path;

bool present_gl_path_ready();
int32_t netplay_software_present();
SDL_Renderer* present_sdl_renderer_create(SDL_Window* window, int vsync_code);
int32_t present_sdl_texture(int min_w, int min_h);
bool present_pixel_buffer(size_t pixels);
void present_sdl_render_rect(SDL_Renderer* renderer, SDL_Texture* texture, const int* src, const int* dst);
// Converts the screen into `out` (row width `width` pixels, frame height
// rows): the display area placed by the display ranges as screenshots show
// it, black around it; returns the number of picture lines.
int present_convert_display(const DisplayGeometry* geometry, uint32_t* out, int width);
// Serves a pending screenshot, then presents the renderer.
void present_sdl_frame(SDL_Renderer* renderer);
bool present_vsync_matches_guest();

// Screenshot requests may come from another thread; the completion counter
// rises after every attempt, written or not.
void present_request_screenshot(const std::string& path);
bool present_screenshot_result();
uint64_t present_screenshot_completions();

// Every screenshot file is written through this writer: write_png_file
// (render_gl/png_writer.h) unless the host installs its own.
using PresentPngWriter = bool (*)(const std::string& path, const uint8_t* rgb, int width, int height,
                                  std::string* error);
void present_set_png_writer(PresentPngWriter writer);
bool present_write_png(const std::string& path, const uint8_t* rgb, int width, int height, std::string* error);

// The present paths take a pending request (false when none) and report
// how it went.
bool present_take_screenshot_request(std::string* path);
// A screenshot waits for the next present.
bool present_screenshot_requested();
void present_screenshot_finished(bool ok);

// ---- OpenGL present ----

// Draws the display area of the VRAM surface (or, for a 24-bit display, the
// CPU copy's picture) into the window, letterboxed to the aspect, serves a
// pending screenshot and swaps.
void gl_present_frame(const DisplayGeometry* geometry, int rows, int aspect_w, int aspect_h, bool smooth);
// The VRAM rectangle (x, y, width x height) of the internal-resolution
// surface as the whole picture, at the shape of an aspect code
// (aspect_code.h; 0: the display aspect setting).
void present_oversize(int x, int y, int width, int height, bool smooth, uint32_t aspect_code);
// A CPU picture of width x height 32-bit pixels (0xAARRGGBB, top row
// first) at the shape of an aspect code; active_width in 1..width-1 shows
// only its left active_width columns (0: all). A 24-bit display
// (present_d24) may show an HD movie frame in its place.
void present(const uint32_t* pixels, int width, int height, bool smooth, uint32_t aspect_code, int active_width);
// Rows [y, y + height) of the native-wide surface made for the display at
// VRAM x `key`, across its whole width, letterboxed to the display aspect
// setting (set_display_aspect). 1 when presented or skipped as unchanged;
// 0 when no wide surface carries the key or OpenGL is not drawing (the
// caller presents another way).
int present_oversize_wide(int key, int y, int height, bool smooth);
// The image (RGBA bytes, top row first) drawn over the whole window behind
// a picture that does not fill it; null or an empty size removes it. 1 on
// success or removal, 0 without a GL context or the OpenGL backend.
int set_bezel(const uint8_t* rgba, int width, int height);
// A black frame.
void gl_present_blank();
// Shows the last presented picture again (the window copy kept after each
// present, without the overlay, which is drawn anew) and swaps. 1 when it
// did, 0 when nothing was presented yet.
int present_hold_last();
// A present begins drawing its picture now (the present-path clock): the
// time up to its swap counts as present draw time (present_cost_counters
// index 2), which the load feed leaves out of the emulator's own work.
void gl_present_draw_begin();
// The shared tail of a picture another path drew into the window's viewport
// (vx, vy, vw, vh): logged as a present of `kind` with its source
// rectangle, then the overlay, shots and swap; counted as a present.
void gl_present_tail(int kind, int sx, int sy, int sw, int sh, int vx, int vy, int vw, int vh);
// The largest rectangle of an image's own shape inside a w x h window,
// centred (at least one pixel on each side).
void present_fit_image(int w, int h, int image_w, int image_h, int* vx, int* vy, int* vw, int* vh);
void present_blit(uint32_t texture, float src_x, float src_y, float src_w, float src_h, bool smooth, float tex_w,
                  float tex_h, int vp_x, int vp_y, int vp_w, int vp_h, bool vram_oriented, bool apply_gamma,
                  float scale);
// Two pictures side by side in the window, each a 4:3 half of a letterboxed
// 8:3 area over black (`vram_oriented` pictures also take the gamma); the
// area's rectangle (origin bottom left) goes to the outputs given.
void present_side_by_side(uint32_t left, uint32_t right, float src_w, float src_h, bool vram_oriented, float scale,
                          int* x, int* y, int* width, int* height);
// When the local pair is shown side by side: the picture in the window
// rectangle (origin bottom left) shown twice, left and right, in a
// letterboxed 8:3 area; the rectangle becomes that area.
void local_pair_duplicate(int* x, int* y, int* width, int* height);
float& present_post_gamma();
bool& present_scanlines();
float& present_scanline_strength();

// What is drawn over the picture just before a frame is shown (and before a
// screenshot of it is read back): called with the SDL renderer on the
// software path, with null and the window's drawable size on the OpenGL path.
using PresentOverlayDrawer = void (*)(SDL_Renderer* renderer, int width, int height);
void present_set_overlay_drawer(PresentOverlayDrawer drawer);
void present_draw_overlay(SDL_Renderer* renderer, int width, int height);
// OpenGL path: what draws with OpenGL itself over the picture (the in-game
// menu). It needs the window's context current, so it is called on the
// thread that shows the frame: the render thread when one runs, whose
// replayed present record carries only the overlay's images.
using PresentMenuDrawer = void (*)(int width, int height);
void present_set_menu_drawer(PresentMenuDrawer drawer);
void present_draw_menu(int width, int height);
// True on the emulation thread while a present record for the render thread
// collects the overlay's images (nothing may be drawn with OpenGL there).
bool present_overlay_capturing();
// OpenGL path: draws a 32-bit ARGB image (top row first) into the window
// rectangle (x, y) from the top-left, w x h pixels.
void gl_present_draw_argb(const uint32_t* pixels, int image_w, int image_h, int x, int y, int w, int h);

// Releases the SDL renderer, texture and pixel buffer.
void present_sdl_release();
