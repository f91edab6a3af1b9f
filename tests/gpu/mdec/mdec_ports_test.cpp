// MDEC ports: command protocol, status word, read-out and the DMA entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpu/mdec/mdec.h"
#include "gpu/neighbours.h"

namespace {

constexpr uint32_t kData = 0x20;
constexpr uint32_t kStatus = 0x24;

// Flat colour macroblocks: six DC-only blocks each.
std::vector<uint32_t> flat_macroblocks(int count)
{
    std::vector<uint32_t> words;
    for (int i = 0; i < count * 6; ++i)
        words.push_back(uint32_t(1 << 10 | (i % 7)) | 0xFE00u << 16);
    return words;
}

uint32_t decode_cmd(uint32_t words, int depth) { return 1u << 29 | uint32_t(depth) << 27 | words; }

class MdecPorts : public ::testing::Test {
protected:
    void SetUp() override
    {
        mdec_self_test();
        sched_cycle_counter = 0;
        mdec_write(kStatus, 0x80000000u);
    }
};

TEST_F(MdecPorts, ResetStatusAndWhatResetKeeps)
{
    // The console's reset value: output empty, block 4, every other field 0.
    EXPECT_EQ(mdec_read(kStatus), 0x80040000u);
    EXPECT_EQ(mdec_state.last_status, 0x80040000u);
    // Enable bits are stored on every control write; a reset drops pending
    // output but keeps the tables.
    mdec_write(kData, 0x40000000u);  // luma table only
    for (int i = 0; i < 16; ++i)
        mdec_write(kData, 0x04030201u * uint32_t(i + 1));
    mdec_write(kData, 0x60000000u);
    for (int i = 0; i < 32; ++i)
        mdec_write(kData, 0xFFF00010u);  // U = 16, then -16
    const auto words = flat_macroblocks(1);
    mdec_write(kData, decode_cmd(uint32_t(words.size()), 2));
    for (uint32_t w : words)
        mdec_write(kData, w);
    EXPECT_TRUE(mdec_out_pending());
    mdec_write(kStatus, 0x80000000u | 0x60000000u);
    EXPECT_FALSE(mdec_out_pending());
    EXPECT_EQ(mdec_state.enable_dma_in, 1);
    EXPECT_EQ(mdec_state.enable_dma_out, 1);
    EXPECT_EQ(mdec_read(kStatus), 0x90040000u);  // bit 28: ready for input
    EXPECT_EQ(mdec_state.quant_luma[0], 1);
    EXPECT_EQ(mdec_state.quant_luma[63], 64);
    // A luminance-only upload leaves the colour table as it was (all 1).
    EXPECT_EQ(mdec_state.quant_chroma[0], 1);
    EXPECT_EQ(mdec_state.quant_chroma[63], 1);
    // Transposed and divided by 8: table[p][f] = U[f][p] >> 3.
    EXPECT_EQ(mdec_state.idct_table[0 * 8 + 0], 2);
    EXPECT_EQ(mdec_state.idct_table[1 * 8 + 0], -2);
    EXPECT_EQ(mdec_state.idct_table[0 * 8 + 1], 2);
}

// Command 2 takes the luminance table, and the colour table after it only
// when bit 0 is set: each table upload below follows the one before it.
TEST_F(MdecPorts, TableUploadsInStreamOrder)
{
    const struct {
        uint32_t cmd;
        uint32_t words;
        uint8_t first;        // parameter byte i holds first + i
        uint8_t luma0, chroma0;  // the tables' first entries afterwards
    } uploads[] = {
        {0x40000001u, 32, 0, 0, 64},    // both tables
        {0x40000000u, 16, 100, 100, 64},  // luminance only: colour kept
        {0x5E000000u, 16, 7, 7, 64},    // bits 25-28 set, still luminance only
        {0x40000001u, 32, 50, 50, 114},
    };
    for (const auto& u : uploads) {
        mdec_write(kData, u.cmd);
        for (uint32_t i = 0; i < u.words; ++i) {
            uint32_t w = 0;
            for (uint32_t b = 0; b < 4; ++b)
                w |= uint32_t(uint8_t(u.first + 4 * i + b)) << (8 * b);
            mdec_write(kData, w);
        }
        EXPECT_EQ(mdec_state.busy, 0) << std::hex << u.cmd;
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(mdec_state.quant_luma[i], uint8_t(u.luma0 + i)) << std::hex << u.cmd << " " << i;
            ASSERT_EQ(mdec_state.quant_chroma[i], uint8_t(u.chroma0 + i)) << std::hex << u.cmd << " " << i;
        }
    }
    mdec_write(kData, 0x60000000u);
    for (int i = 0; i < 64; i += 2)
        mdec_write(kData, uint32_t(uint16_t(int16_t(-8 * i - 3))) | uint32_t(8 * (i + 1) + 7) << 16);
    for (int f = 0; f < 8; ++f)
        for (int p = 0; p < 8; ++p) {
            const int i = f * 8 + p;
            const int u = (i & 1) ? 8 * i + 7 : -8 * i - 3;
            EXPECT_EQ(mdec_state.idct_table[p * 8 + f], u >> 3) << f << "," << p;
        }
}

