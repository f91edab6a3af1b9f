// The back-end operations of a build without OpenXR: every operation
// refuses and the bridge reports the stage "not_compiled".
#ifndef KX_OPENXR
#include "framegen/vr/xr_backend.h"

#include "framegen/vr/xr_bridge.h"

namespace {

// Fills the operations table with stubs that make no XR calls: view, begin, quad and end return 0
// and the two hooks do nothing. Enabling replaces the whole bridge state before setting the stage,
// since the reverse order would wipe the stage. Switching off counts as done (1), switching on as
// refused (0).
int none_enable_backend(int on) {
    xr_bridge_reset_records();
    XrBridgeState& s = xr_bridge_state();
    s = XrBridgeState{};
    s.stage = "not_compiled";
    return on == 0 ? 1 : 0;
}

// With no head pose to recentre, only the hands are handled.
void none_recenter_backend() { xr_hands_neutral(); }
int none_view_backend(int, XrEyeData*) { return 0; }
int none_begin_backend(uint32_t, uint32_t, double) { return 0; }
int none_quad_backend(double, double, double) { return 0; }
int none_end_backend(int, XrComposeFn) { return 0; }
void none_pair_submit_hook(uint64_t, double) {}
void none_native_frame_hook(uint64_t) {}

const XrBackendOps kBackend = {none_enable_backend, none_recenter_backend, none_view_backend,
                               none_begin_backend,  none_quad_backend,     none_end_backend,
                               none_pair_submit_hook, none_native_frame_hook};

}  // namespace

int xr_backend_compiled() { return 0; }
const XrBackendOps* xr_builtin_backend() { return &kBackend; }
#endif
