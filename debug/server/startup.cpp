// Start-up of the debug layer: switches read before the server opens, traces
// armed before the guest starts, and the rings allocated once the server
// listens (reused by a later restart).
#include <cstdio>
#include <cstdlib>

#include "core/run/dispatch/call_hook.h"
#include "debug/commands/traces/memory/frame_access.h"
#include "debug/diag.h"
#include "debug/rings/event_rings.h"
#include "debug/traces/parity_trace.h"
#include "debug/server/server.h"
#include "debug/traces/write_trace.h"
#include "input/debug_hooks.h"

namespace {
bool switch_on(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}
}  // namespace

void dbg_read_startup_switches() {
    // A pad for a cold boot: every button released, sticks centred, and the
    // pad type the input commands report.
    if (const char* v = std::getenv("PSX_DEBUG_INITIAL_PAD_TYPE"); v && *v) {
        char* end = nullptr;
        const long type = std::strtol(v, &end, 0);
        if (*end == '\0' && type >= 0 && type <= 2) {
            dbg_input_cold_boot_pad(static_cast<int>(type));
            std::printf("kestrelix: debug cold-boot pad type=%ld\n", type);
            std::fflush(stdout);
        } else {
            std::fprintf(stderr, "kestrelix: invalid PSX_DEBUG_INITIAL_PAD_TYPE='%s' (expected 0, 1, or 2)\n", v);
        }
    }
    dbg_probe_startup_switches();
}

void dbg_sio_hooks_install() {
    sio_debug_hooks.poll = dbg_server_poll;
    sio_debug_hooks.card_sector_read = card_read_log_record;
    sio_debug_hooks.card_byte_delivered = card_write_watch_arm;
}

void dbg_allocate_rings() {
    dbg_frame_history_allocate();
    dbg_write_trace_allocate();
    dbg_trace_rings_start();
    // Function-entry targets armed from the first call on.
    dispatch_fntrace_parse_env("PSX_FNTRACE_ARM");
    dbg_fn_filter_from_env();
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
