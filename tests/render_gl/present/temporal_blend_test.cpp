// Temporal blending in a real window under Xvfb: a guest that draws slower
// than the display refreshes gets blended in-between images; whatever keeps
// blending from taking a frame leaves the ordinary present in place.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "common/test_util.h"
#include "framegen/vr/xr_bridge.h"
#include "gpu/backend/backend.h"
#include "gpu/gpu_test_util.h"
#include "gpu/ports/gpu.h"
#include "gte/widescreen/widescreen.h"
#include "host/controls/host_events.h"
#include "host/display/front_end_window.h"
#include "host/frame/frame_present.h"
#include "render_gl/gl/context/gl_context.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/dynres/dynres.h"
#include "render_gl/neighbours.h"
#include "render_gl/passes/gl_passes.h"
#include "render_gl/post/post_chain.h"
#include "render_gl/present/present.h"
#include "render_gl/present/temporal_blend.h"
#include "render_gl/present/timing/present_cadence.h"
#include "render_gl/thread/gl_threaded.h"
#include "render_gl/thread/render_thread.h"
#include "tests/render_gl/display_env.h"
#include "tests/render_gl/manual_clock.h"
#include "tests/render_gl/png_decode.h"

using namespace gputest;

namespace {

// The whole 320x240 display in one colour (0xBBGGRR).
void fill_display(uint32_t bgr) {
    gp0({0x02000000u | bgr, xy(0, 0), xy(320, 240)});
    show_standard_display();
}

int last_present_kind() {
    GlPresentRecord r{};
    if (pres_get(pres_total() - 1, reinterpret_cast<uint8_t*>(&r)) != 1) return -1;
    return r.kind;
}

// The red and blue of the window's centre in a screenshot taken by the
// next present(s) `present` makes; (-1, -1) when none was written.
template <class Present>
std::pair<int, int> centre_of_shot(Present present) {
    kxtest::TempDir dir;
    const std::string shot = (dir / "shot.png").string();
    present_request_screenshot(shot);
    present();
    if (!present_screenshot_result()) return {-1, -1};
    const pngtest::Decoded d = pngtest::decode(kxtest::read_file(shot));
    if (d.width != 640 || d.height != 480) return {-1, -1};
    const uint8_t* centre = &d.rgb[(size_t(240) * 640 + 320) * 3];
    return {centre[0], centre[2]};
}

// Halfway between red and blue.
void expect_between(std::pair<int, int> red_blue) {
    EXPECT_GT(red_blue.first, 40) << "red of the previous frame";
    EXPECT_LT(red_blue.first, 215);
    EXPECT_GT(red_blue.second, 40) << "blue of the current frame";
    EXPECT_LT(red_blue.second, 215);
}

int history() {
    int held = -1;
    interpolation_diag(nullptr, nullptr, &held, nullptr, nullptr, nullptr);
    return held;
}

// Blending at the guest's own 60 Hz, two different frames presented; the
// frames held afterwards.
int two_frames_at_sixty() {
    set_interpolation(1, 1, 60, 0, 60);
    fill_display(0x00FF00);
    frame_present();
    fill_display(0x0000FF);
    frame_present();
    return history();
}

// Blended presents so far in this process (the count never resets).
uint64_t blended_swaps() {
    uint64_t swaps = 0;
    interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &swaps);
    return swaps;
}

class TemporalBlend : public ::testing::Test {
protected:
    // The present path's clock: the cadence sleeps on it and the blend
    // weights come from it, so a late present on a loaded machine does not
    // move the in-between images.
    gltest::ManualClock clock;

    void SetUp() override {
        ASSERT_TRUE(gltest::open_game_window_gl("kestrelix temporal blend test"));
        gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
    }
    void TearDown() override {
        set_interpolation_source(0);
        set_interpolation(0, 1, 60, 0, 60);
        close_game_window();
        gpu_backend_select(0);
    }
};

// The first in-between image after a red frame and a blue one, in each blend
// mode: (red, blue) at the window's centre.
std::pair<int, int> halfway_image(int mode) {
    invalidate_present();  // a fresh history
    set_interpolation(1, mode, 20, 0, 10);
    fill_display(0x0000FF);
    frame_present();
    fill_display(0xFF0000);
    return centre_of_shot(frame_present);
}

