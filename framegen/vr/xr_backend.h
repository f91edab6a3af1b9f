// The operations of the OpenXR back end. A build with the back end
// (KX_OPENXR) drives the system's OpenXR loader; a build without it refuses
// every operation and reports the stage "not_compiled". Tests install a
// back end of their own in place of the built one.
#pragma once

#include <cstdint>

struct XrEyeData;
using XrComposeFn = int (*)(int eye, uint32_t swapchain_texture, int width, int height);

struct XrBackendOps {
    int (*enable)(int on);
    void (*recenter)();
    int (*view)(int eye, XrEyeData* out);
    int (*begin)(uint32_t width, uint32_t height, double value);
    int (*quad)(double distance, double width, double height);
    int (*end)(int submit, XrComposeFn compositor);
    void (*pair_submit_hook)(uint64_t pair_id, double value);
    void (*native_frame_hook)(uint64_t frame);
};
// The back end this build carries (over the loader, or the refusing one).
const XrBackendOps* xr_builtin_backend();
// Puts another back end in place (null: the built one again).
void xr_backend_install(const XrBackendOps* ops);

// 1 when this build carries the OpenXR back end.
int xr_backend_compiled();
int xr_enable_backend(int on);
void xr_recenter_backend();
int xr_view_backend(int eye, XrEyeData* out);
int xr_begin_backend(uint32_t width, uint32_t height, double value);
int xr_quad_backend(double distance, double width, double height);
int xr_end_backend(int submit, XrComposeFn compositor);
void xr_pair_submit_hook(uint64_t pair_id, double value);
void xr_native_frame_hook(uint64_t frame);
