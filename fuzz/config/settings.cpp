// settings.toml: the user's settings file, read leniently.
#include "config/settings/settings.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = kxfuzz::write_input("settings.toml", data, size);
    kxfuzz::refusing([&] { load_user_settings(path); });
    return 0;
}
