// Named event counters: the machine notes how often something happened
// ("vr.nclip.render.total", "startup.disc_hash") and the mod runtime's
// counter table (modhost/), which the debug server lists, registers the
// counting. With nothing registered a note costs one pointer test.
#pragma once

#include <cstdint>

using NamedEventCounter = void (*)(const char* name, uint64_t amount);

extern NamedEventCounter named_event_counter;

inline void machine_count_event(const char* name, uint64_t amount) {
    if (named_event_counter != nullptr) named_event_counter(name, amount);
}
