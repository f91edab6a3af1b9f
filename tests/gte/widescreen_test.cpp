// The widescreen engine on its own: squash pairs and margins, the frame
// decisions, the site tables and their instruction rules (through the
// interpreter's hooks), screen-x and backdrop x, the cull geometry rules,
// packet tags and the UI geometry of the GPU core, with the worked figures
// of a 320-pixel NTSC display.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/ntsc_display.h"
#include "core/cpu/cpu_state.h"
#include "core/cpu/interp/interp_hooks.h"
#include "core/mem/bus.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "gpu/widescreen/ws_backdrop.h"
#include "gpu/widescreen/ws_geometry.h"
#include "gpu/widescreen/ws_stages.h"
#include "gte/nclip.h"
#include "gte/pgxp/pgxp.h"
#include "gte/transform.h"
#include "gte/widescreen/widescreen.h"
#include "host/frame/host_frame.h"
#include "gte_fixture.h"

namespace {

class Widescreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        kxtest::ntsc_320_display();
        host_frame_counter_value = 1000;
        ws_reset();
        ws_clear_sites();
        ws_reset_tags();
        ws_set_force_game_mode(1);
    }
    void TearDown() override
    {
        ws_reset();
        ws_clear_sites();
        ws_reset_tags();
        ws_set_auto_ui(0);
        ws_set_sprite_scaling(0);
        interp_hooks_refresh();
        gte_transform_reset();
    }
    static void projection(int num, int den) { ws_configure(num, den, 0, 0, kWsProjection); }
};

TEST_F(Widescreen, SquashPairsAndMargins)
{
    struct Case {
        int num, den, mode, sn, sd, margin;
    } cases[] = {
        {16, 9, kWsProjection, 3, 4, 53},
        {21, 9, kWsProjection, 4, 7, 120},  // (160 x 3 + 2) / 4
        {4, 3, kWsProjection, 1, 1, 0},
        {16, 9, kWsOff, 1, 1, 0},
        {0, -1, kWsProjection, 1, 1, 0},  // not positive: 4:3
    };
    for (const Case& c : cases) {
        ws_configure(c.num, c.den, 0, 0, c.mode);
        int32_t sn, sd;
        ws_squash(&sn, &sd);
        EXPECT_EQ(sn, c.sn) << c.num << ":" << c.den;
        EXPECT_EQ(sd, c.sd) << c.num << ":" << c.den;
        EXPECT_EQ(ws_x_margin(), c.margin) << c.num << ":" << c.den;
    }
    projection(16, 9);
    ws_set_guard_pixels(4);
    ws_set_activation_guard_pixels(300);  // clamped to 256
    EXPECT_EQ(ws_x_margin(), 57);
    EXPECT_EQ(ws_activation_margin(), 57 + 256);
    ws_set_x_margin_override(10);
    EXPECT_EQ(ws_x_margin(), 10);
    ws_set_x_margin_override(-1);
    ws_set_margin_suppressed(1);
    EXPECT_EQ(ws_x_margin(), 0);
    ws_set_pass_margin(1);
    EXPECT_EQ(ws_x_margin(), 57);
}

TEST_F(Widescreen, ScaledMarginFollowsTheDisplayWidth)
{
    projection(16, 9);
    EXPECT_EQ(ws_x_margin_scaled(), 53);  // 320 pixels: unscaled
    gpu_state.hres1 = 3;                  // 640 pixels
    gpu_state.h_display_x2 = 0x260 + 2560;
    EXPECT_EQ(ws_display_width(), 640);
    EXPECT_EQ(ws_x_margin(), 107);  // (320 + 1) / 3
    EXPECT_EQ(ws_x_margin_scaled(), (107 * 160 + 160) / 320);
}

TEST_F(Widescreen, NativeWideExtraColumns)
{
    ws_configure(16, 9, 0, 0, kWsNativeWide);
    EXPECT_EQ(ws_nw_extra_per_side(), 53);
    EXPECT_TRUE(ws_native_wide_present_active());
    EXPECT_EQ(ws_nw_extra(), 106);
    ws_set_guard_pixels(2);
    EXPECT_EQ(ws_x_margin(), 55);
    ws_configure(4, 3, 0, 0, kWsNativeWide);
    EXPECT_EQ(ws_nw_extra_per_side(), 0);
}

TEST_F(Widescreen, LocalViewOfAVerticalSplit)
{
    ws_configure(16, 9, 0, 0, kWsNativeWide);
    ws_set_local_view(1, 1);
    WsLocalView v;
    EXPECT_FALSE(ws_local_view_query(&v));  // neither half drawn yet
    // The game draws the left half, then the right half, of a 320-pixel display.
    gpu_set_draw_area_top_left(0);
    gpu_set_draw_area_bottom_right(159u | 239u << 10);
    gpu_set_draw_area_top_left(160);
    gpu_set_draw_area_bottom_right(319u | 239u << 10);
    gpu_vblank();
    ASSERT_TRUE(ws_local_view_query(&v));
    EXPECT_EQ(v.x, 160);  // the right half is the local player's
    EXPECT_EQ(v.half_width, 160);
    EXPECT_EQ(v.wide_width, 426);
    EXPECT_EQ(v.extra_per_side, 133);
    EXPECT_EQ(ws_nw_extra_per_side(), 133);
    ws_set_local_view(0, 0);
}

TEST_F(Widescreen, ModCallbackForcesPlain43)
{
    projection(16, 9);
    EXPECT_EQ(ws_present_native_43(), 0);
    ws_set_mod_callback([] { return 1; });
    EXPECT_EQ(ws_present_native_43(), 1);
    EXPECT_EQ(ws_x_margin(), 0);
    ws_set_mod_callback(nullptr);
    // Without game mode the frame is 4:3 too; a 24-bit display is a movie.
    ws_set_force_game_mode(0);
    EXPECT_EQ(ws_present_native_43(), 1);
    ws_set_force_game_mode(1);
    gpu_state.display_depth = 1;
    host_frame_counter_value++;
    EXPECT_EQ(ws_present_native_43(), 1);
}

