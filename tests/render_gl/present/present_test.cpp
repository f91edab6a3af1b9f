// The present paths in a real window under Xvfb: the guest's display drawn
// by the GPU, presented through OpenGL and through the SDL renderer, and the
// screenshot each writes compared with the display read-out.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "tests/render_gl/display_env.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "render_gl/passes/gl_passes.h"
#include "gpu/gpu_test_util.h"
#include "gpu/neighbours.h"
#include "gte/widescreen/widescreen.h"
#include "host/frame/frame_present.h"
#include "host/display/front_end_window.h"
#include "modhost/presentation.h"
#include "tests/render_gl/png_decode.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/neighbours.h"
#include "render_gl/present/present.h"
#include "render_gl/present/images/present_image_ring.h"
#include "state/netplay/netplay_library.h"
#include "state/netplay/netplay_session.h"

using namespace gputest;

namespace {

// A 320x240 display of 16x16 squares in eight colours, with a white frame.
void draw_display() {
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
    gp0({0x02000000, xy(0, 0), xy(320, 240)});
    static const uint32_t colours[8] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, 0x00FFFF, 0xFF00FF, 0xFFFF00, 0x808080};
    for (int by = 0; by < 15; ++by)
        for (int bx = 0; bx < 20; ++bx) gp0({0x60000000 | colours[(bx + by) % 8], xy(bx * 16, by * 16), xy(16, 16)});
    show_standard_display();
}

// Opens a 640-wide window on renderer 0 (software) or 1 (OpenGL), display
// smoothing off: -1 when it opened as a window.
int open_window(const char* title, int renderer) {
    WindowRequest request;
    request.title = title;
    request.renderer = renderer;
    request.window_width = 640;
    request.smooth = false;
    gpu_backend_select(renderer);
    return open_game_window(request);
}

// A frame presented with a screenshot of the window taken, decoded: a
// 640 x 480 picture, or an empty one (with a failure noted) when it is not.
pngtest::Decoded window_shot(const kxtest::TempDir& dir, const char* name) {
    const std::string shot = (dir / name).string();
    present_request_screenshot(shot);
    frame_present();
    EXPECT_TRUE(present_screenshot_result());
    pngtest::Decoded d = pngtest::decode(kxtest::read_file(shot));
    EXPECT_EQ(d.width, 640);
    EXPECT_EQ(d.height, 480);
    if (d.width != 640 || d.height != 480) d = pngtest::Decoded{};
    return d;
}

class PresentPath : public ::testing::TestWithParam<int> {
protected:
    void TearDown() override {
        close_game_window();
        gpu_backend_select(0);
    }
};

TEST_P(PresentPath, ScreenshotShowsTheDisplay) {
    ASSERT_TRUE(gltest::ensure_display());
    ASSERT_EQ(open_window("kestrelix present test", GetParam()), -1);
    EXPECT_EQ(present_path.gl_present_active, GetParam() == 1);
    gpu_reset(1);
    draw_display();

    kxtest::TempDir dir;
    const std::string shot = (dir / "shot.png").string();
    const uint64_t before = present_screenshot_completions();
    present_request_screenshot(shot);
    frame_present();
    ASSERT_EQ(present_screenshot_completions(), before + 1);
    ASSERT_TRUE(present_screenshot_result());
    const pngtest::Decoded d = pngtest::decode(kxtest::read_file(shot));
    ASSERT_EQ(d.width, 640);
    ASSERT_EQ(d.height, 480);

    // The display read-out after the GPU's drawing, sampled at each
    // square's centre; the window shows each display pixel 2x2.
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    std::vector<uint32_t> readout(320 * 240);
    ASSERT_EQ(gpu_backend_render_display(readout.data(), 320 * 4, 0, 0, 320, 240), 320 * 240);
    int checked = 0;
    for (int by = 0; by < 15; ++by)
        for (int bx = 0; bx < 20; ++bx) {
            const int x = bx * 16 + 8, y = by * 16 + 8;
            const uint32_t want = readout[size_t(y) * 320 + x];
            const uint8_t* got = &d.rgb[(size_t(y * 2) * 640 + x * 2) * 3];
            // The OpenGL surface keeps 5-bit colours as 8 x k; the read-out
            // expands them to the full 8-bit range.
            EXPECT_NEAR(got[0], int(want >> 16 & 0xFF), 8) << bx << "," << by;
            EXPECT_NEAR(got[1], int(want >> 8 & 0xFF), 8) << bx << "," << by;
            EXPECT_NEAR(got[2], int(want & 0xFF), 8) << bx << "," << by;
            ++checked;
        }
    EXPECT_EQ(checked, 300);
}

