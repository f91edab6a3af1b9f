// Wide surfaces of the OpenGL renderer against the software renderer's:
// scenes drawn with a wide surface selected, full-width clears, cleared
// rows and margins and the wide local copy must leave the same picture in
// the surface (compared as 15-bit colours), and the surface limits, the
// read-outs and the refusals behave as the backend table promises.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "tests/render_gl/display_env.h"
#include "gpu/backend/backend.h"
#include "gpu/golden_scenes.h"
#include "gpu/ports/gpu.h"
#include "gte/widescreen/widescreen.h"
#include "modhost/gpu/texture_banks.h"
#include "render_gl/hd/texture_banks_gl.h"
#include "gpu/gpu_test_util.h"
#include "render_gl/dynres/dynres.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/neighbours.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/post/post_chain.h"
#include "render_gl/present/present.h"
#include "tests/render_gl/png_decode.h"

using namespace gputest;

namespace {

constexpr int kWidth = 400, kMargin = 40;

struct WideSetup {
    int key = 0;
    int shift = 0, clip_left = 0, clip_right = 0;
};

void start_opengl() {
    gpu_backend_select(1);
    gpu_backend_wide_configure(0, 0);
    gpu_reset(1);
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
}

void select_wide(const WideSetup& s) {
    gpu_backend_wide_configure(kWidth, kMargin);
    gpu_backend_wide_params(1, s.shift, s.clip_left, s.clip_right);
    ASSERT_EQ(gpu_backend_wide_select(s.key), 1);
}

// The surface of `key` as 15-bit colours (mask bits left out: the software
// renderer's read-out has none).
std::vector<uint16_t> dump_wide(int key) {
    std::vector<uint32_t> px(size_t(kWidth) * 512);
    int w = 0, h = 0;
    EXPECT_EQ(gpu_backend_wide_dump_full(px.data(), int(px.size()), &w, &h, key), kWidth * 512);
    std::vector<uint16_t> out(px.size());
    for (size_t i = 0; i < px.size(); ++i) {
        const uint32_t p = px[i];
        out[i] = uint16_t(((p >> 19) & 31) | ((p >> 11) & 31) << 5 | ((p >> 3) & 31) << 10);
    }
    return out;
}

std::string first_difference(const std::vector<uint16_t>& sw, const std::vector<uint16_t>& gl) {
    int count = 0;
    std::string first;
    for (size_t i = 0; i < sw.size(); ++i) {
        if (sw[i] == gl[i]) continue;
        if (count++ == 0) {
            char text[96];
            std::snprintf(text, sizeof text, "at (%zu, %zu): software %04X, opengl %04X", i % kWidth, i / kWidth,
                          sw[i], gl[i]);
            first = text;
        }
    }
    return count == 0 ? std::string() : std::to_string(count) + " pixels differ, first " + first;
}

class GlWide : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gltest::open_gl_window(1)) << "no OpenGL 3.3 context under Xvfb"; }
    void TearDown() override {
        // Both renderers' wide surfaces back to none, as a later test expects.
        gpu_backend_wide_params(0, 0, 0, 0);
        gpu_backend_wide_configure(0, 0);
        gltest::close_gl_window();
        fresh_gpu();
    }

    // Runs `draw` on both renderers with the wide surface selected and
    // compares the surface of `key` afterwards.
    template <class F>
    void expect_same_wide(const WideSetup& setup, F draw, int key) {
        fresh_gpu();
        select_wide(setup);
        draw();
        const std::vector<uint16_t> sw = dump_wide(key);
        start_opengl();
        select_wide(setup);
        draw();
        const std::vector<uint16_t> gl = dump_wide(key);
        EXPECT_EQ(first_difference(sw, gl), "");
    }
};

// Every golden scene drawn with a wide surface selected lands in it as the
// software renderer draws it, moved right by the margin, then with a shift
// and clipped columns.
TEST_F(GlWide, ScenesDrawIntoTheSelectedSurfaceAsTheSoftwareRendererDoes) {
    const WideSetup setups[] = {{0, 0, 0, 0}, {0, 8, 16, 24}};
    for (const WideSetup& s : setups)
        for (size_t i = 0; i < kGoldenCaseCount; ++i) {
            SCOPED_TRACE(std::string(kGoldenCases[i].name) + " shift " + std::to_string(s.shift));
            expect_same_wide(s, kGoldenCases[i].draw, s.key);
        }
}

