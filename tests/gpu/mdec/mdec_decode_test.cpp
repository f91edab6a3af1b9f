// MDEC decoding: pictures encoded here (forward DCT, quantisation, run-length
// codes) go through the decoder's ports and come back exactly as a plain
// model of the MDEC's arithmetic predicts, and close to the source picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "gpu/mdec/mdec.h"
#include "gpu/neighbours.h"

namespace {

constexpr uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// The MPEG-1 default intra matrix, natural order.
constexpr uint8_t kIntraMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83,
};

const double kPi = std::acos(-1.0);

double basis_scale(int f) { return f == 0 ? std::sqrt(0.5) : 1.0; }

// The transform table games upload: U[f][p] = 32768 c(f) cos((2p + 1) f pi / 16).
std::vector<int16_t> game_idct_table()
{
    std::vector<int16_t> u(64);
    for (int f = 0; f < 8; ++f)
        for (int p = 0; p < 8; ++p)
            u[f * 8 + p] = int16_t(std::lround(32768.0 * basis_scale(f) * std::cos((2 * p + 1) * f * kPi / 16)));
    return u;
}

// ---- the encoder ----

struct Encoder {
    uint8_t quant_luma[64];
    uint8_t quant_chroma[64];
    int qscale = 1;
    std::vector<uint16_t> stream;

    Encoder()
    {
        for (int k = 0; k < 64; ++k) {
            quant_luma[k] = kIntraMatrix[kZigzag[k]];
            quant_chroma[k] = uint8_t(kIntraMatrix[kZigzag[k]] + 4);
        }
    }

    // samples: 8 x 8 row-major, centred on 0 (-128..127).
    void block(const double* samples, const uint8_t* quant)
    {
        double freq[64];
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) {
                double sum = 0;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        sum += samples[y * 8 + x] * std::cos((2 * y + 1) * v * kPi / 16) *
                               std::cos((2 * x + 1) * u * kPi / 16);
                freq[v * 8 + u] = sum * basis_scale(u) * basis_scale(v) / 4;
            }
        // The MDEC's coefficients carry 16 times the orthonormal value: the
        // DC is d x quant[0] x 16, an AC value v x quant[k] x scale x 2.
        auto level = [](double x) { return int(std::max(-512.0, std::min(511.0, std::round(x)))); };
        const int dc = level(16 * freq[0] / (quant[0] * 16));
        stream.push_back(uint16_t(qscale << 10 | (dc & 0x3FF)));
        int last = 0;
        for (int k = 1; k < 64; ++k) {
            const int v = level(16 * freq[kZigzag[k]] / (2.0 * quant[k] * qscale));
            if (v == 0)
                continue;
            stream.push_back(uint16_t((k - last - 1) << 10 | (v & 0x3FF)));
            last = k;
        }
        stream.push_back(0xFE00);
    }
};

// A 16 x 16 colour picture per macroblock: RGB in, YCbCr 4:2:0 blocks out in
// the MDEC's order Cr, Cb, Y1..Y4.
struct ColourPicture {
    int width, height;
    std::vector<uint8_t> rgb;  // row-major, 3 bytes a pixel

    ColourPicture(int w, int h) : width(w), height(h), rgb(size_t(w) * h * 3)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
                p[0] = uint8_t(40 + 170 * x / w);
                p[1] = uint8_t(30 + 180 * y / h + ((x / 4 + y / 4) & 1) * 12);
                p[2] = uint8_t(200 - 120 * (x + y) / (w + h));
            }
    }

    void encode_macroblock(Encoder& enc, int mx, int my) const
    {
        double yy[16][16], cb[8][8], cr[8][8];
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const uint8_t* p = &rgb[(size_t(my * 16 + y) * width + mx * 16 + x) * 3];
                yy[y][x] = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2] - 128;
            }
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                double r = 0, g = 0, b = 0;
                for (int j = 0; j < 2; ++j)
                    for (int i = 0; i < 2; ++i) {
                        const uint8_t* p = &rgb[(size_t(my * 16 + 2 * y + j) * width + mx * 16 + 2 * x + i) * 3];
                        r += p[0] / 4.0;
                        g += p[1] / 4.0;
                        b += p[2] / 4.0;
                    }
                cb[y][x] = -0.168736 * r - 0.331264 * g + 0.5 * b;
                cr[y][x] = 0.5 * r - 0.418688 * g - 0.081312 * b;
            }
        enc.block(&cr[0][0], enc.quant_chroma);
        enc.block(&cb[0][0], enc.quant_chroma);
        for (int q = 0; q < 4; ++q) {
            double s[64];
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    s[y * 8 + x] = yy[(q >> 1) * 8 + y][(q & 1) * 8 + x];
            enc.block(s, enc.quant_luma);
        }
    }
};

