// Smooth-motion frame generation on the render thread: a tilted grid of
// shaded quads that turns a little every guest frame, drawn at 30 frames a
// second into two display buffers with the view sample of every polygon, as
// the GPU core sends them. The recorded frame replayed unmoved gives the
// real frame back exactly; a generated frame half way lies between its two
// real neighbours; with the planner running, generated and real frames are
// shown in turn; the statistics text names what happened.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framegen/control/fg_control.h"
#include "framegen/record/frame_lists.h"
#include "gpu/backend/backend.h"
#include "gpu/gpu_test_util.h"
#include "gpu/neighbours.h"
#include "gpu/ports/gpu.h"
#include "gte/widescreen/widescreen.h"
#include "render_gl/dynres/dynres.h"
#include "render_gl/framegen/fg_gl.h"
#include "render_gl/framegen/fg_internal.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/gl/draw/gl_upload_stats.h"
#include "render_gl/present/present.h"
#include "render_gl/thread/gl_threaded.h"
#include "render_gl/thread/present_thread.h"
#include "render_gl/thread/render_executor.h"
#include "render_gl/thread/render_thread.h"
#include "common/test_util.h"
#include "tests/render_gl/display_env.h"
#include "tests/render_gl/png_decode.h"
#include "tests/render_gl/framegen/fg_grid_scene.h"

using namespace gputest;

namespace {

// Guest frame k into the buffer at VRAM row by (an 8 x 8 grid).
void fg_draw_frame(int k, int by) { fg_grid_frame(k, by, 8); }

// One VBlank: the host's present of the displayed buffer, then the hand-over.
void fg_vblank(int by) {
    gp1(0x05000000u | uint32_t(by) << 10);
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    gl_present_frame(&g, 240, 4, 3, false);
    ineligible();
}

// Guest frame k at 30 frames a second: drawn, then shown for two VBlanks.
void fg_guest_frame(int k, bool paced = false) {
    const int by = (k & 1) ? 256 : 0;
    fg_draw_frame(k, by);
    for (int n = 0; n < 2; ++n) {
        fg_vblank(by);
        if (paced) std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
}

// RGBA pixels of a framebuffer's rectangle at the scale (context held).
std::vector<uint8_t> fg_read_rect(GLuint fbo, int x, int y, int w, int h, int s) {
    std::vector<uint8_t> out(size_t(w) * s * h * s * 4);
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, fbo);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.ReadPixels(x * s, y * s, w * s, h * s, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, 0);
    return out;
}

class FrameGeneration : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        setenv("PSX_FRAME_GEN_FORCE", "1", 1);
        ASSERT_TRUE(gltest::open_gl_window(GetParam())) << "no OpenGL 3.3 context under Xvfb";
        gpu_backend_select(1);
        gpu_reset(1);
        show_standard_display();
        ASSERT_EQ(gl_threading_setup(2), 1);
        ineligible();
        frame_generation_method(0);
        frame_generation(1);
        framegen_set_rates(60.0, 59.94);
    }
    void TearDown() override {
        frame_generation_method(0);
        frame_generation(0);
        gl_threading_teardown();
        gltest::close_gl_window();
        unsetenv("PSX_FRAME_GEN_FORCE");
    }
};

TEST_P(FrameGeneration, ReplayOfARecordedListGivesTheRealFrameBack) {
    const int s = GetParam();
    for (int k = 0; k < 3; ++k) fg_guest_frame(k);
    render_ring_drain();
    gl_borrow_for_caller("test");
    // The newer frame (k = 2) lies in the buffer at row 0.
    const std::vector<uint8_t> real = fg_read_rect(glc.vram_hr_fbo, 0, 0, 320, 240, s);
    ASSERT_EQ(framegen_debug_render(1.0, 0, 0), 1);
    const std::vector<uint8_t> replayed = fg_read_rect(framegen_target_fbo(), 0, 0, 320, 240, s);
    ASSERT_EQ(real.size(), replayed.size());
    size_t differing = 0;
    for (size_t i = 0; i < real.size(); i += 4)
        differing += real[i] != replayed[i] || real[i + 1] != replayed[i + 1] || real[i + 2] != replayed[i + 2];
    EXPECT_EQ(differing, 0u) << "scale " << s;
    // The replay drew into the generated target only: VRAM is unchanged.
    EXPECT_EQ(fg_read_rect(glc.vram_hr_fbo, 0, 0, 320, 240, s), real);
}

