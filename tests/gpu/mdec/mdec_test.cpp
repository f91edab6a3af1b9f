// MDEC: test images are encoded here (colour conversion, forward DCT,
// quantisation, run-length codes of the console's movie format), decoded
// through the MDEC ports and DMA entry points, and compared with a
// term-by-term reference decoder and with the source picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "gpu/mdec/mdec.h"
#include "gpu/neighbours.h"

namespace {

// Maps a position k in the order the run-length codes use to an index in the 8 x 8 coefficient
// array, row x 8 + column: k = 1 is index 1, k = 2 is index 8. encode_block reads through it and
// ref_block writes through it. The quantisation tables are indexed by k itself, not through this
// table.
const int kZig[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                      41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                      30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The transform table games upload: U[f][p] = 32768 c(f) cos((2p + 1) f pi / 16).
std::vector<uint16_t> standard_idct()
{
    std::vector<uint16_t> u(64);
    for (int f = 0; f < 8; ++f)
        for (int p = 0; p < 8; ++p) {
            const double c = f == 0 ? std::sqrt(0.5) : 1.0;
            // For f = 0 this is 32768 x 0.7071, stored as 23170. For f = 1, p = 0 it is 32138, the
            // largest size that occurs, because (2p + 1) f is not a multiple of 16 for f = 1..7.
            // The cosine therefore stays below 1 and the value fits int16_t.
            u[f * 8 + p] = uint16_t(int16_t(std::lround(32768.0 * c * std::cos((2 * p + 1) * f * M_PI / 16.0))));
        }
    return u;
}

std::vector<uint8_t> quant_table(int base)
{
    std::vector<uint8_t> q(64);
    // Entry 0 scales the DC level alone and stays at 4. The others grow with frequency: base 4
    // gives 4 at k = 1 and 19 at k = 63.
    for (int k = 0; k < 64; ++k) q[k] = uint8_t(k == 0 ? 4 : base + k / 4);
    return q;
}

void send_words(const std::vector<uint16_t>& halfwords)
{
    // The first halfword of each pair goes into bits 0-15. An odd count is filled up with 0, which
    // a decode stream would read as a block header, so encode_picture makes its length even with
    // 0xFE00 first.
    for (size_t i = 0; i < halfwords.size(); i += 2)
        mdec_write(0x20, uint32_t(halfwords[i]) | uint32_t(i + 1 < halfwords.size() ? halfwords[i + 1] : 0) << 16);
}

void setup_tables(const std::vector<uint8_t>& ql, const std::vector<uint8_t>& qc)
{
    // The reset comes first because the previous test may have left a command waiting for
    // parameters, which would swallow the words that follow.
    mdec_write(0x24, 0x80000000);
    mdec_write(0x20, 0x60000000);
    send_words(standard_idct());
    // This command takes 128 table bytes, 32 words: the luma table, then the chroma table, each in
    // code order k.
    mdec_write(0x20, 0x40000001);
    std::vector<uint16_t> q;
    for (int i = 0; i < 64; i += 2) q.push_back(uint16_t(ql[i] | ql[i + 1] << 8));
    for (int i = 0; i < 64; i += 2) q.push_back(uint16_t(qc[i] | qc[i + 1] << 8));
    send_words(q);
}

// ---- encoder ----

struct Picture {
    // Pixels are stored row by row, three bytes each in the order red, green, blue.
    int w, h;
    std::vector<uint8_t> rgb;
};

Picture test_picture(int w, int h)
{
    Picture p{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = &p.rgb[(size_t(y) * w + x) * 3];
            // Red runs from 40 to 210 across, green from 60 to 200 down, and blue swings between
            // 48 and 208, so no channel of the source touches 0 or 255. The divisors need w and h
            // of at least 2.
            px[0] = uint8_t(40 + 170 * x / (w - 1));
            px[1] = uint8_t(60 + 140 * y / (h - 1));
            px[2] = uint8_t(128 + 80 * std::sin((x + y) * 0.2));
        }
    return p;
}

// Direct two-dimensional transform; out[v * 8 + u] has the vertical frequency v and the horizontal
// frequency u. A flat block of value s gives out[0] = 0.25 x 0.5 x 64 x s = 8s and zero elsewhere.
void fdct(const double in[64], double out[64])
{
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    s += in[y * 8 + x] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
            const double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
            out[v * 8 + u] = 0.25 * cu * cv * s;
        }
}

// Writes one block: a header with scale and DC level, one halfword per nonzero AC level, and the
// end code. q divides the AC coefficients, so it must not be 0, and it has six bits in the header.
void encode_block(const double samples[64], const std::vector<uint8_t>& quant, int q, std::vector<uint16_t>& out)
{
    double f[64];
    fdct(samples, f);
    // The scale q does not apply to DC. A flat block of 10 has f[0] = 80, and with quant[0] = 4 it
    // is sent as level 20.
    const int dc = std::clamp(int(std::lround(f[0] / quant[0])), -512, 511);
    out.push_back(uint16_t(q << 10 | (dc & 0x3FF)));
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        // Inverse of the decoder's (level x quant x q + 4) / 8. A coefficient of 30 with quant 6
        // and q = 2 becomes 240 / 12 = 20, and decoding gives 244 / 8 rounded down, 30 again.
        const int v = std::clamp(int(std::lround(8.0 * f[kZig[k]] / (quant[k] * q))), -512, 511);
        if (v == 0) {
            ++run;
            continue;
        }
        // The upper six bits count the zero coefficients skipped before this one. At most 62 can
        // precede a level here, so no code equals the end code 0xFE00, whose run field is 63.
        out.push_back(uint16_t(run << 10 | (v & 0x3FF)));
        run = 0;
    }
    // Zeros after the last nonzero level are not sent; the end code stands for them.
    out.push_back(0xFE00);
}

