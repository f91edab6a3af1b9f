// Small path and text helpers of the build pipeline (the build host
// configuration, its jobs and the tool checks).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/shared/file_kind.h"

namespace pipeline {

inline bool is_file(const std::string& p) {
    struct stat st{};
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

inline bool is_folder(const std::string& p) {
    struct stat st{};
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

inline bool is_separator(char c) { return c == '/' || c == '\\'; }

// One "/" between the parts, none when the left part is empty or already
// ends in a separator.
inline std::string join(const std::string& a, const std::string& b) {
    if (a.empty() || is_separator(a.back())) return a + b;
    return a + "/" + b;
}

// The folder part of a path: everything before the last run of separators,
// trailing separators ignored; "/" for a name right under the root, "."
// when there is no separator at all.
inline std::string parent(std::string path) {
    while (path.size() > 1 && is_separator(path.back())) path.pop_back();
    size_t at = path.size();
    while (at > 0 && !is_separator(path[at - 1])) --at;
    if (at == 0) return ".";
    while (at > 0 && is_separator(path[at - 1])) --at;
    return at == 0 ? "/" : path.substr(0, at);
}

// The last component (trailing separators ignored).
inline std::string last_component(std::string path) {
    while (path.size() > 1 && is_separator(path.back())) path.pop_back();
    size_t at = path.size();
    while (at > 0 && !is_separator(path[at - 1])) --at;
    return path.substr(at);
}

// Copies text into a buffer, cut to fit.
inline void put(char* out, size_t size, const std::string& text) {
    if (out == nullptr || size == 0) return;
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

// Copies text into a buffer only when it fits whole; false (buffer left
// as it was) otherwise.
inline bool store(char* out, size_t size, const std::string& text) {
    if (out == nullptr || size == 0 || text.size() >= size) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// The value of an environment variable, "" when unset.
inline std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

// The first line of a file, at most `max` bytes, trailing spaces, tabs, CR
// and LF removed; false when the file cannot be opened.
inline bool first_line(const std::string& path, size_t max, std::string& out) {
    std::FILE* f = fopen_input_file(path.c_str(), "r");
    if (f == nullptr) return false;
    std::string line;
    int c;
    while (line.size() < max && (c = std::fgetc(f)) != EOF && c != '\n') line += static_cast<char>(c);
    std::fclose(f);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    out = line;
    return true;
}

}  // namespace pipeline
