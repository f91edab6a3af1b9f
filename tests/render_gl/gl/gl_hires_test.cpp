// High-resolution windows: with VRAM held at 1x, the displayed columns are
// drawn at the draw scale into a window and presented from it exactly as
// the full-VRAM surface at that scale shows them; windows are placed,
// merged and refused as the budget and the GPU limit allow; fills clear
// them directly, and the scratch textures of copies grow within the limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "debug/debug_client.h"
#include "debug/server/server.h"
#include "tests/render_gl/display_env.h"
#include "gpu/backend/backend.h"
#include "gpu/golden_scenes.h"
#include "gpu/ports/gpu.h"
#include "gpu/gpu_test_util.h"
#include "tests/render_gl/png_decode.h"
#include "render_gl/gl/context/gl_context.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/present/present.h"

using namespace gputest;

namespace {

// Opens OpenGL at `scale` with PSX_GL_HIRES_WINDOW set to `hires` (null:
// unset) and PSX_GL_MAX_DIM to `max_dim` (null: unset).
bool open_at(int scale, const char* hires, const char* max_dim = nullptr) {
    if (hires) setenv("PSX_GL_HIRES_WINDOW", hires, 1);
    if (max_dim) setenv("PSX_GL_MAX_DIM", max_dim, 1);
    const bool ok = gltest::open_gl_window(scale);
    unsetenv("PSX_GL_HIRES_WINDOW");
    unsetenv("PSX_GL_MAX_DIM");
    return ok;
}

// A 320x240 15-bit display at (0, 0).
void show_display() {
    gp1(0x03000000);
    gp1(0x05000000);
    gp1(0x06000000 | 0x260u | 0xC60u << 12);
    gp1(0x07000000 | 16u | 256u << 10);
    gp1(0x08000001);
}

void present_display() {
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    gl_present_frame(&g, g.visible_height, 4, 3, false);
}

// The window's picture after a present of the display.
std::vector<uint8_t> present_shot() {
    kxtest::TempDir dir;
    const std::string path = (dir / "shot.png").string();
    present_request_screenshot(path);
    present_display();
    EXPECT_TRUE(present_screenshot_result());
    return pngtest::decode(kxtest::read_file(path)).rgb;
}

// A shaded triangle with slanted edges copied within the display, and a
// copy from outside any window onto it: at the draw scale the first copy
// keeps the edges' detail.
void copied_triangle() {
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
    gp0({0x30000000u | rgb(250, 0, 0), xy(3, 2), rgb(0, 250, 0), xy(150, 40), rgb(0, 0, 250), xy(40, 110)});
    gp0({0x80000000u, xy(0, 0), xy(170, 120), xy(160, 118)});
    gp0({0x60000000u | rgb(8, 200, 40), xy(700, 300), xy(30, 30)});
    gp0({0x80000000u, xy(690, 290), xy(20, 200), xy(50, 40)});
}

std::vector<GoldenCase> scenes() {
    std::vector<GoldenCase> list(kGoldenCases, kGoldenCases + kGoldenCaseCount);
    list.push_back({"copied_triangle", copied_triangle});
    return list;
}

// A framebuffer's colour (RGBA bytes) or, with `stencil`, its stencil
// bytes (one a pixel), rows from the bottom of the surface.
std::vector<uint8_t> read_fbo(GLuint fbo, int width, int height, bool stencil = false) {
    std::vector<uint8_t> out(size_t(width) * height * (stencil ? 1 : 4));
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, fbo);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.ReadPixels(0, 0, width, height, stencil ? GL_STENCIL_INDEX : GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, 0);
    return out;
}

class GlHires : public ::testing::Test {
protected:
    void TearDown() override { gltest::close_gl_window(); }
};

