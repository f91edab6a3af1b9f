// Presents in threaded mode: the present goes through the render ring and is
// drawn and swapped on the render thread (or handed to the present thread),
// and the window shows exactly what the direct mode shows, host overlay
// included; the executor's frame timing between VBlank markers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/test_util.h"
#include "gpu/backend/backend.h"
#include "gpu/gpu_test_util.h"
#include "gpu/neighbours.h"
#include "gpu/ports/gpu.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/post/post_chain.h"
#include "render_gl/present/present.h"
#include "render_gl/thread/gl_present_slots.h"
#include "render_gl/thread/gl_threaded.h"
#include "render_gl/thread/present_thread.h"
#include "render_gl/thread/render_executor.h"
#include "render_gl/thread/render_thread.h"
#include "tests/render_gl/display_env.h"
#include "tests/render_gl/png_decode.h"

using namespace gputest;

namespace {

// A picture with flat, shaded and textured-looking parts: fills, a gouraud
// triangle and a few squares.
void draw_picture() {
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
    gp0({0x02000000u | 0x202020u, xy(0, 0), xy(320, 240)});
    gp0({0x30FF0000u, xy(10, 10), 0x0000FF00u, xy(300, 40), 0x000000FFu, xy(120, 230)});
    for (int i = 0; i < 6; ++i) gp0({0x60000000u | (0x30u * i) << 8 | 0xFFu, xy(20 + 40 * i, 180), xy(24, 24)});
    show_standard_display();
}

std::thread::id drawer_thread;
int drawer_calls = 0;

// The host's overlay: an 8x8 red block drawn 32x32 at the top left.
void red_block_overlay(SDL_Renderer*, int, int) {
    static const std::vector<uint32_t> red(64, 0xFFFF0000u);
    drawer_thread = std::this_thread::get_id();
    drawer_calls++;
    gl_present_draw_argb(red.data(), 8, 8, 0, 0, 32, 32);
}

struct Shot {
    std::vector<uint8_t> png;
    uint64_t records = 0;
    int borrowed_after_present = -1;
    PresentThreadStats present{};
};

Shot shoot(int scale, bool threaded, bool present_thread, const std::string& path) {
    Shot out;
    EXPECT_TRUE(gltest::open_gl_window(scale)) << "no OpenGL 3.3 context under Xvfb";
    gpu_backend_select(1);
    gpu_reset(1);
    if (threaded) {
        present_thread_configure(present_thread ? 1 : 0, 3);
        EXPECT_EQ(gl_threading_setup(2), 1);
        ineligible();  // the reset's borrow goes back
        EXPECT_EQ(present_thread_active(), present_thread ? 1 : 0);
    }
    draw_picture();
    RenderThreadStats before{};
    render_thread_stats(&before);
    const uint64_t enqueued = gl_presents_enqueued();
    // The display as the GPU reports it: the ranges place the picture on
    // the screen in both modes.
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    present_request_screenshot(path);
    const uint64_t shots = present_screenshot_completions();
    gl_present_frame(&g, 240, 4, 3, false);
    if (threaded) {
        out.borrowed_after_present = gl_context_borrowed();
        render_ring_drain();
        present_thread_wait_idle();
        present_thread_stats(&out.present);
        RenderThreadStats after{};
        render_thread_stats(&after);
        out.records = after.records_committed - before.records_committed;
        EXPECT_EQ(gl_presents_enqueued(), enqueued + 1);
        gl_threading_teardown();
        present_thread_configure(0, 3);
    }
    EXPECT_EQ(present_screenshot_completions(), shots + 1);
    EXPECT_TRUE(present_screenshot_result());
    out.png = kxtest::read_file(path);
    gltest::close_gl_window();
    return out;
}

// FXAA on in both modes: the post-processing chain runs on the render
// thread too (into the present slot when the present thread is on).
class ThreadedPresent : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        present_set_overlay_drawer(red_block_overlay);
        set_post_aa(1);
    }
    void TearDown() override {
        set_post_aa(0);
        present_set_overlay_drawer(nullptr);
        gltest::close_gl_window();
    }
};

