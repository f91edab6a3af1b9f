// The host input, pause and window commands: events land in the window
// system's queue, the pause stack holds 8 levels, and the window, scanline,
// debug-key and menu-provider replies.
#include <SDL.h>

#include "host/glue/host_control.h"
#include "host/glue/host_hooks.h"
#include "tests/host/dummy_window.h"
#include "tests/debug/server_fixture.h"

namespace {

// The queued events of one type, taken off the queue.
std::vector<SDL_Event> take_events(uint32_t type) {
    // SDL_PeepEvents does not gather input itself, so the queue is pumped first.
    SDL_PumpEvents();
    std::vector<SDL_Event> out(64);
    // The type serves as both ends of the range, so events of other types stay queued for a later
    // call. At most 64 are taken at once.
    const int n = SDL_PeepEvents(out.data(), int(out.size()), SDL_GETEVENT, type, type);
    // SDL_PeepEvents returns a negative number on error, which as a size_t would ask for a huge
    // vector; an error therefore reads as no events.
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

// Adds SDL's event and controller subsystems to the server fixture and starts and ends each test
// with an empty event queue, so the counts in a test are its own.
class HostCommands : public DebugServer {
protected:
    void SetUp() override {
        DebugServer::SetUp();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        // Events already queued, for instance by starting the subsystems, would otherwise be
        // counted as the first request's.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        emulate = false;
        start_emulation();
    }
    // The pause stack is not reset by SDL or by a new fixture object. The pause test ends at depth
    // 7, so the levels are popped here, and a later test finds depth 0.
    void TearDown() override {
        while (host_pause_depth() > 0) host_pause_pop();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        // SDL counts subsystem starts, so the flags match those given in SetUp.
        SDL_QuitSubSystem(SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER);
        DebugServer::TearDown();
    }
};

TEST_F(HostCommands, KeysButtonsAndMouseReachTheEventQueue) {
    // Without "down" the request is a whole keystroke: one press and one release.
    EXPECT_EQ(ask(R"({"cmd":"host_key","id":1,"name":"Return"})"), "{\"id\":1,\"ok\":true}\n");
    EXPECT_EQ(take_events(SDL_KEYDOWN).size(), 1u);
    EXPECT_EQ(take_events(SDL_KEYUP).size(), 1u);
    // With "down":1 the press is queued alone, and "mod" arrives unchanged in keysym.mod.
    EXPECT_EQ(ask(R"({"cmd":"host_key","id":2,"name":"Return","down":1,"mod":1})"), "{\"id\":2,\"ok\":true}\n");
    const auto down = take_events(SDL_KEYDOWN);
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0].key.keysym.scancode, SDL_SCANCODE_RETURN);
    EXPECT_EQ(down[0].key.keysym.mod, 1);
    EXPECT_TRUE(take_events(SDL_KEYUP).empty());
    // An unknown key name is answered with ok false and queues no press.
    EXPECT_EQ(ask(R"({"cmd":"host_key","id":3,"name":"NoSuchKey"})"), "{\"id\":3,\"ok\":false}\n");
    EXPECT_TRUE(take_events(SDL_KEYDOWN).empty());

    EXPECT_EQ(ask(R"({"cmd":"host_button","id":4,"name":"start"})"), "{\"id\":4,\"ok\":true}\n");
    const auto pressed = take_events(SDL_CONTROLLERBUTTONDOWN);
    ASSERT_EQ(pressed.size(), 1u);
    EXPECT_EQ(pressed[0].cbutton.button, SDL_CONTROLLER_BUTTON_START);
    EXPECT_EQ(take_events(SDL_CONTROLLERBUTTONUP).size(), 1u);
    EXPECT_EQ(ask(R"({"cmd":"host_button","id":5,"name":"nobutton"})"), "{\"id\":5,\"ok\":false}\n");

    // A position without "wheel" is a click at that point: motion, press and release, one of each.
    EXPECT_EQ(ask(R"({"cmd":"host_mouse","id":6,"x":30,"y":40})"), "{\"id\":6,\"ok\":true}\n");
    const auto motion = take_events(SDL_MOUSEMOTION);
    ASSERT_EQ(motion.size(), 1u);
    EXPECT_EQ(motion[0].motion.x, 30);
    EXPECT_EQ(take_events(SDL_MOUSEBUTTONDOWN).size(), 1u);
    EXPECT_EQ(take_events(SDL_MOUSEBUTTONUP).size(), 1u);
    // A wheel request scrolls without clicking. The check for no press below holds because
    // take_events already removed the click's own press.
    EXPECT_EQ(ask(R"({"cmd":"host_mouse","id":7,"wheel":-2})"), "{\"id\":7,\"ok\":true}\n");
    const auto wheel = take_events(SDL_MOUSEWHEEL);
    ASSERT_EQ(wheel.size(), 1u);
    EXPECT_EQ(wheel[0].wheel.y, -2);
    EXPECT_TRUE(take_events(SDL_MOUSEBUTTONDOWN).empty());
}

