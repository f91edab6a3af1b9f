// Least behaviour of the debug layer as the interpreter and the call hook see
// it, until the instruction freeze lands: the trace is never frozen by the
// debugger.
bool dbg_trace_freeze = false;