// A blend places the picture where the direct present does: display
// ranges that put a 280x180 picture at column 16, line 20 of the screen
// give the same window either way.
TEST_F(TemporalBlend, BlendsPlaceThePictureByTheDisplayRanges) {
    gp0({0x02000000u | 0x404040u, xy(0, 0), xy(320, 240)});
    gp0({0x02000000u | 0x00FFFFu, xy(0, 0), xy(32, 32)});
    gp0({0x02000000u | 0xFF0000u, xy(200, 120), xy(48, 16)});
    show_standard_display();
    gp1(0x06000000 | 0x2E0u | (0x2E0u + 2240u) << 12);
    gp1(0x07000000 | 36u | 216u << 10);
    kxtest::TempDir dir;
    auto shot = [&](const char* name) {
        const std::string path = (dir / name).string();
        present_request_screenshot(path);
        frame_present();
        EXPECT_TRUE(present_screenshot_result());
        return pngtest::decode(kxtest::read_file(path));
    };
    const pngtest::Decoded direct = shot("direct.png");
    EXPECT_EQ(last_present_kind(), 0);
    set_interpolation(1, 0, 60, 0, 60);
    const pngtest::Decoded blended = shot("blended.png");
    EXPECT_EQ(last_present_kind(), 4);
    ASSERT_EQ(direct.rgb.size(), size_t(640) * 480 * 3);
    ASSERT_EQ(blended.rgb.size(), direct.rgb.size());
    size_t differing = 0;
    for (size_t i = 0; i < direct.rgb.size(); ++i) differing += std::abs(direct.rgb[i] - blended.rgb[i]) > 8;
    EXPECT_EQ(differing, 0u);
}

// The red of the top-left texel of an image of a frame-image slot.
int slot_image_corner_red(int slot, uint32_t image) {
    GLuint fbo = 0;
    const GLuint tex = pass_frame_slot_texture(slot, image);
    if (tex == 0 || !gl_fbo_check(&fbo, tex, 0)) return -1;
    uint8_t px[4] = {};
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, fbo);
    gl.ReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, 0);
    gl.DeleteFramebuffers(1, &fbo);
    return px[0];
}

