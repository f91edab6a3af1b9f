// The OpenGL renderer against the software renderer: the golden scenes drawn
// through both, VRAM read back from the GPU and compared word by word.
// At native scale every scene must be identical: rectangles, sprites,
// fills, copies, uploads, blend modes and mask bits as they are, triangles
// and lines because the fragment stage walks them by the console's rule.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/render_gl/display_env.h"
#include "gpu/backend/backend.h"
#include "gpu/golden_scenes.h"
#include "gpu/ports/gpu.h"
#include "gpu/gpu_test_util.h"
#include "render_gl/gl/context/gl_context.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/present/present.h"

using namespace gputest;

namespace {

bool open_gl(int scale) { return gltest::open_gl_window(scale); }

void fill_scene_background() { gp0({0x02000000u | rgb(20, 40, 60), xy(0, 0), xy(320, 320)}); }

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

// At native scale every scene is the software renderer's, word for word.
// At raised scales the console's walk runs on the finer grid: where a
// triangle's edge falls between native columns, a native pixel's first
// sample may take the neighbouring texel or colour level.
struct Tolerance {
    int channel;
    int pixels;
};
Tolerance raised_tolerance(const std::string& name) {
    return name == "textures" || name == "dither" ? Tolerance{1, 64} : Tolerance{0, 0};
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
    const Diff d = compare(sw, gl);
    EXPECT_EQ(d.count, 0) << d.first;
}

TEST_P(GlMatchesSoftware, AtRaisedScalesAsAtNative) {
    ASSERT_TRUE(open_gl(1));
    const std::vector<uint16_t> native = draw_opengl(GetParam());
    TearDown();
    for (int scale : {2, 4}) {
        ASSERT_TRUE(open_gl(scale));
        const std::vector<uint16_t> raised = draw_opengl(GetParam());
        const Tolerance t = raised_tolerance(GetParam().name);
        const Diff d = compare(native, raised, t.channel);
        EXPECT_LE(d.count, t.pixels) << "scale " << scale << ": " << d.first;
        TearDown();
    }
}

// Many textured triangles of every slope, some shaded, some mirrored or
// shrinking their texture, over a 15-bit page of distinct texels, with
// shaded triangles and lines among them: every pixel's texel and colour must
// be the software renderer's.
void random_primitives() {
    fill_scene_background();
    std::vector<uint16_t> page;
    for (int v = 0; v < 64; ++v)
        for (int u = 0; u < 64; ++u) page.push_back(c15(u & 31, v & 31, (u >> 5) * 8 + (v >> 5) * 16 + 1));
    gp0(upload_words(640, 0, 64, 64, page));
    std::mt19937 rng(20);
    std::uniform_int_distribution<int> pos(0, 250), near(-40, 40), tex(0, 63), colour(0, 0xFFFFFF), coin(0, 1);
    const uint32_t tpage = 10 | 2u << 7;
    for (int i = 0; i < 300; ++i) {
        const int x = pos(rng), y = pos(rng);
        const uint32_t a = xy(x, y), b = xy(x + near(rng), y + near(rng)), c = xy(x + near(rng), y + near(rng));
        const uint32_t t0 = uint32_t(tex(rng) | tex(rng) << 8), t1 = uint32_t(tex(rng) | tex(rng) << 8) | tpage << 16,
                       t2 = uint32_t(tex(rng) | tex(rng) << 8);
        if (coin(rng))
            gp0({0x34000000u | uint32_t(colour(rng)), a, t0, uint32_t(colour(rng)), b, t1, uint32_t(colour(rng)), c, t2});
        else
            gp0({0x24000000u | uint32_t(colour(rng)), a, t0, b, t1, c, t2});
        // Untextured shapes over them, every tenth one.
        if (i % 10 == 0) {
            gp0({0x30000000u | uint32_t(colour(rng)), c, uint32_t(colour(rng)), a, uint32_t(colour(rng)), b});
            gp0({0x50000000u | uint32_t(colour(rng)), b, uint32_t(colour(rng)), xy(pos(rng), pos(rng))});
            gp0({0x40000000u | uint32_t(colour(rng)), a, xy(pos(rng), pos(rng))});
        }
    }
}

TEST(GlRandomPrimitives, MatchTheSoftwareRendererPixelForPixel) {
    ASSERT_TRUE(open_gl(1));
    const GoldenCase scene{"random_primitives", random_primitives};
    const std::vector<uint16_t> sw = draw_software(scene);
    const std::vector<uint16_t> gl = draw_opengl(scene);
    const Diff d = compare(sw, gl);
    EXPECT_EQ(d.count, 0) << d.first;
    gltest::close_gl_window();
}

// The console's CLUT cache in the OpenGL renderer: a 4- or 8-bit sprite
// takes its colours from the CLUT as it was when that CLUT (at that depth)
// was last named, though an upload or a fill rewrote it since; another CLUT
// or depth named in between, or GP0(01h), loads it anew. Sprites naming two
// CLUTs by turns share one batch.
TEST(GlClutCache, RewrittenClutShowsOnlyOnceTheCacheReloads) {
    ASSERT_TRUE(open_gl(1));
    const uint16_t red = c15(31, 0, 0), green = c15(0, 31, 0), blue = c15(0, 0, 31), grey = c15(8, 8, 8);
    const uint32_t page4 = kClutPage4, page8 = kClutPage8, clut_a = kClutA, clut_b = kClutB;
    gpu_backend_select(1);
    gpu_reset(1);
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
    clut_scene(red, blue);
    const auto sprite = clut_sprite;
    sprite(0, clut_a, page4);
    gp0(upload_words(0, 480, 2, 1, {0, green}));
    sprite(1, clut_a, page4);  // cached: red
    gp0({0x01000000});
    sprite(2, clut_a, page4);  // after GP0(01h): green
    gp0(upload_words(0, 480, 2, 1, {0, red}));
    sprite(3, clut_b, page4);  // another CLUT: blue
    sprite(4, clut_a, page4);  // named anew: red
    sprite(5, clut_b, page4);  // by turns, one batch
    sprite(6, clut_a, page4);
    gp0(upload_words(0, 480, 2, 1, {0, green}));
    sprite(7, clut_a, page8);  // another depth: green
    gp0({0x02000000u | 0x404040u, xy(0, 480), xy(16, 1)});
    sprite(8, clut_a, page8);  // the fill is not in the cache: green
    sprite(9, clut_b, page4);
    sprite(10, clut_a, page8);  // loaded after the fill: grey
    const std::vector<uint16_t> v = vram_copy();
    const uint16_t want[11] = {red, red, green, blue, red, blue, red, green, green, blue, grey};
    for (int x = 0; x < 11; ++x) EXPECT_EQ(v[x], want[x]) << "sprite " << x;
    gltest::close_gl_window();
}

// A live change of the internal scale keeps what was drawn and draws on at
// the new scale as the software renderer does.
TEST(GlLiveScale, KeepsThePictureAndDrawsOn) {
    ASSERT_TRUE(open_gl(1));
    const std::vector<uint16_t> sw = draw_software({"scene", [] {
        case_dither();
        case_flipped_sprites();
    }});
    gpu_backend_select(1);
    gpu_reset(1);
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
    case_dither();
    EXPECT_EQ(set_internal_scale_live(2), 2);
    std::vector<uint32_t> hires(8 * 8);
    int w = 0, h = 0;
    EXPECT_EQ(read_display_hires(0, 0, 4, 4, hires.data(), 64, &w, &h), 64);
    EXPECT_EQ(w, 8);
    case_flipped_sprites();
    const Diff d = compare(sw, vram_copy());
    EXPECT_EQ(d.count, 0) << d.first;
    EXPECT_EQ(set_internal_scale_live(2), 2);  // no change
    EXPECT_EQ(set_internal_scale_live(0), 1);  // clamped up to 1
    EXPECT_EQ(compare(sw, vram_copy()).count, 0);
    gltest::close_gl_window();
}

INSTANTIATE_TEST_SUITE_P(Scenes, GlMatchesSoftware, ::testing::ValuesIn(kGoldenCases, kGoldenCases + kGoldenCaseCount),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

}  // namespace
