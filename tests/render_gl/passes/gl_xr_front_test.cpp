// The VR front end and the eye compositor with a back end of the test's own
// in place of OpenXR: the entry points' preconditions, which pair is
// submitted, and what the compositor writes into a swapchain texture (the
// published eye image with the bridge's surfaces drawn over it).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "framegen/vr/xr_bridge.h"
#include "framegen/vr/xr_front.h"
#include "gpu/backend/backend.h"
#include "gpu/gpu_test_util.h"
#include "gpu/ports/gpu.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/passes/gl_passes.h"
#include "tests/render_gl/display_env.h"

using namespace gputest;

namespace {

// Records what the fake back end was asked to do, so the tests can assert on it after openxr_end.
// Each eye vector keeps the last submitted frame's texels, one uint32_t for each RGBA8 texel.
struct FakeXr {
    int begins = 0, ends = 0, hooks = 0;
    uint64_t hooked_pair = 0;
    int submitted_layers = 0;
    std::vector<uint32_t> eye[2];
};
FakeXr fake;

constexpr int kEye = 64;

int fake_enable(int on) { return on ? 1 : 1; }
void fake_recenter() {}
int fake_view(int, XrEyeData*) { return 0; }
// Opens the frame in the bridge state, as fake_end later closes it. Both eyes get the same pose
// and a view of 45 degrees to each side, so at 2 m the view is 4 m wide and 64 texels give 16
// texels per metre.
int fake_begin(uint32_t, uint32_t, double) {
    ++fake.begins;
    XrBridgeState& s = xr_bridge_state();
    s.frame_open = s.tracking = 1;
    for (XrEyeData& e : s.eye) {
        e = XrEyeData{};
        e.orientation[3] = 1;
        e.fov[0] = e.fov[3] = -static_cast<float>(M_PI / 4);
        e.fov[1] = e.fov[2] = static_cast<float>(M_PI / 4);
    }
    return 1;
}
int fake_quad(double, double, double) { return 0; }
// Stands in for the runtime's swapchain: for a submitted frame each eye gets a new texture, the
// compositor fills it, and the texels are read back before the texture is deleted. With submit at
// 0 it only closes the frame.
int fake_end(int submit, XrComposeFn compositor) {
    ++fake.ends;
    if (submit) {
        ++fake.submitted_layers;
        for (int e = 0; e < 2; ++e) {
            GLuint tex = gl_texture_create(GL_RGBA8, kEye, kEye, GL_RGBA, GL_UNSIGNED_BYTE);
            EXPECT_EQ(compositor(e, tex, kEye, kEye), 1);
            GLuint fbo = 0;
            if (!gl_fbo_check(&fbo, tex, 0)) {
                ADD_FAILURE() << "swapchain stand-in framebuffer";
                return 0;
            }
            fake.eye[e].assign(kEye * kEye, 0);
            gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, fbo);
            gl.ReadPixels(0, 0, kEye, kEye, GL_RGBA, GL_UNSIGNED_BYTE, fake.eye[e].data());
            gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, 0);
            gl.DeleteFramebuffers(1, &fbo);
            gl.DeleteTextures(1, &tex);
        }
    }
    xr_bridge_state().frame_open = 0;
    return 1;
}
void fake_hook(uint64_t pair, double) {
    ++fake.hooks;
    fake.hooked_pair = pair;
}
void fake_native(uint64_t) {}
// The initialiser is positional, so the functions must stay in the order of the fields of
// XrBackendOps.
const XrBackendOps kFake = {fake_enable, fake_recenter, fake_view, fake_begin,
                            fake_quad,   fake_end,      fake_hook, fake_native};

