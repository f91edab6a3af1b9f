// Automatic capture and the capture store's writer threads: once per host
// frame the tick samples how much code the interpreter has been running and,
// under pressure, takes a snapshot of RAM and its evidence that a writer
// thread writes while the guest goes on; a written snapshot asks the compile
// provider for a run. Code about to be overwritten by a bulk load is written
// by the preserve writer.
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/cpu/interp/interpreter.h"
#include "core/mem/bus.h"
#include "core/neighbours.h"
#include "core/run/dispatch/dispatch_miss.h"
#include "modules/overlay/capture/capture_store.h"
#include "modules/overlay/overlay_internal.h"

// Decides when interpreted guest code is worth saving, and runs the threads that save it. The tick
// is a state machine over write_state, pending and provider_pending: it joins a finished writer,
// retries a failed write, then starts the compile provider, and samples the interpreter counters
// only when none of these is outstanding. One snapshot at a time is in flight there, owned by
// pending until its write succeeds. The preserve writer has its own queue and mutex, and takes
// over an unsaved snapshot at shutdown, so the flush has to queue it before asking that thread to
// stop.
bool cdrom_is_loading();

namespace {

// ---- the preserve writer -------------------------------------------------------------
struct PreserveWriter {
    std::mutex mutex;
    std::condition_variable cond;
    std::thread thread;
    bool running = false;
    bool stop = false;
    std::deque<CaptureSnapshot*> fifo;
    // A program that never ran the shutdown steps still ends the thread.
    ~PreserveWriter() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
            cond.notify_all();
        }
        if (thread.joinable()) thread.join();
    }
} preserve;

// On Linux the nice value belongs to a thread, and id 0 means the caller, so this slows the writer
// thread that calls it and not the emulation.
void low_priority() { setpriority(PRIO_PROCESS, 0, 10); }

void preserve_main() {
    pthread_setname_np(pthread_self(), "overlay-preserv");
    low_priority();
    std::unique_lock<std::mutex> lock(preserve.mutex);
    for (;;) {
        preserve.cond.wait(lock, [] { return !preserve.fifo.empty() || preserve.stop; });
        if (preserve.fifo.empty()) {
            if (preserve.stop) break;
            continue;
        }
        CaptureSnapshot* s = preserve.fifo.front();
        preserve.fifo.pop_front();
        // The lock is dropped for the disk write so that capture_preserve_push does not wait on
        // it; the snapshot has left the queue and belongs to this thread alone.
        lock.unlock();
        const uint64_t r = capture_snapshot_write(s, "preserve-outgoing");
        lock.lock();
        if (r != 0) {
            delete s;
            continue;
        }
        ++s->writer_attempts;
        // Before stop, a failed snapshot is retried without limit, from the back of the queue;
        // once stop is set, it is dropped when its attempts pass 4. Attempts 1 to 3 wait 100, 200
        // and 300 ms, later ones a full second.
        if (!preserve.stop || s->writer_attempts <= 4) {
            preserve.fifo.push_back(s);
            const uint32_t ms = s->writer_attempts < 4 ? s->writer_attempts * 100 : 1000;
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            lock.lock();
        } else {
            std::fprintf(stderr,
                         "kestrelix: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n");
            delete s;
        }
    }
    preserve.running = false;
}

// ---- automatic capture ------------------------------------------------------------------
std::atomic<int> write_state{0};  // 0 idle, 1 writer running, 2 writer finished
CaptureSnapshot* pending = nullptr;
struct JoinedThread : std::thread {
    using std::thread::operator=;
    // The join is needed because destroying a joinable std::thread calls std::terminate.
    ~JoinedThread() {
        if (joinable()) join();
    }
} writer;
int gate = 0;
bool enabled = false;
bool provider_pending = false;
uint64_t provider_hash = 0, provider_retry_frame = 0;
uint32_t provider_attempts = 0;
uint64_t last_provided = 0;
// Minus one matches no candidate count, so the first provider run cannot be judged futile.
int64_t count_at_last_start = -1;
uint32_t backoff = 1;
uint64_t futile = 0, triggers = 0;
uint64_t sample_frame = 0, sample_ms = 0;
bool sampled = false;
uint64_t next_frame = 0, next_ms = 0;
uint64_t prev_dispatch = 0, prev_insns = 0, last_dispatch_delta = 0, last_insns_delta = 0;
const auto t0 = std::chrono::steady_clock::now();

