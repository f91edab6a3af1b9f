// Least behaviour of the mod services the GTE calls, until the mod services
// are built.
#include <cstdint>

// No mod reads the named event counters yet: the count is dropped.
void count_named_event(const char*, uint64_t) {}