// ---- a plain model of the MDEC's arithmetic ----

struct Model {
    uint8_t ql[64], qc[64];
    int16_t u[64];  // the uploaded table, U[f][p]

    static int sext(uint32_t v, int bits) { return int(v << (32 - bits)) >> (32 - bits); }
    static int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

    // Returns false when the block cannot start.
    bool block(const std::vector<uint16_t>& in, size_t& p, const uint8_t* q, int out[64]) const
    {
        int c[64] = {};
        while (p < in.size() && in[p] == 0xFE00)
            ++p;
        if (p >= in.size())
            return false;
        const int scale = in[p] >> 10, d = sext(in[p] & 0x3FF, 10);
        ++p;
        // Scale 0: level x 2 everywhere, natural order. Otherwise the DC is
        // level x quant[0] exactly and an AC value (level x quant x scale +
        // 4) / 8, rounded down; all saturate to -0x400..0x3FF (x 16 here).
        c[0] = clamp(scale == 0 ? d * 32 : d * q[0] * 16, -16384, 16368);
        for (int k = 0; p < in.size();) {
            const uint16_t a = in[p++];
            if (a == 0xFE00)
                break;
            k += (a >> 10) + 1;
            if (k > 63)
                break;
            const int v = sext(a & 0x3FF, 10), m = q[k] * scale;
            const int value = scale == 0 ? v * 32 : int(std::floor((v * m + 4) / 8.0)) * 16;
            c[scale == 0 ? k : kZigzag[k]] = clamp(value, -16384, 16368);
            if (k == 63)
                break;
        }
        // Each pass rounds to whole numbers: its sum over 2^13 (the
        // coefficients here are 16 times their value), half up.
        int16_t mid[64];
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                int64_t s = 0;
                for (int f = 0; f < 8; ++f)
                    s += int64_t(u[f * 8 + y] >> 3) * (c[f * 8 + x] / 16);
                mid[y * 8 + x] = int16_t(int32_t(uint32_t(s) + 0x1000) >> 13);
            }
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                int64_t s = 0;
                for (int f = 0; f < 8; ++f)
                    s += int64_t(u[f * 8 + x] >> 3) * mid[y * 8 + f];
                out[y * 8 + x] = clamp(sext((uint32_t(s) + 0x1000) >> 13 & 0x1FF, 9), -128, 127);
            }
        return true;
    }

    static void pixel(int y, int cr, int cb, int rgb[3])
    {
        const int r = y + ((cr * 359 + 128) >> 8);
        const int g = y + ((((-88 * cb) & ~31) - 183 * cr + 128) >> 8);
        const int b = y + ((cb * 454 + 128) >> 8);
        rgb[0] = clamp(sext(uint32_t(r), 9), -128, 127) + 128;
        rgb[1] = clamp(sext(uint32_t(g), 9), -128, 127) + 128;
        rgb[2] = clamp(sext(uint32_t(b), 9), -128, 127) + 128;
    }

    std::vector<uint8_t> decode(const std::vector<uint16_t>& in, int depth, bool sgn, bool bit15) const
    {
        std::vector<uint8_t> out;
        size_t p = 0;
        int blk[6][64];
        while (p < in.size()) {
            if (depth >= 2) {
                bool ok = true;
                for (int b = 0; b < 6 && ok; ++b)
                    ok = block(in, p, b < 2 ? qc : ql, blk[b]);
                if (!ok)
                    break;
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x) {
                        int rgb[3];
                        const int c = (y / 2) * 8 + x / 2;
                        pixel(blk[2 + (y / 8) * 2 + x / 8][(y % 8) * 8 + x % 8], blk[0][c], blk[1][c], rgb);
                        if (depth == 2) {
                            for (int i = 0; i < 3; ++i)
                                out.push_back(uint8_t(sgn ? rgb[i] - 128 : rgb[i]));
                        } else {
                            int px = 0;
                            for (int i = 0; i < 3; ++i)
                                px |= std::min(((rgb[i] & 0xFC) + 4) >> 3, 31) << (5 * i);
                            if (sgn)
                                px ^= 0x4210;
                            if (bit15)
                                px |= 0x8000;
                            out.push_back(uint8_t(px));
                            out.push_back(uint8_t(px >> 8));
                        }
                    }
            } else {
                if (!block(in, p, ql, blk[0]))
                    break;
                if (depth == 1) {
                    for (int i = 0; i < 64; ++i)
                        out.push_back(uint8_t(sgn ? blk[0][i] : blk[0][i] + 128));
                } else {
                    for (int i = 0; i < 64; i += 2) {
                        const int a = std::min((blk[0][i] + 136) >> 4, 15), b = std::min((blk[0][i + 1] + 136) >> 4, 15);
                        out.push_back(uint8_t((a | b << 4) ^ (sgn ? 0x88 : 0)));
                    }
                }
            }
        }
        return out;
    }
};

