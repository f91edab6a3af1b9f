// The present image ring: the ring width of an aspect, round-robin slots
// with a sequence that keeps counting, the freeze, the box-average
// downscale and the 5-6-5 colours on the way in and out.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "render_gl/present/images/present_image_ring.h"
#include "render_gl/present/timing/present_timing.h"
#include "render_gl/thread/render_thread.h"

namespace {

TEST(PresentImageRing, Widths) {
    const struct {
        int w, h, ring;
    } cases[] = {{640, 480, 160}, {1, 480, 1}, {10000, 120, 720}, {0, 480, 0}, {640, 0, 0}, {320, 240, 160}};
    for (const auto& c : cases) EXPECT_EQ(present_ring_width(c.w, c.h), c.ring) << c.w << "x" << c.h;
}

TEST(PresentImageRing, SlotsFreezeAndColours) {
    ASSERT_TRUE(present_ring_reserve());
    // 4 x 3 image: left half pure red, right half (0, 40, 200) and (0, 44, 208)
    // alternating rows; 4:3 gives 160 columns, each source pixel feeding 40.
    std::vector<uint32_t> image(4 * 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) image[y * 4 + x] = x < 2 ? 0xFF0000u : (y % 2 ? 0x002CD0u : 0x0028C8u);
    uint32_t oldest = 0, newest = 0;
    present_ring_seq_range(&oldest, &newest);
    const uint32_t before = newest;
    for (uint32_t f = 1; f <= 601; ++f) present_ring_push_argb(1000 + f, image.data(), 4, 3, 4);
    uint32_t first = 0, last = 0, count = 0;
    present_ring_frame_range(&first, &last, &count);
    EXPECT_EQ(count, 600u);
    EXPECT_EQ(first, 1002u);  // the 601st push replaced the first
    EXPECT_EQ(last, 1601u);
    present_ring_seq_range(&oldest, &newest);
    EXPECT_EQ(newest, before + 601);
    EXPECT_EQ(oldest, before + 2);

    present_ring_set_frozen(true);
    present_ring_push_argb(9999, image.data(), 4, 3, 4);
    present_ring_seq_range(&oldest, &newest);
    EXPECT_EQ(newest, before + 601);
    present_ring_set_frozen(false);

    uint8_t* rgb = nullptr;
    int w = 0, h = 0;
    ASSERT_TRUE(present_ring_find(1601, &rgb, &w, &h));
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 120);
    EXPECT_EQ(rgb[0], 248);  // 0xF800 comes out as 248, 0, 0
    EXPECT_EQ(rgb[1], 0);
    EXPECT_EQ(rgb[2], 0);
    const uint8_t* right = rgb + 159 * 3;  // row 0, from source row 0
    EXPECT_EQ(right[1], 40);
    EXPECT_EQ(right[2], 200);
    delete[] rgb;
    uint32_t frame = 0;
    ASSERT_TRUE(present_ring_find_seq(before + 601, &rgb, &w, &h, &frame));
    EXPECT_EQ(frame, 1601u);
    delete[] rgb;
    EXPECT_FALSE(present_ring_find(1001, &rgb, &w, &h));

    // Rows taken bottom-up with flip: the last source row lands first.
    std::vector<uint8_t> rows(2 * 4 * 120, 0);
    rows[119 * 8 + 1] = 0xFF;  // row 119, pixel 0: green
    present_ring_push_rgba_rows(7, rows.data(), 2, 8, true);
    ASSERT_TRUE(present_ring_find(7, &rgb, &w, &h));
    EXPECT_EQ(w, 2);
    EXPECT_EQ(rgb[1], 0xFC);
    delete[] rgb;
    present_ring_push_rgba_rows(8, rows.data(), 721, 8, false);  // too wide: ignored
    EXPECT_FALSE(present_ring_find(8, &rgb, &w, &h));
}

// Without a render or present thread the report shows them idle, counts
// the present path's presents, and a short buffer keeps a cut, terminated
// head while the result counts the whole text. The render thread's
// statistics and borrow log outlive its stop, so a thread run earlier in
// the process shows in them: the report must give them as they stand (none
// before the first start).
TEST(RenderStatus, IdleThreadsAndThePresentCount) {
    PresentSwapSnapshot swaps{};
    present_swap_snapshot(&swaps);
    RenderThreadStats st{};
    render_thread_stats(&st);
    ASSERT_EQ(st.running, 0);
    RenderBorrowLogEntry log[16];
    const int borrows = render_context_borrow_log(log, 16);
    std::string acquires = "\"recent_acquires\":[";
    for (int i = 0; i < borrows; ++i) {
        char entry[128];
        std::snprintf(entry, sizeof entry, "%s{\"frame\":%llu,\"wait_us\":%.1f,\"reason\":\"%s\"}", i ? "," : "",
                      static_cast<unsigned long long>(log[i].frame), log[i].wait_ns / 1e3, log[i].label);
        acquires += entry;
    }
    char full[4096];
    const int n = render_status_json(full, sizeof full);
    ASSERT_GT(n, 0);
    ASSERT_LT(n, static_cast<int>(sizeof full));
    const std::string text(full);
    EXPECT_EQ(static_cast<int>(text.size()), n);
    EXPECT_EQ(text.rfind("\"active\":0,\"held\":0,\"max_frames\":" + std::to_string(st.frames_in_flight) + ",", 0), 0u)
        << text;
    EXPECT_NE(text.find("\"presents\":" + std::to_string(swaps.successes) + ","), std::string::npos) << text;
    EXPECT_NE(text.find(acquires + "],\"present_thread\":{\"active\":0,"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '}');
    char cut[16];
    EXPECT_EQ(render_status_json(cut, sizeof cut), n);
    EXPECT_EQ(std::string(cut), text.substr(0, 15));
    EXPECT_EQ(render_status_json(nullptr, 0), n);
}

// A render thread (here one that draws nothing) started and stopped: its
// frames in flight and its borrows stay in the report, newest first, and a
// buffer too short for them still gets the length of the whole text.
TEST(RenderStatus, AStoppedThreadsBorrowsAreListedAndCounted) {
    const RenderThreadConfig config{1u << 20, 3, [](void*, const RenderRingRecordHeader*, const uint8_t*, uint64_t) {},
                                    [](void*, int32_t) {}, nullptr, nullptr};
    ASSERT_EQ(render_thread_start(&config), 1);
    for (const char* label : {"vram_read", "depth24"}) {
        render_context_borrow(label);
        render_context_return();
    }
    render_thread_stop();
    char full[4096];
    const int n = render_status_json(full, sizeof full);
    ASSERT_GT(n, 0);
    ASSERT_LT(n, static_cast<int>(sizeof full));
    const std::string text(full);
    EXPECT_EQ(text.rfind("\"active\":0,\"held\":0,\"max_frames\":3,", 0), 0u) << text;
    const size_t depth24 = text.find("\"reason\":\"depth24\"}");
    const size_t vram_read = text.find("\"reason\":\"vram_read\"}],\"present_thread\":{\"active\":0,");
    ASSERT_NE(depth24, std::string::npos) << text;
    ASSERT_NE(vram_read, std::string::npos) << text;
    EXPECT_LT(depth24, vram_read);
    // Cut inside the head, and inside the borrow list.
    for (const size_t cut_at : {size_t(16), depth24}) {
        std::vector<char> cut(cut_at);
        EXPECT_EQ(render_status_json(cut.data(), cut.size()), n) << cut_at;
        EXPECT_EQ(std::string(cut.data()), text.substr(0, cut_at - 1)) << cut_at;
    }
}

}  // namespace
