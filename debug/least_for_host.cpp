// Least behaviour of the debug layer's input routes and function trace for
// the host session, until they land: no scripted pad input, no trace records.
#include <cstdint>

int dbg_input_route_next() { return -1; }
int dbg_input_route_next_port2() { return -1; }
uint64_t func_trace_seq() { return 0; }
const uint32_t* func_trace_entry(uint64_t) { return nullptr; }
