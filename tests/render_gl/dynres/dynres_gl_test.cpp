// Dynamic resolution in a game window: the governors, fed synthetic frame
// timings through the host's feed, drive the internal scale of the OpenGL
// surfaces, directly and through the render thread, keeping the picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "debug/debug_client.h"
#include "debug/server/server.h"
#include "gpu/backend/backend.h"
#include "gpu/gpu_test_util.h"
#include "gpu/ports/gpu.h"
#include "host/frame/dynres_feed.h"
#include "render_gl/dynres/dynres.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/present/present.h"
#include "render_gl/thread/gl_threaded.h"
#include "render_gl/thread/render_thread.h"
#include "tests/render_gl/display_env.h"

using namespace gputest;

namespace dyngltest {

constexpr double kPeriod = 1.0 / 60.0;

DynresSettings settings(int floor_lines) {
    DynresSettings s{};
    s.requested = 1;
    s.floor_setting = floor_lines;
    s.resolution_code = 0;
    s.display_px = 1080;
    s.reference_lines = 240;
    s.gl_active = 1;
    return s;
}

// A frame of the given main-thread load (or render cost, with the render
// thread on), one sample per VBlank.
struct Feeder {
    double now = 50.0;
    DynresGovernInputs in;
    int32_t frame(double load, bool threaded) {
        now += kPeriod;
        DynresSample s;
        s.valid = true;
        s.period_s = kPeriod;
        s.dt_s = load > 1.0 ? kPeriod * 1.2 : kPeriod;  // overruns are late
        s.busy_s = load * kPeriod;
        in.now_s = now;
        in.render_thread = threaded;
        in.counters[0] += 1;
        in.counters[1] += static_cast<uint64_t>(load * kPeriod * 1e9);
        in.counters[2] += static_cast<uint64_t>(load * kPeriod * 1e9);
        return dynres_govern(s, in);
    }
};

std::vector<uint16_t> vram_copy() {
    std::vector<uint16_t> out(1024 * 512);
    gpu_backend_vram_transfer_out(0, 0, 1024, 512, out.data());
    return out;
}

void draw_picture() {
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
    gp0({0x02000000u | rgb(200, 40, 60), xy(0, 0), xy(320, 240)});
    gp0({0x02000000u | rgb(10, 220, 30), xy(64, 32), xy(64, 64)});
}

class DynresGl : public ::testing::TestWithParam<bool> {
protected:
    void TearDown() override {
        if (gl_threading_active() != 0) gl_threading_teardown();
        gltest::close_gl_window();
    }
};

}  // namespace dyngltest

using namespace dyngltest;