TEST_F(Widescreen, GameplayCallbackFreezesTheDecision)
{
    static int state;
    state = 1;
    ws_configure(16, 9, 0, 0, kWsNativeWide);
    ws_set_gameplay_callback([] { return state; });
    EXPECT_EQ(ws_present_native_43(), 0);  // wide, frozen
    ws_set_force_game_mode(0);             // the candidate turns 4:3...
    host_frame_counter_value++;
    EXPECT_EQ(ws_present_native_43(), 0);  // ...but the frozen decision stands
    state = 2;                             // same display start: still frozen
    EXPECT_EQ(ws_present_native_43(), 0);
    gpu_state.display_area_y = 256;        // another display start
    EXPECT_EQ(ws_present_native_43(), 1);
    state = 0;
    ws_set_gameplay_callback(nullptr);
}

TEST_F(Widescreen, GteVertexCountsMarkFrames)
{
    ws_set_3d_detection(1);
    ws_note_gte_vertices(3);
    WsFrameHistory& h = ws_frame_history();
    EXPECT_EQ(h.last_3d_frame, 1000u);
    for (int i = 0; i < 16; ++i) ws_note_gte_vertices(3);
    EXPECT_EQ(h.last_world3d_frame, 1000u);
    host_frame_counter_value = 1001;
    ws_note_gte_vertices(1);
    EXPECT_EQ(h.gte_verts, 51u);
}

TEST_F(Widescreen, SiteTablesKeepTheFirst256SortedAndMasked)
{
    std::vector<uint32_t> list;
    for (uint32_t i = 0; i < 300; ++i) list.push_back(0x80020000u - 4 * i);
    WsSiteTable t{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(ws_sort_sites(&t, list.data(), int(list.size()), "screen_x_sites"), 256);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "[widescreen] screen_x_sites: 300 sites exceed the interpreter cap of 256"),
              std::string::npos);
    EXPECT_EQ(t.addr[0], 0x00020000u - 4 * 255);
    EXPECT_EQ(t.addr[255], 0x00020000u);
    const uint32_t dup[] = {0x80012340u, 0x00012340u, 0xA0012340u};
    EXPECT_EQ(ws_sort_sites(&t, dup, 3, "x"), 1);
    EXPECT_EQ(ws_sort_sites(&t, nullptr, 3, "x"), 0);
}

// The rules as the interpreter applies them, at 16:9 with m = 53.
TEST_F(Widescreen, InstructionRulesAtScreenXSites)
{
    const uint32_t site = 0x80012340u;
    ws_set_screen_x_sites(&site, 1);
    CpuState cpu{};
    auto bltz = [&](uint32_t v) {
        return interp_hook_branch(&cpu, 0x00012340u, 0x04000000u | (8u << 21), v, int32_t(v) < 0);
    };
    auto lui = [&](uint32_t imm) {
        return interp_hook_alu(&cpu, site, 0x3C080000u | imm, imm << 16, 0, 0);
    };
    // Widescreen off: the console's results.
    interp_hooks_refresh();
    EXPECT_TRUE(bltz(0xFFD00000u));
    EXPECT_EQ(lui(0x0140), 0x01400000u);
    projection(16, 9);
    interp_hooks_refresh();
    EXPECT_FALSE(bltz(0xFFD00000u));  // x = -48 lies inside the margin
    EXPECT_TRUE(bltz(0xFFC00000u));   // x = -64 does not
    EXPECT_EQ(lui(0x0140), uint32_t(320 + 53) << 16);
    EXPECT_EQ(lui(0xFFF0), uint32_t(-16 - 53) << 16);
    EXPECT_EQ(lui(0x0000), 0u);
    // SLTIU at a screen-x site: (x + m) < 320 + 2m.
    const uint32_t sltiu = 0x2D090140u;  // sltiu t1, t0, 320
    cpu.gpr[8] = uint32_t(-20);
    EXPECT_EQ(interp_hook_alu(&cpu, site, sltiu, 0, 0, 0), 1u);
    cpu.gpr[8] = 360;
    EXPECT_EQ(interp_hook_alu(&cpu, site, sltiu, 0, 0, 0), 1u);
    cpu.gpr[8] = 400;
    EXPECT_EQ(interp_hook_alu(&cpu, site, sltiu, 0, 0, 0), 0u);
    // Elsewhere nothing changes.
    EXPECT_EQ(interp_hook_alu(&cpu, site + 4, 0x3C080140u, 0x01400000u, 0, 0), 0x01400000u);
}

TEST_F(Widescreen, KeepAndValueRules)
{
    const uint32_t a = 0x80030000u, slt = 0x0109502Au;  // slt t2, t0, t1
    const uint32_t one = 1;
    ws_set_keep_sites(&a, &slt, &one, 1);
    CpuState cpu{};
    interp_hooks_refresh();
    EXPECT_EQ(interp_hook_alu(&cpu, a, slt, 0, 5, 3), 0u);  // margin 0: computed result
    projection(16, 9);
    interp_hooks_refresh();
    EXPECT_EQ(interp_hook_alu(&cpu, a, slt, 0, 5, 3), 1u);
    EXPECT_EQ(ws_signed_edge(-16), -69);
    EXPECT_EQ(ws_signed_edge(0), 0);
    EXPECT_EQ(ws_xclip_value(100), 2147483647);
    EXPECT_EQ(ws_depth_scale(300), 400);       // 300 x 48 / 36
    EXPECT_EQ(ws_plane_nx_scale(-400), -300);  // rounded half away from zero
    EXPECT_EQ(ws_edge_scale(320), (2 * 53 + 320) * 320 / 320);
    EXPECT_EQ(ws_masked_reject_value(0x10, 0x01), 0);
    // A masked-reject BNE: only the masked bits decide while the margin is positive.
    const uint32_t bne = 0x15000004u, mask = 0x0F;  // bne t0, zero, +4
    ws_set_masked_reject_sites(&a, &bne, &mask, 1);
    EXPECT_FALSE(interp_hook_branch(&cpu, a, bne, 0x30, true));
    EXPECT_TRUE(interp_hook_branch(&cpu, a, bne, 0x31, true));
    projection(4, 3);
    interp_hooks_refresh();
    EXPECT_TRUE(interp_hook_branch(&cpu, a, bne, 0x30, true));
}

