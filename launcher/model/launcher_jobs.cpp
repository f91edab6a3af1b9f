/*
 * Runs one background job at a time and turns its outcome into model state. A start function
 * checks that the job is possible, start_job fills a single global record with copied texts and
 * the host's callback, and a detached thread writes progress and outcome back into that record.
 * poll_launcher_job copies them out under the mutex and updates the model, so the worker leaves
 * the model alone. job_running spans the time from start_job to the poll that collects the result,
 * or to a failed thread start. A successful disc preparation can chain into a rebuild, and the
 * setup functions choose which job comes next.
 */
#include "launcher/model/launcher_jobs.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "launcher/model/launcher_model.h"
#include "launcher/model/model_text.h"
#include "launcher/model/remembered_picks.h"

namespace {

// The worker holds this only while it publishes progress or its outcome, not while the host's
// callback runs, so a poll never waits for a long build.
std::mutex g_job_mutex;
// Its address goes to a detached thread, so the record needs static storage. A non-null model
// means that an outcome is still to be collected.
LauncherJob g_job;
// One-shot: the next attempt to create a thread reads and clears it. A queued import uses it up in
// start_queued_job, not when it is queued.
bool g_fail_next_start = false;

// The build pipeline's offers reach the model only on a build host; the
// BIOS preparation is main's own offer.
const LauncherHostConfig* pipeline(const LauncherModel* m) { return m->setup_host ? m->host : nullptr; }

// The result is one of the two pointers, not a copy, and lives no longer than the text it points
// to.
const char* text_or(const char* text, const char* fallback) { return has_text(text) ? text : fallback; }

// Either callback is enough, because the worker tries generate first and falls back to the tool.
bool disc_job_offered(const LauncherModel* m) {
    const LauncherHostConfig* h = pipeline(m);
    return h && (h->generate || h->tool_action);
}

bool toolchain_offered(const LauncherModel* m) {
    const LauncherHostConfig* h = pipeline(m);
    return h && h->toolchain_offered;
}

// This says nothing about the disc verdict; callers that care about it add disc_rejected.
bool content_readable(const LauncherModel* m) {
    return m->content_loaded && m->content_path[0] && m->content_verdict != kContentUnreadable;
}

// Verdicts other than 0 and 3 pass, which is looser than launcher_content_ready, where only 1
// counts. For a profile that is not disc based the answer is false whatever the verdict.
bool disc_rejected(const LauncherModel* m) {
    return m->profile && m->profile->disc_based && (m->disc_verdict == 0 || m->disc_verdict == 3);
}

// The catalog's progress callback answers whether to go on: an import is
// never cancelled from here.
int import_progress(void* job, const char* text, float fraction) {
    launcher_job_progress(job, text, fraction);
    return 1;
}

// The callback works without the lock: its inputs were filled before the thread existed, and its
// texts go to local buffers. A callback that fails without a message leaves the error empty, and
// the poll then shows its own text for that kind.
void* launcher_job_thread(void* arg) {
    auto* job = static_cast<LauncherJob*>(arg);
    char result[512] = "", error[256] = "";
    int ok = 0;
    // Indexed by LauncherJobKind, so the order must follow the enum values 0 to 6. A kind added at
    // the end needs an entry here and a wider range test below.
    static const char* const kMissing[] = {"No prepare callback.",      "No rebuild callback.",
                                           "No toolchain ensure callback.", "No PGO optimize callback.",
                                           "No FMV timing optimize callback.", "No BIOS prepare callback.",
                                           "No content import callback."};
    // An unlisted kind gets the empty text instead of an index outside the table.
    const char* missing = job->kind >= 0 && job->kind <= kJobContentImport ? kMissing[job->kind] : "";
    switch (job->kind) {
    case kJobDiscPrepare:
    case kJobRebuild:
    case kJobFmvOptimize:
    case kJobFmvTiming:
        // tool_action is set only for disc preparation, so the other three kinds without a job_fn
        // end with the missing text. The tool takes no progress callback, so the opening progress
        // text stays until it returns.
        if (job->job_fn)
            ok = job->job_fn(job->input_path, result, sizeof result, error, sizeof error, launcher_job_progress, job);
        else if (job->tool_action)
            ok = job->tool_action(job->input_path, result, sizeof result, error, sizeof error);
        else
            copy_text(error, sizeof error, missing);
        break;
    case kJobToolchain:
        // Only an install from zip carries an extra_path; the two download modes leave it empty
        // and the callback gets null as the archive.
        if (job->toolchain_ensure)
            ok = job->toolchain_ensure(job->mode, job->extra_path[0] ? job->extra_path : nullptr, error, sizeof error,
                                       launcher_job_progress, job);
        else
            copy_text(error, sizeof error, missing);
        // The callback has no result buffer, so a fixed word fills the text. The poll judges this
        // kind by the return value alone.
        if (ok) copy_text(result, sizeof result, "ok");
        break;
    case kJobBiosPrepare:
        if (job->bios_prepare)
            ok = job->bios_prepare(job->input_path, error, sizeof error, launcher_job_progress, job);
        else
            copy_text(error, sizeof error, missing);
        if (ok) copy_text(result, sizeof result, "ok");
        break;
    case kJobContentImport:
        // The record holds only a pointer to the catalog, so the provider must stay alive until
        // the import returns. The texts are the record's own copies.
        if (job->catalog && job->catalog->import_content)
            ok = job->catalog->import_content(job->catalog->user, job->package_id, job->feature_id, job->resource_id,
                                              job->import_path, job->input_path, import_progress, job, error,
                                              sizeof error);
        else
            copy_text(error, sizeof error, missing);
        break;
    default: break;
    }
    // Texts, result and done change under one lock, so a poll that sees done also sees the
    // complete outcome.
    std::lock_guard<std::mutex> lock(g_job_mutex);
    copy_text(job->result_text, sizeof job->result_text, result);
    copy_text(job->error_text, sizeof job->error_text, error);
    job->result = ok;
    // Once the lock drops, the poll may collect the outcome and let another job refill the record,
    // so the thread must not use job after this block.
    job->done = 1;
    return nullptr;
}

// The common start of every job: the record filled before the thread
// exists, then one detached thread.
void start_job(LauncherModel* m, int kind, const char* input, const char* title, const char* progress_text,
               int mode = 0, const char* extra = "", const LauncherJob* import = nullptr) {
    {
        std::lock_guard<std::mutex> lock(g_job_mutex);
        // Clearing the whole record also drops the last job's done flag, progress and callbacks; a
        // leftover done would make the next poll end this job at once.
        g_job = LauncherJob{};
        g_job.model = m;
        g_job.kind = kind;
        g_job.progress = -1;
        copy_text(g_job.input_path, sizeof g_job.input_path, input);
        g_job.mode = mode;
        copy_text(g_job.extra_path, sizeof g_job.extra_path, extra);
        const LauncherHostConfig* p = pipeline(m);
        // Without a build host these callbacks stay null, and a build job would end with one of
        // the "No ... callback." errors.
        if (p) {
            g_job.job_fn = kind == kJobDiscPrepare ? p->generate
                           : kind == kJobRebuild   ? p->rebuild
                           : kind == kJobFmvOptimize ? p->fmv_optimize
                           : kind == kJobFmvTiming   ? p->fmv_timing_apply
                                                     : nullptr;
            if (kind == kJobDiscPrepare) g_job.tool_action = p->tool_action;
            if (kind == kJobToolchain) g_job.toolchain_ensure = p->toolchain_ensure;
        }
        if (kind == kJobBiosPrepare && m->host) g_job.bios_prepare = m->host->bios_prepare;
        if (import != nullptr) {
            // The caller's record is a temporary on its stack, so its texts are copied here before
            // start_job returns.
            g_job.catalog = import->catalog;
            copy_text(g_job.package_id, sizeof g_job.package_id, import->package_id);
            copy_text(g_job.feature_id, sizeof g_job.feature_id, import->feature_id);
            copy_text(g_job.resource_id, sizeof g_job.resource_id, import->resource_id);
            copy_text(g_job.import_path, sizeof g_job.import_path, import->import_path);
            g_job.queued = 1;  // the frame loop starts its thread
        }
    }
    // Set before the thread is created, so even a job that ends at once is picked up by the next
    // poll.
    m->job_running = 1;
    m->job_elapsed = 0;
    m->job_progress = -1;
    m->status_message[0] = '\0';
    // A null title keeps the one on show, while an empty string clears it. start_build_job passes
    // null.
    if (title) copy_text(m->job_title, sizeof m->job_title, title);
    copy_text(m->job_progress_text, sizeof m->job_progress_text, progress_text);
    // A queued import leaves with job_running already set, so the request functions refuse other
    // jobs while it waits for its thread.
    if (import != nullptr) return;
    pthread_t thread;
    const bool fail = g_fail_next_start;
    g_fail_next_start = false;
    // A forced failure short-circuits the test, so no thread is created and both cases share the
    // clean-up. Without a thread no done will ever arrive, so the record and job_running are
    // released here instead of in the poll.
    if (fail || pthread_create(&thread, nullptr, launcher_job_thread, &g_job) != 0) {
        std::lock_guard<std::mutex> lock(g_job_mutex);
        g_job.model = nullptr;
        m->job_running = 0;
        copy_text(m->status_message, sizeof m->status_message, "Failed to start prepare thread.");
        m->job_progress_text[0] = '\0';
        return;
    }
    // Nobody joins the thread; its end is known only through done in the record.
    pthread_detach(thread);
}

void set_status(LauncherModel* m, const char* text) { copy_text(m->status_message, sizeof m->status_message, text); }
void set_progress_text(LauncherModel* m, const char* text) {
    copy_text(m->job_progress_text, sizeof m->job_progress_text, text);
}

// launcher_run_setup_action closes the wizard before it starts a job. This reopens it, past the
// toolchain step, if the request came from the wizard or the host requires a toolchain. The
// request flag is used up either way.
void wizard_return(LauncherModel* m) {
    const LauncherHostConfig* p = pipeline(m);
    if (m->setup_requested || (p && p->toolchain_required)) {
        m->setup_wizard_open = 1;
        m->toolchain_step_done = 1;
    }
    m->setup_requested = 0;
}

// Shared end of the three build kinds. Failure undoes the pending BIOS switch and may reopen the
// wizard; success settles the switch, saves the picks and keeps the result as the path to
// relaunch.
void build_finished(LauncherModel* m, int kind, bool ok, const char* result, const char* error) {
    const LauncherHostConfig* p = pipeline(m);
    static const char* const kDone[] = {"Build complete.", "FMV optimize complete.", "FMV timing applied."};
    static const char* const kRestart[] = {"Build complete — restarting…", "FMV optimize complete — restarting…",
                                           "FMV timing applied — restarting…"};
    static const char* const kFailed[] = {"Rebuild failed.", "FMV optimize failed.", "FMV timing apply failed."};
    // The job kinds are not consecutive, so they are mapped to table positions: kJobFmvOptimize is
    // 3 in the enum but 1 here. The three text tables and done[] below must keep this order.
    const int i = kind == kJobRebuild ? 0 : kind == kJobFmvOptimize ? 1 : 2;
    if (!ok) {
        bios_switch_revert(m);
        m->job_progress_text[0] = '\0';
        set_status(m, text_or(error, kFailed[i]));
        wizard_return(m);
        return;
    }
    copy_text(m->relaunch_exe_path, sizeof m->relaunch_exe_path, result);
    bios_switch_finalize(m);
    m->setup_requested = 0;
    save_launcher_picks(m);
    m->build_ready = 1;
    const char* done[] = {p ? p->rebuild_done_text : nullptr, p ? p->fmv_optimize_done_text : nullptr,
                          p ? p->fmv_timing_done_text : nullptr};
    set_progress_text(m, text_or(done[i], kDone[i]));
    m->status_message[0] = '\0';
    // The restart text replaces even a done text supplied by the host.
    if (p && p->relaunch_after_rebuild) {
        set_progress_text(m, kRestart[i]);
        m->exit_request = 3;
    }
}

}  // namespace