TEST_P(DynresGl, TheGovernorsDriveTheScale) {
    const bool threaded = GetParam();
    ASSERT_TRUE(gltest::open_gl_window(4));
    gpu_backend_select(1);
    gpu_reset(1);
    dyngltest::draw_picture();
    const std::vector<uint16_t> before = dyngltest::vram_copy();
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "dynres_trace";
    std::filesystem::create_directories(dir);
    const std::string trace = (dir / (threaded ? "threaded.csv" : "direct.csv")).string();
    setenv("PSX_DYNRES_TRACE", trace.c_str(), 1);
    dynres_start_with(settings(240));
    unsetenv("PSX_DYNRES_TRACE");
    ASSERT_EQ(gl_dynres_ceiling(), 4);
    ASSERT_EQ(dynres_host().active, 1);
    EXPECT_EQ(dynres_host().load.floor, 1);
    if (threaded) {
        ASSERT_EQ(gl_threading_setup(2), 1);
        ineligible();
        ASSERT_EQ(gl_context_borrowed(), 0);
    }
    Feeder f;
    // Overloaded frames: the level comes down.
    int32_t level = 4;
    for (int i = 0; i < 600 && level == 4; ++i) {
        level = f.frame(2.0, threaded);
        if (threaded && i % 4 == 3) ineligible();  // VBlank hand-overs
    }
    EXPECT_LT(level, 4);
    EXPECT_EQ(gpu_backend_get_scale(), level);
    // Threaded, the step went to the render thread as a record: no borrow.
    EXPECT_EQ(gl_context_borrowed(), 0);
    DynresSnapshot snap{};
    gl_dynres_snapshot(&snap);
    EXPECT_EQ(snap.level, level);
    EXPECT_EQ(snap.ceiling, 4);
    // Reading VRAM takes the context: the render thread has applied the step.
    EXPECT_EQ(dyngltest::vram_copy(), before);
    EXPECT_EQ(glc.vram_scale, level);
    gl_dynres_snapshot(&snap);
    EXPECT_EQ(snap.steps, 1u);
    EXPECT_EQ(snap.last_from, 4);
    EXPECT_EQ(snap.last_to, level);
    if (threaded) ineligible();
    // Headroom brings it back up one level at a time, on a frame idle long
    // enough for a step; the step's measured cost (a rebuild on a busy
    // machine can take longer than a frame) is set to one that fits.
    dynres_host().load.step_cost_s = 0.004;
    const int32_t low = level;
    for (int i = 0; i < 2000 && level == low; ++i) {
        level = f.frame(0.05, threaded);
        if (threaded && i % 4 == 3) ineligible();
    }
    EXPECT_EQ(level, low + 1);
    EXPECT_EQ(dyngltest::vram_copy(), before);
    EXPECT_EQ(glc.vram_scale, low + 1);
    char json[2048];
    ASSERT_GT(format_dynres_status_json(json, sizeof json), 0);
    const std::string text(json);
    EXPECT_EQ(text.rfind(threaded ? "\"mode\":\"render_thread\",\"enabled\":1," : "\"enabled\":1,", 0), 0u) << text;
    EXPECT_NE(text.find("\"level\":" + std::to_string(low + 1) + ","), std::string::npos) << text;
    EXPECT_NE(text.find("\"last_reason\":\"headroom\""), std::string::npos) << text;
    // The trace: the header, the governor's windows and the steps.
    std::ifstream in(trace);
    std::stringstream all;
    all << in.rdbuf();
    const std::string csv = all.str();
    EXPECT_EQ(csv.rfind("t_s,level,load,late,vblank_hz,decision\n", 0), 0u);
    EXPECT_NE(csv.find(",,,,step 4->" + std::to_string(low) + " "), std::string::npos) << csv;
    EXPECT_EQ(threaded, csv.find("# render thread: t_s,level,load,bp_share") != std::string::npos) << csv;
    // Turning it off returns to the ceiling at the next chance.
    set_dynamic_resolution(0);
    gl_dynres_apply_pending();
    EXPECT_EQ(dyngltest::vram_copy(), before);
    EXPECT_EQ(glc.vram_scale, 4);
}

INSTANTIATE_TEST_SUITE_P(Modes, DynresGl, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Threaded" : "Direct");
                         });

TEST(DynresGlSetup, ForcedLevelAndInertRange) {
    ASSERT_TRUE(gltest::open_gl_window(2));
    gpu_backend_select(1);
    gpu_reset(1);
    // A floor of 720 lines with a ceiling of 2: inert.
    dynres_start_with(settings(720));
    EXPECT_EQ(dynres_host().active, 0);
    EXPECT_EQ(dynres_host().load.floor, 2);
    gltest::close_gl_window();
    ASSERT_TRUE(gltest::open_gl_window(4));
    gpu_backend_select(1);
    gpu_reset(1);
    // A forced level below the floor is clamped to it and applied at once.
    setenv("PSX_DYNRES_FORCE", "2", 1);
    dynres_start_with(settings(720));
    unsetenv("PSX_DYNRES_FORCE");
    EXPECT_EQ(dynres_host().active, 1);
    EXPECT_EQ(dynres_host().load.forced, 3);
    EXPECT_EQ(gpu_backend_get_scale(), 3);
    gltest::close_gl_window();
}

