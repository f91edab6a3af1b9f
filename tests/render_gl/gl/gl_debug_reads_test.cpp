// The debugger's VRAM reads under OpenGL: the renderer draws into VRAM of
// its own and leaves the CPU copy behind, so "vram_peek", "screenshot_file"
// and the display ring must read back what it drew, at every draw scale.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "core/cpu/cpu_state.h"
#include "debug/debug_client.h"
#include "debug/diag.h"
#include "debug/server/server.h"
#include "gpu/backend/backend.h"
#include "gpu/gpu_test_util.h"
#include "gpu/ports/gpu.h"
#include "host/frame/host_frame.h"
#include "host/neighbours.h"
#include "render_gl/thread/gl_threaded.h"
#include "render_gl/thread/render_thread.h"
#include "tests/render_gl/display_env.h"

using namespace gputest;

namespace gl_debug_reads {

// A 320x240 15-bit display at (0, 0).
void show_display() {
    gp1(0x03000000);
    gp1(0x05000000);
    gp1(0x06000000 | 0x260u | 0xC60u << 12);
    gp1(0x07000000 | 16u | 256u << 10);
    gp1(0x08000001);
}

// A shaded triangle and a green square, drawn by the renderer only.
void draw_scene() {
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
    gp0({0x30000000u | rgb(250, 0, 0), xy(3, 2), rgb(0, 250, 0), xy(150, 40), rgb(0, 0, 250), xy(40, 110)});
    gp0({0x60000000u | rgb(8, 200, 40), xy(200, 100), xy(30, 30)});
}

std::string request(const std::string& line) {
    const int port = dbgtest::start_server_on_free_port();
    EXPECT_NE(port, 0);
    const std::string r = dbgtest::request_served_here(port, line);
    dbg_server_stop();
    return r;
}

// The display area as the CPU copy holds it once the renderer has read its
// VRAM back: what a picture file of the display must show.
std::vector<uint8_t> drawn_display() {
    (void)gpu_backend_vram_read(0, 0);
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    std::vector<uint8_t> rgb(320 * 240 * 3);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            uint8_t* p = &rgb[size_t(y * 320 + x) * 3];
            gpu_display_pixel(gpu_vram(), &g, x, y, &p[0], &p[1], &p[2]);
        }
    return rgb;
}

// Pixels where the picture file differs from the drawn display, after a
// check that the drawn display holds the scene at all.
size_t differences(const std::string& path, const std::vector<uint8_t>& want) {
    const dbgtest::Image img = dbgtest::decode_png(path);
    EXPECT_EQ(img.width, 320u);
    EXPECT_EQ(img.height, 240u);
    if (img.rgb.size() != want.size()) return want.size();
    size_t differ = 0;
    for (size_t i = 0; i < want.size(); i += 3)
        differ += img.rgb[i] != want[i] || img.rgb[i + 1] != want[i + 1] || img.rgb[i + 2] != want[i + 2];
    return differ;
}

class GlDebugReads : public ::testing::TestWithParam<int> {
protected:
    void TearDown() override { gltest::close_gl_window(); }
};

// "vram_peek" answers the square's colour, not the zeros the CPU copy still
// holds.
TEST_P(GlDebugReads, VramPeekReadsWhatTheRendererDrew) {
    ASSERT_TRUE(gltest::open_gl_window(GetParam()));
    gpu_reset(1);
    show_display();
    draw_scene();
    const std::string r = request(R"({"cmd":"vram_peek","id":1,"x":228,"y":128,"w":3,"h":2})");
    ASSERT_EQ(dbgtest::field(r, "ok"), "true") << r;
    char square[8];
    std::snprintf(square, sizeof square, "%04x", c15(8 >> 3, 200 >> 3, 40 >> 3));
    EXPECT_EQ(dbgtest::field(r, "hex"), std::string(square) + square + "0000" + square + square + "0000");
}