// Macroblocks in row order, each Cr, Cb, Y1..Y4, as the decoder expects.
std::vector<uint16_t> encode_picture(const Picture& p, const std::vector<uint8_t>& ql, const std::vector<uint8_t>& qc,
                                     int q)
{
    std::vector<uint16_t> out;
    // Width and height must be multiples of 16, since each step reads a full 16 x 16 area.
    for (int my = 0; my < p.h; my += 16)
        for (int mx = 0; mx < p.w; mx += 16) {
            // The chroma sums must start at zero because four pixels are added into each entry; yy
            // is written once per pixel.
            double yy[256], cr[64] = {}, cb[64] = {};
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    const uint8_t* px = &p.rgb[(size_t(my + y) * p.w + mx + x) * 3];
                    const double l = 0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2];
                    yy[y * 16 + x] = l - 128;
                    // Each pixel adds a quarter of its colour difference, so an entry ends up as
                    // the mean over 2 x 2 pixels. Pixels (6, 4) to (7, 5) all fall into entry 2 x
                    // 8 + 3 = 19.
                    cr[(y / 2) * 8 + x / 2] += (px[0] - l) / 1.402 / 4;
                    cb[(y / 2) * 8 + x / 2] += (px[2] - l) / 1.772 / 4;
                }
            encode_block(cr, qc, q, out);
            encode_block(cb, qc, q, out);
            for (int b = 0; b < 4; ++b) {
                double blk[64];
                // b / 2 selects the upper or lower half and b % 2 the left or right one: block 3
                // starts at 8 x 16 + 8 = 136 in yy.
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) blk[y * 8 + x] = yy[((b / 2) * 8 + y) * 16 + (b % 2) * 8 + x];
                encode_block(blk, ql, q, out);
            }
        }
    // Commands count whole words, so the length must be even. 0xFE00 is skipped as filler ahead of
    // a block, whereas a 0 would start another one.
    if (out.size() % 2) out.push_back(0xFE00);
    return out;
}

