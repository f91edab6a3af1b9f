// The run's frame interpolation is the title's own ([video] of game.toml);
// the player's settings.toml value is mod-owned and ignored at start-up;
// the environment still changes it, and after PLAY the launcher's choice
// stands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/test_util.h"
#include "host/session/host_state.h"
#include "host/startup/command_line.h"
#include "host/startup/startup_config.h"

namespace {

const std::string kInterpolationGame =
    "[game]\nname = \"Demo\"\nid = \"SLUS-00001\"\nexe = \"demo.exe\"\nload_address = \"0x80010000\"\n"
    "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n"
    "[recompiler]\nseeds = \"demo.seeds\"\n";

const char* const kInterpolationEnv[] = {"PSX_FRAME_INTERPOLATION", "PSX_FRAME_INTERPOLATION_FPS", "PSX_SMOOTH_60FPS", "APPIMAGE"};

const char kModOwned[] = "kestrelix: Frame interpolation is mod-owned for this title; ignoring the legacy Settings "
                         "value\n";

// The host globals start-up writes, put back when a case ends.
struct InterpolationGlobals {
    std::string game_config = host_game_config_path;
    std::string settings = host_settings_path;
    std::string title = host_window_title;
    ~InterpolationGlobals() {
        host_game_config_path = game_config;
        host_settings_path = settings;
        host_window_title = title;
        for (const char* name : kInterpolationEnv) unsetenv(name);
    }
};

// PSX_FRAME_INTERPOLATION and its rate as given (nullptr: unset), the other
// switches unset.
void set_interpolation_env(const char* on, const char* fps) {
    for (const char* name : kInterpolationEnv) unsetenv(name);
    if (on != nullptr) setenv("PSX_FRAME_INTERPOLATION", on, 1);
    if (fps != nullptr) setenv("PSX_FRAME_INTERPOLATION_FPS", fps, 1);
}

struct InterpolationStartup {
    RunOptions run;
    std::string out;
};

// game.toml (when `video` is not null) and settings.toml (when not null)
// beside a program in a fresh folder, read as start-up reads them.
InterpolationStartup start_with_files(const kxtest::TempDir& dir, const char* video, const char* settings) {
    if (video != nullptr) kxtest::write_text(dir / "game.toml", kInterpolationGame + "[video]\n" + video);
    if (settings != nullptr) kxtest::write_text(dir / "settings.toml", std::string("[video]\n") + settings);
    const std::string argv0 = (dir / "kestrelix-game").string();
    StartupOptions options;
    InterpolationStartup s;
    testing::internal::CaptureStdout();
    EXPECT_EQ(apply_game_configuration(options, s.run, argv0.c_str()), -1);
    EXPECT_EQ(apply_player_settings(options, s.run, argv0.c_str()), -1);
    s.out = testing::internal::GetCapturedStdout();
    return s;
}

}  // namespace