void launcher_job_fail_next_start_for_test() { g_fail_next_start = true; }

// Only the latest report counts: two reports between polls overwrite each other. Null or empty
// text keeps the earlier text, so 0.4 with "Compiling" followed by 0.5 with null shows as 0.5 with
// "Compiling".
void launcher_job_progress(void* user, const char* text, float fraction) {
    auto* job = static_cast<LauncherJob*>(user);
    if (!job) return;
    std::lock_guard<std::mutex> lock(g_job_mutex);
    job->progress = fraction;
    if (has_text(text)) copy_text(job->progress_text, sizeof job->progress_text, text);
    job->progress_updated = 1;
}

void start_disc_prepare(LauncherModel* m, const char* path) {
    if (!m || m->job_running || !has_text(path) || !disc_job_offered(m)) return;
    // Content already loaded is not identified again. This also covers launcher_run_setup_action,
    // which passes m->content_path itself.
    if (std::strcmp(m->content_path, path) != 0) content_load_and_identify(m, path);
    save_launcher_picks(m);
    // Not null here, since disc_job_offered has already required a build host.
    const LauncherHostConfig* p = pipeline(m);
    start_job(m, kJobDiscPrepare, path, "", text_or(p->generate_progress, "Preparing disc image…"));
}

// Does not test job_running, so callers must make sure that no job is active: request_rebuild
// checks it, and the poll has cleared it before it chains here.
void start_build_job(LauncherModel* m) {
    if (!m) return;
    const LauncherHostConfig* p = pipeline(m);
    start_job(m, kJobRebuild, m->content_path, nullptr, text_or(p ? p->rebuild_progress : nullptr, "Building game…"));
}

