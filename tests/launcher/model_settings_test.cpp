// The setting accessors: each cycle from every kind of stored value (in
// the set, outside it, below the first choice), the labels, the gates, and
// the drop-down enumeration. Tables grouped by setting.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/model/launcher_model.h"
#include "launcher/model/setting_accessors.h"

namespace {

// The model is built without launcher_model_init, so the tests start from plain settings. The
// arrow operator gives raw access to the fields; get() first attaches the host and a profile,
// which the functions under test need.
struct Model {
    LauncherHostConfig host{};
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    Model() {
        host.system_name = "PLAYSTATION";
        host.skip_cfg_files = 1;
    }
    LauncherModel* operator->() { return m.get(); }
    // The host is attached on each call and the profile only when none is set, so a test may
    // install its own profile.
    LauncherModel* get() {
        m->host = &host;
        if (!m->profile) m->profile = psx_console_profile();
        return m.get();
    }
};

// One stored value stepped once: what the cycle stored.
struct Step {
    int from, to;
};

// The member pointer selects the setting under test. The value is stored directly, past any
// setter, so that steps can begin from values a setter would refuse. The cycle's return value is
// ignored here.
template <typename Cycle>
void expect_steps(const char* what, int32_t LauncherSettings::*field, Cycle cycle, const std::vector<Step>& steps,
                  Model& model) {
    for (const Step& s : steps) {
        model->settings.*field = s.from;
        cycle(model.get());
        EXPECT_EQ(model->settings.*field, s.to) << what << " from " << s.from;
    }
}

// Collects the labels in the order they are reported. Each is copied into a string at once, so a
// label function may reuse its buffer, and the returned count must match the number of callbacks.
std::vector<std::string> enumerate(LauncherModel* m, ChoiceCycleFn cycle, ChoiceLabelFn label) {
    std::vector<std::string> out;
    const int n = launcher_enumerate_choices(
        m, cycle, label, [](const char* l, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(l); },
        &out);
    EXPECT_EQ(size_t(n), out.size());
    return out;
}

}  // namespace

TEST(SettingCycles, FixedSetsWrapAndOutsideValuesJump) {
    Model m;
    m.host.rewind_available = 1;
    m.host.fmv_filter_available = 1;
    // The last choice, 6, wraps to 1, and values on either side of the range go to 1 as well.
    expect_steps("window_scale", &LauncherSettings::window_scale, cycle_window_scale,
                 {{1, 2}, {5, 6}, {6, 1}, {0, 1}, {-4, 1}, {9, 1}}, m);
    // 1000 is not a choice and is stepped as if it were the first one, 960, so it lands on 1280.
    expect_steps("window_width", &LauncherSettings::window_width, cycle_window_width,
                 {{960, 1280}, {1920, 960}, {1000, 1280}}, m);
    // Values are held to the range before the step: -1 acts as 0 and moves to 1, while 7 acts as 2
    // and wraps to 0.
    expect_steps("fullscreen", &LauncherSettings::fullscreen_mode, cycle_fullscreen, {{0, 1}, {2, 0}, {-1, 1}, {7, 0}}, m);
    // 0 and -2 act as 1 and move to 2, and 9 acts as 4 and wraps to 1.
    expect_steps("supersampling", &LauncherSettings::supersampling, cycle_supersampling,
                 {{0, 2}, {1, 2}, {4, 1}, {-2, 2}, {9, 1}}, m);
    // Values between the choices go back to 0 here, not to the next higher choice: 3 gives 0
    // rather than 4.
    expect_steps("antialiasing", &LauncherSettings::antialiasing, cycle_antialiasing,
                 {{0, 2}, {2, 4}, {4, 8}, {8, 0}, {1, 0}, {3, 0}, {6, 0}}, m);
    // The order is not numeric throughout: 32040 comes after 48000, and the wrap then leads to
    // 32000.
    expect_steps("sample_rate", &LauncherSettings::sample_rate, cycle_sample_rate,
                 {{22050, 32000}, {48000, 32040}, {32040, 32000}}, m);
    // 0 is a choice of its own, shown as the display refresh, and comes before 90. An unknown 100
    // is stepped as if it were 0.
    expect_steps("presentation_target", &LauncherSettings::presentation_target, cycle_presentation_target,
                 {{0, 90}, {240, 0}, {100, 90}}, m);
    // 75 acts as 50 and moves to 100, which agrees with its label, "50".
    expect_steps("rewind_buffer", &LauncherSettings::rewind_buffer, cycle_rewind_buffer, {{200, 50}, {75, 100}}, m);
    // The wrap goes from 30 to 1. An unknown 2 acts as 15, not as the nearby 1, and so moves to
    // 30.
    expect_steps("rewind_interval", &LauncherSettings::rewind_interval, cycle_rewind_interval,
                 {{15, 30}, {30, 1}, {2, 30}}, m);
    expect_steps("fmv_filter", &LauncherSettings::fmv_filter, cycle_fmv_filter, {{1, 2}, {4, 1}, {0, 1}}, m);
    m->settings.antialiasing = 4;
    EXPECT_EQ(cycle_antialiasing(m.get()), 4);  // returns the old value
}

