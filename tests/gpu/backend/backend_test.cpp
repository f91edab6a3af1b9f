// Backend selection and the wrappers' shadow state; dirty-row tracking;
// packet tag tables and the small packet services.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gpu/backend/backend.h"
#include "gpu/gpu_hooks.h"
#include "gpu/ports/gpu.h"
#include "gpu/gpu_test_util.h"
#include "gpu/ports/packet_tags.h"
#include "gpu/backend/vram_dirty.h"

using namespace gputest;

namespace {

// Tests how a renderer is chosen and fed, together with the dirty-row map, the packet tags and the
// display helpers around it. Much of the state belongs to the process: the active renderer, the
// registered hooks, the dirty rows and the command buffer that tag lookups hash. Tests that depend
// on it begin from fresh_gpu or a resync, and hooks are taken back after use.
TEST(BackendSelect, UnavailableRenderersFallBackToSoftware)
{
    ::testing::internal::CaptureStdout();
    gpu_backend_select(2);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "kestrelix: renderer = vulkan requested but unavailable \xE2\x80\x94 falling back to software\n");
    EXPECT_EQ(out.size(), 84u);
    EXPECT_EQ(gpu_backend_kind(), 0);
    EXPECT_STREQ(gpu_backend_active()->name, "software");

    // The GPU alone has no OpenGL renderer: the request falls back the same way.
    ::testing::internal::CaptureStdout();
    gpu_backend_select(1);
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "kestrelix: renderer = opengl requested but unavailable \xE2\x80\x94 falling back to software\n");
    EXPECT_EQ(gpu_backend_kind(), 0);

    // A renderer registered in the GPU's hooks has its table selected as it is.
    static const GpuBackendOps stand_in = [] {
        // A copy of the software table with just the name changed. It is static because it stays
        // the active table until the last selection below.
        GpuBackendOps ops = swr_backend_ops;
        ops.name = "stand-in";
        return ops;
    }();
    GpuRendererHooks renderer{};
    renderer.ops_table = [] { return &stand_in; };
    const GpuRendererHooks* registered = gpu_renderer_hooks;
    gpu_register_renderer_hooks(&renderer);
    ::testing::internal::CaptureStdout();
    gpu_backend_select(1);
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "kestrelix: renderer = opengl (stand-in)\n");
    EXPECT_EQ(gpu_backend_kind(), 1);
    EXPECT_EQ(gpu_backend_active(), &stand_in);
    gpu_register_renderer_hooks(registered);

    ::testing::internal::CaptureStdout();
    gpu_backend_select(7);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(gpu_backend_active(), &swr_backend_ops);
}

TEST(BackendWrappers, EmptySlotsAndShadowState)
{
    fresh_gpu();
    EXPECT_EQ(gpu_backend_set_dither(1), 1);  // the software renderer dithers
    gpu_backend_set_dither(0);
    EXPECT_TRUE(gpu_backend_has_wide_display());
    gpu_backend_hd_upload(1);
    // One zero among the three w values keeps them inactive, although the first argument asks for
    // them.
    gpu_backend_set_precise_w(1, 1.0f, 0.0f, 2.0f);
    EXPECT_FALSE(gpu_backend_precise_w_active());
    gpu_backend_set_precise_w(1, 1.0f, 0.5f, 2.0f);
    EXPECT_TRUE(gpu_backend_precise_w_active());
    // The w values serve one triangle: drawing it clears the flag, so they cannot carry over to
    // the next.
    gpu_backend_flat_triangle(0, 0, 1, 0, 0, 1, 0);
    EXPECT_FALSE(gpu_backend_precise_w_active());
}