// Guest frames 0..3, then a generated frame half way between frames 2 and
// 3 (the target cleared to transparent black and, without reprojection, no
// real picture under the replay, so a crack in the moved surface shows):
// nearer to the average of its two real neighbours than to either (the
// pictures compared as vectors of RGB values), with no holes.
// Returns how many reprojections the generated frame made.
uint64_t fg_expect_between(int s) {
    for (int k = 0; k < 4; ++k) fg_guest_frame(k);
    render_ring_drain();
    gl_borrow_for_caller("test");
    // Frame 2 (older) at row 0, frame 3 (newer) at row 256.
    const std::vector<uint8_t> older = fg_read_rect(glc.vram_hr_fbo, 0, 0, 320, 240, s);
    const std::vector<uint8_t> newer = fg_read_rect(glc.vram_hr_fbo, 0, 256, 320, 240, s);
    EXPECT_EQ(framegen_ensure_targets(0), 1);
    framegen_clear_target(framegen_target_fbo());
    const uint64_t reprojected = fgc.reprojected;
    EXPECT_EQ(framegen_debug_render(0.5, 1, 0), 1) << fgc.solve.reason;
    EXPECT_EQ(fgc.solve.ok, 1u);
    EXPECT_GE(fgc.solve.views[0].pairs, 24u);
    const std::vector<uint8_t> gen = fg_read_rect(framegen_target_fbo(), 0, framegen_debug_source_y(), 320, 240, s);
    double to_avg = 0, to_older = 0, to_newer = 0;
    size_t holes = 0;
    for (size_t i = 0; i < gen.size(); i += 4) {
        for (int c = 0; c < 3; ++c) {
            const double g = gen[i + c], a = older[i + c], b = newer[i + c];
            to_avg += (g - (a + b) / 2) * (g - (a + b) / 2);
            to_older += (g - a) * (g - a);
            to_newer += (g - b) * (g - b);
        }
        holes += gen[i] == 0 && gen[i + 1] == 0 && gen[i + 2] == 0 && gen[i + 3] == 0;
    }
    EXPECT_LT(to_avg, to_older) << "scale " << s;
    EXPECT_LT(to_avg, to_newer) << "scale " << s;
    EXPECT_LT(double(holes) / double(gen.size() / 4), 0.001) << holes << " hole pixels";
    return fgc.reprojected - reprojected;
}

TEST_P(FrameGeneration, AGeneratedFrameLiesBetweenItsRealNeighbours) { EXPECT_EQ(fg_expect_between(GetParam()), 0u); }

// The same by reprojection: the newer real picture's pixels moved through
// their depth with the camera, holes filled from the older one.
TEST_P(FrameGeneration, AReprojectedFrameLiesBetweenItsRealNeighbours) {
    frame_generation_method(1);
    EXPECT_EQ(fg_expect_between(GetParam()), 1u);
    EXPECT_EQ(fgc.reprojection, 1);
    EXPECT_GT(fgc.rp_zn, 0u);
}

// PSX_RP_DEBUG=2: the fill pass paints the depth/id classes. Every pixel of
// the camera-placed grid is class 1 (black); nothing is screen-fixed.
TEST_P(FrameGeneration, ReprojectionDebugPaintsTheIdClasses) {
    const int s = GetParam();
    setenv("PSX_RP_DEBUG", "2", 1);
    frame_generation_method(1);
    for (int k = 0; k < 4; ++k) fg_guest_frame(k);
    render_ring_drain();
    gl_borrow_for_caller("test");
    EXPECT_EQ(framegen_debug_render(0.5, 1, 0), 1);
    unsetenv("PSX_RP_DEBUG");
    const std::vector<uint8_t> gen = fg_read_rect(framegen_target_fbo(), 0, framegen_debug_source_y(), 320, 240, s);
    size_t camera = 0, fixed = 0;
    for (size_t i = 0; i < gen.size(); i += 4) {
        camera += gen[i] == 0 && gen[i + 1] == 0 && gen[i + 2] == 0;
        fixed += gen[i] == 255 && gen[i + 1] == 0 && gen[i + 2] >= 127 && gen[i + 2] <= 128;
    }
    EXPECT_GT(double(camera) / double(gen.size() / 4), 0.95);
    EXPECT_EQ(fixed, 0u);
}

// A borrow takes the context from the render thread (draws then go past
// the recorder): the recorded history is forgotten, so the next flip has no
// older frame to pair with, and the one after pairs again.
TEST_P(FrameGeneration, ABorrowForgetsTheRecordedHistory) {
    for (int k = 0; k < 3; ++k) fg_guest_frame(k);
    render_ring_drain();
    EXPECT_STREQ(fgc.noplan_why, "");
    gl_borrow_for_caller("test");
    ineligible();
    fg_guest_frame(3);
    render_ring_drain();
    EXPECT_STREQ(fgc.noplan_why, "older list invalid");
    fg_guest_frame(4);
    render_ring_drain();
    EXPECT_STREQ(fgc.noplan_why, "");
}

// Widescreen: every frame is drawn into the VRAM buffer and again into the
// wide surface of its display start, and shown from the wide surface.
constexpr int kFgWide = 424, kFgMargin = 52;

