// How every reader of a file from outside (configuration, mod packages,
// disc images and track files, BIOS, memory cards, save states, bindings,
// texture packs, movies) opens it: open() on a FIFO waits for a writer that
// may never come, and a device may never end, so only a regular file (or a
// link to one) is read; anything else is refused before a byte is read.
// The helpers open without waiting (O_NONBLOCK) and look at what they opened,
// so a file swapped for a FIFO between a check and the open cannot block
// either; input_file_refusal is the check for readers that open through a
// library of their own.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

// The error the helpers give for a FIFO, device or socket (an errno value no
// open() of a regular file gives; input_file_error names it).
inline constexpr int kInputNotRegular = ENXIO;

// Null when path is a regular file, a folder or does not exist; otherwise
// why it cannot be read as a file.
inline const char* input_file_refusal(const char* path) {
    struct stat st;
    if (path == nullptr || ::stat(path, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return nullptr;
    return "is not a regular file (a FIFO, device or socket)";
}

// The words for an error of the helpers below.
inline const char* input_file_error(int err) {
    return err == kInputNotRegular ? "is not a regular file (a FIFO, device or socket)" : std::strerror(err);
}

// Opens path for reading (a blocking descriptor, close-on-exec) when it is a
// regular file; -1 with errno set otherwise: EISDIR for a folder,
// kInputNotRegular for a FIFO, device or socket.
inline int open_input_file(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0) err = errno;
    else if (S_ISDIR(st.st_mode)) err = EISDIR;
    else if (!S_ISREG(st.st_mode)) err = kInputNotRegular;
    else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) err = errno;
    if (err != 0) {
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// The same as a stdio stream ("r" or "rb"); null with errno set.
inline std::FILE* fopen_input_file(const char* path, const char* mode = "rb") {
    const int fd = open_input_file(path);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, mode);
    if (!f) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

// Opens a C++ stream on path when it is a regular file (or does not exist,
// which the stream then reports as it would); a FIFO, device or socket
// leaves the stream closed and failed.
inline bool open_input_stream(std::ifstream& in, const std::string& path,
                              std::ios::openmode mode = std::ios::binary) {
    if (input_file_refusal(path.c_str()) != nullptr) {
        in.setstate(std::ios::failbit);
        return false;
    }
    in.open(path, mode | std::ios::in);
    return in.is_open();
}

// The whole file; nullopt with *err set (errno, or the codes above).
inline std::optional<std::string> read_input_file(const std::string& path, int* err = nullptr) {
    int e = 0;
    std::optional<std::string> result;
    const int fd = open_input_file(path.c_str());
    if (fd < 0) {
        e = errno;
    } else {
        std::string text;
        char buf[65536];
        for (;;) {
            const ssize_t r = ::read(fd, buf, sizeof buf);
            if (r < 0) {
                if (errno == EINTR) continue;
                e = errno;
                break;
            }
            if (r == 0) {
                result = std::move(text);
                break;
            }
            text.append(buf, size_t(r));
        }
        ::close(fd);
    }
    if (err) *err = e;
    return result;
}
