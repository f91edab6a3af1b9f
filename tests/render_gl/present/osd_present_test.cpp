// The on-screen display in the presented picture, under Xvfb through both
// present paths: a toast and the volume bar appear in the screenshot where
// they belong and are gone once expired; the save-state menu covers the
// picture and the rewind strip slides in over its bottom, in a presented
// frame and in the frame a menu loop holds; the Fullscreen hotkey switches
// the window and says so; the internal scale changes live on OpenGL only,
// through the settings record and through the debug server's "video_set".
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "debug/debug_client.h"
#include "debug/server/server.h"
#include "tests/render_gl/display_env.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "gpu/gpu_test_util.h"
#include "host/frame/enhancements.h"
#include "render_gl/present/images/present_shots.h"
#include "host/frame/frame_present.h"
#include "host/display/front_end_window.h"
#include "host/controls/host_events.h"
#include "host/controls/host_keymap.h"
#include "host/display/osd.h"
#include "tests/render_gl/png_decode.h"
#include "render_gl/present/present.h"
#include "state/rewind/rewind.h"
#include "state/menu/savestate_menu.h"

using namespace gputest;

namespace {

uint32_t now_ms = 5000;
uint32_t test_ticks() { return now_ms; }

class OsdPresent : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(gltest::ensure_display());
        now_ms = 5000;
        osd_set_clock(test_ticks);
        osd_reset();
        open_window();
    }
    void open_window() {
        WindowRequest request;
        request.title = "kestrelix osd test";
        request.renderer = GetParam();
        request.window_width = 640;
        request.smooth = false;
        gpu_backend_select(GetParam());
        ASSERT_EQ(open_game_window(request), -1);
        osd_attach_presenters();
        gpu_reset(1);
        show_blue_display();
    }
    void TearDown() override {
        close_game_window();
        gpu_backend_select(0);
        osd_reset();
        osd_set_clock(nullptr);
    }

    // The next presented frame (or, with `hold`, the frame a menu loop
    // redraws) as a screenshot.
    pngtest::Decoded shoot(bool hold = false) {
        const std::string shot = (dir_ / "shot.png").string();
        const uint64_t before = present_screenshot_completions();
        present_request_screenshot(shot);
        if (hold)
            present_hold();
        else
            frame_present();
        EXPECT_EQ(present_screenshot_completions(), before + 1);
        EXPECT_TRUE(present_screenshot_result());
        return pngtest::decode(kxtest::read_file(shot));
    }
    kxtest::TempDir dir_;
};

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
    const uint32_t picture = rgb_at(d, 320, 240);
    EXPECT_NE(picture, 0xFF202020u);

    // 900 ms later the toast is gone; the bar stays for its 2000 ms.
    now_ms += 900;
    d = shoot();
    EXPECT_EQ(rgb_at(d, 12, 12), picture);
    EXPECT_EQ(rgb_at(d, 616, 340), 0xFFFFFFFFu);
    now_ms += 1100;
    d = shoot();
    EXPECT_EQ(rgb_at(d, 616, 340), picture);
}

