// The OpenGL renderer against the software renderer: the golden scenes drawn
// through both, VRAM read back from the GPU and compared word by word.
// Rectangles, sprites, fills, copies, uploads, blend modes and mask bits
// must be identical; rasterised triangles and lines may differ at a few
// edge pixels (the GPU's coverage rule is not the console's), by the
// tolerance each case states.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display_env.h"
#include "gpu/backend.h"
#include "gpu/golden_scenes.h"
#include "gpu/gpu.h"
#include "gpu/gpu_test_util.h"
#include "render_gl/gl/gl_context.h"
#include "render_gl/gl/gl_internal.h"
#include "render_gl/present/present.h"

using namespace gputest;

namespace {

bool open_gl(int scale) { return gltest::open_gl_window(scale); }

std::vector<uint16_t> vram_copy() {
    std::vector<uint16_t> out(1024 * 512);
    gpu_backend_vram_transfer_out(0, 0, 1024, 512, out.data());
    return out;
}

std::vector<uint16_t> draw_software(const GoldenCase& c) {
    fresh_gpu();
    c.draw();
    return vram_copy();
}

std::vector<uint16_t> draw_opengl(const GoldenCase& c) {
    gpu_backend_select(1);
    gpu_reset(1);
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
    c.draw();
    return vram_copy();
}

struct Diff {
    int count = 0;
    std::string first;
};

// Differing pixels; with a channel tolerance, pixels whose mask bits agree
// and whose 5-bit channels are each within it count as equal.
Diff compare(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b, int channel_tolerance = 0) {
    Diff d;
    auto near = [channel_tolerance](uint16_t p, uint16_t q) {
        if ((p & 0x8000) != (q & 0x8000)) return false;
        for (int shift = 0; shift < 15; shift += 5)
            if (std::abs(((p >> shift) & 31) - ((q >> shift) & 31)) > channel_tolerance) return false;
        return true;
    };
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            const uint16_t p = a[y * 1024 + x], q = b[y * 1024 + x];
            if (p == q || near(p, q)) continue;
            if (d.count++ == 0) {
                char text[96];
                std::snprintf(text, sizeof text, "first at (%d, %d): software %04X, opengl %04X", x, y, p, q);
                d.first = text;
            }
        }
    return d;
}

// What a case may differ by: nothing for what the console draws by
// rectangle (fills, copies, uploads, rectangles, sprites, blending, mask
// bits). Rasterised triangles and lines may differ at edge pixels (the
// GPU's coverage rule is not the console's) and, where colours or texture
// coordinates are interpolated, the GPU's float interpolation may land on
// the neighbouring 5-bit level or texel: two levels per channel for
// Gouraud shading (dithered or not), and in the textured-triangle scenes
// up to a third of their textured pixels on a neighbouring texel or level.
struct Tolerance {
    int channel;
    int pixels;
};
Tolerance tolerance(const std::string& name) {
    if (name == "gouraud" || name == "rects_lines" || name == "dither") return {2, 64};
    if (name == "textures" || name == "shaded_textured_quad") return {1, 450};
    if (name == "flat_triangles" || name == "offset_and_area") return {0, 64};
    return {0, 0};
}

void dump(const char* tag, const std::string& name, const std::vector<uint16_t>& v) {
    const char* dir = std::getenv("KX_GL_DUMP");
    if (dir == nullptr) return;
    std::string path = std::string(dir) + "/" + name + "_" + tag + ".ppm";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fprintf(f, "P6 64 64 255\n");
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const uint16_t p = v[y * 1024 + x];
                const uint8_t rgb[3] = {uint8_t((p & 31) << 3), uint8_t(((p >> 5) & 31) << 3), uint8_t(((p >> 10) & 31) << 3)};
                std::fwrite(rgb, 1, 3, f);
            }
        std::fclose(f);
    }
}

class GlMatchesSoftware : public ::testing::TestWithParam<GoldenCase> {
protected:
    void TearDown() override { gltest::close_gl_window(); }
};

TEST_P(GlMatchesSoftware, AtNativeScale) {
    ASSERT_TRUE(open_gl(1)) << "no OpenGL 3.3 context under Xvfb";
    const std::vector<uint16_t> sw = draw_software(GetParam());
    const std::vector<uint16_t> gl = draw_opengl(GetParam());
    dump("sw", GetParam().name, sw);
    dump("gl", GetParam().name, gl);
    const Tolerance t = tolerance(GetParam().name);
    const Diff d = compare(sw, gl, t.channel);
    EXPECT_LE(d.count, t.pixels) << d.first;
}

TEST_P(GlMatchesSoftware, AtRaisedScalesAsAtNative) {
    ASSERT_TRUE(open_gl(1));
    const std::vector<uint16_t> native = draw_opengl(GetParam());
    TearDown();
    for (int scale : {2, 4}) {
        ASSERT_TRUE(open_gl(scale));
        const std::vector<uint16_t> raised = draw_opengl(GetParam());
        const Tolerance t = tolerance(GetParam().name);
        const Diff d = compare(native, raised, t.channel);
        EXPECT_LE(d.count, t.pixels) << "scale " << scale << ": " << d.first;
        TearDown();
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, GlMatchesSoftware, ::testing::ValuesIn(kGoldenCases, kGoldenCases + kGoldenCaseCount),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

}  // namespace
