// The render ring and the render thread (render_thread.h).
//
// Positions are 64-bit running byte counts: empty is write == read, full is
// write - read == size, so no slot is kept spare. The producer publishes its
// position with a sequentially consistent exchange after the record's bytes
// are written; the consumer publishes its position the same way after the
// record ran. Each side then looks at the other's "I am about to wait" flag,
// and each waiter sets its flag under the mutex before it re-tests its
// condition, so a wake-up is never lost between the test and the wait.
#include "render_gl/thread/render_thread.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KX_CPU_PAUSE() _mm_pause()
#else
#define KX_CPU_PAUSE() ((void)0)
#endif

namespace {

// Commits are published at once, but a sleeping render thread is woken only after this many bytes
// or records, so that small records do not each cost a lock and a broadcast. After 300 small
// records the wake came at the 256th; the other 44 count toward the next one.
constexpr uint64_t kWakeBytes = 128 * 1024;
constexpr uint64_t kWakeRecords = 256;
// How many times the render thread re-tests an empty ring before it takes the mutex and sleeps.
constexpr int kSpinIterations = 4096;
// Must stay a power of two: the log is indexed with kBorrowLogSize - 1 as a mask.
constexpr int kBorrowLogSize = 64;

// Counters with one writer each that other threads may read at any time:
// relaxed atomics, so a statistics snapshot is never a data race.
using Counter = std::atomic<uint64_t>;
// A separate load and store, not an atomic add: correct only while one thread writes the counter.
// A second writer would lose counts.
inline void bump(Counter& c, uint64_t v = 1) { c.store(c.load(std::memory_order_relaxed) + v, std::memory_order_relaxed); }
inline uint64_t peek(const Counter& c) { return c.load(std::memory_order_relaxed); }

// The ring's storage and the bookkeeping of both sides. The plain fields after the atomics
// (sequence, the pending record, the wake counts) belong to the producer alone and need no lock.
// The render thread learns of new records only through write_position, and gives space back only
// through read_position.
struct Ring {
    uint8_t* base = nullptr;
    uint64_t size = 0, mask = 0;
    int32_t frames_in_flight = 0;  // set by the start; 0 before the first
    std::atomic<uint64_t> write_position{0}, read_position{0};
    std::atomic<uint64_t> frames_submitted{0}, frames_completed{0};
    uint32_t sequence = 0;
    bool pending = false;
    uint64_t pending_start = 0, pending_size = 0;
    uint64_t bytes_since_wake = 0, records_since_wake = 0;
    std::atomic<int> consumer_sleeping{0}, producer_waiting{0};
    // counters
    Counter records_committed{0}, bytes_committed{0}, refusals{0}, frame_waits{0}, space_waits{0},
        frame_wait_ns{0}, space_wait_ns{0}, high_water{0};
    std::atomic<int64_t> producer_stalls{0};
};

// The render thread's state. The producer sets the two requests; the render thread answers a
// borrow with parked, which means it has let go of the context.
struct Thread {
    RenderThreadConfig config{};
    std::atomic<int> running{0};
    // The producer's side of a borrow: set once the context is current on the borrowing thread,
    // cleared at the return. It can be 0 while parked is still 1, until the render thread wakes
    // up.
    std::atomic<int> borrowed{0};
    // Written under the mutex; the render thread reads them there.
    int stop_requested = 0, borrow_requested = 0, parked = 0;
    uint64_t periodic_deadline = 0;  // render thread only
    std::atomic<uint64_t> busy_ns{0}, idle_ns{0};
    Counter borrows{0}, returns{0}, borrow_wait_ns{0};
    RenderBorrowLogEntry log[kBorrowLogSize]{};
    uint64_t log_count = 0;
    pthread_t handle{};
};

Ring ring;
Thread rt;
pthread_mutex_t ring_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t render_cond;    // only the render thread waits here (monotonic clock)
pthread_cond_t producer_cond;  // only the emulation thread waits here
bool conds_ready = false;
thread_local int on_render_thread = 0;

// Runs its body once per process. The conditions live outside Ring and Thread, so they survive the
// re-initialisation at each start.
void init_conditions() {
    if (conds_ready) return;
    // The render thread's timed wait runs on the monotonic clock, like every
    // deadline it is given: a change of the wall clock must not stall it.
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&render_cond, &attr);
    pthread_condattr_destroy(&attr);
    pthread_cond_init(&producer_cond, nullptr);
    conds_ready = true;
}

