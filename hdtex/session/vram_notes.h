// The tracker's notes of VRAM activity: the GPU sends them through its
// texture hooks (gpu/gpu_hooks.h), the OpenGL renderer's ring replays them
// on the render thread in order with the drawing around them.
#pragma once

#include <cstdint>

#include "gpu/gpu_hooks.h"

// Gives the tracker the VRAM address and drops all tracking.
void hdtex_attach_vram(uint16_t* vram);
// A rectangle of VRAM was drawn, filled or poked.
void hdtex_note_write(int x, int y, int w, int h);
// A CPU-to-VRAM transfer is about to overwrite a rectangle.
void hdtex_note_fill(int x, int y, int w, int h);
// A CPU-to-VRAM upload finished.
void hdtex_note_upload(int x, int y, int w, int h, const uint16_t* pixels);
// A VRAM-to-VRAM copy begins / ended.
void hdtex_note_copy(int sx, int sy, int dx, int dy, int w, int h);
void hdtex_note_copy_end();
// Which palette entries a textured primitive can sample.
void hdtex_note_palette(int texpage, int clut_x, int clut_y, HdtexUvBox box, uint32_t texture_window,
                        int semi_transparent);

// Makes the tracker the GPU's texture hooks.
void hdtex_register_gpu_hooks();
