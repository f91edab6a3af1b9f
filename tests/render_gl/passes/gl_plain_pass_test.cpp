// Plain render passes on the OpenGL renderer: a plan's first pass opens a
// frame-image slot with the guest frame as image 0, every kept pass adds its
// image in phase order, the slot is shown at the next guest frame flip and
// the presents pick and blend the images that bracket their phase. Frame
// interpolation is forced on by this binary's own gl_interp_pass_status.
#include <gtest/gtest.h>

#include <vector>

#include "core/cpu/cpu_state.h"
#include "framegen/passes/render_pass.h"
#include "gpu/backend/backend.h"
#include "gpu/gpu_test_util.h"
#include "gpu/ports/gpu.h"
#include "render_gl/gl/context/gl_context.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/passes/gl_passes.h"
#include "tests/render_gl/display_env.h"

using namespace gputest;

// The renderer's answer to "may frame interpolation run plain passes": yes,
// in this binary only.
bool interp_eligible_forced = true;
int gl_interp_pass_status() { return interp_eligible_forced ? 0 : 1; }

namespace {

constexpr double kSecond = 1e9;  // pass-clock ticks

double now_ticks() { return pass_clock_now(); }

struct Shown {
    int calls = 0;
    uint32_t lo = 0, hi = 0;
    double t = -1;
};
Shown shown;

int record_present(uint32_t lo, uint32_t hi, double t, int, int) {
    ++shown.calls;
    shown.lo = lo;
    shown.hi = hi;
    shown.t = t;
    return 1;
}

// The red channel of an image's centre pixel.
int image_red(int slot, uint32_t image) {
    const FrameImageSlot* f = pass_frame_slot(slot);
    GLuint fbo = 0;
    const GLuint tex = pass_frame_slot_texture(slot, image);
    if (!tex || !gl_fbo_check(&fbo, tex, 0)) return -1;
    uint8_t px[4] = {};
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, fbo);
    gl.ReadPixels(f->width / 2, f->height / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, 0);
    gl.DeleteFramebuffers(1, &fbo);
    return px[0];
}

int slot_of_plan() {
    for (int i = 0; i < kFrameSlots; ++i)
        if (pass_frame_slot(i)->valid && !pass_frame_slot(i)->promoted) return i;
    return -1;
}

class GlPlainPass : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gltest::open_gl_window(1)) << "no OpenGL 3.3 context under Xvfb";
        gpu_backend_select(1);
        gpu_reset(1);
        interp_eligible_forced = true;
        shown = Shown{};
        render_pass_reset();
        pass_present_install(record_present);
        pass_present_set_capture(64, 64, 0, 0);
        gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
        gp0({0x02000000u | rgb(40, 0, 0), xy(0, 0), xy(64, 64)});
    }
    void TearDown() override {
        pass_present_install(nullptr);
        gltest::close_gl_window();
    }

    // One pass drawing the whole rectangle in the given red.
    static void pass(int capture, uint32_t alpha, int red) {
        ASSERT_EQ(pass_begin(0, 0, 64, 64, capture, 1, 0), 1);
        gp0({0x02000000u | rgb(red, 0, 0), xy(0, 0), xy(64, 64)});
        ASSERT_EQ(pass_end(alpha, 1), 1);
    }
};

TEST_F(GlPlainPass, ImagesGoInByPhaseAndVramIsPutBack) {
    pass(1, 49152, 200);  // 0.75
    const int slot = slot_of_plan();
    ASSERT_GE(slot, 0);
    pass(0, 16384, 80);   // 0.25
    pass(0, 32768, 120);  // 0.5
    const FrameImageSlot* f = pass_frame_slot(slot);
    ASSERT_EQ(f->count, 4u);
    EXPECT_EQ(f->alphas[0], 0u);
    EXPECT_EQ(f->alphas[1], 16384u);
    EXPECT_EQ(f->alphas[2], 32768u);
    EXPECT_EQ(f->alphas[3], 49152u);
    // Each image moved with its alpha; image 0 is the guest frame.
    EXPECT_EQ(image_red(slot, 0), 40);
    EXPECT_EQ(image_red(slot, 1), 80);
    EXPECT_EQ(image_red(slot, 2), 120);
    EXPECT_EQ(image_red(slot, 3), 200);
    EXPECT_EQ(gpu_backend_vram_read(32, 32), c15(5, 0, 0)) << "the passes' fills are gone from VRAM";
    uint64_t bytes = 0;
    EXPECT_EQ(pass_image_textures(&bytes), 4);
    EXPECT_EQ(bytes, 4u * 64 * 64 * 4);
    // A discarded pass or one without a phase adds nothing.
    ASSERT_EQ(pass_begin(0, 0, 64, 64, 0, 1, 0), 1);
    ASSERT_EQ(pass_end(40000, 0), 1);
    ASSERT_EQ(pass_begin(0, 0, 64, 64, 0, 1, 0), 1);
    ASSERT_EQ(pass_end(0, 1), 1);
    EXPECT_EQ(f->count, 4u);
}

