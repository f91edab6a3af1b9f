// Least behaviour of the debug server as the interpreter and the call hook
// see it: no debug server, no parity trace, the trace is never frozen by the
// debugger.
#include <cstdint>

struct CpuState;

bool dbg_trace_freeze = false;
void dbg_server_poll() {}
void dbg_dispatch_miss_tap() {}
bool parity_trace_enabled() { return false; }
void parity_trace_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t (*)(uint32_t), CpuState*) {}
