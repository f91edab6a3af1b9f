// The operations of the OpenXR back end. A build with the back end
// (KX_OPENXR) drives the system's OpenXR loader; a build without it refuses
// every operation and reports the stage "not_compiled".
#pragma once

#include <cstdint>

struct XrEyeData;
using XrComposeFn = int (*)(int eye, uint32_t swapchain_texture, int width, int height);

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
