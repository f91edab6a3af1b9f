// Least behaviour of the debug layer as the interpreter and the call hook see
// it, until the parity trace and the instruction freeze land: no parity
// trace, and the trace is never frozen by the debugger.
#include <cstdint>

struct CpuState;

bool dbg_trace_freeze = false;
bool parity_trace_enabled() { return false; }
void parity_trace_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t (*)(uint32_t), CpuState*) {}
