// The launcher's interactive life: Dear ImGui set up on the platform
// window, pictures and fonts loaded, frames drawn until the player plays,
// closes or a rebuild asks for a relaunch, then everything torn down.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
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

// The mod operation worker: the mod catalog's check (and, for a catalog
// that asks for it, its preparation) of the chosen content before play,
// run on the calling thread when quick or on one worker thread beside the
// frame loop with progress and cancellation. The flags the worker thread
// writes are atomic; it stores `done` last.
struct VesperLauncherCModProvider;
struct ModOperationWorker {
    std::atomic<bool> running{false}, done{false}, succeeded{false}, cancel_requested{false};
    bool start_requested = false, play_after = false, can_cancel = false, close_when_done = false;
    std::string error_text;           // the preparation error text
    std::string fallback_error_text;  // the run's result message
    std::mutex mutex;  // guards the progress block
    float progress_fraction = -1.0f;
    char progress_text[1024] = {};
    // The run.
    std::thread thread;
    const VesperLauncherCModProvider* provider = nullptr;
    std::string path;
    // The last preparation: catalog, path, token and whether it failed.
    const VesperLauncherCModProvider* prepared_provider = nullptr;
    std::string prepared_path;
    uint64_t prepared_token = 0;
    bool prepared = false, preparation_failed = false;

    ModOperationWorker() = default;
    ModOperationWorker(const ModOperationWorker&) = delete;
    ModOperationWorker& operator=(const ModOperationWorker&) = delete;
    // Asks a cancellable check to stop and joins the thread.
    ~ModOperationWorker();
};
// Published while the frame loop runs, null otherwise.
extern ModOperationWorker* mod_operation_worker;

// PLAY (0 nothing, 1 ready, 2 busy, 3 failed with error_text set).
int mod_worker_play_check(ModOperationWorker* state, const VesperLauncherCModProvider* provider, bool resume_mode,
                            const char* path);
// The idle preparation while the player is on the main screen: 0 nothing
// to do, otherwise as above.
int mod_worker_prepare_idle(ModOperationWorker* state, const VesperLauncherCModProvider* provider, bool resume_mode,
                         const char* path);
// The frame loop's start of a requested run: the thread is created here;
// a thread that cannot be created ends the run as failed.
void mod_worker_launch(ModOperationWorker* state);
// The progress a cancellable check reports from the worker thread: 0 once
// cancel was asked.
int mod_worker_progress(void* state, const char* text, float fraction);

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
