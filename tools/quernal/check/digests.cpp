/*
 * Computes a file's size, CRC-32, MD5 and SHA-1 in one pass and returns the three digests as
 * lower-case hex. tool_hash_image reads chunks and hands each one first to the CRC code and then
 * to md5_sha1_update, which sends whole blocks to a paired MD5 and SHA-1 routine and leaves the
 * remainder to the buffered single-digest updates. CRC and SHA-1 each have a portable path and an
 * x86 path chosen by CPU probes, and both paths must yield identical state. The SHA-1 choice lives
 * in the shared g_sha1 object, which callers can switch to portable. Each context needs init, then
 * updates, then one finish, because finishing pads and overwrites the running state.
 */
#include "tools/quernal/check/digests.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define QUERNAL_X86 1
#endif

namespace quernal {

namespace {

// One mebibyte is a multiple of 64, so full reads leave nothing in the block buffers and keep
// md5_sha1_update on its paired path.
constexpr size_t kReadSize = 1 << 20;

// The count s must be 1 to 31, because 0 would shift right by 32, which is undefined for a 32-bit
// value. For example, rol(0x80000001, 1) moves the top bit round to the bottom and gives 3.
inline uint32_t rol(uint32_t x, int s)
{
    return (x << s) | (x >> (32 - s));
}

inline uint32_t load_le32(const uint8_t* p)
{
    // Copying through memcpy lets p have any alignment and avoids reading bytes through a uint32_t
    // pointer, which the aliasing rules forbid.
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;  // x86 and every other host we build on are little-endian
}

inline uint32_t load_be32(const uint8_t* p)
{
    return __builtin_bswap32(load_le32(p));
}

// ---- CRC-32 ------------------------------------------------------------
// Slicing by eight: table[0] is the classic byte table for 0xEDB88320,
// table[k][b] is the CRC of byte b followed by k zero bytes, so eight input
// bytes fold into the register with eight independent lookups.
struct CrcTables {
    uint32_t t[8][256];
    // The byte table has to be complete before the second loop, which looks up arbitrary entries
    // of t[0]. Within that loop k must rise, since t[k] extends t[k - 1] by one more zero byte.
    CrcTables()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int k = 1; k < 8; ++k)
                t[k][i] = t[0][t[k - 1][i] & 0xFF] ^ (t[k - 1][i] >> 8);
    }
};
const CrcTables kCrc;

// Takes and returns the raw register without the initial or final inversion, so calls can be
// chained over consecutive pieces of input. It accepts any n, including 0, which returns c
// unchanged.
inline uint32_t crc32_slice8(uint32_t c, const uint8_t* p, size_t n)
{
    const auto& t = kCrc.t;
    while (n >= 8) {
        // The register is 32 bits wide, so it mixes only with the first four bytes; the next four
        // enter unchanged.
        uint32_t lo = load_le32(p) ^ c;
        uint32_t hi = load_le32(p + 4);
        // The first byte has seven more bytes after it in this group and so uses t[7], while the
        // eighth has none and uses t[0].
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    // Handles the last 0 to 7 bytes one at a time with the classic table step.
    while (n--)
        c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c;
}

#ifdef QUERNAL_X86
// Carry-less multiplication folds 64 bytes per step into four 128-bit
// accumulators, then reduces them to the 32-bit register with a Barrett
// step. The constants are powers of x modulo the bit-reflected polynomial:
// x^(4*128+32), x^(4*128-32) for the 512-bit fold, x^(128+32), x^(128-32)
// for the 128-bit fold, x^64 for the last 64 bits, then P(x) and
// floor(x^64 / P(x)). Needs n >= 64 and a multiple of 16.
__attribute__((target("pclmul,sse4.1"), always_inline)) inline __m128i fold(__m128i x, __m128i k,
                                                                             __m128i data)
{
    // The low half of x is multiplied by the low constant and the high half by the high one. Each
    // half lies a different distance from the data it is moved onto, so the two constants in k
    // can't be swapped.
    __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), data);
}