// A slot holds the guest frame and at most 16 pass images.
TEST_F(GlPlainPass, SlotHoldsSeventeenImages) {
    pass(1, 1000, 50);
    const int slot = slot_of_plan();
    ASSERT_GE(slot, 0);
    for (uint32_t i = 2; i <= 20; ++i) pass(0, 1000 * i, 50);
    const FrameImageSlot* f = pass_frame_slot(slot);
    EXPECT_EQ(f->count, kFrameImages);
    EXPECT_EQ(f->alphas[16], 16000u) << "the later ones were left out";
}

TEST_F(GlPlainPass, RefusalsOfTheSlot) {
    RenderPassGlDiag d{};
    // Without an open slot a further image has nowhere to go.
    EXPECT_EQ(pass_begin(0, 0, 64, 64, 0, 1, 0), 0);
    pass_begin_diag(&d);
    EXPECT_STREQ(d.reason, "generation_state");
    // The capture must be the size the present path captures.
    EXPECT_EQ(pass_begin(0, 0, 32, 64, 1, 1, 0), 0);
    pass_begin_diag(&d);
    EXPECT_STREQ(d.reason, "capture_size");
    // A present capturing wide frames takes no image of the 4:3 surface (no
    // wide surface widens this display).
    pass_present_set_capture(64, 64, 1, 0);
    EXPECT_EQ(pass_begin(0, 0, 64, 64, 1, 1, 0), 0);
    pass_begin_diag(&d);
    EXPECT_STREQ(d.reason, "capture_size");
    // With a wide surface widening the display, the image is its whole
    // width: 400, not the pass's 64.
    gpu_backend_wide_configure(400, 40);
    ASSERT_EQ(gpu_backend_wide_select(0), 1);
    EXPECT_EQ(pass_begin(0, 0, 64, 64, 1, 1, 0), 0);
    pass_begin_diag(&d);
    EXPECT_STREQ(d.reason, "capture_size");
    EXPECT_EQ(d.wide, 1);
    EXPECT_EQ(d.requested_w, 400);
    gpu_backend_wide_configure(0, 0);
    pass_present_set_capture(64, 64, 0, 0);
    // Another rectangle than the slot's.
    pass(1, 30000, 90);
    EXPECT_EQ(pass_begin(0, 0, 64, 32, 0, 1, 0), 0);
    pass_begin_diag(&d);
    EXPECT_STREQ(d.reason, "generation_state");
    // The CPU-authoritative dual raster refuses them unless shared.
    const bool dual = gsync.cpu_auth_dual;
    gsync.cpu_auth_dual = true;
    EXPECT_EQ(pass_unavailable(), 2);
    pass_allow_shared(1);
    EXPECT_EQ(pass_unavailable(), 0);
    pass_allow_shared(0);
    gsync.cpu_auth_dual = dual;
    // Without frame interpolation plain passes are not ready.
    interp_eligible_forced = false;
    EXPECT_EQ(pass_unavailable(), 1);
    EXPECT_EQ(pass_begin(0, 0, 64, 64, 1, 1, 0), 0);
    pass_begin_diag(&d);
    EXPECT_STREQ(d.reason, "gl_status");
}

// While the present captures wide frames the images are the wide
// surface's rows, its whole width; a surface gone while a pass runs leaves
// that pass's image out.
TEST_F(GlPlainPass, WideImageOfASurfaceGoneIsLeftOut) {
    gpu_backend_wide_configure(400, 40);
    ASSERT_EQ(gpu_backend_wide_select(0), 1);
    pass_present_set_capture(400, 64, 1, 0);
    pass(1, 16384, 80);
    const int slot = slot_of_plan();
    ASSERT_GE(slot, 0);
    const FrameImageSlot* f = pass_frame_slot(slot);
    EXPECT_EQ(f->wide, 1);
    EXPECT_EQ(f->width, 400);
    EXPECT_EQ(f->count, 2u);
    ASSERT_EQ(pass_begin(0, 0, 64, 64, 0, 1, 0), 1);
    gpu_backend_wide_configure(0, 0);
    ASSERT_EQ(pass_end(32768, 1), 1);
    EXPECT_EQ(f->count, 2u);
    EXPECT_EQ(gpu_backend_vram_read(32, 32), c15(5, 0, 0));
    // Without the surface the slot takes no further pass.
    EXPECT_EQ(pass_begin(0, 0, 64, 64, 0, 1, 0), 0);
    RenderPassGlDiag d{};
    pass_begin_diag(&d);
    EXPECT_STREQ(d.reason, "generation_state");
}

