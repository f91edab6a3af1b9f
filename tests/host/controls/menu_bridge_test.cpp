// The in-game menu provider bridge with a provider of the test's own, under
// SDL's dummy video driver: registration and attachment, the services table's
// answers, the relaunch mask, the status line, and the host frame acting on
// the recorded requests (disc change, pause, exit), with events reaching the
// provider through the pause loop.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cdrom/drive/drive.h"
#include "config/settings/settings.h"
#include "core/run/run_loop.h"
#include "host/session/disc_switch.h"
#include "host/controls/game_menu.h"
#include "host/glue/host_hooks.h"
#include "host/session/host_state.h"
#include "host/controls/menu_bridge.h"
#include "host/controls/menu_loops.h"
#include "host/display/osd.h"
#include "input/memcard.h"
#include "launcher/model/host_config.h"
#include "modhost/catalog/catalog_api.h"
#include "render_gl/present/present.h"
#include "common/test_util.h"
#include "host/glue/netplay_host.h"
#include "host/neighbours.h"
#include "host/input/controller.h"
#include "tests/host/netplay_double.h"

namespace {

struct FakeMenu {
    const HostMenuApi* api = nullptr;
    int open = 0;
    int events = 0;
    int draws = 0;
    int shutdowns = 0;
    int init_result = 1;
};
FakeMenu fake;

int fake_init(void* user, void*, void*, const HostMenuApi* api) {
    auto* f = static_cast<FakeMenu*>(user);
    f->api = api;
    return f->init_result;
}
// The provider consumes user events: the first opens and pauses, the next
// closes and releases the pause.
int fake_event(void* user, const void* event) {
    auto* f = static_cast<FakeMenu*>(user);
    if (static_cast<const SDL_Event*>(event)->type != SDL_USEREVENT) return 0;
    f->events++;
    f->open = f->open != 0 ? 0 : 1;
    f->api->request_pause(f->open);
    return 1;
}
int fake_is_open(void* user) { return static_cast<FakeMenu*>(user)->open; }
void fake_set_open(void* user, int on) { static_cast<FakeMenu*>(user)->open = on; }
void fake_draw(void* user, int, int) { static_cast<FakeMenu*>(user)->draws++; }
void fake_shutdown(void* user, int) { static_cast<FakeMenu*>(user)->shutdowns++; }

const UiMenuProvider kProvider{2, "test menu", &fake, fake_init, fake_event, fake_is_open, fake_set_open, fake_draw,
                               fake_shutdown};

class MenuBridge : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        unsetenv("PSX_OVERLAY");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        fake = FakeMenu{};
        saved_headless_ = headless;
        headless = false;
        present_path.gl_present_active = true;
        osd_reset();
    }
    void TearDown() override {
        ingame_menu_detach();
        set_menu_provider(nullptr);
        while (host_pause_depth() > 0) host_pause_pop();
        present_path.gl_present_active = false;
        headless = saved_headless_;
        cpu_clear_exit_request();
        cdrom_set_disc_list(nullptr, 0, 0);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        osd_reset();
    }
    bool saved_headless_ = false;
};

TEST_F(MenuBridge, RegistrationAndAttachment) {
    UiMenuProvider old = kProvider;
    old.version = 1;
    EXPECT_EQ(set_menu_provider(&old), 0);
    EXPECT_EQ(menu_provider(), nullptr);
    EXPECT_EQ(set_menu_provider(&kProvider), 1);

    // PSX_OVERLAY=0 and a headless run keep it unattached; a refused init too.
    setenv("PSX_OVERLAY", "0", 1);
    setup_ingame_menu("/opt/kx/kestrelix-game");
    EXPECT_FALSE(ingame_menu_attached());
    unsetenv("PSX_OVERLAY");
    headless = true;
    setup_ingame_menu("/opt/kx/kestrelix-game");
    EXPECT_FALSE(ingame_menu_attached());
    headless = false;
    fake.init_result = 0;
    setup_ingame_menu("/opt/kx/kestrelix-game");
    EXPECT_FALSE(ingame_menu_attached());

    fake.init_result = 1;
    setenv("PSX_OVERLAY", "1", 1);
    testing::internal::CaptureStdout();
    setup_ingame_menu("/opt/kx/kestrelix-game");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrelix: in-game menu ready (test menu)\n");
    ASSERT_TRUE(ingame_menu_attached());
    ASSERT_NE(fake.api, nullptr);
    EXPECT_EQ(fake.api->version, 2u);
    EXPECT_STREQ(fake.api->assets_dir, "/opt/kx/assets");
    EXPECT_FALSE(game_menu_enabled());
    call_menu_draw_hook(640, 480);
    EXPECT_EQ(fake.draws, 1);

    ingame_menu_detach();
    EXPECT_EQ(fake.shutdowns, 1);
    EXPECT_FALSE(ingame_menu_attached());
    EXPECT_TRUE(game_menu_enabled());
    EXPECT_FALSE(menu_draw_hook_installed());
}

