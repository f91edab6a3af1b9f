// state.toml of the mods folder (the player's selections, quick mods and
// sources), read as the mod start-up reads it.
#include <filesystem>

#include "fuzz/fuzz_util.h"
#include "mods/package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string root = [] {
        const std::string d = kxfuzz::scratch_dir() + "/mods";
        std::filesystem::create_directories(d);
        return d;
    }();
    kxfuzz::write_input("mods/state.toml", data, size);
    KestrelixV4::ModPackageManager manager(root);
    std::string error;
    manager.read_mod_state(&error);
    return 0;
}
