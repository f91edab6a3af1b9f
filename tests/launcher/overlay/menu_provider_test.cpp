// The built-in in-game menu against a recording host table: start-up rules,
// the values it shows and applies, pause and quick restart, the menu keys,
// and the overlay drawn into a real GL context under Xvfb.
#include <gtest/gtest.h>
#include <SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/controls/menu_bridge.h"
#include "launcher/model/host_config.h"
#include "launcher/overlay/menu_provider.h"
#include "launcher/overlay/runtime_overlay.h"
#include "launcher/shell/settings_tree.h"
#include "modhost/catalog/catalog_api.h"

namespace {

// What the host saw and how it answers.
struct FakeHost {
    // The menu reads the count through disc_count. The Disc section appears from two discs up, and
    // a menu started as the host's default refuses to start with one.
    int discs = 0;
    int current = 1;
    bool netplay = false;
    int renderer_count = 2;
    // Read while make_api builds the table, not when the menu calls the host, so a test has to set
    // it before init().
    bool describe = true;
    // Returned by each set_present_settings call. The tests use 0x80000000 for a change put off
    // until after a match and 0x4 for one that needs a quick restart.
    uint32_t apply_result = 0;
    int insert_result = 0;
    // Both the source and the target of the settings calls: what the menu applies here is what it
    // reads back next.
    PresentSettings live{};
    std::vector<std::string> calls;
    const VesperLauncherCModProvider* mods = nullptr;
};
// Kept at namespace scope because the host table takes plain function pointers, and only lambdas
// without captures convert to those.
FakeHost fake;

HostMenuApi make_api(int fallback) {
    HostMenuApi api{};
    api.version = 2;
    // The call is recorded before it is answered, so a refused hold still shows up in calls. Only
    // taking a hold during netplay is refused; a release returns 1 even then.
    api.request_pause = [](int on) {
        fake.calls.push_back("pause " + std::to_string(on));
        return fake.netplay && on ? 0 : 1;
    };
    api.netplay_active = [] { return fake.netplay ? 1 : 0; };
    api.get_present_settings = [](PresentSettings* out) { *out = fake.live; };
    api.set_present_settings = [](const PresentSettings* s) {
        fake.live = *s;
        fake.calls.push_back("apply");
        return fake.apply_result;
    };
    api.request_system_action = [](unsigned mode) { fake.calls.push_back("leave " + std::to_string(mode)); };
    api.disc_count = [] { return fake.discs; };
    api.current_disc = [] { return fake.current; };
    api.request_disc = [](int n) {
        fake.calls.push_back("insert " + std::to_string(n));
        return fake.insert_result;
    };
    // Without a description the entry keeps its zero value from api{}, which is how the tests get
    // a host that cannot describe itself.
    if (fake.describe)
        api.fill_host_config = [](LauncherHostConfig* c) {
            // Static because the config keeps a pointer to the array after this function returns.
            // There are three names whatever renderer_count claims, so a count of 4 must be turned
            // down before a fourth name is read.
            static const char* const names[] = {"Soft", "GL", "VK"};
            c->renderer_names = names;
            c->renderer_count = fake.renderer_count;
            c->vrr_available = 1;
            c->mod_provider = fake.mods;
        };
    api.fallback = fallback;
    return api;
}

class MenuProvider : public ::testing::Test {
protected:
    // Tests share the one global host, so each starts from a fresh one; settings and recorded
    // calls would otherwise carry over.
    void SetUp() override { fake = FakeHost{}; }
    // Runs before the fixture's members are destroyed, so the api table is still alive while the
    // menu shuts down.
    void TearDown() override { ui_menu_shutdown(nullptr, 0); }

