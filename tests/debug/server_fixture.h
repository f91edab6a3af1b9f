// The fixture of the in-process server tests: a thread stands in for the
// emulation thread and runs host frames (which poll the server and record the
// frame history) while the test talks to the server as a client would.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cdrom/drive/drive.h"
#include "common/test_util.h"
#include "core/cpu/cpu_state.h"
#include "core/mem/bus.h"
#include "core/run/dispatch/call_hook.h"
#include "debug/diag.h"
#include "debug/server/server.h"
#include "debug_client.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "host/session/disc_switch.h"
#include "host/frame/host_frame.h"
#include "input/sio_diag.h"

uint64_t host_frame_counter();

class DebugServer : public ::testing::Test {
protected:
    kxtest::TempDir dir;
    std::unique_ptr<kxtest::ScopedCwd> cwd;
    CpuState cpu{};
    int port = 0;
    std::atomic<bool> stop{false};
    std::atomic<bool> emulate{true};
    std::thread emu;
    std::vector<std::string> replies;  // everything received, checked as JSON at the end

    void SetUp() override {
        // Host frames pump SDL's events, as the program does once SDL runs;
        // the queue they use is SDL's to make and to free.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
        cwd = std::make_unique<kxtest::ScopedCwd>(dir.path());
        bus_clear_ram_8mb_request();
        bus_apply_ram_size();
        bus_reset_memory();
        gpu_backend_select(0);
        gpu_init();
        reset_boot_counters();
        // What earlier tests left in the drive, the tray log and the capture
        // mark is not this test's.
        cdrom_reset(nullptr);
        cdrom_set_disc_list(nullptr, 0, 0);
        disc_switch_log_reset();
        dbg_capture_reset();
        sio_trace_clear();
        dbg_unknown_dispatch_clear();
        for (int i = 0; i < 32; ++i) cpu.gpr[i] = 0x1000u * i + 7;
        cpu.pc = 0x80010000u;
        cpu.hi = 0x11111111u;
        cpu.lo = 0x22222222u;
        cpu.cop0[COP0_SR] = 0x40000401u;
        dbg_attach_cpu(&cpu);
        // The busy limit leaves room for a slow frame on a loaded machine
        // (a frame that renders and writes a picture); only the test of a
        // stuck emulation thread waits it out.
        dbg_server_set_timeouts(400, 5000);
        port = dbgtest::start_server_on_free_port();
        ASSERT_NE(port, 0);
    }

    void start_emulation() {
        emu = std::thread([this] {
            while (!stop) {
                if (emulate) host_frame();
                else dbg_server_poll();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }

    void TearDown() override {
        stop = true;
        if (emu.joinable()) emu.join();
        dbg_server_stop();
        EXPECT_EQ(dbgtest::json_errors(replies), "");
        dbg_attach_cpu(nullptr);
        cwd.reset();
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
    }

    std::string ask(const std::string& line) {
        const std::string r = dbgtest::request(port, line);
        replies.push_back(r);
        return r;
    }

    std::string error_of(const std::string& line) { return dbgtest::field(ask(line), "error"); }

    // Frames the emulation thread has completed, read without the server.
    uint64_t frames() const { return host_frame_counter(); }

    void wait_frames(uint64_t n) {
        const uint64_t target = frames() + n;
        while (frames() < target) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};