// ---- driving the decoder through its ports ----

void upload_tables(const Encoder& enc, const std::vector<int16_t>& table)
{
    mdec_write(0x24, 0x80000000u);
    mdec_write(0x20, 0x40000001u);
    for (int i = 0; i < 128; i += 4) {
        const uint8_t* b = i < 64 ? enc.quant_luma + i : enc.quant_chroma + i - 64;
        mdec_write(0x20, uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    }
    mdec_write(0x20, 0x60000000u);
    for (int i = 0; i < 64; i += 2)
        mdec_write(0x20, uint16_t(table[i]) | uint32_t(uint16_t(table[i + 1])) << 16);
}

Model model_of(const Encoder& enc, const std::vector<int16_t>& table)
{
    Model m;
    std::memcpy(m.ql, enc.quant_luma, 64);
    std::memcpy(m.qc, enc.quant_chroma, 64);
    std::memcpy(m.u, table.data(), 128);
    return m;
}

uint32_t decode_command(uint32_t words, int depth, bool sgn, bool bit15)
{
    return 1u << 29 | uint32_t(depth) << 27 | uint32_t(sgn) << 26 | uint32_t(bit15) << 25 | words;
}

// Sends a decode command with the stream (padded with filler to whole words)
// and reads every output word back as DMA channel 1 takes it (colour
// macroblocks in raster order), or through the data port.
std::vector<uint8_t> run_decode(std::vector<uint16_t> stream, int depth, bool sgn, bool bit15 = false,
                                bool port = false)
{
    if (stream.size() & 1)
        stream.push_back(0xFE00);
    mdec_write(0x20, decode_command(uint32_t(stream.size() / 2), depth, sgn, bit15));
    for (size_t i = 0; i < stream.size(); i += 2)
        mdec_write(0x20, stream[i] | uint32_t(stream[i + 1]) << 16);
    std::vector<uint8_t> out;
    while (mdec_out_pending()) {
        const uint32_t w = port ? mdec_read(0x20) : mdec_dma_read_word();
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(w >> (8 * i)));
    }
    return out;
}

class MdecDecode : public ::testing::Test {
protected:
    void SetUp() override
    {
        table = game_idct_table();
        upload_tables(enc, table);
    }
    Encoder enc;
    std::vector<int16_t> table;
};

// ---- colour pictures ----

struct ColourCase {
    int depth;
    bool sgn;
    bool bit15;
};

class MdecColour : public MdecDecode, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(MdecColour, EncodedPictureDecodesExactlyAndCloseToTheSource)
{
    const ColourCase c = GetParam();
    ColourPicture pic(48, 32);
    for (int my = 0; my < 2; ++my)
        for (int mx = 0; mx < 3; ++mx)
            pic.encode_macroblock(enc, mx, my);
    const Model model = model_of(enc, table);
    std::vector<uint16_t> stream = enc.stream;
    const uint32_t decodes = mdec_decode_count();
    const std::vector<uint8_t> out = run_decode(stream, c.depth, c.sgn, c.bit15);
    EXPECT_EQ(mdec_decode_count(), decodes + 1);
    const std::vector<uint8_t> want = model.decode(stream, c.depth, c.sgn, c.bit15);
    ASSERT_EQ(out.size(), size_t(6) * (c.depth == 2 ? 768 : 512));
    ASSERT_EQ(out, want);
    EXPECT_EQ(mdec_state.decode_macroblocks, 6u);
    EXPECT_EQ(mdec_state.decode_blocks, 36u);

