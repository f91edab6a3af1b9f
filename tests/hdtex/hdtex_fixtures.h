// Small image fixtures for the HD-texture tests, encoded by stb_image_write
// and libwebp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hdtex_test {

// A w x h RGBA picture whose pixel (x, y) is (x, y, x ^ y, 255).
std::vector<uint8_t> pattern_rgba(int w, int h);
std::vector<uint8_t> png_bytes(int w, int h);
std::vector<uint8_t> webp_lossless_bytes(int w, int h);
// A PNG signature and IHDR chunk only, declaring w x h.
std::vector<uint8_t> png_header_only(uint32_t w, uint32_t h);
void write_png(const std::filesystem::path& path, int w, int h);

}  // namespace hdtex_test
