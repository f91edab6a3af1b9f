// The scenes of the golden VRAM images (tests/gpu/golden/<folder>/<name>.png).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

namespace gputest {

struct GoldenCase {
    const char* name;
    void (*draw)();
    const char* folder;  // under tests/gpu/golden/, by concern
};
extern const GoldenCase kGoldenCases[];
// Scenes whose rules the GPU tests check pixel by pixel.
void case_dither();
void case_flipped_sprites();
void case_shaded_textured_quad();
void case_interlace();
void case_mask_transfers();
// The 15-bit texture page the scenes upload (x 640).
inline constexpr uint16_t kGoldenPage15 = 10 | 2 << 7;
extern const size_t kGoldenCaseCount;
inline void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

}  // namespace gputest
