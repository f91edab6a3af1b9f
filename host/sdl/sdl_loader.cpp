// SDL2 loaded on the first call into it. The program links the entry points
// of sdl_trampolines.S instead of the library: libSDL2 brings some forty
// libraries of its own (sound servers, X11, Wayland, D-Bus, ...) whose
// loading and relocation are most of the start-up time of a headless run,
// which never opens a window, an audio device or a gamepad.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include <SDL.h>

// sdl_trampolines.S: one slot per function of the list, in its order.
extern "C" std::atomic<void*> kx_sdl_slots[];

namespace {

constexpr const char* kLibrary = "libSDL2-2.0.so.0";

const char* const kNames[] = {
#define KX_SDL_FUNCTION(name) #name,
#define KX_SDL_FUNCTION_IDLE(name) #name,
#include "host/sdl/sdl_functions.h"
#undef KX_SDL_FUNCTION
#undef KX_SDL_FUNCTION_IDLE
};
constexpr size_t kCount = sizeof kNames / sizeof *kNames;

// Each function's place in the list, and so its slot.
enum : size_t {
#define KX_SDL_FUNCTION(name) kIndex_##name,
#define KX_SDL_FUNCTION_IDLE(name) kIndex_##name,
#include "host/sdl/sdl_functions.h"
#undef KX_SDL_FUNCTION
#undef KX_SDL_FUNCTION_IDLE
};

std::once_flag load_once;
std::atomic<bool> loaded{false};

// The library cannot serve the program, which before could not have
// started without it. Ends at once: an exit handler calling into SDL would
// wait on this load.
[[noreturn]] void fail(const char* why) {
    std::fflush(stdout);
    std::fprintf(stderr, "kestrelix: SDL2 could not be loaded (%s): %s\n", kLibrary, why);
    std::fflush(stderr);
    _exit(1);
}

void load() {
    void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        fail(why != nullptr ? why : "not found");
    }
    for (size_t i = 0; i < kCount; ++i) {
        void* fn = dlsym(handle, kNames[i]);
        if (fn == nullptr) {
            char why[160];
            std::snprintf(why, sizeof why, "it has no function %s", kNames[i]);
            fail(why);
        }
        kx_sdl_slots[i].store(fn, std::memory_order_release);
    }
    loaded.store(true, std::memory_order_release);
}

// The library's function at `index` once it is loaded, else null.
template <typename Fn>
Fn loaded_function(size_t index) {
    if (!loaded.load(std::memory_order_acquire)) return nullptr;
    return reinterpret_cast<Fn>(kx_sdl_slots[index].load(std::memory_order_acquire));
}

}  // namespace

extern "C" {

// The first call through any slot: loads the library once, every slot then
// pointing into it, and returns the function behind `slot`.
__attribute__((visibility("hidden"))) void* kx_sdl_resolve(std::atomic<void*>* slot) {
    std::call_once(load_once, load);
    return slot->load(std::memory_order_acquire);
}

// The calls answered without the library while it is not loaded: nothing can
// have been initialised then. Once it is, their slots point into it; a call
// that read its slot just before goes on there from here.
__attribute__((visibility("hidden"))) Uint32 kx_sdl_idle_SDL_WasInit(Uint32 flags) {
    const auto fn = loaded_function<decltype(&SDL_WasInit)>(kIndex_SDL_WasInit);
    return fn != nullptr ? fn(flags) : 0;
}

__attribute__((visibility("hidden"))) void kx_sdl_idle_SDL_QuitSubSystem(Uint32 flags) {
    if (const auto fn = loaded_function<decltype(&SDL_QuitSubSystem)>(kIndex_SDL_QuitSubSystem)) fn(flags);
}

__attribute__((visibility("hidden"))) void kx_sdl_idle_SDL_Quit() {
    if (const auto fn = loaded_function<decltype(&SDL_Quit)>(kIndex_SDL_Quit)) fn();
}

}  // extern "C"
