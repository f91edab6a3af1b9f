// The netplay screens in the launcher window under this test's own Xvfb,
// driven by the automation script over the stand-in lobby operations:
// the mode choice, sign-in, the lobby browser, hosting, the room with a
// seat drag, chat, the settings and mods windows; a shot of each screen.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/test_util.h"
#include "fake_lobby.h"
#include "launcher/model/host_config.h"
#include "launcher/model/launcher_settings.h"
#include "launcher/model/setup_host.h"
#include "launcher/netplay/moderation.h"
#include "launcher/scoped_env.h"
#include "modhost/catalog/catalog_api.h"
#include "launcher/shell/entry.h"
#include "render_gl/display_env.h"

namespace netplay_window {

namespace fs = std::filesystem;

fake_lobby::Lobby* lobby = nullptr;

struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    bool load(const std::string& p) {
        int n = 0;
        unsigned char* data = stbi_load(p.c_str(), &w, &h, &n, 3);
        if (data == nullptr) return false;
        rgb.assign(data, data + static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
        stbi_image_free(data);
        return true;
    }
    // Pixels of a rectangle that differ between two shots.
    int differing(const Picture& o, int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) {
                const size_t i = (static_cast<size_t>(y) * w + x) * 3;
                if (std::memcmp(&rgb[i], &o.rgb[i], 3) != 0) n++;
            }
        return n;
    }
};

class NetplayWindow : public testing::Test {
protected:
    void SetUp() override {
        if (!gltest::ensure_display()) GTEST_SKIP() << "no Xvfb";
        env.set("LIBGL_ALWAYS_SOFTWARE", "1");
        env.set("JQZ_TEST_HIDDEN", "1");
        env.unset("JQZ_SMOKE_FRAMES");
        launcher_host_defaults(&host, "Netplay test", "", 2, false, 0, 0, nullptr, 0);
        host.bios_required = 0;
        host.skip_cfg_files = 1;
        host.netplay_enabled = 1;
        host.netplay_ops = &fake.ops;
        host.mod_provider = &catalog;  // a catalog that offers nothing
        host.identify_disc = [](const char*, DiscIdentity* out) {
            std::snprintf(out->serial, sizeof out->serial, "SLUS-00001");
            std::snprintf(out->title, sizeof out->title, "Test Game");
            out->region_known = 1;
            out->verdict = 1;
            out->netplay_ok = 1;
            return 1;
        };
        kxtest::write_text(dir / "disc.cue", "FILE \"disc.bin\" BINARY\n");
        settings = LauncherSettings{};
        std::snprintf(settings.player_name, sizeof settings.player_name, "Ada");
        lobby = &fake;
        load_moderation_list(dir.path().c_str());
    }
    int run(const std::string& script) {
        // Every run opens at the size the script's coordinates are for: a
        // closing window writes its own size into this file.
        kxtest::write_text(dir / "launcher-window.ini", "logical_width=1100\nlogical_height=880\n");
        env.set("JQZ_SCRIPT", script);
        const std::string bindings = (dir / "keys.ini").string();
        const std::string disc = (dir / "disc.cue").string();
        return run_launcher_window("netplay", &settings, &host, bindings.c_str(), disc.c_str(), out, sizeof out);
    }
    // KX_NETPLAY_SHOTS names a folder that keeps the shots for a look.
    std::string shot(const char* name) const {
        const char* keep = std::getenv("KX_NETPLAY_SHOTS");
        return (keep != nullptr && *keep != 0 ? fs::path(keep) / name : dir / name).string();
    }

    fake_lobby::Lobby fake;
    VesperLauncherCModProvider catalog{};
    kxtest::TempDir dir;
    kxtest::ScopedCwd cwd{dir.path()};
    kxtest::ScopedEnv env;
    LauncherHostConfig host{};
    LauncherSettings settings{};
    char out[1024] = {};
};