void zero_wake_counters() {
    ring.bytes_since_wake = 0;
    ring.records_since_wake = 0;
}

// Call it after the new position is published: the flag is read after that exchange, so either the
// flag is seen here or the render thread sees the new position. Taking the mutex keeps the
// broadcast from falling between its test and its wait.
void wake_consumer_if_sleeping() {
    if (ring.consumer_sleeping.load() == 0) return;
    pthread_mutex_lock(&ring_mutex);
    pthread_cond_broadcast(&render_cond);
    pthread_mutex_unlock(&ring_mutex);
}

// Waits under the mutex on the producer condition until ready() holds.
template <typename Ready>
void producer_wait(Ready ready) {
    pthread_mutex_lock(&ring_mutex);
    ring.producer_waiting.store(1);
    while (!ready()) pthread_cond_wait(&producer_cond, &ring_mutex);
    ring.producer_waiting.store(0);
    pthread_mutex_unlock(&ring_mutex);
}

// Both values only grow, so the difference is the space in use once the record is in. With a size
// of 1024 and read at 4096, an end of 5120 just fits and 5136 does not.
bool has_room(uint64_t end) { return end - ring.read_position.load() <= ring.size; }

// Waits until a record ending at `end` fits; true when it had to wait.
void wait_for_room(uint64_t end) {
    if (has_room(end)) return;
    // Earlier commits may have been published without a wake. A render thread still asleep on them
    // would never free space, so it is woken before the producer blocks.
    zero_wake_counters();
    wake_consumer_if_sleeping();
    producer_wait([end] { return has_room(end); });
}

void write_header(uint64_t offset, uint32_t record_bytes, int16_t type, uint16_t flags, uint32_t payload,
                  uint32_t sequence) {
    const RenderRingRecordHeader h{record_bytes, type, flags, payload, sequence};
    std::memcpy(ring.base + offset, &h, sizeof h);
}

// With frames_in_flight 1, 5 submitted and 3 completed give 2 and the producer waits; the fourth
// completion gives 1 and lets it go on. So one finished frame may be outstanding while the next is
// recorded.
bool frames_ok() {
    return ring.frames_submitted.load() - ring.frames_completed.load() <=
           static_cast<uint64_t>(ring.frames_in_flight);
}

// ---- the render thread ----

void run_periodic() {
    if (rt.config.periodic == nullptr || rt.periodic_deadline == 0) return;
    const uint64_t now = gl_monotonic_ns();
    if (now < rt.periodic_deadline) return;
    // Cleared before the call, so that a deadline the callback sets through
    // render_thread_pull_periodic can be told from the old one. The earlier of that and the
    // returned one wins: pulled 900 and returned 1000 leaves 900. A return of 0 adds none.
    rt.periodic_deadline = 0;
    const uint64_t next = rt.config.periodic(rt.config.user, now);
    if (next != 0 && (rt.periodic_deadline == 0 || next < rt.periodic_deadline)) rt.periodic_deadline = next;
    rt.busy_ns.fetch_add(gl_monotonic_ns() - now, std::memory_order_relaxed);
}