void request_rebuild(LauncherModel* m) {
    if (!m || m->job_running || !pipeline(m) || !pipeline(m)->rebuild) return;
    if (!m->content_path[0]) {
        set_status(m, "Select a ROM before rebuilding.");
        return;
    }
    // start_build_job leaves the title alone, so the title of an earlier job would otherwise stay
    // above this one.
    m->job_title[0] = '\0';
    start_build_job(m);
}

void start_fmv_optimize(LauncherModel* m) {
    if (!m || m->job_running || !pipeline(m) || !pipeline(m)->fmv_optimize) return;
    // Cleared before the path test, so the question closes whether the job starts or only a status
    // message appears.
    m->fmv_optimize_confirm_open = 0;
    if (!m->content_path[0]) {
        set_status(m, "Select a disc image before optimizing FMV.");
        return;
    }
    start_job(m, kJobFmvOptimize, m->content_path, "Optimize FMV Playback",
              text_or(pipeline(m)->fmv_optimize_progress, "Optimizing FMV (instrument → train → rebuild)…"));
}

void start_fmv_timing_apply(LauncherModel* m) {
    if (!m || m->job_running || !pipeline(m) || !pipeline(m)->fmv_timing_apply) return;
    m->fmv_timing_confirm_open = 0;
    if (!m->content_path[0]) {
        set_status(m, "Select a disc image before applying FMV timing.");
        return;
    }
    start_job(m, kJobFmvTiming, m->content_path, "Apply FMV Timing Opt",
              text_or(pipeline(m)->fmv_timing_progress, "Regenerating sources and rebuilding…"));
}

