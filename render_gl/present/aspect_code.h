// Aspect codes: how a present's caller names the window shape of its
// picture in one 32-bit word.
//   0                                   the display aspect setting
//   0x40000000 | (num << 15) | den      num:den, both 1..32767
//   anything else                       4:3
#pragma once

#include <cstdint>

constexpr uint32_t kAspectCodeTag = 0x40000000u;

// The code of num:den, reduced to lowest terms; a shape that does not fit
// the code (a side 0 or below, or above 32767 once reduced) gives 4:3's.
uint32_t present_aspect_code(int64_t num, int64_t den);
// The shape a code stands for, with setting_num:setting_den for code 0.
void present_aspect_decode(uint32_t code, int setting_num, int setting_den, int* num, int* den);
// The same with the display aspect in force (set_display_aspect).
void present_aspect_of_code(uint32_t code, int* num, int* den);
// The largest num:den rectangle inside a w x h window, centred (origin at a
// corner, quotients truncated): as wide as the window unless that makes it
// taller, else as high. A shape with a side 0 or below counts as 4:3.
void present_aspect_fit(int w, int h, int num, int den, int* vx, int* vy, int* vw, int* vh);
