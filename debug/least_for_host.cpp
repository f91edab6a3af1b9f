// Least behaviour of the debug layer for the host session where its own code
// has no counterpart yet: no scripted pad input, and the BIOS boot phase is
// never reported as running.
int dbg_input_route_next() { return -1; }
int dbg_input_route_next_port2() { return -1; }
bool bios_boot_phase_active() { return false; }