    // Rebuilds the table from the current state of fake, then starts the menu with it. Tests call
    // it again after changing fake to start over under new conditions.
    bool init(int fallback = 0) {
        api = make_api(fallback);
        return ui_menu_init(nullptr, nullptr, nullptr, &api) != 0;
    }
    // Needs a successful init(), since there is no tree without one. Gives null for an unknown id,
    // and the callers here use the result unchecked.
    const SettingsItem* item(const char* id) {
        SettingsTree* t = ui_menu_tree();
        for (size_t i = 0; i < t->config.item_count; i++)
            if (std::strcmp(t->config.items[i].id, id) == 0) return &t->config.items[i];
        return nullptr;
    }
    // Goes straight to the tree's callbacks, past the keyboard navigation. The current value is
    // fetched first because the set callback wants the old value beside the new one; the result is
    // 1 when accepted and 0 when refused.
    int set(const char* id, int value) {
        SettingsTree* t = ui_menu_tree();
        int old = 0;
        t->config.get(nullptr, item(id), &old);
        return t->config.set(nullptr, item(id), value, old);
    }
    int get(const char* id) {
        // A marker that stays if the callback writes nothing. It cannot be -1, which is a real
        // VSync value in these tests.
        int v = -99;
        ui_menu_tree()->config.get(nullptr, item(id), &v);
        return v;
    }
    bool enabled(const char* id) { return ui_menu_tree()->config.enabled(nullptr, item(id)) != 0; }
    std::vector<std::string> sections() {
        std::vector<std::string> out;
        SettingsTree* t = ui_menu_tree();
        for (size_t i = 0; i < t->section_count; i++) out.push_back(t->sections[i]);
        return out;
    }
    int key(SDL_Keycode sym, Uint16 mod = 0, int repeat = 0) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = sym;
        e.key.keysym.mod = mod;
        e.key.repeat = static_cast<Uint8>(repeat);
        return ui_menu_handle_event(nullptr, &e);
    }
    int pad(int button, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
        e.cbutton.button = static_cast<Uint8>(button);
        return ui_menu_handle_event(nullptr, &e);
    }
    HostMenuApi api{};
};

TEST_F(MenuProvider, TableAndStartRules) {
    const UiMenuProvider* p = get_ui_menu_provider();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->version, 2);
    EXPECT_STREQ(p->name, "vesper-ui");
    EXPECT_EQ(p->user, nullptr);
    EXPECT_EQ(ui_menu_init(nullptr, nullptr, nullptr, nullptr), 0);
    // Apart from its version this table is complete, so the refusal can only come from the version
    // check.
    HostMenuApi wrong = make_api(0);
    wrong.version = 1;
    EXPECT_EQ(ui_menu_init(nullptr, nullptr, nullptr, &wrong), 0);
    // As the host's default the menu serves multi-disc games only.
    fake.discs = 1;
    EXPECT_FALSE(init(1));
    EXPECT_EQ(ui_menu_tree(), nullptr);
    // The same single disc is enough once the menu is not the fallback; only the Disc section is
    // left out.
    EXPECT_TRUE(init(0));
    EXPECT_EQ(sections(), (std::vector<std::string>{"Display", "System", "Graphics"}));
    fake.discs = 2;
    EXPECT_TRUE(init(1));
    EXPECT_EQ(sections(), (std::vector<std::string>{"Display", "System", "Graphics", "Disc"}));
    EXPECT_EQ(item("media.disc")->max, 2);
}

TEST_F(MenuProvider, RendererAndVsyncChoices) {
    // Counts 0 and 4 lie outside what the menu accepts and give two choices, while 1 and 3 are
    // taken as they are. The first name tells whose list is shown: "Soft" comes from the host,
    // "Software" from the menu itself when nothing was described.
    struct {
        int count;
        bool describe;
        size_t choices;
        const char* first;
    } cases[] = {{0, true, 2, "Soft"}, {4, true, 2, "Soft"}, {3, true, 3, "Soft"}, {1, true, 1, "Soft"},
                 {3, false, 2, "Software"}};
    for (const auto& c : cases) {
        fake.renderer_count = c.count;
        fake.describe = c.describe;
        ASSERT_TRUE(init());
        const SettingsItem* r = item("graphics.renderer");
        EXPECT_EQ(r->choice_count, c.choices) << c.count;
        EXPECT_EQ(r->max, static_cast<int>(c.choices) - 1);
        EXPECT_STREQ(r->choices[0], c.first);
        // The fourth choice depends on vrr_available, which only a described host sets.
        EXPECT_EQ(item("graphics.vsync")->choice_count, c.describe ? 4u : 3u);
        // An index past the accepted count is refused and nothing is applied.
        fake.calls.clear();
        EXPECT_EQ(set("graphics.renderer", static_cast<int>(c.choices)), 0);
        EXPECT_TRUE(fake.calls.empty());
    }
}

