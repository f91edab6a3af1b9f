// The present path's VR frame: with a VR native surface on, each finished
// picture goes to the headset as a quad whose image is the picture copied
// from the window.
#pragma once

#include <cstdint>

// 1 when a VR native surface is on: every present then goes to the headset
// (an unchanged picture is not skipped). Always 0 on the render thread,
// which never runs while VR output does.
int gl_xr_native_surface_on();
// The end of a present (after the post chain and the local-pair copy):
// whether the frame about to be finished goes to the headset (a native
// surface is on and the present is a surface, wide, CPU-picture or blank
// one, kinds 0 to 3) and the picture's final viewport in the window, GL
// origin.
void gl_xr_present_note(int kind, int vx, int vy, int vw, int vh);
// The first step of finishing a frame in a window_w x window_h window: when
// the last present asked for it, no render pass is replaying and its
// viewport lies inside the window, the frame is handed to the VR back end
// (begin, quad, end with xr_copy_present). The request is used up either
// way. 1 when the back end took the frame.
int gl_xr_present_submit(int window_w, int window_h);
// The copy callback of the VR frame: the last present viewport of the
// window into the swapchain texture `target` (width x height), through a
// linear blit for an sRGB swapchain, else through the VR copy program into
// linear light. GL state is left as found. 1 on success.
int xr_copy_present(uint32_t target, int width, int height);
// Draws `texture` into the current draw framebuffer at (0, 0, width, height)
// with the VR copy program: rows flipped when `flip` is 1, RGB raised to
// 1/gamma when gamma is not 1, then turned from sRGB to linear light when
// `to_linear` is set; linear filtering, no blending, depth, stencil or
// culling, all channels written. GL state (the texture's filters too) is
// left as found. 0 when the program cannot be built.
int xr_copy_program_draw(uint32_t texture, int width, int height, int flip, int to_linear, float gamma);
// Drops the program and the copy texture (the context is going away).
void gl_xr_present_release();
