// The player's master volume, 0..100: the host's on-screen display and
// settings set it, the audio pump reads it on the audio thread.
#include <atomic>

#include "sound/output/host_audio.h"

namespace {
std::atomic<int> master_volume{100};
}

int host_master_volume() { return master_volume.load(std::memory_order_relaxed); }
void host_set_master_volume(int volume) { master_volume.store(volume, std::memory_order_relaxed); }