// The display ranges place the picture in the window as screenshots and
// the display ring do: a horizontal range from clock 0x2E0 (16 pixels of 8
// clocks right of 0x260) over 2240 clocks (280 pixels) and a vertical range
// of lines 36..216 put the display area's 280x180 top-left pixels at screen
// column 16, line 20 of the 320x240 screen, black around them.
TEST_P(PresentPath, WindowPlacesThePictureByTheDisplayRanges) {
    ASSERT_TRUE(gltest::ensure_display());
    ASSERT_EQ(open_window("kestrelix placed present test", GetParam()), -1);
    gpu_reset(1);
    draw_display();
    gp1(0x06000000 | 0x2E0u | (0x2E0u + 2240u) << 12);
    gp1(0x07000000 | 36u | 216u << 10);
    kxtest::TempDir dir;
    const pngtest::Decoded d = window_shot(dir, "placed.png");
    ASSERT_FALSE(d.rgb.empty());
    std::vector<uint32_t> readout(320 * 240);
    ASSERT_EQ(gpu_backend_render_display(readout.data(), 320 * 4, 0, 0, 320, 240), 320 * 240);
    // Screen pixel (x, y) is the window's 2x2 block at (2x, 2y).
    auto check = [&](int x, int y) {
        const bool inside = x >= 16 && x < 296 && y >= 20 && y < 200;
        const uint32_t want = inside ? readout[size_t(y - 20) * 320 + (x - 16)] : 0;
        const uint8_t* got = &d.rgb[(size_t(y * 2) * 640 + x * 2) * 3];
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got[c], int(want >> (16 - 8 * c) & 0xFF), 8) << x << "," << y << " channel " << c;
    };
    for (int y = 2; y < 240; y += 8)
        for (int x = 2; x < 320; x += 8) check(x, y);
    for (int y : {19, 20, 100, 199, 200})
        for (int x : {15, 16, 100, 295, 296}) check(x, y);
    // The placement every present shares says the same.
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    DisplayPicture pic{};
    ASSERT_TRUE(gpu_display_picture(&g, g.width, &pic));
    EXPECT_EQ(pic.dst_x, 16);
    EXPECT_EQ(pic.dst_y, 20);
    EXPECT_EQ(pic.width, 280);
    EXPECT_EQ(pic.height, 180);
}

