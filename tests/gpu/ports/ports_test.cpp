// GP0 packet assembly, uploads, polylines, GPUSTAT, GPUREAD and GP1.
#include <gtest/gtest.h>

#include <vector>

#include "common/test_util.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "gpu/gpu_test_util.h"
#include "gpu/neighbours.h"
#include "gpu/swr/swr.h"
#include "core/time/irq.h"
#include "core/time/vblank.h"

using namespace gputest;

namespace {

TEST(Gp0Assembly, CommandLengthsFollowTheOpcodeTable)
{
    struct Case {
        int opcode, words;
    };
    const Case cases[] = {{0x00, 1}, {0x01, 1}, {0x02, 3}, {0x1F, 1}, {0x20, 4}, {0x27, 7},  {0x28, 5},
                          {0x2C, 9}, {0x30, 6}, {0x34, 9}, {0x38, 8}, {0x3C, 12}, {0x40, 3},  {0x48, -1},
                          {0x4F, -1}, {0x50, 4}, {0x58, -1}, {0x60, 3}, {0x64, 4}, {0x68, 2}, {0x6C, 3},
                          {0x70, 2}, {0x74, 3}, {0x78, 2}, {0x7C, 3}, {0x80, 4}, {0x9F, 4},  {0xA0, 3},
                          {0xDF, 3}, {0xE0, 1}, {0xEF, 1}, {0xF0, 1}, {0xFE, 1}, {0xFF, 1}};
    for (const Case& c : cases) EXPECT_EQ(gp0_command_word_count(c.opcode), c.words) << std::hex << c.opcode;
}

TEST(Gp0Assembly, OneWordCommandsRunAtOnceAndLongPacketsWaitForAllWords)
{
    fresh_gpu();
    gp0({0xE1000005});
    EXPECT_EQ(gpu_state.gp0_state, kGp0Idle);
    EXPECT_EQ(gpu_state.texpage_x, 5);

    // A shaded textured quad needs 12 words; nothing is drawn before the last.
    gp0({0xE1000000 | 10u | 2u << 7});
    const std::vector<uint32_t> quad = {0x3C808080, xy(0, 0), 0,          0x808080, xy(8, 0),  0,
                                        0x808080,   xy(0, 8), 0,          0x808080, xy(8, 8),  0};
    for (size_t i = 0; i + 1 < quad.size(); ++i) {
        gpu_gp0_write(quad[i]);
        EXPECT_EQ(gpu_state.gp0_state, kGp0Collecting);
    }
    gpu_gp0_write(quad.back());
    EXPECT_EQ(gpu_state.gp0_state, kGp0Idle);
    EXPECT_EQ(gpu_state.gp0_words_needed, 12);
}

TEST(Gp0Upload, OddPixelCountDropsTheLastHalfAndMaskBitsApply)
{
    fresh_gpu();
    gp0({0xA0000000, xy(10, 5), xy(3, 1), 0x22221111, 0x44443333});
    EXPECT_EQ(gpu_state.gp0_state, kGp0Idle);
    EXPECT_EQ(vram_at(10, 5), 0x1111);
    EXPECT_EQ(vram_at(11, 5), 0x2222);
    EXPECT_EQ(vram_at(12, 5), 0x3333);
    EXPECT_EQ(vram_at(13, 5), 0x0000);

    // Wraps at column 1024 within the same row.
    gp0(upload_words(1020, 7, 8, 1, {1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(vram_at(1023, 7), 4);
    EXPECT_EQ(vram_at(0, 7), 5);
    EXPECT_EQ(vram_at(3, 7), 8);

    // Check mask: pixels over bit-15 pixels are skipped; set mask forces bit 15.
    gp0(upload_words(0, 20, 2, 1, {0x8001, 0x0002}));
    gp0({0xE6000003});
    gp0(upload_words(0, 20, 2, 1, {0x0AAA, 0x0BBB}));
    EXPECT_EQ(vram_at(0, 20), 0x8001);
    EXPECT_EQ(vram_at(1, 20), 0x8BBB);
}

TEST(Gp0Upload, WordsAfterTheRectangleAreCommandsAgain)
{
    fresh_gpu();
    gp0({0xA0000000, xy(0, 0), xy(2, 2), 0x00020001, 0x00040003});
    EXPECT_EQ(gpu_state.gp0_state, kGp0Idle);
    gp0({0xE1000007});
    EXPECT_EQ(gpu_state.texpage_x, 7);
}

TEST(Gp0Polyline, TerminatorNeedsTwoVerticesAndShadedColourPositionsAreData)
{
    fresh_gpu();
    // One vertex seen: 0x55555555 is a vertex, not the terminator.
    gp0({0x48FFFFFF, xy(0, 0), 0x55555555});
    EXPECT_EQ(gpu_state.gp0_state, kGp0FlatPolyline);
    EXPECT_EQ(gpu_state.polyline_has_prev, 2);
    gp0({0x55555555});
    EXPECT_EQ(gpu_state.gp0_state, kGp0Idle);

    // Shaded: the terminator in the first colour position is a colour.
    gp0({0x58FFFFFF, xy(0, 0), 0x50005000});
    EXPECT_EQ(gpu_state.gp0_state, kGp0ShadedPolyline);
    gp0({xy(4, 0), 0x50005000});
    EXPECT_EQ(gpu_state.gp0_state, kGp0Idle);
}

TEST(Gp0Polyline, LongSegmentsAreDropped)
{
    fresh_gpu();
    gp0({0x48FFFFFF, xy(-600, 10), xy(600, 10), xy(600, 12), 0x55555555});
    EXPECT_EQ(vram_at(0, 10), 0);  // 1200 wide: not drawn
    EXPECT_EQ(vram_at(600 & 0x3FF, 11), 0x7FFF);
}

TEST(GpuStatus, ResetValueAndFieldPacking)
{
    fresh_gpu();
    gpu_reset(0);
    // Display off, ready for commands and DMA, and bit 13 set while
    // interlace is off.
    EXPECT_EQ(gpu_read_status(), 0x14802000u);
    gp0({0xE1000000 | 0x7FFu | 1u << 11});  // bit 11 needs GP1 09h first
    EXPECT_EQ(gpu_read_status() & 0xFFFFu, 0x27FFu);
    gp1(0x04000002);
    gp1(0x08000000 | 0x7Fu);
    gp1(0x03000000);
    const uint32_t s = gpu_read_status();
    EXPECT_EQ((s >> 29) & 3, 2u);
    EXPECT_TRUE(s & (1u << 25));
    EXPECT_EQ((s >> 16) & 0x7F, 0x7Fu);  // hres2, hres1, vres, PAL, 24-bit, interlace
    EXPECT_FALSE(s & (1u << 23));
}

// GPUSTAT bits 26 and 28 (and 25 where the DMA direction makes it mirror
// bit 28) are clear while the GPU is still drawing what it was given, on the
// guest clock; work given while busy queues behind it.
TEST(GpuStatus, ReadyBitsFollowTheDrawingTime)
{
    fresh_gpu();
    sched_cycle_counter = 1000;
    constexpr uint32_t kReady = 1u << 26 | 1u << 28;
    EXPECT_EQ(gpu_read_status() & kReady, kReady);
    EXPECT_LE(gpu_busy_until_cycle(), 1000u);

    struct Case {
        const char* name;
        std::vector<uint32_t> words;
    };
    const Case cases[] = {
        {"fill 256x256", {0x02000000, xy(0, 0), xy(256, 256)}},
        {"copy 64x64", {0x80000000, xy(0, 0), xy(100, 100), xy(64, 64)}},
        {"rectangle 100x100", {0x60FFFFFF, xy(0, 0), xy(100, 100)}},
        {"triangle", {0x20FFFFFF, xy(0, 0), xy(200, 0), xy(0, 200)}},
        {"line", {0x40FFFFFF, xy(0, 0), xy(300, 100)}},
        {"polyline", {0x48FFFFFF, xy(0, 0), xy(300, 0), xy(300, 200), 0x55555555}},
    };
    // While one command is drawn the FIFO is empty: bit 26 (command) is
    // clear, bit 28 (DMA block) set. A second command given meanwhile waits
    // in the FIFO, and bit 28 clears until its turn comes; so do the later
    // vertices of a polyline while its first segment is drawn.
    constexpr uint32_t kBlock = 1u << 28;
    for (const Case& c : cases) {
        gpu_reset(0);
        sched_cycle_counter = 1000;
        gp0(c.words);
        const uint64_t until = gpu_busy_until_cycle();
        EXPECT_GT(until, 1000u) << c.name;
        const bool polyline = (c.words[0] >> 24) == 0x48;
        EXPECT_EQ(gpu_read_status() & kReady, polyline ? 0u : kBlock) << c.name;
        sched_cycle_counter = until - 1;
        EXPECT_EQ(gpu_read_status() & kReady, kBlock) << c.name;
        sched_cycle_counter = until;
        EXPECT_EQ(gpu_read_status() & kReady, kReady) << c.name;
        sched_cycle_counter = 1000;
        gpu_reset(0);
        gp0(c.words);
        gp0({0x02000000, xy(0, 0), xy(16, 16)});
        EXPECT_EQ(gpu_read_status() & kReady, 0u) << c.name << ", then a fill";
        sched_cycle_counter = until;
        EXPECT_EQ(gpu_read_status() & kReady, kBlock) << c.name << ", then a fill";
        sched_cycle_counter = gpu_busy_until_cycle();
        EXPECT_EQ(gpu_read_status() & kReady, kReady) << c.name << ", then a fill";
    }

    // A bigger fill takes longer; a second primitive queues behind the first;
    // blending adds to a rectangle's time.
    gpu_reset(0);
    sched_cycle_counter = 0;
    gp0({0x02000000, xy(0, 0), xy(64, 64)});
    const uint64_t small = gpu_busy_until_cycle();
    gp0({0x02000000, xy(0, 0), xy(64, 64)});
    EXPECT_EQ(gpu_busy_until_cycle(), 2 * small);
    gpu_reset(0);
    gp0({0x02000000, xy(0, 0), xy(256, 256)});
    EXPECT_GT(gpu_busy_until_cycle(), 4 * small);
    gpu_reset(0);
    gp0({0x60FFFFFF, xy(0, 0), xy(100, 100)});
    const uint64_t opaque = gpu_busy_until_cycle();
    gpu_reset(0);
    gp0({0x62FFFFFF, xy(0, 0), xy(100, 100)});
    EXPECT_GT(gpu_busy_until_cycle(), opaque);

    // An upload keeps the GPU busy only for the write time its words took
    // less than: sent at once, a 64 x 64 upload is busy for a pixel a GPU
    // cycle (4096 of them, 11 to 7 CPU cycles); sent slowly, not at all.
    gpu_reset(0);
    sched_cycle_counter = 0;
    gp0(upload_words(0, 0, 64, 64, std::vector<uint16_t>(64 * 64, 0x1234)));
    EXPECT_EQ(gpu_busy_until_cycle(), (64u * 64u * 7u + 10u) / 11u);
    gpu_reset(0);
    gp0({0xA0000000, xy(0, 0), xy(64, 64)});
    sched_cycle_counter = 100000;
    for (int i = 0; i < 64 * 32; ++i) gp0({0x12341234});
    EXPECT_LE(gpu_busy_until_cycle(), 100000u);
    EXPECT_EQ(gpu_read_status() & kReady, kReady);

    // Bit 25 by DMA direction: off, FIFO not full, bit 28, bit 27.
    gpu_reset(0);
    sched_cycle_counter = 0;
    for (uint32_t dir = 0; dir < 4; ++dir) {
        gp1(0x04000000 | dir);
        EXPECT_EQ((gpu_read_status() >> 25) & 1, dir == 1 || dir == 2 ? 1u : 0u) << dir;
    }
    gp0({0x02000000, xy(0, 0), xy(64, 64)});
    for (uint32_t dir = 0; dir < 4; ++dir) {
        gp1(0x04000000 | dir);
        // Drawing with an empty FIFO: not full, and a DMA block is wanted.
        EXPECT_EQ((gpu_read_status() >> 25) & 1, dir == 1 || dir == 2 ? 1u : 0u) << dir;
    }
    gp0({0x02000000, xy(0, 0), xy(64, 64)});
    for (uint32_t dir = 0; dir < 4; ++dir) {
        gp1(0x04000000 | dir);
        // A second fill waiting in the FIFO: no DMA block is wanted.
        EXPECT_EQ((gpu_read_status() >> 25) & 1, dir == 1 ? 1u : 0u) << dir;
    }
    gp0({0xC0000000, xy(0, 0), xy(2, 1)});
    EXPECT_EQ((gpu_read_status() >> 25) & 1, 1u);  // direction 3 mirrors bit 27
    gpu_reset(0);
    sched_cycle_counter = 0;
}

// GPUSTAT bit 26 asks for a command word: it is clear while the GPU still
// wants the rest of a packet, the data of an upload or more polyline words,
// and set again once that ends. Bit 28 (DMA block, and bit 25 in DMA
// direction 2) stays set meanwhile, a part of a command in the FIFO leaving
// room for a block, except while a polyline runs and while a quad, its
// first triangle drawn, waits for its last vertex.
TEST(GpuStatus, ReadyBitsWhileWordsAreOwed)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> open;  // leaves the GPU wanting more words
        std::vector<uint32_t> rest;  // completes what was opened
        bool block_ready;            // bit 28 while waiting
    };
    const Case cases[] = {
        {"triangle", {0x20FFFFFF, xy(0, 0)}, {xy(4, 0), xy(0, 4)}, true},
        {"shaded quad", {0x38FFFFFF}, {xy(0, 0), 0, xy(4, 0), 0, xy(0, 4), 0, xy(4, 4)}, true},
        {"shaded quad, last vertex owed", {0x38FFFFFF, xy(0, 0), 0, xy(4, 0), 0, xy(0, 4)}, {0, xy(4, 4)}, false},
        {"textured quad, last vertex owed", {0x2CFFFFFF, xy(0, 0), 0, xy(4, 0), 0, xy(0, 4), 0, xy(4, 4)}, {0},
         false},
        {"textured quad, third vertex owed", {0x2CFFFFFF, xy(0, 0), 0, xy(4, 0), 0, xy(0, 4)}, {0, xy(4, 4), 0},
         true},
        {"line", {0x40FFFFFF, xy(0, 0)}, {xy(4, 0)}, true},
        {"flat polyline", {0x48FFFFFF}, {xy(0, 0), xy(4, 0), 0x55555555}, false},
        {"shaded polyline", {0x58FFFFFF, xy(0, 0), 0x00FF00}, {xy(4, 0), 0x55555555}, false},
        {"rectangle", {0x60FFFFFF, xy(0, 0)}, {xy(4, 4)}, true},
        {"fill", {0x02000000}, {xy(0, 0), xy(16, 1)}, true},
        {"copy", {0x80000000, xy(0, 0)}, {xy(8, 0), xy(4, 4)}, true},
        {"upload header", {0xA0000000, xy(0, 0)}, {xy(2, 1), 0x00020001}, true},
        {"upload data", {0xA0000000, xy(0, 0), xy(4, 1), 0x00020001}, {0x00040003}, true},
    };
    constexpr uint32_t kCommand = 1u << 26, kBlock = 1u << 28;
    fresh_gpu();
    for (const Case& c : cases) {
        gpu_reset(0);
        sched_cycle_counter = 0;
        gp1(0x04000002);
        gp0(c.open);
        const uint32_t waiting = gpu_read_status();
        EXPECT_EQ(waiting & kCommand, 0u) << c.name;
        EXPECT_EQ((waiting & kBlock) != 0, c.block_ready) << c.name;
        EXPECT_EQ((waiting >> 25) & 1, (waiting >> 28) & 1) << c.name;
        gp0(c.rest);
        sched_cycle_counter = gpu_busy_until_cycle();
        EXPECT_EQ(gpu_read_status() & (kCommand | kBlock), kCommand | kBlock) << c.name;
    }
    gpu_reset(0);
    sched_cycle_counter = 0;
}

// GP1(01h) empties the command buffer: whatever was open (a packet, an
// upload, a polyline, a VRAM-to-CPU transfer) ends, and GPUREAD then keeps
// the last word it gave.
TEST(Gp1, CommandBufferResetEndsWhateverIsOpen)
{
    const std::vector<uint32_t> opens[] = {
        {0x3C808080, xy(0, 0), 0},
        {0xA0000000, xy(0, 0), xy(4, 4), 0x11111111},
        {0x48FFFFFF, xy(0, 0), xy(4, 0)},
        {0x58FFFFFF, xy(0, 0), 0x00FF00},
    };
    fresh_gpu();
    for (const auto& words : opens) {
        gpu_reset(0);
        sched_cycle_counter = 0;
        gp0(words);
        ASSERT_NE(gpu_state.gp0_state, kGp0Idle) << std::hex << words[0];
        gp1(0x01000000);
        sched_cycle_counter = gpu_busy_until_cycle();  // past any drawing
        EXPECT_TRUE(gpu_read_status() & (1u << 26)) << std::hex << words[0];
        gp0({0xE1000003});
        EXPECT_EQ(gpu_state.texpage_x, 3) << std::hex << words[0];
    }

    gpu_reset(0);
    gp0(upload_words(0, 0, 4, 1, {1, 2, 3, 4}));
    gp0({0xC0000000, xy(0, 0), xy(4, 1)});
    EXPECT_EQ(gpu_read_data(), 0x00020001u);
    gp1(0x01000000);
    EXPECT_FALSE(gpu_read_status() & (1u << 27));
    EXPECT_EQ(gpu_read_data(), 0x00020001u);
    EXPECT_EQ(gpu_read_data(), 0x00020001u);
    gpu_reset(0);
    sched_cycle_counter = 0;
}

// Transfer sizes are taken as ((n - 1) & mask) + 1: a width of 0 or 1024
// means 1024 columns, a height of 0 or 512 means 512 rows, and the bits
// above are ignored.
TEST(Gp0Transfer, SizeFieldsWrapToTheWholeVram)
{
    struct Case {
        uint32_t size;
        int w, h;
    };
    const Case cases[] = {
        {0x00000000, 1024, 512}, {0x02000400, 1024, 512}, {0x02010401, 1, 1},
        {0x01FF03FF, 1023, 511}, {0xFFFFFFFF, 1023, 511}, {0x00010001, 1, 1},
    };
    fresh_gpu();
    for (const Case& c : cases) {
        gpu_reset(0);
        gp0({0xA0000000, xy(0, 0), c.size});
        EXPECT_EQ(gpu_state.vram_write_w, c.w) << std::hex << c.size;
        EXPECT_EQ(gpu_state.vram_write_h, c.h) << std::hex << c.size;
        EXPECT_EQ(gpu_state.vram_write_remaining, (c.w * c.h + 1) / 2) << std::hex << c.size;
        gp1(0x01000000);
        gp0({0xC0000000, xy(0, 0), c.size});
        EXPECT_EQ(gpu_state.vram_read_w, c.w) << std::hex << c.size;
        EXPECT_EQ(gpu_state.vram_read_h, c.h) << std::hex << c.size;
    }
    gpu_reset(0);
}

// With an odd width the pixel stream runs on across rows: a word can hold
// the last pixel of one row and the first of the next, both ways.
TEST(Gp0Transfer, OddWidthPairsRunAcrossRows)
{
    fresh_gpu();
    gp0({0xA0000000, xy(8, 8), xy(3, 2), 0x00020001, 0x00040003, 0x00060005});
    EXPECT_EQ(gpu_state.gp0_state, kGp0Idle);
    const uint16_t want[2][3] = {{1, 2, 3}, {4, 5, 6}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(vram_at(8 + x, 8 + y), want[y][x]) << x << "," << y;
    gp0({0xC0000000, xy(8, 8), xy(3, 2)});
    EXPECT_EQ(gpu_read_data(), 0x00020001u);
    EXPECT_EQ(gpu_read_data(), 0x00040003u);
    EXPECT_TRUE(gpu_read_status() & (1u << 27));
    EXPECT_EQ(gpu_read_data(), 0x00060005u);
    EXPECT_FALSE(gpu_read_status() & (1u << 27));
}

TEST(GpuRead, LatchTransferAndInfoAnswers)
{
    fresh_gpu();
    gp1(0x10000007);
    EXPECT_EQ(gpu_read_data(), 2u);
    EXPECT_EQ(gpu_read_data(), 2u);

    gp0({0xE5000000 | 0x7FFu | 3u << 11});  // offset x -1, y 3
    gp1(0x10000005);
    EXPECT_EQ(gpu_read_data(), 0x7FFu | 3u << 11);
    gp0({0xE3000000 | 7u << 10 | 5u});
    gp1(0x10000003);
    EXPECT_EQ(gpu_read_data(), 7u << 10 | 5u);
    gp1(0x10000006);  // leaves the latch alone
    EXPECT_EQ(gpu_read_data(), 7u << 10 | 5u);

    gp0(upload_words(100, 100, 3, 1, {0x1234, 0x5678, 0x1ABC}));
    gp0({0xC0000000, xy(100, 100), xy(3, 1)});
    EXPECT_TRUE(gpu_read_status() & (1u << 27));
    EXPECT_EQ(gpu_read_data(), 0x56781234u);
    EXPECT_EQ(gpu_read_data(), 0x00001ABCu);  // last pixel is the first of the pair
    EXPECT_FALSE(gpu_read_status() & (1u << 27));
    EXPECT_EQ(gpu_read_data(), 0x00001ABCu);
}

// The environment commands keep only their operand bits, as GPUSTAT and
// the GPU info answers of GP1(10h..1Fh) (operand in bits 0-3) show them.
TEST(Gp0Environment, OperandBitsSeenThroughStatusAndInfo)
{
    struct Case {
        uint32_t command;
        uint32_t info;  // GP1 word that reads the value back; 0: GPUSTAT
        uint32_t mask;  // what is compared
        uint32_t want;
    };
    const Case cases[] = {
        {0xE1FFFFFF, 0, 0xFFFF, 0x27FF},  // bit 11 needs GP1(09h); 13 reads 1 without interlace
        {0xE2FFFFFF, 0x10000002, 0xFFFFFFFF, 0xFFFFF},
        {0xE3FFFFFF, 0x10000003, 0xFFFFFFFF, 0xFFFFF},
        {0xE4FFFFFF, 0x1F0000F4, 0xFFFFFFFF, 0xFFFFF},
        {0xE5FFFFFF, 0x10000005, 0xFFFFFFFF, 0x3FFFFF},
        {0xE6FFFFFF, 0, 0x1800, 0x1800},
        {0xE5000400, 0x10000005, 0xFFFFFFFF, 0x400},
        {0xE1000000, 0x10000008, 0xFFFFFFFF, 0},
        {0xE1000000, 0x1000FFF7, 0xFFFFFFFF, 2},
    };
    fresh_gpu();
    for (const Case& c : cases) {
        gpu_reset(0);
        gp0({c.command});
        uint32_t got = gpu_read_status();
        if (c.info) {
            gp1(c.info);
            got = gpu_read_data();
        }
        EXPECT_EQ(got & c.mask, c.want) << std::hex << c.command << " " << c.info;
    }
    gpu_reset(0);
    gp0({0xE5FFFFFF});
    EXPECT_EQ(gpu_state.draw_offset_x, -1);
    EXPECT_EQ(gpu_state.draw_offset_y, -1);
    gp0({0xE5000400, 0xE4FFFFFF});
    EXPECT_EQ(gpu_state.draw_offset_x, -1024);
    EXPECT_EQ(gpu_state.draw_area_right, 1023);
    EXPECT_EQ(gpu_state.draw_area_bottom, 1023);  // ten bits of y on this GPU
    gpu_reset(0);
}

// GP1(00h) puts the drawing environment back as well as the registers:
// after it, a rectangle draws with no offset, no mask bit and no texture
// window, over VRAM that the reset kept.
TEST(Gp1, ResetAlsoResetsTheDrawingEnvironment)
{
    fresh_gpu();
    gp0(upload_words(640, 0, 4, 1, {c15(31, 0, 0), c15(0, 31, 0), c15(0, 0, 31), c15(31, 31, 0)}));
    gp0({0xE6000001, 0xE5000000 | 5u | 5u << 11, 0xE2000000 | 0x1Fu | 1u << 10});  // u reads 8 + (u & 7)
    gp1(0x00000000);
    EXPECT_EQ(gpu_read_status() & 0xFFFFu, 0x2000u);
    sched_cycle_counter = gpu_busy_until_cycle();
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u});
    gp0({0x600000FF, xy(0, 0), xy(1, 1)});
    EXPECT_EQ(vram_at(0, 0), c15(31, 0, 0));  // no offset, no mask bit
    EXPECT_EQ(vram_at(5, 5), 0);
    gp0({0xE1000000 | 10u | 2u << 7, 0x65808080, xy(0, 1), 0, xy(4, 1)});
    for (int x = 0; x < 4; ++x) EXPECT_EQ(vram_at(x, 1), vram_at(640 + x, 0)) << x;  // no texture window
    sched_cycle_counter = 0;
}

TEST(Gp1, DisplayStartHistoryKeepsFourDistinctColumns)
{
    fresh_gpu();
    gpu_display_trackers.display_start_count = 0;
    for (uint32_t x : {0u, 0u, 0u, 320u, 640u, 960u}) gp1(0x05000000 | x);
    EXPECT_EQ(gpu_display_trackers.display_start_count, 4);
    gp1(0x05000000 | 100u);
    const uint32_t expected[4] = {320, 640, 960, 100};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(gpu_display_trackers.display_start_history[i], expected[i]);
    // The game's GP1(00) keeps the columns; a hard reset starts with none.
    gp1(0x00000000);
    EXPECT_EQ(gpu_display_trackers.display_start_count, 4);
    gpu_reset(1);
    EXPECT_EQ(gpu_display_trackers.display_start_count, 0);
}

TEST(Gp1, VerticalRangeInterlaceAndCommandReset)
{
    fresh_gpu();
    gp1(0x07000000 | 20u | 260u << 10);
    EXPECT_EQ(gpu_display_trackers.display_range_height, 240);
    gp1(0x07000000 | 200u | 100u << 10);  // y2 below y1: stored, height kept
    EXPECT_EQ(gpu_state.v_display_y1, 200);
    EXPECT_EQ(gpu_state.v_display_y2, 100);
    EXPECT_EQ(gpu_display_trackers.display_range_height, 240);

    gp1(0x08000020);
    gpu_vblank();
    gpu_vblank();
    EXPECT_EQ(gpu_state.interlace_field, (~gpu_state.lcf) & 1);
    gp1(0x08000000);
    EXPECT_EQ(gpu_state.interlace_field, 0);

    // GP1 01 ends an upload: the next word is a command.
    gp0({0xA0000000, xy(0, 0), xy(4, 4), 0x11111111});
    gp1(0x01000000);
    EXPECT_EQ(gpu_state.gp0_state, kGp0Idle);
    gp0({0xE1000003});
    EXPECT_EQ(gpu_state.texpage_x, 3);

    // Bits 30-31 are ignored: 0xC3000001 is command 0x03.
    gp1(0xC3000001);
    EXPECT_EQ(gpu_state.display_disabled, 1);
}

// GP0(1Fh) requests IRQ1 (GPUSTAT bit 24) until GP1(02h) acknowledges it;
// the opcodes of the E0h-FFh group past E6h, and 00h-1Eh besides the fill,
// do nothing and never stop the run.
TEST(Gp0, InterruptRequestAndCommandsThatDoNothing)
{
    fresh_gpu();
    irq_ctl.i_stat = 0;
    gp0({0x1F000000});
    EXPECT_TRUE(gpu_read_status() & (1u << 24));
    EXPECT_EQ(irq_ctl.i_stat & 2, 2u);
    irq_ctl.i_stat = 0;
    gp0({0x1F000000});  // the flag still stands: no new edge
    EXPECT_EQ(irq_ctl.i_stat & 2, 0u);
    gp1(0x02000000);
    EXPECT_FALSE(gpu_read_status() & (1u << 24));
    gp0({0x1F000000});
    EXPECT_EQ(irq_ctl.i_stat & 2, 2u);
    irq_ctl.i_stat = 0;

    const uint32_t status = gpu_read_status();
    for (uint32_t op : {0x00u, 0x01u, 0x03u, 0x1Eu, 0xE0u, 0xE7u, 0xEFu, 0xF0u, 0xF1u, 0xFEu, 0xFFu}) {
        gpu_gp0_write(op << 24 | 0x123456u);
        EXPECT_EQ(gpu_state.gp0_state, kGp0Idle) << std::hex << op;
        EXPECT_EQ(gpu_read_status(), status) << std::hex << op;
    }
    gp0({0xE1000005});  // the next word is a command again
    EXPECT_EQ(gpu_state.texpage_x, 5);
}

// The version-2 GPU: GP1 09h lets E1 bit 11 disable textures (GPUSTAT bit
// 15), and a disabled texture leaves the primitive in its own colour. The
// commands that GPU does not have change nothing and never stop the run.
TEST(Gp1, TextureDisableAndCommandsTheGpuLacks)
{
    fresh_gpu();
    gp0(upload_words(640, 0, 2, 1, {c15(31, 0, 0), c15(31, 0, 0)}));
    const uint32_t page15 = 10u | 2u << 7;
    const uint32_t status = gpu_read_status();
    for (uint32_t command : {0x0Au, 0x0Bu, 0x0Fu, 0x20u, 0x2Au, 0x3Fu}) {
        gp1(command << 24 | 0x000001u);
        EXPECT_EQ(gpu_read_status(), status) << std::hex << command;
    }
    gp0({0xE1000000 | page15 | 1u << 11, 0x6500FF00, xy(0, 0), 0, xy(2, 1)});
    EXPECT_FALSE(gpu_read_status() & (1u << 15));
    EXPECT_EQ(vram_at(0, 0), c15(31, 0, 0));  // textured: not allowed to disable yet

    gp1(0x09000001);
    gp0({0xE1000000 | page15 | 1u << 11});
    EXPECT_TRUE(gpu_read_status() & (1u << 15));
    gp0({0x6500FF00, xy(0, 1), 0, xy(2, 1)});
    EXPECT_EQ(vram_at(0, 1), c15(0, 31, 0));
    // A textured polygon's page attribute carries bit 11 too.
    gp0({0x2400FF00, xy(0, 2), 0, xy(4, 2), (page15 | 1u << 11) << 16, xy(0, 6), 0});
    EXPECT_EQ(vram_at(0, 3), c15(0, 31, 0));
    EXPECT_TRUE(gpu_read_status() & (1u << 15));
    gp0({0x2500FF00, xy(0, 12), 0, xy(4, 12), page15 << 16, xy(0, 16), 0});  // raw texture
    EXPECT_EQ(vram_at(0, 13), c15(31, 0, 0));
    EXPECT_FALSE(gpu_read_status() & (1u << 15));
    gp0({0xE1000000 | page15 | 1u << 11});

    // Withdrawing the permission gates later E1 writes only: the latched
    // bit stays set (and in force) until an E1 rewrites it.
    gp1(0x09000000);
    EXPECT_TRUE(gpu_read_status() & (1u << 15));
    gp0({0x6500FF00, xy(0, 7), 0, xy(2, 1)});
    EXPECT_EQ(vram_at(0, 7), c15(0, 31, 0));
    gp0({0xE1000000 | page15 | 1u << 11, 0x6500FF00, xy(0, 8), 0, xy(2, 1)});
    EXPECT_FALSE(gpu_read_status() & (1u << 15));
    EXPECT_EQ(vram_at(0, 8), c15(31, 0, 0));
}

TEST(Gp0Draw, PacketDecodeEdgeCases)
{
    fresh_gpu();
    // Extent 1024 is dropped, 1023 drawn.
    gp0({0x200000FF, xy(-512, 100), xy(512, 100), xy(0, 110)});
    EXPECT_EQ(vram_at(0, 105), 0);
    gp0({0x200000FF, xy(-511, 100), xy(512, 100), xy(0, 110)});
    EXPECT_EQ(vram_at(0, 105), 0x001F);

    // Rectangle sizes are 10 bits wide and 9 high: 0x02000400 is 0 x 0 and
    // draws nothing, 0x01FF03FF draws 1023 x 511.
    fresh_gpu();
    gp0({0x6000FF00, xy(0, 0), 0x02000400});
    EXPECT_EQ(vram_at(0, 0), 0);
    gp0({0x6000FF00, xy(0, 0), 0x01FF03FF});
    EXPECT_EQ(vram_at(1022, 510), 0x03E0);
    EXPECT_EQ(vram_at(1023, 510), 0);
    EXPECT_EQ(vram_at(0, 511), 0);

    // Fill: width 0x3F1 covers every column; x 0x3FF fills from 0x3F0.
    fresh_gpu();
    gp0({0x020000FF, xy(0x3FF, 2), xy(0x3F1, 1)});
    EXPECT_EQ(vram_at(0x3EF, 2), 0x001F);
    EXPECT_EQ(vram_at(0x3F0, 2), 0x001F);
    EXPECT_EQ(vram_at(0, 3), 0);

    // A rejected textured triangle still changes the texture page bits.
    fresh_gpu();
    gp0({0x24808080, xy(-600, 0), 0, xy(600, 0), 0x01FF0000, xy(0, 5), 0});
    EXPECT_EQ(gpu_read_status() & 0x1FF, 0x1FFu);

    // E5 0x7FF: x -1, y 0.
    gp0({0xE50007FF});
    EXPECT_EQ(gpu_state.draw_offset_x, -1);
    EXPECT_EQ(gpu_state.draw_offset_y, 0);

    // Copy with size 0 moves 1024 x 512.
    fresh_gpu();
    gp0({0x02FFFFFF, xy(0, 0), xy(16, 1)});
    gp0({0x80000000, xy(0, 0), xy(0, 256), 0});
    EXPECT_EQ(vram_at(0, 256), 0x7FFF);
}

TEST(Gp0Draw, SemiTransparentFlatQuadBlendsItsDiagonalOnce)
{
    fresh_gpu();
    gp0({0x02101010, xy(0, 0), xy(16, 16)});  // (2, 2, 2)
    gp0({0xE1000020});                         // mode 1: additive
    gp0({0x2A080808, xy(0, 0), xy(10, 0), xy(0, 10), xy(10, 10)});
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) ASSERT_EQ(vram_at(x, y), c15(3, 3, 3)) << x << "," << y;
    EXPECT_EQ(vram_at(10, 5), c15(2, 2, 2));
}

