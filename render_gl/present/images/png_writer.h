// PNG files for screenshots: truecolour RGB, the image data in stored
// (uncompressed) deflate blocks, so writing costs a copy and two checksums
// and needs no compression library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Writes one chunk (length, type, data, CRC-32 over type and data).
void png_write_chunk(std::FILE* file, const char type[4], const uint8_t* data, uint32_t length);

// Writes the whole PNG at the file's position: rows of width x 3 bytes, top to
// bottom, no padding. False, with nothing written, when a buffer cannot be
// allocated or the picture is too large for one IDAT chunk; false when the
// stream reports an error after the last chunk.
bool write_png_rgb(std::FILE* file, const uint8_t* rgb, int width, int height);

// Writes a PNG next to `path` under a temporary name, flushes and syncs it,
// and renames it over `path`: a failed write never leaves a half file. On
// failure *error (when given) says why.
bool write_png_file(const std::string& path, const uint8_t* rgb, int width, int height, std::string* error);