TEST(VramDirty, RowsWrapAndCountsFollowResync)
{
    vram_dirty_set_tracking(1);
    EXPECT_EQ(vram_dirty_count(), 512);
    vram_dirty_resync();
    EXPECT_EQ(vram_dirty_count(), 0);
    EXPECT_FALSE(vram_dirty_any());
    // Rows 500 to 511 make 12 and the wrap to rows 0 to 7 makes 8 more. Row r is bit r % 64 of
    // word r / 64, so row 511 is bit 63 of word 7.
    vram_dirty_rect(0, 500, 10, 20);
    EXPECT_EQ(vram_dirty_count(), 20);
    const uint64_t* bits = vram_dirty_bitmap();
    EXPECT_TRUE(bits[7] >> 63);          // row 511
    EXPECT_TRUE(bits[0] & (1ull << 7));  // row 7
    EXPECT_FALSE(bits[0] & (1ull << 8));
    vram_dirty_resync();

    // Drawing marks exactly the rows it touched.
    fresh_gpu();
    vram_dirty_resync();
    // A 4 x 3 rectangle at y = 40 touches rows 40 to 42; the one-row upload at y = 100 then adds a
    // fourth.
    gp0({0x60FFFFFF, xy(0, 40), xy(4, 3)});
    EXPECT_EQ(vram_dirty_count(), 3);
    gp0(upload_words(0, 100, 2, 1, {1, 2}));
    EXPECT_EQ(vram_dirty_count(), 4);
    vram_dirty_set_tracking(0);
    EXPECT_EQ(vram_dirty_count(), 512);
}