TEST_P(OsdPresent, SaveStateMenuAndRewindStripCoverThePicture) {
    const uint32_t picture = rgb_at(shoot(), 320, 240);
    savestate_menu_toggle(0);
    ASSERT_TRUE(savestate_menu_is_open());
    int stride = 0, height = 0;
    const uint32_t* menu = savestate_menu_draw(&stride, &height);
    ASSERT_NE(menu, nullptr);
    const std::vector<uint32_t> expected(menu, menu + stride * height);
    for (const bool hold : {false, true}) {
        const pngtest::Decoded d = shoot(hold);
        ASSERT_EQ(d.width, 640);
        int mismatches = 0;
        for (int y = 0; y < 480; y++)
            for (int x = 0; x < 640; x++) mismatches += rgb_at(d, x, y) != expected[y * 640 + x] ? 1 : 0;
        EXPECT_EQ(mismatches, 0) << (hold ? "held frame" : "presented frame");
    }
    savestate_menu_close();
    EXPECT_EQ(rgb_at(shoot(), 320, 240), picture);

    // The strip, once slid in, fills the bottom 176 rows: its opaque pixels
    // (text, icons) come out as drawn, the picture stays above it.
    setenv("PSX_REWIND", "1", 1);
    rewind_reread_env();
    rewind_init(0x0B105000u, 0x80010000u);
    rewind_menu_toggle();
    ASSERT_TRUE(rewind_menu_open());
    rewind_menu_animate(1000);
    rewind_menu_animate(1200);
    const uint32_t* strip = rewind_menu_draw(&stride, &height);
    ASSERT_NE(strip, nullptr);
    ASSERT_EQ(height, 176);
    const std::vector<uint32_t> drawn(strip, strip + stride * height);
    const pngtest::Decoded d = shoot(true);
    int opaque = 0, mismatches = 0;
    for (int y = 0; y < 176; y++)
        for (int x = 0; x < 640; x++) {
            const uint32_t px = drawn[y * 640 + x];
            if ((px >> 24) != 0xFF) continue;
            opaque++;
            mismatches += rgb_at(d, x, 304 + y) != px ? 1 : 0;
        }
    EXPECT_GT(opaque, 100);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(rgb_at(d, 320, 240), picture);
    rewind_menu_toggle();
    rewind_shutdown();
    unsetenv("PSX_REWIND");
    rewind_reread_env();
}

// A new resolution while the game runs: the OpenGL renderer rebuilds its
// surfaces at the new scale; the software present keeps its scale and says
// that a relaunch is needed.
TEST_P(OsdPresent, InternalScaleChangesLiveOnOpenGLOnly) {
    HostVideoState& v = host_video();
    const HostVideoState saved = v;
    v.renderer = GetParam();
    v.internal_scale = 1;
    testing::internal::CaptureStdout();
    const bool applied = apply_internal_scale_change(-102, false, 1000);
    const std::string out = testing::internal::GetCapturedStdout();
    if (GetParam() == 1) {
        EXPECT_TRUE(applied);
        EXPECT_EQ(out, "kestrelix: internal scale 2x (live)\n");
        EXPECT_EQ(v.internal_scale, 2);
        EXPECT_EQ(gpu_backend_get_scale(), 2);
        EXPECT_FALSE(v.relaunch_needed);
        // The picture survives the rebuild.
        EXPECT_NE(rgb_at(shoot(), 320, 240), 0xFF000000u);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(apply_internal_scale_change(1, false, 1000));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(gpu_backend_get_scale(), 1);
    } else {
        EXPECT_FALSE(applied);
        EXPECT_EQ(out, "kestrelix: internal resolution change needs a relaunch (live change unavailable)\n");
        EXPECT_EQ(v.internal_scale, 1);
        EXPECT_TRUE(v.relaunch_needed);
    }
    v = saved;
}

// The display's blue (5-bit, so 248 or more) at the window's centre.
bool blue_at_centre(const pngtest::Decoded& d) {
    const uint32_t c = rgb_at(d, 320, 240);
    return (c & 0xFFFF00u) == 0 && (c & 0xFF) >= 248;
}