TEST_F(MenuProvider, ValuesReachTheHostAndEnableEachOther) {
    fake.live.renderer = 0;
    ASSERT_TRUE(init());
    ui_menu_set_open(nullptr, 1);
    // The rows form a chain: render_thread needs a renderer other than 0, and present_thread needs
    // render_thread on as well. Each set below unlocks one more link.
    EXPECT_FALSE(enabled("graphics.render_thread"));
    EXPECT_FALSE(enabled("graphics.present_thread"));
    EXPECT_EQ(set("graphics.renderer", 1), 1);
    EXPECT_EQ(fake.live.renderer, 1);
    EXPECT_TRUE(enabled("graphics.render_thread"));
    EXPECT_FALSE(enabled("graphics.present_thread"));
    // An on/off row stores any nonzero value as 1, so 5 arrives at the host as 1. Fullscreen and
    // VSync below keep their exact numbers, 2 and -1.
    EXPECT_EQ(set("graphics.render_thread", 5), 1);
    EXPECT_EQ(fake.live.render_thread, 1);
    EXPECT_TRUE(enabled("graphics.present_thread"));
    EXPECT_EQ(set("display.fullscreen", 2), 1);
    EXPECT_EQ(set("graphics.vsync", -1), 1);
    EXPECT_EQ(fake.live.fullscreen, 2);
    EXPECT_EQ(fake.live.vsync, -1);
    EXPECT_EQ(get("graphics.vsync"), -1);
    EXPECT_TRUE(enabled("graphics.vsync"));
}

// A mod feature that is on and forces VSync off locks the VSync row; one
// that is off, or a catalog that cannot describe its features, does not.
TEST_F(MenuProvider, AModForcingVsyncOffLocksTheVsyncRow) {
    struct Feature {
        int enabled, vsync_off;
    };
    // Static so that the captureless callbacks below can reach it; each case replaces its contents
    // before the menu starts.
    static std::vector<Feature> features;
    VesperLauncherCModProvider catalog{};
    catalog.feature_count = [](void*) { return static_cast<int>(features.size()); };
    catalog.feature_detail = [](void*, int i, VesperLauncherCModFeature* out) {
        if (i < 0 || static_cast<size_t>(i) >= features.size()) return 0;
        out->enabled = features[static_cast<size_t>(i)].enabled;
        out->vsync_off = features[static_cast<size_t>(i)].vsync_off;
        return 1;
    };
    // Still reports a feature count but has no detail callback, so the menu must check for the
    // callback before asking about a feature.
    VesperLauncherCModProvider no_details = catalog;
    no_details.feature_detail = nullptr;
    const struct {
        const char* what;
        const VesperLauncherCModProvider* mods;
        std::vector<Feature> features;
        bool vsync_enabled;
    } cases[] = {
        {"no catalog", nullptr, {}, true},
        {"a plain feature, then one forcing VSync off", &catalog, {{1, 0}, {1, 1}}, false},
        {"the feature forcing VSync off is off", &catalog, {{0, 1}, {1, 0}}, true},
        {"no feature details", &no_details, {{1, 1}}, true},
    };
    for (const auto& c : cases) {
        fake.mods = c.mods;
        features = c.features;
        ASSERT_TRUE(init()) << c.what;
        EXPECT_EQ(enabled("graphics.vsync"), c.vsync_enabled) << c.what;
        // The catalogs are locals of this test and TearDown runs after they are gone, so the menu
        // is shut down while they still exist.
        ui_menu_shutdown(nullptr, 0);
    }
}

