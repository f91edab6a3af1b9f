// The widescreen scene program (guest/programs/gte/ws_scene.c: a full-screen
// backdrop, a floor strip wider than the screen, two squares projected by
// the GTE and two HUD boxes) run by the interpreter with the OpenGL renderer
// at 2x in native-wide mode at 16:9: the wide surface, read back, has the
// backdrop and the floor over both 53-column margins and the 4:3 picture in
// its centre, with the batches drawn through the wide queue (and, in the
// fast mode, the centre taken from the VRAM surface).
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "config/game/game_config.h"
#include "core/interp_fixture.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "gpu/record/gpu_probes.h"
#include "gte/pgxp/pgxp.h"
#include "gte/transform.h"
#include "gte/widescreen/widescreen.h"
#include "gte/widescreen/ws_config.h"
#include "gte/ws_scene_title.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/gl/draw/gl_pgxp.h"
#include "render_gl/thread/gl_threaded.h"
#include "render_gl/thread/render_thread.h"
#include "tests/render_gl/display_env.h"

namespace wide_guest {

constexpr uint32_t kSentinel = 0x801F0000u;
constexpr int kScale = 2, kWide = 426, kMargin = 53;

uint16_t rgb15(uint32_t c) {
    return uint16_t(((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) | (((c >> 19) & 0x1F) << 10));
}
const uint16_t kBackdrop = rgb15(0x402010), kCentre = rgb15(0x00FFFF), kFloor = rgb15(0x208040);

struct Span {
    int x0 = -1, x1 = -1;
};

class WideGuest : public InterpTest {
protected:
    std::vector<uint8_t> exe;
    uint32_t entry = 0, cull_site = 0;

    virtual const char* exe_path() const { return KX_RT_SCENE_EXE; }
    virtual const char* elf_path() const { return KX_RT_SCENE_ELF; }

    void SetUp() override {
        InterpTest::SetUp();
        exe = kxtest::read_file(exe_path());
        ASSERT_GT(exe.size(), 0x800u);
        std::memcpy(&entry, &exe[0x10], 4);
        cull_site = kxtest::guest_symbol(elf_path(), "ws_cull_site");
        ASSERT_NE(cull_site, 0u);
        ws_reset();
        ws_clear_sites();
    }
    void TearDown() override {
        ws_reset();
        ws_clear_sites();
        ws_set_auto_ui(0);
        interp_hooks_refresh();
        gte_transform_reset();
        gpu_backend_wide_configure(0, 0);
        gltest::close_gl_window();
        InterpTest::TearDown();
    }

    void configure() {
        const GameConfig cfg = ws_scene_title_config(exe, cull_site);
        ws_apply_game_config(cfg);
        ws_configure(16, 9, 0, 0, kWsNativeWide);
        interp_hooks_refresh();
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
            ASSERT_TRUE(dispatch_miss(&cpu, cpu.pc, kSentinel)) << std::hex << cpu.pc;
        }
        ASSERT_EQ(cpu.pc, kSentinel);
    }
};

// The columns of a row of the read-back surface (BGRA) that hold a colour.
Span wide_span(const std::vector<uint32_t>& px, int width, int y, uint16_t colour) {
    Span s;
    for (int x = 0; x < width; ++x) {
        const uint32_t p = px[size_t(y) * size_t(width) + size_t(x)];
        const uint16_t c = uint16_t(((p >> 19) & 31) | ((p >> 11) & 31) << 5 | ((p >> 3) & 31) << 10);
        if (c != colour) continue;
        if (s.x0 < 0) s.x0 = x;
        s.x1 = x;
    }
    return s;
}

class WideGuestModes : public WideGuest, public ::testing::WithParamInterface<bool> {};

// With backdrop stretching on every batch goes to the wide surface; with it
// off the fast mode skips the batches inside the 4:3 span and the read-out
// takes the centre from the VRAM surface. The surface reads back the same.
TEST_P(WideGuestModes, NativeWideSceneFillsTheMarginsOfTheWideSurface) {
    const bool stretch = GetParam();
    ASSERT_TRUE(gltest::open_gl_window(kScale));
    gpu_backend_select(1);
    gpu_init();
    configure();
    const int32_t stretch_was = ws_backdrop_stretch_on;
    ws_backdrop_stretch_on = stretch ? 1 : 0;
    const uint64_t queued_before = gl_wide_queue_records();
    run_program();
    EXPECT_EQ(gl_wide_fast_mode(), !stretch);
    ASSERT_EQ(gwide.width, kWide);
    EXPECT_GT(gl_wide_queue_records(), queued_before) << "no batch went through the wide queue";
    std::vector<uint32_t> px(size_t(kWide * kScale) * 512 * kScale);
    int w = 0, h = 0;
    ASSERT_GT(gpu_backend_wide_dump_full(px.data(), int(px.size()), &w, &h, 0), 0);
    ASSERT_EQ(w, kWide * kScale);
    // The floor reaches beyond the 4:3 edges: it fills both margins.
    const Span floor = wide_span(px, w, 215 * kScale + 1, kFloor);
    EXPECT_EQ(floor.x0, 0);
    EXPECT_EQ(floor.x1, w - 1);
    // The full-screen backdrop covers both margins.
    const Span back = wide_span(px, w, 4 * kScale + 1, kBackdrop);
    EXPECT_EQ(back.x0, 0);
    EXPECT_EQ(back.x1, w - 1);
    // The 4:3 picture sits in the centre, moved right by the margin.
    const Span centre = wide_span(px, w, 120 * kScale + 1, kCentre);
    EXPECT_EQ(centre.x0, (120 + kMargin) * kScale);
    EXPECT_EQ(centre.x1, (200 + kMargin) * kScale - 1);
    ws_backdrop_stretch_on = stretch_was;
}

// The scene drawn wide once with the whole VRAM surface at 2x and once with
// VRAM at 1x and the displayed columns in a high-resolution window at 2x:
// there every batch's draws into the window and into the wide surface wait
// in the wide queue and go in when the surface is read. Both wide surfaces
// read back alike, margins filled; the window holds the 4:3 picture the 2x
// VRAM surface holds.
TEST_F(WideGuest, HighResolutionWindowModeQueuesWindowAndWideDraws) {
    const int32_t stretch_was = ws_backdrop_stretch_on;
    ws_backdrop_stretch_on = 1;
    std::vector<uint32_t> wide[2], shown[2];
    for (int hires = 0; hires < 2; ++hires) {
        if (hires) setenv("PSX_GL_HIRES_WINDOW", "1", 1);
        ASSERT_TRUE(gltest::open_gl_window(kScale));
        unsetenv("PSX_GL_HIRES_WINDOW");
        ASSERT_EQ(ghires.mode, hires == 1);
        gpu_backend_select(1);
        gpu_init();
        configure();
        // The present makes the window for the displayed columns.
        if (hires) ASSERT_NE(gl_hires_window_for_range(0, 320), nullptr);
        const uint64_t queued = gl_wide_queue_records(), hires_flushes = gl_wide_queue_hires_flushes();
        const uint64_t window_draws = ghires.draws;
        run_program();
        ASSERT_EQ(gwide.width, kWide);
        EXPECT_GT(gl_wide_queue_records(), queued);
        wide[hires].resize(size_t(kWide * kScale) * 512 * kScale);
        int w = 0, h = 0;
        ASSERT_GT(gpu_backend_wide_dump_full(wide[hires].data(), int(wide[hires].size()), &w, &h, 0), 0);
        ASSERT_EQ(w, kWide * kScale);
        EXPECT_EQ(gl_wide_queue_size(), 0u);
        if (hires) {
            // The windows took the batches from the queue.
            EXPECT_GT(gl_wide_queue_hires_flushes(), hires_flushes);
            EXPECT_GT(ghires.draws, window_draws);
        }
        const Span floor = wide_span(wide[hires], w, 215 * kScale + 1, kFloor);
        EXPECT_EQ(floor.x0, 0) << "hires " << hires;
        EXPECT_EQ(floor.x1, w - 1) << "hires " << hires;
        const Span back = wide_span(wide[hires], w, 4 * kScale + 1, kBackdrop);
        EXPECT_EQ(back.x0, 0) << "hires " << hires;
        EXPECT_EQ(back.x1, w - 1) << "hires " << hires;
        shown[hires].resize(size_t(320 * kScale) * 240 * kScale);
        ASSERT_GT(read_display_hires(0, 0, 320, 240, shown[hires].data(), int(shown[hires].size()), &w, &h), 0);
        ASSERT_EQ(w, 320 * kScale);
        gltest::close_gl_window();
    }
    int differ = 0;
    for (size_t i = 0; i < wide[0].size(); ++i) differ += (wide[0][i] & 0xF8F8F8u) != (wide[1][i] & 0xF8F8F8u);
    EXPECT_EQ(differ, 0) << "wide surfaces differ";
    differ = 0;
    for (size_t i = 0; i < shown[0].size(); ++i) differ += (shown[0][i] & 0xF8F8F8u) != (shown[1][i] & 0xF8F8F8u);
    EXPECT_EQ(differ, 0) << "the window differs from the 2x VRAM surface";
    const Span centre = wide_span(shown[1], 320 * kScale, 120 * kScale + 1, kCentre);
    EXPECT_EQ(centre.x0, 120 * kScale);
    EXPECT_EQ(centre.x1, 200 * kScale - 1);
    ws_backdrop_stretch_on = stretch_was;
}

INSTANTIATE_TEST_SUITE_P(Stretch, WideGuestModes, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "On" : "Off"; });

