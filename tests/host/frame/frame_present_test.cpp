// The present step's latches: while the display is off one black frame is
// shown and then nothing, until a modal menu loop ends and the latches are
// forgotten, when the next frame shows black again.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <vector>

#include "gpu/ports/gpu.h"
#include "host/display/front_end_window.h"
#include "host/display/osd.h"
#include "host/frame/frame_present.h"
#include "host/session/host_state.h"
#include "render_gl/present/present.h"

namespace {

uint32_t centre_pixel(SDL_Renderer* r) {
    uint32_t px = 0;
    SDL_Rect one{320, 240, 1, 1};
    if (SDL_RenderReadPixels(r, &one, SDL_PIXELFORMAT_ARGB8888, &px, 4) != 0) return 0x12345678u;
    return px;
}

}  // namespace

TEST(FramePresent, BlankLatchHoldsUntilTheLatchesAreReset) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    const bool was_headless = headless;
    headless = false;
    hidden_window = true;
    WindowRequest w;
    w.title = "latches";
    w.renderer = 0;
    w.window_width = 640;
    w.vsync = 0;
    w.smooth = false;
    testing::internal::CaptureStdout();
    const int opened = open_game_window(w);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(opened, -1);
    SDL_Renderer* r = present_path.renderer;
    ASSERT_NE(r, nullptr);
    osd_reset();
    gpu_init();   // the display starts switched off
    present_latches_reset();
    auto paint_red = [&] {
        SDL_SetRenderDrawColor(r, 255, 0, 0, 255);
        SDL_RenderClear(r);
    };
    constexpr uint32_t kBlack = 0xFF000000u, kRed = 0xFFFF0000u;

    paint_red();
    frame_present();
    EXPECT_EQ(centre_pixel(r), kBlack) << "the first frame with the display off is shown black";
    paint_red();
    frame_present();
    EXPECT_EQ(centre_pixel(r), kRed) << "and then nothing is presented";
    present_latches_reset();
    frame_present();
    EXPECT_EQ(centre_pixel(r), kBlack) << "after a menu loop the black frame is shown again";
    paint_red();
    frame_present();
    EXPECT_EQ(centre_pixel(r), kRed);

    close_game_window();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    headless = was_headless;
    hidden_window = false;
}
