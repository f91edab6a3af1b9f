// What the launcher wrote to settings.toml reaches the run that PLAY starts:
// display (widescreen too), input and speed choices, with a game's
// controller lock and the mod-owned values kept as at start-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "common/test_util.h"
#include "host/session/host_state.h"
#include "host/startup/startup_config.h"

TEST(LauncherChoices, PlayTakesWhatTheLauncherWrote) {
    kxtest::TempDir dir;
    const std::string saved_path = host_settings_path;
    host_settings_path = (dir / "settings.toml").string();
    std::ofstream(host_settings_path) << "[video]\nrenderer = \"software\"\nfullscreen = 1\nvsync = \"off\"\n"
                                         "aspect_ratio = \"16:9\"\nrender_thread = true\n";
    unsetenv("PSX_VSYNC");
    RunOptions run;
    run.renderer = 1;
    run.fullscreen = 0;
    run.vsync = 1;
    run.lock_mode = true;
    run.game_pad_mode = 2;
    run.pad_mode = 1;
    apply_launcher_choices(run, launcher_run_choices(run));
    EXPECT_EQ(run.renderer, 0);
    EXPECT_EQ(run.fullscreen, 1);
    EXPECT_EQ(run.vsync, 0);
    EXPECT_TRUE(run.game.runtime.render_thread);
    // The player's widescreen choice stands; the game's lock keeps its
    // digital pad.
    EXPECT_EQ(run.aspect_w, 16);
    EXPECT_EQ(run.aspect_h, 9);
    EXPECT_EQ(run.pad_mode, 2);

    // A file the launcher left broken changes nothing; the frame
    // interpolation the launcher handed back in memory still counts.
    std::ofstream(host_settings_path) << "[video\nvsync = \"on\"\n";
    LauncherRunChoices chosen = launcher_run_choices(run);
    chosen.frame_interpolation = true;
    chosen.frame_interpolation_fps = 120;
    apply_launcher_choices(run, chosen);
    EXPECT_EQ(run.vsync, 0);
    EXPECT_TRUE(run.frame_interpolation);
    EXPECT_EQ(run.frame_interpolation_fps, 120);
    host_settings_path = saved_path;
}
