// The widescreen commands over the debug server: the squash aspect and its
// refusals, the forced margin, the HUD tag switch, aspect-cone sites by any
// address alias, the backdrop margin modes, and the far-geometry statistics
// read and reset.
#include <gtest/gtest.h>

#include <memory>

#include "common/test_util.h"
#include "core/mem/bus.h"
#include "debug/server.h"
#include "debug_client.h"
#include "gpu/backend.h"
#include "gpu/gpu.h"
#include "gte/transform.h"
#include "gte/widescreen/widescreen.h"

using dbgtest::field;
using dbgtest::number;

namespace {

// Each test talks to a live debug server. SetUp resets memory, GPU and widescreen state before the
// server starts, ask() sends one JSON line and keeps the reply, and TearDown checks all the kept
// replies for JSON errors in one go.
class WidescreenCommands : public ::testing::Test {
protected:
    kxtest::TempDir dir;
    std::unique_ptr<kxtest::ScopedCwd> cwd;
    int port = 0;
    std::unique_ptr<dbgtest::ServerPoller> poller;
    std::vector<std::string> replies;

    void SetUp() override {
        cwd = std::make_unique<kxtest::ScopedCwd>(dir.path());
        bus_apply_ram_size();
        bus_reset_memory();
        gpu_backend_select(0);
        gpu_init();
        ws_reset();
        port = dbgtest::start_server_on_free_port();
        // A fatal failure in SetUp skips the test body, but gtest still runs TearDown, so TearDown
        // has to cope with a null poller.
        ASSERT_NE(port, 0);
        poller = std::make_unique<dbgtest::ServerPoller>();
    }

    void TearDown() override {
        // The poller goes before the server it polls. The working directory is restored last,
        // before the member dir is destroyed.
        poller.reset();
        dbg_server_stop();
        EXPECT_EQ(dbgtest::json_errors(replies), "");
        ws_reset();
        // The cone test configures this table from locals of its own body, which are gone by now,
        // so the table is emptied here.
        ws_set_aspect_cone(nullptr, 0, nullptr);
        gte_transform_reset();
        cwd.reset();
    }

    std::string ask(const std::string& line) {
        replies.push_back(dbgtest::request(port, line));
        return replies.back();
    }
};

TEST_F(WidescreenCommands, AspectMarginAndHudSwitch) {
    EXPECT_EQ(ask(R"({"cmd":"ws_aspect","id":1,"num":16,"den":0})"),
              "{\"id\":1,\"ok\":false,\"error\":\"need num>0 den>0 (4 3 = squash off)\"}\n");
    EXPECT_EQ(ask(R"({"cmd":"ws_aspect","id":2,"num":16,"den":9})"), "{\"id\":2,\"ok\":true,\"num\":16,\"den\":9}\n");
    int32_t sn = 0, sd = 0;
    // The squash is 4:3 divided by the requested aspect: (4/3) / (16/9) = 36/48 = 3/4. The reply
    // above echoes the aspect, not this ratio.
    ws_squash(&sn, &sd);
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
    std::string r = ask(R"({"cmd":"ws_margin","value":12})");
    EXPECT_EQ(number(r, "override"), 12) << r;
    EXPECT_EQ(number(r, "x_margin"), 12);
    // -1 removes the override, and x_margin falls back to 0 because the aspect was set to 4:3
    // above. -2 is refused, so -1 is the lowest accepted value.
    r = ask(R"({"cmd":"ws_margin","value":-1})");
    EXPECT_EQ(number(r, "override"), -1);
    EXPECT_EQ(number(r, "x_margin"), 0);
    EXPECT_EQ(field(ask(R"({"cmd":"ws_margin","value":-2})"), "ok"), "false");

    // A nonzero switch value is reported as 1, here for an input of 5.
    EXPECT_EQ(number(ask(R"({"cmd":"ws_hud_mode","tag_rects":5})"), "tag_rects"), 1);
    EXPECT_EQ(field(ask(R"({"cmd":"ws_hud_mode"})"), "error"), "missing tag_rects (0|1)");
    EXPECT_EQ(field(ask(R"({"cmd":"ws_tag_stats"})"), "ok"), "true");
    EXPECT_EQ(field(ask(R"({"cmd":"ws_ui_groups"})"), "rank"), "-1");
    EXPECT_EQ(number(ask(R"({"cmd":"ws_backdrop_ring"})"), "n"), 0);
}

TEST_F(WidescreenCommands, AspectConeSiteByAnyAlias) {
    // The site is configured by its physical address. Both spellings below must find it, and the
    // reply names it by the 0x80000000 form whichever was asked for.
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
        // The order of the rows matters: the last request is refused as a value and must leave the
        // margin of 8 set by the row before it.
        const char* mode;
    } cases[] = {{"-2", -2, "adaptive"}, {"-1", -1, "whole-row"}, {"0", 0, "off"}, {"8", 8, "widen-cols"},
                 {"-123456789", 8, "widen-cols"}};
    for (const auto& c : cases) {
        const std::string r = ask(std::string(R"({"cmd":"ws_backdrop_margin","m":)") + c.m + "}");
        EXPECT_EQ(number(r, "margin"), c.margin) << r;
        EXPECT_EQ(field(r, "mode"), c.mode) << r;
    }
    // The loop ends with the margin at 8, so it is put back to 0 by hand.
    ws_set_backdrop_margin_value(0);

    std::string r = ask(R"({"cmd":"ws_far_threshold","t":1200})");
    EXPECT_EQ(number(r, "threshold"), 1200) << r;
    // Without t the command only reads, so the 1200 set just before must come back.
    r = ask(R"({"cmd":"ws_far_threshold"})");
    EXPECT_EQ(number(r, "threshold"), 1200);
    EXPECT_EQ(number(r, "sz_n"), 0);
    EXPECT_EQ(ask(R"({"cmd":"ws_dome","id":4})"), "{\"id\":4,\"ok\":true,\"on\":1,\"num\":16,\"den\":9}\n");
    EXPECT_EQ(number(ask(R"({"cmd":"ws_dome_probe","on":1})"), "n"), 0);
}

}  // namespace
