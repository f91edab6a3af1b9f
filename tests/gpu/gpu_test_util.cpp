/*
 * Puts the software renderer into a known state, feeds command words to the GPU's ports and checks
 * the pixels that result against stored PNGs. Scenes build their words with helpers such as
 * upload_words, and gp0 writes them one at a time, in order. expect_golden then reads a rectangle
 * back through the display path and hands it to expect_golden_argb for the comparison. The helpers
 * work on the GPU's global state, so a scene that must not depend on earlier drawing starts with
 * fresh_gpu.
 */
#include "gpu/gpu_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "core/time/clock.h"
#include "core/time/vblank.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "gpu/swr/swr.h"

namespace gputest {

void fresh_gpu()
{
    gpu_backend_select(0);
    swr_set_exact_mode(0);
    swr_set_scale(1);
    swr_wide_configure(0, 0);
    swr_wide_params(0, 0, 0, 0);
    swr_wide_deselect();
    // The beam at the start of a frame, as at power-on: status bits that
    // follow it (the line parity in bit 31) read as in a fresh process.
    sched_reset();
    vblank_reset();
    gpu_reset(1);
    // Both corners are inclusive: x 1023 in the low bits and y 511 from bit 10 take in the last
    // pixel of the 1024 x 512 VRAM.
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
}

void gp0(std::initializer_list<uint32_t> words)
{
    for (uint32_t w : words) gpu_gp0_write(w);
}

void gp0(const std::vector<uint32_t>& words)
{
    for (uint32_t w : words) gpu_gp0_write(w);
}

void gp1(uint32_t word) { gpu_gp1_write(word); }

void show_standard_display() {
    gp1(0x03000000);                          // display on
    gp1(0x05000000);                          // display area at (0, 0)
    // 0xC60 - 0x260 is 2560 video clocks, which at 8 clocks a pixel makes 320 pixels.
    gp1(0x06000000 | 0x260u | 0xC60u << 12);  // standard horizontal range
    gp1(0x07000000 | 16u | 256u << 10);       // 240 lines
    gp1(0x08000001);                          // 320 wide, 15-bit
}

void show_blue_display() {
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
    gp0({0x02FF0000, xy(0, 0), xy(320, 240)});
    show_standard_display();
}

// The header announces w x h pixels but the data words follow the vector's size, so the caller
// must pass exactly w * h pixels.
std::vector<uint32_t> upload_words(int x, int y, int w, int h, const std::vector<uint16_t>& pixels)
{
    std::vector<uint32_t> out{0xA0000000, xy(x, y), xy(w, h)};
    for (size_t i = 0; i < pixels.size(); i += 2) {
        // The first pixel of a pair goes in the low half. An odd count is padded with 0: three
        // pixels give two words.
        const uint32_t lo = pixels[i], hi = i + 1 < pixels.size() ? pixels[i + 1] : 0;
        out.push_back(lo | hi << 16);
    }
    return out;
}

// Coordinates wrap at the VRAM's edges: x 1024 reads column 0 and y -1 reads row 511.
uint16_t vram_at(int x, int y) { return gpu_vram()[(y & 0x1FF) * 1024 + (x & 0x3FF)]; }

void clut_scene(uint16_t a, uint16_t b)
{
    // The 1 sits in the lowest bits, so the same halfword gives index 1 at u = 0 in both 4-bit and
    // 8-bit pages.
    gp0(upload_words(640, 0, 1, 1, {0x0001}));
    gp0(upload_words(0, 480, 2, 1, {0, a}));
    gp0(upload_words(16, 480, 2, 1, {0, b}));
}

// The page must be set before the sprite, whose own words carry only the CLUT (upper half) and u =
// v = 0.
void clut_sprite(int x, uint32_t clut, uint32_t page) { gp0({0xE1000000 | page, 0x6D808080, xy(x, 0), clut << 16}); }

void expect_golden(const std::string& path, int x, int y, int w, int h)
{
    std::vector<uint32_t> argb(size_t(w) * h);
    ASSERT_EQ(swr_render_display(argb.data(), w * 4, x, y, w, h), w * h);
    expect_golden_argb(path, argb, w, h);
}

void expect_golden_argb(const std::string& path, const std::vector<uint32_t>& argb, int w, int h)
{
    ASSERT_EQ(argb.size(), size_t(w) * h);
    std::vector<uint8_t> actual(size_t(w) * h * 3);
    for (size_t i = 0; i < argb.size(); ++i) {
        actual[i * 3 + 0] = uint8_t(argb[i] >> 16);
        actual[i * 3 + 1] = uint8_t(argb[i] >> 8);
        actual[i * 3 + 2] = uint8_t(argb[i]);
    }
    const std::string fixture = std::string(KX_SOURCE_DIR) + "/tests/gpu/golden/" + path + ".png";
    const char* update = std::getenv("KX_UPDATE_GOLDEN");
    // An update run returns before any comparison, so it accepts whatever was drawn.
    if (update && update[0] == '1') {
        ASSERT_NE(stbi_write_png(fixture.c_str(), w, h, 3, actual.data(), w * 3), 0) << fixture;
        return;
    }
    int fw = 0, fh = 0, fc = 0;
    uint8_t* expected = stbi_load(fixture.c_str(), &fw, &fh, &fc, 3);
    ASSERT_NE(expected, nullptr) << "missing golden image " << fixture;
    // Sizes are checked first because the loop below indexes the fixture with the drawn image's
    // dimensions.
    bool same = fw == w && fh == h;
    std::vector<uint8_t> diff(actual.size());
    int differing = 0;
    if (same) {
        for (size_t i = 0; i < size_t(w) * h; ++i) {
            const bool d = std::memcmp(&actual[i * 3], &expected[i * 3], 3) != 0;
            differing += d;
            // Differing pixels turn pure red; matching ones keep a quarter of their brightness
            // (200 becomes 50) as a backdrop.
            diff[i * 3 + 0] = d ? 255 : actual[i * 3 + 0] / 4;
            diff[i * 3 + 1] = d ? 0 : actual[i * 3 + 1] / 4;
            diff[i * 3 + 2] = d ? 0 : actual[i * 3 + 2] / 4;
        }
        same = differing == 0;
    }
    stbi_image_free(expected);
    if (!same) {
        const std::string base = "golden_out/" + path;
        std::filesystem::create_directories(std::filesystem::path(base).parent_path());
        stbi_write_png((base + ".actual.png").c_str(), w, h, 3, actual.data(), w * 3);
        if (fw == w && fh == h) stbi_write_png((base + ".diff.png").c_str(), w, h, 3, diff.data(), w * 3);
        ADD_FAILURE() << "VRAM image differs from " << fixture << " (" << differing << " pixels, size " << fw << "x"
                      << fh << " expected, " << w << "x" << h << " drawn); see "
                      << std::filesystem::absolute(base).string() << ".actual.png / .diff.png";
    }
}

}  // namespace gputest
