// The native-wide picture extension on the software renderer: hinted
// packets drawn from guest RAM fill the wide surface's margins beside a
// 320 x 240 picture at 16:9 (53 extra columns per side), read back from the
// wide surface.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/ntsc_display.h"
#include "core/mem/bus.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "gpu/record/gpu_state.h"
#include "gpu/mdec/mdec.h"
#include "gpu/widescreen/ws_extend.h"
#include "gpu/widescreen/ws_stages.h"
#include "gpu/gpu_test_util.h"
#include "gte/widescreen/widescreen.h"
#include "gte/widescreen/packets/ws_hints.h"
#include "host/frame/host_frame.h"

namespace {

using gputest::xy;

constexpr int kE = 53, kWide = 320 + 2 * kE;
constexpr uint32_t kNode = 0x80010000u;  // the packet's link word; its words follow

class WideExtension : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus_reset_memory();
        gputest::fresh_gpu();
        mdec_last_decode_cycle = kMdecNoDecode;   // a decode just before would make this a movie
        kxtest::ntsc_320_registers();  // 320 pixels, 240 lines, displayed from VRAM (0, 0)
        ws_reset();
        ws_set_force_game_mode(1);
        ws_configure(16, 9, 0, 0, kWsNativeWide);
        ASSERT_EQ(ws_nw_extra_per_side(), kE);
        gputest::gp0({0xE3000000, 0xE4000000 | 239u << 10 | 319u, 0xE5000000});
    }
    void TearDown() override
    {
        ws_reset();
        gpu_set_next_source_addr(0xFFFFFFFFu);
        gputest::fresh_gpu();
    }

    // Puts the packet into guest RAM after its link word and draws it from there.
    static void draw(const std::vector<uint32_t>& words, uint32_t node = kNode)
    {
        place(words, node);
        gpu_set_next_source_addr(node + 4);
        gputest::gp0(words);
        gpu_set_next_source_addr(0xFFFFFFFFu);
    }
    static void place(const std::vector<uint32_t>& words, uint32_t node = kNode)
    {
        bus_write32(node, uint32_t(words.size()) << 24 | 0xFFFFFF);
        for (size_t i = 0; i < words.size(); ++i) bus_write32(node + 4 + 4 * uint32_t(i), words[i]);
    }
    // Pixel of the wide surface at picture column x (negative: left margin).
    static uint32_t at(int x, int y)
    {
        std::vector<uint32_t> px(size_t(kWide) * 512);
        int w = 0, h = 0;
        if (gpu_backend_wide_dump_full(px.data(), int(px.size()), &w, &h, 0) == 0 || w != kWide) return 0xDEAD;
        return px[size_t(y) * kWide + size_t(x + kE)] & 0xFFFFFF;
    }
    static void clear_margins() { gpu_backend_wide_clear_margins(0, 0, 512, 0, 3); }
    // A flat quad laid out as a rectangle [x0, x1) x [y0, y1).
    static std::vector<uint32_t> flat_quad(uint32_t colour, int x0, int y0, int x1, int y1)
    {
        return {0x28000000 | colour, xy(x0, y0), xy(x1, y0), xy(x0, y1), xy(x1, y1)};
    }
};

TEST_F(WideExtension, BackdropPiecesFollowTheClass)
{
    const uint32_t red = gputest::rgb(248, 0, 0);
    const std::vector<uint32_t> quad = flat_quad(red, 0, 0, 320, 100);
    struct Case {
        int32_t hint;
        bool left, right;
    };
    for (const Case c : {Case{-1, true, false}, Case{0, true, true}, Case{1, false, true}}) {
        SCOPED_TRACE(c.hint);
        clear_margins();
        place(quad);
        ASSERT_TRUE(ws_hint_packet(kWsHintBackdropClass, kNode, c.hint, 0));
        draw(quad);
        const uint32_t inside = at(10, 50);
        ASSERT_NE(inside, 0u);
        EXPECT_EQ(at(-53, 0) == inside && at(-1, 99) == inside, c.left);
        EXPECT_EQ(at(320, 0) == inside && at(372, 99) == inside, c.right);
        EXPECT_EQ(at(-53, 100), 0u);  // only over the quad's rows
        EXPECT_EQ(at(372, 100), 0u);
    }
    // With widescreen off a hint changes nothing.
    ws_configure(16, 9, 0, 0, kWsOff);
    gpu_state.gp0_cmd_source_addr = kNode + 4;
    EXPECT_EQ(ws_packet_backdrop_class(5), 0);
    ws_configure(16, 9, 0, 0, kWsNativeWide);
    EXPECT_EQ(ws_packet_backdrop_class(5), 2);
    EXPECT_EQ(ws_packet_backdrop_class(9), 0);  // a hint for a packet of another length
    gpu_state.gp0_cmd_source_addr = 0xFFFFFFFFu;
    // Without a hint the margins stay as they were.
    clear_margins();
    draw(flat_quad(red, 0, 0, 320, 100), kNode + 0x100);
    EXPECT_EQ(at(-1, 50), 0u);
    EXPECT_EQ(at(320, 50), 0u);
}