// Runs records in order until the ring is empty, then spins briefly, then sleeps. Borrow and stop
// requests are looked at only on the sleeping path, so records already published run first. The
// periodic callback gets its turn before each record and after each wait.
void* render_main(void*) {
    on_render_thread = 1;
    rt.config.make_current(rt.config.user, 1);
    bool holds_context = true;
    uint64_t cursor = ring.read_position.load();
    for (;;) {
        run_periodic();
        if (ring.write_position.load(std::memory_order_acquire) != cursor) {
            const uint64_t start = gl_monotonic_ns();
            const uint64_t offset = cursor & ring.mask;
            const auto* header = reinterpret_cast<const RenderRingRecordHeader*>(ring.base + offset);
            // Type 0 marks the ring's own records: with the fence flag it ends a frame, without it
            // it is padding up to the ring's end and is merely stepped over.
            if (header->type != 0)
                rt.config.execute(rt.config.user, header, ring.base + offset + sizeof *header, offset);
            else if (header->flags & kRenderRingFenceFlag)
                ring.frames_completed.fetch_add(1);
            cursor += header->record_bytes;
            // Only now may the producer overwrite the record's bytes, so this must follow execute.
            // It also follows the frame count above, so a producer woken below finds both up to
            // date.
            ring.read_position.exchange(cursor);
            rt.busy_ns.fetch_add(gl_monotonic_ns() - start, std::memory_order_relaxed);
            if (ring.producer_waiting.load() != 0) {
                pthread_mutex_lock(&ring_mutex);
                pthread_cond_broadcast(&producer_cond);
                pthread_mutex_unlock(&ring_mutex);
            }
            continue;
        }
        bool changed = false;
        for (int i = 0; i < kSpinIterations; ++i) {
            // Relaxed is enough for a hint: the top of the loop loads the position again with
            // acquire before any record byte is read.
            if (ring.write_position.load(std::memory_order_relaxed) != cursor) {
                changed = true;
                break;
            }
            KX_CPU_PAUSE();
        }
        if (changed) continue;

        // Idle time covers the sleep and any time parked for a borrow, but not the spin before it,
        // which counts as neither busy nor idle.
        const uint64_t idle_start = gl_monotonic_ns();
        pthread_mutex_lock(&ring_mutex);
        ring.consumer_sleeping.store(1);
        while (ring.write_position.load() == cursor && !rt.stop_requested && !rt.borrow_requested) {
            if (rt.periodic_deadline != 0) {
                const uint64_t now = gl_monotonic_ns();
                // Leaves the wait so that run_periodic at the top of the loop can run the
                // callback, outside the mutex.
                if (now >= rt.periodic_deadline) break;
                timespec until{};
                // The wait takes an absolute time: a deadline of 2500000000 ns becomes 2 s and
                // 500000000 ns.
                until.tv_sec = static_cast<time_t>(rt.periodic_deadline / 1000000000ull);
                until.tv_nsec = static_cast<long>(rt.periodic_deadline % 1000000000ull);
                pthread_cond_timedwait(&render_cond, &ring_mutex, &until);
            } else {
                pthread_cond_wait(&render_cond, &ring_mutex);
            }
        }
        ring.consumer_sleeping.store(0);
        if (rt.borrow_requested && ring.write_position.load() == cursor) {
            pthread_mutex_unlock(&ring_mutex);
            // The context is released before parked is set, because the borrower makes it current
            // as soon as it sees parked. The callback runs without the mutex.
            rt.config.make_current(rt.config.user, 0);
            holds_context = false;
            pthread_mutex_lock(&ring_mutex);
            rt.parked = 1;
            pthread_cond_broadcast(&producer_cond);
            while (rt.borrow_requested && !rt.stop_requested) pthread_cond_wait(&render_cond, &ring_mutex);
            rt.parked = 0;
            if (!rt.stop_requested) {
                pthread_mutex_unlock(&ring_mutex);
                rt.config.make_current(rt.config.user, 1);
                holds_context = true;
                pthread_mutex_lock(&ring_mutex);
            }
        }
        // A stop takes effect only with the ring empty; otherwise the loop goes round and runs
        // what is left.
        const bool leave = rt.stop_requested && ring.write_position.load() == cursor;
        pthread_mutex_unlock(&ring_mutex);
        rt.idle_ns.fetch_add(gl_monotonic_ns() - idle_start, std::memory_order_relaxed);
        if (leave) break;
    }
    // Not held when the stop came during a borrow: the context is then current on the borrowing
    // thread.
    if (holds_context) rt.config.make_current(rt.config.user, 0);
    on_render_thread = 0;
    return nullptr;
}

// Clearing the borrow request along with setting the stop lets a parked thread out of its wait.
// Returns only after the thread has ended, so the ring may be freed afterwards.
void request_stop() {
    pthread_mutex_lock(&ring_mutex);
    rt.borrow_requested = 0;
    rt.stop_requested = 1;
    pthread_cond_broadcast(&render_cond);
    pthread_mutex_unlock(&ring_mutex);
    pthread_join(rt.handle, nullptr);
}

}  // namespace

// The same clock as render_cond, so deadlines taken from it can go to the timed wait unchanged.
uint64_t gl_monotonic_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