TEST(SettingCycles, ListChoicesNeverGoNegative) {
    Model m;
    const char* const layouts[] = {"Stacked", "Side", "Single"};
    const char* const languages[] = {"English", "Deutsch"};
    m.host.screen_layouts = layouts;
    m.host.screen_layout_count = 3;
    m.host.languages = languages;
    m.host.language_count = 2;
    // With three layouts, 9 acts as the last index and wraps to 0, while -1 and -7 act as 0 and
    // move to 1. A plain remainder would leave a negative index for the label lookup.
    expect_steps("screen_layout", &LauncherSettings::screen_layout, cycle_screen_layout,
                 {{0, 1}, {2, 0}, {9, 0}, {-1, 1}, {-7, 1}}, m);
    expect_steps("language", &LauncherSettings::language, cycle_language, {{0, 1}, {1, 0}, {-5, 1}, {6, 0}}, m);
    expect_steps("screen_model", &LauncherSettings::screen_model, cycle_screen_model, {{3, 0}, {-2, 1}, {12, 0}}, m);
    // The labels hold the index to the list in the same way, so a bad stored value shows the first
    // or the last name instead of reading outside the array.
    m->settings.language = -3;
    EXPECT_STREQ(language_label(m.get()), "English");
    m->settings.screen_layout = 99;
    EXPECT_STREQ(screen_layout_label(m.get()), "Single");
    const char* const names[] = {"Software", "OpenGL"};
    m.host.renderer_names = names;
    m.host.renderer_count = 2;
    expect_steps("renderer", &LauncherSettings::renderer, cycle_renderer, {{0, 1}, {1, 0}, {-3, 1}}, m);
}

TEST(SettingCycles, VsyncDeadzoneAndVolume) {
    Model m;
    m.host.vsync_available = 1;
    // Without VRR the choices are 1 to 3. Both 0 and 4 act as 1 and move to 2.
    expect_steps("vsync", &LauncherSettings::vsync_mode, cycle_vsync_mode, {{0, 2}, {1, 2}, {3, 1}, {4, 2}}, m);
    // With VRR on offer, 4 joins the set between 3 and the wrap to 1, and the first outside value
    // is now 5.
    m.host.vrr_available = 1;
    expect_steps("vsync vrr", &LauncherSettings::vsync_mode, cycle_vsync_mode, {{3, 4}, {4, 1}, {5, 2}}, m);
    m.host.vrr_available = 0;
    m->settings.vsync_mode = 1;
    // Setting the mode directly obeys the same offer as the cycle: 4 is refused and the old mode
    // stays.
    set_vsync_mode(m.get(), 4);
    EXPECT_EQ(m->settings.vsync_mode, 1);
    m.host.vsync_available = 0;  // the gate
    cycle_vsync_mode(m.get());
    EXPECT_EQ(m->settings.vsync_mode, 1);
    // The step goes to the next multiple of 5 and wraps after 50: 12 gives 15 and 47 gives 50.
    // Below the range, -3 acts as 0 and gives 5; above it, 80 acts as 50 and wraps to 0.
    const Step deadzones[] = {{47, 50}, {50, 0}, {-3, 5}, {12, 15}, {80, 0}};
    for (const Step& s : deadzones) {
        m->settings.stick_deadzone[0] = s.from;
        // The second player starts from a different value to show that the first player's entry
        // alone decides the step, and that the result is written to both.
        m->settings.stick_deadzone[1] = 33;
        EXPECT_EQ(cycle_deadzone(m.get()), s.to) << s.from;
        EXPECT_EQ(m->settings.stick_deadzone[1], s.to);
    }
    // Volume stops at its ends instead of wrapping: 95 plus 10 gives 100, and taking away 300
    // gives 0.
    m->settings.volume = 95;
    adjust_volume(m.get(), 10);
    EXPECT_EQ(m->settings.volume, 100);
    adjust_volume(m.get(), -300);
    EXPECT_EQ(m->settings.volume, 0);
    // The setter holds 9 to the nearest bound, 6, while the cycle sends the same 9 back to 1.
    set_window_scale(m.get(), 9);
    EXPECT_EQ(m->settings.window_scale, 6);
    set_window_scale(nullptr, 3);  // null-safe
}

