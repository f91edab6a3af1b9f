// A guest program's frames in threaded mode and in the direct mode: the
// scene program (a 3D scene with a HUD, sent by linked-list DMA, three
// times a few hundred lines apart) run by the interpreter with the OpenGL
// renderer, twice; after each the
// VRAM words and the displayed picture at the internal scale are read back.
// Both modes must agree word for word and pixel for pixel, at 1x and 4x.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/interp_fixture.h"
#include "common/test_util.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/thread/gl_threaded.h"
#include "render_gl/thread/render_thread.h"
#include "tests/render_gl/display_env.h"

namespace {

constexpr uint32_t kSentinel = 0x801F0000u;

struct Frame {
    std::vector<uint16_t> vram;
    std::vector<uint32_t> picture;
};

class ThreadedGuest : public InterpTest {
protected:
    std::vector<uint8_t> exe;
    uint32_t entry = 0;

    void SetUp() override {
        InterpTest::SetUp();
        exe = kxtest::read_file(KX_RT_SCENE_EXE);
        ASSERT_GT(exe.size(), 0x800u);
        std::memcpy(&entry, &exe[0x10], 4);
    }
    void TearDown() override {
        gltest::close_gl_window();
        InterpTest::TearDown();
    }

    void run_program() {
        uint32_t load = 0, size = 0;
        std::memcpy(&load, &exe[0x18], 4);
        std::memcpy(&size, &exe[0x1C], 4);
        std::memcpy(bus_ram_base() + (load & 0x1FFFFF), &exe[0x800], size);
        bus_invalidate_code_range(load & 0x1FFFFF, size);
        cpu.gpr[29] = 0x801FFF00u;
        cpu.gpr[31] = kSentinel;
        cpu.pc = entry;
        for (int n = 0; n < 400000 && cpu.pc != kSentinel; ++n) {
            ASSERT_NE(cpu.pc, 0u);
            ASSERT_TRUE(dispatch_miss(&cpu, cpu.pc, kSentinel));
        }
        ASSERT_EQ(cpu.pc, kSentinel);
    }

    // Two frames of the program; the VBlank hand-over between them.
    std::vector<Frame> frames(int scale, bool threaded, uint64_t* queued) {
        std::vector<Frame> out;
        EXPECT_TRUE(gltest::open_gl_window(scale));
        gpu_backend_select(1);
        gpu_init();
        // The program draws its scene three times, some lines apart: the
        // VBlank hand-over between them, as the host's hook makes it, gives
        // the context (borrowed by the program's GPU reset) back, so the
        // later scenes go through the ring.
        gpu_set_vblank_hook(ineligible);
        if (threaded) {
            EXPECT_EQ(gl_threading_setup(2), 1);
            ineligible();
        }
        RenderThreadStats before{};
        render_thread_stats(&before);
        for (int f = 0; f < 2; ++f) {
            run_program();
            RenderThreadStats now{};
            render_thread_stats(&now);
            *queued = now.records_committed - before.records_committed;
            Frame fr;
            fr.vram.resize(1024 * 512);
            gpu_backend_vram_transfer_out(0, 0, 1024, 512, fr.vram.data());
            fr.picture.resize(static_cast<size_t>(320 * scale) * 240 * scale);
            int w = 0, h = 0;
            read_display_hires(0, 0, 320, 240, fr.picture.data(), static_cast<int>(fr.picture.size()), &w, &h);
            out.push_back(std::move(fr));
            ineligible();
        }
        gpu_set_vblank_hook(nullptr);
        if (threaded) gl_threading_teardown();
        gltest::close_gl_window();
        return out;
    }
};

TEST_F(ThreadedGuest, FramesMatchTheDirectModeAtOneAndFourTimes) {
    for (int scale : {1, 4}) {
        uint64_t direct_records = 0, queued = 0;
        const std::vector<Frame> direct = frames(scale, false, &direct_records);
        const std::vector<Frame> threaded = frames(scale, true, &queued);
        ASSERT_EQ(direct.size(), 2u);
        ASSERT_EQ(threaded.size(), 2u);
        EXPECT_GT(queued, 0u) << "scale " << scale;
        for (int f = 0; f < 2; ++f) {
            EXPECT_TRUE(direct[f].vram == threaded[f].vram) << "scale " << scale << " frame " << f;
            EXPECT_TRUE(direct[f].picture == threaded[f].picture) << "scale " << scale << " frame " << f;
        }
    }
}

}  // namespace
