// Render-pass clipping: while a pass re-draws a frame, VRAM transfers
// outside its region are saved first (and then proceed) or, when the pass
// allows no saving, refused with at most eight messages a run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/render_gl/display_env.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "gpu/gpu_test_util.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/neighbours.h"

using namespace gputest;

namespace {

// What the guest would read: the GPU's drawing read back first.
uint16_t word(int x, int y) { return gpu_backend_vram_read(x, y); }

class GlRenderPass : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gltest::open_gl_window(2)) << "no OpenGL 3.3 context under Xvfb";
        gpu_backend_select(1);
        gpu_reset(1);
        // The refusal messages are capped per run: each test starts one.
        grpass.refusals = 0;
        gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
        gp0({0x02000000u | rgb(16, 32, 64), xy(0, 0), xy(1008, 511)});
    }
    void TearDown() override {
        render_pass_active = false;
        gltest::close_gl_window();
    }
};

TEST_F(GlRenderPass, WritesOutsideThePassAreSavedThenProceed) {
    render_pass_region = RenderPassRegion{0, 0, 320, 240, 1};
    render_pass_active = true;
    gp0({0x02000000u | rgb(248, 0, 0), xy(16, 16), xy(32, 16)});  // inside
    EXPECT_EQ(grpass.slots_used, 0);
    gp0({0x02000000u | rgb(0, 248, 0), xy(512, 256), xy(32, 16)});  // outside: saved first
    EXPECT_EQ(grpass.slots_used, 1);
    gp0({0x02000000u | rgb(0, 0, 248), xy(512, 256), xy(16, 16)});  // inside the saved area
    EXPECT_EQ(grpass.slots_used, 1);
    EXPECT_EQ(word(20, 20), c15(31, 0, 0));
    EXPECT_EQ(word(520, 260), c15(0, 0, 31));
    EXPECT_EQ(word(540, 260), c15(0, 31, 0));
    // The slot holds the area as it was before the write, at the VRAM
    // scale and as words.
    const GlPassSlot& s = grpass.slots[0];
    ASSERT_EQ(s.w, 32);
    std::vector<uint32_t> colour(size_t(64) * 32);
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, s.colour_fbo);
    gl.ReadPixels(0, 0, 64, 32, GL_BGRA, GL_UNSIGNED_BYTE, colour.data());
    std::vector<uint16_t> words(size_t(32) * 16);
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, s.words_fbo);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 2);
    gl.ReadPixels(0, 0, 32, 16, GL_RED_INTEGER, GL_UNSIGNED_SHORT, words.data());
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, 0);
    EXPECT_EQ(colour[0] & 0xFFFFFF, 16u << 16 | 32u << 8 | 64u);
    EXPECT_EQ(colour[64 * 32 - 1] & 0xFFFFFF, 16u << 16 | 32u << 8 | 64u);
    EXPECT_EQ(words[0], c15(2, 4, 8));
    EXPECT_EQ(words[32 * 16 - 1], c15(2, 4, 8));
}

TEST_F(GlRenderPass, RefusedWritesLeaveVramAndReportEightTimes) {
    render_pass_region = RenderPassRegion{0, 0, 320, 240, 0};
    render_pass_active = true;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 10; ++i) {
        gp0({0x02000000u | rgb(248, 248, 0), xy(640, 16 * i), xy(16, 16)});
        gpu_backend_poke(700, 300, 0x7FFF);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(grpass.refusals, 20u);
    size_t lines = 0;
    for (char c : err) lines += c == '\n';
    EXPECT_EQ(lines, 8u) << err;
    EXPECT_NE(err.find("kestrelix: render pass refused fill 640,0 16x16 outside 0,0 320x240\n"), std::string::npos);
    render_pass_active = false;
    EXPECT_EQ(word(650, 20), c15(2, 4, 8));
    EXPECT_EQ(word(700, 300), c15(2, 4, 8));
}

}  // namespace
