// Mod texture banks on the GPU: 16-bit VRAM-like images that mods supply
// (the mod runtime's bank store) become R16UI textures on first selection
// and stand in for the VRAM word texture while selected. Only the thread
// that owns the GL context touches the table; the entry points borrow it.
#pragma once

#include <cstdint>

#include "render_gl/gl/context/gl_api.h"

// 1 when the bank (0 deselects) is selected, 0 when it cannot be: the
// OpenGL backend is not active, HD texture mode or CPU-authoritative dual
// mode is on, or the bank has no usable image. Clears the live-CLUT flag.
extern "C" int select_texture_bank(uint32_t bank);
// The same, and a non-zero bank then takes its CLUTs from live VRAM.
extern "C" int select_texture_bank_live_clut(uint32_t bank);
// Deletes the textures of banks first..first + count - 1 (deselecting them);
// nothing for an empty range or one that passes bank 65535.
extern "C" void forget_texture_bank_range(uint32_t first, uint32_t count);

// Whether a bank can be selected now: the OpenGL backend is active, HD
// texture mode is off, and CPU-authoritative dual mode is off or the
// title's trusted profile with a loading plan governs the netplay session.
bool texture_banks_usable();

// The selected bank's texture (0 none) and whether CLUTs come from VRAM.
GLuint gl_bank_texture();
bool gl_bank_live_clut();
// The context is going: forget the bank textures without deleting them.
void gl_bank_forget_textures();
// HD texture mode is switching on: no bank stays selected.
void gl_bank_deselect();
