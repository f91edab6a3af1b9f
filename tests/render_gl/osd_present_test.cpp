// The on-screen display in the presented picture, under Xvfb through both
// present paths: a toast and the volume bar appear in the screenshot where
// they belong and are gone once expired; the Fullscreen hotkey switches the
// window and says so.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>

#include "common/test_util.h"
#include "display_env.h"
#include "gpu/backend.h"
#include "gpu/gpu.h"
#include "gpu/gpu_test_util.h"
#include "host/frame_present.h"
#include "host/front_end_window.h"
#include "host/host_events.h"
#include "host/host_keymap.h"
#include "host/osd.h"
#include "png_decode.h"
#include "render_gl/present/present.h"

using namespace gputest;

namespace {

// Every case shares this value and the tests move it by hand; SetUp puts it back to 5000 so that
// one case's steps don't carry into the next.
uint32_t now_ms = 5000;
uint32_t test_ticks() { return now_ms; }

// A 320x240 display filled with one blue.
void draw_display() {
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
    gp0({0x02FF0000, xy(0, 0), xy(320, 240)});
    gp1(0x03000000);
    gp1(0x05000000);
    // 0x260 to 0xC60 is 2560 clocks, which at 8 clocks a pixel makes 320 across; 16 to 256 in the
    // next command makes the 240 lines.
    gp1(0x06000000 | 0x260u | 0xC60u << 12);
    gp1(0x07000000 | 16u | 256u << 10);
    gp1(0x08000001);
}

class OsdPresent : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(gltest::ensure_display());
        now_ms = 5000;
        // Set before the first message, so that expiry is measured on now_ms and not on real time.
        osd_set_clock(test_ticks);
        osd_reset();
        WindowRequest request;
        request.title = "kestrelix osd test";
        request.renderer = GetParam();
        request.window_width = 640;
        request.smooth = false;
        gpu_backend_select(GetParam());
        ASSERT_EQ(open_game_window(request), -1);
        osd_attach_presenters();
        gpu_reset(1);
        draw_display();
    }
    void TearDown() override {
        close_game_window();
        gpu_backend_select(0);
        osd_reset();
        osd_set_clock(nullptr);
    }

    // The request is served by the next present. The completion count must rise by exactly one,
    // which proves that the picture came from this frame_present() and not from an earlier
    // request.
    pngtest::Decoded shoot() {
        const std::string shot = (dir_ / "shot.png").string();
        const uint64_t before = present_screenshot_completions();
        present_request_screenshot(shot);
        frame_present();
        EXPECT_EQ(present_screenshot_completions(), before + 1);
        EXPECT_TRUE(present_screenshot_result());
        return pngtest::decode(kxtest::read_file(shot));
    }
    kxtest::TempDir dir_;
};

// Packs three RGB bytes as 0xFFRRGGBB, the form of the OSD's own pixels, so both compare directly.
// There is no bounds check: x and y must lie inside the picture.
uint32_t rgb_at(const pngtest::Decoded& d, int x, int y) {
    const uint8_t* p = &d.rgb[(static_cast<size_t>(y) * d.width + x) * 3];
    return 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

TEST_P(OsdPresent, ToastAndVolumeBarAppearInThePictureAndExpire) {
    osd_show_message("Fast forward: 2.5x", 900);
    osd_volume_step(-50);
    const uint32_t* text = nullptr;
    int tw = 0, th = 0;
    ASSERT_EQ(osd_render_text_image(&text, &tw, &th), 1);
    // Copied, so the comparison doesn't depend on what the presents in shoot() do with the OSD's
    // buffer.
    const std::vector<uint32_t> toast(text, text + tw * th);

    pngtest::Decoded d = shoot();
    ASSERT_EQ(d.width, 640);
    ASSERT_EQ(d.height, 480);
    // The toast at (8, 8), pixel for pixel.
    int mismatches = 0;
    for (int y = 0; y < th; y++)
        for (int x = 0; x < tw; x++) mismatches += rgb_at(d, 8 + x, 8 + y) != toast[y * tw + x] ? 1 : 0;
    EXPECT_EQ(mismatches, 0);
    // The volume bar at 50 %: frame, empty upper half, white lower half.
    EXPECT_EQ(rgb_at(d, 601, 200), 0xFFE0E0E0u);
    EXPECT_EQ(rgb_at(d, 616, 200), 0xFF202020u);
    EXPECT_EQ(rgb_at(d, 616, 340), 0xFFFFFFFFu);
    // Sampled at the centre, clear of toast and bar, as the reference for "nothing drawn here";
    // the renderer's exact blue then needn't be known.
    const uint32_t picture = rgb_at(d, 320, 240);
    EXPECT_NE(picture, 0xFF202020u);

    // 900 ms later the toast is gone; the bar stays for its 2000 ms.
    now_ms += 900;
    d = shoot();
    EXPECT_EQ(rgb_at(d, 12, 12), picture);
    EXPECT_EQ(rgb_at(d, 616, 340), 0xFFFFFFFFu);
    // 900 + 1100 brings the clock to 7000, exactly 2000 ms after the bar was shown, so the limit
    // itself must already count as expired.
    now_ms += 1100;
    d = shoot();
    EXPECT_EQ(rgb_at(d, 616, 340), picture);
}

TEST_P(OsdPresent, FullscreenHotkeySwitchesTheWindowAndBack) {
    host_keymap(nullptr);
    host_controls.fullscreen_mode = 1;
    // The order matters: the second press starts from the fullscreen state the first one left.
    for (const char* toast : {"Fullscreen", "Windowed"}) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = SDLK_RETURN;
        e.key.keysym.scancode = SDL_SCANCODE_RETURN;
        e.key.keysym.mod = KMOD_LALT;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
        EXPECT_TRUE(host_events_pump());
        const uint32_t* px = nullptr;
        int w = 0, h = 0;
        ASSERT_EQ(osd_render_text_image(&px, &w, &h), 1);
        const std::vector<uint32_t> shown(px, px + w * h);
        // The expected picture is made by showing the same text directly, so the test compares
        // pixels and needs no access to the message. The hotkey's image was copied first because
        // px is reused.
        osd_show_message(toast, 0);
        ASSERT_EQ(osd_render_text_image(&px, &w, &h), 1);
        EXPECT_EQ(shown, std::vector<uint32_t>(px, px + w * h)) << toast;
        EXPECT_EQ(present_fullscreen_mode(), std::string(toast) == "Fullscreen" ? 1 : 0);
    }
}

// The parameter picks both the window's renderer and the GPU back end in SetUp, so each case runs
// once for 0 and once for 1.
INSTANTIATE_TEST_SUITE_P(Renderers, OsdPresent, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 0 ? "Software" : "OpenGL");
                         });

}  // namespace
