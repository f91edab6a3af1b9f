// The widescreen commands over the debug server: the squash aspect and its
// refusals, the forced margin, the HUD tag switch, aspect-cone sites by any
// address alias, the backdrop margin modes, and the far-geometry statistics
// read and reset.
#include <gtest/gtest.h>

#include <memory>

#include "common/test_util.h"
#include "core/mem/bus.h"
#include "core/run/game_entry.h"
#include "debug/server/server.h"
#include "tests/debug/debug_client.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "gte/transform.h"
#include "gte/widescreen/widescreen.h"
#include "modhost/presentation.h"

using dbgtest::field;
using dbgtest::number;

namespace {

// Gives each test a temporary working directory, freshly reset bus, GPU and widescreen state, and
// a debug server on its own port. The tests mix requests sent through ask() with direct calls into
// the engine, so a reply can be checked against the state it reports, and the other way round.
class WidescreenCommands : public ::testing::Test {
protected:
    kxtest::TempDir dir;
    // Held by pointer so that SetUp can enter the directory and TearDown can leave it at a chosen
    // moment. Being declared after dir, it would also be destroyed before it.
    std::unique_ptr<kxtest::ScopedCwd> cwd;
    int port = 0;
    std::unique_ptr<dbgtest::ServerPoller> poller;
    std::vector<std::string> replies;

    // The server starts last, so that the first request already meets reset memory, GPU and
    // widescreen state. If no port is found, the assertion leaves before the poller exists; the
    // test body is then skipped but TearDown still runs, where resetting the empty pointer does
    // nothing.
    void SetUp() override {
        cwd = std::make_unique<kxtest::ScopedCwd>(dir.path());
        bus_apply_ram_size();
        bus_reset_memory();
        gpu_backend_select(0);
        gpu_init();
        ws_reset();
        port = dbgtest::start_server_on_free_port();
        ASSERT_NE(port, 0);
        poller = std::make_unique<dbgtest::ServerPoller>();
    }

    // Undoes SetUp from the outside in: the poller goes before the server it polls, and the engine
    // state is reset only once neither is running. The working directory is restored last, before
    // dir is destroyed.
    void TearDown() override {
        poller.reset();
        dbg_server_stop();
        EXPECT_EQ(dbgtest::json_errors(replies), "");
        ws_reset();
        ws_set_aspect_cone(nullptr, 0, nullptr);
        gte_transform_reset();
        cwd.reset();
    }

