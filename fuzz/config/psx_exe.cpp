// PS-X EXE checks: the input is the file, as a game's boot executable or a
// program passed on the command line.
#include <span>
#include <string>

#include "config/launch/psx_exe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    auto image = parse_psx_exe_buffer(std::span<const uint8_t>(data, size), error);
    if (!image) return 0;
    validate_psx_exe_header(image->header, error);
    validate_psx_exe_bss(*image, error);
    // A configured text size taken from the image's own last word.
    const uint32_t requested = size >= 4 ? uint32_t(data[size - 4]) | uint32_t(data[size - 3]) << 8 |
                                               uint32_t(data[size - 2]) << 16 | uint32_t(data[size - 1]) << 24
                                         : 0;
    validate_text_size(*image, requested, error);
    return 0;
}