// The picture as 4:2:0 sampling leaves it (chroma averaged over 2 x 2
// pixels): what a lossless transform of the encoded data would give back.
Picture ideal_420(const Picture& p)
{
    Picture out = p;
    for (int y = 0; y < p.h; y += 2)
        for (int x = 0; x < p.w; x += 2) {
            // Each pixel keeps its own brightness; only the colour differences are shared by the
            // four.
            double cr = 0, cb = 0, l[4];
            for (int k = 0; k < 4; ++k) {
                const uint8_t* px = &p.rgb[(size_t(y + k / 2) * p.w + x + k % 2) * 3];
                l[k] = 0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2];
                cr += (px[0] - l[k]) / 1.402 / 4;
                cb += (px[2] - l[k]) / 1.772 / 4;
            }
            for (int k = 0; k < 4; ++k) {
                uint8_t* o = &out.rgb[(size_t(y + k / 2) * p.w + x + k % 2) * 3];
                o[0] = uint8_t(std::clamp(std::lround(l[k] + 1.402 * cr), 0L, 255L));
                // The factors are those of ref_pixel in 1/256 steps: 88 / 256 = 0.34375 and 183 /
                // 256 = 0.71484.
                o[1] = uint8_t(std::clamp(std::lround(l[k] - 0.34375 * cb - 0.71484 * cr), 0L, 255L));
                o[2] = uint8_t(std::clamp(std::lround(l[k] + 1.7734 * cb), 0L, 255L));
            }
        }
    return out;
}

// ---- reference decoder: the format's arithmetic, term by term ----

int sext(int v, int bits) { return int32_t(uint32_t(v) << (32 - bits)) >> (32 - bits); }

// Decodes one block starting at p and leaves p behind the last code used, so repeated calls walk
// the stream. It returns false only if nothing but filler is left; a stream that ends after a
// block's header still yields that block.
bool ref_block(const std::vector<uint16_t>& in, size_t& p, const std::vector<uint8_t>& quant,
               const std::vector<uint16_t>& u, int out[64])
{
    int c[64] = {};
    while (p < in.size() && in[p] == 0xFE00) ++p;
    if (p >= in.size()) return false;
    const int h = in[p++], q = h >> 10, d = sext(h & 0x3FF, 10);
    // Values are 16 x the dequantised ones, saturated to -0x400..0x3FF: the
    // DC level x quant[0], an AC value (level x quant x scale + 4) / 8
    // rounded down, level x 2 at scale 0.
    c[0] = std::clamp(q == 0 ? d * 32 : d * quant[0] * 16, -16384, 16368);
    for (int k = 0; p < in.size();) {
        const int a = in[p++];
        if (a == 0xFE00) break;
        k += (a >> 10) + 1;
        // A run past the last coefficient ends the block. Its code is already consumed and its
        // level is dropped.
        if (k > 63) break;
        const int v = sext(a & 0x3FF, 10), m = quant[k] * q;
        // Rounding is towards minus infinity, which integer division would not do: level -1 with m
        // = 10 gives -6 / 8, hence -1 and not 0.
        const int dq = int(std::floor((v * m + 4) / 8.0));
        // At scale 0 the levels are stored in the order they arrive, without the zigzag: k = 2
        // goes to c[2] there, and to c[8] at any other scale.
        c[q == 0 ? k : kZig[k]] = std::clamp(q == 0 ? v * 32 : dq * 16, -16384, 16368);
        // Coefficient 63 completes the block without an end code. If one follows, the next call
        // skips it as filler.
        if (k == 63) break;
    }
    // Two passes with the table's top 13 bits, each rounded half up to a
    // whole number (c holds 16 x the values, so 2^17 in the first).
    auto T = [&](int pos, int f) { return int32_t(int16_t(u[f * 8 + pos])) >> 3; };
    int16_t P[8][8];
    for (int y = 0; y < 8; ++y)
        for (int uu = 0; uu < 8; ++uu) {
            int64_t s = 0;
            for (int f = 0; f < 8; ++f) s += int64_t(T(y, f)) * c[f * 8 + uu];
            // First pass, over the rows of each column. For a DC level of 20 with quant[0] = 4,
            // c[0] is 1280 and T is 23170 >> 3 = 2896, so (3706880 + 65536) >> 17 gives 28.
            P[y][uu] = int16_t(int32_t(uint32_t(s) + 0x10000) >> 17);
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            int64_t s = 0;
            for (int f = 0; f < 8; ++f) s += int64_t(T(x, f)) * P[y][f];
            // Second pass, along the rows: 28 from the first gives (2896 x 28 + 4096) >> 13 = 10,
            // the flat value encoded as level 20. Only nine bits are kept before the clamp, so 200
            // becomes 127, but 300 wraps to -212 and becomes -128.
            out[y * 8 + x] = std::clamp(sext(int32_t(uint32_t(s) + 0x1000) >> 13, 9), -128, 127);
        }
    return true;
}

