/*
 * Opens the launcher's SDL window with an OpenGL 3.3 core context, sizes it to the display, loads
 * images as icons or textures, and polls game controllers. launcher_set_host_sdl belongs before
 * platform_open, because the failure paths and platform_close consult it before shutting SDL down.
 * Textures need the context that platform_open makes current. refresh_gamepads keeps the shared
 * slot table in step with the connected pads, and the button and rest queries look pads up there
 * by id. Pads and textures should be released before platform_close.
 */
#include "launcher/shell/platform.h"
#include "config/shared/file_kind.h"

#include <SDL.h>
#include <GL/gl.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/shell/entry.h"

namespace {

// While true, closing the window or failing to create it also quits SDL; a host that initialised
// SDL itself keeps it running.
bool launcher_owns_sdl = true;

// A null pad marks a free slot, and id means something only while pad is set.
struct GamepadSlot {
    uint32_t id;
    SDL_GameController* pad;
    bool gyro_enabled;
};
GamepadSlot slots[8];

// Has to stay at 32 or below, since gamepad_buttons_down gives each button one bit of a uint32_t.
constexpr int kPadButtons = 26;  // the most any SDL version names; SDL2 answers 0 past its own

void quit_if_owned() {
    if (launcher_owns_sdl) SDL_Quit();
}

// The work area of a display, or false.
bool display_work_area(int display, LauncherRect* out) {
    // The override wins over the real display, whichever display was asked for.
    if (forced_usable_bounds(out)) return true;
    SDL_Rect r;
    // SDL_GetWindowDisplayIndex reports failure as a negative number, which ends up here.
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &r) != 0) return false;
    *out = {r.x, r.y, r.w, r.h};
    return true;
}

void set_size_centred(LauncherPlatform* p, const LauncherRect& work, int w, int h, int left, int top, int right,
                      int bottom) {
    SDL_SetWindowSize(p->window, w, h);
    // Width left over beside the window and its borders. With a 1920 wide area at x 0, borders of
    // 8 and a width of 1280, room is 624 and x is 8 + 312 = 320. A window that is too wide starts
    // at the left edge instead.
    const int room = work.w - left - right - w;
    const int x = room >= -1 ? work.x + left + room / 2 : work.x + left;
    // The max keeps the title bar inside the work area when the window is taller than the space.
    const int y = std::max(work.y + top, work.y + top + (work.h - top - bottom - h) / 2);
    SDL_SetWindowPosition(p->window, x, y);
}

}  // namespace

void launcher_set_host_sdl(bool host_initialised) { launcher_owns_sdl = !host_initialised; }

