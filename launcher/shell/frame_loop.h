// The launcher's interactive life: Dear ImGui set up on the platform
// window, pictures and fonts loaded, frames drawn until the player plays,
// closes or a rebuild asks for a relaunch, then everything torn down.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "launcher/shell/platform.h"

struct LauncherModel;
struct LauncherTheme;

// 1 play, 2 closed without playing, 3 relaunch after a rebuild, 0 the window
// closed while a job was still running.
int backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);
// The modal that covers the launcher while a launcher job runs: its title,
// its last progress line (cut to two lines), a progress bar and the job's
// status message.
void draw_setup_progress(const LauncherModel* model, const LauncherTheme* theme);

const char* launcher_ui_backend_name();
// A path under the executable's folder (absolute paths as given).
std::string launcher_asset_path(const char* relative);
// The version of Dear ImGui linked into the program ("1.86" from Debian),
// checked against the headers it was compiled with.
const char* launcher_ui_library_version();

// The pictures the frame loop loads for the panels.
struct LauncherTextures {
    LauncherTexture box_art, pad, pad_analog, pad_digital, brand, wordmark, cart[5], tpak_empty, verdict_ok,
        verdict_warn, verdict_bad, verdict_none, memcard;
};
extern LauncherTextures launcher_textures;

// The preparation of the chosen content before play (the mod catalog's
// prepare step), run on a worker beside the frame loop.
struct LaunchCommitState {
    bool running = false, start_requested = false, done = false, succeeded = false, play_after = false,
         cancel_requested = false, can_cancel = false, close_when_done = false;
    std::string error_text, fallback_error_text;
    std::mutex mutex;  // guards the progress block
    float progress_fraction = -1.0f;
    char progress_text[1024] = {};
};
// Published while the frame loop runs, null otherwise.
extern LaunchCommitState* launch_commit_state;

// The mod preparation: without a mod catalog in the program there is
// nothing to prepare and play goes on at once (1).
int mod_preparation_request(LaunchCommitState* state, const void* mod_provider, bool resume_mode, const char* path);
int mod_preparation_poll(LaunchCommitState* state, const void* mod_provider, bool resume_mode, const char* path);
void mod_preparation_start(LaunchCommitState* state);

// Frame statistics for the launcher's benchmark: while set, each frame's
// work (event routing to swap, without the wait for input) and the time of
// the first swap since start are recorded.
struct LauncherFrameTimes {
    std::chrono::steady_clock::time_point start;
    double first_swap_ms = 0;
    std::vector<double> work_ms;
};
extern LauncherFrameTimes* launcher_frame_times;

// The launcher background: a two-part vertical gradient split at 42 % of
// the height, a 90-pixel accent band at the top and, with the theme's
// scanlines, a stroke every 3 pixels.
void draw_launcher_backdrop(float x, float y, float w, float h);
