// The post-processing chain in a window under Xvfb: a user preset's blur
// pass against the same filter computed here from the unprocessed picture,
// the screen blend, FXAA on flat areas and on an edge, a pass that does not
// compile, a viewport too small to run, and the debug command's text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "gpu/backend/backend.h"
#include "gpu/gpu_test_util.h"
#include "gpu/neighbours.h"
#include "gpu/ports/gpu.h"
#include "render_gl/gl/draw/gl_pgxp.h"
#include "render_gl/post/post_chain.h"
#include "render_gl/post/post_preset.h"
#include "render_gl/present/present.h"
#include "tests/render_gl/display_env.h"
#include "tests/render_gl/png_decode.h"

using namespace gputest;

namespace {

struct Image {
    int w = 0, h = 0;
    std::vector<float> rgb;  // 0..1
    float at(int x, int y, int c) const { return rgb[(size_t(y) * w + x) * 3 + c]; }
};

class PostChain : public ::testing::Test {
protected:
    kxtest::TempDir dir;
    int shots = 0;

    void SetUp() override {
        ASSERT_TRUE(gltest::open_gl_window(1)) << "no OpenGL 3.3 context under Xvfb";
        gpu_backend_select(1);
        gpu_reset(1);
        gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
        show_standard_display();
    }
    void TearDown() override {
        set_post_aa(0);
        set_bloom(0.0f, -1.0f);
        post_shader(nullptr);
        post_uniform_overrides_clear();
        gltest::close_gl_window();
    }

    // The 320x240 display presented into the 640x480 window, as a shot.
    Image present() {
        const std::string path = (dir / ("shot" + std::to_string(shots++) + ".png")).string();
        present_request_screenshot(path);
        DisplayGeometry g{};
        gpu_display_geometry(&g);
        gl_present_frame(&g, 240, 4, 3, false);
        EXPECT_TRUE(present_screenshot_result());
        const pngtest::Decoded d = pngtest::decode(kxtest::read_file(path));
        Image img;
        img.w = d.width;
        img.h = d.height;
        for (uint8_t b : d.rgb) img.rgb.push_back(b / 255.0f);
        return img;
    }

