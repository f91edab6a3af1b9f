// The present path's VR frame with a back end of the test's own in place of
// OpenXR: with a native surface on, each present of the game window begins
// a VR frame, places a quad of the picture's aspect and ends the frame with
// the copy callback, which fills each eye's swapchain texture from the
// window (as it is for an sRGB swapchain, in linear light otherwise) and
// leaves the GL state it found.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "framegen/vr/xr_bridge.h"
#include "framegen/vr/xr_front.h"
#include "gpu/backend/backend.h"
#include "gpu/gpu_test_util.h"
#include "gpu/ports/gpu.h"
#include "host/display/front_end_window.h"
#include "host/frame/frame_present.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/gl/surfaces/gl_xr_present.h"
#include "tests/render_gl/display_env.h"

using namespace gputest;

namespace vr_frame_test {
namespace {

constexpr int kEyeW = 64, kEyeH = 48;

struct Session {
    int begin_answer = 1, quad_answer = 1;
    int begins = 0, quads = 0, hooks = 0, ends = 0, submits = 0;
    uint32_t begin_w = 0, begin_h = 0;
    double begin_value = 0, quad[3] = {};
    uint64_t frame = 0;
    int copies_ok = 0;
    bool state_kept = true;
    std::vector<uint32_t> eye[2];
};
Session session;

int s_enable(int) { return 1; }
void s_recenter() {}
int s_view(int, XrEyeData*) { return 0; }
int s_begin(uint32_t w, uint32_t h, double value) {
    ++session.begins;
    session.begin_w = w, session.begin_h = h, session.begin_value = value;
    if (session.begin_answer) xr_bridge_state().frame_open = 1;
    return session.begin_answer;
}
int s_quad(double distance, double width, double height) {
    ++session.quads;
    session.quad[0] = distance, session.quad[1] = width, session.quad[2] = height;
    return session.quad_answer;
}
void s_pair(uint64_t, double) {}
void s_native(uint64_t frame) {
    ++session.hooks;
    session.frame = frame;
}

// Each eye's swapchain image is a texture made here; the copy runs with a
// scissor on and other framebuffers bound, which it must leave so.
int s_end(int submit, XrComposeFn copy) {
    ++session.ends;
    xr_bridge_state().frame_open = 0;
    if (!submit) return 1;
    ++session.submits;
    if (copy == nullptr) {
        ADD_FAILURE() << "a submitted frame without its copy";
        return 0;
    }
    GLuint other = 0, other_tex = gl_texture_create(GL_RGBA8, 8, 8, GL_RGBA, GL_UNSIGNED_BYTE);
    if (!gl_fbo_check(&other, other_tex, 0)) {
        ADD_FAILURE() << "framebuffer of the test's own";
        return 0;
    }
    for (int e = 0; e < 2; ++e) {
        const GLuint target = gl_texture_create(GL_RGBA8, kEyeW, kEyeH, GL_RGBA, GL_UNSIGNED_BYTE);
        gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, other);
        gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, other);
        gl.Enable(GL_SCISSOR_TEST);
        gl.Scissor(0, 0, 1, 1);
        session.copies_ok += copy(e, target, kEyeW, kEyeH);
        GLint draw = 0, read = 0;
        gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        gl.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        if (draw != GLint(other) || read != GLint(other) || !gl.IsEnabled(GL_SCISSOR_TEST)) session.state_kept = false;
        gl.Disable(GL_SCISSOR_TEST);
        GLuint fbo = 0;
        if (gl_fbo_check(&fbo, target, 0)) {
            session.eye[e].assign(size_t(kEyeW) * kEyeH, 0);
            gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, fbo);
            gl.ReadPixels(0, 0, kEyeW, kEyeH, GL_RGBA, GL_UNSIGNED_BYTE, session.eye[e].data());
            gl.DeleteFramebuffers(1, &fbo);
        }
        gl.DeleteTextures(1, &target);
    }
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
    gl.DeleteFramebuffers(1, &other);
    gl.DeleteTextures(1, &other_tex);
    return 1;
}
const XrBackendOps kSession = {s_enable, s_recenter, s_view, s_begin, s_quad, s_end, s_pair, s_native};

// A texel of an eye image, 0xBBGGRR, at (x, y) counted from the image's
// top row as the window shows it (GL rows run bottom-up).
uint32_t eye_at(int e, int x, int y) { return session.eye[e][size_t(kEyeH - 1 - y) * kEyeW + x] & 0xFFFFFFu; }