// The result is in the low byte of each rgb entry. A negative value keeps its upper bits set
// through the XOR (-128 becomes -256, low byte 0), so callers must mask or narrow it.
void ref_pixel(int y, int cr, int cb, int rgb[3])
{
    rgb[0] = std::clamp(sext(y + ((cr * 359 + 128) >> 8), 9), -128, 127) ^ 0x80;
    // The blue-difference product is lowered to a multiple of 32 before the sum: for cb = 1, -88
    // becomes -96.
    rgb[1] = std::clamp(sext(y + ((((-88 * cb) & ~31) - 183 * cr + 128) >> 8), 9), -128, 127) ^ 0x80;
    rgb[2] = std::clamp(sext(y + ((cb * 454 + 128) >> 8), 9), -128, 127) ^ 0x80;
}

std::vector<uint8_t> ref_decode(const std::vector<uint16_t>& in, const std::vector<uint8_t>& ql,
                                const std::vector<uint8_t>& qc, int depth, bool is_signed, bool bit15)
{
    const std::vector<uint16_t> u = standard_idct();
    std::vector<uint8_t> out;
    size_t p = 0;
    if (depth >= 2) {
        for (;;) {
            int b[6][64];
            bool ok = true;
            // A macroblock with a missing block is dropped whole, so the result can be compared
            // with the decoder only for streams of complete macroblocks.
            for (int i = 0; i < 6 && ok; ++i) ok = ref_block(in, p, i < 2 ? qc : ql, u, b[i]);
            if (!ok) break;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    // Pixel x = 3, y = 9 is in b[4], the third brightness block, at 1 x 8 + 3 =
                    // 11; its colour comes from entry 4 x 8 + 1 = 33.
                    const int Y = b[2 + (y / 8) * 2 + x / 8][(y % 8) * 8 + x % 8];
                    int rgb[3];
                    ref_pixel(Y, b[0][(y / 2) * 8 + x / 2], b[1][(y / 2) * 8 + x / 2], rgb);
                    if (depth == 2) {
                        for (int k = 0; k < 3; ++k) out.push_back(uint8_t(rgb[k] ^ (is_signed ? 0x80 : 0)));
                    } else {
                        int px = 0;
                        // Rounds eight bits to five, red in the lowest field. 0x80 gives 132 >> 3
                        // = 16; 0xFF gives 256 >> 3 = 32, which the minimum holds at 31 so that it
                        // cannot spill into the next field.
                        for (int k = 0; k < 3; ++k) px |= std::min(((rgb[k] & 0xFC) + 4) >> 3, 31) << (5 * k);
                        if (is_signed) px ^= 0x4210;
                        if (bit15) px |= 0x8000;
                        out.push_back(uint8_t(px));
                        out.push_back(uint8_t(px >> 8));
                    }
                }
        }
        return out;
    }
    int b[64];
    // Monochrome modes have no macroblocks: every block, including those encoded as colour, is
    // decoded with the luma table.
    while (ref_block(in, p, ql, u, b)) {
        if (depth == 1) {
            for (int v : b) out.push_back(uint8_t(is_signed ? v : v ^ 0x80));
        } else {
            for (int i = 0; i < 64; i += 2) {
                // Adds 128 to make the sample unsigned and 8 to round, then keeps four bits: 0
                // gives 8, and 127 gives 16, limited to 15. The first sample goes into the low
                // half of the byte.
                const int lo = std::min((b[i] + 136) >> 4, 15), hi = std::min((b[i + 1] + 136) >> 4, 15);
                out.push_back(uint8_t((lo | hi << 4) ^ (is_signed ? 0x88 : 0)));
            }
        }
    }
    return out;
}