TEST_F(NetplayWindow, SignInBrowseHostDragChatAndRoomWindows) {
    fake.add_lobby("lan:10.0.0.5:7778", "Friday Night", 1, 2, false);
    fake.add_lobby("srv-2", "Locked Room", 2, 4, true);
    OnlinePlayer p{};
    std::snprintf(p.name, sizeof p.name, "Troll");
    std::snprintf(p.account_id, sizeof p.account_id, "acct-troll");
    fake.online.push_back(p);
    fake.say("Troll", "acct-troll", "hello everyone", false);
    NetworkAdapter a{};
    std::snprintf(a.address, sizeof a.address, "127.0.0.1");
    std::snprintf(a.label, sizeof a.label, "lo");
    fake.adapters.push_back(a);
    // Mode choice -> online card -> sign-in -> the browser, where the
    // player blocks Troll through the name's menu -> Host Lobby -> Create
    // Lobby -> the room; P3 dragged to P4; a chat line; the moderation list
    // from a member's menu; Settings.
    const std::string room = "view:netplay_mode;wait:3;shot:" + shot("mode.png") + ";click:700,280;wait:3;shot:" +
                             shot("signin.png") + ";click:144,297;wait:4;shot:" + shot("browser.png") +
                             ";rclick:799,169;wait:3;shot:" + shot("menu.png") + ";click:881,262;wait:3;shot:" +
                             shot("blocked.png") + ";click:119,818;wait:3;shot:" + shot("host.png") +
                             ";click:524,609;wait:4;shot:" + shot("room.png") + ";";
    EXPECT_EQ(run(room + "drag:38,294,300,340;wait:3;shot:" + shot("dragged.png") +
                  ";click:845,745;wait:3;text:hi all;wait:3;click:1039,745;wait:3;shot:" + shot("chat.png") +
                  ";rclick:200,248;wait:3;click:230,375;wait:3;shot:" + shot("moderation.png") + ";quit"),
              1);
    EXPECT_EQ(moderation_state("acct-troll"), kModerationBlocked);
    EXPECT_EQ(fake.blocked, "acct-troll");  // handed to the library while connected
    EXPECT_NE(kxtest::read_text(dir / "moderation.ini").find("[blocked]\nacct-troll = Troll\n"), std::string::npos);
    // Settings from the room's footer, in a run of its own.
    fake.in_room = false;
    fake.signin = 0;
    EXPECT_EQ(run("view:netplay_mode;wait:3;click:700,280;wait:3;click:144,297;wait:4;click:119,818;wait:3;"
                  "click:524,609;wait:4;click:249,818;wait:3;shot:" + shot("settings.png") + ";quit"),
              1);
    auto called = [&](const std::string& c) { return std::find(fake.calls.begin(), fake.calls.end(), c) != fake.calls.end(); };
    EXPECT_TRUE(called("signin"));
    EXPECT_TRUE(called("create:Kestrel Fan's Lobby@127.0.0.1:7777 online 2")) << testing::PrintToString(fake.calls);
    EXPECT_TRUE(called("move:2>3")) << testing::PrintToString(fake.calls);
    EXPECT_EQ(fake.chat_sent, "hi all");
    Picture mode, browser, blocked, host_dialog, in_room, dragged, moderation, settings_window;
    ASSERT_TRUE(mode.load(shot("mode.png")));
    ASSERT_TRUE(browser.load(shot("browser.png")));
    ASSERT_TRUE(blocked.load(shot("blocked.png")));
    ASSERT_TRUE(moderation.load(shot("moderation.png")));
    ASSERT_TRUE(host_dialog.load(shot("host.png")));
    ASSERT_TRUE(in_room.load(shot("room.png")));
    ASSERT_TRUE(dragged.load(shot("dragged.png")));
    ASSERT_TRUE(settings_window.load(shot("settings.png")));
    EXPECT_GT(browser.differing(mode, 24, 120, 1076, 760), 5000);       // the lobby list replaced the cards
    EXPECT_GT(blocked.differing(browser, 776, 160, 1076, 180), 100);    // Troll gone from the online list
    EXPECT_GT(blocked.differing(browser, 40, 590, 300, 610), 100);      // and from the chat
    EXPECT_GT(moderation.differing(dragged, 300, 200, 800, 600), 5000); // the "Ignored & Blocked" window
    EXPECT_GT(host_dialog.differing(browser, 300, 240, 800, 640), 5000);  // the dialog over it
    EXPECT_GT(in_room.differing(browser, 24, 120, 680, 360), 5000);     // the seats table
    EXPECT_GT(dragged.differing(in_room, 24, 270, 680, 360), 200);  // Guest Three now in P4
    EXPECT_GT(settings_window.differing(dragged, 300, 200, 800, 600), 5000);

    // The guest's view of the mods window lists the host's plan.
    ModPlanEntry e{};
    std::snprintf(e.title, sizeof e.title, "Widescreen Fix");
    std::snprintf(e.version, sizeof e.version, "1.2");
    fake.plan.push_back(e);
    fake.calls.clear();
    fake.signin = 0;
    fake.in_room = false;
    // Joining the LAN row of the list makes this machine a guest.
    EXPECT_EQ(run("view:netplay_mode;wait:3;click:700,280;wait:3;click:144,297;wait:4;click:718,200;wait:4;shot:" +
                  shot("guest.png") + ";click:388,818;wait:3;shot:" + shot("mods.png") + ";quit"),
              1);
    EXPECT_EQ(fake.last_entry, "lan:10.0.0.5:7778");
    Picture guest, mods;
    ASSERT_TRUE(guest.load(shot("guest.png")));
    ASSERT_TRUE(mods.load(shot("mods.png")));
    EXPECT_GT(mods.differing(guest, 300, 200, 800, 600), 5000);
    // Nothing is fetched from the host without the player's click.
    for (const std::string& c : fake.calls) EXPECT_EQ(c.rfind("download", 0), std::string::npos) << c;
}

