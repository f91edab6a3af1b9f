/*
 * Decompresses one CHD hunk of CD frames by decoding its sector bytes and its subcode bytes as two
 * blocks into a scratch buffer, then interleaving them into frames at the destination. The codec
 * decides which library handles each block and how the boundary between the blocks is found: from
 * a stored length, or for FLAC from where the decoder stopped. Library decoders are created on
 * first use and kept for later hunks, so one object must not decompress two hunks at once. The
 * destination is written only after both blocks have decoded in full.
 */
#include "cdrom/image/chd/chd_codecs.h"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cdrom/image/reader/cd_ecc.h"
#include "cdrom/image/chd/chd_reader.h"

namespace {

// FLAC stream header put in front of a cdfl block: "fLaC" and a STREAMINFO
// (last metadata block) for 44100 Hz, 2 channels, 16 bits; the block sizes
// are patched per hunk.
constexpr uint8_t kFlacHeader[42] = {
    'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22,  // STREAMINFO, last block, 34 bytes
    0x00, 0x00, 0x00, 0x00,                      // min / max block size (patched)
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00,          // min / max frame size unknown
    0x0A, 0xC4, 0x42, 0xF0, 0x00, 0x00, 0x00, 0x00,  // 44100 Hz, 2 ch, 16 bit, length unknown
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // no MD5
};

// The block size the cdfl writer picks for a run of sector bytes.
uint32_t flac_block_size(uint32_t bytes) {
    // Four bytes make one stereo sample. Eight frames hold 18816 sector bytes, or 4704 samples,
    // which is halved once to 2352.
    uint32_t size = bytes / 4;
    while (size > kCdSectorBytes) size /= 2;
    return size;
}

// Dictionary size an LZMA level-8 encoder settles on for `reduce` bytes. Any
// size at least as large as the block decodes it identically.
uint32_t lzma_dict_size(uint32_t reduce) {
    // Tries sizes of the form 2^n and 3 * 2^n in rising order and takes the first that covers the
    // block. For 18816 bytes it passes 4096, 6144, 8192, 12288 and 16384 and settles on 24576.
    uint32_t dict = 1u << 26;
    for (int i = 11; i <= 30; ++i) {
        if (reduce <= (2u << i)) { dict = 2u << i; break; }
        if (reduce <= (3u << i)) { dict = 3u << i; break; }
    }
    return std::max<uint32_t>(dict, LZMA_DICT_SIZE_MIN);
}

// State shared by the libFLAC callbacks during one flac_block call. It joins the made-up header
// and the hunk's data into one stream on the input side, and counts stereo samples on the output
// side.
struct FlacInput {
    uint8_t header[sizeof kFlacHeader];
    const uint8_t* data = nullptr;
    size_t data_length = 0;
    size_t position = 0;  // over header then data
    uint8_t* out = nullptr;
    uint32_t samples_wanted = 0;
    uint32_t samples_done = 0;
    // Set by the callbacks and checked by flac_block after every decoding step, since a callback
    // has no other way to mark the hunk as bad.
    bool failed = false;
};

// Serves the header first and then the data; one call may cross the seam, so the loop can take a
// piece from each. End of stream is reported only when no byte at all was left to give.
FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                        size_t* bytes, void* client) {
    auto* in = static_cast<FlacInput*>(client);
    const size_t total = sizeof kFlacHeader + in->data_length;
    size_t n = 0;
    while (n < *bytes && in->position < total) {
        if (in->position < sizeof kFlacHeader) {
            size_t k = std::min(*bytes - n, sizeof kFlacHeader - in->position);
            std::memcpy(buffer + n, in->header + in->position, k);
            n += k;
            in->position += k;
        } else {
            size_t off = in->position - sizeof kFlacHeader;
            size_t k = std::min(*bytes - n, in->data_length - off);
            std::memcpy(buffer + n, in->data + off, k);
            n += k;
            in->position += k;
        }
    }
    *bytes = n;
    return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                  : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// Needed for FLAC__stream_decoder_get_decode_position, which fails without a tell callback. The
// decoder subtracts its unread buffered bytes from this figure, so reporting everything handed out
// so far is right.
FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                        void* client) {
    *offset = static_cast<FlacInput*>(client)->position;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

// Writes each stereo sample as four bytes, left channel first, and refuses any frame that is not
// 16-bit stereo because the output layout assumes it.
FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* client) {
    auto* in = static_cast<FlacInput*>(client);
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16) {
        in->failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    for (uint32_t i = 0; i < frame->header.blocksize; ++i) {
        // Checked before each sample, so a block longer than the hunk cannot write past the end of
        // the output.
        if (in->samples_done >= in->samples_wanted) {
            in->failed = true;  // more audio than the hunk holds
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        uint8_t* p = in->out + size_t(in->samples_done) * 4;
        // The cast keeps the low 16 bits of the sign-extended sample, so -2 becomes 0xFFFE and is
        // stored as FF FE. High byte first is the order the hunk uses; chd_disc_read_frame swaps
        // audio later.
        const uint16_t l = static_cast<uint16_t>(buffer[0][i]);
        const uint16_t r = static_cast<uint16_t>(buffer[1][i]);
        p[0] = uint8_t(l >> 8);
        p[1] = uint8_t(l);
        p[2] = uint8_t(r >> 8);
        p[3] = uint8_t(r);
        ++in->samples_done;
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC can resynchronise after an error and carry on, which would leave a gap in the audio; the
// flag makes flac_block reject the hunk instead.
void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
    static_cast<FlacInput*>(client)->failed = true;
}

}  // namespace

// Owns the library decoders and the work buffer. Each decoder is reset or set up again for every
// block, so no data carries over from one block to the next.
struct ChdCdDecoder::Impl {
    z_stream zs{};
    // True once inflateInit2 has succeeded; it selects reset over a second init and tells the
    // destructor whether there is anything to end.
    bool zs_ready = false;
    // This initialiser makes lzma_end valid even if no LZMA block was ever decoded.
    lzma_stream xz = LZMA_STREAM_INIT;
    ZSTD_DCtx* zstd = nullptr;
    FLAC__StreamDecoder* flac = nullptr;
    std::vector<uint8_t> scratch;

    ~Impl() {
        if (zs_ready) inflateEnd(&zs);
        lzma_end(&xz);
        if (zstd) ZSTD_freeDCtx(zstd);
        if (flac) FLAC__stream_decoder_delete(flac);
    }

    bool inflate_raw(const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t dst_len,
                     std::string& error) {
        if (!zs_ready) {
            // Negative window bits select raw deflate, with no zlib header or checksum to expect.
            if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) {
                error = "cannot set up the deflate decoder";
                return false;
            }
            zs_ready = true;
        } else if (inflateReset(&zs) != Z_OK) {
            error = "cannot reset the deflate decoder";
            return false;
        }
        zs.next_in = const_cast<Bytef*>(src);
        zs.avail_in = len;
        zs.next_out = dst;
        zs.avail_out = dst_len;
        int rc = inflate(&zs, Z_FINISH);
        // The output count decides success. Once dst is full, inflate may stop before it has seen
        // the end marker and return Z_OK or Z_BUF_ERROR, so these pass as long as exactly dst_len
        // bytes came out. The reset also clears total_out, which keeps the count per block.
        if ((rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR) || zs.total_out != dst_len) {
            error = "deflate data is damaged";
            return false;
        }
        return true;
    }

    bool lzma_raw(const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t dst_len,
                  std::string& error) {
        lzma_options_lzma opt{};
        // The preset fills every option; the lines below then fix those that must match the
        // encoder, because a raw LZMA block has no header to carry them.
        lzma_lzma_preset(&opt, 8);
        opt.dict_size = lzma_dict_size(dst_len);
        opt.lc = 3;
        opt.lp = 0;
        opt.pb = 2;
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
        // Can be called again on a used stream: liblzma then reuses or replaces the earlier
        // decoder state, so no lzma_end is needed between hunks.
        if (lzma_raw_decoder(&xz, filters) != LZMA_OK) {
            error = "cannot set up the LZMA decoder";
            return false;
        }
        xz.next_in = src;
        xz.avail_in = len;
        xz.next_out = dst;
        xz.avail_out = dst_len;
        lzma_ret rc = lzma_code(&xz, LZMA_RUN);
        // A raw block need not hold an end marker, so LZMA_OK is a normal result here and a
        // completely filled output is the real sign of success.
        if ((rc != LZMA_OK && rc != LZMA_STREAM_END) || xz.avail_out != 0) {
            error = "LZMA data is damaged";
            return false;
        }
        return true;
    }

    bool zstd_block(const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t dst_len,
                    std::string& error) {
        if (!zstd && !(zstd = ZSTD_createDCtx())) {
            error = "cannot set up the Zstandard decoder";
            return false;
        }
        size_t n = ZSTD_decompressDCtx(zstd, dst, dst_len, src, len);
        // Output that is too long comes back as an error code, and output that is too short shows
        // up as a count below dst_len.
        if (ZSTD_isError(n) || n != dst_len) {
            error = "Zstandard data is damaged";
            return false;
        }
        return true;
    }

    // Decodes the FLAC part of a cdfl hunk; *consumed receives its length.
    bool flac_block(const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t dst_len,
                    uint32_t* consumed, std::string& error) {
        if (!flac && !(flac = FLAC__stream_decoder_new())) {
            error = "cannot set up the FLAC decoder";
            return false;
        }
        FlacInput in;
        std::memcpy(in.header, kFlacHeader, sizeof kFlacHeader);
        const uint32_t block = flac_block_size(dst_len);
        // Bytes 8 to 11 are the minimum and maximum block size, each 16-bit big-endian. Both get
        // the same value: 2352 is stored as 09 30 twice.
        in.header[8] = in.header[10] = uint8_t(block >> 8);
        in.header[9] = in.header[11] = uint8_t(block);
        in.data = src;
        in.data_length = len;
        in.out = dst;
        in.samples_wanted = dst_len / 4;
        // Set on every call, since finishing a decoder resets its settings, and before the init
        // call because it has no effect afterwards. The header carries no MD5 to compare with.
        FLAC__stream_decoder_set_md5_checking(flac, false);
        // The seek, length and end-of-file callbacks are null because the hunk is read straight
        // through. The decoder keeps a pointer to the local `in`, so it must be finished before
        // this method returns.
        if (FLAC__stream_decoder_init_stream(flac, flac_read, nullptr, flac_tell, nullptr, nullptr,
                                             flac_write, nullptr, flac_error, &in) !=
            FLAC__STREAM_DECODER_INIT_STATUS_OK) {
            error = "cannot set up the FLAC decoder";
            return false;
        }
        bool ok = true;
        // Each step handles one metadata block or one audio frame, so the first step may add no
        // samples. The sample count ends the loop because the subcode bytes that follow are not
        // FLAC.
        while (in.samples_done < in.samples_wanted) {
            if (!FLAC__stream_decoder_process_single(flac) || in.failed ||
                FLAC__stream_decoder_get_state(flac) == FLAC__STREAM_DECODER_END_OF_STREAM) {
                ok = in.samples_done == in.samples_wanted && !in.failed;
                break;
            }
        }
        FLAC__uint64 position = 0;
        // The position includes the 42 header bytes put in front: a position of 9042 means 9000
        // bytes of src were used. The range check keeps the caller's src_length - used from
        // wrapping.
        if (ok && (!FLAC__stream_decoder_get_decode_position(flac, &position) ||
                   position < sizeof kFlacHeader || position - sizeof kFlacHeader > len))
            ok = false;
        // Comes after the position query, which needs the live decoder state, and runs for damaged
        // data too, so that the next hunk can initialise the decoder again.
        FLAC__stream_decoder_finish(flac);
        if (!ok) {
            error = "FLAC data is damaged";
            return false;
        }
        *consumed = static_cast<uint32_t>(position - sizeof kFlacHeader);
        return true;
    }
};

