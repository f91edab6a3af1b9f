// The present thread (present_thread.h). One mutex and one condition guard
// all of its state; the present callback runs outside the lock.
#include "render_gl/thread/present_thread.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>

#include "render_gl/thread/render_thread.h"

namespace {

// A slot cycles kFree, kRendering, kQueued, kPresenting and back to kFree. The submitting thread
// makes the first two changes and the present thread the last two, all under the mutex, and each
// change that a waiter may depend on is followed by a broadcast.
enum SlotState : int32_t { kFree = 0, kRendering = 1, kQueued = 2, kPresenting = 3 };

struct Slot {
    int32_t state = kFree;
    // `sync` travels from the submitter to the present callback. `value` travels the other way: it
    // is what that callback returned, held until the slot is next drawn into or the thread ends.
    // Zero means there is none.
    uint64_t sync = 0, value = 0;
};

struct PresentThread {
    PresentThreadConfig config{};
    int32_t running = 0, stop_requested = 0, started = 0, acquire_ok = 0;
    Slot slots[4];
    // A ring of slot indices in submit order. Four entries suffice because there are at most four
    // slots and a slot is queued once before it is presented.
    int32_t queue[4] = {0, 0, 0, 0};
    int32_t head = 0, count = 0;
    int32_t current_slot = 0;
    PresentThreadStats stats{};
    pthread_t handle{};
} pt;

pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
int32_t wanted = 0, slots_wanted = 3;

// Reports the acquire result to the waiting starter, then shows queued slots in order until a stop
// is requested and the queue is empty. Both acquire calls are made here, so taking and giving back
// happen on the same thread.
void* present_main(void*) {
    const int32_t ok = pt.config.acquire(pt.config.user, 1);
    pthread_mutex_lock(&mutex);
    pt.started = 1;
    pt.acquire_ok = ok;
    pthread_cond_broadcast(&cond);
    if (!ok) {
        pthread_mutex_unlock(&mutex);
        return nullptr;
    }
    for (;;) {
        while (pt.count == 0 && !pt.stop_requested) pthread_cond_wait(&cond, &mutex);
        if (pt.count == 0) break;  // stop requested, nothing left to show
        const int32_t slot = pt.queue[pt.head];
        pt.head = (pt.head + 1) % 4;
        pt.count--;
        Slot& s = pt.slots[slot];
        s.state = kPresenting;
        const uint64_t sync = s.sync;
        s.sync = 0;
        // The lock is dropped for the present call so that a slow swap doesn't block submitters.
        // kPresenting keeps the slot from being picked for drawing meanwhile.
        pthread_mutex_unlock(&mutex);
        const uint64_t t0 = gl_monotonic_ns();
        const uint64_t value = pt.config.present(pt.config.user, slot, sync);
        const uint64_t took = gl_monotonic_ns() - t0;
        pthread_mutex_lock(&mutex);
        pt.stats.presents++;
        pt.stats.swap_ns_total += took;
        pt.stats.swap_ns_max = std::max(pt.stats.swap_ns_max, took);
        s.value = value;
        s.state = kFree;
        pthread_cond_broadcast(&cond);
    }
    for (int i = 0; i < pt.config.slot_count; ++i)
        if (pt.slots[i].value != 0) {
            // Values nobody collected are released before the acquire callback gives back what it
            // took. The mutex is held here, so the release callback must not call into this
            // module.
            if (pt.config.release != nullptr) pt.config.release(pt.config.user, pt.slots[i].value);
            pt.slots[i].value = 0;
        }
    pthread_mutex_unlock(&mutex);
    pt.config.acquire(pt.config.user, 0);
    return nullptr;
}

}  // namespace

// Returns 1 only once the new thread has acquired successfully; a bad config, a thread already
// running or a failed creation or acquire gives 0. The config is copied before the thread is
// created, since the thread reads it at once without the lock.
int32_t present_thread_start(const PresentThreadConfig* config) {
    if (config == nullptr || config->acquire == nullptr || config->present == nullptr || config->slot_count < 2 ||
        config->slot_count > 4)
        return 0;
    pthread_mutex_lock(&mutex);
    if (pt.running) {
        pthread_mutex_unlock(&mutex);
        return 0;
    }
    pt.config = *config;
    pt.head = pt.count = 0;
    pt.stop_requested = pt.started = pt.acquire_ok = 0;
    for (Slot& s : pt.slots) s = Slot{};
    pt.slots[0].state = kRendering;  // the drawing thread draws into slot 0 first
    pt.current_slot = 0;
    pt.stats = PresentThreadStats{};
    pt.stats.slot_count = config->slot_count;
    pthread_mutex_unlock(&mutex);
    if (pthread_create(&pt.handle, nullptr, present_main, nullptr) != 0) return 0;
    pthread_mutex_lock(&mutex);
    while (!pt.started) pthread_cond_wait(&cond, &mutex);
    const int32_t ok = pt.acquire_ok;
    if (ok) pt.running = 1;
    pthread_mutex_unlock(&mutex);
    if (!ok) {
        std::fprintf(stderr, "kestrelix: present thread: acquire failed\n");
        pthread_join(pt.handle, nullptr);
    }
    return ok ? 1 : 0;
}

