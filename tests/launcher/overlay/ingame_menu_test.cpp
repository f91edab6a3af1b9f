// The built-in menu in the host's real game window (OpenGL, under this
// test's own Xvfb): the host takes it as its in-game menu, F10 opens it over
// the presented picture, a changed setting reaches the running game's
// present settings, and closing gives the picture back.
#include <gtest/gtest.h>
#include <SDL.h>

#include <cstring>
#include <string>

#include "common/test_util.h"
#include "gpu/backend/backend.h"
#include "gpu/gpu_test_util.h"
#include "gpu/ports/gpu.h"
#include "host/controls/menu_bridge.h"
#include "host/controls/menu_loops.h"
#include "host/display/front_end_window.h"
#include "host/display/osd.h"
#include "host/frame/frame_present.h"
#include "launcher/overlay/menu_provider.h"
#include "launcher/shell/settings_tree.h"
#include "render_gl/present/present.h"
#include "tests/render_gl/display_env.h"
#include "tests/render_gl/png_decode.h"

using namespace gputest;

namespace {

class IngameMenu : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gltest::ensure_display()) GTEST_SKIP() << "no Xvfb";
        WindowRequest request;
        request.title = "kestrelix menu test";
        request.renderer = 1;
        request.window_width = 640;
        request.smooth = false;
        gpu_backend_select(1);
        ASSERT_EQ(open_game_window(request), -1);
        osd_attach_presenters();
        gpu_reset(1);
        show_blue_display();
    }
    void TearDown() override {
        ingame_menu_detach();
        set_menu_provider(nullptr);
        close_game_window();
        gpu_backend_select(0);
    }
    pngtest::Decoded shoot() {
        const std::string shot = (dir / "shot.png").string();
        present_request_screenshot(shot);
        frame_present();
        EXPECT_TRUE(present_screenshot_result());
        return pngtest::decode(kxtest::read_file(shot));
    }
    static uint32_t at(const pngtest::Decoded& d, int x, int y) {
        const uint8_t* p = &d.rgb[(static_cast<size_t>(y) * d.width + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    static int key(SDL_Keycode sym) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = sym;
        return provider_handle_event(&e);
    }
    kxtest::TempDir dir;
};

TEST_F(IngameMenu, OpensOverTheGameAndChangesASetting) {
    // Registered as title code would: the menu then serves a one-disc game.
    ASSERT_EQ(set_menu_provider(get_ui_menu_provider()), 1);
    testing::internal::CaptureStdout();
    setup_ingame_menu("kestrelix-game");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrelix: in-game menu ready (vesper-ui)\n");
    ASSERT_TRUE(ingame_menu_attached());
    // The host describes itself: two renderers, variable refresh offered.
    const SettingsTree* tree = ui_menu_tree();
    for (size_t i = 0; i < tree->config.item_count; i++) {
        const SettingsItem& item = tree->config.items[i];
        if (std::strcmp(item.id, "graphics.vsync") == 0) EXPECT_EQ(item.choice_count, 4u);
        if (std::strcmp(item.id, "graphics.renderer") == 0) EXPECT_STREQ(item.choices[1], "OpenGL");
    }

    const pngtest::Decoded before = shoot();
    ASSERT_EQ(before.width, 640);
    const uint32_t corner = at(before, 4, 4), centre = at(before, 320, 240);

    EXPECT_EQ(key(SDLK_F10), 1);
    EXPECT_TRUE(ingame_menu_open());
    shoot();  // the overlay's first frame lays its windows out
    const pngtest::Decoded open = shoot();
    // The picture is dimmed around the menu and covered by it in the middle.
    EXPECT_NE(at(open, 4, 4), corner);
    EXPECT_LT((at(open, 4, 4) >> 16) & 0xFF, ((corner >> 16) & 0xFF) / 2 + 8);
    EXPECT_NE(at(open, 320, 240), centre);

    // Graphics > VSync, one step on: the host frame applies it to the game.
    PresentSettings now{};
    present_settings_publish(&now);
    const int vsync_before = now.vsync;
    for (SDL_Keycode k : {SDLK_DOWN, SDLK_DOWN, SDLK_RETURN, SDLK_DOWN, SDLK_DOWN, SDLK_DOWN, SDLK_RIGHT})
        EXPECT_EQ(key(k), 1);
    menu_results_apply();
    present_settings_publish(&now);
    EXPECT_NE(now.vsync, vsync_before);

    EXPECT_EQ(key(SDLK_F10), 1);
    EXPECT_FALSE(ingame_menu_open());
    menu_results_apply();
    EXPECT_EQ(at(shoot(), 4, 4), corner);
}

}  // namespace
