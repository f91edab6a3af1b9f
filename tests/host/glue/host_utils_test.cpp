// Host utilities: the strict number parser, the unsigned environment reader,
// the exit trace, quoting for display, the game-mode decision, the direct
// shortcut, the pause stack and hooks, and the settings normalisers.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include "host/glue/host_glue.h"
#include "host/glue/host_hooks.h"
#include "host/session/shutdown.h"
#include "host/startup/startup_config.h"

namespace {

// Runs the host helpers on fixed inputs and checks exact results, null, empty and out-of-range
// ones among them. Simple helpers are driven by tables, while the exit trace is fed by stub
// readers whose words reveal where they came from. The shortcut, pause stack, hooks and
// environment outlive a test, so the tests that change them put them back. The draw hook test adds
// two threads to show that replacing a hook waits for a running call.
TEST(HostUtils, ParseStrictDouble) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {{"2.5", true, 2.5}, {" 2.5 ", true, 2.5}, {"8", true, 8.0},   {"1e-3", true, 0.001},
                 {"0", false, 0},    {"-1", false, 0},     {"8.01", false, 0}, {"2.5x", false, 0},
                 {"inf", false, 0},  {"nan", false, 0},    {"", false, 0},     {"1e999", false, 0}};
    for (const Case& c : cases) {
        // The -7 shows that a refused text leaves the output alone. Accepted values lie above 0
        // and up to 8: 8 passes, 0 and 8.01 do not, and 1e999 fails because it overflows a double.
        double v = -7;
        EXPECT_EQ(parse_strict_double(c.text, &v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : -7) << c.text;
    }
    double v;
    EXPECT_FALSE(parse_strict_double(nullptr, &v));
    EXPECT_FALSE(parse_strict_double("2", nullptr));
}

TEST(HostUtils, EnvUint) {
    // The prefix chooses the base: 0x10 reads as 16 and 010 as octal 8. An empty variable gives
    // the default, just as an unset one does.
    setenv("KX_TEST_UINT", "0x10", 1);
    EXPECT_EQ(env_uint("KX_TEST_UINT", 5), 16u);
    setenv("KX_TEST_UINT", "010", 1);
    EXPECT_EQ(env_uint("KX_TEST_UINT", 5), 8u);
    setenv("KX_TEST_UINT", "", 1);
    EXPECT_EQ(env_uint("KX_TEST_UINT", 5), 5u);
    unsetenv("KX_TEST_UINT");
    EXPECT_EQ(env_uint("KX_TEST_UINT", 5), 5u);
}

// Gives word i of entry seq the value seq * 16 + i, so a printed number names its source: 0x44 is
// word 4 of entry 4. The static array is overwritten by the next call, so the writer has to finish
// one entry before asking for another.
const uint32_t* trace_entry(uint64_t seq) {
    static uint32_t e[9];
    for (uint32_t i = 0; i < 9; i++) e[i] = static_cast<uint32_t>(seq) * 16 + i;
    return e;
}
// Derives the word from its address, so reading the wrong place shows as a wrong value: 0x801FFEC0
// gives 0x7FE0013F.
uint32_t stack_word(uint32_t address) { return address ^ 0xFFFFFFFFu; }

std::string exit_trace(uint64_t seq) {
    char* buf = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&buf, &size);
    write_exit_trace(f, 0x80010000u, 0x80020000u, 0x801FFF02u, seq, trace_entry, stack_word);
    // Closing the stream flushes it and settles buf and size, so it has to come before the copy.
    std::fclose(f);
    std::string s(buf, size);
    std::free(buf);
    return s;
}

TEST(HostUtils, ExitTrace) {
    const std::string five = exit_trace(5);
    EXPECT_NE(five.find("\"final_pc\": \"0x80010000\""), std::string::npos);
    EXPECT_NE(five.find("\"fntrace_seq\": 5,"), std::string::npos);
    EXPECT_NE(five.find("{\"seq\":0,\"frame\":0,\"target\":\"0x00000001\",\"ra\":\"0x00000002\",\"sp\":\"0x00000008\","
                        "\"a0\":\"0x00000003\",\"a1\":\"0x00000004\"},\n"),
              std::string::npos);
    // The fifth and last entry has no comma.
    EXPECT_NE(five.find("\"a1\":\"0x00000044\"}\n  ],"), std::string::npos);
    // 40 stack words from sp rounded down to 4, minus 64, to plus 92.
    EXPECT_NE(five.find("{\"addr\":\"0x801FFEC0\",\"val\":\"0x7FE0013F\"},"), std::string::npos);
    EXPECT_NE(five.find("{\"addr\":\"0x801FFF5C\",\"val\":\"0x7FE000A3\"}\n  ]\n}\n"), std::string::npos);
    const std::string none = exit_trace(0);
    EXPECT_NE(none.find("\"tail\": [\n  ],"), std::string::npos);
}

