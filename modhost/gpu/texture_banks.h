// Texture banks: host images (16-bit pixels, up to 1024 x 512) that plugins
// store under ids 1..65535 and that shaded textured triangles in packet
// regions reserved here select by a bank id in bytes the GPU ignores, with an
// optional tagged trailer of float texture coordinates. Main thread only.
#pragma once

#include <cstdint>

using TextureBankLoader = void (*)(uint16_t id, uint32_t* width, uint32_t* height);

extern "C" {
bool upload_texture_bank(uint32_t id, uint32_t width, uint32_t height, const uint16_t* pixels);
const uint16_t* get_texture_bank_image(uint32_t id, uint32_t* width, uint32_t* height);
bool free_texture_banks(uint32_t first, uint32_t count);
bool clear_texture_banks();
bool reset_texture_banks(int flag);
void set_texture_bank_loader(TextureBankLoader loader);
void set_texture_bank_sampling(bool on);
bool texture_bank_sampling_applies(bool bank_selected, uint32_t mask_flag, uint32_t blend_mode);
uint32_t alloc_texture_bank_region(uint32_t size, uint32_t alignment);
uint32_t texture_bank_of_packet(uint32_t address, const uint32_t* words, int count);
bool read_tagged_gpu_packet(uint32_t address, float factors[3], float coordinates[6]);
}

// Bytes all banks hold (at most 256 MiB).
uint32_t texture_bank_bytes();
// The renderer's hook that drops its textures of bank ids [first, first + count).
void set_texture_bank_forget_hook(void (*hook)(uint32_t first, uint32_t count));