TEST_F(NetplayWindow, LanBrowserWithoutAnAccount) {
    fake.add_lobby("lan:10.0.0.5:7778", "Friday Night", 1, 2, false);
    static const char* const sizes[] = {"Native", "Wide"};
    host.netplay_display_names = sizes;
    host.netplay_display_count = 2;
    EXPECT_EQ(run("view:netplay_mode;wait:3;click:200,280;wait:4;shot:" + shot("lan.png") + ";quit"), 1);
    Picture lan;
    ASSERT_TRUE(lan.load(shot("lan.png")));
    EXPECT_FALSE(std::find(fake.calls.begin(), fake.calls.end(), "signin") != fake.calls.end());
    EXPECT_TRUE(std::find(fake.calls.begin(), fake.calls.end(), "refresh") != fake.calls.end());
}

// A swap request every frame from the player in P1.
int swap_answers[2] = {0, 0};

TEST_F(NetplayWindow, DecliningASwapDeclinesTheNextOnesForAWhile) {
    fake.add_lobby("lan:10.0.0.5:7778", "Friday Night", 1, 2, false);
    swap_answers[0] = swap_answers[1] = 0;
    fake.ops.pending_swap_request = [](void* c, char* name, int* slot) {
        if (!static_cast<fake_lobby::Lobby*>(c)->in_room) return 0;
        std::snprintf(name, 64, "Room Host");
        *slot = 0;
        return 1;
    };
    fake.ops.answer_swap = [](void*, int accept) { swap_answers[accept != 0]++; };
    EXPECT_EQ(run("view:netplay_mode;wait:3;click:200,280;wait:4;click:1036,200;wait:4;shot:" + shot("swap.png") +
                  ";click:566,487;wait:4;shot:" + shot("declined.png") + ";quit"),
              1);
    // "Keep my seat" answered once; the requests after it were declined
    // without asking.
    EXPECT_EQ(swap_answers[1], 0);
    EXPECT_GE(swap_answers[0], 2);
    Picture asked, declined;
    ASSERT_TRUE(asked.load(shot("swap.png")));
    ASSERT_TRUE(declined.load(shot("declined.png")));
    EXPECT_GT(declined.differing(asked, 340, 360, 760, 520), 5000);  // no window over the room
}

TEST_F(NetplayWindow, WithoutTheLibraryOnlineIsUnavailable) {
    // No table: no NETPLAY button on the dashboard; the mode choice, reached
    // by the script, offers online play disabled and the browser stays empty.
    host.netplay_enabled = 0;
    host.netplay_ops = nullptr;
    EXPECT_EQ(run("wait:3;shot:" + shot("nolib_dash.png") + ";view:netplay_mode;wait:3;shot:" + shot("nolib_mode.png") +
                  ";click:700,280;wait:3;shot:" + shot("nolib_after.png") + ";quit"),
              1);
    Picture mode, after;
    ASSERT_TRUE(mode.load(shot("nolib_mode.png")));
    ASSERT_TRUE(after.load(shot("nolib_after.png")));
    EXPECT_EQ(after.differing(mode, 460, 120, 1076, 760), 0);  // the disabled card did nothing
    EXPECT_TRUE(fake.calls.empty());
}

}  // namespace netplay_window
