/*
 * Carries out the player's display choices: it sizes the window, switches it between windowed,
 * desktop and exclusive fullscreen, and takes changed settings into the running configuration and
 * the settings file. The first present_settings_publish call freezes a launch snapshot that later
 * requests are compared with, so it has to run while the configuration still holds the launch
 * values. present_settings_apply takes the state before the request, applies what can change live,
 * saves what the player changed and returns a mask for the rest. The resolution and supersample
 * pair is shared under presentation_mutex.
 */
#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "config/settings/settings.h"
#include "render_gl/gl/context/gl_context.h"
#include "render_gl/neighbours.h"
#include "render_gl/present/present.h"

namespace {

struct WindowedState {
    int x = 0, y = 0, w = 0, h = 0;
    bool maximized = false, bordered = true, resizable = true, cursor_visible = true;
};

// 0 is windowed, 1 fullscreen at the desktop's mode, 2 exclusive fullscreen. It changes only once
// a switch has fully succeeded.
int32_t current_fullscreen = 0;
// The window's look and place from before it left windowed mode, used to put it back.
WindowedState saved_windowed;

std::mutex presentation_mutex;
// The values of the first publish. The restart bits compare against them, so going back to a
// launch value clears its bit.
PresentSettings launch_snapshot{};
bool snapshot_taken = false;
int32_t published_resolution = 0;
int32_t published_supersample = 1000;
std::atomic<uint8_t> live_capable{0};

// Closest display mode, as SDL reports it, to a wanted size and refresh.
bool closest_mode(int display, int w, int h, int refresh, SDL_DisplayMode* out) {
    SDL_DisplayMode want{};
    want.w = w;
    want.h = h;
    want.refresh_rate = refresh;
    return SDL_GetClosestDisplayMode(display, &want, out) != nullptr;
}

}  // namespace

// SDL reads these attributes when the OpenGL window and its context are created, so they must be
// set before that.
void present_gl_attributes() {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

// Takes the wanted width from *width, where 0 or less means choose one, and writes back a size in
// the aspect aw:ah. The minimum of 640 is applied before the fit to the display, so a small
// display can still give less.
void present_window_size_for(int usable_w, int usable_h, int* width, int* height, int aw, int ah) {
    if (aw <= 0 || ah <= 0) {
        aw = 4;
        ah = 3;
    }
    int w = *width;
    if (usable_w > 0) {
        if (w > 0) {
            if (w < 640) w = 640;
        } else if (usable_h > 0) {
            // About two thirds of the usable height, in whole multiples of 240 lines.
            int k = usable_h / 360;
            if (k < 2) k = 2;
            w = aw * k * 240 / ah;
            if (w < 640) w = 640;
        } else {
            w = aw * 480 / ah;
            if (w < 640) w = 640;
        }
        if (usable_h > 0) {
            // Width is limited first, then height through the aspect. Asking for 1920 at 4:3 on a
            // usable 1280x700 gives 1280, whose height of 960 is too tall, so the result is
            // 933x699.
            if (w > usable_w) w = usable_w;
            if (w * ah / aw > usable_h) w = usable_h * aw / ah;
        }
    } else if (w > 0) {
        if (w < 640) w = 640;
    } else {
        w = aw * 480 / ah;
        if (w < 640) w = 640;
    }
    *width = w;
    *height = w * ah / aw;
}

void present_window_size(int* width, int* height, int aw, int ah) {
    SDL_Rect usable{};
    // On failure the bounds are zeroed, which means "unknown" to the calculation: a wanted width
    // is then only held to the minimum.
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = SDL_Rect{};
    present_window_size_for(usable.w, usable.h, width, height, aw, ah);
}

int32_t present_fullscreen_mode() { return current_fullscreen; }

// Returns 0 when the mode is in force, including when it already was, and -1 on failure. The
// target display and mode are looked up before the window's fullscreen state is touched.
int32_t apply_fullscreen_refresh(SDL_Window* window, int32_t mode) {
    if (window == nullptr || mode < 0 || mode >= 3) return -1;
    if (mode == current_fullscreen) return 0;
    // Saved only when leaving windowed mode. A switch between the two fullscreen modes would
    // otherwise overwrite the windowed place with the fullscreen one.
    if (current_fullscreen == 0) {
        const uint32_t flags = SDL_GetWindowFlags(window);
        saved_windowed.bordered = (flags & SDL_WINDOW_BORDERLESS) == 0;
        saved_windowed.maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
        saved_windowed.resizable = (flags & SDL_WINDOW_RESIZABLE) != 0;
        // A maximized window is restored first, so the position and size read below are its normal
        // ones; the flag brings the maximized state back later.
        if (saved_windowed.maximized) {
            SDL_RestoreWindow(window);
            SDL_PumpEvents();
        }
        SDL_GetWindowPosition(window, &saved_windowed.x, &saved_windowed.y);
        SDL_GetWindowSize(window, &saved_windowed.w, &saved_windowed.h);
        saved_windowed.cursor_visible = SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
    }
    const int display = SDL_GetWindowDisplayIndex(window);
    SDL_DisplayMode exclusive{};
    if (mode == 1) {
        SDL_Rect bounds;
        if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0) return -1;
    } else if (mode == 2) {
        SDL_DisplayMode desktop{};
        if (display < 0 || SDL_GetDesktopDisplayMode(display, &desktop) != 0) return -1;
        if (!closest_mode(display, desktop.w, desktop.h, desktop.refresh_rate, &exclusive)) return -1;
        if (const char* hz = std::getenv("PSX_EXCLUSIVE_REFRESH_HZ")) {
            const double r = std::atof(hz);
            SDL_DisplayMode m{};
            // The requested rate is used only if the mode found keeps the desktop's size and lies
            // within 0.2 % of it. Asking for 59.94 looks up 60, which is 0.06 away with 0.12
            // allowed, and is taken; otherwise the desktop's rate stays.
            if (r >= 30 && r <= 1000 && closest_mode(display, desktop.w, desktop.h, static_cast<int>(std::lround(r)), &m) &&
                m.w == desktop.w && m.h == desktop.h && std::fabs(m.refresh_rate - r) <= 0.002 * r)
                exclusive = m;
        }
    }
    // Each switch goes through windowed state, including one from desktop to exclusive fullscreen,
    // so that the display mode and the window's properties are set before fullscreen is entered
    // again.
    if (SDL_SetWindowFullscreen(window, 0) != 0) return -1;
    if (SDL_SetWindowDisplayMode(window, mode == 2 ? &exclusive : nullptr) != 0) return -1;
    SDL_RestoreWindow(window);
    SDL_PumpEvents();
    if (mode == 1) {
        if (SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) return -1;
    } else {
        SDL_SetWindowBordered(window, saved_windowed.bordered ? SDL_TRUE : SDL_FALSE);
        SDL_SetWindowResizable(window, saved_windowed.resizable ? SDL_TRUE : SDL_FALSE);
        if (saved_windowed.w > 0 && saved_windowed.h > 0) SDL_SetWindowSize(window, saved_windowed.w, saved_windowed.h);
        SDL_SetWindowPosition(window, saved_windowed.x, saved_windowed.y);
        if (mode == 2) {
            if (SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) != 0) return -1;
        } else if (saved_windowed.maximized) {
            SDL_MaximizeWindow(window);
        }
    }
    current_fullscreen = mode;
    // The cursor is hidden in both fullscreen modes, and comes back in windowed mode only if it
    // was visible before.
    SDL_ShowCursor(mode == 0 && saved_windowed.cursor_visible ? SDL_ENABLE : SDL_DISABLE);
    return 0;
}