    // Keeps every reply, so that TearDown can check the JSON of all of them, including those whose
    // content a test ignores.
    std::string ask(const std::string& line) {
        replies.push_back(dbgtest::request(port, line));
        return replies.back();
    }
};

TEST_F(WidescreenCommands, AspectMarginAndHudSwitch) {
    // Whole replies are compared here, which also pins the echoed id, the order of the fields and
    // the closing newline.
    EXPECT_EQ(ask(R"({"cmd":"ws_aspect","id":1,"num":16,"den":0})"),
              "{\"id\":1,\"ok\":false,\"error\":\"need num>0 den>0 (4 3 = squash off)\"}\n");
    EXPECT_EQ(ask(R"({"cmd":"ws_aspect","id":2,"num":16,"den":9})"), "{\"id\":2,\"ok\":true,\"num\":16,\"den\":9}\n");
    int32_t sn = 0, sd = 0;
    ws_squash(&sn, &sd);
    // The squash is 4:3 divided by the requested aspect: (4/3) / (16/9) = 36/48 = 3/4.
    EXPECT_EQ(sn, 3);
    EXPECT_EQ(sd, 4);
    const std::string state = ask(R"({"cmd":"gpu_state"})");
    EXPECT_NE(state.find("\"ws\":{\"configured\":1,"), std::string::npos) << state;
    EXPECT_NE(state.find("\"squash\":[3,4]"), std::string::npos) << state;
    ask(R"({"cmd":"ws_aspect","num":4,"den":3})");
    ws_squash(&sn, &sd);
    EXPECT_EQ(sn, sd);  // 4:3: no squash

    EXPECT_EQ(ask(R"({"cmd":"ws_margin","id":3})"),
              "{\"id\":3,\"ok\":false,\"error\":\"missing value (>=0 to force, -1 to clear)\"}\n");
    // A forced margin shows up both as the override and as the effective x_margin. Clearing it
    // with -1 brings x_margin back to 0, and -2 is refused because -1 is the only negative value
    // with a meaning.
    std::string r = ask(R"({"cmd":"ws_margin","value":12})");
    EXPECT_EQ(number(r, "override"), 12) << r;
    EXPECT_EQ(number(r, "x_margin"), 12);
    r = ask(R"({"cmd":"ws_margin","value":-1})");
    EXPECT_EQ(number(r, "override"), -1);
    EXPECT_EQ(number(r, "x_margin"), 0);
    EXPECT_EQ(field(ask(R"({"cmd":"ws_margin","value":-2})"), "ok"), "false");

    // The switch is stored as 0 or 1, so 5 is reported as 1.
    EXPECT_EQ(number(ask(R"({"cmd":"ws_hud_mode","tag_rects":5})"), "tag_rects"), 1);
    EXPECT_EQ(field(ask(R"({"cmd":"ws_hud_mode"})"), "error"), "missing tag_rects (0|1)");
    EXPECT_EQ(field(ask(R"({"cmd":"ws_tag_stats"})"), "ok"), "true");
    EXPECT_EQ(field(ask(R"({"cmd":"ws_ui_groups"})"), "rank"), "-1");
    EXPECT_EQ(number(ask(R"({"cmd":"ws_backdrop_ring"})"), "n"), 0);
}

// The site is registered under 0x00010000, yet both spellings of the address must find it, and
// both replies name it as 0x80010000. An address without a site and a request without an address
// give different errors.
TEST_F(WidescreenCommands, AspectConeSiteByAnyAlias) {
    const WsAspectConeSite site{0x00010000u, 0x2908000Au, 900, 4, 5, 6, 7, 1};
    const WsAspectConeParams params{};
    ws_set_aspect_cone(&site, 1, &params);
    for (const char* a : {"0x00010000", "0x80010000"}) {
        const std::string r = ask(std::string(R"({"cmd":"ws_aspect_cone_site","address":")") + a + "\"}");
        EXPECT_EQ(field(r, "address"), "0x80010000") << r;
        EXPECT_EQ(number(r, "calls"), 0);
    }
    EXPECT_EQ(field(ask(R"({"cmd":"ws_aspect_cone_site","address":"0x00020000"})"), "error"),
              "aspect-cone site not configured");
    EXPECT_EQ(field(ask(R"({"cmd":"ws_aspect_cone_site"})"), "error"), "missing address");
}

TEST_F(WidescreenCommands, BackdropMarginFarThresholdAndDome) {
    const struct {
        const char* m;
        int margin;
        const char* mode;
    } cases[] = {{"-2", -2, "adaptive"}, {"-1", -1, "whole-row"}, {"0", 0, "off"}, {"8", 8, "widen-cols"},
                 {"-123456789", 8, "widen-cols"}};
    // The rows run in order and depend on it: the last one sends -123456789 and expects the margin
    // and mode left by the row before it, 8 and widen-cols.
    for (const auto& c : cases) {
        const std::string r = ask(std::string(R"({"cmd":"ws_backdrop_margin","m":)") + c.m + "}");
        EXPECT_EQ(number(r, "margin"), c.margin) << r;
        EXPECT_EQ(field(r, "mode"), c.mode) << r;
    }
    ws_set_backdrop_margin_value(0);

    std::string r = ask(R"({"cmd":"ws_far_threshold","t":1200})");
    EXPECT_EQ(number(r, "threshold"), 1200) << r;
    // Without "t" the command only reports, so the 1200 set just before must still be there.
    r = ask(R"({"cmd":"ws_far_threshold"})");
    EXPECT_EQ(number(r, "threshold"), 1200);
    EXPECT_EQ(number(r, "sz_n"), 0);
    EXPECT_EQ(ask(R"({"cmd":"ws_dome","id":4})"), "{\"id\":4,\"ok\":true,\"on\":1,\"num\":16,\"den\":9}\n");
    EXPECT_EQ(number(ask(R"({"cmd":"ws_dome_probe","on":1})"), "n"), 0);
}

}  // namespace

