// The host clocks of the diagnostics: a shared microsecond time base, the
// starvation ring of host operations that held the emulation thread, and the
// per-frame host span ring.
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "debug/instruments/host_clock.h"

#include "cdrom/image/access/disc_hooks.h"
#include "debug/diag.h"
#include "debug/rings/event_rings.h"
#include "debug/rings/timing_rings.h"
#include "gpu/gpu_hooks.h"

// Returned as is by dbg_current_mode, so zero there means that the interpreter is not running
// guest code.
int32_t dbg_interp_active = 0;
// The profiler charges a sample to this address when it finds phase 3; while it is 0, the hot
// table counts nothing.
uint32_t dbg_static_function = 0;

namespace {

// Zero means that no base is chosen yet; the first call of dbg_host_now_us sets it once for all
// threads.
std::atomic<uint64_t> time_base{0};

uint64_t monotonic_us() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

StarvRecord starv_ring[kStarvRingSize];
// Counts records begun, not records kept: a number is used up even when its slot is busy and the
// record is dropped.
std::atomic<uint64_t> starv_seq{0};
HostSpanRecord span_ring[kHostSpanRingSize];
std::atomic<uint64_t> span_seq{0};
std::atomic<uint32_t> span_frame{0};
std::atomic<pthread_t> emulation_thread{};
// A pthread_t has no portable "none" value, so this separate flag says whether emulation_thread
// has been set.
std::atomic<bool> emulation_thread_known{false};


// Tries once and never waits, so a collision costs one record or one read instead of holding up a
// thread. The acquire here pairs with the release store of 0 that ends each use of a slot.
bool claim(std::atomic<uint32_t>& busy) {
    uint32_t expected = 0;
    return busy.compare_exchange_strong(expected, 1, std::memory_order_acquire);
}

}  // namespace

uint64_t dbg_host_now_us() {
    const uint64_t now = monotonic_us();
    uint64_t base = time_base.load();
    if (base == 0) {
        // When two threads race for the base, the loser finds the winner's value in expected and
        // uses that. A clock reading of 0 is stored as 1, since 0 stands for unset.
        uint64_t expected = 0;
        const uint64_t mine = now ? now : 1;
        base = time_base.compare_exchange_strong(expected, mine) ? mine : expected;
    }
    // A thread that read the clock just before another one set the base would go below zero; it
    // gets 0 instead.
    return now > base ? now - base : 0;
}

int dbg_current_mode() { return dbg_interp_active; }
void dbg_set_static_function(uint32_t address) { dbg_static_function = address; }



void dbg_starv_record_stall(uint32_t kind, uint64_t start_us, uint64_t stall_us, uint32_t value) {
    (void)start_us;
    if (stall_us < 50) return;
    const uint64_t n = starv_seq.fetch_add(1);
    // The mask works as a modulo because the ring size is a power of two: records 5 and 65541
    // share slot 5.
    StarvRecord& r = starv_ring[n & (kStarvRingSize - 1)];
    if (!claim(r.busy)) return;
    // A writer overtaken by a whole lap must not replace the newer record: with n = 5 and record
    // 65541 already stored, seq_plus_one is 65542 and the slot stays as it is.
    if (n >= r.seq_plus_one) {
        r.start_us = start_us;
        // Saturates at the 32-bit limit, about 71 minutes, instead of wrapping to a short stall.
        r.stall_us = stall_us > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(stall_us);
        r.frame = span_frame.load(std::memory_order_relaxed);
        r.value = value;
        r.kind = static_cast<uint16_t>(kind);
        // Stays 0 until the first dbg_host_span_record call has named the emulation thread.
        r.on_emulation_thread =
            emulation_thread_known.load() && pthread_equal(emulation_thread.load(), pthread_self()) ? 1 : 0;
        r.seq_plus_one = n + 1;
    }
    r.busy.store(0, std::memory_order_release);
}

void dbg_starv_record(uint32_t kind, uint64_t start_us, uint32_t value) {
    const uint64_t now = dbg_host_now_us();
    // start_us must come from dbg_host_now_us, as both share one base. A start in the future
    // counts as 0 and falls under the 50 microsecond limit.
    dbg_starv_record_stall(kind, start_us, now > start_us ? now - start_us : 0, value);
}

