// SDL2 is loaded on the program's first call into it (host/sdl/): until then
// the calls that are answered without it are, and the first real call loads
// it and reaches the library's function with its arguments intact.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <SDL.h>

#include "common/test_util.h"

namespace {

bool sdl_mapped() { return kxtest::read_text("/proc/self/maps").find("libSDL2") != std::string::npos; }

// The checks, in a process where nothing has called into SDL yet: the
// number of those that failed, each named on standard error.
int first_call_checks() {
    int failed = 0;
    auto check = [&](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what);
            ++failed;
        }
    };
    check(!sdl_mapped(), "not loaded before the first call");
    check(SDL_WasInit(SDL_INIT_EVERYTHING) == 0, "SDL_WasInit answers 0 unloaded");
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
    check(!sdl_mapped(), "the quits are answered without the library");

    // The first call: a variadic one, with arguments in integer and vector
    // registers and the vector count in %al, all kept across the load.
    check(SDL_SetError("%s %d %.2f %c", "first", 7, 2.5, 'x') == -1, "SDL_SetError returns -1");
    check(sdl_mapped(), "loaded by the first call");
    const char* error = SDL_GetError();
    check(std::strcmp(error, "first 7 2.50 x") == 0, "the first call's arguments arrive intact");
    SDL_version version{};
    SDL_GetVersion(&version);
    check(version.major == 2, "SDL 2");

    // Loaded, these are the library's own.
    check(SDL_Init(SDL_INIT_EVENTS) == 0, "SDL_Init");
    check(SDL_WasInit(SDL_INIT_EVENTS) == static_cast<Uint32>(SDL_INIT_EVENTS), "SDL_WasInit after SDL_Init");
    SDL_Quit();
    check(SDL_WasInit(SDL_INIT_EVENTS) == 0, "SDL_WasInit after SDL_Quit");
    return failed;
}

}  // namespace

// In a child that starts this program afresh (GoogleTest's "threadsafe"
// death-test style executes it again): an earlier test of this process may
// have loaded the library already.
TEST(SdlLoading, TheFirstCallLoadsTheLibrary) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(first_call_checks() == 0 ? 0 : 1), testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}
