/*
 * Walks the chunks of a PNG, joins the IDAT data into one zlib stream, inflates it and drops each
 * row's filter byte to leave packed RGB. IHDR has to come before the inflate step, because the raw
 * buffer is sized from its width and height. The checks are EXPECTs, so a mismatch is recorded and
 * decoding goes on.
 */
#include "png_decode.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

namespace pngtest {

namespace {

// The casts come before the shifts because a byte promoted to int could overflow at << 24.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

Decoded decode(const std::vector<uint8_t>& file) {
    Decoded d;
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    EXPECT_EQ(std::memcmp(file.data(), sig, 8), 0);
    size_t pos = 8;
    bool ended = false;
    while (pos + 12 <= file.size()) {
        const uint32_t len = be32(&file[pos]);
        const std::string type(reinterpret_cast<const char*>(&file[pos + 4]), 4);
        const uint8_t* data = &file[pos + 8];
        const uint32_t crc = be32(&file[pos + 8 + len]);
        // The CRC covers the type and the data, not the length.
        EXPECT_EQ(crc, uint32_t(crc32(crc32(0, &file[pos + 4], 4), data, len))) << type;
        if (type == "IHDR") {
            d.width = int(be32(data));
            d.height = int(be32(data + 4));
            EXPECT_EQ(data[8], 8);
            EXPECT_EQ(data[9], 2);
        } else if (type == "IDAT") {
            d.idat.insert(d.idat.end(), data, data + len);
        } else if (type == "IEND") {
            ended = true;
        }
        pos += 12 + len;
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(pos, file.size());
    std::vector<uint8_t> raw(size_t(d.width * 3 + 1) * d.height);
    uLongf n = raw.size();
    EXPECT_EQ(uncompress(raw.data(), &n, d.idat.data(), d.idat.size()), Z_OK);
    EXPECT_EQ(n, raw.size());
    for (int y = 0; y < d.height; ++y) {
        EXPECT_EQ(raw[size_t(y) * (d.width * 3 + 1)], 0);
        const uint8_t* row = &raw[size_t(y) * (d.width * 3 + 1) + 1];
        d.rgb.insert(d.rgb.end(), row, row + d.width * 3);
    }
    return d;
}

}  // namespace pngtest
