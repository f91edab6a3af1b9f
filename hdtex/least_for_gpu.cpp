// Least behaviour of HD textures for the GPU: neither replacement nor
// dumping is active, so nothing is tracked.
#include <cstdint>

#include "gpu/neighbours.h"

void hdtex_attach_vram(uint16_t*) {}
bool hdtex_tracking_active() { return false; }
bool hdtex_dump_active() { return false; }
void hdtex_note_write(int, int, int, int) {}
void hdtex_note_fill(int, int, int, int) {}
void hdtex_note_upload(int, int, int, int, const uint16_t*) {}
void hdtex_note_copy(int, int, int, int, int, int) {}
void hdtex_note_copy_end() {}
void hdtex_note_palette(int, int, int, HdtexUvBox, uint32_t, int) {}