// Every golden scene drawn after the display's window exists presents at 2x
// exactly as the 2x full-VRAM surface presents it: draws, fills, copies and
// uploads all reach the window.
TEST_F(GlHires, ScenesPresentAsTheFullSurfaceAtTheDrawScale) {
    const std::vector<GoldenCase> list = scenes();
    std::vector<std::vector<uint8_t>> reference;
    ASSERT_TRUE(open_at(2, "0"));
    ASSERT_FALSE(ghires.mode);
    for (const GoldenCase& scene : list) {
        gpu_reset(1);
        show_display();
        scene.draw();
        reference.push_back(present_shot());
    }
    ASSERT_TRUE(open_at(2, "1"));
    ASSERT_TRUE(ghires.mode);
    EXPECT_EQ(glc.vram_scale, 1);
    EXPECT_EQ(glc.draw_scale, 2);
    EXPECT_EQ(gpu_backend_get_scale(), 2);
    EXPECT_EQ(gl_live_scale_capable(), 0);
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(list[i].name);
        gpu_reset(1);
        show_display();
        present_display();
        ASSERT_EQ(ghires.count, 1);
        EXPECT_EQ(ghires.windows[0].x0, 0);
        EXPECT_EQ(ghires.windows[0].x1, 320);
        list[i].draw();
        const std::vector<uint8_t> shot = present_shot();
        ASSERT_EQ(shot.size(), reference[i].size());
        size_t differ = 0, first = 0;
        for (size_t b = 0; b < shot.size(); ++b)
            if (shot[b] != reference[i][b] && differ++ == 0) first = b;
        EXPECT_EQ(differ, 0u) << "first at pixel (" << first / 3 % 640 << ", " << first / 3 / 640 << ")";
    }
    // The high-resolution read-out comes from the window at the draw scale,
    // the picture the present showed; columns no window holds read nothing.
    const std::vector<uint8_t> shot = present_shot();
    std::vector<uint32_t> hires(640 * 480);
    int w = 0, h = 0;
    ASSERT_EQ(read_display_hires(0, 0, 320, 240, hires.data(), int(hires.size()), &w, &h), 640 * 480);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    size_t differ = 0;
    for (size_t i = 0; i < hires.size(); ++i)
        differ += (hires[i] & 0xFFFFFF) != (uint32_t(shot[i * 3]) << 16 | uint32_t(shot[i * 3 + 1]) << 8 | shot[i * 3 + 2]);
    EXPECT_EQ(differ, 0u);
    EXPECT_EQ(read_display_hires(640, 0, 64, 16, hires.data(), int(hires.size()), &w, &h), 0);
}

// "screenshot_hires" under OpenGL above 1x writes the picture the renderer
// drew at its scale, read back as read_display_hires reads it, whether the
// scale lives in the whole VRAM surface or in a high-resolution window.
TEST_F(GlHires, ScreenshotHiresWritesTheDrawScalePicture) {
    kxtest::TempDir dir;
    kxtest::ScopedCwd cwd(dir.path());
    for (const auto& [scale, window] : {std::pair{2, "0"}, std::pair{4, "0"}, std::pair{3, "1"}}) {
        SCOPED_TRACE(testing::Message() << scale << "x, window " << window);
        ASSERT_TRUE(open_at(scale, window));
        gpu_reset(1);
        show_display();
        present_display();
        copied_triangle();
        const int port = dbgtest::start_server_on_free_port();
        ASSERT_NE(port, 0);
        const std::string r = dbgtest::request_served_here(
            port, R"({"cmd":"screenshot_hires","id":2,"path":"hi.png","overwrite":true})");
        dbg_server_stop();
        ASSERT_EQ(dbgtest::field(r, "ok"), "true") << r;
        EXPECT_EQ(dbgtest::field(r, "scale"), std::to_string(scale)) << r;
        EXPECT_EQ(dbgtest::field(r, "width"), std::to_string(320 * scale)) << r;
        EXPECT_EQ(dbgtest::field(r, "height"), std::to_string(240 * scale)) << r;
        std::vector<uint32_t> want(size_t(320 * scale) * 240 * scale);
        int w = 0, h = 0;
        ASSERT_EQ(read_display_hires(0, 0, 320, 240, want.data(), int(want.size()), &w, &h), int(want.size()));
        const pngtest::Decoded img = pngtest::decode(kxtest::read_file(dir / "hi.png"));
        ASSERT_EQ(img.width, w);
        ASSERT_EQ(img.height, h);
        size_t differ = 0, unlike_1x = 0;
        for (size_t i = 0; i < want.size(); ++i) {
            const uint32_t got = uint32_t(img.rgb[i * 3]) << 16 | uint32_t(img.rgb[i * 3 + 1]) << 8 | img.rgb[i * 3 + 2];
            differ += got != (want[i] & 0xFFFFFFu);
            // A 1x picture blown up repeats each pixel over its block.
            const size_t x = i % size_t(w), y = i / size_t(w);
            unlike_1x += want[i] != want[(y - y % scale) * size_t(w) + x - x % scale];
        }
        EXPECT_EQ(differ, 0u);
        EXPECT_GT(unlike_1x, 0u) << "the picture holds no detail beyond 1x";
    }
}

