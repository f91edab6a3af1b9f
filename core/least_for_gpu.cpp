// Least behaviour of the guest machine core for the GPU, until the core's
// own interrupt controller, scheduler and bus land.
#include <cstdint>

namespace {
uint32_t least_i_stat = 0;
int least_pal = 0;
}  // namespace

void irq_raise(int n) { least_i_stat |= 1u << (n & 31); }

int video_set_standard(int pal)
{
    const int v = pal != 0;
    const int changed = v != least_pal;
    least_pal = v;
    return changed;
}

uint32_t dispatch_frame_number() { return 0; }

bool exc_in_handler() { return false; }

// Unmapped reads give the bus's default.
uint32_t bus_read32(uint32_t) { return 0; }

// No scheduler yet: no cycles charged, no timing snapshot held.
uint64_t sched_cycle_counter = 0;
bool sched_timing_saved = false;
