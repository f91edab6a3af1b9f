// Files written at paths a caller gives (the present shot of the debug server
// and title code): every such path is taken relative to one output folder,
// the run's working directory unless set otherwise. Absolute paths and ".."
// components are refused, and no symbolic link is followed on the way: a
// caller can only name files inside the folder.
#pragma once

#include <cstdint>
#include <string>

// "" restores the default (the working directory at the time of the write).
void host_output_dir_set(const std::string& dir);
std::string host_output_dir();

// True for a non-empty relative path without ".." components; otherwise
// false with the reason.
bool host_output_path_ok(const char* path, std::string* error);

// Writes a PNG at the relative path under a temporary name in the same
// folder, syncs it and renames it over the final name (a link there is
// replaced, not followed). False with the reason on any refusal or failure.
bool host_output_write_png(const std::string& path, const uint8_t* rgb, int width, int height, std::string* error);