TEST_F(GlPlainPass, ShownAtTheFlipAndPresentedByPhase) {
    pass(1, 32768, 120);  // 0.5
    const int slot = slot_of_plan();
    ASSERT_GE(slot, 0);
    const double t0 = 1000 * kSecond;
    ASSERT_EQ(pass_present_flip(t0, 30, 120), slot);
    const FrameImageSlot* f = pass_frame_slot(slot);
    EXPECT_EQ(f->promoted, 1);
    const double frame = kSecond / 30;
    EXPECT_DOUBLE_EQ(f->duration, frame);
    const uint32_t tex0 = pass_frame_slot_texture(slot, 0), tex1 = pass_frame_slot_texture(slot, 1);
    // A quarter of the way: half way between the guest frame and the image.
    ASSERT_EQ(present_frame_image(t0 + 0.25 * frame), 1);
    EXPECT_EQ(shown.lo, tex0);
    EXPECT_EQ(shown.hi, tex1);
    EXPECT_NEAR(shown.t, 0.5, 1e-6);
    // Phase 1.5 is past the last image: it alone, and late.
    ASSERT_EQ(present_frame_image(t0 + 1.5 * frame), 1);
    EXPECT_EQ(shown.lo, tex1);
    EXPECT_EQ(shown.hi, tex1);
    // Past phase 4 the slot closes.
    EXPECT_EQ(present_frame_image(t0 + 4.5 * frame), 0);
    PassPresentDiag d{};
    pass_diag(&d);
    EXPECT_EQ(d.promotions, 1u);
    EXPECT_EQ(d.pass_presents, 2u);
    EXPECT_EQ(d.blended_presents, 1u);
    EXPECT_EQ(d.late_presents, 1u);
    EXPECT_EQ(d.expired, 1u);
    EXPECT_EQ(f->valid, 0);
}

// After a pass, the presents already due are made at once: one here, the
// next display refresh not yet due.
TEST_F(GlPlainPass, DuePresentsAreServiced) {
    pass(1, 32768, 120);
    ASSERT_GE(pass_present_flip(now_ticks(), 30, 120), 0);
    PresentClock* clock = pass_present_clock();
    clock->next_present = now_ticks() - 1e6;  // a refresh 1 ms ago
    pass_service_presents();
    PassPresentDiag d{};
    pass_diag(&d);
    EXPECT_EQ(d.early_presents, 1u);
    EXPECT_EQ(d.pass_presents, 1u);
    EXPECT_EQ(shown.calls, 1);
    // Not while a pass is open.
    clock->next_present = now_ticks() - 1e6;
    ASSERT_EQ(pass_begin(0, 0, 64, 64, 1, 1, 0), 1);
    pass_service_presents();
    ASSERT_EQ(pass_end(0, 0), 1);
    EXPECT_EQ(shown.calls, 1);
}

// The runner with the planner: a guest frame flip starts the present clock,
// the admission plans one image (no cost measured yet), the pass fills the
// slot and its cost is noted.
int fill_callback(CpuState*, void*, uint32_t) {
    gp0({0x02000000u | rgb(160, 0, 0), xy(0, 0), xy(64, 64)});
    return 1;
}

TEST_F(GlPlainPass, AdmittedPlanRunsThroughTheRunner) {
    uint32_t phases[16] = {};
    EXPECT_EQ(pass_plan_admit(1, 0, phases, 16), 0u) << "no guest frame flip yet";
    pass_present_flip(now_ticks(), 30, 120);
    pass_present_note(10e6, 1e6);  // 10 ms slept, 1 ms presenting
    const uint32_t n = pass_plan_admit(1, 0, phases, 16);
    ASSERT_EQ(n, 1u) << "one pass measures the cost";
    EXPECT_GT(phases[0], 0u);
    EXPECT_LT(phases[0], 65536u);
    PassPlanDiag plan{};
    pass_plan_diag(&plan);
    EXPECT_EQ(plan.planned, 1u);
    EXPECT_GE(plan.wanted, 3u);
    EXPECT_GT(plan.budget_ms, 0.0);
    CpuState cpu{};
    const RenderPassArgs args{16, phases[0], 0, 0, 64, 64};
    EXPECT_EQ(render_pass_plain(&cpu, &args, fill_callback, nullptr), 1);
    const int slot = slot_of_plan();
    ASSERT_GE(slot, 0);
    EXPECT_EQ(pass_frame_slot(slot)->count, 2u);
    EXPECT_EQ(pass_frame_slot(slot)->alphas[1], phases[0]);
    EXPECT_EQ(image_red(slot, 1), 160);
    EXPECT_EQ(gpu_backend_vram_read(32, 32), c15(5, 0, 0));
    RenderPassStats s{};
    pass_stats_copy(&s);
    EXPECT_EQ(s.passes, 1u);
    EXPECT_EQ(s.plans, 2u) << "both admissions asked";
    EXPECT_EQ(s.planned, 1u);
    // A further plain pass of the same plan.
    EXPECT_EQ(render_pass_plain(&cpu, &args, fill_callback, nullptr), 1);
    EXPECT_EQ(pass_frame_slot(slot)->count, 3u) << "further plain passes add to the open slot until it is shown";
}

}  // namespace
