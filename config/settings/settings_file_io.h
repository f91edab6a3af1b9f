// Internal to config/: whole-file reads and crash-safe whole-file
// replacement for the settings and game.toml writers.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace settings_file_io {

// The whole content of a regular file, never waiting on a FIFO or device
// (read_input_file, config/shared/file_kind.h). On failure nullopt, with
// errno's value in *err (ENOENT for a missing file, EISDIR for a folder,
// kInputNotRegular for a FIFO, device or socket).
std::optional<std::string> read_whole_file(const std::string& path, int* err = nullptr);

// Replaces path by data: written to a fresh temporary file in the same
// folder (created exclusively), synced, given the old file's mode and owner,
// then renamed over path. A symbolic link is followed, so the link stays.
// On any failure the temporary file is removed, the old file is untouched
// and the result is false.
bool replace_file(const std::string& path, const std::string& data);

// Held around every read-modify-write of a configuration file by this
// process, so that two of them cannot interleave and lose a change.
std::mutex& config_write_mutex();

}  // namespace settings_file_io