    // Through the data port each macroblock comes an 8 x 8 block at a time
    // (top left, top right, bottom left, bottom right), row by row: a block
    // row of 8 pixels is 4 words in 15-bit, 6 in 24-bit.
    const std::vector<uint8_t> port = run_decode(stream, c.depth, c.sgn, c.bit15, true);
    ASSERT_EQ(port.size(), out.size());
    const size_t row_words = c.depth == 2 ? 6 : 4;
    size_t k = 0;
    for (size_t m = 0; m < 6; ++m)
        for (size_t b = 0; b < 4; ++b)
            for (size_t r = 0; r < 8; ++r)
                for (size_t j = 0; j < row_words; ++j, ++k) {
                    const size_t raster = m * 32 * row_words + ((b >> 1) * 8 + r) * 2 * row_words + (b & 1) * row_words + j;
                    ASSERT_EQ(0, std::memcmp(&port[4 * k], &out[4 * raster], 4)) << "port word " << k;
                }

    // Against the source: macroblocks come out one after another, 16 pixels a row.
    double total = 0;
    int worst = 0;
    for (int m = 0; m < 6; ++m)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const uint8_t* src = &pic.rgb[(size_t((m / 3) * 16 + y) * 48 + (m % 3) * 16 + x) * 3];
                int got[3];
                if (c.depth == 2) {
                    for (int i = 0; i < 3; ++i)
                        got[i] = out[(m * 256 + y * 16 + x) * 3 + i] ^ (c.sgn ? 0x80 : 0);
                } else {
                    int px = out[(m * 256 + y * 16 + x) * 2] | out[(m * 256 + y * 16 + x) * 2 + 1] << 8;
                    EXPECT_EQ(px >> 15, c.bit15 ? 1 : 0);
                    if (c.sgn)
                        px ^= 0x4210;
                    for (int i = 0; i < 3; ++i)
                        got[i] = ((px >> (5 * i)) & 31) * 8;
                }
                for (int i = 0; i < 3; ++i) {
                    const int e = std::abs(got[i] - src[i]);
                    total += e;
                    worst = std::max(worst, e);
                }
            }
    EXPECT_LT(total / (6 * 256 * 3), 3.0);
    EXPECT_LE(worst, 24);
}

INSTANTIATE_TEST_SUITE_P(Depths, MdecColour,
                         ::testing::Values(ColourCase{2, false, false}, ColourCase{2, true, false},
                                           ColourCase{3, false, false}, ColourCase{3, true, false},
                                           ColourCase{3, false, true}, ColourCase{3, true, true}));

// ---- monochrome ----

class MdecMono : public MdecDecode, public ::testing::WithParamInterface<std::pair<int, bool>> {};

TEST_P(MdecMono, BlocksDecodeExactly)
{
    const auto [depth, sgn] = GetParam();
    double s[64];
    for (int b = 0; b < 3; ++b) {
        for (int i = 0; i < 64; ++i)
            s[i] = (i % 8) * 14 - 60 + (i / 8) * (b * 5 - 5) + ((i * 7 + b) % 5) * 6;
        enc.block(s, enc.quant_luma);
    }
    const std::vector<uint8_t> out = run_decode(enc.stream, depth, sgn);
    const std::vector<uint8_t> want = model_of(enc, table).decode(enc.stream, depth, sgn, false);
    ASSERT_EQ(out.size(), size_t(3) * (depth == 1 ? 64 : 32));
    EXPECT_EQ(out, want);
    EXPECT_EQ(mdec_state.decode_macroblocks, 3u);
    // Close to the source: the first sample of the first block.
    const int v0 = depth == 1 ? int(uint8_t(out[0] ^ (sgn ? 0x80 : 0))) - 128 : ((out[0] ^ (sgn ? 0x88 : 0)) & 15) * 16 - 128;
    EXPECT_NEAR(v0, -60, 16);
}

INSTANTIATE_TEST_SUITE_P(Depths, MdecMono,
                         ::testing::Values(std::pair{0, false}, std::pair{0, true}, std::pair{1, false},
                                           std::pair{1, true}));

// ---- block structure ----