TEST_F(MenuBridge, ServicesAnswers) {
    set_menu_provider(&kProvider);
    setup_ingame_menu(nullptr);
    ASSERT_NE(fake.api, nullptr);
    const HostMenuApi& api = *fake.api;
    const char* paths[] = {"disc-a.cue", "disc-b.cue"};
    cdrom_set_disc_list(paths, 2, 1);
    EXPECT_EQ(api.disc_count(), 2);
    EXPECT_EQ(api.current_disc(), 1);
    EXPECT_STREQ(api.disc_path(2), "disc-b.cue");
    EXPECT_EQ(api.disc_path(3), nullptr);
    EXPECT_EQ(api.request_disc(0), -1);
    EXPECT_EQ(api.request_disc(3), -1);
    EXPECT_EQ(api.request_disc(2), 0);
    EXPECT_EQ(menu_take_disc_request(), 2);
    EXPECT_EQ(menu_take_disc_request(), 0);

    const struct {
        unsigned action;
        int recorded;
    } actions[] = {{0, kMenuActionQuit}, {1, kMenuActionFrontend}, {2, kMenuActionRelaunch}, {7, kMenuActionQuit}};
    for (const auto& a : actions) {
        api.request_system_action(a.action);
        EXPECT_EQ(menu_take_system_action(), a.recorded) << a.action;
    }
    api.request_reload_bindings();
    EXPECT_TRUE(menu_take_reload_bindings());
    EXPECT_FALSE(menu_take_reload_bindings());

    // No feature is registered: a change is queued but applies live nowhere.
    EXPECT_EQ(api.set_feature_option(nullptr, "f", "o", "1"), 0);
    EXPECT_EQ(api.set_feature_option("pkg", "f", "o", "1"), 0);
    MenuPendingResults pending;
    menu_status_take(&pending);
    ASSERT_EQ(pending.features.size(), 1u);
    EXPECT_EQ(pending.features[0].option, "o");

    // The host describes the running game with its mod catalog, which the
    // menu asks whether a mod forces VSync off.
    LauncherHostConfig described{};
    api.fill_host_config(&described);
    EXPECT_EQ(described.renderer_count, 2);
    EXPECT_EQ(described.mod_provider, mod_catalog_api());

    PresentSettings got{};
    api.get_present_settings(&got);
    api.get_present_settings(nullptr);
    EXPECT_EQ(api.set_present_settings(nullptr), 0u);
    EXPECT_EQ(api.request_pause(1), 1);
    EXPECT_TRUE(menu_pause_requested());
    menu_clear_pause_request();
}

TEST_F(MenuBridge, RelaunchMask) {
    set_menu_provider(&kProvider);
    setup_ingame_menu(nullptr);
    ASSERT_NE(fake.api, nullptr);
    PresentSettings now{};
    fake.api->get_present_settings(&now);
    const struct {
        const char* name;
        void (*change)(PresentSettings&);
        bool netplay;
        uint32_t mask;
    } cases[] = {
        {"nothing", [](PresentSettings&) {}, false, 0},
        {"fullscreen only", [](PresentSettings& s) { s.fullscreen = s.fullscreen != 0 ? 0 : 1; }, false, 0},
        {"fullscreen only, netplay", [](PresentSettings& s) { s.fullscreen = s.fullscreen != 0 ? 0 : 1; }, true, 0},
        {"renderer", [](PresentSettings& s) { s.renderer = s.renderer != 0 ? 0 : 1; }, false, 0x1},
        {"internal scale", [](PresentSettings& s) { s.internal_scale += 1; }, false, 0x2},
        {"supersample", [](PresentSettings& s) { s.supersample += 500; }, false, 0x2},
        {"render thread", [](PresentSettings& s) { s.render_thread ^= 1; }, false, 0x4},
        {"vsync, netplay", [](PresentSettings& s) { s.vsync = s.vsync == 0 ? 1 : 0; }, true, 0x80000000u},
    };
    for (const auto& c : cases) {
        PresentSettings want = now;
        c.change(want);
        menu_status_publish(now, c.netplay);
        EXPECT_EQ(menu_relaunch_mask(want), c.mask) << c.name;
        EXPECT_EQ(fake.api->set_present_settings(&want), c.mask) << c.name;
    }
    menu_status_publish(now, false);
    // A renderer request back to the launch value needs no relaunch even
    // when the published settings moved away from it.
    PresentSettings moved = now;
    moved.renderer = now.renderer != 0 ? 0 : 1;
    menu_status_publish(moved, false);
    EXPECT_EQ(menu_relaunch_mask(now), 0u);
    menu_status_publish(now, false);
    MenuPendingResults drop;
    menu_status_take(&drop);
}

