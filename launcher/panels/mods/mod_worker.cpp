// The mod operation worker behind PLAY and the idle preparation: the
// catalog's content check runs on the UI thread when the catalog does not
// ask for background work, else on one worker thread with progress and
// cancellation; a catalog's preparation is asked for once per catalog and
// content path.
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>

#include "launcher/panels/mods/mod_access.h"
#include "launcher/shell/frame_loop.h"

namespace {

// The text comes from the catalog's own last_error when it has one; a missing catalog, a missing
// callback, or a null or empty text gives the general failure message, so callers never get null
// from here.
const char* catalog_error(const VesperLauncherCModProvider* p) {
    const char* e = p != nullptr && p->last_error != nullptr ? p->last_error(p->user) : nullptr;
    return e != nullptr && e[0] != 0 ? e : kModOperationFailed;
}

std::string message_of(const std::exception& e) {
    return e.what() != nullptr && e.what()[0] != 0 ? e.what() : kModOperationFailed;
}

// Only arms the operation: it resets the state and sets start_requested, and mod_worker_launch
// later creates the thread. False means nothing was armed, because there is no content check, one
// is already running or the path could not be copied.
bool mod_worker_start(ModOperationWorker* s, const VesperLauncherCModProvider* p, const char* path, bool launch_after) {
    if (p == nullptr || p->check_content == nullptr || s->running) return false;
    try {
        // Copying can throw, so it comes before running is set; a failure here leaves the worker
        // startable.
        s->path = path != nullptr ? path : "";
    } catch (const std::exception& e) {
        s->fallback_error_text = message_of(e);
        return false;
    }
    s->provider = p;
    s->cancel_requested = false;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        // The mutex is the one mod_worker_progress writes under; -1 stands for progress without a
        // known fraction.
        s->progress_fraction = -1.0f;
        s->progress_text[0] = 0;
    }
    s->fallback_error_text.clear();
    s->succeeded = false;
    s->done = false;
    s->can_cancel = p->check_content_progress != nullptr;
    s->play_after = launch_after;
    s->running = true;
    s->start_requested = true;
    return true;
}

void start_mod_worker(ModOperationWorker* s) {
    const VesperLauncherCModProvider* p = s->provider;
    try {
        // Runs on the worker thread. The variant with progress is preferred and gets s back as its
        // callback state; either one reports success as nonzero.
        const int r = p->check_content_progress != nullptr
                          ? p->check_content_progress(p->user, s->path.c_str(), mod_worker_progress, s)
                          : p->check_content(p->user, s->path.c_str());
        s->succeeded = r != 0;
        if (r == 0) s->fallback_error_text = catalog_error(p);
    } catch (const std::exception& e) {
        s->succeeded = false;
        s->fallback_error_text = message_of(e);
    } catch (...) {
        s->succeeded = false;
        s->fallback_error_text = "The mod operation raised an exception.";
    }
    // This store must stay last: a reader that sees done with acquire order then also sees the
    // result and error text written above.
    s->done.store(true, std::memory_order_release);
}

// The preparation start (unless the idle check already ran it and passes
// its token), then the preparation check.
int prepare(ModOperationWorker* s, const VesperLauncherCModProvider* p, const char* path, bool launch_after,
            const uint64_t* started_token = nullptr) {
    const char* content = path != nullptr ? path : "";
    auto failed = [&](const std::string& text) {
        s->error_text = text;
        s->preparation_failed = true;
        return 3;
    };
    try {
        s->prepared_token = started_token != nullptr ? *started_token : p->prepare_start(p->user, p, launch_after ? 1 : 0);
        // Recorded before the check runs, so a failed check is remembered for this catalog and
        // path too, and the idle preparation does not repeat it.
        s->prepared_provider = p;
        s->prepared_path = content;
        s->prepared = true;
        // 1 means ready, 0 means the content check still has to run on the worker, and other
        // values are failures. The function itself returns 1 ready, 2 worker armed, 3 failed.
        const int r = p->prepare_check(p->user, content, content, launch_after ? 1 : 0);
        if (r == 1) return 1;
        if (r == 0) return mod_worker_start(s, p, content, launch_after) ? 2 : 3;
        return failed(catalog_error(p));
    } catch (const std::exception& e) {
        return failed(message_of(e));
    } catch (...) {
        return failed("The mod preparation callback raised an exception.");
    }
}

}  // namespace

