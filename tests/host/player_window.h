// The program as a player runs it, on an Xvfb of the test's own: a disc
// made from a guest program, the program started on it in its folder, the
// player's keys and clicks sent through xdotool (the X server's own input,
// as a keyboard gives it), the window's pixels read back and written as PNG
// files for a person to look at. Everything waits on what the program does
// (a line of its output, a window that appears, a picture that changes),
// never on the clock alone.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <stb/stb_image_write.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/test_util.h"
#include "tests/common/x11_windows.h"
#include "tests/render_gl/display_env.h"

namespace playerwin {

namespace fs = std::filesystem;

// An Xvfb of the test's own (never a desktop); `name` is empty when none
// could be started.
struct Xvfb {
    pid_t pid = -1;
    std::string name;
    explicit Xvfb(const char* screen = "1280x800x24") {
        pid = gltest::spawn_xvfb(screen, &name);
        if (pid <= 0) name.clear();
    }
    ~Xvfb() {
        gltest::stop_xvfb_server(pid, name);
    }
};

// A disc image holding `exe` as its boot program: `stem`.iso, and the same
// bytes as `stem`.bin with `stem`.cue naming it (2048-byte sectors).
inline fs::path make_disc(const fs::path& dir, const std::string& stem, const std::vector<uint8_t>& exe) {
    const fs::path tree = dir / (stem + "_tree");
    fs::create_directories(tree);
    kxtest::write_text(tree / "SYSTEM.CNF", "BOOT = cdrom:\\PROG.EXE;1\r\nTCB = 4\r\nSTACK = 801FFF00\r\n");
    kxtest::write_file(tree / "PROG.EXE", exe);
    const fs::path iso = dir / (stem + ".iso");
    const kxtest::RunResult r = kxtest::run_command({"genisoimage", "-quiet", "-o", iso.string(), tree.string()}, true);
    if (r.status != 0) return {};
    fs::copy_file(iso, dir / (stem + ".bin"), fs::copy_options::overwrite_existing);
    kxtest::write_text(dir / (stem + ".cue"),
                       "FILE \"" + stem + ".bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
    return dir / (stem + ".cue");
}

// The program started in `dir` (through a link of its own there, so the
// files it keeps beside itself are the test's) on the display, with its
// output in dir/out.txt. Ended with SIGKILL when the test is done with it.
struct Game {
    fs::path dir;
    pid_t pid = -1;
    int status = -1;

    // `own_copy`: the program itself is placed in the folder (a hard link,
    // else a copy) with its assets beside it, for runs where what it keeps
    // beside the running executable (the launcher's remembered picks) must
    // stay the test's.
    // `cwd`: the folder it is started from, when that is not its own.
    Game(const fs::path& folder, const std::string& display, const std::vector<std::string>& args,
         const std::vector<std::string>& env = {}, bool own_copy = false, const fs::path& cwd = {})
        : dir(folder) {
        std::string program;
        if (own_copy) {
            const fs::path exe = dir / "kestrelix-game", built = fs::path(KX_GAME_EXE).parent_path();
            std::error_code ec;
            fs::create_hard_link(KX_GAME_EXE, exe, ec);
            if (ec) fs::copy_file(KX_GAME_EXE, exe, fs::copy_options::overwrite_existing);
            for (const char* beside : {"bios", "assets"})
                if (!fs::exists(dir / beside, ec)) fs::create_directory_symlink(built / beside, dir / beside);
            program = exe.string();
        } else {
            program = kxtest::program_in(dir, KX_GAME_EXE);
        }
        // Opened (and emptied) before the fork: a start in a folder used
        // before must not show the last start's output to wait_for while the
        // new process is still on its way to its first line.
        const int fd = ::open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid = ::fork();
        if (pid == 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            if (::chdir(cwd.empty() ? dir.c_str() : cwd.c_str()) != 0) _exit(126);
            for (const char* v : {"PSX_DEBUG_SERVER", "PSX_HEADLESS", "PSX_NO_LAUNCHER", "WAYLAND_DISPLAY",
                                  "SDL_VIDEODRIVER", "PSX_OVERLAY"})
                ::unsetenv(v);
            ::setenv("DISPLAY", display.c_str(), 1);
            ::setenv("SDL_AUDIODRIVER", "dummy", 1);
            for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            _exit(127);
        }
        if (fd >= 0) ::close(fd);
    }
    ~Game() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    std::string out() const { return fs::exists(dir / "out.txt") ? kxtest::read_text(dir / "out.txt") : ""; }
    // Waits (up to about a minute of a stalled program) until the output
    // holds `text` `count` times; false when the program ended first.
    bool wait_for(const std::string& text, int count = 1) {
        for (int i = 0; i < 12000; ++i) {
            const std::string o = out();
            int seen = 0;
            for (size_t at = o.find(text); at != std::string::npos; at = o.find(text, at + 1)) ++seen;
            if (seen >= count) return true;
            if (exited()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    bool exited() {
        if (pid <= 0) return true;
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) != pid) return false;
        pid = -1;
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return true;
    }
    // The exit status, waiting for the end (-1 when it does not come).
    int wait_exit() {
        for (int i = 0; i < 12000 && !exited(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return pid <= 0 ? status : -1;
    }
};

// A picture read back from a window: 0xRRGGBB pixels.
struct Picture {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
    // Written at `path`, and into the folder KX_TEST_SHOTS names (when set)
    // under the same file name, where a person can look at it after the
    // test's own folder is gone.
    bool save(const fs::path& path) const {
        std::vector<uint8_t> rgb;
        for (uint32_t v : px) rgb.insert(rgb.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
        if (w <= 0 || stbi_write_png(path.c_str(), w, h, 3, rgb.data(), w * 3) == 0) return false;
        if (const char* shots = std::getenv("KX_TEST_SHOTS"); shots != nullptr && shots[0] != 0)
            stbi_write_png((fs::path(shots) / path.filename()).c_str(), w, h, 3, rgb.data(), w * 3);
        return true;
    }
    // Mean absolute difference per channel value over a rectangle.
    double difference(const Picture& o, int x0, int y0, int x1, int y1) const {
        if (o.w != w || o.h != h || x1 > w || y1 > h) return 1e9;
        double sum = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                for (int s = 0; s < 24; s += 8)
                    sum += std::abs(int((at(x, y) >> s) & 255) - int((o.at(x, y) >> s) & 255));
        return sum / (double(x1 - x0) * (y1 - y0) * 3);
    }
    double difference(const Picture& o) const { return difference(o, 0, 0, w, h); }
    int count(int x0, int y0, int x1, int y1, const std::function<bool(uint32_t)>& test) const {
        int n = 0;
        for (int y = y0; y < y1 && y < h; ++y)
            for (int x = x0; x < x1 && x < w; ++x) n += test(at(x, y)) ? 1 : 0;
        return n;
    }
};

// The player at the display: finds windows by their title (read as stored,
// whatever the locale made of its encoding), types and clicks with
// xdotool, reads pixels with Xlib.
struct Player {
    std::string display;
    Display* dpy = nullptr;
    // What the last find that came back empty waited for, and what was
    // shown instead.
    mutable std::string waited;
    explicit Player(const std::string& d) : display(d), dpy(xwin::open_display(d)) {}
    ~Player() {
        if (dpy != nullptr) XCloseDisplay(dpy);
    }
    kxtest::RunResult xdotool(std::vector<std::string> args) const {
        args.insert(args.begin(), {"timeout", "20", "xdotool"});
        return kxtest::run_command(args, true, {"DISPLAY=" + display});
    }
    // The topmost viewable window whose title contains `title`, waiting up
    // to half a minute for it to appear (0 when it does not; `waited` then
    // says what was on the screen instead).
    Window find(const std::string& title) const {
        return xwin::wait_for_window(dpy, title, std::chrono::seconds(30), &waited);
    }
    // Keys as xdotool names them ("F10", "ctrl+l", "shift+p"), typed into
    // the window after it took the focus.
    void keys(Window w, const std::vector<std::string>& names) const {
        xdotool({"windowfocus", "--sync", std::to_string(w)});
        std::vector<std::string> args{"key", "--delay", "30"};
        args.insert(args.end(), names.begin(), names.end());
        xdotool(args);
    }
    void click(Window w, int x, int y) const {
        xdotool({"windowfocus", "--sync", std::to_string(w)});
        xdotool({"mousemove", "--window", std::to_string(w), std::to_string(x), std::to_string(y)});
        xdotool({"click", "1"});
    }
    // The window's close button as a window manager has it: the
    // WM_DELETE_WINDOW message of WM_PROTOCOLS.
    void close(Window w) const {
        if (dpy == nullptr || w == 0) return;
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy, w, False, NoEventMask, &e);
        XSync(dpy, False);
    }
    Picture picture(Window w) const {
        Picture p;
        XWindowAttributes a{};
        if (dpy == nullptr || w == 0 || XGetWindowAttributes(dpy, w, &a) == 0) return p;
        XImage* image = XGetImage(dpy, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
        if (image == nullptr) return p;
        p.w = a.width;
        p.h = a.height;
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) p.px.push_back(uint32_t(XGetPixel(image, x, y)) & 0xFFFFFFu);
        XDestroyImage(image);
        return p;
    }
    // The window's picture once it shows something (not one colour all
    // over, as a window is before its first frame) and two reads in a row
    // agree (a frame presented whole).
    Picture settled(Window w) const {
        Picture last = picture(w);
        for (int i = 0; i < 6000; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            Picture now = picture(w);
            const bool drawn = now.count(0, 0, now.w, now.h, [&](uint32_t v) { return v != now.px[0]; }) > 0;
            if (drawn && now.w == last.w && now.h == last.h && now.px == last.px) return now;
            last = std::move(now);
        }
        return last;
    }
    // A click that changes the window, and its picture once it has.
    Picture click_and_wait(Window w, int x, int y) const {
        const Picture before = settled(w);
        click(w, x, y);
        picture_when(w, [&](const Picture& p) { return p.difference(before) > 0.01; });
        return settled(w);
    }
    // Reads the window until `ready` accepts its picture (about a minute of
    // tries), and returns the last one read.
    Picture picture_when(Window w, const std::function<bool(const Picture&)>& ready) const {
        Picture p;
        for (int i = 0; i < 6000; ++i) {
            p = picture(w);
            if (p.w > 0 && ready(p)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return p;
    }
};

}  // namespace playerwin
