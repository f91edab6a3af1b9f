// The launcher's record as the program's main() fills it from settings.toml
// and the changes it writes back, read again by the next start's own reader.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common/test_util.h"
#include "config/settings/settings.h"
#include "host/speed/audio_mode.h"
#include "host/startup/command_line.h"
#include "host/startup/startup_config.h"
#include "launcher/model/launcher_settings.h"
#include "launcher/shell/entry.h"

namespace {

namespace fs = std::filesystem;

// What the next start of the program takes from the folder's settings.toml.
RunOptions next_start(const fs::path& folder) {
    StartupOptions o;
    RunOptions run;
    const std::string argv0 = (folder / "kestrelix-game").string();
    EXPECT_EQ(apply_player_settings(o, run, argv0.c_str()), -1);
    return run;
}

TEST(LauncherHostSettings, TheRecordHoldsThePlayersSettings) {
    kxtest::TempDir dir;
    const fs::path file = dir / "settings.toml";
    kxtest::write_text(file,
                       "[video]\nrenderer = \"software\"\nwindow_width = 1600\nfullscreen = 2\nvsync = \"adaptive\"\n"
                       "[launcher]\nskip_launcher = true\n[memcard]\ncard1 = \"cards/one.mcd\"\nenable2 = false\n");
    LauncherSettings s{};
    launcher_settings_from_player(load_user_settings(file.string()), file.string(), &s);
    EXPECT_EQ(s.renderer, 0);
    EXPECT_EQ(s.window_width, 1600);
    EXPECT_EQ(s.fullscreen_mode, 2);
    EXPECT_EQ(s.vsync_mode, 3);  // adaptive
    EXPECT_EQ(s.skip_launcher, 1);
    EXPECT_STREQ(s.card1_path, (dir / "cards" / "one.mcd").string().c_str());
    EXPECT_EQ(s.card1_enabled, 1);
    EXPECT_EQ(s.card2_enabled, -1);
    // Keys the file leaves out stand at the program's defaults; the sound
    // is on at the running program's volume.
    LauncherSettings d{};
    host_set_master_volume(70);
    launcher_settings_from_player(load_user_settings((dir / "missing.toml").string()), "", &d);
    EXPECT_EQ(d.window_width, 1280);
    EXPECT_EQ(d.renderer, 1);
    EXPECT_EQ(d.vsync_mode, 1);
    EXPECT_EQ(d.audio_enabled, 1);
    EXPECT_EQ(d.volume, 70);
    host_set_master_volume(100);
}

TEST(LauncherHostSettings, ChangesReachTheNextStartAndOtherKeysStay) {
    kxtest::TempDir dir;
    const fs::path file = dir / "settings.toml";
    kxtest::write_text(file, "[video]\nwindow_width = 1600\nfov_scale = 1.5\n[netplay]\nlobby_url = \"wss://lobby\"\n"
                             "[memcard]\ncard2 = \"keep.mcd\"\n");
    LauncherSettings before{};
    launcher_settings_from_player(load_user_settings(file.string()), file.string(), &before);
    LauncherSettings after = before;
    after.window_width = 1920;
    after.fullscreen_mode = 1;
    after.vsync_mode = 2;  // Off
    after.card1_enabled = 0;
    std::snprintf(after.card1_path, sizeof after.card1_path, "%s", (dir / "cards" / "new.mcd").string().c_str());
    after.volume = 40;
    ASSERT_TRUE(launcher_settings_to_player(file.string(), before, after));
    const RunOptions run = next_start(dir.path());
    EXPECT_EQ(run.window_width, 1920);
    EXPECT_EQ(run.fullscreen, 1);
    EXPECT_EQ(run.vsync, 0);
    EXPECT_FALSE(run.card1_enabled);
    EXPECT_EQ(fs::path(run.card1_path).lexically_normal(), (dir / "cards" / "new.mcd").lexically_normal());
    EXPECT_EQ(host_master_volume(), 40);
    host_set_master_volume(100);
    // What the launcher left alone is as the player wrote it: a path inside
    // the folder stays relative, the other keys are kept.
    const UserSettings u = load_user_settings(file.string());
    EXPECT_EQ(u.memcard_card1, "cards/new.mcd");
    EXPECT_EQ(u.memcard_card2, "keep.mcd");
    EXPECT_DOUBLE_EQ(u.fov_scale, 1.5);
    EXPECT_EQ(u.lobby_url, "wss://lobby");
    EXPECT_FALSE(u.has_renderer);  // never set, not set now
}

// The fast-forward speed (tenths in the record) and the shortcut's hold or
// toggle go both ways; the game reads them again after PLAY.
TEST(LauncherHostSettings, FastForwardSpeedAndModeReachTheGame) {
    kxtest::TempDir dir;
    const fs::path file = dir / "settings.toml";
    kxtest::write_text(file, "[hotkeys]\nfast_forward_speed = 2.5\nfast_forward_mode = \"toggle\"\n");
    LauncherSettings before{};
    launcher_settings_from_player(load_user_settings(file.string()), file.string(), &before);
    EXPECT_EQ(before.fast_forward_x10, 25);
    EXPECT_EQ(before.fast_forward_mode, 1);
    LauncherSettings defaults{};
    launcher_settings_from_player(load_user_settings((dir / "missing.toml").string()), "", &defaults);
    EXPECT_EQ(defaults.fast_forward_x10, 40);  // the program's 4.0x
    EXPECT_EQ(defaults.fast_forward_mode, 0);
    // Untouched, the player's values stay.
    ASSERT_TRUE(launcher_settings_to_player(file.string(), before, before));
    const UserSettings kept = load_user_settings(file.string());
    EXPECT_DOUBLE_EQ(kept.fast_forward_speed, 2.5);
    EXPECT_EQ(kept.fast_forward_mode, 1);
    LauncherSettings after = before;
    after.fast_forward_x10 = 37;
    after.fast_forward_mode = 0;
    ASSERT_TRUE(launcher_settings_to_player(file.string(), before, after));
    RunOptions run = next_start(dir.path());
    EXPECT_DOUBLE_EQ(run.fast_forward_speed, 3.7);
    EXPECT_EQ(run.fast_forward_mode, 0);
    // PLAY: the running start takes the launcher's new choices.
    LauncherSettings played = after;
    played.fast_forward_x10 = 50;
    played.fast_forward_mode = 1;
    ASSERT_TRUE(launcher_settings_to_player(file.string(), after, played));
    apply_launcher_choices(run, launcher_run_choices(run));
    EXPECT_DOUBLE_EQ(run.fast_forward_speed, 5.0);
    EXPECT_EQ(run.fast_forward_mode, 1);
}

// The host shortcuts' controller codes: read from [hotkeys], a change
// written back, the next start's shortcuts taking it; unchanged ones stay.
TEST(LauncherHostSettings, ShortcutPadCodesGoBothWays) {
    kxtest::TempDir dir;
    const fs::path file = dir / "settings.toml";
    kxtest::write_text(file, "[hotkeys]\nrewind_pad = 1005\nfast_forward_pad = 1528\n");
    LauncherSettings before{};
    before.hotkey_pads[1] = 77;  // the host's default for an unset key
    launcher_settings_from_player(load_user_settings(file.string()), file.string(), &before);
    EXPECT_EQ(before.hotkey_pads[0], 1005);
    EXPECT_EQ(before.hotkey_pads[1], 77);
    EXPECT_EQ(before.hotkey_pads[2], 1528);
    LauncherSettings after = before;
    after.hotkey_pads[0] = 1009;
    after.hotkey_pads[3] = 1010;
    ASSERT_TRUE(launcher_settings_to_player(file.string(), before, after));
    const UserSettings u = load_user_settings(file.string());
    EXPECT_EQ(u.rewind_pad, 1009);
    EXPECT_EQ(u.fast_forward_toggle_pad, 1010);
    EXPECT_EQ(u.fast_forward_pad, 1528);
    EXPECT_FALSE(u.has_save_state_menu_pad);  // never written: unchanged
    RunOptions run = next_start(dir.path());
    EXPECT_EQ(run.hotkeys[0], 1009);
    EXPECT_EQ(run.hotkeys[3], 1010);
}

// Frame interpolation opens at the run's value, not the file's, and goes
// back to settings.toml whether or not the player changed it; the next
// start ignores that value (mod-owned), so closing the launcher changes no
// later run. Smooth motion (frame generation) goes both ways.
TEST(LauncherHostSettings, FrameInterpolationAndSmoothMotionGoBack) {
    kxtest::TempDir dir;
    const fs::path file = dir / "settings.toml";
    kxtest::write_text(file, "[video]\nframe_generation = true\nframe_interpolation = true\n"
                             "frame_interpolation_fps = 240\n");
    LauncherSettings before{};
    launcher_settings_from_player(load_user_settings(file.string()), file.string(), &before);
    EXPECT_EQ(before.smooth_motion, 1);
    EXPECT_EQ(before.frame_interpolation, 0);
    EXPECT_EQ(before.presentation_target, 0);
    // The run's value, as the launcher opens with it.
    before.frame_interpolation = 1;
    before.presentation_target = 120;
    ASSERT_TRUE(launcher_settings_to_player(file.string(), before, before));
    UserSettings u = load_user_settings(file.string());
    EXPECT_TRUE(u.has_frame_interpolation && u.frame_interpolation);
    EXPECT_TRUE(u.has_frame_interpolation_fps);
    EXPECT_EQ(u.frame_interpolation_fps, 120);
    EXPECT_TRUE(u.frame_generation);

    LauncherSettings after = before;
    after.frame_interpolation = 0;
    after.presentation_target = 0;
    after.smooth_motion = 0;
    ASSERT_TRUE(launcher_settings_to_player(file.string(), before, after));
    u = load_user_settings(file.string());
    EXPECT_TRUE(u.has_frame_interpolation && !u.frame_interpolation);
    EXPECT_TRUE(u.has_frame_interpolation_fps);
    EXPECT_EQ(u.frame_interpolation_fps, 0);
    EXPECT_TRUE(u.has_frame_generation && !u.frame_generation);

    // Closed with interpolation on: the next start keeps the program's own
    // value and takes the frame generation choice.
    LauncherSettings closed = after;
    closed.frame_interpolation = 1;
    closed.presentation_target = 144;
    closed.smooth_motion = 1;
    ASSERT_TRUE(launcher_settings_to_player(file.string(), after, closed));
    testing::internal::CaptureStdout();
    const RunOptions run = next_start(dir.path());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(run.frame_interpolation);
    EXPECT_EQ(run.frame_interpolation_fps, 0);
    EXPECT_TRUE(run.game.runtime.frame_generation);
    EXPECT_NE(out.find("kestrelix: Frame interpolation is mod-owned for this title; ignoring the legacy Settings "
                       "value\n"),
              std::string::npos);
}

TEST(LauncherHostSettings, ABrokenFileIsLeftAsThePlayerWroteIt) {
    kxtest::TempDir dir;
    const fs::path file = dir / "settings.toml";
    const std::string broken = "[video\nwindow_width = 1600\n";
    kxtest::write_text(file, broken);
    LauncherSettings before{};
    launcher_settings_from_player(UserSettings{}, file.string(), &before);
    LauncherSettings after = before;
    after.window_width = 960;
    EXPECT_FALSE(launcher_settings_to_player(file.string(), before, after));
    EXPECT_EQ(kxtest::read_text(file), broken);
}

}  // namespace