TEST_F(Widescreen, ScreenXCorrectionAndBackdropX)
{
    EXPECT_EQ(ws_screen_x_correct(0xFFFF), -1);  // 1:1: the argument, sign-extended
    projection(16, 9);
    EXPECT_EQ(ws_screen_x_correct(0), 40);
    EXPECT_EQ(ws_screen_x_correct(320), 280);
    ws_configure(16, 9, 0, 0, kWsNativeWide);
    EXPECT_EQ(ws_screen_x_correct(0), -53);
    // Adaptive backdrop adjustment: 53 pixels for a magnitude of 320.
    ws_set_auto_screen_x(0, 1);
    ws_set_backdrop_margin_mode(1);
    const uint32_t before = ws_backdrop_ring_read(nullptr);
    EXPECT_EQ(ws_backdrop_x_adjust(100, 1, 320), 153);
    EXPECT_EQ(ws_backdrop_x_adjust(32760, 1, 320), 32767);
    EXPECT_EQ(ws_backdrop_x_adjust(20, 0, 320), 0);
    EXPECT_EQ(ws_backdrop_ring_read(nullptr), before + 3);
    char json[4096];
    ws_backdrop_ring_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"k\":2,\"wc\":320,\"o\":100,\"fin\":153"), std::string::npos) << json;
    ws_set_backdrop_margin_mode(0);
}

TEST_F(Widescreen, GtePositionMapAgesOut)
{
    projection(16, 9);
    ws_set_gte_position_map(1);
    ws_note_gte_position(-10, 20);
    EXPECT_EQ(ws_gte_position_recent(-10, 20), 1);
    host_frame_counter_value += 8;
    EXPECT_EQ(ws_gte_position_recent(-10, 20), 1);
    host_frame_counter_value += 1;
    EXPECT_EQ(ws_gte_position_recent(-10, 20), 0);
    host_frame_counter_value += 32768 - 9;  // the difference wraps at 32768
    EXPECT_EQ(ws_gte_position_recent(-10, 20), 1);
    ws_set_gte_position_map(0);
}

TEST_F(Widescreen, CullGeometryRules)
{
    projection(16, 9);  // n = 53
    EXPECT_EQ(ws_sxy_fold_and(0x8000u, 0x0000FFF6u), 0u);          // x = -10: inside the margin
    EXPECT_EQ(ws_sxy_fold_and(0x8000u, 0x0000FFC4u), 0x8000u);     // x = -60 stays off-screen
    EXPECT_EQ(ws_scale_operand(160, 160), 213);
    EXPECT_EQ(ws_scale_operand(-80, 160), -106);
    const uint32_t a = 0x80040000u, sltu = 0x0109502Bu, op = 1;
    const int32_t e = 160;
    ws_set_scale_sites(&a, &sltu, &op, &e, 1);
    uint32_t r = 9;
    ASSERT_EQ(ws_scale_rule(a, sltu, 200, 160, &r), 1);  // 200 < 213
    EXPECT_EQ(r, 1u);
    EXPECT_EQ(ws_widen_angle(512, 0), 512);
    EXPECT_EQ(ws_widen_angle(512, 53), 604);
    EXPECT_EQ(ws_widen_angle(1500, 10), 1023);
    const uint32_t angle_word = 0x24080200u;  // addiu t0, zero, 512
    ws_set_angle_sites(&a, &angle_word, 1);
    ASSERT_EQ(ws_angle_rule(a, angle_word, &r), 1);
    EXPECT_EQ(r, 604u);
    EXPECT_EQ(ws_angle_stats().max_widened, 604);
}

TEST_F(Widescreen, UiGroupsJoinAndAnchorByThirds)
{
    WsUiRect r[] = {
        {7, 100, 16, 50, 16, 0, 0}, {7, 136, 16, 50, 16, 0, 0},  // same key, 20 apart: joined
        {1, 280, 30, 200, 8, 0, 0}, {2, 150, 20, 100, 8, 0, 0}, {3, 10, 30, 10, 8, 0, 0},
    };
    ws_group_ui_rects(r, 5, 320, 0, 0);
    EXPECT_EQ(r[0].group, r[1].group);
    EXPECT_EQ(r[2].anchor, 320);
    EXPECT_EQ(r[3].anchor, 160);
    EXPECT_EQ(r[4].anchor, 0);
    WsUiRect apart[] = {{1, 100, 16, 50, 16, 0, 0}, {9, 0, 4, 0, 4, 0, 0}, {2, 136, 16, 50, 16, 0, 0}};
    ws_group_ui_rects(apart, 3, 320, 0, 0);
    EXPECT_NE(apart[0].group, apart[2].group);
    ws_group_ui_rects(apart, 3, 320, 1, 0);  // dense: every record alone, at the centre
    EXPECT_EQ(apart[2].group, 2);
    EXPECT_EQ(apart[0].anchor, 160);
}

TEST_F(Widescreen, HudRectangleAnchorsAtTheEdge)
{
    int x = 300, y = 8, w = 16, h = 16;
    ws_squash_rect_x(&x, &y, &w, &h);  // widescreen off: unchanged
    EXPECT_EQ(x, 300);
    ws_configure(16, 9, 0, 1, kWsProjection);  // HUD sprites squash about their anchor
    ws_squash_rect_x(&x, &y, &w, &h);
    EXPECT_EQ(x, 305);
    EXPECT_EQ(w, 12);
    x = 0, w = 320, h = 240, y = 0;  // a full-screen backdrop stays
    ws_squash_rect_x(&x, &y, &w, &h);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(w, 320);
    ws_set_sprite_scaling(1);
    EXPECT_DOUBLE_EQ(ws_sprite_scale(), 1.0);
    projection(21, 9);
    EXPECT_NEAR(ws_sprite_scale(), std::sqrt(16.0 / 21.0), 1e-9);
}

