// PNG files of the debug commands (8-bit RGB) without a compression
// library: the scan lines go into stored deflate blocks, with the zlib
// Adler-32 computed here and the shared CRC-32 of the chunks. Also the
// widescreen surface writer and the capture mark.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "config/checksum.h"
#include "debug/diag.h"
#include "debug/neighbours.h"
#include "debug/timing_rings.h"
#include "gpu/backend.h"
#include "gpu/gpu.h"
#include "gpu/gpu_probes.h"
#include "gte/widescreen/widescreen.h"
#include "render_gl/present/images/present_image_ring.h"

namespace {

// Turns RGB pixels into PNG files and keeps the state of a debug capture. dbg_png_write wraps the
// scan lines in a zlib stream and sends it out through dbg_png_chunk, which adds length and
// checksum to each chunk. dbg_write_wide_png has the active backend render its wide picture,
// repacks it as RGB and hands it to dbg_png_write. dbg_capture_mark saves such a picture and then
// freezes the recordings, which stay frozen until dbg_capture_release; the capture record holds
// what was marked.
void put_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Adler-32 (RFC 1950): both sums folded modulo 65521 every 5552 bytes.
uint32_t adler32_of(const uint8_t* data, size_t n) {
    uint32_t a = 1, b = 0;
    while (n > 0) {
        // 5552 is the longest run for which b cannot overflow 32 bits, even with 0xFF bytes
        // throughout, so the costly modulo can wait until the run ends. For the bytes 1, 2: a goes
        // 1, 2, 4 and b goes 0, 2, 6, giving 0x00060004.
        const size_t run = n < 5552 ? n : 5552;
        for (size_t i = 0; i < run; ++i) {
            a += data[i];
            b += a;
        }
        a %= 65521;
        b %= 65521;
        data += run;
        n -= run;
    }
    return (b << 16) | a;
}

// frozen guards against a second mark; the other fields outlive a release and are cleared by
// dbg_capture_reset.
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
    // The CRC covers the type and the data but not the length. The running value starts as all
    // ones and is inverted when stored, as PNG requires.
    uint32_t crc = crc32_update(0xFFFFFFFFu, head + 4, 4);
    if (length) crc = crc32_update(crc, data, length);
    uint8_t tail[4];
    put_be32(tail, ~crc);
    std::fwrite(tail, 1, 4, f);
}

