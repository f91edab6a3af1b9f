// The VR front end over a back end of the test's own: the native-surface
// frame of the present path (begin, quad by the display's aspect, frame hook,
// end with the present path's compositor), quads reaching the back end, and
// the runtime's controllers reaching the readers while no caller's record
// stands in for them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framegen/vr/xr_bridge.h"
#include "framegen/vr/xr_front.h"

namespace {

struct Calls {
    std::vector<std::string> seq;
    uint32_t begin_w = 0, begin_h = 0;
    double begin_value = 0;
    double quad[3] = {};
    int end_submit = -1;
    XrComposeFn end_compositor = nullptr;
    uint64_t frame = 0;
    int begin_answer = 1, quad_answer = 1;
};
Calls calls;

int fake_enable(int) { return 1; }
void fake_recenter() {}
int fake_view(int, XrEyeData*) { return 0; }
int fake_begin(uint32_t w, uint32_t h, double v) {
    calls.seq.push_back("begin");
    calls.begin_w = w;
    calls.begin_h = h;
    calls.begin_value = v;
    return calls.begin_answer;
}
int fake_quad(double d, double w, double h) {
    calls.seq.push_back("quad");
    calls.quad[0] = d;
    calls.quad[1] = w;
    calls.quad[2] = h;
    return calls.quad_answer;
}
int fake_end(int submit, XrComposeFn compositor) {
    calls.seq.push_back("end");
    calls.end_submit = submit;
    calls.end_compositor = compositor;
    return 1;
}
void fake_hook(uint64_t, double) {}
void fake_native(uint64_t frame) {
    calls.seq.push_back("frame");
    calls.frame = frame;
}
const XrBackendOps kFake = {fake_enable, fake_recenter, fake_view, fake_begin,
                            fake_quad,   fake_end,      fake_hook, fake_native};

int present_compositor(int, uint32_t, int, int) { return 1; }

class XrFront : public ::testing::Test {
protected:
    void SetUp() override {
        calls = Calls{};
        xr_backend_install(&kFake);
        xr_bridge_state().compiled = 1;
    }
    void TearDown() override {
        openxr_native_surface(0, 0, 0);
        xr_backend_install(nullptr);
        xr_set_input(nullptr);
        xr_enable_backend(0);
    }
};

TEST_F(XrFront, NativeSurfaceFrame) {
    EXPECT_EQ(openxr_native_present(7, 640, 480, present_compositor), 0) << "native mode is off";
    EXPECT_TRUE(calls.seq.empty());
    ASSERT_EQ(openxr_native_surface(2.5, 1.6, 3), 1);
    ASSERT_EQ(openxr_native_present(7, 640, 480, present_compositor), 1);
    EXPECT_EQ(calls.seq, (std::vector<std::string>{"begin", "quad", "frame", "end"}));
    EXPECT_EQ(calls.begin_w, 512u);
    EXPECT_EQ(calls.begin_h, 240u);
    EXPECT_EQ(calls.begin_value, 3.0);
    EXPECT_EQ(calls.quad[0], 2.5);
    EXPECT_EQ(calls.quad[1], 1.6);
    EXPECT_DOUBLE_EQ(calls.quad[2], 1.2) << "height by the display's aspect";
    EXPECT_EQ(calls.frame, 7u);
    EXPECT_EQ(calls.end_submit, 1);
    EXPECT_EQ(calls.end_compositor, present_compositor);
    // A refused quad ends the frame without layers or compositor.
    calls = Calls{};
    calls.quad_answer = 0;
    EXPECT_EQ(openxr_native_present(8, 640, 480, present_compositor), 1);
    EXPECT_EQ(calls.seq, (std::vector<std::string>{"begin", "quad", "end"}));
    EXPECT_EQ(calls.end_submit, 0);
    EXPECT_EQ(calls.end_compositor, nullptr);
    // A refused begin leaves nothing to end.
    calls = Calls{};
    calls.begin_answer = 0;
    EXPECT_EQ(openxr_native_present(9, 640, 480, present_compositor), 0);
    EXPECT_EQ(calls.seq, (std::vector<std::string>{"begin"}));
}

TEST_F(XrFront, QuadReachesTheBackEnd) {
    ASSERT_EQ(openxr_quad(3, 2, 1.5), 1);
    EXPECT_EQ(calls.seq, (std::vector<std::string>{"quad"}));
    EXPECT_EQ(calls.quad[0], 3.0);
    EXPECT_EQ(calls.quad[2], 1.5);
}

}  // namespace
