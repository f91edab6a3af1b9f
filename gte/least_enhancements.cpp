// Precise-vertex tracking (gte/pgxp) and the widescreen engine
// (gte/widescreen) are not built yet. Until they are, every query the GTE
// makes of them answers "off" and every notification is dropped, so the
// console's results come out unchanged. Each function here is replaced in
// place when its owner lands.
#include "gte/neighbours.h"

// ---- precise-vertex tracking: off ----
bool pgxp_native_suspended() { return false; }
bool pgxp_live() { return false; }
bool pgxp_texture() { return false; }
bool pgxp_culling() { return false; }
bool pgxp_position_fallback() { return true; }  // its start-up value; unused while the grid is off
bool pgxp_preserve_projection() { return false; }
bool pgxp_texture_correction() { return false; }
bool pgxp_grid_suspended() { return false; }
uint32_t pgxp_grid_generation() { return 1; }
void pgxp_grid_write(int32_t, int32_t, int32_t, int32_t) {}
void pgxp_reset_all() {}
void pgxp_gte_note_write(uint32_t, uint32_t) {}
void pgxp_gte_after_command(uint32_t) {}
void pgxp_precise_mvmva(uint32_t, const int32_t[3], const GteWorkContext&) {}
bool pgxp_vertex_records_enabled() { return false; }
void gte_record_view_vertex(const GteWorkContext&, uint32_t, uint32_t, const int16_t[3]) {}
void pgxp_gte_push_sxy(int32_t, int32_t, int32_t, uint32_t) {}
void pgxp_gte_mark_preserved(int32_t) {}
void pgxp_gte_set_homogeneous(float, float, float, float) {}
int pgxp_precise_projection(int64_t, int64_t, int64_t, int, int32_t, int32_t, int32_t, uint32_t, int32_t, int32_t,
                            int64_t, int64_t, int32_t*, int32_t*)
{
    return 0;
}
bool pgxp_projection_agrees(int32_t, int32_t, uint32_t) { return false; }
bool pgxp_precise_nclip(uint32_t, uint32_t, uint32_t, int64_t*) { return false; }
bool pgxp_sxy_get_matching(int, uint32_t, bool, int32_t*, int32_t*) { return false; }
bool pgxp_sxy_homogeneous(int, uint32_t, float[4]) { return false; }
void pgxp_count_nclip_disagree() {}
void pgxp_count_nclip_corrected() {}
void pgxp_projection_publish(uint32_t, int32_t, int32_t) {}

// ---- widescreen engine: mode off ----
void ws_note_gte_vertices(int) {}
int ws_present_native_43() { return 0; }
bool ws_nclip_widening_active() { return false; }
void ws_note_gte_position(int32_t, int32_t) {}
