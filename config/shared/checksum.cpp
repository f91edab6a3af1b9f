/*
 * Computes CRC-32, SHA-1 and SHA-256 over memory and over files opened through fopen_input_file.
 * The two digests share one buffering and padding layer, which hands full 64-byte blocks to the
 * algorithm's own block function. A digest context goes through init, any number of updates with
 * pieces of any size, then one final, and needs init again before reuse. A CRC has no context: the
 * running 32-bit value is passed from call to call. The only mutable state shared between calls is
 * the identity and CRC of one remembered file, guarded by a mutex.
 */
#include "config/shared/checksum.h"

#include "config/shared/file_kind.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include <sys/stat.h>

namespace {

// Slicing-by-8 tables. Table 0 is the standard reflected table (entry 1 =
// 0x77073096); table j holds T[j][i] = (T[j-1][i] >> 8) ^ T0[T[j-1][i] & 0xFF].
// Built at compile time, so no thread can see them half made.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables make_crc_tables()
{
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // One step per bit of the index, lowest bit first, because the CRC is reflected: bits
        // leave at the right and the polynomial is mirrored to match.
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    // T[j][i] is the effect of byte i followed by j zero bytes, which lets crc32_update look up
    // eight bytes independently and XOR the results. Table 0 must be complete first, since every
    // later entry reads it at an arbitrary index.
    for (int j = 1; j < 8; ++j)
        for (int i = 0; i < 256; ++i)
            t[j][i] = (t[j - 1][i] >> 8) ^ t[0][t[j - 1][i] & 0xFF];
    return t;
}

constexpr CrcTables kCrc = make_crc_tables();
static_assert(kCrc[0][1] == 0x77073096u);

constexpr uint32_t kSha256K[64] = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2,
};

// n must stay within 1..31 here and in rotl: a shift by 32 is undefined for a 32-bit value. The
// callers pass constants in that range.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Builds the word from single bytes, so the result depends on neither the host's byte order nor
// the alignment of p.
inline uint32_t load_be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void store_be32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Both digests take 64-byte blocks and end with the same padding: 0x80,
// zeros, and the message length in bits as a big-endian 64-bit word.
template <typename Ctx, typename Block>
void md_update(Ctx* ctx, const void* data, size_t length, Block block)
{
    if (length == 0) return;  // data may be null for an empty piece
    const auto* p = static_cast<const uint8_t*>(data);
    ctx->total += length;
    // A partial block from an earlier call is completed first. With fill 60 and length 10, take is
    // 4: the block is hashed, and the other 6 bytes end up in the buffer as the new fill.
    if (ctx->fill) {
        size_t take = 64 - ctx->fill;
        if (take > length)
            take = length;
        std::memcpy(ctx->buffer + ctx->fill, p, take);
        ctx->fill += take;
        p += take;
        length -= take;
        if (ctx->fill < 64)
            return;
        block(ctx, ctx->buffer);
        ctx->fill = 0;
    }
    // Full blocks are hashed straight from the caller's memory without passing through the buffer.
    while (length >= 64) {
        block(ctx, p);
        p += 64;
        length -= 64;
    }
    // At most 63 bytes are left, so fill is below 64 whenever an update returns. md_pad relies on
    // this to have room for its 0x80 byte.
    std::memcpy(ctx->buffer, p, length);
    ctx->fill = length;
}

template <typename Ctx, typename Block>
void md_pad(Ctx* ctx, Block block)
{
    // Counts message bytes only: the padding is written directly into the buffer and never added
    // to total.
    const uint64_t bits = ctx->total * 8;
    ctx->buffer[ctx->fill++] = 0x80;
    // The length needs the last 8 bytes of a block. A 55-byte tail gives fill 56 after the 0x80
    // and still fits; a 56-byte tail gives 57, so this block is closed with zeros and the length
    // goes into one more.
    if (ctx->fill > 56) {
        std::memset(ctx->buffer + ctx->fill, 0, 64 - ctx->fill);
        block(ctx, ctx->buffer);
        ctx->fill = 0;
    }
    std::memset(ctx->buffer + ctx->fill, 0, 56 - ctx->fill);
    store_be32(ctx->buffer + 56, uint32_t(bits >> 32));
    store_be32(ctx->buffer + 60, uint32_t(bits));
    block(ctx, ctx->buffer);
}