// Display ranges that start before the screen's first column and line
// show the display from its column 8 and line 10 on, 312 x 230 of it: the
// present captures that part (the present crop), and a plain pass over the
// whole display takes its images of the same part, so that they match what
// the present blends; a pass that does not hold the part is refused.
TEST_F(TemporalBlend, PlainPassesOverTheDisplayTakeThePresentCrop) {
    set_interpolation(1, 1, 60, 0, 30);
    set_interpolation_source(1);
    auto draw_frame = [](uint32_t corner_bgr) {
        gp0({0x02000000u | 0x404040u, xy(0, 0), xy(320, 240)});
        gp0({0x02000000u | corner_bgr, xy(8, 10), xy(16, 16)});
        show_standard_display();
        gp1(0x06000000 | 0x220u | (0x220u + 2560u) << 12);
        gp1(0x07000000 | 6u | 246u << 10);
    };
    draw_frame(0x0000C8);
    frame_present();
    ASSERT_EQ(gl_interp_pass_status(), 0) << "the present took the frame";

    struct Case {
        int x, y, w, h;
        const char* reason;  // nullptr: opens
    };
    const Case cases[] = {
        {0, 0, 319, 240, "present_crop"},  // the part's right edge is outside
        {0, 0, 320, 239, "present_crop"},
        {8, 10, 312, 230, "present_crop"},  // the crop moves with the pass
        {0, 0, 320, 240, nullptr},
    };
    for (const Case& c : cases) {
        const int opened = pass_begin(c.x, c.y, c.w, c.h, 1, 1, 0);
        RenderPassGlDiag d{};
        pass_begin_diag(&d);
        if (c.reason != nullptr) {
            EXPECT_EQ(opened, 0) << c.x << "," << c.y << " " << c.w << "x" << c.h;
            EXPECT_STREQ(d.reason, c.reason) << c.w << "x" << c.h;
            continue;
        }
        ASSERT_EQ(opened, 1) << (d.reason != nullptr ? d.reason : "");
        const int S = d.hr_scale;
        EXPECT_EQ(d.requested_w, 312 * S);
        EXPECT_EQ(d.requested_h, 230 * S);
        ASSERT_GE(d.generation, 0);
        const FrameImageSlot* f = pass_frame_slot(d.generation);
        const int capture[4] = {8, 10, 312, 230}, rect[4] = {0, 0, 320, 240};
        EXPECT_TRUE(std::equal(capture, capture + 4, f->capture_rect));
        EXPECT_TRUE(std::equal(rect, rect + 4, f->rect));
        EXPECT_EQ(f->width, 312 * S);
        EXPECT_EQ(f->height, 230 * S);
        EXPECT_EQ(slot_image_corner_red(d.generation, 0), 200) << "image 0 starts at the crop's corner";
        gp0({0x02000000u | 0x0000A0u, xy(0, 0), xy(320, 240)});
        ASSERT_EQ(pass_end(32768, 1), 1);
        EXPECT_EQ(slot_image_corner_red(d.generation, 1), 160);
    }
    // The next guest frame shows the images drawn for the display it
    // starts at.
    uint64_t published = 0, dropped = 0;
    inbetween_diag(&published, &dropped);
    draw_frame(0x0000F0);
    frame_present();
    uint64_t published_after = 0;
    inbetween_diag(&published_after, &dropped);
    EXPECT_EQ(published_after, published + 1);
    // A picture that is the whole display sets no crop: a pass over the
    // display takes all of it.
    gp0({0x02000000u | 0x0000F0u, xy(0, 0), xy(320, 240)});
    show_standard_display();
    frame_present();
    ASSERT_EQ(pass_begin(0, 0, 320, 240, 1, 1, 0), 1);
    RenderPassGlDiag d{};
    pass_begin_diag(&d);
    const int whole[4] = {0, 0, 320, 240};
    EXPECT_TRUE(std::equal(whole, whole + 4, pass_frame_slot(d.generation)->capture_rect));
    ASSERT_EQ(pass_end(32768, 0), 1);
}

// A present's draw time runs from the start of its drawing to its swap
// (the load feed counts it as presentation, not emulation); the waits of
// the blending cadence before its presents are sleep, not drawing.
TEST_F(TemporalBlend, PresentDrawTimeRunsFromTheDrawToTheSwap) {
    constexpr uint64_t kMs = 1000000;  // present-clock ticks (nanoseconds here)
    ASSERT_EQ(pace_frequency(), 1000 * kMs);
    uint64_t before[6], after[6];
    present_cost_counters(before);
    gl_present_draw_begin();
    clock.advance_ms(5);  // the picture took 5 ms to draw
    gl_present_tail(0, 0, 0, 320, 240, 0, 0, 640, 480);
    present_cost_counters(after);
    EXPECT_EQ(after[4] - before[4], 1u);
    EXPECT_GE(after[2] - before[2], 5 * kMs);
    EXPECT_LT(after[2] - before[2], 6 * kMs);
    EXPECT_LT(after[3] - before[3], kMs) << "the draw is not the swap";

    set_interpolation(1, 1, 60, 0, 20);
    present_cost_counters(before);
    fill_display(0x0000FF);
    frame_present();
    fill_display(0xFF0000);
    frame_present();
    present_cost_counters(after);
    const uint64_t presents = after[4] - before[4];
    ASSERT_GE(presents, 3u) << "three blends a guest frame";
    EXPECT_GE(after[0] - before[0], 30 * kMs) << "the cadence waited for the present times";
    EXPECT_LT(after[2] - before[2], presents * kMs) << "waiting is not drawing";
}

// Native-wide frames are taken from the wide surface, at its whole width.
TEST_F(TemporalBlend, WideFramesAreBlendedToo) {
    fill_display(0x00FF00);
    ws_configure(16, 9, 0, 0, kWsNativeWide);
    ws_set_force_game_mode(1);
    ws_configure_backend();
    const bool active = ws_native_wide_present_active();
    if (active) {
        set_interpolation(1, 1, 60, 0, 60);
        frame_present();
        EXPECT_EQ(history(), 1);
        GlPresentRecord r{};
        ASSERT_EQ(pres_get(pres_total() - 1, reinterpret_cast<uint8_t*>(&r)), 1);
        EXPECT_EQ(r.kind, 4);
        EXPECT_GT(r.src[2], 320) << "the wide width";
    }
    ws_reset();
    ASSERT_TRUE(active) << "native-wide present not active";
}