// The display aspect the session hands to the engine: native-wide for wide
// aspects by default, projection once native-wide is switched off, 4:3 held
// until the game's entry point; refusals leave everything as it was.
class DisplayAspectCommands : public WidescreenCommands {
protected:
    // The base goes first because it resets the widescreen state and starts the server. The entry
    // point is then marked as reached, since otherwise a wide aspect would be accepted but held at
    // 4:3.
    void SetUp() override {
        WidescreenCommands::SetUp();
        display_aspect_reset();
        dispatch_set_game_entry_reached(1);
    }
    // The session's aspect and the entry flag are global, so they are put back before the base
    // stops the server and resets the engine side.
    void TearDown() override {
        display_aspect_reset();
        dispatch_set_game_entry_reached(0);
        WidescreenCommands::TearDown();
    }
};

TEST_F(DisplayAspectCommands, AspectAndNativeWideSwitch) {
    EXPECT_EQ(ask(R"({"cmd":"display_aspect","id":1,"num":16,"den":9})"),
              "{\"id\":1,\"ok\":true,\"num\":16,\"den\":9,\"adaptive\":0}\n");
    int32_t num = 0, den = 0;
    ws_aspect(&num, &den);
    EXPECT_EQ(ws_mode(), kWsNativeWide);
    // Cross-multiplied, so any terms equal to 16:9 pass, reduced or not.
    EXPECT_EQ(num * 9, den * 16);
    // At 16:9 the 256 columns grow by (16/9) / (4/3) = 4/3 to about 341.3. The extra 85.3 split
    // over two sides is 42.7, rounded to 43.
    EXPECT_EQ(ws_nw_extra_per_side(), 43);  // the 256-pixel display after reset

    // One request for each kind of refusal: narrower than 4:3, a term above 99, adaptive without
    // any terms, and a single zero term. Zero for both terms is different: together with adaptive
    // it is accepted further down.
    for (const char* bad : {R"({"cmd":"display_aspect","num":5,"den":4})", R"({"cmd":"display_aspect","num":100,"den":9})",
                            R"({"cmd":"display_aspect","adaptive":1})", R"({"cmd":"display_aspect","num":0,"den":3})"})
        EXPECT_EQ(field(ask(bad), "error"), "invalid display aspect (4:3 or wider, terms 1..99)") << bad;
    EXPECT_EQ(ws_mode(), kWsNativeWide);

    // Native-wide off: the projection mode squashes by 3:4.
    std::string r = ask(R"({"cmd":"ws_nw","on":0})");
    EXPECT_NE(r.find("\"native_wide\":0,\"mode\":1,\"nw_extra\":0,"), std::string::npos) << r;
    int32_t sn = 0, sd = 0;
    ws_squash(&sn, &sd);
    EXPECT_EQ(sn, 3);
    EXPECT_EQ(sd, 4);
    r = ask(R"({"cmd":"ws_nw","on":1})");
    EXPECT_NE(r.find("\"native_wide\":1,\"mode\":2,"), std::string::npos) << r;

    // Unchanged, the aspect is not handed over again; reapplying does.
    ws_reset();
    // The ws_reset above cleared the engine's mode without the session knowing. The session still
    // holds the same aspect, so a plain apply skips the hand-over and the mode stays off; only the
    // reapply restores it.
    apply_display_aspect();
    EXPECT_EQ(ws_mode(), kWsOff);
    reapply_display_aspect();
    EXPECT_EQ(ws_mode(), kWsNativeWide);

    // The adaptive range, with and without an upper end.
    EXPECT_EQ(ask(R"({"cmd":"display_aspect","id":2,"num":21,"den":9,"adaptive":1})"),
              "{\"id\":2,\"ok\":true,\"num\":21,\"den\":9,\"adaptive\":1}\n");
    uint32_t bn = 0, bd = 0;
    EXPECT_TRUE(display_aspect_adaptive(&bn, &bd));
    EXPECT_EQ(bn, 21u);
    uint32_t wn = 0, wd = 0;
    // The window's own shape is used up to the limit. 1920x1080 is 16:9 and passes unchanged,
    // 2560x1080 is about 2.37 and is cut to 21:9 (2.33), and 1024x768 gives 4:3.
    display_aspect_for_window(1920, 1080, &wn, &wd);
    EXPECT_EQ(wn * 9, wd * 16);
    display_aspect_for_window(2560, 1080, &wn, &wd);
    EXPECT_EQ(wn * 9, wd * 21);
    display_aspect_for_window(1024, 768, &wn, &wd);
    EXPECT_EQ(wn * 3, wd * 4);
    // 0:0 with adaptive means no upper end: 3440x1440, about 2.39, now keeps its own ratio
    // although it is wider than 21:9.
    EXPECT_EQ(field(ask(R"({"cmd":"display_aspect","num":0,"den":0,"adaptive":1})"), "ok"), "true");
    display_aspect_for_window(3440, 1440, &wn, &wd);
    EXPECT_EQ(wn * 1440, wd * 3440);
}