TEST(FrameInterpolation, TheTitlesValueUnderTheEnvironment) {
    const struct {
        const char* name;
        const char* video;     // game.toml [video], nullptr: no game.toml
        const char* settings;  // settings.toml [video], nullptr: no file
        const char* env_on;    // PSX_FRAME_INTERPOLATION, nullptr: unset
        const char* env_fps;   // PSX_FRAME_INTERPOLATION_FPS, nullptr: unset
        bool on;
        int32_t fps;
    } cases[] = {
        {"the title's", "frame_interpolation = true\nframe_interpolation_fps = 120\n", nullptr, nullptr, nullptr, true, 120},
        {"the title's rate alone", "frame_interpolation_fps = 144\n", nullptr, nullptr, nullptr, false, 144},
        {"the player's ignored", "frame_interpolation = true\nframe_interpolation_fps = 120\n",
         "frame_interpolation = false\nframe_interpolation_fps = 240\n", nullptr, nullptr, true, 120},
        {"the player's ignored without a title", nullptr, "frame_interpolation = true\nframe_interpolation_fps = 240\n",
         nullptr, nullptr, false, 0},
        {"environment off", "frame_interpolation = true\nframe_interpolation_fps = 120\n", nullptr,
         "0", "0", false, 0},
        {"environment rate below 90 ignored", "frame_interpolation = true\nframe_interpolation_fps = 120\n", nullptr,
         nullptr, "60", true, 120},
        {"environment on over the ignored player's", "frame_interpolation = false\n",
         "frame_interpolation = true\n", "1", "165", true, 165},
        // What the launcher writes back after a run at the title's value:
        // nothing is ignored, so nothing is said.
        {"the launcher's copy of the title's", "frame_interpolation = true\nframe_interpolation_fps = 120\n",
         "frame_interpolation = true\nframe_interpolation_fps = 120\n", nullptr, nullptr, true, 120},
        {"the launcher's copy without a title", nullptr, "frame_interpolation = false\nframe_interpolation_fps = 0\n",
         nullptr, nullptr, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InterpolationGlobals globals;
        set_interpolation_env(c.env_on, c.env_fps);
        kxtest::TempDir dir;
        const InterpolationStartup s = start_with_files(dir, c.video, c.settings);
        EXPECT_EQ(s.run.frame_interpolation, c.on);
        EXPECT_EQ(s.run.frame_interpolation_fps, c.fps);
        const bool ignored = c.settings != nullptr && std::string(c.name).find("launcher's copy") == std::string::npos;
        EXPECT_EQ(s.out.find(kModOwned) != std::string::npos, ignored) << s.out;
    }
}

// After PLAY the run takes the launcher's frame interpolation and rate. The
// launcher opens at the run's value, the environment already applied; the
// environment does not change the player's choice again afterwards, and
// the same values written to settings.toml are not the mod-owned rule's.
TEST(FrameInterpolation, PlayTakesTheLaunchersChoice) {
    const struct {
        const char* name;
        const char* video;    // game.toml [video], nullptr: no game.toml
        const char* env_on;   // PSX_FRAME_INTERPOLATION, nullptr: unset
        const char* env_fps;  // PSX_FRAME_INTERPOLATION_FPS, nullptr: unset
        struct {
            bool frame_interpolation;
            int32_t frame_interpolation_fps;
        } opens, chosen;
    } cases[] = {
        {"on at 120 over the title's off", "frame_interpolation = false\n", nullptr, nullptr, {false, 0}, {true, 120}},
        {"off over the title's on", "frame_interpolation = true\nframe_interpolation_fps = 120\n", nullptr, nullptr,
         {true, 120}, {false, 120}},
        {"the display's refresh", "frame_interpolation = true\nframe_interpolation_fps = 144\n", nullptr, nullptr,
         {true, 144}, {true, 0}},
        {"on without a title", nullptr, nullptr, nullptr, {false, 0}, {true, 90}},
        {"opens at the environment's, off stays off", "frame_interpolation = false\n", "1", "165", {true, 165},
         {false, 0}},
        {"the environment's, untouched", nullptr, "1", "165", {true, 165}, {true, 165}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InterpolationGlobals globals;
        set_interpolation_env(c.env_on, c.env_fps);
        kxtest::TempDir dir;
        InterpolationStartup s = start_with_files(dir, c.video, nullptr);
        LauncherRunChoices choices = launcher_run_choices(s.run);
        EXPECT_EQ(choices.frame_interpolation, c.opens.frame_interpolation);
        EXPECT_EQ(choices.frame_interpolation_fps, c.opens.frame_interpolation_fps);
        // What the launcher leaves: the choice, also in settings.toml.
        choices.frame_interpolation = c.chosen.frame_interpolation;
        choices.frame_interpolation_fps = c.chosen.frame_interpolation_fps;
        kxtest::write_text(dir / "settings.toml",
                           std::string("[video]\nframe_interpolation = ") +
                               (c.chosen.frame_interpolation ? "true" : "false") +
                               "\nframe_interpolation_fps = " + std::to_string(c.chosen.frame_interpolation_fps) + "\n");
        apply_launcher_choices(s.run, choices);
        EXPECT_EQ(s.run.frame_interpolation, c.chosen.frame_interpolation);
        EXPECT_EQ(s.run.frame_interpolation_fps, c.chosen.frame_interpolation_fps);
    }
}

// The title's vsync and input latency reach the run as well; the player's
// settings.toml and then the environment override them.
TEST(FrameInterpolation, TheTitlesPacingValuesUnderThePlayersAndTheEnvironment) {
    const struct {
        const char* name;
        const char* video;
        const char* settings;
        const char* env_vsync;
        int32_t vsync;
        bool low_latency;
    } cases[] = {
        {"compiled-in", nullptr, nullptr, nullptr, 1, true},
        {"the title's", "vsync = \"adaptive\"\nlow_latency_input = false\n", nullptr, nullptr, -1, false},
        {"the player's over the title's", "vsync = \"adaptive\"\nlow_latency_input = false\n",
         "vsync = \"vrr\"\nlow_latency_input = true\n", nullptr, 2, true},
        {"the environment over both", "vsync = \"adaptive\"\n", "vsync = \"vrr\"\n", "0", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InterpolationGlobals globals;
        set_interpolation_env(nullptr, nullptr);
        unsetenv("PSX_LOW_LATENCY_INPUT");
        if (c.env_vsync != nullptr) setenv("PSX_VSYNC", c.env_vsync, 1);
        kxtest::TempDir dir;
        const InterpolationStartup s = start_with_files(dir, c.video, c.settings);
        unsetenv("PSX_VSYNC");
        EXPECT_EQ(s.run.vsync, c.vsync);
        EXPECT_EQ(s.run.low_latency_input, c.low_latency);
    }
}
