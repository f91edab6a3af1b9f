// The host control operations: files written at caller-given paths stay
// inside the output folder (absolute paths, ".." and links refused), the
// present-shot hand-over, the memory-sample JSON on a short buffer, the
// scanline strength rule and synthetic keys SDL does not know.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/test_util.h"
#include "host/glue/host_control.h"
#include "host/frame/host_frame.h"
#include "host/session/host_state.h"
#include "host/session/output_files.h"
#include "render_gl/present/present.h"
#include "tests/host/dummy_window.h"

namespace fs = std::filesystem;

namespace {

// Reads the file in binary, so that the carriage return and line feed in a PNG signature arrive
// unchanged. A file that cannot be opened gives an empty string, which then fails the comparison.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(OutputFiles, PathsStayInsideTheOutputFolder) {
    kxtest::TempDir out, outside;
    fs::create_directory(out / "sub");
    fs::create_directory_symlink(outside.path(), out / "link");
    std::ofstream(outside / "victim.png") << "keep";
    // The last path component is itself a link here, unlike "link", where a folder on the way is
    // one. The first is written by replacing the link, the second is refused.
    fs::create_symlink(outside / "victim.png", out / "final.png");
    host_output_dir_set(out.path().string());
    const uint8_t rgb[2 * 2 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    const struct {
        const char* path;
        bool ok;
    } cases[] = {
        {"shot.png", true},
        {"sub/shot.png", true},
        {"final.png", true},  // the link there is replaced, its target untouched
        {"", false},
        {"/tmp/shot.png", false},
        {"../shot.png", false},
        {"sub/../../shot.png", false},
        {"link/shot.png", false},  // a linked folder is not followed
        {"missing/shot.png", false},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(host_output_write_png(c.path, rgb, 2, 2, &error), c.ok) << c.path << ": " << error;
        // A refusal has to come with a reason, and there is no file to inspect after it.
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.path;
            continue;
        }
        const fs::path written = out / c.path;
        // Writing through the link at final.png would also produce a readable PNG, so the
        // signature alone does not prove that the link was replaced.
        EXPECT_FALSE(fs::is_symlink(written)) << c.path;
        EXPECT_EQ(slurp(written).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << c.path;
    }
    EXPECT_EQ(slurp(outside / "victim.png"), "keep");
    // This is where "link/shot.png" would have landed if the linked folder had been followed.
    EXPECT_FALSE(fs::exists(outside / "shot.png"));
    EXPECT_EQ(std::distance(fs::directory_iterator(out / "sub"), fs::directory_iterator()), 1);  // no temp left
    // The output folder is set for the whole process and would otherwise still name this test's
    // temporary directory.
    host_output_dir_set("");
}

TEST(HostControl, PresentShotsAreStagedOnlyForPathsInsideTheFolder) {
    const bool saved_headless = headless;
    headless = false;
    // Larger than the 511 characters and terminator that staging keeps, so the cut checked below
    // cannot come from this buffer.
    char taken[600];
    std::string discard;
    // Takes away a request that may still be waiting from before, so the cases start with none.
    present_take_screenshot_request(&discard);
    const struct {
        const char* path;
        int staged;
    } cases[] = {{nullptr, 0}, {"", 0}, {"/etc/x.png", 0}, {"../x.png", 0}, {"shots/a.png", 1}};
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(host_stage_osd_shot(c.path), c.staged) << (c.path ? c.path : "(null)");
        testing::internal::GetCapturedStderr();
        // Taking mirrors staging: after a refused path there is nothing to hand over.
        EXPECT_EQ(host_take_osd_shot(taken, sizeof taken), c.staged);
        if (c.staged) {
            EXPECT_STREQ(taken, c.path);
        }
    }
    // The two calls treat long paths differently: this one refuses 512 characters, while the OSD
    // one accepts 600 and cuts them.
    EXPECT_EQ(host_stage_present_shot(std::string(512, 'a').c_str()), 0);
    EXPECT_EQ(host_stage_osd_shot(std::string(600, 'a').c_str()), 1);  // truncated to 511
    EXPECT_EQ(host_take_osd_shot(taken, sizeof taken), 1);
    EXPECT_EQ(std::string(taken).size(), 511u);
    headless = true;
    // The path is a valid one, so the refusal comes from running headless.
    EXPECT_EQ(host_stage_osd_shot("a.png"), 0);
    headless = saved_headless;
}

