// The launcher's record as the program's main() fills it from settings.toml
// and the changes it writes back, read again by the next start's own reader.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "host/display/osd.h"
#include "common/test_util.h"
#include "config/settings/settings.h"
#include "host/session/host_state.h"
#include "host/speed/audio_mode.h"
#include "host/startup/command_line.h"
#include "host/startup/launcher_handoff.h"
#include "host/startup/startup_config.h"
#include "input/sio.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_settings.h"
#include "launcher/model/players.h"
#include "launcher/model/setting_accessors.h"
#include "launcher/model/setup_host.h"
#include "launcher/shell/entry.h"
#include "mods/startup/session.h"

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
    osd_set_volume(70);
    launcher_settings_from_player(load_user_settings((dir / "missing.toml").string()), "", &d);
    EXPECT_EQ(d.window_width, 1280);
    EXPECT_EQ(d.renderer, 1);
    EXPECT_EQ(d.vsync_mode, 1);
    EXPECT_EQ(d.audio_enabled, 1);
    EXPECT_EQ(d.volume, 70);
    // A volume the launcher changes is the running program's at once and
    // goes to settings.toml for the next start.
    LauncherSettings louder = d;
    louder.volume = 85;
    ASSERT_TRUE(launcher_settings_to_player(file.string(), d, louder, LauncherRunChoices{}, false));
    EXPECT_EQ(osd_volume(), 85);
    EXPECT_EQ(host_master_volume(), 85);
    const UserSettings kept = load_user_settings(file.string());
    EXPECT_TRUE(kept.has_volume);
    EXPECT_EQ(kept.volume, 85);
    osd_set_volume(100);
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
    ASSERT_TRUE(launcher_settings_to_player(file.string(), before, after, LauncherRunChoices{}, true));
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
    ASSERT_TRUE(launcher_settings_to_player(file.string(), before, before, LauncherRunChoices{}, true));
    const UserSettings kept = load_user_settings(file.string());
    EXPECT_DOUBLE_EQ(kept.fast_forward_speed, 2.5);
    EXPECT_EQ(kept.fast_forward_mode, 1);
    LauncherSettings after = before;
    after.fast_forward_x10 = 37;
    after.fast_forward_mode = 0;
    ASSERT_TRUE(launcher_settings_to_player(file.string(), before, after, LauncherRunChoices{}, true));
    RunOptions run = next_start(dir.path());
    EXPECT_DOUBLE_EQ(run.fast_forward_speed, 3.7);
    EXPECT_EQ(run.fast_forward_mode, 0);
    // PLAY: the running start takes the launcher's new choices.
    LauncherSettings played = after;
    played.fast_forward_x10 = 50;
    played.fast_forward_mode = 1;
    ASSERT_TRUE(launcher_settings_to_player(file.string(), after, played, LauncherRunChoices{}, true));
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
    ASSERT_TRUE(launcher_settings_to_player(file.string(), before, after, LauncherRunChoices{}, true));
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
    // Smooth motion without the render thread does not run: it opens off.
    kxtest::write_text(file, "[video]\nframe_generation = true\n");
    LauncherSettings without{};
    launcher_settings_from_player(load_user_settings(file.string()), file.string(), &without);
    EXPECT_EQ(without.smooth_motion, 0);
    kxtest::write_text(file, "[video]\nrender_thread = true\nframe_generation = true\nframe_interpolation = true\n"
                             "frame_interpolation_fps = 240\n");
    LauncherSettings before{};
    launcher_settings_from_player(load_user_settings(file.string()), file.string(), &before);
    EXPECT_EQ(before.smooth_motion, 1);
    EXPECT_EQ(before.frame_interpolation, 0);
    EXPECT_EQ(before.presentation_target, 0);
    // The run's value, as the launcher opens with it.
    before.frame_interpolation = 1;
    before.presentation_target = 120;
    ASSERT_TRUE(launcher_settings_to_player(file.string(), before, before, LauncherRunChoices{}, true));
    UserSettings u = load_user_settings(file.string());
    EXPECT_TRUE(u.has_frame_interpolation && u.frame_interpolation);
    EXPECT_TRUE(u.has_frame_interpolation_fps);
    EXPECT_EQ(u.frame_interpolation_fps, 120);
    EXPECT_TRUE(u.frame_generation);

    LauncherSettings after = before;
    after.frame_interpolation = 0;
    after.presentation_target = 0;
    after.smooth_motion = 0;
    ASSERT_TRUE(launcher_settings_to_player(file.string(), before, after, LauncherRunChoices{}, true));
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
    ASSERT_TRUE(launcher_settings_to_player(file.string(), after, closed, LauncherRunChoices{}, true));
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
    EXPECT_FALSE(launcher_settings_to_player(file.string(), before, after, LauncherRunChoices{}, true));
    EXPECT_EQ(kxtest::read_text(file), broken);
}

