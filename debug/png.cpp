// PNG files of the debug commands (8-bit RGB, deflate through zlib), the
// widescreen surface writer and the capture mark.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "debug/diag.h"
#include "debug/neighbours.h"
#include "gpu/backend.h"
#include "gpu/gpu.h"

namespace {

void put_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

struct CaptureMark {
    bool frozen = false;
    uint64_t frame = 0;
    uint64_t marks = 0;
    bool wide_written = false;
    char file[512] = {};
} capture;

}  // namespace

void dbg_png_chunk(std::FILE* f, const char type[4], const uint8_t* data, uint32_t length) {
    uint8_t head[8];
    put_be32(head, length);
    std::memcpy(head + 4, type, 4);
    std::fwrite(head, 1, 8, f);
    if (length) std::fwrite(data, 1, length, f);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(type), 4);
    if (length) crc = crc32(crc, data, length);
    uint8_t tail[4];
    put_be32(tail, static_cast<uint32_t>(crc));
    std::fwrite(tail, 1, 4, f);
}

bool dbg_png_write(std::FILE* f, const uint8_t* rgb, uint32_t width, uint32_t height) {
    if (!f) return false;
    static const uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    const size_t row = size_t(width) * 3;
    const size_t raw_size = (row + 1) * height;
    std::vector<uint8_t> raw;
    std::vector<uint8_t> packed;
    try {
        raw.resize(raw_size);
        packed.resize(compressBound(static_cast<uLong>(raw_size)));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (uint32_t y = 0; y < height; ++y) {
        raw[y * (row + 1)] = 0;  // filter: none
        std::memcpy(&raw[y * (row + 1) + 1], rgb + y * row, row);
    }
    uLongf packed_size = static_cast<uLongf>(packed.size());
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw_size), 6) != Z_OK) return false;
    uint8_t ihdr[13];
    put_be32(ihdr, width);
    put_be32(ihdr + 4, height);
    ihdr[8] = 8;   // bit depth
    ihdr[9] = 2;   // colour type RGB
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering
    ihdr[12] = 0;  // no interlace
    std::fwrite(signature, 1, 8, f);
    dbg_png_chunk(f, "IHDR", ihdr, 13);
    dbg_png_chunk(f, "IDAT", packed.data(), static_cast<uint32_t>(packed_size));
    dbg_png_chunk(f, "IEND", nullptr, 0);
    return std::ferror(f) == 0;
}

const char* dbg_write_wide_png(const char* path, int* width, int* height) {
    const GpuBackendOps* ops = gpu_backend_active();
    if (!ops || !ops->render_wide_display) return "active backend has no wide compositor";
    // No native-wide rendering is engaged in this build: the extra width is 0.
    (void)path;
    (void)width;
    (void)height;
    return "native-wide not engaged (extra=0; need a wide game frame)";
}

void dbg_capture_mark() {
    if (capture.frozen) return;
    capture.frame = host_frame_counter();
    ++capture.marks;
    std::snprintf(capture.file, sizeof capture.file, "capture_mark_%llu_wide.png",
                  static_cast<unsigned long long>(capture.frame));
    int w = 0, h = 0;
    capture.wide_written = dbg_write_wide_png(capture.file, &w, &h) == nullptr;
    capture.frozen = true;
    dbg_display_ring_freeze(true);
}

bool dbg_capture_frozen() { return capture.frozen; }