uint64_t now_ms() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}

void writer_main(CaptureSnapshot* s) {
    pthread_setname_np(pthread_self(), "overlay-capture");
    low_priority();
    // The result is stored before write_state turns 2, so a tick that reads 2 also sees the
    // result.
    s->result = capture_snapshot_write(s, "autocap");
    write_state.store(2);
}

bool start_writer(CaptureSnapshot* s) {
    // Set before the thread exists: a quick writer could otherwise store 2 and have it overwritten
    // with 1, and the tick would wait for ever.
    write_state.store(1);
    try {
        // Assigning over a thread that is still joinable would terminate the process, so callers
        // come here with the last writer joined.
        writer = std::thread(writer_main, s);
    } catch (...) {
        write_state.store(0);
        return false;
    }
    return true;
}

void kick_provider(uint64_t frame) {
    const CompileProvider* p = get_compile_provider();
    if (!provider_pending || frame < provider_retry_frame || (p->is_busy && p->is_busy())) return;
    const int64_t count = static_cast<int64_t>(native.cands.size());
    // The same store contents and the same candidate count as at the last start mean another run
    // would likely bring nothing new. The multiplier doubles first, up to 64, so the first futile
    // case waits until 600 frames or 10 seconds have passed, whichever comes first.
    if (provider_hash == last_provided && count == count_at_last_start) {
        ++futile;
        if (backoff <= 63) backoff *= 2;
        next_frame = frame + uint64_t(backoff) * 300;
        next_ms = now_ms() + uint64_t(backoff) * 5000;
        provider_pending = false;
        return;
    }
    if (p->start && p->start()) {
        backoff = 1;
        last_provided = provider_hash;
        ++triggers;
        count_at_last_start = count;
        provider_pending = false;
    } else {
        ++provider_attempts;
        provider_retry_frame = frame + std::min<uint64_t>(6ull * provider_attempts, 60);
    }
}

}  // namespace

uint64_t capture_snapshot_write(CaptureSnapshot* s, const char* reason) {
    return capture_snapshot_persist(s->selection, s->dispatch.data(), s->segments.data(), s->executed.data(),
                                    s->ram.data(), static_cast<uint32_t>(s->ram.size()), reason, s->sequence);
}

bool capture_preserve_writer_start() {
    std::lock_guard<std::mutex> lock(preserve.mutex);
    if (preserve.running) return true;
    // preserve_main clears running as its last step under this mutex, so the join cannot block on
    // the lock held here. The new thread in turn waits for the mutex, so running is true before it
    // does any work.
    if (preserve.thread.joinable()) preserve.thread.join();
    preserve.stop = false;
    try {
        preserve.thread = std::thread(preserve_main);
    } catch (...) {
        return false;
    }
    preserve.running = true;
    return true;
}

// On true the preserve thread owns the snapshot and deletes it once written or given up.
bool capture_preserve_push(CaptureSnapshot* snap) {
    std::lock_guard<std::mutex> lock(preserve.mutex);
    if (!preserve.running) return false;
    try {
        preserve.fifo.push_back(snap);
    } catch (...) {
        return false;
    }
    preserve.cond.notify_one();
    return true;
}

void autocapture_set_enabled(bool on) { enabled = on; }

