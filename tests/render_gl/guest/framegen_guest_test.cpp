// Frame generation on a guest 3D scene: the turning grid program (GTE
// transforms, gouraud triangles written to GP0) run by the interpreter with
// the OpenGL renderer on its render thread, at 30 frames a second (each
// frame shown for two VBlanks) into two display buffers. The GPU core's view
// samples come from the GTE's view-space vertex records. A generated frame
// half way lies between its real neighbours with no holes; the recorded
// list replayed unmoved gives the real frame back exactly; the planner shows
// generated frames at the display's refreshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "common/test_util.h"
#include "core/interp_fixture.h"
#include "framegen/control/fg_control.h"
#include "gpu/backend/backend.h"
#include "gpu/neighbours.h"
#include "gpu/ports/gpu.h"
#include "gte/neighbours.h"
#include "render_gl/framegen/fg_gl.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/present/present.h"
#include "render_gl/thread/gl_threaded.h"
#include "render_gl/thread/render_thread.h"
#include "tests/render_gl/display_env.h"

namespace {

constexpr uint32_t kFgSentinel = 0x801F0000u;

class FrameGenGuest : public InterpTest, public ::testing::WithParamInterface<int> {
protected:
    std::vector<uint8_t> exe;
    uint32_t entry = 0;

    void SetUp() override {
        InterpTest::SetUp();
        exe = kxtest::read_file(KX_FG_SCENE_EXE);
        ASSERT_GT(exe.size(), 0x800u);
        std::memcpy(&entry, &exe[0x10], 4);
        uint32_t load = 0, size = 0;
        std::memcpy(&load, &exe[0x18], 4);
        std::memcpy(&size, &exe[0x1C], 4);
        std::memcpy(bus_ram_base() + (load & 0x1FFFFF), &exe[0x800], size);
        bus_invalidate_code_range(load & 0x1FFFFF, size);
        setenv("PSX_FRAME_GEN_FORCE", "1", 1);
        ASSERT_TRUE(gltest::open_gl_window(GetParam()));
        gpu_backend_select(1);
        gpu_init();
        ASSERT_EQ(gl_threading_setup(2), 1);
        ineligible();
        frame_generation_method(0);
        frame_generation(1);
        framegen_set_rates(60.0, 59.94);
    }
    void TearDown() override {
        frame_generation(0);
        gl_threading_teardown();
        gltest::close_gl_window();
        unsetenv("PSX_FRAME_GEN_FORCE");
        InterpTest::TearDown();
    }

    // Guest frame k, then two VBlanks of the host: present and hand-over.
    void guest_frame(int k, bool paced = false) {
        cpu.gpr[4] = uint32_t(k);
        cpu.gpr[29] = 0x801FFF00u;
        cpu.gpr[31] = kFgSentinel;
        cpu.pc = entry;
        for (int n = 0; n < 400000 && cpu.pc != kFgSentinel; ++n) {
            ASSERT_NE(cpu.pc, 0u);
            ASSERT_TRUE(dispatch_miss(&cpu, cpu.pc, kFgSentinel));
        }
        ASSERT_EQ(cpu.pc, kFgSentinel);
        for (int v = 0; v < 2; ++v) {
            DisplayGeometry g{};
            gpu_display_geometry(&g);
            gl_present_frame(&g, 240, 4, 3, false);
            ineligible();
            host_frame_number++;
            if (paced) std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
    }

    std::vector<uint8_t> read_rect(GLuint fbo, int y) {
        const int s = GetParam();
        std::vector<uint8_t> out(size_t(320 * s) * 240 * s * 4);
        gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, fbo);
        gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
        gl.ReadPixels(0, y * s, 320 * s, 240 * s, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, 0);
        return out;
    }
};

TEST_P(FrameGenGuest, GeneratedFramesLieBetweenTheRealOnes) {
    for (int k = 0; k < 4; ++k) guest_frame(k);
    render_ring_drain();
    gl_borrow_for_caller("test");
    // The GPU core sent a view sample with identities for every triangle
    // of the recorded frames (the first went straight to the renderer while
    // the switch held the context).
    EXPECT_GE(fgc.src_triangles, 98u * 3);
    const std::vector<uint8_t> older = read_rect(glc.vram_hr_fbo, 0);    // frame 2
    const std::vector<uint8_t> newer = read_rect(glc.vram_hr_fbo, 256);  // frame 3

    // Replayed unmoved (the cleared target, no real picture under it), the
    // newer list gives the newer frame back exactly.
    ASSERT_TRUE(framegen_ensure_targets(0));
    framegen_clear_target(framegen_target_fbo());
    ASSERT_EQ(framegen_debug_render(1.0, 0, 0), 1);
    EXPECT_TRUE(read_rect(framegen_target_fbo(), 256) == newer);

    framegen_clear_target(framegen_target_fbo());
    ASSERT_EQ(framegen_debug_render(0.5, 1, 0), 1) << fgc.solve.reason;
    EXPECT_EQ(fgc.solve.view_count, 1u);
    EXPECT_GE(fgc.solve.views[0].pairs, 60u);
    EXPECT_GE(fgc.solve.views[0].inliers, 60u);
    // The grid turned 0.05 rad between the frames.
    const double angle = 2 * std::acos(std::min(1.0, std::fabs(fgc.solve.views[0].rotation[0])));
    EXPECT_NEAR(angle, 0.05, 0.005);
    const std::vector<uint8_t> gen = read_rect(framegen_target_fbo(), framegen_debug_source_y());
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
    EXPECT_LT(to_avg, to_older);
    EXPECT_LT(to_avg, to_newer);
    EXPECT_LT(double(holes) / double(gen.size() / 4), 0.001) << holes << " hole pixels";
}

TEST_P(FrameGenGuest, ThePlannerShowsInBetweenFrames) {
    for (int k = 0; k < 10; ++k) guest_frame(k, true);
    render_ring_drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    uint64_t generated = 0, real = 0;
    framegen_counts(&generated, &real);
    // How many fit depends on the machine's speed; some always do.
    EXPECT_GE(generated, 1u);
    EXPECT_GE(real, 1u);
    EXPECT_EQ(fgc.solve.ok, 1u) << fgc.solve.reason;
}

INSTANTIATE_TEST_SUITE_P(Scales, FrameGenGuest, ::testing::Values(1, 2));

}  // namespace
