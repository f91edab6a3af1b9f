// The OpenGL side of the game window: the 3.3 core context, the entry points
// newer than OpenGL 1.x loaded by name, the built-in programs, the swap
// interval, and the teardown at exit.
#pragma once

#include <cstdint>

struct SDL_Window;

// Main thread, once, after the window exists. False: no OpenGL pipeline; the
// caller selects the software renderer.
bool gl_create_context(SDL_Window* window);
bool gl_context_exists();
// 1 when the internal scale can change while running.
int32_t gl_live_scale_capable();
// Rebuilds the VRAM surfaces at scale (1..32, lowered to what the GPU and
// the surface budget allow) keeping their picture; the new scale, or 0 when
// it could not be reached.
int32_t set_internal_scale_live(int32_t scale);
// Rebuilds the VRAM surfaces at scale n keeping their picture, on the thread
// that holds the context; true when they are at n afterwards.
bool gl_surfaces_rescale(int32_t n);
void set_swap_interval(int32_t interval);
int32_t get_swap_interval();
void gl_shutdown();

// Compiles and links a program; 0 on failure (the driver's log is printed).
uint32_t gl_build_program(const char* vertex_source, const char* fragment_source, bool dual_source);
// Framebuffer with the texture as colour 0 and an optional depth-stencil
// renderbuffer; false when incomplete.
bool gl_fbo_check(uint32_t* framebuffer, uint32_t colour_texture, uint32_t depth_stencil);
