// Small helpers shared by the test suites: temporary folders, whole-file
// reads and writes, and running a system tool to compare against.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kxtest {

// A fresh folder under the system temp dir, removed with its contents when
// the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Makes a folder the working directory for the object's lifetime: for code
// that writes files such as psx_crash.txt into the working directory, so
// tests running side by side do not share them.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::filesystem::path& dir) : old_(std::filesystem::current_path())
    {
        std::filesystem::current_path(dir);
    }
    ~ScopedCwd() { std::filesystem::current_path(old_); }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::filesystem::path old_;
};

// A full disk for the object's lifetime, simulated by a file-size limit
// (root is not exempt from it): writes past `bytes` fail, and SIGXFSZ is
// ignored so that they fail instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &previous_);
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        struct rlimit tiny = saved_;
        tiny.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &tiny) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::sigaction(SIGXFSZ, &previous_, nullptr);
    }
    bool ok() const { return ok_; }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct sigaction previous_ {};
    struct rlimit saved_ {};
    bool ok_ = false;
};

// The program placed in a test's folder by a link of its own name: run
// through that path, the program keeps the files it writes beside itself
// (memory cards, input.ini, keybinds.ini) in the test's folder instead of
// the shared build folder. The program's "bios" folder is linked beside it
// too (unless the folder has one). Returns the link's path.
std::string program_in(const std::filesystem::path& dir, const std::string& program);

void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& bytes);
void write_text(const std::filesystem::path& p, const std::string& text);
std::vector<uint8_t> read_file(const std::filesystem::path& p);
std::string read_text(const std::filesystem::path& p);

// Runs argv (no shell), returns its exit status and captures standard output
// (and standard error when merge_stderr).
struct RunResult {
    int status = -1;
    std::string out;
};
RunResult run_command(const std::vector<std::string>& argv, bool merge_stderr = false,
                      const std::vector<std::string>& extra_env = {});

// The guest program's console lines ("tty: " lines of a run's output), in
// order, each with its newline.
std::string tty_lines(const std::string& out);

// The address of `name` in a guest program's ELF (its symbol table, read
// with the cross toolchain's nm); 0 when it is not there.
uint32_t guest_symbol(const std::string& elf_path, const std::string& name);

// Deterministic pseudo-random bytes.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed);

std::string hex(const uint8_t* data, size_t n);

}  // namespace kxtest