// The output as DMA channel 1 takes it: colour macroblocks in raster order.
std::vector<uint8_t> read_all()
{
    // Bytes are taken from each word lowest first, so the length is a multiple of 4.
    std::vector<uint8_t> out;
    while (mdec_out_pending()) {
        const uint32_t w = mdec_dma_read_word();
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
    }
    return out;
}

// Builds the command word: depth in bits 27-28, signed in bit 26, bit 15 of the pixels in bit 25,
// and the length in words at the bottom. Depth 3 with 26 halfwords gives 0x3800000D. An odd count
// would lose its last halfword.
uint32_t decode_command(int depth, bool is_signed, bool bit15, size_t halfwords)
{
    return 0x20000000u | uint32_t(depth) << 27 | (is_signed ? 1u << 26 : 0) | (bit15 ? 1u << 25 : 0) |
           uint32_t(halfwords / 2);
}

TEST(Mdec, ResetStatusAndEmptyCommands)
{
    mdec_write(0x24, 0x80000000);
    EXPECT_EQ(mdec_read(0x24), 0x80040000u);
    mdec_write(0x20, 0x20000000);  // decode of 0 words: nothing, idle
    EXPECT_EQ(mdec_state.busy, 0);
    EXPECT_FALSE(mdec_out_pending());
    mdec_write(0x20, 0xE0000000);  // no operation
    EXPECT_EQ(mdec_state.busy, 0);
    mdec_write(0x20, 0x60000000);  // transform table: 64 halfwords = 32 words outstanding
    // The low 16 bits show the outstanding words less one: 32 read as 31.
    EXPECT_EQ(mdec_read(0x24) & 0xFFFF, 31u);
}

TEST(Mdec, EncodedPictureDecodesExactlyAsTheFormatSays)
{
    // The two tables differ so that using the wrong one for a block changes the output.
    const std::vector<uint8_t> ql = quant_table(6), qc = quant_table(8);
    const Picture pic = test_picture(32, 32);
    const std::vector<uint16_t> stream = encode_picture(pic, ql, qc, 2);
    struct Mode {
        int depth;
        bool is_signed, bit15;
    };
    for (const Mode m : {Mode{2, false, false}, Mode{2, true, false}, Mode{3, false, false}, Mode{3, true, true},
                         Mode{1, false, false}, Mode{1, true, false}, Mode{0, false, false}, Mode{0, true, false}}) {
        setup_tables(ql, qc);
        mdec_write(0x20, decode_command(m.depth, m.is_signed, m.bit15, stream.size()));
        send_words(stream);
        const std::vector<uint8_t> got = read_all();
        const std::vector<uint8_t> want = ref_decode(stream, ql, qc, m.depth, m.is_signed, m.bit15);
        EXPECT_EQ(got, want) << "depth " << m.depth << " signed " << m.is_signed;
        // In the monochrome modes the counter counts blocks: 4 macroblocks of 6 make 24.
        EXPECT_EQ(mdec_state.decode_macroblocks, m.depth >= 2 ? 4u : 24u);
    }
    // 4 macroblocks of 768 bytes in 24-bit mode; 24 blocks of 64 bytes in 8-bit mode.
    EXPECT_EQ(ref_decode(stream, ql, qc, 2, false, false).size(), 4u * 768u);
    // The sizes prove that the comparisons above were not between two empty outputs.
    EXPECT_EQ(ref_decode(stream, ql, qc, 1, false, false).size(), 24u * 64u);
}

