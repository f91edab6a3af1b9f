/*
 * Computes the sector EDC and the P and Q parity from lookup tables that are built on first use.
 * Generating and verifying share compute_parity, which works on a copy of the sector, so verifying
 * changes nothing and generating writes only the parity bytes.
 */
#include "cdrom/image/reader/cd_ecc.h"

#include <array>
#include <cstring>

const uint8_t kCdSyncPattern[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

namespace {

struct EccTables {
    std::array<uint8_t, 256> f{};    // multiply by alpha in GF(2^8), x^8+x^4+x^3+x^2+1
    std::array<uint8_t, 256> b{};    // inverse of (1 + alpha) multiplication
    std::array<uint32_t, 256> edc{};
    EccTables() {
        for (uint32_t i = 0; i < 256; ++i) {
            // Doubling 0x80 leaves the byte range, so the polynomial brings it back: 0x100 ^ 0x11D
            // = 0x1D.
            uint32_t j = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
            f[i] = static_cast<uint8_t>(j);
            b[i ^ static_cast<uint8_t>(j)] = static_cast<uint8_t>(i);
            uint32_t e = i;
            for (int k = 0; k < 8; ++k) e = (e >> 1) ^ ((e & 1) ? 0xD8018001u : 0);
            edc[i] = e;
        }
    }
};

const EccTables& tables() {
    static const EccTables t;
    return t;
}

constexpr size_t kPOffset = 0x81C;  // 2076
constexpr size_t kQOffset = 0x8C8;  // 2248

// One parity set: `major_count` code words over a 2-byte interleaved grid
// starting at byte 12. P runs down the 24 rows of the 43 columns; Q runs
// along the 26 diagonals (and includes the P bytes).
void compute_block(const uint8_t* src, uint32_t major_count, uint32_t minor_count,
                   uint32_t major_mult, uint32_t minor_inc, uint8_t* dest) {
    const EccTables& t = tables();
    const uint32_t size = major_count * minor_count;
    for (uint32_t major = 0; major < major_count; ++major) {
        // Neighbouring code words take the low and high byte of the same 2-byte pair: for Q, words
        // 2 and 3 start at 86 and 87.
        uint32_t index = (major >> 1) * major_mult + (major & 1);
        uint8_t a = 0, b = 0;
        for (uint32_t minor = 0; minor < minor_count; ++minor) {
            uint8_t v = src[index];
            index += minor_inc;
            // Only Q wraps, within its 52 * 43 = 2236 bytes; P ends at index 2063 of 2064.
            if (index >= size) index -= size;
            a ^= v;
            b ^= v;
            a = t.f[a];
        }
        // Solves for two parity bytes that make both the plain XOR and the alpha-weighted sum of
        // the code word zero.
        a = t.b[t.f[a] ^ b];
        dest[major] = a;
        dest[major + major_count] = a ^ b;
    }
}

void compute_parity(const uint8_t* sector, uint8_t p[172], uint8_t q[104]) {
    uint8_t work[kQOffset];  // bytes 0..2247: header, data, EDC and P
    std::memcpy(work, sector, kPOffset);
    if (sector[15] == 2) std::memset(work + 12, 0, 4);
    // P goes into work first, because the Q code words include it.
    compute_block(work + 12, 86, 24, 2, 86, work + kPOffset);
    std::memcpy(p, work + kPOffset, 172);
    compute_block(work + 12, 52, 43, 86, 88, q);
}

}  // namespace

uint32_t cd_edc_compute(const uint8_t* data, size_t length) {
    const EccTables& t = tables();
    uint32_t e = 0;
    for (size_t i = 0; i < length; ++i) e = (e >> 8) ^ t.edc[(e ^ data[i]) & 0xFF];
    return e;
}

void cd_ecc_generate(uint8_t* sector) {
    uint8_t p[172], q[104];
    compute_parity(sector, p, q);
    std::memcpy(sector + kPOffset, p, sizeof p);
    std::memcpy(sector + kQOffset, q, sizeof q);
}

bool cd_ecc_verify(const uint8_t* sector) {
    uint8_t p[172], q[104];
    compute_parity(sector, p, q);
    return std::memcmp(sector + kPOffset, p, sizeof p) == 0 &&
           std::memcmp(sector + kQOffset, q, sizeof q) == 0;
}