TEST_P(ThreadedPresent, WindowMatchesTheDirectModeAtOneAndFourTimes) {
    const bool present_thread = GetParam();
    kxtest::TempDir dir;
    for (int scale : {1, 4}) {
        drawer_calls = 0;
        const Shot direct = shoot(scale, false, false, (dir / "direct.png").string());
        const Shot threaded = shoot(scale, true, present_thread, (dir / "threaded.png").string());
        ASSERT_FALSE(direct.png.empty());
        // The present itself went through the ring: the emulation thread
        // never took the context for it.
        EXPECT_EQ(threaded.borrowed_after_present, 0) << "scale " << scale;
        EXPECT_EQ(threaded.records, 1u) << "scale " << scale;
        // The host's overlay was drawn on this thread in both modes.
        EXPECT_EQ(drawer_calls, 2);
        EXPECT_EQ(drawer_thread, std::this_thread::get_id());
        // With the present thread the swap was its own (its statistics
        // outlive a stop, so they are read only when it ran).
        if (present_thread) {
            EXPECT_EQ(threaded.present.presents, 1u);
        }
        const pngtest::Decoded d = pngtest::decode(direct.png), t = pngtest::decode(threaded.png);
        ASSERT_EQ(d.width, 640);
        ASSERT_EQ(t.width, 640);
        ASSERT_EQ(t.height, d.height);
        // Drawn into the window or by the render thread into the window, the
        // pictures are the same to the bit. Into a slot image, the driver
        // converts FXAA's output for a texture format other than the window's
        // and may round a value the other way.
        int worst = 0;
        for (size_t i = 0; i < d.rgb.size(); ++i) worst = std::max(worst, std::abs(int(d.rgb[i]) - int(t.rgb[i])));
        EXPECT_LE(worst, present_thread ? 1 : 0) << "scale " << scale;
        PostChainCounters c{};
        post_chain_counters(&c);
        EXPECT_GE(c.aa_runs, 2u);
        // The picture itself was placed and drawn: the grey fill shows
        // right of the triangle.
        const size_t fill = (size_t(100 * 2) * 640 + 310 * 2) * 3;
        EXPECT_NEAR(t.rgb[fill], 0x20, 8) << "scale " << scale;
        // The overlay block is in the picture.
        EXPECT_GT(t.rgb[(4 * 640 + 4) * 3], 0xF0);
        EXPECT_LT(t.rgb[(4 * 640 + 4) * 3 + 1], 0x10);
    }
}

INSTANTIATE_TEST_SUITE_P(PresentThread, ThreadedPresent, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "On" : "Off");
                         });

// The held frame: nothing before the first present; afterwards the last
// picture shown again exactly, even once VRAM has changed, and in threaded
// mode through a borrow of the context.
TEST(HeldFrame, PresentHoldLastShowsTheLastPictureAgain) {
    kxtest::TempDir dir;
    for (bool threaded : {false, true}) {
        ASSERT_TRUE(gltest::open_gl_window(2));
        gpu_backend_select(1);
        gpu_reset(1);
        EXPECT_EQ(present_hold_last(), 0);
        if (threaded) {
            ASSERT_EQ(gl_threading_setup(2), 1);
            ineligible();
        }
        draw_picture();
        DisplayGeometry g{};
        g.width = 320;
        const std::string first = (dir / "first.png").string(), held = (dir / "held.png").string();
        present_request_screenshot(first);
        gl_present_frame(&g, 240, 4, 3, false);
        gp0({0x02000000u | 0x00FF00u, xy(0, 0), xy(320, 240)});  // VRAM changes; the held picture does not
        present_request_screenshot(held);
        EXPECT_EQ(present_hold_last(), 1);
        EXPECT_TRUE(present_screenshot_result());
        if (threaded) {
            RenderBorrowLogEntry log[1];
            ASSERT_EQ(render_context_borrow_log(log, 1), 1);
            EXPECT_STREQ(log[0].label, "present_hold_last");
            gl_threading_teardown();
        }
        const pngtest::Decoded a = pngtest::decode(kxtest::read_file(first));
        const pngtest::Decoded b = pngtest::decode(kxtest::read_file(held));
        ASSERT_EQ(a.width, b.width);
        EXPECT_TRUE(a.rgb == b.rgb) << (threaded ? "threaded" : "direct");
        gltest::close_gl_window();
    }
}

void snapshot(uint64_t out[6]) { gl_render_counters_snapshot(out); }

