// Outside libraries loaded on the first call into them (late_functions.h):
// the program links the entry points of late_trampolines.S instead of the
// libraries, so their loading and relocation, and that of the libraries
// they bring in, is paid by the run that uses them and by no other.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>

// late_trampolines.S: one slot per function of the list, in its order.
extern "C" std::atomic<void*> kx_late_slots[];

namespace {

enum Library : uint8_t {
#define KX_LATE_LIBRARY(id, soname) kLibrary_##id,
#define KX_LATE_FUNCTION(id, name)
#include "host/late/late_functions.h"
#undef KX_LATE_LIBRARY
#undef KX_LATE_FUNCTION
    kLibraryCount
};

const char* const kSonames[] = {
#define KX_LATE_LIBRARY(id, soname) soname,
#define KX_LATE_FUNCTION(id, name)
#include "host/late/late_functions.h"
#undef KX_LATE_LIBRARY
#undef KX_LATE_FUNCTION
};

struct Function {
    const char* name;
    Library library;
};
const Function kFunctions[] = {
#define KX_LATE_LIBRARY(id, soname)
#define KX_LATE_FUNCTION(id, name) {#name, kLibrary_##id},
#include "host/late/late_functions.h"
#undef KX_LATE_LIBRARY
#undef KX_LATE_FUNCTION
};
constexpr size_t kFunctionCount = sizeof kFunctions / sizeof *kFunctions;

std::once_flag load_once[kLibraryCount];

// The library cannot serve the program, which before could not have
// started without it. Ends at once, as a failed start would have.
[[noreturn]] void fail(Library library, const char* why) {
    std::fflush(stdout);
    std::fprintf(stderr, "kestrelix: %s could not be loaded: %s\n", kSonames[library], why);
    std::fflush(stderr);
    _exit(1);
}

// Global, as a library the program was linked against is: the libraries
// loaded after it (a GL driver, an OpenXR runtime) see it as before.
void load(Library library) {
    void* handle = dlopen(kSonames[library], RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        fail(library, why != nullptr ? why : "not found");
    }
    for (size_t i = 0; i < kFunctionCount; ++i) {
        if (kFunctions[i].library != library) continue;
        void* fn = dlsym(handle, kFunctions[i].name);
        if (fn == nullptr) {
            char why[160];
            std::snprintf(why, sizeof why, "it has no function %s", kFunctions[i].name);
            fail(library, why);
        }
        kx_late_slots[i].store(fn, std::memory_order_release);
    }
}

}  // namespace

extern "C" {

// The first call through any slot of a library: loads the library once,
// every slot of it then pointing into it, and returns the function behind
// `slot`.
__attribute__((visibility("hidden"))) void* kx_late_resolve(std::atomic<void*>* slot) {
    const Library library = kFunctions[slot - kx_late_slots].library;
    std::call_once(load_once[library], load, library);
    return slot->load(std::memory_order_acquire);
}

}  // extern "C"
