// The back-end operations of a build without OpenXR: every operation
// refuses and the bridge reports the stage "not_compiled".
#ifndef KX_OPENXR
#include "framegen/vr/xr_backend.h"

#include "framegen/vr/xr_bridge.h"

int xr_enable_backend(int on) {
    xr_bridge_reset_records();
    XrBridgeState& s = xr_bridge_state();
    s = XrBridgeState{};
    s.stage = "not_compiled";
    return on == 0 ? 1 : 0;
}

int xr_backend_compiled() { return 0; }

void xr_recenter_backend() { xr_hands_neutral(); }
int xr_view_backend(int, XrEyeData*) { return 0; }
int xr_begin_backend(uint32_t, uint32_t, double) { return 0; }
int xr_quad_backend(double, double, double) { return 0; }
int xr_end_backend(int, XrComposeFn) { return 0; }
void xr_pair_submit_hook(uint64_t, double) {}
void xr_native_frame_hook(uint64_t) {}
#endif
