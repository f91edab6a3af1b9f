// The timing rings: frame latency statistics, the GPU timeline and the guest
// cycle profile, as units and through their commands.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "core/mem/regions.h"
#include "debug/rings/timing_rings.h"
#include "tests/debug/server_fixture.h"

extern uint32_t current_func;

namespace {

using dbgtest::field;

// The value of one interval's statistic in the latency summary.
std::string stat(const std::string& json, const std::string& interval, const std::string& key) {
    const size_t at = json.find("\"" + interval + "\":{");
    if (at == std::string::npos) return "<absent>";
    return field(json.substr(at, json.find('}', at) - at + 1), key);
}

TEST(DebugTimingRings, LatencyStatisticsSkipUnsetStamps) {
    char text[2048];
    frame_timing_stats_json(text, sizeof text, 0);
    const size_t before = std::stoull(field(text, "frames"));
    // Two frames: the first without swap stamps, the second with all four.
    frame_timing_begin();
    frame_timing_end();
    frame_timing_mark(1);
    frame_timing_mark(4);  // no such stamp: nothing changes
    frame_timing_begin();
    frame_timing_mark(1);
    frame_timing_mark(2);
    frame_timing_mark(3);
    frame_timing_stats_json(text, sizeof text, 2);
    const std::string s = text;
    EXPECT_EQ(dbgtest::json_document_errors(s), "");
    EXPECT_EQ(field(s, "frames"), std::to_string(before + 2));
    EXPECT_EQ(stat(s, "frame_period", "n"), before > 0 ? "2" : "1");  // an earlier frame counts too
    EXPECT_EQ(stat(s, "input_to_paced", "n"), "2");
    EXPECT_EQ(stat(s, "input_to_swap", "n"), "1");
    EXPECT_EQ(stat(s, "swap_block", "n"), "1");
    // With one value, the median and the 95th percentile are that value.
    EXPECT_EQ(stat(s, "swap_block", "p50_us"), stat(s, "swap_block", "p95_us"));
    char frames[4096];
    frame_timing_frames_json(frames, sizeof frames, 2);
    EXPECT_EQ(dbgtest::json_document_errors(frames), "");
    EXPECT_NE(std::string(frames).find("\"input\":0.0,"), std::string::npos) << frames;
    EXPECT_NE(std::string(frames).find("\"swap_begin\":-1.0"), std::string::npos) << frames;
}

TEST(DebugTimingRings, GpuTimelineFreezes) {
    const uint64_t n = gpu_timeline_record(1, 2, 3);
    ASSERT_GT(n, 0u);
    gpu_timeline_freeze(true);
    EXPECT_EQ(gpu_timeline_record(9, 0, 0), 0u);
    EXPECT_EQ(gpu_timeline_count(), n);
    gpu_timeline_freeze(false);
    GpuTimelineEvent e{};
    ASSERT_TRUE(gpu_timeline_read(n - 1, &e));
    EXPECT_EQ(e.kind, 1u);
    EXPECT_EQ(e.b, 3u);
    EXPECT_FALSE(gpu_timeline_read(n, &e));
    EXPECT_STREQ(gpu_timeline_kind_name(8), "disp_capture");
    EXPECT_STREQ(gpu_timeline_kind_name(10), "?");
}

TEST_F(DebugServer, TimingCommands) {
    start_emulation();
    wait_frames(3);
    const std::string latency = ask(R"({"cmd":"latency","raw":1,"count":4})");
    EXPECT_EQ(field(latency, "ok"), "true");
    EXPECT_NE(latency.find("\"frames\":[{\"f\":"), std::string::npos) << latency;

    // Every host frame records a present (a skipped one when headless).
    EXPECT_EQ(error_of(R"({"cmd":"gpu_timeline","from":9,"to":3})"), "to < from");
    // A range of one frame is a range: a frame that has ended answers its
    // own events and no others; a "from" below 1 counts from frame 0.
    const uint64_t done = frames() - 1;
    const std::string last = std::to_string(done);
    const struct {
        std::string line;
        bool ok;
    } ranges[] = {
        {R"({"cmd":"gpu_timeline","from":)" + last + R"(,"to":)" + last + "}", true},
        {R"({"cmd":"gpu_timeline","from":-5,"to":0})", true},
        {R"({"cmd":"gpu_timeline","from":)" + std::to_string(done + 1) + R"(,"to":)" + last + "}", false},
    };
    for (const auto& c : ranges) EXPECT_EQ(field(ask(c.line), "ok"), c.ok ? "true" : "false") << c.line;
    const std::string one = ask(ranges[0].line);
    const std::regex event(R"(\[(\d+),(\d+),(\d+),")");
    int events = 0;
    for (auto it = std::sregex_iterator(one.begin(), one.end(), event); it != std::sregex_iterator(); ++it, ++events)
        EXPECT_EQ((*it)[3].str(), last) << it->str();
    EXPECT_GT(events, 0) << one.substr(0, 400);
    const std::string timeline = ask(R"({"cmd":"gpu_timeline"})");
    EXPECT_EQ(field(timeline, "truncated"), "false");
    EXPECT_NE(timeline.find("\"present"), std::string::npos) << timeline.substr(0, 400);

    // The cycle profile: samples put in by hand, summed by field.
    emulate = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint64_t frame = frames();
    current_func = 0x80011000u;
    for (int i = 0; i < 3; ++i) gcp_sample(1000 + i, 100);
    current_func = 0x80022000u;
    gcp_sample(2000, 50);
    const std::string f = std::to_string(frame);
    const std::string top =
        ask(R"({"cmd":"gcp_ring","key":"disp","top":1,"frame_lo":)" + f + R"(,"frame_hi":)" + f + "}");
    EXPECT_EQ(field(top, "rows"), "4");
    EXPECT_EQ(field(top, "weight"), "350");
    EXPECT_NE(top.find("\"top\":[{\"addr\":\"0x80011000\",\"weight\":300,\"share\":0.8571}]"), std::string::npos)
        << top;
    const std::string csv = ask(R"({"cmd":"gcp_ring","path":"gcp.csv","frame_lo":)" + f + R"(,"frame_hi":)" + f + "}");
    EXPECT_EQ(field(csv, "rows"), "4");
    std::ifstream in(dir.path() / "gcp.csv");
    std::stringstream body;
    body << in.rdbuf();
    EXPECT_EQ(body.str().substr(0, 52), "seq,cycle,frame,weight,phase,flags,block,fn,ra,nativ");
    EXPECT_NE(body.str().find(",80022000\n"), std::string::npos);
    EXPECT_EQ(field(ask(R"({"cmd":"gcp_ring","path":"/tmp/x.csv"})"), "ok"), "false");
    const std::string none = ask(R"({"cmd":"gcp_ring","path":"empty.csv","frame_lo":99999999})");
    EXPECT_EQ(field(none, "rows"), "0");

    // The host-drawn counters are the bus's hold-window counters.
    dma_host_draw_nodes = 7;
    dma_host_draw_words = 1234567890123ull;
    const std::string hold = ask(R"({"cmd":"dma_hold_stats"})");
    dma_host_draw_nodes = dma_host_draw_words = 0;
    EXPECT_EQ(field(hold, "host_draw_nodes"), "7") << hold;
    EXPECT_EQ(field(hold, "host_draw_words"), "1234567890123") << hold;
}

}  // namespace
