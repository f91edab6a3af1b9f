// The mod controller source, the mod pad transform and the pad pipeline,
// with the hooks reset around each test.
#include <gtest/gtest.h>

#include "host/controls/menu_loops.h"
#include "host/pad/mod_pad.h"
#include "host/input/controller.h"
#include "host/input/host_input.h"
#include "input/pad.h"

namespace {

// Checks the two mod hooks on their own, then the pad pipeline with stub operations, and last the
// host's real poll. Stub callbacks hand back records the tests fill in beforehand, so good and bad
// answers take the same path. Button words are active low: 0xFFFF means nothing is held. Hooks
// outlive a test and owe one neutral answer after removal, so the tests that register them clear
// and drain both on entry and exit.
struct HookReset {
    HookReset() { reset(); }
    ~HookReset() { reset(); }
    // The source's answer is latched for a host frame, so a new frame comes before the poll that
    // drains it, and another afterwards drops the latch. The transform owes its neutral frame in
    // the same way, and the last call takes it.
    static void reset() {
        mod_controller_source_reset();
        mod_controller_source_new_frame();
        ModControllerState s;
        mod_controller_source_poll(0, &s, nullptr);  // drain a pending neutral answer
        mod_controller_source_new_frame();
        mod_pad_transform_reset();
        ModPadInput in{44, 0, 0xFFFF, 128, 128, 128, 128, 0, 0, 0, 0};
        ModPadFrame out;
        mod_pad_transform_apply(0, &in, nullptr, &out);
    }
};

int source_calls = 0;
ModControllerState source_answer;
// Passes the prepared record on unchecked and returns 1 for an answer given; the count shows how
// often it was really asked.
int answer_source(ModControllerState* s) {
    ++source_calls;
    *s = source_answer;
    return 1;
}

ModPadFrame transform_answer;
int answer_transform(const ModPadInput*, ModPadFrame* f) {
    *f = transform_answer;
    return 1;
}

}  // namespace

TEST(ModControllerSource, ValidationLatchAndNeutral) {
    HookReset reset;
    source_calls = 0;
    source_answer = {28, 0xFFF0, 10, 20, 30, 40, 0};
    ASSERT_EQ(mod_controller_source_set(1, answer_source), 0);
    ASSERT_EQ(mod_controller_source_set(0, answer_source), 1);
    EXPECT_TRUE(mod_controller_source_mode_handling(0));
    ModControllerState s;
    int neutral = 7;
    ASSERT_EQ(mod_controller_source_poll(0, &s, &neutral), 1);
    EXPECT_EQ(neutral, 0);
    EXPECT_EQ(s.buttons, 0xFFF0u);
    EXPECT_EQ(s.lx, 128u);  // digital: axes at rest
    ASSERT_EQ(mod_controller_source_poll(0, &s, &neutral), 1);
    EXPECT_EQ(source_calls, 1);  // once per host frame

    testing::internal::CaptureStderr();
    // The size 32 is wrong for this record, and its buttons of 0 would mean all held. Neutral
    // 0xFFFF must be delivered instead.
    source_answer = {32, 0, 0, 0, 0, 0, 1};
    // One refusal per frame for 601 frames: the first and the 601st are logged but not the second,
    // so a faulty mod does not flood the output.
    for (int i = 0; i < 601; ++i) {
        mod_controller_source_new_frame();
        mod_controller_source_poll(0, &s, nullptr);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("struct_size 32, expected 28"), std::string::npos);
    EXPECT_NE(err.find("delivering neutral (1 so far)"), std::string::npos);
    EXPECT_NE(err.find("delivering neutral (601 so far)"), std::string::npos);
    EXPECT_EQ(err.find("(2 so far)"), std::string::npos);
    EXPECT_EQ(s.buttons, 0xFFFFu);

    ASSERT_EQ(mod_controller_source_set(0, nullptr), 1);
    mod_controller_source_new_frame();
    ASSERT_EQ(mod_controller_source_poll(0, &s, &neutral), 1);
    EXPECT_EQ(neutral, 1);  // one neutral answer after removal
    mod_controller_source_new_frame();
    EXPECT_EQ(mod_controller_source_poll(0, &s, &neutral), 0);
}

TEST(ModPadTransform, RegistrationAndFrames) {
    HookReset reset;
    testing::internal::CaptureStderr();
    // The mask holds one bit per pad type. Bit 1 alone is set, so the initial type 0 is not among
    // the allowed ones and registration fails.
    ModPadTransformDesc desc{24, 0x2, 0, 0, answer_transform};
    EXPECT_EQ(mod_pad_transform_set(0, &desc), 0);
    desc = {24, 0x10, 0, 0, answer_transform};
    EXPECT_EQ(mod_pad_transform_set(0, &desc), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "kestrelix: mod pad transform (player 0) rejected: struct_size 24 (expected 24), callback set, "
                  "allowed_types 0x2, initial_type 0\n"),
              std::string::npos);
    desc = {24, 0x2, 1, 0, answer_transform};
    ASSERT_EQ(mod_pad_transform_set(0, &desc), 1);
    EXPECT_EQ(mod_pad_transform_type(0), 1);
    EXPECT_EQ(mod_pad_transform_type(1), -1);

    const ModPadInput in{44, 0, 0xFFFE, 1, 2, 3, 4, 1, 0, 0, 0};
    ModPadFrame out{};
    transform_answer = {40, 0x1234, 2, 1, 2, 3, 4, 0, 0, 0};  // type 2 not allowed
    testing::internal::CaptureStderr();
    ASSERT_EQ(mod_pad_transform_apply(0, &in, nullptr, &out), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.buttons, 0xFFFFu);
    EXPECT_EQ(out.type, 1u);
    // With an allowed type the same frame passes, so the type alone caused the refusal.
    transform_answer.type = 1;
    ASSERT_EQ(mod_pad_transform_apply(0, &in, nullptr, &out), 1);
    EXPECT_EQ(out.buttons, 0x1234u);

    ASSERT_EQ(mod_pad_transform_set(0, nullptr), 1);
    ASSERT_EQ(mod_pad_transform_apply(0, &in, nullptr, &out), 1);  // one neutral frame
    EXPECT_EQ(out.lx, 128u);
    EXPECT_EQ(mod_pad_transform_apply(0, &in, nullptr, &out), 0);
}

