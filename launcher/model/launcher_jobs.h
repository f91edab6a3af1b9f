// The launcher's background jobs: one process-wide job record guarded by
// one mutex, one detached thread per job running the host's callback, the
// progress hand-over, and the per-frame poll that turns a finished job into
// model state. Plus the first-run setup flow that chains jobs and the
// readiness tests of the Play and Host buttons.
#pragma once

#include "modhost/catalog/catalog_api.h"

#include <cstddef>
#include <cstdint>

#include "launcher/model/host_config.h"

struct LauncherModel;

enum LauncherJobKind : int32_t {
    kJobDiscPrepare = 0,  // generate (or the disc-convert tool)
    kJobRebuild = 1,
    kJobToolchain = 2,
    kJobFmvOptimize = 3,
    kJobFmvTiming = 4,
    kJobBiosPrepare = 5,
    kJobContentImport = 6,
};

struct LauncherJob {
    LauncherModel* model;  // owner of the outstanding job; null when none
    char input_path[512];
    char result_text[512];
    char error_text[256];
    char progress_text[256];
    char extra_path[512];  // toolchain zip (kind 2)
    float progress;        // -1 = unknown
    int32_t kind;
    int32_t mode;  // kind 2: 0 install from zip, 1 download, 2 download an update
    int32_t result;
    int32_t done;
    int32_t progress_updated;
    // The host's callback for this kind, taken when the job starts: the job
    // thread never reads the model.
    LauncherJobFn job_fn;
    int (*tool_action)(const char* disc, char* result, size_t result_size, char* error, size_t error_size);
    int (*toolchain_ensure)(int mode, const char* archive, char* error, size_t error_size, ProgressFn progress,
                            void* user);
    int (*bios_prepare)(const char* bios, char* error, size_t error_size, ProgressFn progress, void* user);
    // Kind 6: the catalog's import and what it imports (the source content
    // is input_path); queued until the frame loop starts its thread.
    const VesperLauncherCModProvider* catalog;
    char package_id[96], feature_id[96], resource_id[96];
    char import_path[1024];
    int32_t queued;
};

// The progress callback every job callback gets (user = the job record);
// any thread.
void launcher_job_progress(void* job, const char* text, float fraction);

void start_disc_prepare(LauncherModel* m, const char* path);
void start_build_job(LauncherModel* m);
void request_rebuild(LauncherModel* m);
void start_toolchain_job(LauncherModel* m);
void start_fmv_optimize(LauncherModel* m);
void start_fmv_timing_apply(LauncherModel* m);
void start_bios_prepare(LauncherModel* m);
// Queues a content import for a mod resource (the frame loop starts it).
void start_content_import(LauncherModel* m, const char* package_id, const char* feature_id, const char* resource_id,
                          const char* import_path);
// Starts a queued job's thread; once per launcher frame.
void start_queued_job(LauncherModel* m);
// Once per launcher frame.
void poll_launcher_job(LauncherModel* m);

void fmv_optimize_confirm(LauncherModel* m);
void fmv_optimize_cancel(LauncherModel* m);
void fmv_timing_confirm(LauncherModel* m);
void fmv_timing_cancel(LauncherModel* m);

// The setup flow.
const char* launcher_generate_blocker(const LauncherModel* m);
bool launcher_generate_ready(const LauncherModel* m);
void launcher_generate(LauncherModel* m);
void launcher_run_setup_action(LauncherModel* m);
bool setup_can_continue(const LauncherModel* m);
void setup_continue(LauncherModel* m);
bool setup_ready_build(const LauncherModel* m);
bool toolchain_step_can_continue(const LauncherModel* m);
void toolchain_keep_current(LauncherModel* m);
void bios_not_ready_show(LauncherModel* m);
void bios_not_ready_use_openbios(LauncherModel* m);
void bios_not_ready_build(LauncherModel* m);
void bios_not_ready_cancel(LauncherModel* m);

// Readiness.
bool launcher_content_ready(const LauncherModel* m);
bool launcher_can_play(const LauncherModel* m);

// Test seam: makes the next thread start fail.
void launcher_job_fail_next_start_for_test();
