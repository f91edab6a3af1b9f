/*
 * Builds disc images for the tests at three levels: an ISO tree made by genisoimage, raw 2352-byte
 * sectors, and CHD files made by chdman. The iso_to_mode functions cut the ISO into 2048-byte
 * blocks and wrap each in a sector with sync, address and check codes. Within a sector the order
 * matters: header and data first, then the EDC, then the ECC, whose parity covers the EDC bytes.
 */
#include "cdrom/disc_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace kxdisc {

const char kSystemCnf[] = "BOOT = cdrom:\\MAIN.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";

namespace {

const uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};

// Doubles in GF(2^8): when the top bit is shifted out, the value is reduced by XOR with 0x1D, so
// 0x80 becomes 0x1D.
uint8_t gf_mul2(uint8_t a) { return uint8_t((a << 1) ^ ((a & 0x80) ? 0x1D : 0)); }
uint8_t gf_mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = gf_mul2(a);
        b >>= 1;
    }
    return r;
}
// Tries every value, which is fast enough for tests. Zero has no inverse and gives 0.
uint8_t gf_inv(uint8_t a) {
    for (int x = 1; x < 256; ++x)
        if (gf_mul(a, uint8_t(x)) == 1) return uint8_t(x);
    return 0;
}

// RS(n, n-2) parity of one code word v[0..n-3] with the two parity symbols
// at positions n-2, n-1: sum v_i = 0 and sum v_i * alpha^(n-1-i) = 0.
void rs_parity(const uint8_t* v, int n, uint8_t* p0, uint8_t* p1) {
    // Reads only v[0..n-3], so callers may leave the last two entries unset. The powers table
    // limits n to 64; the callers use 26 and 45. powers[n-2] is 2, so the final division is by 2 ^
    // 1 = 3, never by zero.
    uint8_t s0 = 0, s1 = 0;
    uint8_t pw = 1;  // alpha^(n-1-i) for i = n-1 .. 0
    uint8_t powers[64];
    for (int i = n - 1; i >= 0; --i) {
        powers[i] = pw;
        pw = gf_mul2(pw);
    }
    for (int i = 0; i < n - 2; ++i) {
        s0 ^= v[i];
        s1 ^= gf_mul(v[i], powers[i]);
    }
    // p0 * a1 + p1 * 1 = s1 ; p0 + p1 = s0, with a1 = alpha^1 (position n-2).
    const uint8_t a1 = powers[n - 2];
    *p0 = gf_mul(s1 ^ s0, gf_inv(a1 ^ 1));
    *p1 = s0 ^ *p0;
}

// Two decimal digits in one byte, 59 becoming 0x59; valid for 0 to 99.
uint8_t bcd(uint32_t v) { return uint8_t((v / 10) * 16 + v % 10); }

void header(uint8_t* s, uint32_t lba, uint8_t mode) {
    std::memcpy(s, kSync, 12);
    // Addresses on the disc start two seconds (150 sectors) before LBA 0, at 75 sectors a second.
    // LBA 16 gives 166, stored as 00:02:16.
    const uint32_t t = lba + 150;
    s[12] = bcd(t / 4500);
    s[13] = bcd((t / 75) % 60);
    s[14] = bcd(t % 75);
    s[15] = mode;
}

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

// Works bit by bit, lowest bit first, from a start value of 0 and without a final inversion.
uint32_t ref_edc(const uint8_t* data, size_t n) {
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xD8018001u : crc >> 1;
    }
    return crc;
}

// The EDC must already be in place. With zero_address the four header bytes count as zero for the
// parity and are restored at the end, as the Mode 2 sectors need.
void ref_ecc(uint8_t* sector, bool zero_address) {
    uint8_t saved[4];
    std::memcpy(saved, sector + 12, 4);
    if (zero_address) std::memset(sector + 12, 0, 4);
    // Bytes 12.. as 16-bit words; the LSB and MSB planes are coded apart.
    uint8_t* d = sector + 12;
    for (int plane = 0; plane < 2; ++plane) {
        // P: 43 columns of 24 words, parity in rows 24, 25.
        for (int col = 0; col < 43; ++col) {
            uint8_t v[26];
            for (int row = 0; row < 24; ++row) v[row] = d[2 * (43 * row + col) + plane];
            uint8_t p0, p1;
            rs_parity(v, 26, &p0, &p1);
            // Row 24 starts at sector byte 12 + 2 * 43 * 24 = 2076. P must be finished before Q,
            // because the 1118 words Q walks over are 26 rows of 43 and include both P rows.
            d[2 * (43 * 24 + col) + plane] = p0;
            d[2 * (43 * 25 + col) + plane] = p1;
        }
        // Q: 26 diagonals of 43 words, parity after the 1118 words of grid.
        for (int diag = 0; diag < 26; ++diag) {
            uint8_t v[45];
            // Each step goes one row down and one column right: on diagonal 0, k = 1 reads word
            // 44. The modulo wraps back to the top of the grid.
            for (int k = 0; k < 43; ++k) v[k] = d[2 * ((44 * k + 43 * diag) % 1118) + plane];
            uint8_t q0, q1;
            rs_parity(v, 45, &q0, &q1);
            d[2 * (1118 + diag) + plane] = q0;
            d[2 * (1118 + 26 + diag) + plane] = q1;
        }
    }
    if (zero_address) std::memcpy(sector + 12, saved, 4);
}

