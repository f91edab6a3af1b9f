// A translation file as the loader reads it from the translations folder,
// in a language that acts (so every list is read) and in a passthrough one.
#include <filesystem>
#include <mutex>

#include "fuzz/fuzz_util.h"
#include "modhost/xlate/xlate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = [] {
        const std::string d = kxfuzz::scratch_dir() + "/translations";
        std::filesystem::create_directories(d);
        return d;
    }();
    kxfuzz::write_input("translations/text.toml", data, size);
    TranslationState& s = xlate_state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.folder = dir;
    for (const char* language : {"fr", "jp"}) {
        s.language = language;
        // A list element that is not a table ends the load with the reader's error.
        kxfuzz::refusing([] { xlate_load_files(); });
    }
    return 0;
}