TEST(SettingLabels, Texts) {
    Model m;
    LauncherSettings& s = m->settings;
    // Each case stores a value directly and reads its label. Values outside a set are included
    // because a label must still show a real choice: 40 cells reads as 16 and a rewind buffer of
    // 75 as 50.
    const struct {
        int32_t LauncherSettings::*field;
        int value;
        const char* (*label)(const LauncherModel*);
        const char* text;
    } cases[] = {
        {&LauncherSettings::window_scale, 0, window_scale_label, "1x"},
        {&LauncherSettings::window_scale, 4, window_scale_label, "4x"},
        {&LauncherSettings::fullscreen_mode, 7, fullscreen_label, "Exclusive"},
        {&LauncherSettings::fullscreen_mode, -1, fullscreen_label, "Off"},
        {&LauncherSettings::supersampling, 0, supersampling_label, "1x"},
        {&LauncherSettings::supersampling, 9, supersampling_label, "4x"},
        {&LauncherSettings::antialiasing, 6, antialiasing_label, "On"},
        {&LauncherSettings::antialiasing, 0, antialiasing_label, "Off"},
        {&LauncherSettings::texture_filter, 3, texture_filter_label, "Bilinear"},
        {&LauncherSettings::fmv_filter, 9, fmv_filter_label, "Bicubic"},
        {&LauncherSettings::presentation_target, 0, presentation_target_label, "Display refresh"},
        {&LauncherSettings::presentation_target, 144, presentation_target_label, "144 fps"},
        {&LauncherSettings::rewind_buffer, 75, rewind_buffer_label, "50"},
        {&LauncherSettings::rewind_interval, 30, rewind_interval_label, "30"},
        {&LauncherSettings::rewind_interval, 2, rewind_interval_label, "15"},
        {&LauncherSettings::vsync_mode, 4, vsync_label, "VRR"},
        {&LauncherSettings::vsync_mode, 0, vsync_label, "On"},
        {&LauncherSettings::sample_rate, 44100, sample_rate_label, "44100 Hz"},
        {&LauncherSettings::cells_per_row, 0, cells_label, "8 cells"},
        {&LauncherSettings::cells_per_row, 40, cells_label, "16 cells"},
        {&LauncherSettings::screen_model, 7, screen_model_label, "Trinitron"},
        {&LauncherSettings::aspect_ratio, 5, aspect_ratio_label, "21:9 (Ultrawide)"},
        {&LauncherSettings::renderer, 1, current_renderer_label, "OpenGL"},
    };
    // No renderer list is set on this host, so "OpenGL" has to come from the label function's own
    // names.
    for (const auto& c : cases) {
        s.*c.field = c.value;
        EXPECT_STREQ(c.label(m.get()), c.text) << c.text;
    }
    // A dead zone above the range is shown as the maximum, matching the cycle, which treats 80 as
    // 50.
    s.stick_deadzone[0] = 70;
    EXPECT_STREQ(deadzone_label(m.get()), "50%");
    // The height follows from width and aspect, with the fraction dropped: 1920 times 9 / 21 is
    // 822.86, shown as 822. A width of 0 falls back to 960, which at 4:3 gives 720.
    const struct {
        int width, aspect;
        const char* text;
    } sizes[] = {{1280, 1, "1280 × 720"}, {1920, 2, "1920 × 822"}, {0, 0, "960 × 720"}};
    for (const auto& c : sizes) {
        s.window_width = c.width;
        s.aspect_ratio = c.aspect;
        EXPECT_STREQ(window_size_label(m.get()), c.text);
    }
    EXPECT_STREQ(audio_device_label(m.get()), "(system default)");
    // Index 19 is the last shortcut; one past it, and a negative button below, give "?" instead of
    // reading outside the table.
    EXPECT_STREQ(hotkey_name(19), "Quick load");
    EXPECT_STREQ(hotkey_name(20), "?");
    EXPECT_STREQ(generic_button_name(11), "Select");
    EXPECT_STREQ(generic_button_name(-1), "?");
    // A null model is accepted and yields the first choice's text.
    EXPECT_STREQ(scaling_filter_label(nullptr), "Nearest");
    EXPECT_STREQ(aspect_label(nullptr), "Native");
}