TEST_F(MdecPorts, StatusWhileCollectingAndCommandsWithoutParameters)
{
    mdec_write(kStatus, 0x40000000u);  // DMA in enabled
    mdec_write(kData, decode_cmd(5, 3) | 1u << 25 | 1u << 26);
    uint32_t st = mdec_read(kStatus);
    EXPECT_EQ(st & 0xFFFF, 4u);  // five words missing, minus one
    EXPECT_EQ(st >> 16 & 7, 4u);
    EXPECT_EQ(st >> 23 & 0xF, 0xFu);  // bit15, signed, depth 3
    EXPECT_TRUE(st & 1u << 28);
    EXPECT_TRUE(st & 1u << 29);  // busy
    EXPECT_FALSE(st & 1u << 30);
    EXPECT_TRUE(st & 1u << 31);
    mdec_write(kData, 0xFE00FE00u);
    mdec_write(kData, 0xFE00FE00u);
    EXPECT_EQ(mdec_read(kStatus) & 0xFFFF, 2u);

    // Decode count 0, and operations 0, 4-7: no parameters, idle at once.
    // Every command shows its bits 25-28 in status bits 23-26; operation 0
    // and the invalid 4-7 show their bits 0-15 as they are (no minus one),
    // a decode of 0 words has none due (FFFFh).
    const struct {
        uint32_t cmd, status;
    } cases[] = {
        {decode_cmd(0, 2), 0x8404FFFFu},  {0x00000005u, 0x80040005u}, {0x1E00ABCDu, 0x8784ABCDu},
        {0x80000000u, 0x80040000u},       {0xA2001234u, 0x80841234u}, {0xCC00FFFFu, 0x8304FFFFu},
        {0xF0000001u, 0x84040001u},
    };
    for (const auto& c : cases) {
        mdec_write(kStatus, 0x80000000u);
        const uint32_t count = mdec_decode_count();
        mdec_write(kData, c.cmd);
        EXPECT_EQ(mdec_state.busy, 0) << std::hex << c.cmd;
        EXPECT_EQ(mdec_read(kStatus), c.status) << std::hex << c.cmd;
        EXPECT_EQ(mdec_decode_count(), count);
        EXPECT_FALSE(mdec_out_pending());
    }
    // The reflected bits stay until the next command, which then collects
    // its parameters as usual.
    mdec_write(kData, 0x60000000u);
    EXPECT_EQ(mdec_read(kStatus), 0xA004001Fu);
}