TEST_F(DisplayAspectCommands, FourByThreeIsHeldUntilTheGameEntry) {
    // Takes back the flag set in SetUp. Until it is set again, neither the start aspect nor an
    // accepted command may change the mode; the next display_aspect_frame() after that applies the
    // held aspect without a new request.
    dispatch_set_game_entry_reached(0);
    display_aspect_start(16, 9);
    display_aspect_frame();
    EXPECT_EQ(ws_mode(), kWsOff);
    EXPECT_EQ(field(ask(R"({"cmd":"display_aspect","num":16,"den":9})"), "ok"), "true");
    EXPECT_EQ(ws_mode(), kWsOff);
    dispatch_set_game_entry_reached(1);
    display_aspect_frame();
    EXPECT_EQ(ws_mode(), kWsNativeWide);
    // 4:3 itself is the mode off.
    EXPECT_EQ(field(ask(R"({"cmd":"display_aspect","num":4,"den":3})"), "ok"), "true");
    EXPECT_EQ(ws_mode(), kWsOff);
}

TEST_F(DisplayAspectCommands, CensusSwitchAndDump) {
    // Actions are case-sensitive: "ON" matches neither switch, so the request is taken as a dump
    // and fails for lack of a range.
    EXPECT_EQ(field(ask(R"({"cmd":"ws_census","action":"ON"})"), "error"), "missing start/end (or action on|off)");
    std::string r = ask(R"({"cmd":"ws_census","id":3,"action":"on"})");
    EXPECT_EQ(r.rfind("{\"id\":3,\"ok\":true,\"on\":1,\"seq\":", 0), 0u) << r;
    // A flat triangle and a rectangle drawn while the census is on.
    for (uint32_t w : {0x20FF0000u, 0x00000000u, 0x00000040u, 0x00400000u, 0x60123456u, 0x00100010u, 0x00080008u})
        gpu_gp0_write(w);
    // The seven words make two primitives. 0x20 takes three vertices, packed as y in the upper
    // half and x in the lower: (0,0), (64,0) and (0,64). 0x60 takes a corner at (16,16) and a size
    // of 8x8. Hence two rows.
    r = ask(R"({"cmd":"ws_census","start":0,"end":100000,"out":"census.csv"})");
    EXPECT_EQ(number(r, "rows"), 2) << r;
    const std::string csv = kxtest::read_text(dir / "census.csv");
    EXPECT_EQ(csv.rfind("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", 0), 0u) << csv;
    // The tail of the row starts at column x: x 0, y 0, xmin 0, xmax 64, base_x 0, opcode 0x20,
    // tagged 0.
    EXPECT_NE(csv.find(",0,0,0,64,0,0x20,0\n"), std::string::npos) << csv;
    // For the rectangle xmin and xmax are both 16: the span covers its corner only, and the width
    // of 8 is not added.
    EXPECT_NE(csv.find(",16,16,16,16,0,0x60,0\n"), std::string::npos) << csv;
    // A second dump keeps the first file unless the request says overwrite.
    EXPECT_EQ(field(ask(R"({"cmd":"ws_census","start":0,"end":0,"out":"census.csv"})"), "error"),
              "file exists (set \"overwrite\":true to replace it)");
    // The refusal must come before the file is opened for writing, or the first dump would be
    // lost.
    EXPECT_EQ(kxtest::read_text(dir / "census.csv"), csv);
    r = ask(R"({"cmd":"ws_census","start":0,"end":100000,"out":"census.csv","overwrite":true})");
    EXPECT_EQ(number(r, "rows"), 2) << r;
    EXPECT_EQ(field(ask(R"({"cmd":"ws_census","action":"off"})"), "on"), "0");
    EXPECT_EQ(field(ask(R"({"cmd":"ws_census","start":0,"end":1,"out":"../x.csv"})"), "error"),
              "path refused: give a relative path inside the output folder, without '..'");
}

