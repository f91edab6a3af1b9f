// Least behaviour of the debug server and diagnostics for the GPU, until
// the debug subsystem lands: no rings, no server; a fatal error exits.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

uint32_t dbg_current_phase = 0;
int32_t ws_backdrop_stretch_on = 1;
int32_t ws_backdrop_stretch_pct = 0;


