// A strict PNG reader for the tests, on zlib: every chunk's CRC must match
// and the stream must inflate with a valid Adler-32 (EXPECT failures
// otherwise). Truecolour 8-bit, filter 0 rows, as our writer makes them.
#pragma once

#include <cstdint>
#include <vector>

namespace pngtest {

struct Decoded {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    std::vector<uint8_t> idat;  // the zlib stream
};
Decoded decode(const std::vector<uint8_t>& file);

}  // namespace pngtest