// A game of two discs and two languages whose run the launcher opens on,
// with settings.toml and game.toml in a folder of their own.
class LauncherRound {
public:
    LauncherRound() : saved_settings_(host_settings_path), saved_game_(host_game_config_path) {
        settings = dir / "settings.toml";
        game = dir / "game.toml";
        host_settings_path = settings.string();
        host_game_config_path = game.string();
        kxtest::write_text(settings, "[video]\nwindow_width = 1600\n");
        kxtest::write_text(game, kGameToml);
        run.discs = {"disc1.cue", "disc2.cue"};
        run.game.runtime.languages = {{"en", "English"}, {"fr", "Fran\u00e7ais"}};
    }
    ~LauncherRound() {
        host_settings_path = saved_settings_;
        host_game_config_path = saved_game_;
    }
    // The record as the launcher opens on it.
    LauncherSettings open(const LauncherRunChoices& choices) const {
        LauncherSettings s{};
        launcher_settings_from_player(load_user_settings(settings.string()), settings.string(), &s);
        launcher_settings_from_run(choices, &s);
        return s;
    }

    static constexpr const char* kGameToml = "[game]\nname = \"Two Discs\"\n\n[controller]\nmultitap_analog = true\n";
    kxtest::TempDir dir;
    fs::path settings, game;
    RunOptions run;

private:
    std::string saved_settings_, saved_game_;
};

// The controller, language and disc keys settings.toml holds, in one text.
std::string controller_keys(const UserSettings& u) {
    std::string keys;
    const auto add = [&](bool has, const char* key) {
        if (has) keys += keys.empty() ? key : std::string(" ") + key;
    };
    add(u.has_port_device[0], "p1_device");
    add(u.has_port_pad_mode[0], "p1_mode");
    add(u.has_port_deadzone[0], "p1_deadzone");
    add(u.has_deadzone, "deadzone");
    add(u.has_multitap_analog, "multitap_analog");
    add(u.has_language, "language");
    add(u.has_disc_selected, "disc_selected");
    return keys;
}

