// Hotkeys through synthetic SDL key events (SDL's dummy video driver, no
// window): volume, fast-forward, the FPS readout, scanlines, the disc
// reinsert, quick save and load answering that save states are not
// available, and the pause loop holding the main thread until the pause
// stack empties.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <string>

#include "core/run/run_loop.h"
#include "host/frame/frame_pacer.h"
#include "host/frame/host_frame.h"
#include "host/controls/host_events.h"
#include "host/glue/host_hooks.h"
#include "host/controls/host_keymap.h"
#include "host/controls/menu_loops.h"
#include "host/session/host_state.h"
#include "host/display/osd.h"
#include "render_gl/present/present.h"
#include "render_gl/present/timing/present_cadence.h"
#include "state/menu/savestate_menu.h"
#include "state/slots/requests.h"
#include "state/slots/slots.h"
#include "common/test_util.h"

namespace {

class Hotkeys : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        host_keymap(nullptr);
        // A save-state result an earlier test of the process left unshown
        // is taken now, so only the keys below put toasts up.
        host_show_savestate_toast();
        osd_reset();
        host_controls = HostFrameControls{};
        savestate_slots_reset();   // quick save and load find no slots
        hotkeys_quiet_reset();     // and no menu closed just before
        saved_headless_ = headless;
        headless = false;
    }
    void TearDown() override {
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        osd_reset();
        host_controls = HostFrameControls{};
        headless = saved_headless_;
    }
    bool saved_headless_ = false;
};

void press(SDL_Keycode key, uint16_t mods = 0, bool repeat = false) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    e.key.keysym.mod = mods;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
}

// The toast on screen, as pixels: equal to the image of the expected text.
std::string toast_pixels() {
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    if (!osd_render_text_image(&px, &w, &h)) return "";
    return std::to_string(w) + "x" + std::to_string(h) +
           std::string(reinterpret_cast<const char*>(px), static_cast<size_t>(w) * h * 4);
}
std::string expected_toast(const char* text) {
    osd_show_message(text, 0);
    return toast_pixels();
}

TEST_F(Hotkeys, KeysActAndToast) {
    setenv("PSX_FAST_FORWARD_SPEED", "2.5", 1);
    unsetenv("PSX_FPS_TELEMETRY");
    const struct {
        const char* name;
        SDL_Keycode key;
        uint16_t mods;
        bool repeat;
        const char* toast;  // null: no toast
        int volume;
        int latch;
    } cases[] = {
        {"volume down", SDLK_KP_MINUS, 0, false, nullptr, 95, 0},
        {"volume down held", SDLK_KP_MINUS, 0, true, nullptr, 90, 0},
        {"volume up", SDLK_KP_PLUS, 0, false, nullptr, 95, 0},
        {"turbo toggle on", SDLK_F9, 0, false, "Fast forward: 2.5x (locked)", 95, 1},
        {"turbo toggle held does not repeat", SDLK_F9, 0, true, nullptr, 95, 1},
        {"turbo toggle off", SDLK_F9, 0, false, "Fast forward: off", 95, 0},
        {"FPS readout", SDLK_f, 0, false, "FPS readout on", 95, 0},
        // The software present draws no scanlines: it says so and leaves them off.
        {"scanlines", SDLK_F6, 0, false, "Scanlines need the OpenGL renderer", 95, 0},
        // Where the player turns rewind on, in a line that fits a 640-wide picture
        // (40 characters of the font) and that the font draws whole.
        {"rewind while off", SDLK_F8, 0, false, "Rewind is off - enable it in Settings", 95, 0},
        {"quick save", SDLK_F5, 0, false, "Save states need a game disc (--disc)", 95, 0},
        {"quick load", SDLK_F5, KMOD_LSHIFT, false, "Save states need a game disc (--disc)", 95, 0},
        {"capture mark", SDLK_m, KMOD_LCTRL, false, "Capture mark needs a debug-tools build", 95, 0},
        {"escape without netplay", SDLK_ESCAPE, 0, false, nullptr, 95, 0},
        {"disc reinsert", SDLK_c, KMOD_RCTRL, false, "CD reinsert", 95, 0},
        {"disc reinsert held", SDLK_c, KMOD_LCTRL, true, "CD reinsert", 95, 0},
    };
    for (const auto& c : cases) {
        osd_show_message("-", 0);
        const std::string before = toast_pixels();
        press(c.key, c.mods, c.repeat);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(host_events_pump()) << c.name;
        host_show_savestate_toast();  // as the host frame does next
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string shown = toast_pixels();
        // (compared as a whole: the pixels are not worth printing)
        if (c.toast != nullptr) {
            EXPECT_TRUE(shown == expected_toast(c.toast)) << c.name;
        } else {
            EXPECT_TRUE(shown == before) << c.name;
        }
        EXPECT_EQ(osd_volume(), c.volume) << c.name;
        EXPECT_EQ(host_controls.fast_forward_latch, c.latch) << c.name;
        if (c.key == SDLK_F5) {
            EXPECT_EQ(err, "savestate: not configured\n") << c.name;
        }
    }
    EXPECT_FALSE(present_scanlines());
    EXPECT_EQ(fps_readout_state(), 1);
    // With the OpenGL present they go on.
    present_path.gl_present_active = true;
    press(SDLK_F6);
    EXPECT_TRUE(host_events_pump());
    EXPECT_TRUE(toast_pixels() == expected_toast("Scanlines on"));
    EXPECT_TRUE(present_scanlines());
    present_path.gl_present_active = false;
    present_scanlines() = false;
    fps_readout_toggle();
    unsetenv("PSX_FAST_FORWARD_SPEED");
}