// Works on the same raw register as crc32_slice8, so either routine can continue from the other's
// result. The caller must already have checked the CPU, and n must meet the limits above because
// the first 64 bytes are loaded unconditionally.
__attribute__((target("pclmul,sse4.1"))) uint32_t crc32_clmul(uint32_t crc, const uint8_t* p,
                                                              size_t n)
{
    auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124LL);
    const __m128i poly = _mm_set_epi64x(0x1f7011641LL, 0x1db710641LL);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);

    // The incoming register is XORed into the first four message bytes, just as the table version
    // does, which makes the fold continue an earlier call.
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(crc)));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    p += 64;
    n -= 64;
    // Each accumulator jumps 64 bytes ahead per turn and so meets only its own lane of the data.
    // With n exactly 64 the loop is skipped and the first loads go straight to the merge.
    while (n >= 64) {
        x0 = fold(x0, k1k2, load(p));
        x1 = fold(x1, k1k2, load(p + 16));
        x2 = fold(x2, k1k2, load(p + 32));
        x3 = fold(x3, k1k2, load(p + 48));
        p += 64;
        n -= 64;
    }
    // The accumulators cover consecutive 16-byte pieces, so they merge in order x1, x2, x3, each
    // fold moving x0 forward by 16 bytes.
    x0 = fold(x0, k3k4, x1);
    x0 = fold(x0, k3k4, x2);
    x0 = fold(x0, k3k4, x3);
    // Takes the remaining 16-byte pieces, at most three. A bulk of 112 bytes, for example, uses 64
    // at the start and then runs this loop three times.
    while (n >= 16) {
        x0 = fold(x0, k3k4, load(p));
        p += 16;
        n -= 16;
    }
    // 128 -> 64 bits, then 64 -> 32 bits.
    __m128i t = _mm_clmulepi64_si128(k3k4, x0, 0x01);
    // The product of the low half and the upper constant of k3k4 is added to the old high half,
    // which drops the first 64 bits of the remainder.
    x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), t);
    t = _mm_srli_si128(x0, 4);
    x0 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x0, mask32), k5, 0x00), t);
    // Barrett reduction.
    t = x0;
    // The first product uses the quotient constant in the upper half of poly, the second the
    // polynomial in its lower half. XOR with the saved t then cancels the low 32 bits, and the
    // remainder is left in lane 1.
    x0 = _mm_clmulepi64_si128(_mm_and_si128(x0, mask32), poly, 0x10);
    x0 = _mm_clmulepi64_si128(_mm_and_si128(x0, mask32), poly, 0x00);
    x0 = _mm_xor_si128(x0, t);
    return uint32_t(_mm_extract_epi32(x0, 1));
}

// Tests ECX bit 1 for PCLMULQDQ and bit 19 for SSE4.1, the two features named in the target
// attribute of crc32_clmul. If the CPUID leaf is unavailable the answer is false.
bool cpu_has_clmul()
{
    unsigned a, b, c, d;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 1)) && (c & (1u << 19));
}
const bool g_has_clmul = cpu_has_clmul();
#endif

uint32_t crc32_fast(uint32_t c, const uint8_t* p, size_t n)
{
#ifdef QUERNAL_X86
    // Folding needs at least 64 bytes and whole 16-byte pieces. For n = 100, bulk is 96 and the
    // last 4 bytes go through crc32_slice8, which continues from the folded register; below 64
    // bytes the tables do everything.
    if (g_has_clmul && n >= 64) {
        size_t bulk = n & ~size_t(15);
        c = crc32_clmul(c, p, bulk);
        p += bulk;
        n -= bulk;
    }
#endif
    return crc32_slice8(c, p, n);
}

// ---- MD5 (RFC 1321) ----------------------------------------------------

#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Each step updates only its first argument. The calls rotate the argument names instead of moving
// values, so a step on a is followed by steps on d, c and b. The macro expands to several
// statements and can't be the body of an if without braces.
#define MD5_STEP(f, a, b, c, d, w, k, s)        \
    a += f(b, c, d) + (w) + (k);                \
    a = rol(a, s) + (b);
// G split into two disjoint terms so both can be added independently.
#define MD5_STEP_G(a, b, c, d, w, k, s)         \
    a += (w) + (k) + (~(d) & (c));              \
    a += (d) & (b);                             \
    a = rol(a, s) + (b);

