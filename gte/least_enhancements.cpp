// The view-space vertex records (gte/pgxp) and the widescreen engine
// (gte/widescreen) are not built yet. Until they are, the records are off and
// every widescreen query answers "off", so the console's results come out
// unchanged. Each function here is replaced in place when its owner lands.
#include "gte/neighbours.h"

// ---- view-space vertex records: off ----
bool pgxp_vertex_records_enabled() { return false; }
void gte_record_view_vertex(const GteWorkContext&, uint32_t, uint32_t, const int16_t[3]) {}

// ---- widescreen engine: mode off ----
void ws_note_gte_vertices(int) {}
int ws_present_native_43() { return 0; }
bool ws_nclip_widening_active() { return false; }
void ws_note_gte_position(int32_t, int32_t) {}