// Guest frames 0..3 on the wide surface of display start 0 (a grid of the
// given extent, see fg_model).
void fg_wide_frames(double extent) {
    gl_borrow_for_caller("test");
    gpu_backend_wide_configure(kFgWide, kFgMargin);
    ineligible();
    for (int k = 0; k < 4; ++k) {
        const int by = (k & 1) ? 256 : 0;
        gpu_backend_wide_select(0);
        fg_grid_frame(k, by, 8, extent);
        gpu_backend_wide_deselect();
        for (int n = 0; n < 2; ++n) {
            gp1(0x05000000u | uint32_t(by) << 10);
            EXPECT_EQ(present_oversize_wide(0, by, 240, false), 1);
            ineligible();
        }
    }
    render_ring_drain();
    gl_borrow_for_caller("test");
}

// The generated frame is drawn into the wide generated target, between
// its neighbours there too. Compared over the wide width but for a few
// columns at each side: where the moved geometry uncovered the border the
// generated frame shows a strip of the real one, and there the two real
// frames differ most (the grid's edge comes into view as it turns).
// Returns how many reprojections the generated frame made.
uint64_t fg_expect_wide_between(int s, bool fast = false, double extent = 2400.0) {
    fg_wide_frames(extent);
    EXPECT_EQ(gl_wide_fast_mode(), fast);
    const GlWideSlot* slot = gl_wide_slot_for_key(0);
    EXPECT_NE(slot, nullptr);
    if (slot == nullptr) return 0;
    const std::vector<uint8_t> older = fg_read_rect(slot->fbo, 0, 0, kFgWide, 240, s);
    const std::vector<uint8_t> newer = fg_read_rect(slot->fbo, 0, 256, kFgWide, 240, s);
    const uint64_t reprojected = fgc.reprojected;
    // The surface's dirty box (what its next stencil rebuild covers) is not
    // the generated frame's business.
    GlWideSlot* real = gl_wide_slot_for_key(0);
    real->box_x0 = 3, real->box_x1 = 4, real->box_y0 = 5, real->box_y1 = 6;
    EXPECT_EQ(framegen_debug_render(0.5, 1, 1), 1) << fgc.solve.reason;
    EXPECT_NE(framegen_wide_target_fbo(), 0u);
    EXPECT_EQ(real->box_x0, 3);
    EXPECT_EQ(real->box_x1, 4);
    EXPECT_EQ(real->box_y0, 5);
    EXPECT_EQ(real->box_y1, 6);
    const std::vector<uint8_t> gen =
        fg_read_rect(framegen_wide_target_fbo(), 0, framegen_debug_source_y(), kFgWide, 240, s);
    constexpr int kEdge = 8;
    double to_avg = 0, to_older = 0, to_newer = 0, apart = 0;
    for (size_t i = 0; i < gen.size(); i += 4) {
        const int x = int(i / 4 % size_t(kFgWide * s)) / s;
        if (x < kEdge || x >= kFgWide - kEdge) continue;
        for (int c = 0; c < 3; ++c) {
            const double g = gen[i + c], a = older[i + c], b = newer[i + c];
            to_avg += (g - (a + b) / 2) * (g - (a + b) / 2);
            to_older += (g - a) * (g - a);
            to_newer += (g - b) * (g - b);
            apart += (a - b) * (a - b);
        }
    }
    EXPECT_LT(to_avg, to_older) << "scale " << s;
    EXPECT_LT(to_avg, to_newer) << "scale " << s;
    // And near the average at all: closer than the real frames are to each
    // other (a picture unrelated to both is far from all three).
    EXPECT_LT(to_avg, apart) << "scale " << s;
    // The wide surface itself kept the real frames.
    EXPECT_EQ(fg_read_rect(slot->fbo, 0, 256, kFgWide, 240, s), newer);
    gpu_backend_wide_configure(0, 0);
    return fgc.reprojected - reprojected;
}

TEST_P(FrameGeneration, AWideFrameIsGeneratedOnTheWideSurface) { EXPECT_EQ(fg_expect_wide_between(GetParam()), 0u); }

// In the fast mode draws inside the 4:3 span go to the VRAM surface only
// and a wide picture takes its centre from there: a redrawn frame's centre
// comes from the generated VRAM target, not the real picture. (A grid half
// as wide: every batch lies inside the span.)
TEST_P(FrameGeneration, AFastModeWideFrameTakesItsGeneratedCentre) {
    const int32_t stretch = ws_backdrop_stretch_on;
    ws_backdrop_stretch_on = 0;
    EXPECT_EQ(fg_expect_wide_between(GetParam(), true, 1200.0), 0u);
    ws_backdrop_stretch_on = stretch;
}

// By reprojection: the newer wide picture moved through its depth across
// the whole wide width, margins included.
TEST_P(FrameGeneration, AWideFrameIsReprojectedOnTheWideSurface) {
    frame_generation_method(1);
    EXPECT_EQ(fg_expect_wide_between(GetParam()), 1u);
}

