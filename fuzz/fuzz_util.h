// Shared by the fuzz targets: the readers under test take file paths, so
// each input is written to a file in a scratch folder of this process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

namespace kxfuzz {

// The process's scratch folder (made on first use, removed at exit).
const std::string& scratch_dir();

// Writes the bytes to <scratch>/<name> and returns the path.
std::string write_input(const std::string& name, const uint8_t* data, size_t size);

// Runs a reader that refuses bad input by throwing: any exception is a
// refusal, except std::bad_alloc, which means the reader tried to allocate
// without bound and is a finding.
template <class F>
void refusing(F&& read) {
    try {
        read();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
    }
}

}  // namespace kxfuzz
