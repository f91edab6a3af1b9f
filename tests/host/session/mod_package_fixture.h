// The mod package the session's mod tests install: "kx.value" 1.0.0 for the
// game KXMV-00001 with its feature "value", written into <mods>/installed
// with `tables` (options, patches) after the feature.
#pragma once

#include <filesystem>
#include <string>

#include "common/test_util.h"

inline void write_value_package(const std::filesystem::path& mods, const std::string& tables) {
    const std::filesystem::path package = mods / "installed" / "kx.value" / "1.0.0";
    std::filesystem::create_directories(package);
    kxtest::write_text(package / "manifest.toml",
                       "format_version = 4\nid = \"kx.value\"\nversion = \"1.0.0\"\nname = \"Value\"\n"
                       "[[target]]\ngame_id = \"KXMV-00001\"\n[[feature]]\nid = \"value\"\nname = \"Value\"\n" +
                           tables);
}
