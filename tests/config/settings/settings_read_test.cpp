// settings.toml reader: lenient keys, presence flags, broken files.
#include <gtest/gtest.h>

#include <cmath>

#include <toml.hpp>

#include "common/test_util.h"
#include "config/settings/settings.h"

using kxtest::TempDir;
using kxtest::write_text;

namespace {

// Runs load_user_settings on real files and checks each value together with its has_ flag.
// read_settings writes a snippet into a temporary folder of its own and returns the loaded record;
// no_flag_set goes the other way, saving a record and comparing the text. A bad value is normally
// skipped, leaving the default in place and the flag clear, where the game.toml loader would
// refuse it. Two cases go further: an unreadable file sets parse_failed, and a section that is not
// a table throws. The last test chains loading and saving over the same file.
UserSettings read_settings(const std::string& text)
{
    TempDir dir;
    write_text(dir / "settings.toml", text);
    return load_user_settings((dir / "settings.toml").string());
}

// No flag set anywhere: compare with a fresh record field by field through
// the writer, which emits exactly the flagged keys.
bool no_flag_set(const UserSettings& s)
{
    TempDir dir;
    const auto path = (dir / "s.toml").string();
    write_user_settings(path, s);
    // Compares the whole file, so new wording in the writer's heading has to be repeated here, or
    // every record will seem to have a flag set.
    return kxtest::read_text(path) ==
           "# kestrelix user settings - written by the launcher. Safe to hand-edit.\n"
           "# Overrides the bundled game.toml; the command line overrides this file.\n\n[video]\n";
}

}  // namespace

TEST(UserSettingsRead, MissingEmptyAndBrokenFiles)
{
    TempDir dir;
    // An absent file is a normal start, not a failure: all defaults, with parse_failed clear.
    const UserSettings none = load_user_settings((dir / "absent.toml").string());
    EXPECT_FALSE(none.parse_failed);
    EXPECT_EQ(none.renderer, 1);
    EXPECT_EQ(none.window_width, 1280);
    // Port arrays count from zero, so index 0 is player 1, the only one of the two checked here
    // with a device by default.
    EXPECT_EQ(none.port_device[0], "keyboard");
    EXPECT_EQ(none.port_device[4], "none");
    EXPECT_EQ(none.port_deadzone[2], 3277);
    EXPECT_EQ(none.rewind_pad, 1272);
    EXPECT_EQ(none.save_state_menu_pad, 2040);
    EXPECT_EQ(none.fast_forward_pad, 1528);
    EXPECT_TRUE(no_flag_set(none));
    EXPECT_FALSE(load_user_settings("").parse_failed);

    // An empty file is valid TOML.
    const UserSettings empty = read_settings("");
    EXPECT_FALSE(empty.parse_failed);

    // The unclosed bracket spoils the whole file. The renderer line after it is not salvaged, so
    // the default 1 remains.
    const UserSettings broken = read_settings("[video\nrenderer = 'software'\n");
    EXPECT_TRUE(broken.parse_failed);
    EXPECT_EQ(broken.renderer, 1);
    EXPECT_FALSE(broken.has_renderer);

    // A folder where the file should be counts as unreadable.
    std::filesystem::create_directory(dir / "settings.toml");
    EXPECT_TRUE(load_user_settings((dir / "settings.toml").string()).parse_failed);

    // Resetting a used record must restore the value and clear its flag; a flag left behind would
    // make the next save write the default out as the user's choice.
    UserSettings changed;
    changed.renderer = 0;
    changed.has_renderer = true;
    user_settings_defaults(changed);
    EXPECT_EQ(changed.renderer, 1);
    EXPECT_FALSE(changed.has_renderer);
}

TEST(UserSettingsRead, SectionThatIsNotATableRaises)
{
    TempDir dir;
    write_text(dir / "settings.toml", "video = 1\n");
    // Leniency covers single keys only. A section name bound to a plain number gets through as the
    // TOML library's exception, so parse_failed is no substitute for catching it.
    EXPECT_THROW(load_user_settings((dir / "settings.toml").string()), toml::type_error);
}

