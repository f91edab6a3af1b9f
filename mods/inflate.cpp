// Raw deflate (RFC 1951) for package archives: canonical Huffman codes
// decoded by code-length counts, every read checked against the input's end
// and every write against the declared size.
#include <cstring>

#include "mods/package.h"

namespace KestrelixV4 {

namespace {

constexpr int kMaxBits = 15;

struct Huffman {
    uint16_t count[kMaxBits + 1];
    uint16_t symbol[288];
};

// Bit reader and output of one inflate_raw call. Between reads bitbuf holds fewer than 8 bits, the
// rest of the last byte taken. A fault stays set, so callers may read several fields and test it
// once.
struct Stream {
    const uint8_t* in;
    size_t size;
    size_t pos = 0;
    uint32_t bitbuf = 0;
    int bitcnt = 0;
    std::vector<uint8_t>& out;
    size_t expected;
    bool fault = false;

    // Deflate packs fields from the low bit up: 3 bits from 0xB5 return 5 and keep the upper five
    // bits, 22, for the next call. Asking for 0 bits returns 0 without touching the input.
    int bits(int need) {
        uint32_t val = bitbuf;
        while (bitcnt < need) {
            if (pos >= size) {
                fault = true;
                return 0;
            }
            val |= uint32_t(in[pos++]) << bitcnt;
            bitcnt += 8;
        }
        bitbuf = val >> need;
        bitcnt -= need;
        return int(val & ((1u << need) - 1));
    }
};

// Builds the decoding tables; false when the lengths over-subscribe the
// code space or are all zero (an incomplete code is accepted).
bool build(Huffman& h, const uint8_t* length, int n) {
    std::memset(h.count, 0, sizeof h.count);
    for (int s = 0; s < n; ++s) h.count[length[s]]++;
    if (h.count[0] == n) return false;
    // left counts the codes still free at each length: it doubles per added bit and loses those
    // assigned. Three codes of length 1 give 2 - 3 = -1, too many.
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
        left <<= 1;
        left -= h.count[len];
        if (left < 0) return false;
    }
    // Symbols are sorted by code length, then by value. Lengths 2, 1, 2 for symbols 0, 1, 2 give
    // offset 0 for length 1, offset 1 for length 2, and the table 1, 0, 2.
    uint16_t offs[kMaxBits + 1];
    offs[1] = 0;
    for (int len = 1; len < kMaxBits; ++len) offs[len + 1] = uint16_t(offs[len] + h.count[len]);
    for (int s = 0; s < n; ++s)
        if (length[s]) h.symbol[offs[length[s]]++] = uint16_t(s);
    return true;
}

// One symbol, or -1 for a code that decodes to nothing or a short input.
int decode(Stream& s, const Huffman& h) {
    int code = 0, first = 0, index = 0;
    // Codes arrive high bit first, so bits are added singly. first is the lowest code of this
    // length and index its place in the symbol table. For lengths 2, 1, 2 the bits 1, 1 miss at
    // length 1, then give code 3 with first 2 and index 1, so symbol[2].
    for (int len = 1; len <= kMaxBits; ++len) {
        code |= s.bits(1);
        if (s.fault) return -1;
        const int count = h.count[len];
        if (code - count < first) return h.symbol[index + (code - first)];
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    return -1;
}

const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

bool codes(Stream& s, const Huffman& lencode, const Huffman& distcode) {
    while (true) {
        const int sym = decode(s, lencode);
        if (sym < 0) return false;
        if (sym < 256) {
            if (s.out.size() >= s.expected) return false;
            s.out.push_back(uint8_t(sym));
        } else if (sym == 256) {
            return true;
        } else {
            // Symbol 266 is entry 9: base 13 plus one extra bit, a length of 13 or 14. Symbols 286
            // and 287 have no entry and are refused.
            const int li = sym - 257;
            if (li >= 29) return false;
            const size_t len = kLengthBase[li] + size_t(s.bits(kLengthExtra[li]));
            const int ds = decode(s, distcode);
            if (ds < 0 || ds >= 30) return false;
            const size_t dist = kDistBase[ds] + size_t(s.bits(kDistExtra[ds]));
            if (s.fault || dist > s.out.size() || len > s.expected - s.out.size()) return false;
            const size_t from = s.out.size() - dist;
            // Copies byte by byte because source and target may overlap: distance 1 and length 4
            // repeat the last byte four times.
            for (size_t k = 0; k < len; ++k) s.out.push_back(s.out[from + k]);
        }
    }
}

bool stored(Stream& s) {
    // Stored data starts on a byte boundary, and the dropped bits are the rest of a byte already
    // taken, so pos needs no adjustment.
    s.bitbuf = 0;
    s.bitcnt = 0;
    if (s.size - s.pos < 4) return false;
    const unsigned len = s.in[s.pos] | s.in[s.pos + 1] << 8;
    const unsigned nlen = s.in[s.pos + 2] | s.in[s.pos + 3] << 8;
    s.pos += 4;
    if (len != (~nlen & 0xFFFF)) return false;
    if (s.size - s.pos < len || len > s.expected - s.out.size()) return false;
    s.out.insert(s.out.end(), s.in + s.pos, s.in + s.pos + len);
    s.pos += len;
    return true;
}

bool fixed(Stream& s) {
    static Huffman lencode, distcode;
    static const bool ready = [] {
        uint8_t lengths[288];
        int k = 0;
        for (; k < 144; ++k) lengths[k] = 8;
        for (; k < 256; ++k) lengths[k] = 9;
        for (; k < 280; ++k) lengths[k] = 7;
        for (; k < 288; ++k) lengths[k] = 8;
        build(lencode, lengths, 288);
        // Symbols 30 and 31 are built only to fill the 5-bit code; codes refuses them.
        for (k = 0; k < 32; ++k) lengths[k] = 5;
        build(distcode, lengths, 32);
        return true;
    }();
    (void)ready;
    return codes(s, lencode, distcode);
}

bool dynamic(Stream& s) {
    static const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    const int nlen = s.bits(5) + 257;
    const int ndist = s.bits(5) + 1;
    const int ncode = s.bits(4) + 4;
    if (s.fault) return false;
    // Room for the largest case, 288 literal and length codes plus 32 distance codes. Lengths not
    // sent stay zero, meaning unused.
    uint8_t lengths[320] = {};
    for (int k = 0; k < ncode; ++k) lengths[kOrder[k]] = uint8_t(s.bits(3));
    if (s.fault) return false;
    Huffman lencode, distcode;
    if (!build(lencode, lengths, 19)) return false;
    int index = 0;
    // Both length lists are read as one sequence, so a repeat may run from the first into the
    // second. The code-length lengths can be overwritten because their table is already built.
    while (index < nlen + ndist) {
        int sym = decode(s, lencode);
        if (sym < 0) return false;
        if (sym < 16) {
            lengths[index++] = uint8_t(sym);
            continue;
        }
        uint8_t len = 0;
        int repeat;
        if (sym == 16) {
            if (index == 0) return false;
            len = lengths[index - 1];
            repeat = 3 + s.bits(2);
        } else if (sym == 17) {
            repeat = 3 + s.bits(3);
        } else {
            repeat = 11 + s.bits(7);
        }
        if (s.fault || index + repeat > nlen + ndist) return false;
        while (repeat--) lengths[index++] = len;
    }
    if (!build(lencode, lengths, nlen)) return false;
    if (!build(distcode, lengths + nlen, ndist)) return false;
    return codes(s, lencode, distcode);
}

}  // namespace

// True only when the last block ends with exactly the expected number of bytes. On failure out may
// hold partial output; input left after the last block is not looked at.
bool inflate_raw(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out) {
    out.clear();
    out.reserve(expected);
    Stream s{data, size, 0, 0, 0, out, expected};
    bool last = false;
    while (!last) {
        last = s.bits(1) != 0;
        const int type = s.bits(2);
        if (s.fault) return false;
        bool ok = false;
        if (type == 0)
            ok = stored(s);
        else if (type == 1)
            ok = fixed(s);
        else if (type == 2)
            ok = dynamic(s);
        if (!ok || s.fault) return false;
    }
    return out.size() == expected;
}

}  // namespace KestrelixV4