// A 15-bit decode fed word by word, each word one whole DC-only block, with
// both request lines enabled. The first 31 words change nothing but the
// count of words due; the 32nd completes the first burst and the decoder
// goes as far as its output allows: Y1 (32 words) readable, Y2 moving into
// the 49-word queue (17 words of it in), Y3 decoded behind it. The block
// field names the block moving in; the input stays full while the decoder
// has not used the burst up. Each read lets a word of the next block in, so
// the field moves on every 32 reads from the 15th.
TEST_F(MdecPorts, ColourDecodeFollowsTheBurstsAndTheOutputQueue)
{
    mdec_write(kStatus, 0x60000000u);
    const auto words = flat_macroblocks(11);
    mdec_write(kData, decode_cmd(64, 3));
    EXPECT_EQ(mdec_read(kStatus), 0xB604003Fu);
    for (int i = 0; i < 31; ++i) {
        mdec_write(kData, words[size_t(i)]);
        ASSERT_EQ(mdec_read(kStatus), 0xB604003Eu - uint32_t(i)) << "after word " << i + 1;
    }
    mdec_write(kData, words[31]);
    EXPECT_EQ(mdec_read(kStatus), 0x6E01001Fu);
    EXPECT_EQ(mdec_state.output_ready - mdec_state.output_pos, 49u * 4);
    EXPECT_EQ(mdec_state.output_size, 3u * 128);
    // Reads: (reads so far, status after them). The first burst holds five
    // macroblocks and the sixth's Cr and Cb: 20 blocks of output. The
    // decoder uses it up when it comes to the sixth's Y1, as the 19th block
    // goes into the queue: the input then asks for the next burst (bit 28),
    // and the queue runs dry, the data-out line dropping at 25 words left.
    const struct {
        int reads;
        uint32_t status;
    } after[] = {
        {14, 0x6E01001Fu},  {15, 0x6E02001Fu},  {47, 0x6E03001Fu},  {79, 0x6E00001Fu},  {558, 0x6E02001Fu},
        {559, 0x3E03001Fu}, {591, 0x3E00001Fu}, {614, 0x3E00001Fu}, {615, 0x3600001Fu}, {640, 0xB600001Fu},
    };
    int reads = 0;
    for (const auto& a : after) {
        for (; reads < a.reads; ++reads)
            mdec_read(kData);
        EXPECT_EQ(mdec_read(kStatus), a.status) << "after " << reads << " reads";
    }
    EXPECT_EQ(mdec_state.dma_read_underflows, 0u);
    // The second burst goes the same way; the command's last word is in.
    for (int i = 32; i < 64; ++i)
        mdec_write(kData, words[size_t(i)]);
    EXPECT_EQ(mdec_read(kStatus), 0x6E01FFFFu);
    while (!(mdec_read(kStatus) & 1u << 31)) {
        mdec_read(kData);
        ++reads;
    }
    EXPECT_EQ(reads, 10 * 128 + 2 * 32);  // ten macroblocks and Y1, Y2 of the eleventh
    EXPECT_EQ(mdec_read(kStatus), 0x8604FFFFu);
    EXPECT_EQ(mdec_state.decode_macroblocks, 10u);
    EXPECT_EQ(mdec_state.decode_stop_reason, 6u);  // the data ends before Y3
    EXPECT_EQ(mdec_state.dma_read_underflows, 0u);
}

// The end of a decode: once its last word is in, the input reads full
// (bit 30) until the command is over; the command ends when all its
// output is in the queue, and what is left is read as before (bit 29 while
// more than 128 bytes are). A last burst shorter than 32 words is taken
// when its last word comes. Monochrome decodes always show block 4.
TEST_F(MdecPorts, EndOfADecodeAndMonochrome)
{
    const auto words = flat_macroblocks(2);
    mdec_write(kData, decode_cmd(12, 2));
    for (int i = 0; i < 11; ++i)
        mdec_write(kData, words[size_t(i)]);
    EXPECT_EQ(mdec_read(kStatus), 0xA4040000u);
    EXPECT_FALSE(mdec_out_pending());
    mdec_write(kData, words[11]);
    // 24-bit: Y1 is 48 words, one word of Y2 is in. The last block goes
    // into the queue at read 335 and the command ends there.
    EXPECT_EQ(mdec_read(kStatus), 0x6401FFFFu);
    const struct {
        int reads;
        uint32_t status;
    } after[] = {
        {46, 0x6401FFFFu},  {47, 0x6402FFFFu},  {95, 0x6403FFFFu},  {143, 0x6400FFFFu},
        {191, 0x6401FFFFu}, {239, 0x6402FFFFu}, {287, 0x6403FFFFu}, {334, 0x6403FFFFu},
        {335, 0x6404FFFFu}, {351, 0x6404FFFFu}, {352, 0x4404FFFFu}, {384, 0x8404FFFFu},
    };
    int reads = 0;
    for (const auto& a : after) {
        for (; reads < a.reads; ++reads)
            mdec_read(kData);
        EXPECT_EQ(mdec_read(kStatus), a.status) << "after " << reads << " reads";
    }
    EXPECT_EQ(mdec_state.busy, 0);
    EXPECT_EQ(mdec_state.decode_stop_reason, 1u);
    EXPECT_EQ(mdec_state.output_size, 0u);  // read to the end

    mdec_write(kStatus, 0x80000000u);
    mdec_write(kData, decode_cmd(2, 1));
    mdec_write(kData, words[0]);
    EXPECT_EQ(mdec_read(kStatus) & 0x7FFFF, 0x40000u);
    EXPECT_FALSE(mdec_out_pending());
    mdec_write(kData, words[1]);
    EXPECT_EQ(mdec_read(kStatus), 0x4204FFFFu);
    EXPECT_EQ(mdec_state.output_size, 128u);
}

