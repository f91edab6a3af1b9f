// The OpenXR back end over the system's loader, against the test runtime
// (fake_xr_runtime.cpp) named by a manifest in XR_RUNTIME_JSON: the session
// starts on the renderer's GLX context, a frame reads the controllers into
// the bridge, a stereo pair goes out as a projection layer, and a
// native-surface frame as one quad per eye holding what the present path's
// compositor drew.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "framegen/vr/xr_bridge.h"
#include "framegen/vr/xr_front.h"
#include "gpu/backend/backend.h"
#include "gpu/gpu_test_util.h"
#include "gpu/ports/gpu.h"
#include "render_gl/gl/context/gl_context.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/passes/gl_passes.h"
#include "tests/render_gl/display_env.h"
#include "tests/render_gl/passes/fake_xr_runtime.h"

using namespace gputest;

namespace {

constexpr int kLayerProjection = 35;  // XR_TYPE_COMPOSITION_LAYER_PROJECTION
constexpr int kLayerQuad = 36;        // XR_TYPE_COMPOSITION_LAYER_QUAD

FakeXrState* runtime_state() {
    void* lib = dlopen(KX_FAKE_XR_RUNTIME, RTLD_NOW | RTLD_NOLOAD);
    auto fn = lib ? reinterpret_cast<FakeXrState* (*)()>(dlsym(lib, "fake_xr_state")) : nullptr;
    return fn ? fn() : nullptr;
}

// The present path's compositor stand-in: each eye's image in its own
// colour.
int paint_eye(int eye, uint32_t texture, int, int) {
    GLuint fbo = 0;
    if (!gl_fbo_check(&fbo, texture, 0)) return 0;
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, fbo);
    gl.ClearColor(eye ? 0.0f : 1.0f, eye ? 1.0f : 0.0f, 0.0f, 1.0f);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
    gl.DeleteFramebuffers(1, &fbo);
    return 1;
}

uint32_t texel(uint32_t texture) {
    GLuint fbo = 0;
    if (!gl_fbo_check(&fbo, texture, 0)) return 0xDEAD;
    uint8_t px[4] = {};
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, fbo);
    gl.ReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, 0);
    gl.DeleteFramebuffers(1, &fbo);
    return uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
}

class OpenXrRuntime : public ::testing::Test {
protected:
    kxtest::TempDir dir;

    void SetUp() override {
        const std::string manifest = (dir / "runtime.json").string();
        std::ofstream(manifest) << "{\"file_format_version\": \"1.0.0\", \"runtime\": {\"name\": \"kestrelix test\", "
                                   "\"library_path\": \""
                                << KX_FAKE_XR_RUNTIME << "\"}}\n";
        setenv("XR_RUNTIME_JSON", manifest.c_str(), 1);
        ASSERT_TRUE(gltest::open_gl_window(1)) << "no OpenGL 3.3 context under Xvfb";
        gpu_backend_select(1);
        gpu_reset(1);
        gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
        gp0({0x02000000u | rgb(0, 0, 248), xy(0, 0), xy(64, 64)});
    }
    void TearDown() override {
        xr_enable_backend(0);
        gltest::close_gl_window();
        unsetenv("XR_RUNTIME_JSON");
    }
};