TEST(HostUtils, QuoteForDisplay) {
    // A space, a quote or empty text brings on the quotes; the backslash in a\b does not. A
    // backslash is doubled just before a quote, including the closing one, which it would
    // otherwise escape.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"", "\"\""},          {"a\\b", "a\\b"},           {" \\", "\" \\\\\""},
                 {"a b", "\"a b\""},    {"say \"hi\"", "\"say \\\"hi\\\"\""}, {"x\\\"y", "\"x\\\\\\\"y\""},
                 {"plain", "plain"}};
    for (const Case& c : cases) {
        char buf[64];
        EXPECT_EQ(quote_shell_argument(c.in, buf, sizeof buf), std::strlen(c.out)) << c.in;
        EXPECT_STREQ(buf, c.out) << c.in;
        EXPECT_EQ(quote_shell_argument(c.in, nullptr, 0), std::strlen(c.out));
    }
    EXPECT_EQ(quote_shell_argument(nullptr, nullptr, 0), 2u);
    char small[4];
    // The return is the full length, 7, even when the text is cut: four bytes hold three
    // characters and the terminator. A result of at least the buffer size therefore means
    // truncation.
    EXPECT_EQ(quote_shell_argument("a b c", small, sizeof small), 7u);
    EXPECT_STREQ(small, "\"a ");
    std::string a0 = "kestrelix-game", a1 = "--bios", a2 = "My BIOS.bin";
    char* argv[] = {a0.data(), a1.data(), a2.data()};
    char* line = join_command_line(3, argv);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "kestrelix-game --bios \"My BIOS.bin\"");
    std::free(line);
    line = join_command_line(0, argv);
    EXPECT_STREQ(line, "");
    std::free(line);
}

TEST(HostUtils, GameModeDetect) {
    struct Case {
        // The last member is the command line's choice, with -1 for none, and it beats the first.
        // The first is compared as text, so 0 turns the mode off but 00 turns it on, and empty
        // counts as unset.
        GameModeEnvironment env;
        int on;
        const char* reason;
    } cases[] = {
        {{"0", "gamescope", nullptr, nullptr, -1}, 0, "PSX_GAME_MODE"},
        {{"0", nullptr, nullptr, nullptr, 1}, 1, "--game-mode"},
        {{"1", nullptr, nullptr, nullptr, 0}, 0, "--no-game-mode"},
        {{"00", nullptr, nullptr, nullptr, -1}, 1, "PSX_GAME_MODE"},
        {{"", "KDE:gamescope:x", nullptr, nullptr, -1}, 1, "gamescope session"},
        {{nullptr, nullptr, "gamescope-0", nullptr, -1}, 1, "gamescope session"},
        {{nullptr, nullptr, "", "1", -1}, 1, "Steam gamepad session"},
        {{nullptr, nullptr, nullptr, "11", -1}, 0, "desktop"},
    };
    for (const Case& c : cases) {
        const char* reason = nullptr;
        EXPECT_EQ(game_mode_detect(&c.env, &reason), c.on) << c.reason;
        EXPECT_STREQ(reason, c.reason);
    }
    const char* reason = nullptr;
    EXPECT_EQ(game_mode_detect(nullptr, &reason), 0);
    EXPECT_STREQ(reason, "no environment");
}

TEST(HostUtils, DirectShortcut) {
    direct_shortcut_state() = DirectShortcutState{};
    testing::internal::CaptureStderr();
    set_direct_shortcut("Rewind", "a");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrelix: [controller] direct_shortcut 'Rewind' / button 'a' not recognised; ignored\n");
    EXPECT_EQ(direct_shortcut_state().kind, -1);
    set_direct_shortcut("fast_forward", "rightshoulder");
    const DirectShortcutState& s = direct_shortcut_state();
    EXPECT_EQ(s.kind, kShortcutFastForward);
    EXPECT_EQ(s.button, 10);
    // A button is coded as 1000 plus its bit, here 1000 + 1024 = 2024.
    EXPECT_EQ(s.codes[kShortcutFastForward], 1000 + (1 << 10));
    EXPECT_EQ(s.codes[kShortcutRewind], 1272);
    direct_shortcut_state() = DirectShortcutState{};
}

