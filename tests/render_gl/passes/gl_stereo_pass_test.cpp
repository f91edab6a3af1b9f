// Stereo pairs through the OpenGL renderer: a guest program projects a
// point with the GTE and draws a rectangle there, once per eye with the eye
// offset set by the pass; the eyes are staged, published, dumped as PNG
// files and read back, and the guest machine and the GL surfaces are as
// before afterwards.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "core/interp_fixture.h"
#include "core/mem/bus.h"
#include "framegen/passes/checkpoint.h"
#include "framegen/passes/render_pass.h"
#include "framegen/stereo/stereo_pairs.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "gte/widescreen/widescreen.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/passes/gl_passes.h"
#include "render_gl/present/present.h"
#include "render_gl/present/temporal_blend.h"
#include "tests/framegen/passes/stereo_scene.h"
#include "tests/render_gl/display_env.h"
#include "tests/render_gl/manual_clock.h"
#include "tests/render_gl/png_decode.h"

namespace {

constexpr uint32_t kScene = 0x80110000u;


class GlStereoPass : public InterpTest {
protected:
    std::vector<uint32_t> words;
    uint32_t end = 0;

    static void SetUpTestSuite() { setenv("PSX_RENDER_PASS_VERIFY", "1", 1); }

    void SetUp() override {
        InterpTest::SetUp();
        ASSERT_TRUE(gltest::open_gl_window(2)) << "no OpenGL 3.3 context under Xvfb";
        gpu_backend_select(1);
        gpu_reset(1);
        render_pass_reset();
        ASSERT_TRUE(run_asm(R"(
            lui $t2, 0x1f80
            li $t3, 0xe3000000
            sw $t3, 0x1810($t2)
            li $t3, 0xe4000000 | (511 << 10) | 1023
            sw $t3, 0x1810($t2)
            li $t3, 0xe5000000
            sw $t3, 0x1810($t2)
            li $t3, 0x02102030
            sw $t3, 0x1810($t2)
            sw $zero, 0x1810($t2)
            li $t3, (240 << 16) | 320
            sw $t3, 0x1810($t2)
        )"));
        words = assemble_mips(kStereoSceneAsm);
        load(kScene, words);
        end = kScene + 4 * static_cast<uint32_t>(words.size());
    }
    void TearDown() override {
        gltest::close_gl_window();
        InterpTest::TearDown();
    }

    // The present path's clock: the pauses below are on it, and nothing else
    // moves it far, so where the blends fall does not depend on how fast the
    // machine runs the test.
    gltest::ManualClock clock;

    // The guest draws its next frame (a corner in `grey`) and flips after a
    // pause long enough that the display's schedule starts afresh, so the
    // first blend falls halfway through the frame: a shot of that blend.
    bool next_frame_shot(const std::string& shot, uint32_t grey) {
        char fill[256];
        std::snprintf(fill, sizeof fill,
                      "lui $t2, 0x1f80\n li $t3, 0x%08x\n sw $t3, 0x1810($t2)\n sw $zero, 0x1810($t2)\n"
                      " li $t3, (16 << 16) | 16\n sw $t3, 0x1810($t2)\n",
                      0x02000000u | grey);
        if (!run_asm(fill)) return false;
        clock.advance_ms(120);
        present_request_screenshot(shot);
        present_oversize(0, 0, 320, 240, false, 0);
        return present_screenshot_result();
    }

public:
    static int eye_scene(CpuState* c, void* user, uint32_t eye) {
        GlStereoPass* t = static_cast<GlStereoPass*>(user);
        pass_set_eye_offset(eye ? 8 : -8, 0, 0);
        c->pc = kScene;
        for (int n = 0; n < 100000 && c->pc != t->end; ++n)
            if (!dispatch_miss(c, c->pc, t->end)) return 0;
        return c->pc == t->end;
    }
    // The scene once, as a plain pass draws it (no eye offset).
    static int plain_scene(CpuState* c, void* user, uint32_t) {
        GlStereoPass* t = static_cast<GlStereoPass*>(user);
        c->pc = kScene;
        for (int n = 0; n < 100000 && c->pc != t->end; ++n)
            if (!dispatch_miss(c, c->pc, t->end)) return 0;
        return c->pc == t->end;
    }
};

int white_column(const std::vector<uint8_t>& rgba, int w, int h, int eye) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &rgba[(size_t(eye) * w * h + size_t(y) * w + x) * 4];
            if (p[0] > 0xF0 && p[1] > 0xF0 && p[2] > 0xF0) return x;
        }
    return -1;
}

