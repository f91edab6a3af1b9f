// Files a debug client names are created inside the output folder (the
// working directory) only: the path must be relative, must not step out with
// "..", and no symbolic link on the way or at the end is followed. An existing
// file is replaced only when the request says overwrite.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug/diag.h"
#include "debug/server/server.h"

namespace {

constexpr char kRefused[] = "path refused: give a relative path inside the output folder, without '..'";
constexpr char kLink[] = "path refused: symbolic links are not followed";
constexpr char kExists[] = "file exists (set \"overwrite\":true to replace it)";

}  // namespace

bool dbg_overwrite_arg(const char* request) {
    char buf[16];
    if (!dbg_json_arg(request, "overwrite", buf, sizeof buf)) return false;
    if (std::strcmp(buf, "true") == 0) return true;
    return std::strtol(buf, nullptr, 0) != 0;
}

namespace {

// Splits a client path into its components; false when it is not a relative
// path inside the output folder (absolute, empty, or stepping out with "..").
// "." and empty components (a//b) name the folder they are in.
bool split_confined(const char* path, std::vector<std::string>* parts) {
    parts->clear();
    if (!path || !*path || path[0] == '/') return false;
    const std::string text(path);
    for (size_t start = 0; start <= text.size();) {
        const size_t slash = std::min(text.find('/', start), text.size());
        std::string part = text.substr(start, slash - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts->push_back(std::move(part));
        start = slash + 1;
    }
    return true;
}

// Opens the folder the first `count` components name, starting at the
// working directory, never through a symbolic link; with create, missing
// folders are made. -1 with the message in error.
int open_folder(const std::vector<std::string>& parts, size_t count, bool create, const char* open_failure,
                const char** error) {
    int dir = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        *error = open_failure;
        return -1;
    }
    for (size_t i = 0; i < count; ++i) {
        const char* name = parts[i].c_str();
        struct stat st;
        bool exists = ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (exists && S_ISLNK(st.st_mode)) {
            ::close(dir);
            *error = kLink;
            return -1;
        }
        if (!exists && create && ::mkdirat(dir, name, 0755) != 0 && errno != EEXIST) {
            ::close(dir);
            *error = open_failure;
            return -1;
        }
        const int next = ::openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        ::close(dir);
        if (next < 0) {
            *error = saved == ELOOP ? kLink : open_failure;
            return -1;
        }
        dir = next;
    }
    return dir;
}

}  // namespace

bool dbg_make_output_folder(const char* path, const char* open_failure, const char** error) {
    *error = nullptr;
    std::vector<std::string> parts;
    if (!split_confined(path, &parts)) {
        *error = kRefused;
        return false;
    }
    const int dir = open_folder(parts, parts.size(), true, open_failure, error);
    if (dir < 0) return false;
    ::close(dir);
    return true;
}

std::FILE* dbg_open_output(const char* path, bool overwrite, const char* open_failure, const char** error) {
    *error = nullptr;
    std::vector<std::string> parts;
    // A path ending in '/' (or ".") names a folder, not a file.
    const size_t length = path ? std::strlen(path) : 0;
    const bool names_folder = length == 0 || path[length - 1] == '/' ||
                              (path[length - 1] == '.' && (length == 1 || path[length - 2] == '/'));
    if (!split_confined(path, &parts) || parts.empty() || names_folder) {
        *error = kRefused;
        return nullptr;
    }
    const int dir = open_folder(parts, parts.size() - 1, false, open_failure, error);
    if (dir < 0) return nullptr;
    const char* name = parts.back().c_str();
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) *error = kLink;
        else if (!overwrite) *error = kExists;
        else if (!S_ISREG(st.st_mode)) *error = open_failure;
        if (*error) {
            ::close(dir);
            return nullptr;
        }
    }
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
    const int fd = ::openat(dir, name, flags, 0644);
    const int saved = errno;
    ::close(dir);
    if (fd < 0) {
        *error = saved == ELOOP ? kLink : saved == EEXIST ? kExists : open_failure;
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        ::close(fd);
        *error = open_failure;
    }
    return f;
}
