// The back-end operations, dispatched to the back end in place: the built
// one unless another was installed.
#include "framegen/vr/xr_backend.h"

namespace {

// Forwards each operation through a table of function pointers that is looked up on every call, so
// a newly installed back end takes over from the next call on.
const XrBackendOps* installed = nullptr;

const XrBackendOps& ops() { return installed ? *installed : *xr_builtin_backend(); }

}  // namespace

// Keeps the pointer, not a copy, so the table must outlive its use. Switching neither disables the
// old back end nor enables the new one.
void xr_backend_install(const XrBackendOps* backend) { installed = backend; }

int xr_enable_backend(int on) { return ops().enable(on); }
void xr_recenter_backend() { ops().recenter(); }
int xr_view_backend(int eye, XrEyeData* out) { return ops().view(eye, out); }
int xr_begin_backend(uint32_t width, uint32_t height, double value) { return ops().begin(width, height, value); }
int xr_quad_backend(double distance, double width, double height) { return ops().quad(distance, width, height); }
int xr_end_backend(int submit, XrComposeFn compositor) { return ops().end(submit, compositor); }
void xr_pair_submit_hook(uint64_t pair_id, double value) { ops().pair_submit_hook(pair_id, value); }
void xr_native_frame_hook(uint64_t frame) { ops().native_frame_hook(frame); }