TEST_F(GlStereoPass, EyesDifferByTheOffsetAndTheMachineIsRestored) {
    EXPECT_EQ(stereo_unavailable(), 0);
    EXPECT_EQ(pass_unavailable(), 1) << "plain passes need temporal interpolation";
    const uint64_t hash_before = pass_state_hash(&cpu);
    std::vector<uint16_t> vram_before(1024 * 512), vram_after(1024 * 512);
    gpu_backend_vram_transfer_out(0, 0, 1024, 512, vram_before.data());
    kxtest::TempDir dir;
    stereo_dump_arm(dir.path().c_str(), 1);
    const RenderPassArgs pair{16, 1, 0, 0, 320, 240};
    const NoShedding no_shedding;
    while (gl.GetError() != GL_NO_ERROR) {
    }
    ASSERT_EQ(stereo_pair(&cpu, &pair, eye_scene, this), 1);
    EXPECT_EQ(gl.GetError(), static_cast<GLenum>(GL_NO_ERROR));
    StereoStageDiag d{};
    stereo_diag(&d);
    EXPECT_EQ(d.valid, 1);
    EXPECT_EQ(d.pair_id, 1u);
    EXPECT_EQ(d.width, 640u) << "eyes are kept at the internal scale";
    EXPECT_EQ(stereo_published_pair_id(), 1u);
    for (const char* f : {"p000001_left.png", "p000001_right.png", "p000001_sbs.png"})
        EXPECT_TRUE(std::filesystem::exists(dir / f)) << f;
    StereoCaptureRecord rec{};
    ASSERT_EQ(stereo_capture_records(&rec, 1), 1u);
    EXPECT_EQ(rec.view_offset[0][0], -8);
    EXPECT_EQ(rec.view_offset[1][0], 8);
    std::vector<uint8_t> out(size_t(320) * 240 * 8);
    ASSERT_EQ(stereo_pair_readback(&cpu, &pair, eye_scene, this, this, out.data(), uint32_t(out.size())), 1);
    const int left = white_column(out, 320, 240, 0), right = white_column(out, 320, 240, 1);
    EXPECT_EQ(left, 152);
    EXPECT_EQ(right, 168);
    RenderPassStats s{};
    pass_stats_copy(&s);
    EXPECT_EQ(s.verify_mismatch, 0u);
    EXPECT_GE(s.verify_checks, 4u);
    EXPECT_EQ(s.vram_leaks, 0u);
    // The guest machine and VRAM (as the guest reads it) are as before.
    EXPECT_EQ(pass_state_hash(&cpu), hash_before);
    gpu_backend_vram_transfer_out(0, 0, 1024, 512, vram_after.data());
    EXPECT_TRUE(vram_before == vram_after);
    // A second begin while a pass is open fails with "gl_active".
    ASSERT_EQ(stereo_begin(0, 0, 320, 240, 0), 1);
    EXPECT_EQ(stereo_begin(0, 0, 320, 240, 0), 0);
    RenderPassGlDiag gd{};
    pass_begin_diag(&gd);
    EXPECT_STREQ(gd.reason, "gl_active");
    EXPECT_EQ(stereo_end(0, 0), 1);
    EXPECT_EQ(stereo_begin(1, 0, 1024, 240, 0), 0);
    pass_begin_diag(&gd);
    EXPECT_STREQ(gd.reason, "rect_range");
    ASSERT_EQ(stereo_begin(0, 0, 1024, 512, 0), 1);
    EXPECT_EQ(stereo_end(0, 0), 1);
}

TEST_F(GlStereoPass, PublishNeedsBothEyesAndForcedRefusal) {
    const int32_t view[2][3] = {};
    stereo_stage_reset();
    ASSERT_EQ(stereo_begin(0, 0, 64, 64, 0), 1);
    ASSERT_EQ(stereo_end(0, 1), 1);
    EXPECT_EQ(stereo_publish(7, 0, view), 0) << "only the left eye is staged";
    EXPECT_EQ(stereo_published_pair_id(), 0u);
    pass_force_refuse(1);
    EXPECT_EQ(stereo_unavailable(), 2);
    const RenderPassArgs pair{16, 1, 0, 0, 320, 240};
    EXPECT_EQ(stereo_pair(&cpu, &pair, eye_scene, this), 0);
    StereoPairStats st{};
    stereo_shed_stats_copy(&st);
    EXPECT_EQ(st.refused, 1u);
    pass_force_refuse(0);
    EXPECT_EQ(stereo_unavailable(), 0);
    // Local pairs outside netplay use the same stage.
    EXPECT_EQ(local_pair(&cpu, &pair, eye_scene, this), 1);
    EXPECT_NE(stereo_published_pair_id(), 0u);
    // Switching the local pair's presentation on hides the published pair.
    local_pair_set_presentation(1);
    EXPECT_EQ(stereo_published_pair_id(), 0u);
    EXPECT_EQ(local_pair_presentation_mode(), 2);
    local_pair_set_presentation(0);
    EXPECT_EQ(stereo_set_presentation(2), 0);
    EXPECT_EQ(pair_is_fresh(1000, 1000 + 24 * 100, 100), 1);
    EXPECT_EQ(pair_is_fresh(1000, 1000 + 25 * 100, 100), 0);
    EXPECT_EQ(pair_is_fresh(1000, 999, 100), 0);
}