bool dbg_png_write(std::FILE* f, const uint8_t* rgb, uint32_t width, uint32_t height) {
    if (!f) return false;
    static const uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    const size_t row = size_t(width) * 3;
    const size_t raw_size = (row + 1) * height;
    // A stored block holds at most 65535 bytes, hence the rounding up; an empty image still needs
    // one final block. For 640x480, raw_size is 1921 * 480 = 922080, which takes 15 blocks and a
    // stream of 922161 bytes.
    const size_t blocks = raw_size == 0 ? 1 : (raw_size + 65534) / 65535;
    const size_t stream_size = 2 + blocks * 5 + raw_size + 4;
    if (stream_size > 0xFFFFFFFFu) return false;  // one IDAT chunk holds it all
    std::vector<uint8_t> raw;
    std::vector<uint8_t> stream;
    try {
        raw.resize(raw_size);
        stream.resize(stream_size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (uint32_t y = 0; y < height; ++y) {
        raw[y * (row + 1)] = 0;  // filter: none
        std::memcpy(&raw[y * (row + 1) + 1], rgb + y * row, row);
    }
    uint8_t* out = stream.data();
    *out++ = 0x78;  // deflate, 32 KiB window
    *out++ = 0x01;  // no preset dictionary, check bits
    size_t done = 0;
    for (size_t b = 0; b < blocks; ++b) {
        const size_t len = raw_size - done < 65535 ? raw_size - done : 65535;
        *out++ = b + 1 == blocks ? 1 : 0;  // BFINAL, BTYPE 00 (stored)
        // Deflate wants the length low byte first, followed by its ones' complement. A last block
        // of 4590 bytes (0x11EE) gives EE 11 11 EE.
        out[0] = static_cast<uint8_t>(len);
        out[1] = static_cast<uint8_t>(len >> 8);
        out[2] = static_cast<uint8_t>(~len);
        out[3] = static_cast<uint8_t>(~len >> 8);
        out += 4;
        if (len) std::memcpy(out, raw.data() + done, len);
        out += len;
        done += len;
    }
    // The checksum is taken over the uncompressed lines, filter bytes included, and is stored high
    // byte first, unlike the block lengths.
    put_be32(out, adler32_of(raw.data(), raw_size));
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
    dbg_png_chunk(f, "IDAT", stream.data(), static_cast<uint32_t>(stream_size));
    dbg_png_chunk(f, "IEND", nullptr, 0);
    // The error flag of the stream is sticky, so one test covers the writes above. Data still
    // buffered can fail later, which is why the caller checks fclose too.
    return std::ferror(f) == 0;
}

// Returns null on success, otherwise the error text; width and height are set on success alone.
const char* dbg_write_wide_png(const char* path, bool overwrite, int* width, int* height) {
    const GpuBackendOps* ops = gpu_backend_active();
    if (!ops || !ops->render_wide_display) return "active backend has no wide compositor";
    const int32_t extra = ws_nw_extra();
    if (extra < 1) return "native-wide not engaged (extra=0; need a wide game frame)";
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    if (g.disabled || g.width <= 0 || g.visible_height <= 0) return "display disabled";
    const int scale = std::max(ops->get_scale ? ops->get_scale() : 1, 1);
    const int W = scale * (extra + g.width), H = scale * g.visible_height;
    std::unique_ptr<uint32_t[]> px(new (std::nothrow) uint32_t[size_t(W) * H]);
    if (!px) return "alloc failed";
    if (ops->render_wide_display(px.get(), W * 4, g.display_x, g.display_y, g.visible_height) <= 0)
        return "no wide surface for displayed buffer";
    std::unique_ptr<uint8_t[]> rgb(new (std::nothrow) uint8_t[size_t(W) * H * 3]);
    if (!rgb) return "alloc failed";
    // Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; the top byte is dropped.
    // 0xFF204060 becomes 20 40 60.
    for (size_t i = 0; i < size_t(W) * H; ++i) {
        rgb[i * 3] = static_cast<uint8_t>(px[i] >> 16);
        rgb[i * 3 + 1] = static_cast<uint8_t>(px[i] >> 8);
        rgb[i * 3 + 2] = static_cast<uint8_t>(px[i]);
    }
    const char* error = nullptr;
    std::FILE* f = dbg_open_output(path, overwrite, "cannot open file", &error);
    if (!f) return error;
    bool ok = dbg_png_write(f, rgb.get(), static_cast<uint32_t>(W), static_cast<uint32_t>(H));
    ok = std::fclose(f) == 0 && ok;
    if (!ok) return "png encode failed";
    if (width) *width = W;
    if (height) *height = H;
    return nullptr;
}

void dbg_capture_mark() {
    if (capture.frozen) return;
    capture.frame = host_frame_counter();
    ++capture.marks;
    std::snprintf(capture.file, sizeof capture.file, "capture_mark_%llu_wide.png",
                  static_cast<unsigned long long>(capture.frame));
    int w = 0, h = 0;
    // The picture is taken before anything is frozen. A failure is only recorded in wide_written,
    // and the freeze goes ahead.
    capture.wide_written = dbg_write_wide_png(capture.file, true, &w, &h) == nullptr;
    capture.frozen = true;
    dbg_display_ring_freeze(true);
    present_ring_set_frozen(true);
    gpu_capture_mark(1);
    gpu_timeline_freeze(true);
}

void dbg_capture_release() {
    capture.frozen = false;
    dbg_display_ring_freeze(false);
    present_ring_set_frozen(false);
    gpu_capture_mark(0);
    gpu_timeline_freeze(false);
}

void dbg_capture_reset() {
    // Release first: clearing the record alone would lose the frozen flag while the recordings
    // stayed frozen.
    if (capture.frozen) dbg_capture_release();
    capture = CaptureMark{};
}

bool dbg_capture_frozen() { return capture.frozen; }

CaptureMarkInfo dbg_capture_info() {
    return {capture.frozen, capture.frame, capture.marks, capture.wide_written, capture.file};
}