TEST(VramDirty, VerifySwitchReadsTheEnvironmentOnce)
{
    for (const char* value : {"0", "", "1", "yes"}) {
        const bool expected = value[0] != '\0' && value[0] != '0';
        // The switch is read once per process, so each value gets a child process of its own
        // through the exit test.
        EXPECT_EXIT(
            {
                setenv("PSX_NET_VRAM_DIRTY_VERIFY", value, 1);
                std::exit(vram_dirty_verify_enabled() == expected ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << value;
    }
}

TEST(PacketTags, ProbingFreshnessAndChangedPackets)
{
    static WsPacketTagTable table{};
    fresh_gpu();
    gpu_state.gp0_cmd_buf[0] = 0x20FFFFFF;
    gpu_state.gp0_cmd_buf[1] = 0x00100010;
    const WsPacketTagRecord rec{2, 0, ws_packet_hash(gpu_state.gp0_cmd_buf, 2)};
    // The slot is (address >> 2) & 0xFFF: a gives 0x400, b gives 0x1400 and so 0x400 again. The
    // second insert therefore moves on to slot 0x401.
    const uint32_t a = 0x1000, b = a + 0x4000;  // same home slot
    ws_tag_insert(&table, a, -5, 7, &rec, 100);
    ws_tag_insert(&table, b, 1, 9, &rec, 100);
    EXPECT_EQ(table.entries[(a >> 2) & 0xFFF].address, a);
    EXPECT_EQ(table.entries[((a >> 2) + 1) & 0xFFF].address, b);
    int side = 0, tag = 0;
    // An entry made in frame 100 is still found in 102. Frame 103 is too late and 99 lies before
    // it, so both give -1.
    EXPECT_EQ(ws_tag_lookup(&table, b, 2, 102, &side, &tag), 1);
    EXPECT_EQ(side, 1);
    EXPECT_EQ(tag, 9);
    EXPECT_EQ(ws_tag_lookup(&table, a, 2, 102, &side, &tag), 1);
    EXPECT_EQ(side, -1);
    EXPECT_EQ(ws_tag_lookup(&table, a, 2, 103, nullptr, nullptr), -1);
    EXPECT_EQ(ws_tag_lookup(&table, a, 2, 99, nullptr, nullptr), -1);
    // -2 means the address is known but the packet differs, here by its length and below by its
    // hash once a word has changed.
    EXPECT_EQ(ws_tag_lookup(&table, a, 3, 100, nullptr, nullptr), -2);
    gpu_state.gp0_cmd_buf[1] ^= 1;
    EXPECT_EQ(ws_tag_lookup(&table, a, 2, 100, nullptr, nullptr), -2);
    EXPECT_EQ(ws_tag_lookup(&table, 0x2000, 2, 100, nullptr, nullptr), 0);
    EXPECT_EQ(ws_tag_lookup(nullptr, a, 2, 100, nullptr, nullptr), 0);
    EXPECT_EQ(ws_packet_hash(nullptr, 0), 0x44bd2bd473ccf799ull);

    // Eight slots held: the home slot is replaced, or the last stale one.
    static WsPacketTagTable full{};
    const uint32_t home = 0x40;
    for (uint32_t i = 0; i < 8; ++i) ws_tag_insert(&full, (home + i) << 2, 0, int(i), &rec, 50);
    full.entries[home + 3].frame = 10;
    full.entries[home + 6].frame = 10;
    // This address lands on slot 0x40 again, with all eight slots from there held. Slots 3 and 6
    // after it are 40 frames old, and the later one is taken.
    ws_tag_insert(&full, (home << 2) + 0x4000, 0, 99, &rec, 50);
    EXPECT_EQ(full.entries[home + 6].tag, 99);
    EXPECT_EQ(full.entries[home].tag, 0);
}

TEST(PacketServices, VertexDecodeAspectAndAxisRectangles)
{
    int x, y;
    // Each coordinate is a signed 11-bit number: the low bits 0x7F0 are 2032, less 2048 gives -16.
    // Likewise 0x500 is 1280 and becomes -768.
    gpu_decode_vertex(0x0001FFF0, &x, &y);
    EXPECT_EQ(x, -16);
    EXPECT_EQ(y, 1);
    gpu_decode_vertex(0x00000500, &x, &y);
    EXPECT_EQ(x, -768);

    int w, h;
    // 4 * 240 to 3 * 224 is 960 to 672, and dividing both by 96 gives 10 to 7.
    aspect_reduce(4, 3, 240, 224, &w, &h);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 7);
    aspect_reduce(4, 3, 240, 240, &w, &h);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 3);

    const int xs[4] = {10, 0, 10, 0}, ys[4] = {5, 0, 0, 5};
    EXPECT_TRUE(quad_is_axis_rect(xs, ys));
    // The last corner sits at 9 instead of 10, so one side slants. The set before it passes with
    // its corners in mixed order.
    const int xs2[4] = {0, 10, 0, 9}, ys2[4] = {0, 0, 5, 5};
    EXPECT_FALSE(quad_is_axis_rect(xs2, ys2));

    display_aspect_set_hook([](int, int, int* aw, int* ah) {
        *aw = 16;
        *ah = 13;
        return 1;
    });
    int aw = 4, ah = 3;
    // The hook returns 1, yet its 16:13, narrower than 4:3, is not taken and the caller's values
    // stay.
    EXPECT_EQ(display_aspect_override(320, 240, &aw, &ah), 0);
    EXPECT_EQ(aw, 4);
    display_aspect_set_hook(nullptr);
}

TEST(PacketServices, DisplayCropCutsTheGeometryAndReducesTheAspect)
{
    DisplayGeometry g{0, 16, 320, 240, 240, 0, 0, 0, 0, 0};
    int aw = 0, ah = 0;
    EXPECT_EQ(display_crop_apply(&g, 0, 0, &aw, &ah), 0);  // no hook: 4:3, unchanged
    EXPECT_EQ(aw, 4);
    EXPECT_EQ(ah, 3);
    display_crop_set_hook([](const DisplayGeometry*, DisplayCrop* crop) {
        crop->top = 8;
        crop->height = 224;
        return 1;
    });
    EXPECT_EQ(display_crop_apply(&g, 4, 3, &aw, &ah), 1);
    // The crop's top counts from the display's own start, so 16 + 8 gives 24. With 224 of 240
    // lines left, 4:3 becomes 10:7.
    EXPECT_EQ(g.display_y, 24);
    EXPECT_EQ(g.visible_height, 224);
    EXPECT_EQ(g.frame_height, 224);
    EXPECT_EQ(aw, 10);
    EXPECT_EQ(ah, 7);
    DisplayGeometry d24{0, 16, 320, 240, 240, 0, 0, 0, 1, 0};
    EXPECT_EQ(display_crop_apply(&d24, 4, 3, &aw, &ah), 0);  // 24-bit displays are never cropped
    EXPECT_EQ(d24.visible_height, 240);
    display_crop_set_hook([](const DisplayGeometry*, DisplayCrop* crop) {
        crop->top = 20;
        crop->height = 230;  // does not fit below the top
        return 1;
    });
    DisplayGeometry g2{0, 16, 320, 240, 240, 0, 0, 0, 0, 0};
    // 20 + 230 is 250, past the 240 visible lines, so the whole crop is dropped instead of being
    // shortened to fit.
    EXPECT_EQ(display_crop_apply(&g2, 4, 3, &aw, &ah), 0);
    EXPECT_EQ(g2.visible_height, 240);
    display_crop_set_hook(nullptr);
}

}  // namespace
