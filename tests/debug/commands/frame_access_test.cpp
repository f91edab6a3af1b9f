// The frame access recorder, the frame digest ring and the idle-skip and
// polling-routine switches through the server. The test thread is the
// emulation thread: it reads guest memory and ends frames itself, and polls
// the server while a client thread waits for each reply, so every record is
// known in advance.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>

#include "cdrom/shards/data_shards.h"
#include "common/test_util.h"
#include "core/cpu/cpu_state.h"
#include "core/mem/bus.h"
#include "core/time/horizon.h"
#include "core/time/idle_skip.h"
#include "core/time/irq.h"
#include "debug/commands/traces/memory/frame_access.h"
#include "debug/rings/frame_digest.h"
#include "debug/server/server.h"
#include "tests/debug/debug_client.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "host/frame/host_frame.h"

using dbgtest::field;
using dbgtest::number;

namespace {

class FrameAccess : public ::testing::Test {
protected:
    kxtest::TempDir dir;
    std::unique_ptr<kxtest::ScopedCwd> cwd;
    CpuState cpu{};
    int port = 0;
    std::vector<std::string> replies;

    void SetUp() override {
        cwd = std::make_unique<kxtest::ScopedCwd>(dir.path());
        bus_clear_ram_8mb_request();
        bus_apply_ram_size();
        bus_reset_memory();
        gpu_backend_select(0);
        gpu_init();
        dbg_attach_cpu(&cpu);
        port = dbgtest::start_server_on_free_port();
        ASSERT_NE(port, 0);
    }

    void TearDown() override {
        dbg_server_stop();
        bus_read_watch_disarm();
        bus_read_watch_set_frame(-1);
        EXPECT_EQ(dbgtest::json_errors(replies), "");
        dbg_attach_cpu(nullptr);
        cwd.reset();
    }