// The settings record (the in-game menu's and the debug server's path)
// asking for another resolution: OpenGL moves to the new scale with the
// picture intact and publishes the new resolution; the software present
// keeps its scale and answers with the restart bit.
TEST_P(OsdPresent, SettingsChangeMovesTheScaleLive) {
    HostVideoState& v = host_video();
    const HostVideoState saved = v;
    v.renderer = GetParam();
    v.internal_scale = 1;
    // The record starts from the session's resolution and supersample.
    close_game_window();
    v.session_resolution = -101;
    v.supersample = 1000;
    open_window();
    PresentSettings now{};
    present_settings_publish(&now);
    EXPECT_EQ(now.internal_resolution, -101);
    EXPECT_EQ(now.supersample, 1000);
    EXPECT_EQ(present_live_capable(), GetParam() == 1);
    PresentSettings want = now;
    want.internal_resolution = -102;  // 2x
    testing::internal::CaptureStdout();
    const uint32_t mask = present_settings_apply(want);
    testing::internal::GetCapturedStdout();
    PresentSettings after{};
    present_settings_publish(&after);
    if (GetParam() == 1) {
        EXPECT_EQ(mask & 2u, 0u);
        EXPECT_EQ(gpu_backend_get_scale(), 2);
        EXPECT_EQ(after.internal_resolution, -102);
        EXPECT_TRUE(blue_at_centre(shoot()));
        // Back to native; a record asking for nothing new changes nothing.
        want.internal_resolution = 1;
        testing::internal::CaptureStdout();
        EXPECT_EQ(present_settings_apply(want) & 2u, 0u);
        EXPECT_EQ(present_settings_apply(want) & 2u, 0u);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(gpu_backend_get_scale(), 1);
        EXPECT_TRUE(blue_at_centre(shoot()));
    } else {
        EXPECT_EQ(mask & 2u, 2u);
        EXPECT_EQ(after.internal_resolution, now.internal_resolution);
        EXPECT_EQ(v.internal_scale, 1);
        EXPECT_TRUE(v.relaunch_needed);
    }
    present_settings_publish_resolution(now.internal_resolution, now.supersample);
    v = saved;
}

// One request through the loopback client, served on this thread (the one
// that owns the OpenGL context) as the emulation thread would. Every reply
// is kept for one JSON check at the end.
std::string ask_debug(int port, const std::string& line, std::vector<std::string>* replies) {
    replies->push_back(dbgtest::request_served_here(port, line));
    return replies->back();
}

// "video_set": out-of-range and missing numbers are refused and change
// nothing; a new resolution moves the OpenGL scale live (restart 0) and is
// refused with the restart bit and a pending relaunch on the software
// present; a supersample alone keeps the resolution in force.
TEST_P(OsdPresent, VideoSetCommandChangesTheResolution) {
    HostVideoState& v = host_video();
    const HostVideoState saved = v;
    v.relaunch_needed = false;
    PresentSettings before{};
    present_settings_publish(&before);
    int32_t in_force = 0;
    present_published_resolution(&in_force, nullptr);
    int port = 0, listening = 0;
    for (int tries = 0; tries < 20 && !listening; ++tries) {
        port = dbgtest::free_port();
        dbg_server_start(port);
        dbg_server_info(&listening, nullptr, nullptr);
    }
    ASSERT_TRUE(listening);
    std::vector<std::string> replies;

    const char* const kResolution = "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)";
    const char* const kSupersample = "invalid supersample (1000..4000 thousandths)";
    const struct {
        const char* args;
        const char* error;
    } refused[] = {
        {"", "video_set needs internal_resolution and/or supersample"},
        {R"(,"internal_resolution":"high")", "video_set needs internal_resolution and/or supersample"},
        {R"(,"internal_resolution":0)", kResolution},
        {R"(,"internal_resolution":-3)", kResolution},
        {R"(,"internal_resolution":8641)", kResolution},
        {R"(,"internal_resolution":99999999999999999999)", kResolution},
        {R"(,"supersample":999)", kSupersample},
        {R"(,"supersample":4001)", kSupersample},
        {R"(,"internal_resolution":480,"supersample":-1)", kSupersample},
    };
    for (const auto& c : refused) {
        const std::string r =
            ask_debug(port, std::string(R"({"cmd":"video_set","id":7)") + c.args + "}", &replies);
        EXPECT_EQ(dbgtest::field(r, "ok"), "false") << c.args;
        EXPECT_EQ(dbgtest::field(r, "error"), c.error) << c.args;
    }
    EXPECT_EQ(gpu_backend_get_scale(), 1);
    EXPECT_FALSE(v.relaunch_needed);

    testing::internal::CaptureStdout();
    const std::string r = ask_debug(port, R"({"cmd":"video_set","id":8,"internal_resolution":480})", &replies);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(dbgtest::field(r, "id"), "8");
    EXPECT_EQ(dbgtest::field(r, "ok"), "true");
    EXPECT_EQ(dbgtest::field(r, "internal_resolution"), "480");
    EXPECT_EQ(dbgtest::field(r, "supersample"), std::to_string(before.supersample));
    const bool gl = GetParam() == 1;
    EXPECT_EQ(dbgtest::number(r, "restart") & 2, gl ? 0 : 2) << r;
    EXPECT_EQ(dbgtest::field(r, "live_capable"), gl ? "1" : "0");
    EXPECT_EQ(dbgtest::field(r, "restart_pending"), gl ? "0" : "1");
    EXPECT_EQ(dbgtest::field(r, "applied_internal_resolution"), gl ? "480" : std::to_string(in_force));
    EXPECT_EQ(gpu_backend_get_scale(), gl ? 2 : 1);
    if (gl) {
        EXPECT_TRUE(blue_at_centre(shoot()));
        // The supersample alone: the 480 lines stay.
        testing::internal::CaptureStdout();
        const std::string s = ask_debug(port, R"({"cmd":"video_set","supersample":2000})", &replies);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(dbgtest::field(s, "internal_resolution"), "480");
        EXPECT_EQ(dbgtest::field(s, "applied_internal_resolution"), "480");
        EXPECT_EQ(dbgtest::field(s, "supersample"), "2000");
        EXPECT_EQ(dbgtest::field(s, "applied_supersample"), "2000");
        EXPECT_EQ(dbgtest::number(s, "restart") & 2, 0) << s;
        // Back to native.
        testing::internal::CaptureStdout();
        const std::string n =
            ask_debug(port, R"({"cmd":"video_set","internal_resolution":1,"supersample":1000})", &replies);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(dbgtest::field(n, "applied_internal_resolution"), "1");
        EXPECT_EQ(gpu_backend_get_scale(), 1);
    }
    dbg_server_stop();
    EXPECT_EQ(dbgtest::json_errors(replies), "");
    present_settings_publish_resolution(in_force, before.supersample);
    v = saved;
}