TEST_F(MenuBridge, StatusLine) {
    set_menu_provider(&kProvider);
    char full[512];
    format_menu_provider_status(full, sizeof full);
    EXPECT_EQ(std::string(full).rfind("\"provider\":\"test menu\",\"attached\":0,\"default_selection\":0,\"open\":0,", 0),
              0u)
        << full;
    setup_ingame_menu(nullptr);
    const int n = format_menu_provider_status(full, sizeof full);
    EXPECT_NE(std::string(full).find("\"attached\":1"), std::string::npos);
    EXPECT_NE(std::string(full).find("\"disc_count\":"), std::string::npos);
    char small[16];
    EXPECT_EQ(format_menu_provider_status(small, sizeof small), n);
    EXPECT_EQ(std::string(small), std::string(full).substr(0, 15));
}

// The provider's requests as the host frame takes them: a pause request while
// its menu is open holds the host pause stack with "overlay" until the menu
// closes; events reach it through the pause loop; a disc request switches
// and logs; a return to the launcher ends the run loop.
TEST_F(MenuBridge, ResultsApplied) {
    set_menu_provider(&kProvider);
    setup_ingame_menu(nullptr);
    ASSERT_TRUE(ingame_menu_attached());

    SDL_Event e{};
    e.type = SDL_USEREVENT;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    ASSERT_TRUE(menu_hook_handle_event(&e));  // open + pause request
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    menu_results_apply();
    EXPECT_EQ(host_pause_depth(), 1);
    EXPECT_STREQ(host_pause_top(), "overlay");
    EXPECT_EQ(host_menu_input_capture(), 1);
    // The pause loop runs until the provider, fed the next event, closes.
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    pause_loop();
    EXPECT_EQ(host_pause_depth(), 0);
    EXPECT_EQ(host_menu_input_capture(), 0);
    EXPECT_EQ(fake.events, 2);

    const char* paths[] = {"missing-a.cue", "missing-b.cue"};
    cdrom_set_disc_list(paths, 2, 1);
    ASSERT_EQ(fake.api->request_disc(2), 0);
    testing::internal::CaptureStdout();
    menu_results_apply();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrelix: in-game menu disc 2 -> 4\n");
    const DiscSwitchLogEntry* ring = nullptr;
    const uint64_t count = disc_switch_log(&ring);
    EXPECT_EQ(ring[(count - 1) % 32].origin, kDiscSourceMenu);

    fake.open = 1;
    fake.api->request_system_action(1);
    testing::internal::CaptureStdout();
    menu_results_apply();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrelix: in-game menu -> frontend loop\n");
    EXPECT_TRUE(host_return_to_launcher());
    EXPECT_TRUE(cpu_exit_requested());
    EXPECT_EQ(fake.open, 0);
}

// During a netplay session the menu's exits end the session, which goes back
// to the lobby, in place of leaving for the launcher or quitting.
TEST_F(MenuBridge, NetplayExitsEndTheSession) {
    set_menu_provider(&kProvider);
    setup_ingame_menu(nullptr);
    ASSERT_TRUE(ingame_menu_attached());
    NetplayScript script;
    netplay_script = &script;
    NetplayLibrary library = scripted_netplay();
    netplay_library_install(&library);
    netplay_session_reset();
    netplay_set_return_to_lobby(true);
    netplay_host_attach();
    const struct {
        unsigned action;
        const char* reason;
    } cases[] = {{1, "menu_to_frontend"}, {0, "menu_quit"}};
    for (const auto& c : cases) {
        script.active = true;
        script.calls.clear();
        cpu_clear_exit_request();
        fake.api->request_system_action(c.action);
        testing::internal::CaptureStdout();
        menu_results_apply();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.reason;
        EXPECT_EQ(script.count("shutdown"), 1) << c.reason;
        EXPECT_STREQ(exc_exit_origin(), c.reason);
        EXPECT_FALSE(host_return_to_launcher()) << c.reason;
        EXPECT_TRUE(cpu_exit_requested()) << c.reason;
    }
    netplay_library_install(nullptr);
    netplay_host_install(nullptr);
    netplay_session_reset();
}

