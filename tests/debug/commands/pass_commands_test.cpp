// The render-pass, stereo, frame-trace and OpenXR commands over the debug
// server: their replies parse as JSON, keep their keys, and the arguments
// and refusals behave as documented.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "common/test_util.h"
#include "core/mem/bus.h"
#include "debug/server/server.h"
#include "framegen/passes/frame_trace.h"
#include "framegen/passes/render_pass.h"
#include "framegen/vr/xr_front.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "tests/debug/debug_client.h"

using dbgtest::field;
using dbgtest::number;

namespace {

// Runs the debug server inside the test process and checks the render-pass, stereo, OpenXR and
// frame-trace replies. SetUp brings memory and GPU to a known state before the server and its
// poller start, and TearDown takes them down in reverse. Requests go through ask(), which also
// keeps each reply, so that TearDown can check them all as JSON while the tests look only at
// single keys or fragments.
class PassCommands : public ::testing::Test {
protected:
    // Declared before cwd and so destroyed after it: the process leaves the folder before the
    // folder goes.
    kxtest::TempDir dir;
    std::unique_ptr<kxtest::ScopedCwd> cwd;
    int port = 0;
    std::unique_ptr<dbgtest::ServerPoller> poller;
    std::vector<std::string> replies;

    void SetUp() override {
        // The OpenXR loader takes its runtime manifest from this variable. A path that does not
        // exist keeps a runtime installed on the machine out of the test.
        setenv("XR_RUNTIME_JSON", "/nonexistent/kestrelix-no-runtime.json", 1);
        cwd = std::make_unique<kxtest::ScopedCwd>(dir.path());
        bus_apply_ram_size();
        bus_reset_memory();
        // The backend is chosen before gpu_init(). RefuseSwitch depends on it not being the OpenGL
        // renderer.
        gpu_backend_select(0);
        gpu_init();
        // Clears the pass counters, which the first test expects to be 0.
        render_pass_reset();
        port = dbgtest::start_server_on_free_port();
        // A failure here leaves SetUp with no poller; GoogleTest still calls TearDown, where
        // resetting an empty pointer does nothing.
        ASSERT_NE(port, 0);
        poller = std::make_unique<dbgtest::ServerPoller>();
    }

    void TearDown() override {
        // The poller goes first so that it does not poll a stopped server.
        poller.reset();
        dbg_server_stop();
        EXPECT_EQ(dbgtest::json_errors(replies), "");
        unsetenv("XR_RUNTIME_JSON");
        cwd.reset();
    }

    std::string ask(const std::string& line) {
        replies.push_back(dbgtest::request(port, line));
        return replies.back();
    }
};

TEST_F(PassCommands, RenderPassStatsBeforeAnyPass) {
    const std::string r = ask(R"({"cmd":"render_pass_stats","id":4})");
    EXPECT_EQ(r.rfind("{\"id\":4,\"ok\":true,\"plans\":0,", 0), 0u) << r;
    // Before any pass the failure is JSON null, while the abort detail is an empty string; clients
    // have to accept both.
    EXPECT_NE(r.find("\"last_failure\":null,\"last_abort_detail\":\"\","), std::string::npos) << r;
    EXPECT_NE(r.find("\"dropped\":{\"spu\":0,\"cd\":0,\"timer\":0,\"dma\":0,\"gpu\":0,\"other\":0}"), std::string::npos);
    EXPECT_NE(r.find("\"last_device_read\":\"0x00000000\""), std::string::npos);
    EXPECT_NE(r.find("\"admission\":{\"plans\":0,"), std::string::npos);
}

TEST_F(PassCommands, RefuseSwitch) {
    // Without the OpenGL renderer every class reads "not ready" (1).
    std::string r = ask(R"({"cmd":"render_pass_refuse","id":1,"on":5})");
    EXPECT_EQ(number(r, "on"), 1) << r;
    EXPECT_EQ(number(r, "status"), 1);
    // Text that is not a number counts as on, just as 5 does; the 0 on the next line switches it
    // off and leaves it off for later tests.
    EXPECT_EQ(number(ask(R"({"cmd":"render_pass_refuse","on":"x"})"), "on"), 1);
    EXPECT_EQ(number(ask(R"({"cmd":"render_pass_refuse","on":0})"), "on"), 0);
}

TEST_F(PassCommands, DumpArguments) {
    const std::string path = dir.path().string();
    // The count of 0 is also out of range, so this error shows that the path is checked first.
    EXPECT_EQ(field(ask(R"({"cmd":"stereo_dump","count":0})"), "error"), "missing path");
    for (const char* count : {"0", "101"})
        EXPECT_EQ(field(ask(std::string(R"({"cmd":"stereo_dump","count":)") + count + R"(,"path":")" + path + "\"}"),
                        "error"),
                  "count must be 1..100");
    // The count here lies within 1..100, so it is accepted and echoed.
    EXPECT_EQ(number(ask(R"({"cmd":"stereo_dump","count":3,"path":")" + path + "\"}"), "count"), 3);
    EXPECT_EQ(field(ask(R"({"cmd":"render_pass_dump"})"), "error"), "missing path");
    // Unlike stereo_dump, this command accepts a count of 0.
    EXPECT_EQ(number(ask(R"({"cmd":"render_pass_dump","count":0,"path":")" + path + "\"}"), "count"), 0);
}

