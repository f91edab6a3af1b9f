// Save states of a disc booted with --disc alone (no game.toml): the slots
// are named by the disc's boot executable, a save at one point of the guest
// and a load later bring the guest back there, and it goes on as it did.
// The program holds at a RAM word the test sets over the debug server, so
// the save and the load happen at known points whatever the host's speed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/test_util.h"
#include "config/shared/checksum.h"
#include "tests/debug/debug_client.h"

namespace fs = std::filesystem;

namespace {

#ifdef KX_STATE_RESUME_EXE

struct DiscGame {
    kxtest::TempDir dir;
    pid_t pid = -1;
    int port = 0;

    DiscGame() {
        const fs::path tree = dir / "tree";
        fs::create_directories(tree);
        kxtest::write_text(tree / "SYSTEM.CNF", "BOOT = cdrom:\\PROG.EXE;1\r\nTCB = 4\r\nSTACK = 801FFF00\r\n");
        kxtest::write_file(tree / "PROG.EXE", kxtest::read_file(KX_STATE_RESUME_EXE));
        const auto iso =
            kxtest::run_command({"genisoimage", "-quiet", "-o", (dir / "game.iso").string(), tree.string()}, true);
        EXPECT_EQ(iso.status, 0) << iso.out;
        port = dbgtest::free_port();
        pid = ::fork();
        if (pid == 0) {
            const int fd = ::open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            if (::chdir(dir.path().c_str()) != 0) _exit(126);
            for (const char* v : {"PSX_DEBUG_SERVER", "PSX_HEADLESS", "PSX_LOAD_SLOT", "DISPLAY", "WAYLAND_DISPLAY"})
                ::unsetenv(v);
            const std::string port_text = std::to_string(port), cards = (dir / "cards").string();
            ::execl(KX_GAME_EXE, KX_GAME_EXE, "--headless", "--disc", "game.iso", "--memcard-dir", cards.c_str(),
                    "--debug-port", port_text.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~DiscGame() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // The output so far (nothing before the child has opened its file).
    std::string out() const { return fs::exists(dir / "out.txt") ? kxtest::read_text(dir / "out.txt") : ""; }
    std::string ask(const std::string& line) const { return dbgtest::request(port, line); }
    // Waits (up to about 20 s of a stalled program) until the output holds
    // `text` `count` times.
    bool wait_for(const std::string& text, int count) const {
        for (int i = 0; i < 4000; ++i) {
            const std::string o = out();
            int seen = 0;
            for (size_t at = o.find(text); at != std::string::npos; at = o.find(text, at + 1)) ++seen;
            if (seen >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Asks for a save or a load of slot 0 and waits for its result.
    std::string slot0(const char* op, long long generation) const {
        const std::string r = ask(std::string(R"({"cmd":"savestate","id":1,"slot":0,"op":")") + op + "\"}");
        if (dbgtest::field(r, "ok") != "true") return r;
        std::string status;
        for (int i = 0; i < 4000; ++i) {
            status = ask(R"({"cmd":"savestate_status","id":2})");
            if (dbgtest::number(status, "generation") >= generation && dbgtest::number(status, "pending") == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return status;
    }
    void go(int value) const {
        ask(R"({"cmd":"write_ram","id":3,"addr":"0x801F0000","val":")" + std::to_string(value) + "\"}");
    }
    int wait_exit() {
        int st = 0;
        for (int i = 0; i < 4000; ++i) {
            if (::waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }
};

#endif

}  // namespace

TEST(DiscStates, ADiscBootedWithoutGameConfigSavesAndLoads) {
#ifndef KX_STATE_RESUME_EXE
    GTEST_SKIP() << "this build has no open BIOS for discs";
#else
    DiscGame g;
    ASSERT_TRUE(g.wait_for("tty: ready\n", 1)) << g.out();
    std::string status = g.slot0("save", 1);
    EXPECT_EQ(dbgtest::field(status, "last_ok"), "1") << status << g.out();
    EXPECT_EQ(dbgtest::field(status, "last_op"), "save") << status;
    // The slot is named by the CRC-32 of the disc's boot executable.
    const std::vector<uint8_t> exe = kxtest::read_file(KX_STATE_RESUME_EXE);
    char name[64];
    std::snprintf(name, sizeof name, "state_%08X_slot00.pst", crc32(exe.data(), exe.size()));
    EXPECT_TRUE(fs::exists(g.dir / "cards" / "openbios" / name)) << name;

    g.go(1);
    ASSERT_TRUE(g.wait_for("tty: done\n", 1)) << g.out();
    status = g.slot0("load", 2);
    EXPECT_EQ(dbgtest::field(status, "last_ok"), "1") << status << g.out();
    EXPECT_EQ(dbgtest::field(status, "last_op"), "load") << status;
    // Back at the first hold: the same work, the same lines.
    g.go(1);
    ASSERT_TRUE(g.wait_for("tty: done\n", 2)) << g.out();
    g.go(2);
    EXPECT_EQ(g.wait_exit(), 0) << g.out();

    const std::string lines = kxtest::tty_lines(g.out());
    const size_t first = lines.find("done\n");
    ASSERT_NE(first, std::string::npos) << lines;
    const std::string pass = lines.substr(0, first + 5);
    ASSERT_EQ(pass.rfind("ready\nstep 0 ", 0), 0u) << lines;
    EXPECT_EQ(lines, pass + pass.substr(6)) << "the guest did not go on as it did after the save";
#endif
}