TEST(HostControl, MemorySamplesOnAShortBufferKeepTheHeadOnly) {
    const bool saved_headless = headless;
    headless = true;
    reset_boot_counters();
    // With a stride of 128, 256 frames from a reset counter leave two samples, at frames 128 and
    // 256.
    for (int i = 0; i < 256; i++) host_frame();
    char big[512];
    const std::string full =
        "{\"now\":{\"f\":256,\"kb\":0},\"max_kb\":0,\"stride\":128,\"count\":2,\"samples\":[{\"f\":128,\"kb\":0},"
        "{\"f\":256,\"kb\":0}]}";
    EXPECT_EQ(format_memory_samples_json(big, sizeof big), full.size());
    EXPECT_EQ(std::string(big), full);
    // The call is told of 64 bytes; the 8 after them keep their 'Z' unless it writes past the end.
    char small[64 + 8];
    std::memset(small, 'Z', sizeof small);
    const std::string head = "{\"now\":{\"f\":256,\"kb\":0},\"max_kb\":0,\"stride\":128,\"count\":2,\"samples\":[";
    // The result is the length of the head plus the closing "]}", 69 + 2 = 71, not the 63
    // characters that fitted. The samples are dropped and not counted.
    EXPECT_EQ(format_memory_samples_json(small, 64), head.size() + 2);
    EXPECT_EQ(std::string(small), head.substr(0, 63));
    EXPECT_EQ(small[64], 'Z');
    reset_boot_counters();
    headless = saved_headless;
}

TEST(HostControl, ScanlineStrengthOutsideTheRangeKeepsThePrevious) {
    host_set_scanlines(1, 0.25f);
    // The rejected strength changes nothing else: the scanlines stay on at 0.25.
    host_set_scanlines(1, 1.5f);
    float strength = 0;
    EXPECT_EQ(host_scanline_state(&strength), 1);
    EXPECT_FLOAT_EQ(strength, 0.25f);
    host_set_scanlines(0, 0.5f);
    // The strength pointer may be null when just the switch is wanted.
    EXPECT_EQ(host_scanline_state(nullptr), 0);
}

TEST(HostControl, SwitchesAndLimits) {
    EXPECT_EQ(request_window_size(63, 480), 0);
    EXPECT_EQ(request_window_size(640, 16385), 0);
    EXPECT_EQ(request_window_size(640, 480), 0);  // no window
    host_pad_shortcuts_clear();
    // Index 4 is refused and sets no bit; index 2 sets bit 2, which makes the mask 1 << 2 = 4.
    EXPECT_EQ(host_arm_pad_shortcut(4), 0);
    EXPECT_EQ(host_arm_pad_shortcut(2), 1);
    EXPECT_EQ(host_pad_shortcut_mask(), 4u);
    host_pad_shortcuts_clear();
    char text[8];
    EXPECT_EQ(host_debug_tools_unavailable(1, text, sizeof text), 0);
    // Eight bytes hold seven characters and the terminator, so the message is cut but still
    // terminated.
    EXPECT_STREQ(text, "unavail");
}

// With a window (SDL's dummy driver) a client size is asked for exactly
// when both sides lie in 64..16384; a refused size leaves the window alone.
TEST(HostControl, WindowSizeBounds) {
    kxtest::DummyHostWindow host(320, 240);
    SDL_Window* window = host.window;
    ASSERT_NE(window, nullptr) << SDL_GetError();
    const struct {
        int w, h, ok;
    } cases[] = {{64, 64, 1},     {16384, 16384, 1}, {640, 480, 1}, {63, 480, 0},
                 {640, 63, 0},    {16385, 480, 0},   {640, 16385, 0}, {0, 0, 0}};
    // The last accepted size, which a refused request must leave in place: after 640x480 is
    // accepted, asking for 63x480 still finds 640x480.
    int shown_w = 320, shown_h = 240;
    for (const auto& c : cases) {
        EXPECT_EQ(request_window_size(c.w, c.h), c.ok) << c.w << "x" << c.h;
        if (c.ok) {
            shown_w = c.w;
            shown_h = c.h;
        }
        int w = 0, h = 0;
        SDL_GetWindowSize(window, &w, &h);
        EXPECT_EQ(w, shown_w) << c.w << "x" << c.h;
        EXPECT_EQ(h, shown_h) << c.w << "x" << c.h;
    }
}

TEST(HostControl, UnknownKeyNamesQueueNothing) {
    // SDL reads the driver name during initialisation, so it has to be set first.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // Starting the video subsystem can queue events of its own, which would upset the count below.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    EXPECT_FALSE(inject_menu_key("NoSuchKey", true, 0));
    EXPECT_FALSE(inject_menu_key(nullptr, true, 0));
    // With a null buffer, peeking just counts the queued events and leaves them there.
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 0);
    EXPECT_TRUE(inject_menu_key("F5", true, KMOD_LSHIFT));
    SDL_Event e{};
    ASSERT_EQ(SDL_PollEvent(&e), 1);
    EXPECT_EQ(e.type, SDL_KEYDOWN);
    EXPECT_EQ(e.key.keysym.sym, SDLK_F5);
    // The modifier is the one passed in, not the state of a real keyboard.
    EXPECT_EQ(e.key.keysym.mod, KMOD_LSHIFT);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
