#include "core/hooks/debug_hooks.h"

#include <cstdio>
#include <cstdlib>

bool dbg_mmio_taps_armed = false;
bool dbg_trace_freeze = false;

DebugHooks debug_hooks = {};

[[noreturn]] void machine_fatal_halt(const char* text) {
    if (debug_hooks.fatal_halt != nullptr) debug_hooks.fatal_halt(text);
    std::fprintf(stderr, "FATAL: %s\n", text != nullptr ? text : "(fatal)");
    std::fflush(stderr);
    std::exit(1);
}
