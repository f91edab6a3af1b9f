// Least behaviour of the widescreen engine as the interpreter sees it, until
// it lands: widescreen is inactive (margin 0), no site is listed and every
// transform returns its input, so the interpreter's results are the console's.
#include <cstdint>

#include "core/cpu/interp_neighbours.h"

// Supplies fixed, neutral answers for the ws_ hooks. Site queries say no, value transforms hand
// back their argument, and branch hooks keep the decision they are given. Nothing here reads
// CpuState or guest memory; the only state is the clip-bound globals, of which
// ws_extend_clip_bound clears the in-progress flag.
int32_t ws_x_margin() { return 0; }
bool ws_is_screen_x_site(uint32_t) { return false; }
bool ws_is_bias_site(uint32_t) { return false; }
bool ws_is_range_value(uint32_t) { return false; }
bool ws_is_slti_site(uint32_t) { return false; }
bool ws_is_slti_lower_site(uint32_t) { return false; }
bool ws_is_negsub_site(uint32_t) { return false; }
bool ws_is_vxrange_site(uint32_t) { return false; }
bool ws_is_depth_site(uint32_t) { return false; }
bool ws_is_range_site(uint32_t) { return false; }
bool ws_is_plane_nx_site(uint32_t) { return false; }
bool ws_is_xclip_load_site(uint32_t) { return false; }
bool ws_is_bltz_site(uint32_t) { return false; }
bool ws_is_bgez_site(uint32_t) { return false; }
bool ws_is_branch_keep_site(uint32_t) { return false; }
bool ws_is_clip_edge_x_load_site(uint32_t) { return false; }
bool ws_is_li_site(uint32_t, uint32_t) { return false; }
bool ws_is_sh_remap_site(uint32_t) { return false; }
bool ws_address_list_contains(uint32_t) { return false; }
// The transforms must return v, not 0, because the result stands in for the value passed in.
int32_t ws_native_wide_adjust(int32_t v) { return v; }
int32_t ws_aspect_scale(int32_t v) { return v; }
int32_t ws_aspect_scale_site(int32_t v) { return v; }
int32_t ws_lift_x_limit(int32_t v) { return v; }
int32_t ws_scale_x_by_extra_width(int32_t v) { return v; }
int32_t ws_push_out_x(int32_t v) { return v; }
int32_t ws_remap_screen_x(int32_t v) { return v; }
bool ws_clip_bound_in_progress = false;
uint32_t ws_clip_bound_window_lo = 0, ws_clip_bound_window_hi = 0;
// Clears the flag even though the value is unchanged, so a caller that set it does not find it
// still raised afterwards.
uint32_t ws_extend_clip_bound(uint32_t v, bool, int32_t) {
    ws_clip_bound_in_progress = false;
    return v;
}
bool ws_masked_reject(uint32_t, uint32_t, uint32_t, bool taken) { return taken; }
bool ws_branch_site_override(uint32_t, uint32_t, uint32_t, bool taken) { return taken; }
// A false result leaves the output pointer unwritten, here and in the similar hooks below, so
// callers must not read a result from it.
bool ws_compare_override(uint32_t, uint32_t, uint32_t, uint32_t*) { return false; }
bool ws_compare_widen(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) { return false; }
bool ws_cull_site_compare(CpuState*, uint32_t, uint32_t, uint32_t, uint32_t*) { return false; }
bool ws_sltu_site(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) { return false; }
bool ws_addi_site(uint32_t, uint32_t, uint32_t*) { return false; }
uint32_t ws_and_mask_count() { return 0; }
// The function pointer is not called, and 0 goes with the zero count above.
uint32_t ws_and_mask_site(uint32_t, uint32_t, uint32_t (*)(uint32_t)) { return 0; }
// The plain AND has to be done here; returning the operand alone would lose the mask.
uint32_t ws_and_mask_adjust(uint32_t operand, uint32_t mask) { return operand & mask; }
int32_t ws_bias_amount() { return 0; }
// This and ws_bgez_widened are exact opposites, so for a given v one of them is true.
bool ws_bltz_widened(int32_t v) { return v < 0; }
bool ws_bgez_widened(int32_t v) { return v >= 0; }
bool ws_below_left_edge(int32_t v) { return v < 0; }
bool ws_slti_widen(int32_t v, int32_t imm) { return v < imm; }
// The immediate is cut to 16 bits and sign-extended, so 0xFFFF compares as -1.
bool ws_slti_lower(int32_t v, int32_t imm) { return v < static_cast<int16_t>(imm); }
bool ws_screen_x_sltiu(uint32_t v, uint32_t imm) { return static_cast<int16_t>(v) < static_cast<int32_t>(imm); }
bool ws_screen_x_sltu(uint32_t a, uint32_t b) { return a < b; }
bool ws_vxrange_sltiu(uint32_t v, uint32_t imm) { return static_cast<uint16_t>(v) < static_cast<int16_t>(imm); }
// Forms the usual LUI result: 0x8001 gives 0x80010000.
uint32_t ws_lui_push_out(uint32_t imm) { return imm << 16; }
int32_t ws_clip_edge_param() { return 0; }
int32_t ws_clip_edge_adjust(int32_t v, int32_t) { return v; }
bool ws_is_quad_packet_code(uint32_t) { return false; }
bool ws_scan_quad_words(const uint32_t*, uint32_t) { return false; }
bool ws_scan_quad_branch(const uint32_t*, uint32_t, uint32_t) { return false; }
bool ws_auto_detect_enabled() { return false; }
bool ws_clip_bound_detect_enabled() { return false; }
void ws_clip_bound_diag(uint32_t, uint32_t, int32_t, uint32_t, uint32_t, int32_t, uint32_t, uint32_t, uint32_t,
                        uint32_t) {}
