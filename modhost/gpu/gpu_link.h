// The mods as the GPU reaches them, through its mod hooks (gpu/gpu_hooks.h):
// their VBlank callbacks, the translation overlay's note of VRAM uploads and
// the texture banks' tagged packets.
#pragma once

#include <cstdint>

// Runs every loaded mod's VBlank callback.
void mod_vblank_dispatch();
// Texture bank of a mod-tagged shaded textured triangle packet, else 0.
uint32_t mod_packet_bank_tag(uint32_t address, const uint32_t* packet, int length);

// Makes the mods the GPU's mod hooks.
void modhost_register_gpu_hooks();