TEST_F(MdecDecode, DcOnlyBlockIsFlatAndFillerBetweenMacroblocksIsSkipped)
{
    // Monochrome: one DC halfword and an end code give a flat block.
    std::vector<uint8_t> out = run_decode({uint16_t(1 << 10 | 5), 0xFE00}, 1, true);
    ASSERT_EQ(out.size(), 64u);
    for (uint8_t v : out)
        EXPECT_EQ(v, out[0]);
    EXPECT_NE(out[0], 0);

    // Two colour macroblocks with two filler halfwords between them.
    std::vector<uint16_t> s;
    for (int mb = 0; mb < 2; ++mb) {
        for (int b = 0; b < 6; ++b) {
            s.push_back(uint16_t(1 << 10 | ((b - 2) & 0x3FF)));
            s.push_back(0xFE00);
        }
        if (mb == 0) {
            s.push_back(0xFE00);
            s.push_back(0xFE00);
        }
    }
    out = run_decode(s, 2, false);
    EXPECT_EQ(mdec_state.decode_macroblocks, 2u);
    EXPECT_EQ(mdec_state.decode_stop_reason, 1u);
    ASSERT_EQ(out.size(), 2 * 768u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 768, out.begin() + 768));
}

// A DC-only block is flat at the DC value / 8 (level x quant[0] / 8), with
// the transform's rounding; scale 0 takes level x 2 whatever the table holds.
// A DC value of 4 is half a level, and still 0: the first pass gives 1
// (4 x 2896 / 8192 = 1.41), the second 0 (1 x 2896 / 8192 = 0.35).
TEST_F(MdecDecode, DcOnlyBlockLevels)
{
    struct {
        int scale, level, quant0, sample;
    } const cases[] = {
        {1, 4, 2, 1},  {1, 32, 2, 8}, {1, 36, 2, 9}, {1, -4, 2, -1}, {1, -32, 2, -8}, {1, 2, 2, 0},
        {3, 20, 8, 20}, {1, 1, 2, 0}, {0, 4, 16, 1}, {0, 32, 2, 8},  {1, 511, 2, 127}, {1, -512, 2, -128},
    };
    for (const auto& c : cases) {
        enc.quant_luma[0] = uint8_t(c.quant0);
        upload_tables(enc, table);
        const std::vector<uint8_t> out = run_decode({uint16_t(c.scale << 10 | (c.level & 0x3FF)), 0xFE00}, 1, true);
        ASSERT_EQ(out.size(), 64u);
        for (uint8_t v : out) ASSERT_EQ(int8_t(v), c.sample) << c.scale << " " << c.level << " " << c.quant0;
    }
}

// Scale 0 stores the block in natural order: the third value is horizontal
// frequency 2 (rows repeat), where the zig-zag order would make it vertical
// frequency 1 (columns repeat).
TEST_F(MdecDecode, ScaleZeroBlockIsInNaturalOrder)
{
    const std::vector<uint8_t> plain = run_decode({0, uint16_t(1 << 10 | 40), 0xFE00}, 1, true);
    ASSERT_EQ(plain.size(), 64u);
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 8, plain.begin() + 56));
    EXPECT_NE(plain[0], plain[3]);
    const std::vector<uint8_t> zigzag = run_decode({1 << 10, uint16_t(1 << 10 | 40), 0xFE00}, 1, true);
    EXPECT_EQ(zigzag[0], zigzag[7]);
    EXPECT_NE(zigzag[0], zigzag[56]);
    const std::vector<uint16_t> s = {0, uint16_t(1 << 10 | 40), uint16_t(5 << 10 | 0x3F0), 0xFE00};
    EXPECT_EQ(run_decode(s, 1, false), model_of(enc, table).decode(s, 1, false, false));
}

TEST_F(MdecDecode, ZeroMacroblockIsMidGreyIn15Bit)
{
    std::vector<uint16_t> s;
    for (int b = 0; b < 6; ++b) {
        s.push_back(0);
        s.push_back(0xFE00);
    }
    for (const auto& [sgn, bit15, px] : {std::tuple{false, false, 0x4210}, std::tuple{true, false, 0x0000},
                                         std::tuple{false, true, 0xC210}, std::tuple{true, true, 0x8000}}) {
        const std::vector<uint8_t> out = run_decode(s, 3, sgn, bit15);
        ASSERT_EQ(out.size(), 512u);
        for (size_t i = 0; i < out.size(); i += 2)
            ASSERT_EQ(out[i] | out[i + 1] << 8, px) << "signed " << sgn << " bit15 " << bit15;
    }
}