// PSX_RP_DEBUG=2 on the wide surface: the camera-placed grid (class 1,
// black) reaches into both margins, where the display's origin sits at the
// margin's width; nothing is screen-fixed.
TEST_P(FrameGeneration, AWideReprojectionPlacesTheMarginsByTheCamera) {
    const int s = GetParam();
    setenv("PSX_RP_DEBUG", "2", 1);
    frame_generation_method(1);
    fg_wide_frames(2400.0);
    const uint64_t reprojected = fgc.reprojected;
    EXPECT_EQ(framegen_debug_render(0.5, 1, 1), 1) << fgc.solve.reason;
    unsetenv("PSX_RP_DEBUG");
    EXPECT_EQ(fgc.reprojected, reprojected + 1);
    const std::vector<uint8_t> gen =
        fg_read_rect(framegen_wide_target_fbo(), 0, framegen_debug_source_y(), kFgWide, 240, s);
    size_t camera[2] = {}, pixels[2] = {}, fixed = 0;
    for (size_t i = 0; i < gen.size(); i += 4) {
        const int x = int(i / 4 % size_t(kFgWide * s)) / s;
        const bool black = gen[i] == 0 && gen[i + 1] == 0 && gen[i + 2] == 0;
        fixed += gen[i] == 255 && gen[i + 1] == 0 && gen[i + 2] >= 127 && gen[i + 2] <= 128 && x >= kFgMargin &&
                 x < kFgWide - kFgMargin;
        if (x >= kFgMargin && x < kFgWide - kFgMargin) continue;
        const int side = x < kFgMargin ? 0 : 1;
        pixels[side]++;
        camera[side] += black;
    }
    EXPECT_GT(double(camera[0]) / double(pixels[0]), 0.9) << "left margin";
    EXPECT_GT(double(camera[1]) / double(pixels[1]), 0.9) << "right margin";
    EXPECT_EQ(fixed, 0u);
    gpu_backend_wide_configure(0, 0);
}

TEST_P(FrameGeneration, ThePlannerShowsGeneratedFramesBetweenRealOnes) {
    for (int k = 0; k < 12; ++k) fg_guest_frame(k, true);
    render_ring_drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    uint64_t generated = 0, real = 0;
    framegen_counts(&generated, &real);
    // How many fit depends on the machine's speed; some always do.
    EXPECT_GE(generated, 1u);
    EXPECT_GE(real, 1u);
    EXPECT_GE(fgc.flips, 11u);
    char text[4096];
    ASSERT_GT(framegen_stats_json(text, sizeof text), 0);
    const std::string t = text;
    EXPECT_NE(t.find("\"enabled\":1,"), std::string::npos) << t;
    EXPECT_NE(t.find("\"forced\":1,"), std::string::npos) << t;
    EXPECT_NE(t.find("\"flip_vblanks\":2,"), std::string::npos) << t;
    EXPECT_NE(t.find("\"views\":1,"), std::string::npos) << t;
    EXPECT_NE(t.find("\"verdict_ok\":1,"), std::string::npos) << t;
    EXPECT_GE(fgc.dups, 5u);
    EXPECT_GE(fgc.src_triangles, 98u * 5);
}

// With the present thread the swaps of generated and held real frames go
// through its slots like any other.
TEST_P(FrameGeneration, ThePlannerPresentsThroughThePresentThread) {
    frame_generation(0);
    gl_threading_teardown();
    present_thread_configure(1, 3);
    ASSERT_EQ(gl_threading_setup(2), 1);
    ineligible();
    EXPECT_EQ(present_thread_active(), 1);
    frame_generation_method(0);
    frame_generation(1);
    framegen_set_rates(60.0, 59.94);
    uint64_t generated0 = 0, real0 = 0;
    framegen_counts(&generated0, &real0);
    PresentThreadStats st0{};
    present_thread_stats(&st0);
    for (int k = 0; k < 8; ++k) fg_guest_frame(k, true);
    render_ring_drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    uint64_t generated = 0, real = 0;
    framegen_counts(&generated, &real);
    EXPECT_GE(generated - generated0, 1u);
    EXPECT_GE(real - real0, 1u);
    present_thread_wait_idle();
    PresentThreadStats st{};
    present_thread_stats(&st);
    EXPECT_GE(st.presents - st0.presents, (generated - generated0) + (real - real0));
    frame_generation(0);
    gl_threading_teardown();
    present_thread_configure(0, 3);
}

