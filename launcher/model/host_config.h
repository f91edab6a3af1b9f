// What the host offers the launcher for one run: `main()` zeroes the record,
// adds its own entries and lets the build host configuration add the build
// pipeline's jobs, their texts and the disc set; the launcher only reads it.
// Plain data with raw pointers and function pointers, passed by pointer
// within the process; everything it points to stays valid until the
// launcher returns. A null text or callback means "not offered"; booleans
// are 32-bit, 0 false.
//
// This holds the setup and build-job part of the record (and the disc
// set); the launcher's identity, settings-row and device fields join it
// with the screens that read them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/model/codegen_process.h"

// One disc of a multi-disc game: number (1-based; 0 = use the position), a
// label or none, and the image path.
struct LauncherDiscEntry {
    int32_t number;
    const char* label;
    const char* path;
};

// A background job of the build pipeline: (disc path, result text, its size,
// error text, its size, progress, user data) -> 1 done, 0 failed with one
// line in the error text.
using LauncherJobFn = int (*)(const char* disc, char* result, size_t result_size, char* error, size_t error_size,
                              ProgressFn progress, void* user);

struct LauncherHostConfig {
    // Disc set: at most 8 entries are used.
    const LauncherDiscEntry* discs;
    int32_t disc_count;
    // Told the disc set chosen in the launcher (paths in disc order, count,
    // the BIOS choice: "" for none).
    int (*disc_set_changed)(void* context, const char* const* discs, int count, const char* bios);

    // Setup and build jobs.
    int32_t setup_required;  // the first-run setup must run before Play
    const char* tool_label;  // setup action button
    const char* tool_help;   // and its tooltip
    // Stores the chosen disc and BIOS (either may be null: not given).
    int (*persist_picks)(void* context, const char* disc, const char* bios);
    void* persist_picks_context;
    int32_t generate_offered;
    const char* generate_title;
    const char* generate_progress;
    const char* generate_done_text;
    LauncherJobFn generate;
    LauncherJobFn rebuild;
    int32_t rebuild_offered;
    int32_t relaunch_after_rebuild;
    const char* rebuild_progress;
    const char* rebuild_done_text;
    LauncherJobFn fmv_optimize;
    const char* fmv_optimize_progress;
    const char* fmv_optimize_done_text;
    int32_t toolchain_required;
    int32_t toolchain_offered;
    int (*toolchain_probe)();
    int (*toolchain_ensure)(int mode, const char* archive, char* error, size_t error_size, ProgressFn progress,
                            void* user);
    int32_t setup_host;  // the program is a build host
    int (*toolchain_update_query)(char* text, size_t text_size, char* second, size_t second_size);
    const char* (*toolchain_status)();
};

// The record of this process's launcher run: `main()` fills it before the
// launcher opens.
LauncherHostConfig& launcher_host_config();
