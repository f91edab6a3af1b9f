// The session's display aspect handed to the widescreen engine in netplay:
// the vertically split own view (native-wide or projection renderer, the
// title's state word), the own-view flag of kept mods, the title's display
// hook only offline; and the netplay aspect policy chosen at session start.
#include "modhost/presentation.h"

#include <gtest/gtest.h>

#include <string>

#include "common/ntsc_display.h"
#include "core/mem/bus.h"
#include "core/run/game_entry.h"
#include "gpu/ports/gpu.h"
#include "gpu/ports/packet_tags.h"
#include "gte/widescreen/widescreen.h"
#include "state/netplay/netplay_library.h"

namespace {

// Checks how the requested aspect, the netplay own view and the title's state word combine into
// the mode and ratio handed to the widescreen engine. The netplay library's callbacks answer from
// these two globals, so a test changes the session by plain assignment and then calls
// reapply_display_aspect or apply_mod_display_aspect to have it taken up. The display and
// widescreen state is global, and so the fixture resets it before and after each test.
bool session_runs = false;
int local_player = 0;

class PresentationTest : public ::testing::Test {
protected:
    // Starts as the table for "no library", and SetUp replaces only two callbacks. The address is
    // handed to the install call, so TearDown has to withdraw it before the fixture is destroyed.
    NetplayLibrary lib = netplay_no_library();
    void SetUp() override {
        kxtest::ntsc_320_display();
        ws_reset();
        display_aspect_reset();
        dispatch_set_game_entry_reached(1);
        session_runs = false;
        local_player = 0;
        lib.active = [] { return session_runs; };
        lib.local_player_index = [] { return local_player; };
        netplay_library_install(&lib);
    }
    void TearDown() override {
        netplay_library_install(nullptr);
        display_aspect_set_hook(nullptr);
        ws_set_local_view_state(0, nullptr, 0);
        display_aspect_reset();
        dispatch_set_game_entry_reached(0);
        ws_reset();
    }
    struct Applied {
        int32_t mode, num, den;
    };
    static Applied applied() {
        Applied a{};
        display_aspect_applied(&a.mode, &a.num, &a.den);
        return a;
    }
};

// Answers 2:1 whatever it is given. No row reaches that ratio without the hook, so 2:1 in a result
// shows that the hook was asked.
int hook_two_to_one(int, int, int* w, int* h) {
    *w = 2;
    *h = 1;
    return 1;
}

TEST_F(PresentationTest, WideRequestOwnViewAndSplitAspect) {
    constexpr uint32_t kStateWord = 0x80007000u;
    const uint32_t allowed[] = {1};
    // The fields up to hook are the inputs of a row; mode, rn and rd are the expected result.
    struct Case {
        const char* what;
        uint32_t num, den;
        bool native_wide;
        const char* view;
        bool projection, session, own_view, state_allows, hook;
        int32_t mode, rn, rd;
    } cases[] = {
        {"4:3", 4, 3, true, "", false, false, false, true, false, kWsOff, 4, 3},
        {"native-wide", 16, 9, true, "", false, false, false, true, false, kWsNativeWide, 16, 9},
        {"projection", 16, 9, false, "", false, false, false, true, false, kWsProjection, 16, 9},
        {"projection, the title's hook", 16, 9, false, "", false, false, false, true, true, kWsProjection, 2, 1},
        {"own-view mods leave the projection alone", 16, 9, false, "", false, false, true, true, true, kWsOff, 16, 9},
        {"own view drawn by projection, offline", 16, 9, true, "vertical_split", true, false, false, true, true,
         kWsProjection, 2, 1},
        {"own view drawn by projection, netplay: twice as wide, no hook", 16, 9, true, "vertical_split", true, true,
         false, true, true, kWsProjection, 32, 9},
        {"21:9 halved by the split", 21, 9, true, "vertical_split", true, true, false, true, false, kWsProjection, 14,
         3},
        {"split state forbids: not doubled", 16, 9, true, "vertical_split", true, true, false, false, false,
         kWsProjection, 16, 9},
        {"own view native-wide in netplay", 16, 9, false, "vertical_split", false, true, false, true, false,
         kWsNativeWide, 16, 9},
        {"own view native-wide, state forbids", 16, 9, true, "vertical_split", false, true, false, false, false,
         kWsProjection, 16, 9},
        {"own view native-wide offline follows the switch", 16, 9, false, "vertical_split", false, false, false, true,
         false, kWsProjection, 16, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the row before left behind. The remaining inputs are then set one by one,
        // and the reapply at the end works on the full set.
        display_aspect_reset();
        display_aspect_configure(c.native_wide, 0, 0, 1.0);
        display_aspect_set_netplay_view(c.view, "16:9", c.projection);
        display_aspect_start(c.num, c.den);
        session_runs = c.session;
        ws_set_own_view(c.own_view ? 1 : 0);
        ws_set_local_view_state(kStateWord, allowed, 1);
        // The title's state is read from guest memory. 1 is the only value in the allowed list, so
        // 0 forbids the split.
        bus_write32(kStateWord, c.state_allows ? 1 : 0);
        display_aspect_set_hook(c.hook ? hook_two_to_one : nullptr);
        reapply_display_aspect();
        const Applied a = applied();
        EXPECT_EQ(a.mode, c.mode);
        // The split doubles the width and the ratio is then reduced: 16:9 becomes 32:9, and 21:9
        // becomes 42:9, which is 14:3.
        EXPECT_EQ(a.num, c.rn);
        EXPECT_EQ(a.den, c.rd);
        // The recorded mode and the engine's own mode have to agree.
        EXPECT_EQ(ws_mode(), c.mode);
    }
    ws_set_own_view(0);
}

TEST_F(PresentationTest, SplitAspectNeedsALive15BitDisplay) {
    display_aspect_configure(false, 0, 0, 1.0);
    display_aspect_set_netplay_view("vertical_split", "16:9", true);
    display_aspect_start(16, 9);
    session_runs = true;
    gpu_state.display_depth = 1;  // 24-bit: a movie, not the split picture
    reapply_display_aspect();
    // The session, the split view and the projection are all in place, so the display depth alone
    // keeps the width at 16.
    EXPECT_EQ(applied().num, 16);
    gpu_state.display_depth = 0;
    gpu_state.display_disabled = 1;
    reapply_display_aspect();
    EXPECT_EQ(applied().num, 16);
    gpu_state.display_disabled = 0;
    reapply_display_aspect();
    // With the display live again, the next reapply doubles 16 to 32; the aspect need not be
    // started again.
    EXPECT_EQ(applied().num, 32);
}

TEST_F(PresentationTest, NetplayAspectPolicyAtSessionStart) {
    // before_num and before_den are the aspect selected before the policy runs. The fields from
    // own_view on are what it should leave behind and print.
    struct Case {
        const char* what;
        bool netplay;
        const char* view;
        const char* aspect;
        uint32_t before_num, before_den;
        bool own_view;
        uint32_t num, den;
        bool adaptive;
        const char* out;
    } cases[] = {
        {"16:9", true, "vertical_split", "16:9", 4, 3, true, 16, 9, false,
         "kestrelix: mod selected fixed display aspect 16:9\n"},
        {"21:9", true, "vertical_split", "21:9", 4, 3, true, 21, 9, false,
         "kestrelix: mod selected fixed display aspect 21:9\n"},
        {"adaptive", true, "vertical_split", "adaptive", 4, 3, true, 16, 9, true,
         "kestrelix: mod selected fixed display aspect 16:9\n"
         "kestrelix: mod selected adaptive display aspect (initial 16:9, range 4:3 through 21:9)\n"},
        {"fixed keeps 21:9 as a ratio", true, "vertical_split", "fixed", 42, 18, true, 21, 9, false,
         "kestrelix: mod selected fixed display aspect 21:9\n"},
        {"fixed otherwise 16:9", true, "vertical_split", "fixed", 4, 3, true, 16, 9, false,
         "kestrelix: mod selected fixed display aspect 16:9\n"},
        {"offline", false, "vertical_split", "16:9", 4, 3, false, 4, 3, false, ""},
        {"no split view", true, "", "16:9", 4, 3, false, 4, 3, false, ""},
        {"no own-view aspect", true, "vertical_split", "", 4, 3, false, 4, 3, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        display_aspect_reset();
        display_aspect_set_netplay_view(c.view, c.aspect, false);
        // 4:3 is already selected after the reset, so only other ratios are started. Cross
        // products compare them: 42:18 gives 126 against 72, so it is started.
        if (c.before_num * 3 != c.before_den * 4) display_aspect_start(c.before_num, c.before_den);
        ws_set_local_view(c.own_view ? 0 : 1, 0);  // the opposite, to see it change
        testing::internal::CaptureStdout();
        // "fixed" looks at the ratio, not at the numbers: 42:18 equals 21:9 because 42 * 9 and 18
        // * 21 are both 378, so 21:9 is kept. From 4:3 it goes to 16:9.
        apply_mod_display_aspect(c.netplay);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(ws_local_view_enabled(), c.own_view);
        uint32_t num = 0, den = 0, bn = 0, bd = 0;
        display_aspect_selected(&num, &den);
        EXPECT_EQ(num, c.num);
        EXPECT_EQ(den, c.den);
        EXPECT_EQ(display_aspect_adaptive(&bn, &bd), c.adaptive);
        // The cross product accepts the upper limit in any terms; 7:3 would pass as well as 21:9.
        if (c.adaptive) EXPECT_EQ(bn * 9, bd * 21);
    }
}

// This machine's player anchors the own view: player 1 sees the right half
// of the split picture, widened.
TEST_F(PresentationTest, OwnViewAnchorsOnThisPlayersHalf) {
    display_aspect_set_netplay_view("vertical_split", "16:9", false);
    session_runs = true;
    for (int player : {0, 1}) {
        SCOPED_TRACE(player);
        local_player = player;
        // Runs again after each change of local_player, so that the new player's half is taken up.
        apply_mod_display_aspect(true);
        // Puts the engine into native-wide mode directly, without going through the display aspect
        // code.
        ws_configure(16, 9, 0, 0, kWsNativeWide);
        // The game draws the left half, then the right half: the split is live.
        gpu_set_draw_area_top_left(0);
        // A corner is packed with x in the low ten bits and y above them, and it is inclusive.
        // This one is (159, 239), so the first area spans columns 0 to 159; the second spans 160
        // to 319.
        gpu_set_draw_area_bottom_right(159u | 239u << 10);
        gpu_set_draw_area_top_left(160);
        gpu_set_draw_area_bottom_right(319u | 239u << 10);
        gpu_vblank();
        // Queried after the VBlank that ends the frame in which both halves were drawn.
        WsLocalView v{};
        ASSERT_TRUE(ws_local_view_query(&v));
        // Player 0 starts at column 0 and player 1 at 160, the middle of the 320-pixel picture;
        // each half is 160 wide.
        EXPECT_EQ(v.x, player == 1 ? 160 : 0);
        EXPECT_EQ(v.half_width, 160);
    }
}

// The session reset leaves the selected aspect and drops the adaptive one.
TEST_F(PresentationTest, SessionResetDropsTheAdaptiveAspect) {
    display_aspect_start(21, 9);
    ASSERT_TRUE(mod_select_adaptive_display_aspect(0, 0));
    display_aspect_session_reset();
    uint32_t num = 0, den = 0, bn = 0, bd = 0;
    EXPECT_FALSE(display_aspect_adaptive(&bn, &bd));
    // The limits are filled in with 16:9 even though the query answers false, so a caller has to
    // go by the return value and not by the numbers.
    EXPECT_EQ(bn, 16u);
    EXPECT_EQ(bd, 9u);
    display_aspect_selected(&num, &den);
    EXPECT_EQ(num, 21u);
}

}  // namespace
