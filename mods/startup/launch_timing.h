// Launch timing records: every costly step of starting a play session
// (commit, disc hash, media preparation, resolution, overlay checks, the
// derived disc, plugin activation...) records its duration in one ring of
// 256 records that the debug command "host_launch_timings" reads. Scopes
// nest per thread and each record names its parent.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KestrelixV4 {

enum LaunchStage : uint32_t {
    kStageProviderCommit = 0, kStageRuntimeCommit, kStageCommit, kStageDiscHash, kStagePrepareResources,
    kStageMediaProvider, kStageResolve, kStageOverlayVerify, kStageDerivedDisc, kStageSaveState,
    kStageBuildDiscIndex, kStageOverlayWorker, kStageOverlayJoin, kStagePluginActivation, kStagePluginCallback,
    kStageProviderNetplayCommit,
};

struct LaunchTimingRecord {
    uint64_t scope_id;
    uint64_t parent_id;
    uint64_t start_us;
    uint64_t duration_us;
    uint32_t stage;
    int32_t ok;
    int32_t labels_truncated;
    char package[64];
    char feature[64];
    uint32_t reserved;
};

struct LaunchTimingEntry {
    uint64_t seq;
    LaunchTimingRecord record;
};
static_assert(sizeof(LaunchTimingEntry) == 184, "a launch timing entry is 184 bytes");

inline constexpr uint32_t kLaunchTimingCapacity = 256;

// Opened where a step starts, closed (recorded) when the owner ends it.
class LaunchTimingScope {
public:
    LaunchTimingScope(uint32_t stage, const char* package = nullptr, const char* feature = nullptr);
    ~LaunchTimingScope();
    LaunchTimingScope(const LaunchTimingScope&) = delete;
    LaunchTimingScope& operator=(const LaunchTimingScope&) = delete;
    void set_ok() { record_.ok = 1; }

private:
    LaunchTimingRecord record_{};
    const void* saved_ring_ = nullptr;
    uint64_t saved_scope_ = 0;
};
using launch_timing_scope = LaunchTimingScope;

size_t read_launch_timings(LaunchTimingEntry* destination, size_t capacity, uint64_t* total = nullptr,
                           uint64_t* overwritten = nullptr);
const char* launch_stage_name(uint32_t stage);

}  // namespace KestrelixV4