class GlXrPresent : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gltest::open_game_window_gl("kestrelix VR present test"));
        session = Session{};
        xr_backend_install(&kSession);
        // A live VR session as the back end reports it: the render thread
        // and temporal blending stand down.
        XrBridgeState& s = xr_bridge_state();
        s.compiled = s.enabled = s.initialized = s.running = s.tracking = 1;
        s.swapchain_format = GL_SRGB8_ALPHA8;
        // A grey 320x240 display with a red top-left quarter.
        gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
        gp0({0x02000000u | rgb(128, 128, 128), xy(0, 0), xy(320, 240)});
        gp0({0x02000000u | rgb(248, 0, 0), xy(0, 0), xy(160, 120)});
        show_standard_display();
    }
    void TearDown() override {
        openxr_native_surface(0, 0, 0);
        xr_backend_install(nullptr);
        xr_enable_backend(0);
        xr_bridge_state() = XrBridgeState{};
        close_game_window();
        gpu_backend_select(0);
    }
};

TEST_F(GlXrPresent, FrameReachesTheBackEndOnlyAsFarAsItAccepts) {
    struct Case {
        const char* what;
        bool native;
        int begin_answer, quad_answer;
        int begins, quads, hooks, ends, submits;
    };
    const Case cases[] = {
        {"native surface off", false, 1, 1, 0, 0, 0, 0, 0},
        {"begin refused", true, 0, 1, 1, 0, 0, 0, 0},
        {"quad refused: the frame ends empty", true, 1, 0, 1, 1, 0, 1, 0},
        {"accepted", true, 1, 1, 1, 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(openxr_native_surface(c.native ? 2.0 : 0.0, c.native ? 1.6 : 0.0, c.native ? 1.5 : 0.0), 1);
        session = Session{};
        session.begin_answer = c.begin_answer;
        session.quad_answer = c.quad_answer;
        frame_present();
        EXPECT_EQ(session.begins, c.begins);
        EXPECT_EQ(session.quads, c.quads);
        EXPECT_EQ(session.hooks, c.hooks);
        EXPECT_EQ(session.ends, c.ends);
        EXPECT_EQ(session.submits, c.submits);
        EXPECT_EQ(xr_bridge_state().frame_open, 0u) << "no frame left open";
    }
    // The accepted frame: a 512x240 source at the native surface's scale,
    // the quad 2 m ahead, 1.6 m wide and as high as the 4:3 picture in the
    // window makes it, the host frame told.
    EXPECT_EQ(session.begin_w, 512u);
    EXPECT_EQ(session.begin_h, 240u);
    EXPECT_EQ(session.begin_value, 1.5);
    EXPECT_EQ(session.quad[0], 2.0);
    EXPECT_EQ(session.quad[1], 1.6);
    EXPECT_DOUBLE_EQ(session.quad[2], 1.2);
    EXPECT_EQ(session.frame, uint64_t(gl_host_frame()));
    EXPECT_EQ(session.copies_ok, 2);
    EXPECT_TRUE(session.state_kept);
}

TEST_F(GlXrPresent, EyesShowTheWindowPictureForEachSwapchainFormat) {
    // The picture as presented (grey 0x80, red 0xF8) for an sRGB swapchain;
    // decoded from sRGB to linear light for any other: 0x80 -> 55, 0xF8 -> 239.
    struct Case {
        int64_t format;
        int grey, red;
    };
    const Case cases[] = {{GL_SRGB8_ALPHA8, 0x80, 0xF8}, {GL_RGBA8, 55, 239}};
    ASSERT_EQ(openxr_native_surface(2.0, 1.6, 1.0), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        xr_bridge_state().swapchain_format = c.format;
        session = Session{};
        frame_present();  // the same picture again: presented all the same, for the headset
        ASSERT_EQ(session.submits, 1);
        EXPECT_EQ(session.copies_ok, 2);
        EXPECT_TRUE(session.state_kept);
        for (int e = 0; e < 2; ++e) {
            ASSERT_EQ(session.eye[e].size(), size_t(kEyeW) * kEyeH);
            const uint32_t red = eye_at(e, kEyeW / 4, kEyeH / 4), grey = eye_at(e, kEyeW * 3 / 4, kEyeH * 3 / 4);
            EXPECT_NEAR(int(red & 0xFF), c.red, 1) << "eye " << e << ": the red quarter at the top left";
            EXPECT_EQ(red >> 8, 0u);
            for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(int(grey >> (8 * ch) & 0xFF), c.grey, 1) << "eye " << e;
        }
    }
}

TEST_F(GlXrPresent, CopyIntoAnIncompleteTargetFails) {
    GLint draw = 0;
    gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    EXPECT_EQ(xr_copy_present(0, kEyeW, kEyeH), 0);
    GLint after = 0;
    gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &after);
    EXPECT_EQ(after, draw);
}

}  // namespace
}  // namespace vr_frame_test