// The change-adaptive blend snaps a strongly changed pixel to the nearer
// frame instead of ghosting it; hold shows the current frame.
TEST_F(TemporalBlend, AdaptiveAndHoldModesShowWholeFrames) {
    for (int mode : {2, 0}) {
        const auto [red, blue] = halfway_image(mode);
        EXPECT_LT(red, 16) << "mode " << mode;
        EXPECT_GT(blue, 240) << "mode " << mode;
    }
}

// A 2 frames/s guest on a 4 Hz display: the first present after a new
// frame is halfway between the two, so a red frame followed by a blue one
// shows purple, as a blended present (kind 4). (A present is blended by the
// time it is made: slow rates leave it room to come late on a loaded
// machine and still lie well between the frames.)
TEST_F(TemporalBlend, InBetweenImageLiesBetweenTheTwoFrames) {
    set_interpolation(1, 1, 4, 0, 2);
    ASSERT_TRUE(gl_interp_eligible());
    const uint64_t swaps_before = blended_swaps();
    uint64_t cost_before[6] = {}, cost_after[6] = {};
    present_cost_counters(cost_before);
    fill_display(0x0000FF);
    frame_present();
    present_cost_counters(cost_after);
    // Waiting for present times is pacing: the load governor leaves it out.
    EXPECT_GT(cost_after[0] - cost_before[0], pace_frequency() / 20);
    EXPECT_EQ(history(), 1);
    EXPECT_EQ(last_present_kind(), 4);
    fill_display(0xFF0000);
    expect_between(centre_of_shot(frame_present));
    EXPECT_EQ(history(), 2);
    // The cadence ends on the current frame; the held frame shows it again.
    EXPECT_EQ(last_present_kind(), 4);
    EXPECT_EQ(blended_swaps() - swaps_before, 4u) << "two presents per guest frame";
    // The held frame is the current guest frame, shown again at its aspect.
    const auto [red, blue] = centre_of_shot([] { EXPECT_EQ(present_hold_last(), 1); });
    EXPECT_LT(red, 16);
    EXPECT_GT(blue, 240);
}

// Temporal blending keeps the context on the emulation thread: switching it
// on while the render thread runs takes the context back, the hand-overs
// keep it there, and the emulation thread presents the in-between image.
// Switched off, the next hand-over gives the context back.
TEST_F(TemporalBlend, BlendingTakesTheContextFromTheRenderThread) {
    ASSERT_EQ(gl_threading_setup(2), 1);
    ineligible();
    ASSERT_EQ(gl_context_borrowed(), 0);
    set_interpolation(1, 1, 4, 0, 2);
    ineligible();
    EXPECT_EQ(gl_context_borrowed(), 1);
    fill_display(0x0000FF);
    frame_present();
    ineligible();
    fill_display(0xFF0000);
    expect_between(centre_of_shot([] {
        frame_present();
        ineligible();
    }));
    EXPECT_EQ(history(), 2);
    EXPECT_EQ(gl_context_borrowed(), 1);
    set_interpolation(0, 1, 4, 0, 2);
    ineligible();
    EXPECT_EQ(gl_context_borrowed(), 0);
    gl_threading_teardown();
}

// The flip-aware source blends between guest frame flips: switching to it
// starts the history afresh, and a frame the guest did not redraw is a held
// repeat, not a capture.
TEST_F(TemporalBlend, FlipAwareSourceResetsAndHoldsRepeats) {
    ASSERT_EQ(two_frames_at_sixty(), 2);
    set_interpolation_source(1);
    EXPECT_EQ(history(), 0);
    frame_present();
    const uint64_t swaps_before = blended_swaps();
    frame_present();  // nothing drawn: the same guest frame
    EXPECT_EQ(blended_swaps(), swaps_before + 1) << "a held repeat still presents its blend";
    fill_display(0xFF0000);
    frame_present();
    int flip = 0;
    uint32_t period = 0;
    uint64_t captures = 0, repeats = 0;
    interpolation_source_diag(&flip, &period, &captures, &repeats);
    EXPECT_EQ(flip, 1);
    EXPECT_EQ(repeats, 1u);
    EXPECT_EQ(period, 2u) << "the guest frame lasted two presents";
    EXPECT_EQ(history(), 2);
    set_interpolation_source(0);
    EXPECT_EQ(history(), 0);
}