// ---- ring ----

uint8_t* render_ring_reserve(int32_t type, int32_t flags, uint64_t payload_bytes) {
    // Type 0 is kept for padding and fences. One record may be pending at a time: a second reserve
    // before the commit returns null and is not counted as a refusal.
    if (type == 0 || rt.running.load(std::memory_order_relaxed) == 0 || ring.pending) return nullptr;
    // In 64 bits: a payload near 4 GiB must not wrap into a small record.
    const uint64_t record_bytes = (payload_bytes + 31) & ~uint64_t{15};
    // The 16-byte header plus the payload, rounded up to 16: 20 bytes of payload give 48. Half the
    // ring is the limit because padding is always shorter than the record that caused it, so both
    // together fit in an empty ring and the wait below can end.
    if (payload_bytes > UINT32_MAX || record_bytes > ring.size / 2) {
        bump(ring.refusals);
        return nullptr;
    }
    const uint64_t w = ring.write_position.load(std::memory_order_relaxed);
    const uint64_t offset = w & ring.mask;
    // A record is never split across the ring's end. With a size of 1024, offset 960 and 128
    // bytes, 64 bytes are padded and the record starts at offset 0, so room for 192 is needed.
    const uint64_t pad = offset + record_bytes > ring.size ? ring.size - offset : 0;
    const uint64_t start = w + pad;
    const uint64_t end = start + record_bytes;
    if (!has_room(end)) {
        bump(ring.space_waits);
        const uint64_t t0 = gl_monotonic_ns();
        wait_for_room(end);
        bump(ring.space_wait_ns, gl_monotonic_ns() - t0);
        ring.producer_stalls.fetch_add(1, std::memory_order_relaxed);
    }
    uint64_t at = offset;
    if (pad > 0) {
        // Written only after the wait, since these bytes may have held records not yet run.
        // Padding and record become visible together, at the commit.
        write_header(offset, static_cast<uint32_t>(pad), 0, 0, 0, 0);
        at = 0;
    }
    write_header(at, static_cast<uint32_t>(record_bytes), static_cast<int16_t>(type),
                 static_cast<uint16_t>(flags & 0xFFFF), static_cast<uint32_t>(payload_bytes), ring.sequence++);
    ring.pending_start = start;
    ring.pending_size = record_bytes;
    ring.pending = true;
    return ring.base + at + sizeof(RenderRingRecordHeader);
}

void render_ring_commit() {
    if (!ring.pending) return;
    ring.pending = false;
    const uint64_t w = ring.pending_start + ring.pending_size;
    ring.write_position.exchange(w);
    bump(ring.records_committed);
    bump(ring.bytes_committed, ring.pending_size);
    // Space in use at this moment, padding included, whereas bytes_committed leaves padding out.
    const uint64_t used = w - ring.read_position.load(std::memory_order_relaxed);
    if (used > peek(ring.high_water)) ring.high_water.store(used, std::memory_order_relaxed);
    ring.bytes_since_wake += ring.pending_size;
    ring.records_since_wake += 1;
    if (ring.bytes_since_wake >= kWakeBytes || ring.records_since_wake >= kWakeRecords) {
        zero_wake_counters();
        wake_consumer_if_sleeping();
    }
}

void render_ring_end_frame() {
    if (rt.running.load(std::memory_order_relaxed) == 0) return;
    ring.frames_submitted.fetch_add(1);
    // The render thread is parked, so no fence is queued; the frame counts as completed at once,
    // which keeps the difference of the two counts right.
    if (rt.borrowed.load(std::memory_order_relaxed) != 0) {
        ring.frames_completed.fetch_add(1);
        return;
    }
    const uint64_t w = ring.write_position.load(std::memory_order_relaxed);
    // Records are multiples of 16 bytes, so the fence's header fits before the ring's end and
    // needs no padding.
    wait_for_room(w + 16);
    write_header(w & ring.mask, 16, 0, kRenderRingFenceFlag, 0, ring.sequence++);
    ring.write_position.exchange(w + 16);
    zero_wake_counters();
    wake_consumer_if_sleeping();
    if (!frames_ok()) {
        bump(ring.frame_waits);
        const uint64_t t0 = gl_monotonic_ns();
        if (!frames_ok()) {
            zero_wake_counters();
            wake_consumer_if_sleeping();
            producer_wait(frames_ok);
        }
        bump(ring.frame_wait_ns, gl_monotonic_ns() - t0);
        ring.producer_stalls.fetch_add(1, std::memory_order_relaxed);
    }
}

