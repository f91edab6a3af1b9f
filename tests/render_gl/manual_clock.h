// A present clock for tests that stands still but for the present path's
// own sleeps, a microsecond for each reading (so a wait that spins on it
// ends), and what the test moves it on by: the cadence's present times, the
// blend weights and the times of the passes' images follow from the calls
// alone, however late a loaded machine runs them.
#pragma once

#include <atomic>
#include <cstdint>

#include "render_gl/present/timing/present_cadence.h"

namespace gltest {

class ManualClock {
public:
    ManualClock() { pace_set_clock(&kClock); }
    ~ManualClock() { pace_set_clock(nullptr); }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    void advance_ms(uint64_t ms) { ns.fetch_add(ms * 1000000); }

private:
    static inline std::atomic<uint64_t> ns{uint64_t(1000) * 1000000000};  // any start will do
    static uint64_t counter() { return ns.fetch_add(1000); }
    static uint64_t frequency() { return 1000000000; }
    static void sleep(uint64_t us) { ns.fetch_add(us * 1000); }
    static constexpr PaceClock kClock{counter, frequency, sleep};
};

}  // namespace gltest