TEST_F(PassCommands, OpenXrWithoutARuntime) {
    const std::string stats = ask(R"({"cmd":"openxr_stats","id":2})");
    // The same id is used for both requests so that the whole replies can be compared.
    EXPECT_EQ(ask(R"({"cmd":"openxr_control","id":2})"), stats) << "no arguments: the stats reply";
    const std::string refused = ask(R"({"cmd":"openxr_control","id":3,"enable":1,"recenter":1})");
    EXPECT_EQ(field(refused, "error"), "OpenXR enable refused (not compiled or rendering)") << refused;
    // The refused request must leave nothing enabled.
    const std::string after = ask(R"({"cmd":"openxr_stats"})");
    EXPECT_EQ(number(after, "running"), 0);
    EXPECT_EQ(number(after, "enabled"), 0);
    const std::string stage = field(after, "stage");
    // Which stage is reported depends on whether OpenXR support is built in, so either is
    // accepted.
    EXPECT_TRUE(stage == "no_runtime" || stage == "not_compiled") << after;
    EXPECT_EQ(number(ask(R"({"cmd":"openxr_control","enable":0})"), "enabled"), 0);
    const std::string hands = ask(R"({"cmd":"openxr_hands"})");
    // With no runtime the age reads 2^32 - 1, the largest 32-bit unsigned value, which does not
    // fit a signed int.
    EXPECT_EQ(number(hands, "age_ms"), 4294967295LL) << hands;
    EXPECT_EQ(field(ask(R"({"cmd":"openxr_input"})"), "ok"), "true");
    const std::string views = ask(R"({"cmd":"openxr_views","id":9})");
    EXPECT_EQ(views.rfind("{\"id\":9,\"ok\":true,\"predicted_time\":0,", 0), 0u) << views;
}

TEST_F(PassCommands, FrameTraceFormats) {
    setenv("PSX_FRAME_TRACE", "1", 1);
    // The switch is read from the environment at this call, so the variable must be set before it.
    // Clearing next makes the one open and close pair below the only record.
    frame_trace_init_from_env();
    frame_trace_clear();
    frame_trace_open();
    frame_trace_add_stage(1, 40);
    frame_trace_close();
    std::string r = ask(R"({"cmd":"frame_trace","format":"chrome"})");
    EXPECT_EQ(field(r, "format"), "chrome");
    EXPECT_NE(r.find("\"trace\":{\"traceEvents\":[{\"name\":\"pair_total\""), std::string::npos) << r;
    // The format is echoed as sent but matched by case: "Chrome" gets the ordinary trace body, not
    // traceEvents.
    r = ask(R"({"cmd":"frame_trace","format":"Chrome"})");
    EXPECT_EQ(field(r, "format"), "Chrome");
    EXPECT_NE(r.find("\"trace\":{\"enabled\":1,"), std::string::npos) << r;
    r = ask(R"({"cmd":"frame_trace","max":-3})");
    // A negative max becomes 0, yet the one record is still returned, so 0 does not mean "none".
    EXPECT_EQ(number(r, "max"), 0);
    EXPECT_EQ(number(r, "count"), 1);
    EXPECT_EQ(field(r, "format"), "json");
    unsetenv("PSX_FRAME_TRACE");
    // Read again after the variable is gone, so that tracing does not stay on for later tests.
    frame_trace_init_from_env();
}

TEST_F(PassCommands, StereoStatsWithoutPairs) {
    const std::string r = ask(R"({"cmd":"stereo_stats"})");
    EXPECT_NE(r.find("\"captures\":[]}"), std::string::npos) << r;
    // -1 lies outside the two eyes of eye_hashes, so it cannot be mistaken for eye 0.
    EXPECT_EQ(number(r, "last_eye"), -1);
    EXPECT_NE(r.find("\"eye_hashes\":[\"0000000000000000\",\"0000000000000000\"]"), std::string::npos);
}

}  // namespace