// Plain passes draw the in-between images of temporal blending: they open
// only while blending may run, and leave the machine and VRAM as they were.
// Temporal blending that follows guest frame flips, at a display rate
// above the guest's, with a frame in its history: plain passes may open.
void blend_at_120(int mode) {
    set_interpolation(1, mode, 120, 0, 60);
    set_interpolation_source(1);
}

void blend_off() {
    set_interpolation_source(0);
    set_interpolation(0, 1, 120, 0, 60);
}

// One guest frame flip of the 320x240 display at 0, 0.
void flip() { present_oversize(0, 0, 320, 240, false, 0); }

// A plan for the frame just flipped. The budget comes from the time the
// present path slept, less twice the usual present time, and a pass is
// planned only if its measured cost fits: a loaded machine may leave no
// time, have timed slow presents, or have timed earlier passes of this
// program as slower than the budget. So the frame is given 100 ms to spare
// and earlier passes are noted as cheap (a pass noted while textures were
// being made may be skipped, hence the loop).
uint32_t plan_one(uint32_t* phases) {
    for (int i = 0; i < 1000 && (pass_cost_average() == 0 || pass_cost_average() > 1e5); ++i) pass_note_cost(1e3);
    pass_present_note(100e6, 0);
    return pass_plan_admit(1, 0, phases, 4);
}

TEST_F(GlStereoPass, PlainPassRunsWhileTemporalBlendingIsOn) {
    EXPECT_EQ(pass_unavailable(), 1);
    set_interpolation(1, 1, 120, 0, 60);
    EXPECT_EQ(pass_unavailable(), 1) << "blending must follow guest frame flips";
    set_interpolation_source(1);
    EXPECT_EQ(pass_unavailable(), 6) << "no frame in the history yet";
    flip();
    ASSERT_EQ(pass_unavailable(), 0);
    // The flip started the present clock: a plan admits the first pass.
    uint32_t phases[4] = {};
    ASSERT_EQ(plan_one(phases), 1u);
    EXPECT_EQ(phases[0], 32768u) << "one display refresh halfway through the guest frame";
    PassPlanDiag plan{};
    pass_plan_diag(&plan);
    EXPECT_GT(plan.present_ms, 0.0) << "the blended presents reported their time";
    const uint64_t hash_before = pass_state_hash(&cpu);
    std::vector<uint16_t> vram_before(1024 * 512), vram_after(1024 * 512);
    gpu_backend_vram_transfer_out(0, 0, 1024, 512, vram_before.data());
    const RenderPassArgs plain{16, phases[0], 0, 0, 320, 240};
    EXPECT_EQ(render_pass_plain(&cpu, &plain, plain_scene, this), 1);
    RenderPassStats s{};
    pass_stats_copy(&s);
    EXPECT_EQ(s.vram_leaks, 0u);
    EXPECT_EQ(s.verify_mismatch, 0u);
    EXPECT_EQ(pass_state_hash(&cpu), hash_before);
    gpu_backend_vram_transfer_out(0, 0, 1024, 512, vram_after.data());
    EXPECT_TRUE(vram_before == vram_after);
    gl_interp_suppress(1);
    EXPECT_EQ(pass_unavailable(), 1) << "suppressed blending runs no plain pass";
    gl_interp_suppress(0);
    EXPECT_EQ(pass_unavailable(), 6) << "suppression restarted the history";
    blend_off();
    EXPECT_EQ(pass_unavailable(), 1);
}

