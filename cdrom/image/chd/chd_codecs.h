// Decompressors of the CHD CD codecs. A CD hunk holds whole 2448-byte frames
// (2352 sector bytes, then 96 subcode bytes); the codecs compress all sector
// bytes of the hunk as one block and all subcode bytes as another.
//
//   cdzl, cdlz, cdzs: ECC bitmap (one bit per frame, LSB first), the length of
//     the sector block (2 bytes big-endian, 3 when the hunk is 64 KiB or
//     more), the sector block (raw deflate / raw LZMA / zstd), then the
//     subcode block (raw deflate / raw deflate / zstd). A set bitmap bit means
//     the frame's sync pattern and P/Q parity were dropped and are rebuilt.
//   cdfl: the sector bytes as 16-bit big-endian stereo FLAC frames (no stream
//     header), then the subcode block in raw deflate.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class ChdCdDecoder {
public:
    ChdCdDecoder();
    ~ChdCdDecoder();
    ChdCdDecoder(const ChdCdDecoder&) = delete;
    ChdCdDecoder& operator=(const ChdCdDecoder&) = delete;

    static bool supports(uint32_t codec);
    // Decodes `src_length` bytes into `hunk_bytes` bytes of frames at dest
    // (hunk_bytes is a non-zero multiple of 2448). False with a message in
    // `error` on damaged or truncated data.
    bool decompress(uint32_t codec, const uint8_t* src, uint32_t src_length, uint8_t* dest,
                    uint32_t hunk_bytes, std::string& error);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