// A generated frame of a still scene shows in the window exactly as the
// real frame does: same place, same picture (both taken by present shots).
TEST_P(FrameGeneration, AStillSceneGeneratesTheRealWindowPicture) {
    // A display range narrower than the screen: the picture does not fill
    // the window's picture area.
    gp1(0x06000000u | 0x300u | 0xA00u << 12);
    for (int k = 0; k < 4; ++k) {
        const int by = (k & 1) ? 256 : 0;
        fg_grid_frame(0, by, 8);  // the grid does not turn
        for (int n = 0; n < 2; ++n) fg_vblank(by);
    }
    render_ring_drain();
    gl_borrow_for_caller("test");
    kxtest::TempDir dir;
    const std::string real_path = (dir / "real.png").string(), gen_path = (dir / "generated.png").string();
    gp1(0x05000000u | 256u << 10);
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    gl_present_forget(0);
    present_request_screenshot(real_path);
    gl_present_frame(&g, 240, 4, 3, false);
    ASSERT_TRUE(present_screenshot_result());
    present_request_screenshot(gen_path);
    ASSERT_EQ(framegen_debug_render(0.5, 1, 1), 1) << fgc.solve.reason;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(glc.window, &w, &h);
    gl_present_shot_generated(w, h);
    ASSERT_TRUE(present_screenshot_result());
    const pngtest::Decoded real = pngtest::decode(kxtest::read_file(real_path));
    const pngtest::Decoded gen = pngtest::decode(kxtest::read_file(gen_path));
    ASSERT_EQ(real.width, w);
    ASSERT_EQ(gen.width, w);
    EXPECT_TRUE(real.rgb == gen.rgb);
}

// Unforced, a hold from dynamic resolution keeps the executor from
// planning: each flip is counted as not planned for the hold, and no frame
// is generated.
TEST_P(FrameGeneration, AHoldKeepsPlansOff) {
    unsetenv("PSX_FRAME_GEN_FORCE");
    frame_generation(1);
    ASSERT_EQ(fgc.forced, 0u);
    framegen_set_rates(120.0, 59.94);
    fgc.breaker_method = -1;  // a breaker closed afresh: earlier tests tripped it
    // Long enough that a loaded machine's four frames all fall inside it.
    framegen_hold(0, 600.0);
    const uint64_t held = fgc.np[2], not_planned = fgc.not_planned;
    uint64_t generated = 0, generated_after = 0;
    framegen_counts(&generated, nullptr);
    for (int k = 0; k < 4; ++k) fg_guest_frame(k, true);
    render_ring_drain();
    framegen_counts(&generated_after, nullptr);
    EXPECT_EQ(generated_after, generated);
    EXPECT_GE(fgc.np[2], held + 3);
    EXPECT_GE(fgc.not_planned, not_planned + 3);
    EXPECT_STREQ(fgc.last_hold, "dynres stepped down");
    char text[4096];
    framegen_stats_json(text, sizeof text);
    EXPECT_NE(std::string(text).find("\"last_hold\":\"dynres stepped down\""), std::string::npos) << text;
    fgc.hold_until_ns.store(0);
}

INSTANTIATE_TEST_SUITE_P(Scales, FrameGeneration, ::testing::Values(1, 2));

}  // namespace

namespace {

// The planner pauses the real frame's timing around a generation: the time
// between the pause and the resume is not the frame's.
TEST(FgExecutorPause, GenerationTimeIsNotChargedToTheRealFrame) {
    setenv("PSX_DYNRES_GPU_TIMER", "0", 1);
    ASSERT_TRUE(gltest::open_gl_window(1));
    executor_reset();
    gl_set_render_thread_running(1);
    uint64_t before[6], after[6];
    gl_render_counters_snapshot(before);
    executor_note_record();
    executor_timing_pause();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    executor_timing_resume();
    executor_vblank_marker();
    gl_render_counters_snapshot(after);
    EXPECT_EQ(after[0], before[0] + 1);
    EXPECT_LT(after[2] - before[2], 30000000u);
    // Without the pause the same wait is the frame's.
    executor_note_record();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    executor_vblank_marker();
    gl_render_counters_snapshot(before);
    EXPECT_GE(before[2] - after[2], 55000000u);
    gl_set_render_thread_running(0);
    executor_reset();
    unsetenv("PSX_DYNRES_GPU_TIMER");
    gltest::close_gl_window();
}

}  // namespace