// A stream that ends (in filler) before block b of the second macroblock
// stops with reason 2 + b; the blocks decoded come out, the first macroblock
// and any luminance block of the second, each as it is decoded.
TEST_F(MdecDecode, InputEndingMidMacroblockStopsWithTheBlockReason)
{
    for (int cut = 0; cut < 6; ++cut) {
        std::vector<uint16_t> s;
        for (int b = 0; b < 6 + cut; ++b) {
            s.push_back(uint16_t(2 << 10 | 3));
            s.push_back(0xFE00);
        }
        s.insert(s.end(), {0xFE00, 0xFE00});  // trailing filler: the next block has nothing to start on
        const std::vector<uint8_t> out = run_decode(s, 2, false);
        EXPECT_EQ(mdec_state.decode_stop_reason, uint32_t(2 + cut)) << cut;
        EXPECT_EQ(mdec_state.decode_macroblocks, 1u);
        EXPECT_EQ(mdec_state.decode_blocks, uint32_t(6 + cut));
        EXPECT_EQ(mdec_state.decode_input_pos, mdec_state.decode_input_end);
        EXPECT_EQ(out.size(), 768u + 192u * uint32_t(std::max(0, cut - 2))) << cut;
    }
}

TEST_F(MdecDecode, RunPastTheLastCoefficientEndsTheBlock)
{
    // k reaches 63 exactly: stored, and the following end code is left as
    // filler for the next block. Then a run past 63 ends the next block at
    // once; both blocks decode and match the model.
    std::vector<uint16_t> s = {uint16_t(1 << 10 | 20), uint16_t(61 << 10 | 7), uint16_t(0 << 10 | 0x3F0), 0xFE00,
                               uint16_t(1 << 10 | 0x3FB), uint16_t(63 << 10 | 9), uint16_t(0 << 10 | 11), 0xFE00};
    const std::vector<uint8_t> out = run_decode(s, 1, false);
    ASSERT_EQ(out.size(), 3 * 64u);
    EXPECT_EQ(mdec_state.decode_blocks, 3u);
    EXPECT_EQ(out, model_of(enc, table).decode(s, 1, false, false));
}

// A block ends as its index reaches 63: the halfword after the last
// coefficient starts the next block (an end code there is skipped as
// filler), so none is swallowed. Each stream is two monochrome blocks.
TEST_F(MdecDecode, BlockEndsAtTheLastCoefficient)
{
    const struct {
        const char* what;
        std::vector<uint16_t> stream;
        uint32_t first_halfwords;  // used by the first block
    } cases[] = {
        {"end code after it", {1 << 10 | 20, 62 << 10 | 7, 0xFE00, 1 << 10 | 9, 0xFE00}, 2},
        {"next DC right after it", {1 << 10 | 20, 62 << 10 | 7, 1 << 10 | 9, 0xFE00}, 2},
        {"index 63 by single steps", {1 << 10 | 20, 61 << 10 | 7, 0x0005, 1 << 10 | 9, 0xFE00}, 3},
        {"run past 63", {1 << 10 | 20, 40 << 10 | 7, 30 << 10 | 5, 1 << 10 | 9, 0xFE00}, 3},
    };
    for (const auto& c : cases) {
        std::vector<uint16_t> s = c.stream;
        const std::vector<uint8_t> out = run_decode(s, 1, true);
        ASSERT_EQ(out.size(), 2 * 64u) << c.what;
        EXPECT_EQ(mdec_state.decode_blocks, 2u) << c.what;
        EXPECT_EQ(out, model_of(enc, table).decode(s, 1, true, false)) << c.what;
        // The second block is the DC-only block of level 9.
        const std::vector<uint8_t> second = run_decode({uint16_t(1 << 10 | 9), 0xFE00}, 1, true);
        EXPECT_TRUE(std::equal(second.begin(), second.end(), out.begin() + 64)) << c.what;
        uint16_t* const fifo = mdec_state.input_fifo;
        mdec_state.input_fifo = s.data();
        int16_t coeff[64];
        uint32_t p = 0;
        const bool ok = mdec_decode_block(coeff, mdec_state.quant_luma, p, uint32_t(s.size()));
        mdec_state.input_fifo = fifo;
        EXPECT_TRUE(ok) << c.what;
        EXPECT_EQ(p, c.first_halfwords) << c.what;
    }
}