TEST_F(WideExtension, TexturedBackdropPieceStretchesTheFirstTexel)
{
    // A 15-bit texture page at VRAM x 512: texel (0, 0) green, the rest blue.
    std::vector<uint16_t> tex(16 * 16, gputest::c15(0, 0, 31));
    tex[0] = gputest::c15(0, 31, 0);
    gputest::gp0(gputest::upload_words(512, 0, 16, 16, tex));
    const uint32_t page = 8u | 2u << 7;  // x 512, 15-bit
    const std::vector<uint32_t> quad = {0x2D808080, xy(0, 0),   0,  xy(16, 0), page << 16 | 0x0010,
                                        xy(0, 16),  0x1000,     xy(16, 16),    0x1010};
    place(quad);
    ASSERT_TRUE(ws_hint_packet(kWsHintBackdropClass, kNode, -1, 0));
    draw(quad);
    const uint32_t green = at(0, 0);
    EXPECT_NE(green, at(1, 1));  // the quad itself shows both colours
    EXPECT_EQ(at(-53, 0), green);
    EXPECT_EQ(at(-1, 15), green);
    EXPECT_EQ(at(-1, 16), 0u);
}

TEST_F(WideExtension, FullWidthBarsAndPanelsReachTheMargins)
{
    const uint32_t grey = gputest::rgb(128, 128, 128);
    struct Case {
        int x0, y0, x1, y1;
        bool left, right;
        int row;
    };
    const Case cases[] = {
        {0, 0, 320, 20, true, true, 10},      // bar along the top
        {0, 200, 320, 240, true, true, 220},  // bar along the bottom
        {0, 100, 320, 120, false, false, 110},  // a band in the middle is not a bar
        {0, 0, 40, 240, true, false, 120},    // panel on the left over the whole height
        {280, 0, 330, 240, false, true, 120}, // panel on the right, reaching past the picture
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x0 * 1000 + c.y0);
        clear_margins();
        const std::vector<uint32_t> quad = flat_quad(grey, c.x0, c.y0, c.x1, c.y1);
        place(quad);
        ASSERT_TRUE(ws_hint_packet(kWsHintFullWidth, kNode, 0, 0));
        draw(quad);
        EXPECT_EQ(at(-53, c.row) != 0, c.left);
        EXPECT_EQ(at(372, c.row) != 0, c.right);
    }
}

TEST_F(WideExtension, QuadScaleHonoursItsRangeAndThePacket)
{
    const std::vector<uint32_t> quad = {0x38000000, xy(150, 110), 0, xy(170, 110), 0, xy(150, 130), 0, xy(170, 130)};
    place(quad);
    GpuState& s = gpu_state;
    for (size_t i = 0; i < quad.size(); ++i) s.gp0_cmd_buf[i] = quad[i];
    s.gp0_words_needed = int32_t(quad.size());
    s.gp0_cmd_source_addr = kNode + 4;
    struct Case {
        double factor;
        bool applied;
    };
    for (const Case c : {Case{2.0, true}, Case{1.0, true}, Case{0.5, false}, Case{100.0, false}, Case{NAN, false}}) {
        SCOPED_TRACE(c.factor);
        ASSERT_TRUE(ws_hint_packet(kWsHintQuadScale, kNode, 0, c.factor));
        int xs[4] = {150, 170, 150, 170}, ys[4] = {110, 110, 130, 130};
        EXPECT_EQ(ws_quad_scale(xs, ys), c.applied);
        if (c.factor == 2.0) {
            EXPECT_EQ(xs[0], 140);  // (150 - 160) x 2 + 160
            EXPECT_EQ(xs[1], 180);
            EXPECT_EQ(ys[0], 100);  // (110 - 120) x 2 + 120
            EXPECT_EQ(ys[3], 140);
        }
    }
    // The game wrote another packet into the slot: the hint is not its own.
    s.gp0_cmd_buf[1] = xy(151, 110);
    int xs[4] = {151, 170, 150, 170}, ys[4] = {110, 110, 130, 130};
    EXPECT_FALSE(ws_quad_scale(xs, ys));
    s.gp0_cmd_source_addr = 0xFFFFFFFFu;
}