namespace {

// The replay's record rules on a hand-made list (direct mode, the context
// on this thread): a fill before anything was drawn is left out, a
// rectangle and a later fill are drawn; after a reprojection rectangles and
// fills are never drawn again.
class FgReplayRules : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gltest::open_gl_window(1));
        gpu_backend_select(1);
        gpu_reset(1);
        framegen_reset_lists();
        // Whether the last generated frame was reprojected: these lists are
        // replayed as by a generation that was not (unless a test says so).
        fg_reprojected = false;
        uint32_t state[kFgStateWords] = {0, 0, 0, 0, 0, 0, 0, 0, 128, 128, 128, 0, 0, 0, 319, 239, 0, 0};
        framegen_record_reset(state);
        auto put = [](int type, std::vector<uint32_t> w) {
            fg_record_append(type, 0, reinterpret_cast<const uint8_t*>(w.data()), uint32_t(w.size() * 4));
        };
        put(7, {0, 0, 40, 40, 0x001F});                  // red fill before any drawing
        put(13, {50, 0, 10, 10, 0x03E0});                // green rectangle
        put(7, {0, 0, 20, 20, 0x7C00});                  // blue fill after it
        put(9, {100, 100, 140, 100, 120, 140, 0x7FFF});  // white triangle
        int32_t fv = 0;
        fg_record_present(FgPresentRect{0, 0, 320, 240, 0, 0, 0, 4, 3, 1}, 1, state, &fv);
        gpu_backend_fill(0, 0, 320, 240, 0);
    }
    void TearDown() override {
        fg_reprojected = false;
        gltest::close_gl_window();
    }
    static uint32_t pixel(int x, int y) {
        gl_flush_untextured();
        gl_flush_textured();
        const std::vector<uint8_t> p = fg_read_rect(glc.vram_hr_fbo, x, y, 1, 1, 1);
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

TEST_F(FgReplayRules, RedrawLeavesOutOnlyTheFirstFill) {
    framegen_replay(nullptr, fgr.lists[fgr.newer], 0, 0.5);
    EXPECT_EQ(pixel(30, 30), 0x000000u);  // the first fill is not replayed
    EXPECT_EQ(pixel(55, 5), 0x00F800u);   // the rectangle is
    EXPECT_EQ(pixel(10, 10), 0x0000F8u);  // and the fill after it
    EXPECT_EQ(pixel(120, 110), 0xF8F8F8u);
}

TEST_F(FgReplayRules, AfterReprojectionRectanglesAndFillsAreNotReplayed) {
    fg_reprojected = true;
    framegen_replay(nullptr, fgr.lists[fgr.newer], 0, 0.5);
    EXPECT_EQ(pixel(55, 5), 0x000000u);
    EXPECT_EQ(pixel(10, 10), 0x000000u);
    // The triangle has no placement of a view met before: not drawn either.
    EXPECT_EQ(pixel(120, 110), 0x000000u);
}

// A projected oversize triangle (record 28) is replayed too, at its screen
// position: x / w and y / w of its homogeneous vertices (one at w = 2).
TEST_F(FgReplayRules, AProjectedOversizeTriangleIsReplayedWhereItWasDrawn) {
    uint32_t state[kFgStateWords] = {0, 0, 0, 0, 0, 0, 0, 0, 128, 128, 128, 0, 0, 0, 319, 239, 0, 0};
    framegen_record_reset(state);
    // Raw texels of a 15-bit page at (512, 0).
    gpu_backend_fill(512, 0, 16, 16, 0x03FF);
    const double v[24] = {100, 100, 1, 5, 5, 1, 1, 1, 280, 200, 2, 5, 5, 1, 1, 1, 120, 140, 1, 5, 5, 1, 1, 1};
    uint8_t payload[216] = {};
    std::memcpy(payload, v, sizeof v);
    const int32_t tail[6] = {0x100 | 8, 0, 0, 1, -1, 1};
    std::memcpy(payload + 192, tail, sizeof tail);
    fg_record_append(28, 0, payload, sizeof payload);
    int32_t fv = 0;
    fg_record_present(FgPresentRect{0, 0, 320, 240, 0, 0, 0, 4, 3, 1}, 1, state, &fv);
    const FrameCommandList& l = fgr.lists[fgr.newer];
    ASSERT_EQ(l.prims.size(), 1u);
    EXPECT_FLOAT_EQ(l.prims[0].sx[1], 140.0f);
    EXPECT_FLOAT_EQ(l.prims[0].sy[1], 100.0f);
    framegen_replay(nullptr, l, 0, 0.5);
    // Inside the triangle (100,100) (140,100) (120,140), near its right edge.
    EXPECT_EQ(pixel(135, 103), 0xF8F800u);
    EXPECT_EQ(pixel(120, 110), 0xF8F800u);
    EXPECT_EQ(pixel(150, 103), 0x000000u);
}

// The drawing state a list starts with includes the widescreen parameters
// and the wide surface drawn into; a restore puts them back, drawing into
// the surface of the snapshot's origin only when asked to.
TEST_F(FgReplayRules, TheDrawStateRestoreTakesTheWideSurfaceAlong) {
    gpu_backend_wide_configure(400, 40);
    gpu_backend_wide_params(1, 6, 2, 3);
    ASSERT_EQ(gpu_backend_wide_select(0), 1);
    const GLuint surface = gwide.selected;
    uint32_t state[kFgStateWords];
    framegen_capture_draw_state(state);
    EXPECT_EQ(state[18], 1u);
    gpu_backend_wide_deselect();
    gpu_backend_wide_params(0, 0, 0, 0);
    framegen_restore_draw_state(state, 1);
    EXPECT_EQ(gwide.selected, surface);
    EXPECT_EQ(gwide.origin, 0);
    EXPECT_EQ(gwide.params_on, 1);
    EXPECT_EQ(gwide.shift, 6);
    EXPECT_EQ(gwide.clip_left, 2);
    EXPECT_EQ(gwide.clip_right, 3);
    framegen_restore_draw_state(state, 0);
    EXPECT_EQ(gwide.selected, 0u);
    gpu_backend_wide_configure(0, 0);
}

// A drawing record replays with the widescreen tag it was recorded with
// (its flags), not whatever packet the widescreen engine looks at now: a
// rectangle tagged as a stretched backdrop reaches into the wide surface's
// margins, one tagged as class 0 does not.
TEST_F(FgReplayRules, DrawingRecordsReplayWithTheirWidescreenTag) {
    gpu_backend_wide_configure(426, 53);
    ASSERT_EQ(gpu_backend_wide_select(0), 1);
    gpu_backend_wide_deselect();
    const GlWideSlot* slot = gl_wide_slot_for_key(0);
    ASSERT_NE(slot, nullptr);
    WsStretchSettings& st = ws_stretch_settings();
    const int32_t mode = st.mode;
    st.mode = 1;
    for (const auto& [cls, margin_lit] : {std::pair{0, false}, std::pair{1, true}}) {
        uint32_t state[kFgStateWords] = {0, 0, 0, 0, 0, 0, 0, 0, 128, 128, 128, 0, 0, 0, 319, 239, 0, 0};
        framegen_record_reset(state);
        const int32_t key = 0, rect[5] = {0, 0, 200, 240, 0x7FFF};
        fg_record_append(24, 0, reinterpret_cast<const uint8_t*>(&key), 4);
        fg_record_append(13, uint16_t(1 + 4 * cls), reinterpret_cast<const uint8_t*>(rect), sizeof rect);
        fg_record_append(25, 0, nullptr, 0);
        int32_t fv = 0;
        fg_record_present(FgPresentRect{0, 0, 320, 240, 1, 426, 0, 4, 3, 1}, 1, state, &fv);
        gpu_backend_wide_clear_rows(0, 0, 512, 0);
        framegen_replay(nullptr, fgr.lists[fgr.newer], slot->fbo, 0.5);
        std::vector<uint32_t> row(426);
        ASSERT_EQ(gpu_backend_render_wide_display(row.data(), 426 * 4, 0, 100, 1), 426);
        EXPECT_EQ((row[5] & 0xFFFFFF) != 0, margin_lit) << "class " << cls;
        EXPECT_NE(row[100] & 0xFFFFFF, 0u) << "class " << cls;
    }
    st.mode = mode;
    gpu_backend_wide_configure(0, 0);
}

// The camera solve's settings before the executor sets the mode words.
TEST(FgSolveConfig, StartsFromTheDocumentedValues) {
    CameraSolveConfig c;
    std::memset(&c, 0xFF, sizeof c);
    framegen_solve_config_init(&c);
    EXPECT_EQ(c.iterations, 64);
    EXPECT_FLOAT_EQ(c.inlier_tolerance, 1.0f);
    EXPECT_FLOAT_EQ(c.min_inlier_ratio, 0.5f);
    EXPECT_EQ(c.min_pairs, 24u);
    EXPECT_FLOAT_EQ(c.max_turn, 0.35f);
    EXPECT_FLOAT_EQ(c.max_shift_ratio, 0.5f);
    EXPECT_FLOAT_EQ(c.object_radius, 0.25f);
    EXPECT_EQ(c.allow_partial, 0);
    EXPECT_EQ(c.mode, 0);
}

}  // namespace