TEST_F(MdecPorts, ReadOutTailAndUnderflow)
{
    // One 4-bit block is 32 bytes; add a 15-bit macroblock? Use the 8-bit
    // path and then trim the read position to leave a two-byte tail.
    mdec_write(kData, decode_cmd(1, 1));
    mdec_write(kData, 0xFE000405u);
    ASSERT_EQ(mdec_state.output_size, 64u);
    mdec_state.output_size = mdec_state.output_ready = 62;
    for (int i = 0; i < 15; ++i)
        mdec_read(kData);
    EXPECT_EQ(mdec_state.output_pos, 60u);
    const uint32_t status = mdec_read(kStatus);
    EXPECT_TRUE(status & 1u << 30);
    EXPECT_FALSE(status & 1u << 31);
    const uint32_t tail = mdec_read(kData);
    EXPECT_EQ(tail >> 16, 0u);
    EXPECT_EQ(tail, uint32_t(mdec_state.output_buffer[60] | mdec_state.output_buffer[61] << 8));
    EXPECT_EQ(mdec_state.output_pos, 0u);
    EXPECT_EQ(mdec_state.output_size, 0u);
    EXPECT_EQ(mdec_state.dma_read_underflows, 0u);
    EXPECT_EQ(mdec_read(kData), 0u);
    EXPECT_EQ(mdec_dma_read_word(), 0u);
    EXPECT_EQ(mdec_state.dma_read_underflows, 2u);
    EXPECT_EQ(mdec_state.dma_out_words, 18u);
}

// Channel 0 brings commands their parameters. After a reset the decoder
// asks for input (its word count reads 0000h), so a first command may come
// by DMA too; once a command has all its words it asks for nothing more,
// not even when its output is read out: the program writes the next command
// word, and the burst behind a command stops at its last parameter.
TEST_F(MdecPorts, DmaBlocksStopWhenTheCommandHasItsWords)
{
    std::vector<uint32_t> words = {0x40000000u};
    for (int i = 0; i < 16; ++i)
        words.push_back(0x02020202u);
    const auto mbs = flat_macroblocks(2);
    words.push_back(decode_cmd(uint32_t(mbs.size()), 2));

    EXPECT_TRUE(mdec_out_ready());
    EXPECT_EQ(mdec_dma_write_block(words.data(), uint32_t(words.size())), 17u);
    EXPECT_EQ(mdec_state.quant_luma[5], 2);
    EXPECT_FALSE(mdec_out_ready());
    EXPECT_EQ(mdec_dma_write_block(words.data() + 17, 1), 0u);

    mdec_write(kData, decode_cmd(uint32_t(mbs.size()), 2));
    EXPECT_TRUE(mdec_out_ready());
    std::vector<uint32_t> more = mbs;
    more.push_back(0);
    EXPECT_EQ(mdec_dma_write_block(more.data(), uint32_t(more.size())), mbs.size());
    EXPECT_FALSE(mdec_out_ready());
    EXPECT_TRUE(mdec_out_pending());

    // Channel 1 drains it in blocks: whole words, no underflow counted.
    std::vector<uint32_t> out(600, 0xDEADBEEFu);
    EXPECT_EQ(mdec_dma_read_block(out.data(), 100), 100u);
    EXPECT_EQ(mdec_dma_read_block(out.data() + 100, 500), 284u);
    EXPECT_EQ(mdec_dma_read_block(out.data() + 384, 10), 0u);
    EXPECT_EQ(mdec_state.dma_out_words, 384u);
    EXPECT_EQ(mdec_state.dma_read_underflows, 0u);
    EXPECT_EQ(out[384], 0xDEADBEEFu);
    EXPECT_FALSE(mdec_out_ready());
    EXPECT_EQ(mdec_read(kStatus), 0x8404FFFFu);

    // The same macroblocks word by word through single DMA writes give the
    // picture in 15-bit form: three blocks decoded at once, the rest as the
    // output is read.
    mdec_write(kData, decode_cmd(uint32_t(mbs.size()), 3));
    for (uint32_t w : mbs)
        mdec_dma_write_word(w);
    EXPECT_EQ(mdec_state.output_size, 3 * 128u);
    EXPECT_EQ(mdec_dma_read_block(out.data(), 600), 256u);
    EXPECT_EQ(mdec_state.decode_macroblocks, 2u);

    mdec_dma_count_add(0, 7);
    mdec_dma_count_add(0, 3);
    EXPECT_EQ(mdec_state.dma_in_words, 10u);
}

