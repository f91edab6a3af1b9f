// Replacement images: the header check against fixed limits that runs before
// any pixel memory is spent, and the decoder to 8-bit RGBA behind it.
// Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using TextureImageFormat = uint32_t;
enum : TextureImageFormat { kTextureImagePng = 0, kTextureImageJpeg = 1, kTextureImageWebp = 2 };

struct TextureImageInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  TextureImageFormat format = 0;
};

// Rows from the top down, R, G, B, A per pixel, stride width x 4.
struct TextureImageRgba {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

inline constexpr uint64_t kTextureImageMaxBytes = 67108864;

bool texture_image_validate(const uint8_t* data, size_t size, uint64_t budget,
                            TextureImageInfo* info, std::string* error);
bool texture_image_probe(const uint8_t* data, size_t size, uint64_t budget, TextureImageInfo* info,
                         std::string* error);
bool texture_image_decode_rgba(const uint8_t* data, size_t size, uint64_t budget,
                               TextureImageRgba* image, std::string* error);