// The memory budget holds the full surface at a scale s while s x s x
// 4 MiB fit: 64 MiB holds 4x exactly, 63 MiB only 3x.
TEST_F(GlHires, ABudgetOfExactly64MiBHolds4x) {
    setenv("PSX_GL_VRAM_BUDGET_MB", "64", 1);
    ASSERT_TRUE(open_at(4, nullptr));
    EXPECT_EQ(glc.vram_scale, 4);
    EXPECT_EQ(glc.draw_scale, 4);
    EXPECT_FALSE(ghires.mode);
    EXPECT_EQ(glc.scale_clamp_reasons, 0u);
    setenv("PSX_GL_VRAM_BUDGET_MB", "63", 1);
    ASSERT_TRUE(open_at(4, "0"));
    unsetenv("PSX_GL_VRAM_BUDGET_MB");
    EXPECT_EQ(glc.vram_scale, 3);
    EXPECT_EQ(glc.scale_clamp_reasons, 2u);
}

// Without a wide surface the window takes every batch through the wide
// queue as well: drawing leaves the window alone until something needs it
// (here the read-out), which draws the waiting batches into it in order.
TEST_F(GlHires, BatchesReachTheWindowThroughTheQueue) {
    ASSERT_TRUE(open_at(2, "1"));
    ASSERT_TRUE(ghires.mode);
    gpu_reset(1);
    show_display();
    present_display();
    ASSERT_EQ(ghires.count, 1);
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
    const uint64_t draws = ghires.draws, flushes = gl_wide_queue_hires_flushes();
    const uint64_t queued = gl_wide_queue_records();
    // Each triangle's blend differs from the one before, so each ends the
    // batch before it: the first two batches are handed over, the third
    // waits in the untextured batch.
    gp0({0x20000000u | rgb(250, 0, 0), xy(10, 10), xy(100, 10), xy(10, 100)});
    gp0({0x22000000u | rgb(0, 250, 0), xy(150, 150), xy(250, 150), xy(150, 230)});
    gp0({0x20000000u | rgb(0, 0, 250), xy(200, 10), xy(300, 10), xy(200, 100)});
    EXPECT_EQ(gl_wide_queue_records() - queued, 2u);
    EXPECT_EQ(gl_wide_queue_size(), 2u);
    EXPECT_EQ(ghires.draws, draws) << "drawn into the window at once";
    std::vector<uint32_t> px(640 * 480);
    int w = 0, h = 0;
    ASSERT_EQ(read_display_hires(0, 0, 320, 240, px.data(), int(px.size()), &w, &h), 640 * 480);
    EXPECT_EQ(gl_wide_queue_size(), 0u);
    EXPECT_EQ(gl_wide_queue_hires_flushes() - flushes, 1u);
    EXPECT_GT(ghires.draws, draws);
    EXPECT_EQ(px[size_t(40) * 640 + 40] & 0xFFFFFFu, 0xF80000u) << "red, BGRA";
    EXPECT_EQ(px[size_t(40) * 640 + 440] & 0xFFFFFFu, 0x0000F8u) << "blue, BGRA";
}