int64_t render_ring_frames_queued() {
    // One is taken off for the frame the render thread is working on: 7 submitted and 4 completed
    // give 2 queued. With nothing outstanding the result would be -1, hence the clamp.
    const int64_t n = static_cast<int64_t>(ring.frames_submitted.load(std::memory_order_relaxed) -
                                           ring.frames_completed.load(std::memory_order_relaxed)) - 1;
    return n < 0 ? 0 : n;
}

void render_ring_drain() {
    // During a borrow the render thread is parked and read_position stands still, so waiting for
    // it would not end.
    if (rt.running.load(std::memory_order_relaxed) == 0 || rt.borrowed.load(std::memory_order_relaxed) != 0) return;
    const uint64_t target = ring.write_position.load(std::memory_order_relaxed);
    if (ring.read_position.load() == target) return;
    zero_wake_counters();
    wake_consumer_if_sleeping();
    producer_wait([target] { return ring.read_position.load() == target; });
}

int64_t render_ring_producer_stalls() { return ring.producer_stalls.load(std::memory_order_relaxed); }

// ---- render thread ----

int32_t render_thread_start(const RenderThreadConfig* config) {
    if (config == nullptr || rt.running.load() != 0 || config->execute == nullptr || config->make_current == nullptr)
        return 0;
    const uint64_t bytes = config->ring_bytes;
    // The size must be a power of two, since offsets are taken with size - 1 as a mask.
    if (bytes < kRenderRingMinBytes || (bytes & (bytes - 1)) != 0) return 0;
    auto* base = static_cast<uint8_t*>(std::calloc(1, bytes));
    if (base == nullptr) {
        std::fprintf(stderr, "kestrelix: render thread: cannot allocate the %llu-byte ring\n",
                     static_cast<unsigned long long>(bytes));
        return 0;
    }
    init_conditions();
    // Zero every position, counter and flag (the records are all atomics or
    // plain values; re-initialise them in place).
    ring.~Ring();
    new (&ring) Ring();
    rt.~Thread();
    new (&rt) Thread();
    ring.base = base;
    ring.size = bytes;
    ring.mask = bytes - 1;
    // At least 1: with 0, each frame's end would wait for that same frame to finish.
    ring.frames_in_flight = config->frames_in_flight < 2 ? 1 : config->frames_in_flight;
    rt.config = *config;
    // A context can be current on only one thread, so the caller gives it up before the new thread
    // takes it. If the thread cannot be created, the caller gets it back.
    config->make_current(config->user, 0);
    rt.running.store(1);
    if (pthread_create(&rt.handle, nullptr, render_main, nullptr) != 0) {
        rt.running.store(0);
        config->make_current(config->user, 1);
        std::free(ring.base);
        ring.base = nullptr;
        return 0;
    }
    return 1;
}

void render_thread_stop() {
    if (rt.running.load() == 0) return;
    // The caller already holds the context here, so it is not made current again. On the other
    // path the render thread has released it by the time the join returns.
    if (rt.borrowed.load() != 0) {
        request_stop();
        rt.running.store(0);
        rt.borrowed.store(0);
    } else {
        render_ring_drain();
        request_stop();
        rt.running.store(0);
        rt.borrowed.store(0);
        rt.config.make_current(rt.config.user, 1);
    }
    std::free(ring.base);
    ring.base = nullptr;
}

int32_t render_thread_running() { return rt.running.load(std::memory_order_relaxed); }