TEST(SettingAspect, SimpleFlagAndListModes) {
    Model m;
    m.host.widescreen_available = 1;
    m.host.adaptive_aspect_available = 1;
    // With no aspect flags set, the short list is used, and "Adaptive" is in it because the host
    // offers it.
    const auto simple = enumerate(m.get(), cycle_aspect, aspect_label);
    EXPECT_EQ(simple, (std::vector<std::string>{"Native", "16:9 fixed", "Adaptive"}));

    // The flags switch to the longer labels. 4:3 is present without a bit of its own, 2 adds 16:9
    // and 4 adds 21:9.
    m.host.aspect_flags = 2 | 4;
    m.host.adaptive_aspect_available = 0;
    // An enumeration starts at the stored value, so the settings are reset to make the list begin
    // at its first choice.
    m->settings = LauncherSettings{};
    const auto flags = enumerate(m.get(), cycle_aspect, aspect_label);
    EXPECT_EQ(flags, (std::vector<std::string>{"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"}));
    m.host.aspect_flags = 4;  // no "16:9 fixed": 0 goes to 2
    m->settings.aspect_ratio = 0;
    cycle_aspect_ratio(m.get());
    EXPECT_EQ(m->settings.aspect_ratio, 2);
    EXPECT_FALSE(aspect_allowed(m.get(), 1));
    EXPECT_TRUE(aspect_allowed(m.get(), 2));

    const char* const labels[] = {"A", "B"};
    // A label list from the host takes over from the flags. The flags are still 4, which ruled out
    // value 1 above, yet 1 is reached here as the second label. The stored -6 acts as 0.
    m.host.aspect_labels = labels;
    m.host.aspect_label_count = 2;
    m->settings.aspect_ratio = -6;
    cycle_aspect_ratio(m.get());
    EXPECT_EQ(m->settings.aspect_ratio, 1);
    cycle_aspect_ratio(m.get());
    EXPECT_EQ(m->settings.aspect_ratio, 0);
}