// Frames of a fill, a present and the VBlank hand-over.
void run_frames(int n) {
    DisplayGeometry g{};
    g.width = 320;
    for (int i = 0; i < n; ++i) {
        gp0({0x02000000u | uint32_t(0x10 * i), xy(0, 0), xy(320, 240)});
        gl_present_frame(&g, 240, 4, 3, false);
        ineligible();
    }
    render_ring_drain();
}

struct TimerCase {
    const char* name;
    const char* env;  // PSX_DYNRES_GPU_TIMER; null: unset
    bool gpu;
};

class ExecutorTiming : public ::testing::TestWithParam<TimerCase> {
protected:
    void TearDown() override {
        unsetenv("PSX_DYNRES_GPU_TIMER");
        gltest::close_gl_window();
    }
};

TEST_P(ExecutorTiming, FramesAreMeasuredBetweenVblankMarkers) {
    const TimerCase& c = GetParam();
    if (c.env != nullptr) setenv("PSX_DYNRES_GPU_TIMER", c.env, 1);
    ASSERT_TRUE(gltest::open_gl_window(1));
    gpu_backend_select(1);
    gpu_reset(1);
    uint64_t before[6], after[6];
    snapshot(before);
    ASSERT_EQ(gl_threading_setup(2), 1);
    ineligible();
    EXPECT_EQ(gl_render_thread_running_flag(), 1);
    // GPU results are read without waiting: a few frames may pass first.
    for (int round = 0; round < 20; ++round) {
        run_frames(4);
        snapshot(after);
        if (!c.gpu || after[4] > before[4]) break;
    }
    gl_threading_teardown();
    EXPECT_EQ(gl_render_thread_running_flag(), 0);
    EXPECT_GT(after[0], before[0]);   // frames measured
    EXPECT_GT(after[2], before[2]);   // CPU nanoseconds
    EXPECT_GE(after[1], after[2] - before[2] + before[1]);  // combined is the larger of the two
    if (c.gpu) {
        EXPECT_GT(after[4], before[4]);
    } else {
        EXPECT_EQ(after[4], before[4]);
    }
    EXPECT_GT(gl_render_cpu_frame_avg(), 0.0);
}

const TimerCase kTimerCases[] = {{"GpuTimer", nullptr, true}, {"GpuTimerOff", "0", false}};
INSTANTIATE_TEST_SUITE_P(Timer, ExecutorTiming, ::testing::ValuesIn(kTimerCases),
                         [](const ::testing::TestParamInfo<TimerCase>& info) { return std::string(info.param.name); });

// The render thread gives the context up in the middle of a frame (a
// readback borrows it): that frame is counted as broken, nothing measured.
TEST(ExecutorTimingBreak, AReleaseInTheMiddleOfAFrameBreaksIt) {
    ASSERT_TRUE(gltest::open_gl_window(1));
    gpu_backend_select(1);
    gpu_reset(1);
    ASSERT_EQ(gl_threading_setup(2), 1);
    ineligible();
    run_frames(1);
    uint64_t before[6], after[6];
    snapshot(before);
    gp0({0x02000000u | 0x0000FFu, xy(0, 0), xy(16, 16)});  // opens the frame on the render thread
    EXPECT_EQ(gpu_backend_vram_read(4, 4), 0x001F);         // borrows: the render thread lets go
    ineligible();                                           // gives it back; the marker closes the frame
    render_ring_drain();
    snapshot(after);
    EXPECT_EQ(after[5], before[5] + 1);
    EXPECT_EQ(after[0], before[0]);
    gl_threading_teardown();
    gltest::close_gl_window();
}

TEST(PresentTimingJson, StopsAtTheFirstPieceThatDoesNotFit) {
    char big[1024];
    const int n = present_timing_json(big, sizeof big);
    const std::string text(big);
    EXPECT_EQ(n, static_cast<int>(text.size()));
    EXPECT_EQ(text.rfind("\"measured\":0,\"gap_ms\":[0,", 0), 0u) << text;
    EXPECT_EQ(text.back(), ']');
    char small[40];
    present_timing_json(small, sizeof small);
    const std::string cut(small);
    EXPECT_EQ(cut.rfind("\"measured\":0,\"gap_ms\":[", 0), 0u) << cut;
    EXPECT_NE(cut.back(), ']');
    EXPECT_NE(cut.back(), ',');  // no half-written piece
}

}  // namespace
