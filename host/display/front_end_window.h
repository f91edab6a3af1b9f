// The game window: opened after the machine is reset, when the run is not
// headless. With an OpenGL context the renderer presents through OpenGL;
// without one (software renderer asked for, or the context failed) the
// picture goes out through an SDL renderer and a streaming texture.
#pragma once

#include <cstdint>
#include <string>

struct WindowRequest {
    std::string title;
    int32_t renderer = 1;      // 0 software, 1 OpenGL
    int32_t window_width = 0;  // 0 or less: automatic
    int32_t fullscreen = 0;
    int32_t aspect_w = 4;
    int32_t aspect_h = 3;
    int32_t vsync = 1;         // the player's: the presentation settings report it
    bool mod_vsync_off = false;  // a mod of the session swaps without vsync
    int32_t internal_scale = 1;
    bool render_thread = false;  // the OpenGL renderer on its own thread
    bool present_thread = false;  // with it, the swaps on a thread of their own
    bool smooth = true;        // linear scaling of the presented picture
    bool antialiasing = true;
    // Temporal blending of presents and its rate (0: the display's refresh).
    bool frame_interpolation = false;
    int32_t frame_interpolation_fps = 0;
    std::string settings_path;
};

// SDL's video, on the display the environment names. SDL takes the first
// of its drivers that comes up, and a display that refuses the connection
// for a moment (an X server resetting after its last client left) lets it
// fall through to a driver without windows ("offscreen", "dummy"): the game
// window would be one nobody sees, whose contexts cannot share it between
// threads. Unless SDL_VIDEODRIVER names a driver, such a fall-through is
// taken down and the display's own driver asked for by name; false, with
// the display's refusal on stderr, when that fails too. True at once when
// the video is up already.
bool video_init_on_display();

// Whether the OpenGL of this display is drawn by the CPU (Mesa's llvmpipe,
// softpipe or swrast: Xvfb, or no GPU driver), with the driver's renderer
// name; asked of a hidden probe window. False when no context can be made.
bool opengl_drawn_by_cpu(std::string* renderer_name);

// -1 to go on; otherwise the exit status (the window or its renderer could
// not be created).
int open_game_window(const WindowRequest& request);

// Releases the renderer, the texture and the window.
void close_game_window();

// The window manager's frame (the title bar and borders) is known once the
// window is on screen, not when it is made: called on the window's events,
// the first that finds the frame fits the window and its frame to the
// screen, once per window.
void game_window_fit_frame();