TEST_F(Hotkeys, QuickSlotsActOnceTheSessionHasSlots) {
    // A session with slots (a title's entry point or a disc's identity):
    // Shift+F5 on an empty quick slot says so, F5 queues the save for the
    // guest's next safe point.
    kxtest::TempDir dir;
    savestate_bios_isolate_migrate(dir.path().c_str(), 0x1234u, 0xFDAFC8EEu, "openbios", 0);
    press(SDLK_F5, KMOD_LSHIFT);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(host_events_pump());
    host_show_savestate_toast();
    EXPECT_TRUE(toast_pixels() == expected_toast("No quick save exists"));
    EXPECT_FALSE(savestate_request_pending());
    hotkeys_quiet_reset();
    press(SDLK_F5);
    EXPECT_TRUE(host_events_pump());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(savestate_request_pending());
    savestate_drop_requests();
    savestate_slots_reset();
}

TEST_F(Hotkeys, TheSaveStateMenuShowsARefusalInItsNoticeLine) {
    // The menu is drawn over the toasts: a confirm that leaves it open says
    // why on the menu itself, until the player moves to another slot.
    savestate_menu_toggle(0);
    bool open = false, notice = true;
    int slot = -1;
    savestate_menu_state(&open, &slot, &notice);
    EXPECT_FALSE(notice);
    testing::internal::CaptureStderr();
    save_state_menu_confirm(false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "savestate: not configured\n");
    savestate_menu_state(&open, &slot, &notice);
    EXPECT_TRUE(open);
    EXPECT_TRUE(notice);
    // With slots, loading an empty one is refused the same way; saving
    // closes the menu.
    kxtest::TempDir dir;
    savestate_bios_isolate_migrate(dir.path().c_str(), 0x1234u, 0xFDAFC8EEu, "openbios", 0);
    save_state_menu_confirm(false);
    savestate_menu_state(&open, &slot, &notice);
    EXPECT_TRUE(open);
    EXPECT_TRUE(notice);
    save_state_menu_confirm(true);
    savestate_menu_state(&open, &slot, &notice);
    EXPECT_FALSE(open);
    EXPECT_TRUE(savestate_request_pending());
    savestate_drop_requests();
    savestate_slots_reset();
}

TEST_F(Hotkeys, AKeyBoundToQuickSaveAndLoadOnlyConflicts) {
    // The key map as a config file would give it: F4 for both.
    const std::string path = testing::TempDir() + "/kx_conflict_config.ini";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("[KeyMap]\nQuickSave = F4\nQuickLoad = F4\n", f);
    std::fclose(f);
    host_keymap(path.c_str());
    std::remove(path.c_str());
    press(SDLK_F4);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(host_events_pump());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(toast_pixels(), expected_toast("Quick save/load bindings conflict"));
}

TEST_F(Hotkeys, ClosingTheWindowEndsTheFrame) {
    SDL_Event e{};
    e.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    EXPECT_FALSE(host_events_pump());
    EXPECT_TRUE(cpu_exit_requested());
    cpu_clear_exit_request();
}

// The pause loop keeps the main thread (and so the guest) until the stack is
// empty; here the in-game menu's event hook releases it on a user event.
int release_on_user_event(const void* event, void*) {
    if (static_cast<const SDL_Event*>(event)->type != SDL_USEREVENT) return 0;
    host_pause_pop();
    return 1;
}

TEST_F(Hotkeys, PauseHoldsUntilThePauseStackEmpties) {
    ASSERT_EQ(host_pause_push("test"), 1);
    set_menu_event_hook(release_on_user_event, nullptr);
    session_pacer.deadline = 12345;
    SDL_Event e{};
    e.type = SDL_USEREVENT;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    pause_loop();
    EXPECT_EQ(host_pause_depth(), 0);
    EXPECT_EQ(session_pacer.deadline, 0u);  // the pacer re-anchors after a pause
    EXPECT_EQ(dynres_take_settle(), 2.0);   // and dynamic resolution settles
    EXPECT_TRUE(hotkeys_quiet(true));       // the key that closed it is ignored a while
    set_menu_event_hook(nullptr, nullptr);
}

// Shift+P holds the game with "PAUSED" in the corner; pressed again inside
// the pause loop it lets the game go on and the mark goes.
TEST_F(Hotkeys, ThePauseKeyHoldsTheGameUntilPressedAgain) {
    press(SDLK_p, KMOD_LSHIFT);
    EXPECT_TRUE(host_events_pump());
    ASSERT_EQ(host_pause_depth(), 1);
    EXPECT_STREQ(host_pause_top(), "hotkey");
    EXPECT_STREQ(osd_indicator(), "PAUSED");
    // P alone is no Pause: the loop stays until Shift+P comes.
    press(SDLK_p);
    press(SDLK_p, KMOD_RSHIFT);
    pause_loop();
    EXPECT_EQ(host_pause_depth(), 0);
    EXPECT_STREQ(osd_indicator(), "");
    // Netplay refuses a pause: a toast says so and nothing is held.
    set_host_pause_veto([](const char*) { return 1; });
    press(SDLK_p, KMOD_LSHIFT);
    EXPECT_TRUE(host_events_pump());
    EXPECT_EQ(host_pause_depth(), 0);
    EXPECT_EQ(toast_pixels(), expected_toast("Pause is off during netplay"));
    set_host_pause_veto(nullptr);
}

}  // namespace
