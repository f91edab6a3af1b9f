// Launcher panels drawn into a Dear ImGui context without a window: the
// identity panel of hosts that offer an online name, the controller
// configuration of the other consoles' profiles, and the main screen's
// header, settings layout and dialogs.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "launcher/model/binding_model.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/players.h"
#include "launcher/panels/controller_config.h"
#include "launcher/panels/controller_panel.h"
#include "launcher/model/setup_host.h"
#include "launcher/panels/panel_draw.h"
#include "launcher/panels/panels.h"
#include "launcher/panels/mods/mod_access.h"
#include "launcher/pickers/builtin_browser.h"
#include "launcher/shell/frame_loop.h"
#include "launcher/shell/input_routing.h"
#include "launcher/shell/main_screen.h"
#include "launcher/shell/theme.h"
#include "launcher/shell/panel_registry.h"
#include "common/test_util.h"
#include "imgui_headless.h"
#include "modhost/catalog/catalog_api.h"
#include "netplay/fake_lobby.h"

namespace {

class HeadlessPanel : public testing::Test {
protected:
    void SetUp() override {
        store_.resize(1);
        m = store_.data();
        launcher_host_defaults(&host, "Game", "", 2, false, 0, 0, nullptr, 0);
        launcher_model_init(m, nullptr, &host, nullptr);
        launcher_theme_for_system(&theme, "psx");
    }
    // One frame with the body drawn in a 600 x 400 window at the origin;
    // gives the cursor height after the body.
    float frame(const std::function<void()>& body, float width = 600) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(width, 700));
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        body();
        const float y = ImGui::GetCursorPosY();
        ImGui::End();
        ImGui::Render();
        return y;
    }

    // The heights (x = 100) at which each hoverable item of the body starts,
    // top to bottom.
    std::vector<float> item_rows(const std::function<void()>& body) {
        ImGuiIO& io = ImGui::GetIO();
        ImGuiID last = 0;
        std::vector<float> rows;
        for (float y = 0; y < 120; y += 1) {
            io.MousePos = ImVec2(100, y);
            frame(body);
            const ImGuiID id = ImGui::GetCurrentContext()->HoveredIdPreviousFrame;
            if (id != 0 && id != last) rows.push_back(y);
            if (id != 0) last = id;
        }
        return rows;
    }
    void click(float y, const std::function<void()>& body) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(100, y + 2);
        frame(body);
        io.MouseDown[0] = true;
        frame(body);
        io.MouseDown[0] = false;
        frame(body);
    }

    kxtest::HeadlessImGui imgui{1600, 900};
    LauncherHostConfig host{};
    LauncherTheme theme{};
    std::vector<LauncherModel> store_;
    LauncherModel* m = nullptr;
};

TEST_F(HeadlessPanel, IdentityPanelEditsTheOnlineName) {
    const LauncherPanel* row = find_launcher_panel("identity");
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(launcher_panel_visible(row, m));  // the host's default: no identity panel
    host.identity_available = 1;
    EXPECT_TRUE(launcher_panel_visible(row, m));
    ASSERT_NE(row->draw, nullptr);
    const float plain = frame([&] { row->draw(m, &theme); });
    host.identity_note = "Shown to the other players in the lobby.";
    const float noted = frame([&] { row->draw(m, &theme); });
    EXPECT_GT(noted, plain + 4);  // the note under the field
    // The name field is the panel's one hoverable item: find it, click it
    // and type.
    ImGuiIO& io = ImGui::GetIO();
    bool found = false;
    for (float y = 0; y < 200 && !found; y += 3) {
        io.MousePos = ImVec2(200, y);
        frame([&] { row->draw(m, &theme); });
        found = ImGui::GetCurrentContext()->HoveredIdPreviousFrame != 0;
    }
    ASSERT_TRUE(found);
    io.MouseDown[0] = true;
    frame([&] { row->draw(m, &theme); });
    io.MouseDown[0] = false;
    frame([&] { row->draw(m, &theme); });
    io.AddInputCharactersUTF8("Zed");
    frame([&] { row->draw(m, &theme); });
    EXPECT_STREQ(m->settings.online_name, "Zed");
}

