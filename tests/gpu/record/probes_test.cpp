// GPU probes: transfer logs, quad capture, peeks and the census CSV file,
// which may only be written inside the output folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/test_util.h"
#include "gpu/ports/gpu.h"
#include "gpu/record/gpu_probes.h"
#include "gpu/gpu_test_util.h"

using namespace gputest;

namespace {

TEST(GpuProbes, PeekBoundsAndCounters)
{
    fresh_gpu();
    gp0({0x02FFFFFF, xy(0, 0), xy(16, 1)});
    EXPECT_EQ(gpu_vram_peek(0, 0), 0x7FFF);
    EXPECT_EQ(gpu_vram_peek(1024, 0), 0);
    EXPECT_EQ(gpu_vram_peek(0, 512), 0);
    uint64_t fill = 0;
    gpu_packet_class_counts(nullptr, &fill, nullptr, nullptr, nullptr);
    EXPECT_GE(fill, 1u);
    EXPECT_GE(gpu_opcode_count(0x02), 1u);
    EXPECT_EQ(gp0_word_count_query(0x3C), 12);
    EXPECT_EQ(gpu_frame_ring_max_words(), 12u);
    EXPECT_FALSE(gpu_retained_banks_available());
    EXPECT_EQ(render_pass_pgxp_arm(), 1);  // nothing to arm while render-pass PGXP is off
}

TEST(GpuProbes, TransferLogs)
{
    fresh_gpu();
    // The upload log holds the first 128 uploads of the process: when other
    // tests in this process have filled it, this upload is dropped.
    const int held = upload_log_count();
    gp0(upload_words(4, 5, 4, 1, {1, 2, 3, 4}));
    int x, y, w, h;
    uint32_t w0, w1, count;
    if (held < 128) {
        ASSERT_EQ(upload_log_count(), held + 1);
        ASSERT_EQ(upload_log_entry(held, &x, &y, &w, &h, &w0, &w1, &count), 1);
        EXPECT_EQ(x, 4);
        EXPECT_EQ(w, 4);
        EXPECT_EQ(w0, 0x00020001u);
        EXPECT_EQ(count, 2u);
    } else {
        EXPECT_EQ(upload_log_count(), 128);
    }
    EXPECT_EQ(upload_log_entry(upload_log_count(), &x, &y, &w, &h, &w0, &w1, &count), 0);

    for (int i = 0; i < 299; ++i) gp0({0xC0000000, xy(i, 0), xy(2, 1)});
    gp0({0xC0000000, xy(4, 5), xy(2, 1)});
    EXPECT_EQ(readback_log_count(), 256);
    ASSERT_EQ(readback_log_entry(0, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr),
              1);
    EXPECT_EQ(x, 44);  // the 45th of the 300 commands
    EXPECT_EQ(readback_log_entry(256, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr),
              0);
    // The open readback collects its words.
    EXPECT_EQ(gpu_read_data(), 0x00020001u);
    ASSERT_EQ(readback_log_entry(255, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &w0, nullptr,
                                 &count),
              1);
    EXPECT_EQ(w0, 0x00020001u);
    EXPECT_EQ(count, 1u);
}

TEST(GpuProbes, ShadedQuadCapture)
{
    fresh_gpu();
    quad_capture_start();
    gp0({0xE5000000 | 3u});
    gp0({0x38112233, xy(0, 0), 0x38445566, xy(8, 0), 0x38778899, xy(0, 8), 0x38AABBCC, xy(8, 8)});
    const GpuQuadCapture* q = nullptr;
    ASSERT_EQ(quad_capture_take(&q), 1);
    EXPECT_EQ(q[0].x[1], 11);
    EXPECT_EQ(q[0].colour[3], 0xAABBCCu);
    gp0({0x38112233, xy(0, 0), 0x38445566, xy(8, 0), 0x38778899, xy(0, 8), 0x38AABBCC, xy(8, 8)});
    EXPECT_EQ(quad_capture_take(&q), 1);  // disarmed: nothing more recorded
}

TEST(GpuCensus, CsvOfTheFramesAsked)
{
    kxtest::TempDir dir;
    // Writes the census of frames lo..hi into a file of the test's folder.
    auto capture = [&](uint32_t lo, uint32_t hi, const char* name) {
        std::FILE* f = std::fopen((dir.path() / name).c_str(), "w");
        const int rows = ws_capture_csv(lo, hi, f);
        std::fclose(f);
        return rows;
    };
    ws_census_enable(0);
    ws_census_enable(1);                          // a census switched on starts empty
    EXPECT_EQ(capture(0, 10, "never.csv"), 0);  // no row taken yet
    ws_census_append(WsCensusRow{5, 0x80012340, -1, 2, 10, 20, -30, 40, 7, 0x2C, 1});
    ws_census_append(WsCensusRow{9, 0x80012360, 0, 0, 1, 2, 3, 4, 5, 0x64, 0});
    EXPECT_EQ(ws_census_rows(), 2u);

    EXPECT_EQ(capture(0, 6, "census.csv"), 1);
    EXPECT_EQ(kxtest::read_text(dir.path() / "census.csv"),
              "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n"
              "5,0x80012340,-1,2,10,20,-30,40,7,0x2C,1\n");
    EXPECT_EQ(capture(7, 6, "empty.csv"), 0);
    EXPECT_EQ(kxtest::read_text(dir.path() / "empty.csv"),
              "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n");
    ws_census_enable(0);
}

}  // namespace
