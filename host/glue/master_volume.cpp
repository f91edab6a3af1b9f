// The player's master volume, 0..100: the on-screen display's volume steps
// set it, the audio pump reads it on the audio thread. Compiled into the sound
// library, which the host links.
#include <atomic>

#include "sound/neighbours.h"

namespace {
std::atomic<int> master_volume{100};
}

int host_master_volume() { return master_volume.load(std::memory_order_relaxed); }
void host_set_master_volume(int volume) { master_volume.store(volume, std::memory_order_relaxed); }
