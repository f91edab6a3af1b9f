/*
 * Keeps caller-supplied file names inside one output folder and writes PNG pictures there. A path
 * is first checked as text, then split into components and walked folder by folder through
 * directory descriptors, so each step starts from the folder already opened. The picture goes to a
 * temporary name in the last folder and takes its final name only after it was written and synced.
 */
#include "host/session/output_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "render_gl/present/images/png_writer.h"

namespace {

std::string output_dir;

void set_error(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
}

// Empty components are dropped: "shots//a.png" gives "shots" and "a.png", and a trailing slash
// adds nothing.
std::vector<std::string> split_components(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

}  // namespace

void host_output_dir_set(const std::string& dir) { output_dir = dir; }
std::string host_output_dir() { return output_dir.empty() ? "." : output_dir; }

bool host_output_path_ok(const char* path, std::string* error) {
    if (path == nullptr || path[0] == 0) {
        set_error(error, "empty path");
        return false;
    }
    if (path[0] == '/') {
        set_error(error, "absolute paths are refused; give a path inside the output folder");
        return false;
    }
    const std::vector<std::string> parts = split_components(path);
    if (parts.empty()) {
        set_error(error, "the path names no file");
        return false;
    }
    // Whole components are compared, so "a..b.png" passes while "a/../b.png" is refused.
    for (const std::string& part : parts)
        if (part == "..") {
            set_error(error, "'..' is refused; give a path inside the output folder");
            return false;
        }
    return true;
}

bool host_output_write_png(const std::string& path, const uint8_t* rgb, int width, int height, std::string* error) {
    if (!host_output_path_ok(path.c_str(), error)) return false;
    const std::vector<std::string> parts = split_components(path);
    int dir = open(host_output_dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        set_error(error, "cannot open the output folder " + host_output_dir() + ": " + std::strerror(errno));
        return false;
    }
    // Folders on the way are opened one by one, never through a link.
    for (size_t i = 0; i + 1 < parts.size(); i++) {
        const int next = openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // close may change errno, so the reason openat failed is saved first.
        const int err = errno;
        close(dir);
        if (next < 0) {
            set_error(error, "folder '" + parts[i] + "': " +
                                 (err == ELOOP || err == ENOTDIR ? std::string("not a folder (links are not followed)")
                                                                 : std::string(std::strerror(err))));
            return false;
        }
        dir = next;
    }
    const std::string& name = parts.back();
    // The process id keeps two running processes from sharing a temporary name, and O_EXCL makes
    // the open fail if that name is already taken.
    const std::string tmp = name + ".tmp" + std::to_string(getpid());
    const int fd = openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        set_error(error, "cannot create '" + tmp + "': " + std::strerror(errno));
        close(dir);
        return false;
    }
    std::FILE* f = fdopen(fd, "wb");
    // fdopen takes over the descriptor only on success, so here it still has to be closed by hand.
    if (f == nullptr) {
        close(fd);
        unlinkat(dir, tmp.c_str(), 0);
        close(dir);
        set_error(error, "cannot write the picture");
        return false;
    }
    // fflush hands the stdio buffer to the kernel before fsync, which would otherwise sync an
    // incomplete file.
    bool ok = write_png_rgb(f, rgb, width, height) && std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    // fclose stands first in the expression so that the stream is closed even when writing already
    // failed.
    ok = std::fclose(f) == 0 && ok;
    if (ok && renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
        set_error(error, "cannot replace '" + name + "': " + std::strerror(errno));
        ok = false;
    } else if (!ok) {
        set_error(error, "writing '" + name + "' failed");
    }
    if (!ok) unlinkat(dir, tmp.c_str(), 0);
    close(dir);
    return ok;
}
