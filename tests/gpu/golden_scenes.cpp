// The GP0 streams of the golden VRAM images: each draws one scene into the
// top-left 64x64 pixels of VRAM. The software renderer's golden tests and
// the OpenGL renderer's comparison with it draw the same scenes.
#include "gpu/golden_scenes.h"

#include <vector>

#include "gpu/gpu_test_util.h"

using namespace gputest;

namespace {

// Texture pages used by the cases: 4-bit at page 8 (x 512), 8-bit at page 9
// (x 576), 15-bit at page 10 (x 640); palettes at (768, 480) and (768, 481).
constexpr uint16_t kClut4 = 48 | 480 << 6;
constexpr uint16_t kClut8 = 48 | 481 << 6;
constexpr uint16_t kPage4 = 8;
constexpr uint16_t kPage8 = 9 | 1 << 7;
constexpr uint16_t kPage15 = 10 | 2 << 7;

uint32_t uv(int u, int v, uint16_t hi = 0) { return uint32_t(u) | uint32_t(v) << 8 | uint32_t(hi) << 16; }

void fill(int x, int y, int w, int h, uint32_t colour) { gp0({0x02000000 | colour, xy(x, y), xy(w, h)}); }

void upload_textures()
{
    // 4-bit: diagonal bands of 4x4 blocks, indexes 0..3 (0 is transparent).
    std::vector<uint16_t> t4;
    for (int v = 0; v < 16; ++v)
        for (int k = 0; k < 4; ++k) {
            uint16_t hw = 0;
            for (int n = 0; n < 4; ++n) {
                const int u = 4 * k + n;
                hw |= uint16_t((((u >> 2) + (v >> 2)) & 3) << (4 * n));
            }
            t4.push_back(hw);
        }
    gp0(upload_words(512, 0, 4, 16, t4));
    gp0(upload_words(768, 480, 4, 1, {0x0000, c15(31, 0, 0), c15(0, 31, 0), uint16_t(c15(0, 0, 31) | 0x8000)}));
    // 8-bit: index u * 16 + v into a 256-entry gradient palette.
    std::vector<uint16_t> t8;
    for (int v = 0; v < 16; ++v)
        for (int k = 0; k < 8; ++k) t8.push_back(uint16_t((2 * k * 16 + v) | ((2 * k + 1) * 16 + v) << 8));
    gp0(upload_words(576, 0, 8, 16, t8));
    std::vector<uint16_t> pal8;
    for (int i = 0; i < 256; ++i) pal8.push_back(c15(i & 31, (i >> 3) & 31, 31 - (i & 31)));
    gp0(upload_words(768, 481, 256, 1, pal8));
    // 15-bit: direct colours, red along u, green along v.
    std::vector<uint16_t> t15;
    for (int v = 0; v < 16; ++v)
        for (int u = 0; u < 16; ++u) t15.push_back(c15(u * 2, v * 2, 31 - u * 2));
    gp0(upload_words(640, 0, 16, 16, t15));
}

}  // namespace