// Each of the launcher's controller, language and disc choices reaches the
// run PLAY starts, through settings.toml, and only the keys it changed are
// written; multitap analog also takes effect at once and goes into game.toml.
TEST(LauncherHostSettings, PlayTakesTheControllerLanguageAndDiscChoices) {
    const struct {
        const char* name;
        const char* controller;  // the run's controller type
        void (*choose)(LauncherSettings&, LauncherRunChoices&);
        void (*check)(const RunOptions&);
        const char* keys;  // settings.toml keys written
    } cases[] = {
        {"nothing chosen", "keyboard", [](LauncherSettings&, LauncherRunChoices&) {},
         [](const RunOptions& r) {
             EXPECT_EQ(r.controller_type, "keyboard");
             EXPECT_EQ(r.pad_mode, 1);
             EXPECT_EQ(r.port1_deadzone, 3277);
             EXPECT_TRUE(r.multitap_analog);
             EXPECT_EQ(r.language, "en");
             EXPECT_EQ(r.current_disc, 1);
         },
         ""},
        {"no input", "keyboard", [](LauncherSettings& s, LauncherRunChoices&) { s.player_source[0] = 0; },
         [](const RunOptions& r) { EXPECT_EQ(r.controller_type, "none"); }, "p1_device"},
        {"the keyboard", "none", [](LauncherSettings& s, LauncherRunChoices&) { s.player_source[0] = 1; },
         [](const RunOptions& r) { EXPECT_EQ(r.controller_type, "keyboard"); }, "p1_device"},
        {"a pad the launcher names", "keyboard",
         [](LauncherSettings& s, LauncherRunChoices&) {
             s.player_source[0] = 2;
             std::snprintf(s.player_device[0], sizeof s.player_device[0], "8BitDo Pro 2");
         },
         [](const RunOptions& r) { EXPECT_EQ(r.controller_type, "8BitDo Pro 2"); }, "p1_device"},
        {"a pad without a name", "keyboard", [](LauncherSettings& s, LauncherRunChoices&) { s.player_source[0] = 2; },
         [](const RunOptions& r) { EXPECT_EQ(r.controller_type, "gamepad"); }, "p1_device"},
        {"the type's own pad stays", "Arcade Stick",
         [](LauncherSettings& s, LauncherRunChoices&) { s.player_device[0][0] = '\0'; },
         [](const RunOptions& r) { EXPECT_EQ(r.controller_type, "Arcade Stick"); }, "p1_device"},
        {"a digital pad", "keyboard", [](LauncherSettings& s, LauncherRunChoices&) { s.pad_type[0] = 2; },
         [](const RunOptions& r) { EXPECT_EQ(r.pad_mode, 2); }, "p1_mode"},
        {"a mod's controller mode", "keyboard",
         [](LauncherSettings&, LauncherRunChoices& c) { c.mod_controller_mode = 2; },
         [](const RunOptions& r) { EXPECT_EQ(r.pad_mode, 2); }, "p1_mode"},
        {"a quarter dead zone", "keyboard", [](LauncherSettings& s, LauncherRunChoices&) { s.stick_deadzone[0] = 25; },
         [](const RunOptions& r) {
             EXPECT_EQ(r.port1_deadzone, 8191);
             EXPECT_EQ(r.deadzone, 8191);
         },
         "p1_deadzone deadzone"},
        {"multitap analog off", "keyboard", [](LauncherSettings& s, LauncherRunChoices&) { s.multitap_option_b = 0; },
         [](const RunOptions& r) { EXPECT_FALSE(r.multitap_analog); }, "multitap_analog"},
        {"the second language", "keyboard", [](LauncherSettings& s, LauncherRunChoices&) { s.language = 1; },
         [](const RunOptions& r) { EXPECT_EQ(r.language, "fr"); }, "language"},
        {"the second disc", "keyboard", [](LauncherSettings& s, LauncherRunChoices&) { s.disc_number = 2; },
         [](const RunOptions& r) { EXPECT_EQ(r.current_disc, 2); }, "disc_selected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherRound round;
        round.run.controller_type = c.controller;
        LauncherRunChoices choices = launcher_run_choices(round.run);
        const LauncherSettings before = round.open(choices);
        LauncherSettings after = before;
        c.choose(after, choices);
        sio_set_multitap_analog(1);
        launcher_hand_back(0, round.settings.string(), before, after, &choices);
        EXPECT_EQ(sio_multitap_analog(), after.multitap_option_b != 0 ? 1 : 0);
        testing::internal::CaptureStdout();
        EXPECT_EQ(take_launcher_result(0, round.run, choices, ""), -1);
        testing::internal::GetCapturedStdout();
        c.check(round.run);
        const UserSettings u = load_user_settings(round.settings.string());
        EXPECT_EQ(controller_keys(u), c.keys);
        EXPECT_EQ(u.window_width, 1600);
        // game.toml takes a changed multitap analog, nothing else.
        const std::string game = kxtest::read_text(round.game);
        if (after.multitap_option_b != 0)
            EXPECT_EQ(game, LauncherRound::kGameToml);
        else
            EXPECT_NE(game.find("multitap_analog = false"), std::string::npos) << game;
        EXPECT_EQ(sio_multitap_analog(), round.run.multitap_analog ? 1 : 0);
    }
}

// The card slots' and the multitap's switches chosen in the launcher count
// for the run PLAY starts, not only for the next start.
TEST(LauncherHostSettings, PlayTakesTheCardAndMultitapSwitches) {
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "switched on" : "switched off");
        LauncherRound round;
        round.run.card1_enabled = round.run.card2_enabled = !on;
        round.run.multitap = !on;
        LauncherRunChoices choices = launcher_run_choices(round.run);
        LauncherSettings before = round.open(choices);
        before.card1_enabled = before.card2_enabled = on ? -1 : 1;
        before.multitap = on ? 0 : 1;
        LauncherSettings after = before;
        after.card1_enabled = after.card2_enabled = on ? 1 : -1;
        after.multitap = on ? 1 : 0;
        launcher_hand_back(0, round.settings.string(), before, after, &choices);
        testing::internal::CaptureStdout();
        EXPECT_EQ(take_launcher_result(0, round.run, choices, ""), -1);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(round.run.card1_enabled, on);
        EXPECT_EQ(round.run.card2_enabled, on);
        EXPECT_EQ(round.run.multitap, on);
    }
}

