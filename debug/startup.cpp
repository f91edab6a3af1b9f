// Start-up of the debug layer: switches read before the server opens, and
// the rings allocated once it listens (reused by a later restart).
#include "debug/diag.h"

void dbg_read_startup_switches() {}

void dbg_allocate_rings() { dbg_frame_history_allocate(); }
