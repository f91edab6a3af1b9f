// Host input: a virtual SDL gamepad and synthetic key states through the
// per-frame poll into pad reports, stick conversion, hotkeys and the sampler.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/test_util.h"
#include "common/virtual_pad.h"
#include "host/input/bindings.h"
#include "host/input/host_input.h"
#include "host/controls/rumble.h"
#include "input/pad.h"
#include "sio_fixture.h"

namespace {

uint8_t test_keys[512];
const uint8_t* fake_keyboard() { return test_keys; }

class VirtualGamepad : public ::testing::Test {
protected:
    SDL_Joystick* joy = nullptr;
    int index = -1;
    static inline std::vector<std::pair<uint16_t, uint16_t>> rumbles;
    static int record_rumble(void*, Uint16 low, Uint16 high) {
        rumbles.push_back({low, high});
        return 0;
    }
    void SetUp() override {
        rumbles.clear();
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        index = kxtest::attach_virtual_gamepad("Virtual Test Pad", record_rumble);
        ASSERT_GE(index, 0) << SDL_GetError();
        joy = SDL_JoystickOpen(index);
        ASSERT_NE(joy, nullptr);
        std::fill(std::begin(test_keys), std::end(test_keys), 0);
        host_input = HostInputContext{};
        host_input.keyboard = fake_keyboard;
        for (int r = 0; r < kPadControls; ++r) gamepad_bindings[r].sources.clear();
        const char* defaults[] = {"dpup", "dpdown", "dpleft", "dpright", "a", "b", "x", "y", "leftshoulder",
                                  "rightshoulder", "lefttrigger", "righttrigger", "leftstick", "rightstick",
                                  "start", "back", "lefty-", "lefty+", "leftx-", "leftx+", "righty-", "righty+",
                                  "rightx-", "rightx+"};
        for (int r = 0; r < kPadControls; ++r) gamepad_binding_set_default(gamepad_bindings[r].name, defaults[r]);
        device_bindings.clear();
        for (int s = 1; s <= 5; ++s) default_keybinds(s);
        pad_ports_reset();
        testing::internal::CaptureStdout();
        controller_mode_apply("auto", 1);
        host_controller.deadzone = 3277;
        open_controllers();
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_NE(host_controller.gamepad, nullptr);
        EXPECT_NE(out.find("opened controller for slot 1"), std::string::npos) << out;
    }
    void TearDown() override {
        host_controller_close();
        controller_fixed_mode = false;
        if (joy != nullptr) SDL_JoystickClose(joy);
        SDL_JoystickDetachVirtual(index);
        SDL_Quit();
    }
    void button(int b, bool down) {
        SDL_JoystickSetVirtualButton(joy, b, down ? 1 : 0);
        SDL_GameControllerUpdate();
    }
    void axis(int a, int16_t v) {
        SDL_JoystickSetVirtualAxis(joy, a, v);
        SDL_GameControllerUpdate();
    }
    PadReport poll() {
        PadReport r{};
        EXPECT_TRUE(input_poll_player(0, &r, false, false));
        return r;
    }
};

TEST_F(VirtualGamepad, ButtonsAndKeyboardProduceTheReport) {
    EXPECT_EQ(pad_connected(0), 1);
    button(SDL_CONTROLLER_BUTTON_A, true);
    button(SDL_CONTROLLER_BUTTON_START, true);
    EXPECT_EQ(poll().buttons, static_cast<uint16_t>(~(0x4000 | 0x0008)));
    // The keyboard adds its presses even with a gamepad as the source.
    test_keys[SDL_SCANCODE_A] = 1;   // triangle
    EXPECT_EQ(poll().buttons, static_cast<uint16_t>(~(0x4000 | 0x0008 | 0x1000)));
    // A held hotkey button is kept from the guest.
    host_input.reserved_buttons = 1u << SDL_CONTROLLER_BUTTON_A;
    EXPECT_EQ(poll().buttons, static_cast<uint16_t>(~(0x0008 | 0x1000)));
}

TEST_F(VirtualGamepad, DigitalModeStickPressesTheDpadAnalogModeMovesTheAxes) {
    axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);   // stick up
    PadReport r = poll();                      // the game has not asked for analog: digital
    EXPECT_EQ(r.type, 0);
    EXPECT_EQ(r.buttons, static_cast<uint16_t>(~0x0010));
    EXPECT_EQ(r.axes[1], 128);
    pad_set_type(0, 1, 128, 128, 128, 128);    // the game switched to analog
    r = poll();
    EXPECT_EQ(r.type, 1);
    EXPECT_EQ(r.buttons, 0xFFFF);
    EXPECT_EQ(r.axes[0], 128);
    EXPECT_EQ(r.axes[1], 0);
    axis(SDL_CONTROLLER_AXIS_RIGHTX, 16383);
    EXPECT_EQ(poll().axes[2], 184);
    uint8_t l = 0, rt = 0;
    axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    EXPECT_EQ(input_trigger_values(0, &l, &rt), 7u);
    EXPECT_EQ(l, 255);
}