namespace {

// The generated-frame target follows the internal scale: after a change the
// next ensure makes it anew at the new size, cleared to transparent black.
TEST(FgTargets, FollowTheInternalScale) {
    ASSERT_TRUE(gltest::open_gl_window(2));
    gpu_backend_select(1);
    gpu_reset(1);
    ASSERT_EQ(framegen_ensure_targets(0), 1);
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, framegen_target_fbo());
    gl.ClearColor(1, 1, 1, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
    // Unchanged scale: the same target, as it was.
    ASSERT_EQ(framegen_ensure_targets(0), 1);
    EXPECT_EQ(fg_read_rect(framegen_target_fbo(), 1000, 500, 1, 1, 2), std::vector<uint8_t>(16, 255));
    ASSERT_EQ(gl_dynres_apply(1), 1);
    ASSERT_EQ(glc.vram_scale, 1);
    ASSERT_EQ(framegen_ensure_targets(0), 1);
    EXPECT_EQ(fg_read_rect(framegen_target_fbo(), 1023, 511, 1, 1, 1), std::vector<uint8_t>(4, 0));
    frame_generation(0);
    gltest::close_gl_window();
}

}  // namespace

namespace {

// The VRAM sync counts its work only while PSX_RUNTIME_PERF_DIAG is on.
TEST(FgVramSyncStats, CountedOnlyWithThePerformanceDiagnostics) {
    ASSERT_TRUE(gltest::open_gl_window(1));
    gpu_backend_select(1);
    gpu_reset(1);
    const std::vector<uint16_t> pixels(16 * 8, 0x7FFF);
    gl_vram_sync_textures();  // what the reset left pending
    VramSyncStats a{}, b{}, c{};
    gl_vram_sync_stats_copy(&a);
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    gpu_backend_upload(0, 0, 16, 8, pixels.data());
    gl_vram_sync_textures();
    gl_vram_sync_stats_copy(&b);
    EXPECT_EQ(b.syncs, a.syncs + 1);
    EXPECT_EQ(b.spans, a.spans + 1);
    EXPECT_EQ(b.texels, a.texels + 128);
    EXPECT_EQ(b.unused, 0u);
    setenv("PSX_RUNTIME_PERF_DIAG", "0", 1);
    gpu_backend_upload(32, 0, 16, 8, pixels.data());
    gl_vram_sync_textures();
    gl_vram_sync_stats_copy(&c);
    EXPECT_EQ(c.syncs, b.syncs);
    unsetenv("PSX_RUNTIME_PERF_DIAG");
    gltest::close_gl_window();
}

}  // namespace

