// The launcher's window and what it needs from SDL and OpenGL besides
// drawing: the window sized to the desktop's work area with an OpenGL 3.3
// core context, the scale between window coordinates and the launcher's
// logical UI units, the window icon, pictures as textures and the list of
// connected gamepads.
#pragma once

#include <cstdint>
#include <string>

struct SDL_Window;

struct LauncherPlatform {
    SDL_Window* window;
    void* gl_context;
    int32_t logical_width, logical_height;  // what the UI lays out in and launcher-window.ini stores
    int32_t pixel_width, pixel_height;      // the drawable, for the viewport
    float display_scale;                    // fonts are rasterised at this density
    float ui_scale;                         // window coordinates per logical unit
    bool close_requested;
};

struct LauncherTexture {
    uint32_t id;  // 0: no picture
    int32_t width, height;
};

struct LauncherGamepadInfo {
    uint32_t id;  // launcher_gamepad_id of SDL's instance id
    char name[64];
    char guid[40];
    int32_t gyro_ok;
    float gyro_value;
};

// The work area a window is fitted into: x, y, w, h.
struct LauncherRect {
    int x, y, w, h;
};

bool platform_open(LauncherPlatform* platform, const char* title, int logical_width, int logical_height);
void platform_refresh_scale(LauncherPlatform* platform);
bool platform_swap(LauncherPlatform* platform);
void platform_close(LauncherPlatform* platform);
// main() initialised SDL itself: closing the launcher leaves SDL up.
void launcher_set_host_sdl(bool host_initialised);

// The size a w x h request opens at before the window exists, on a work
// area (null: none known).
void fit_requested_size(const LauncherRect* work, int* w, int* h);
// JQZ_FORCE_USABLE_BOUNDS as a work area: false when unset or not "WxH" with
// both positive.
bool forced_usable_bounds(LauncherRect* out);
// The scale JQZ_FORCE_SCALE forces: its value when above 1 and at most 4,
// else the given display scale.
float forced_display_scale(float display_scale);

void set_window_icon_from_image(LauncherPlatform* platform, const char* path);
// 8-bit RGBA pixels of an image file (PNG, JPEG, TGA, ...), or null; free
// with free_image_rgba.
unsigned char* load_image_rgba(const char* path, int* width, int* height);
void free_image_rgba(unsigned char* pixels);
// Colour keying: every pixel whose R, G and B lie within tolerance of the
// first pixel's gets alpha 0 (a tolerance of 0 or less: exact match).
void key_out_first_pixel(unsigned char* rgba, int width, int height, int tolerance);
LauncherTexture load_texture_file(const char* path);
LauncherTexture load_texture_keyed(const char* path, int tolerance);
void texture_release(LauncherTexture* texture);

// SDL2 numbers its joysticks from 0, and the launcher keeps 0 for "no
// gamepad": its gamepad ids are SDL's instance ids plus one.
inline uint32_t launcher_gamepad_id(int32_t sdl_instance_id) {
    return sdl_instance_id < 0 ? 0 : static_cast<uint32_t>(sdl_instance_id) + 1;
}

int refresh_gamepads(LauncherGamepadInfo* list, int capacity, bool want_gyro);
void close_launcher_gamepads();
bool gamepad_at_rest(uint32_t id);
uint32_t gamepad_buttons_down(uint32_t id);
