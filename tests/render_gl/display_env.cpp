#include "display_env.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <SDL.h>

#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "host/display/front_end_window.h"
#include "render_gl/gl/context/gl_context.h"
#include "render_gl/present/present.h"

namespace gltest {

namespace {

pid_t xvfb_pid = -1;
pid_t xvfb_owner = -1;
std::string xvfb_display;

void stop_xvfb() {
    // A forked child (a death test) inherits this handler: only the process
    // that started the server ends it.
    if (xvfb_pid > 0 && getpid() == xvfb_owner) {
        stop_xvfb_server(xvfb_pid, xvfb_display);
        xvfb_pid = -1;
    }
}

// The executable's path on PATH, looked up before forking (the child only
// makes async-signal-safe calls).
std::string find_on_path(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', at), dirs.size());
        std::string candidate = dirs.substr(at, end - at);
        candidate = (candidate.empty() ? std::string(".") : candidate) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return {};
}

bool start_xvfb() {
    std::string display;
    xvfb_pid = spawn_xvfb("1280x1024x24", &display);
    if (xvfb_pid <= 0) return false;
    xvfb_owner = getpid();
    xvfb_display = display;
    setenv("DISPLAY", display.c_str(), 1);
    std::atexit(stop_xvfb);
    return true;
}

// Every thread's name, wait channel and system call of process `pid` (and,
// where gdb is installed, its stacks) to stderr.
void dump_threads_of(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* tasks = opendir(proc.c_str())) {
        while (const dirent* e = readdir(tasks)) {
            if (e->d_name[0] == '.') continue;
            std::fprintf(stderr, "  thread %s:", e->d_name);
            for (const char* what : {"comm", "wchan", "syscall"}) {
                const std::string path = proc + "/" + e->d_name + "/" + what;
                char text[256] = {};
                if (FILE* f = std::fopen(path.c_str(), "r")) {
                    size_t n = std::fread(text, 1, sizeof text - 1, f);
                    std::fclose(f);
                    while (n > 0 && text[n - 1] == '\n') text[--n] = 0;
                }
                std::fprintf(stderr, " %s=%s", what, text);
            }
            std::fprintf(stderr, "\n");
        }
        closedir(tasks);
    }
    const std::string gdb = find_on_path("gdb");
    if (gdb.empty()) return;
    const std::string id = std::to_string(pid);
    const pid_t child = fork();
    if (child == 0) {
        dup2(2, 1);
        execl(gdb.c_str(), "gdb", "-p", id.c_str(), "-batch", "-ex", "thread apply all bt", nullptr);
        _exit(127);
    }
    if (child > 0) waitpid(child, nullptr, 0);
}

// A process that started a display is watched once its tests are over: its
// exit tears down the X connection, Mesa's threads and the server, and
// should take a moment. Should it still be alive a minute later, every
// thread's state (and, where gdb is installed, every stack) goes to stderr
// and the process aborts, so the runner's log says where it stuck rather
// than only that its time ran out.
void dump_threads() {
    std::fprintf(stderr, "kestrelix test: the process has not ended a minute after its tests did\n");
    dump_threads_of(getpid());
}

class ExitWatch : public ::testing::Environment {
public:
    void TearDown() override {
        if (xvfb_pid <= 0 || getpid() != xvfb_owner) return;
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::seconds(60));
            dump_threads();
            std::abort();
        }).detach();
    }
};

[[maybe_unused]] ::testing::Environment* const exit_watch = ::testing::AddGlobalTestEnvironment(new ExitWatch);

}  // namespace

pid_t spawn_xvfb(const char* screen, std::string* display) {
    const std::string exe = find_on_path("Xvfb");
    if (exe.empty()) return -1;
    int fds[2];
    if (pipe(fds) != 0) return -1;
    // The write end becomes descriptor 3 in the child, where Xvfb writes the
    // display number it chose once it is ready.
    // -noreset: the server stays as it is when its last client leaves. A
    // test closes its window and SDL's video (its connection) between
    // windows; a reset then would refuse the next window's connection for a
    // moment, longer on a loaded machine.
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-noreset", "-screen", "0", screen, "-nolisten", "tcp", nullptr};
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(fds[1], 3) != 3) _exit(127);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        close_range(4, ~0u, 0);
        execv(exe.c_str(), const_cast<char**>(argv));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    if (display != nullptr) *display = ":" + number;
    return pid;
}

void stop_xvfb_server(pid_t pid, const std::string& display, std::chrono::milliseconds grace) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // The server closes its clients and its files and is gone at once. One
    // that is still there after the grace period is not going to end: what
    // it was doing goes to stderr, then it is killed and the files it would
    // have removed (its lock and its socket) are removed for it.
    const auto give_up = std::chrono::steady_clock::now() + grace;
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        std::fprintf(stderr, "kestrelix test: Xvfb %s (pid %d) did not end on SIGTERM; killed\n", display.c_str(),
                     static_cast<int>(pid));
        dump_threads_of(pid);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        if (display.size() > 1) {
            const std::string number = display.substr(1);
            unlink(("/tmp/.X" + number + "-lock").c_str());
            unlink(("/tmp/.X11-unix/X" + number).c_str());
        }
        return;
    }
}

bool ensure_display() {
    static int state = -1;
    // Every call: a headless test of the same process may have chosen SDL's
    // dummy video driver since, which has no OpenGL and no X window.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    unsetenv("SDL_VIDEODRIVER");
    if (state >= 0) return state == 1;
    state = start_xvfb() ? 1 : 0;
    return state == 1;
}

namespace {
SDL_Window* gl_window = nullptr;
}

bool open_gl_window(int scale) {
    if (!ensure_display()) return false;
    if (gl_window == nullptr) {
        // SDL's video stays up while the window is open; close_gl_window
        // takes it down, so later tests of the process find it as it was.
        if (!video_init_on_display()) return false;
        present_gl_attributes();
        gl_window = SDL_CreateWindow("kestrelix test", 0, 0, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (gl_window == nullptr) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            return false;
        }
    }
    gl_shutdown();
    gpu_backend_select(1);
    gpu_backend_set_scale(scale);
    return gl_create_context(gl_window);
}

void close_gl_window() {
    gl_shutdown();
    gpu_backend_select(0);
    if (gl_window == nullptr) return;
    SDL_DestroyWindow(gl_window);
    gl_window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool open_game_window_gl(const char* title) {
    if (!ensure_display()) return false;
    WindowRequest request;
    request.title = title;
    request.renderer = 1;
    request.window_width = 640;
    request.smooth = false;
    gpu_backend_select(1);
    if (open_game_window(request) != -1) return false;
    gpu_reset(1);
    return true;
}

}  // namespace gltest
