// The menu drawn by its own ImGui context into a real OpenGL 3.3 context
// (Mesa under this process's own Xvfb), read back from the window.
#include <gtest/gtest.h>
#include <SDL.h>
#include <GL/gl.h>

#include <cmath>

#include "launcher/shell/theme.h"
#include "render_gl/display_env.h"

namespace {

class OverlayDraw : public MenuProvider {
protected:
    void SetUp() override {
        MenuProvider::SetUp();
        if (!gltest::ensure_display() || SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "no display";
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        window = SDL_CreateWindow("overlay test", 0, 0, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        context = SDL_GL_CreateContext(window);
        ASSERT_NE(context, nullptr) << SDL_GetError();
    }
    void TearDown() override {
        MenuProvider::TearDown();  // the provider releases its GL objects first
        if (context != nullptr) SDL_GL_DeleteContext(context);
        if (window != nullptr) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    // One presented frame over a white picture; the pixel at (x, y) from the top.
    void frame() {
        glViewport(0, 0, 640, 480);
        glClearColor(1, 1, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ui_menu_draw(nullptr, 640, 480);
        glFinish();
    }
    void pixel(int x, int y, unsigned char rgb[3]) {
        unsigned char px[4];
        glReadBuffer(GL_BACK);
        glReadPixels(x, 479 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        rgb[0] = px[0];
        rgb[1] = px[1];
        rgb[2] = px[2];
    }
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
};

TEST_F(OverlayDraw, OpenMenuDimsTheGameAndDrawsTheWindow) {
    ASSERT_TRUE(init());
    unsigned char c[3];
    frame();  // closed, no notice: nothing drawn
    pixel(5, 5, c);
    EXPECT_EQ(c[0], 255);
    EXPECT_EQ(c[2], 255);

    ui_menu_set_open(nullptr, 1);
    frame();
    frame();  // the first frame sizes the windows
    pixel(5, 5, c);
    const int dimmed = static_cast<int>(std::lround(255 * (1 - 150 / 255.0)));
    EXPECT_NEAR(c[0], dimmed, 3);
    EXPECT_NEAR(c[1], dimmed, 3);
    // Inside the menu window's left padding: the theme's background.
    LauncherTheme theme;
    launcher_theme_for_system(&theme, "psx");
    pixel(34, 240, c);  // the window spans x 24..616 with 24 pixels of padding
    EXPECT_NEAR(c[0], std::lround(theme.bg.r * 255), 8);
    EXPECT_NEAR(c[1], std::lround(theme.bg.g * 255), 8);
    EXPECT_NEAR(c[2], std::lround(theme.bg.b * 255), 8);

    ui_menu_set_open(nullptr, 0);
    frame();
    pixel(5, 5, c);
    EXPECT_EQ(c[0], 255);
}

}  // namespace