// A card path chosen in the launcher counts for the run PLAY starts; one it
// left alone stays as the run had it.
// A BIOS image chosen there is handed over the same way.
TEST(LauncherHostSettings, PlayTakesTheCardPathsItChanged) {
    LauncherRound round;
    round.run.card1_path = (round.dir / "state" / "card1.mcd").string();
    round.run.card2_path = (round.dir / "state" / "card2.mcd").string();
    LauncherRunChoices choices = launcher_run_choices(round.run);
    const LauncherSettings before = round.open(choices);
    LauncherSettings after = before;
    std::snprintf(after.card2_path, sizeof after.card2_path, "%s", "cards/mine.mcd");
    std::snprintf(after.bios_path, sizeof after.bios_path, "%s", "bios/retail.bin");
    launcher_hand_back(0, round.settings.string(), before, after, &choices);
    EXPECT_FALSE(choices.card_path_chosen[0]);
    ASSERT_TRUE(choices.bios_path_chosen);
    EXPECT_EQ(fs::path(choices.bios_path).lexically_normal(),
              (round.settings.parent_path() / "bios" / "retail.bin").lexically_normal());
    testing::internal::CaptureStdout();
    EXPECT_EQ(take_launcher_result(0, round.run, choices, ""), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(round.run.card1_path, (round.dir / "state" / "card1.mcd").string());
    EXPECT_EQ(fs::path(round.run.card2_path).lexically_normal(),
              (round.settings.parent_path() / "cards" / "mine.mcd").lexically_normal());
    EXPECT_EQ(load_user_settings(round.settings.string()).memcard_card2, "cards/mine.mcd");
}

// A game whose lock keeps a digital pad: the launcher can neither turn the
// pad analog nor multitap analog on, and game.toml stays as it is; a mod's
// controller mode still wins over the lock.
TEST(LauncherHostSettings, ADigitalLockKeepsThePadAndMultitapAnalog) {
    LauncherRound round;
    kxtest::write_text(round.settings, "[controller]\np1_mode = \"analog\"\nmultitap_analog = true\n");
    round.run.lock_mode = true;
    round.run.pad_mode = round.run.game_pad_mode = 2;
    StartupOptions o;
    const std::string argv0 = (round.dir / "kestrelix-game").string();
    ASSERT_EQ(apply_player_settings(o, round.run, argv0.c_str()), -1);
    ASSERT_EQ(round.run.pad_mode, 2);
    ASSERT_FALSE(round.run.multitap_analog);

    LauncherRunChoices choices = launcher_run_choices(round.run);
    choices.mod_controller_mode = -1;
    const LauncherSettings before = round.open(choices);
    EXPECT_EQ(before.multitap_option_b, 0);
    LauncherSettings after = before;
    after.pad_type[0] = 1;
    after.multitap_option_b = 1;
    const std::string settings_text = kxtest::read_text(round.settings);
    launcher_hand_back(0, round.settings.string(), before, after, &choices);
    EXPECT_EQ(sio_multitap_analog(), 0);
    EXPECT_EQ(take_launcher_result(0, round.run, choices, ""), -1);
    EXPECT_EQ(round.run.pad_mode, 2);
    EXPECT_FALSE(round.run.multitap_analog);
    EXPECT_EQ(sio_multitap_analog(), 0);
    EXPECT_EQ(kxtest::read_text(round.game), LauncherRound::kGameToml);
    const UserSettings u = load_user_settings(round.settings.string());
    EXPECT_EQ(u.port_pad_mode[0], 1);  // the player's own key, not rewritten
    EXPECT_TRUE(u.multitap_analog);

    choices.mod_controller_mode = 1;
    launcher_hand_back(0, round.settings.string(), before, before, &choices);
    EXPECT_EQ(take_launcher_result(0, round.run, choices, ""), -1);
    EXPECT_EQ(round.run.pad_mode, 1);
    EXPECT_FALSE(round.run.multitap_analog);
    EXPECT_EQ(kxtest::read_text(round.game), LauncherRound::kGameToml);
}

// Closed without playing: the choices are in settings.toml for the next
// start, the disc number is not (it counts only for PLAY), and this run
// does not start.
TEST(LauncherHostSettings, ClosingWritesTheSettingsButStartsNothing) {
    LauncherRound round;
    LauncherRunChoices choices = launcher_run_choices(round.run);
    const LauncherSettings before = round.open(choices);
    LauncherSettings after = before;
    after.language = 1;
    after.stick_deadzone[0] = 40;
    after.disc_number = 2;
    after.player_source[0] = 0;
    launcher_hand_back(1, round.settings.string(), before, after, &choices);
    testing::internal::CaptureStdout();
    EXPECT_EQ(take_launcher_result(1, round.run, choices, ""), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrelix: launcher closed; exiting.\n");
    EXPECT_EQ(round.run.language, "en");
    EXPECT_EQ(round.run.port1_deadzone, 3277);
    EXPECT_EQ(round.run.controller_type, "keyboard");
    EXPECT_EQ(controller_keys(load_user_settings(round.settings.string())), "p1_device p1_deadzone deadzone language");
    const RunOptions next = next_start(round.dir.path());
    EXPECT_EQ(next.language, "fr");
    EXPECT_EQ(next.port1_deadzone, 13106);
    EXPECT_EQ(next.controller_type, "none");
    EXPECT_EQ(next.current_disc, 1);
}

// The launcher's own model, opened on the run with the host record start-up
// gives it (the game's languages, its lock), changes none of these values by
// itself; under a lock on a digital pad the player can change neither the
// pad type nor multitap analog.
TEST(LauncherHostSettings, TheLauncherKeepsTheRunsValuesItOpenedOn) {
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "a lock on a digital pad" : "no lock");
        LauncherRound round;
        round.run.controller_type = "Arcade Stick";
        round.run.language = "fr";
        round.run.port1_deadzone = 8191;  // 25 %
        round.run.lock_mode = locked;
        round.run.pad_mode = round.run.game_pad_mode = locked ? 2 : 1;
        round.run.multitap_analog = !locked;
        const char* const labels[] = {"English", "Fran\u00e7ais"};
        LauncherHostConfig host{};
        launcher_host_defaults(&host, "Two Discs", nullptr, 4, locked, 0, round.run.game_pad_mode, labels, 2);
        host.skip_cfg_files = 1;
        LauncherRunChoices choices = launcher_run_choices(round.run);
        choices.mod_controller_mode = -1;
        const LauncherSettings before = round.open(choices);
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), &before, &host, nullptr);
        EXPECT_STREQ(language_label(m.get()), "Fran\u00e7ais");
        if (locked) {
            set_pad_type(m.get(), 0, 1);
            toggle_multitap_analog(m.get());
            EXPECT_EQ(m->settings.pad_type[0], 2);
            EXPECT_EQ(m->settings.multitap_option_b, 0);
        }
        launcher_hand_back(0, round.settings.string(), before, m->settings, &choices);
        EXPECT_EQ(take_launcher_result(0, round.run, choices, ""), -1);
        EXPECT_EQ(controller_keys(load_user_settings(round.settings.string())), "");
        EXPECT_EQ(kxtest::read_text(round.game), LauncherRound::kGameToml);
        EXPECT_EQ(round.run.controller_type, "Arcade Stick");
        EXPECT_EQ(round.run.language, "fr");
        EXPECT_EQ(round.run.pad_mode, locked ? 2 : 1);
        EXPECT_EQ(round.run.multitap_analog, !locked);
    }
}

}  // namespace

