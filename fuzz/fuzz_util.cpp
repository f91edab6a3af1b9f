/*
 * Gives the process one private folder and writes inputs into it, a repeated name replacing the
 * earlier file. The first scratch_dir call makes the folder and registers its removal, and
 * write_input builds its paths on it. A folder or file that cannot be written aborts the process.
 */
#include "fuzz/fuzz_util.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace kxfuzz {

namespace {

std::string make_scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kx-fuzz-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    // mkdtemp needs a terminated, writable buffer because it fills in the Xs in place.
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    return buf.data();
}

}  // namespace

const std::string& scratch_dir() {
    // Never destroyed: the exit handler that removes the folder runs after
    // the static destructors.
    static const std::string* dir = [] {
        auto* d = new std::string(make_scratch());
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch_dir(), ec);
        });
        return d;
    }();
    return *dir;
}

std::string write_input(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = scratch_dir() + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // Buffered bytes may fail to reach the file only at fclose, so its result counts too.
    if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
    return path;
}

}  // namespace kxfuzz
