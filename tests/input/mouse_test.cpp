// Mouse capture for a local mouse policy, with the clock, the window focus
// and the capture switch under the test's control.
#include <gtest/gtest.h>

#include "host/input/bindings.h"
#include "host/input/mouse.h"

namespace {

// The hooks below are plain function pointers with nowhere to keep state, so what they read and
// record lives in these globals. SetUp leaves the clock alone, so time runs forward from one test
// to the next and event timestamps do not go back.
uint64_t now_ns = 1000000000;
bool focused = true;
bool left_held = false;
std::vector<MousePolicyEvent> events;
std::vector<std::string> notices;
bool capture_on = false;
int32_t allow_answer = 1;
MousePadValues pad_answer{16, 1, 200, 60};

int32_t allow(uint32_t) { return allow_answer; }
void on_event(const MousePolicyEvent* e) { events.push_back(*e); }
void get_pad(uint64_t, MousePadValues* v) { *v = pad_answer; }

class Mouse : public ::testing::Test {
protected:
    // A made-up non-null address, not a real window. The focus probe ignores its argument, and
    // nothing in the fixture dereferences it.
    SDL_Window* const window = reinterpret_cast<SDL_Window*>(0x1000);
    void SetUp() override {
        mouse_input_clear();
        mouse_clock_ns = [] { return now_ns; };
        mouse_focus_probe = [](SDL_Window*) { return focused; };
        // Code 513 stands for the left button here. click() keeps left_held in step with the
        // events it sends, so polling and events agree.
        mouse_code_down = [](int code) { return code == 513 && left_held; };
        // The comma expression stores the requested state and then returns true, so a release
        // succeeds just as a capture does.
        mouse_set_host_hooks({nullptr, [](void*, bool on) { return capture_on = on, true; },
                              [](void*, int) {}, [](void*, const char* t) { notices.push_back(t); }});
        focused = true;
        left_held = false;
        allow_answer = 1;
        pad_answer = {16, 1, 200, 60};
        for (int s = 1; s <= 5; ++s) default_keybinds(s);
        const LocalMousePolicy p{32, 1, allow, on_event, get_pad};
        ASSERT_TRUE(mouse_policy_register(&p));
        // Whatever registration reported is dropped, so a test counts its own events.
        events.clear();
        notices.clear();
    }
    void TearDown() override { mouse_input_clear(); }
    // One frame: the host's per-frame update, then the pad report.
    void frame(bool analog = true, uint16_t buttons = 0xFFFF, uint8_t rx = 128, uint8_t ry = 128) {
        // A frame is 16 ms. Motion is handled before the pad update, which may overwrite rx_ and
        // ry_ with the policy's stick values.
        now_ns += 16000000;
        mouse_handle_motion(window, true);
        rx_ = rx;
        ry_ = ry;
        mouse_policy_pad_update(true, analog, buttons, &rx_, &ry_);
    }
    bool click(bool down) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.timestamp = static_cast<uint32_t>(now_ns / 1000000);
        left_held = down;
        return mouse_handle_button(e);
    }
    // The event is stamped age_ns before the current time, in SDL's milliseconds. The subtraction
    // is unsigned, so age_ns must not exceed now_ns. The fraction of dx is cut off.
    void motion(double dx, uint64_t age_ns = 0) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.xrel = static_cast<int>(dx);
        e.motion.timestamp = static_cast<uint32_t>((now_ns - age_ns) / 1000000);
        mouse_handle_button(e);
    }
    // In the expectations below, kind 1 is a capture, 2 a motion and 0 a release.
    std::vector<uint32_t> kinds() const {
        std::vector<uint32_t> k;
        for (const MousePolicyEvent& e : events) k.push_back(e.kind);
        return k;
    }
    uint8_t rx_ = 128, ry_ = 128;
};

TEST_F(Mouse, ClickCapturesMotionFlowsAndThePolicySteersTheStick) {
    // The click is judged against the latest pad report, so a neutral analog frame has to come
    // first.
    frame();
    events.clear();
    EXPECT_TRUE(click(true));
    EXPECT_TRUE(capture_on);
    motion(5);
    frame();
    EXPECT_EQ(rx_, 200);
    EXPECT_EQ(ry_, 60);
    EXPECT_EQ(kinds(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(events[1].dx, 5.0);
}

TEST_F(Mouse, NoCaptureWhenTheReportForbidsIt) {
    const struct {
        const char* what;
        bool analog;
        uint16_t buttons;
        uint8_t rx;
    } cases[] = {{"digital report", false, 0xFFFF, 128},
                 {"right stick deflected", true, 0xFFFF, 20},
                 {"Start held", true, 0xFFF7, 128}};
    for (const auto& c : cases) {
        frame(c.analog, c.buttons, c.rx);
        EXPECT_FALSE(click(true)) << c.what;
        EXPECT_FALSE(capture_on) << c.what;
        // The button goes up again so that the next case begins with a fresh press.
        click(false);
    }
}

TEST_F(Mouse, FocusLossStaleMotionAndBadPadValuesRelease) {
    frame();
    click(true);
    events.clear();
    focused = false;   // alt-tab
    frame();
    EXPECT_FALSE(capture_on);
    ASSERT_FALSE(events.empty());
    // The parentheses build a list of events.size() zeros: however many events came, each must be
    // a release. An empty list would pass too, hence the assertion before it.
    EXPECT_EQ(kinds(), std::vector<uint32_t>(events.size(), 0));

    focused = true;
    click(false);
    frame();
    click(true);
    events.clear();
    // 300 ms exceeds the 250 ms limit, so the capture ends and the motion itself is not delivered:
    // the list holds a release and no kind 2.
    motion(3, 300000000);   // older than 250 ms
    EXPECT_FALSE(capture_on);
    EXPECT_EQ(kinds(), (std::vector<uint32_t>{0}));

    click(false);
    frame();
    click(true);
    // The working answer has active at 1. With 2, the next pad update drops the capture.
    pad_answer.active = 2;
    frame();
    EXPECT_FALSE(capture_on);
}

TEST_F(Mouse, BoundHoldKeyIsNoticedOnceAndSecondPolicyRefused) {
    keybind_set_primary(1, 5, 515);   // right mouse button plays circle in slot 1
    frame();
    frame();
    EXPECT_EQ(notices, (std::vector<std::string>{"Mouse hold disabled: control is bound to P1"}));
    // The size is right, as the message's "32 expected 32" shows, so the refusal comes from the
    // policy that SetUp registered.
    const LocalMousePolicy other{32, 0, allow, on_event, get_pad};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(mouse_policy_register(&other));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrelix: local mouse policy rejected (null/invalid, struct_size 32 expected 32, or one is already "
              "registered)\n");
    EXPECT_TRUE(mouse_policy_present());
}

}  // namespace
