// kestrelix-game opened in a window under Xvfb, as a player runs it: the
// built-in open BIOS and its demo run to their end through the OpenGL and
// the software present; without a display the program says so and stops.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "tests/render_gl/display_env.h"

namespace {

// The program ended when it still runs after two minutes (a message box
// nobody answers would hold it): the output then says so.
kxtest::RunResult run_bounded(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"timeout", "-s", "KILL", "120"});
    kxtest::RunResult r = kxtest::run_command(argv, true);
    if (r.status == 128 + 9) r.out += "\n[still running after 120 s: ended by the test]\n";
    return r;
}

kxtest::RunResult run_game(const kxtest::TempDir& dir, const std::vector<std::string>& args, bool display,
                           const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {"env", "-C", dir.path().string(), "-u", "PSX_HEADLESS", "-u", "WAYLAND_DISPLAY"};
    if (!display) argv.insert(argv.end(), {"-u", "DISPLAY"});
    argv.insert(argv.end(), env.begin(), env.end());
    // Run from the test's folder: what the program writes beside itself
    // stays there.
    argv.push_back(kxtest::program_in(dir.path(), KX_GAME_EXE));
    argv.insert(argv.end(), {"--bios", KX_DEMO_BIOS});
    argv.insert(argv.end(), args.begin(), args.end());
    return run_bounded(argv);
}

