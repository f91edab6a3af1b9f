/*
 * Holds the debug function table, empty at start, and the fallbacks for report paths and fatal
 * halts.
 */
#include "core/hooks/debug_hooks.h"

#include <cstdio>
#include <cstdlib>

bool dbg_mmio_taps_armed = false;
bool dbg_trace_freeze = false;

DebugHooks debug_hooks = {};

bool machine_report_file_path(const char* name, char* out, size_t size) {
    if (debug_hooks.report_file_path != nullptr) return debug_hooks.report_file_path(name, out, size);
    if (name == nullptr || out == nullptr || size == 0) return false;
    const int n = std::snprintf(out, size, "%s", name);
    // snprintf returns the untruncated length, so an 8-character name needs size 9; a cut name
    // gives false.
    return n >= 0 && static_cast<size_t>(n) < size;
}

[[noreturn]] void machine_fatal_halt(const char* text) {
    if (debug_hooks.fatal_halt != nullptr) debug_hooks.fatal_halt(text);
    // Also reached if the hook returns, since this function must not.
    std::fprintf(stderr, "FATAL: %s\n", text != nullptr ? text : "(fatal)");
    std::fflush(stderr);
    std::exit(1);
}