bool forced_usable_bounds(LauncherRect* out) {
    const char* v = std::getenv("JQZ_FORCE_USABLE_BOUNDS");
    int w = 0, h = 0;
    // Expects text such as "1280x720"; unless both numbers are read and positive, the real bounds
    // are used.
    if (v == nullptr || *v == 0 || std::sscanf(v, "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) return false;
    *out = {0, 0, w, h};
    return true;
}

float forced_display_scale(float ds) {
    const char* v = std::getenv("JQZ_FORCE_SCALE");
    if (v == nullptr || *v == 0) return ds;
    char* end = nullptr;
    const float f = std::strtof(v, &end);
    if (end == v) return ds;
    // Accepts scales above 1 and up to 4; anything else, NaN included, keeps the detected scale.
    return f > 1.0f && f <= 4.0f ? f : ds;
}

// Shrinks a request that does not fit, leaving 64 units of the work area free in each direction. A
// 1920x1080 request on a 1024x768 area has 960x704 to use, so the scale is 0.5 and gives 960x540;
// the height is then raised to the minimum of 600, for 960x600. The minimums can therefore change
// the aspect ratio.
void fit_requested_size(const LauncherRect* work, int* w, int* h) {
    if (work == nullptr || *w <= 0 || *h <= 0 || work->w < 65 || work->h < 65) return;
    const int space_w = work->w - 64, space_h = work->h - 64;
    if (*w <= space_w && *h <= space_h) return;
    const double scale = std::min(static_cast<double>(space_w) / *w, static_cast<double>(space_h) / *h);
    if (!(scale > 0 && scale < 1)) return;
    int nw = static_cast<int>(std::floor(*w * scale));
    // 884 is 820 + 64, so the minimum applies only where it fits beside the margin; 664 is 600 +
    // 64 for the height.
    if (nw < 820 && work->w >= 884) nw = 820;
    nw = std::min(nw, space_w);
    int nh = static_cast<int>(std::floor(*h * scale));
    if (nh < 600 && work->h >= 664) nh = 600;
    nh = std::min(nh, space_h);
    if (nw > 0) *w = nw;
    if (nh > 0) *h = nh;
}

bool platform_open(LauncherPlatform* p, const char* title, int w, int h) {
    *p = LauncherPlatform{};
    launcher_boot_mark("kvq:platform_open:begin");
    SDL_SetMainReady();
    // Hints have to be set before the controller subsystem starts, or its drivers are chosen
    // without them.
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5", "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0) {
        std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
        return false;
    }
    SDL_version v;
    SDL_GetVersion(&v);
    std::fprintf(stderr, "[launcher] SDL runtime %d.%d.%d (%s)\n", v.major, v.minor, v.patch, SDL_GetRevision());
    // SDL reads these attributes when the window and context are created, so they must be set
    // before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    // Both variables must be present for a hidden window; one alone changes nothing.
    if (std::getenv("JQZ_SCRIPT") != nullptr && std::getenv("JQZ_TEST_HIDDEN") != nullptr) flags |= SDL_WINDOW_HIDDEN;
    int cw = w, ch = h;
    if (w > 0 && h > 0) {
        LauncherRect work;
        // A first fit against display 0, as no window exists yet to tell its display or scale.
        if (display_work_area(0, &work)) fit_requested_size(&work, &cw, &ch);
    }
    p->window = SDL_CreateWindow(title != nullptr ? title : "Launcher", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                 cw, ch, flags);
    if (p->window == nullptr) {
        std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
        // SDL is running from here on, so each later failure undoes what was already created, in
        // reverse order.
        quit_if_owned();
        return false;
    }
    p->gl_context = SDL_GL_CreateContext(p->window);
    if (p->gl_context == nullptr) {
        std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
        SDL_DestroyWindow(p->window);
        p->window = nullptr;
        quit_if_owned();
        return false;
    }
    SDL_GL_MakeCurrent(p->window, p->gl_context);
    SDL_GL_SetSwapInterval(1);
    // Fills in ui_scale, which the second fit below multiplies the requested size by.
    platform_refresh_scale(p);
    if (w > 0 && h > 0) {
        // Fit again now that the real scale is known.
        const int want_w = static_cast<int>(std::floor(w * p->ui_scale));
        const int want_h = static_cast<int>(std::floor(h * p->ui_scale));
        LauncherRect work;
        if (!display_work_area(SDL_GetWindowDisplayIndex(p->window), &work)) {
            if (p->ui_scale != 1.0f) {
                SDL_SetWindowSize(p->window, want_w, want_h);
                SDL_SetWindowPosition(p->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
                platform_refresh_scale(p);
            }
        } else {
            int top = 0, left = 0, bottom = 0, right = 0;
            SDL_GetWindowBordersSize(p->window, &top, &left, &bottom, &right);
            // Sixteen scaled units on each side: a ui_scale of 1.5 gives 2 * 24 = 48.
            const int margin = 2 * static_cast<int>(std::floor(16 * p->ui_scale));
            const int avail_w = work.w - margin - left - right;
            const int avail_h = work.h - margin - top - bottom;
            if (avail_w > 0 && avail_h > 0 && (want_w > avail_w || want_h > avail_h)) {
                // The clamped size is set before maximizing, so the window has a fitting size to
                // return to when it is restored.
                set_size_centred(p, work, std::min(want_w, avail_w), std::min(want_h, avail_h), left, top, right,
                                 bottom);
                SDL_MaximizeWindow(p->window);
            } else {
                set_size_centred(p, work, want_w, want_h, left, top, right, bottom);
            }
            platform_refresh_scale(p);
        }
    }
    launcher_boot_mark("kvq:platform_open:window+gl_ready");
    return true;
}

void platform_refresh_scale(LauncherPlatform* p) {
    if (p->window == nullptr) return;
    int wx = 0, wy = 0;
    SDL_GetWindowSize(p->window, &wx, &wy);
    SDL_GL_GetDrawableSize(p->window, &p->pixel_width, &p->pixel_height);
    // SDL2 reports no display scale of its own: a drawable larger than the
    // window is the high-density case.
    float ds = wx > 0 && p->pixel_width > wx ? static_cast<float>(p->pixel_width) / static_cast<float>(wx) : 1.0f;
    ds = forced_display_scale(ds);
    p->logical_width = wx;
    p->logical_height = wy;
    p->display_scale = ds;
    p->ui_scale = 1.0f;
    // With a drawable no larger than the window, a ds above 1 can only come from the forced scale.
    // A 1500x900 window forced to 1.5 gets a logical size of 1000x600 and a ui_scale of 1.5. On a
    // real high-density display the logical size stays the window size and ui_scale stays 1.
    if (ds > 1.0f && wx > 0 && p->pixel_width == wx) {
        p->logical_width = static_cast<int32_t>(std::floor(p->pixel_width / ds));
        p->logical_height = static_cast<int32_t>(std::floor(p->pixel_height / ds));
        if (p->logical_width > 0) p->ui_scale = static_cast<float>(wx) / static_cast<float>(p->logical_width);
    }
}

bool platform_swap(LauncherPlatform* p) {
    if (p == nullptr || p->window == nullptr) return false;
    SDL_GL_SwapWindow(p->window);
    return true;
}

// The context goes before its window, and both before SDL itself. Close the pads first, since
// their handles do not outlive SDL_Quit.
void platform_close(LauncherPlatform* p) {
    if (p == nullptr) return;
    if (p->gl_context != nullptr) SDL_GL_DeleteContext(p->gl_context);
    if (p->window != nullptr) SDL_DestroyWindow(p->window);
    p->gl_context = nullptr;
    p->window = nullptr;
    quit_if_owned();
}

unsigned char* load_image_rgba(const char* path, int* width, int* height) {
    int n = 0;
    // The 4 asks for RGBA whatever the file holds; n receives the file's own channel count. The
    // caller frees the result with free_image_rgba.
    unsigned char* pixels = stbi_load(path, width, height, &n, 4);
    if (pixels != nullptr && (*width <= 0 || *height <= 0)) {
        stbi_image_free(pixels);
        return nullptr;
    }
    return pixels;
}

void free_image_rgba(unsigned char* pixels) { stbi_image_free(pixels); }

void set_window_icon_from_image(LauncherPlatform* p, const char* path) {
    if (p == nullptr || p->window == nullptr || path == nullptr || *path == 0) return;
    int w = 0, h = 0;
    unsigned char* pixels = load_image_rgba(path, &w, &h);
    if (pixels == nullptr) return;
    // The surface borrows the pixels instead of copying them, so they are freed only after it.
    // ABGR8888 matches R, G, B, A byte order on little-endian machines.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, 4 * w, SDL_PIXELFORMAT_ABGR8888);
    if (s != nullptr) {
        SDL_SetWindowIcon(p->window, s);
        SDL_FreeSurface(s);
    }
    free_image_rgba(pixels);
}

// Makes pixels close to the top-left colour transparent, changing alpha only. The tolerance
// applies per channel: with a key of 255,0,255 and a tolerance of 8, 250,6,255 is cleared and
// 240,0,255 stays.
void key_out_first_pixel(unsigned char* rgba, int width, int height, int tolerance) {
    if (rgba == nullptr || width <= 0 || height <= 0) return;
    const int t = tolerance > 0 ? tolerance : 0;
    const int kr = rgba[0], kg = rgba[1], kb = rgba[2];
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < count; i++) {
        unsigned char* px = rgba + 4 * i;
        if (std::abs(px[0] - kr) <= t && std::abs(px[1] - kg) <= t && std::abs(px[2] - kb) <= t) px[3] = 0;
    }
}

namespace {
LauncherTexture load_texture(const char* path, bool keyed, int tolerance) {
    if (path == nullptr || *path == 0) return {};
    FILE* f = fopen_input_file(path);
    if (f == nullptr) return {};
    int w = 0, h = 0, n = 0;
    // Reads only the image header, so an oversized picture is refused before memory is spent on
    // decoding it.
    const int probed = stbi_info_from_file(f, &w, &h, &n);
    std::fclose(f);
    // 16777216 pixels is 4096 x 4096. The product is taken in 64 bits because two large int sizes
    // could overflow.
    if (probed == 0 || w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > 16777216) return {};
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    if (max_size > 0 && (w > max_size || h > max_size)) return {};
    unsigned char* pixels = load_image_rgba(path, &w, &h);
    if (pixels == nullptr) return {};
    if (keyed) key_out_first_pixel(pixels, w, h, tolerance);
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The default minifying filter expects mipmaps; without this line the texture would be
    // incomplete, as only level 0 is uploaded.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    // glTexImage2D has taken its own copy by now. The caller owns the returned texture; an id of 0
    // stands for failure.
    free_image_rgba(pixels);
    return {id, w, h};
}
}  // namespace

LauncherTexture load_texture_file(const char* path) { return load_texture(path, false, 0); }
LauncherTexture load_texture_keyed(const char* path, int tolerance) { return load_texture(path, true, tolerance); }

void texture_release(LauncherTexture* t) {
    if (t == nullptr || t->id == 0) return;
    GLuint id = t->id;
    glDeleteTextures(1, &id);
    // Clearing the id turns a second release into a no-op.
    t->id = 0;
}

namespace {
void slot_close(GamepadSlot& s) {
    if (s.pad != nullptr) {
        if (s.gyro_enabled) SDL_GameControllerSetSensorEnabled(s.pad, SDL_SENSOR_GYRO, SDL_FALSE);
        SDL_GameControllerClose(s.pad);
    }
    s = GamepadSlot{};
}
// Free slots hold id 0, so the pad test keeps them from matching a lookup for 0.
GamepadSlot* slot_for(uint32_t id) {
    for (GamepadSlot& s : slots)
        if (s.pad != nullptr && s.id == id) return &s;
    return nullptr;
}
}  // namespace

int refresh_gamepads(LauncherGamepadInfo* list, int capacity, bool want_gyro) {
    if (list == nullptr || capacity < 1) return 0;
    const int n = std::min(capacity, 8);
    // Cleared first so that the gyro fields read 0 for a pad without a reading.
    std::memset(list, 0, sizeof(LauncherGamepadInfo) * static_cast<size_t>(n));
    int count = 0;
    const int joysticks = SDL_NumJoysticks();
    for (int i = 0; i < joysticks && count < n; i++) {
        if (!SDL_IsGameController(i)) continue;
        LauncherGamepadInfo& e = list[count++];
        e.id = launcher_gamepad_id(SDL_JoystickGetDeviceInstanceID(i));
        const char* name = SDL_GameControllerNameForIndex(i);
        std::snprintf(e.name, sizeof e.name, "%s", name != nullptr ? name : "Gamepad");
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), e.guid, sizeof e.guid);
        GamepadSlot* s = slot_for(e.id);
        if (s == nullptr) {
            // Slots of unplugged pads are freed only at the end of this function, so with all
            // eight taken a new pad is listed now and opened on a later call.
            for (GamepadSlot& free_slot : slots)
                if (free_slot.pad == nullptr) {
                    s = &free_slot;
                    break;
                }
            if (s != nullptr) {
                s->pad = SDL_GameControllerOpen(i);
                if (s->pad != nullptr) {
                    s->id = e.id;
                    char* mapping = SDL_GameControllerMapping(s->pad);
                    std::fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n", e.id,
                                 e.name, e.guid[0] != 0 ? e.guid : "unknown", mapping != nullptr ? mapping : "");
                    // SDL allocates the mapping string for the caller; SDL_free accepts null.
                    SDL_free(mapping);
                } else {
                    // The slot's pad is still null, so it stays free and opening is tried again on
                    // the next call. The pad remains in the list.
                    s = nullptr;
                }
            }
        }
        if (s == nullptr) continue;
        if (want_gyro) {
            // The call that enables the sensor does not read it; gyro_ok can be set from the
            // following call on.
            if (!s->gyro_enabled && SDL_GameControllerHasSensor(s->pad, SDL_SENSOR_GYRO)) {
                if (SDL_GameControllerSetSensorEnabled(s->pad, SDL_SENSOR_GYRO, SDL_TRUE) == 0) s->gyro_enabled = true;
            } else if (s->gyro_enabled) {
                float g[3];
                if (SDL_GameControllerGetSensorData(s->pad, SDL_SENSOR_GYRO, g, 3) == 0) {
                    e.gyro_ok = 1;
                    e.gyro_value = g[2];
                }
            }
        } else if (s->gyro_enabled) {
            SDL_GameControllerSetSensorEnabled(s->pad, SDL_SENSOR_GYRO, SDL_FALSE);
            s->gyro_enabled = false;
        }
    }
    // Closes pads that are missing from the list just built. This includes connected ones beyond
    // the caller's capacity.
    for (GamepadSlot& s : slots) {
        if (s.pad == nullptr) continue;
        bool listed = false;
        for (int i = 0; i < count; i++) listed = listed || list[i].id == s.id;
        if (!listed) slot_close(s);
    }
    return count;
}