PresentConfig& present_config() {
    static PresentConfig config;
    return config;
}

void present_settings_publish(PresentSettings* out) {
    const PresentConfig& c = present_config();
    PresentSettings s{};
    s.fullscreen = current_fullscreen;
    s.frame_generation = c.frame_generation;
    s.renderer = c.renderer;
    // -2 stands for a resolution that follows the display; the configured number is kept aside in
    // the configuration.
    s.internal_resolution = c.display_sized ? -2 : c.internal_resolution;
    // Once the snapshot exists the scale is reported as it was at launch, whatever the
    // configuration says since.
    s.internal_scale = snapshot_taken ? launch_snapshot.internal_scale : c.internal_scale;
    s.render_thread = c.render_thread ? 1 : 0;
    s.present_thread = c.present_thread ? 1 : 0;
    s.supersample = c.supersample;
    s.vsync = c.vsync_mode;
    // The OpenGL renderer rebuilds its surfaces at another scale while the
    // game runs; the software renderer keeps the scale it started with.
    live_capable.store(present_path.gl_present_active && gl_live_scale_capable() != 0 ? 1 : 0);
    // Only the first call sets the published pair; from then on
    // present_settings_publish_resolution updates it.
    if (!snapshot_taken) {
        launch_snapshot = s;
        snapshot_taken = true;
        std::lock_guard<std::mutex> lock(presentation_mutex);
        published_resolution = s.internal_resolution;
        published_supersample = s.supersample;
    }
    if (out) *out = s;
}

bool present_live_capable() { return live_capable.load() != 0; }

void present_settings_publish_resolution(int32_t resolution, int32_t supersample) {
    PresentConfig& c = present_config();
    c.display_sized = resolution == -2;
    if (resolution != -2) c.internal_resolution = resolution;
    // A supersample outside 1000..4000 is ignored, and the value already in force is published
    // with the new resolution.
    if (supersample >= 1000 && supersample <= 4000) c.supersample = supersample;
    std::lock_guard<std::mutex> lock(presentation_mutex);
    published_resolution = resolution;
    published_supersample = c.supersample;
}

