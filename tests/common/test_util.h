// Small helpers shared by the test suites: temporary folders, whole-file
// reads and writes, and running a system tool to compare against.
#pragma once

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

// Deterministic pseudo-random bytes.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed);

std::string hex(const uint8_t* data, size_t n);

}  // namespace kxtest