TEST(UserSettingsRead, VideoKeys)
{
    // The accepted widths are 640..7680. Values outside are dropped, not clamped, so 639 leaves
    // 1280 in place.
    EXPECT_FALSE(read_settings("[video]\nwindow_width = 639\n").has_window_width);
    EXPECT_FALSE(read_settings("[video]\nwindow_width = -1\n").has_window_width);
    EXPECT_FALSE(read_settings("[video]\nwindow_width = 7681\n").has_window_width);
    const auto w = read_settings("[video]\nwindow_width = 7680\n");
    EXPECT_TRUE(w.has_window_width);
    EXPECT_EQ(w.window_width, 7680);
    EXPECT_EQ(read_settings("[video]\nwindow_width = 639\n").window_width, 1280);

    // Accepts a boolean or an integer. Integers are cut to 32 bits first, so 4294967298 (2^32 + 2)
    // becomes 2; 5 and -1 turn into 0 but still count as present. A quoted number is skipped.
    struct Fs {
        const char* value;
        bool has;
        int32_t code;
    } const fs_cases[] = {{"true", true, 1}, {"false", true, 0}, {"5", true, 0}, {"-1", true, 0},
                          {"2", true, 2},    {"'2'", false, 0},  {"4294967298", true, 2}};
    for (const Fs& c : fs_cases) {
        SCOPED_TRACE(c.value);
        const auto s = read_settings(std::string("[video]\nfullscreen = ") + c.value + "\n");
        EXPECT_EQ(s.has_fullscreen, c.has);
        EXPECT_EQ(s.fullscreen, c.code);
    }

    // The default is 1, so 'vsync' and a skipped word end with the same value and only the flag
    // tells them apart. Words are case-sensitive: 'OFF' is skipped.
    struct Word {
        const char* value;
        bool has;
        int32_t code;
    } const vsync_cases[] = {{"'OFF'", false, 1}, {"'off'", true, 0},     {"'immediate'", true, 0},
                             {"'vrr'", true, 2},  {"'adaptive'", true, -1}, {"'vsync'", true, 1},
                             {"1", false, 1}};
    for (const Word& c : vsync_cases) {
        SCOPED_TRACE(c.value);
        const auto s = read_settings(std::string("[video]\nvsync = ") + c.value + "\n");
        EXPECT_EQ(s.has_vsync, c.has);
        EXPECT_EQ(s.vsync, c.code);
    }

    const auto fps60 = read_settings("[video]\nframe_interpolation_fps = 60\n");
    EXPECT_FALSE(fps60.has_frame_interpolation_fps);
    // An exception to the usual pattern: the refused 60 is stored although the flag stays clear,
    // so code using this field has to look at the flag first.
    EXPECT_EQ(fps60.frame_interpolation_fps, 60);
    EXPECT_TRUE(read_settings("[video]\nframe_interpolation_fps = 0\n").has_frame_interpolation_fps);
    EXPECT_TRUE(read_settings("[video]\nframe_interpolation_fps = 120\n").has_frame_interpolation_fps);

    const auto v = read_settings(R"([video]
renderer = "software"
fov_scale = 2
auto_skip_fmv = true
turbo_loads = true
fast_boot = 1
bios_hle = true
low_latency_input = false
render_thread = true
present_thread = true
frame_generation = true
frame_interpolation = true
aspect_ratio = "21:9"
adaptive_view = true
)");
    EXPECT_TRUE(v.has_renderer);
    EXPECT_EQ(v.renderer, 0);
    EXPECT_TRUE(v.has_fov_scale);
    EXPECT_DOUBLE_EQ(v.fov_scale, 2.0);
    EXPECT_TRUE(v.has_turbo_loads && v.turbo_loads);
    EXPECT_FALSE(v.has_fast_boot);  // an integer where a boolean belongs is skipped
    EXPECT_TRUE(v.has_bios_hle && v.bios_hle);
    EXPECT_TRUE(v.has_low_latency_input && !v.low_latency_input);
    EXPECT_TRUE(v.has_aspect_ratio);
    EXPECT_EQ(v.aspect_w, 21);
    EXPECT_EQ(v.aspect_h, 9);
    EXPECT_TRUE(v.has_adaptive_view);
    EXPECT_FALSE(read_settings("[video]\nrenderer = 'OpenGL'\n").has_renderer);
    const auto bad_ratio = read_settings("[video]\naspect_ratio = '5:4'\n");
    EXPECT_FALSE(bad_ratio.has_aspect_ratio);
    // 5:4 is narrower than the 4:3 limit, so the default width term survives.
    EXPECT_EQ(bad_ratio.aspect_w, 4);
}

