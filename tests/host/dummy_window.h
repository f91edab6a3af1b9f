// A hidden window on SDL's dummy video driver, installed as the host's
// window for the test's scope (no display needed).
#pragma once

#include <SDL.h>

#include <cstdlib>

#include "render_gl/present/present.h"

namespace kxtest {

struct DummyHostWindow {
    SDL_Window* window = nullptr;
    DummyHostWindow(int w, int h) {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
        window = SDL_CreateWindow("test", 0, 0, w, h, SDL_WINDOW_HIDDEN);
        present_path.window = window;
    }
    ~DummyHostWindow() {
        present_path.window = nullptr;
        if (window != nullptr) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    DummyHostWindow(const DummyHostWindow&) = delete;
    DummyHostWindow& operator=(const DummyHostWindow&) = delete;
};

}  // namespace kxtest