// The dashboard's player 1 card asks the netplay library for this
// machine's seat while netplay is offered, and only then.
TEST_F(HeadlessPanel, PlayerOneCardAsksTheLobbyForItsSeat) {
    fake_lobby::Lobby lobby;
    lobby.settle_result = 1;
    lobby.settle(1, 2);
    launcher_model_init(m, nullptr, &host, nullptr);
    frame([&] { draw_controller_panel(m, &theme); });
    EXPECT_EQ(lobby.settle_calls, 0);  // no library: no question
    host.netplay_enabled = 1;
    host.netplay_ops = &lobby.ops;
    launcher_model_init(m, nullptr, &host, nullptr);
    m->player_count = 1;  // one player: the card shown is player 1's
    const int before = lobby.settle_calls;  // the model's start may ask too
    frame([&] { draw_controller_panel(m, &theme); });
    EXPECT_GT(lobby.settle_calls, before);
    char heading[48];
    controller_card_heading(m, 0, heading, sizeof heading);
    EXPECT_STREQ(heading, "PLAYER 3 / NETPLAY");
}

TEST_F(HeadlessPanel, ControllerPageOfEveryConsolesTable) {
    static const ProfileButton kButtons[12] = {{"Up", 0}, {"Down", 1}, {"Left", 2},   {"Right", 3},
                                               {"A", 4},  {"B", 5},    {"X", 6},      {"Y", 7},
                                               {"L", 8},  {"R", 9},    {"Start", 10}, {"Select", 11}};
    kxtest::TempDir dir;
    kxtest::ScopedCwd cwd(dir.path());
    host.mouse_available = 1;
    host.gyro_available = 1;
    host.light_gun_available = 1;
    host.accessory_slots = 2;
    host.hotkeys_editable = 0;
    launcher_model_init(m, nullptr, &host, nullptr);
    for (const char* id : {"snes", "n64", "nes", "gb", "gba", "genesis", "pce"}) {
        SCOPED_TRACE(id);
        ConsoleProfile profile;
        profile.id = id;
        profile.buttons = kButtons;
        profile.button_count = 12;
        profile.max_players = 2;
        m->profile = &profile;
        load_bindings_for_system(m, "config.ini", nullptr);
        for (int source : {1, 2}) {
            model_set_player_source(m, 0, source, 1, "Pad", source == 2 ? "03000000aaaa" : nullptr);
            EXPECT_GT(frame([&] {
                          draw_controller_panel(m, &theme);
                          draw_pad_source_items(m, 0);
                      }),
                      100);
            const float plain = frame([&] { draw_controller_config(m, &theme); });
            host.bindings_hidden = 1;
            const float hidden = frame([&] { draw_controller_config(m, &theme); });
            host.bindings_hidden = 0;
            EXPECT_GT(plain, hidden);  // the binding table is the page's tallest part
        }
        binding_capture_cancel(m);
    }
}

TEST_F(HeadlessPanel, KeyBoundTwiceIsFlaggedUnlessDpadAndLeftStickShareIt) {
    auto label = [&](int control, int slot, const char* text) {
        std::snprintf(m->player_binding_labels[0][slot][control], 32, "%s", text);
    };
    for (int k = 0; k < 24; ++k)
        for (int s = 0; s < 2; ++s) label(k, s, "");
    // The defaults' sharing: arrows on the D-pad and on the left stick.
    const char* arrows[4] = {"Up", "Down", "Left", "Right"};
    for (int d = 0; d < 4; ++d) {
        label(d, 0, arrows[d]);
        label(16 + d, 0, arrows[d]);
    }
    label(6, 0, "X");   // Cross
    label(7, 1, "X");   // Square's alternate
    label(20, 1, "Up");  // R-Stick Up's alternate: a real second use of Up
    const struct {
        int control, slot;
        const char* text;
        const char* others;
    } cases[] = {{0, 0, "Up", "R-Stick Up"},   {16, 0, "Up", "R-Stick Up"}, {1, 0, "Down", ""},
                 {18, 0, "Left", ""},          {6, 0, "X", "Square"},      {7, 1, "X", "Cross"},
                 {20, 1, "Up", "Up, L-Stick Up"}};
    for (const auto& c : cases)
        EXPECT_EQ(controls_also_bound(m, 0, c.control, c.slot, c.text), c.others) << c.control << " " << c.text;
    // A D-pad direction on the stick's other direction is a conflict.
    label(17, 0, "Up");
    EXPECT_EQ(controls_also_bound(m, 0, 0, 0, "Up"), "L-Stick Down, R-Stick Up");
}

