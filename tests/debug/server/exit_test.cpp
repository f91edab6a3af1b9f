// Ends of the process with the server running, each in a child process: quit,
// and a fatal halt reached inside a command.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "common/test_util.h"
#include "core/cpu/cpu_state.h"
#include "core/mem/bus.h"
#include "debug/diag.h"
#include "debug/server/server.h"
#include "tests/debug/debug_client.h"
#include "gpu/ports/gpu.h"
#include "host/frame/host_frame.h"

namespace {

// Runs a server with a stand-in emulation thread in this (child) process and
// hands its port to the client; the client ends the process itself.
[[noreturn]] void serve(const std::function<void(int port)>& client) {
    static CpuState cpu{};
    bus_clear_ram_8mb_request();
    bus_apply_ram_size();
    bus_reset_memory();
    gpu_init();
    dbg_attach_cpu(&cpu);
    crash_install_handlers();
    int listening = 0, port = 0;
    for (int tries = 0; tries < 20 && !listening; ++tries) {
        port = dbgtest::free_port();
        dbg_server_start(port);
        dbg_server_info(&listening, nullptr, nullptr);
    }
    if (!listening) _exit(5);
    std::thread([] {
        for (;;) {
            host_frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }).detach();
    client(port);
    _exit(6);
}

std::string report_field(const std::string& text, const std::string& key) {
    const std::string pattern = "\n  \"" + key + "\": \"";
    const size_t at = text.find(pattern);
    if (at == std::string::npos) return "<absent>";
    const size_t start = at + pattern.size();
    return text.substr(start, text.find('"', start) - start);
}

// quit answers that it quits, then the process ends with status 0. The
// server runs in a child process; this process is its client, so the reply
// is read whole before the child's exit status is looked at.
TEST(DebugServerExit, QuitAnswersOkThenEndsTheProcessAndNamesItselfInTheReport) {
    kxtest::TempDir dir;
    int ports[2];
    ASSERT_EQ(::pipe(ports), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ports[0]);
        kxtest::ScopedCwd cwd(dir.path());
        serve([&](int port) {
            if (::write(ports[1], &port, sizeof port) != sizeof port) _exit(7);
            for (;;) ::pause();
        });
    }
    ::close(ports[1]);
    int port = 0;
    ASSERT_EQ(::read(ports[0], &port, sizeof port), ssize_t(sizeof port));
    ::close(ports[0]);
    EXPECT_EQ(dbgtest::request(port, R"({"cmd":"quit","id":1})"), "{\"id\":1,\"ok\":true}\n");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string report = kxtest::read_text(dir / "psx_last_run_report.json");
    EXPECT_EQ(report_field(report, "reason"), "atexit");
    EXPECT_EQ(report_field(report, "exit_origin"), "tcp_quit");
    EXPECT_EQ(dbgtest::json_document_errors(report), "");
}

TEST(DebugServerExit, AFatalHaltInsideACommandAnswersItAndTheServerStaysUp) {
    kxtest::TempDir dir;
    EXPECT_EXIT(
        {
            kxtest::ScopedCwd cwd(dir.path());
            serve([](int port) {
                // DMA channel 2 enabled, a block count that cannot be right,
                // then the start bit: the controller halts on the kick.
                const char* writes[] = {
                    R"({"cmd":"write_ram","addr":"0x1F8010F1","val":"0x4B"})",
                    R"({"cmd":"write_ram","addr":"0x1F8010A4","val":"0xFF"})",
                    R"({"cmd":"write_ram","addr":"0x1F8010A5","val":"0xFF"})",
                    R"({"cmd":"write_ram","addr":"0x1F8010A6","val":"0xFF"})",
                    R"({"cmd":"write_ram","addr":"0x1F8010A7","val":"0xFF"})",
                    R"({"cmd":"write_ram","addr":"0x1F8010A9","val":"0x02"})",
                };
                for (const char* w : writes)
                    if (dbgtest::request(port, w) != "{\"id\":0,\"ok\":true}\n") _exit(10);
                const std::string halted =
                    dbgtest::request(port, R"({"cmd":"write_ram","id":9,"addr":"0x1F8010AB","val":"0x01"})");
                if (halted.rfind("{\"id\":9,\"ok\":false,\"error\":\"fatal halt: DMA ch2 insane transfer length", 0) != 0)
                    _exit(11);
                if (dbgtest::field(dbgtest::request(port, R"({"cmd":"frame"})"), "ok") != "true") _exit(12);
                _exit(0);
            });
        },
        ::testing::ExitedWithCode(0), "emulation halted; TCP debug server stays live");
    // The fatal report is kept, and one freeze dump was written beside it.
    EXPECT_EQ(report_field(kxtest::read_text(dir / "psx_last_run_report.json"), "reason").rfind("DMA ch2", 0), 0u);
    int dumps = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("psx_freeze_dump_psx-runtime_", 0) == 0) {
            ++dumps;
            EXPECT_EQ(dbgtest::json_document_errors(kxtest::read_text(e.path())), "");
        }
    EXPECT_EQ(dumps, 1);
}

}  // namespace
