// What the MDEC calls in other subsystems. Plain declarations; each owner
// provides the definition (a least version lives in <owner>/least_for_mdec.cpp
// until the owner's own code lands).
#pragma once

#include <cstdint>

// ---- core: guest machine core ----
// Guest CPU cycles already charged (33.8688 MHz: 338688 cycles are 10 ms).
extern uint64_t sched_cycle_counter;