// The same scene with precise vertices from the GTE, the depth test and seam
// widening at 4x, widescreen off: the centre square's two triangles are
// depth-tested with the depths the GPU core pushed, and no pixel of what
// lies behind shows along their shared diagonal.
TEST_F(WideGuest, PreciseSquareHasNoCrackAlongItsDiagonal) {
    constexpr int kS = 4;
    ASSERT_TRUE(gltest::open_gl_window(kS));
    gpu_backend_select(1);
    gpu_init();
    pgxp_set_tri_ring(1);
    pgxp_set_texture_correction(pgxp_texture_correction_value());
    set_pgxp_depth(1);
    set_pgxp_seam(1);
    uint64_t tested = 0, widened = 0;
    pgxp_render_stats(&tested, nullptr, &widened);
    run_program();
    uint64_t tested_now = 0, widened_now = 0;
    pgxp_render_stats(&tested_now, nullptr, &widened_now);
    set_pgxp_depth(0);
    set_pgxp_seam(0);
    pgxp_set_tri_ring(0);
    pgxp_set_texture_correction(pgxp_texture_correction_value());
    EXPECT_GE(tested_now - tested, 2u) << "the square was not depth-tested";
    EXPECT_GE(widened_now - widened, 2u);
    std::vector<uint32_t> px(size_t(320 * kS) * 240 * kS);
    int w = 0, h = 0;
    ASSERT_GT(read_display_hires(0, 0, 320, 240, px.data(), int(px.size()), &w, &h), 0);
    int other = 0;
    for (int y = 81 * kS; y < 159 * kS; ++y)
        for (int x = 121 * kS; x < 199 * kS; ++x) {
            const uint32_t p = px[size_t(y) * size_t(w) + size_t(x)];
            const uint16_t c = uint16_t(((p >> 19) & 31) | ((p >> 11) & 31) << 5 | ((p >> 3) & 31) << 10);
            other += c != kCentre;
        }
    EXPECT_EQ(other, 0) << "pixels of the backdrop inside the square";
}