// Runs the 64 steps on one 64-byte block and adds the result to the previous state in h. It reads
// the message as little-endian words and knows nothing of padding or length, which pad handles.
// Being inlined, it can be interleaved with a SHA-1 block in the paired routines.
__attribute__((always_inline)) inline void md5_compress(uint32_t* h, const uint8_t* p)
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = load_le32(p + 4 * i);
    // The working copies leave h intact until the end, since the old state has to be added to the
    // result of the last step.
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];

    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22)
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22)
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22)
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22)

    MD5_STEP_G(a, b, c, d, x[1], 0xf61e2562, 5)
    MD5_STEP_G(d, a, b, c, x[6], 0xc040b340, 9)
    MD5_STEP_G(c, d, a, b, x[11], 0x265e5a51, 14)
    MD5_STEP_G(b, c, d, a, x[0], 0xe9b6c7aa, 20)
    MD5_STEP_G(a, b, c, d, x[5], 0xd62f105d, 5)
    MD5_STEP_G(d, a, b, c, x[10], 0x02441453, 9)
    MD5_STEP_G(c, d, a, b, x[15], 0xd8a1e681, 14)
    MD5_STEP_G(b, c, d, a, x[4], 0xe7d3fbc8, 20)
    MD5_STEP_G(a, b, c, d, x[9], 0x21e1cde6, 5)
    MD5_STEP_G(d, a, b, c, x[14], 0xc33707d6, 9)
    MD5_STEP_G(c, d, a, b, x[3], 0xf4d50d87, 14)
    MD5_STEP_G(b, c, d, a, x[8], 0x455a14ed, 20)
    MD5_STEP_G(a, b, c, d, x[13], 0xa9e3e905, 5)
    MD5_STEP_G(d, a, b, c, x[2], 0xfcefa3f8, 9)
    MD5_STEP_G(c, d, a, b, x[7], 0x676f02d9, 14)
    MD5_STEP_G(b, c, d, a, x[12], 0x8d2a4c8a, 20)

    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23)
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23)
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23)
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23)

    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21)
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21)
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21)
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21)

    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
}

// Processes whole blocks only, and zero blocks leave h as it was. This is the callback that MD5
// passes to buffered_update and pad.
void md5_blocks(uint32_t* h, const uint8_t* p, size_t nblocks)
{
    for (; nblocks; --nblocks, p += 64)
        md5_compress(h, p);
}

// ---- SHA-1 (FIPS 180-4) ------------------------------------------------

#define SHA1_W(t) (w[(t) & 15] = rol(w[((t) - 3) & 15] ^ w[((t) - 8) & 15] ^ w[((t) - 14) & 15] ^ w[(t) & 15], 1))
// The argument wt must appear exactly once, because SHA1_W stores into the schedule while it is
// evaluated. The new value is accumulated in e before b is rotated, since f needs the unrotated b.
#define SHA1_R(a, b, c, d, e, f, k, wt)          \
    e += rol(a, 5) + (f) + (k) + (wt);           \
    b = rol(b, 30);
// Picks the bit of c where b is 1 and the bit of d where b is 0, using one operation fewer than
// the usual AND/OR form.
#define SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
// Majority vote: a result bit is 1 when at least two of the three inputs have it set.
#define SHA1_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))

// Reads w[t] directly and so works only for t below 16. The later variants go through SHA1_W,
// which overwrites the slot of word t - 16; rounds must therefore run in ascending order and once
// each.
#define SHA1_R0(a, b, c, d, e, t) SHA1_R(a, b, c, d, e, SHA1_F1(b, c, d), 0x5A827999u, w[t])
#define SHA1_R1(a, b, c, d, e, t) SHA1_R(a, b, c, d, e, SHA1_F1(b, c, d), 0x5A827999u, SHA1_W(t))
#define SHA1_R2(a, b, c, d, e, t) SHA1_R(a, b, c, d, e, SHA1_F2(b, c, d), 0x6ED9EBA1u, SHA1_W(t))
#define SHA1_R3(a, b, c, d, e, t) SHA1_R(a, b, c, d, e, SHA1_F3(b, c, d), 0x8F1BBCDCu, SHA1_W(t))
#define SHA1_R4(a, b, c, d, e, t) SHA1_R(a, b, c, d, e, SHA1_F2(b, c, d), 0xCA62C1D6u, SHA1_W(t))

