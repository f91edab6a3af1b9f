// Reset, VBlank and the display read-out in 15- and 24-bit modes.
#include <gtest/gtest.h>

#include <vector>

#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "gpu/gpu_test_util.h"
#include "core/time/vblank.h"

using namespace gputest;

namespace {

int hook_calls = 0;
void count_hook() { ++hook_calls; }

DisplayGeometry geometry(int x, int y, int w, int h, bool depth24)
{
    return DisplayGeometry{x, y, w, h, h, 0, 0, 0, depth24 ? 1 : 0, 0};
}

TEST(GpuVblank, TogglesLcfRaisesTheHookAndAgesTheTrackers)
{
    fresh_gpu();
    hook_calls = 0;
    gpu_set_vblank_hook(count_hook);
    const int before = gpu_state.lcf;
    gpu_vblank();
    EXPECT_NE(gpu_state.lcf, before);
    gpu_vblank();
    EXPECT_EQ(gpu_state.lcf, before);
    EXPECT_EQ(hook_calls, 2);
    gpu_set_vblank_hook(nullptr);

    // Three VBlanks after a range change in 24-bit mode read as settling.
    gp1(0x08000010);
    gp1(0x07000000 | 16u | 256u << 10);
    gp1(0x07000000 | 16u | 240u << 10);
    std::vector<int> settling;
    for (int i = 0; i < 4; ++i) {
        gpu_vblank();
        settling.push_back(gpu_depth24_settling());
    }
    EXPECT_EQ(settling, (std::vector<int>{1, 1, 1, 0}));
}

// GPUSTAT bit 31 reads 0 in the vertical blank (the lines after the VBlank
// interrupt); outside it, it is the parity of the displayed line in
// progressive modes and the field in 480-line interlace, where bit 13 is
// the field's inverse. Bit 13 reads 1 while interlace is off.
TEST(GpuStatus, LineParityAndInterlaceField)
{
    fresh_gpu();
    vblank_reset();
    // The first CPU cycle of a line: lines are 3413 video cycles, and the
    // NTSC video clock (53.693175 MHz) is 715909/451584 of the CPU's.
    const auto line = [](int32_t k) { return int32_t((int64_t(k) * 3413 * 451584 + 715908) / 715909); };
    const int32_t blank = int32_t(kNtscLines - 240);
    struct Case {
        int32_t phase;
        uint32_t bit31;
    } cases[] = {{0, 0},
                 {line(blank) - 1, 0},
                 {line(blank), 0},
                 {line(blank + 1) - 1, 0},
                 {line(blank + 1), 1},
                 {line(blank + 2) + 100, 0},
                 {line(blank + 240) - 1, 1}};
    for (const Case& c : cases) {
        vblank_set_phase(c.phase);
        const uint32_t status = gpu_read_status();
        EXPECT_EQ(status >> 31, c.bit31) << c.phase;
        EXPECT_EQ((status >> 13) & 1, 1u) << c.phase;
    }

    gp1(0x08000024);  // 480 lines, interlaced
    for (int i = 0; i < 2; ++i) {
        vblank_set_phase(line(blank + 10));
        const uint32_t a = gpu_read_status();
        vblank_set_phase(line(blank + 11));
        EXPECT_EQ(gpu_read_status() >> 31, a >> 31);  // the same field on every line
        EXPECT_EQ(a >> 31, uint32_t(gpu_state.lcf));
        EXPECT_EQ((a >> 13) & 1, (a >> 31) ^ 1);
        vblank_set_phase(0);
        EXPECT_EQ(gpu_read_status() >> 31, 0u);
        gpu_vblank();
    }
    vblank_set_phase(0);
}

TEST(GpuVblank, DeferredHookRunsOnlyWhenPending)
{
    fresh_gpu();
    hook_calls = 0;
    gpu_set_vblank_hook(count_hook);
    gpu_vblank_deferred_run();
    EXPECT_EQ(hook_calls, 0);
    gpu_vblank_defer();
    EXPECT_EQ(gpu_vblank_deferred_pending(), 1);
    gpu_run_deferred_vblank_hook();
    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ(gpu_vblank_deferred_pending(), 0);
    gpu_set_vblank_hook(nullptr);
}

TEST(GpuSplit, LeftHalfDrawAreaIsNoticedAndAgesOut)
{
    fresh_gpu();
    gp1(0x03000000);
    gp1(0x08000001);  // 320 wide
    gp1(0x07000000 | 16u | 256u << 10);
    auto draw_halves = [] {
        gp0({0xE3000000, 0xE4000000 | 239u << 10 | 159u});
        gp0({0xE3000000 | 160u, 0xE4000000 | 239u << 10 | 319u});
    };
    draw_halves();
    gpu_vblank();
    EXPECT_TRUE(gpu_vertical_split_active());
    for (int i = 0; i < 8; ++i) {
        gp0({0xE3000000, 0xE4000000 | 239u << 10 | 159u});
        gpu_vblank();
    }
    EXPECT_TRUE(gpu_vertical_split_active());
    gp0({0xE3000000, 0xE4000000 | 239u << 10 | 159u});
    gpu_vblank();
    EXPECT_FALSE(gpu_vertical_split_active());
}

TEST(GpuDisplay, FifteenBitReadoutExpandsComponents)
{
    fresh_gpu();
    uint16_t* v = gpu_vram();
    v[10 * 1024 + 20] = 0x7FFF;
    v[10 * 1024 + 21] = 0x8000;
    v[10 * 1024 + 22] = 0x001F;
    v[10 * 1024 + 23] = c15(1, 2, 3);
    const DisplayGeometry g = geometry(20, 10, 320, 240, false);
    EXPECT_EQ(gpu_display_pixel_argb(&g, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(gpu_display_pixel_argb(&g, 1, 0), 0xFF000000u);
    EXPECT_EQ(gpu_display_pixel_argb(&g, 2, 0), 0xFFFF0000u);
    EXPECT_EQ(gpu_display_pixel_argb(&g, 3, 0), 0xFF081018u);

    // The backend read-out wraps at column 1024.
    v[5 * 1024 + 1023] = 0x7FFF;
    v[5 * 1024 + 0] = 0x001F;
    std::vector<uint32_t> row(10);
    EXPECT_EQ(gpu_backend_render_display(row.data(), 40, 1020, 5, 10, 1), 10);
    EXPECT_EQ(row[3], 0xFFFFFFFFu);
    EXPECT_EQ(row[4], 0xFFFF0000u);
    gpu_set_screen_filter(7);
    EXPECT_EQ(gpu_display_pixel_argb(&g, 0, 0), 0xFFFFFFFFu);
}

TEST(GpuDisplay, TwentyFourBitReadoutPacksBytes)
{
    fresh_gpu();
    // Three RGB pixels as bytes, uploaded as halfwords the way movies are.
    const uint8_t bytes[12] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0};
    std::vector<uint16_t> px;
    for (int i = 0; i < 12; i += 2) px.push_back(uint16_t(bytes[i] | bytes[i + 1] << 8));
    gp0(upload_words(0, 3, 6, 1, px));
    gp1(0x08000010);
    const DisplayGeometry g = geometry(0, 3, 4, 1, true);
    EXPECT_EQ(gpu_display_pixel_argb(&g, 0, 0), 0xFF102030u);
    EXPECT_EQ(gpu_display_pixel_argb(&g, 1, 0), 0xFF405060u);
    EXPECT_EQ(gpu_display_pixel_argb(&g, 3, 0), 0xFFA0B0C0u);
    const DisplayGeometry edge = geometry(0, 3, 700, 1, true);
    EXPECT_EQ(gpu_display_pixel_argb(&edge, 682, 0), 0xFF000000u);  // byte offset 2046: black

    std::vector<uint32_t> line(5, 0x12345678);
    gpu_display_line_24bit(&g, 0, line.data(), 5);
    EXPECT_EQ(line[0], 0xFF102030u);
    EXPECT_EQ(line[3], 0xFFA0B0C0u);
    const DisplayGeometry odd = geometry(1023, 3, 4, 1, true);  // start byte 2046: nothing to read
    gpu_display_line_24bit(&odd, 0, line.data(), 5);
    EXPECT_EQ(line[0], 0xFF000000u);

    // Whole frame: two lines at top line 1 of a 3-line frame, right blank from
    // the 24-bit upload edge (no upload of 256 columns: width 0, blank from width - 2).
    DisplayGeometry f = geometry(0, 3, 8, 2, true);
    f.frame_height = 3;
    f.top_line = 1;
    std::vector<uint32_t> frame(8 * 3, 0x12345678);
    EXPECT_EQ(gpu_display_rect_convert(&f, frame.data(), 8, 2), 2);
    EXPECT_EQ(frame[0], 0xFF000000u);
    EXPECT_EQ(frame[8], 0xFF102030u);
    EXPECT_EQ(frame[8 + 5], 0xFF000000u);
    EXPECT_EQ(frame[8 + 6], 0xFF000000u);
}

TEST(GpuDisplay, VisibleTwentyFourBitWidthFollowsUploads)
{
    fresh_gpu();
    gp1(0x08000010);
    EXPECT_EQ(gpu_depth24_visible_width(0, 320), 0);
    std::vector<uint16_t> px(480, 0);
    gp0(upload_words(0, 0, 480, 1, px));
    EXPECT_EQ(gpu_depth24_visible_width(0, 320), 320);
    EXPECT_EQ(gpu_depth24_visible_width(240, 320), 160);
    gp1(0x08000000);
    EXPECT_EQ(gpu_depth24_visible_width(240, 320), 320);
}

// Where the display range registers put the picture on the screen: the
// screen is the clocks 0x260..0xC60 and NTSC lines 16..256 (PAL 20..308);
// the picture width is ((X2 - X1) / clocks per pixel + 2) rounded down to 4,
// and so is its distance from the screen's left edge: a start a pixel off
// 0x260 (X1 600 on the console) leaves the picture in place.
TEST(GpuDisplay, RangesPlaceThePictureOnTheScreen)
{
    struct Case {
        const char* name;
        uint32_t mode;  // GP1 08h bits
        int x1, x2, y1, y2;
        DisplayGeometry want;  // width, frame/visible height, top line/padding, offset, left column/padding, visible width
    } const cases[] = {
        {"320 standard", 0x01, 0x260, 0xC60, 16, 256, {0, 0, 320, 240, 240, 0, 0, 0, 0, 0, 0, 0, 320}},
        {"256 standard", 0x00, 0x260, 0xC60, 16, 256, {0, 0, 256, 240, 240, 0, 0, 0, 0, 0, 0, 0, 256}},
        {"368 standard", 0x40, 0x260, 0xC60, 16, 256, {0, 0, 368, 240, 240, 0, 0, 0, 0, 0, 0, 0, 364}},
        {"640 shifted 16", 0x03, 0x2A0, 0xC60, 16, 256, {0, 0, 640, 240, 240, 0, 0, 0, 0, 0, 16, 0, 624}},
        {"320 narrow, right", 0x01, 0x260 + 8 * 16, 0x260 + 8 * 216, 26, 226, {0, 0, 320, 200, 240, 10, 0, -10, 0, 0, 16, 0, 200}},
        {"320 left of the screen", 0x01, 0x200, 0xC60, 16, 256, {0, 0, 320, 240, 240, 0, 0, 0, 0, 0, 0, 12, 320}},
        {"320 a pixel early", 0x01, 600, 600 + 8 * 320, 16, 256, {0, 0, 320, 240, 240, 0, 0, 0, 0, 0, 0, 0, 320}},
        {"320 a pixel late", 0x01, 0x268, 0x268 + 8 * 320, 16, 256, {0, 0, 320, 240, 240, 0, 0, 0, 0, 0, 0, 0, 320}},
        {"256 three pixels early", 0x00, 0x260 - 30, 0x260 - 30 + 10 * 256, 16, 256,
         {0, 0, 256, 240, 240, 0, 0, 0, 0, 0, 0, 4, 252}},
        {"640 five pixels late", 0x03, 0x260 + 20, 0xC60, 16, 256, {0, 0, 640, 240, 240, 0, 0, 0, 0, 0, 4, 0, 636}},
        {"224 lines centred", 0x01, 0x260, 0xC60, 24, 248, {0, 0, 320, 224, 240, 8, 0, 0, 0, 0, 0, 0, 320}},
        {"above the screen", 0x01, 0x260, 0xC60, 10, 250, {0, 0, 320, 234, 240, 0, 6, -3, 0, 0, 0, 0, 320}},
        {"PAL standard", 0x09, 0x260, 0xC60, 35, 291, {0, 0, 320, 256, 288, 15, 0, 0, 0, 0, 0, 0, 320}},
        {"PAL 288 lines from 30, from clock 544", 0x09, 0x220, 0x220 + 8 * 320, 30, 318,
         {0, 0, 320, 278, 288, 10, 0, 6, 0, 0, 0, 8, 312}},
        {"PAL above the screen", 0x09, 0x260, 0xC60, 12, 300, {0, 0, 320, 280, 288, 0, 8, -3, 0, 0, 0, 0, 320}},
        {"PAL interlaced, taller than VRAM", 0x2D, 0x260, 0xC60, 20, 308,
         {0, 0, 320, 576, 576, 0, 0, 2, 0, 0, 0, 0, 320}},
        {"range ending at its start", 0x01, 0x260, 0xC60, 100, 100, {0, 0, 320, 240, 240, 0, 0, 0, 0, 0, 0, 0, 320}},
        {"PAL range ending before its start", 0x09, 0x260, 0xC60, 200, 40,
         {0, 0, 320, 240, 240, 0, 0, 0, 0, 0, 0, 0, 320}},
        {"interlaced range ending before its start", 0x25, 0x260, 0xC60, 256, 16,
         {0, 0, 320, 480, 480, 0, 0, 0, 0, 0, 0, 0, 320}},
        {"narrow range keeps the mode's width", 0x01, 0x260 + 8 * 32, 0x260 + 8 * 288, 16, 256,
         {0, 0, 320, 240, 240, 0, 0, 0, 0, 0, 32, 0, 256}},
        {"wide range cut to the screen", 0x01, 0x200, 0xCC0, 16, 256, {0, 0, 320, 240, 240, 0, 0, 0, 0, 0, 0, 12, 320}},
        {"NTSC interlaced 480", 0x25, 0x260, 0xC60, 16, 256, {0, 0, 320, 480, 480, 0, 0, 0, 0, 0, 0, 0, 320}},
        {"empty range", 0x01, 0x260, 0x260, 16, 16, {0, 0, 320, 240, 240, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        fresh_gpu();
        gp1(0x08000000 | c.mode);
        gp1(0x06000000 | uint32_t(c.x1) | uint32_t(c.x2) << 12);
        gp1(0x07000000 | uint32_t(c.y1) | uint32_t(c.y2) << 10);
        DisplayGeometry g{};
        gpu_display_geometry(&g);
        const DisplayGeometry& w = c.want;
        EXPECT_EQ(g.width, w.width) << c.name;
        EXPECT_EQ(g.visible_height, w.visible_height) << c.name;
        EXPECT_EQ(g.frame_height, w.frame_height) << c.name;
        EXPECT_EQ(g.top_line, w.top_line) << c.name;
        EXPECT_EQ(g.top_padding, w.top_padding) << c.name;
        EXPECT_EQ(g.left_column, w.left_column) << c.name;
        EXPECT_EQ(g.left_padding, w.left_padding) << c.name;
        EXPECT_EQ(g.visible_width, w.visible_width) << c.name;
        EXPECT_EQ(g.screen_offset_y, w.screen_offset_y) << c.name;
    }
}

// The whole screen read out: the picture moved 16 columns right and 10
// lines down and cut to 200 x 200, black around it.
TEST(GpuDisplay, ScreenReadoutFollowsTheRanges)
{
    fresh_gpu();
    gp1(0x05000000);
    gp1(0x08000001);
    gp1(0x06000000 | (0x260u + 8 * 16) | (0x260u + 8 * 216) << 12);
    gp1(0x07000000 | 26u | 226u << 10);
    gp1(0x03000000);
    for (int band = 0; band < 8; ++band)
        gp0({0x02000000 | rgb(band * 32, 255 - band * 32, (band & 1) * 255), xy(band * 48, 0), xy(48, 256)});
    gp0({0x60FFFFFF, xy(0, 0), xy(320, 1)});
    gp0({0x600000FF, xy(0, 199), xy(320, 1)});
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    std::vector<uint32_t> frame(size_t(g.width) * g.frame_height);
    ASSERT_EQ(gpu_display_rect_convert(&g, frame.data(), g.width, 0), 200);
    for (int y = 0; y < g.frame_height; ++y)
        for (int x = 0; x < g.width; ++x) {
            const bool inside = x >= 16 && x < 216 && y >= 10 && y < 210;
            const uint32_t want = inside ? gpu_display_pixel_argb(&g, x - 16, y - 10) : 0xFF000000u;
            ASSERT_EQ(frame[size_t(y) * g.width + x], want) << x << "," << y;
        }
    EXPECT_EQ(frame[10 * 320 + 16], 0xFFFFFFFFu);  // VRAM (0, 0): the white top line
    EXPECT_EQ(frame[209 * 320 + 215], 0xFFFF0000u);
    expect_golden_argb("display/display_range", frame, g.width, g.frame_height);
}

// A PAL program starting its picture at clock 544 and line 30: the screen
// (the same read-out from a copy of VRAM) shows it from its column 8 on and
// 10 lines down, 288 lines in all.
TEST(GpuDisplay, PalScreenFollowsTheRangesFromACopyOfVram)
{
    fresh_gpu();
    gp1(0x05000000);
    gp1(0x08000009);
    gp1(0x06000000 | 0x220u | (0x220u + 8 * 320) << 12);
    gp1(0x07000000 | 30u | 318u << 10);
    gp1(0x03000000);
    std::vector<uint16_t> copy(1024 * 512);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) copy[size_t(y) * 1024 + x] = uint16_t((x & 31) | (y & 31) << 5);
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    ASSERT_EQ(g.frame_height, 288);
    std::vector<uint32_t> screen(size_t(g.width) * g.frame_height, 0x12345678u);
    ASSERT_EQ(gpu_display_screen_convert(copy.data(), &g, screen.data(), g.width, 0), 278);
    auto expand = [](int c) { return uint32_t((c << 3) | (c >> 2)); };
    for (int y = 0; y < 288; ++y)
        for (int x = 0; x < 320; ++x) {
            const bool inside = y >= 10 && x < 312;
            const int vx = x + 8, vy = y - 10;
            const uint32_t want =
                inside ? 0xFF000000u | expand(vx & 31) << 16 | expand(vy & 31) << 8 : 0xFF000000u;
            ASSERT_EQ(screen[size_t(y) * 320 + x], want) << x << "," << y;
        }
}

}  // namespace