    std::string ask(const std::string& line) {
        auto reply = std::async(std::launch::async, [&] { return dbgtest::request(port, line); });
        while (reply.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) dbg_server_poll();
        replies.push_back(reply.get());
        return replies.back();
    }
};

TEST_F(FrameAccess, RecorderWindowIsArmedFromTheEnvironment) {
    const struct {
        const char* window;
        bool armed;
    } cases[] = {{"0x100,0x200", true}, {"0x100", false}, {"0x200,0x100", false}, {" 256 , 512", true}};
    for (const auto& c : cases) {
        bus_read_watch_disarm();
        setenv("PSX_READ_WATCH", c.window, 1);
        setenv("PSX_RECORD_FRAME", "7", 1);
        dbg_frame_recorder_from_env();
        EXPECT_EQ(read_watch_armed, c.armed) << c.window;
        EXPECT_EQ(bus_read_watch_frame(), 7) << c.window;
    }
    unsetenv("PSX_READ_WATCH");
    unsetenv("PSX_RECORD_FRAME");
}

TEST_F(FrameAccess, RecorderKeepsTheWordReadsOfTheArmedFrameInsideTheWindow) {
    bus_read_watch_arm(0x100, 0x200, 0);
    const uint64_t now = host_frame_counter();
    const std::string armed = ask(R"({"cmd":"record_frame","frame":)" + std::to_string(now) + "}");
    EXPECT_EQ(number(armed, "armed_frame"), static_cast<long long>(now)) << armed;
    EXPECT_EQ(number(armed, "cur_frame"), static_cast<long long>(now));
    bus_write32(0x80000100u, 0x1234u);
    bus_write32(0xA02001FCu, 0x5678u);  // mirror of RAM offset 0x1FC
    bus_read32(0x80000100u);
    bus_read16(0x80000104u);             // only word reads are recorded
    bus_read32(0x80000200u);             // outside the window
    bus_read32(0xA02001FCu);
    const std::string all = ask(R"({"cmd":"record_frame_dump"})");
    EXPECT_EQ(number(all, "total"), 2) << all;
    EXPECT_NE(all.find(R"({"i":0,"kind":"ramr","addr":"0x00000100","val":"0x00001234","pc":"0x00000000")"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find(R"({"i":1,"kind":"ramr","addr":"0x000001FC","val":"0x00005678")"), std::string::npos) << all;
    EXPECT_EQ(all.substr(all.size() - 3), "]}\n");
    const struct {
        const char* args;
        const char* first;  // the first entry's index, or "" for none
    } pages[] = {{R"("kind":4)", R"({"i":0,)"}, {R"("kind":9)", ""}, {R"("offset":1)", R"({"i":1,)"},
                 {R"("offset":5)", ""}, {R"("offset":-3,"count":0)", R"({"i":0,)"}};
    for (const auto& p : pages) {
        const std::string r = ask(std::string(R"({"cmd":"record_frame_dump",)") + p.args + "}");
        const size_t list = r.find("\"entries\":[") + 11;
        if (*p.first) EXPECT_EQ(r.compare(list, std::strlen(p.first), p.first), 0) << p.args << r;
        else EXPECT_EQ(r[list], ']') << p.args << r;
    }
    EXPECT_NE(ask(R"({"cmd":"record_frame_dump","count":0})").find("\"entries\":[{\"i\":0,"), std::string::npos);
    EXPECT_EQ(ask(R"({"cmd":"record_frame_dump","count":1})").find("\"i\":1"), std::string::npos);
    // Reads only of kind "mmior" are listed; the recorder keeps none here.
    const std::string reads = ask(R"({"cmd":"record_reads_dump"})");
    EXPECT_EQ(number(reads, "total"), 2);
    EXPECT_NE(reads.find("\"entries\":[]}"), std::string::npos) << reads;
    // The next frame is not the armed one.
    host_frame();
    bus_read32(0x80000100u);
    EXPECT_EQ(number(ask(R"({"cmd":"record_frame_dump"})"), "total"), 2);
    const std::string off = ask(R"({"cmd":"record_frame","frame":-5})");
    EXPECT_EQ(number(off, "armed_frame"), -1);
    const std::string after = ask(R"({"cmd":"record_frame_dump"})");
    EXPECT_EQ(number(after, "frame"), -1);
    EXPECT_EQ(number(after, "total"), 0);
}

TEST_F(FrameAccess, DigestRingListsFramesOldestFirstAndResetsOnLoadOnce) {
    dbg_frame_digest_reset_on_load();
    dbg_frame_digest_on_load();
    const uint64_t first = host_frame_counter() + 1;
    for (int i = 0; i < 4; ++i) host_frame();
    const std::string r = ask(R"({"cmd":"frame_fingerprint"})");
    EXPECT_EQ(number(r, "total"), 4) << r;
    EXPECT_EQ(number(r, "available"), 4);
    EXPECT_NE(r.find("{\"frame\":" + std::to_string(first) +
                     R"(,"wr":"0x14650fb0739d0383","pc":"0x14650fb0739d0383","wc":0,"ws":"0x0000000000000000",)"),
              std::string::npos)
        << r;
    const std::string window = ask(R"({"cmd":"frame_fingerprint","frame_lo":)" + std::to_string(first + 1) +
                                   R"(,"frame_hi":)" + std::to_string(first + 2) + "}");
    EXPECT_EQ(window.find("{\"frame\":" + std::to_string(first) + ","), std::string::npos) << window;
    EXPECT_NE(window.find("{\"frame\":" + std::to_string(first + 2) + ","), std::string::npos) << window;
    EXPECT_EQ(window.find("{\"frame\":" + std::to_string(first + 3) + ","), std::string::npos) << window;
    EXPECT_EQ(ask(R"({"cmd":"frame_fingerprint","id":3,"reset_on_load":1,"count":2})"),
              "{\"id\":3,\"ok\":true,\"armed\":1}\n");
    dbg_frame_digest_on_load();
    EXPECT_EQ(dbg_frame_digest_total(), 0u);
    dbg_frame_digest_record(1, 0);
    dbg_frame_digest_on_load();  // the reset was taken once
    EXPECT_EQ(dbg_frame_digest_total(), 1u);
    // A wrapped ring: only the newest 32768 are held, the oldest of them first.
    for (uint32_t f = 2; f <= kFrameDigestSlots + 2; ++f) dbg_frame_digest_record(f, f);
    const std::string wrapped = ask(R"({"cmd":"frame_fingerprint","count":1})");
    EXPECT_EQ(number(wrapped, "available"), static_cast<long long>(kFrameDigestSlots));
    EXPECT_NE(wrapped.find("\"entries\":[{\"frame\":3,"), std::string::npos) << wrapped.substr(0, 200);
    dbg_frame_digest_reset_on_load();
    dbg_frame_digest_on_load();
}

// The data-shard capture switch takes only 0 or 1; every reply carries the
// capture's counters.
TEST_F(FrameAccess, DataShardSwitchTakesOnlyZeroOrOne) {
    datashard_set_enabled(0);
    const struct {
        const char* args;
        int enabled;
    } cases[] = {{"", 0}, {R"(,"enable":1)", 1}, {R"(,"enable":2)", 1}, {R"(,"enable":"x")", 1}, {R"(,"enable":0)", 0}};
    for (const auto& c : cases) {
        const std::string r = ask(std::string(R"({"cmd":"data_shards","id":5)") + c.args + "}");
        EXPECT_EQ(r.rfind(R"({"id":5,"ok":true,"enabled":)", 0), 0u) << r;
        EXPECT_EQ(number(r, "enabled"), c.enabled) << c.args << r;
        EXPECT_EQ(number(r, "shards"), 0) << r;
        EXPECT_NE(r.find(R"("poison_stale":)"), std::string::npos) << r;
    }
    datashard_set_enabled(0);
}

TEST_F(FrameAccess, IdleSkipAndPollingRoutineSwitchesTakeOnlyZeroOrOne) {
    idle_skip_setting = -1;
    idle_skip_note_setting();
    const struct {
        const char* args;
        int enabled;
    } idle[] = {{"", -1}, {R"(,"enable":2)", -1}, {R"(,"enable":1)", 1}, {R"(,"enable":"x")", 1}, {R"(,"enable":0)", 0}};
    for (const auto& c : idle) {
        const std::string r = ask(std::string(R"({"cmd":"idle_skip")") + c.args + "}");
        EXPECT_EQ(number(r, "enabled"), c.enabled) << c.args << r;
        EXPECT_EQ(field(r, "last_pc").size(), 10u);
    }
    horizon_reset();
    const struct {
        const char* args;
        int enabled, horizon, extra;
    } hle[] = {{R"(,"horizon":0)", 1, 0, 1},
               {R"(,"enable":0,"extra":5)", 0, 0, 1},
               {R"(,"extra":0,"horizon":1)", 0, 1, 0},
               {R"(,"enable":1,"extra":1)", 1, 1, 1}};
    for (const auto& c : hle) {
        const std::string r = ask(std::string(R"({"cmd":"vsync_query_hle")") + c.args + "}");
        EXPECT_EQ(number(r, "enabled"), c.enabled) << c.args << r;
        EXPECT_EQ(number(r, "horizon_enabled"), c.horizon) << c.args;
        EXPECT_EQ(number(r, "extra_horizon_enabled"), c.extra) << c.args;
        EXPECT_EQ(number(r, "extra_horizon_cycles"), 0);
    }
    horizon_reset();
    const std::string perf = ask(R"({"cmd":"perf","window_ms":500,"reset":1})");
    EXPECT_EQ(field(perf, "measurement"), "host_api_completion") << perf;
    EXPECT_NE(ask(R"({"cmd":"stack_profile","id":2})").rfind(R"({"id":2,"ok":true,"sp":{"now":{"f":)", 0),
              std::string::npos);
}

TEST_F(FrameAccess, FreezeCheckReadsTheStateWithoutChangingIt) {
    const struct {
        long window, echoed;
    } cases[] = {{0, 1}, {-4, 1}, {300, 300}, {100000, 65536}};
    irq_ctl.i_stat = 0x5;
    irq_ctl.i_mask = 0x401;
    cpu.cop0[COP0_SR] = 0x40000401u;
    for (const auto& c : cases) {
        const std::string r = ask(R"({"cmd":"freeze_check","window":)" + std::to_string(c.window) + "}");
        EXPECT_EQ(number(r, "window"), c.echoed) << r;
        EXPECT_EQ(field(r, "i_stat"), "0x00000005");
        EXPECT_EQ(field(r, "i_mask"), "0x00000401");
        EXPECT_EQ(number(r, "nestgate_iec"), 1);
        EXPECT_EQ(number(r, "frame_count"), static_cast<long long>(host_frame_counter()));
        EXPECT_NE(r.find(R"("recent_total":0,"pczero_count":)"), std::string::npos);
        EXPECT_EQ(r.substr(r.size() - 11), "\"hist\":[]}\n");
    }
    EXPECT_EQ(irq_ctl.i_stat, 0x5u);
    irq_ctl.i_stat = irq_ctl.i_mask = 0;
}

}  // namespace
