// Internal to config/: the per-section readers behind
// load_runtime_video_audio_controller_sections and the small typed fetches
// they share. Every fetch goes through the TOML library, so a wrong type
// raises the library's own error; an absent key leaves the field alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <toml.hpp>

#include "config/runtime/runtime_options.h"

namespace runtime_sections {

inline std::optional<int64_t> get_int(const toml::value& t, const char* key)
{
    if (!t.contains(key))
        return std::nullopt;
    return t.at(key).as_integer();
}

inline bool get_bool(const toml::value& t, const char* key, bool& dst)
{
    if (!t.contains(key))
        return false;
    dst = t.at(key).as_boolean();
    return true;
}

inline bool get_string(const toml::value& t, const char* key, std::string& dst)
{
    if (!t.contains(key))
        return false;
    dst = t.at(key).as_string().str;
    return true;
}

inline void ascii_lower(std::string& s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
}

// A relative value is joined to the project root and, if that is still
// relative, made absolute against the working directory.
std::filesystem::path resolve_project_path(const std::string& value,
                                           const std::filesystem::path& project_root);

void read_localization_section(GameRuntimeOptions& o, const toml::value& sec);
void read_runtime_section(GameRuntimeOptions& o, const toml::value& sec,
                          const std::filesystem::path& project_root);
void read_wimble_timing_section(GameRuntimeOptions& o, const toml::value& sec);
void read_timing_section(GameRuntimeOptions& o, const toml::value& sec);
void read_video_section(GameRuntimeOptions& o, const toml::value& sec,
                        const std::filesystem::path& project_root);
void read_launcher_section(GameRuntimeOptions& o, const toml::value& sec);
void read_audio_section(GameRuntimeOptions& o, const toml::value& sec);
void read_controller_section(GameRuntimeOptions& o, const toml::value& sec);

}  // namespace runtime_sections