TEST(Gp0Draw, TriangleCoverageFollowsTheTopLeftRule)
{
    fresh_gpu();
    gp0({0x200000FF, xy(0, 0), xy(4, 0), xy(0, 4)});
    int count = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) count += vram_at(x, y) != 0;
    EXPECT_EQ(count, 10);
    EXPECT_NE(vram_at(3, 0), 0);
    EXPECT_EQ(vram_at(4, 0), 0);
    EXPECT_EQ(vram_at(0, 4), 0);
    // Flat triangle with all y equal draws nothing.
    gp0({0x2000FF00, xy(0, 20), xy(10, 20), xy(5, 20)});
    EXPECT_EQ(vram_at(5, 20), 0);
}

}  // namespace

namespace {

// An axis-aligned textured quad may be drawn as a rectangle, but only where
// that looks the same: a modulated one under dithering is dithered like
// every textured polygon, a raw one never is.
TEST(Gp0Polygons, AxisAlignedModulatedQuadIsDitheredLikeTriangles)
{
    for (const bool raw : {false, true}) {
        fresh_gpu();
        gp0(upload_words(512, 0, 16, 16, std::vector<uint16_t>(256, c15(10, 10, 10))));
        gp0({0xE1000000u | 8u | 2u << 7 | 1u << 9});   // texture page at x 512, 15-bit, dithering on
        const uint32_t op = raw ? 0x2D000000u : 0x2C000000u;
        gp0({op | rgb(0x70, 0x70, 0x70), xy(0, 0), 0x00000000u, xy(16, 0), (8u | 2u << 7) << 16 | 16u,
             xy(0, 16), 16u << 8, xy(16, 16), 16u << 8 | 16u});
        bool varies = false;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) varies |= vram_at(x, y) != vram_at(0, 0);
        EXPECT_EQ(varies, !raw) << (raw ? "raw" : "modulated");
    }
}

}  // namespace
