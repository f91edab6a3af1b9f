#include "display_env.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <SDL.h>

#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "host/display/front_end_window.h"
#include "render_gl/gl/context/gl_context.h"
#include "render_gl/present/present.h"

extern char** environ;

namespace gltest {

namespace {

pid_t xvfb_pid = -1;

void stop_xvfb() {
    if (xvfb_pid > 0) {
        kill(xvfb_pid, SIGTERM);
        waitpid(xvfb_pid, nullptr, 0);
        xvfb_pid = -1;
    }
}

bool start_xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 0, 0);
    const int rc = posix_spawnp(&xvfb_pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        xvfb_pid = -1;
        return false;
    }
    // Xvfb writes the display number it chose once it is ready.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
        stop_xvfb();
        return false;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    std::atexit(stop_xvfb);
    return true;
}

}  // namespace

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
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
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
