// texture-pack.toml of a texture pack, read as the status line of the
// selected pack reads it (the pack's game ids), in a pack folder with its
// replacements folder and one image.
#include <filesystem>

#include "fuzz/fuzz_util.h"
#include "hdtex/pack/pack_validate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string pack = [] {
        const std::string d = kxfuzz::scratch_dir() + "/pack";
        std::filesystem::create_directories(d + "/replacements");
        kxfuzz::write_input("pack/replacements/readme.txt", reinterpret_cast<const uint8_t*>("x"), 1);
        return d;
    }();
    kxfuzz::write_input("pack/texture-pack.toml", data, size);
    char out[4096];
    char message[1024];
    hdtex_status_text(pack.c_str(), "SLUS-00001", out, sizeof out, message, sizeof message);
    return 0;
}
