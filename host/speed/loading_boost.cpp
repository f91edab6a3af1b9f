#include "host/speed/loading_boost.h"

#include <chrono>

#include "cdrom/drive/drive.h"
#include "core/run/game_entry.h"
#include "host/neighbours.h"

namespace {

// The transitions' timestamps count host milliseconds from here (about the
// program's start).
const std::chrono::steady_clock::time_point transition_clock_start = std::chrono::steady_clock::now();

uint32_t transition_clock_ms() {
    const auto elapsed = std::chrono::steady_clock::now() - transition_clock_start;
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

constexpr uint32_t kRingSize = 512;
LoadingBoostState frame_state;
LoadTransition ring[kRingSize];
uint64_t ring_count = 0;
uint64_t boosted_frames = 0;
// The last logged triple; the log starts from all three off.
struct Logged {
    bool reading = false, loading = false, boost = false;
} last;

}  // namespace

LoadAcceleration& load_acceleration() {
    static LoadAcceleration acceleration;
    return acceleration;
}

void load_acceleration_reset() { load_acceleration() = LoadAcceleration{}; }

bool loading_boost_step(LoadingBoostState& s, const LoadAcceleration& a, bool loading, bool suspended) {
    if (!a.on || suspended) {
        s = LoadingBoostState{};
        return false;
    }
    if (loading) {
        const uint32_t before = s.loading_frames;
        if (s.loading_frames < 0x100000u) s.loading_frames++;
        // From the fourth consecutive loading frame on, or while a hold
        // remains, the boost runs and the hold is reloaded.
        if (before > 2 || s.hold > 0) {
            s.hold = a.release_frames;
            return true;
        }
        return false;
    }
    s.loading_frames = 0;
    if (s.hold > 0) {
        s.hold--;
        return true;
    }
    return false;
}

bool loading_boost_frame(uint32_t frame) {
    const bool loading = dispatch_game_entry_reached() != 0 && (cdrom_is_loading() || cdrom_boost_active());
    const bool boost = loading_boost_step(frame_state, load_acceleration(), loading,
                                          netplay_active() || selfcheck_resimulating());
    const bool active = bios_boot_phase_active() || boost;
    const bool reading = cdrom_is_reading();
    if (reading != last.reading || loading != last.loading || active != last.boost) {
        LoadTransition& e = ring[ring_count % kRingSize];
        e.frame = frame;
        e.ticks = transition_clock_ms();
        e.loading_frames = static_cast<uint16_t>(frame_state.loading_frames > 0xFFFFu ? 0xFFFFu : frame_state.loading_frames);
        e.reading = reading ? 1 : 0;
        e.loading = loading ? 1 : 0;
        e.boost = active ? 1 : 0;
        ring_count++;
        last = Logged{reading, loading, active};
    }
    return active;
}

uint64_t load_transition_count() { return ring_count; }

int read_load_transition(uint64_t sequence, LoadTransition* out) {
    if (out == nullptr || sequence >= ring_count || ring_count - sequence > kRingSize) return 0;
    *out = ring[sequence % kRingSize];
    return 1;
}

uint64_t loading_boost_frames() { return boosted_frames; }
void loading_boost_count_frame() { boosted_frames++; }

void loading_boost_reset() {
    frame_state = LoadingBoostState{};
    ring_count = 0;
    boosted_frames = 0;
    last = Logged{};
}