// The same with a wide surface selected: in window mode every batch's draws
// into the window then wait in the wide queue with its wide draws, and the
// fills, copies and uploads that reach the window must come after them.
TEST_F(GlHires, ScenesWithAWideSurfaceReachTheWindowInOrder) {
    const std::vector<GoldenCase> list = scenes();
    auto wide_on = [] {
        gpu_backend_wide_configure(400, 40);
        gpu_backend_wide_params(1, 0, 0, 0);
        ASSERT_EQ(gpu_backend_wide_select(0), 1);
    };
    std::vector<std::vector<uint8_t>> reference;
    ASSERT_TRUE(open_at(2, "0"));
    for (const GoldenCase& scene : list) {
        gpu_reset(1);
        show_display();
        wide_on();
        scene.draw();
        reference.push_back(present_shot());
    }
    ASSERT_TRUE(open_at(2, "1"));
    ASSERT_TRUE(ghires.mode);
    const uint64_t flushes = gl_wide_queue_hires_flushes();
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(list[i].name);
        gpu_reset(1);
        show_display();
        present_display();
        ASSERT_EQ(ghires.count, 1);
        wide_on();
        list[i].draw();
        const std::vector<uint8_t> shot = present_shot();
        ASSERT_EQ(shot.size(), reference[i].size());
        size_t differ = 0, first = 0;
        for (size_t b = 0; b < shot.size(); ++b)
            if (shot[b] != reference[i][b] && differ++ == 0) first = b;
        EXPECT_EQ(differ, 0u) << "first at pixel (" << first / 3 % 640 << ", " << first / 3 / 640 << ")";
    }
    EXPECT_GT(gl_wide_queue_hires_flushes(), flushes);
    gpu_backend_wide_deselect();
    gpu_backend_wide_configure(0, 0);
}

// The scale choice: a GPU limit that stops the full surface below the
// request keeps VRAM at 1x with windows at the request; forbidding the
// window clamps instead.
TEST_F(GlHires, ScaleChoiceUnderAGpuLimit) {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(open_at(8, nullptr, "4096"));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kestrelix: GL internal scale 8x: the full-VRAM surface stops at 4x here (GPU max texture 4096, "
                       "budget 2048 MiB); keeping VRAM at 1x and the displayed area at 8x (high-resolution window)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("internal scale 8x windowed"), std::string::npos) << out;
    EXPECT_TRUE(ghires.mode);
    EXPECT_EQ(glc.vram_scale, 1);
    EXPECT_EQ(glc.draw_scale, 8);
    EXPECT_EQ(glc.scale_clamp_reasons, 0u);

    testing::internal::CaptureStdout();
    ASSERT_TRUE(open_at(8, "0", "4096"));
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kestrelix: GL internal scale 8x clamped to 4x (texture limit ; GPU max texture 4096, budget "
                       "2048 MiB)\n"),
              std::string::npos)
        << out;
    EXPECT_FALSE(ghires.mode);
    EXPECT_EQ(glc.vram_scale, 4);
    EXPECT_EQ(glc.draw_scale, 4);
}

// Windows follow 64-column steps, merge while the budget allows, sit side
// by side when it does not, and stop at four.
TEST_F(GlHires, WindowsMergeOrSitBesideWithinTheBudget) {
    ASSERT_TRUE(open_at(4, "1"));
    ASSERT_TRUE(ghires.mode);
    auto windows = [] {
        std::string s;
        for (int i = 0; i < ghires.count; ++i)
            s += "[" + std::to_string(ghires.windows[i].x0) + "," + std::to_string(ghires.windows[i].x1) + ")";
        return s;
    };
    testing::internal::CaptureStdout();
    ASSERT_NE(gl_hires_window_for_range(0, 320), nullptr);
    EXPECT_EQ(windows(), "[0,320)");
    EXPECT_EQ(gl_hires_window_for_range(64, 300), &ghires.windows[0]);
    ASSERT_NE(gl_hires_window_for_range(640, 960), nullptr);
    EXPECT_EQ(windows(), "[0,960)");

    gl_hires_release();
    glc.vram_budget_bytes = 50ull << 20;  // [0, 960) at 4x needs 60 MiB
    gl_hires_window_for_range(0, 320);
    gl_hires_window_for_range(640, 960);
    EXPECT_EQ(windows(), "[0,320)[640,960)");

    gl_hires_release();
    glc.vram_budget_bytes = 1ull << 31;
    gl_hires_window_for_range(70, 970);
    EXPECT_EQ(windows(), "[64,1024)");

    gl_hires_release();
    glc.vram_budget_bytes = 17ull << 20;  // four 64-column windows of 4 MiB, too far apart to merge
    for (int x : {0, 256, 512, 768, 960}) gl_hires_window_for_range(x, x + 64);
    EXPECT_EQ(windows(), "[0,64)[256,320)[512,576)[768,832)");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kestrelix: GL high-resolution window x=[0,320) at 4x: 1280x2048 (20 MiB; 1 tile)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("kestrelix: GL high-resolution window [960,1024) at 4x does not fit beside 4 tiles (GPU limit "),
              std::string::npos)
        << out;
    // A display with no window shows the 1x surface.
    gpu_reset(1);
    show_display();
    gp1(0x05000000 | 384u);
    present_display();
    EXPECT_EQ(ghires.count, 4);
}

