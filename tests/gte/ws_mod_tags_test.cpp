// The widescreen engine's side of the mod services: packet tags checked
// against the packet in guest memory and recorded as the hints and tags the
// GPU core's widescreen stages read, VRAM write recency, the patch sites'
// margin switch, the own-view flag and the local-view state check.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/ntsc_display.h"
#include "core/mem/bus.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "gte/widescreen/packets/ws_hints.h"
#include "gte/widescreen/widescreen.h"
#include "host/frame/host_frame.h"

namespace {

class WsModTags : public ::testing::Test {
protected:
    static constexpr uint32_t kNode = 0x80004000u;  // link word of the packet
    void SetUp() override
    {
        kxtest::ntsc_320_display();
        host_frame_counter_value = 5000;
        ws_reset();
        ws_reset_tags();
        ws_hints_reset();
        ws_configure(16, 9, 0, 0, kWsNativeWide);
    }
    void TearDown() override
    {
        gpu_state.gp0_cmd_source_addr = 0xFFFFFFFFu;
        ws_set_vram_write_tracking(0);
        ws_reset();
        ws_reset_tags();
        ws_hints_reset();
    }
    // The packet after the link word, and the GPU core drawing it.
    void packet(const std::vector<uint32_t>& words)
    {
        bus_write32(kNode, 0x00FFFFFFu);
        for (size_t i = 0; i < words.size(); ++i) bus_write32(kNode + 4 + 4 * uint32_t(i), words[i]);
    }
    void drawing(const std::vector<uint32_t>& words)
    {
        gpu_state.gp0_cmd_source_addr = kNode + 4;
        gpu_state.gp0_words_needed = int(words.size());
        for (size_t i = 0; i < words.size(); ++i) gpu_state.gp0_cmd_buf[i] = words[i];
    }
};

const std::vector<uint32_t> kFlatQuad = {0x28102030u, 0x00000000u, 0x00000140u, 0x00F00000u, 0x00F00140u};
const std::vector<uint32_t> kShadedQuad = {0x38102030u, 0x00000000u, 0x00405060u, 0x00000140u,
                                           0x00708090u, 0x00F00000u, 0x00102030u, 0x00F00140u};
// Textured quad: colour, then (xy, uv) four times; every uv 0x1020 here.
const std::vector<uint32_t> kOneTexelQuad = {0x2C808080u, 0x00000000u, 0x7FC01020u, 0x00000140u, 0x00141020u,
                                             0x00F00000u, 0x00001020u, 0x00F00140u, 0x00001020u};
const std::vector<uint32_t> kSprite = {0x64808080u, 0x00100010u, 0x7FC00000u, 0x00100010u};

TEST_F(WsModTags, TagsCheckThePacketTheyName)
{
    // Each tag against each packet: only the packets the tag is for take it.
    struct Case {
        const char* what;
        const std::vector<uint32_t>* words;
        int (*tag)(uint32_t);
        int expected;
    } cases[] = {
        {"flat quad as a bar", &kFlatQuad, [](uint32_t a) { return ws_tag_flat_quad(a); }, 1},
        {"shaded quad as a bar", &kShadedQuad, [](uint32_t a) { return ws_tag_flat_quad(a); }, 0},
        {"sprite as a bar", &kSprite, [](uint32_t a) { return ws_tag_flat_quad(a); }, 0},
        {"flat quad to the left", &kFlatQuad, [](uint32_t a) { return ws_tag_quad_side(a, 1); }, 1},
        {"one-texel quad to both sides", &kOneTexelQuad, [](uint32_t a) { return ws_tag_quad_side(a, 3); }, 1},
        {"side 0", &kFlatQuad, [](uint32_t a) { return ws_tag_quad_side(a, 4); }, 0},
        {"sprite to a side", &kSprite, [](uint32_t a) { return ws_tag_quad_side(a, 2); }, 0},
        {"flat quad scaled", &kFlatQuad, [](uint32_t a) { return ws_tag_quad_scale(a, 2.0f); }, 1},
        {"shaded quad scaled", &kShadedQuad, [](uint32_t a) { return ws_tag_quad_scale(a, 64.0f); }, 1},
        {"scale below 1", &kFlatQuad, [](uint32_t a) { return ws_tag_quad_scale(a, 0.5f); }, 0},
        {"scale above 64", &kFlatQuad, [](uint32_t a) { return ws_tag_quad_scale(a, 100.0f); }, 0},
        {"scale not a number", &kFlatQuad,
         [](uint32_t a) { return ws_tag_quad_scale(a, std::numeric_limits<float>::quiet_NaN()); }, 0},
        {"sprite scaled", &kSprite, [](uint32_t a) { return ws_tag_quad_scale(a, 2.0f); }, 0},
        {"sprite as a rectangle", &kSprite, [](uint32_t a) { return ws_tag_textured_rectangle(a); }, 1},
        {"quad as a rectangle", &kFlatQuad, [](uint32_t a) { return ws_tag_textured_rectangle(a); }, 0},
        {"off the word grid", &kFlatQuad, [](uint32_t a) { return ws_tag_flat_quad(a + 2); }, 0},
        {"last word of the address space", &kFlatQuad, [](uint32_t) { return ws_tag_flat_quad(0xFFFFFFFCu); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ws_hints_reset();
        packet(*c.words);
        EXPECT_EQ(c.tag(kNode), c.expected);
    }

    // A textured quad that samples more than one texel is a picture, not a
    // side panel.
    std::vector<uint32_t> picture = kOneTexelQuad;
    picture[6] = 0x00001040u;
    packet(picture);
    EXPECT_EQ(ws_tag_quad_side(kNode, 1), 0);

    // Outside native-wide mode (or at 4:3) nothing is tagged.
    packet(kFlatQuad);
    ws_configure(16, 9, 0, 0, kWsProjection);
    EXPECT_EQ(ws_tag_flat_quad(kNode), 0);
    ws_configure(4, 3, 0, 0, kWsNativeWide);
    EXPECT_EQ(ws_tag_flat_quad(kNode), 0);
}

TEST_F(WsModTags, HintsReachThePacketBeingDrawnForTwoFrames)
{
    packet(kFlatQuad);
    ASSERT_EQ(ws_tag_quad_side(kNode, 1), 1);
    ASSERT_EQ(ws_tag_flat_quad(kNode), 1);
    ASSERT_EQ(ws_tag_quad_scale(kNode, 2.5f), 1);
    drawing(kFlatQuad);
    WsPacketHint h{};
    ASSERT_TRUE(ws_hint_for_packet(kWsHintBackdropClass, &h));
    EXPECT_EQ(h.value, -1);  // left
    EXPECT_EQ(h.length, 5u);
    EXPECT_TRUE(ws_hint_backdrop_flag()) << "side quads count as seen";
    EXPECT_TRUE(ws_hint_for_packet(kWsHintFullWidth, nullptr));
    ASSERT_TRUE(ws_hint_for_packet(kWsHintQuadScale, &h));
    EXPECT_DOUBLE_EQ(h.factor, 2.5);

    ASSERT_EQ(ws_tag_quad_side(kNode, 2), 1);
    ASSERT_TRUE(ws_hint_for_packet(kWsHintBackdropClass, &h));
    EXPECT_EQ(h.value, 1);  // right
    ASSERT_EQ(ws_tag_quad_side(kNode, 3), 1);
    ASSERT_TRUE(ws_hint_for_packet(kWsHintBackdropClass, &h));
    EXPECT_EQ(h.value, 0);  // both

    host_frame_counter_value += 2;
    EXPECT_TRUE(ws_hint_for_packet(kWsHintFullWidth, nullptr));
    host_frame_counter_value += 1;
    EXPECT_FALSE(ws_hint_for_packet(kWsHintFullWidth, nullptr)) << "a tag lives for the frame it was set in and two more";
}

TEST_F(WsModTags, RectangleStaysAsDrawnAndPacketTablesKeepSideAndFlag)
{
    packet(kSprite);
    drawing(kSprite);
    EXPECT_FALSE(ws_packet_is_tagged());
    ASSERT_EQ(ws_tag_textured_rectangle(kNode), 1);
    EXPECT_TRUE(ws_packet_is_tagged());
    host_frame_counter_value += 3;
    EXPECT_FALSE(ws_packet_is_tagged());

    // The per-packet table: the sign of the anchor, or the flag.
    EXPECT_EQ(ws_tag_packet_anchor(kNode, -40), 1);
    EXPECT_EQ(ws_packet_side(), -1);
    EXPECT_EQ(ws_tag_packet_anchor(kNode, 7), 1);
    EXPECT_EQ(ws_packet_side(), 1);
    EXPECT_EQ(ws_tag_packet_flag(kNode, 3), 1);
    EXPECT_EQ(ws_packet_flagged(), 3u);
    EXPECT_EQ(ws_packet_side(), 0) << "a flag clears the side";
    // A link word outside guest memory is not recorded.
    EXPECT_EQ(ws_tag_packet_anchor(0x1F801800u, 1), 0);
    EXPECT_EQ(ws_tag_packet_flag(0x1F801800u, 1), 0);
}

TEST_F(WsModTags, PacketSiteRemembersTheWordsWithValueAndMode)
{
    packet(kSprite);
    drawing(kSprite);
    ws_tag_packet_site(kNode, 9, 1);
    ws_configure(16, 9, 0, 0, kWsProjection);  // content tags count by their words there
    EXPECT_TRUE(ws_packet_is_tagged());
    gpu_state.gp0_cmd_buf[1] = 0x00200010u;  // the packet changed
    EXPECT_FALSE(ws_packet_is_tagged());

    // Outside native-wide mode a site tag is ignored.
    ws_reset_tags();
    drawing(kSprite);
    ws_tag_packet_site(kNode, 9, 0);
    EXPECT_FALSE(ws_packet_is_tagged());
}

TEST_F(WsModTags, VramWriteRecency)
{
    gpu_backend_select(0);
    std::vector<uint16_t> pixels(16, 0x7FFF);
    EXPECT_FALSE(ws_vram_recently_written(10, 10)) << "off: nothing is known";
    gpu_backend_upload(8, 8, 4, 4, pixels.data());
    EXPECT_FALSE(ws_vram_recently_written(10, 10));

    EXPECT_EQ(ws_set_vram_write_tracking(5), 1);
    gpu_backend_upload(8, 8, 4, 4, pixels.data());
    EXPECT_TRUE(ws_vram_recently_written(8, 8));
    EXPECT_TRUE(ws_vram_recently_written(11, 11));
    EXPECT_FALSE(ws_vram_recently_written(12, 11));
    EXPECT_FALSE(ws_vram_recently_written(7, 8));
    // A fill at the right edge wraps to column 0, as VRAM does.
    gpu_backend_fill(1020, 100, 8, 2, 0);
    EXPECT_TRUE(ws_vram_recently_written(1023, 101));
    EXPECT_TRUE(ws_vram_recently_written(3, 100));
    EXPECT_FALSE(ws_vram_recently_written(4, 100));
    // A copy marks its destination only.
    gpu_backend_copy(0, 300, 600, 300, 2, 2);
    EXPECT_TRUE(ws_vram_recently_written(601, 301));
    EXPECT_FALSE(ws_vram_recently_written(0, 300));
    // Outside VRAM is never written.
    EXPECT_FALSE(ws_vram_recently_written(-1, 0));
    EXPECT_FALSE(ws_vram_recently_written(1024, 0));
    EXPECT_FALSE(ws_vram_recently_written(0, 512));

    host_frame_counter_value += 7;
    EXPECT_TRUE(ws_vram_recently_written(8, 8)) << "written 7 frames ago";
    host_frame_counter_value += 1;
    EXPECT_FALSE(ws_vram_recently_written(8, 8)) << "written 8 frames ago";

    EXPECT_EQ(ws_set_vram_write_tracking(0), 0);
    gpu_backend_upload(8, 8, 4, 4, pixels.data());
    EXPECT_FALSE(ws_vram_recently_written(8, 8)) << "switched off: the stamps are gone";
}

TEST_F(WsModTags, SiteMarginSwitchOwnViewAndStateCheck)
{
    ws_configure(16, 9, 0, 0, kWsProjection);
    ws_set_force_game_mode(1);
    const int32_t automatic = ws_x_margin();
    ASSERT_GT(automatic, 0);
    EXPECT_TRUE(ws_auto_site_margin()) << "on at power-on";
    ws_set_auto_site_margin(0);
    EXPECT_EQ(ws_x_margin(), 0);
    EXPECT_EQ(ws_activation_margin(), 0);
    ws_set_auto_site_margin(1);
    EXPECT_EQ(ws_x_margin(), automatic);
    ws_set_auto_site_margin(0);
    ws_reset();
    EXPECT_TRUE(ws_auto_site_margin()) << "a reset restores the power-on state";

    EXPECT_FALSE(ws_own_view());
    ws_set_own_view(1);
    EXPECT_TRUE(ws_own_view());
    ws_reset();
    EXPECT_FALSE(ws_own_view());

    // The own view's state word: no word configured passes; else the word in
    // guest RAM must hold one of the values.
    EXPECT_TRUE(ws_tag_source_check());
    const uint32_t values[] = {3, 5};
    ws_set_local_view_state(0x80005000u, values, 2);
    bus_write32(0x80005000u, 4);
    EXPECT_FALSE(ws_tag_source_check());
    bus_write32(0x80005000u, 5);
    EXPECT_TRUE(ws_tag_source_check());
    ws_set_local_view_state(0, nullptr, 0);
}

}  // namespace
