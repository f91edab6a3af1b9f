// The widescreen engine (gte/widescreen) is not built yet. Until it is, every
// widescreen query answers "off", so the console's results come out
// unchanged. Each function here is replaced in place when its owner lands.
#include "gte/neighbours.h"

// ---- widescreen engine: mode off ----
void ws_note_gte_vertices(int) {}
int ws_present_native_43() { return 0; }
bool ws_nclip_widening_active() { return false; }
void ws_note_gte_position(int32_t, int32_t) {}
