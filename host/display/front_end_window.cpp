/*
 * Brings up SDL video on a driver that can show windows, then opens the game window and prepares
 * one of two ways to present in it. OpenGL is used when it was asked for and its context comes up;
 * otherwise an SDL renderer with a staging buffer and a texture takes over. The window and its
 * present settings live in the shared present_path, which the later frame fitting and the closing
 * work from.
 */
#include "host/display/front_end_window.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/backend/backend.h"
#include "host/frame/enhancements.h"
#include "host/session/host_state.h"
#include "render_gl/gl/context/gl_context.h"
#include "render_gl/present/present.h"
#include "render_gl/present/timing/present_cadence.h"

bool video_init_on_display() {
    // Returning early also avoids raising SDL's count for the subsystem, so that a single quit
    // still shuts it down.
    if ((SDL_WasInit(SDL_INIT_VIDEO) & SDL_INIT_VIDEO) != 0) return true;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    // A driver named in the environment is kept even if it has no windows, so a run can ask for
    // "dummy" on purpose.
    if (asked != nullptr && *asked != 0) return true;
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool windowless =
        driver == nullptr || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0;
    const char* x_display = std::getenv("DISPLAY");
    const char* wayland_display = std::getenv("WAYLAND_DISPLAY");
    const bool x = x_display != nullptr && *x_display != 0;
    // X11 wins when both displays are named; an empty variable counts as unset.
    const char* own = x ? "x11" : wayland_display != nullptr && *wayland_display != 0 ? "wayland" : nullptr;
    if (!windowless) return true;
    if (own == nullptr) {
        // Only a driver without windows came up and the environment names
        // no display: there is none to open a window on.
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_SetError("no display: neither DISPLAY nor WAYLAND_DISPLAY is set");
        return false;
    }
    // SDL chooses its driver while the subsystem starts, so the windowless one has to quit before
    // the variable can take effect.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    setenv("SDL_VIDEODRIVER", own, 1);
    const bool up = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (!up)
        std::fprintf(stderr, "kestrelix: the display %s refused the window (%s)\n", x ? x_display : wayland_display,
                     SDL_GetError());
    // The variable was unset or empty on this path, so removing it loses no user setting. Left in
    // place, it would pass for the user's own choice on a later call.
    unsetenv("SDL_VIDEODRIVER");
    return up;
}