ChdCdDecoder::ChdCdDecoder() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete; the unique_ptr could not delete it from the header.
ChdCdDecoder::~ChdCdDecoder() = default;

bool ChdCdDecoder::supports(uint32_t codec) {
    return codec == kChdCodecCdZlib || codec == kChdCodecCdLzma || codec == kChdCodecCdFlac ||
           codec == kChdCodecCdZstd;
}

bool ChdCdDecoder::decompress(uint32_t codec, const uint8_t* src, uint32_t src_length,
                              uint8_t* dest, uint32_t hunk_bytes, std::string& error) {
    if (hunk_bytes == 0 || hunk_bytes % kCdFrameBytes != 0) {
        error = "hunk size is not a whole number of CD frames";
        return false;
    }
    const uint32_t frames = hunk_bytes / kCdFrameBytes;
    const uint32_t sector_bytes = frames * uint32_t(kCdSectorBytes);
    const uint32_t subcode_bytes = frames * uint32_t(kCdSubcodeBytes);
    Impl& m = *impl_;
    // Sector bytes come first and subcode bytes right after them. 2352 + 96 = 2448 per frame, so
    // the two parts fill the buffer exactly.
    m.scratch.resize(hunk_bytes);
    uint8_t* sectors = m.scratch.data();
    uint8_t* subcode = sectors + sector_bytes;
    const uint8_t* ecc_bitmap = nullptr;

    if (codec == kChdCodecCdFlac) {
        uint32_t used = 0;
        if (!m.flac_block(src, src_length, sectors, sector_bytes, &used, error)) return false;
        if (!m.inflate_raw(src + used, src_length - used, subcode, subcode_bytes, error))
            return false;
    } else {
        // One bit per frame, rounded up: 8 frames need 1 byte, 9 need 2. A hunk of 8 frames is
        // 19584 bytes, so its length field takes 2 bytes and the header 3.
        const uint32_t ecc_bytes = (frames + 7) / 8;
        const uint32_t length_bytes = hunk_bytes < 65536 ? 2 : 3;
        const uint32_t header_bytes = ecc_bytes + length_bytes;
        if (src_length < header_bytes) {
            error = "compressed hunk is shorter than its header";
            return false;
        }
        uint32_t base_length = (uint32_t(src[ecc_bytes]) << 8) | src[ecc_bytes + 1];
        if (length_bytes == 3) base_length = (base_length << 8) | src[ecc_bytes + 2];
        // Compares with what is left after the header rather than adding base_length, so the sum
        // cannot overflow. The earlier length check keeps the subtraction from wrapping.
        if (base_length > src_length - header_bytes) {
            error = "compressed hunk's sector block runs past its end";
            return false;
        }
        ecc_bitmap = src;
        const uint8_t* base = src + header_bytes;
        const uint8_t* sub = base + base_length;
        const uint32_t sub_length = src_length - header_bytes - base_length;
        bool ok;
        if (codec == kChdCodecCdLzma) {
            ok = m.lzma_raw(base, base_length, sectors, sector_bytes, error) &&
                 m.inflate_raw(sub, sub_length, subcode, subcode_bytes, error);
        } else if (codec == kChdCodecCdZlib) {
            ok = m.inflate_raw(base, base_length, sectors, sector_bytes, error) &&
                 m.inflate_raw(sub, sub_length, subcode, subcode_bytes, error);
        } else if (codec == kChdCodecCdZstd) {
            ok = m.zstd_block(base, base_length, sectors, sector_bytes, error) &&
                 m.zstd_block(sub, sub_length, subcode, subcode_bytes, error);
        } else {
            error = "unsupported codec";
            return false;
        }
        if (!ok) return false;
    }

    for (uint32_t f = 0; f < frames; ++f) {
        uint8_t* frame = dest + size_t(f) * kCdFrameBytes;
        std::memcpy(frame, sectors + size_t(f) * kCdSectorBytes, kCdSectorBytes);
        std::memcpy(frame + kCdSectorBytes, subcode + size_t(f) * kCdSubcodeBytes, kCdSubcodeBytes);
        // Frame 10 is bit 2 of byte 1. The bitmap pointer stays null for FLAC hunks, which have no
        // bitmap, so their frames are left as decoded.
        if (ecc_bitmap && (ecc_bitmap[f / 8] >> (f % 8)) & 1) {
            // The sync bytes and parity are rebuilt in the finished frame, so this has to follow
            // the copy above, which would overwrite them.
            std::memcpy(frame, kCdSyncPattern, sizeof kCdSyncPattern);
            cd_ecc_generate(frame);
        }
    }
    return true;
}
