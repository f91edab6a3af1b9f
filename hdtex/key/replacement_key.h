// Replacement keys: the name of one texture in a texture pack or a texture
// dump (two hashes, the place inside the hashed VRAM area, the colour mode),
// its canonical text form and the hashes over 16-bit VRAM data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

enum : uint8_t { kKeyTexUpload = 0, kKeyTexPage = 1 };
enum : uint8_t { kKeyModeP4 = 0, kKeyModeP8 = 1, kKeyModeC16 = 2 };

struct ReplacementKey {
  uint64_t texel_hash = 0;
  uint64_t palette_hash = 0;
  uint16_t area_width = 0;
  uint16_t area_height = 0;
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t kind = 0;
  uint8_t mode = 0;
  uint8_t st = 0;
  uint8_t palette_min = 0;
  uint8_t palette_max = 0;
};

// Buffers for key texts; the longest key text is 84 characters.
inline constexpr size_t kKeyTextSize = 192;

bool hdtex_key_valid(const ReplacementKey& key);
bool hdtex_format_key(const ReplacementKey& key, char* buffer, size_t size);
bool hdtex_parse_key(const char* name, ReplacementKey* out);
bool hdtex_key_extension_ok(const char* name);
// A whole token of decimal digits (no sign, no blanks, leading zeros
// allowed) whose value is at most `limit`.
bool hdtex_parse_decimal(std::string_view token, uint64_t limit, uint64_t* out);

// XXH3-64 (seed 0) over 16-bit values as little-endian bytes; 0 for more
// than one whole VRAM of values or missing values.
uint64_t hdtex_hash_halfwords(const uint16_t* values, size_t count);
// XXH3-64 (seed 0) over a VRAM rectangle, row by row; 0 unless the VRAM is
// whole and the rectangle lies inside it without wrapping.
uint64_t hdtex_hash_vram_rect(const uint16_t* vram, size_t vram_halfwords, int x, int y, int w,
                              int h);
