// Helpers of the GPU tests: a fresh GPU, GP0 streams, and the golden VRAM
// image runner.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace gputest {

// Software backend at scale 1, the video clock at a frame's start, hard reset, drawing area the whole VRAM, offset 0.
void fresh_gpu();

void gp0(std::initializer_list<uint32_t> words);
void gp0(const std::vector<uint32_t>& words);
void gp1(uint32_t word);

// GP0 words of a CPU-to-VRAM upload of w x h pixels at (x, y).
std::vector<uint32_t> upload_words(int x, int y, int w, int h, const std::vector<uint16_t>& pixels);

inline uint32_t xy(int x, int y) { return (uint32_t(y) & 0xFFFF) << 16 | (uint32_t(x) & 0xFFFF); }
inline uint32_t rgb(int r, int g, int b) { return uint32_t(b) << 16 | uint32_t(g) << 8 | uint32_t(r); }
inline uint16_t c15(int r5, int g5, int b5) { return uint16_t(r5 | g5 << 5 | b5 << 10); }

uint16_t vram_at(int x, int y);

// The CLUT cache's scenes: texel index 1 at (640, 0), read as 4-bit (page
// kClutPage4) or 8-bit (kClutPage8); CLUT A at (0, 480) gives it `a`, CLUT
// B at (16, 480) `b`. clut_sprite draws that texel as a 1 x 1 sprite at
// (x, 0) through a CLUT (kClutA, kClutB) and page.
inline constexpr uint32_t kClutPage4 = 10u, kClutPage8 = 10u | 1u << 7;
inline constexpr uint32_t kClutA = 0u | 480u << 6, kClutB = 1u | 480u << 6;
void clut_scene(uint16_t a, uint16_t b);
void clut_sprite(int x, uint32_t clut, uint32_t page);

// The display on, showing VRAM's 320x240 at the origin through the
// standard NTSC ranges, 15-bit.
void show_standard_display();

// A 320x240 display at the VRAM origin filled with one blue, display on:
// a picture for tests of what is presented over it.
void show_blue_display();

// Compares the VRAM rectangle, expanded to 8-bit RGB, with
// tests/gpu/golden/<path>.png, the path naming the image's folder and name
// ("draw/gouraud"). On a mismatch the actual image and a diff image are
// written under golden_out/ in the test's working directory. With
// KX_UPDATE_GOLDEN=1 the fixture is (re)written instead.
void expect_golden(const std::string& path, int x, int y, int w, int h);
// The same for an image already read out as 0xAARRGGBB pixels.
void expect_golden_argb(const std::string& path, const std::vector<uint32_t>& argb, int w, int h);

}  // namespace gputest