TEST_F(HeadlessPanel, PlayerOneChoosesKeyboardWithOrWithoutTheMouse) {
    host.mouse_available = 1;
    m->settings.player_source[0] = 0;
    // The items top to bottom: None, Keyboard + Mouse, Keyboard.
    const auto player1 = [&] { draw_pad_source_items(m, 0); };
    const std::vector<float> rows = item_rows(player1);
    ASSERT_GE(rows.size(), 3u);
    click(rows[1], player1);
    EXPECT_EQ(m->settings.player_source[0], 1);
    EXPECT_EQ(m->settings.keyboard_mouse, 1);
    click(rows[2], player1);
    EXPECT_EQ(m->settings.keyboard_mouse, 0);
    // Player 2 has the keyboard alone.
    m->settings.player_source[1] = 0;
    click(rows[1], [&] { draw_pad_source_items(m, 1); });
    EXPECT_EQ(m->settings.player_source[1], 1);
    EXPECT_EQ(m->settings.keyboard_mouse, 0);
}

// Each offer of the host adds its row (or, for the hiding flags, takes one
// away), in the display and audio sections.
TEST_F(HeadlessPanel, HostOffersDecideTheSettingsRows) {
    static const char* const kDevices[] = {"Speakers", "", "Headphones"};
    struct Offer {
        const char* name;
        std::function<void(LauncherHostConfig&)> set;
        bool audio;
        int rows;  // +1 one more row, -1 one fewer
    };
    const std::vector<Offer> offers = {
        {"antialiasing", [](LauncherHostConfig& h) { h.antialiasing_available = 1; }, false, 1},
        {"frame interpolation", [](LauncherHostConfig& h) { h.frame_interpolation_available = 1; }, false, 1},
        {"skip FMVs", [](LauncherHostConfig& h) { h.skip_fmvs_available = 1; }, false, 1},
        {"HD textures", [](LauncherHostConfig& h) { h.hd_textures_available = 1; }, false, 1},
        {"linear filter shown", [](LauncherHostConfig& h) { h.linear_filter_hidden = 0; }, false, 1},
        {"smooth motion shown", [](LauncherHostConfig& h) { h.smooth_motion_hidden = 0; }, false, 1},
        {"output device",
         [](LauncherHostConfig& h) {
             h.audio_devices = kDevices;
             h.audio_device_count = 3;
         },
         true, 1},
        {"high-quality SPU", [](LauncherHostConfig& h) { h.hq_spu_available = 1; }, true, 1},
    };
    host.render_thread_available = 1;
    launcher_model_init(m, nullptr, &host, nullptr);
    m->settings.renderer = 1;  // OpenGL: the render-thread rows and frame interpolation
    m->settings.render_thread = 1;
    const LauncherHostConfig base = host;
    for (const Offer& o : offers) {
        SCOPED_TRACE(o.name);
        host = base;
        auto draw = [&] { o.audio ? draw_audio_controls(m, &theme) : draw_display_controls(m, &theme); };
        const float before = frame(draw);
        o.set(host);
        const float after = frame(draw);
        if (o.rows > 0)
            EXPECT_GT(after, before + 10);
        else
            EXPECT_LT(after, before - 10);
    }
    // The aspect row's own label and its EXPERIMENTAL tag.
    host = base;
    host.aspect_flags = 2;
    host.aspect_row_label = "Picture shape";
    host.aspect_experimental = 1;
    EXPECT_GT(frame([&] { draw_display_controls(m, &theme); }), 0);
    // The host's extra shortcuts show as bits 16 and up: Open launcher (16)
    // joins the table (one column, so each shortcut takes a row).
    host.extra_hotkey_bits = 0x1;
    const float extra = frame([&] { draw_hotkeys_panel(m, &theme); }, 300);
    host.extra_hotkey_bits = 0;
    EXPECT_GT(extra, frame([&] { draw_hotkeys_panel(m, &theme); }, 300));
}