TEST_P(OsdPresent, FullscreenHotkeySwitchesTheWindowAndBack) {
    host_keymap(nullptr);
    host_controls.fullscreen_mode = 1;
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
        osd_show_message(toast, 0);
        ASSERT_EQ(osd_render_text_image(&px, &w, &h), 1);
        EXPECT_EQ(shown, std::vector<uint32_t>(px, px + w * h)) << toast;
        EXPECT_EQ(present_fullscreen_mode(), std::string(toast) == "Fullscreen" ? 1 : 0);
    }
}

// A vsync outside -1..2 is neither applied nor written to the settings
// file; one inside the range is both.
TEST_P(OsdPresent, VsyncOutOfRangeIsNeitherAppliedNorWritten) {
    PresentConfig& c = present_config();
    const std::string saved_path = c.settings_path;
    const int32_t saved_vsync = c.vsync_mode;
    c.settings_path = (dir_ / "settings.toml").string();
    PresentSettings want{};
    present_settings_publish(&want);
    for (const int bad : {7, -2}) {
        want.vsync = bad;
        present_settings_apply(want);
        PresentSettings now{};
        present_settings_publish(&now);
        EXPECT_EQ(now.vsync, saved_vsync) << bad;
        const std::vector<uint8_t> file = kxtest::read_file(c.settings_path);
        EXPECT_EQ(std::string(file.begin(), file.end()).find("vsync"), std::string::npos) << bad;
    }
    want.vsync = 0;
    present_settings_apply(want);
    const std::vector<uint8_t> file = kxtest::read_file(c.settings_path);
    EXPECT_NE(std::string(file.begin(), file.end()).find("immediate"), std::string::npos);
    present_settings_apply([&] {
        PresentSettings back = want;
        back.vsync = saved_vsync;
        return back;
    }());
    c.settings_path = saved_path;
}