TEST(HostUtils, PauseStack) {
    // Eight is the limit. The first push gives no reason, so the bottom entry reports the default
    // name once the seven above it are popped.
    for (int i = 0; i < 8; i++) EXPECT_EQ(host_pause_push(i == 0 ? nullptr : "menu"), 1);
    EXPECT_EQ(host_pause_push("ninth"), 0);
    EXPECT_EQ(host_pause_depth(), 8);
    EXPECT_STREQ(host_pause_top(), "menu");
    for (int i = 0; i < 7; i++) host_pause_pop();
    EXPECT_STREQ(host_pause_top(), "host");
    host_pause_pop();
    host_pause_pop();  // popping an empty stack does nothing
    EXPECT_EQ(host_pause_depth(), 0);
    EXPECT_EQ(host_pause_top(), nullptr);
    set_host_pause_veto([](const char*) { return 1; });  // netplay running
    EXPECT_EQ(host_pause_push("overlay"), 0);
    EXPECT_EQ(host_pause_depth(), 0);
    set_host_pause_veto(nullptr);
}

std::atomic<int> draw_calls{0};
// Removes itself from inside its own call. A replacement waits for a running call to end, so
// waiting here would be a deadlock.
void self_replacing_hook(int, int, void*) {
    draw_calls++;
    set_menu_draw_hook(nullptr, nullptr);  // must not wait on itself
}

TEST(HostUtils, DrawHookReplacement) {
    draw_calls = 0;
    set_menu_draw_hook(self_replacing_hook, nullptr);
    EXPECT_TRUE(menu_draw_hook_installed());
    call_menu_draw_hook(0, 480);
    EXPECT_EQ(draw_calls.load(), 0);
    call_menu_draw_hook(640, 480);
    EXPECT_EQ(draw_calls.load(), 1);
    EXPECT_FALSE(menu_draw_hook_installed());

    // Replacing from another thread waits for a running call to end.
    static std::atomic<bool> inside{false}, release{false}, finished{false};
    // These are static because a lambda passed as a plain function pointer cannot capture;
    // clearing them lets a repeated run start afresh.
    inside = release = finished = false;
    set_menu_draw_hook(
        [](int, int, void*) {
            inside = true;
            while (!release) std::this_thread::yield();
            finished = true;
        },
        nullptr);
    std::thread presenter([] { call_menu_draw_hook(640, 480); });
    while (!inside) std::this_thread::yield();
    // A separate thread has to release the hook, since this one blocks in the replacement below.
    // The 20 ms give that replacement time to begin waiting.
    std::thread releaser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release = true;
    });
    set_menu_draw_hook(nullptr, nullptr);
    // Checked before the join, because after it the hook would have finished even if the
    // replacement had not waited.
    EXPECT_TRUE(finished.load());
    presenter.join();
    releaser.join();
}

TEST(HostUtils, OverlayCallbackAndGates) {
    static int extra = 1;
    host_set_present_overlay_callback([](int w, int h, void* user) { return w + h + *static_cast<int*>(user); },
                                      &extra);
    EXPECT_EQ(host_call_present_overlay_callback(2, 3), 6);
    EXPECT_EQ(host_call_present_overlay_callback(0, 3), 0);
    host_set_present_overlay_callback(nullptr, nullptr);
    EXPECT_EQ(host_call_present_overlay_callback(2, 3), 0);
    EXPECT_FALSE(input_gates_clear(nullptr));
    InputGates g{};
    EXPECT_TRUE(input_gates_clear(&g));
    g.flags[10] = 1;
    EXPECT_FALSE(input_gates_clear(&g));
}

TEST(HostUtils, SettingsNormalisers) {
    struct {
        int32_t code, out;
    } hotkeys[] = {{27, 1272}, {0, 0}, {105, 105}, {1272, 1272}, {1000, 1272}, {-3, 1272}, {26, 26}, {112, 1272}};
    // The 1272 passed in is the fallback. Code 1000, the button base with no bit added, falls back
    // to it, while 0 is kept.
    for (auto h : hotkeys) EXPECT_EQ(normalise_hotkey(h.code, 1272), h.out) << h.code;
    // Speeds are held between 1 and 5 and rounded to tenths, so 2.26 becomes 2.3. NaN gives 4.0
    // instead of either limit.
    EXPECT_EQ(normalise_fast_forward_speed(0.3), 1.0);
    EXPECT_EQ(normalise_fast_forward_speed(7), 5.0);
    EXPECT_DOUBLE_EQ(normalise_fast_forward_speed(2.26), 2.3);
    EXPECT_EQ(normalise_fast_forward_speed(std::nan("")), 4.0);
}

}  // namespace
