// The outside libraries host/late/ lists are loaded on the program's first
// call into them: the program does not name them to the loader, every
// listed function is found in its library, and the first call loads the
// library and reaches its function with its arguments intact.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <FLAC/stream_decoder.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include "common/test_util.h"

namespace {

bool mapped(const char* name) { return kxtest::read_text("/proc/self/maps").find(name) != std::string::npos; }

struct Listed {
    const char* library;
    const char* function;
};
const Listed kListed[] = {
#define KX_LATE_LIBRARY(id, soname)
#define KX_LATE_FUNCTION(id, name) {#id, #name},
#include "host/late/late_functions.h"
#undef KX_LATE_LIBRARY
#undef KX_LATE_FUNCTION
};
struct Soname {
    const char* id;
    const char* soname;
};
const Soname kSonames[] = {
#define KX_LATE_LIBRARY(id, soname) {#id, soname},
#define KX_LATE_FUNCTION(id, name)
#include "host/late/late_functions.h"
#undef KX_LATE_LIBRARY
#undef KX_LATE_FUNCTION
};

// The checks, in a process where nothing has called into the libraries yet:
// the number of those that failed, each named on standard error.
int first_call_checks() {
    int failed = 0;
    auto check = [&](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what);
            ++failed;
        }
    };
    check(!mapped("libfreetype") && !mapped("libharfbuzz") && !mapped("libFLAC"), "none loaded before a call");

    // FreeType through a pointer argument, its result read back.
    FT_Library ft = nullptr;
    check(FT_Init_FreeType(&ft) == 0 && ft != nullptr, "FT_Init_FreeType");
    check(mapped("libfreetype"), "FreeType loaded by its first call");
    check(!mapped("libharfbuzz") && !mapped("libFLAC"), "the others still not loaded");
    check(FT_Done_FreeType(ft) == 0, "FT_Done_FreeType");

    // HarfBuzz: a buffer filled through the library and read back.
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf8(buffer, "late", -1, 0, -1);
    unsigned count = 0;
    hb_buffer_get_glyph_infos(buffer, &count);
    check(count == 4, "hb_buffer_add_utf8 reached the library with its arguments");
    hb_buffer_destroy(buffer);

    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    check(decoder != nullptr && mapped("libFLAC"), "libFLAC loaded by its first call");
    check(FLAC__stream_decoder_get_state(decoder) == FLAC__STREAM_DECODER_UNINITIALIZED, "a new decoder's state");
    FLAC__stream_decoder_delete(decoder);
    return failed;
}

}  // namespace

// In a child that starts this program afresh (GoogleTest's "threadsafe"
// death-test style executes it again): an earlier test of this process may
// have loaded the libraries already.
TEST(LateLoading, TheFirstCallLoadsItsLibraryAlone) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(first_call_checks() == 0 ? 0 : 1), testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

// Every listed function is in the library its entry names: a soname that
// moved on (a new major version) or a function a library dropped shows here
// rather than as a player's failed first call.
TEST(LateLoading, EveryListedFunctionIsInItsLibrary) {
    for (const Soname& s : kSonames) {
        void* handle = dlopen(s.soname, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << s.soname << ": " << dlerror();
        for (const Listed& f : kListed)
            if (std::string(f.library) == s.id) EXPECT_NE(dlsym(handle, f.function), nullptr) << s.soname << " " << f.function;
    }
}

// The program itself asks the loader for none of them at start.
TEST(LateLoading, TheProgramDoesNotNameThemToTheLoader) {
    const auto r = kxtest::run_command({"readelf", "-d", KX_GAME_EXE});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_NE(r.out.find("(NEEDED)"), std::string::npos) << r.out;
    for (const Soname& s : kSonames) EXPECT_EQ(r.out.find(s.soname), std::string::npos) << s.soname;
}