void debug_register_device_hooks() {
    static const DiscProfileHooks profile{dbg_host_now_us, dbg_starv_record};
    disc_register_profile_hooks(&profile);
    static const GpuDebugHooks gpu{fatal_halt, event_ring_record, gpu_timeline_record};
    gpu_register_debug_hooks(&gpu);
}

uint64_t dbg_starv_seq() { return starv_seq.load(); }

bool dbg_starv_read(uint64_t n, StarvRecord* out) {
    const uint64_t total = starv_seq.load();
    // Only the latest 65536 numbers can still be in the ring: with a total of 65537, record 0 is
    // gone and record 1 is the oldest.
    if (n >= total || total - n > kStarvRingSize) return false;
    StarvRecord& r = starv_ring[n & (kStarvRingSize - 1)];
    if (!claim(r.busy)) return false;
    // Fails when the record was dropped, is not written yet or was replaced since the total was
    // read.
    const bool ok = r.seq_plus_one == n + 1;
    if (ok) {
        out->seq_plus_one = r.seq_plus_one;
        out->start_us = r.start_us;
        out->stall_us = r.stall_us;
        out->frame = r.frame;
        out->value = r.value;
        out->kind = r.kind;
        out->on_emulation_thread = r.on_emulation_thread;
    }
    r.busy.store(0, std::memory_order_release);
    return ok;
}

const char* dbg_starv_kind_name(uint32_t kind) {
    static const char* const names[17] = {"none",           "autocapture_tick", "provider_poll",    "publish_commit",
                                          "loader_rescan",  "dll_register",     "lazy_load",        "capture_on_dma",
                                          "capture_before_dma", "ac_request",   "ac_done_join",     "ac_prepare_image",
                                          "ac_child",       "overlay_dispatch", "mod_work",         "frame_present",
                                          "disc_read"};
    return kind < 17 ? names[kind] : "?";
}

// Must be called on the emulation thread: the caller is remembered as that thread, and a becomes
// the frame number stamped on later stall records.
void dbg_host_span_record(uint32_t a, uint32_t b, uint32_t c) {
    emulation_thread = pthread_self();
    emulation_thread_known = true;
    span_frame = a;
    const uint64_t n = span_seq.fetch_add(1);
    HostSpanRecord& r = span_ring[n & (kHostSpanRingSize - 1)];
    if (!claim(r.busy)) return;
    if (n >= r.seq_plus_one) {
        r.time_us = dbg_host_now_us();
        r.a = a;
        r.b = b;
        r.c = c;
        r.faults = 0;
        r.kib_read = 0;
        rusage u{};
        if (::getrusage(RUSAGE_SELF, &u) == 0) {
            // These are running totals for the whole process, so a span's own cost is the
            // difference between two records. Linux counts ru_inblock in 512-byte units, hence the
            // halving to KiB.
            r.faults = static_cast<uint32_t>(u.ru_minflt + u.ru_majflt);
            r.kib_read = static_cast<uint32_t>(u.ru_inblock / 2);
        }
        r.seq_plus_one = n + 1;
    }
    r.busy.store(0, std::memory_order_release);
}

uint64_t dbg_host_span_seq() { return span_seq.load(); }

bool dbg_host_span_read(uint64_t n, uint32_t* a, uint64_t* time_us, uint32_t* b, uint32_t* c, uint32_t* faults,
                        uint32_t* kib_read) {
    const uint64_t total = span_seq.load();
    if (n >= total || total - n > kHostSpanRingSize) return false;
    HostSpanRecord& r = span_ring[n & (kHostSpanRingSize - 1)];
    if (!claim(r.busy)) return false;
    const bool ok = r.seq_plus_one == n + 1;
    if (ok) {
        // Each output may be null when the caller does not need it; on failure none of them is
        // written.
        if (a) *a = r.a;
        if (time_us) *time_us = r.time_us;
        if (b) *b = r.b;
        if (c) *c = r.c;
        if (faults) *faults = r.faults;
        if (kib_read) *kib_read = r.kib_read;
    }
    r.busy.store(0, std::memory_order_release);
    return ok;
}

uint64_t dbg_frame_wall_count() { return 0; }
bool dbg_frame_wall_read(uint64_t, void*) { return false; }