// A scratch grows each side to the larger of what it has and what is
// wanted, under the same name (its framebuffer keeps it); beyond the GPU's
// limit, or when the driver refuses the size, it keeps its size and says
// so once.
TEST_F(GlHires, ScratchGrowsWithinTheLimitAndKeepsItsSizeBeyondIt) {
    ASSERT_TRUE(open_at(1, "0"));
    const GLuint tex = gl_texture_create(GL_RGBA8, 16, 16, GL_RGBA, GL_UNSIGNED_BYTE);
    GLuint fbo = 0;
    ASSERT_TRUE(gl_fbo_check(&fbo, tex, 0));
    auto actual = [&] {
        GLint w = 0, h = 0;
        gl.BindTexture(GL_TEXTURE_2D, tex);
        gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        gl.BindTexture(GL_TEXTURE_2D, 0);
        return std::to_string(w) + "x" + std::to_string(h);
    };
    int w = 16, h = 16;
    bool warned = false;
    struct Step {
        int limit, want_w, want_h;
        bool ok;
        const char* size;
        const char* says;
    } steps[] = {
        {256, 8, 8, true, "16x16", ""},
        {256, 100, 8, true, "100x16", ""},
        {256, 50, 200, true, "100x200", ""},
        {256, 300, 10, false, "100x200",
         "kestrelix: GL test scratch 300x10 refused (GPU limit 256); kept at 100x200\n"},
        {256, 257, 257, false, "100x200", ""},  // said once
        {256, 256, 256, true, "256x256", ""},
        // No known limit: the driver refuses, the old storage stays.
        {0, 1 << 20, 8, false, "256x256", ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.want_w) + "x" + std::to_string(step.want_h));
        glc.gpu_max_dim = step.limit;
        testing::internal::CaptureStdout();
        EXPECT_EQ(gl_scratch_texture_ensure(tex, &w, &h, step.want_w, step.want_h, "test scratch", &warned), step.ok);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), step.says);
        EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), step.size);
        EXPECT_EQ(actual(), step.size);
        gl.BindFramebufferDriver(GL_FRAMEBUFFER, fbo);
        EXPECT_EQ(gl.CheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
    }
    // A texture that has not said so yet reports the driver's refusal.
    warned = false;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(gl_scratch_texture_ensure(tex, &w, &h, 1 << 20, 8, "test scratch", &warned));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "kestrelix: GL test scratch 1048576x8 refused (GPU limit 0); kept at 256x256\n");
    EXPECT_EQ(actual(), "256x256");
    gl.DeleteFramebuffers(1, &fbo);
    gl.DeleteTextures(1, &tex);
}