namespace gputest {

void case_flat_triangles()
{
    fill(0, 0, 64, 64, rgb(32, 32, 32));
    gp0({0x200000FF, xy(4, 4), xy(28, 4), xy(4, 28)});
    // An opaque quad split along its diagonal: every pixel of 26 x 24 once.
    gp0({0x2800FF00, xy(34, 4), xy(60, 4), xy(34, 28), xy(60, 28)});
    // Two triangles sharing an edge: no gap, no double coverage.
    gp0({0x20FF0000, xy(4, 34), xy(28, 34), xy(4, 60)});
    gp0({0x2000FFFF, xy(28, 34), xy(28, 60), xy(4, 60)});
    // Clipped by the drawing area (34..59 x 34..59).
    gp0({0xE3000000 | 34u << 10 | 34u, 0xE4000000 | 59u << 10 | 59u});
    gp0({0x20FF00FF, xy(30, 30), xy(70, 40), xy(40, 70)});
}

void case_gouraud()
{
    fill(0, 0, 64, 64, 0);
    gp0({0x300000FF, xy(2, 2), 0x3000FF00, xy(40, 2), 0x30FF0000, xy(2, 40)});
    gp0({0x38FFFFFF, xy(34, 34), 0x38000000, xy(62, 34), 0x38FF00FF, xy(34, 62), 0x3800FFFF, xy(62, 62)});
    gp0({0x500000FF, xy(2, 60), 0x50FFFF00, xy(30, 44)});
}

void case_textures()
{
    fill(0, 0, 64, 64, rgb(40, 40, 80));
    upload_textures();
    // Rotated 4-bit quad, raw texels (two triangles).
    gp0({0x2D808080, xy(16, 1), uv(0, 0, kClut4), xy(31, 16), uv(15, 0, kPage4), xy(1, 16), uv(0, 15),
         xy(16, 31), uv(15, 15)});
    // 8-bit triangle modulated at half brightness.
    gp0({0x24404040, xy(34, 2), uv(0, 0, kClut8), xy(62, 2), uv(15, 0, kPage8), xy(34, 30), uv(0, 15)});
    // 15-bit sprite 16 x 16 from the page set by E1.
    gp0({0xE1000000 | kPage15, 0x7D808080, xy(4, 40), uv(0, 0)});
    // Shaded textured triangle over the 15-bit page.
    gp0({0x340000FF, xy(30, 34), uv(0, 0), 0x0000FF00, xy(62, 34), uv(15, 0, kPage15), 0x00FF0000, xy(46, 62),
         uv(8, 15)});
}

void case_texture_scaling()
{
    fill(0, 0, 64, 64, rgb(0, 0, 0));
    upload_textures();
    // Axis-aligned textured quads become rectangles: scaled 2x, and mirrored.
    gp0({0x2D808080, xy(0, 0), uv(0, 0, kClut4), xy(32, 0), uv(16, 0, kPage4), xy(0, 32), uv(0, 16), xy(32, 32),
         uv(16, 16)});
    gp0({0x2D808080, xy(48, 0), uv(0, 0), xy(32, 0), uv(16, 0, kPage15), xy(48, 16), uv(0, 16), xy(32, 16),
         uv(16, 16)});
    // 1:1 textured quad at (32, 16) and a variable sprite at (32, 40).
    gp0({0x2D808080, xy(32, 16), uv(0, 0, kClut8), xy(48, 16), uv(16, 0, kPage8), xy(32, 32), uv(0, 16),
         xy(48, 32), uv(16, 16)});
    gp0({0xE1000000 | kPage8, 0x65808080, xy(32, 40), uv(4, 4, kClut8), xy(24, 20)});
}

void case_texture_window()
{
    fill(0, 0, 64, 64, 0);
    upload_textures();
    gp0({0xE1000000 | kPage15});
    // Mask 0x1F, offset 0: u and v repeat every 8 texels.
    gp0({0xE2000000 | 0x1Fu | 0x1Fu << 5, 0x65808080, xy(0, 0), uv(0, 0), xy(48, 24)});
    // Mask 0x1F in u with offset 1: columns 8..15 repeat; v unwindowed.
    gp0({0xE2000000 | 0x1Fu | 1u << 10, 0x65808080, xy(0, 32), uv(0, 0), xy(48, 16)});
    gp0({0xE2000000});
    gp0({0x65808080, xy(50, 32), uv(0, 0), xy(14, 14)});
}

void case_blend_modes()
{
    fill(0, 0, 64, 64, rgb(128, 128, 128));
    upload_textures();
    for (int m = 0; m < 4; ++m) {
        // The mode comes from E1 (bits 5-6); bit 25 of the command turns blending on.
        gp0({0xE1000000 | uint32_t(m) << 5 | kPage4});
        gp0({0x620080FF, xy(2 + 15 * m, 2), xy(12, 24)});
        // Semi-transparent 4-bit sprite: only the texels with bit 15 (blue) blend.
        gp0({0x66808080, xy(2 + 15 * m, 34), uv(0, 0, kClut4), xy(12, 28)});
    }
}

void case_mask_bits()
{
    fill(0, 0, 64, 64, 0);
    gp0({0xE6000001, 0x600000FF, xy(4, 4), xy(24, 24)});   // red, bit 15 set
    gp0({0xE6000002, 0x6000FF00, xy(16, 16), xy(24, 24)});  // green, skips the red pixels
    gp0({0xE6000003, 0x60FF0000, xy(32, 32), xy(24, 24)});  // blue, skips red and keeps bit 15
    gp0({0xE6000002, 0x60FFFFFF, xy(44, 44), xy(16, 16)});  // white, skips the blue pixels
    gp0({0xE6000000});
}

void case_rects_lines()
{
    fill(0, 0, 64, 64, 0);
    gp0({0x68FFFFFF, xy(2, 2)});
    gp0({0x700000FF, xy(6, 2)});
    gp0({0x7800FF00, xy(16, 2)});
    gp0({0x60FF0000, xy(34, 2), xy(20, 10)});
    gp0({0x40FFFFFF, xy(2, 20), xy(30, 30)});
    gp0({0x40FF00FF, xy(30, 20), xy(2, 24)});
    gp0({0x500000FF, xy(34, 20), 0x00FF0000, xy(62, 34)});
    gp0({0x4800FFFF, xy(2, 40), xy(14, 60), xy(26, 40), xy(38, 60), 0x55555555});
    gp0({0x580000FF, xy(40, 40), 0x0000FF00, xy(62, 50), 0x00FF0000, xy(40, 62), 0x50005000});
}

void case_offset_and_area()
{
    fill(0, 0, 64, 64, rgb(0, 0, 64));
    gp0({0xE3000000 | 8u << 10 | 8u, 0xE4000000 | 55u << 10 | 55u, 0xE5000000 | 5u << 11 | 10u});
    gp0({0x600000FF, xy(-20, -10), xy(40, 30)});
    gp0({0x2000FF00, xy(30, 10), xy(60, 40), xy(20, 60)});
    gp0({0x40FFFFFF, xy(-10, 52), xy(60, 52)});
}

void case_fill_copy()
{
    fill(0, 0, 64, 64, rgb(24, 24, 24));
    fill(8, 8, 16, 16, rgb(0, 0, 255));
    gp0({0x60FFFFFF, xy(10, 10), xy(4, 4)});
    // Width 17 rounds up to 32; x is taken in units of 16.
    fill(37, 8, 17, 8, rgb(0, 255, 0));
    gp0({0x80000000, xy(8, 8), xy(40, 40), xy(16, 16)});
    // One row copied onto the next, four rows: row 30 repeats into 31..34.
    gp0({0x60FF0000, xy(0, 30), xy(20, 1)});
    gp0({0x80000000, xy(0, 30), xy(2, 31), xy(20, 4)});
}

void case_dither()
{
    fill(0, 0, 64, 64, rgb(0, 0, 0));
    upload_textures();
    gp0({0xE1000000 | 1u << 9 | kPage15});
    // Shaded: an even grey of 8-bit level 130 breaks into 15 and 16 by the matrix.
    gp0({0x30828282, xy(0, 0), 0x30828282, xy(30, 0), 0x30828282, xy(0, 30)});
    // A shaded ramp in each component.
    gp0({0x38000000, xy(32, 0), 0x38FF0000, xy(64, 0), 0x380000FF, xy(32, 30), 0x3800FF00, xy(64, 30)});
    // Texture-blended (modulated) triangle: dithered; raw and flat ones are not.
    gp0({0x24606060, xy(0, 32), uv(0, 0), xy(30, 32), uv(15, 0, kPage15), xy(0, 62), uv(0, 15)});
    gp0({0x25606060, xy(32, 32), uv(0, 0), xy(62, 32), uv(15, 0, kPage15), xy(32, 62), uv(0, 15)});
    gp0({0x20828282, xy(62, 34), xy(62, 62), xy(34, 62)});
}

void case_flipped_sprites()
{
    fill(0, 0, 64, 64, rgb(0, 0, 64));
    upload_textures();
    // The 15-bit page as a 16 x 16 sprite: as stored, flipped in x, in y, in both.
    // A flipped sprite starts at the far texel and steps back.
    gp0({0xE1000000 | kPage15, 0x7D808080, xy(4, 4), uv(0, 0)});
    gp0({0xE1000000 | kPage15 | 1u << 12, 0x7D808080, xy(36, 4), uv(15, 0)});
    gp0({0xE1000000 | kPage15 | 1u << 13, 0x7D808080, xy(4, 36), uv(0, 15)});
    gp0({0xE1000000 | kPage15 | 3u << 12, 0x7D808080, xy(36, 36), uv(15, 15)});
    // A 4-bit variable-size sprite flipped in x, and a plain one beside it.
    gp0({0xE1000000 | kPage4 | 1u << 12, 0x65808080, xy(22, 22), uv(15, 0, kClut4), xy(16, 8)});
    gp0({0xE1000000 | kPage4, 0x65808080, xy(22, 54), uv(0, 0, kClut4), xy(16, 8)});
}

void case_shaded_textured_quad()
{
    fill(0, 0, 64, 64, rgb(0, 0, 0));
    upload_textures();
    // Axis-aligned shaded textured quads (3Ch, and 3Eh semi-transparent): the
    // texture darkens from the left edge's colour to the right edge's.
    gp0({0x3C000000, xy(0, 0), uv(0, 0), 0x00FFFFFF, xy(32, 0), uv(16, 0, kPage15), 0x00000000, xy(0, 32),
         uv(0, 16), 0x00FFFFFF, xy(32, 32), uv(16, 16)});
    gp0({0x3E0000FF, xy(32, 32), uv(0, 0, kClut4), 0x0000FF00, xy(64, 32), uv(16, 0, kPage4), 0x00FF0000,
         xy(32, 64), uv(0, 16), 0x00FFFFFF, xy(64, 64), uv(16, 16)});
}

void case_interlace()
{
    fill(0, 0, 64, 64, rgb(0, 0, 64));
    upload_textures();
    // 480-line interlace: with drawing to the displayed field prohibited
    // (E1 bit 10 clear) primitives leave that field's lines alone; a fill
    // does not.
    gp1(0x08000024);
    gp0({0xE1000000 | kPage15});
    gp0({0x60FFFFFF, xy(2, 2), xy(20, 10)});
    gp0({0x300000FF, xy(24, 2), 0x3000FF00, xy(60, 2), 0x30FF0000, xy(24, 28)});
    gp0({0x7D808080, xy(2, 14), uv(0, 0)});
    gp0({0x40FFFF00, xy(2, 34), xy(30, 40)});
    gp0({0x4800FFFF, xy(2, 44), xy(20, 60), xy(30, 44), 0x55555555});
    fill(48, 32, 16, 8, rgb(0, 255, 0));
    // Drawing to the displayed field allowed (E1 bit 10): every line.
    gp0({0xE1000000 | kPage15 | 1u << 10, 0x60FF00FF, xy(34, 44), xy(12, 8)});
    // Not interlaced: every line again.
    gp1(0x08000000);
    gp0({0xE1000000 | kPage15, 0x6000FFFF, xy(48, 44), xy(12, 8)});
}

void case_mask_transfers()
{
    fill(0, 0, 64, 64, rgb(0, 0, 64));
    upload_textures();
    // A red block carrying the mask bit, then every kind of write with the check on.
    gp0({0xE6000001, 0x600000FF, xy(8, 8), xy(24, 24)});
    gp0({0xE6000002});
    std::vector<uint16_t> green(20 * 8, c15(0, 31, 0));
    gp0(upload_words(2, 4, 20, 8, green));                                 // upload
    gp0({0x80000000, xy(0, 0), xy(20, 20), xy(20, 4)});                    // copy
    gp0({0x40FFFFFF, xy(0, 30), xy(40, 12)});                              // line
    gp0({0x3000FFFF, xy(4, 24), 0x30FF00FF, xy(40, 24), 0x30FFFF00, xy(4, 44)});  // gouraud triangle
    gp0({0xE1000000 | kPage15, 0x7D808080, xy(26, 26), uv(0, 0)});        // sprite
    // Check and set together: what is drawn now carries the mask bit too.
    gp0({0xE6000003, 0x62FF8000, xy(28, 0), xy(12, 40)});
    gp0({0x80000000, xy(28, 0), xy(44, 0), xy(12, 12)});
    // A fill ignores both and clears the bit; the check then lets a rectangle through.
    fill(48, 32, 16, 16, rgb(255, 255, 0));
    gp0({0xE6000002, 0x6000FF00, xy(44, 28), xy(20, 30)});
    gp0({0xE6000000});
}

const GoldenCase kGoldenCases[] = {
    {"flat_triangles", case_flat_triangles, "draw"},
    {"gouraud", case_gouraud, "draw"},
    {"textures", case_textures, "texture"},
    {"texture_scaling", case_texture_scaling, "texture"},
    {"texture_window", case_texture_window, "texture"},
    {"blend_modes", case_blend_modes, "pixel"},
    {"mask_bits", case_mask_bits, "pixel"},
    {"rects_lines", case_rects_lines, "draw"},
    {"offset_and_area", case_offset_and_area, "draw"},
    {"fill_copy", case_fill_copy, "draw"},
    {"dither", case_dither, "pixel"},
    {"flipped_sprites", case_flipped_sprites, "texture"},
    {"shaded_textured_quad", case_shaded_textured_quad, "texture"},
    {"interlace", case_interlace, "pixel"},
    {"mask_transfers", case_mask_transfers, "pixel"},
};

const size_t kGoldenCaseCount = sizeof(kGoldenCases) / sizeof(kGoldenCases[0]);

}  // namespace gputest