TEST_F(WideExtension, EdgeStretchWidensAQuadAcrossThePicture)
{
    int xs[4] = {0, 320, 0, 320}, ys[4] = {0, 0, 200, 200};
    EXPECT_FALSE(ws_nw_edge_stretch(xs, ys));  // switched off
    ws_set_edge_stretch(1);
    ASSERT_TRUE(ws_nw_edge_stretch(xs, ys));
    EXPECT_EQ(xs[0], -53);
    EXPECT_EQ(xs[1], 373);
    int short_xs[4] = {0, 320, 0, 320}, short_ys[4] = {0, 0, 60, 60};
    EXPECT_FALSE(ws_nw_edge_stretch(short_xs, short_ys));  // not taller than 63
    int narrow_xs[4] = {40, 320, 40, 320};
    EXPECT_FALSE(ws_nw_edge_stretch(narrow_xs, ys));  // does not span the picture
}

TEST_F(WideExtension, SplitPictureDividerAndHalfWidthBackdrop)
{
    EXPECT_FALSE(ws_centre_divider_check(159, 0, 161, 240, 0, 0));  // no split picture
    int x = 0, y = 0, w = 160, h = 240;
    EXPECT_FALSE(ws_nw_widen_fullscreen_rect(&x, &y, &w, &h));  // half the picture only
    ws_set_local_view(1, 1);
    gpu_set_draw_area_top_left(0);
    gpu_set_draw_area_bottom_right(159u | 239u << 10);
    gpu_set_draw_area_top_left(160);
    gpu_set_draw_area_bottom_right(319u | 239u << 10);
    gpu_vblank();
    gpu_set_draw_area_top_left(0);
    EXPECT_TRUE(ws_centre_divider_check(159, 0, 161, 240, 0, 0));   // black, opaque, 2 x 240 at the centre
    EXPECT_FALSE(ws_centre_divider_check(159, 0, 161, 240, 0x4210, 0));  // grey
    EXPECT_FALSE(ws_centre_divider_check(159, 0, 161, 240, 0, 1));   // semi-transparent
    EXPECT_FALSE(ws_centre_divider_check(100, 0, 102, 240, 0, 0));   // off centre
    EXPECT_FALSE(ws_centre_divider_check(159, 10, 161, 240, 0, 0));  // not from the top
    // A backdrop over the local player's half covers that half's margins.
    ASSERT_TRUE(ws_nw_widen_fullscreen_rect(&x, &y, &w, &h));
    EXPECT_EQ(x, -133);
    EXPECT_EQ(w, 426);
    ws_set_local_view(0, 0);
}

TEST_F(WideExtension, SplitPiecesOfATile)
{
    struct Case {
        int32_t d, e, a, b;
        int n;
        WsRectPiece first, second;
    };
    const Case cases[] = {
        {-20, 16, -53, 53, 1, {-20, 16}, {}},    // wholly inside
        {-8, 16, -53, 53, 2, {-8, 8}, {0, 8}},   // inside, then after
        {-64, 16, -53, 53, 1, {-53, 5}, {}},     // starts before the range
        {10, 16, -53, 53, 1, {10, 16}, {}},      // wholly after: the part after it
        {-80, 16, -53, 53, 0, {}, {}},           // wholly before
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d);
        WsRectPiece out[2]{};
        ASSERT_EQ(ws_split_rect_pieces(c.d, c.e, c.a, c.b, out), c.n);
        if (c.n > 0) {
            EXPECT_EQ(out[0].x * 1000 + out[0].w, c.first.x * 1000 + c.first.w);
        }
        if (c.n > 1) {
            EXPECT_EQ(out[1].x * 1000 + out[1].w, c.second.x * 1000 + c.second.w);
        }
    }
}