// One lock covers both reads, so the pair comes from the same publish. Either pointer may be null.
void present_published_resolution(int32_t* resolution, int32_t* supersample) {
    std::lock_guard<std::mutex> lock(presentation_mutex);
    if (resolution) *resolution = published_resolution;
    if (supersample) *supersample = published_supersample;
}

// Returns a bit mask: 1 for the renderer, 2 for scale, resolution or supersample, 4 for the thread
// choices, and 8 for changes asked for during netplay other than fullscreen and vsync. 0 means
// nothing is left over.
uint32_t present_settings_apply(const PresentSettings& want) {
    PresentSettings now{};
    present_settings_publish(&now);
    PresentConfig& c = present_config();
    const bool netplay = present_path.netplay_session;
    if (want.fullscreen != now.fullscreen && apply_fullscreen_refresh(present_path.window, want.fullscreen) == 0) {
        if (gl_context_exists()) set_swap_interval(c.vsync_mode);
    }
    if (want.vsync != now.vsync && want.vsync >= -1 && want.vsync <= 2) {
        c.vsync_mode = want.vsync;
        // Both copies must move together: present_config feeds the published settings,
        // present_path the cadence decisions.
        present_path.vsync_mode = want.vsync;
        if (gl_context_exists()) {
            set_swap_interval(want.vsync == 0 || want.vsync == 2 ? 0 : want.vsync);
        } else if (present_path.renderer != nullptr) {
            SDL_RenderSetVSync(present_path.renderer, want.vsync == 0 ? 0 : 1);
        }
    }
    if (!netplay && (want.internal_resolution != now.internal_resolution || want.supersample != now.supersample)) {
        // A new resolution (0 keeps the one in force) or supersample: the
        // renderer moves to the new scale live where it can; otherwise the
        // scale stays and the restart mask below says so.
        int32_t resolution;
        {
            // The lock is released before the scale change is started: the mutex is not recursive,
            // and present_settings_publish_resolution takes it as well.
            std::lock_guard<std::mutex> lock(presentation_mutex);
            resolution = published_resolution;
        }
        if (want.internal_resolution != resolution && want.internal_resolution != 0)
            resolution = want.internal_resolution;
        apply_internal_scale_change(resolution, resolution == -2, want.supersample);
    }
    if (!c.settings_path.empty()) {
        // Only what the player changed (since the run's values, or the
        // menu's last request) is written: a value the run is using for
        // itself (the software renderer standing in for an OpenGL drawn by
        // the CPU) stays as the player set it in the file.
        static PresentSettings last_request{};
        static bool requested_before = false;
        // Suppose the run uses renderer 1 and the player picks 0, then 1 again. Measured against
        // the run, the second request would look unchanged and leave 0 in the file; measured
        // against the last request, 1 is written.
        const PresentSettings base = requested_before ? last_request : now;
        last_request = want;
        requested_before = true;
        update_user_settings(c.settings_path, [&](UserSettings& u) {
            if (want.fullscreen != base.fullscreen) {
                u.has_fullscreen = true;
                u.fullscreen = want.fullscreen;
            }
            if (want.frame_generation != base.frame_generation) {
                u.has_frame_generation = true;
                u.frame_generation = want.frame_generation != 0;
            }
            // A vsync outside -1..2 was not applied and is not kept either.
            if (want.vsync != base.vsync && want.vsync >= -1 && want.vsync <= 2) {
                u.has_vsync = true;
                u.vsync = want.vsync;
            }
            if (want.renderer != base.renderer) {
                u.has_renderer = true;
                u.renderer = want.renderer;
            }
            if (want.render_thread != base.render_thread) {
                u.has_render_thread = true;
                u.render_thread = want.render_thread != 0;
            }
            if (want.present_thread != base.present_thread) {
                u.has_present_thread = true;
                u.present_thread = want.present_thread != 0;
            }
        });
    }
    PresentSettings after{};
    present_settings_publish(&after);
    int32_t resolution, supersample;
    {
        std::lock_guard<std::mutex> lock(presentation_mutex);
        resolution = published_resolution;
        supersample = published_supersample;
    }
    uint32_t mask = 0;
    if (want.renderer != launch_snapshot.renderer) mask |= 1;
    // Resolution and supersample are compared with the pair published now, not with the launch, so
    // a change that has been published does not raise the bit.
    if (want.internal_scale != launch_snapshot.internal_scale || want.internal_resolution != resolution ||
        want.supersample != supersample)
        mask |= 2;
    if (want.render_thread != launch_snapshot.render_thread || want.present_thread != launch_snapshot.present_thread)
        mask |= 4;
    // Compared with the state before this request, so the bit reports what this call asked for
    // rather than differences from the launch.
    const bool others = want.frame_generation != now.frame_generation || want.renderer != now.renderer ||
                        want.internal_resolution != now.internal_resolution || want.supersample != now.supersample ||
                        want.internal_scale != now.internal_scale || want.render_thread != now.render_thread ||
                        want.present_thread != now.present_thread;
    if (netplay && others) mask |= 8;
    return mask;
}