class GlXrFront : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gltest::open_gl_window(1)) << "no OpenGL 3.3 context under Xvfb";
        gpu_backend_select(1);
        gpu_reset(1);
        // The record is a global, so counts from the test before must be cleared here.
        fake = FakeXr{};
        xr_backend_install(&kFake);
        xr_bridge_state().swapchain_format = 0x8C43;  // GL_SRGB8_ALPHA8: the eye is copied as it is
        gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
        // 248 is 31 * 8, so the red survives VRAM's 5-bit channels and reads back as 0xF8.
        gp0({0x02000000u | rgb(248, 0, 0), xy(0, 0), xy(kEye, kEye)});
    }
    // The fake is uninstalled before the window closes, so that the next test does not start with
    // it.
    void TearDown() override {
        xr_backend_install(nullptr);
        xr_set_input(nullptr);
        xr_enable_backend(0);
        gltest::close_gl_window();
    }

    // Stages both eyes from the red fill with nothing drawn in between, so any other colour in a
    // composed eye comes from a surface. An ASSERT that fails here leaves this helper only, not
    // the calling test.
    void publish(uint64_t id) {
        const int32_t view[2][3] = {};
        stereo_stage_reset();
        for (int eye = 0; eye < 2; ++eye) {
            ASSERT_EQ(stereo_begin(0, 0, kEye, kEye, 0), 1);
            ASSERT_EQ(stereo_end(eye, 1), 1);
        }
        ASSERT_EQ(stereo_publish(id, 0, view), 1);
    }
};

// Drops alpha, leaving 0xBBGGRR. Rows are in GL order, so y = 0 is the bottom row.
uint32_t at(const std::vector<uint32_t>& img, int x, int y) { return img[size_t(y) * kEye + x] & 0xFFFFFF; }

// 1024 x 512 is the largest size accepted; one more in either direction, or a zero width, is
// refused before the back end's begin is called, which is why begins stays 0.
TEST_F(GlXrFront, BeginLimitsAndOnePairSubmittedOnce) {
    EXPECT_EQ(openxr_begin(1025, 512, 0), 0);
    EXPECT_EQ(openxr_begin(640, 513, 0), 0);
    EXPECT_EQ(openxr_begin(0, 240, 0), 0);
    EXPECT_EQ(fake.begins, 0);
    ASSERT_EQ(openxr_begin(1024, 512, 0), 1);
    EXPECT_EQ(fake.begins, 1);
    EXPECT_EQ(openxr_end(1), 1);
    EXPECT_EQ(fake.hooks, 0) << "no pair published";
    EXPECT_EQ(fake.submitted_layers, 0);
    ASSERT_EQ(openxr_begin(320, 240, 0), 1);
    publish(9);
    EXPECT_EQ(openxr_end(1), 1);
    // A second end with no new pair still answers 1, but the hook and layer counts below stay at
    // 1.
    EXPECT_EQ(openxr_end(1), 1);
    EXPECT_EQ(fake.hooks, 1);
    EXPECT_EQ(fake.hooked_pair, 9u);
    EXPECT_EQ(fake.submitted_layers, 1);
    // Native-surface mode refuses begin.
    xr_bridge_state().compiled = 1;
    ASSERT_EQ(openxr_native_surface(2, 1, 1), 1);
    EXPECT_EQ(openxr_begin(320, 240, 0), 0);
    // Zeros turn the mode off again; while it is on, openxr_begin refuses.
    ASSERT_EQ(openxr_native_surface(0, 0, 0), 1);
}

