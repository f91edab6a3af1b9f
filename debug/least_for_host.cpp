// Least behaviour of the debug layer's input routes for the host session,
// until they land: no scripted pad input.
int dbg_input_route_next() { return -1; }
int dbg_input_route_next_port2() { return -1; }