TEST(Mdec, DecodedPictureIsCloseToTheSource)
{
    const std::vector<uint8_t> ql = quant_table(4), qc = quant_table(4);
    const Picture pic = test_picture(32, 16);
    const std::vector<uint16_t> stream = encode_picture(pic, ql, qc, 2);
    const Picture ideal = ideal_420(pic);
    setup_tables(ql, qc);
    std::vector<uint32_t> words;
    for (size_t i = 0; i < stream.size(); i += 2) words.push_back(stream[i] | uint32_t(stream[i + 1]) << 16);
    // The program writes the command; the data goes in through the DMA entry
    // points in runs of 7 words while the decoder asks for it, the output
    // comes out while there is some.
    mdec_write(0x20, decode_command(2, false, false, stream.size()));
    std::vector<uint32_t> out(2 * 768 / 4);
    size_t fed = 0, got = 0;
    while (fed < words.size() || got < out.size()) {
        uint32_t moved = 0;
        if (fed < words.size() && mdec_out_ready()) {
            // The call may take fewer words than offered, so fed advances by what it reports.
            moved = mdec_dma_write_block(words.data() + fed, uint32_t(std::min<size_t>(7, words.size() - fed)));
            fed += moved;
        }
        const uint32_t n = mdec_dma_read_block(out.data() + got, uint32_t(out.size() - got));
        got += n;
        // Each pass must move at least one word in or out; otherwise the loop would spin forever.
        ASSERT_GT(moved + n, 0u) << fed << " words in, " << got << " out";
    }
    EXPECT_FALSE(mdec_out_pending());
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(out.data());
    int worst = 0;
    double total = 0;
    for (int mb = 0; mb < 2; ++mb)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                for (int k = 0; k < 3; ++k) {
                    const int got = bytes[mb * 768 + (y * 16 + x) * 3 + k];
                    // The output holds one 16 x 16 macroblock after another, the picture whole
                    // rows of 32 pixels, so the second macroblock starts 16 pixels into each row.
                    const int want = ideal.rgb[(size_t(y) * 32 + mb * 16 + x) * 3 + k];
                    worst = std::max(worst, std::abs(got - want));
                    total += std::abs(got - want);
                }
    EXPECT_LE(worst, 8);
    EXPECT_LT(total / (32 * 16 * 3), 2.0);
}

