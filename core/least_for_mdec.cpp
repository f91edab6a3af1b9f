// Least behaviour of the core services the MDEC calls, until the core's own
// scheduler provides them.
#include <cstdint>

// No scheduler yet: no guest cycles charged.
uint64_t sched_cycle_counter = 0;