TEST_F(WideExtension, HintedTileRunContinuesIntoBothMargins)
{
    std::vector<uint16_t> tex(16 * 16, gputest::c15(31, 31, 0));
    gputest::gp0(gputest::upload_words(512, 0, 16, 16, tex));
    gputest::gp0({0xE1000000 | 8u | 2u << 7});  // texture page x 512, 15-bit
    const std::vector<uint32_t> tile = {0x65808080, xy(0, 40), 0, xy(16, 16)};
    place(tile);
    ASSERT_TRUE(ws_hint_packet(kWsHintTilePeriod, kNode, 16, 0));
    draw(tile);
    const uint32_t yellow = at(0, 40);
    ASSERT_NE(yellow, 0u);
    for (int x : {-53, -17, -1, 320, 350, 372}) EXPECT_EQ(at(x, 40), yellow) << x;
    EXPECT_EQ(at(100, 40), 0u);  // the picture is the game's own
    EXPECT_EQ(at(-1, 56), 0u);   // only over the tile's rows
    // Far wider than the limits (more than 2048 columns a side): nothing is added.
    ws_configure(20, 1, 0, 0, kWsNativeWide);
    ASSERT_GT(ws_nw_extra_per_side(), 2048);
    gpu_state.gp0_cmd_source_addr = kNode + 4;
    EXPECT_EQ(ws_tile_period(0, 0, 16), 0);
    gpu_state.gp0_cmd_source_addr = 0xFFFFFFFFu;
}

TEST_F(WideExtension, MarginClearHintClearsTheRectanglesRows)
{
    // Margins lit over the whole picture by a full-screen rectangle.
    gputest::gp0({0x60FFFFFF, xy(0, 0), xy(320, 240)});
    ASSERT_NE(at(-53, 50), 0u);
    const std::vector<uint32_t> rect = {0x64808080, xy(100, 50), 0, xy(16, 10)};
    place(rect);
    ASSERT_TRUE(ws_hint_packet(kWsHintMarginClear, kNode, 0, 0));
    draw(rect);
    EXPECT_EQ(at(-53, 50), 0u);
    EXPECT_EQ(at(372, 59), 0u);
    EXPECT_NE(at(-53, 60), 0u);
    EXPECT_NE(at(372, 49), 0u);
}

TEST_F(WideExtension, FramebufferCopyCarriesTheSourceMargins)
{
    // The other buffer (VRAM x 320) was shown and drawn with lit margins.
    gputest::gp1(0x05000000 | 320);
    gputest::gp0({0xE3000000 | 320, 0xE4000000 | 239u << 10 | 639u, 0xE5000000 | 320});
    gputest::gp0({0x60FFFFFF, xy(0, 0), xy(320, 240)});
    // Drawing now goes to buffer 0, which copies 256 x 20 pixels of buffer
    // 320 to its left edge.
    gputest::gp1(0x05000000);
    gputest::gp0({0xE3000000, 0xE4000000 | 239u << 10 | 319u, 0xE5000000});
    gputest::gp0({0xE1000000 | 5u | 2u << 7});  // texture page x 320, 15-bit
    ASSERT_EQ(at(-53, 5), 0u);
    const std::vector<uint32_t> copy = {0x65808080, xy(0, 0), 0, xy(256, 20)};
    place(copy);
    ASSERT_TRUE(ws_hint_packet(kWsHintFramebufferCopy, kNode, 0, 0));
    draw(copy);
    EXPECT_NE(at(-53, 5), 0u);
    EXPECT_NE(at(-1, 19), 0u);
    EXPECT_EQ(at(-1, 20), 0u);     // only the copied rows
    EXPECT_EQ(at(372, 5), 0u);     // it does not reach the right edge
}

TEST_F(WideExtension, HintsLiveTwoFrames)
{
    place(flat_quad(0, 0, 0, 16, 16));
    ASSERT_TRUE(ws_hint_packet(kWsHintFullWidth, kNode, 0, 0));
    EXPECT_FALSE(ws_hint_packet(kWsHintFullWidth, kNode + 2, 0, 0));  // not a word address
    gpu_state.gp0_cmd_source_addr = kNode + 4;
    EXPECT_TRUE(ws_hint_for_packet(kWsHintFullWidth, nullptr));
    host_frame_counter_value += 2;
    EXPECT_TRUE(ws_hint_for_packet(kWsHintFullWidth, nullptr));
    host_frame_counter_value += 1;
    EXPECT_FALSE(ws_hint_for_packet(kWsHintFullWidth, nullptr));
    host_frame_counter_value -= 3;
    // A loaded GPU state drops the hints: they named packets of other frames.
    EXPECT_TRUE(ws_hint_for_packet(kWsHintFullWidth, nullptr));
    std::vector<uint8_t> record(gpu_state_size());
    gpu_state_save(record.data());
    ASSERT_EQ(gpu_state_load(record.data(), record.size()), 1);
    EXPECT_FALSE(ws_hint_for_packet(kWsHintFullWidth, nullptr));
    gpu_state.gp0_cmd_source_addr = 0xFFFFFFFFu;
}

}  // namespace