// While the in-game menu is open in a session this machine sends no pad: the
// neutral record (an analog pad's), or, while the menu captures input, the
// released pad of the player's own type (a digital pad here).
TEST_F(MenuBridge, AnOpenMenuSendsTheSessionNoPad) {
    set_menu_provider(&kProvider);
    setup_ingame_menu(nullptr);
    ASSERT_TRUE(ingame_menu_attached());
    fake.open = 1;
    NetplayScript script;
    script.active = true;
    netplay_script = &script;
    NetplayLibrary library = scripted_netplay();
    netplay_library_install(&library);
    netplay_session_reset();
    netplay_host_attach();
    const HostController saved = host_controller;
    host_controller.kind = 1;  // the keyboard, set to a digital pad
    host_controller.mode = 2;
    for (const int capture : {0, 1}) {
        host_set_menu_input_capture(capture);
        script.submitted.clear();
        netplay_frame_tick(-1);
        ASSERT_EQ(script.submitted.size(), 1u) << capture;
        EXPECT_EQ(script.submitted[0].buttons, 0xFFFF) << capture;
        EXPECT_EQ(script.submitted[0].type, capture != 0 ? 0 : 1) << capture;
        EXPECT_EQ(script.submitted[0].valid, 1) << capture;
    }
    host_controller = saved;
    host_set_menu_input_capture(0);
    netplay_library_install(nullptr);
    netplay_host_install(nullptr);
    netplay_session_reset();
}

// A disc changed from a menu lands in settings.toml and on screen; a broken
// settings file is left as it was.
TEST_F(MenuBridge, InsertedDiscIsRemembered) {
    kxtest::TempDir dir;
    const std::string settings = (dir.path() / "settings.toml").string();
    int number = 1;
    std::string a = "one.cue", b = "one.cue";
    MenuDiscContext context{&number, &a, &b, settings};
    menu_insert_disc(&context, 2, "two.cue");
    EXPECT_EQ(number, 2);
    EXPECT_EQ(a, "two.cue");
    EXPECT_EQ(b, "two.cue");
    const UserSettings u = load_user_settings(settings);
    EXPECT_TRUE(u.has_disc_selected);
    EXPECT_EQ(u.disc_selected, 2);
    EXPECT_EQ(u.disc_path, "two.cue");
    EXPECT_TRUE(osd_active());
}

// The launcher's card cells read the card files: a missing file is an
// empty card, a formatted one its used blocks, a file that is no card
// image shows unformatted and empty.
TEST(LauncherCardSummary, WhatTheCardFileHolds) {
    kxtest::TempDir dir;
    const std::string card = (dir / "card1.mcd").string();
    ASSERT_EQ(create_blank_memory_card(card.c_str()), 0);
    std::vector<uint8_t> image = kxtest::read_file(card);
    image[1 * 128] = 0x51;  // a save of two blocks: first and last
    image[2 * 128] = 0x53;
    kxtest::write_file(card, image);
    kxtest::write_text(dir / "notes.txt", "not a card");
    const struct {
        std::string path;
        int result;
        uint32_t formatted, used;
        std::vector<int> blocks;
    } cases[] = {
        {card, 1, 1, 2, {0, 1}},
        {(dir / "missing.mcd").string(), 1, 0, 0, {}},
        {(dir / "notes.txt").string(), 1, 0, 0, {}},
        {"", 0, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        uint8_t record[64];
        std::memset(record, 0xEE, sizeof record);
        ASSERT_EQ(launcher_card_summary(c.path.c_str(), record), c.result);
        if (c.result == 0) continue;
        uint32_t formatted = 0, used = 0;
        std::memcpy(&formatted, record, 4);
        std::memcpy(&used, record + 4, 4);
        EXPECT_EQ(formatted, c.formatted);
        EXPECT_EQ(used, c.used);
        for (int i = 0; i < 15; ++i) {
            const bool in_use = std::find(c.blocks.begin(), c.blocks.end(), i) != c.blocks.end();
            EXPECT_EQ(record[8 + i], in_use ? 1 : 0) << "block " << i;
        }
    }
}

}  // namespace