// Reads m->host directly, so it also works where there is no build pipeline. A missing callback or
// an empty BIOS path gives a silent return, and launcher_run_setup_action tests both before it
// relies on a job.
void start_bios_prepare(LauncherModel* m) {
    if (!m || m->job_running || !m->host || !m->host->bios_prepare || !m->settings.bios_path[0]) return;
    start_job(m, kJobBiosPrepare, m->settings.bios_path, bios_prepare_title_text(m),
              text_or(m->host->bios_prepare_progress, "Compiling your BIOS for this build…"));
}

void start_content_import(LauncherModel* m, const char* package_id, const char* feature_id, const char* resource_id,
                          const char* import_path) {
    if (!m || m->job_running || !m->mod_provider || !m->mod_provider->import_content) return;
    // A patched image takes precedence over the original content as the source of the import.
    const char* source = m->patched_rom_path[0] ? m->patched_rom_path : m->content_path;
    if (!source[0]) {
        copy_text(m->status_text, sizeof m->status_text, "Select your game image before importing content.");
        return;
    }
    // Each limit leaves room for the closing zero: 95 characters in a 96-byte field, 1023 in 1024,
    // 511 in 512. Longer texts are refused, since a shortened path or id would name something
    // else. Null is refused too.
    auto fits = [](const char* text, size_t longest) { return text && std::strlen(text) <= longest; };
    if (!fits(package_id, 95) || !fits(feature_id, 95) || !fits(resource_id, 95) || !fits(import_path, 1023) ||
        !import_path[0] || !fits(source, 511)) {
        copy_text(m->status_text, sizeof m->status_text, "The selected resource path is too long or invalid.");
        return;
    }
    // Only a carrier for the arguments; start_job copies it into the global record, so it may go
    // out of scope afterwards.
    LauncherJob import{};
    import.catalog = m->mod_provider;
    copy_text(import.package_id, sizeof import.package_id, package_id);
    copy_text(import.feature_id, sizeof import.feature_id, feature_id);
    copy_text(import.resource_id, sizeof import.resource_id, resource_id);
    copy_text(import.import_path, sizeof import.import_path, import_path);
    start_job(m, kJobContentImport, source, "Importing game content", "Checking your files and preparing content...",
              0, "", &import);
}

