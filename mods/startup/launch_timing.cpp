// The process-wide ring of launch timing records and the per-thread scope
// chain that gives each record its parent.
#include "mods/startup/launch_timing.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

namespace KestrelixV4 {

namespace {

struct LaunchTimingRing {
    std::mutex mutex;
    LaunchTimingEntry entries[kLaunchTimingCapacity];
    uint64_t last_scope_id = 0;
    uint64_t total = 0;
};

LaunchTimingRing& ring() {
    static LaunchTimingRing instance{};
    return instance;
}

struct CurrentScope {
    const void* ring = nullptr;
    uint64_t scope_id = 0;
};
thread_local CurrentScope current_scope;

uint64_t steady_us() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count()) /
           1000;
}

// Copies at most 63 bytes; true when the label was longer.
bool copy_label(char (&field)[64], const char* label) {
    if (!label) return false;
    const size_t n = std::strlen(label);
    std::memcpy(field, label, std::min<size_t>(n, 63));
    return n > 63;
}

}  // namespace

LaunchTimingScope::LaunchTimingScope(uint32_t stage, const char* package, const char* feature) {
    LaunchTimingRing& r = ring();
    saved_ring_ = current_scope.ring;
    saved_scope_ = current_scope.scope_id;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        record_.scope_id = ++r.last_scope_id;
    }
    record_.parent_id = saved_ring_ == &r ? saved_scope_ : 0;
    record_.stage = stage;
    const bool cut_package = copy_label(record_.package, package);
    const bool cut_feature = copy_label(record_.feature, feature);
    record_.labels_truncated = cut_package || cut_feature ? 1 : 0;
    record_.start_us = steady_us();
    current_scope = {&r, record_.scope_id};
}

LaunchTimingScope::~LaunchTimingScope() {
    record_.duration_us = steady_us() - record_.start_us;
    current_scope = {saved_ring_, saved_scope_};
    LaunchTimingRing& r = ring();
    std::lock_guard<std::mutex> lock(r.mutex);
    const uint64_t n = r.total++;
    r.entries[n % kLaunchTimingCapacity] = {n + 1, record_};
}

size_t read_launch_timings(LaunchTimingEntry* destination, size_t capacity, uint64_t* total, uint64_t* overwritten) {
    LaunchTimingRing& r = ring();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (total) *total = r.total;
    if (overwritten) *overwritten = r.total < kLaunchTimingCapacity ? 0 : r.total - kLaunchTimingCapacity;
    if (!destination) return 0;
    const uint64_t k = std::min<uint64_t>({capacity, kLaunchTimingCapacity, r.total});
    for (uint64_t i = 0; i < k; ++i) destination[i] = r.entries[(r.total - k + i) % kLaunchTimingCapacity];
    return size_t(k);
}

const char* launch_stage_name(uint32_t stage) {
    static const char* const kNames[] = {
        "provider_commit", "runtime_commit", "commit", "disc_hash", "prepare_resources", "media_provider",
        "resolve", "overlay_verify", "derived_disc", "save_state", "build_disc_index", "overlay_worker",
        "overlay_join", "plugin_activation", "plugin_callback", "provider_netplay_commit",
    };
    return stage < 16 ? kNames[stage] : "unknown";
}

}  // namespace KestrelixV4