namespace {

// The rows that stand for the shipped enhancement features: read from the
// player's mod selection, and what the launcher changed written back into
// it (state.toml), as the next start reads it.
TEST(LauncherHostSettings, EnhancementRowsAreTheShippedFeatures) {
    kxtest::TempDir dir;
    fs::create_directories(dir / "mods");
    fs::create_directory_symlink(KX_SHIPPED_MODS, dir / "mods" / "bundled");
    const std::string mods = (dir / "mods").string();
    std::string error;
    ASSERT_TRUE(KestrelixV4::apply_startup_mod_selection(mods, "", 0, "", &error)) << error;
    // Nothing chosen yet: the console's resolution, no preset, rewind off
    // with its defaults.
    LauncherSettings before{};
    launcher_settings_from_features(&before);
    EXPECT_EQ(before.internal_resolution, 1);
    EXPECT_STREQ(before.shader_preset, "");
    EXPECT_EQ(before.rewind_enabled, 0);
    EXPECT_EQ(before.rewind_buffer, 50);
    EXPECT_EQ(before.rewind_interval, 15);

    LauncherSettings after = before;
    after.internal_resolution = -104;  // 4x
    kxtest::write_text(dir / "look.pfx", "pfx 1\npass a\nshader builtin:fxaa\ninput u_tex source\n");
    std::snprintf(after.shader_preset, sizeof after.shader_preset, "%s", (dir / "look.pfx").c_str());
    after.rewind_enabled = 1;
    after.rewind_buffer = 100;
    after.rewind_interval = 30;  // rewind keeps at most 15
    launcher_settings_to_features(before, after);
    ASSERT_TRUE(KestrelixV4::apply_startup_mod_selection(mods, "", 0, "", &error)) << error;
    LauncherSettings again{};
    launcher_settings_from_features(&again);
    EXPECT_EQ(again.internal_resolution, -104);
    EXPECT_EQ(std::string(again.shader_preset), (dir / "look.pfx").string());
    EXPECT_EQ(again.rewind_enabled, 1);
    EXPECT_EQ(again.rewind_buffer, 100);
    EXPECT_EQ(again.rewind_interval, 15);

    // Native and no preset switch the two features off.
    LauncherSettings off = again;
    off.internal_resolution = 1;
    off.shader_preset[0] = 0;
    launcher_settings_to_features(again, off);
    const std::string state = kxtest::read_text(dir / "mods" / "state.toml");
    EXPECT_NE(state.find("package_id = \"psx.enhancement.internal-resolution\"\nid = \"internal-resolution\"\n"
                         "enabled = false"),
              std::string::npos)
        << state;
    EXPECT_NE(state.find("package_id = \"psx.enhancement.post-processing\"\nid = \"post-processing\"\nenabled = false"),
              std::string::npos)
        << state;
}

}  // namespace
