// The one test every reader of a file the user names (disc image, track
// file, BIOS, memory card, executable) makes before it opens it: open() on a
// FIFO waits for a writer that may never come, and a device may never end,
// so anything but a regular file, a folder (each reader says its own words
// about those) or a link to one is refused up front.
#pragma once

#include <sys/stat.h>

// Null when path is a regular file, a folder or does not exist; otherwise
// why it cannot be read as a file.
inline const char* input_file_refusal(const char* path) {
    struct stat st;
    if (path == nullptr || ::stat(path, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return nullptr;
    return "is not a regular file (a FIFO, device or socket)";
}