// The scene with a textured triangle whose upper corners the GTE projects
// far beyond both screen edges (saturated): the GPU cannot draw it. In
// native-wide mode with projection correction the GPU core hands it to the
// renderer in homogeneous coordinates, which clips it to the drawing area
// widened to the wide surface and draws the pieces: the texture covers row
// 60 from edge to edge of the wide surface, margins too, and on row 200 ends
// where the triangle's right edge crosses it. Without projection correction
// the triangle is dropped and the backdrop shows.
class WideOversize : public WideGuest, public ::testing::WithParamInterface<bool> {
protected:
    const char* exe_path() const override { return KX_RT_OVERSIZE_EXE; }
    const char* elf_path() const override { return KX_RT_OVERSIZE_ELF; }
};

// Directly and with the renderer on its own thread (the triangle then
// travels as a ring record).
TEST_P(WideOversize, SaturatedTriangleIsClippedAndDrawnIntoTheWideSurface) {
    const bool threaded = GetParam();
    const uint16_t kTexture = 0x7C1F;  // magenta
    const int32_t stretch_was = ws_backdrop_stretch_on;
    ws_backdrop_stretch_on = 1;
    for (int correction = 1; correction >= 0; --correction) {
        ASSERT_TRUE(gltest::open_gl_window(kScale));
        gpu_backend_select(1);
        gpu_init();
        configure();
        ws_set_projection_correction(correction);
        uint64_t records = 0;
        if (threaded) {
            // The program's GPU reset borrows the context; the hand-over
            // each VBlank makes gives it back, so the later scenes of the
            // run draw through the ring.
            gpu_set_vblank_hook(ineligible);
            ASSERT_EQ(gl_threading_setup(2), 1);
            ineligible();
            RenderThreadStats before{};
            render_thread_stats(&before);
            run_program();
            RenderThreadStats now{};
            render_thread_stats(&now);
            gpu_set_vblank_hook(nullptr);
            records = now.records_committed - before.records_committed;
            EXPECT_GT(records, 0u);
        } else {
            run_program();
        }
        ASSERT_EQ(gwide.width, kWide);
        std::vector<uint32_t> px(size_t(kWide * kScale) * 512 * kScale);
        int w = 0, h = 0;
        ASSERT_GT(gpu_backend_wide_dump_full(px.data(), int(px.size()), &w, &h, 0), 0);
        const Span top = wide_span(px, w, 60 * kScale + 1, kTexture);
        const Span low = wide_span(px, w, 200 * kScale + 1, kTexture);
        const Span back = wide_span(px, w, 200 * kScale + 1, kBackdrop);
        if (correction) {
            EXPECT_TRUE(pgxp_projective_enabled());
            EXPECT_EQ(top.x0, 0);
            EXPECT_EQ(top.x1, w - 1);
            // The right edge, from (1660, 45) to (-440, 270), crosses the
            // sampled row (200.75) at VRAM x 206 (x / w is linear along it:
            // the three corners lie at one depth).
            EXPECT_EQ(low.x0, 0);
            EXPECT_NEAR(low.x1, (206 + kMargin) * kScale, 4 * kScale);
            EXPECT_EQ(back.x1, w - 1);
            EXPECT_NEAR(back.x0, low.x1 + 1, 1);
        } else {
            EXPECT_EQ(top.x0, -1) << "the triangle was drawn without projection correction";
            EXPECT_EQ(back.x0, 0);
            EXPECT_EQ(back.x1, w - 1);
        }
        ws_set_projection_correction(0);
        if (threaded) gl_threading_teardown();
        gltest::close_gl_window();
    }
    ws_backdrop_stretch_on = stretch_was;
}