// After five rounds the rotated names are back in their starting places, so groups can follow one
// another without shuffling variables.
#define SHA1_FIVE(R, t)                 \
    R(a, b, c, d, e, (t) + 0)           \
    R(e, a, b, c, d, (t) + 1)           \
    R(d, e, a, b, c, (t) + 2)           \
    R(c, d, e, a, b, (t) + 3)           \
    R(b, c, d, e, a, (t) + 4)

// Handles one block with a 16-word ring instead of the full 80-word schedule. Rounds 15 to 19 are
// written singly because the direct message words end at round 15, in the middle of what would
// otherwise be two groups of five.
__attribute__((always_inline)) inline void sha1_compress(uint32_t* h, const uint8_t* p)
{
    uint32_t w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = load_be32(p + 4 * i);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    SHA1_FIVE(SHA1_R0, 0)
    SHA1_FIVE(SHA1_R0, 5)
    SHA1_FIVE(SHA1_R0, 10)
    SHA1_R0(a, b, c, d, e, 15)
    SHA1_R1(e, a, b, c, d, 16)
    SHA1_R1(d, e, a, b, c, 17)
    SHA1_R1(c, d, e, a, b, 18)
    SHA1_R1(b, c, d, e, a, 19)
    SHA1_FIVE(SHA1_R2, 20)
    SHA1_FIVE(SHA1_R2, 25)
    SHA1_FIVE(SHA1_R2, 30)
    SHA1_FIVE(SHA1_R2, 35)
    SHA1_FIVE(SHA1_R3, 40)
    SHA1_FIVE(SHA1_R3, 45)
    SHA1_FIVE(SHA1_R3, 50)
    SHA1_FIVE(SHA1_R3, 55)
    SHA1_FIVE(SHA1_R4, 60)
    SHA1_FIVE(SHA1_R4, 65)
    SHA1_FIVE(SHA1_R4, 70)
    SHA1_FIVE(SHA1_R4, 75)
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

void sha1_blocks_portable(uint32_t* h, const uint8_t* p, size_t nblocks)
{
    for (; nblocks; --nblocks, p += 64)
        sha1_compress(h, p);
}

// Has the same signature as the SHA extension version so that Sha1Dispatch can swap them. Each
// block is read by both digests before p advances.
void md5_sha1_blocks_portable(uint32_t* mh, uint32_t* sh, const uint8_t* p, size_t nblocks)
{
    for (; nblocks; --nblocks, p += 64) {
        md5_compress(mh, p);
        sha1_compress(sh, p);
    }
}

#ifdef QUERNAL_X86
// The SHA extensions run four rounds per instruction. Register layout:
// abcd holds a in the top lane; e rides in the top lane of e0, where
// sha1nexte also rotates it and adds the next four schedule words.
#define SHA_NI_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Updates abcd and e0 in place for one block. The lower three lanes of e0 must be zero on entry,
// because the first addition adds the whole register to the message words; the closing sha1nexte
// takes those lanes from e_save and so keeps them zero for the next block.
SHA_NI_TARGET __attribute__((always_inline)) inline void sha1ni_block(__m128i& abcd, __m128i& e0,
                                                                      const uint8_t* p)
{
    // Reverses all 16 bytes, which both converts the big-endian words and puts the earliest word
    // in the top lane, where the SHA instructions expect it.
    const __m128i swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    const __m128i abcd_save = abcd;
    const __m128i e_save = e0;
    __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), swap);
    __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), swap);
    __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), swap);
    __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), swap);
    __m128i e1;

    // Rounds 0-3.
    e0 = _mm_add_epi32(e0, m0);
    // The e of the next group is the present a rotated by 30. The old abcd is kept for that
    // purpose and sha1nexte does the rotation later, which is why e0 and e1 alternate. Only the
    // first group uses a plain add, as its e arrives ready to use.
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);

    // Rounds 4-7.
    e1 = _mm_sha1nexte_epu32(e1, m1);
    e0 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
    m0 = _mm_sha1msg1_epu32(m0, m1);

    // Rounds 8-11.
    e0 = _mm_sha1nexte_epu32(e0, m2);
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
    m1 = _mm_sha1msg1_epu32(m1, m2);
    // Supplies the W[t-8] term for rounds 16 to 19; sha1msg2 completes those words once m3 is
    // available.
    m0 = _mm_xor_si128(m0, m2);

    // Groups 3 to 19 share one shape: finish the schedule of the next group
    // (msg2), fold W[t-8] into the one after, start W[t-16]^W[t-14] for the
    // third one (msg1); the last groups have nothing left to schedule.