TEST_F(MenuProvider, QuickRestartOnlyWhenTheMenuCloses) {
    ASSERT_TRUE(init());
    ui_menu_set_open(nullptr, 1);
    fake.apply_result = 0x80000000u;  // a netplay match forbids it
    set("display.fullscreen", 1);
    EXPECT_STREQ(ui_menu_message(), "Applies after the match");
    // The postponed change leaves nothing pending, so closing the menu now would not restart a
    // running match.
    EXPECT_EQ(ui_menu_pending_restart(), 0);
    fake.apply_result = 0x4;
    set("graphics.renderer", 1);
    EXPECT_EQ(ui_menu_pending_restart(), 4);
    EXPECT_STREQ(ui_menu_message(), "Applies with a quick restart when you close the menu");
    // The tree's "Saved" took the toast line; the note stays in the notice.
    EXPECT_STREQ(ui_menu_tree()->notice_body, "Applies with a quick restart when you close the menu");
    fake.calls.clear();
    ui_menu_set_open(nullptr, 0);
    // The hold on the game is released first and the restart, action 2, is requested after it.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"pause 0", "leave 2"}));
    EXPECT_FALSE(settings_tree_has_notice(ui_menu_tree()));
    fake.calls.clear();
    // A second open and close shows that the pending restart was used up: only the pause calls
    // remain.
    ui_menu_set_open(nullptr, 1);
    ui_menu_set_open(nullptr, 0);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"pause 1", "pause 0"}));
}

TEST_F(MenuProvider, PauseInMenu) {
    ASSERT_TRUE(init());
    fake.calls.clear();
    ui_menu_set_open(nullptr, 1);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"pause 1"}));
    EXPECT_EQ(set("system.pause_in_menu", 0), 1);
    // Changing the row while the menu is open acts at once, releasing the hold here and taking it
    // again below.
    EXPECT_EQ(fake.calls.back(), "pause 0");
    EXPECT_EQ(set("system.pause_in_menu", 1), 1);
    EXPECT_EQ(fake.calls.back(), "pause 1");
    ui_menu_set_open(nullptr, 0);
    fake.netplay = true;
    ui_menu_set_open(nullptr, 1);
    EXPECT_STREQ(ui_menu_message(), "Online: the game keeps running");
    // Drops the refused "pause 1" from the list. Closing must then send no "pause 0", because a
    // release is owed only for a hold the host granted.
    fake.calls.clear();
    ui_menu_set_open(nullptr, 0);
    EXPECT_TRUE(fake.calls.empty()) << "the host never held the game";
}

TEST_F(MenuProvider, MenuKeys) {
    ASSERT_TRUE(init());
    // An auto-repeated F10 is ignored; otherwise holding the key down would flicker the menu open
    // and shut.
    EXPECT_EQ(key(SDLK_F10, 0, 1), 0);
    EXPECT_EQ(ui_menu_is_open(nullptr), 0);
    EXPECT_EQ(key(SDLK_a), 0);  // closed: the game keeps its keys
    EXPECT_EQ(key(SDLK_F10), 1);
    EXPECT_EQ(ui_menu_is_open(nullptr), 1);
    EXPECT_EQ(key(SDLK_a), 1);  // open: every key is the menu's
    EXPECT_EQ(key(SDLK_l, KMOD_RCTRL), 1);
    EXPECT_EQ(ui_menu_is_open(nullptr), 0);
    EXPECT_EQ(key(SDLK_l), 0);

    // Back + left stick toggles once; a third button held with them does not.
    EXPECT_EQ(pad(SDL_CONTROLLER_BUTTON_BACK, true), 0);
    // Back alone was left to the game; the press that completes the pair is the one taken.
    EXPECT_EQ(pad(SDL_CONTROLLER_BUTTON_LEFTSTICK, true), 1);
    EXPECT_EQ(ui_menu_is_open(nullptr), 1);
    EXPECT_EQ(pad(SDL_CONTROLLER_BUTTON_X, true), 1);
    EXPECT_EQ(ui_menu_is_open(nullptr), 1);
    // Letting go of one button arms the pair again, so pressing it once more with Back still held
    // closes the menu.
    pad(SDL_CONTROLLER_BUTTON_LEFTSTICK, false);
    pad(SDL_CONTROLLER_BUTTON_LEFTSTICK, true);
    EXPECT_EQ(ui_menu_is_open(nullptr), 0);

    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    EXPECT_EQ(ui_menu_handle_event(nullptr, &motion), 0);
}

TEST_F(MenuProvider, NavigationChangesTheRunningGame) {
    ASSERT_TRUE(init());
    key(SDLK_F10);
    // Section list: Display; enter it and flip Fullscreen with Right.
    key(SDLK_RETURN);
    // Forgets the pause call from opening, so that the list holds only what Right causes.
    fake.calls.clear();
    key(SDLK_RIGHT);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"apply"}));
    EXPECT_EQ(fake.live.fullscreen, 1);
    EXPECT_STREQ(ui_menu_tree()->toast, "Saved");
    key(SDLK_ESCAPE);  // back to the sections
    key(SDLK_DOWN);    // System
    key(SDLK_RETURN);
    key(SDLK_RETURN);  // Resume game
    EXPECT_EQ(ui_menu_is_open(nullptr), 0);
}