void close_launcher_gamepads() {
    for (GamepadSlot& s : slots) slot_close(s);
}

bool gamepad_at_rest(uint32_t id) {
    GamepadSlot* s = slot_for(id);
    // An unknown or unplugged pad counts as at rest, so waiting for a release cannot hang on it.
    if (s == nullptr) return true;
    if (gamepad_buttons_down(id) != 0) return false;
    for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; a++) {
        const int v = SDL_GameControllerGetAxis(s->pad, static_cast<SDL_GameControllerAxis>(a));
        // Allows about a quarter of the 32767 range for stick drift; triggers are axes too and
        // count as held beyond it.
        if (v < -7999 || v > 7999) return false;
    }
    return true;
}

// Bit b stands for SDL button b, so buttons 0 and 3 held give 9. The state is as recent as SDL's
// last event or controller update.
uint32_t gamepad_buttons_down(uint32_t id) {
    GamepadSlot* s = slot_for(id);
    if (s == nullptr) return 0;
    uint32_t mask = 0;
    for (int b = 0; b < kPadButtons && b < SDL_CONTROLLER_BUTTON_MAX; b++)
        if (SDL_GameControllerGetButton(s->pad, static_cast<SDL_GameControllerButton>(b))) mask |= 1u << b;
    return mask;
}