#define SHA1_NI_GROUP(ein, eout, cur, nxt, nxt2, nxt3, func, do2, dox, do1) \
    ein = _mm_sha1nexte_epu32(ein, cur);                                      \
    eout = abcd;                                                              \
    if (do2) nxt = _mm_sha1msg2_epu32(nxt, cur);                              \
    abcd = _mm_sha1rnds4_epu32(abcd, ein, func);                              \
    if (do1) nxt3 = _mm_sha1msg1_epu32(nxt3, cur);                            \
    if (dox) nxt2 = _mm_xor_si128(nxt2, cur);

    // From here the four message registers rotate by one place per group, and func changes every
    // 20 rounds to select the round function and constant. The last three flags switch off
    // schedule work for words past round 79; in group 68-71, for example, nxt3 would belong to
    // rounds 80-83.
    SHA1_NI_GROUP(e1, e0, m3, m0, m1, m2, 0, 1, 1, 1)  // 12-15
    SHA1_NI_GROUP(e0, e1, m0, m1, m2, m3, 0, 1, 1, 1)  // 16-19
    SHA1_NI_GROUP(e1, e0, m1, m2, m3, m0, 1, 1, 1, 1)  // 20-23
    SHA1_NI_GROUP(e0, e1, m2, m3, m0, m1, 1, 1, 1, 1)  // 24-27
    SHA1_NI_GROUP(e1, e0, m3, m0, m1, m2, 1, 1, 1, 1)  // 28-31
    SHA1_NI_GROUP(e0, e1, m0, m1, m2, m3, 1, 1, 1, 1)  // 32-35
    SHA1_NI_GROUP(e1, e0, m1, m2, m3, m0, 1, 1, 1, 1)  // 36-39
    SHA1_NI_GROUP(e0, e1, m2, m3, m0, m1, 2, 1, 1, 1)  // 40-43
    SHA1_NI_GROUP(e1, e0, m3, m0, m1, m2, 2, 1, 1, 1)  // 44-47
    SHA1_NI_GROUP(e0, e1, m0, m1, m2, m3, 2, 1, 1, 1)  // 48-51
    SHA1_NI_GROUP(e1, e0, m1, m2, m3, m0, 2, 1, 1, 1)  // 52-55
    SHA1_NI_GROUP(e0, e1, m2, m3, m0, m1, 2, 1, 1, 1)  // 56-59
    SHA1_NI_GROUP(e1, e0, m3, m0, m1, m2, 3, 1, 1, 1)  // 60-63
    SHA1_NI_GROUP(e0, e1, m0, m1, m2, m3, 3, 1, 1, 1)  // 64-67
    SHA1_NI_GROUP(e1, e0, m1, m2, m3, m0, 3, 1, 1, 0)  // 68-71
    SHA1_NI_GROUP(e0, e1, m2, m3, m0, m1, 3, 1, 0, 0)  // 72-75
    SHA1_NI_GROUP(e1, e0, m3, m0, m1, m2, 3, 0, 0, 0)  // 76-79
#undef SHA1_NI_GROUP

    e0 = _mm_sha1nexte_epu32(e0, e_save);
    // Adds the state from before the block, as the sha1nexte line has just done for e.
    abcd = _mm_add_epi32(abcd, abcd_save);
}