// A copy inside a window goes through the high-resolution copy scratch at
// the draw scale. When the scratch may not grow, the window takes the copy
// from the 1x surface instead, and says so once; when it may, the copy
// keeps the window's detail.
TEST_F(GlHires, CopyFallsBackToTheOneXSurfaceWhenItsScratchCannotGrow) {
    ASSERT_TRUE(open_at(2, "1"));
    ASSERT_TRUE(ghires.mode);
    EXPECT_EQ(glc.hires_copy_scratch_w, 64);
    EXPECT_EQ(glc.hires_copy_scratch_h, 64);
    gpu_reset(1);
    show_display();
    present_display();
    ASSERT_EQ(ghires.count, 1);
    const GlHiresWindow win = ghires.windows[0];
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
    gp0({0x30000000u | rgb(250, 0, 0), xy(3, 2), rgb(0, 250, 0), xy(60, 10), rgb(0, 0, 250), xy(10, 60)});
    const int limit = glc.gpu_max_dim;
    glc.gpu_max_dim = 100;
    testing::internal::CaptureStdout();
    gp0({0x80000000u, xy(0, 0), xy(100, 100), xy(64, 64)});
    gp0({0x80000000u, xy(0, 0), xy(200, 100), xy(64, 64)});
    const std::string said = testing::internal::GetCapturedStdout();
    glc.gpu_max_dim = limit;
    EXPECT_EQ(said, "kestrelix: GL high-resolution copy scratch 128x128 refused (GPU limit 100); kept at 64x64\n");
    EXPECT_EQ(glc.hires_copy_scratch_w, 64);
    gp0({0x80000000u, xy(0, 0), xy(100, 300), xy(64, 64)});
    EXPECT_EQ(glc.hires_copy_scratch_w, 128);
    EXPECT_EQ(glc.hires_copy_scratch_h, 128);

    const int ww = (win.x1 - win.x0) * 2;
    const std::vector<uint8_t> window = read_fbo(win.fbo, ww, 1024);
    const std::vector<uint8_t> native = read_fbo(glc.vram_hr_fbo, 1024, 512);
    auto at_window = [&](int x, int y) { return &window[(size_t(y) * ww + x) * 4]; };
    int refused_differ = 0, kept_differ = 0, refused_detail = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            // Refused: the destination is the 1x surface's copy, enlarged.
            const uint8_t* n = &native[((size_t(100 + y / 2)) * 1024 + 100 + x / 2) * 4];
            refused_differ += std::memcmp(at_window(200 + x, 200 + y), n, 4) != 0;
            refused_detail += std::memcmp(at_window(200 + x, 200 + y), at_window(x, y), 4) != 0;
            // Grown: the window's own pixels, detail and all.
            kept_differ += std::memcmp(at_window(200 + x, 600 + y), at_window(x, y), 4) != 0;
        }
    EXPECT_EQ(refused_differ, 0);
    EXPECT_EQ(kept_differ, 0);
    EXPECT_GT(refused_detail, 0) << "the slanted edges are coarser at 1x";
}

// A window clear reaches every window the rectangle overlaps and only the
// overlap: colour with alpha 0, all stencil bits 0.
TEST_F(GlHires, WindowClearTouchesOnlyTheOverlap) {
    ASSERT_TRUE(open_at(2, "1"));
    gpu_reset(1);
    glc.vram_budget_bytes = 5ull << 19;  // two 64-column windows at 2x, not the 192 columns over both
    ASSERT_NE(gl_hires_window_for_range(0, 64), nullptr);
    ASSERT_NE(gl_hires_window_for_range(128, 192), nullptr);
    ASSERT_EQ(ghires.count, 2);
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000, 0xE6000001});
    gp0({0x60000000u | rgb(40, 80, 120), xy(0, 0), xy(256, 100)});
    // The rectangle's window draws wait in the queue: the clear comes after them.
    gl_flush_untextured();
    hires_window_clear_rect(32, 10, 128, 20, 1.0f, 0.0f, 1.0f);
    for (int i = 0; i < 2; ++i) {
        const GlHiresWindow& w = ghires.windows[i];
        SCOPED_TRACE(w.x0);
        const std::vector<uint8_t> colour = read_fbo(w.fbo, 128, 1024);
        const std::vector<uint8_t> stencil = read_fbo(w.fbo, 128, 1024, true);
        int wrong = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 128; ++x) {
                const int vx = w.x0 + x / 2, vy = y / 2;
                const bool inside = vx >= 32 && vx < 160 && vy >= 10 && vy < 30;
                const uint8_t* c = &colour[(size_t(y) * 128 + x) * 4];
                const uint8_t s = stencil[size_t(y) * 128 + x];
                const bool ok = inside ? (c[0] == 255 && c[1] == 0 && c[2] == 255 && c[3] == 0 && s == 0)
                                       : (c[3] == 255 && (s & 1) == 1);
                if (!ok && wrong++ == 0)
                    ADD_FAILURE() << "first at (" << x << ", " << y << "): " << int(c[0]) << "," << int(c[1]) << ","
                                  << int(c[2]) << "," << int(c[3]) << " stencil " << int(s);
            }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