// The screenshot and a display-ring frame both hold the drawn picture.
TEST_P(GlDebugReads, ScreenshotAndDisplayRingHoldWhatTheRendererDrew) {
    ASSERT_TRUE(gltest::open_gl_window(GetParam()));
    kxtest::TempDir dir;
    kxtest::ScopedCwd cwd(dir.path());
    gpu_reset(1);
    show_display();
    draw_scene();
    // The ring keeps the frame the host frame just ended (frame 6); the
    // server's start makes a fresh history, so it starts first.
    const int port = dbgtest::start_server_on_free_port();
    ASSERT_NE(port, 0);
    CpuState cpu{};
    dbg_attach_cpu(&cpu);
    dbg_display_ring_start();
    const uint64_t saved = host_frame_counter_value;
    host_frame_counter_value = 7;
    dbg_frame_history_record();
    host_frame_counter_value = saved;
    dbg_attach_cpu(nullptr);
    const std::string ring =
        dbgtest::request_served_here(port, R"({"cmd":"display_ring_get","id":2,"frame":6,"path":"ring.png"})");
    dbg_server_stop();

    const std::vector<uint8_t> want = drawn_display();
    size_t red = 0;
    for (size_t i = 0; i < want.size(); i += 3) red += want[i] > 100 && want[i + 1] < 60;
    ASSERT_GT(red, 100u) << "the renderer drew no triangle";

    ASSERT_EQ(dbgtest::field(ring, "ok"), "true") << ring;
    EXPECT_EQ(differences((dir / "ring.png").string(), want), 0u);
    const std::string shot = request(R"({"cmd":"screenshot_file","id":3,"path":"shot.png"})");
    ASSERT_EQ(dbgtest::field(shot, "ok"), "true") << shot;
    EXPECT_EQ(differences((dir / "shot.png").string(), want), 0u);
}

// With the render thread drawing, the ring commands take the context under
// "display_ring", and the ring keeps what the thread drew.
TEST(GlDebugReadsThreaded, RingCommandsHoldTheContextAndKeepWhatTheThreadDrew) {
    ASSERT_TRUE(gltest::open_gl_window(2));
    kxtest::TempDir dir;
    kxtest::ScopedCwd cwd(dir.path());
    gpu_backend_select(1);
    gpu_reset(1);
    show_display();
    ASSERT_EQ(gl_threading_setup(1), 1);
    ineligible();  // the reset's borrow goes back
    ASSERT_EQ(gl_context_borrowed(), 0);
    draw_scene();
    const int port = dbgtest::start_server_on_free_port();
    ASSERT_NE(port, 0);
    const std::string stats = dbgtest::request_served_here(port, R"({"cmd":"display_ring_stats","id":1})");
    EXPECT_EQ(dbgtest::field(stats, "ok"), "true") << stats;
    EXPECT_EQ(gl_context_borrowed(), 1);
    RenderBorrowLogEntry log[1];
    ASSERT_EQ(render_context_borrow_log(log, 1), 1);
    EXPECT_STREQ(log[0].label, "display_ring");
    ineligible();  // the hand-over gives the context back
    ASSERT_EQ(gl_context_borrowed(), 0);

    CpuState cpu{};
    dbg_attach_cpu(&cpu);
    dbg_display_ring_start();
    const uint64_t saved = host_frame_counter_value;
    host_frame_counter_value = 4;
    dbg_frame_history_record();
    host_frame_counter_value = saved;
    dbg_attach_cpu(nullptr);
    const std::string ring =
        dbgtest::request_served_here(port, R"({"cmd":"display_ring_get","id":2,"frame":3,"path":"ring.png"})");
    dbg_server_stop();
    ASSERT_EQ(dbgtest::field(ring, "ok"), "true") << ring;
    const std::vector<uint8_t> want = drawn_display();
    gl_threading_teardown();
    size_t red = 0;
    for (size_t i = 0; i < want.size(); i += 3) red += want[i] > 100 && want[i + 1] < 60;
    ASSERT_GT(red, 100u) << "the render thread drew no triangle";
    EXPECT_EQ(differences((dir / "ring.png").string(), want), 0u);
}

INSTANTIATE_TEST_SUITE_P(Scales, GlDebugReads, ::testing::Values(1, 2, 4),
                         [](const ::testing::TestParamInfo<int>& p) { return std::to_string(p.param) + "x"; });

}  // namespace gl_debug_reads