TEST_F(HeadlessPanel, ControllerPageEndsWithTheHostShortcuts) {
    ASSERT_GT(m->hotkey_count, 0);
    const float with = frame([&] { draw_controller_config(m, &theme); });
    const int count = m->hotkey_count;
    m->hotkey_count = 0;
    const float without = frame([&] { draw_controller_config(m, &theme); });
    m->hotkey_count = count;
    EXPECT_GT(with, without + 4 * ImGui::GetFrameHeight());  // a row per shortcut and the speed controls
}

TEST_F(HeadlessPanel, NesPlayersPickAmongTheConnectedPads) {
    ConsoleProfile nes;
    nes.id = "nes";
    nes.max_players = 4;
    m->profile = &nes;
    const int saved_count = launcher_gamepad_count;
    launcher_gamepad_count = 2;
    for (int i = 0; i < 2; ++i) {
        launcher_gamepads[i] = LauncherGamepadInfo{};
        launcher_gamepads[i].id = 7 + static_cast<uint32_t>(i);
        std::snprintf(launcher_gamepads[i].name, sizeof launcher_gamepads[i].name, "Pad %d", i + 1);
        std::snprintf(launcher_gamepads[i].guid, sizeof launcher_gamepads[i].guid, "0300aaaa");  // one model twice
    }
    const auto items = [&] { draw_pad_source_items(m, 0); };
    const std::vector<float> rows = item_rows(items);  // None, Keyboard, Pad 1, Pad 2
    ASSERT_EQ(rows.size(), 4u);
    click(rows[3], items);
    EXPECT_EQ(m->settings.player_source[0], 2);
    EXPECT_EQ(m->gamepad_instance_id[0], 8);
    EXPECT_STREQ(m->gamepad_names[0], "Pad 2");
    launcher_gamepad_count = saved_count;
}

TEST_F(HeadlessPanel, ContentPickerTakesTheHostsPatternsOverTheProfiles) {
    std::string label;
    const std::vector<std::string> own = content_picker_patterns(m, &label);
    ASSERT_FALSE(own.empty());  // the PlayStation profile's disc patterns
    EXPECT_FALSE(label.empty());
    static const char* const kPatterns[] = {"*.xyz", nullptr, "*.abc"};
    host.content_patterns = kPatterns;
    host.content_pattern_count = 3;
    host.content_filter_label = "Test images";
    EXPECT_EQ(content_picker_patterns(m, &label), (std::vector<std::string>{"*.xyz", "*.abc"}));
    EXPECT_EQ(label, "Test images");
}

// A host's cartridge record: a title that fills its whole field (no NUL),
// a second line, an id and a picture state.
int fill_record(const char* cart, const char*, uint8_t* record) {
    AccessoryInfo info{};
    std::memset(info.title, 'T', sizeof info.title);
    std::snprintf(info.detail, sizeof info.detail, "%s", std::strstr(cart, "blue") ? "Saved 3 hours" : "");
    std::snprintf(info.id, sizeof info.id, "%s", "AB12");
    info.state = std::strstr(cart, "blue") ? 2 : 9;
    std::memcpy(record, &info, sizeof info);
    return 1;
}

