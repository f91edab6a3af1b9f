// The game window of a session whose mod switched vsync off swaps without
// it, while the presentation settings keep reporting the player's vsync.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <string>

#include "host/display/front_end_window.h"
#include "host/session/host_state.h"
#include "render_gl/present/present.h"

TEST(GameWindow, AModsVsyncOffIsTheSessionsNotThePlayers) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    const bool was_headless = headless;
    headless = false;
    hidden_window = true;
    for (const bool mod_off : {false, true}) {
        SCOPED_TRACE(mod_off);
        WindowRequest w;
        w.title = "vsync";
        w.renderer = 0;
        w.window_width = 640;
        w.vsync = 1;
        w.mod_vsync_off = mod_off;
        testing::internal::CaptureStdout();
        const int opened = open_game_window(w);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(opened, -1);
        EXPECT_EQ(present_path.vsync_mode, mod_off ? 0 : 1);
        PresentSettings published{};
        present_settings_publish(&published);
        EXPECT_EQ(published.vsync, 1);
        close_game_window();
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    headless = was_headless;
    hidden_window = false;
}

// SDL falls through to a driver without windows when the display refuses
// the connection (an X server resetting after its last client left, say):
// the game window would be one nobody sees. That is an error unless the
// player named the driver.
TEST(GameWindow, ARefusedDisplayIsAnErrorUnlessTheDriverWasNamed) {
    struct Case {
        const char* driver;  // SDL_VIDEODRIVER; null: unset
        bool up;
    };
    const char* display_was = std::getenv("DISPLAY");
    const std::string display_kept = display_was != nullptr ? display_was : "";
    unsetenv("WAYLAND_DISPLAY");
    setenv("DISPLAY", ":4242", 1);  // no server there
    for (const Case c : {Case{nullptr, false}, Case{"offscreen", true}}) {
        SCOPED_TRACE(c.driver != nullptr ? c.driver : "no driver named");
        if (c.driver != nullptr)
            setenv("SDL_VIDEODRIVER", c.driver, 1);
        else
            unsetenv("SDL_VIDEODRIVER");
        ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO) & SDL_INIT_VIDEO, 0u);
        testing::internal::CaptureStderr();
        EXPECT_EQ(video_init_on_display(), c.up);
        const std::string said = testing::internal::GetCapturedStderr();
        const bool video_up = (SDL_WasInit(SDL_INIT_VIDEO) & SDL_INIT_VIDEO) != 0;
        EXPECT_EQ(video_up, c.up);
        if (!c.up) {
            EXPECT_NE(said.find("the display :4242 refused the window"), std::string::npos) << said;
        }
        if (video_up) {
            EXPECT_STREQ(SDL_GetCurrentVideoDriver(), c.driver);
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
    }
    unsetenv("SDL_VIDEODRIVER");
    // No display named at all: SDL may still come up on a driver without
    // windows (EGL's offscreen one), where a launcher or game window would
    // wait for a player who cannot see it.
    unsetenv("DISPLAY");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(video_init_on_display());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO) & SDL_INIT_VIDEO, 0u);
    if (display_was != nullptr)
        setenv("DISPLAY", display_kept.c_str(), 1);
    else
        unsetenv("DISPLAY");
}