Bytes mode2_form1_sector(uint32_t lba, const uint8_t* user, uint8_t submode) {
    Bytes s(2352, 0);
    header(s.data(), lba, 2);
    const uint8_t sub[4] = {0, 0, submode, 0};
    std::memcpy(&s[16], sub, 4);
    std::memcpy(&s[20], sub, 4);
    std::memcpy(&s[24], user, 2048);
    // Covers the two subheader copies and the data, 8 + 2048 bytes, but not the header.
    put_le32(&s[2072], ref_edc(&s[16], 2056));
    ref_ecc(s.data(), true);
    return s;
}

Bytes mode2_form2_sector(uint32_t lba, const uint8_t* user, uint8_t submode) {
    Bytes s(2352, 0);
    header(s.data(), lba, 2);
    const uint8_t sub[4] = {1, 1, submode, 0};
    std::memcpy(&s[16], sub, 4);
    std::memcpy(&s[20], sub, 4);
    std::memcpy(&s[24], user, 2324);
    // Form 2 trades the ECC for more data: the EDC over 8 + 2324 bytes fills the last four bytes.
    put_le32(&s[2348], ref_edc(&s[16], 2332));
    return s;
}

Bytes mode1_sector(uint32_t lba, const uint8_t* user) {
    Bytes s(2352, 0);
    header(s.data(), lba, 1);
    std::memcpy(&s[16], user, 2048);
    // Unlike Mode 2, this EDC starts at the sync: 12 + 4 + 2048 = 2064 bytes. The eight bytes
    // after it stay zero.
    put_le32(&s[2064], ref_edc(s.data(), 2064));
    ref_ecc(s.data(), false);
    return s;
}

Bytes iso_to_mode2(const Bytes& iso, uint32_t first_lba) {
    Bytes out;
    out.reserve(iso.size() / 2048 * 2352);
    // A trailing piece shorter than 2048 bytes is dropped.
    for (size_t i = 0; i + 2048 <= iso.size(); i += 2048) {
        Bytes s = mode2_form1_sector(first_lba + uint32_t(i / 2048), &iso[i]);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

Bytes iso_to_mode1(const Bytes& iso, uint32_t first_lba) {
    Bytes out;
    for (size_t i = 0; i + 2048 <= iso.size(); i += 2048) {
        Bytes s = mode1_sector(first_lba + uint32_t(i / 2048), &iso[i]);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

Bytes audio_sectors(uint32_t sectors, uint32_t seed) {
    // A slow tone plus noise: compressible enough that FLAC wins on it.
    Bytes out(size_t(sectors) * 2352);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i + 1 < out.size(); i += 2) {
        x = x * 1664525u + 1013904223u;
        // i / 4 counts stereo frames, so both channels share a ramp from -8000 to 7920 in steps of
        // 80, with separate noise of 0 to 63 added.
        const int16_t v = int16_t(int((i / 4) % 200) * 80 - 8000 + int((x >> 24) & 0x3F));
        out[i] = uint8_t(v);
        out[i + 1] = uint8_t(uint16_t(v) >> 8);
    }
    return out;
}

Bytes make_iso(const fs::path& dir) {
    const fs::path tree = dir / "tree";
    fs::create_directories(tree / "DATA" / "MOVIE");
    kxtest::write_text(tree / "SYSTEM.CNF", kSystemCnf);
    kxtest::write_file(tree / "MAIN.EXE", kxtest::random_bytes(60000, 1));
    kxtest::write_file(tree / "DATA" / "FILE.BIN", kxtest::random_bytes(5000, 2));
    kxtest::write_file(tree / "DATA" / "MOVIE" / "INTRO.STR", kxtest::random_bytes(3000, 3));
    const fs::path iso = dir / "tree.iso";
    auto r = kxtest::run_command({"genisoimage", "-quiet", "-o", iso.string(), "-V", "MY DISC",
                                  tree.string()},
                                 true);
    // ASSERT needs a void function, so a failure is recorded here and the function still goes on
    // to read the file.
    EXPECT_EQ(r.status, 0) << r.out;
    return kxtest::read_file(iso);
}

// Empty codecs or zero hunk_bytes leave the choice to chdman's defaults; -f overwrites an existing
// output.
fs::path make_chd(const fs::path& cue, const fs::path& out, const std::string& codecs,
                  uint32_t hunk_bytes) {
    std::vector<std::string> argv = {"chdman", "createcd", "-f", "-i", cue.string(), "-o", out.string()};
    if (!codecs.empty()) {
        argv.push_back("-c");
        argv.push_back(codecs);
    }
    if (hunk_bytes) {
        argv.push_back("-hs");
        argv.push_back(std::to_string(hunk_bytes));
    }
    auto r = kxtest::run_command(argv, true);
    EXPECT_EQ(r.status, 0) << r.out;
    return out;
}

bool have_tool(const char* name) {
    // Goes through sh because "command" is a shell builtin.
    auto r = kxtest::run_command({"sh", "-c", std::string("command -v ") + name}, true);
    return r.status == 0;
}

}  // namespace kxdisc