// Slots already queued are still presented before the join returns. `running` stays set until
// then, and the lock is released first because the thread needs it to finish.
void present_thread_stop() {
    pthread_mutex_lock(&mutex);
    if (!pt.running) {
        pthread_mutex_unlock(&mutex);
        return;
    }
    pt.stop_requested = 1;
    pthread_cond_broadcast(&cond);
    pthread_mutex_unlock(&mutex);
    pthread_join(pt.handle, nullptr);
    pthread_mutex_lock(&mutex);
    pt.running = 0;
    pthread_mutex_unlock(&mutex);
}

// Queues the current slot and returns the next one to draw into, blocking while none is free; -1
// when not running. `out_value` receives the value left by that slot's last present, which the
// caller then owns; with a null pointer it is released here instead.
int32_t present_thread_submit(uint64_t sync, uint64_t* out_value, uint64_t* out_wait_ns) {
    if (out_value != nullptr) *out_value = 0;
    if (out_wait_ns != nullptr) *out_wait_ns = 0;
    pthread_mutex_lock(&mutex);
    if (!pt.running) {
        pthread_mutex_unlock(&mutex);
        return -1;
    }
    Slot& cur = pt.slots[pt.current_slot];
    cur.sync = sync;
    cur.state = kQueued;
    // With head 3 and count 2 the new entry goes to index (3 + 2) % 4 = 1.
    pt.queue[(pt.head + pt.count) % 4] = pt.current_slot;
    pt.count++;
    pt.stats.submits++;
    pt.stats.queued_high = std::max(pt.stats.queued_high, pt.count);
    pthread_cond_broadcast(&cond);
    const int32_t n = pt.config.slot_count;
    uint64_t t0 = 0;
    int32_t found = -1;
    for (;;) {
        for (int32_t i = 0; i < n && found < 0; ++i) {
            // The search starts after the current slot and ends with it: for slot 2 of 3 it tries
            // 0, 1, 2. The slot just submitted can thus be reused once it has been shown.
            const int32_t s = (pt.current_slot + 1 + i) % n;
            if (pt.slots[s].state == kFree) found = s;
        }
        if (found >= 0) break;
        // Only the first pass sets the start time, so several wake-ups in one submit count as a
        // single wait.
        if (t0 == 0) {
            t0 = gl_monotonic_ns();
            pt.stats.waits++;
        }
        pthread_cond_wait(&cond, &mutex);
    }
    if (t0 != 0) {
        const uint64_t waited = gl_monotonic_ns() - t0;
        pt.stats.wait_ns += waited;
        if (out_wait_ns != nullptr) *out_wait_ns = waited;
    }
    Slot& next = pt.slots[found];
    next.state = kRendering;
    pt.current_slot = found;
    const uint64_t value = next.value;
    next.value = 0;
    pthread_mutex_unlock(&mutex);
    if (out_value != nullptr)
        *out_value = value;
    else if (value != 0 && pt.config.release != nullptr)
        pt.config.release(pt.config.user, value);
    return found;
}

void present_thread_wait_idle() {
    pthread_mutex_lock(&mutex);
    if (pt.running) {
        // An empty queue is not enough, because the count drops before the present call begins; a
        // slot still in kPresenting also counts as busy.
        auto busy = [] {
            if (pt.count != 0) return true;
            for (int i = 0; i < pt.config.slot_count; ++i)
                if (pt.slots[i].state == kPresenting) return true;
            return false;
        };
        while (busy()) pthread_cond_wait(&cond, &mutex);
    }
    pthread_mutex_unlock(&mutex);
}

void present_thread_stats(PresentThreadStats* out) {
    if (out == nullptr) return;
    pthread_mutex_lock(&mutex);
    *out = pt.stats;
    pthread_mutex_unlock(&mutex);
}

int32_t present_thread_running() {
    pthread_mutex_lock(&mutex);
    const int32_t r = pt.running;
    pthread_mutex_unlock(&mutex);
    return r;
}

int32_t present_thread_current_slot() {
    pthread_mutex_lock(&mutex);
    const int32_t s = pt.running ? pt.current_slot : -1;
    pthread_mutex_unlock(&mutex);
    return s;
}

// Only records the request and starts nothing. The slot count is clamped to the range that start
// accepts, so 1 becomes 2 and 9 becomes 4.
void present_thread_configure(int32_t want, int32_t slots) {
    wanted = want != 0 ? 1 : 0;
    slots_wanted = std::clamp(slots, 2, 4);
}
int32_t present_thread_wanted() { return wanted; }
int32_t present_thread_slots_wanted() { return slots_wanted; }

int present_thread_stats_json(char* buffer, size_t size, int active) {
    PresentThreadStats s{};
    present_thread_stats(&s);
    using ull = unsigned long long;
    // Writes a member without enclosing braces, for embedding in a larger object. A null buffer is
    // passed as size 0, so the call just returns the length needed. Nanoseconds become
    // milliseconds: 3,000,000 over 2 presents gives an average of 1.500, and no presents gives 0
    // rather than a division by zero.
    return std::snprintf(buffer, buffer != nullptr ? size : 0,
                         "\"present_thread\":{\"active\":%d,\"slots\":%d,\"submits\":%llu,\"presents\":%llu,"
                         "\"waits\":%llu,\"wait_ms\":%.3f,\"swap_ms_avg\":%.3f,\"swap_ms_max\":%.3f,\"queued_high\":%d}",
                         active, s.slot_count, ull(s.submits), ull(s.presents), ull(s.waits), s.wait_ns / 1e6,
                         s.presents != 0 ? double(s.swap_ns_total) / double(s.presents) / 1e6 : 0.0,
                         s.swap_ns_max / 1e6, s.queued_high);
}
