/*
 * Fills the shared debug_hooks table with the debug layer's functions, so that the machine reaches
 * its diagnostics through pointers instead of calling them by name. Control then runs from the
 * machine through the table into the rings, taps, reports and server poll.
 */
#include "debug/machine_hooks.h"

#include "core/hooks/debug_hooks.h"
#include "debug/diag.h"
#include "debug/rings/event_rings.h"
#include "debug/rings/timing_rings.h"
#include "debug/server/server.h"
#include "debug/traces/parity_trace.h"

void dbg_mmio_read_tap(uint32_t address, uint32_t value, uint32_t width);
void dbg_mmio_write_tap(uint32_t address, uint32_t value, uint32_t width);
void dbg_dispatch_miss_tap();
void card_write_watch_store(uint32_t phys, uint32_t value, uint32_t width);

// Calling this again is harmless, as it stores the same pointers. Hooks are set one by one, not as
// a unit, so the machine should not be running on another thread meanwhile.
void debug_register_machine_hooks() {
    debug_hooks.fatal_halt = fatal_halt;
    debug_hooks.run_report_write = run_report_write;
    debug_hooks.report_file_path = report_file_path;
    debug_hooks.mmio_read_tap = dbg_mmio_read_tap;
    debug_hooks.mmio_write_tap = dbg_mmio_write_tap;
    debug_hooks.parity_store = parity_trace_store_hook;
    debug_hooks.parity_enabled = parity_trace_enabled;
    debug_hooks.parity_record = parity_trace_record;
    debug_hooks.card_write_watch_store = card_write_watch_store;
    debug_hooks.event_record = event_ring_record;
    debug_hooks.devtrace_record = devtrace_record;
    debug_hooks.gpu_timeline_record = gpu_timeline_record;
    debug_hooks.insn_freeze_note = dbg_insn_freeze_note;
    debug_hooks.unknown_dispatch_record = dbg_unknown_dispatch_record;
    debug_hooks.server_poll = dbg_server_poll;
    debug_hooks.server_polls_wanted = dbg_server_polls_wanted;
    debug_hooks.dispatch_miss_tap = dbg_dispatch_miss_tap;
}