// Any white pixel where the scene's 4 x 4 rectangle at (160, 120) lies in
// a 640x480 shot of the 320x240 display (top row first).
bool shot_shows_rectangle(const pngtest::Decoded& d) {
    if (d.width != 640 || d.height != 480) return false;
    for (int y = 240; y < 248; ++y)
        for (int x = 320; x < 328; ++x) {
            const uint8_t* p = &d.rgb[(size_t(y) * 640 + x) * 3];
            if (p[0] > 0xF0 && p[1] > 0xF0 && p[2] > 0xF0) return true;
        }
    return false;
}

int last_present_kind() {
    GlPresentRecord r{};
    if (pres_get(pres_total() - 1, reinterpret_cast<uint8_t*>(&r)) != 1) return -1;
    return r.kind;
}

// The guest frame holds no rectangle; the plan's pass draws it for the
// phase halfway to the next frame. At the next flip the sample is
// published and the blend shown halfway through that frame is the pass's
// image, dumped as it is published.
TEST_F(GlStereoPass, InBetweenImageShownComesFromThePass) {
    uint64_t published0 = 0, dropped0 = 0, published = 0, dropped = 0;
    inbetween_diag(&published0, &dropped0);
    blend_at_120(0);
    flip();
    uint32_t phases[4] = {};
    ASSERT_EQ(plan_one(phases), 1u);
    const RenderPassArgs plain{16, phases[0], 0, 0, 320, 240};
    ASSERT_EQ(render_pass_plain(&cpu, &plain, plain_scene, this), 1);
    kxtest::TempDir dir;
    pass_dump_arm(dir.path().c_str(), 1);
    const std::string shot = (dir / "shot.png").string();
    ASSERT_TRUE(next_frame_shot(shot, 0x404040));
    EXPECT_EQ(last_present_kind(), 4);
    inbetween_diag(&published, &dropped);
    EXPECT_EQ(published - published0, 1u);
    PassPresentDiag pd{};
    pass_diag(&pd);
    EXPECT_GE(pd.pass_presents, 1u);
    EXPECT_TRUE(shot_shows_rectangle(pngtest::decode(kxtest::read_file(shot))))
        << "the in-between image is the pass's";
    // The dump holds the guest frame (image 0) and the pass image.
    std::vector<std::string> dumped;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename() != "shot.png") dumped.push_back(e.path().filename().string().substr(4));
    std::sort(dumped.begin(), dumped.end());
    EXPECT_EQ(dumped, (std::vector<std::string>{"_00_a00000.png", "_01_a32768.png"}));
    EXPECT_EQ(pass_dump_remaining(), 0);
    // The frame after it has no sample: the published one goes.
    ASSERT_TRUE(next_frame_shot(shot, 0x808080));
    EXPECT_FALSE(shot_shows_rectangle(pngtest::decode(kxtest::read_file(shot))));
    inbetween_diag(&published, &dropped);
    EXPECT_EQ(dropped - dropped0, 1u);
    blend_off();
}