TEST_F(MenuProvider, DiscItems) {
    fake.discs = 3;
    fake.current = 2;
    ASSERT_TRUE(init());
    ui_menu_set_open(nullptr, 1);
    EXPECT_STREQ(ui_menu_tree()->config.subtitle, "Mounted: Disc 2");
    // The row starts on the mounted disc, and valid numbers run from 1 to the disc count, so with
    // three discs 0 and 4 are refused.
    EXPECT_EQ(get("media.disc"), 2);
    EXPECT_EQ(set("media.disc", 4), 0);
    EXPECT_EQ(set("media.disc", 0), 0);
    // Only picks the disc; the host is asked to insert it when the media.insert action runs.
    EXPECT_EQ(set("media.disc", 3), 1);
    fake.insert_result = 3;
    ui_menu_tree()->config.action(nullptr, item("media.insert"));
    EXPECT_STREQ(ui_menu_message(), "Disc changes are unavailable in this game mode.");
    fake.insert_result = -1;
    ui_menu_tree()->config.action(nullptr, item("media.insert"));
    EXPECT_STREQ(ui_menu_message(), "That disc could not be inserted.");
    // Both failures leave the menu open with a message, so the player can choose again. Only a
    // result of 0 closes it and lets the game go on.
    EXPECT_EQ(ui_menu_is_open(nullptr), 1);
    fake.insert_result = 0;
    fake.calls.clear();
    ui_menu_tree()->config.action(nullptr, item("media.insert"));
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"insert 3", "pause 0"}));
    EXPECT_EQ(ui_menu_is_open(nullptr), 0);
    // The menu is not started again here, so the rows must ask the host about netplay each time
    // rather than remember the answer from init.
    fake.netplay = true;
    EXPECT_FALSE(enabled("media.insert"));
    EXPECT_FALSE(enabled("media.disc"));
}

TEST_F(MenuProvider, LeaveActions) {
    ASSERT_TRUE(init());
    ui_menu_set_open(nullptr, 1);
    ui_menu_tree()->config.action(nullptr, item("system.return_to_launcher"));
    EXPECT_EQ(fake.calls.back(), "leave 1");
    EXPECT_EQ(ui_menu_is_open(nullptr), 0);
    // The action before closed the menu, so it is opened again for the next one.
    ui_menu_set_open(nullptr, 1);
    ui_menu_tree()->config.action(nullptr, item("system.quit"));
    EXPECT_EQ(fake.calls.back(), "leave 0");
}

TEST(RuntimeOverlay, LayoutAndToastClock) {
    // Without touch the margin is 48 in total: 600 by 480 gives 552 by 432, and a height of 720
    // gives 672. The width stops at 780 on the 1280 screen instead of growing to 1232. With touch
    // the window fills the screen less 54 each way.
    const struct {
        float w, h;
        bool touch;
        float ww, wh;
        bool two;
    } cases[] = {{1280, 720, false, 780, 672, true}, {600, 480, false, 552, 432, false},
                 {1920, 1080, true, 1920 - 54, 1080 - 54, true}};
    for (const auto& c : cases) {
        const RuntimeOverlayLayout l = runtime_overlay_layout(c.w, c.h, c.touch);
        EXPECT_FLOAT_EQ(l.width, c.ww);
        EXPECT_FLOAT_EQ(l.height, c.wh);
        EXPECT_EQ(l.two_panes, c.two);
    }
    SettingsTree tree{};
    tree.toast_frames = 180;
    int presented = 0;
    // The toast is counted in sixtieths of a second, so a tick of 1/30 s uses up two frames and
    // 180 frames last 90 ticks, or three seconds. The limit of 1000 ends the loop if the count
    // never falls.
    while (tree.toast_frames > 0 && presented < 1000) {
        runtime_toast_tick(&tree, 1.0f / 30.0f);
        presented++;
    }
    EXPECT_EQ(presented, 90);
}

}  // namespace
