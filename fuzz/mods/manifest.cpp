// manifest.toml of a mod package, read as the catalog scan reads it, with a
// payload file beside it for overlays to name.
#include <filesystem>

#include "fuzz/fuzz_util.h"
#include "mods/package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = [] {
        const std::string d = kxfuzz::scratch_dir() + "/pkg";
        std::filesystem::create_directories(d);
        kxfuzz::write_input("pkg/abc.bin", reinterpret_cast<const uint8_t*>("abc"), 3);
        return d;
    }();
    const std::string path = kxfuzz::write_input("pkg/manifest.toml", data, size);
    KestrelixV4::ModPackage package;
    std::string error;
    if (KestrelixV4::ModPackageManager::read_manifest(path, package, &error))
        KestrelixV4::ModPackageManager::strip_developer_features(package);
    return 0;
}
