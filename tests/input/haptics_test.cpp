// Wheel force feedback against a fake haptic device put in place of SDL's
// haptic calls: which effects exist, what the play and stop hooks send, and
// the player setting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/input/controller.h"

namespace {

// Exercises the wheel force feedback code with no hardware, by swapping the function pointers in
// the shared haptic table for fakes. The fakes capture nothing, so they report through one global
// record: a text log of calls in order, plus a copy of each updated effect. A test sets the
// feature bits first, because opening the device queries them to decide which effects to create.
// It then plays or stops forces and compares the log, often clearing it in between so that calls
// made while opening don't count.
struct FakeWheel {
    unsigned features = 0;
    int next_effect = 0;
    std::vector<std::string> calls;
    std::vector<SDL_HapticEffect> updates;
} wheel;

// Only a non-null handle: the fakes ignore their device argument, so the address is never read as
// an SDL_Haptic.
SDL_Haptic* const kWheel = reinterpret_cast<SDL_Haptic*>(&wheel);

class Haptics : public testing::Test {
protected:
    void SetUp() override {
        // The copy must come before the overrides, since haptic_layer() returns the live table;
        // taken later, it would make TearDown restore fakes.
        saved_ = haptic_layer();
        wheel = FakeWheel{};
        HapticLayer& l = haptic_layer();
        l.was_init = [](uint32_t) -> uint32_t { return SDL_INIT_HAPTIC; };
        l.init_subsystem = [](uint32_t) { return 0; };
        l.open_from_joystick = [](SDL_Joystick*) { return kWheel; };
        l.query = [](SDL_Haptic*) { return wheel.features; };
        l.new_effect = [](SDL_Haptic*, SDL_HapticEffect* e) {
            wheel.calls.push_back("new " + std::to_string(e->type));
            // Ids count up from 0 in creation order: with both effects present the constant gets 0
            // and the spring 1, hence "stop 1" in a later test.
            return wheel.next_effect++;
        };
        l.update_effect = [](SDL_Haptic*, int id, SDL_HapticEffect* e) {
            wheel.calls.push_back("update " + std::to_string(id));
            // Stored by value, because the caller's effect need not outlive the call.
            wheel.updates.push_back(*e);
            return 0;
        };
        l.run_effect = [](SDL_Haptic*, int id, uint32_t n) {
            wheel.calls.push_back("run " + std::to_string(id) + " x" + std::to_string(n));
            return 0;
        };
        l.stop_effect = [](SDL_Haptic*, int id) {
            wheel.calls.push_back("stop " + std::to_string(id));
            return 0;
        };
        l.stop_all = [](SDL_Haptic*) {
            wheel.calls.push_back("stop all");
            return 0;
        };
        l.close = [](SDL_Haptic*) { wheel.calls.push_back("close"); };
    }
    void TearDown() override {
        // Switched off while the fakes are still installed, so a stop it triggers lands in the log
        // and not in SDL.
        input_jogcon_ffb_set(false);
        host_controller.haptic = HapticRecord{};
        haptic_layer() = saved_;
    }
    static SDL_Joystick* joystick() { return reinterpret_cast<SDL_Joystick*>(&wheel); }