ModOperationWorker::~ModOperationWorker() {
    // Cancellation is read only by the progress callback, so it is requested only where the
    // catalog has one. The join then waits for the check to return; destroying a joinable
    // std::thread would end the process.
    if (provider != nullptr && provider->check_content_progress != nullptr) cancel_requested = true;
    if (thread.joinable()) thread.join();
}

int mod_worker_play_check(ModOperationWorker* s, const VesperLauncherCModProvider* p, bool resume_mode,
                            const char* path) {
    if (s == nullptr) return 1;
    if (s->running) return 2;
    // PLAY forgets an earlier failure, so the preparation is tried again instead of staying
    // blocked.
    s->preparation_failed = false;
    if (p == nullptr || p->check_content == nullptr) return 1;
    if (resume_mode || p->async_prepare == 0) {
        if (p->check_content(p->user, path != nullptr ? path : "") != 0) return 1;
        s->error_text = catalog_error(p);
        return 3;
    }
    if (p->prepare_start != nullptr && p->prepare_check != nullptr) return prepare(s, p, path, true);
    return mod_worker_start(s, p, path, true) ? 2 : 3;
}

int mod_worker_prepare_idle(ModOperationWorker* s, const VesperLauncherCModProvider* p, bool resume_mode,
                         const char* path) {
    if (s == nullptr || p == nullptr || resume_mode || s->running || p->async_prepare == 0 ||
        p->check_content == nullptr || p->prepare_start == nullptr || p->prepare_check == nullptr || path == nullptr ||
        path[0] == 0)
        return 0;
    const bool same = s->prepared && s->prepared_provider == p && s->prepared_path == path;
    // A failure sticks to its catalog and path; a different path, a different catalog or PLAY
    // allows another attempt.
    if (same && s->preparation_failed) return 0;
    // The same token for the same catalog and content: nothing changed since.
    uint64_t token = 0;
    try {
        // Asked again on each idle call that gets this far, since comparing tokens is how a change
        // in the catalog is noticed. The 0 says that no launch follows.
        token = p->prepare_start(p->user, p, 0);
    } catch (const std::exception& e) {
        s->error_text = message_of(e);
        s->preparation_failed = true;
        s->prepared_provider = p;
        s->prepared_path = path;
        s->prepared = true;
        return 3;
    } catch (...) {
        s->error_text = "The mod preparation callback raised an exception.";
        s->preparation_failed = true;
        s->prepared_provider = p;
        s->prepared_path = path;
        s->prepared = true;
        return 3;
    }
    if (same && token == s->prepared_token) return 0;
    // Handing the token over keeps prepare from calling prepare_start a second time.
    return prepare(s, p, path, false, &token);
}

void mod_worker_launch(ModOperationWorker* s) {
    if (s == nullptr || !s->start_requested) return;
    // Cleared first, so one armed operation creates at most one thread.
    s->start_requested = false;
    if (s->provider == nullptr) {
        // Nothing to run: done and succeeded at once.
        s->done = s->succeeded = true;
        return;
    }
    try {
        // The previous thread must have been joined by now, because assigning to a joinable
        // std::thread ends the process.
        s->thread = std::thread(start_mod_worker, s);
    } catch (const std::exception& e) {
        s->fallback_error_text = message_of(e);
        s->succeeded = false;
        // No thread exists to set done, so it is set here and the failure looks like any finished
        // operation.
        s->done = true;
    }
}

int mod_worker_progress(void* state, const char* text, float fraction) {
    auto* s = static_cast<ModOperationWorker*>(state);
    if (s == nullptr || s->cancel_requested) return 0;
    std::lock_guard<std::mutex> lock(s->mutex);
    // 0.5 is kept, while 1.5, a negative value or NaN becomes -1.
    s->progress_fraction = fraction >= 0.0f && fraction <= 1.0f ? fraction : -1.0f;
    std::snprintf(s->progress_text, sizeof s->progress_text, "%s", text != nullptr ? text : "");
    // Read again because a cancel may have arrived while the lock was awaited; 0 tells the catalog
    // to stop.
    return s->cancel_requested ? 0 : 1;
}
