// The VR bridge's records, their checks and read side, the pose offsets and
// the back end's answer on a machine without an OpenXR runtime.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framegen/vr/xr_bridge.h"
#include "framegen/vr/xr_front.h"

namespace {

// Drives the VR bridge with no runtime to start, so records enter through the set functions and
// come back through the read functions. A record that fails a check is refused with 0; from an
// accepted one, the parts that are inactive or lack focus read back as zeros, and a sequence
// number tells readers that something changed. The bridge state outlives a single test, and some
// tests write its flags by hand to act as an open frame or a compiled back end. SetUp therefore
// drops stored input, hands and pose offsets first.
class XrBridge : public ::testing::Test {
protected:
    void SetUp() override {
        // No runtime, whatever the machine has installed.
        setenv("XR_RUNTIME_JSON", "/nonexistent/kestrelix-no-runtime.json", 1);
        xr_enable_backend(0);
        xr_set_input(nullptr);
        xr_set_hands(nullptr);
        xr_clear_pose_offset();
    }
    void TearDown() override {
        unsetenv("XR_RUNTIME_JSON");
        xr_enable_backend(0);
    }
};

XrSurfaceRecord surface(uint32_t w, uint32_t h, const std::vector<uint8_t>& px) {
    XrSurfaceRecord r{};
    r.size = 64;
    r.width = w;
    r.height = h;
    r.orientation[3] = 1;
    r.width_m = r.height_m = 1;
    r.pixels = px.data();
    return r;
}

TEST_F(XrBridge, SurfaceChecks) {
    // Four bytes a pixel, with room for the refused 1025 x 4 as well, so a check that lets it
    // through still reads inside the buffer.
    std::vector<uint8_t> px(size_t(1025) * 1024 * 4, 7);
    XrBridgeState& s = xr_bridge_state();
    XrSurfaceRecord r = surface(1024, 1024, px);
    EXPECT_EQ(xr_surface_set(&r), 0) << "no frame open";
    // No runtime will open a frame here, so the flags are set directly in the live state.
    s.tracking = s.frame_open = 1;
    EXPECT_EQ(xr_surface_set(&r), 1);
    XrSurfaceRecord got{};
    ASSERT_EQ(xr_surface_get(0, &got), 1);
    // The bridge hands out its own copy of the pixels, so a reader does not depend on the caller's
    // buffer.
    EXPECT_NE(got.pixels, px.data());
    EXPECT_EQ(got.pixels[0], 7);
    r = surface(1025, 4, px);
    EXPECT_EQ(xr_surface_set(&r), 0);
    r = surface(4, 0, px);
    EXPECT_EQ(xr_surface_set(&r), 0);
    r = surface(4, 4, px);
    // The squared length is 1.011 and the length itself only about 1.0055, which is already too
    // far from a unit quaternion.
    r.orientation[3] = std::sqrt(1.011f);
    EXPECT_EQ(xr_surface_set(&r), 0);
    r.orientation[3] = 1;
    r.position[0] = NAN;
    EXPECT_EQ(xr_surface_set(&r), 0);
    // Of the five calls made with the frame open, the four refused ones leave the count alone.
    EXPECT_EQ(s.surface_uploads, 1u);
    s.tracking = s.frame_open = 0;
}

TEST_F(XrBridge, InputChecksAndSnapshots) {
    XrInputRecord in{};
    in.size = 96;
    in.focused = 1;
    in.active[0] = 1;
    in.stick[0][0] = 0.5f;
    in.stick[1][0] = 0.7f;  // controller 1 inactive: reads 0
    in.trigger[0] = 0.25f;
    in.trigger_active[0] = 1;
    in.squeeze[0] = 0.75f;  // not active: reads 0
    in.buttons[0] = 0b1011;
    in.buttons_active[0] = 0b0011;
    XrInputRecord bad = in;
    bad.trigger[0] = -0.5f;
    EXPECT_EQ(xr_set_input(&bad), 0);
    bad = in;
    bad.stick[0][1] = 1.01f;
    EXPECT_EQ(xr_set_input(&bad), 0);
    bad = in;
    // Bits 0 to 3 are the legal buttons: 16 sets bit 4 and is refused, while 15 passes even though
    // controller 1 is not active.
    bad.buttons[1] = 16;
    EXPECT_EQ(xr_set_input(&bad), 0);
    bad.buttons[1] = 15;
    EXPECT_EQ(xr_set_input(&bad), 1);
    ASSERT_EQ(xr_set_input(&in), 1);
    XrInputRecord out{};
    out.size = 96;
    ASSERT_EQ(xr_input_read(&out), 1);
    EXPECT_EQ(out.synthetic, 1u);
    // A button needs its bit in the active mask too: 1011 masked with 0011 leaves 0011.
    EXPECT_EQ(out.buttons[0], 0b0011u);
    EXPECT_EQ(out.stick[0][0], 0.5f);
    EXPECT_EQ(out.stick[1][0], 0.0f);
    EXPECT_EQ(out.trigger[0], 0.25f);
    EXPECT_EQ(out.squeeze[0], 0.0f);
    const uint64_t seq = out.sequence;
    in.focused = 0;
    ASSERT_EQ(xr_set_input(&in), 1);
    ASSERT_EQ(xr_input_read(&out), 1);
    // One accepted record moves the sequence by one. Without focus the controller still counts as
    // active, but its stick and buttons read as zeros.
    EXPECT_EQ(out.sequence, seq + 1);
    EXPECT_EQ(out.synthetic, 1u);
    EXPECT_EQ(out.active[0], 1u);
    EXPECT_EQ(out.stick[0][0], 0.0f);
    EXPECT_EQ(out.buttons[0], 0u);
    xr_set_input(nullptr);
    ASSERT_EQ(xr_input_read(&out), 1);
    EXPECT_EQ(out.synthetic, 0u);
    EXPECT_EQ(out.active[0], 0u);
    // Dropping the record counts as a change too, so a reader that watches the sequence notices
    // it.
    EXPECT_EQ(out.sequence, seq + 2);
    out.size = 95;
    EXPECT_EQ(xr_input_read(&out), 0);
}

TEST_F(XrBridge, HandsRecords) {
    XrHandsRecord h{};
    h.size = 240;
    h.focused = 1;
    h.origin_valid = 0;
    h.pose[0][0].active = 1;
    h.pose[0][0].position[0] = 0.5f;
    ASSERT_EQ(xr_set_hands(&h), 1) << "flags 0 with a zero quaternion passes";
    XrHandsRecord out{};
    out.size = 240;
    ASSERT_EQ(xr_hands_read(&out), 1);
    EXPECT_EQ(out.synthetic, 1u);
    EXPECT_EQ(out.pose[0][0].position[0], 0.0f) << "origin not valid: poses stored as zeros";
    const uint64_t seq = out.sequence;
    h.pose[0][0].flags = 1;
    // The check runs on the pose as given, even though without a valid origin it would be stored
    // as zeros anyway.
    EXPECT_EQ(xr_set_hands(&h), 0) << "flags 1 needs a unit quaternion";
    h.pose[0][0].orientation[3] = 1;
    h.origin_valid = 1;
    h.origin_orientation[3] = 1;
    ASSERT_EQ(xr_set_hands(&h), 1);
    ASSERT_EQ(xr_hands_read(&out), 1);
    // The refused call in between did not use up a number.
    EXPECT_EQ(out.sequence, seq + 1);
    EXPECT_EQ(out.pose[0][0].position[0], 0.5f);
    // An unfocused session's poses, and an inactive pose, are stored as zeros.
    const struct {
        uint32_t focused, active;
        float x;
    } cases[] = {{0, 1, 0.0f}, {1, 0, 0.0f}, {1, 1, 0.5f}};
    for (const auto& c : cases) {
        h.focused = c.focused;
        h.pose[0][0].active = c.active;
        ASSERT_EQ(xr_set_hands(&h), 1);
        ASSERT_EQ(xr_hands_read(&out), 1);
        EXPECT_EQ(out.pose[0][0].position[0], c.x) << "focused " << c.focused << " active " << c.active;
        EXPECT_EQ(out.pose[0][0].flags, c.x != 0 ? 1u : 0u);
    }
    xr_set_hands(nullptr);
    ASSERT_EQ(xr_hands_read(&out), 1);
    // With no record stored there is no moment to count from, and the age reads as the largest
    // 32-bit value.
    EXPECT_EQ(out.age_ms, 0xFFFFFFFFu);
}

TEST_F(XrBridge, HandPosesKeptOnlyWhenFocusedWithAnOriginAndActive) {
    // Four valid poses, each with its own x; which of them a stored record
    // keeps (the others read back as zeros).
    struct Case {
        uint32_t focused, origin_valid;
        uint32_t active[2][2];
        bool kept[2][2];
    };
    // The second row shows that activity is judged pose by pose; in the last two, losing focus or
    // the origin drops all four at once.
    const Case cases[] = {
        {1, 1, {{1, 1}, {1, 1}}, {{true, true}, {true, true}}},
        {1, 1, {{1, 0}, {0, 1}}, {{true, false}, {false, true}}},
        {0, 1, {{1, 1}, {1, 1}}, {{false, false}, {false, false}}},
        {1, 0, {{1, 1}, {1, 1}}, {{false, false}, {false, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("focused " + std::to_string(c.focused) + " origin " + std::to_string(c.origin_valid));
        XrHandsRecord h{};
        h.size = 240;
        h.focused = c.focused;
        h.origin_valid = c.origin_valid;
        h.origin_orientation[3] = 1;
        for (int hand = 0; hand < 2; ++hand)
            for (int p = 0; p < 2; ++p) {
                XrHandPose& pose = h.pose[hand][p];
                pose.active = c.active[hand][p];
                pose.flags = 3;
                pose.orientation[3] = 1;
                // Gives x = 1, 2, 3 and 4, so a pose read from the wrong slot shows, and none
                // equals the 0 of a dropped pose.
                pose.position[0] = 1.0f + static_cast<float>(2 * hand + p);
            }
        ASSERT_EQ(xr_set_hands(&h), 1);
        XrHandsRecord out{};
        out.size = 240;
        ASSERT_EQ(xr_hands_read(&out), 1);
        // The record is accepted in each case and its focus flag kept as given; only poses are
        // emptied.
        EXPECT_EQ(out.focused, c.focused);
        for (int hand = 0; hand < 2; ++hand)
            for (int p = 0; p < 2; ++p) {
                const XrHandPose& pose = out.pose[hand][p];
                EXPECT_EQ(pose.position[0], c.kept[hand][p] ? 1.0f + static_cast<float>(2 * hand + p) : 0.0f)
                    << "hand " << hand << " pose " << p;
                EXPECT_EQ(pose.active, c.kept[hand][p] ? 1u : 0u) << "hand " << hand << " pose " << p;
                EXPECT_EQ(pose.orientation[3], c.kept[hand][p] ? 1.0f : 0.0f) << "hand " << hand << " pose " << p;
            }
    }
}

TEST_F(XrBridge, UnfocusedInputRenewsTheNeutralRuntimeHands) {
    // Without a stored hands record the runtime snapshot is read; an input
    // read that finds the stored input unfocused makes it neutral again (a
    // new sequence), a focused one leaves it alone.
    XrHandsRecord out{};
    out.size = 240;
    XrInputRecord in{};
    in.size = 96;
    in.active[0] = 1;
    XrInputRecord snapshot{};
    snapshot.size = 96;
    struct Case {
        uint32_t focused;
        bool renewed;
    };
    for (const Case& c : {Case{1, false}, Case{0, true}}) {
        SCOPED_TRACE(c.focused ? "focused" : "unfocused");
        ASSERT_EQ(xr_hands_read(&out), 1);
        // Taken anew in each round, because the rounds share one bridge state and only a change
        // within the round counts.
        const uint64_t before = out.sequence;
        in.focused = c.focused;
        ASSERT_EQ(xr_set_input(&in), 1);
        ASSERT_EQ(xr_input_read(&snapshot), 1);
        ASSERT_EQ(xr_hands_read(&out), 1);
        EXPECT_EQ(out.sequence != before, c.renewed);
        // The stored input is the caller's, but no hands record is, so the hands still count as
        // the runtime's.
        EXPECT_EQ(out.synthetic, 0u);
        EXPECT_EQ(out.age_ms, 0xFFFFFFFFu);
        EXPECT_EQ(out.pose[0][0].active, 0u);
    }
}

TEST_F(XrBridge, PoseOffsets) {
    EXPECT_EQ(xr_set_pose_offset(10, -10, 0), 1);
    // A refused value leaves the earlier one in force: the positions below still move by 10, and
    // the rotation is still that of 90 degrees.
    EXPECT_EQ(xr_set_pose_offset(10.5, 0, 0), 0);
    EXPECT_EQ(xr_set_yaw_offset(90), 1);
    EXPECT_EQ(xr_set_yaw_offset(90.5), 0);
    double q[2][4] = {{0, 0, 0, 1}, {0, 0, 0, 1}};
    double p[2][3] = {{1, 1, 1}, {0, 0, 0}};
    xr_apply_pose_offset(q, p);
    EXPECT_DOUBLE_EQ(p[0][0], 11);
    EXPECT_DOUBLE_EQ(p[1][1], -10);
    // A quaternion holds half its angle, so 90 degrees appears as the sine and cosine of 45, about
    // 0.7071 each.
    const double c = std::cos(M_PI / 4), s = std::sin(M_PI / 4);
    EXPECT_NEAR(q[0][0], s, 1e-12);
    EXPECT_NEAR(q[0][3], c, 1e-12);
}

TEST_F(XrBridge, NativeTextureSlots) {
    EXPECT_EQ(xr_native_texture_set(1, 5), 0);
    EXPECT_EQ(xr_native_texture_enable(0, 1), 0) << "nothing registered";
    EXPECT_EQ(xr_native_texture_set(0, 5), 1);
    // Slot 0 is registered by now, so this refusal is about the value 2, and the one after it
    // about slot 1.
    EXPECT_EQ(xr_native_texture_enable(0, 2), 0);
    EXPECT_EQ(xr_native_texture_enable(1, 1), 0);
    EXPECT_EQ(xr_native_texture_enable(0, 0), 1);
    // Registering 0 empties the slot, after which enabling fails as it did at the start.
    EXPECT_EQ(xr_native_texture_set(0, 0), 1);
    EXPECT_EQ(xr_native_texture_enable(0, 1), 0);
    EXPECT_EQ(xr_all_nonzero(1, 2, 3, 4), 1);
    EXPECT_EQ(xr_all_nonzero(1, 2, 0, 4), 0);
}

// This machine has no OpenXR runtime: a build with the back end says so in
// the bridge state; a build without it reports "not_compiled". Either way
// enabling refuses, disabling succeeds, and the session flags stay 0.
TEST_F(XrBridge, EnableWithoutARuntime) {
    EXPECT_EQ(openxr_enable(0), 1);
    EXPECT_EQ(openxr_enable(1), 0);
    XrBridgeState s{};
    xr_mirror_state_copy(&s);
    EXPECT_EQ(s.enabled + s.initialized + s.running + s.frame_open, 0u);
    EXPECT_EQ(xr_surface_active(), 0);
#ifdef KX_TEST_OPENXR
    EXPECT_EQ(s.compiled, 1u);
    EXPECT_STREQ(s.stage, "no_runtime");
    EXPECT_STREQ(s.last_failure, "xrCreateInstance");
    // OpenXR error codes are negative; zero and above mean success.
    EXPECT_LT(s.last_failure_result, 0);
#else
    EXPECT_EQ(s.compiled, 0u);
    EXPECT_STREQ(s.stage, "not_compiled");
#endif
    EXPECT_EQ(openxr_begin(1024, 512, 0), 0);
    EXPECT_EQ(openxr_end(1), 0);
}

TEST_F(XrBridge, NativeSurfaceLimits) {
    XrBridgeState& s = xr_bridge_state();
    // Lets the limits be tested in a build without the back end too. With the flag at 0 even
    // switching native mode off is refused, as the last check shows.
    s.compiled = 1;
    EXPECT_EQ(openxr_native_surface(0.2, 1, 1), 0);
    EXPECT_EQ(openxr_native_surface(1, 10.5, 1), 0);
    EXPECT_EQ(openxr_native_surface(20, 10, 65536), 1);
    EXPECT_EQ(openxr_native_mode(), 1);
    EXPECT_EQ(openxr_begin(640, 480, 0), 0) << "native mode refuses begin";
    // All zeros asks to leave native mode, so the size limits do not apply to it.
    EXPECT_EQ(openxr_native_surface(0, 0, 0), 1);
    EXPECT_EQ(openxr_native_mode(), 0);
    s.compiled = 0;
    EXPECT_EQ(openxr_native_surface(0, 0, 0), 0);
}

}  // namespace
