// GPU timer queries under llvmpipe: armed by the frame trace, every frame's
// GPU time and its wide draws' timestamp pairs reach the frame records four
// frames later, and the perf reports read them; off otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "debug/debug_client.h"
#include "debug/server/server.h"
#include "tests/render_gl/display_env.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "gpu/gpu_test_util.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/present/present.h"

using namespace gputest;

namespace {

// Six frames of triangles drawn into VRAM and a selected wide surface.
void draw_frames() {
    gpu_backend_select(1);
    gpu_reset(1);
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
    gpu_backend_wide_configure(400, 40);
    gpu_backend_wide_select(0);
    for (int f = 0; f < 6; ++f) {
        for (int i = 0; i < 20; ++i)
            gp0({0x30000000u | rgb(250, 10 * i, 0), xy(i * 8, 0), rgb(0, 250, 0), xy(300, 200), rgb(0, 0, 250),
                 xy(10, 230)});
        gpu_backend_vram_read(0, 0);  // a guest read: the batches are drawn now
        gl_present_blank();
    }
}

void set_env(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

TEST(GlGpuTiming, FrameRecordsCarryTheGpuTimes) {
    set_env("PSX_FRAME_TRACE", "1");
    set_env("PSX_GL_PERF", nullptr);
    ASSERT_TRUE(gltest::open_gl_window(1)) << "no OpenGL 3.3 context under Xvfb";
    EXPECT_TRUE(glc.gpu_timing);
    double gpu = 0, pass = 0;
    uint32_t age = 7;
    EXPECT_EQ(perf_latest_gpu(&gpu, &pass, &age), 0);
    draw_frames();
    // Frames 1 to 3 were read when frames 4 to 6 ended.
    ASSERT_EQ(perf_latest_gpu(&gpu, &pass, &age), 1);
    EXPECT_GT(gpu, 0.0);
    EXPECT_GT(pass, 0.0);
    EXPECT_EQ(age, 0u);
    GlPerfAggregate all{}, wide{};
    EXPECT_EQ(perf_aggregate(-1, &all), 3);
    EXPECT_EQ(perf_aggregate(0, &all), 3);
    EXPECT_EQ(perf_aggregate(1, &wide), 0);
    EXPECT_GE(all.gpu_ms_max, all.gpu_ms_mean);
    EXPECT_GT(all.gpu_ms_mean, 0.0);
    EXPECT_GT(all.batches_mean, 0.0);
    EXPECT_GT(all.frame_ms_max, 0.0);
    gltest::close_gl_window();
    set_env("PSX_FRAME_TRACE", nullptr);
}

TEST(GlGpuTiming, OffWithoutTheFrameTraceOrWithPerfZero) {
    const struct {
        const char* trace;
        const char* perf;
    } cases[] = {{nullptr, nullptr}, {"0", nullptr}, {"", nullptr}, {"1", "0"}};
    for (const auto& c : cases) {
        set_env("PSX_FRAME_TRACE", c.trace);
        set_env("PSX_GL_PERF", c.perf);
        ASSERT_TRUE(gltest::open_gl_window(1));
        EXPECT_FALSE(glc.gpu_timing);
        draw_frames();
        double gpu = 0, pass = 0;
        uint32_t age = 0;
        GlPerfAggregate agg{};
        EXPECT_EQ(perf_latest_gpu(&gpu, &pass, &age), 0);
        EXPECT_EQ(perf_aggregate(-1, &agg), 0);
        gltest::close_gl_window();
    }
    set_env("PSX_FRAME_TRACE", nullptr);
    set_env("PSX_GL_PERF", nullptr);
}

// "frame_perf" summarises the frame records (an error before there are
// any); "batch_sites" lists the batch-ending sites of both tables.
TEST(GlGpuTiming, FramePerfAndBatchSitesCommands) {
    const int port = dbgtest::start_server_on_free_port();
    ASSERT_NE(port, 0);
    const auto ask = [](int p, const std::string& line) { return dbgtest::request_served_here(p, line); };
    set_env("PSX_FRAME_TRACE", "1");
    ASSERT_TRUE(gltest::open_gl_window(1));
    EXPECT_EQ(dbgtest::field(ask(port, R"({"cmd":"frame_perf","id":1})"), "error"),
              "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
    draw_frames();
    const std::string r = ask(port, R"({"cmd":"frame_perf","id":2})");
    EXPECT_EQ(dbgtest::field(r, "samples"), "3") << r;
    EXPECT_EQ(dbgtest::field(r, "frames_4_3"), "3") << r;
    EXPECT_EQ(dbgtest::field(r, "wide_frames"), "0") << r;
    EXPECT_NE(r.find(R"("wide_16_9":{"n":0,"total_ms_avg":0.000,)"), std::string::npos) << r;
    EXPECT_NE(r.find(R"("per_prim_us":0.000,"mirror_gpu_ms_avg")"), std::string::npos) << r;
    EXPECT_GT(dbgtest::number(r, "prims_avg"), 0) << r;
    const std::string b = ask(port, R"({"cmd":"batch_sites","id":3})");
    EXPECT_EQ(b.rfind(R"({"id":3,"ok":true,"tex":[)", 0), 0u) << b;
    EXPECT_NE(b.find(R"(],"flat":[)"), std::string::npos) << b;
    gltest::close_gl_window();
    set_env("PSX_FRAME_TRACE", nullptr);
    dbg_server_stop();
}

}  // namespace