TEST(SettingEnumerate, PresentationTargetFromTheMiddle) {
    Model m;
    m->settings.presentation_target = 144;
    // The list begins at the stored value and goes round until it returns there, so starting at
    // 144 still gives all six choices, with the wrap after 240.
    const auto labels = enumerate(m.get(), [](LauncherModel* x) { cycle_presentation_target(x); },
                                  presentation_target_label);
    EXPECT_EQ(labels, (std::vector<std::string>{"144 fps", "165 fps", "240 fps", "Display refresh", "90 fps", "120 fps"}));
    EXPECT_EQ(m->settings.presentation_target, 144);  // the live model is untouched
    // Null arguments report zero choices.
    EXPECT_EQ(launcher_enumerate_choices(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(SettingRenderer, IdsNamesAndResolution) {
    Model m;
    const char* const ids[] = {"soft", "gl", "vk"};
    // The empty second name is deliberate test data: it shows that the lists are matched by index
    // and the id fills in for a missing name.
    const char* const names[] = {"Software", "", "Vulkan"};
    m.host.renderer_choice_available = 1;
    m.host.renderer_ids = ids;
    m.host.renderer_names = names;
    m.host.renderer_count = 3;
    std::snprintf(m->settings.renderer_name, sizeof m->settings.renderer_name, "vk");
    // The name is what identifies the choice, and the index is derived from it by looking it up in
    // the host's ids: "vk" is found at 2.
    resolve_renderer(m.get());
    EXPECT_EQ(m->settings.renderer, 2);
    EXPECT_STREQ(renderer_label(m.get(), 1), "gl");  // an empty name shows the id
    EXPECT_STREQ(renderer_label(m.get(), 3), "");
    // The step wraps from 2 to 0 and must update the index and the name together; otherwise a
    // later resolve would bring back the old renderer.
    cycle_renderer(m.get());
    EXPECT_EQ(m->settings.renderer, 0);
    EXPECT_STREQ(m->settings.renderer_name, "soft");
    select_renderer_by_name(m.get(), "gl");
    EXPECT_EQ(m->settings.renderer, 1);
    // An index past the end is held to the last entry, and the name follows it.
    select_renderer(m.get(), 9);
    EXPECT_EQ(m->settings.renderer, 2);
    EXPECT_STREQ(m->settings.renderer_name, "vk");

    m.host.shader_presets_available = 1;
    launcher_set_shader_preset(m.get(), "");
    EXPECT_EQ(m->settings.renderer, 2);  // the empty text only clears
    // A non-empty preset also sets the video mode to 2 and moves the renderer from "vk" to "gl".
    launcher_set_shader_preset(m.get(), "crt.slangp");
    EXPECT_EQ(m->settings.video_mode, 2);
    EXPECT_EQ(m->settings.renderer, 1);
    EXPECT_STREQ(m->settings.renderer_name, "gl");

    const char* const res_labels[] = {"1x", "2x"};
    // The setting stores an id, not a position; the ids and labels are parallel lists joined by
    // index.
    const int32_t res_ids[] = {1, 2};
    m.host.internal_resolution_available = 1;
    m.host.internal_resolution_labels = res_labels;
    m.host.internal_resolution_ids = res_ids;
    m.host.internal_resolution_count = 2;
    m->settings.internal_resolution = 7;
    EXPECT_EQ(internal_resolution_index(m.get()), -1);
    // The stored 7 matches no id, so validation replaces it with the first one, 1.
    validate_internal_resolution(m.get());
    EXPECT_STREQ(internal_resolution_current_label(m.get()), "1x");
    select_internal_resolution(m.get(), 5);  // ignored
    EXPECT_EQ(m->settings.internal_resolution, 1);
}

TEST(SettingPlayers, MultitapAndLocalPlayers) {
    Model m;
    // The model has five players, but without a multitap only two count.
    m->player_count = 5;
    m->selected_player = 3;
    EXPECT_EQ(launcher_player_count(m.get()), 2);
    m->settings.multitap = 1;
    EXPECT_EQ(launcher_player_count(m.get()), 5);
    // Turning the multitap off cuts the count to two, so the selection moves from 3 to the last
    // valid index, 1.
    toggle_multitap(m.get());
    EXPECT_EQ(m->settings.multitap, 0);
    EXPECT_EQ(m->selected_player, 1);
    EXPECT_EQ(launcher_local_player_count(m.get()), 0);  // no accessory slots on this host
    // The smaller number wins: five players with the multitap, but only four accessory slots.
    m.host.accessory_slots = 4;
    m->settings.multitap = 1;
    EXPECT_EQ(launcher_local_player_count(m.get()), 4);
    m.host.pad_types_enabled = 1;
    m.host.default_pad_type = 2;  // locked to digital pads
    EXPECT_FALSE(launcher_multitap_applicable(m.get()));
    EXPECT_EQ(launcher_player_count(nullptr), 1);
}

TEST(SettingCards, BlocksUsedAndInspection) {
    Model m;
    // Without an inspect callback, the first two slots report fixed values and a further slot
    // reports 0.
    EXPECT_EQ(card_blocks_used(m.get(), 0), 37);
    EXPECT_EQ(card_blocks_used(m.get(), 1), 9);
    EXPECT_EQ(card_blocks_used(m.get(), 2), 0);
    // Each block has its own byte from record[8] on, and the result is a bit mask rather than a
    // count. Bytes 8, 10 and 22 set bits 0, 2 and 14, which is 0x4005.
    m.host.inspect_card = [](const char*, uint8_t* record) {
        record[0] = 1;
        record[8] = record[10] = record[22] = 1;
        return 1;
    };
    EXPECT_EQ(card_blocks_used(m.get(), 0), 0);  // offered but not inspected
    // Setting the path is what runs the inspection; offering the callback alone leaves the mask at
    // 0.
    set_card_path(m.get(), 0, "card1.mcd");
    EXPECT_EQ(card_blocks_used(m.get(), 0), 0x4005);
    EXPECT_TRUE(m->card_formatted[0]);
    // The limit is the smaller of the number asked for and the host's slot count.
    m.host.card_slot_count = 1;
    EXPECT_EQ(card_slot_limit(m.get(), 2), 1);
}

TEST(SettingDefaults, RestoreSkipAndGates) {
    Model m;
    // Both values are changed when they are restored: 30 becomes 15 and 9 becomes 4, so a restore
    // is more than a plain copy.
    m->initial_settings.rewind_interval = 30;
    m->initial_settings.run_ahead = 9;
    restore_defaults_request(m.get());
    EXPECT_FALSE(m->settings_reset_pending);  // no defaults: nothing
    m->has_initial_settings = 1;
    // The request only marks the reset as pending. The settings change in the apply step, which
    // also clears the mark.
    restore_defaults_request(m.get());
    EXPECT_TRUE(m->settings_reset_pending);
    restore_defaults_apply(m.get());
    EXPECT_EQ(m->settings.rewind_interval, 15);
    EXPECT_EQ(m->settings.run_ahead, 4);
    EXPECT_FALSE(m->settings_reset_pending);

    // Switching this on needs a confirmation, since the launcher will then be skipped; switching
    // it off does not.
    skip_launcher_request(m.get());
    EXPECT_TRUE(m->skip_launcher_confirm);
    skip_launcher_confirm_yes(m.get());
    EXPECT_EQ(m->settings.skip_launcher, 1);
    skip_launcher_request(m.get());  // on: cleared at once
    EXPECT_EQ(m->settings.skip_launcher, 0);

    // Gated operations change nothing without their host offer.
    toggle_scanlines(m.get());
    // The expected 4 below is left over from the restore above, so it shows that the refused call
    // did not store 3.
    set_run_ahead(m.get(), 3);
    set_solar_level(m.get(), 5);
    EXPECT_EQ(m->settings.scanlines, 0);
    EXPECT_EQ(m->settings.run_ahead, 4);
    EXPECT_EQ(m->settings.solar_level, 0);
    m.host.scanlines_available = 1;
    // Once offered, switching scanlines on from zero also gives them a strength of 50.
    toggle_scanlines(m.get());
    EXPECT_EQ(m->settings.scanline_strength, 50);
    m.host.solar_available = 1;
    // The surrounding blanks and the tab are removed, and the 20 digits are then cut to 15.
    set_solar_zip(m.get(), " \t12345678901234567890 ");
    EXPECT_STREQ(m->settings.solar_zip, "123456789012345");
    m.host.virtual_stylus_available = 1;
    // Off is stored as -1, not 0.
    toggle_virtual_stylus(m.get());
    EXPECT_EQ(m->settings.virtual_stylus, -1);
    EXPECT_FALSE(virtual_stylus_on(m.get()));
}

namespace {

// The opening record's fast-forward values: a speed that is not positive
// takes the slowest, the rest is held to the host's range; the shortcut
// mode is hold unless it is exactly toggle.
TEST(SettingFastForward, OpeningValuesAreChecked) {
    // The table covers both ways to reach the minimum: 0 and -5 are not positive, while 5 is
    // positive but below 10. The last row uses a narrower range, so 40 has to stop at 30.
    struct Case {
        int x10, mode, min, max;
        int want_x10, want_mode;
    } cases[] = {{0, 0, 10, 50, 10, 0},  {-5, 1, 10, 50, 10, 1}, {25, 1, 10, 50, 25, 1},
                 {90, 2, 10, 50, 50, 0}, {5, -1, 10, 50, 10, 0}, {40, 0, 20, 30, 30, 0}};
    for (const Case& c : cases) {
        // Host and model are built anew for each case, because the opening record is checked
        // during init.
        LauncherHostConfig host{};
        host.system_name = "PLAYSTATION";
        host.skip_cfg_files = 1;
        host.fast_forward_min = c.min;
        host.fast_forward_max = c.max;
        LauncherSettings s{};
        s.fast_forward_x10 = c.x10;
        s.fast_forward_mode = c.mode;
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), &s, &host, nullptr);
        EXPECT_EQ(m->settings.fast_forward_x10, c.want_x10) << c.x10 << " in " << c.min << ".." << c.max;
        EXPECT_EQ(m->settings.fast_forward_mode, c.want_mode) << c.mode;
    }
}

}  // namespace