void sha1_block(Sha1Context* ctx, const uint8_t block[64])
{
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = load_be32(block + 4 * i);
    // Expands the 16 message words to 80, each from four earlier ones, so the loop must run
    // upwards.
    for (int i = 16; i < 80; ++i)
        w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3], e = ctx->state[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        // t has to be computed before the shift below, which overwrites e first and a last so that
        // each value is read before it is replaced.
        uint32_t t = rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
    // The result is added to the incoming state, not stored over it; this chains each block to
    // those before it.
    ctx->state[0] += a;
    ctx->state[1] += b;
    ctx->state[2] += c;
    ctx->state[3] += d;
    ctx->state[4] += e;
}

}  // namespace

uint32_t crc32_update(uint32_t crc, const void* data, size_t length)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (length >= 8) {
        // The running CRC is folded into the first four bytes, lowest byte first. p[0] has seven
        // bytes after it in this group and so uses table 7, while p[7] has none and uses table 0.
        crc = kCrc[7][(crc & 0xFF) ^ p[0]] ^ kCrc[6][((crc >> 8) & 0xFF) ^ p[1]] ^
              kCrc[5][((crc >> 16) & 0xFF) ^ p[2]] ^ kCrc[4][(crc >> 24) ^ p[3]] ^
              kCrc[3][p[4]] ^ kCrc[2][p[5]] ^ kCrc[1][p[6]] ^ kCrc[0][p[7]];
        p += 8;
        length -= 8;
    }
    // The last 0 to 7 bytes go one at a time through table 0, giving the same value as if all
    // bytes had gone this way.
    while (length--)
        crc = (crc >> 8) ^ kCrc[0][(crc ^ *p++) & 0xFF];
    return crc;
}

uint32_t crc32(const void* data, size_t length)
{
    // An empty buffer gives 0, and the nine characters "123456789" give the well-known check value
    // 0xCBF43926.
    return ~crc32_update(0xFFFFFFFFu, data, length);
}

namespace {

// The file a CRC was last taken of, as the file system names it: device,
// inode, size and both change times. Start-up asks for the BIOS image's CRC
// from two places (the module choice and the acceptance check); the second
// ask costs nothing while the file stays as it was.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    // No regular file has size -1, so the initial last_file matches nothing and the first request
    // always reads.
    off_t size = -1;
    timespec modified{}, changed{};
    bool operator==(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};

bool identity_of(std::FILE* f, FileIdentity* id) {
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    id->device = st.st_dev;
    id->inode = st.st_ino;
    id->size = st.st_size;
    id->modified = st.st_mtim;
    id->changed = st.st_ctim;
    return true;
}

// Guards last_file and last_file_crc together, so that a reader never pairs one file's identity
// with another's CRC.
std::mutex last_file_lock;
FileIdentity last_file;
uint32_t last_file_crc = 0;

}  // namespace

bool crc32_file(const char* path, uint32_t* crc, uint64_t* size)
{
    if (size) *size = 0;
    std::FILE* f = path ? fopen_input_file(path) : nullptr;
    if (!f) return false;
    FileIdentity before;
    // Taken from the open stream rather than the path, so it describes the file that will be read
    // even if the path is replaced meanwhile.
    const bool regular = identity_of(f, &before);
    if (regular) {
        // Held only to compare and copy, not while reading. Two threads asking at once may both
        // read the file, but neither waits for the other's disk access.
        std::lock_guard<std::mutex> hold(last_file_lock);
        if (before == last_file) {
            std::fclose(f);
            if (crc) *crc = last_file_crc;
            if (size) *size = uint64_t(before.size);
            return true;
        }
    }
    uint8_t buffer[32768];
    uint32_t c = 0xFFFFFFFFu;
    uint64_t total = 0;
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        // The value stays uninverted between pieces; the final inversion is applied once, after
        // the loop.
        c = crc32_update(c, buffer, n);
        total += n;
    }
    const bool ok = std::ferror(f) == 0;
    // Remembered only when the file did not change while it was read.
    FileIdentity after;
    // Comparing the byte count as well catches a read that ended short of the stated size. When a
    // condition other than ok fails, the CRC of the bytes read is still returned, just not
    // remembered.
    if (ok && regular && identity_of(f, &after) && after == before && uint64_t(before.size) == total) {
        std::lock_guard<std::mutex> hold(last_file_lock);
        last_file = before;
        last_file_crc = ~c;
    }
    std::fclose(f);
    if (!ok) return false;
    if (crc) *crc = ~c;
    if (size) *size = total;
    return true;
}