TEST_F(Widescreen, SpriteTagLivesTwoFrames)
{
    projection(16, 9);
    ws_configure(16, 9, 0x80001000u, 0, kWsProjection);
    CpuState cpu{};
    bus_install_callbacks(&cpu);
    cpu.gpr[4] = 0x80002000u;  // the packet's list node
    ws_sprite_tag(&cpu);
    gpu_state.gp0_cmd_source_addr = 0x80002004u;
    EXPECT_TRUE(ws_packet_is_tagged());
    EXPECT_EQ(ws_packet_class(), 1u);  // before the frame's first shaded polygon
    host_frame_counter_value += 2;
    EXPECT_TRUE(ws_packet_is_tagged());
    host_frame_counter_value += 1;
    EXPECT_FALSE(ws_packet_is_tagged());
    ws_configure(16, 9, 0, 0, kWsOff);
    EXPECT_EQ(ws_packet_class(), 0u);
    gpu_state.gp0_cmd_source_addr = 0xFFFFFFFFu;
}

TEST_F(Widescreen, ContentTagFollowsThePacketWords)
{
    projection(16, 9);
    const uint32_t node = 0x80003000u;
    bus_write32(node + 4, 0x60102030u);  // a flat rectangle
    bus_write32(node + 8, 0x00100010u);
    bus_write32(node + 12, 0x00080008u);
    ASSERT_NE(ws_tag_packet_value(node, 5), nullptr);
    gpu_state.gp0_cmd_source_addr = node + 4;
    gpu_state.gp0_words_needed = 3;
    for (int i = 0; i < 3; ++i) gpu_state.gp0_cmd_buf[i] = bus_read32(node + 4 + 4 * uint32_t(i));
    EXPECT_TRUE(ws_packet_is_tagged());
    gpu_state.gp0_cmd_buf[1] = 0x00110010u;  // the words changed after tagging
    EXPECT_FALSE(ws_packet_is_tagged());
    gpu_state.gp0_cmd_source_addr = 0xFFFFFFFFu;
}

}  // namespace

namespace {

// An ordering table of three slots in guest RAM: a full-screen backdrop in
// slot 0, a HUD rectangle in slot 2.
void build_list()
{
    const uint32_t ot = 0x80004000u, backdrop = 0x80004100u, hud = 0x80004200u;
    bus_write32(ot + 0, backdrop & 0xFFFFFF);
    bus_write32(backdrop, (3u << 24) | ((ot + 4) & 0xFFFFFF));
    bus_write32(backdrop + 4, 0x60102030u);
    bus_write32(backdrop + 8, 0);
    bus_write32(backdrop + 12, 0x00F00140u);  // 320 x 240
    bus_write32(ot + 4, (ot + 8) & 0xFFFFFF);
    bus_write32(ot + 8, hud & 0xFFFFFF);
    bus_write32(hud, (3u << 24) | 0xFFFFFF);
    bus_write32(hud + 4, 0x60FF0000u);
    bus_write32(hud + 8, 0x0008012Cu);        // (300, 8)
    bus_write32(hud + 12, 0x00100010u);
}

class DisplayList : public Widescreen {
protected:
    void SetUp() override
    {
        Widescreen::SetUp();
        build_list();
        ws_set_auto_ui(1);
        projection(16, 9);
    }
};

TEST_F(DisplayList, FrontSlotRectanglesAreTheUi)
{
    ws_walk_display_list(0x80004000u);
    uint32_t n = 0;
    const WsUiItem* items = ws_ui_items(&n);
    ASSERT_EQ(n, 1u);  // the backdrop is too big to be UI
    EXPECT_EQ(ws_ui_rank(), 2);
    EXPECT_EQ(items[0].x, 300);
    EXPECT_EQ(items[0].anchor_x, 320);
    char json[8192];
    ws_ui_groups_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"too_big\":1"), std::string::npos) << json;
    // Off, or at 4:3, the walk keeps nothing.
    projection(4, 3);
    ws_walk_display_list(0x80004000u);
    ws_ui_items(&n);
    EXPECT_EQ(n, 0u);
}

TEST_F(DisplayList, ARewrittenPacketDropsTheAnalysis)
{
    // The reasons of dropped analyses, counted for the whole run.
    auto stale_why = [] {
        char json[8192];
        ws_ui_groups_json(json, sizeof json);
        std::array<unsigned, 5> why{};
        const char* at = std::strstr(json, "\"stale_why\":[");
        EXPECT_NE(at, nullptr) << json;
        if (at != nullptr)
            std::sscanf(at, "\"stale_why\":[%u,%u,%u,%u,%u]", &why[0], &why[1], &why[2], &why[3], &why[4]);
        return why;
    };
    const std::array<unsigned, 5> before = stale_why();
    ws_walk_display_list(0x80004000u);
    uint32_t n = 0;
    ws_ui_items(&n);
    ASSERT_EQ(n, 1u);
    ws_check_list_header(0x80004200u, bus_read32(0x80004200u));
    ws_check_list_packet(0x80004200u, 3);
    ws_ui_items(&n);
    EXPECT_EQ(n, 1u);  // unchanged: still valid
    bus_write32(0x80004208u, 0x00080120u);  // the game moves the box after the walk
    ws_check_list_packet(0x80004200u, 3);
    ws_ui_items(&n);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ws_ui_rank(), -1);
    std::array<unsigned, 5> added = stale_why();
    for (size_t i = 0; i < added.size(); ++i) added[i] -= before[i];
    EXPECT_EQ(added, (std::array<unsigned, 5>{0, 0, 0, 0, 1}));
}

TEST_F(DisplayList, ASplitPictureKeepsItsMiddleBannerCentred)
{
    bus_write32(0x80004208u, 0x00080096u);  // a banner from x 150, 150 wide, 8 high
    bus_write32(0x8000420Cu, 0x00080096u);
    ws_walk_display_list(0x80004000u);
    uint32_t n = 0;
    const WsUiItem* items = ws_ui_items(&n);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(items[0].anchor_x, 320);  // by thirds: the right edge
    // Both halves of a vertical split drawn, the local view on: centred.
    gpu_set_draw_area_top_left(0);
    gpu_set_draw_area_bottom_right(159u | 239u << 10);
    gpu_set_draw_area_top_left(160);
    gpu_set_draw_area_bottom_right(319u | 239u << 10);
    gpu_vblank();
    gpu_set_draw_area_top_left(0);
    ws_set_local_view(1, 0);
    ws_walk_display_list(0x80004000u);
    items = ws_ui_items(&n);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(items[0].anchor_x, 160);
    EXPECT_EQ(items[0].centre, 1);
    ws_set_local_view(0, 0);
}