SHA_NI_TARGET inline __m128i sha1ni_load_abcd(const uint32_t* h)
{
    // The 0x1B shuffle reverses the four lanes, so h[0], loaded lowest, ends up on top. Applying
    // it twice restores the order, so sha1ni_store uses the same constant.
    return _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
}

SHA_NI_TARGET inline void sha1ni_store(uint32_t* h, __m128i abcd, __m128i e0)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

// The SHA-1 state stays in registers across all blocks and reaches h only after the last one.
SHA_NI_TARGET void sha1_blocks_shani(uint32_t* h, const uint8_t* p, size_t nblocks)
{
    __m128i abcd = sha1ni_load_abcd(h);
    __m128i e0 = _mm_set_epi32(int(h[4]), 0, 0, 0);
    for (; nblocks; --nblocks, p += 64)
        sha1ni_block(abcd, e0, p);
    sha1ni_store(h, abcd, e0);
}

// MD5 is one long dependency chain per block and leaves most execution
// ports idle; running a SHA-1 block beside each MD5 block fills them.
SHA_NI_TARGET void md5_sha1_blocks_shani(uint32_t* mh, uint32_t* sh, const uint8_t* p,
                                         size_t nblocks)
{
    __m128i abcd = sha1ni_load_abcd(sh);
    __m128i e0 = _mm_set_epi32(int(sh[4]), 0, 0, 0);
    // MD5 state is written back to mh after every block, while SHA-1 state stays in registers
    // until the loop ends.
    for (; nblocks; --nblocks, p += 64) {
        md5_compress(mh, p);
        sha1ni_block(abcd, e0, p);
    }
    sha1ni_store(sh, abcd, e0);
}

// Requires SSSE3 for the byte shuffle and SSE4.1 for the lane extract as well as the SHA bit, EBX
// bit 29 of leaf 7, subleaf 0. A missing leaf counts as no support.
bool cpu_has_sha_ni()
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    return ssse3 && sse41 && (b & (1u << 29));
}
#endif

// Holds the current SHA-1 routines. blocks, fused and engine must always change together, so that
// single and paired hashing agree with what tool_sha1_engine reports. The fields have no locking,
// so switch only while no other thread is hashing.
struct Sha1Dispatch {
    void (*blocks)(uint32_t*, const uint8_t*, size_t) = sha1_blocks_portable;
    void (*fused)(uint32_t*, uint32_t*, const uint8_t*, size_t) = md5_sha1_blocks_portable;
    Sha1Engine engine = Sha1Engine::Portable;
    bool hardware = false;
    Sha1Dispatch()
    {
#ifdef QUERNAL_X86
        hardware = cpu_has_sha_ni();
#endif
        // Must follow the probe, since select reads hardware.
        select(false);
    }
    // Passing false returns to the SHA extensions only if the probe found them; otherwise the
    // portable routines stay. Switching between updates of one context does no harm, because both
    // routines keep the same state layout in h.
    void select(bool force_portable)
    {
#ifdef QUERNAL_X86
        if (hardware && !force_portable) {
            blocks = sha1_blocks_shani;
            fused = md5_sha1_blocks_shani;
            engine = Sha1Engine::ShaNi;
            return;
        }
#endif
        (void)force_portable;
        blocks = sha1_blocks_portable;
        fused = md5_sha1_blocks_portable;
        engine = Sha1Engine::Portable;
    }
};
Sha1Dispatch g_sha1;

// Shared by both digests. Between calls fill stays below 64 and block holds exactly the bytes not
// yet compressed. With fill 60 and n 200, 4 bytes complete the buffer, 192 are hashed straight
// from data as three blocks, and 4 are left in the buffer.
template <class Ctx, class Blocks>
void buffered_update(Ctx& ctx, const uint8_t* data, size_t n, Blocks blocks)
{
    ctx.length += n;
    if (ctx.fill) {
        size_t take = std::min(n, 64 - ctx.fill);
        std::memcpy(ctx.block + ctx.fill, data, take);
        ctx.fill += take;
        data += take;
        n -= take;
        // The input ran out before the block was full, so everything is already buffered and
        // nothing may be compressed yet.
        if (ctx.fill < 64)
            return;
        blocks(ctx.h, ctx.block, 1);
        ctx.fill = 0;
    }
    if (n >= 64) {
        blocks(ctx.h, data, n / 64);
        data += n & ~size_t(63);
        n &= 63;
    }
    std::memcpy(ctx.block, data, n);
    ctx.fill = n;
}