// Reads the renderer name from a hidden window's temporary context. False also covers the cases
// where no display, window or context could be had, and renderer_name is written only when a name
// was read.
bool opengl_drawn_by_cpu(std::string* renderer_name) {
    if (!video_init_on_display()) return false;
    // SDL applies GL attributes when the window and context are created, so they are set before
    // both.
    present_gl_attributes();
    SDL_Window* probe = SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 16, 16,
                                         SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (probe == nullptr) return false;
    bool cpu = false;
    if (SDL_GLContext context = SDL_GL_CreateContext(probe)) {
        using GetString = const unsigned char* (*)(unsigned);
        // The lookup and the call need a current context, which SDL_GL_CreateContext has just made
        // current.
        const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
        const unsigned kGlRenderer = 0x1F01;
        const char* name = get_string != nullptr ? reinterpret_cast<const char*>(get_string(kGlRenderer)) : nullptr;
        if (name != nullptr) {
            // A substring is enough, since drivers add details after the name; the match is
            // case-sensitive.
            for (const char* software : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
                cpu = cpu || std::strstr(name, software) != nullptr;
            if (renderer_name != nullptr) *renderer_name = name;
        }
        SDL_GL_DeleteContext(context);
    }
    SDL_DestroyWindow(probe);
    return cpu;
}

// Returns -1 when the window is ready to present and 1 on failure. A failure after the window was
// created leaves it in present_path, where close_game_window can still destroy it.
int open_game_window(const WindowRequest& r) {
    // SDL reads the scale quality when a texture is created, so the hint has to come before the
    // software path makes one.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, r.antialiasing ? "1" : "0");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (!video_init_on_display()) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    const int32_t internal_scale = std::max(r.internal_scale, 1);
    PresentConfig& config = present_config();
    config.renderer = r.renderer;
    config.internal_scale = internal_scale;
    config.vsync_mode = r.vsync;
    config.render_thread = r.render_thread ? 1 : 0;
    config.present_thread = r.present_thread ? 1 : 0;
    config.settings_path = r.settings_path;
    // The resolution and supersample the session started with, as the
    // settings record publishes them.
    const HostVideoState& video = host_video();
    config.display_sized = video.session_resolution == -2;
    config.internal_resolution = video.session_resolution;
    config.supersample = video.supersample;

    uint32_t flags = SDL_WINDOW_RESIZABLE;
    // The OpenGL flag has to be there at window creation, before it is known whether a context
    // will come up.
    if (r.renderer == 1) {
        present_gl_attributes();
        flags |= SDL_WINDOW_OPENGL;
        if (internal_scale >= 2) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    }
    if (hidden_window) flags |= SDL_WINDOW_HIDDEN;
    int width = r.window_width, height = 0;
    present_window_size(&width, &height, r.aspect_w, r.aspect_h);
    SDL_Window* window = SDL_CreateWindow(r.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                          height, flags);
    if (window == nullptr) {
        std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
        return 1;
    }
    // Sized for the usable bounds, the window manager's frame comes on top:
    // the title bar must stay on screen. The frame is often not known yet
    // here; the window's first events fit it then (game_window_fit_frame).
    if (r.fullscreen == 0) present_window_keep_frame_on_screen(window, r.aspect_w, r.aspect_h);
    PresentPathState& p = present_path;
    p.window = window;
    // A missing aspect falls back to 4:3, which also keeps the logical width below from dividing
    // by zero.
    p.aspect_w = r.aspect_w > 0 ? r.aspect_w : 4;
    p.aspect_h = r.aspect_h > 0 ? r.aspect_h : 3;
    // The mod's override reaches only the present path; the config above keeps the mode that was
    // requested.
    const int32_t vsync = r.mod_vsync_off ? 0 : r.vsync;
    p.vsync_mode = vsync;
    p.smooth_texture = r.smooth;
    if (!hidden_window && r.fullscreen != 0 && apply_fullscreen_refresh(window, r.fullscreen) != 0)
        std::fprintf(stderr, "Fullscreen setup failed: %s\n", SDL_GetError());

    bool gl = false;
    if (r.renderer == 1) {
        // Modes 0 and 2 both turn the swap interval off; other values pass through unchanged.
        set_swap_interval(vsync == 0 || vsync == 2 ? 0 : vsync);
        gpu_backend_set_scale(internal_scale);
        gl = gl_create_context(window);
        // A failed context is not fatal: backend 0 is selected and the software branch below
        // presents instead.
        if (!gl) gpu_backend_select(0);
    }
    p.gl_present_active = gl;
    p.gl_ready = gl;
    // Blending's rates need the panel's refresh.
    sync_to_host_refresh(0, 1);
    p.host_frame_interpolation = p.frame_interpolation = r.frame_interpolation;
    p.host_frame_interpolation_fps = p.frame_interpolation_fps = r.frame_interpolation_fps;
    present_settings_publish(nullptr);
    if (gl) rearm_temporal_blending();
    if (!gl) {
        // Software present: the picture at native size through an SDL renderer.
        p.internal_scale = gpu_backend_get_scale() > 0 ? gpu_backend_get_scale() : 1;
        p.renderer = present_sdl_renderer_create(window, vsync != 0 ? 3 : 1);
        // Second attempt with no flags, so SDL may take whichever render driver works.
        if (p.renderer == nullptr) p.renderer = SDL_CreateRenderer(window, -1, 0);
        if (p.renderer == nullptr) {
            std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", SDL_GetError());
            return 1;
        }
        const int lines = 480 * p.internal_scale;
        // The width follows the aspect: 4:3 at scale 2 gives 960 lines and 4 * 960 / 3 = 1280. SDL
        // then fits that logical picture into whatever size the window has.
        p.logical_width = p.aspect_w * lines / p.aspect_h;
        SDL_RenderSetLogicalSize(p.renderer, p.logical_width, lines);
        // The staging buffer stops growing at scale 4. 368640 is 640 * 576, the texture's size at
        // scale 1, and the cast makes the product size_t from the start.
        const int s = p.internal_scale < 4 ? p.internal_scale : 4;
        if (!present_pixel_buffer(static_cast<size_t>(s) * s * 368640)) {
            std::fprintf(stderr, "failed to allocate %dx staging buffer\n", s);
            return 1;
        }
        if (present_sdl_texture(640 * p.internal_scale, 576 * p.internal_scale) != 0) {
            std::fprintf(stderr, "SDL_CreateTexture failed: %s\n", SDL_GetError());
            return 1;
        }
    }
    std::printf("kestrelix: game window %dx%d (%s present)\n", width, height, gl ? "opengl" : "software");
    return -1;
}

namespace {
// The window whose frame has been dealt with; it is only compared, never used to reach the window.
SDL_Window* frame_fitted = nullptr;
}  // namespace

// Meant to be called repeatedly from window events; it does its work once per window, then returns
// at once.
void game_window_fit_frame() {
    SDL_Window* w = present_path.window;
    if (w == nullptr || w == frame_fitted) return;
    int top = 0, left = 0, bottom = 0, right = 0;
    const bool known = SDL_GetWindowBordersSize(w, &top, &left, &bottom, &right) == 0;
    // No frame yet (or a display without a window manager): the next event asks again.
    if (known && top == 0 && left == 0 && bottom == 0 && right == 0) return;
    // Also marked when the border size cannot be read at all, so a driver without that query is
    // not asked on every event.
    frame_fitted = w;
    if (known) present_window_keep_frame_on_screen(w, present_path.aspect_w, present_path.aspect_h);
}

// The renderer and GL go first because they are attached to the window. Clearing the pointer lets
// a second call skip the destroy.
void close_game_window() {
    present_sdl_release();
    gl_shutdown();
    if (present_path.window != nullptr) SDL_DestroyWindow(present_path.window);
    present_path.window = nullptr;
    // A new window may get the old one's address and would otherwise be taken as already fitted.
    frame_fitted = nullptr;
}