// Native-wide at 16:9: the software present shows the renderer's wide
// surface (the display with 53 more columns a side, where the full-screen
// rectangle reaches) at 16:9, letterboxed in the 4:3 window; the shot holds
// the letterboxed picture from its first row.
TEST(PresentWide, SoftwarePresentShowsTheWideSurface) {
    ASSERT_TRUE(gltest::ensure_display());
    ASSERT_EQ(open_window("kestrelix wide present test", 0), -1);
    gpu_reset(1);
    draw_display();
    display_aspect_start(16, 9);
    ws_set_force_game_mode(1);
    ws_configure(16, 9, 0, 0, kWsNativeWide);
    gp0({0x60FF0000, xy(0, 0), xy(320, 240)});  // blue over the whole picture, widened
    gp0({0x6000FF00, xy(0, 0), xy(16, 240)});    // green at the picture's left edge

    kxtest::TempDir dir;
    const pngtest::Decoded d = window_shot(dir, "wide.png");
    ASSERT_FALSE(d.rgb.empty());
    auto pixel = [&](int x, int y) {
        const uint8_t* p = &d.rgb[(size_t(y) * 640 + x) * 3];
        return (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) & 0xF8F8F8u;
    };
    // The 426 x 240 picture fills 640 x 360 of the shot (16:9); 53 of its
    // columns (80 in the shot) lie left of the display's first column.
    EXPECT_EQ(pixel(320, 350), 0x0000F8u);
    EXPECT_EQ(pixel(320, 370), 0x000000u);
    EXPECT_EQ(pixel(10, 100), 0x0000F8u);
    EXPECT_EQ(pixel(630, 100), 0x0000F8u);
    EXPECT_EQ(pixel(90, 100), 0x00F800u);
    EXPECT_EQ(pixel(120, 100), 0x0000F8u);
    ws_reset();
    display_aspect_reset();
    close_game_window();
}

// Each present leaves a small copy of the picture in the present image
// ring: 120 rows at the display's 4:3 aspect, each square of the display
// in its colour.
TEST_P(PresentPath, PresentImageRingKeepsTheShownPicture) {
    ASSERT_TRUE(gltest::ensure_display());
    ASSERT_EQ(open_window("kestrelix present ring test", GetParam()), -1);
    gpu_reset(1);
    draw_display();
    present_ring_set_frozen(false);
    uint32_t seq_before = 0, newest = 0;
    present_ring_seq_range(&seq_before, &newest);
    frame_present();
    uint32_t oldest = 0, seq = 0;
    present_ring_seq_range(&oldest, &seq);
    ASSERT_EQ(seq, newest + 1);

    uint8_t* rgb = nullptr;
    int width = 0, height = 0;
    uint32_t frame = 0;
    ASSERT_TRUE(present_ring_find_seq(seq, &rgb, &width, &height, &frame));
    const std::unique_ptr<uint8_t[]> image(rgb);
    ASSERT_EQ(width, 160);
    ASSERT_EQ(height, 120);
    std::vector<uint32_t> readout(320 * 240);
    ASSERT_EQ(gpu_backend_render_display(readout.data(), 320 * 4, 0, 0, 320, 240), 320 * 240);
    // Each 16x16 square is 8x8 in the ring; its centre keeps the square's
    // colour within the 5-6-5 rounding.
    for (int by = 0; by < 15; ++by)
        for (int bx = 0; bx < 20; ++bx) {
            const uint32_t want = readout[size_t(by * 16 + 8) * 320 + bx * 16 + 8];
            const uint8_t* got = &image[(size_t(by * 8 + 4) * 160 + bx * 8 + 4) * 3];
            EXPECT_NEAR(got[0], int(want >> 16 & 0xFF), 12) << bx << "," << by;
            EXPECT_NEAR(got[1], int(want >> 8 & 0xFF), 12) << bx << "," << by;
            EXPECT_NEAR(got[2], int(want & 0xFF), 12) << bx << "," << by;
        }
}