// Pads the buffered tail: 0x80, zeros to 56 mod 64, then the bit length.
template <class Ctx, class Blocks>
void pad(Ctx& ctx, bool big_endian_length, Blocks blocks)
{
    // The length is taken before padding, which adds bytes to the block but never to ctx.length.
    const uint64_t bits = ctx.length * 8;
    ctx.block[ctx.fill++] = 0x80;
    // The 8 length bytes need positions 56 to 63. A tail of 55 bytes becomes 56 with the marker
    // and still fits one block; a tail of 56 becomes 57 and needs a second block.
    if (ctx.fill > 56) {
        std::memset(ctx.block + ctx.fill, 0, 64 - ctx.fill);
        blocks(ctx.h, ctx.block, 1);
        ctx.fill = 0;
    }
    std::memset(ctx.block + ctx.fill, 0, 56 - ctx.fill);
    // MD5 stores the length low byte first, SHA-1 high byte first. A 3-byte message has 24 bits,
    // so 0x18 lands in block[56] for MD5 and in block[63] for SHA-1.
    for (int i = 0; i < 8; ++i)
        ctx.block[56 + i] = uint8_t(bits >> (big_endian_length ? 56 - 8 * i : 8 * i));
    blocks(ctx.h, ctx.block, 1);
    ctx.fill = 0;
}

// Reads the pointer at each call, so a change made by select reaches the next batch of blocks.
void sha1_dispatch_blocks(uint32_t* h, const uint8_t* p, size_t n)
{
    g_sha1.blocks(h, p, n);
}

}  // namespace

// Both contexts see the same bytes, so their block buffers always hold the
// same number of bytes: whole blocks go through the paired routine.
void md5_sha1_update(Md5Context& md5, Sha1Context& sha1, const uint8_t* data, size_t n)
{
    // The paired routine reads directly from data, so it can run only when neither context holds
    // buffered bytes. After a read of 100 bytes both hold 36, and the next call takes the separate
    // updates below; the digests are the same, only the pairing is lost.
    if (md5.fill == 0 && sha1.fill == 0 && n >= 64) {
        const size_t whole = n / 64;
        g_sha1.fused(md5.h, sha1.h, data, whole);
        // The fused routine sees only the hash words, so the byte counts have to be advanced here
        // or the padding would carry a wrong length.
        md5.length += whole * 64;
        sha1.length += whole * 64;
        data += whole * 64;
        n -= whole * 64;
    }
    tool_md5_update(md5, data, n);
    tool_sha1_update(sha1, data, n);
}

uint32_t tool_crc32_update(uint32_t reg, const uint8_t* data, size_t n)
{
    return crc32_fast(reg, data, n);
}

void tool_md5_init(Md5Context& ctx)
{
    ctx.h[0] = 0x67452301;
    ctx.h[1] = 0xefcdab89;
    ctx.h[2] = 0x98badcfe;
    ctx.h[3] = 0x10325476;
    ctx.fill = 0;
    ctx.length = 0;
}

// Compresses one block without touching fill or length, so bytes passed this way aren't counted in
// the length that tool_md5_finish appends.
void tool_md5_block(Md5Context& ctx, const uint8_t* block)
{
    md5_compress(ctx.h, block);
}

void tool_md5_update(Md5Context& ctx, const uint8_t* data, size_t n)
{
    buffered_update(ctx, data, n, md5_blocks);
}

// Pads the context in place, so it can't take more data until tool_md5_init is called again. Words
// are written low byte first: 0x67452301 gives 01 23 45 67.
std::array<uint8_t, 16> tool_md5_finish(Md5Context& ctx)
{
    pad(ctx, false, md5_blocks);
    std::array<uint8_t, 16> out;
    for (int i = 0; i < 16; ++i)
        out[i] = uint8_t(ctx.h[i / 4] >> (8 * (i % 4)));
    return out;
}