TEST(Mdec, BlockAndOutputEdgeCases)
{
    const std::vector<uint8_t> q = quant_table(4);
    // DC-only blocks with filler between macroblocks: flat colour; Y=Cr=Cb=0 gives 0x4210.
    setup_tables(q, q);
    std::vector<uint16_t> s;
    // Header 0 means scale 0 and DC level 0, and the end code follows at once.
    for (int i = 0; i < 6; ++i) s.insert(s.end(), {0x0000, 0xFE00});
    s.insert(s.end(), {0xFE00, 0xFE00});
    // At scale 0 the level 40 gives 40 x 32 = 1280, which both passes turn into a brightness of
    // 10.
    for (int i = 0; i < 6; ++i) s.insert(s.end(), {uint16_t(i < 2 ? 0 : 40), 0xFE00});
    mdec_write(0x20, decode_command(3, false, false, s.size()));
    send_words(s);
    std::vector<uint8_t> out = read_all();
    ASSERT_EQ(out.size(), 1024u);
    EXPECT_EQ(out[0] | out[1] << 8, 0x4210);
    EXPECT_EQ(out[510] | out[511] << 8, 0x4210);
    const int flat = out[512] | out[513] << 8;
    for (size_t i = 512; i < 1024; i += 2) ASSERT_EQ(out[i] | out[i + 1] << 8, flat);
    EXPECT_NE(flat, 0x4210);
    EXPECT_EQ(mdec_state.decode_macroblocks, 2u);

    setup_tables(q, q);
    mdec_write(0x20, decode_command(3, true, false, s.size()));
    send_words(s);
    out = read_all();
    // Signed output flips the top bit of each five-bit field, turning 0x4210 into 0.
    EXPECT_EQ(out[0] | out[1] << 8, 0x0000);

    // A stream that stops inside a macroblock: the blocks decoded come out,
    // the complete macroblock and the next one's Y1.
    setup_tables(q, q);
    // Twelve halfwords for the first macroblock, two of filler, and six for the next one's Cr, Cb
    // and Y1. That Y1 alone adds 64 pixels x 3 bytes = 192.
    std::vector<uint16_t> cut(s.begin(), s.begin() + 12 + 2 + 6);
    mdec_write(0x20, decode_command(2, false, false, cut.size()));
    send_words(cut);
    EXPECT_EQ(read_all().size(), 768u + 192u);
    EXPECT_EQ(mdec_state.decode_stop_reason, 5u);  // Y2 of the second macroblock could not start

    // Two bytes left: one word with them in bits 0-15, then the output is empty.
    setup_tables(q, q);
    mdec_write(0x20, 0x20000002);  // 4-bit monochrome, one block
    send_words({0x0000, 0xFE00, 0xFE00, 0xFE00});
    std::vector<uint32_t> words;
    while (mdec_out_pending()) words.push_back(mdec_read(0x20));
    // 64 samples of four bits are 32 bytes, 8 words.
    EXPECT_EQ(words.size(), 8u);
    const uint32_t underflows = mdec_state.dma_read_underflows;
    EXPECT_EQ(mdec_read(0x20), 0u);
    EXPECT_EQ(mdec_state.dma_read_underflows, underflows + 1);
    // The output state is set by hand because each depth produces whole words per block, so a
    // decode would not leave two bytes over.
    mdec_state.output_size = mdec_state.output_ready = 6;
    mdec_state.output_pos = 4;
    mdec_state.output_buffer[4] = 0x34;
    mdec_state.output_buffer[5] = 0x12;
    EXPECT_EQ(mdec_read(0x20), 0x1234u);
    EXPECT_FALSE(mdec_out_pending());
}

TEST(Mdec, ActiveRecentlyFollowsColourDecodes)
{
    mdec_write(0x24, 0x80000000);
    mdec_last_decode_cycle = -1000;
    sched_cycle_counter = 5000000;
    EXPECT_FALSE(mdec_active_recently(2));
    const std::vector<uint8_t> q = quant_table(4);
    setup_tables(q, q);
    std::vector<uint16_t> s;
    for (int i = 0; i < 6; ++i) s.insert(s.end(), {0x0000, 0xFE00});
    mdec_write(0x20, decode_command(2, false, false, s.size()));
    send_words(s);
    EXPECT_TRUE(mdec_active_recently(2));
    // The limit is inclusive: 846720 cycles after the decode still count as recent for an argument
    // of 2, one more does not.
    sched_cycle_counter += 2 * 338688 + 169344;
    EXPECT_TRUE(mdec_active_recently(2));
    sched_cycle_counter += 1;
    EXPECT_FALSE(mdec_active_recently(2));
    EXPECT_GE(mdec_decode_count(), 1u);
}