// The post-processing effects run over every blended present.
TEST_F(TemporalBlend, PostEffectsRunOverTheBlends) {
    set_post_aa(1);
    const uint64_t swaps_before = blended_swaps();
    PostChainCounters before{}, after{};
    post_chain_counters(&before);
    ASSERT_EQ(two_frames_at_sixty(), 2);
    post_chain_counters(&after);
    set_post_aa(0);
    EXPECT_EQ(blended_swaps() - swaps_before, 2u);
    EXPECT_EQ(after.aa_runs - before.aa_runs, 2u);
}

// A guest frame that comes after its interval has passed is still shown,
// at once and whole.
TEST_F(TemporalBlend, LateFrameIsShownAtOnce) {
    set_interpolation(1, 1, 60, 0, 60);
    const uint64_t swaps_before = blended_swaps();
    fill_display(0x0000FF);
    frame_present();
    clock.advance_ms(50);  // three frame intervals late
    fill_display(0xFF0000);
    const auto [red, blue] = centre_of_shot(frame_present);
    EXPECT_LT(red, 16);
    EXPECT_GT(blue, 240);
    EXPECT_EQ(blended_swaps() - swaps_before, 2u);
}

// Blending never fails a present: with a VR surface live, with suppression
// or without a picture to take, the frame is presented directly (kind 0).
TEST_F(TemporalBlend, FramesItCannotTakeArePresentedDirectly) {
    ASSERT_EQ(two_frames_at_sixty(), 2);

    XrBridgeState& xr = xr_bridge_state();
    const XrBridgeState saved = xr;
    xr.compiled = xr.enabled = xr.initialized = xr.running = 1;
    EXPECT_FALSE(gl_interp_eligible());
    EXPECT_EQ(history(), 0) << "the VR surface coming up drops the history";
    invalidate_present();
    frame_present();
    EXPECT_EQ(last_present_kind(), 0);
    xr = saved;
    EXPECT_TRUE(gl_interp_eligible());

    // The host suppresses blending while it holds the picture; the next
    // guest frame lifts it (no movie, no 4:3 frame of a widescreen game).
    present_hold();
    int suppressed = 0;
    interpolation_diag(nullptr, &suppressed, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(suppressed, 1);
    EXPECT_FALSE(gl_interp_eligible());
    invalidate_present();
    present_oversize(0, 0, 320, 240, false, 0);
    EXPECT_EQ(last_present_kind(), 0);
    EXPECT_EQ(temporal_capture(glc.vram_hr_fbo, 0, 0, 320, 240, false, 0, 0, 0, 0, true), 0);
    frame_present();
    interpolation_diag(nullptr, &suppressed, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(suppressed, 0);
    EXPECT_EQ(last_present_kind(), 4);
    // A local pair shown side by side takes the picture's place.
    local_pair_set_presentation(1);
    frame_present();
    local_pair_set_presentation(0);
    EXPECT_EQ(last_present_kind(), 0);
    // Fast-forwarded frames are presented directly.
    host_controls.fast_forward_active = 1;
    frame_present();
    host_controls.fast_forward_active = 0;
    EXPECT_EQ(last_present_kind(), 0);
    frame_present();
    EXPECT_EQ(last_present_kind(), 4);

    EXPECT_EQ(temporal_capture(glc.vram_hr_fbo, 0, 0, 0, 240, false, 0, 0, 0, 0, true), 0) << "empty rectangle";
    EXPECT_EQ(temporal_capture(glc.vram_hr_fbo, 0, 0, 320, -1, false, 0, 0, 0, 0, true), 0);
    EXPECT_EQ(temporal_capture(0, 0, 0, 320, 240, false, 0, 0, 0, 0, true), 0) << "no framebuffer";
    EXPECT_EQ(temporal_capture(glc.vram_hr_fbo, 0, 0, 320, 240, false, 0, 0, 0, 0, true), 2);
}

// The rates that switch blending on or leave it off.
TEST_F(TemporalBlend, RatesDecideWhetherBlendingRuns) {
    struct Case {
        double host, override_rate, guest;
        int enabled;
        double target;
    };
    const Case cases[] = {
        {60, 0, 60, 1, 60},       // the rate may equal the guest's
        {144, 0, 0.5, 0, 0},      // guest below one frame a second
        {60, 2000, 60, 0, 0},     // present rate above 1000
        {60, 120, 59.94, 1, 120}, // the override wins over the display
        {240, 0, 60, 1, 240},
    };
    for (const Case& c : cases) {
        set_interpolation(1, 2, c.host, c.override_rate, c.guest);
        int enabled = -1;
        double target = -1;
        interpolation_diag(&enabled, nullptr, nullptr, nullptr, &target, nullptr);
        EXPECT_EQ(enabled, c.enabled) << c.host << " " << c.override_rate << " " << c.guest;
        EXPECT_DOUBLE_EQ(target, c.target);
        EXPECT_EQ(gl_interp_eligible(), c.enabled == 1);
    }
    EXPECT_EQ(interpolation_blend_mode(), 2);
    set_interpolation_blend(0);
    EXPECT_EQ(interpolation_blend_mode(), 0);
}

// A change of the guest's video standard or of the panel's refresh re-arms
// blending from the frame interpolation settings in force.
TEST_F(TemporalBlend, GuestStandardAndPanelChangesReArmBlending) {
    PresentPathState& p = present_path;
    p.frame_interpolation = true;
    p.frame_interpolation_fps = 200;
    pacing_guest_standard(0x7000, true);
    int enabled = 0;
    double target = 0;
    interpolation_diag(&enabled, nullptr, nullptr, nullptr, &target, nullptr);
    EXPECT_EQ(enabled, 1);
    EXPECT_DOUBLE_EQ(target, 200);
    p.frame_interpolation_fps = 2000;  // beyond what blending takes
    pacing_guest_standard(0x7001, false);
    interpolation_diag(&enabled, nullptr, nullptr, nullptr, &target, nullptr);
    EXPECT_EQ(enabled, 0);
    p.frame_interpolation_fps = 0;
    const double panel = p.host_refresh_hz;
    pacing_take_host_refresh(7, 144, 144, 1);
    double host = 0;
    interpolation_diag(&enabled, nullptr, nullptr, &host, &target, nullptr);
    EXPECT_EQ(enabled, 1);
    EXPECT_DOUBLE_EQ(host, 144);
    EXPECT_DOUBLE_EQ(target, 144) << "in-between images at the panel's rate";
    p.frame_interpolation = false;
    pacing_take_host_refresh(0, panel, panel, 1);
}

// The flip tracker: a guest frame's length in calls sets the phase range of
// each call within it.
TEST(CaptureState, PhaseRangeFollowsTheFrameLength) {
    CaptureState s{};
    capture_state_init(&s);
    double offset = -1, factor = -1;
    capture_state_update(&s, true, &offset, &factor);
    EXPECT_EQ(offset, 0.0);
    EXPECT_EQ(factor, 1.0);
    capture_state_update(&s, false, &offset, &factor);  // a second call: beyond the estimate
    EXPECT_EQ(offset, 1.0);
    EXPECT_EQ(factor, 1.0);
    capture_state_update(&s, true, &offset, &factor);   // the frame lasted two calls
    EXPECT_EQ(s.estimate, 2u);
    EXPECT_EQ(offset, 0.0);
    EXPECT_EQ(factor, 0.5);
    capture_state_update(&s, false, &offset, &factor);
    EXPECT_EQ(offset, 0.5);
    EXPECT_EQ(factor, 1.0);
    for (int i = 0; i < 8; ++i) capture_state_update(&s, false, nullptr, nullptr);
    capture_state_update(&s, true, nullptr, nullptr);
    EXPECT_EQ(s.estimate, 4u) << "clamped to four calls";
}

}  // namespace
