// A folder the player typed or picked, checked and turned into a "file:" URI
// the desktop can open.
#pragma once

#include <string>

// Both outputs are emptied first. True with the URI when `path` names an
// existing folder (relative paths are taken against the working directory);
// false with a one-line reason otherwise.
bool folder_to_file_uri(const char* path, std::string* uri, std::string* error);
// The URI of any path, after "." and ".." are folded away: safe bytes stay,
// every other byte is percent-encoded (a blank becomes %20).
std::string path_to_file_uri(const std::string& path);