// A change in the in-game menu writes that change only: the renderer the
// player chose in the file stays when the run draws with another (the
// software renderer standing in for an OpenGL drawn by the CPU), and a
// request that goes back to the run's value is written too.
TEST_P(OsdPresent, MenuChangesWriteOnlyWhatChanged) {
    PresentConfig& c = present_config();
    const std::string saved_path = c.settings_path;
    c.settings_path = (dir_ / "settings.toml").string();
    PresentSettings want{};
    present_settings_publish(&want);
    const PresentSettings run = want;
    present_settings_apply(run);  // the menu's last request: the run's values
    kxtest::write_text(c.settings_path, "[video]\nrenderer = \"opengl\"\nrender_thread = true\n");
    // The value the file holds for `key` (the text after '=' on its line).
    const auto value = [&](const std::string& key) {
        const std::string file = kxtest::read_text(c.settings_path);
        for (size_t at = 0; at < file.size();) {
            size_t end = file.find('\n', at);
            if (end == std::string::npos) end = file.size();
            const std::string line = file.substr(at, end - at);
            const size_t eq = line.find('=');
            if (line.rfind(key, 0) == 0 && eq != std::string::npos && line.find_first_not_of(' ', key.size()) == eq)
                return line.substr(line.find_first_not_of(' ', eq + 1));
            at = end + 1;
        }
        return std::string();
    };
    want.vsync = run.vsync == 0 ? 1 : 0;
    present_settings_apply(want);
    EXPECT_EQ(value("renderer"), "\"opengl\"");
    EXPECT_EQ(value("render_thread"), "true");
    EXPECT_NE(value("vsync"), "");
    // Another renderer chosen and then the run's own again: the file follows.
    want.renderer = run.renderer == 0 ? 1 : 0;
    present_settings_apply(want);
    want.renderer = run.renderer;
    present_settings_apply(want);
    EXPECT_EQ(value("renderer"), run.renderer == 0 ? "\"software\"" : "\"opengl\"");
    want.vsync = run.vsync;
    present_settings_apply(want);
    c.settings_path = saved_path;
}

// Present shots through the debug server: "present_shot" stages one that
// the next present writes, "present_shot_seq" then counts it; on OpenGL a
// burst (PSX_PRESENT_SHOT_BURST) writes one file per present after the last.
TEST_P(OsdPresent, PresentShotCommandAndBurst) {
    const int port = dbgtest::start_server_on_free_port();
    ASSERT_NE(port, 0);
    std::vector<std::string> replies;
    // Staged paths stay inside the output folder (here the working folder).
    kxtest::ScopedCwd cwd(dir_.path());
    const std::string path = (dir_ / "cmd.png").string();
    const std::string r = ask_debug(port, R"({"cmd":"present_shot","id":4,"path":"cmd.png"})", &replies);
    EXPECT_EQ(dbgtest::field(r, "staged"), "true") << r;
    const long long seq = dbgtest::number(r, "seq");
    frame_present();
    const std::string after = ask_debug(port, R"({"cmd":"present_shot_seq","id":5})", &replies);
    EXPECT_EQ(dbgtest::number(after, "seq"), seq + 1) << after;
    EXPECT_EQ(dbgtest::field(after, "wrote"), "1") << after;
    EXPECT_TRUE(blue_at_centre(pngtest::decode(kxtest::read_file(path))));
    dbg_server_stop();
    if (GetParam() != 1) return;
    setenv("PSX_PRESENT_SHOT_BURST", "3", 1);
    present_shots_reload_settings();
    present_request_screenshot((dir_ / "burst").string());
    const uint64_t before = present_screenshot_completions();
    for (int i = 0; i < 3; ++i) frame_present();  // the same picture: presented again, not kept
    EXPECT_EQ(present_screenshot_completions(), before + 1);
    unsetenv("PSX_PRESENT_SHOT_BURST");
    present_shots_reload_settings();
    EXPECT_TRUE(present_screenshot_result());
    for (const char* name : {"burst_00_r_f", "burst_01_r_f", "burst_02_r_f"}) {
        bool found = false;
        for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
            if (e.path().filename().string().rfind(name, 0) == 0) {
                found = true;
                const pngtest::Decoded d = pngtest::decode(kxtest::read_file(e.path().string()));
                EXPECT_TRUE(blue_at_centre(d)) << e.path() << " " << d.width << "x" << d.height << " "
                                               << std::hex << rgb_at(d, d.width / 2, d.height / 2);
            }
        EXPECT_TRUE(found) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Renderers, OsdPresent, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 0 ? "Software" : "OpenGL");
                         });

}  // namespace
