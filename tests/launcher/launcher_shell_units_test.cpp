// The launcher shell's pieces that need no window: theme choice, the panel
// registry, the layout arithmetic, the window-size file, the command-line
// filter, the launch status file, the automation script's parsing and
// steps, and the assist table's texts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "launcher/shell/automation_script.h"
#include "launcher/shell/entry.h"
#include "launcher/shell/frame_loop.h"
#include "launcher/shell/main_screen.h"
#include "launcher/model/launcher_jobs.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/setting_accessors.h"
#include "launcher/model/setup_host.h"
#include "launcher/shell/panel_registry.h"
#include "launcher/shell/platform.h"
#include "launcher/shell/theme.h"
#include "launcher/scoped_env.h"

namespace {

// The PlayStation host record main() fills, with a disc identification
// that accepts every readable image and no BIOS to choose.
const LauncherHostConfig* psx_host() {
    // The record is built once, on the first call, and each test gets a pointer to the same one. A
    // test that needs other values has to copy it first, as the model host test does, or its
    // changes would reach the tests that run later.
    static LauncherHostConfig host = [] {
        LauncherHostConfig h{};
        launcher_host_defaults(&h, "Game", "", 2, false, 0, 0, nullptr, 0);
        // The stub looks at the path and not at the contents: a regular file gets verdict 1,
        // anything else verdict 3. The play test relies on both values.
        h.identify_disc = [](const char* path, DiscIdentity* out) {
            out->verdict = std::filesystem::is_regular_file(path) ? 1 : 3;
            return 1;
        };
        // With no BIOS demanded, a loaded disc is enough for launcher_can_play to answer true in
        // the play test.
        h.bios_required = 0;
        return h;
    }();
    return &host;
}

// One row of the theme table: the system id passed in, which may be null, the theme name expected
// for it and the expected scanline setting.
struct ThemeCase {
    const char* id;
    const char* name;
    int scanlines;
};

TEST(LauncherTheme, SystemIdPicksThePalette) {
    // Ids match as a whole and regardless of case: "PSX" finds its theme, while "cdi2" is not
    // taken for "cdi". Unknown, empty and null ids end at "default", which has scanlines on.
    const ThemeCase cases[] = {{"PSX", "psx", 0},    {"ps", "psx", 0},     {"ps2", "psx", 0},  {"psp", "psx", 0},
                               {"cdi2", "default", 1}, {"cdi", "cdi", 0},  {"gbx", "gb", 0},   {"genesis", "gen", 1},
                               {"N64", "n64", 0},    {"pce", "default", 1}, {"snes", "default", 1}, {"", "default", 1},
                               {nullptr, "default", 1}};
    for (const ThemeCase& c : cases) {
        SCOPED_TRACE(c.id != nullptr ? c.id : "(null)");
        EXPECT_STREQ(launcher_theme_name(c.id), c.name);
        LauncherTheme t;
        launcher_theme_for_system(&t, c.id);
        EXPECT_EQ(t.scanlines, c.scanlines);
        // These two values are checked for every row, so a palette of its own must not change the
        // scanline strength or the spacing.
        EXPECT_FLOAT_EQ(t.scanline.a, 0.18f);
        EXPECT_FLOAT_EQ(t.space_md, 16.0f);
    }
    LauncherTheme psx;
    launcher_theme_for_system(&psx, "psx");
    EXPECT_FLOAT_EQ(psx.accent.b, 1.0f);
    EXPECT_FLOAT_EQ(psx.accent.g, 0.49f);
}

TEST(LauncherUiLibrary, LinkedVersionIsTheOneCompiledAgainst) {
    // Debian's Dear ImGui 1.86: the frame loop's start-up check compares the
    // headers with the library linked in, and this is that library's answer.
    EXPECT_STREQ(launcher_ui_library_version(), "1.86");
    EXPECT_STREQ(launcher_ui_backend_name(), "Dear ImGui");
    // A leading slash or a drive letter marks a path as absolute, and it comes back unchanged. A
    // relative path gets a directory put in front, of which the test fixes nothing but the joining
    // slash.
    EXPECT_EQ(launcher_asset_path("/abs/x.png"), "/abs/x.png");
    EXPECT_EQ(launcher_asset_path("C:/x.png"), "C:/x.png");
    const std::string rel = launcher_asset_path("assets/img/flags.png");
    EXPECT_TRUE(rel.size() > std::strlen("assets/img/flags.png") && rel.ends_with("/assets/img/flags.png")) << rel;
}

TEST(LauncherPanels, RegistryRowsAndLookup) {
    // The order here is the row order of the registry. The loop below is bounded by
    // kLauncherPanelCount and not by this array, so a new registry row needs its id added here at
    // the same position.
    const char* ids[] = {"game",  "controller", "identity", "save",    "tpak",    "video",
                         "audio", "input",      "system",   "solar",   "hotkeys", "controller_config"};
    const LauncherPanel* rows = launcher_panel_rows();
    for (int i = 0; i < kLauncherPanelCount; i++) {
        EXPECT_STREQ(rows[i].id, ids[i]);
        // The lookup must return the address of the registry row itself, so callers can compare
        // pointers.
        EXPECT_EQ(find_launcher_panel(ids[i]), &rows[i]);
        // A row whose panel is not written yet says so; the others draw.
        EXPECT_EQ(rows[i].draw == nullptr, std::strstr(rows[i].note, "not built") != nullptr) << ids[i];
    }
    // Lookup is exact: a different case, a longer word and null all give null instead of a near
    // match.
    EXPECT_EQ(find_launcher_panel("Video"), nullptr);
    EXPECT_EQ(find_launcher_panel(nullptr), nullptr);
    EXPECT_EQ(find_launcher_panel("videos"), nullptr);
    EXPECT_EQ(find_launcher_panel("hotkeys")->column, 2);
    EXPECT_EQ(find_launcher_panel("controller_config")->page, 2);

    // The vector keeps the model on the heap and frees it when the test ends. The pointer taken
    // from it stays valid because the vector is never resized.
    std::vector<LauncherModel> store(1);
    LauncherModel* m = store.data();
    launcher_model_init(m, nullptr, psx_host(), nullptr);
    // A null row counts as hidden, so the result of a failed lookup can be passed straight on.
    EXPECT_FALSE(launcher_panel_visible(nullptr, m));
    EXPECT_TRUE(launcher_panel_visible(find_launcher_panel("video"), m));
    EXPECT_FALSE(launcher_panel_visible(find_launcher_panel("tpak"), m));
    // Drawing an unbuilt panel draws nothing and does not fail.
    draw_launcher_panel(find_launcher_panel("game"), m, nullptr);
}

TEST(LauncherLayout, DashboardColumnsBrandBoxAndHeaderButtons) {
    EXPECT_FALSE(dashboard_two_columns(819));
    EXPECT_TRUE(dashboard_two_columns(820));
    float w = 0, h = 0;
    // Worked through: 130 / 1000 gives a scale of 0.13, and 200 * 0.13 is 26. Fitting the height
    // of 32 alone would give 0.16 and a width of 160, so here the width cap decides.
    brand_box(1000, 200, true, &w, &h);  // box capped at 130 wide, aspect kept
    EXPECT_FLOAT_EQ(w, 130);
    EXPECT_FLOAT_EQ(h, 26);
    brand_box(88, 66, false, &w, &h);  // the 44 x 33 box
    EXPECT_FLOAT_EQ(w, 44);
    EXPECT_FLOAT_EQ(h, 33);
    brand_box(64, 32, true, &w, &h);  // 32 high, 64 wide box
    EXPECT_FLOAT_EQ(w, 64);
    EXPECT_FLOAT_EQ(h, 32);
    // One button starts 110 units from the right edge and three start 342 from it, which is 110 +
    // 2 * 116, so each further button takes 116.
    EXPECT_FLOAT_EQ(header_buttons_x(1000, 1), 890);
    EXPECT_FLOAT_EQ(header_buttons_x(1000, 3), 1000 - 342);
    // Two settings columns need label + 150 + 3 gaps in each half.
    EXPECT_TRUE(settings_columns_fit(2 * (100 + 150 + 48) + 16, 16, 100));
    // Each half needs 100 + 150 + 48 = 298 units, and one more gap of 16 lies between the halves.
    // That makes 612 the smallest width that fits, and 611 must fail.
    EXPECT_FALSE(settings_columns_fit(2 * (100 + 150 + 48) + 15, 16, 100));
}

TEST(LauncherLayout, RequestedSizeFitsTheWorkArea) {
    // The expected sizes follow from a margin of 64 units. In the first case 768 - 64 = 704, and
    // 704 / 880 is the scale 0.8. In the second 636 / 880 gives a width of 795, which is raised to
    // 820, the width where the dashboard gets two columns. A 64 x 64 area leaves nothing after the
    // margin, so the request stands, and a large area does not enlarge it.
    struct Case {
        LauncherRect work;
        int w, h, want_w, want_h;
    } cases[] = {
        {{0, 0, 1366, 768}, 1100, 880, 880, 704},  // scale 0.8
        {{0, 0, 1000, 700}, 1100, 880, 820, 636},  // 795 wide raised to 820
        {{0, 0, 64, 64}, 1100, 880, 1100, 880},    // too small to fit into
        {{0, 0, 1920, 1080}, 1100, 880, 1100, 880},
    };
    for (const Case& c : cases) {
        // The function rewrites width and height in place, so each case works on copies.
        int w = c.w, h = c.h;
        fit_requested_size(&c.work, &w, &h);
        EXPECT_EQ(w, c.want_w);
        EXPECT_EQ(h, c.want_h);
    }
    kxtest::ScopedEnv env;
    LauncherRect r;
    // A zero side makes the whole value invalid, and the function reports that there is no forced
    // area.
    env.set("JQZ_FORCE_USABLE_BOUNDS", "800x0");
    EXPECT_FALSE(forced_usable_bounds(&r));
    env.set("JQZ_FORCE_USABLE_BOUNDS", "1366x768");
    ASSERT_TRUE(forced_usable_bounds(&r));
    EXPECT_EQ(r.w, 1366);
    // For these values the scale passed in comes back unchanged. As 1 is among them, the variable
    // cannot force a scaled display back to 1.
    const char* ignored[] = {"1", "0.5", "5"};
    for (const char* v : ignored) {
        env.set("JQZ_FORCE_SCALE", v);
        EXPECT_FLOAT_EQ(forced_display_scale(1.25f), 1.25f) << v;
    }
    env.set("JQZ_FORCE_SCALE", "2");
    EXPECT_FLOAT_EQ(forced_display_scale(1.0f), 2.0f);
}

TEST(LauncherPlatformImages, KeyingClearsNearKeyPixels) {
    // Magenta key, tolerance 24: near-magenta goes transparent, the first
    // pixel included; others keep their alpha.
    std::vector<unsigned char> px = {255, 0, 255, 255, 240, 20, 250, 255, 200, 0, 255, 255, 0, 0, 0, 255};
    // The second pixel differs from the key by 15, 20 and 5. Each is within 24 though their sum is
    // 40, so the tolerance applies to each channel by itself. The third pixel is off by 55 in red
    // and stays opaque.
    key_out_first_pixel(px.data(), 4, 1, 24);
    EXPECT_EQ(px[3], 0);
    EXPECT_EQ(px[7], 0);
    EXPECT_EQ(px[11], 255);
    EXPECT_EQ(px[15], 255);
}

TEST(LauncherWindowIni, ReadsOnlyCompleteValidSizes) {
    kxtest::TempDir dir;
    const std::string ini = (dir / "launcher-window.ini").string();
    // Both keys must be present and be plain numbers. The cases put 199 and 16385 just outside the
    // accepted range, allow a trailing blank or carriage return, let the later of two equal keys
    // win, and refuse a number too large for an integer.
    struct Case {
        const char* text;
        bool ok;
        int w, h;
    } cases[] = {
        {"logical_width=1500\n", false, 0, 0},
        {"# c\nlogical_width=1500 \r\nlogical_height=900\n", true, 1500, 900},
        {"logical_width=199\nlogical_height=900\n", false, 0, 0},
        {"logical_width=16385\nlogical_height=900\n", false, 0, 0},
        {"logical_width=12px\nlogical_height=900\n", false, 0, 0},
        {"logical_width=\nlogical_height=900\n", false, 0, 0},
        {"logical_width=300\nlogical_height=900\nlogical_width=400\n", true, 400, 900},
        {"logical_width=99999999999999999999\nlogical_height=900\n", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        kxtest::write_text(ini, c.text);
        // These starting values show whether a refused file leaves the outputs alone: a bad width
        // must not let a good height through.
        int w = 1100, h = 880;
        EXPECT_EQ(read_launcher_window_ini(ini, &w, &h), c.ok);
        EXPECT_EQ(w, c.ok ? c.w : 1100);
        EXPECT_EQ(h, c.ok ? c.h : 880);
    }
    EXPECT_EQ(launcher_window_ini_path("bindings.ini"), "launcher-window.ini");
    EXPECT_EQ(launcher_window_ini_path("/a/b/settings.toml"), "/a/b/launcher-window.ini");
    // The file name starts after the last separator of either kind, so a path mixing slashes and
    // backslashes keeps its directory part as written.
    EXPECT_EQ(launcher_window_ini_path("C:\\x/y\\settings.toml"), "C:\\x/y\\launcher-window.ini");
    EXPECT_EQ(launcher_window_ini_path(""), "");
    // The directory part has 1006 characters and the new file name 19. The resulting path of 1025
    // is too long, and the answer is an empty string, not a shortened path.
    EXPECT_EQ(launcher_window_ini_path(std::string(1005, 'a').append("/x").c_str()), "");
}

TEST(LauncherWindowIni, WritesWholeAndKeepsTheOldFileOnFailure) {
    kxtest::TempDir dir;
    const std::string ini = (dir / "launcher-window.ini").string();
    ASSERT_TRUE(write_launcher_window_ini(ini, 1280, 720));
    EXPECT_EQ(kxtest::read_text(ini),
              "# Launcher dimensions in logical UI units.\nlogical_width=1280\nlogical_height=720\n");
    // A window 150 units wide is not saved: the old file stays.
    EXPECT_FALSE(write_launcher_window_ini(ini, 150, 720));
    EXPECT_NE(kxtest::read_text(ini).find("logical_width=1280"), std::string::npos);
    // A write that cannot finish leaves what was there and no stray file.
    const std::string blocked = (dir / "held").string();
    std::filesystem::create_directory(blocked);
    // The file inside makes the directory non-empty, so it can neither be replaced by a file nor
    // removed by a plain delete. That forces the write to fail at the target name.
    kxtest::write_text(dir / "held" / "keep", "x");
    EXPECT_FALSE(write_launcher_window_ini(blocked, 1280, 720));
    EXPECT_TRUE(std::filesystem::is_directory(blocked));
    EXPECT_FALSE(write_launcher_window_ini((dir / "missing" / "launcher-window.ini").string(), 1280, 720));
    size_t files = 0;
    // The iterator does not descend, so "held" is not counted as a file and "keep" is not seen. A
    // temporary file left by a failed write would raise the count to 2.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
}

TEST(LauncherEntry, ParseLauncherFlags) {
    std::vector<std::string> args = {"prog", "--launcher", "a", "--", "--no-launcher", "b"};
    std::vector<char*> argv;
    // The parser rearranges this array in place, and its entries point into the strings of args.
    // That vector must stay alive and unresized while argv is in use.
    for (std::string& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    int argc = 6;
    // The switch before "--" is taken out and the later entries move up. What follows "--" belongs
    // to the program, so "--no-launcher" stays and does not change the result.
    EXPECT_EQ(parse_launcher_flags(&argc, argv.data()), 1);
    ASSERT_EQ(argc, 5);
    const char* want[] = {"prog", "a", "--", "--no-launcher", "b"};
    for (int i = 0; i < 5; i++) EXPECT_STREQ(argv[i], want[i]);
    // The closing null moves up with the arguments, so code that walks argv to its end still stops
    // in the right place.
    EXPECT_EQ(argv[5], nullptr);

    std::vector<std::string> more = {"prog", "--skip-launcher", "x", "--launcher", "--no-launcher"};
    std::vector<char*> v2;
    for (std::string& s : more) v2.push_back(s.data());
    v2.push_back(nullptr);
    int c2 = 5;
    EXPECT_EQ(parse_launcher_flags(&c2, v2.data()), 2);  // the last switch wins
    EXPECT_EQ(c2, 2);
    EXPECT_EQ(parse_launcher_flags(nullptr, v2.data()), 0);
}

TEST(LauncherEntry, LaunchStatusFileEscapesTheReason) {
    kxtest::TempDir dir;
    const std::string record = (dir / "launch.rec").string();
    write_launch_status(record.c_str(), false, "bad \"x\"\\\ty");
    // Quotes and the backslash are escaped and the tab becomes a blank, which keeps the record
    // valid JSON on a single line.
    EXPECT_EQ(kxtest::read_text(record + ".status"), "{\"ok\":false,\"why\":\"bad \\\"x\\\"\\\\ y\"}\n");
    write_launch_status(record.c_str(), true, nullptr);
    // The second write replaces the first, so no old reason remains beside the success.
    EXPECT_EQ(kxtest::read_text(record + ".status"), "{\"ok\":true}\n");
    write_launch_status("", true, nullptr);  // nothing to write
}

TEST(LauncherEntry, NetplayHandOffWithoutTheLibraryFailsWithoutAWindow) {
    kxtest::TempDir dir;
    const std::string record = (dir / "launch.rec").string();
    kxtest::write_text(record, "opaque");
    kxtest::ScopedEnv env;
    env.set("VESPER_NETPLAY_LAUNCH", record);
    char out[64] = "unchanged";
    EXPECT_EQ(run_launcher_window("t", nullptr, nullptr, nullptr, "/d.cue", out, sizeof out), 1);
    // The variable is gone after the attempt, so a later start in this process does not pick up
    // the same hand-off again.
    EXPECT_EQ(std::getenv("VESPER_NETPLAY_LAUNCH"), nullptr);
    // On failure the output buffer keeps the caller's text, so the return value has to be checked
    // before the buffer is used.
    EXPECT_STREQ(out, "unchanged");
    EXPECT_NE(kxtest::read_text(record + ".status").find("cannot start a match it did not negotiate itself"),
              std::string::npos);
}

TEST(LauncherScript, ParsesCommands) {
    const std::vector<std::string> four = script_parse("view:settings; wait:2;shot:/tmp/a.png;quit");
    ASSERT_EQ(four.size(), 4u);
    EXPECT_EQ(four[1], "wait:2");
    // Empty and blank pieces are dropped, so stray semicolons do not use up steps.
    EXPECT_EQ(script_parse(";;  ; view:mods;").size(), 1u);
    std::string many;
    // This writes wait:0 to wait:64, one more than the limit of 64. The surplus command at the end
    // is dropped, which leaves wait:63 as the last.
    for (int i = 0; i < 65; i++) many += "wait:" + std::to_string(i) + ";";
    const std::vector<std::string> capped = script_parse(many.c_str());
    ASSERT_EQ(capped.size(), 64u);
    EXPECT_EQ(capped.back(), "wait:63");
}

TEST(LauncherScript, StepsDriveTheModel) {
    std::vector<LauncherModel> store(1);
    LauncherModel* m = store.data();
    launcher_model_init(m, nullptr, psx_host(), nullptr);

    // A lone wait of 5 ends the script on its seventh step.
    script_load_text("wait:5");
    int steps = 0;
    // The bound of 20 keeps a script that fails to end from hanging the test. The seven steps are
    // six for the wait, one more than its number, and one that finds the script at its end.
    while (m->exit_request == 0 && steps < 20) {
        script_step(nullptr, m);
        steps++;
    }
    EXPECT_EQ(steps, 7);
    EXPECT_EQ(m->exit_request, 2);

    // The model is reused, so the exit request of the first script must be cleared before the
    // later check that it is still 0.
    m->exit_request = 0;
    script_load_text("player:12;view:assist_tools;key:nosuchkey;player:-1;view:bogus;capbtn:3");
    script_step(nullptr, m);
    // Player numbers are clamped to 0 to 7: 12 becomes 7 here, and -1 becomes 0 below.
    EXPECT_EQ(m->selected_player, 7);
    script_step(nullptr, m);
    EXPECT_EQ(m->view, kViewAssistTools);
    script_step(nullptr, m);  // unknown key: said and skipped
    script_step(nullptr, m);
    EXPECT_EQ(m->selected_player, 0);
    script_step(nullptr, m);
    // An unknown view name uses up its step but leaves the current view as it was.
    EXPECT_EQ(m->view, kViewAssistTools);
    script_step(nullptr, m);
    EXPECT_TRUE(m->capture.capture_active);
    EXPECT_EQ(m->capture.capture_index, 3);
    // Running the last command does not end the script. The exit request comes one step later,
    // when no command is left.
    EXPECT_EQ(m->exit_request, 0);
    script_step(nullptr, m);
    EXPECT_EQ(m->exit_request, 2);

    // Without a model only the model-free commands run; the rest waits.
    script_load_text("view:settings;quit");
    // The view command needs a model, so the script stays on it and does not reach quit, however
    // often it is polled.
    EXPECT_FALSE(script_finished(nullptr));
    EXPECT_FALSE(script_finished(nullptr));
    script_load_text("wait:1;quit");
    // A wait of 1 takes two polls, and quit is reached on the third.
    EXPECT_FALSE(script_finished(nullptr));
    EXPECT_FALSE(script_finished(nullptr));
    EXPECT_TRUE(script_finished(nullptr));
    script_load_text(nullptr);
}

TEST(LauncherAssistTools, ShortcutTextsAndColumns) {
    std::vector<LauncherModel> store(1);
    LauncherModel* m = store.data();
    launcher_model_init(m, nullptr, psx_host(), nullptr);
    char text[128];
    // The number holds the kind of binding: 0 is unbound, small numbers are buttons counted from
    // 1, 100 + 2 * axis + direction is a stick, and 1000 + mask is a chord. So 103 is axis 1 in
    // the plus direction, and mask 0x3 has bits 0 and 1 set for a and b.
    pad_binding_text(0, text, sizeof text);
    EXPECT_STREQ(text, "(unbound)");
    pad_binding_text(1, text, sizeof text);
    EXPECT_STREQ(text, "a");
    pad_binding_text(100 + 2 * 1 + 1, text, sizeof text);
    EXPECT_STREQ(text, "lefty+");
    pad_binding_text(1000 + 0x3, text, sizeof text);
    EXPECT_STREQ(text, "a + b");
    assist_pad_cell_text(m, 1, text, sizeof text);
    EXPECT_STREQ(text, "select + a");
    assist_pad_cell_text(m, 1000 + 0x3, text, sizeof text);  // chords need no Select
    EXPECT_STREQ(text, "a + b");
    // Player 1 on the keyboard: no controller column on the PlayStation.
    EXPECT_FALSE(assist_controller_column(m));
    m->settings.player_source[0] = 2;
    EXPECT_FALSE(assist_controller_column(m));  // no gamepad connected

    // One key and one pad entry are spoiled in different rows, so the reset has to restore both
    // tables. The pad entry returns to 0, the unbound code.
    m->settings.hotkey_keys[0] = 0;
    m->settings.hotkey_pads[1] = 7;
    reset_host_shortcuts(m);
    EXPECT_EQ(m->settings.hotkey_keys[0], 65);
    EXPECT_EQ(m->settings.hotkey_pads[1], 0);
}

TEST(LauncherModelHost, ScreensReadTheHostsOffersFromTheModel) {
    std::vector<LauncherModel> store(1);
    LauncherModel* m = store.data();
    // This is a copy, so the changes below do not reach the shared record.
    LauncherHostConfig host = *psx_host();
    host.fast_forward_gate = 1001;  // outside 1..1000: counts as 1
    host.hotkey_count = 40;         // at most 16 rows
    host.netplay_enabled = 1;       // without the operations: not offered
    host.credits_text = "Thanks";
    launcher_model_init(m, nullptr, &host, nullptr);
    EXPECT_STREQ(m->system_name, "PLAYSTATION");
    EXPECT_STREQ(m->content_noun, "Disc");
    EXPECT_STREQ(m->companion_name, "BIOS");
    EXPECT_STREQ(m->credits_text, "Thanks");
    EXPECT_EQ(m->fast_forward_gate, 1);
    EXPECT_EQ(m->hotkey_count, 16);
    EXPECT_FALSE(m->netplay_enabled);
    EXPECT_FALSE(m->has_mod_provider);
    EXPECT_EQ(m->default_hotkey_keys[1], 64);
    host.fast_forward_gate = 10;
    // Initialising the same model again must replace the gate of 1 from the first round.
    launcher_model_init(m, nullptr, &host, nullptr);
    EXPECT_EQ(m->fast_forward_gate, 10);  // the slider stays hidden
    // The profile names its panels by the same ids the panel registry uses, so an id changed in
    // one place must be changed in the other.
    EXPECT_STREQ(m->profile->panels_left[2], "save");
    EXPECT_STREQ(m->profile->panels_extra[0], "controller_config");
}

TEST(LauncherPlay, DisabledPlaySaysWhy) {
    std::vector<LauncherModel> store(1);
    LauncherModel* m = store.data();
    launcher_model_init(m, nullptr, psx_host(), nullptr);
    char why[256];
    // With an empty noun the message falls back to "ROM", so the sentence has no gap in it.
    m->content_noun[0] = 0;
    disabled_play_reason(m, why, sizeof why);
    EXPECT_STREQ(why, "Select a valid ROM first");
    EXPECT_FALSE(launcher_can_play(m));

    kxtest::TempDir dir;
    const std::string disc = (dir / "game.bin").string();
    // Zero bytes will do, because the stub host accepts any regular file.
    kxtest::write_text(disc, std::string(2352, '\0'));
    content_load_and_identify(m, disc.c_str());
    EXPECT_TRUE(m->content_loaded);
    EXPECT_TRUE(launcher_can_play(m));
    EXPECT_STREQ(launcher_play_path(m), disc.c_str());
    // A running job is reported even though a playable disc is loaded, so it has to be cleared
    // before the next reason can be checked.
    m->job_running = 1;
    disabled_play_reason(m, why, sizeof why);
    EXPECT_STREQ(why, "Wait for the current setup job to finish");
    m->job_running = 0;
    // This is the verdict the stub gives for an unusable path. Set by hand, it shows that loaded
    // content alone is not enough and that the message carries the model's noun.
    m->disc_verdict = 3;
    std::snprintf(m->content_noun, sizeof m->content_noun, "disc image");
    disabled_play_reason(m, why, sizeof why);
    EXPECT_STREQ(why, "Select a verified disc image first");
    // A missing image stays the choice, but the disc check refuses it.
    content_load_and_identify(m, (dir / "none.bin").string().c_str());
    EXPECT_STREQ(m->content_size_text, "--");
    EXPECT_FALSE(launcher_can_play(m));
}

TEST(LauncherBootTiming, LinesFollowTheSwitch) {
    // The switch is decided once per process; this only checks the line's
    // shape when it is on, or silence when off.
    testing::internal::CaptureStderr();
    launcher_boot_mark("test:mark");
    const std::string err = testing::internal::GetCapturedStderr();
    const char* a = std::getenv("PSX_LAUNCHER_BOOT_TIMING");
    const char* b = std::getenv("JQZ_BOOT_TIMING");
    // The first variable wins when it is set and not empty, otherwise the second counts. A value
    // beginning with 0 means off, so "0" in the first silences the output even if the second is
    // "1".
    const char* v = a != nullptr && *a != 0 ? a : b;
    if (v != nullptr && *v != 0 && *v != '0') EXPECT_NE(err.find("[boot-timing] +"), std::string::npos);
    else EXPECT_EQ(err, "");
}

}  // namespace