TEST_F(HostCommands, PauseWindowScanlinesDebugKeysAndMenu) {
    // Releasing an empty stack is accepted and stays at 0 instead of going negative.
    EXPECT_EQ(ask(R"({"cmd":"host_pause","id":1,"on":0})"), "{\"id\":1,\"ok\":true,\"depth\":0}\n");
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(number(ask(R"({"cmd":"host_pause","on":1})"), "depth"), i);
    // The ninth push is refused, and the reply still gives the unchanged depth of 8.
    EXPECT_EQ(ask(R"({"cmd":"host_pause","id":2,"on":1})"), "{\"id\":2,\"ok\":false,\"depth\":8}\n");
    EXPECT_EQ(number(ask(R"({"cmd":"host_pause","on":0})"), "depth"), 7);
    // A value of 5 neither pushes nor pops, so the depth stays at the 7 left by the line before.
    EXPECT_EQ(number(ask(R"({"cmd":"host_pause","on":5})"), "depth"), 7);

    // No window in this process: every size is refused.
    for (const char* line : {R"({"cmd":"window_size","w":63,"h":100})", R"({"cmd":"window_size","w":640,"h":480})"})
        EXPECT_EQ(error_of(line), "need a window and 64<=w,h<=16384") << line;

    EXPECT_EQ(ask(R"({"cmd":"scanline","id":3,"on":1,"pct":40})"),
              "{\"id\":3,\"ok\":true,\"scanlines\":1,\"strength_pct\":40}\n");
    // 150 is ignored, not clamped to 100: the strength stays 40. The missing "on" keeps the
    // scanlines switched on.
    EXPECT_EQ(ask(R"({"cmd":"scanline","id":4,"pct":150})"), "{\"id\":4,\"ok\":true,\"scanlines\":1,\"strength_pct\":40}\n");
    // Switching off keeps the strength for the next time.
    EXPECT_EQ(ask(R"({"cmd":"scanline","id":5,"on":0})"), "{\"id\":5,\"ok\":true,\"scanlines\":0,\"strength_pct\":40}\n");

    // Both keys fail, but the state text differs: key 5 has a reason, key 50 an empty string.
    EXPECT_EQ(ask(R"({"cmd":"debug_key","id":6,"key":5})"),
              "{\"id\":6,\"ok\":false,\"state\":\"unavailable (debug tools not built)\"}\n");
    EXPECT_EQ(ask(R"({"cmd":"debug_key","id":7,"key":50})"), "{\"id\":7,\"ok\":false,\"state\":\"\"}\n");

    const std::string menu = ask(R"({"cmd":"menu_host","id":8})");
    EXPECT_EQ(menu.rfind("{\"id\":8,\"ok\":true,\"provider\":", 0), 0u) << menu;
    // The provider's part is not fixed here, so the whole reply is only required to be valid JSON.
    EXPECT_EQ(dbgtest::json_document_errors(menu), "") << menu;
}

// With a window the command answers the size it asked for; the bounds are
// 64..16384 on both sides.
TEST_F(HostCommands, WindowSizeWithAWindow) {
    // The window lives to the end of the test, so a refusal below comes from the size and not from
    // a missing window.
    kxtest::DummyHostWindow host(320, 240);
    ASSERT_NE(host.window, nullptr) << SDL_GetError();
    const struct {
        const char* line;
        const char* reply;  // null: refused
    } cases[] = {
        {R"({"cmd":"window_size","id":1,"w":64,"h":64})", "{\"id\":1,\"ok\":true,\"w\":64,\"h\":64}\n"},
        {R"({"cmd":"window_size","id":2,"w":16384,"h":16384})", "{\"id\":2,\"ok\":true,\"w\":16384,\"h\":16384}\n"},
        {R"({"cmd":"window_size","w":63,"h":480})", nullptr},
        {R"({"cmd":"window_size","w":640,"h":16385})", nullptr},
        {R"({"cmd":"window_size","w":4294967360,"h":480})", nullptr},  // 2^32 + 64
        {R"({"cmd":"window_size","h":480})", nullptr},
    };
    // Accepted sizes sit on the bounds and refused ones a step outside. 4294967360 cut to 32 bits
    // would be 64 and pass, so it must be tested at full width. A missing side is refused too.
    for (const auto& c : cases) {
        if (c.reply != nullptr) {
            EXPECT_EQ(ask(c.line), c.reply);
        } else {
            EXPECT_EQ(error_of(c.line), "need a window and 64<=w,h<=16384") << c.line;
        }
    }
}

}  // namespace