TEST_F(DisplayList, ACyclicListEnds)
{
    bus_write32(0x80004200u, (3u << 24) | 0x004000);  // the HUD node links back to the start
    ws_walk_display_list(0x80004000u);
    // 0x40001 nodes: the first 8192 recorded, the rest only followed.
    char json[8192];
    ws_ui_groups_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"cap\":253953"), std::string::npos) << std::string(json, 300);
}

}  // namespace

namespace {

// A camera looking along +z with a 45-degree half angle (cosine 724/1024);
// objects at depth 1000, so the unwidened cone reaches |x| = 1000 and at
// n = 53 it reaches 1000 x 213 / 160 = 1331.
class AspectCone : public Widescreen {
protected:
    static constexpr uint32_t kSite = 0x80050000u, kObject = 0x80005000u, kCount = 0x80006000u;
    void SetUp() override
    {
        Widescreen::SetUp();
        bus_write16(0x80007000u, 0);        // forward x
        bus_write16(0x80007002u, 4096);     // forward z
        bus_write16(0x80007004u, 0);        // forward y
        bus_write8(kObject + 8, 2);         // object type 2
        WsAspectConeParams p{};
        p.forward_addr = 0x80007000u;
        p.forward_offsets[0] = 0, p.forward_offsets[1] = 2, p.forward_offsets[2] = 4;
        p.object_type_offset = 8;
        p.hysteresis_pixels = 20;
        p.queues[0] = {kCount, 10, 1u << 2};
        const WsAspectConeSite site{kSite, 0, 724, 4, 5, 6, 7, 1};
        ws_set_aspect_cone(&site, 1, &p);
        projection(16, 9);
    }
    void TearDown() override
    {
        ws_set_aspect_cone(nullptr, 0, nullptr);
        Widescreen::TearDown();
    }
    static int test(int32_t x) { return ws_aspect_cone_test(kSite, 1, kObject, x, 1000, 0); }
};

TEST_F(AspectCone, HysteresisKeepsAVisibleObjectUntilItLeavesTheWiderCone)
{
    bus_write16(kCount, 0);
    EXPECT_EQ(test(1200), 0);  // inside the widened cone
    EXPECT_EQ(test(1400), 0);  // just outside, but it was visible: the hysteresis holds it
    EXPECT_EQ(test(1500), 1);  // beyond 1456 (n + 20 pixels): rejected
    EXPECT_EQ(test(1400), 1);  // no longer visible: no hysteresis
    EXPECT_EQ(ws_aspect_cone_test(kSite, 0, kObject, 5000, 1000, 0), 0);  // the game keeps it: kept
    uint32_t hw[3];
    const WsAspectConeCounters c = ws_aspect_cone_counters(hw);
    EXPECT_EQ(c.calls, 5u);
    EXPECT_EQ(c.visible_keep, 1u);
    EXPECT_EQ(c.hysteresis_keep, 1u);
    EXPECT_EQ(c.outside_reject, 2u);
    EXPECT_EQ(c.vanilla_keep, 1u);
}

TEST_F(AspectCone, AFullQueueRejectsWhatTheWideningBringsIn)
{
    ws_set_guard_pixels(20);  // n = 73 with the guard; the inner cone n - 20 reaches |x| = 1331
    bus_write16(kCount, 10);  // queue at capacity
    EXPECT_EQ(test(1400), 1);
    bus_write16(kCount, 5);
    EXPECT_EQ(test(1400), 0);
    uint32_t hw[3];
    const WsAspectConeCounters c = ws_aspect_cone_counters(hw);
    EXPECT_EQ(c.queue_reject, 1u);
    EXPECT_EQ(c.guard_keep, 1u);
    EXPECT_EQ(hw[0], 10u);
    projection(4, 3);  // no margin: the game's own result
    EXPECT_EQ(test(1400), 1);
    EXPECT_EQ(ws_aspect_cone_counters(nullptr).identity_43, 1u);
}

}  // namespace

namespace {

class ViewAnchor : public Widescreen {
protected:
    static constexpr uint32_t kCamera = 0x80008000u, kLo = 0x80008002u, kHi = 0x80008004u, kOn = 0x80008006u;
    void SetUp() override
    {
        Widescreen::SetUp();
        gpu_backend_select(0);
        ws_configure(16, 9, 0, 0, kWsNativeWide);  // a = 53
        bus_write16(kLo, 100);
        bus_write16(kHi, 2000);
        bus_write16(kCamera, 110);  // 10 pixels from the left bound
        bus_write8(kOn, 1);
        ws_set_view_anchor_addresses(kCamera, kLo, kHi, kOn);
    }
    void TearDown() override
    {
        ws_set_view_anchor_addresses(0, 0, 0, 0);
        ws_set_nw_margin_override(0, 0);
        Widescreen::TearDown();
    }
};

TEST_F(ViewAnchor, ACameraNearTheLeftEndMovesTheExtraWidthRight)
{
    ASSERT_EQ(ws_view_anchor(), 1);
    EXPECT_EQ(ws_x_margin(), 106);  // a camera source doubles the margin
    ws_view_update();
    WsView v = ws_view_current();
    EXPECT_EQ(v.left, 10);
    EXPECT_EQ(v.right, 96);
    EXPECT_EQ(v.shift, -43);
    EXPECT_EQ(v.padding[0] + v.padding[1], 0);
    bus_write16(kCamera, 50);  // outside its bounds: symmetric
    ws_view_update();
    v = ws_view_current();
    EXPECT_EQ(v.left, 53);
    EXPECT_EQ(v.right, 53);
    bus_write16(kCamera, 110);
    bus_write8(kOn, 0);  // switched off by the game: symmetric
    ws_view_update();
    EXPECT_EQ(ws_view_current().left, 53);
    host_frame_counter_value += 2;  // a view two frames old is not used
    EXPECT_EQ(ws_view_current().shift, 0);
    gpu_state.hres1 = 2;  // 512 pixels: wider than 384, no anchor
    gpu_state.h_display_x2 = 0x260 + 2560;
    EXPECT_EQ(ws_view_anchor(), 0);
}

TEST_F(ViewAnchor, MarginOverrideSharesTheExtraWidth)
{
    ws_set_nw_margin_override(1, 200);
    const WsView v = ws_view_current();
    EXPECT_EQ(v.left, 106);
    EXPECT_EQ(v.right, 0);
    EXPECT_EQ(v.shift, 53);
}

TEST_F(ViewAnchor, TheWideSurfaceFollowsTheDisplay)
{
    // The software renderer gets a surface 53 columns wider on each side,
    // and drawing into the displayed buffer goes to it.
    gpu_set_draw_area_top_left(0);
    gpu_set_draw_area_bottom_right(319u | 239u << 10);
    int w = 0, h = 0;
    std::vector<uint32_t> pixels(size_t(426) * 512);
    EXPECT_GT(gpu_backend_wide_dump_full(pixels.data(), int(pixels.size()), &w, &h, 0), 0);
    EXPECT_EQ(w, 426);
}

}  // namespace