TEST_F(GlXrFront, CompositorDrawsSurfacesOverTheEye) {
    ASSERT_EQ(openxr_begin(320, 240, 0), 1);
    publish(3);
    // A green surface 1 m wide, 2 m in front: it covers the middle quarter
    // of a 90-degree view.
    std::vector<uint8_t> green(4 * 4 * 4);
    // Sets green and alpha of each RGBA texel; red and blue stay 0, so an opaque texel reads as
    // 0x00FF00.
    for (size_t i = 0; i < green.size(); i += 4) green[i + 1] = green[i + 3] = 255;
    XrSurfaceRecord s{};
    s.size = 64;
    s.width = s.height = 4;
    s.position[2] = -2;
    s.orientation[3] = 1;
    s.width_m = s.height_m = 1;
    s.pixels = green.data();
    ASSERT_EQ(openxr_surface(&s), 1);
    ASSERT_EQ(openxr_end(1), 1);
    for (int e = 0; e < 2; ++e) {
        ASSERT_EQ(fake.eye[e].size(), size_t(kEye * kEye));
        EXPECT_EQ(at(fake.eye[e], kEye / 2, kEye / 2), 0x00FF00u) << "eye " << e;
        EXPECT_EQ(at(fake.eye[e], 2, 2), 0x0000F8u) << "eye " << e;
        // At 16 texels per metre the surface spans columns 24 to 39 around the centre at 32, so
        // column 20 still shows the eye's red.
        EXPECT_EQ(at(fake.eye[e], kEye / 2 - 12, kEye / 2), 0x0000F8u) << "outside the quarter";
    }
    // A billboard 0.01 m from the eye is not drawn.
    ASSERT_EQ(openxr_begin(320, 240, 0), 1);
    publish(4);
    s.flags = 1;
    // If it were drawn, a 1 m surface this close would cover the whole view, so red at the centre
    // shows it was skipped.
    s.position[2] = -0.01f;
    ASSERT_EQ(openxr_surface(&s), 1);
    ASSERT_EQ(openxr_end(1), 1);
    EXPECT_EQ(at(fake.eye[0], kEye / 2, kEye / 2), 0x0000F8u);
    // A billboard 2 m away faces the eye and is drawn.
    ASSERT_EQ(openxr_begin(320, 240, 0), 1);
    publish(5);
    // Half a metre to the right is 8 texels at 2 m, so the probe at column 40 hits the surface's
    // centre.
    s.position[0] = 0.5f;
    s.position[2] = -2;
    s.orientation[3] = 1;
    ASSERT_EQ(openxr_surface(&s), 1);
    ASSERT_EQ(openxr_end(1), 1);
    EXPECT_EQ(at(fake.eye[0], kEye / 2 + 8, kEye / 2), 0x00FF00u);
}

TEST_F(GlXrFront, EyeCopyFollowsTheSwapchainFormatAndTheDisplayGamma) {
    // The eye's red 0xF8: blitted as it is into an sRGB swapchain; decoded
    // to linear light (239) for any other; with a display gamma of 1.5 it
    // is raised to 1/1.5 first (250).
    struct Case {
        int64_t format;
        float gamma;
        int red;
    };
    // 248 / 255 is 0.9725: the sRGB decode gives 0.939, or 239, and the power 1/1.5 gives 0.982,
    // or 250.
    const Case cases[] = {{GL_SRGB8_ALPHA8, 1.0f, 0xF8}, {GL_RGBA8, 1.0f, 239}, {GL_SRGB8_ALPHA8, 1.5f, 250}};
    uint64_t pair = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.red);
        // Only the declared format changes; the texture made by fake_end is GL_RGBA8 in every
        // case, so the difference comes from the compositor.
        xr_bridge_state().swapchain_format = c.format;
        set_post_gamma(c.gamma);
        ASSERT_EQ(openxr_begin(320, 240, 0), 1);
        // Each case needs a new pair id, since a pair already submitted is not submitted again.
        publish(++pair);
        ASSERT_EQ(openxr_end(1), 1);
        for (int e = 0; e < 2; ++e) {
            ASSERT_EQ(fake.eye[e].size(), size_t(kEye * kEye));
            const uint32_t texel = at(fake.eye[e], kEye / 2, kEye / 2);
            EXPECT_NEAR(int(texel & 0xFF), c.red, 1) << "eye " << e;
            EXPECT_EQ(texel >> 8, 0u) << "eye " << e;
        }
    }
    // The fixture does not reset the gamma, so it is put back here for later tests.
    set_post_gamma(1.0f);
}

}  // namespace
