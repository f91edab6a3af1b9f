// Threaded mode against the direct mode: every golden scene drawn through the
// enqueuing table and replayed on the render thread must leave the same VRAM
// words and the same high-resolution picture as the direct table, at 1x and
// 4x; borrowing the context for readbacks while the thread runs, and the
// hand-over that gives it back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/render_gl/display_env.h"
#include "gpu/backend/backend.h"
#include "gpu/golden_scenes.h"
#include "gpu/gpu_test_util.h"
#include "gpu/ports/gpu.h"
#include "render_gl/gl/context/gl_settings.h"
#include "framegen/vr/xr_bridge.h"
#include "render_gl/dynres/dynres.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/gl/draw/gl_pgxp.h"
#include "gte/widescreen/widescreen.h"
#include "render_gl/present/images/present_image_ring.h"
#include "render_gl/present/temporal_blend.h"
#include "render_gl/thread/gl_threaded.h"
#include "render_gl/thread/render_thread.h"

using namespace gputest;

namespace {

struct Picture {
    std::vector<uint16_t> vram;
    std::vector<uint32_t> hires;
};

// The scene, then what a reader sees: the VRAM words and the display area's
// picture at the internal scale.
Picture draw_scene(const GoldenCase& c, bool threaded, uint64_t* records) {
    gpu_backend_select(1);
    gpu_reset(1);
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
    if (threaded) {
        EXPECT_EQ(gl_threading_setup(2), 1);
        ineligible();  // the reset's borrow ("init") goes back
        EXPECT_EQ(gl_context_borrowed(), 0);
    }
    RenderThreadStats before{};
    render_thread_stats(&before);
    c.draw();
    RenderThreadStats after{};
    render_thread_stats(&after);
    *records = after.records_committed - before.records_committed;
    Picture p;
    p.vram.resize(1024 * 512);
    gpu_backend_vram_transfer_out(0, 0, 1024, 512, p.vram.data());
    const int scale = gpu_backend_get_scale();
    p.hires.resize(static_cast<size_t>(320 * scale) * 256 * scale);
    int w = 0, h = 0;
    read_display_hires(0, 0, 320, 256, p.hires.data(), static_cast<int>(p.hires.size()), &w, &h);
    if (threaded) gl_threading_teardown();
    return p;
}

int differing(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

class ThreadedMatchesDirect : public ::testing::TestWithParam<GoldenCase> {
protected:
    void TearDown() override { gltest::close_gl_window(); }
};

TEST_P(ThreadedMatchesDirect, AtOneAndFourTimes) {
    for (int scale : {1, 4}) {
        ASSERT_TRUE(gltest::open_gl_window(scale)) << "no OpenGL 3.3 context under Xvfb";
        uint64_t direct_records = 0, queued = 0;
        const Picture direct = draw_scene(GetParam(), false, &direct_records);
        const Picture threaded = draw_scene(GetParam(), true, &queued);
        EXPECT_EQ(direct_records, 0u);
        EXPECT_GT(queued, 0u) << "scale " << scale << ": nothing went through the ring";
        EXPECT_EQ(differing(direct.vram, threaded.vram), 0) << "scale " << scale;
        EXPECT_TRUE(direct.hires == threaded.hires) << "scale " << scale;
        EXPECT_EQ(gl_threading_active(), 0);
        TearDown();
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, ThreadedMatchesDirect,
                         ::testing::ValuesIn(kGoldenCases, kGoldenCases + kGoldenCaseCount),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

// Readbacks while the render thread runs borrow the context, see every
// queued draw and upload, and the next hand-over gives the context back.
TEST(GlThreaded, ReadbackBorrowsSeesQueuedWorkAndTheHandOverReturns) {
    ASSERT_TRUE(gltest::open_gl_window(2));
    gpu_backend_select(1);
    gpu_reset(1);
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
    ASSERT_EQ(gl_threading_setup(1), 1);
    EXPECT_EQ(gl_threading_setup(1), 1);  // already on
    ineligible();
    ASSERT_EQ(gl_context_borrowed(), 0);
    EXPECT_EQ(gpu_backend_active(), &gl_enqueue_ops);
    // A fill (GPU side) and an upload (CPU side), both queued.
    gp0({0x02000000u | 0x0000FFu, 0x00100010u, 0x00100010u});
    gp0({0xA0000000u, 0x00000040u, 0x00010002u, 0x7C1F03E0u});
    int l = 0, t = 0, r = 0, b = 0;
    gp0({0xE3000000u | (5u << 10) | 4u, 0xE4000000u | (100u << 10) | 200u});
    gpu_backend_get_draw_area(&l, &t, &r, &b);  // from the mirror, no borrow
    EXPECT_EQ(gl_context_borrowed(), 0);
    EXPECT_EQ(l, 4);
    EXPECT_EQ(t, 5);
    // The queued peek reads the GPU's words on the render thread: the queued
    // fill is in the buffer when it returns, and nothing was borrowed.
    uint16_t peek[4] = {};
    EXPECT_EQ(fbo_peek_queued(15, 20, 2, 2, peek), 1);
    EXPECT_EQ(gl_context_borrowed(), 0);
    EXPECT_EQ(peek[0], 0);
    EXPECT_EQ(peek[1], 0x001F);
    EXPECT_EQ(peek[3], 0x001F);
    EXPECT_EQ(fbo_peek_queued(1020, 0, 8, 1, peek), 0);
    EXPECT_EQ(r, 200);
    EXPECT_EQ(b, 100);
    EXPECT_EQ(gpu_backend_vram_read(20, 20), 0x001F);  // red, 15-bit
    EXPECT_EQ(gpu_backend_vram_read(64, 0), 0x03E0);
    EXPECT_EQ(gpu_backend_vram_read(65, 0), 0x7C1F);
    EXPECT_EQ(gl_context_borrowed(), 1);
    RenderBorrowLogEntry log[2];
    ASSERT_GE(render_context_borrow_log(log, 2), 1);
    EXPECT_STREQ(log[0].label, "vram_read");
    char status[2048];
    ASSERT_GT(render_status_json(status, sizeof status), 0);
    const std::string text(status);
    EXPECT_EQ(text.rfind("\"active\":1,\"held\":1,\"max_frames\":1,", 0), 0u) << text;
    EXPECT_NE(text.find("\"reason\":\"vram_read\"}"), std::string::npos) << text;
    // Borrowed: work runs directly until the hand-over returns the context.
    RenderThreadStats before{};
    render_thread_stats(&before);
    gp0({0x02000000u | 0x00FF00u, 0x00200020u, 0x00100010u});
    RenderThreadStats after{};
    render_thread_stats(&after);
    EXPECT_EQ(after.records_committed, before.records_committed);
    EXPECT_EQ(gpu_backend_vram_read(40, 40), 0x03E0);
    ineligible();
    EXPECT_EQ(gl_context_borrowed(), 0);
    gp0({0x02000000u | 0xFF0000u, 0x00300030u, 0x00100010u});
    EXPECT_EQ(gpu_backend_vram_read(50, 50), 0x7C00);
    gl_threading_teardown();
    EXPECT_EQ(gpu_backend_active()->init != gl_enqueue_ops.init, true);
    gltest::close_gl_window();
}

// A window whose pipeline saw a 24-bit display (a movie) closes; the next
// window's render thread starts once the display is 15-bit again, with no
// drawing in between to notice the change.
TEST(GlThreaded, StartsInTheNextWindowAfterA24BitDisplay) {
    ASSERT_TRUE(gltest::open_gl_window(1));
    gpu_backend_select(1);
    gpu_reset(1);
    gp1(0x08000011u);  // 320 wide, 24-bit
    gp0({0x02000000u, 0x00000000u, 0x00100010u});
    EXPECT_EQ(gl_threading_setup(2), 0);  // not while the display is 24-bit
    gltest::close_gl_window();
    ASSERT_TRUE(gltest::open_gl_window(1));
    gpu_backend_select(1);
    gpu_reset(1);
    EXPECT_EQ(gpu_display_is_24bit(), 0);
    EXPECT_EQ(gl_threading_setup(2), 1);
    gl_threading_teardown();
    gltest::close_gl_window();
}

}  // namespace

// A projected oversize triangle from the emulation thread goes through the
// ring (record 28) and is drawn by the render thread where it stands among
// the other draws; the rescue note (record 29) is counted there.
TEST(GlThreaded, ProjectedOversizeTravelsThroughTheRing) {
    ASSERT_TRUE(gltest::open_gl_window(1));
    gpu_backend_select(1);
    gpu_reset(1);
    gp0({0xE3000000, 0xE4000000 | (239u << 10) | 319u, 0xE5000000});
    std::vector<uint16_t> texels(8, uint16_t(5 | 1 << 10));
    gp0(upload_words(512, 0, 8, 1, texels));
    gpu_backend_set_color(128, 128, 128, 1);
    gpu_backend_wide_configure(400, 40);
    ASSERT_EQ(gpu_backend_wide_select(0), 1);
    // Read before the render thread starts: the count borrows the context.
    const uint64_t recoveries_before = wide_triangle_recovery_count();
    ASSERT_EQ(gl_threading_setup(1), 1);
    ineligible();
    ASSERT_EQ(gl_context_borrowed(), 0);
    EXPECT_TRUE(projected_oversize_available());
    RenderThreadStats before{};
    render_thread_stats(&before);
    const double v[24] = {-3000, -100, 1, 5, 0, 1, 1, 1, 8000, -200, 2, 5, 0, 1, 1, 1, 500, 900, 1, 5, 0, 1, 1, 1};
    projected_oversize(v, 0x100 | 8, 0, 0, 1, -1, 1);
    gl_note_oversize_primitive(1);
    RenderThreadStats after{};
    render_thread_stats(&after);
    // With a wide width the first queued operation sends the widescreen
    // engine's words (record 33) ahead of itself.
    EXPECT_EQ(after.records_committed - before.records_committed, 3u);
    EXPECT_EQ(gpu_backend_vram_read(100, 100), uint16_t(5 | 1 << 10));
    EXPECT_EQ(wide_triangle_recovery_count() - recoveries_before, 1u);
    gl_threading_teardown();
    gpu_backend_wide_configure(0, 0);
    gltest::close_gl_window();
}

// Suppressing temporal blending from the emulation thread goes through the
// ring (record 30), so it takes effect in order with the frames around it.
TEST(GlThreaded, BlendingSuppressionTravelsThroughTheRing) {
    ASSERT_TRUE(gltest::open_gl_window(1));
    gpu_backend_select(1);
    gpu_reset(1);
    ASSERT_EQ(gl_threading_setup(1), 1);
    auto records_of = [](int on) {
        RenderThreadStats before{}, after{};
        render_thread_stats(&before);
        gl_interp_suppress(on);
        render_thread_stats(&after);
        return after.records_committed - before.records_committed;
    };
    int suppressed = -1;
    for (int on : {1, 0}) {
        ineligible();
        ASSERT_EQ(gl_context_borrowed(), 0);
        EXPECT_EQ(records_of(on), 1u) << on;
        interpolation_diag(nullptr, &suppressed, nullptr, nullptr, nullptr, nullptr);  // borrows once the ring ran
        EXPECT_EQ(suppressed, on);
    }
    // The flag holds blending back once blending is on (which keeps the
    // context on the emulation thread: the flag is then stored directly).
    set_interpolation(1, 1, 120, 0, 60);
    EXPECT_TRUE(gl_interp_eligible());
    EXPECT_EQ(records_of(1), 0u);
    EXPECT_FALSE(gl_interp_eligible());
    gl_interp_suppress(0);
    gl_threading_teardown();
    set_interpolation(0, 1, 120, 0, 60);
    gltest::close_gl_window();
}

// While temporal blending is on the render thread may not own the context:
// threading does not start, and a running render thread gives the context
// back at the next hand-over. What counts is whether blending is on, not
// whether the host asked for it: rates that keep it off leave threading
// eligible.
TEST(GlThreaded, TemporalBlendingKeepsTheContextOnTheEmulationThread) {
    ASSERT_TRUE(gltest::open_gl_window(1));
    gpu_backend_select(1);
    gpu_reset(1);
    set_interpolation(1, 1, 120, 0, 60);
    ASSERT_TRUE(gl_interp_enabled());
    EXPECT_EQ(gl_threading_eligible(), 0);
    EXPECT_EQ(gl_threading_setup(1), 0);
    EXPECT_EQ(gl_threading_active(), 0);
    set_interpolation(1, 1, 144, 0, 0.5);  // a guest rate below 1: blending stays off
    ASSERT_FALSE(gl_interp_enabled());
    EXPECT_EQ(gl_threading_eligible(), 1);
    ASSERT_EQ(gl_threading_setup(1), 1);
    ineligible();
    ASSERT_EQ(gl_context_borrowed(), 0);
    set_interpolation(1, 1, 120, 0, 60);
    ineligible();
    EXPECT_EQ(gl_context_borrowed(), 1);
    ineligible();
    EXPECT_EQ(gl_context_borrowed(), 1);
    set_interpolation(0, 1, 120, 0, 60);
    ineligible();
    EXPECT_EQ(gl_context_borrowed(), 0);
    gl_threading_teardown();
    gltest::close_gl_window();
}

// Queue-time decisions read the emulation side's copies: draws queued right
// after the first wide configure are tagged from its width before the
// render thread has reached the configure record, and the widescreen
// engine's words go to the render thread as record 33 once per change,
// ahead of the operation that noticed it.
TEST(GlThreaded, WideTagsAndEngineWordsComeFromTheEmulationSide) {
    ASSERT_TRUE(gltest::open_gl_window(1));
    gpu_backend_select(1);
    gpu_reset(1);
    ws_set_hud_tag_switch(0);
    ASSERT_EQ(gl_threading_setup(1), 1);
    ineligible();
    ASSERT_EQ(gl_context_borrowed(), 0);
    auto records_of = [](auto&& op) {
        RenderThreadStats before{}, after{};
        render_thread_stats(&before);
        op();
        render_thread_stats(&after);
        return after.records_committed - before.records_committed;
    };
    // No wide width yet: no words are sent.
    EXPECT_EQ(records_of([] { gpu_backend_set_color(1, 2, 3, 0); }), 1u);
    EXPECT_EQ(gl_wide_tag_flags(), 0);
    EXPECT_EQ(records_of([] { gpu_backend_wide_configure(400, 40); }), 1u);
    EXPECT_NE(gl_wide_tag_flags(), 0) << "tagged from the render side's width";
    const struct {
        int hud_switch;
        uint64_t records;
    } steps[] = {{0, 2}, {0, 1}, {1, 2}, {1, 1}, {0, 2}};
    for (const auto& s : steps) {
        ws_set_hud_tag_switch(s.hud_switch);
        EXPECT_EQ(records_of([] { gpu_backend_set_color(4, 5, 6, 0); }), s.records) << "switch " << s.hud_switch;
    }
    render_ring_drain();
    gl_threading_teardown();
    gpu_backend_wide_configure(0, 0);
    gltest::close_gl_window();
}

// The render thread decides a batch's wide class and the wide fast mode from
// the widescreen words record 33 brought it, not from the engine's live
// switches: the engine has moved on to later packets by the time the render
// thread reaches a draw. Here the engine's backdrop-stretch switch is turned
// over after the words went out and before the render thread replays a 2D
// rectangle inside the 4:3 span (the GPU core's record, posted as it is).
// Sent on: a stretched backdrop, queued for the wide surface. Sent off: in
// the fast mode the surface is skipped and the read-out takes the centre from
// the VRAM surface, unstretched.
TEST(GlThreaded, RenderThreadClassesBatchesByTheWordsItWasSent) {
    ASSERT_TRUE(gltest::open_gl_window(1));
    gpu_backend_select(1);
    gpu_reset(1);
    const int32_t stretch_was = ws_backdrop_stretch_on;
    WsStretchSettings& st = ws_stretch_settings();
    const int32_t mode_was = st.mode;
    st.mode = 0;
    ws_set_hud_tag_switch(0);
    ASSERT_EQ(gl_threading_setup(1), 1);
    const uint32_t kRed = 0x001F;
    auto post = [](int type, int32_t flags, std::vector<uint32_t> words) {
        uint8_t* p = render_ring_reserve(type, flags, words.size() * 4);
        ASSERT_NE(p, nullptr);
        std::memcpy(p, words.data(), words.size() * 4);
        render_ring_commit();
    };
    const struct {
        int32_t sent, live;
        bool stretched;
    } cases[] = {{1, 0, true}, {0, 1, false}};
    for (int i = 0; i < 2; ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.sent);
        ineligible();
        ASSERT_EQ(gl_context_borrowed(), 0);
        gpu_backend_set_draw_area(0, 0, 319, 239);
        gpu_backend_wide_configure(426, 53);
        ASSERT_EQ(gpu_backend_wide_select(0), 1);
        ws_backdrop_stretch_on = c.sent;
        gpu_backend_set_color(1, 2, 3, 0);  // the words go out with it
        render_ring_drain();
        ws_backdrop_stretch_on = c.live;
        const uint64_t queued = gl_wide_queue_records();
        const uint32_t y = 10 + 20 * uint32_t(i);
        post(13, 1, {0, y, 100, 10, kRed});      // flat rectangle, tag: untagged
        post(7, 0, {512, 256, 16, 16, 0});       // a fill elsewhere draws the batch
        render_ring_drain();
        EXPECT_EQ(gl_wide_queue_records() - queued, c.stretched ? 1u : 0u);
        // The read-out (on this thread, borrowed) under the words the
        // rectangle was drawn with.
        ws_backdrop_stretch_on = c.sent;
        std::vector<uint32_t> row(426);
        ASSERT_EQ(gpu_backend_render_wide_display(row.data(), 426 * 4, 0, int(y) + 5, 1), 426);
        auto red = [&](int x) { return (row[size_t(x)] & 0xFF0000) == 0xF80000u; };
        // Stretched about the centre by 426 / 320 and moved by 53: 0 .. 133;
        // unstretched: 53 .. 152.
        EXPECT_EQ(red(1), c.stretched);
        EXPECT_EQ(red(140), !c.stretched);
    }
    gl_threading_teardown();
    gpu_backend_wide_deselect();
    gpu_backend_wide_configure(0, 0);
    ws_backdrop_stretch_on = stretch_was;
    st.mode = mode_was;
    gltest::close_gl_window();
}

// Uploads queued for the render thread (the backend's upload, as the MDEC
// and texture paths call it) are written into the guest-side CPU copy of
// VRAM at once, wrapping at the VRAM edges as the hardware does: readers of
// that copy do not wait for the render thread.
TEST(GlThreaded, QueuedUploadsReachTheGuestSideCopy) {
    ASSERT_TRUE(gltest::open_gl_window(1));
    gpu_backend_select(1);
    gpu_reset(1);
    uint16_t* const guest = gsync.cpu_vram;
    ASSERT_NE(guest, nullptr);
    ASSERT_EQ(gl_threading_setup(1), 1);
    ineligible();
    ASSERT_EQ(gl_context_borrowed(), 0);
    ASSERT_NE(gsync.cpu_vram, guest) << "the render side has its own copy";
    const struct {
        int x, y;
        uint16_t a, b;
        int ax, ay, bx, by;
    } cases[] = {
        {64, 0, 0x03E0, 0x7C1F, 64, 0, 65, 0},
        {1023, 511, 0x1234, 0x4321, 1023, 511, 0, 511},  // wraps to column 0
    };
    for (const auto& c : cases) {
        RenderThreadStats before{}, after{};
        render_thread_stats(&before);
        const uint16_t pixels[2] = {c.a, c.b};
        gpu_backend_upload(c.x, c.y, 2, 1, pixels);
        render_thread_stats(&after);
        EXPECT_GT(after.records_committed, before.records_committed) << "queued, not borrowed";
        EXPECT_EQ(gl_context_borrowed(), 0);
        EXPECT_EQ(guest[size_t(c.ay) * 1024 + c.ax], c.a) << c.x << "," << c.y;
        EXPECT_EQ(guest[size_t(c.by) * 1024 + c.bx], c.b) << c.x << "," << c.y;
    }
    gl_threading_teardown();
    gltest::close_gl_window();
}

// The emulation side places a wide surface's key only when the surface fits
// the GPU's limit at the larger of the scale and the dynamic-resolution
// ceiling, as the render side decides when it makes the surface.
TEST(GlThreaded, WideKeyPlacementHonoursTheDynamicResolutionCeiling) {
    ASSERT_TRUE(gltest::open_gl_window(1));
    gpu_backend_select(1);
    gpu_reset(1);
    const struct {
        int ceiling, selected;
    } cases[] = {{0, 1}, {2, 0}};
    for (const auto& c : cases) {
        glc.gpu_max_dim = 800;
        if (c.ceiling > 0) {
            gl_dynres_set_ceiling(c.ceiling);
            set_dynamic_resolution(1);
        }
        ASSERT_EQ(gl_threading_setup(1), 1);
        ineligible();
        ASSERT_EQ(gl_context_borrowed(), 0);
        gpu_backend_wide_configure(760, 40);
        EXPECT_EQ(gpu_backend_wide_select(0), c.selected) << "ceiling " << c.ceiling;
        EXPECT_EQ(gl_threading_wide_key_known(0), c.selected != 0) << "ceiling " << c.ceiling;
        render_ring_drain();
        gl_threading_teardown();
        gpu_backend_wide_configure(0, 0);
        gl_dynres_reset();
        glc.gpu_max_dim = 0;
    }
    gltest::close_gl_window();
}

// The headset's compositor reads the frames on the thread that presents
// them: while a VR surface is configured threading does not start, and a
// running render thread gives the context back at the next hand-over.
TEST(GlThreaded, AVrSurfaceKeepsTheContextOnTheEmulationThread) {
    ASSERT_TRUE(gltest::open_gl_window(1));
    gpu_backend_select(1);
    gpu_reset(1);
    XrBridgeState& xr = xr_bridge_state();
    const XrBridgeState kept = xr;
    auto set_vr = [&xr](uint32_t on) { xr.compiled = xr.enabled = xr.initialized = xr.running = on; };
    set_vr(1);
    ASSERT_EQ(xr_surface_active(), 1);
    EXPECT_EQ(gl_threading_eligible(), 0);
    EXPECT_EQ(gl_threading_setup(1), 0);
    set_vr(0);
    EXPECT_EQ(gl_threading_eligible(), 1);
    ASSERT_EQ(gl_threading_setup(1), 1);
    ineligible();
    ASSERT_EQ(gl_context_borrowed(), 0);
    set_vr(1);
    ineligible();
    EXPECT_EQ(gl_context_borrowed(), 1);
    set_vr(0);
    ineligible();
    EXPECT_EQ(gl_context_borrowed(), 0);
    gl_threading_teardown();
    xr = kept;
    gltest::close_gl_window();
}