void autocapture_tick() {
    const uint64_t frame = host_frame_counter();
    if (write_state.load() == 2) {
        gate = 1;
        if (writer.joinable()) writer.join();
        write_state.store(0);
        if (pending && pending->result != 0) {
            provider_hash = pending->result;
            provider_retry_frame = frame;
            provider_attempts = 0;
            provider_pending = true;
            delete pending;
            pending = nullptr;
            kick_provider(frame);
        } else if (pending) {
            ++pending->attempts;
            pending->retry_frame = frame + std::min<uint64_t>(6ull * pending->attempts, 60);
        }
        return;
    }
    if (pending) {
        gate = 2;
        if (write_state.load() == 0 && frame >= pending->retry_frame) {
            pending->result = 0;
            if (!start_writer(pending)) {
                ++pending->attempts;
                pending->retry_frame = frame + std::min<uint64_t>(6ull * pending->attempts, 60);
            }
        }
        return;
    }
    if (provider_pending) {
        gate = 3;
        kick_provider(frame);
        return;
    }
    if (!enabled || !capture_store_armed()) {
        gate = 4;
        return;
    }
    if (write_state.load() != 0) {
        gate = 5;
        return;
    }
    const uint64_t ms = now_ms();
    // Sampling waits until 120 frames or 2 seconds have gone by, whichever is first, so it goes on
    // when frames are slow.
    if (sampled && frame - sample_frame < 120 && ms - sample_ms < 2000) {
        gate = 6;
        return;
    }
    gate = 0;
    sampled = true;
    sample_frame = frame;
    sample_ms = ms;
    // The counters run on, so pressure is the growth since the last sample. The bases move here,
    // before the checks below, so growth seen while loading or while the provider is busy is not
    // counted again later.
    last_dispatch_delta = dirty_counters.must_interpret_entries - prev_dispatch;
    last_insns_delta = interp_insns_run - prev_insns;
    prev_dispatch = dirty_counters.must_interpret_entries;
    prev_insns = interp_insns_run;
    const CompileProvider* p = get_compile_provider();
    if (last_dispatch_delta < 128 && last_insns_delta < 100000) return;
    if (cdrom_is_loading() || (p->is_busy && p->is_busy())) return;
    if (frame < next_frame && ms < next_ms) return;
    next_frame = frame + 300;
    next_ms = ms + 5000;
    CaptureSnapshot* s = capture_take_snapshot(0, bus_ram_size());
    if (!s) return;
    pending = s;
    if (start_writer(s)) {
        // The evidence may go once the writer runs, since the snapshot holds its own copies; when
        // the thread cannot start, it stays in place for a later sample.
        capture_clear_evidence(0, 2047);
    } else {
        delete s;
        pending = nullptr;
    }
}

// The join comes before the delete because the writer thread reads the snapshot until it ends.
void autocapture_cancel_write() {
    if (write_state.load() != 0) {
        if (writer.joinable()) writer.join();
        delete pending;
        pending = nullptr;
        write_state.store(0);
    }
}

void autocapture_flush_pending() {
    if (pending) {
        if (writer.joinable()) writer.join();
        write_state.store(0);
        if (pending->result == 0) {
            if (!capture_preserve_push(pending)) {
                std::fprintf(stderr,
                             "kestrelix: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n");
                delete pending;
            }
        } else {
            delete pending;
        }
        pending = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(preserve.mutex);
        preserve.stop = true;
        preserve.cond.notify_all();
    }
    if (preserve.thread.joinable()) preserve.thread.join();
    preserve.running = false;
}

void capture_autocapture_counters(int* en, uint64_t* trig, uint64_t* last_pressure) {
    if (en) *en = enabled ? 1 : 0;
    if (trig) *trig = triggers;
    if (last_pressure) *last_pressure = last_dispatch_delta;
}
uint64_t autocapture_last_insns_pressure() { return last_insns_delta; }
void autocapture_backoff_counters(uint32_t* mult, uint64_t* fut) {
    if (mult) *mult = backoff;
    if (fut) *fut = futile;
}
const char* autocapture_gate_name() {
    // Indexed by gate, so the order has to match the numbers autocapture_tick sets.
    static const char* const names[7] = {"none", "write-join", "write-retry", "provider-pending",
                                         "disabled", "write-busy", "interval"};
    return gate >= 0 && gate < 7 ? names[gate] : "none";
}
uint64_t autocapture_ms_since_sample() { return sampled ? now_ms() - sample_ms : 0; }
AutocaptureWriterState autocapture_writer_state() {
    AutocaptureWriterState s{};
    s.armed = capture_store_armed() ? 1 : 0;
    s.write_state = write_state.load();
    s.job_pending = pending ? 1 : 0;
    s.job_attempts = pending ? pending->attempts : 0;
    s.provider_pending = provider_pending ? 1 : 0;
    s.provider_attempts = provider_attempts;
    return s;
}