    std::string preset(const std::string& name, const std::string& text) {
        const std::string path = (dir / name).string();
        std::ofstream(path) << text;
        return path;
    }
};

// Columns of 16 pixels (a fill's unit) in three colours: edges across the
// whole picture.
void stripes() {
    static const uint32_t colours[3] = {0x0000F8u, 0xF8F8F8u, 0x30A010u};
    for (int i = 0; i < 20; ++i) gp0({0x02000000u | colours[i % 3], xy(i * 16, 0), xy(16, 240)});
}

// Bilinear sampling of the picture along x (clamped to the edge), as the
// GPU samples a linear-filtered texture at x + 0.5 + offset texels.
float sample_x(const Image& img, float x, int y, int c) {
    const float u = x - 0.5f;
    const int x0 = static_cast<int>(std::floor(u));
    const float f = u - float(x0);
    const int a = std::clamp(x0, 0, img.w - 1), b = std::clamp(x0 + 1, 0, img.w - 1);
    return img.at(a, y, c) * (1.0f - f) + img.at(b, y, c) * f;
}

TEST_F(PostChain, BlurPassMatchesTheFilterComputedOnTheCpu) {
    stripes();
    const Image before = present();
    post_shader(preset("blur.pfx", "pfx 1\npass b\nshader builtin:blur\ninput u_tex source\nuniform u_dir 1 0\n")
                    .c_str());
    const Image after = present();
    EXPECT_EQ(post_shader_active(), 1);
    ASSERT_EQ(after.w, 640);
    float worst = 0;
    for (int y = 0; y < after.h; y += 37)
        for (int x = 0; x < after.w; ++x)
            for (int c = 0; c < 3; ++c) {
                const float px = float(x) + 0.5f;
                const float want = 0.2270270f * sample_x(before, px, y, c) +
                                   0.3162162f * (sample_x(before, px + 1.3846154f, y, c) +
                                                 sample_x(before, px - 1.3846154f, y, c)) +
                                   0.0702703f * (sample_x(before, px + 3.2307692f, y, c) +
                                                 sample_x(before, px - 3.2307692f, y, c));
                worst = std::max(worst, std::fabs(after.at(x, y, c) - want));
            }
    EXPECT_LT(worst, 3.0f / 255.0f);
    // The blur changed the picture at the stripes' edges.
    EXPECT_GT(std::fabs(after.at(32, 100, 1) - before.at(32, 100, 1)), 0.05f);
}

TEST_F(PostChain, ScreenBlendKeepsTheWindowAndAddsTheRest) {
    gp0({0x02000000u | 0x808080u, xy(0, 0), xy(320, 240)});
    const Image before = present();
    std::ofstream(dir / "half.glsl") << "void main() { o = vec4(0.5, 0.5, 0.5, 0.0); }\n";
    post_shader(preset("half.pfx", "pfx 1\npass h\nshader half.glsl\nblend screen\n").c_str());
    const Image after = present();
    const float v = before.at(320, 240, 1);
    EXPECT_NEAR(after.at(320, 240, 1), 0.5f + v * 0.5f, 2.0f / 255.0f);
}

TEST_F(PostChain, FxaaLeavesFlatAreasAndSoftensEdges) {
    for (int mode : {1, 2}) {
        // A hard diagonal edge: black above, white below.
        gp0({0x02000000u, xy(0, 0), xy(320, 240)});
        gp0({0x20F8F8F8u, xy(0, 240), xy(320, 0), xy(320, 240)});
        set_post_aa(0);
        const Image before = present();
        set_post_aa(mode);
        const Image after = present();
        int changed = 0, flat_changed = 0;
        for (int y = 0; y < after.h; ++y)
            for (int x = 0; x < after.w; ++x) {
                const float a = after.at(x, y, 1), b = before.at(x, y, 1);
                if (std::fabs(a - b) < 1.5f / 255.0f) continue;
                ++changed;
                // Away from the edge (x = 4/3 of the distance from the bottom) nothing moves.
                const float edge_x = float(after.h - y) * 640.0f / 480.0f;
                if (std::fabs(float(x) - edge_x) > 6.0f && ++flat_changed < 5)
                    ADD_FAILURE() << x << "," << y << " " << b << " -> " << a;
                EXPECT_GE(a, -1e-3f);
                EXPECT_LE(a, 1.0f + 1e-3f);
            }
        EXPECT_GT(changed, 100) << "mode " << mode;
        EXPECT_EQ(flat_changed, 0) << "mode " << mode;
    }
    PostChainCounters c{};
    post_chain_counters(&c);
    EXPECT_GE(c.aa_runs, 2u);
}

// Bloom glows only where the draw path marked bloom sources (here an
// additive rectangle), not on an opaque one of the same colour nor on the
// black around them. Inside the source the result is the bright pass, blur
// and screen blend computed here from the unprocessed picture (a uniform
// area far from the edges blurs to itself).
TEST_F(PostChain, BloomGlowsOnlyOnMarkedSourcesByTheComputedAmount) {
    auto scene = [] {
        gp0({0x02000000u, xy(0, 0), xy(320, 240)});
        gp0({0xE1000000u | (1u << 5)});                // semi-transparency: add
        gp0({0x62808080u, xy(20, 40), xy(100, 120)});   // additive over black: a source
        gp0({0x60808080u, xy(180, 40), xy(100, 120)});  // opaque: not one
    };
    scene();
    const Image before = present();
    // The draw path marks sources only while bloom is on.
    const float thr = 0.3f, strength = 0.8f;
    set_bloom(strength, thr);
    scene();
    PostChainCounters c0{}, c1{};
    post_chain_counters(&c0);
    const Image after = present();
    post_chain_counters(&c1);
    EXPECT_EQ(c1.bloom_runs, c0.bloom_runs + 1);
    // Window pixels (top row first) at the two rectangles' centres and outside.
    const int sx = 2 * 70, ox = 2 * 230, cy = 2 * 100;
    for (int c = 0; c < 3; ++c) {
        const float v = before.at(sx, cy, c);
        EXPECT_NEAR(before.at(ox, cy, c), v, 1.0f / 255.0f);
        // Bright pass with its soft knee (k = 0.15) on a grey pixel.
        const float l = v, k = 0.15f;
        float s = std::clamp(l - thr + k, 0.0f, 2.0f * k);
        s = s * s / (4.0f * k + 1e-5f);
        const float bloom = std::clamp(v * std::max(s, l - thr) / std::max(l, 1e-4f) * strength, 0.0f, 1.0f);
        EXPECT_NEAR(after.at(sx, cy, c), bloom + v * (1.0f - bloom), 3.0f / 255.0f) << "channel " << c;
        EXPECT_NEAR(after.at(ox, cy, c), v, 1.0f / 255.0f) << "opaque, channel " << c;
        EXPECT_NEAR(after.at(10, 10, c), 0.0f, 1.0f / 255.0f) << "background, channel " << c;
    }
    EXPECT_GT(after.at(sx, cy, 1), before.at(sx, cy, 1) + 0.05f);

    // A blended present (no capture) reuses the last mask of the same size:
    // the glow lands on the source again.
    post_chain_run(0, 1, 0, 0, 640, 480);
    post_chain_counters(&c0);
    EXPECT_EQ(c0.bloom_runs, c1.bloom_runs + 1);
}

// A user effect that reads the view depth runs, and sees depth only where a
// depth-tested 3D triangle was drawn (0 where the picture is 2D or empty).
TEST_F(PostChain, DepthInputShowsViewDepthOfThreeDimensionalDraws) {
    std::ofstream(dir / "d.glsl") << "void main() {\n"
                                     "    float z = texelFetch(u_d, ivec2(gl_FragCoord.xy) - u_org, 0).r;\n"
                                     "    o = vec4(z > 0.0 ? 1.0 : 0.0, 0.5, 0.0, 1.0);\n"
                                     "}\n";
    post_shader(preset("d.pfx", "pfx 1\npass d\nshader d.glsl\ninput u_d depth\n").c_str());
    EXPECT_TRUE(post_depth_needed());
    set_pgxp_depth(1);
    gp0({0x02000000u, xy(0, 0), xy(320, 240)});
    gpu_backend_set_precise_xy(1, 20 << 16, 20 << 16, 200 << 16, 20 << 16, 20 << 16, 200 << 16);
    gpu_backend_set_precise_z(1, 2000, 2000, 2000);
    gpu_backend_flat_triangle(20, 20, 200, 20, 20, 200, 0x001F);
    gpu_backend_set_precise_xy(0, 0, 0, 0, 0, 0, 0);
    gpu_backend_set_precise_z(0, 0, 0, 0);
    const Image after = present();
    set_pgxp_depth(0);
    EXPECT_EQ(post_shader_active(), 1);
    EXPECT_NEAR(after.at(2 * 40, 2 * 40, 1), 0.5f, 1.0f / 255.0f) << "the effect ran";
    EXPECT_NEAR(after.at(2 * 40, 2 * 40, 0), 1.0f, 1.0f / 255.0f) << "inside the triangle";
    EXPECT_NEAR(after.at(2 * 300, 2 * 220, 0), 0.0f, 1.0f / 255.0f) << "outside it";
}

TEST_F(PostChain, APassThatDoesNotCompileTurnsItsEffectOff) {
    std::ofstream(dir / "bad.glsl") << "void main() { o = nonsense; }\n";
    post_shader(preset("bad.pfx", "pfx 1\npass broken\nshader bad.glsl\n").c_str());
    gp0({0x02000000u | 0x808080u, xy(0, 0), xy(320, 240)});
    present();
    EXPECT_EQ(post_shader_active(), 0);
    char text[512];
    ASSERT_GT(post_shader_debug(text, sizeof text), 0);
    EXPECT_NE(std::string(text).find("\"status\":\"pass 'broken' did not compile\""), std::string::npos) << text;
}

TEST_F(PostChain, AViewportBelowEightPixelsRunsNothing) {
    set_post_aa(1);
    PostChainCounters before{}, after{};
    post_chain_counters(&before);
    post_chain_run(1, 1, 0, 0, 640, 7);
    post_chain_counters(&after);
    EXPECT_EQ(after.effect_runs, before.effect_runs);
    post_chain_run(1, 1, -10, 0, 17, 100);  // 7 wide once clipped to the window
    post_chain_counters(&after);
    EXPECT_EQ(after.effect_runs, before.effect_runs);
    post_chain_run(1, 1, 0, 0, 640, 480);
    post_chain_counters(&after);
    EXPECT_EQ(after.effect_runs, before.effect_runs + 1);
    // A generated frame skips anti-aliasing.
    post_chain_run(1, 0, 0, 0, 640, 480);
    post_chain_counters(&after);
    EXPECT_EQ(after.effect_runs, before.effect_runs + 1);
}

TEST_F(PostChain, DebugTextEscapesAndListsOverrides) {
    const std::string path = preset("we\"ird.pfx", "pfx 1\n");
    post_shader(path.c_str());
    const float v[4] = {0.25f, 1, 2, 3};
    post_uniform_override("u_dir", v);
    char text[1024];
    const int n = post_shader_debug(text, sizeof text);
    ASSERT_GT(n, 0);
    const std::string t(text);
    EXPECT_NE(t.find("we\\\"ird.pfx\""), std::string::npos) << t;
    EXPECT_NE(t.find("\"status\":\"not loaded: line 1: no passes\""), std::string::npos) << t;
    EXPECT_NE(t.find("\"uniforms\":{\"u_dir\":[0.25,1,2,3]}"), std::string::npos) << t;
    char tiny[16];
    EXPECT_EQ(post_shader_debug(tiny, sizeof tiny), 0);
    EXPECT_EQ(tiny[0], 0);
}

}  // namespace
