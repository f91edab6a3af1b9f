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

bool dbg_refuse_existing(const char* path, bool overwrite, const char** error) {
    if (overwrite || !path || !*path || path[0] == '/') return false;
    // A path that steps out is the writer's to refuse; answering "exists"
    // for it would tell the client about files outside the output folder.
    const std::string text(path);
    for (size_t start = 0; start <= text.size();) {
        const size_t slash = std::min(text.find('/', start), text.size());
        if (text.compare(start, slash - start, "..") == 0) return false;
        start = slash + 1;
    }
    struct stat st;
    if (::fstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    *error = kExists;
    return true;
}

std::FILE* dbg_open_output(const char* path, bool overwrite, const char* open_failure, const char** error) {
    *error = nullptr;
    if (!path || !*path || path[0] == '/') {
        *error = kRefused;
        return nullptr;
    }
    std::string rest(path);
    // Every component but the last is a folder that must exist and not be a link.
    int dir = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        *error = open_failure;
        return nullptr;
    }
    size_t start = 0;
    std::string name;
    for (;;) {
        const size_t slash = rest.find('/', start);
        name = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (name == "..") {
            ::close(dir);
            *error = kRefused;
            return nullptr;
        }
        if (slash == std::string::npos) break;
        if (!name.empty() && name != ".") {
            struct stat st;
            if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                ::close(dir);
                *error = kLink;
                return nullptr;
            }
            const int next = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(dir);
            if (next < 0) {
                *error = open_failure;
                return nullptr;
            }
            dir = next;
        }
        start = slash + 1;
    }
    if (name.empty() || name == ".") {
        ::close(dir);
        *error = kRefused;
        return nullptr;
    }
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) *error = kLink;
        else if (!overwrite) *error = kExists;
        else if (!S_ISREG(st.st_mode)) *error = open_failure;
        if (*error) {
            ::close(dir);
            return nullptr;
        }
    }
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
    const int fd = ::openat(dir, name.c_str(), flags, 0644);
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