// A full-screen clear drawn as a flat rectangle reaches the margins; a
// narrower rectangle does not.
TEST_F(GlWide, FullWidthRectangleFillsTheMargins) {
    const WideSetup s{0, 0, 0, 0};
    auto draw = [] {
        gp0({0x60000000u | rgb(200, 40, 8), xy(0, 0), xy(1023, 240)});
        gp0({0x60000000u | rgb(8, 200, 40), xy(20, 250), xy(100, 20)});
    };
    expect_same_wide(s, draw, 0);
    const std::vector<uint16_t> gl = dump_wide(0);
    EXPECT_EQ(gl[10 * kWidth + 0], c15(25, 5, 1));            // left margin
    EXPECT_EQ(gl[10 * kWidth + kWidth - 1], c15(25, 5, 1));   // right margin
    EXPECT_EQ(gl[260 * kWidth + 10], 0);                      // outside the narrow one
    EXPECT_EQ(gl[260 * kWidth + 20 + kMargin], c15(1, 25, 5));
}

// A batch sampling a texture bank waits in the wide queue with the bank's
// texture; freeing the bank draws the queued batch first, so the wide
// surface shows the bank's texels and not those of a texture already gone.
TEST_F(GlWide, QueuedBankBatchIsDrawnBeforeItsBankGoes) {
    constexpr uint32_t kBank = 0x0203;
    ASSERT_TRUE(clear_texture_banks());
    const uint16_t in_bank = c15(31, 0, 0), in_vram = c15(0, 31, 0);
    std::vector<uint16_t> image(1024 * 512, in_bank);
    ASSERT_TRUE(upload_texture_bank(kBank, 1024, 512, image.data()));
    start_opengl();
    gp0(upload_words(640, 0, 64, 64, std::vector<uint16_t>(64 * 64, in_vram)));
    select_wide({0, 0, 0, 0});
    ASSERT_EQ(select_texture_bank(kBank), 1);
    const uint64_t queued = gl_wide_queue_records();
    // A raw 15-bit triangle from the page at (640, 0), drawn at (8, 8).
    gp0({0x25808080u, xy(8, 8), 0, xy(40, 8), (10u | 2u << 7) << 16 | 32u, xy(8, 40), 32u << 8});
    ASSERT_EQ(select_texture_bank(0), 1);
    gp0({0x60000000u | rgb(0, 0, 200), xy(600, 400), xy(4, 4)});  // flushes the textured batch
    EXPECT_GT(gl_wide_queue_records(), queued) << "the bank batch was not queued";
    EXPECT_GT(gl_wide_queue_size(), 0u);
    ASSERT_TRUE(free_texture_banks(kBank, 1));
    EXPECT_EQ(gl_wide_queue_size(), 0u);
    const std::vector<uint16_t> gl = dump_wide(0);
    EXPECT_EQ(gl[12 * kWidth + 12 + kMargin], in_bank);
    clear_texture_banks();
}

// Cleared rows and margins, then a local copy from another surface with
// and without modulation: the same surfaces as the software renderer's.
TEST_F(GlWide, ClearsAndLocalCopyMatchTheSoftwareRenderer) {
    auto draw = [] {
        gpu_backend_wide_clear_rows(320, 0, 100, c15(3, 6, 9));
        gpu_backend_wide_clear_margins(320, 100, 50, c15(31, 0, 0), 1);
        gpu_backend_wide_clear_margins(320, 120, 50, c15(0, 31, 0), 2);
        // The source surface: rows drawn through the wide selection, with a
        // hole of value 0 that must not be copied.
        gpu_backend_wide_select(320);
        gp0({0x60000000u | rgb(64, 128, 248), xy(330, 200), xy(60, 40)});
        gp0({0x60000000u | rgb(0, 0, 0), xy(340, 210), xy(10, 10)});
        ASSERT_EQ(gpu_backend_wide_select(0), 1);
        gpu_backend_wide_clear_rows(0, 180, 100, c15(10, 10, 10));
        gpu_backend_wide_local_copy(320, 330, 200, 20, 190, 60, 40, 128, 128, 128, 1, -1);
        gpu_backend_wide_local_copy(320, 330, 200, 100, 190, 60, 40, 64, 200, 128, 0, -1);
        gpu_backend_wide_local_copy(320, 330, 200, 180, 190, 60, 40, 128, 128, 128, 1, 1);
    };
    expect_same_wide({0, 0, 0, 0}, draw, 0);
    expect_same_wide({0, 0, 0, 0}, draw, 320);
    const std::vector<uint16_t> gl = dump_wide(0);
    EXPECT_EQ(gl[(190 + 15) * kWidth + kMargin + 20 + 15], c15(10, 10, 10)) << "a value-0 texel was copied";
}

