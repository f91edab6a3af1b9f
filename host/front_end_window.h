// The game window: opened after the machine is reset, when the run is not
// headless. With an OpenGL context the renderer presents through OpenGL;
// without one (software renderer asked for, or the context failed) the
// picture goes out through an SDL renderer and a streaming texture.
#pragma once

#include <cstdint>
#include <string>

// The [video] settings that decide the internal scale.
struct InternalScaleSettings {
    int32_t resolution = 0;  // resolution code of internal_resolution; 0 not set
    int32_t reference_lines = 240;
    int32_t match_display_max_lines = 0;
    int32_t supersample = 1000;  // thousandths
    int32_t supersample_disable_at_lines = 0;
};

// The internal scale those settings ask for: base_scale when no resolution
// is set; a multiple Nx gives N; native 1; a line count, or the display's
// lines (display_lines) for "display" and "auto", give the steps of
// reference lines needed to reach it, with the supersample factor applied
// when it is above 1 and the primary display (primary_lines) is below the
// cut-off. At most 32 for OpenGL, 4 for the software renderer.
int32_t internal_scale_for(const InternalScaleSettings& s, int32_t base_scale, int32_t display_lines,
                           int32_t primary_lines, bool opengl);

struct WindowRequest {
    std::string title;
    int32_t renderer = 1;      // 0 software, 1 OpenGL
    int32_t window_width = 0;  // 0 or less: automatic
    int32_t fullscreen = 0;
    int32_t aspect_w = 4;
    int32_t aspect_h = 3;
    int32_t vsync = 1;
    int32_t internal_scale = 1;  // when the settings set no resolution
    InternalScaleSettings scale_settings;
    bool smooth = true;        // linear scaling of the presented picture
    bool antialiasing = true;
    std::string settings_path;
};

// -1 to go on; otherwise the exit status (the window or its renderer could
// not be created).
int open_game_window(const WindowRequest& request);

// Releases the renderer, the texture and the window.
void close_game_window();