TEST_F(WidescreenCommands, BackdropStretchSettings) {
    // Only the start of the reply is compared, because the contents of "dbg" are left open.
    EXPECT_EQ(ask(R"({"cmd":"ws_backdrop_stretch","id":1})").rfind(
                  "{\"id\":1,\"ok\":true,\"on\":1,\"pct\":0,\"thresh\":24,\"mode\":1,\"dbg\":{", 0),
              0u);
    std::string r = ask(R"({"cmd":"ws_backdrop_stretch","on":0,"pct":150,"thresh":30,"mode":2})");
    EXPECT_NE(r.find("\"on\":0,\"pct\":150,\"thresh\":30,\"mode\":2,"), std::string::npos) << r;
    EXPECT_EQ(ws_backdrop_stretch_on, 0);
    EXPECT_EQ(ws_backdrop_stretch_pct, 150);
    // A debug selection switches the stretch on in mode 1.
    r = ask(R"({"cmd":"ws_dbg_stretch","mode":0,"lo":"0x80012340","hi":"A0012400","clut":"0x7fff"})");
    // Addresses may come with or without 0x and are reported without their segment bits:
    // 0x80012340 becomes 00012340 and A0012400 becomes 00012400. The mode 0 here belongs to the
    // selection; the stretch's own mode goes from 2 to 1, as the next request shows. The pct of
    // 150 is kept.
    EXPECT_NE(r.find("\"mode\":0,\"on\":1,\"pct\":150,\"lo\":\"00012340\",\"hi\":\"00012400\",\"clut\":\"7fff\","),
              std::string::npos)
        << r;
    EXPECT_EQ(field(ask(R"({"cmd":"ws_backdrop_stretch"})"), "mode"), "1");
    ws_reset();
    EXPECT_EQ(ws_backdrop_stretch_pct, 0);
}

TEST_F(WidescreenCommands, RingRefreshSwitchAndValidation) {
    ws_bg2d_reset();
    EXPECT_EQ(ask(R"({"cmd":"yarb_freshfix","id":4})"),
              "{\"id\":4,\"ok\":true,\"freshfix\":1,\"last_refill_cols\":0,\"validate_total\":0,\"validate_bad\":-1}\n");
    // validate_bad is -1 until validation is switched on and then starts counting from 0, so -1
    // means not checked rather than no errors.
    EXPECT_EQ(ask(R"({"cmd":"yarb_freshfix","id":5,"on":0,"validate":1})"),
              "{\"id\":5,\"ok\":true,\"freshfix\":0,\"last_refill_cols\":0,\"validate_total\":0,\"validate_bad\":0}\n");
    EXPECT_EQ(ws_refill_fix_get(), 0);
    ws_bg2d_reset();
}
