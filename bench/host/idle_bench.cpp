// Timed harness for a window run on the current display (run it under Xvfb:
// `xvfb-run -a build/bench/host/bench_host_idle`):
//  1. Start-up: kestrelix-game (beside this program's build, or the path in
//     argv[1]) runs the built-in open BIOS and its demo in a window (past
//     the launcher, --no-launcher): as a player starts it (no --renderer) and with each renderer asked for by
//     name, each with Mesa's shader cache off (a first run on a fresh
//     machine). Prints when the demo's first line and its "40 frames" line
//     came and the speed the 40 frames ran at (1.00x is the console's rate).
//  2. Idle: the save-state menu and the pause loop hold the guest for two
//     seconds each in a window of each present path; prints the share of one
//     core the process used meanwhile (what a paused game costs).
#include <SDL.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/controls/menu_loops.h"
#include "host/display/front_end_window.h"
#include "host/glue/host_hooks.h"
#include "host/session/host_state.h"
#include "state/menu/savestate_menu.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void startup(const std::string& game, const char* renderer) {
    int out[2];
    if (pipe(out) != 0) return;
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        if (*renderer == 0)
            execl(game.c_str(), game.c_str(), "--no-launcher", static_cast<char*>(nullptr));
        else
            execl(game.c_str(), game.c_str(), "--no-launcher", "--renderer", renderer, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text, line;
    double hello = -1, goodbye = -1;
    char c;
    while (read(out[0], &c, 1) == 1) {
        if (c != '\n') {
            line += c;
            continue;
        }
        if (hello < 0 && line.find("hello from the guest") != std::string::npos) hello = ms_since(start);
        if (line.find("40 frames, goodbye") != std::string::npos) goodbye = ms_since(start);
        line.clear();
    }
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (hello < 0 || goodbye < 0) {
        std::printf("start-up %-8s: the demo did not run (status %d)\n", *renderer ? renderer : "default", st);
        return;
    }
    const double ideal = 40 * 1000.0 / 59.94;
    std::printf("start-up %-8s: first line after %6.0f ms, 40 frames after %6.0f ms: %.2fx\n",
                *renderer ? renderer : "default", hello, goodbye, ideal / (goodbye - hello));
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

Uint32 push_escape(Uint32, void*) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = SDLK_ESCAPE;
    e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    SDL_PushEvent(&e);
    return 0;
}

Uint32 pop_pause(Uint32, void*) {
    // Wakes the loop; it sees the emptied pause stack on its next pass.
    host_pause_pop();
    SDL_Event e{};
    e.type = SDL_USEREVENT;
    SDL_PushEvent(&e);
    return 0;
}

template <typename Loop>
void idle(const char* name, Loop loop) {
    const Clock::time_point start = Clock::now();
    const double cpu = cpu_seconds();
    loop();
    const double wall = ms_since(start) / 1000.0;
    std::printf("idle %-28s: %5.1f %% of a core over %.1f s\n", name, 100.0 * (cpu_seconds() - cpu) / wall, wall);
}

void idle_paths(int renderer) {
    WindowRequest w;
    w.title = "idle";
    w.renderer = renderer;
    w.window_width = 640;
    w.vsync = 0;
    headless = false;
    if (open_game_window(w) >= 0) {
        std::printf("idle: no window\n");
        return;
    }
    const char* path = renderer == 1 ? "opengl" : "software";
    std::string name = std::string("save-state menu, ") + path;
    idle(name.c_str(), [] {
        savestate_menu_toggle(0);
        SDL_AddTimer(2000, push_escape, nullptr);
        save_state_menu_loop();
    });
    name = std::string("pause, ") + path;
    idle(name.c_str(), [] {
        host_pause_push("bench");
        SDL_AddTimer(2000, pop_pause, nullptr);
        pause_loop();
    });
    close_game_window();
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("DISPLAY") == nullptr) {
        std::printf("needs a display: run under xvfb-run -a\n");
        return 1;
    }
    std::string game = argc > 1 ? argv[1] : KX_GAME_EXE;
    for (const char* renderer : {"", "opengl", "software"}) startup(game, renderer);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) return 1;
    idle_paths(0);
    idle_paths(1);
    SDL_Quit();
    return 0;
}
