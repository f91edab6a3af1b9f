/*
 * Turns the video settings into an integer scale and opens the SDL window that presents at it.
 * open_game_window settles the scale first, since the window flags and backend setup depend on it,
 * then creates the window and tries OpenGL; without a context it builds an SDL renderer, staging
 * buffer and texture instead. Both routes leave their handles in present_path, where
 * close_game_window finds them, even after a failure return.
 */
#include "host/front_end_window.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>

#include "config/runtime_options.h"
#include "gpu/backend.h"
#include "host/host_state.h"
#include "render_gl/gl/gl_context.h"
#include "render_gl/present/present.h"

// Works in 64 bits because a line count times a factor of up to 4000 can exceed 32 bits. Codes
// that match no branch, native among them, keep scale 1.
int32_t internal_scale_for(const InternalScaleSettings& s, int32_t base_scale, int32_t display_lines,
                           int32_t primary_lines, bool opengl) {
    int32_t r = s.resolution;
    if (r == kResolutionAuto) r = kResolutionDisplay;
    if (r == kResolutionNotSet) return base_scale;
    const int64_t lines = s.reference_lines > 0 ? s.reference_lines : 240;
    const int64_t cap = opengl ? 32 : 4;
    int64_t factor = s.supersample;
    // Reaching the cut-off switches supersampling off; an unknown primary display, reported as 0
    // lines, stays below it.
    if (s.supersample_disable_at_lines > 0 && primary_lines >= s.supersample_disable_at_lines) factor = 1000;
    const bool supersampled = factor > 1000;
    factor = std::clamp<int64_t>(factor, 1000, 4000);
    // Rounds up so the picture reaches the target: 1080 lines over 240 give (1080 + 239) / 240 =
    // 5.
    auto steps = [&](int64_t target) { return target > lines ? (target + lines - 1) / lines : int64_t(1); };
    int64_t scale = 1;
    if (r <= resolution_multiple_code(1) && r >= resolution_multiple_code(32)) {
        // The code of a multiple N is -100 - N, so -103 gives 3.
        scale = -r - 100;
    } else if (r == kResolutionDisplay) {
        int64_t target = display_lines;
        // A factor of 1500 turns 1080 lines into 1620, which raises the scale from 5 to 7 at 240
        // reference lines.
        if (supersampled && target > 0) target = (target * factor + 999) / 1000;
        scale = steps(target);
    } else if (r > kResolutionNative) {
        int64_t target = r;
        if (supersampled) target = std::min<int64_t>((target * factor + 999) / 1000, 34560);
        scale = steps(target);
    }
    scale = std::clamp<int64_t>(scale, 1, cap);
    if (r == kResolutionDisplay && s.match_display_max_lines > 0) {
        const int64_t most = s.match_display_max_lines;
        // Applies the limit again after supersampling: a maximum of 1080 lines brings 7 back to 5,
        // and a maximum no higher than the reference lines forces 1.
        scale = most >= 2 && most > lines ? std::min(scale, std::clamp<int64_t>(steps(most), 1, cap)) : 1;
    }
    return static_cast<int32_t>(scale);
}

namespace {

// Pixel rows of the primary display, 0 when unknown.
int32_t primary_display_lines() {
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0 || mode.h <= 0) return 0;
    return mode.h;
}

}  // namespace

int open_game_window(const WindowRequest& r) {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, r.antialiasing ? "1" : "0");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if ((SDL_WasInit(SDL_INIT_VIDEO) & SDL_INIT_VIDEO) == 0 && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    // The scale the settings ask for, measured against the primary display
    // (its lines capped as the settings say) when they ask for the display's.
    const int32_t primary = primary_display_lines();
    int32_t display = primary;
    // The primary's uncapped line count is still passed on below, because the supersample cut-off
    // compares against it.
    if (r.scale_settings.match_display_max_lines > 0) display = std::min(display, r.scale_settings.match_display_max_lines);
    const int32_t internal_scale = internal_scale_for(r.scale_settings, r.internal_scale, display, primary, r.renderer == 1);
    PresentConfig& config = present_config();
    config.renderer = r.renderer;
    config.internal_scale = internal_scale;
    config.vsync_mode = r.vsync;
    config.settings_path = r.settings_path;

    uint32_t flags = SDL_WINDOW_RESIZABLE;
    if (r.renderer == 1) {
        // SDL consults its GL attributes while creating an OpenGL window, so they come before
        // SDL_CreateWindow.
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
    PresentPathState& p = present_path;
    p.window = window;
    p.aspect_w = r.aspect_w > 0 ? r.aspect_w : 4;
    p.aspect_h = r.aspect_h > 0 ? r.aspect_h : 3;
    p.vsync_mode = r.vsync;
    p.smooth_texture = r.smooth;
    if (!hidden_window && r.fullscreen != 0 && apply_fullscreen_refresh(window, r.fullscreen) != 0)
        std::fprintf(stderr, "Fullscreen setup failed: %s\n", SDL_GetError());

    bool gl = false;
    if (r.renderer == 1) {
        set_swap_interval(r.vsync == 0 || r.vsync == 2 ? 0 : r.vsync);
        gpu_backend_set_scale(internal_scale);
        gl = gl_create_context(window);
        // Backend 0 is the software renderer; the window stays open for the SDL path below.
        if (!gl) gpu_backend_select(0);
    }
    p.gl_present_active = gl;
    p.gl_ready = gl;
    present_settings_publish(nullptr);
    if (!gl) {
        // Software present: the picture at native size through an SDL renderer.
        p.internal_scale = gpu_backend_get_scale() > 0 ? gpu_backend_get_scale() : 1;
        p.renderer = present_sdl_renderer_create(window, r.vsync != 0 ? 3 : 1);
        if (p.renderer == nullptr) p.renderer = SDL_CreateRenderer(window, -1, 0);
        if (p.renderer == nullptr) {
            std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", SDL_GetError());
            return 1;
        }
        const int lines = 480 * p.internal_scale;
        // Multiplying before dividing keeps the ratio: 4 * 480 / 3 is 640, while 4 / 3 first would
        // give 480. The 4:3 defaults above also keep aspect_h from being zero here.
        p.logical_width = p.aspect_w * lines / p.aspect_h;
        SDL_RenderSetLogicalSize(p.renderer, p.logical_width, lines);
        const int s = p.internal_scale < 4 ? p.internal_scale : 4;
        // 368640 is 640 * 576, the base size of the texture below, so scale 2 asks for 4 * 368640
        // = 1474560.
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

// The presenters go before the window they draw into. Clearing the pointer lets a second call skip
// SDL_DestroyWindow.
void close_game_window() {
    present_sdl_release();
    gl_shutdown();
    if (present_path.window != nullptr) SDL_DestroyWindow(present_path.window);
    present_path.window = nullptr;
}
