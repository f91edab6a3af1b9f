// Save states of a disc booted with --disc alone (no game.toml): the slots
// are named by the disc's boot executable, a save at one point of the guest
// and a load later bring the guest back there, and it goes on as it did.
// The program holds at a RAM word the test sets over the debug server, so
// the save and the load happen at known points whatever the host's speed.
// Headless, the debug server asks for them; in a window on an Xvfb of the
// test's own, the player's keys do (F5, Shift+F5, the F7 menu), and the
// window's pixels show the results. Headless, SDL2 is never loaded.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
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
#include "tests/render_gl/display_env.h"

namespace fs = std::filesystem;

namespace {

#ifdef KX_STATE_RESUME_EXE

struct DiscGame {
    kxtest::TempDir dir;
    pid_t pid = -1;
    int port = 0;

    // Headless, or in a window on the X display `display` (":N").
    explicit DiscGame(const std::string& display = {}) {
        const fs::path tree = dir / "tree";
        fs::create_directories(tree);
        kxtest::write_text(tree / "SYSTEM.CNF", "BOOT = cdrom:\\PROG.EXE;1\r\nTCB = 4\r\nSTACK = 801FFF00\r\n");
        kxtest::write_file(tree / "PROG.EXE", kxtest::read_file(KX_STATE_RESUME_EXE));
        const auto iso =
            kxtest::run_command({"genisoimage", "-quiet", "-o", (dir / "game.iso").string(), tree.string()}, true);
        EXPECT_EQ(iso.status, 0) << iso.out;
        port = dbgtest::free_port();
        // Through a link in the test's folder, so input.ini and keybinds.ini
        // beside the program are this test's own.
        const std::string game = kxtest::program_in(dir.path(), KX_GAME_EXE);
        pid = ::fork();
        if (pid == 0) {
            const int fd = ::open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            if (::chdir(dir.path().c_str()) != 0) _exit(126);
            for (const char* v : {"PSX_DEBUG_SERVER", "PSX_HEADLESS", "PSX_LOAD_SLOT", "DISPLAY", "WAYLAND_DISPLAY",
                                  "SDL_VIDEODRIVER"})
                ::unsetenv(v);
            const std::string port_text = std::to_string(port), cards = (dir / "cards").string();
            if (display.empty()) {
                ::execl(game.c_str(), game.c_str(), "--headless", "--disc", "game.iso", "--memcard-dir", cards.c_str(),
                        "--debug-port", port_text.c_str(), static_cast<char*>(nullptr));
            } else {
                ::setenv("DISPLAY", display.c_str(), 1);
                ::setenv("SDL_AUDIODRIVER", "dummy", 1);
                ::execl(game.c_str(), game.c_str(), "--renderer", "software", "--disc", "game.iso", "--memcard-dir",
                        cards.c_str(), "--debug-port", port_text.c_str(), static_cast<char*>(nullptr));
            }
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
    // The running program's memory map (/proc/PID/maps).
    std::string maps() const { return kxtest::read_text("/proc/" + std::to_string(pid) + "/maps"); }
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
        return wait_status(generation);
    }
    // Waits for the request the player made with keys: the status once its
    // generation reached `generation`.
    std::string wait_status(long long generation) const {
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

// An Xvfb of the test's own (never a desktop); `name` is empty when none
// could be started.
struct Xvfb {
    pid_t pid = -1;
    std::string name;
    Xvfb() {
        pid = gltest::spawn_xvfb("1024x768x24", &name);
        if (pid <= 0) name.clear();
    }
    ~Xvfb() {
        gltest::stop_xvfb_server(pid, name);
    }
};

// The player at the game window: keys sent to it and its pixels read back
// through the X server.
struct Player {
    Display* dpy = nullptr;
    Window window = 0;

    explicit Player(const std::string& display) : dpy(XOpenDisplay(display.c_str())) {}
    ~Player() {
        if (dpy != nullptr) XCloseDisplay(dpy);
    }
    // The game window once it is mapped: its title ends in "kestrelix".
    bool find_window() {
        for (int i = 0; dpy != nullptr && i < 4000; ++i) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count) != 0) {
                for (unsigned k = 0; k < count && window == 0; ++k) {
                    char* name = nullptr;
                    XWindowAttributes a{};
                    if (XFetchName(dpy, children[k], &name) != 0 && name != nullptr) {
                        const std::string title = name;
                        if (title.size() >= 9 && title.compare(title.size() - 9, 9, "kestrelix") == 0 &&
                            XGetWindowAttributes(dpy, children[k], &a) != 0 && a.map_state == IsViewable)
                            window = children[k];
                        XFree(name);
                    }
                }
                if (children != nullptr) XFree(children);
            }
            if (window != 0) {
                XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
                XSync(dpy, False);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    void send(KeySym sym, bool press, unsigned state) {
        XKeyEvent e{};
        e.type = press ? KeyPress : KeyRelease;
        e.display = dpy;
        e.window = window;
        e.root = DefaultRootWindow(dpy);
        e.subwindow = None;
        e.time = CurrentTime;
        e.same_screen = True;
        e.state = state;
        e.keycode = XKeysymToKeycode(dpy, sym);
        XSendEvent(dpy, window, True, press ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&e));
    }
    // A key pressed and released, with Shift held around it when asked.
    void key(KeySym sym, bool shift = false) {
        if (shift) send(XK_Shift_L, true, 0);
        send(sym, true, shift ? ShiftMask : 0);
        send(sym, false, shift ? ShiftMask : 0);
        if (shift) send(XK_Shift_L, false, ShiftMask);
        XSync(dpy, False);
    }
    // The window's pixels in a rectangle, as 0xRRGGBB.
    std::vector<uint32_t> pixels(int x, int y, int w, int h) {
        std::vector<uint32_t> out;
        XImage* image = XGetImage(dpy, window, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
        if (image == nullptr) return out;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) out.push_back(uint32_t(XGetPixel(image, i, j)) & 0xFFFFFFu);
        XDestroyImage(image);
        return out;
    }
    // A toast in the top-left corner: its dark box with white letters.
    bool toast_shown() {
        const std::vector<uint32_t> p = pixels(8, 8, 120, 24);
        if (p.empty() || p[0] != 0x202020u) return false;
        int white = 0;
        for (uint32_t v : p) white += v == 0xFFFFFFu;
        return white > 20;
    }
    // (A toast stays up two seconds of wall time: one not seen within a
    // minute was missed.)
    bool wait_toast() {
        for (int i = 0; i < 12000; ++i) {
            if (toast_shown()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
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
    // The whole headless session, the save and the load with it, ran without
    // SDL2: the program loads it on its first call into it.
    EXPECT_EQ(g.maps().find("libSDL2"), std::string::npos) << "SDL2 is mapped";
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

TEST(DiscStates, InAWindowTheKeysAndTheMenuSaveAndLoad) {
#ifndef KX_STATE_RESUME_EXE
    GTEST_SKIP() << "this build has no open BIOS for discs";
#else
    Xvfb x;
    if (x.name.empty()) GTEST_SKIP() << "no Xvfb";
    DiscGame g(x.name);
    Player player(x.name);
    ASSERT_NE(player.dpy, nullptr);
    ASSERT_TRUE(g.wait_for("tty: ready\n", 1)) << g.out();
    ASSERT_TRUE(player.find_window()) << g.out();
    EXPECT_NE(g.maps().find("libSDL2"), std::string::npos) << "the window is SDL2's";
    auto frame = [&] { return dbgtest::number(g.ask(R"({"cmd":"frame","id":4})"), "frame"); };
    // A quick-slot key right after a menu closed is ignored for a moment:
    // pressed again until the request is queued (or done), judged by frames.
    auto press_until_taken = [&](KeySym sym, bool shift, long long generation) {
        for (int attempt = 0; attempt < 30; ++attempt) {
            const long long start = frame();
            player.key(sym, shift);
            while (frame() < start + 10) {
                const std::string st = g.ask(R"({"cmd":"savestate_status","id":2})");
                if (dbgtest::number(st, "pending") == 1 || dbgtest::number(st, "generation") >= generation)
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return false;
    };
    auto menu_open = [&] {
        for (int i = 0; i < 12000; ++i) {
            if (dbgtest::field(g.ask(R"({"cmd":"overlay_status","id":5})"), "save_menu_open") == "true") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };

    // F5 at the first hold: the quick save, and its toast on screen. The
    // toast stays up two seconds of wall time from the frame that shows it,
    // so it is looked for while the save finishes: on a loaded machine the
    // status may be answered after the toast has gone.
    ASSERT_TRUE(press_until_taken(XK_F5, false, 1)) << g.out();
    bool toast = false;
    std::string status;
    for (int i = 0; i < 12000; ++i) {
        toast = toast || player.toast_shown();
        status = g.ask(R"({"cmd":"savestate_status","id":2})");
        if (dbgtest::number(status, "generation") >= 1 && dbgtest::number(status, "pending") == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(dbgtest::field(status, "last_ok"), "1") << status << g.out();
    EXPECT_EQ(dbgtest::field(status, "last_slot"), "12") << status;
    EXPECT_TRUE(toast || player.wait_toast()) << "no toast after the quick save";
    // F7, slot 2, S: the menu on screen, then the save.
    player.key(XK_F7);
    ASSERT_TRUE(menu_open()) << g.out();
    const std::vector<uint32_t> menu = player.pixels(620, 300, 1, 1);
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(menu[0], 0x0F1118u) << "the save-state menu is not on screen";
    player.key(XK_2);
    player.key(XK_s);
    status = g.wait_status(2);
    EXPECT_EQ(dbgtest::field(status, "last_ok"), "1") << status << g.out();
    EXPECT_EQ(dbgtest::field(status, "last_slot"), "1") << status;

    g.go(1);
    ASSERT_TRUE(g.wait_for("tty: done\n", 1)) << g.out();
    // Shift+F5: back to the first hold; the same work follows.
    ASSERT_TRUE(press_until_taken(XK_F5, true, 3)) << g.out();
    status = g.wait_status(3);
    EXPECT_EQ(dbgtest::field(status, "last_op"), "load") << status;
    EXPECT_EQ(dbgtest::field(status, "last_ok"), "1") << status << g.out();
    g.go(1);
    ASSERT_TRUE(g.wait_for("tty: done\n", 2)) << g.out();
    // F7, slot 2, L: the same once more.
    player.key(XK_F7);
    ASSERT_TRUE(menu_open()) << g.out();
    player.key(XK_2);
    player.key(XK_l);
    status = g.wait_status(4);
    EXPECT_EQ(dbgtest::field(status, "last_op"), "load") << status;
    EXPECT_EQ(dbgtest::field(status, "last_slot"), "1") << status;
    EXPECT_EQ(dbgtest::field(status, "last_ok"), "1") << status << g.out();
    g.go(1);
    ASSERT_TRUE(g.wait_for("tty: done\n", 3)) << g.out();
    g.go(2);
    EXPECT_EQ(g.wait_exit(), 0) << g.out();

    const std::string lines = kxtest::tty_lines(g.out());
    const size_t first = lines.find("done\n");
    ASSERT_NE(first, std::string::npos) << lines;
    const std::string pass = lines.substr(0, first + 5), again = pass.substr(6);
    EXPECT_EQ(lines, pass + again + again) << "the guest did not go on as it did after the saves";
#endif
}
