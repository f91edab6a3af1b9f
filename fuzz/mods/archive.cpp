// Mod package archives: the ZIP reader, the inflate, extraction into the
// staging folder, the staged manifest and the publish, into a mods root of
// the scratch folder that is emptied after every input.
#include <filesystem>

#include "fuzz/fuzz_util.h"
#include "mods/package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string archive = kxfuzz::write_input("package.zip", data, size);
    const std::string root = kxfuzz::scratch_dir() + "/mods";
    KestrelixV4::ModPackageManager manager(root);
    std::string id, version, error;
    manager.install_package_archive(archive, &id, &version, &error);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
