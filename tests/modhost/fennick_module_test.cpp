// The fennick module: the opening ratio's text forms, the projection aspect
// it gives wide displays, and the crop of the game's letterboxed display read
// from the game's display environments in guest RAM.
#include "modhost/features/fennick_module.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/core_fixture.h"
#include "gpu/neighbours.h"
#include "gpu/ports/packet_tags.h"

namespace {

TEST(FennickModule, FovRatioTexts) {
    const struct {
        const char* text;
        bool ok;
        uint32_t n, d;
    } cases[] = {
        {"1.125", true, 9, 8}, {"9/8", true, 9, 8},      {"9:8", true, 9, 8},      {"1.25", true, 5, 4},
        {"1.1", true, 11, 10}, {"1.20", true, 6, 5},     {"1", true, 1, 1},        {"1.3", false, 0, 0},
        {"0.9", false, 0, 0},  {"1.2500001", false, 0, 0}, {"", false, 0, 0},      {"x", false, 0, 0},
        {"1.", false, 0, 0},   {"9/0", false, 0, 0},     {"9/8x", false, 0, 0},    {"10001/10000", false, 0, 0},
        {"1.000001", false, 0, 0},   // reduces to parts above 9999
    };
    for (const auto& c : cases) {
        uint32_t n = 77, d = 77;
        const bool ok = parse_fov_ratio(c.text, &n, &d);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(n, c.n) << c.text;
            EXPECT_EQ(d, c.d) << c.text;
        } else {
            EXPECT_EQ(n, 77u) << c.text;   // nothing written
        }
    }
}

TEST(FennickModule, AspectHookLimitsTheOpening) {
    unsetenv("VIDOVURADOVER_FOV");
    unsetenv("VIDOVURADOVER_NO_CROP");
    fennick_forget_crop_switch();
    uint32_t n = 0, d = 0;
    ASSERT_EQ(native_aspect_hook(16, 9, &n, &d), 1);   // 1.2 opening limited to 9/8
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(d, 2u);
    ASSERT_EQ(native_aspect_hook(4, 3, &n, &d), 1);    // narrower than the cropped base: 1/1
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(d, 3u);
    setenv("VIDOVURADOVER_FOV", "1.25", 1);
    ASSERT_EQ(native_aspect_hook(16, 9, &n, &d), 1);   // the display's 6/5 is below 5/4
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(d, 5u);
    unsetenv("VIDOVURADOVER_FOV");
    EXPECT_EQ(native_aspect_hook(0, 9, &n, &d), 0);
    EXPECT_EQ(native_aspect_hook(16, 9, nullptr, &d), 0);
    // Cropping off: the base is 4:3, and a 16:9 display opens past 9/8.
    setenv("VIDOVURADOVER_NO_CROP", "yes", 1);
    fennick_forget_crop_switch();
    ASSERT_EQ(native_aspect_hook(16, 9, &n, &d), 1);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(d, 2u);
    setenv("VIDOVURADOVER_NO_CROP", "0", 1);   // "0..." keeps cropping on
    fennick_forget_crop_switch();
    DisplayGeometry g{};
    g.width = 512;
    g.visible_height = 240;
    DisplayCrop crop{};
    EXPECT_EQ(native_crop_hook(&g, &crop), 0);   // nothing in guest RAM matches
    unsetenv("VIDOVURADOVER_NO_CROP");
    fennick_forget_crop_switch();
}

class FennickCrop : public CoreTest {
protected:
    void environment(uint32_t env, uint32_t disp_origin, uint32_t disp_size, uint32_t draw_origin,
                     uint32_t draw_size) {
        bus_write32(env + 0x2018, disp_origin);
        bus_write32(env + 0x201C, disp_size);
        bus_write32(env + 0x202C, draw_origin);
        bus_write32(env + 0x2030, draw_size);
    }
};

TEST_F(FennickCrop, CropsTheLetterboxedPicture) {
    unsetenv("VIDOVURADOVER_NO_CROP");
    fennick_forget_crop_switch();
    bus_write32(0x80063450u, 0x8006345Cu);
    bus_write32(0x8006CC94u, 64);
    // The current environment does not match; the other one of the pair does.
    environment(0x8006345Cu, 0, 0, 0, 0);
    environment(0x800654F0u, (16u << 16) | 0, (240u << 16) | 512, (40u << 16) | 0, (160u << 16) | 512);
    DisplayGeometry g{};
    g.display_y = 16;
    g.width = 512;
    g.visible_height = 240;
    DisplayCrop crop{-1, -1, -1, -1};
    ASSERT_EQ(native_crop_hook(&g, &crop), 1);
    EXPECT_EQ(crop.top, 24);
    EXPECT_EQ(crop.height, 160);
    EXPECT_EQ(crop.aspect_w, 0);
    EXPECT_EQ(crop.aspect_h, 0);

    g.width = 640;   // another mode is never cropped
    EXPECT_EQ(native_crop_hook(&g, &crop), 0);
    g.width = 512;
    bus_write32(0x8006CC94u, 65);   // the guard word says the game is elsewhere
    EXPECT_EQ(native_crop_hook(&g, &crop), 0);
    bus_write32(0x8006CC94u, 0);
    bus_write32(0x80063450u, 0x80012340u);   // not one of the two environments
    EXPECT_EQ(native_crop_hook(&g, &crop), 0);
}

}  // namespace