TEST(MdecRecordFormat, RoundTripAndRefusedRecords)
{
    mdec_write(0x24, 0x80000000);
    mdec_last_decode_cycle = -1000;
    std::vector<uint8_t> rec(mdec_state_size());
    EXPECT_EQ(rec.size(), 340u);
    mdec_state_save(rec.data());
    const uint32_t status = mdec_read(0x24);
    // Starting a command changes the status, so the comparison after loading shows that the record
    // restored it.
    mdec_write(0x20, 0x60000000);
    ASSERT_TRUE(mdec_state_load(rec.data(), rec.size()));
    EXPECT_EQ(mdec_read(0x24), status);

    // With parameters and output pending, everything comes back.
    const std::vector<uint8_t> q = quant_table(4);
    setup_tables(q, q);
    mdec_write(0x20, 0x20000002);  // 4-bit monochrome, one block
    send_words({0x0000, 0xFE00, 0xFE00, 0xFE00});
    // One of the eight output words is read so that the record has to carry a read position other
    // than 0.
    mdec_read(0x20);
    mdec_write(0x20, 0x60000000);
    mdec_write(0x20, 0x00050004);
    std::vector<uint8_t> full(mdec_state_size());
    // Two collected halfwords take 4 bytes. The output is stored in full, 32 bytes, including the
    // word already read.
    EXPECT_EQ(full.size(), 340u + 2 * 2 + 32);
    mdec_state_save(full.data());
    const uint32_t full_status = mdec_read(0x24);
    mdec_write(0x24, 0x80000000);
    ASSERT_TRUE(mdec_state_load(full.data(), full.size()));
    EXPECT_EQ(mdec_read(0x24), full_status);
    std::vector<uint8_t> again(mdec_state_size());
    mdec_state_save(again.data());
    std::memcpy(again.data() + 12, full.data() + 12, 4);  // last_status was refreshed by the read
    EXPECT_EQ(again, full);

    auto put32 = [](std::vector<uint8_t>& r, size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) r[off + i] = uint8_t(v >> (8 * i));
    };
    struct Bad {
        const char* what;
        size_t off;
        uint32_t value;
    };
    // Each case damages one field of a good record. The last claims 40 output bytes where 32 are
    // present, so the record would need 384 bytes instead of 376.
    for (const Bad& b : {Bad{"version 3", 0, 3}, Bad{"output_pos beyond output_size", 48, 1000},
                         Bad{"input count too large", 324, 0x400001}, Bad{"expected too large", 8, 0x400001},
                         Bad{"output beyond the record", 328, 40}}) {
        std::vector<uint8_t> bad = full;
        put32(bad, b.off, b.value);
        std::vector<uint8_t> before(mdec_state_size());
        mdec_state_save(before.data());
        EXPECT_FALSE(mdec_state_check(bad.data(), bad.size())) << b.what;
        EXPECT_FALSE(mdec_state_load(bad.data(), bad.size())) << b.what;
        std::vector<uint8_t> after(mdec_state_size());
        mdec_state_save(after.data());
        EXPECT_EQ(after, before) << b.what;
    }
    // One byte less than the fixed part of the record.
    EXPECT_FALSE(mdec_state_load(full.data(), 339));
}

TEST(MdecRecordFormat, LastDecodeTimeTravelsAsElapsedCycles)
{
    mdec_write(0x24, 0x80000000);
    sched_cycle_counter = 2000000;
    mdec_last_decode_cycle = 2000000 - 338688;
    std::vector<uint8_t> rec(mdec_state_size());
    mdec_state_save(rec.data());
    sched_cycle_counter = 1000000;
    ASSERT_TRUE(mdec_state_load(rec.data(), rec.size()));
    EXPECT_EQ(mdec_last_decode_cycle, 1000000 - 338688);

    // Version 1 with elapsed 1000 means no decode.
    rec[0] = 1;
    // The elapsed time is eight bytes at offset 332, lowest first.
    for (int i = 0; i < 8; ++i) rec[332 + i] = uint8_t(uint64_t(1000) >> (8 * i));
    ASSERT_TRUE(mdec_state_load(rec.data(), rec.size()));
    // Read as a real time, 1000 would give 999000 here.
    EXPECT_EQ(mdec_last_decode_cycle, -1000);
    EXPECT_FALSE(mdec_active_recently(30));
}

TEST(MdecStartState, LeavesTheDecoderInItsStartState)
{
    mdec_self_test();
    EXPECT_EQ(mdec_read(0x24), 0x80040000u);  // as after a reset
    // The self-test must not leave tables of its own behind.
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(mdec_state.quant_luma[i], 1);
        EXPECT_EQ(mdec_state.idct_table[i], 0);
    }
    MdecTraceSnapshot snap{};
    mdec_trace_snapshot(&snap);
    EXPECT_EQ(snap.output_depth, 0u);
    EXPECT_EQ(mdec_trace_count(), 0u);
}

}  // namespace
