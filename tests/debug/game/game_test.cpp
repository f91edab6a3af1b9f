// kestrelix-game driven from outside through its debug server: the shipped
// demo runs headless with --debug-port; the test follows its frames, reads
// its memory and registers, takes a screenshot and quits.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/test_util.h"
#include "debug/server/server.h"
#include "tests/debug/debug_client.h"

namespace fs = std::filesystem;
using dbgtest::field;
using dbgtest::number;

namespace {

struct Game {
    pid_t pid = -1;
    fs::path out;

    // Waits for the process; its exit status, or 128 + the signal.
    int wait() {
        int st = 0;
        for (int i = 0; i < 1000; ++i) {
            if (::waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
        return -1;
    }
};

Game start_game(const fs::path& dir, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    Game g;
    g.out = dir / "game_output.txt";
    g.pid = ::fork();
    if (g.pid == 0) {
        const int fd = ::open(g.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        if (::chdir(dir.c_str()) != 0) _exit(126);
        for (const char* v : {"PSX_DEBUG_SERVER", "PSX_EXIT_HALT", "PSX_HEADLESS", "DISPLAY", "WAYLAND_DISPLAY"})
            ::unsetenv(v);
        for (const std::string& kv : env) ::putenv(const_cast<char*>(kv.c_str()));
        std::vector<std::string> all = {(dir / "kestrelix-game").string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    return g;
}

// get_registers replies read while the guest ran: each PC is where its code
// stands, in RAM or in the ROM, never 0, and says how it is known.
void expect_code_pcs(const std::vector<std::string>& regs) {
    for (const std::string& g : regs) {
        const uint32_t pc = static_cast<uint32_t>(std::stoul(field(g, "pc"), nullptr, 16));
        const std::string source = field(g, "pc_source");
        EXPECT_TRUE(source == "block_end" || source == "body_entry" || source == "cpu") << g;
        const uint32_t phys = pc & 0x1FFFFFFFu;
        EXPECT_TRUE(pc != 0 && (phys < 0x200000u || (phys >= 0x1FC00000u && phys < 0x1FC80000u))) << g;
    }
}

TEST(DebugGame, DrivenFromOutside) {
#ifndef KX_DEMO_BIOS
    GTEST_SKIP() << "this build has no translated open BIOS";
#else
    kxtest::TempDir dir;
    fs::copy_file(KX_GAME_EXE, dir / "kestrelix-game");
    fs::permissions(dir / "kestrelix-game", fs::perms::owner_all);
    fs::create_directories(dir / "bios");
    fs::copy_file(KX_DEMO_BIOS, dir / "bios" / "openbios.bin");
    const std::vector<uint8_t> rom = kxtest::read_file(KX_DEMO_BIOS);

    // The demo ends after 40 frames; PSX_EXIT_HALT keeps the process (and its
    // server) alive on the fatal path after that, so nothing races the test.
    // The headless demo runs unpaced: on a loaded machine it can show all
    // its frames before this test's first read. A run that gave no reading
    // while the guest ran is stopped and started again.
    int port = 0;
    Game game;
    std::vector<std::string> replies;
    auto ask = [&](const std::string& line) {
        replies.push_back(dbgtest::request(port, line));
        return replies.back();
    };
    long long frame = -1;
    std::vector<std::string> running_regs;   // registers read while the guest ran
    for (int attempt = 0; attempt < 5 && running_regs.empty(); ++attempt) {
        if (attempt > 0) {
            ::kill(game.pid, SIGKILL);
            ::waitpid(game.pid, nullptr, 0);
        }
        port = dbgtest::free_port();
        game = start_game(dir.path(), {"--headless", "--debug-port", std::to_string(port)},
                          {"PSX_EXIT_HALT=1", "PSX_FNTRACE_ARM=all"});
        replies.clear();
        frame = -1;
        // The server listens once the program has started; under a sanitizer
        // on a loaded machine that can take longer than one request's
        // connection attempt waits, so wait for it here, with a bound.
        const int probe = dbgtest::connect_to(port, 60000);
        ASSERT_GE(probe, 0) << "the game's debug server did not listen on port " << port << " within 60 s\n"
                            << kxtest::read_text(game.out);
        ::close(probe);
        // Follow the frame counter until the guest has shown its 40th frame
        // and the run has ended (the demo counts 40 frames after the ones the
        // BIOS boot took; the counter then stands still).
        int unchanged = 0;
        for (int i = 0; i < 1500 && (frame < 40 || unchanged < 20); ++i) {
            const std::string r = ask(R"({"cmd":"frame","id":1})");
            if (field(r, "ok") == "true") {
                const long long f = number(r, "frame");
                unchanged = f == frame ? unchanged + 1 : 0;
                frame = f;
                if (frame < 40 && running_regs.size() < 8) {
                    const std::string g = ask(R"({"cmd":"get_registers","id":6})");
                    if (number(g, "frame") < 40) running_regs.push_back(g);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ASSERT_GE(frame, 40) << kxtest::read_text(game.out);
    // While the guest runs (mostly translated code: the BIOS and the demo)
    // the PC is where its code stands, in the ROM or in RAM, never 0.
    ASSERT_FALSE(running_regs.empty());
    expect_code_pcs(running_regs);
    const std::string history = ask(R"({"cmd":"history","id":2})");
    EXPECT_EQ(number(history, "count"), frame) << history;
    const std::string last = ask(R"({"cmd":"get_frame","id":3,"frame":39})");
    EXPECT_EQ(number(last, "frame"), 39) << last;
    EXPECT_NE(last.find("\"display\":{\"x\":0,\"y\":0,\"w\":320,\"h\":240,\"disabled\":0}"), std::string::npos) << last;

    // The program's code in RAM is the program slot of the ROM image.
    const std::string code = ask(R"({"cmd":"read_ram","id":4,"addr":"0x80010000","len":64})");
    EXPECT_EQ(field(code, "hex"), kxtest::hex(rom.data() + 0x40800, 64));
    const std::string regs = ask(R"({"cmd":"get_registers","id":5})");
    EXPECT_EQ(field(regs, "ok"), "true");
    EXPECT_EQ(field(regs, "i_mask"), "0x00000000");

    // The function-entry trace saw the program's calls: the BIOS A0 table
    // (console output) and calls inside the program itself.
    const std::string calls = ask(R"({"cmd":"fntrace_dump","id":8,"seq_lo":0,"count":4194304})");
    EXPECT_GT(number(calls, "emitted"), 10) << calls.substr(0, 400);
    EXPECT_NE(calls.find("\"target\":\"0x000000A0\",\"ra\":\"0x8001"), std::string::npos);
    EXPECT_NE(calls.find("\"target\":\"0x8001"), std::string::npos);

    // The core's call ring saw the same calls; the timing-ring commands answer.
    const std::string disp = ask(R"({"cmd":"disp_ring","count":4})");
    EXPECT_GT(number(disp, "total"), 4) << disp;
    EXPECT_EQ(disp.find("\"entries\":[{\"seq\":" + std::to_string(number(disp, "total") - 4) + ","),
              disp.find("\"entries\""))
        << disp;
    for (const char* cmd : {"irqctx_ring", "irq_exc_stats", "d44_ring", "sp_ring", "dma_hold_stats", "cdrom_timing_dump"})
        EXPECT_EQ(field(ask(std::string(R"({"cmd":")") + cmd + "\"}"), "ok"), "true") << cmd;

    // Malformed requests get errors; the server goes on answering.
    EXPECT_EQ(field(ask("{\"cmd\":\"read_ram\",\"len\":1}"), "error"), "missing addr");
    EXPECT_EQ(field(ask("not a request at all"), "error").rfind("request is not a JSON object: ", 0), 0u);
    EXPECT_EQ(field(ask(R"({"cmd":"screenshot_file","path":"../outside.png"})"), "error").rfind("path refused", 0), 0u);

    // The screenshot: the demo's blue screen with its red bar.
    const std::string shot = ask(R"({"cmd":"screenshot_file","id":6,"path":"shot.png"})");
    ASSERT_EQ(field(shot, "ok"), "true") << shot;
    const dbgtest::Image img = dbgtest::decode_png((dir / "shot.png").string());
    ASSERT_EQ(img.width, 320u);
    ASSERT_EQ(img.height, 240u);
    auto pixel = [&](int x, int y) {
        const uint8_t* p = &img.rgb[(size_t(y) * 320 + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    // 24-bit fill colours stored as 15-bit and read out with 5-to-8-bit expansion.
    EXPECT_EQ(pixel(0, 0), 0x102142u);
    EXPECT_EQ(pixel(319, 239), 0x102142u);
    EXPECT_EQ(pixel(32, 16), 0xF70000u);
    EXPECT_EQ(pixel(95, 47), 0xF70000u);
    EXPECT_EQ(pixel(96, 47), 0x102142u);

    // The timing rings fill as the program runs.
    EXPECT_GT(number(ask(R"({"cmd":"gcp_ring"})"), "total"), 0);
    EXPECT_NE(ask(R"({"cmd":"gpu_timeline"})").find("\"vblank\""), std::string::npos);

    // Every other command, asked bare of the halted guest, answers its own
    // id (ten digits here) in valid JSON (checked with the rest below), and
    // the server stays up.
    int id = 2147483000;
    for (const DbgCommand* c = dbg_command_table; c->name != nullptr; ++c, ++id) {
        if (std::strcmp(c->name, "quit") == 0 || std::strcmp(c->name, "ping") == 0) continue;
        const std::string r = ask(std::string(R"({"cmd":")") + c->name + R"(","id":)" + std::to_string(id) + "}");
        EXPECT_EQ(r.rfind("{\"id\":" + std::to_string(id) + ",", 0), 0u) << c->name << ": " << r.substr(0, 200);
    }
    EXPECT_GE(number(ask(R"({"cmd":"frame"})"), "frame"), frame);

    // quit: the client hears that the program quits; exit status 0.
    EXPECT_EQ(ask(R"({"cmd":"quit","id":7})"), "{\"id\":7,\"ok\":true}\n");
    EXPECT_EQ(game.wait(), 0) << kxtest::read_text(game.out);
    EXPECT_EQ(dbgtest::json_errors(replies), "");
    const std::string out = kxtest::read_text(game.out);
    EXPECT_NE(out.find("kestrelix: debug server LISTENING on 127.0.0.1:" + std::to_string(port) + "\n"),
              std::string::npos);
    EXPECT_NE(out.find("TCP debug server stays live on port " + std::to_string(port)), std::string::npos);
    EXPECT_EQ(dbgtest::json_document_errors(kxtest::read_text(dir / "psx_last_run_report.json")), "");
#endif
}

TEST(DebugGame, NoServerUnlessAskedFor) {
#ifndef KX_DEMO_BIOS
    GTEST_SKIP() << "this build has no translated open BIOS";
#else
    kxtest::TempDir dir;
    fs::copy_file(KX_GAME_EXE, dir / "kestrelix-game");
    fs::permissions(dir / "kestrelix-game", fs::perms::owner_all);
    fs::create_directories(dir / "bios");
    fs::copy_file(KX_DEMO_BIOS, dir / "bios" / "openbios.bin");
    Game game = start_game(dir.path(), {"--headless"}, {});
    EXPECT_EQ(game.wait(), 0);
    EXPECT_EQ(kxtest::read_text(game.out).find("debug server"), std::string::npos);
#endif
}

TEST(DebugGame, SignalsLeaveTheirReport) {
#ifndef KX_DEMO_BIOS
    GTEST_SKIP() << "this build has no translated open BIOS";
#else
    const struct {
        int sig;
        int status;
        const char* reason;
        const char* origin;
        bool dump;
        bool server;
    } cases[] = {
        {SIGSEGV, 128 + SIGSEGV, "signal_11", "unknown", true, false},
        {SIGUSR1, 0, "atexit", "signal_soft", false, false},
        // With the server running, its I/O thread is stopped on the way out.
        {SIGTERM, 0, "atexit", "signal_sigterm", false, true},
    };
    for (const auto& c : cases) {
        kxtest::TempDir dir;
        fs::copy_file(KX_GAME_EXE, dir / "kestrelix-game");
        fs::permissions(dir / "kestrelix-game", fs::perms::owner_all);
        fs::create_directories(dir / "bios");
        fs::copy_file(KX_DEMO_BIOS, dir / "bios" / "openbios.bin");
        // Paced (a window on SDL's dummy driver), the demo waits its frames in
        // real time, so the signal lands while it runs; headless it may end first.
        std::vector<std::string> args = {"--renderer", "software"};
        if (c.server) args.insert(args.end(), {"--debug-port", std::to_string(dbgtest::free_port())});
        Game game = start_game(dir.path(), args, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
        // The signal goes once the guest runs (its handlers are in place by
        // then), however long a loaded machine takes to get there.
        bool running = false;
        for (int i = 0; i < 30000 && !running; ++i) {
            running = fs::exists(game.out) &&
                      kxtest::read_text(game.out).find("hello from the guest") != std::string::npos;
            if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(running) << kxtest::read_text(game.out);
        ::kill(game.pid, c.sig);
        EXPECT_EQ(game.wait(), c.status) << c.sig;
        const std::string report = kxtest::read_text(dir / "psx_last_run_report.json");
        EXPECT_NE(report.find(std::string("\n  \"reason\": \"") + c.reason + "\","), std::string::npos) << report;
        EXPECT_NE(report.find(std::string("\n  \"exit_origin\": \"") + c.origin + "\","), std::string::npos) << report;
        EXPECT_EQ(dbgtest::json_document_errors(report), "");
        bool dumped = false;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind("psx_freeze_dump_psx-runtime_", 0) == 0) {
                dumped = true;
                EXPECT_EQ(dbgtest::json_document_errors(kxtest::read_text(e.path())), "");
            }
        EXPECT_EQ(dumped, c.dump) << c.sig;
    }
#endif
}

// The same while a program booted from a disc runs: its code was not
// translated and runs in the interpreter, the BIOS that boots it (the drive's
// reads, the VBlank handler) translated.
TEST(DebugGame, RegistersWhileADiscProgramRunsInterpreted) {
#ifndef KX_WS_SCENE_FRAMES_EXE
    GTEST_SKIP() << "this build has no open BIOS for disc boots";
#else
    kxtest::TempDir dir;
    const fs::path tree = dir / "tree";
    fs::create_directories(tree);
    kxtest::write_text(tree / "SYSTEM.CNF", "BOOT = cdrom:\\WS.EXE;1\r\nTCB = 4\r\nSTACK = 801FFF00\r\n");
    kxtest::write_file(tree / "WS.EXE", kxtest::read_file(KX_WS_SCENE_FRAMES_EXE));
    const auto iso = kxtest::run_command({"genisoimage", "-quiet", "-o", (dir / "ws.iso").string(), tree.string()}, true);
    ASSERT_EQ(iso.status, 0) << iso.out;
    fs::copy_file(KX_GAME_EXE, dir / "kestrelix-game");
    fs::permissions(dir / "kestrelix-game", fs::perms::owner_all);
    fs::create_directory_symlink(KX_BIOS_DIR, dir / "bios");
    const int port = dbgtest::free_port();
    Game game = start_game(dir.path(), {"--headless", "--disc", "ws.iso", "--debug-port", std::to_string(port)},
                           {"PSX_EXIT_HALT=1"});

    // Registers read until the program has drawn its frames and returned (the
    // frame counter stands still); those read before its last frame were
    // read while it ran.
    std::vector<std::pair<long long, std::string>> regs;
    long long frame = -1;
    int unchanged = 0;
    for (int i = 0; i < 1500 && unchanged < 20; ++i) {
        const std::string r = dbgtest::request(port, R"({"cmd":"get_registers","id":1})");
        if (field(r, "ok") == "true") {
            const long long f = number(r, "frame");
            unchanged = f == frame ? unchanged + 1 : 0;
            frame = f;
            if (unchanged == 0) regs.emplace_back(f, r);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(unchanged, 20) << kxtest::read_text(game.out);
    std::vector<std::string> running;
    for (const auto& [f, r] : regs)
        if (f < frame) running.push_back(r);
    ASSERT_FALSE(running.empty()) << kxtest::read_text(game.out);
    expect_code_pcs(running);
    dbgtest::request(port, R"({"cmd":"quit"})");
    EXPECT_EQ(game.wait(), 0) << kxtest::read_text(game.out);
#endif
}

}  // namespace