TEST_F(MdecDecode, ExtremeLevelsClampLikeTheModel)
{
    // Large DC and AC levels with the largest scale: coefficients clamp to
    // -0x400..0x3FF and the samples to -128..127; quant[0] = 0 gives a DC of 0.
    std::vector<uint16_t> s;
    for (int b = 0; b < 12; ++b) {
        s.push_back(uint16_t(63 << 10 | ((b & 1) ? 0x201 : 0x1FF)));
        for (int k = 0; k < 10; ++k)
            s.push_back(uint16_t((k & 3) << 10 | ((k * 97 + b * 31) & 0x3FF)));
        s.push_back(0xFE00);
    }
    Model model = model_of(enc, table);
    EXPECT_EQ(run_decode(s, 2, false), model.decode(s, 2, false, false));
    enc.quant_luma[0] = 0;
    upload_tables(enc, table);
    model = model_of(enc, table);
    EXPECT_EQ(run_decode(s, 3, true), model.decode(s, 3, true, false));
}

// A block worked out by hand. The transform table is -32768 on its
// diagonal, so each pass multiplies by -4096 / 32768 with its rounding and a
// coefficient h (16 x h inside) comes out at its own position as
// floor((h + 2) / 4). The DC is level x quant[0]; an AC value is
// (level x quant x scale + 4) / 8, rounded down:
//   DC     40 x 2           =  80       -> 20
//   k = 1   3 x 7  x 1 =  21 -> 25 / 8 =  3 ->  1   (natural position 1)
//   k = 2   4 x 11 x 1 =  44 -> 48 / 8 =  6 ->  2   (position 8)
//   k = 3 -12 x 7  x 1 = -84 -> -80 / 8 = -10 -> -2 (position 16)
//   k = 4  -6 x 3  x 1 = -18 -> -14 / 8 = -2 ->  0  (position 9)
//   k = 5   2 x 1  x 1 =   2 ->   6 / 8 =  0 ->  0  (position 2)
TEST_F(MdecDecode, AcValuesRoundToNearestAsTheConsoleDoes)
{
    const uint8_t quant[6] = {2, 7, 11, 7, 3, 1};
    std::memcpy(enc.quant_luma, quant, sizeof quant);
    std::vector<int16_t> diagonal(64, 0);
    for (int i = 0; i < 8; ++i)
        diagonal[i * 9] = -32768;
    upload_tables(enc, diagonal);
    const std::vector<uint16_t> s = {1 << 10 | 40, 3, 4, 0x3F4 /* -12 */, 0x3FA /* -6 */, 2, 0xFE00};
    const std::vector<uint8_t> out = run_decode(s, 1, true);
    ASSERT_EQ(out.size(), 64u);
    int8_t want[64] = {};
    want[0] = 20;
    want[1] = 1;
    want[8] = 2;
    want[16] = -2;
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(int8_t(out[i]), want[i]) << "position " << i;
}

// Dequantised values saturate to -0x400..0x3FF, the DC too; a table entry of
// 0 gives 0 at any scale.
TEST(MdecDequant, ValuesSaturateToElevenBits)
{
    uint8_t quant[64];
    std::memset(quant, 255, sizeof quant);
    quant[5] = 0;
    uint16_t in[] = {63 << 10 | 0x1FF, 0x1FF, 0x200, 0, 0, 0x1FF, 0xFE00};
    uint16_t* const fifo = mdec_state.input_fifo;
    mdec_state.input_fifo = in;
    int16_t coeff[64];
    uint32_t p = 0;
    const bool ok = mdec_decode_block(coeff, quant, p, 7);
    mdec_state.input_fifo = fifo;
    ASSERT_TRUE(ok);
    EXPECT_EQ(p, 7u);
    EXPECT_EQ(coeff[0], 0x3FF * 16);    // 511 x 255
    EXPECT_EQ(coeff[1], 0x3FF * 16);    // 511 x 255 x 63
    EXPECT_EQ(coeff[8], -0x400 * 16);   // -512 x 255 x 63
    EXPECT_EQ(coeff[2], 0);             // k = 5: quant 0
}

// ---- kernels against their plain forms ----