TEST_F(VirtualGamepad, FixedDigitalModeAndHotkeys) {
    controller_fixed_mode = true;
    host_controller.mode = 2;
    axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    const PadReport r = poll();
    EXPECT_EQ(r.buttons, static_cast<uint16_t>(~0x0020));   // the stick drives D-pad Right
    EXPECT_EQ(r.axes[0], 128);
    button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_FALSE(gamepad_hotkey_held(2, 1001));   // one button needs Select...
    host_input.direct_shortcut_mask = 1u << 2;
    EXPECT_TRUE(gamepad_hotkey_held(2, 1001));    // ...unless its direct shortcut is on
    EXPECT_FALSE(gamepad_hotkey_held(2, 101));     // axis codes need Select
    button(SDL_CONTROLLER_BUTTON_BACK, true);
    EXPECT_TRUE(gamepad_hotkey_held(1, 101));     // Select + left stick X beyond 16000
    EXPECT_TRUE(gamepad_hotkey_held(1, 1));       // Select + button 0
    EXPECT_FALSE(gamepad_hotkey_held(1, 50));
}

TEST_F(VirtualGamepad, GuestMotorsRumbleTheGamepad) {
    using namespace siotest;
    pad_set_analog_state(0, 1, 128, 128, 128, 128);
    transfer({0x01, 0x43, 0x00, 0x01, 0x00, 0, 0, 0, 0});
    transfer({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    transfer({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
    transfer({0x01, 0x42, 0x00, 0x01, 0x80, 0, 0, 0, 0});
    rumble_frame();
    transfer({0x01, 0x42, 0x00, 0x00, 0x00, 0, 0, 0, 0});
    rumble_frame();
    rumble_frame();   // still off: nothing more is sent
    EXPECT_EQ(rumbles, (std::vector<std::pair<uint16_t, uint16_t>>{{0x80 * 257, 0xFFFF}, {0, 0}}));
}

// The trace switch is read once per process: each case runs in a freshly
// started child.
TEST(RumbleTrace, JogconForceAndMotorLines) {
    using namespace siotest;
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        bool invert;
        const char* line;
    } cases[] = {
        {false, "kestrelix ffb: slot=1 jogcon cmd=2 strength=15 constant=-32767 spring=0 host=none"},
        {true, "kestrelix ffb: slot=1 jogcon cmd=2 strength=15 constant=32767 spring=0 host=none"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                setenv("PSX_RUMBLE_TRACE", "1", 1);
                reset_port();
                pad_set_connected(0, true);
                pad_set_type(0, 2, 128, 128, 128, 128);
                testing::internal::CaptureStdout();
                input_jogcon_ffb_set(true);
                testing::internal::GetCapturedStdout();
                rumble_settings.ffb_invert = c.invert;
                transfer({0x01, 0x43, 0x00, 0x01, 0x00, 0, 0, 0, 0});
                transfer({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
                transfer({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
                transfer({0x01, 0x42, 0x00, 0x2F, 0x00, 0, 0, 0, 0});   // command 2, strength 15
                rumble_frame();
                std::exit(0);
            },
            ::testing::ExitedWithCode(0),
            std::string(c.line) + "\nkestrelix rumble: slot=1 small=0 large=0 host=none\n");
    }
    GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(VirtualGamepad, ModeOnlyReportAndSourceStateCopy) {
    PadReport r{};
    EXPECT_EQ(input_mode_only_report(0, &r), 2);   // the mode is free: the game decides, digital to start
    EXPECT_EQ(r.type, 0);
    EXPECT_EQ(r.host_sampled, 1);
    EXPECT_EQ(r.buttons, 0xFFFF);
    const ModControllerSourceState state{28, 0xFFBF, {1, 2, 3, 4}, 1};
    input_merge_mod_source(0, &state, false, &r);
    EXPECT_EQ(r.buttons, 0xFFBF);
    EXPECT_EQ(r.axes[3], 4);
    EXPECT_EQ(r.type, 1);
    EXPECT_EQ(r.host_sampled, 0);
    EXPECT_EQ(pad_connected(0), 0);   // the source, not the host, plays the port
}

TEST(StickToAxes, RadialDeadzoneAndAntiDeadzone) {
    const struct {
        int x, y, dz, anti;
        uint8_t bx;
    } cases[] = {
        {16383, 0, 3277, 0, 184}, {16383, 0, 3277, 8000, 202}, {3300, 0, 3277, 8000, 159},
        {3000, 1000, 3277, 0, 128}, {-32768, 0, 3277, 0, 0},   {32767, 0, 32767, 0, 128},
    };
    for (const auto& c : cases) {
        uint8_t x = 0, y = 0;
        stick_to_axes(c.x, c.y, c.dz, c.anti, &x, &y);
        EXPECT_EQ(x, c.bx) << c.x << "," << c.dz << "," << c.anti;
    }
}

TEST(PressSampler, EveryPressIsSeenForAFrame) {
    PadPressSampler s{};
    s.struct_size = sizeof s;
    PadPressCounters c{};
    c.press_generation = 7;
    uint32_t out = 0;
    EXPECT_FALSE(pad_press_sampler_step(&s, &c, 100, 0xFFFF, &out));   // first call initialises
    s.word = 0;
    c.press_counts[3] = 3;   // three quick presses of one button between two frames
    std::vector<uint32_t> seen;
    for (uint64_t f = 101; f <= 105; ++f) {
        ASSERT_TRUE(pad_press_sampler_step(&s, &c, f, 0, &out));
        seen.push_back(out & 8);
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{8, 0, 8, 0, 8}));
    ASSERT_TRUE(pad_press_sampler_step(&s, &c, 105, 0, &out));   // same frame, same word
    EXPECT_EQ(out & 8, 8u);
    EXPECT_FALSE(pad_press_sampler_step(&s, &c, 107, 0, &out));  // a jumped frame reinitialises
    c.press_counts[0] = 5;
    EXPECT_FALSE(pad_press_sampler_step(&s, &c, 108, 0, &out));  // more than four undelivered presses
}

// CTest hands this suite both SDL drivers: the video driver alone would let
// the audio subsystem reach for a real device. Run by hand with neither set,
// there is nothing to check.
TEST(HostInputEnvironment, EverySuiteVariableReachesTheTests) {
    const char* video = std::getenv("SDL_VIDEODRIVER");
    const char* audio = std::getenv("SDL_AUDIODRIVER");
    if (!video && !audio) GTEST_SKIP() << "not run by CTest";
    for (const char* v : {video, audio}) {
        ASSERT_NE(v, nullptr);
        EXPECT_STREQ(v, "dummy");
    }
}

}  // namespace