namespace {

TEST_F(Widescreen, NativeWideShiftMovesHudToTheEdges)
{
    EXPECT_EQ(ws_nw_shift_x(4, 16), 0);  // off
    ws_configure(16, 9, 0, 0, kWsNativeWide);
    gpu_state.gp0_cmd_source_addr = 0xFFFFFFFFu;
    EXPECT_EQ(ws_nw_shift_x(4, 16), 0);  // not HUD
    ws_set_nw_hud_anchor(1);
    EXPECT_EQ(ws_nw_shift_x(4, 16), -53);   // left third
    EXPECT_EQ(ws_nw_shift_x(150, 20), 0);   // middle third
    EXPECT_EQ(ws_nw_shift_x(300, 16), 53);  // right third
    int xs[4] = {4, 20, 4, 20};
    ws_nw_shift_vertices(xs, 4);
    EXPECT_EQ(xs[0], -49);
    ws_set_nw_hud_anchor(0);
    // A packet given a side goes to that side whatever its position.
    ws_set_packet_side(0x80002000u, 1);
    gpu_state.gp0_cmd_source_addr = 0x80002004u;
    EXPECT_EQ(ws_nw_shift_x(4, 16), 53);
    gpu_state.gp0_cmd_source_addr = 0xFFFFFFFFu;
}

// The pre-pass of drawing packets: polygons far beyond the 4:3 picture mark
// an overhang frame from the fourth on; in native-wide mode a backdrop of
// textured rectangles that covers the picture but not its wide margins is
// short, and two short frames close together reveal the margins.
void flat_triangle(int x0, int x1)
{
    for (uint32_t w : {0x20FFFFFFu, uint32_t(uint16_t(x0)), uint32_t(uint16_t(x1)) | (20u << 16), 40u << 16})
        gpu_gp0_write(w);
}

TEST_F(Widescreen, OverhangPolygonsMarkTheFrame)
{
    ws_configure(16, 9, 0, 0, kWsProjection);
    const struct {
        int x0, x1, count;
        bool marked;
    } cases[] = {{-30, 100, 4, true}, {-20, 330, 4, false}, {-30, 100, 3, false}, {0, 345, 4, true}};
    for (const auto& c : cases) {
        host_frame_counter_value += 10;
        for (int i = 0; i < c.count; ++i) flat_triangle(c.x0, c.x1);
        EXPECT_EQ(ws_frame_history().last_ovh_frame == ws_frame(), c.marked) << c.x0 << ".." << c.x1 << " x" << c.count;
    }
}

void textured_rect(int x, int y, int w, int h)
{
    for (uint32_t word : {0x64808080u, uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16, 0u,
                          uint32_t(w) | uint32_t(h) << 16})
        gpu_gp0_write(word);
}

TEST_F(Widescreen, BackdropThatLeavesTheMarginsBareRevealsThem)
{
    ws_configure(16, 9, 0, 0, kWsNativeWide);
    ws_backdrop_reset();
    // A 4:3 backdrop of two tiles, then the scene: evaluated once the run ends.
    textured_rect(0, 0, 160, 240);
    textured_rect(160, 0, 160, 240);
    EXPECT_EQ(ws_backdrop_result().evaluations, 0u);
    flat_triangle(10, 20);
    WsBackdropResult r = ws_backdrop_result();
    EXPECT_EQ(r.evaluations, 1u);
    EXPECT_EQ(r.rects, 2u);
    EXPECT_EQ(r.min_x, 0);
    EXPECT_EQ(r.max_x, 320);
    EXPECT_EQ(r.canon_pct, 100);
    EXPECT_EQ(r.full, 1);
    EXPECT_EQ(r.left_pct, 0);
    EXPECT_EQ(r.right_pct, 0);
    EXPECT_EQ(r.short_, 1);
    EXPECT_EQ(r.reveal, 0);
    // The next frame's first packet closes nothing new; its short backdrop,
    // within 6 frames of the last, reveals the margins.
    host_frame_counter_value += 3;
    textured_rect(0, 0, 320, 240);
    flat_triangle(10, 20);
    r = ws_backdrop_result();
    EXPECT_EQ(r.short_frames, 2u);
    EXPECT_EQ(r.reveal, 1);
    EXPECT_EQ(r.reveal_frame, ws_frame());
    EXPECT_EQ(ws_frame_history().backdrop_veto, 1);

    // A backdrop over the whole wide picture is not short.
    host_frame_counter_value += 20;
    textured_rect(-60, 0, 440, 240);
    flat_triangle(10, 20);
    r = ws_backdrop_result();
    EXPECT_EQ(r.full, 1);
    EXPECT_EQ(r.left_pct, 100);
    EXPECT_EQ(r.right_pct, 100);
    EXPECT_EQ(r.short_, 0);
    // A backdrop covering a third of the picture is not a full one.
    host_frame_counter_value += 1;
    textured_rect(0, 0, 100, 240);
    flat_triangle(10, 20);
    EXPECT_EQ(ws_backdrop_result().full, 0);
    EXPECT_EQ(ws_backdrop_result().canon_pct, 30);
}

TEST_F(Widescreen, PacketStreamNeedsAnAlignedBaseAndOneSlot)
{
    const struct {
        uint32_t base, bytes, want_base, want_size;
    } cases[] = {{0x80100000u, 4096, 0x00100000u, 4096},
                 {0xA0100020u, 32, 0x00100020u, 32},
                 {0x80100010u, 4096, 0x00100010u, 0},
                 {0x80100000u, 16, 0x00100000u, 0}};
    for (const auto& c : cases) {
        ws_set_packet_stream(c.base, c.bytes);
        EXPECT_EQ(ws_wide_packet_buffer.base, c.want_base);
        EXPECT_EQ(ws_wide_packet_buffer.size, c.want_size);
    }
    ws_reset();
    EXPECT_EQ(ws_wide_packet_buffer.size, 0u);
}

// 2D background layers: the ring refresh fills the extra columns of a layer
// from its block map and tile data, clears columns left of the map, leaves
// columns left of the layer's bounds alone and repeats the map past its
// right bound while the scroll stays inside it.
class Bg2dLayers : public Widescreen {
protected:
    static constexpr uint32_t kRecord = 0x80010000u, kRing = 0x80020000u, kMapSize = 0x80030000u,
                              kLayerStride = 0x80030004u, kBlocks = 0x80031000u, kTiles = 0x80032000u;
    void SetUp() override
    {
        Widescreen::SetUp();
        ws_bg2d_reset();
        ws_bg2d_configure(kRecord, kRing, kMapSize, kLayerStride, 64, 1, 84, 1000);
        ram8(kMapSize) = 4;  // blocks per block-map row
        for (uint32_t b = 0; b < 8; ++b) ram8(kBlocks + b) = uint8_t(b % 4 + 1);
        for (uint32_t h = 1; h <= 4; ++h)
            for (uint32_t i = 0; i < 16; ++i)
                for (uint32_t j = 0; j < 16; ++j) ram16(kTiles + 512 * h + 32 * i + 2 * j) = tile(h, i, j);
        scratch_words(kBlocks, kTiles);
        layer(32, 0, 0, 3);
        for (uint32_t c = 0; c < 64 * 32; ++c) ram16(kRing + 2 * c) = 0xFFFF;
    }
    void TearDown() override
    {
        ws_bg2d_reset();
        scratch_words(0, 0);
        Widescreen::TearDown();
    }
    static uint16_t tile(uint32_t h, uint32_t i, uint32_t j) { return uint16_t(h << 8 | i << 4 | j); }
    static uint8_t& ram8(uint32_t a) { return bus_ram_base()[a & 0x1FFFFF]; }
    static uint16_t& ram16(uint32_t a) { return *reinterpret_cast<uint16_t*>(bus_ram_base() + (a & 0x1FFFFF)); }
    static void scratch_words(uint32_t blocks, uint32_t tiles)
    {
        std::memcpy(bus_scratchpad_base() + 4, &blocks, 4);
        std::memcpy(bus_scratchpad_base() + 8, &tiles, 4);
    }
    static void layer(int16_t sx, int16_t sy, uint8_t left_bound, uint8_t right_bound)
    {
        std::memcpy(bus_ram_base() + (kRecord & 0x1FFFFF) + 10, &sx, 2);
        std::memcpy(bus_ram_base() + (kRecord & 0x1FFFFF) + 14, &sy, 2);
        ram8(kRecord + 77) = left_bound;
        ram8(kRecord + 78) = right_bound;
        ram8(kRecord + 82) = 0x80;
    }
    static uint16_t cell(int row, int column) { return ram16(kRing + 2 * uint32_t(row * 64 + column)); }
    // A new frame's first column count: the refresh runs.
    static void next_frame(int32_t columns)
    {
        host_frame_counter_value += 1;
        EXPECT_EQ(ws_bg2d_columns(columns), columns + 8);  // 53 extra pixels a side: 4 ring columns each
    }
};

TEST_F(Bg2dLayers, RefreshFillsTheExtraColumnsFromTheMap)
{
    ws_configure(16, 9, 0, 0, kWsNativeWide);
    next_frame(20);
    // The columns from -4 to 23 (map x -32 to 400): x 32 is ring column 2,
    // block 0, tile column 2; its 17 rows from the top of the ring.
    EXPECT_EQ(cell(0, 2), tile(1, 0, 2));
    EXPECT_EQ(cell(16, 2), tile(1, 0, 2));  // row 16: the next block row (block 4, H = 1 again), tile row 0
    EXPECT_EQ(cell(5, 18), tile(2, 5, 2));      // x 288: block 1
    EXPECT_EQ(cell(17, 2), 0xFFFF);             // 17 rows only (the scroll y is above 16)
    // Map x below 0 (columns -4 and -3) is cleared.
    EXPECT_EQ(cell(0, 62), 0);
    EXPECT_EQ(cell(16, 63), 0);
    EXPECT_EQ(ws_refill_last_cols(), 26);
    int32_t bad = -1;
    EXPECT_EQ(ws_refill_validate(&bad), 20 * 17);
    EXPECT_EQ(bad, 0);
    // Once a frame: the second call changes nothing.
    ram16(kRing + 4) = 0x1234;
    EXPECT_EQ(ws_bg2d_columns(20), 28);
    EXPECT_EQ(cell(0, 2), 0x1234);
}

TEST_F(Bg2dLayers, BoundsAndMissingTablesLeaveTheRingAlone)
{
    ws_configure(16, 9, 0, 0, kWsNativeWide);
    // Left bound at block 1: map x 0..255 is neither written nor cleared.
    layer(32, 0, 1, 3);
    next_frame(20);
    EXPECT_EQ(cell(0, 2), 0xFFFF);
    EXPECT_EQ(cell(0, 16), tile(2, 0, 0));  // x 256
    // The scroll inside the bounds: past the right bound (x 1024) the map
    // repeats from the left bound.
    layer(900, 0, 1, 3);
    next_frame(20);
    EXPECT_EQ(cell(0, 0), tile(2, 0, 0));  // x 1024 -> block 1 again
    // The scroll past the right bound: those columns stay.
    for (uint32_t c = 0; c < 64 * 32; ++c) ram16(kRing + 2 * c) = 0xFFFF;
    layer(1030, 0, 1, 3);
    next_frame(20);
    EXPECT_EQ(cell(0, 0), 0xFFFF);
    EXPECT_EQ(cell(0, 60), tile(4, 0, 12));  // x 966, still inside
    // No block map: nothing written, nothing counted.
    layer(32, 0, 0, 3);
    scratch_words(0, kTiles);
    next_frame(20);
    EXPECT_EQ(cell(0, 2), 0xFFFF);
    EXPECT_EQ(ws_refill_last_cols(), 0);
    // Outside native-wide presentation the entry points add nothing.
    ws_configure(4, 3, 0, 0, kWsOff);
    EXPECT_EQ(ws_bg2d_columns(20), 20);
    EXPECT_EQ(ws_bg2d_wrap64(70), 6);
    EXPECT_EQ(ws_bg2d_below_cap(1500, 1200), 0);
}

TEST_F(Widescreen, ClearRevealClearsTheMarginsOnceAFrame)
{
    ws_bg2d_reset();
    ws_configure(16, 9, 0, 0, kWsNativeWide);
    ws_set_nw_margin_clear(1);
    gpu_display_trackers.display_start_history[0] = 0;
    gpu_display_trackers.display_start_count = 1;
    for (uint32_t w : {0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE5000000u}) gpu_gp0_write(w);
    auto rect = [](int x, int w) {
        for (uint32_t word : {0x600000FFu, uint32_t(x), uint32_t(w) | (240u << 16)}) gpu_gp0_write(word);
    };
    std::vector<uint32_t> px(size_t(426) * 512);
    auto left_margin = [&] {
        int w = 0, h = 0;
        EXPECT_GT(gpu_backend_wide_dump_full(px.data(), int(px.size()), &w, &h, 0), 0);
        return px[size_t(10) * size_t(w)] & 0xFFFFFFu;
    };
    rect(0, 320);  // over the whole picture: widened over the margins
    const uint32_t red = left_margin();
    EXPECT_NE(red, 0u);
    rect(100, 20);  // the same frame: nothing cleared
    EXPECT_EQ(left_margin(), red);
    host_frame_counter_value += 1;
    rect(100, 20);  // a new frame's first packet clears both margins
    EXPECT_EQ(left_margin(), 0u);
    ws_set_nw_margin_clear(0);
}

}  // namespace