// An unchanged frame skips its present; a write into the shown rectangle,
// a forced countdown (8 after invalidate_present, 2 after a gamma change),
// an on-screen message or a waiting screenshot make it draw.
TEST(PresentSkip, UnchangedFramesSkipUntilSomethingChanges) {
    ASSERT_TRUE(gltest::ensure_display());
    ASSERT_EQ(open_window("kestrelix present skip test", 1), -1);
    gpu_reset(1);
    draw_display();
    present_probe_reset();
    auto frames = [](int n) {
        uint64_t skipped = 0, presents = 0, marks = 0;
        int settle = 0;
        for (int i = 0; i < n; ++i) frame_present();
        present_probe_take(&skipped, &presents, &marks, &settle);
        return std::to_string(presents) + " drawn, " + std::to_string(skipped) + " skipped";
    };
    EXPECT_EQ(frames(3), "1 drawn, 2 skipped");
    gp0({0x60000000u | 0x00FF00u, xy(600, 300), xy(16, 16)});  // outside the display
    EXPECT_EQ(frames(2), "0 drawn, 2 skipped");
    gp0({0x60000000u | 0x00FF00u, xy(100, 100), xy(16, 16)});  // inside
    EXPECT_EQ(frames(2), "1 drawn, 1 skipped");
    invalidate_present();
    EXPECT_EQ(frames(10), "8 drawn, 2 skipped");
    set_post_gamma(1.5f);
    EXPECT_EQ(frames(4), "2 drawn, 2 skipped");
    set_post_gamma(1.0f);
    EXPECT_EQ(frames(3), "2 drawn, 1 skipped");
    kxtest::TempDir dir;
    present_request_screenshot((dir / "still.png").string());
    EXPECT_EQ(frames(2), "1 drawn, 1 skipped");
    EXPECT_TRUE(present_screenshot_result());
    close_game_window();
    gpu_backend_select(0);
}

// A 24-bit movie frame of 160 lines from the first displayed line sits at
// the top of the 240-line frame at the line pitch of the whole frame, black
// below; with chroma smoothing on, the frame is counted as smoothed.
TEST(PresentMovie, TwentyFourBitFramesKeepTheirPlaceAndPitch) {
    ASSERT_TRUE(gltest::ensure_display());
    ASSERT_EQ(open_window("kestrelix movie present test", 1), -1);
    gpu_reset(1);
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
    // A movie frame arrives as an upload: 320 24-bit pixels are 240 words a line.
    gp0(upload_words(0, 0, 240, 200, std::vector<uint16_t>(240 * 200, 0x7FFF)));
    gp1(0x03000000);
    gp1(0x05000000);
    gp1(0x06000000 | 0x260u | 0xC60u << 12);
    gp1(0x07000000 | 16u | (16u + 160u) << 10);  // 160 lines
    gp1(0x08000011);                             // 320 wide, 24-bit
    fmv_chroma(1);
    const uint64_t smoothed = fmv_chroma_stats();
    kxtest::TempDir dir;
    const std::string shot = (dir / "movie.png").string();
    present_request_screenshot(shot);
    frame_present();
    fmv_chroma(0);
    ASSERT_TRUE(present_screenshot_result());
    EXPECT_EQ(fmv_chroma_stats(), smoothed + 1);
    const pngtest::Decoded d = pngtest::decode(kxtest::read_file(shot));
    ASSERT_EQ(d.height, 480);
    auto lit = [&](int x, int y) {
        const uint8_t* p = &d.rgb[(size_t(y) * 640 + x) * 3];
        return p[0] + p[1] + p[2] > 0;
    };
    EXPECT_TRUE(lit(320, 40));    // line 20
    EXPECT_TRUE(lit(320, 316));   // line 158
    EXPECT_FALSE(lit(320, 324));  // line 162
    EXPECT_FALSE(lit(320, 440));
    // The frame's pixels alternate between two colours: the FMV filter's
    // bilinear sampling (with display smoothing on) mixes them, nearest
    // sampling (FMV filter 0) never does.
    auto mixed_pixels = [&](int filter) {
        present_path.smooth_texture = true;
        set_fmv_filter(filter);
        present_request_screenshot(shot);
        frame_present();
        present_path.smooth_texture = false;
        set_fmv_filter(0);
        const pngtest::Decoded m = pngtest::decode(kxtest::read_file(shot));
        int mixed = 0;
        for (int x = 100; x < 200; ++x) {
            const uint8_t g = m.rgb[(size_t(100) * 640 + x) * 3 + 1];
            mixed += g != 0x78 && g != 0xF8 && g != 0x7F && g != 0xFF;
        }
        return mixed;
    };
    EXPECT_EQ(mixed_pixels(0), 0);
    EXPECT_GT(mixed_pixels(1), 20);
    close_game_window();
    gpu_backend_select(0);
}

