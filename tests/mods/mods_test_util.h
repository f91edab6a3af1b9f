// Helpers of the mod package tests: manifests written into package folders.
#pragma once

#include <filesystem>
#include <string>

#include "common/test_util.h"

namespace modtest {

// sha256("abc"), the payload every overlay fixture uses.
inline const std::string kAbcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
inline const std::string kZeroSha(64, '0');

// A manifest of the given format: the identity keys, `top` (more top-level
// keys), one [[target]] and then `tables`.
inline std::string manifest(int format, const std::string& top, const std::string& tables,
                            const std::string& id = "pkg", const std::string& version = "1.0.0") {
    return "format_version = " + std::to_string(format) + "\nid = \"" + id + "\"\nversion = \"" + version +
           "\"\nname = \"Pkg\"\n" + top + "\n[[target]]\ngame_id = \"SLUS-00001\"\ndisc_sha256 = \"" + kZeroSha +
           "\"\n" + tables;
}

// Writes <dir>/<id>/<version>/manifest.toml and returns its path.
inline std::filesystem::path write_package(const std::filesystem::path& dir, const std::string& id,
                                           const std::string& version, const std::string& text) {
    const std::filesystem::path folder = dir / id / version;
    std::filesystem::create_directories(folder);
    kxtest::write_text(folder / "manifest.toml", text);
    return folder / "manifest.toml";
}

}  // namespace modtest
