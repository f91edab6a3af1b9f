// Start-up of the debug layer: switches read before the server opens, traces
// armed before the guest starts, and the rings allocated once the server
// listens (reused by a later restart).
#include <cstdio>
#include <cstdlib>

#include "core/run/call_hook.h"
#include "debug/commands/frame_access.h"
#include "debug/diag.h"
#include "debug/event_rings.h"
#include "debug/parity_trace.h"
#include "debug/write_trace.h"

namespace {
bool switch_on(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}
}  // namespace

void dbg_read_startup_switches() {}

void dbg_allocate_rings() {
    dbg_frame_history_allocate();
    dbg_write_trace_allocate();
    dbg_trace_rings_start();
    // Function-entry targets armed from the first call on.
    dispatch_fntrace_parse_env("PSX_FNTRACE_ARM");
}

void dbg_arm_startup_traces() {
    static bool done = false;
    if (done) return;
    done = true;
    dbg_frame_recorder_from_env();
    parity_trace_arm_from_env();
    if (switch_on("PSX_DEVTRACE")) devtrace_enable(true);
    if (devtrace_enabled()) {
        std::printf("kestrelix: device-event trace ARMED\n");
        std::fflush(stdout);
    }
}
