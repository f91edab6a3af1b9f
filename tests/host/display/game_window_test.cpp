// The game window of a session whose mod switched vsync off swaps without
// it, while the presentation settings keep reporting the player's vsync.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>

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