TEST(PadPipeline, SourceMergeTransformAndDelivery) {
    struct Seen {
        int delivered = 0, none = 0;
        uint16_t buttons = 0;
        uint8_t type = 0;
    } seen;
    // Zeroed operations leave transform null, so the first poll runs without one.
    PadPipelineOps ops{};
    ops.user = &seen;
    ops.poll_host = [](void*, int, PadReport* r, int) {
        *r = {0xFFFD, {128, 128, 128, 128}, 1, 0};
        return 1;
    };
    ops.poll_source = [](void*, int, ModControllerState* s, int* neutral) {
        *s = {28, 0xFFFE, 128, 128, 128, 128, 1};
        *neutral = 0;
        return 1;
    };
    ops.source_neutral = [](void*, int, PadReport*) {};
    // This stub overwrites the report's buttons, so joining the two sides is left to the pipeline:
    // 0xFFFD and 0xFFFE give 0xFFFC.
    ops.merge_source = [](void*, int, const ModControllerState* s, int, PadReport* r) {
        r->buttons = uint16_t(s->buttons);
        r->type = 1;
        r->host_sampled = 2;
    };
    ops.no_delivery = [](void* u) { ++static_cast<Seen*>(u)->none; };
    ops.deliver = [](void* u, uint8_t, uint8_t type, uint16_t buttons, uint8_t*, uint8_t*) {
        Seen* s = static_cast<Seen*>(u);
        ++s->delivered;
        s->buttons = buttons;
        s->type = type;
    };
    PadReport report{};
    ASSERT_TRUE(pad_pipeline_poll(ops, 0, &report));
    EXPECT_EQ(seen.buttons, 0xFFFC);  // pressed on either side
    // With lx 9 and extras 1, 2 and 3, type 3 gives the axes 9, 3, 1, 2.
    ops.transform = [](void*, int, const ModPadInput* in, const ModPadFrame*, ModPadFrame* out) {
        EXPECT_EQ(in->flags & 8, 8u);
        *out = {40, 0x00FF, 3, 9, 8, 7, 6, 1, 2, 3};
        return 1;
    };
    ASSERT_TRUE(pad_pipeline_poll(ops, 0, &report));
    EXPECT_EQ(report.axes[1], 3);  // type 3 takes (lx, extra3, extra1, extra2)
    EXPECT_EQ(seen.none, 1);       // and is not delivered
    // Negative travel clamps to 0, and the full 32767 just fits in a byte.
    EXPECT_EQ(pad_trigger_scale(16384), 128u);
    EXPECT_EQ(pad_trigger_scale(-5), 0u);
    EXPECT_EQ(pad_trigger_scale(32767), 255u);
}

namespace {

// Zeroed key states mean no key is down, so a real keyboard cannot affect the host poll.
uint8_t no_keys[512];
const uint8_t* quiet_keyboard() { return no_keys; }

ModPadFrame cross_frame;
// Takes the buttons from the input and clears one bit, so what the player holds survives: 0xFFFF
// becomes 0xFFBF.
int press_cross(const ModPadInput* in, ModPadFrame* f) {
    *f = cross_frame;
    f->buttons = in->buttons & ~0x0040u;  // Cross held by the mod
    return 1;
}

}  // namespace

// The host's own poll runs the pipeline: a mod's transform and controller
// source reach the guest's port 1, and the source is asked once a frame.
TEST(PadPipeline, HostPollCarriesTheModHooks) {
    HookReset guard;
    host_input = HostInputContext{};
    host_input.keyboard = quiet_keyboard;
    host_controller.kind = 1;
    pad_ports_reset();

    host_pad_poll(-1);
    EXPECT_EQ(pad_buttons(0), 0xFFFF);

    cross_frame = ModPadFrame{40, 0xFFFF, 0, 128, 128, 128, 128, 0, 0, 0};
    const ModPadTransformDesc desc{24, 0x3, 0, 0, press_cross};
    ASSERT_EQ(mod_pad_transform_set(0, &desc), 1);
    host_pad_poll(-1);
    EXPECT_EQ(pad_buttons(0), 0xFFBF);
    // Removed so that its cleared bit does not mix with the source's buttons.
    mod_pad_transform_reset();

    source_calls = 0;
    source_answer = ModControllerState{28, 0xEFFF, 128, 128, 128, 128, 0};  // Up held
    ASSERT_EQ(mod_controller_source_set(0, answer_source), 1);
    // The polls above belong to the current frame; a new one makes sure the source is asked.
    mod_controller_source_new_frame();
    host_pad_poll(-1);
    host_pad_poll(-1);
    EXPECT_EQ(source_calls, 1);
    EXPECT_EQ(pad_buttons(0), 0xEFFF);
    mod_controller_source_new_frame();
    host_pad_poll(-1);
    EXPECT_EQ(source_calls, 2);
    // The host state is global, so it is put back for later tests.
    host_controller.kind = 0;
    host_input = HostInputContext{};
}
