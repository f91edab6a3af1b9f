// A guest program (guest/programs/gte/ws_scene.c) draws a backdrop, two squares
// projected by the GTE and two HUD boxes through an ordering table, run by
// the interpreter on the real core with the software renderer. Its game.toml
// lists the BLTZ of its cull routine as a screen-x site. With widescreen off
// the picture is the console's; at 16:9 in projection mode the 3D squares
// are squeezed towards the centre (the presenter stretches them back), the
// square whose centre lies just left of the screen is no longer culled, the
// HUD boxes keep their shape anchored to the screen edges and the backdrop
// still covers the whole picture.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "../core/interp_fixture.h"
#include "common/test_util.h"
#include "config/game/game_config.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "gpu/record/gpu_probes.h"
#include "gpu/swr/swr.h"
#include "gte/transform.h"
#include "gte/widescreen/widescreen.h"
#include "gte/widescreen/ws_config.h"
#include "ws_scene_title.h"

namespace {

constexpr uint32_t kSentinel = 0x801F0000u;

// The 15-bit colours the program draws with (24-bit colours reduced).
uint16_t rgb15(uint32_t c) { return uint16_t(((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) | (((c >> 19) & 0x1F) << 10)); }
const uint16_t kBackdrop = rgb15(0x402010), kCentre = rgb15(0x00FFFF), kLeft = rgb15(0xFF8000),
               kHudLeft = rgb15(0x00FF00), kHudRight = rgb15(0x0000FF), kFloor = rgb15(0x208040);

struct Span {
    int x0 = -1, x1 = -1;  // first and last column of a colour on a row
};

Span span(int y, uint16_t colour)
{
    Span s;
    for (int x = 0; x < 320; ++x)
        if ((gpu_vram_peek(x, y) & 0x7FFF) == colour) {
            if (s.x0 < 0) s.x0 = x;
            s.x1 = x;
        }
    return s;
}

// The same on the software renderer's wide surface of the display.
Span wide_span(const std::vector<uint32_t>& pixels, int width, int y, uint16_t colour)
{
    Span s;
    for (int x = 0; x < width; ++x)
        if (pixels[size_t(y) * size_t(width) + size_t(x)] == swr_expand_pixel(colour)) {
            if (s.x0 < 0) s.x0 = x;
            s.x1 = x;
        }
    return s;
}

class WidescreenScene : public InterpTest {
protected:
    void SetUp() override
    {
        InterpTest::SetUp();
        gpu_backend_select(0);
        gpu_init();
        exe = kxtest::read_file(KX_WS_SCENE_EXE);
        ASSERT_GT(exe.size(), 0x800u);
        std::memcpy(&entry, &exe[0x10], 4);
        uint32_t load = 0, size = 0;
        std::memcpy(&load, &exe[0x18], 4);
        std::memcpy(&size, &exe[0x1C], 4);
        std::memcpy(bus_ram_base() + (load & 0x1FFFFF), &exe[0x800], size);
        bus_invalidate_code_range(load & 0x1FFFFF, size);
        cull_site = kxtest::guest_symbol(KX_WS_SCENE_ELF, "ws_cull_site");
        ASSERT_NE(cull_site, 0u);
        ws_reset();
        ws_clear_sites();
    }
    void TearDown() override
    {
        ws_reset();
        ws_clear_sites();
        ws_set_auto_ui(0);
        interp_hooks_refresh();
        gte_transform_reset();
        InterpTest::TearDown();
    }

    // game.toml with the cull site, read by the configuration reader and
    // handed to the engine as the host does at start-up.
    void configure(int num, int den, int mode)
    {
        const GameConfig cfg = ws_scene_title_config(exe, cull_site);
        ASSERT_EQ(cfg.cull_screen_x.size(), 1u);
        ws_apply_game_config(cfg);
        ws_configure(num, den, 0, 0, mode);
        interp_hooks_refresh();
    }

    void run()
    {
        cpu.gpr[29] = 0x801FFF00u;
        cpu.gpr[31] = kSentinel;
        cpu.pc = entry;
        for (int n = 0; n < 200000 && cpu.pc != kSentinel; ++n) {
            ASSERT_NE(cpu.pc, 0u);
            ASSERT_TRUE(dispatch_miss(&cpu, cpu.pc, kSentinel)) << std::hex << cpu.pc;
        }
        ASSERT_EQ(cpu.pc, kSentinel);
    }

    std::vector<uint8_t> exe;
    uint32_t entry = 0, cull_site = 0;
};

TEST_F(WidescreenScene, OffDrawsTheConsolePicture)
{
    configure(16, 9, kWsOff);
    run();
    EXPECT_EQ(span(4, kBackdrop).x0, 0);
    EXPECT_EQ(span(4, kBackdrop).x1, 319);
    EXPECT_EQ(span(215, kFloor).x0, 0);
    EXPECT_EQ(span(215, kFloor).x1, 319);
    // The centre square: 40 pixels each side of 160 (H 256 at depth 1024).
    EXPECT_EQ(span(120, kCentre).x0, 120);
    EXPECT_EQ(span(120, kCentre).x1, 199);
    // Its neighbour's centre lies at x = -80: culled.
    EXPECT_LT(span(120, kLeft).x0, 0);
    EXPECT_EQ(span(16, kHudLeft).x0, 4);
    EXPECT_EQ(span(16, kHudLeft).x1, 19);
    EXPECT_EQ(span(16, kHudRight).x0, 300);
    EXPECT_EQ(span(16, kHudRight).x1, 315);
}

TEST_F(WidescreenScene, At16By9TheSceneWidensAndTheHudKeepsItsShape)
{
    configure(16, 9, kWsProjection);
    run();
    // The backdrop is not squeezed: it fills the stretched picture.
    EXPECT_EQ(span(4, kBackdrop).x0, 0);
    EXPECT_EQ(span(230, kBackdrop).x1, 319);
    EXPECT_EQ(span(215, kFloor).x0, 0);
    EXPECT_EQ(span(215, kFloor).x1, 319);
    // The centre square is 3/4 as wide about the centre: 30 pixels a side.
    EXPECT_EQ(span(120, kCentre).x0, 130);
    EXPECT_EQ(span(120, kCentre).x1, 189);
    // The left square's centre is at x = -20 now: inside the 53-pixel
    // margin, so the widened cull keeps it and its right part shows.
    const Span left = span(120, kLeft);
    EXPECT_EQ(left.x0, 0);
    EXPECT_EQ(left.x1, 9);
    // HUD boxes: 12 columns wide (16 after the stretch), at the edges.
    EXPECT_EQ(span(16, kHudLeft).x0, 3);
    EXPECT_EQ(span(16, kHudLeft).x1, 14);
    EXPECT_EQ(span(16, kHudRight).x0, 305);
    EXPECT_EQ(span(16, kHudRight).x1, 316);
    uint32_t items = 0;
    ws_ui_items(&items);
    EXPECT_EQ(items, 2u);
    EXPECT_EQ(ws_ui_rank(), 2);
}

TEST_F(WidescreenScene, NativeWideDrawsTheMarginsOfTheWideSurface)
{
    configure(16, 9, kWsNativeWide);
    run();
    // VRAM holds the console's 4:3 picture.
    EXPECT_EQ(span(120, kCentre).x0, 120);
    EXPECT_EQ(span(215, kFloor).x1, 319);
    // The wide surface has 53 more columns on each side; the floor, which
    // reaches beyond the 4:3 edges, fills them.
    std::vector<uint32_t> pixels(size_t(426) * 512);
    int w = 0, h = 0;
    ASSERT_GT(gpu_backend_wide_dump_full(pixels.data(), int(pixels.size()), &w, &h, 0), 0);
    ASSERT_EQ(w, 426);
    EXPECT_EQ(wide_span(pixels, w, 215, kFloor).x0, 0);
    EXPECT_EQ(wide_span(pixels, w, 215, kFloor).x1, 425);
    // The full-screen backdrop extends over both margins.
    EXPECT_EQ(wide_span(pixels, w, 4, kBackdrop).x0, 0);
    EXPECT_EQ(wide_span(pixels, w, 4, kBackdrop).x1, 425);
    EXPECT_EQ(span(4, kBackdrop).x1, 319);
    EXPECT_EQ(wide_span(pixels, w, 120, kCentre).x0, 120 + 53);
    EXPECT_EQ(wide_span(pixels, w, 120, kCentre).x1, 199 + 53);
    // The left square's centre at x = -80 lies beyond the margin: still culled.
    EXPECT_LT(wide_span(pixels, w, 120, kLeft).x0, 0);
}

TEST_F(WidescreenScene, WithoutTheSiteTheOffscreenCentreIsStillCulled)
{
    configure(16, 9, kWsProjection);
    ws_set_screen_x_sites(nullptr, 0);
    interp_hooks_refresh();
    run();
    EXPECT_LT(span(120, kLeft).x0, 0);
    EXPECT_EQ(span(120, kCentre).x0, 130);
}

}  // namespace
