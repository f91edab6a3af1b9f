// The entry points through which the rest of the system drives VR output.
#pragma once

#include <cstdint>

#include "framegen/vr/xr_backend.h"

struct XrSurfaceRecord;
struct XrInputRecord;
struct XrHandsRecord;
struct XrEyeData;

int openxr_enable(int on);
void openxr_recenter();
int openxr_quad(double distance, double width, double height);
int openxr_surface(const XrSurfaceRecord* record);
int openxr_native_surface(double distance, double width, double scale);
int openxr_begin(uint32_t width, uint32_t height, double value);
int openxr_view(int eye, XrEyeData* out);
int openxr_input(XrInputRecord* out);
int openxr_hands(XrHandsRecord* out);
int openxr_end(int submit);
// The eye compositor the renderer installs (it draws with GL); the back end
// calls xr_compose_eye once per eye.
void xr_compositor_install(XrComposeFn fn);
int xr_compose_eye(int eye, uint32_t swapchain_texture, int width, int height);
int openxr_native_mode();
// The present path's frame in native-surface mode: the display picture
// (drawn into each eye's image by the present path's compositor) on a quad
// of the set distance and width, its height by the display's aspect. 1 when
// the frame was submitted; 0 when native mode is off or the back end
// refused.
int openxr_native_present(uint64_t frame, int display_w, int display_h, XrComposeFn present_compositor);