INSTANTIATE_TEST_SUITE_P(Modes, WideOversize, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Threaded" : "Direct"; });

// The same triangle untextured (flat): the projective path takes textured
// packets only, so the GPU core's oversize check itself lets it through
// when both saturated corners have PGXP records beyond the screen edges,
// and the renderer draws it from their precise x: row 200 ends where the
// unsaturated right edge crosses it (x 206), not where the saturated one
// (from (1023, 45)) would (x 10). Without projection correction it is
// dropped.
class WideOversizeFlat : public WideGuest {
protected:
    const char* exe_path() const override { return KX_RT_OVERSIZE_FLAT_EXE; }
    const char* elf_path() const override { return KX_RT_OVERSIZE_FLAT_ELF; }
};

TEST_F(WideOversizeFlat, SaturatedCornersAreDrawnFromTheirPreciseX) {
    const uint16_t kYellow = rgb15(0x00E0E0);
    const int32_t stretch_was = ws_backdrop_stretch_on;
    ws_backdrop_stretch_on = 1;
    for (int correction = 1; correction >= 0; --correction) {
        SCOPED_TRACE(correction);
        ASSERT_TRUE(gltest::open_gl_window(kScale));
        gpu_backend_select(1);
        gpu_init();
        configure();
        ws_set_projection_correction(correction);
        const uint64_t recovered = wide_triangle_recovery_count();
        run_program();
        uint64_t rescued_vertices = 0;
        ws_projection_correction(&rescued_vertices);
        ASSERT_EQ(gwide.width, kWide);
        std::vector<uint32_t> px(size_t(kWide * kScale) * 512 * kScale);
        int w = 0, h = 0;
        ASSERT_GT(gpu_backend_wide_dump_full(px.data(), int(px.size()), &w, &h, 0), 0);
        const Span top = wide_span(px, w, 60 * kScale + 1, kYellow);
        const Span low = wide_span(px, w, 200 * kScale + 1, kYellow);
        if (correction) {
            // Two saturated corners a frame, three frames.
            EXPECT_EQ(rescued_vertices, 6u);
            EXPECT_EQ(wide_triangle_recovery_count() - recovered, 3u);
            EXPECT_EQ(top.x0, 0);
            EXPECT_EQ(top.x1, w - 1);
            EXPECT_EQ(low.x0, 0);
            EXPECT_NEAR(low.x1, (206 + kMargin) * kScale, 4 * kScale);
        } else {
            EXPECT_EQ(rescued_vertices, 0u);
            EXPECT_EQ(wide_triangle_recovery_count(), recovered);
            EXPECT_EQ(top.x0, -1) << "the triangle was drawn without projection correction";
            EXPECT_EQ(low.x0, -1);
        }
        ws_set_projection_correction(0);
        gltest::close_gl_window();
    }
    ws_backdrop_stretch_on = stretch_was;
}

}  // namespace wide_guest