TEST_F(HeadlessPanel, TransferPaksOfTheLocalPlayers) {
    host.player_count = 4;
    host.accessory_slots = 4;
    host.query_accessory = fill_record;
    launcher_model_init(m, nullptr, &host, nullptr);
    ConsoleProfile n64;  // four players, each with a pak slot
    n64.id = "n64";
    n64.max_players = 4;
    n64.player_accessories = 1;
    m->profile = &n64;
    const LauncherPanel* row = find_launcher_panel("tpak");
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->draw, nullptr);
    EXPECT_FALSE(launcher_panel_visible(row, m));  // no pak anywhere
    host.player_tab_flag = 1;
    EXPECT_FALSE(launcher_panel_visible(row, m));
    const float base = frame([] {});
    EXPECT_FLOAT_EQ(frame([&] { draw_controller_panel(m, &theme); }), base);  // gives way to the pak panel
    accessory_set_cart(m, 1, "/roms/blue.gbc");
    EXPECT_TRUE(launcher_panel_visible(row, m));
    host.player_tab_flag = 0;  // a host without the player tab shows no pak panel, pak or not
    EXPECT_FALSE(launcher_panel_visible(row, m));
    host.player_tab_flag = 1;
    const AccessoryTexts rec = accessory_texts(m, 1);
    EXPECT_EQ(rec.title, std::string(64, 'T'));  // cut at its field
    EXPECT_EQ(rec.detail, "Saved 3 hours");
    EXPECT_EQ(rec.id, "AB12");
    EXPECT_EQ(rec.state, 2);
    // Removing the cartridge leaves the pak in, empty.
    tpak_remove_cartridge(m, 1);
    EXPECT_TRUE(accessory_inserted(m, 1));
    EXPECT_STREQ(m->settings.accessory_cart_path[1], "");
    EXPECT_FALSE(m->accessory_valid[1]);
    // Four paks: two columns at 700 pixels, four in one row when there is room.
    for (int p = 0; p < 4; ++p) accessory_set_cart(m, p, "/roms/red.gb");
    const float narrow = frame([&] { row->draw(m, &theme); }, 700);
    const float wide = frame([&] { row->draw(m, &theme); }, 1400);
    EXPECT_GT(narrow, wide + 100);
    // The pak-kind combo's choice flips between in and out.
    player_accessory_set(m, 3);
    EXPECT_FALSE(accessory_inserted(m, 3));
    player_accessory_set(m, 3);
    EXPECT_TRUE(accessory_inserted(m, 3));
}

// The main screen's windows drawn this frame: whether one whose name
// contains `part` was begun.
bool window_drawn(const char* part) {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && std::strstr(w->Name, part) != nullptr) return true;
    return false;
}

float launcher_frame(LauncherModel* m, const LauncherTheme* theme) {
    current_launcher_theme = theme;
    ImGui::NewFrame();
    draw_launcher(m, theme, ImGui::GetIO().DisplaySize.x);
    ImGui::Render();
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::strstr(w->Name, "##launcher/body_") != nullptr) return w->Pos.y;
    return -1;
}

// While the mods are prepared for play no dialog is drawn, not even an open
// one: the setup wizard and the built-in browser included.
TEST_F(HeadlessPanel, NoDialogWhileTheModsArePrepared) {
    const struct {
        const char* window;
        std::function<void(bool)> open;
    } dialogs[] = {
        {"Skip the launcher on boot?", [&](bool on) { m->skip_launcher_confirm = on; }},
        {"First-run setup",
         [&](bool on) {
             m->setup_host = on;
             m->setup_wizard_open = on;
         }},
        {"##builtin_picker_modal", [&](bool on) { builtin_browser.open = on; }},
        {"Restore default settings?", [&](bool on) { m->settings_reset_pending = on; }},
    };
    ModOperationWorker preparation;
    mod_operation_worker = &preparation;
    for (const auto& d : dialogs) {
        SCOPED_TRACE(d.window);
        d.open(true);
        preparation.running = true;
        launcher_frame(m, &theme);
        EXPECT_FALSE(window_drawn(d.window));
        preparation.running = false;
        launcher_frame(m, &theme);
        EXPECT_TRUE(window_drawn(d.window));
        d.open(false);
        ImGui::GetCurrentContext()->OpenPopupStack.resize(0);
    }
    mod_operation_worker = nullptr;
}