TEST_F(OpenXrRuntime, ControllersProjectionAndQuadLayers) {
    ASSERT_EQ(openxr_enable(1), 1);
    FakeXrState* rt = runtime_state();
    ASSERT_NE(rt, nullptr) << "the loader did not load the test runtime";
    XrBridgeState s{};
    xr_mirror_state_copy(&s);
    EXPECT_TRUE(rt->binding_ok) << "the session is bound to the renderer's current GLX context";
    EXPECT_STREQ(s.runtime, "kestrelix test runtime");
    EXPECT_EQ(s.running, 1u);
    EXPECT_STREQ(s.stage, "running");
    EXPECT_EQ(rt->attached, 1u);
    EXPECT_GE(rt->profiles, 4);
    EXPECT_EQ(rt->touch_bindings, 17u);

    rt->trigger[1] = 0.75f;
    rt->squeeze[0] = 0.5f;
    rt->stick[0][0] = -0.5f;
    rt->stick[0][1] = 1.5f;  // out of range: clamped
    rt->buttons[0] = 0b0101;
    rt->buttons[1] = 0b0110;  // the right hand has no menu button
    ASSERT_EQ(openxr_begin(64, 64, 0), 1);
    XrInputRecord in{};
    in.size = 96;
    ASSERT_EQ(openxr_input(&in), 1);
    EXPECT_EQ(in.synthetic, 1u) << "handed over through the bridge's checked setter";
    EXPECT_EQ(in.focused, 1u);
    EXPECT_EQ(in.active[0], 1u);
    EXPECT_EQ(in.trigger[1], 0.75f);
    EXPECT_EQ(in.squeeze[0], 0.5f);
    EXPECT_EQ(in.stick[0][0], -0.5f);
    EXPECT_EQ(in.stick[0][1], 1.0f);
    EXPECT_EQ(in.buttons[0], 0b0101u);
    EXPECT_EQ(in.buttons_active[1], 0b1011u);
    EXPECT_EQ(in.buttons[1], 0b0010u);
    XrHandsRecord hands{};
    hands.size = 240;
    ASSERT_EQ(openxr_hands(&hands), 1);
    EXPECT_EQ(hands.synthetic, 1u);
    EXPECT_EQ(hands.pose[1][0].active, 1u);
    EXPECT_EQ(hands.pose[1][0].flags, 15u);
    EXPECT_FLOAT_EQ(hands.pose[1][0].position[0], 0.2f);
    EXPECT_FLOAT_EQ(hands.pose[0][1].position[1], 1.1f) << "aim pose";
    EXPECT_FLOAT_EQ(hands.pose[0][0].orientation[3], 1.0f) << "normalised";

    // A published stereo pair goes out as one projection layer.
    stereo_stage_reset();
    for (int eye = 0; eye < 2; ++eye) {
        ASSERT_EQ(stereo_begin(0, 0, 64, 64, 0), 1);
        ASSERT_EQ(stereo_end(eye, 1), 1);
    }
    const int32_t view[2][3] = {};
    ASSERT_EQ(stereo_publish(5, 0, view), 1);
    ASSERT_EQ(openxr_end(1), 1);
    EXPECT_EQ(rt->layer_count, 1u);
    EXPECT_EQ(rt->layer[0].type, kLayerProjection);
    EXPECT_EQ(texel(rt->layer[0].texture), 0x0000F8u) << "the left eye's image, as published";
    xr_mirror_state_copy(&s);
    EXPECT_EQ(s.submitted_layer, 1u);
    EXPECT_EQ(s.submitted_pair_id, 5u);

    // Native-surface mode: one quad per eye, 2 m ahead, 1.6 m wide, its
    // height by the display's 4:3.
    ASSERT_EQ(openxr_native_surface(2, 1.6, 1), 1);
    ASSERT_EQ(openxr_native_present(42, 640, 480, paint_eye), 1);
    ASSERT_EQ(rt->layer_count, 2u);
    for (int e = 0; e < 2; ++e) {
        EXPECT_EQ(rt->layer[e].type, kLayerQuad);
        EXPECT_EQ(rt->layer[e].eye_visibility, e + 1) << "left, then right";
        EXPECT_FLOAT_EQ(rt->layer[e].z, -2.0f);
        EXPECT_FLOAT_EQ(rt->layer[e].width, 1.6f);
        EXPECT_FLOAT_EQ(rt->layer[e].height, 1.2f);
    }
    EXPECT_EQ(texel(rt->layer[0].texture), 0xFF0000u);
    EXPECT_EQ(texel(rt->layer[1].texture), 0x00FF00u);
    xr_mirror_state_copy(&s);
    EXPECT_EQ(s.quad_submitted, 1u);
    EXPECT_EQ(s.quad_distance_m, 2.0);
    EXPECT_DOUBLE_EQ(s.quad_height_m, 1.2);
    EXPECT_EQ(s.submitted_layer, 2u);
    EXPECT_EQ(s.native_submitted, 1u);
    EXPECT_EQ(s.submitted_native_frame, 42u);
    // The quad swapchains are made once per size.
    const int chains = rt->swapchains;
    ASSERT_EQ(openxr_native_present(43, 640, 480, paint_eye), 1);
    EXPECT_EQ(rt->swapchains, chains);
    ASSERT_EQ(openxr_native_surface(0, 0, 0), 1);

    // Recentring: a head 0.2 m right, 1.6 m up, 0.1 m ahead and turned 30
    // degrees becomes the origin, looking straight ahead, in the views the
    // renderer draws; the layer still carries the pose the runtime located.
    rt->head[0] = 0.2f;
    rt->head[1] = 1.6f;
    rt->head[2] = -0.1f;
    rt->head_yaw = static_cast<float>(M_PI / 6);
    ASSERT_EQ(openxr_begin(64, 64, 0), 1);
    ASSERT_EQ(openxr_end(0), 1);
    openxr_recenter();
    ASSERT_EQ(openxr_begin(64, 64, 0), 1);
    XrEyeData eye[2];
    ASSERT_EQ(openxr_view(0, &eye[0]), 1);
    ASSERT_EQ(openxr_view(1, &eye[1]), 1);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR((eye[0].position[i] + eye[1].position[i]) / 2, 0.0, 1e-6) << i;
    EXPECT_NEAR(eye[1].position[0] - eye[0].position[0], 0.064, 1e-6);
    EXPECT_NEAR(eye[0].orientation[1], 0.0, 1e-6) << "no turn left";
    EXPECT_NEAR(eye[0].orientation[3], 1.0, 1e-6);
    for (int e = 0; e < 2; ++e) {
        ASSERT_EQ(stereo_begin(0, 0, 64, 64, 0), 1);
        ASSERT_EQ(stereo_end(e, 1), 1);
    }
    ASSERT_EQ(stereo_publish(6, 0, view), 1);
    ASSERT_EQ(openxr_end(1), 1);
    ASSERT_EQ(rt->layer_count, 1u);
    EXPECT_FLOAT_EQ(rt->layer[0].x, 0.2f - 0.032f);

    // Off: everything the session made goes, and so do the controllers.
    ASSERT_EQ(openxr_enable(0), 1);
    EXPECT_EQ(rt->swapchains_destroyed, rt->swapchains);
    EXPECT_EQ(rt->sessions_destroyed, 1);
    ASSERT_EQ(openxr_input(&in), 1);
    EXPECT_EQ(in.focused, 0u);
    EXPECT_EQ(in.trigger[1], 0.0f);
}

}  // namespace
