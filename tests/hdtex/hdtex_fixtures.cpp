// Image fixtures for the HD-texture tests.
#include "hdtex_fixtures.h"

#include <cstdlib>
#include <cstring>

#include <stb/stb_image_write.h>
#include <webp/encode.h>

#include "common/test_util.h"

namespace hdtex_test {

// Each pixel encodes its own position, so a test can tell which source pixel it was handed: (6,
// 10) is red 6, green 10, blue 12. Channels keep the low eight bits, so column 256 starts again at
// red 0.
std::vector<uint8_t> pattern_rgba(int w, int h) {
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = static_cast<uint8_t>(x ^ y);
      p[3] = 255;
    }
  return rgba;
}

std::vector<uint8_t> png_bytes(int w, int h) {
  std::vector<uint8_t> rgba = pattern_rgba(w, h);
  std::vector<uint8_t> out;
  // The callback appends to the vector passed as context, so the pieces join up in order however
  // many arrive.
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        auto* bytes = static_cast<std::vector<uint8_t>*>(context);
        bytes->insert(bytes->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
      },
      &out, w, h, 4, rgba.data(), w * 4);
  return out;
}

std::vector<uint8_t> webp_lossless_bytes(int w, int h) {
  std::vector<uint8_t> rgba = pattern_rgba(w, h);
  uint8_t* out = nullptr;
  size_t len = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out);
  std::vector<uint8_t> bytes(out, out + len);
  // The encoder allocated this buffer, so it goes back through the library's own free once copied.
  WebPFree(out);
  return bytes;
}

// Yields 33 bytes that claim any size without carrying pixel data.
std::vector<uint8_t> png_header_only(uint32_t w, uint32_t h) {
  std::vector<uint8_t> b = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13,
                            'I',  'H',  'D',  'R'};
  // PNG stores sizes high byte first: 256 becomes 0, 0, 1, 0.
  for (uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
  const uint8_t rest[] = {8, 6, 0, 0, 0, 0, 0, 0, 0};  // RGBA8, then a CRC nobody checks
  b.insert(b.end(), rest, rest + sizeof rest);
  return b;
}

void write_png(const std::filesystem::path& path, int w, int h) {
  // Lets callers name folders that do not exist yet.
  std::filesystem::create_directories(path.parent_path());
  kxtest::write_file(path, png_bytes(w, h));
}

}  // namespace hdtex_test