TEST(GameWindow, RunsTheDemoThroughEachPresentPath) {
    ASSERT_TRUE(gltest::ensure_display());
    const struct {
        const char* renderer;
        const char* line;
    } cases[] = {{"opengl", "kestrelix: game window 640x480 (opengl present)\n"},
                 {"software", "kestrelix: game window 640x480 (software present)\n"}};
    for (const auto& c : cases) {
        kxtest::TempDir dir;
        const kxtest::RunResult r = run_game(dir, {"--renderer", c.renderer}, true);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        // Xvfb reports no refresh: the wall-clock pacer keeps the NTSC rate.
        EXPECT_NE(r.out.find("kestrelix: present cadence: wall-clock pacer (16.7176 ms/frame)"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("tty: kestrelix demo: 40 frames, goodbye\n"), std::string::npos) << r.out;
    }
}

TEST(GameWindow, OpenGLDrawnByTheCpuLeavesTheDrawingToTheSoftwareRenderer) {
    // Xvfb's OpenGL is Mesa's llvmpipe: unless OpenGL is asked for by name,
    // the software renderer draws and SDL presents without OpenGL.
    ASSERT_TRUE(gltest::ensure_display());
    kxtest::TempDir dir;
    const kxtest::RunResult r = run_game(dir, {"--verbose"}, true);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("kestrelix: OpenGL here is drawn by the CPU (llvmpipe"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("kestrelix: renderer backend requested: software\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("kestrelix: game window 640x480 (software present)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tty: kestrelix demo: 40 frames, goodbye\n"), std::string::npos) << r.out;
}

TEST(GameWindow, FrameReportOnlyWithAPositiveInterval) {
    ASSERT_TRUE(gltest::ensure_display());
    const struct {
        const char* value;
        bool reports;
    } cases[] = {{"150", true}, {"0", false}, {"soon", false}};
    for (const auto& c : cases) {
        kxtest::TempDir dir;
        const kxtest::RunResult r =
            run_game(dir, {"--renderer", "software"}, true, {std::string("PSX_FRAME_REPORT_MS=") + c.value});
        EXPECT_EQ(r.status, 0) << r.out;
        const bool announced = r.out.find("kestrelix: frame report every 150 ms\n") != std::string::npos;
        EXPECT_EQ(announced, c.reports) << c.value;
        EXPECT_EQ(r.out.find("kestrelix: frames=") != std::string::npos, c.reports) << c.value << "\n" << r.out;
    }
}

TEST(GameWindow, AContextBelow33FallsBackToTheSoftwareRenderer) {
    ASSERT_TRUE(gltest::ensure_display());
    kxtest::TempDir dir;
    // Mesa then refuses a 3.3 core context, as an old driver would.
    const kxtest::RunResult r = run_game(dir, {}, true, {"MESA_GL_VERSION_OVERRIDE=3.0"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("kestrelix: GL context creation failed ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("kestrelix: game window 640x480 (software present)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tty: kestrelix demo: 40 frames, goodbye\n"), std::string::npos) << r.out;
}

TEST(GameWindow, WithoutADisplayItSaysSoAndStops) {
    kxtest::TempDir dir;
    const kxtest::RunResult r = run_game(dir, {}, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("kestrelix: no display to open the game window on; run with --headless\n"), std::string::npos)
        << r.out;
}

// The player's settings.toml (read beside the program) turns the render and
// present threads on: the demo runs to its end with both.
TEST(GameWindow, SettingsTurnTheRenderAndPresentThreadsOn) {
    ASSERT_TRUE(gltest::ensure_display());
    kxtest::TempDir dir;
    const std::filesystem::path exe = dir / "kestrelix-game";
    std::filesystem::copy_file(KX_GAME_EXE, exe);
    std::ofstream(dir / "settings.toml") << "[video]\nrender_thread = true\npresent_thread = true\n";
    const std::vector<std::string> argv = {"env",         "-C", dir.path().string(), "-u", "PSX_HEADLESS",
                                           "-u",          "WAYLAND_DISPLAY", exe.string(), "--bios", KX_DEMO_BIOS,
                                           "--renderer", "opengl"};
    const kxtest::RunResult r = run_bounded(argv);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("kestrelix: present thread on (3 slots)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("kestrelix: GL render thread on (2 frames in flight)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tty: kestrelix demo: 40 frames, goodbye\n"), std::string::npos) << r.out;
}

// Smooth motion from settings.toml beside the render thread: the demo runs
// to its end, and the frame report carries the render thread's busy share
// and frame generation's rates.
TEST(GameWindow, FrameGenerationRunsBesideTheRenderThread) {
    ASSERT_TRUE(gltest::ensure_display());
    kxtest::TempDir dir;
    const std::filesystem::path exe = dir / "kestrelix-game";
    std::filesystem::copy_file(KX_GAME_EXE, exe);
    std::ofstream(dir / "settings.toml") << "[video]\nrender_thread = true\nframe_generation = true\n";
    const std::vector<std::string> argv = {"env", "-C", dir.path().string(), "-u", "PSX_HEADLESS", "-u",
                                           "WAYLAND_DISPLAY", "PSX_FRAME_REPORT_MS=150", "PSX_HOST_REFRESH_HZ=120",
                                           exe.string(), "--bios", KX_DEMO_BIOS, "--renderer", "opengl"};
    const kxtest::RunResult r = run_bounded(argv);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("kestrelix: GL render thread on (2 frames in flight)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tty: kestrelix demo: 40 frames, goodbye\n"), std::string::npos) << r.out;
    // Some report saw the render thread at work.
    bool busy = false;
    for (size_t at = r.out.find("render_busy="); at != std::string::npos; at = r.out.find("render_busy=", at + 1))
        busy |= r.out.compare(at, 16, "render_busy=0.0%") != 0;
    EXPECT_TRUE(busy) << r.out;
    EXPECT_NE(r.out.find(" gen_fps="), std::string::npos) << r.out;
}

// Dynamic resolution in the running game: the range follows the display
// (Xvfb's 1024 lines: 5x) down to the floor, and a forced level reaches the
// OpenGL surfaces at once, with and without the render thread.
TEST(GameWindow, DynamicResolutionStepsTheRunningGame) {
    ASSERT_TRUE(gltest::ensure_display());
    for (const bool threaded : {false, true}) {
        kxtest::TempDir dir;
        const std::filesystem::path exe = dir / "kestrelix-game";
        std::filesystem::copy_file(KX_GAME_EXE, exe);
        std::ofstream(dir / "settings.toml") << "[video]\nrender_thread = " << (threaded ? "true" : "false") << "\n";
        const std::string trace = (dir / "dynres.csv").string();
        const std::vector<std::string> argv = {
            "env", "-C", dir.path().string(), "-u", "PSX_HEADLESS", "-u", "WAYLAND_DISPLAY",
            "PSX_INTERNAL_RESOLUTION=auto", "PSX_DYNRES_MIN=240", "PSX_DYNRES_FORCE=2", "PSX_FRAME_REPORT_MS=200",
            "PSX_DYNRES_TRACE=" + trace, exe.string(), "--bios", KX_DEMO_BIOS, "--renderer", "opengl"};
        const kxtest::RunResult r = run_bounded(argv);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("kestrelix: dynamic resolution on: 1x..5x (240..1200 lines)\n"), std::string::npos)
            << r.out;
        EXPECT_EQ(threaded, r.out.find("kestrelix: GL render thread on") != std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" dynres=2 "), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(" dynres=5 "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("tty: kestrelix demo: 40 frames, goodbye\n"), std::string::npos) << r.out;
        std::ifstream in(trace);
        std::string header;
        std::getline(in, header);
        EXPECT_EQ(header, "t_s,level,load,late,vblank_hz,decision");
    }
}

}  // namespace