// The header: the wordmark (in place of the system line) and the version
// line each take their room above the body; in the lobby a line names the
// match's mods.
TEST_F(HeadlessPanel, HeaderWordmarkVersionAndLobbyMods) {
    set_launcher_version(nullptr);
    const float plain = launcher_frame(m, &theme);
    set_launcher_version("1.4.2");
    const float versioned = launcher_frame(m, &theme);
    EXPECT_GT(versioned, plain + ImGui::GetFontSize() - 1) << "the Version line";
    set_launcher_version(nullptr);
    launcher_textures.wordmark = LauncherTexture{7, 480, 40};
    const float wordmark = launcher_frame(m, &theme);
    launcher_textures.wordmark = LauncherTexture{};
    EXPECT_FLOAT_EQ(wordmark - plain, 2 + ImGui::GetStyle().ItemSpacing.y + 20 - ImGui::GetTextLineHeight())
        << "a 2-pixel spacer and the 240 x 20 wordmark in place of the system line";
    float w = 0, h = 0;
    wordmark_box(480, 40, &w, &h);
    EXPECT_FLOAT_EQ(w, 240);
    EXPECT_FLOAT_EQ(h, 20);
    wordmark_box(100, 50, &w, &h);
    EXPECT_FLOAT_EQ(w, 40);
    EXPECT_FLOAT_EQ(h, 20);

    struct Feature {
        const char* name;
        int enabled, hidden;
    };
    static std::vector<Feature> features;
    VesperLauncherCModProvider catalog{};
    catalog.hide_hidden_features = 1;
    catalog.feature_count = [](void*) { return static_cast<int>(features.size()); };
    catalog.feature_detail = [](void*, int i, VesperLauncherCModFeature* out) {
        const Feature& f = features.at(static_cast<size_t>(i));
        std::snprintf(out->name, sizeof out->name, "%s", f.name);
        out->enabled = f.enabled;
        out->hidden = f.hidden;
        return 1;
    };
    const struct {
        const VesperLauncherCModProvider* catalog;
        std::vector<Feature> features;
        const char* line;
    } cases[] = {
        {nullptr, {}, "LOBBY"},
        {&catalog, {{"Widescreen", 0, 0}}, "Mods: vanilla match"},
        {&catalog, {{"Widescreen", 1, 0}, {"Locked", 1, 1}}, "Mods: Widescreen"},
        {&catalog, {{"Off", 0, 0}, {"Widescreen", 1, 0}, {"HUD", 1, 0}, {"Music", 1, 0}}, "Mods: Widescreen +2 more"},
    };
    for (const auto& c : cases) {
        features = c.features;
        m->mod_provider = c.catalog;
        char line[192];
        lobby_mods_summary(m, line, sizeof line);
        EXPECT_STREQ(line, c.line);
    }
    m->mod_provider = nullptr;
}

// Side by side, the audio panel keeps a fixed 240-pixel box unless the host
// offers a row that makes it grow: MSU-1 music, languages, output devices.
TEST_F(HeadlessPanel, AudioBoxGrowsWithTheHostsAudioRows) {
    static const char* const kLanguages[] = {"English", "French"};
    static const char* const kDevices[] = {"Speakers"};
    const struct {
        const char* what;
        std::function<void(LauncherHostConfig&)> offer;
        bool fixed;
    } cases[] = {
        {"nothing more", [](LauncherHostConfig&) {}, true},
        {"MSU-1 music", [](LauncherHostConfig& h) { h.msu1_available = 1; }, false},
        {"languages",
         [](LauncherHostConfig& h) {
             h.languages = kLanguages;
             h.language_count = 2;
         },
         false},
        {"an output device",
         [](LauncherHostConfig& h) {
             h.audio_devices = kDevices;
             h.audio_device_count = 1;
         },
         false},
    };
    const LauncherHostConfig base = host;
    launcher_set_view(m, kViewSettings);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host = base;
        c.offer(host);
        launcher_frame(m, &theme);
        ASSERT_TRUE(settings_two_columns);
        EXPECT_EQ(window_drawn("/set_r_"), c.fixed);
    }
    host = base;
}

}  // namespace