TEST_F(GlWide, SurfaceLimitsAndRefusals) {
    start_opengl();
    // Beyond the GPU's dimension limit: no surface, one message per width.
    glc.gpu_max_dim = 700;
    gpu_backend_wide_configure(720, 40);
    testing::internal::CaptureStdout();
    EXPECT_EQ(gpu_backend_wide_select(0), 0);
    EXPECT_EQ(gpu_backend_wide_select(0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "kestrelix: GL native-wide surface 720x512 at 1x exceeds the GPU limit 700; presenting 4:3\n");
    // A surface that fits at 1x but not at the dynamic-resolution ceiling is
    // not made: the scale may rise to the ceiling while it lives.
    glc.gpu_max_dim = 800;
    gl_dynres_set_ceiling(2);
    set_dynamic_resolution(1);
    ASSERT_EQ(gl_dynres_ceiling(), 2);
    gpu_backend_wide_configure(760, 40);
    testing::internal::CaptureStdout();
    EXPECT_EQ(gpu_backend_wide_select(0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "kestrelix: GL native-wide surface 1520x1024 at 2x exceeds the GPU limit 800; presenting 4:3\n");
    gl_dynres_reset();
    gpu_backend_wide_configure(760, 40);
    EXPECT_EQ(gpu_backend_wide_select(0), 1) << "fits at 1x without dynamic resolution";
    glc.gpu_max_dim = 0;

    // Four keys at most; the same width keeps them, a new width drops them.
    gpu_backend_wide_configure(kWidth, kMargin);
    for (int key : {0, 320, 640, 960}) EXPECT_EQ(gpu_backend_wide_select(key), 1) << key;
    EXPECT_EQ(gpu_backend_wide_select(100), 0);
    gpu_backend_wide_configure(kWidth, kMargin);
    std::vector<uint32_t> row(kWidth);
    EXPECT_EQ(gpu_backend_render_wide_display(row.data(), kWidth * 4, 640, 0, 1), kWidth);
    gpu_backend_wide_configure(kWidth + 8, kMargin);
    EXPECT_EQ(gpu_backend_render_wide_display(row.data(), kWidth * 4, 640, 0, 1), 0);

    // Rows come out with alpha 255 whatever the mask bits; no margins to
    // clear without a margin; nothing is copied from a missing surface or
    // from the selected one itself.
    // (Out of the fast mode, whose read-outs take the 4:3 centre from the
    // VRAM surface: the cleared rows are the whole surface here.)
    set_wide_fast(0);
    gpu_backend_wide_configure(kWidth, 0);
    ASSERT_EQ(gpu_backend_wide_select(0), 1);
    gpu_backend_wide_clear_rows(0, 0, 2, 0x8000u | c15(1, 2, 3));
    gpu_backend_wide_clear_margins(0, 0, 1, c15(31, 31, 31), 3);
    gpu_backend_wide_local_copy(0, 0, 0, 0, 1, 4, 1, 128, 128, 128, 1, -1);
    gpu_backend_wide_local_copy(960, 0, 0, 0, 1, 4, 1, 128, 128, 128, 1, -1);
    std::vector<uint32_t> two(size_t(kWidth) * 2);
    ASSERT_EQ(gpu_backend_render_wide_display(two.data(), kWidth * 4, 0, 0, 2), kWidth * 2);
    EXPECT_EQ(two[0], 0xFF000000u | 8u << 16 | 16u << 8 | 24u);
    EXPECT_EQ(two[kWidth - 1], two[0]);
    EXPECT_EQ(two[kWidth + 2], two[0]);
    // A colour without the mask bit leaves the surface's alpha below 255;
    // its row still reads out opaque.
    gpu_backend_wide_clear_rows(0, 2, 1, c15(1, 2, 3));
    std::vector<uint32_t> third(kWidth);
    ASSERT_EQ(gpu_backend_render_wide_display(third.data(), kWidth * 4, 0, 2, 1), kWidth);
    EXPECT_EQ(third[0], two[0]);
    EXPECT_EQ(third[kWidth - 1], two[0]);
    // A dump into a short buffer stops at whole rows.
    std::vector<uint32_t> part(size_t(kWidth) * 3 + 5);
    int w = 0, h = 0;
    EXPECT_EQ(gpu_backend_wide_dump_full(part.data(), int(part.size()), &w, &h, 0), kWidth * 3);
    EXPECT_EQ(h, 3);
    EXPECT_NE(part[size_t(kWidth) * 2] >> 24, 0xFFu) << "the dump keeps the surface's own alpha";
    EXPECT_EQ(gpu_backend_wide_dump_full(part.data(), 0, &w, &h, 0), 0);
    set_wide_fast(1);
}

// At 2x the 4:3 span of the surface is the VRAM surface's picture at 2x,
// moved right by the margin, and the full-width clear fills the margins.
TEST_F(GlWide, AtRaisedScaleTheSpanIsTheVramPicture) {
    gltest::close_gl_window();
    ASSERT_TRUE(gltest::open_gl_window(2));
    start_opengl();
    select_wide({});
    gp0({0x60000000u | rgb(200, 40, 8), xy(0, 0), xy(1023, 100)});
    gp0({0x20000000u | rgb(20, 250, 90), xy(10, 10), xy(200, 30), xy(60, 90)});
    gp0({0x30000000u | rgb(250, 0, 0), xy(100, 5), rgb(0, 250, 0), xy(300, 60), rgb(0, 0, 250), xy(140, 100)});
    constexpr int kSpan = kWidth - 2 * kMargin;
    std::vector<uint32_t> wide(size_t(kWidth) * 2 * 1024);
    int w = 0, h = 0;
    ASSERT_EQ(gpu_backend_wide_dump_full(wide.data(), int(wide.size()), &w, &h, 0), kWidth * 2 * 1024);
    std::vector<uint32_t> vram(size_t(kSpan) * 2 * 256);
    ASSERT_GT(capture_display_hires(vram.data(), kSpan * 2 * 4, 0, 0, kSpan, 128), 0);
    int differ = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 2 * kSpan; ++x)
            differ += (wide[size_t(y) * 2 * kWidth + 2 * kMargin + x] & 0xFFFFFF) !=
                      (vram[size_t(y) * 2 * kSpan + x] & 0xFFFFFF);
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(wide[size_t(150) * 2 * kWidth] & 0xFFFFFF, wide[size_t(150) * 2 * kWidth + 2 * kMargin + 500] & 0xFFFFFF);
    EXPECT_EQ(wide[size_t(150) * 2 * kWidth] & 0xFFFFFF, 200u << 16 | 40u << 8 | 8u);
}

// The wide present shows the whole surface, margins included, fitted to
// the display aspect; an unchanged surface skips its present until a
// change of the surface alone (a margin clear) shows again; a key no
// surface carries is refused.
TEST_F(GlWide, PresentShowsTheWholeSurfaceAtItsAspect) {
    start_opengl();
    select_wide({});
    gpu_backend_wide_clear_rows(0, 0, 240, c15(12, 12, 12));
    gpu_backend_wide_clear_margins(0, 0, 240, c15(31, 0, 0), 1);
    gpu_backend_wide_clear_margins(0, 0, 240, c15(0, 0, 31), 2);
    gp0({0x60000000u | rgb(0, 248, 0), xy(100, 100), xy(40, 40)});
    // 400 x 240 wide pixels are 5:3; in the 640 x 480 window that is
    // 640 x 384 from line 48, each wide pixel 1.6 window pixels.
    set_display_aspect(5, 3);
    kxtest::TempDir dir;
    const std::string shot = (dir / "wide.png").string();
    present_request_screenshot(shot);
    present_probe_reset();
    ASSERT_EQ(present_oversize_wide(0, 0, 240, false), 1);
    ASSERT_TRUE(present_screenshot_result());
    const pngtest::Decoded d = pngtest::decode(kxtest::read_file(shot));
    ASSERT_EQ(d.width, 640);
    ASSERT_EQ(d.height, 480);
    auto at = [&](int wx, int wy) {
        const int x = wx * 8 / 5, y = 48 + wy * 8 / 5;
        const uint8_t* p = &d.rgb[(size_t(y) * 640 + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    EXPECT_EQ(at(20, 120), 0xF80000u) << "left margin";
    EXPECT_EQ(at(380, 120), 0x0000F8u) << "right margin";
    EXPECT_EQ(at(kMargin + 120, 120), 0x00F800u) << "the drawn square, moved right by the margin";
    EXPECT_EQ(at(250, 40), 0x606060u);
    EXPECT_EQ(d.rgb[(size_t(20) * 640 + 320) * 3], 0) << "letterbox above the picture";

    uint64_t skipped = 0, presents = 0, marks = 0;
    int settle = 0;
    EXPECT_EQ(present_oversize_wide(0, 0, 240, false), 1);
    gpu_backend_wide_clear_margins(0, 0, 240, c15(0, 31, 0), 1);
    EXPECT_EQ(present_oversize_wide(0, 0, 240, false), 1);
    present_probe_take(&skipped, &presents, &marks, &settle);
    EXPECT_EQ(presents, 2u);
    EXPECT_EQ(skipped, 1u);

    EXPECT_EQ(present_oversize_wide(320, 0, 240, false), 0);
    gpu_backend_wide_configure(0, 0);
    EXPECT_EQ(present_oversize_wide(0, 0, 240, false), 0);
    set_display_aspect(4, 3);
}


// Bloom on a wide present: an additive square drawn into the 4:3 part of
// the frame glows, a plain one beside it does not, and the margins stay.
// With wide parameters set the square is drawn into the wide surface; in
// the fast mode (none set) the frame's centre comes from the 4:3 surface,
// and so do its bloom sources.
TEST_F(GlWide, BloomGlowsOnSourcesOfTheWideFrame) {
    const int32_t stretch_was = ws_backdrop_stretch_on;
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast mode" : "wide parameters set");
        ws_backdrop_stretch_on = 0;
        start_opengl();
        gpu_backend_wide_configure(kWidth, kMargin);
        gpu_backend_wide_params(fast ? 0 : 1, 0, 0, 0);
        ASSERT_EQ(gpu_backend_wide_select(0), 1);
        EXPECT_EQ(gl_wide_fast_mode(), fast);
        set_display_aspect(5, 3);
        auto scene = [] {
            gpu_backend_wide_clear_rows(0, 0, 240, c15(0, 0, 0));
            gp0({0x02000000u, xy(0, 0), xy(320, 240)});
            gp0({0xE1000000u | (1u << 5)});              // semi-transparency: add
            gp0({0x62808080u, xy(60, 80), xy(60, 60)});   // additive: a bloom source
            gp0({0x60808080u, xy(180, 80), xy(60, 60)});  // opaque: not one
        };
        kxtest::TempDir dir;
        auto shot = [&](const char* name) {
            const std::string path = (dir / name).string();
            present_request_screenshot(path);
            invalidate_present();
            EXPECT_EQ(present_oversize_wide(0, 0, 240, false), 1);
            EXPECT_TRUE(present_screenshot_result());
            return pngtest::decode(kxtest::read_file(path));
        };
        auto green = [](const pngtest::Decoded& d, int wx, int wy) {
            const int x = wx * 8 / 5, y = 48 + wy * 8 / 5;
            return int(d.rgb[(size_t(y) * 640 + x) * 3 + 1]);
        };
        scene();
        const pngtest::Decoded before = shot("before.png");
        set_bloom(0.8f, 0.3f);
        scene();
        const pngtest::Decoded after = shot("after.png");
        set_bloom(0.0f, -1.0f);
        set_display_aspect(4, 3);
        ASSERT_EQ(after.height, 480);
        const int source = kMargin + 90, plain = kMargin + 210;
        EXPECT_GT(green(before, source, 110), 100);
        EXPECT_NEAR(green(before, plain, 110), green(before, source, 110), 1);
        EXPECT_GT(green(after, source, 110), green(before, source, 110) + 12) << "the source glows";
        EXPECT_NEAR(green(after, plain, 110), green(before, plain, 110), 1) << "the plain square does not";
        EXPECT_EQ(green(after, 20, 110), 0) << "margin";
        gpu_backend_wide_configure(0, 0);
    }
    ws_backdrop_stretch_on = stretch_was;
}

}  // namespace

// A wide local copy during a render pass is cut to the pass's rows, as
// every other draw into the wide surface is.
TEST_F(GlWide, LocalCopyStaysInsideTheRenderPassRows) {
    start_opengl();
    set_wide_fast(0);
    gpu_backend_wide_configure(kWidth, kMargin);
    gpu_backend_wide_clear_rows(320, 0, 512, c15(31, 0, 0));
    ASSERT_EQ(gpu_backend_wide_select(0), 1);
    gpu_backend_wide_clear_rows(0, 0, 512, c15(0, 0, 31));
    render_pass_region = RenderPassRegion{0, 0, 320, 100, 1};
    render_pass_active = true;
    gpu_backend_wide_local_copy(320, 330, 50, 20, 50, 60, 100, 128, 128, 128, 1, -1);  // rows 50..149
    render_pass_active = false;
    const std::vector<uint16_t> gl = dump_wide(0);
    const struct {
        int row;
        uint16_t colour;
    } rows[] = {{50, c15(31, 0, 0)}, {99, c15(31, 0, 0)}, {100, c15(0, 0, 31)}, {149, c15(0, 0, 31)}};
    for (const auto& r : rows) EXPECT_EQ(gl[size_t(r.row) * kWidth + 80], r.colour) << "row " << r.row;
    set_wide_fast(1);
}