void tool_sha1_init(Sha1Context& ctx)
{
    ctx.h[0] = 0x67452301;
    ctx.h[1] = 0xEFCDAB89;
    ctx.h[2] = 0x98BADCFE;
    ctx.h[3] = 0x10325476;
    ctx.h[4] = 0xC3D2E1F0;
    ctx.fill = 0;
    ctx.length = 0;
}

// Like tool_md5_block, it leaves fill and length alone; it uses whichever SHA-1 routine is
// selected at the moment.
void tool_sha1_block(Sha1Context& ctx, const uint8_t* block)
{
    g_sha1.blocks(ctx.h, block, 1);
}

void tool_sha1_update(Sha1Context& ctx, const uint8_t* data, size_t n)
{
    buffered_update(ctx, data, n, sha1_dispatch_blocks);
}

// Also consumes the context. Words are written high byte first, so 0x67452301 gives 67 45 23 01.
std::array<uint8_t, 20> tool_sha1_finish(Sha1Context& ctx)
{
    pad(ctx, true, sha1_dispatch_blocks);
    std::array<uint8_t, 20> out;
    for (int i = 0; i < 20; ++i)
        out[i] = uint8_t(ctx.h[i / 4] >> (24 - 8 * (i % 4)));
    return out;
}

// Writes the high nibble first and keeps leading zeros, so the result has exactly 2 * n
// characters; the bytes 0a ff become "0aff".
std::string tool_hex_lower(const uint8_t* bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s(2 * n, '0');
    for (size_t i = 0; i < n; ++i) {
        s[2 * i] = digits[bytes[i] >> 4];
        s[2 * i + 1] = digits[bytes[i] & 15];
    }
    return s;
}

Sha1Engine tool_sha1_engine()
{
    return g_sha1.engine;
}

void tool_sha1_force_portable(bool on)
{
    g_sha1.select(on);
}

Result<ImageDigests> tool_hash_image(const std::string& path)
{
    using R = Result<ImageDigests>;
    std::string error;
    int fd = tool_open_input(path, &error);
    if (fd < 0)
        return R::fail(error);
    // Closes the descriptor on every way out, including the read failure inside the loop.
    struct FdCloser {
        int fd;
        ~FdCloser() { close(fd); }
    } closer{fd};
    // Only a hint to the kernel for read-ahead, so its result is ignored and hashing works without
    // it.
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    std::unique_ptr<uint8_t[]> buf(new uint8_t[kReadSize]);
    uint32_t crc = 0xFFFFFFFFu;
    Md5Context md5;
    Sha1Context sha1;
    tool_md5_init(md5);
    tool_sha1_init(sha1);
    uint64_t size = 0;

    for (;;) {
        ssize_t got = read(fd, buf.get(), kReadSize);
        if (got < 0) {
            // A read interrupted by a signal has consumed nothing, so it is simply repeated.
            if (errno == EINTR)
                continue;
            return R::fail(tool_os_error(errno));
        }
        if (got == 0)
            break;
        // A read may return fewer bytes than asked for, so only n bytes of the buffer are valid in
        // this turn.
        const size_t n = size_t(got);
        crc = crc32_fast(crc, buf.get(), n);
        md5_sha1_update(md5, sha1, buf.get(), n);
        size += n;
    }

    ImageDigests d;
    d.size = size;
    // The inversion happens once, after all chunks. An empty file leaves the register at its start
    // value and gives the CRC 00000000.
    const uint32_t final_crc = crc ^ 0xFFFFFFFFu;
    // Splitting the value high byte first makes the hex text read like the number itself:
    // 0xCBF43926 becomes "cbf43926".
    const uint8_t crc_bytes[4] = {uint8_t(final_crc >> 24), uint8_t(final_crc >> 16),
                                  uint8_t(final_crc >> 8), uint8_t(final_crc)};
    d.crc32 = tool_hex_lower(crc_bytes, 4);
    auto m = tool_md5_finish(md5);
    d.md5 = tool_hex_lower(m.data(), m.size());
    auto s = tool_sha1_finish(sha1);
    d.sha1 = tool_hex_lower(s.data(), s.size());
    return R::ok(std::move(d));
}

}  // namespace quernal
