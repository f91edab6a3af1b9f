// Least behaviour of the diagnostics the disc reads report to: the host clock
// is real, the starvation ring is not kept yet.
#include <chrono>

#include "cdrom/neighbours.h"

uint64_t dbg_host_now_us() {
    using clock = std::chrono::steady_clock;
    static const clock::time_point first = clock::now();
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - first).count());
}

void dbg_starv_record(uint32_t, uint64_t, uint32_t) {}
