// SDL2 is loaded on the program's first call into it (host/sdl/): until then
// the calls that are answered without it are, and the first real call loads
// it and reaches the library's function with its arguments intact.
#include <gtest/gtest.h>

#include <string>

#include <SDL.h>

#include "common/test_util.h"

namespace {

bool sdl_mapped() { return kxtest::read_text("/proc/self/maps").find("libSDL2") != std::string::npos; }

}  // namespace

TEST(SdlLoading, TheFirstCallLoadsTheLibrary) {
    // CTest runs each test in a process of its own; run together with the
    // suite, an earlier test may have loaded the library already.
    if (sdl_mapped()) GTEST_SKIP() << "an earlier test of this process loaded SDL2";
    EXPECT_EQ(SDL_WasInit(SDL_INIT_EVERYTHING), 0u);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
    EXPECT_FALSE(sdl_mapped()) << "answered without the library";

    // The first call: a variadic one, with arguments in integer and vector
    // registers and the vector count in %al, all kept across the load.
    EXPECT_EQ(SDL_SetError("%s %d %.2f %c", "first", 7, 2.5, 'x'), -1);
    EXPECT_TRUE(sdl_mapped());
    EXPECT_STREQ(SDL_GetError(), "first 7 2.50 x");
    SDL_version version{};
    SDL_GetVersion(&version);
    EXPECT_EQ(version.major, 2);

    // Loaded, these are the library's own.
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_EVENTS), static_cast<Uint32>(SDL_INIT_EVENTS));
    SDL_Quit();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_EVENTS), 0u);
}