// With native widescreen the present shows the wide surface (400 wide, a
// margin of 40 on each side) and blends wide frames. A plain pass draws
// the scene and a white bar reaching past both 4:3 edges (VRAM x -30 to
// 350, clipped there to the drawing area 0..319): the in-between image
// shown at the next flip is the wide surface's rows with the whole bar,
// and the pass left that surface as it was. With wide parameters set every
// draw reaches the wide surface; in the fast mode (none set) the scene's
// rectangle, inside the 4:3 span, is not drawn there and the image takes
// the centre from the 4:3 surface.
TEST_F(GlStereoPass, WideInBetweenImageShowsThePassAcrossTheWideWidth) {
    constexpr int kWide = 400, kMargin = 40;
    const std::string bar = R"(
        lui $t2, 0x1f80
        li $t3, 0x60ffffff
        sw $t3, 0x1810($t2)
        li $t3, (100 << 16) | 0xffe2
        sw $t3, 0x1810($t2)
        li $t3, (4 << 16) | 380
        sw $t3, 0x1810($t2)
    )";
    words = assemble_mips(std::string(kStereoSceneAsm) + bar);
    load(kScene, words);
    end = kScene + 4 * static_cast<uint32_t>(words.size());
    ASSERT_TRUE(run_asm("lui $t2, 0x1f80\n li $t3, 0xe4000000 | (239 << 10) | 319\n sw $t3, 0x1810($t2)\n"));
    auto wide_surface = [] {
        std::vector<uint32_t> px(size_t(kWide) * 512);
        int w = 0, h = 0;
        EXPECT_EQ(gpu_backend_wide_dump_full(px.data(), int(px.size()), &w, &h, 0), kWide * 512);
        return px;
    };
    const int32_t stretch_was = ws_backdrop_stretch_on;
    ws_backdrop_stretch_on = 0;
    auto run = [&](bool fast) {
        gpu_backend_wide_configure(kWide, kMargin);
        gpu_backend_wide_params(fast ? 0 : 1, 0, 0, 0);
        ASSERT_EQ(gpu_backend_wide_select(0), 1);
        ASSERT_EQ(gl_wide_fast_mode(), fast);
        set_display_aspect(5, 3);
        blend_at_120(0);
        ASSERT_EQ(present_oversize_wide(0, 0, 240, false), 1);
        uint32_t phases[4] = {};
        ASSERT_EQ(plan_one(phases), 1u);
        const std::vector<uint32_t> before = wide_surface();
        const RenderPassArgs plain{16, phases[0], 0, 0, 320, 240};
        ASSERT_EQ(render_pass_plain(&cpu, &plain, plain_scene, this), 1);
        RenderPassGlDiag gd{};
        pass_begin_diag(&gd);
        EXPECT_EQ(gd.wide, 1);
        EXPECT_EQ(gd.requested_w, kWide * 2);
        EXPECT_TRUE(wide_surface() == before) << "the pass's draws are gone from the wide surface";
        // A discarded pass of the plan (no image taken) puts the rows back too.
        ASSERT_EQ(pass_begin(0, 0, 320, 240, 0, 1, 0), 1);
        ASSERT_TRUE(run_asm(bar));
        ASSERT_EQ(pass_end(0, 0), 1);
        EXPECT_TRUE(wide_surface() == before) << "after a discarded pass";
        RenderPassStats s{};
        pass_stats_copy(&s);
        EXPECT_EQ(s.vram_leaks, 0u);
        EXPECT_EQ(s.verify_mismatch, 0u);
        // The next guest frame, shown halfway through: the pass's image.
        ASSERT_TRUE(run_asm("lui $t2, 0x1f80\n li $t3, 0x02404040\n sw $t3, 0x1810($t2)\n sw $zero, 0x1810($t2)\n"
                            " li $t3, (16 << 16) | 16\n sw $t3, 0x1810($t2)\n"));
        clock.advance_ms(120);
        kxtest::TempDir dir;
        const std::string shot = (dir / "wide.png").string();
        present_request_screenshot(shot);
        ASSERT_EQ(present_oversize_wide(0, 0, 240, false), 1);
        ASSERT_TRUE(present_screenshot_result());
        EXPECT_EQ(last_present_kind(), 4);
        PassPresentDiag pd{};
        pass_diag(&pd);
        EXPECT_GE(pd.pass_presents, 1u);
        // 400 x 240 wide pixels fill 640 x 384 of the window from line 48.
        const pngtest::Decoded d = pngtest::decode(kxtest::read_file(shot));
        ASSERT_EQ(d.width, 640);
        auto white = [&](int wx, int wy) {
            const uint8_t* p = &d.rgb[(size_t(48 + wy * 8 / 5) * 640 + wx * 8 / 5) * 3];
            return p[0] > 0xF0 && p[1] > 0xF0 && p[2] > 0xF0;
        };
        EXPECT_TRUE(white(20, 101)) << "the bar in the left margin";
        EXPECT_TRUE(white(kMargin + 160, 101)) << "the bar in the 4:3 part";
        EXPECT_TRUE(white(380, 101)) << "the bar in the right margin";
        EXPECT_TRUE(white(kMargin + 161, 121)) << "the scene's rectangle";
        EXPECT_FALSE(white(kMargin + 160, 60));
    };
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast mode" : "wide parameters set");
        run(fast);
        blend_off();
        set_display_aspect(4, 3);
        gpu_backend_wide_params(0, 0, 0, 0);
        gpu_backend_wide_configure(0, 0);
    }
    ws_backdrop_stretch_on = stretch_was;
}

// At scale 8 an eye of 640 x 480 has more than 2^24 pixels: not staged.
TEST_F(GlStereoPass, OversizedEyeIsNotStaged) {
    gltest::close_gl_window();
    ASSERT_TRUE(gltest::open_gl_window(8));
    gpu_backend_select(1);
    gpu_reset(1);
    ASSERT_EQ(stereo_begin(0, 0, 640, 480, 0), 1);
    EXPECT_EQ(stereo_end(0, 1), 0);
    ASSERT_EQ(stereo_begin(0, 0, 320, 240, 0), 1);
    EXPECT_EQ(stereo_end(0, 1), 1);
}

}  // namespace