// NCLIP widening: the memo trusts a triangle's precise positions only while
// the precise screen records still describe the screen words NCLIP reads,
// and it never answers "zero but facing" for a vertex whose projection
// overflowed (H >= 2 SZ), although its integer and precise positions agree.
TEST_F(Widescreen, NclipMemoTrustsOnlyCurrentWordsAndUnsaturatedDepths)
{
    using namespace gtetest;
    projection(16, 9);
    ws_set_nclip_widening(1);
    ASSERT_TRUE(ws_nclip_widening_active());
    ASSERT_TRUE(pgxp_set_enabled(1));
    nclip_set_exact(1);
    nclip_memos_clear();
    Gte g;
    g.c(GTE_H, 200);
    // On screen the three vertices lie on one row (MAC0 0); precisely the
    // middle one sits half a pixel lower, so the triangle faces the viewer.
    const int32_t sx[3] = {20, 10, 0};
    auto triangle = [&](uint16_t depth_of_middle, bool rewrite_middle) {
        for (int i = 0; i < 3; ++i)
            g.d(GTE_SXY0 + i, xy(sx[i], 10));
        for (int i = 0; i < 3; ++i)
            pgxp_gte_push_sxy(sx[i] << 16, (10 << 16) + (i == 1 ? 0x8000 : 0), 150, xy(sx[i], 10));
        g.d(GTE_SZ1, 150);
        g.d(GTE_SZ2, depth_of_middle);
        g.d(GTE_SZ3, 150);
        if (rewrite_middle) {
            // Native code moves the middle word without the store seeing it:
            // its record still holds the old word.
            ASSERT_TRUE(pgxp_begin_native());
            g.d(GTE_SXY1, xy(11, 10));
            pgxp_end_deferred();
        }
        g.run(cmd(NCLIP));
        ASSERT_EQ(g.ds(GTE_MAC0), 0);
    };
    const struct {
        const char* what;
        uint16_t depth;
        bool rewrite;
        bool hit;           // a precise evaluation was made
        bool memo_matched;  // the cull site got the memo's sign
        bool zero_facing;   // "zero but facing" answered
    } cases[] = {
        {"all depths well in front", 150, false, true, true, true},
        {"H = 2 SZ: agrees, but the projection overflowed", 100, false, true, true, false},
        {"SZ below H / 2", 99, false, true, true, false},
        {"a screen word its record no longer describes", 150, true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t hits0 = 0, fallbacks0 = 0, hits = 0, fallbacks = 0;
        nclip_stats_read(&hits0, &fallbacks0, nullptr);
        triangle(c.depth, c.rewrite);
        nclip_stats_read(&hits, &fallbacks, nullptr);
        EXPECT_EQ(hits - hits0, c.hit ? 1u : 0u);
        EXPECT_EQ(fallbacks - fallbacks0, c.hit ? 0u : 1u);
        EXPECT_EQ(nclip_zero_override(0, 5), c.zero_facing);
        const NclipSiteSign s = nclip_sign_for_site(0, 6);
        EXPECT_EQ(s.matched, c.memo_matched ? 1 : 0);
        EXPECT_EQ(s.sign, c.memo_matched ? 1 : 0);
        // A value other than the memo's MAC0 is not the memo's triangle.
        const NclipSiteSign other = nclip_sign_for_site(-3, 6);
        EXPECT_EQ(other.matched, 0);
        EXPECT_EQ(other.sign, -1);
    }
    nclip_set_exact(0);
    nclip_memos_clear();
    nclip_stats_reset();
    pgxp_set_enabled(0);
    ws_set_nclip_widening(0);
}