// The median depth ratio of identified vertices (z over the precise w):
// 1 until more than 15 vertices qualify, then the middle value, the upper
// one of an even count.
TEST(FrameGenerationRules, DepthScaleIsTheMedianRatioOfMoreThan15Vertices) {
    auto list_of = [](const std::vector<float>& ratios) {
        FrameCommandList l;
        for (size_t i = 0; i < ratios.size(); i += 3) {
            ProjectedPrimitive p{};
            for (size_t v = 0; v < 3 && i + v < ratios.size(); ++v) {
                p.vertex_id[v] = uint32_t(i + v + 1);
                p.w[v] = 100.0f;
                p.pos[v][2] = 100.0f * ratios[i + v];
            }
            l.prims.push_back(p);
        }
        return l;
    };
    std::vector<float> fifteen(15, 2.0f);
    EXPECT_EQ(framegen_depth_scale(list_of(fifteen)), 1.0f);
    std::vector<float> sixteen;
    for (int i = 0; i < 16; ++i) sixteen.push_back(1.0f + 0.25f * float((i * 7) % 16));  // 1.0 .. 4.75, shuffled
    EXPECT_EQ(framegen_depth_scale(list_of(sixteen)), 3.0f);  // index 8 of 16
    sixteen.push_back(10.0f);
    EXPECT_EQ(framegen_depth_scale(list_of(sixteen)), 3.0f);  // index 8 of 17
    // A vertex without an identity, or with z or w below 1, does not count.
    FrameCommandList l = list_of(std::vector<float>(18, 2.0f));
    l.prims[0].vertex_id[0] = 0;
    l.prims[1].w[0] = 0.5f;
    l.prims[2].pos[0][2] = 0.5f;
    EXPECT_EQ(framegen_depth_scale(l), 1.0f);
}

// A primitive moved against the camera model when a vertex carried back
// into the older frame lies farther than (|z| + 1) x 0.04 from its partner.
TEST(FrameGenerationRules, APrimitiveMovesBeyond4HundredthsOfItsDepth) {
    const CameraSolveResult saved = fgc.solve;
    const std::vector<VertexPlacement> saved_placement = fgl.placement;
    fgc.solve = CameraSolveResult{};
    fgc.solve.view_count = 1;
    fgc.solve.views[0].ok = 1;
    fgc.solve.views[0].rotation[0] = 1.0;  // the camera stood still
    FrameCommandList l;
    ProjectedPrimitive p{};
    for (int v = 0; v < 3; ++v) {
        p.pos[v][0] = 10.0f * float(v);
        p.pos[v][1] = -5.0f;
        p.pos[v][2] = v == 2 ? -99.0f : 99.0f;  // |z| + 1 = 100: a limit of 4
    }
    l.prims.push_back(p);
    const struct {
        int vertex;
        float dx, dy, dz;
        int moved;
    } cases[] = {
        {0, 3.9f, 0, 0, 0}, {0, 4.1f, 0, 0, 1}, {1, 0, 0, -3.9f, 0}, {1, 0, 0, 4.1f, 1},
        {2, 0, 2.4f, 3.1f, 0}, {2, 0, 2.4f, 3.3f, 1},  // 3.9 and 4.06 away, at z -99
    };
    for (const auto& c : cases) {
        fgl.placement.assign(3, VertexPlacement{place_object, 0, 1, {0, 0, 0}});
        for (int v = 0; v < 3; ++v)
            for (int k = 0; k < 3; ++k) fgl.placement[size_t(v)].source[k] = p.pos[v][k];
        fgl.placement[size_t(c.vertex)].source[0] += c.dx;
        fgl.placement[size_t(c.vertex)].source[1] += c.dy;
        fgl.placement[size_t(c.vertex)].source[2] += c.dz;
        EXPECT_EQ(framegen_prim_moved(l, 0), c.moved) << c.vertex << " " << c.dx << " " << c.dy << " " << c.dz;
    }
    // Without an object placement in a known view the answer is 0.
    fgl.placement[1].kind = place_camera;
    EXPECT_EQ(framegen_prim_moved(l, 0), 0);
    fgl.placement = saved_placement;
    fgc.solve = saved;
}
