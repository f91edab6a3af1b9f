// HD movies in the OpenGL renderer: a 24-bit movie frame about to be
// presented is offered to the HD movie lookup, and a matching HD frame is
// letterboxed into the window in its place.
#pragma once

#include <cstddef>
#include <cstdint>

// `pixels` are the movie frame as the present holds it (0xAARRGGBB, top row
// first). With the window's framebuffer bound and cleared to black: true
// when an HD frame was drawn, with its viewport in vx..vh and its own size
// in source_w, source_h (the present's source from then on).
bool gl_hd_movie_draw(const uint32_t* pixels, int width, int height, int window_w, int window_h, int* vx, int* vy,
                      int* vw, int* vh, int* source_w, int* source_h);
// A state load: the lookup forgets its current match at the next frame.
void gl_hd_movie_note_state_load();
// GL shutdown: the HD movie machinery stops and the frame texture goes.
void gl_hd_movie_shutdown();
// The HD movie statistics as the debug command "fmv_hd" reports them.
int fmv_hd_debug_json(char* buffer, size_t size);