// The debug server's commands: the status, the force and the level check.
TEST(DynresGlCommands, StatusForceAndCheck) {
    ASSERT_TRUE(gltest::open_gl_window(3));
    gpu_backend_select(1);
    gpu_reset(1);
    dyngltest::draw_picture();
    const int port = dbgtest::start_server_on_free_port();
    ASSERT_NE(port, 0);
    const auto ask = [port](const std::string& line) { return dbgtest::request_served_here(port, line); };
    dynres_start_with(dyngltest::settings(240));
    std::string r = ask(R"({"cmd":"dynres","id":3})");
    EXPECT_EQ(dbgtest::field(r, "ok"), "true") << r;
    EXPECT_EQ(dbgtest::field(r, "level"), "3") << r;
    EXPECT_EQ(dbgtest::field(r, "internal_lines"), "720") << r;
    for (const char* refused : {R"({"cmd":"dynres_force","id":4})", R"({"cmd":"dynres_force","id":4,"scale":-1})"})
        EXPECT_EQ(dbgtest::field(ask(refused), "error"), "need scale (0 releases)");
    r = ask(R"({"cmd":"dynres_force","id":5,"scale":2})");
    EXPECT_EQ(dbgtest::field(r, "level"), "2") << r;
    EXPECT_EQ(dbgtest::field(r, "forced"), "1") << r;
    EXPECT_EQ(gpu_backend_get_scale(), 2);
    const std::string info = ask(R"({"cmd":"video_info","id":10})");
    EXPECT_EQ(info.rfind(R"({"id":10,"ok":true,"dynamic":1,"level":2,"floor":1,"alloc_scale":2,"backend":"opengl",)", 0),
              0u)
        << info;
    EXPECT_EQ(dbgtest::field(info, "effective_scale"), "2") << info;
    EXPECT_EQ(dbgtest::field(info, "fbo_w"), "2048") << info;
    const std::string timing = ask(R"({"cmd":"display_timing","id":11})");
    EXPECT_EQ(timing.rfind(R"({"id":11,"ok":true,"pal":0,"guest_hz":59.940000,"pacer_hz":)", 0), 0u) << timing;
    EXPECT_NE(timing.find(R"("fast_forward":0,"spu_hq_enabled":0,)"), std::string::npos) << timing;
    EXPECT_NE(timing.find(R"(,"swaps":{)"), std::string::npos) << timing;
    r = ask(R"({"cmd":"dynres_check","id":6,"seq":"1,3,1"})");
    EXPECT_EQ(dbgtest::field(r, "mismatches"), "0") << r;
    EXPECT_EQ(dbgtest::field(r, "restored"), "2") << r;
    EXPECT_NE(r.find(R"({"to":3,"ok":1,"level":3,"same":1,)"), std::string::npos) << r;
    EXPECT_EQ(dbgtest::field(ask(R"({"cmd":"dynres_check","id":7})"), "error"), "need seq");
    r = ask(R"({"cmd":"dynres_force","id":8,"scale":0})");
    EXPECT_EQ(dbgtest::field(r, "forced"), "0") << r;
    EXPECT_EQ(dbgtest::field(r, "level"), "2") << r;
    dynres_start_with(dyngltest::settings(1080));  // floor = ceiling: off
    EXPECT_EQ(dbgtest::field(ask(R"({"cmd":"dynres_force","id":9,"scale":1})"), "error"),
              "dynamic resolution is not on");
    dbg_server_stop();
    gltest::close_gl_window();
}

// The main thread's presents count their drawing and swap time for the
// load feed, which leaves them out of the emulator's own work.
TEST(DynresGlSetup, PresentsCountTheirSwapsForTheLoadFeed) {
    ASSERT_TRUE(gltest::open_gl_window(1));
    gpu_backend_select(1);
    gpu_reset(1);
    uint64_t before[6], after[6];
    present_cost_counters(before);
    gl_present_blank();
    gl_present_blank();
    present_cost_counters(after);
    EXPECT_EQ(after[4] - before[4], 2u);
    EXPECT_EQ(after[5] - before[5], 2u);
    EXPECT_GT(after[3] + after[2], before[3] + before[2]);
    gltest::close_gl_window();
}