TEST(MdecKernels, FastTransformMatchesReferenceAtTheBounds)
{
    uint32_t x = 12345;
    auto next = [&x] { return x = x * 1103515245u + 12345u; };
    int16_t table[64], coeff[64], fast[64], ref[64];
    MdecIdct plan;
    for (int t = 0; t < 200; ++t) {
        for (int i = 0; i < 64; ++i) {
            // Table entries at the edges of what a table upload can give.
            const uint32_t r = next() >> 16;
            table[i] = int16_t(t % 3 == 0 ? ((r & 1) ? 4095 : -4096) : int(r % 8192) - 4096);
            const uint32_t c = next() >> 16;
            coeff[i] = int16_t(t % 4 == 0 ? ((c & 1) ? 16383 : -16384) : (c % 3 ? 0 : int(c % 32768) - 16384));
        }
        mdec_idct_prepare(&plan, table);
        ASSERT_TRUE(plan.fast);
        mdec_idct_reference(table, coeff, ref);
        mdec_idct_block(plan, coeff, fast);
        ASSERT_EQ(0, std::memcmp(fast, ref, sizeof ref)) << "case " << t;
    }
    // An entry outside -4096..4095 (only a loaded record holds one) takes
    // the plain form, wrapping included.
    for (int i = 0; i < 64; ++i)
        table[i] = int16_t(i % 2 ? 32767 : -32768);
    mdec_idct_prepare(&plan, table);
    EXPECT_FALSE(plan.fast);
    mdec_idct_reference(table, coeff, ref);
    mdec_idct_block(plan, coeff, fast);
    EXPECT_EQ(0, std::memcmp(fast, ref, sizeof ref));
}

TEST(MdecKernels, EightPixelConversionMatchesSinglePixels)
{
    // Every Y, Cr and Cb in -128..127, in both output forms.
    int16_t y[8], cr[4], cb[4];
    uint8_t out24[24], out15[16];
    for (int c = 0; c < 256 * 256; c += 4) {
        for (int i = 0; i < 4; ++i) {
            cr[i] = int16_t(((c + i) >> 8) - 128);
            cb[i] = int16_t(((c + i) & 0xFF) - 128);
        }
        for (int y0 = -128; y0 < 128; y0 += 8) {
            for (int i = 0; i < 8; ++i)
                y[i] = int16_t(y0 + ((i * 3 + c) & 7));
            const bool sgn = (c >> 2) & 1, bit15 = (c >> 3) & 1;
            mdec_yuv_to_rgb24_x8(y, cr, cb, sgn, out24);
            mdec_yuv_to_rgb15_x8(y, cr, cb, sgn, bit15, out15);
            for (int i = 0; i < 8; ++i) {
                int want[3];
                Model::pixel(y[i], cr[i / 2], cb[i / 2], want);
                const uint32_t rgb = mdec_yuv_to_pixel(y[i], cr[i / 2], cb[i / 2]);
                for (int k = 0; k < 3; ++k) {
                    ASSERT_EQ(int((rgb >> (8 * k)) & 0xFF), want[k]);
                    ASSERT_EQ(out24[3 * i + k], uint8_t(want[k] ^ (sgn ? 0x80 : 0)));
                }
                ASSERT_EQ(out15[2 * i] | out15[2 * i + 1] << 8, mdec_pixel_to_rgb15(rgb, sgn, bit15));
            }
        }
    }
}

TEST(MdecSelfTest, LeavesUnitTablesAndAZeroTransform)
{
    mdec_self_test();
    const MdecState& s = mdec_state;
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(s.quant_luma[i], 1);
        EXPECT_EQ(s.quant_chroma[i], 1);
        EXPECT_EQ(s.idct_table[i], 0);
    }
    EXPECT_EQ(mdec_status(), 0x80040000u);  // as after a reset
    EXPECT_FALSE(mdec_active_recently(30));
    // Until a game uploads its tables, every block decodes flat grey.
    const std::vector<uint8_t> out = run_decode(
        {uint16_t(1 << 10 | 100), 0x0455, 0xFE00, 0, 0xFE00, 0, 0xFE00, 0, 0xFE00, 0, 0xFE00, 0, 0xFE00}, 3, false);
    ASSERT_EQ(out.size(), 512u);
    for (size_t i = 0; i < out.size(); i += 2)
        ASSERT_EQ(out[i] | out[i + 1] << 8, 0x4210);
}

}  // namespace