// The local pair side by side: a 640x480 window holds a 640x240 area
// (8:3) from line 120, the picture once in each half, black above and below.
TEST(LocalPair, ShowsThePictureTwiceInALetterboxedArea) {
    ASSERT_TRUE(gltest::ensure_display());
    ASSERT_EQ(open_window("kestrelix local pair test", 1), -1);
    gpu_reset(1);
    draw_display();
    local_pair_set_presentation(1);
    kxtest::TempDir dir;
    const std::string shot = (dir / "pair.png").string();
    present_request_screenshot(shot);
    frame_present();
    local_pair_set_presentation(0);
    ASSERT_TRUE(present_screenshot_result());
    const pngtest::Decoded d = pngtest::decode(kxtest::read_file(shot));
    ASSERT_EQ(d.width, 640);
    auto at = [&](int x, int y) {
        const uint8_t* p = &d.rgb[(size_t(y) * 640 + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    std::vector<uint32_t> readout(320 * 240);
    ASSERT_EQ(gpu_backend_render_display(readout.data(), 320 * 4, 0, 0, 320, 240), 320 * 240);
    for (int by = 0; by < 15; ++by)
        for (int bx = 0; bx < 20; ++bx) {
            const int x = bx * 16 + 8, y = by * 16 + 8;
            const uint32_t want = readout[size_t(y) * 320 + x] & 0xFFFFFF;
            for (int half : {0, 320}) {
                const uint32_t got = at(half + x, 120 + y);
                for (int shift : {0, 8, 16})
                    EXPECT_NEAR(int(got >> shift & 0xFF), int(want >> shift & 0xFF), 8)
                        << bx << "," << by << " " << half;
            }
        }
    EXPECT_EQ(at(320, 60), 0u);
    EXPECT_EQ(at(10, 400), 0u);
    close_game_window();
    gpu_backend_select(0);
}

// Every OpenGL present leaves a record in the present log: its kind, the
// shown rectangle and the viewport.
TEST(PresentLog, RecordsEachPresent) {
    ASSERT_TRUE(gltest::ensure_display());
    ASSERT_EQ(open_window("kestrelix present log test", 1), -1);
    gpu_reset(1);
    draw_display();
    const uint64_t before = pres_total();
    invalidate_present();
    frame_present();
    gl_present_blank();
    ASSERT_EQ(pres_total(), before + 2);
    GlPresentRecord r{};
    ASSERT_EQ(pres_get(before, reinterpret_cast<uint8_t*>(&r)), 1);
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.src[2], 320);
    EXPECT_EQ(r.src[3], 240);
    EXPECT_EQ(r.viewport[2], 640);
    EXPECT_EQ(r.viewport[3], 480);
    ASSERT_EQ(pres_get(before + 1, reinterpret_cast<uint8_t*>(&r)), 1);
    EXPECT_EQ(r.kind, 3);
    EXPECT_EQ(pres_get(before + 2, reinterpret_cast<uint8_t*>(&r)), 0);
    close_game_window();
    gpu_backend_select(0);
}

// In a netplay session the OpenGL present shows this machine's part of the
// display: the library's rectangle of it when it gives one, else this
// player's half of a vertically split title.
TEST(NetplayOwnView, OpenGlPresentsThisMachinesPart) {
    ASSERT_TRUE(gltest::ensure_display());
    ASSERT_EQ(open_window("kestrelix netplay view test", 1), -1);
    gpu_reset(1);
    draw_display();
    static int player;
    static bool library_rect;
    NetplayLibrary library = netplay_no_library();
    library.active = [] { return true; };
    library.local_player_index = [] { return player; };
    library.view_rect = [](int, int, int* x, int* y, int* w, int* h) {
        *x = 32;
        *y = 16;
        *w = 128;
        *h = 96;
        return library_rect;
    };
    netplay_library_install(&library);
    netplay_set_own_view(true, nullptr);
    const struct {
        int player;
        bool library_rect;
        int16_t src[4];
    } cases[] = {
        {0, false, {0, 0, 160, 240}},
        {1, false, {160, 0, 160, 240}},
        {1, true, {32, 16, 128, 96}},
    };
    for (const auto& c : cases) {
        player = c.player;
        library_rect = c.library_rect;
        invalidate_present();
        frame_present();
        GlPresentRecord r{};
        ASSERT_EQ(pres_get(pres_total() - 1, reinterpret_cast<uint8_t*>(&r)), 1);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(r.src[i], c.src[i]) << "player " << c.player << " rect " << c.library_rect;
    }
    netplay_set_own_view(false, nullptr);
    netplay_library_install(nullptr);
    close_game_window();
    gpu_backend_select(0);
}

// In native-wide mode the OpenGL present shows the wide surface the
// widescreen engine selected for the display, margins included.
TEST(PresentWide, NativeWideFramesPresentTheWideSurface) {
    ASSERT_TRUE(gltest::ensure_display());
    ASSERT_EQ(open_window("kestrelix wide present test", 1), -1);
    gpu_reset(1);
    draw_display();
    ws_configure(16, 9, 0, 0, kWsNativeWide);
    ws_set_force_game_mode(1);
    ws_configure_backend();
    const bool active = ws_native_wide_present_active();
    if (active) {
        frame_present();
        GlPresentRecord r{};
        ASSERT_EQ(pres_get(pres_total() - 1, reinterpret_cast<uint8_t*>(&r)), 1);
        EXPECT_EQ(r.kind, 1);
        EXPECT_GT(r.src[2], 320) << "the wide width";
    }
    ws_reset();
    close_game_window();
    gpu_backend_select(0);
    ASSERT_TRUE(active) << "native-wide present not active";
}

// A bezel fills the bars a wider window leaves beside the picture; the
// picture covers it; removing it brings the black bars back.
TEST(Bezel, FillsTheBarsBehindThePicture) {
    ASSERT_TRUE(gltest::ensure_display());
    EXPECT_EQ(set_bezel(nullptr, 0, 0), 0);  // no OpenGL present yet
    ASSERT_EQ(open_window("kestrelix bezel test", 1), -1);
    gpu_reset(1);
    draw_display();
    set_display_aspect(5, 3);  // 640 x 384 from line 48
    const uint8_t bezel[2 * 2 * 4] = {40, 80, 120, 255, 40, 80, 120, 255, 40, 80, 120, 255, 40, 80, 120, 255};
    EXPECT_EQ(set_bezel(bezel, 2, 2), 1);
    kxtest::TempDir dir;
    auto shot_at = [&](const char* name, int x, int y) {
        const std::string path = (dir / name).string();
        present_request_screenshot(path);
        frame_present();
        EXPECT_TRUE(present_screenshot_result());
        const pngtest::Decoded d = pngtest::decode(kxtest::read_file(path));
        const uint8_t* p = &d.rgb[(size_t(y) * d.width + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    EXPECT_EQ(shot_at("bars.png", 320, 20), 0x285078u);
    EXPECT_NE(shot_at("picture.png", 320, 240), 0x285078u);
    EXPECT_EQ(set_bezel(nullptr, 0, 0), 1);
    EXPECT_EQ(shot_at("black.png", 320, 20), 0u);
    set_display_aspect(4, 3);
    close_game_window();
    gpu_backend_select(0);
}

INSTANTIATE_TEST_SUITE_P(Renderers, PresentPath, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 0 ? "Software" : "OpenGL");
                         });

}  // namespace
