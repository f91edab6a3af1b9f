/*
 * Writes RGB pictures as PNG without compressing them. The rows are first gathered into one raw
 * stream with a filter byte each, then wrapped as a zlib stream of stored blocks, and sent out as
 * a single IDAT chunk between IHDR and IEND. The file version puts this behind a temporary file
 * and a rename, so the target path changes only once the data has been written and synced.
 */
#include "render_gl/present/images/png_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/shared/checksum.h"

namespace {

void put_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint32_t adler32(const uint8_t* data, size_t n) {
    uint32_t a = 1, b = 0;
    while (n > 0) {
        // 5552 is the largest run whose sums cannot overflow 32 bits.
        const size_t run = n < 5552 ? n : 5552;
        for (size_t i = 0; i < run; ++i) {
            a += data[i];
            b += a;
        }
        // Reducing once per run instead of once per byte gives the same sums, since both are only
        // needed modulo 65521.
        a %= 65521;
        b %= 65521;
        data += run;
        n -= run;
    }
    return (b << 16) | a;
}

}  // namespace

void png_write_chunk(std::FILE* file, const char type[4], const uint8_t* data, uint32_t length) {
    uint8_t head[8];
    put_be32(head, length);
    std::memcpy(head + 4, type, 4);
    std::fwrite(head, 1, 8, file);
    if (length > 0) std::fwrite(data, 1, length, file);
    // The CRC starts from all ones and is carried from the type into the data; the final inversion
    // is done below when it is stored. The length field is not part of it.
    uint32_t crc = crc32_update(0xFFFFFFFFu, type, 4);
    if (length > 0) crc = crc32_update(crc, data, length);
    uint8_t tail[4];
    put_be32(tail, ~crc);
    std::fwrite(tail, 1, 4, file);
}

bool write_png_rgb(std::FILE* file, const uint8_t* rgb, int width, int height) {
    static const uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    const size_t row = static_cast<size_t>(width) * 3;
    const size_t raw_size = (row + 1) * static_cast<size_t>(height);
    // At least one stored block, even for an empty stream.
    const size_t blocks = raw_size == 0 ? 1 : (raw_size + 65534) / 65535;
    // Two bytes of zlib header, five of header per block, four of Adler-32. For 640x480 the raw
    // stream is 1921 * 480 = 922080 bytes, which takes 15 blocks and makes 922161 bytes in all.
    const size_t idat_size = 2 + raw_size + 5 * blocks + 4;
    if (idat_size > 0xFFFFFFFFu) return false;  // one IDAT chunk holds it all
    // Both buffers come before the first byte is written: a picture too
    // large for memory leaves the file as it was.
    uint8_t* raw = static_cast<uint8_t*>(std::malloc(raw_size ? raw_size : 1));
    uint8_t* idat = static_cast<uint8_t*>(std::malloc(idat_size));
    if (raw == nullptr || idat == nullptr) {
        std::free(raw);
        std::free(idat);
        return false;
    }
    for (int y = 0; y < height; ++y) {
        uint8_t* out = raw + (row + 1) * static_cast<size_t>(y);
        // Each row starts with its filter type; 0 means the bytes are stored unchanged. The
        // checksum and the block lengths count this byte too.
        out[0] = 0;
        std::memcpy(out + 1, rgb + row * static_cast<size_t>(y), row);
    }
    size_t pos = 0;
    // The zlib header: deflate with a 32 KiB window. The two bytes read as one big-endian number
    // must divide by 31, so they can only be changed together.
    idat[pos++] = 0x78;
    idat[pos++] = 0x01;
    size_t done = 0;
    for (size_t b = 0; b < blocks; ++b) {
        const size_t len = raw_size - done < 65535 ? raw_size - done : 65535;
        // Bit 0 marks the last block and the type bits stay 0 for "stored". The length follows low
        // byte first, then its complement, unlike the big-endian numbers elsewhere in a PNG.
        idat[pos++] = b + 1 == blocks ? 1 : 0;
        idat[pos++] = static_cast<uint8_t>(len);
        idat[pos++] = static_cast<uint8_t>(len >> 8);
        idat[pos++] = static_cast<uint8_t>(~len);
        idat[pos++] = static_cast<uint8_t>(~len >> 8);
        std::memcpy(idat + pos, raw + done, len);
        pos += len;
        done += len;
    }
    put_be32(idat + pos, adler32(raw, raw_size));
    pos += 4;
    std::free(raw);

    std::fwrite(signature, 1, 8, file);
    uint8_t ihdr[13];
    put_be32(ihdr, static_cast<uint32_t>(width));
    put_be32(ihdr + 4, static_cast<uint32_t>(height));
    ihdr[8] = 8;   // bit depth
    ihdr[9] = 2;   // truecolour
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering (every row uses filter 0)
    ihdr[12] = 0;  // no interlace
    png_write_chunk(file, "IHDR", ihdr, 13);
    png_write_chunk(file, "IDAT", idat, static_cast<uint32_t>(pos));
    std::free(idat);
    png_write_chunk(file, "IEND", nullptr, 0);
    // The stream's error flag stays set after a failed write, so one test here covers the chunks
    // above. Data still in the stream's buffer is not covered; write_png_file flushes for that.
    return std::ferror(file) == 0;
}

bool write_png_file(const std::string& path, const uint8_t* rgb, int width, int height, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (width <= 0 || height <= 0 || rgb == nullptr) return fail("no picture to write");
    // The temporary file sits in the target's own directory because rename cannot move a file
    // across file systems. mkstemp replaces the X's in place, hence the writable copy.
    std::string tmp = path + ".XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) return fail(std::string("cannot create a file beside ") + path + ": " + std::strerror(errno));
    // mkstemp makes the file 0600; a screenshot is an ordinary document.
    const mode_t mask = umask(0);
    // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives the
    // file mode 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    std::FILE* f = fdopen(fd, "wb");
    if (f == nullptr) {
        close(fd);
        unlink(name.data());
        return fail(std::string("cannot open ") + name.data() + ": " + std::strerror(errno));
    }
    bool ok = write_png_rgb(f, rgb, width, height);
    // "&& ok" comes last so that each step runs even after a failure; fclose in particular must
    // run, as it also closes fd.
    ok = std::fflush(f) == 0 && ok;
    ok = fsync(fileno(f)) == 0 && ok;
    // Taken before fclose can change errno. If no call left a code, the message falls back to EIO.
    const int saved = errno;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        unlink(name.data());
        return fail(std::string("writing ") + path + " failed: " + std::strerror(saved ? saved : EIO));
    }
    if (std::rename(name.data(), path.c_str()) != 0) {
        const int e = errno;
        unlink(name.data());
        return fail(std::string("cannot rename the screenshot into ") + path + ": " + std::strerror(e));
    }
    return true;
}