void render_context_borrow(const char* label) {
    if (rt.running.load() == 0 || rt.borrowed.load() != 0) return;
    const uint64_t t0 = gl_monotonic_ns();
    // Everything recorded so far runs first, so the borrower's GL work comes after it in order.
    render_ring_drain();
    pthread_mutex_lock(&ring_mutex);
    rt.borrow_requested = 1;
    pthread_cond_broadcast(&render_cond);
    // Still parked when a return was followed by this borrow before the render thread woke up: it
    // sees the new request, stays parked and never took the context back, so there is nothing to
    // wait for.
    const bool parked = rt.parked != 0;
    pthread_mutex_unlock(&ring_mutex);
    if (!parked) {
        zero_wake_counters();
        wake_consumer_if_sleeping();
        producer_wait([] { return rt.parked != 0; });
    }
    rt.config.make_current(rt.config.user, 1);
    rt.borrowed.store(1);
    const uint64_t waited = gl_monotonic_ns() - t0;
    bump(rt.borrows);
    bump(rt.borrow_wait_ns, waited);
    // The log keeps the last 64 borrows: the 71st, with log_count at 70, overwrites entry 6.
    RenderBorrowLogEntry& e = rt.log[rt.log_count & (kBorrowLogSize - 1)];
    e.frame = ring.frames_submitted.load(std::memory_order_relaxed);
    e.wait_ns = waited;
    std::snprintf(e.label, sizeof e.label, "%s", label != nullptr ? label : "?");
    rt.log_count++;
}

void render_context_return() {
    if (rt.running.load() == 0 || rt.borrowed.load() == 0) return;
    // Released before the request is cleared, because the render thread may take the context as
    // soon as it sees the request gone. The return does not wait for that.
    rt.config.make_current(rt.config.user, 0);
    pthread_mutex_lock(&ring_mutex);
    rt.borrow_requested = 0;
    pthread_cond_broadcast(&render_cond);
    pthread_mutex_unlock(&ring_mutex);
    rt.borrowed.store(0);
    bump(rt.returns);
}

// Each value is read on its own, so they need not belong to one instant. After a stop they keep
// their last values until the next start.
void render_thread_stats(RenderThreadStats* out) {
    if (out == nullptr) return;
    RenderThreadStats s{};
    s.records_committed = peek(ring.records_committed);
    s.bytes_committed = peek(ring.bytes_committed);
    s.frames_submitted = ring.frames_submitted.load(std::memory_order_relaxed);
    s.frames_completed = ring.frames_completed.load(std::memory_order_relaxed);
    s.borrows = peek(rt.borrows);
    s.returns = peek(rt.returns);
    s.refusals = peek(ring.refusals);
    s.frame_waits = peek(ring.frame_waits);
    s.space_waits = peek(ring.space_waits);
    s.frame_wait_ns = peek(ring.frame_wait_ns);
    s.space_wait_ns = peek(ring.space_wait_ns);
    s.borrow_wait_ns = peek(rt.borrow_wait_ns);
    s.render_busy_ns = rt.busy_ns.load(std::memory_order_relaxed);
    s.render_idle_ns = rt.idle_ns.load(std::memory_order_relaxed);
    s.high_water_bytes = peek(ring.high_water);
    s.frames_in_flight = ring.frames_in_flight;
    s.running = rt.running.load(std::memory_order_relaxed);
    s.borrowed = rt.borrowed.load(std::memory_order_relaxed);
    *out = s;
}

int32_t render_context_borrow_log(RenderBorrowLogEntry* out, int32_t max) {
    if (out == nullptr || max <= 0 || rt.log_count == 0) return 0;
    uint64_t n = rt.log_count < kBorrowLogSize ? rt.log_count : kBorrowLogSize;
    if (n > static_cast<uint64_t>(max)) n = static_cast<uint64_t>(max);
    // Newest first: with log_count 70, entry 5 comes out first, then 4.
    for (uint64_t i = 0; i < n; ++i) out[i] = rt.log[(rt.log_count - 1 - i) & (kBorrowLogSize - 1)];
    return static_cast<int32_t>(n);
}

uint64_t render_thread_idle_ns() { return rt.idle_ns.load(std::memory_order_relaxed); }
int32_t gl_on_render_thread() { return on_render_thread; }
int32_t gl_context_borrowed() { return rt.borrowed.load(std::memory_order_relaxed); }

void render_thread_pull_periodic(uint64_t deadline_ns) {
    // The deadline is a plain field of the render thread, so calls from other threads are ignored.
    // A pull can only bring the callback forward, never put it off.
    if (on_render_thread == 0 || deadline_ns == 0) return;
    if (rt.periodic_deadline == 0 || deadline_ns < rt.periodic_deadline) rt.periodic_deadline = deadline_ns;
}