void sha256_init(Sha256Context* ctx)
{
    static constexpr uint32_t kInit[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                          0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
    std::memcpy(ctx->state, kInit, sizeof kInit);
    ctx->total = 0;
    ctx->fill = 0;
}

// Changes state only and leaves total, buffer and fill alone, so bytes passed here directly are
// not counted in the length that sha256_final appends.
void sha256_block(Sha256Context* ctx, const uint8_t block[64])
{
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 |
               uint32_t(block[4 * i + 2]) << 8 | uint32_t(block[4 * i + 3]);
    // Extends the 16 message words to 64; each new word depends on words 2, 7, 15 and 16 places
    // back.
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3];
    uint32_t e = ctx->state[4], f = ctx->state[5], g = ctx->state[6], h = ctx->state[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                      kSha256K[i] + w[i];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The eight variables move down one place, from h to a, so each is copied before it is
        // overwritten; t1 and t2 already hold what was needed from the old values.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    ctx->state[0] += a;
    ctx->state[1] += b;
    ctx->state[2] += c;
    ctx->state[3] += d;
    ctx->state[4] += e;
    ctx->state[5] += f;
    ctx->state[6] += g;
    ctx->state[7] += h;
}

void sha256_update(Sha256Context* ctx, const void* data, size_t length)
{
    md_update(ctx, data, length, sha256_block);
}

// Padding runs through the context's own buffer and state, so the context cannot take further
// updates after this.
void sha256_final(Sha256Context* ctx, uint8_t out[32])
{
    md_pad(ctx, sha256_block);
    for (int i = 0; i < 8; ++i)
        store_be32(out + 4 * i, ctx->state[i]);
}

void sha256_oneshot(const void* data, size_t length, uint8_t out[32])
{
    Sha256Context ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, data, length);
    sha256_final(&ctx, out);
}

void sha1_init(Sha1Context* ctx)
{
    static constexpr uint32_t kInit[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::memcpy(ctx->state, kInit, sizeof kInit);
    ctx->total = 0;
    ctx->fill = 0;
}

void sha1_update(Sha1Context* ctx, const void* data, size_t length)
{
    md_update(ctx, data, length, sha1_block);
}

void sha1_final(Sha1Context* ctx, uint8_t out[20])
{
    md_pad(ctx, sha1_block);
    for (int i = 0; i < 5; ++i)
        store_be32(out + 4 * i, ctx->state[i]);
}

void sha1_buffer(const void* data, size_t length, uint8_t out[20])
{
    Sha1Context ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, data, length);
    sha1_final(&ctx, out);
}

void sha1_hex(const uint8_t digest[20], char out[41])
{
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 20; ++i) {
        // High half first: the byte 0xA5 becomes "a5".
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 15];
    }
    out[40] = '\0';
}

int fingerprint_image_stream(const char* path, uint8_t out[32])
{
    constexpr size_t kBlock = 1u << 20;
    // The stream's own buffer is installed before the open so the OS is read
    // in 1 MiB pieces; both blocks are freed on every path.
    auto stream_buf = std::make_unique<char[]>(kBlock);
    auto read_buf = std::make_unique<uint8_t[]>(kBlock);
    std::FILE* f = fopen_input_file(path);
    // A folder opens but cannot be read; a FIFO or device is not opened.
    if (!f)
        return errno == EISDIR ? 2 : 1;
    // setvbuf must come before any other operation on the stream. The buffer must also outlive the
    // stream, which holds because f is closed before each return that follows.
    std::setvbuf(f, stream_buf.get(), _IOFBF, kBlock);
    std::clearerr(f);
    if (std::fseek(f, 0, SEEK_SET) != 0 || std::ferror(f)) {
        std::fclose(f);
        return 2;
    }
    Sha256Context ctx;
    sha256_init(&ctx);
    // A short read sets either the end or the error flag, which ends the loop. A file of exactly 1
    // MiB needs a second read, returning 0 bytes, to reach the end flag.
    while (!std::feof(f) && !std::ferror(f)) {
        size_t n = std::fread(read_buf.get(), 1, kBlock, f);
        if (n > 0)
            sha256_update(&ctx, read_buf.get(), n);
    }
    const bool complete = std::feof(f) && !std::ferror(f);
    std::fclose(f);
    if (!complete)
        return 2;
    sha256_final(&ctx, out);
    return 0;
}