TEST(UserSettingsRead, MasterVolume)
{
    // 100 and 101 both end at volume 100, but only the first sets the flag: a value out of range
    // is ignored, not clamped and kept.
    const struct {
        const char* value;
        bool has;
        int32_t volume;
    } cases[] = {{"0", true, 0}, {"35", true, 35}, {"100", true, 100}, {"101", false, 100}, {"-5", false, 100},
                 {"'50'", false, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto s = read_settings(std::string("[audio]\nvolume = ") + c.value + "\n");
        EXPECT_EQ(s.has_volume, c.has);
        EXPECT_EQ(s.volume, c.volume);
    }
}

TEST(UserSettingsRead, HotkeysLauncherNetplayPaths)
{
    // Accepted speeds run from 1 to 5 and are rounded, 2.46 becoming 2.5. The limit is tested
    // before rounding, otherwise 5.01 would slip in as 5.0. Infinity and NaN are skipped like any
    // other bad value, leaving 4.0.
    struct Speed {
        const char* value;
        bool has;
        double speed;
    } const speeds[] = {{"2.46", true, 2.5}, {"5", true, 5.0},     {"1", true, 1.0},     {"0.5", false, 4.0},
                        {"inf", false, 4.0}, {"nan", false, 4.0},  {"5.01", false, 4.0}, {"'3'", false, 4.0}};
    for (const Speed& c : speeds) {
        SCOPED_TRACE(c.value);
        const auto s = read_settings(std::string("[hotkeys]\nfast_forward_speed = ") + c.value + "\n");
        EXPECT_EQ(s.has_fast_forward_speed, c.has);
        EXPECT_DOUBLE_EQ(s.fast_forward_speed, c.speed);
    }
    const auto h = read_settings(R"([hotkeys]
rewind_pad = 2098151
save_state_menu_pad = 2098152
fast_forward_pad = -1
fast_forward_toggle_pad = 0
fast_forward_mode = "toggle"
[launcher]
skip_launcher = true
[netplay]
player_name = ""
lobby_url = "wss://lobby.example:8765"
[bios]
path = "bios/scph.bin"
[disc]
path = ""
selected = 0
[memcard]
dir = "cards"
card1 = ""
enable2 = false
[localization]
language = "fr"
[wimble_timing]
mode = "Medium"
extra_early = 60
extra_late = 61
)");
    EXPECT_TRUE(h.has_rewind_pad);
    // The highest pad value accepted; one more, in the next key of the snippet, is skipped, and so
    // is -1. Zero is allowed, as the toggle key shows.
    EXPECT_EQ(h.rewind_pad, 2098151);
    EXPECT_FALSE(h.has_save_state_menu_pad);
    EXPECT_FALSE(h.has_fast_forward_pad);
    EXPECT_TRUE(h.has_fast_forward_toggle_pad);
    EXPECT_TRUE(h.has_fast_forward_mode);
    EXPECT_EQ(h.fast_forward_mode, 1);
    EXPECT_TRUE(h.has_skip_launcher && h.skip_launcher);
    EXPECT_FALSE(h.has_player_name);
    EXPECT_TRUE(h.has_lobby_url);
    EXPECT_EQ(h.bios_path, "bios/scph.bin");
    EXPECT_FALSE(h.has_disc_path);
    EXPECT_TRUE(h.has_disc_selected);
    // Disc numbers start at 1. Zero and negative numbers are raised to 1 and still count as
    // present, unlike most bad values, which are skipped.
    EXPECT_EQ(h.disc_selected, 1);
    EXPECT_TRUE(h.has_memcard_dir);
    EXPECT_FALSE(h.has_memcard_card1);
    // The flag records that the key was there, not that it was true.
    EXPECT_TRUE(h.has_memcard_enable2);
    EXPECT_FALSE(h.memcard_enable2);
    EXPECT_EQ(h.language, "fr");
    EXPECT_TRUE(h.has_timing_mode);
    // Matched in any case and stored in lower case, while fast_forward_mode further down refuses
    // 'Toggle'.
    EXPECT_EQ(h.timing_mode, "medium");
    // 60 is the largest value taken here; 61 for the late key is skipped.
    EXPECT_TRUE(h.has_timing_extra_early);
    EXPECT_FALSE(h.has_timing_extra_late);

    EXPECT_EQ(read_settings("[disc]\nselected = -3\n").disc_selected, 1);
    EXPECT_EQ(read_settings("[disc]\nselected = 3\n").disc_selected, 3);
    EXPECT_FALSE(read_settings("[wimble_timing]\nmode = 'fast'\n").has_timing_mode);
    EXPECT_FALSE(read_settings("[hotkeys]\nfast_forward_mode = 'Toggle'\n").has_fast_forward_mode);
}

TEST(UserSettingsRead, ControllerPorts)
{
    const auto c = read_settings(R"([controller]
p2_analog = false
p2_mode = "analog"
p3_mode = "Hybrid"
p4_mode = "DIGITAL"
p5_analog = false
p1_device = "pad:0"
p2_device = ""
p1_deadzone = 1000
p3_deadzone = 40000
deadzone = 5000
multitap = false
jogcon_force_feedback = true
)");
    // Player 2 has both keys, and p2_mode wins over p2_analog = false. Mode words match in any
    // case, with 'Hybrid' giving the same code 1 as "analog" and 'DIGITAL' giving 2. Player 5 has
    // only the older-style boolean form, where false also gives 2.
    EXPECT_EQ(c.port_pad_mode[1], 1);
    EXPECT_EQ(c.port_pad_mode[2], 1);
    EXPECT_EQ(c.port_pad_mode[3], 2);
    EXPECT_EQ(c.port_pad_mode[4], 2);
    EXPECT_FALSE(c.has_port_pad_mode[0]);
    EXPECT_TRUE(c.has_port_pad_mode[1] && c.has_port_pad_mode[4]);
    EXPECT_TRUE(c.has_port_device[0]);
    EXPECT_EQ(c.port_device[0], "pad:0");
    EXPECT_FALSE(c.has_port_device[1]);
    EXPECT_EQ(c.port_device[1], "none");
    EXPECT_EQ(c.port_deadzone[0], 1000);
    // The shared key fills each port without a usable value of its own. Player 3's 40000 is out of
    // range, so that port gets 5000 as well, while player 1 keeps 1000.
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(c.port_deadzone[i], 5000) << i;
    // Filling from the shared key sets the flag too, even on ports that have no key of their own.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(c.has_port_deadzone[i]) << i;
    EXPECT_TRUE(c.has_deadzone);
    EXPECT_EQ(c.deadzone, 5000);
    EXPECT_TRUE(c.has_multitap && !c.multitap);
    EXPECT_TRUE(c.has_jogcon_force_feedback);
    EXPECT_FALSE(c.has_multitap_analog);

    // Without the shared key, one player's value must leave the other ports at their default with
    // the flag clear.
    const auto no_shared = read_settings("[controller]\np2_deadzone = 7\n");
    EXPECT_FALSE(no_shared.has_port_deadzone[0]);
    EXPECT_EQ(no_shared.port_deadzone[0], 3277);
}

// Player 1's own dead zone stays player 1's: a save does not turn it into the
// shared key, which the next read would copy into the other ports.
TEST(UserSettingsRead, OnePlayersDeadZoneDoesNotSpreadOverSaves)
{
    TempDir dir;
    const auto path = (dir / "settings.toml").string();
    write_text(path, "[controller]\np1_deadzone = 1000\n");
    // The second round reads what the first one saved, which is where a spread value would appear.
    for (int round = 0; round < 2; ++round) {
        const UserSettings s = load_user_settings(path);
        EXPECT_EQ(s.port_deadzone[0], 1000);
        EXPECT_FALSE(s.has_deadzone);
        for (int i = 1; i < kSettingsPorts; ++i) {
            EXPECT_FALSE(s.has_port_deadzone[i]) << i;
            EXPECT_EQ(s.port_deadzone[i], 3277) << i;
        }
        // Has to stop the test: after a failed save, the next round could read the original text
        // again and pass without checking anything.
        ASSERT_TRUE(write_user_settings(path, s));
        // The newline in the search ties it to the start of a line, so p1_deadzone, which contains
        // the same word, does not match.
        EXPECT_EQ(kxtest::read_text(path).find("\ndeadzone"), std::string::npos);
    }
}