// Does nothing for jobs that start_job has already given a thread, because their queued flag is 0.
void start_queued_job(LauncherModel* m) {
    if (!m || !m->job_running) return;
    {
        std::lock_guard<std::mutex> lock(g_job_mutex);
        if (g_job.model != m || !g_job.queued) return;
        // Cleared under the lock before the thread starts, so the next frame does not start a
        // second thread on the same record.
        g_job.queued = 0;
    }
    pthread_t thread;
    const bool fail = g_fail_next_start;
    g_fail_next_start = false;
    if (fail || pthread_create(&thread, nullptr, launcher_job_thread, &g_job) != 0) {
        std::lock_guard<std::mutex> lock(g_job_mutex);
        g_job.model = nullptr;
        m->job_running = 0;
        // Written to both status fields, because the import's own messages go to status_text while
        // the other jobs use status_message.
        copy_text(m->status_message, sizeof m->status_message, "Failed to start prepare thread.");
        copy_text(m->status_text, sizeof m->status_text, "Failed to start prepare thread.");
        m->job_progress_text[0] = '\0';
        return;
    }
    pthread_detach(thread);
}

void start_toolchain_job(LauncherModel* m) {
    if (!m || m->job_running) return;
    // A host that offers no toolchain counts the step as complete, so the setup flow is not held
    // up.
    if (!toolchain_offered(m)) {
        m->toolchain_installed = 1;
        m->toolchain_step_done = 1;
        return;
    }
    const LauncherHostConfig* p = pipeline(m);
    // Settles between keeping, updating and installing. With an update on offer, an installed
    // toolchain is updated unless the user keeps it; with no update on offer, an installed one is
    // simply used. If neither flag ends up set, a fresh install follows.
    bool updating = false, use_existing = false;
    if (m->toolchain_update_available) {
        if (m->toolchain_installed && m->toolchain_keep)
            use_existing = true;
        else if (m->toolchain_installed)
            updating = true;
        else
            updating = !m->toolchain_keep;
    } else if (m->toolchain_installed) {
        use_existing = true;
    }
    // Asks the host once more, as a toolchain may have appeared since the model was set up. An
    // update skips this, because finding the old toolchain would cancel it.
    if (!use_existing && !m->toolchain_installed && p->toolchain_probe && p->toolchain_probe() && !updating)
        use_existing = true;
    if (use_existing) {
        m->toolchain_installed = 1;
        m->toolchain_step_done = 1;
        m->status_message[0] = '\0';
        set_progress_text(m, "Using existing portable toolchain.");
        return;
    }
    if (!p->toolchain_ensure) {
        set_status(m, "Toolchain install is not available in this build.");
        return;
    }
    const bool current_ok = m->toolchain_installed && (!m->toolchain_update_available || m->toolchain_keep);
    // With downloading off the zip is the only source, so the job needs its path.
    if (!current_ok && !m->toolchain_download && !m->toolchain_zip[0]) {
        set_status(m, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
        return;
    }
    // Downloading off gives 0 even for an update, which then comes from the zip. With downloading
    // on, an update gives 2 and a first install gives 1.
    const int mode = !m->toolchain_download ? 0 : updating ? 2 : 1;
    start_job(m, kJobToolchain, "", updating ? "Updating build tools…" : "Installing build tools…",
              mode == 0   ? "Installing toolchain from zip…"
              : mode == 2 ? "Downloading toolchain update…"
                          : "Downloading portable cmake/clang…",
              mode, mode == 0 ? m->toolchain_zip : "");
}

void poll_launcher_job(LauncherModel* m) {
    if (!m || !m->job_running) return;
    // Counts calls, not real time: it grows by 0.02 a call and returns to 0 after about fifty.
    m->job_elapsed += 0.02f;
    if (m->job_elapsed > 1.0f) m->job_elapsed = 0;
    int kind, result;
    char result_text[512], error_text[256];
    {
        std::lock_guard<std::mutex> lock(g_job_mutex);
        if (g_job.model != m) return;
        // Progress is taken before the done test, so a last report made just before the end still
        // reaches the model. A negative fraction leaves the last known value in place.
        if (g_job.progress_updated) {
            if (g_job.progress >= 0) m->job_progress = g_job.progress;
            if (g_job.progress_text[0]) set_progress_text(m, g_job.progress_text);
            g_job.progress_updated = 0;
        }
        if (!g_job.done) return;
        kind = g_job.kind;
        result = g_job.result;
        // The outcome moves to locals so that the lock can be dropped before it is handled. The
        // disc case may start a build, which takes the same mutex and clears the record.
        copy_text(result_text, sizeof result_text, g_job.result_text);
        copy_text(error_text, sizeof error_text, g_job.error_text);
        g_job.model = nullptr;
    }
    // Must come before the switch: a chained build sets job_running again, and clearing it
    // afterwards would mark that build as idle.
    m->job_running = 0;
    m->job_progress = -1;
    const LauncherHostConfig* p = pipeline(m);
    // Toolchain, BIOS and import jobs succeed on the return value alone. The other kinds must also
    // deliver a path, so a return of 1 with an empty result counts as a failure.
    const bool ok =
        result != 0 && (kind == kJobToolchain || kind == kJobBiosPrepare || kind == kJobContentImport || result_text[0]);
    switch (kind) {
    case kJobContentImport:
        m->job_title[0] = '\0';
        m->job_progress_text[0] = '\0';
        copy_text(m->status_text, sizeof m->status_text,
                  ok ? "Content imported. Changes apply on PLAY."
                     : text_or(error_text, "Content import failed; previous selection retained."));
        break;
    case kJobToolchain:
        m->job_title[0] = '\0';
        if (ok) {
            m->toolchain_installed = 1;
            // If this stayed set, the next start_toolchain_job would choose another update.
            m->toolchain_update_available = 0;
            m->toolchain_keep = 0;
            m->toolchain_step_done = 1;
            m->status_message[0] = '\0';
            set_progress_text(m, "Build tools ready — continue with BIOS and disc.");
        } else {
            m->job_progress_text[0] = '\0';
            set_status(m, text_or(error_text, "Toolchain install failed."));
        }
        break;
    case kJobBiosPrepare:
        m->job_title[0] = '\0';
        if (ok) {
            bios_switch_finalize(m);
            save_launcher_picks(m);
            companion_check(m);
            m->status_message[0] = '\0';
            set_progress_text(m, text_or(m->host ? m->host->bios_prepare_done_text : nullptr, "BIOS ready."));
        } else {
            bios_switch_revert(m);
            m->job_progress_text[0] = '\0';
            set_status(m, text_or(error_text, "BIOS prepare failed."));
        }
        // Runs after success and failure alike, so the user can go on with the disc or pick
        // another BIOS.
        wizard_return(m);
        break;
    case kJobRebuild:
    case kJobFmvOptimize:
    case kJobFmvTiming: build_finished(m, kind, ok, result_text, error_text); break;
    case kJobDiscPrepare:
        if (!ok) {
            bios_switch_revert(m);
            m->job_progress_text[0] = '\0';
            set_status(m, text_or(error_text, "Disc prepare failed."));
            wizard_return(m);
            break;
        }
        // The prepared disc may have another path than the input. It must become the content
        // before the build starts, since start_build_job takes content_path as its input.
        content_load_and_identify(m, result_text);
        m->status_message[0] = '\0';
        // When a build follows, setup_requested and the BIOS switch stay pending; build_finished
        // settles both, so a failed build can still revert the BIOS and return to the wizard.
        if (p && p->rebuild_offered && p->rebuild) {
            set_progress_text(m, text_or(p->generate_done_text, "Sources ready — starting build…"));
            start_build_job(m);
        } else {
            // Without a build step the prepared disc is the end product, so the switch is settled
            // here.
            bios_switch_finalize(m);
            m->setup_requested = 0;
            m->build_ready = 1;
            set_progress_text(m, text_or(p ? p->generate_done_text : nullptr, "Disc ready."));
        }
        break;
    default: break;
    }
}

// Only opens the question; start_fmv_optimize repeats these tests, as things may have changed by
// the time the user answers.
void fmv_optimize_confirm(LauncherModel* m) {
    if (m && !m->job_running && pipeline(m) && pipeline(m)->fmv_optimize) m->fmv_optimize_confirm_open = 1;
}
void fmv_optimize_cancel(LauncherModel* m) {
    if (m) m->fmv_optimize_confirm_open = 0;
}
void fmv_timing_confirm(LauncherModel* m) {
    if (m && !m->job_running && pipeline(m) && pipeline(m)->fmv_timing_apply) m->fmv_timing_confirm_open = 1;
}
void fmv_timing_cancel(LauncherModel* m) {
    if (m) m->fmv_timing_confirm_open = 0;
}

// Null has two meanings: there is nothing to generate, or nothing stands in the way.
// launcher_generate_ready repeats the first tests to tell them apart.
const char* launcher_generate_blocker(const LauncherModel* m) {
    if (!m || !m->setup_host || !m->bios_required || !m->settings.bios_path[0] || !bios_needs_prepare(m))
        return nullptr;
    if (m->job_running) return "Wait for the current job to finish";
    // With this callback the job needs only the BIOS file, so the disc tests below do not apply.
    if (m->host->bios_prepare) return nullptr;
    if (!disc_job_offered(m)) return "Generate is unavailable (project/SDK not found)";
    if (!content_readable(m)) return "Select a disc image first";
    if (launcher_disc_count(m) >= 2 && launcher_discs_present(m) < launcher_disc_count(m))
        return "Locate every disc of the set first";
    if (disc_rejected(m)) return "Disc image not accepted";
    return nullptr;
}

bool launcher_generate_ready(const LauncherModel* m) {
    return m && m->setup_host && m->bios_required && m->settings.bios_path[0] && bios_needs_prepare(m) &&
           !launcher_generate_blocker(m);
}

void launcher_generate(LauncherModel* m) {
    if (!launcher_generate_ready(m)) return;
    // launcher_run_setup_action closes the wizard, so the flag records that it was open and where
    // to return.
    if (m->setup_wizard_open) m->setup_requested = 1;
    launcher_run_setup_action(m);
}

// Starts the first step that applies: BIOS preparation, then the toolchain check, then disc
// preparation. If none can start, the wizard opens so that the user can choose content.
void launcher_run_setup_action(LauncherModel* m) {
    if (!m || m->job_running) return;
    if (!m->setup_host) {
        bios_switch_revert(m);
        return;
    }
    const LauncherHostConfig* p = pipeline(m);
    m->setup_wizard_open = 0;
    m->bios_switch_prompt_open = 0;
    m->bios_not_ready_open = 0;
    if (m->host->bios_prepare && m->settings.bios_path[0]) {
        start_bios_prepare(m);
        return;
    }
    if (p->toolchain_offered) {
        // Probed again, since the toolchain may have been installed after the model was set up.
        if (p->toolchain_probe && p->toolchain_probe()) m->toolchain_installed = 1;
        if (!m->toolchain_installed) {
            // With no toolchain nothing can be built. The wizard reopens at the toolchain step if
            // setup asked for this or the host requires it; otherwise the pending BIOS choice is
            // undone.
            if (m->setup_requested || p->toolchain_required) {
                m->setup_wizard_open = 1;
                m->toolchain_step_done = 0;
            } else {
                bios_switch_revert(m);
            }
            m->setup_requested = 0;
            return;
        }
    }
    if (m->content_loaded && m->content_path[0] && disc_job_offered(m)) {
        save_launcher_picks(m);
        start_disc_prepare(m, m->content_path);
        return;
    }
    bios_switch_revert(m);
    m->setup_wizard_open = 1;
    m->toolchain_step_done = 1;
    m->setup_requested = 0;
}

bool setup_can_continue(const LauncherModel* m) {
    if (!m || m->job_running || !m->content_loaded || !m->content_path[0]) return false;
    if (m->bios_required && !m->bios_usable) return false;
    if (launcher_disc_count(m) >= 2 && launcher_discs_present(m) < launcher_disc_count(m)) return false;
    const LauncherHostConfig* p = pipeline(m);
    // Where the toolchain is required, having a disc is not enough: the wizard stays until a job
    // has set build_ready.
    if (p && p->toolchain_required && !m->build_ready) return false;
    return !disc_rejected(m);
}

void setup_continue(LauncherModel* m) {
    if (!setup_can_continue(m)) return;
    save_launcher_picks(m);
    m->setup_wizard_open = 0;
    m->job_progress_text[0] = '\0';
    m->status_message[0] = '\0';
}

bool setup_ready_build(const LauncherModel* m) {
    const LauncherHostConfig* p = m ? pipeline(m) : nullptr;
    return p && !p->toolchain_required && (p->generate || p->tool_action);
}

bool toolchain_step_can_continue(const LauncherModel* m) {
    if (!m || !toolchain_offered(m)) return true;
    if (m->job_running) return false;
    // An installed toolchain with no open update question is enough, and so is a source to install
    // from, since start_toolchain_job does the rest.
    return (m->toolchain_installed && (!m->toolchain_update_available || m->toolchain_keep)) ||
           m->toolchain_download || m->toolchain_zip[0];
}

void toolchain_keep_current(LauncherModel* m) {
    if (!m || !toolchain_offered(m) || !m->toolchain_installed || !m->toolchain_update_available) return;
    // start_toolchain_job then uses the installed toolchain even though an update is on offer.
    m->toolchain_keep = 1;
    m->toolchain_step_done = 1;
    m->status_message[0] = '\0';
    set_progress_text(m, "Keeping current toolchain — continue with BIOS and disc.");
}

void bios_not_ready_show(LauncherModel* m) {
    if (m) m->bios_not_ready_open = 1;
}
void bios_not_ready_use_openbios(LauncherModel* m) {
    if (!m) return;
    m->bios_not_ready_open = 0;
    verify_bios(m, "");
}
void bios_not_ready_build(LauncherModel* m) {
    if (!m) return;
    m->bios_not_ready_open = 0;
    if (!m->job_running) launcher_run_setup_action(m);
}
void bios_not_ready_cancel(LauncherModel* m) {
    if (m) m->bios_not_ready_open = 0;
}

bool launcher_content_ready(const LauncherModel* m) {
    if (!m || m->regional_switch || m->job_running) return false;
    // Profiles without discs pass even with no content loaded; launcher_can_play makes the
    // stricter check.
    if (!(m->profile && m->profile->disc_based)) return true;
    return m->content_loaded && m->content_path[0] && m->disc_verdict == 1;
}

bool launcher_can_play(const LauncherModel* m) {
    if (!m || !content_readable(m) || m->job_running) return false;
    // An enabled patch without a file would have nothing to apply, so play waits until one is
    // chosen or the option is turned off.
    if (m->host && m->host->rom_patch_available && m->settings.rom_patch_enabled && !m->settings.rom_patch_path[0])
        return false;
    if (m->profile && m->profile->disc_based) {
        if (disc_rejected(m)) return false;
    } else if (content_requirement_known(m) && m->content_verdict != kContentVerified) {
        // Where the expected content is known it must be verified; where it is not, readable
        // content is enough.
        return false;
    }
    return !m->bios_required || m->bios_usable;
}