// Channel 0 moves a decode's words a burst at a time: a burst the decoder
// has not used up leaves no room (no request, nothing taken), and the next
// one goes in once the output has been read far enough for the decoder to
// need it. Each word here is a whole block, so a burst holds five
// macroblocks and the sixth's Cr and Cb; the decoder comes to the sixth's
// Y1 as the 19th block goes into the output queue, 559 reads on.
TEST_F(MdecPorts, DmaInputWaitsForTheDecoderToUseItsBurst)
{
    mdec_write(kStatus, 0x40000000u);
    const auto words = flat_macroblocks(16);
    mdec_write(kData, decode_cmd(96, 3));
    EXPECT_TRUE(mdec_dma_in_request());
    EXPECT_EQ(mdec_dma_write_block(words.data(), 96), 32u);
    EXPECT_FALSE(mdec_dma_in_request());
    EXPECT_FALSE(mdec_out_ready());
    int reads = 0;
    for (; reads < 558; ++reads)
        mdec_read(kData);
    EXPECT_EQ(mdec_dma_write_block(words.data() + 32, 64), 0u);
    mdec_read(kData);
    EXPECT_TRUE(mdec_dma_in_request());
    // The second burst: the sixth macroblock's Y1 is decoded at once and
    // waits behind the block in the queue, so the burst stays in.
    EXPECT_EQ(mdec_dma_write_block(words.data() + 32, 64), 32u);
    EXPECT_EQ(mdec_read(kStatus) & 0xFFFF0000u, 0x66030000u);  // full, MB5 Y4 going in
    EXPECT_EQ(mdec_dma_write_block(words.data() + 64, 32), 0u);
    EXPECT_EQ(mdec_state.dma_read_underflows, 0u);
}

TEST_F(MdecPorts, DmaBlockSplitsParameterRuns)
{
    // Parameters arriving in odd-sized bursts land in order.
    const auto mbs = flat_macroblocks(3);
    std::vector<uint32_t> words = {decode_cmd(uint32_t(mbs.size()), 2)};
    words.insert(words.end(), mbs.begin(), mbs.end());
    std::vector<uint8_t> one_go;
    ASSERT_EQ(mdec_dma_write_block(words.data(), uint32_t(words.size())), words.size());
    one_go.assign(mdec_state.output_buffer, mdec_state.output_buffer + mdec_state.output_size);
    mdec_write(kStatus, 0x80000000u);
    size_t pos = 0;
    for (uint32_t n : {1u, 3u, 5u, 2u, 7u, 100u}) {
        const uint32_t take = uint32_t(std::min<size_t>(n, words.size() - pos));
        EXPECT_EQ(mdec_dma_write_block(words.data() + pos, take), take);
        pos += take;
    }
    ASSERT_EQ(pos, words.size());
    ASSERT_EQ(mdec_state.output_size, one_go.size());
    EXPECT_EQ(0, std::memcmp(mdec_state.output_buffer, one_go.data(), one_go.size()));
}

TEST_F(MdecPorts, ActiveRecentlyFollowsColourDecodes)
{
    EXPECT_FALSE(mdec_active_recently(2));
    sched_cycle_counter = 5'000'000;
    EXPECT_FALSE(mdec_active_recently(30));
    // Monochrome decodes do not count as movie playback.
    mdec_write(kData, decode_cmd(1, 1));
    mdec_write(kData, 0xFE000405u);
    EXPECT_FALSE(mdec_active_recently(2));
    const auto mbs = flat_macroblocks(1);
    mdec_write(kData, decode_cmd(uint32_t(mbs.size()), 3));
    for (uint32_t w : mbs)
        mdec_write(kData, w);
    EXPECT_EQ(mdec_last_decode_cycle, 5'000'000);
    EXPECT_TRUE(mdec_active_recently(2));
    sched_cycle_counter += 2 * 338688 + 169344;
    EXPECT_TRUE(mdec_active_recently(2));
    sched_cycle_counter += 1;
    EXPECT_FALSE(mdec_active_recently(2));
    EXPECT_TRUE(mdec_active_recently(3));
    sched_cycle_counter = 4'000'000;  // behind the last decode
    EXPECT_FALSE(mdec_active_recently(30));
}

TEST_F(MdecPorts, SnapshotInReplyOrderAndEmptyTrace)
{
    mdec_write(kStatus, 0x20000000u);
    mdec_write(kData, decode_cmd(3, 2) | 1u << 26);
    mdec_write(kData, 0xFE000401u);
    mdec_read(kStatus);
    MdecTraceSnapshot snap;
    mdec_trace_snapshot(&snap);
    mdec_trace_snapshot(nullptr);
    const uint32_t want[21] = {decode_cmd(3, 2) | 1u << 26, 6, 2, 0, 0, 2, 1, 0, 1, 0, 0, 1,
                               mdec_state.last_status, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(&snap, want, sizeof want));
    EXPECT_EQ(mdec_trace_count(), 0u);
    MdecTraceEvent ev[4];
    EXPECT_EQ(mdec_trace_read(0, 100, ev, 4), 0u);
    mdec_trace_clear();
}

}  // namespace