    HapticLayer saved_{};
};

TEST_F(Haptics, SpringOnlyWheelIgnoresConstantForces) {
    wheel.features = SDL_HAPTIC_SPRING;
    HapticRecord h;
    ASSERT_TRUE(haptics_open(&h, joystick()));
    EXPECT_EQ(h.constant_id, -1);
    EXPECT_EQ(h.spring_id, 0);
    EXPECT_EQ(wheel.calls, (std::vector<std::string>{"new " + std::to_string(SDL_HAPTIC_SPRING)}));
    ForceFeedbackHooks hooks{};
    rumble_hooks_init(&hooks, &h);
    wheel.calls.clear();
    // The first word is the constant force, the second the spring strength.
    const uint16_t constant_only[2] = {0x4000, 0};
    hooks.play(hooks.user, constant_only, 120);
    EXPECT_EQ(wheel.calls, (std::vector<std::string>{"stop 0"}));  // the spring stops; no constant exists
    const uint16_t spring[2] = {0, 0x2000};
    hooks.play(hooks.user, spring, 120);
    ASSERT_EQ(wheel.updates.size(), 1u);
    const SDL_HapticCondition& c = wheel.updates[0].condition;
    EXPECT_EQ(c.type, SDL_HAPTIC_SPRING);
    EXPECT_EQ(c.length, 120u);
    EXPECT_EQ(c.right_sat[0], 0xFFFF);
    EXPECT_EQ(c.left_sat[0], 0xFFFF);
    // The spring word reaches both sides unchanged, while saturation stays at full scale.
    EXPECT_EQ(c.right_coeff[0], 0x2000);
    EXPECT_EQ(c.left_coeff[0], 0x2000);
    EXPECT_EQ(wheel.calls.back(), "run 0 x1");
    haptics_close(&h);
    EXPECT_EQ(wheel.calls.back(), "close");
    EXPECT_EQ(h.device, nullptr);
}

TEST_F(Haptics, ConstantLevelIsSignedAndAWheelWithoutEffectsIsClosed) {
    wheel.features = SDL_HAPTIC_CONSTANT | SDL_HAPTIC_SPRING;
    HapticRecord h;
    ASSERT_TRUE(haptics_open(&h, joystick()));
    ForceFeedbackHooks hooks{};
    rumble_hooks_init(&hooks, &h);
    // 0x8000 read as a signed 16-bit value is 32768 - 65536 = -32768; the direction stays fixed at
    // +1, so the sign alone picks the side.
    const uint16_t strongest_left[2] = {0x8000, 0};
    hooks.play(hooks.user, strongest_left, 120);
    ASSERT_EQ(wheel.updates.size(), 1u);
    const SDL_HapticConstant& k = wheel.updates[0].constant;
    EXPECT_EQ(k.type, SDL_HAPTIC_CONSTANT);
    EXPECT_EQ(k.level, -32768);
    EXPECT_EQ(k.direction.type, SDL_HAPTIC_CARTESIAN);
    EXPECT_EQ(k.direction.dir[0], 1);
    EXPECT_EQ(wheel.calls.back(), "stop 1");  // the spring is not asked for
    // Neither effect type: no force feedback, the device closed again.
    wheel = FakeWheel{};
    wheel.features = SDL_HAPTIC_SINE;
    EXPECT_FALSE(haptics_open(&h, joystick()));
    EXPECT_EQ(wheel.calls, (std::vector<std::string>{"close"}));
    EXPECT_EQ(h.device, nullptr);
    EXPECT_FALSE(haptics_open(&h, nullptr));
}

TEST_F(Haptics, TurningTheSettingOffStopsAPlayingForce) {
    wheel.features = SDL_HAPTIC_CONSTANT;
    HostController& c = host_controller;
    ASSERT_TRUE(haptics_open(&c.haptic, joystick()));
    testing::internal::CaptureStdout();
    input_jogcon_ffb_set(true);
    // Marked as playing by hand, since no play hook runs in this test.
    c.ffb_playing = 1;
    c.ffb_last[0] = 1234;
    wheel.calls.clear();
    input_jogcon_ffb_set(false);
    // The repeated call changes nothing: the expected output has one "off" line and the log one
    // "stop all".
    input_jogcon_ffb_set(false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "kestrelix: EXPERIMENTAL JogCon wheel force feedback on (player setting)\n"
              "kestrelix: EXPERIMENTAL JogCon wheel force feedback off (player setting)\n");
    EXPECT_EQ(wheel.calls, (std::vector<std::string>{"stop all"}));
    EXPECT_EQ(c.ffb_playing, 0);
    EXPECT_EQ(c.ffb_last[0], 0);
    EXPECT_FALSE(input_jogcon_ffb_on());
}

}  // namespace
