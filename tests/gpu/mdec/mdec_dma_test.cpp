// The MDEC on the guest bus: a movie frame fed from RAM by DMA channel 0 and
// drained into RAM by channel 1, paced by the guest clock, comes out exactly
// as it does through the ports; the status port answers through the bus.
#include <cstring>
#include <vector>

#include "core/core_fixture.h"
#include "core/interp_fixture.h"
#include "core/cpu/runtime.h"
#include "gpu/mdec/mdec.h"

namespace {

constexpr uint32_t kMadr(int n) { return 0x1F801080 + 16 * n; }
constexpr uint32_t kBcr(int n) { return 0x1F801084 + 16 * n; }
constexpr uint32_t kChcr(int n) { return 0x1F801088 + 16 * n; }
constexpr uint32_t kDpcr = 0x1F8010F0;
constexpr uint32_t kMdecData = 0x1F801820;
constexpr uint32_t kMdecStatus = 0x1F801824;

// Table uploads, each command word followed by its parameters.
std::vector<uint32_t> movie_tables()
{
    std::vector<uint32_t> w = {0x40000000u};
    for (int i = 0; i < 16; ++i)
        w.push_back(0x03030202u + 0x01010101u * uint32_t(i));
    w.push_back(0x60000000u);
    for (int i = 0; i < 32; ++i)
        w.push_back(uint32_t(uint16_t(5793 - 97 * i)) | uint32_t(uint16_t(-3000 + 211 * i)) << 16);
    return w;
}

// The parameters of a decode of `macroblocks` 24-bit macroblocks, filled
// with end codes to whole 32-word DMA blocks.
std::vector<uint32_t> movie_stream(int macroblocks)
{
    std::vector<uint16_t> s;
    for (int b = 0; b < macroblocks * 6; ++b) {
        s.push_back(uint16_t(2 << 10 | ((b * 37) & 0x1FF)));
        s.push_back(uint16_t(b % 3 << 10 | ((b * 11 + 3) & 0x3FF)));
        s.push_back(uint16_t(1 << 10 | 0x3F8));
        s.push_back(0xFE00);
    }
    while (s.size() % 64)
        s.push_back(0xFE00);
    std::vector<uint32_t> w;
    for (size_t i = 0; i < s.size(); i += 2)
        w.push_back(s[i] | uint32_t(s[i + 1]) << 16);
    return w;
}

uint32_t decode_24(size_t words) { return 1u << 29 | 2u << 27 | uint32_t(words); }

class MdecDma : public CoreTest {
protected:
    void enable(int n) { bus_write32(kDpcr, bus_read32(kDpcr) | (8u << (4 * n))); }
    // The 32 parameter words of a luminance-and-colour table upload
    // (command 40000001h, which the program writes itself), put at 0x10000;
    // returns them.
    std::vector<uint32_t> put_table_upload()
    {
        std::vector<uint32_t> tables;
        for (uint32_t i = 0; i < 32; ++i)
            tables.push_back(0x01010101u * (i + 2));
        for (size_t i = 0; i < tables.size(); ++i)
            bus_write32(0x10000 + 4 * uint32_t(i), tables[i]);
        return tables;
    }
    void charge(uint32_t n)
    {
        rt_charge_cycles(n);
        sched_sync();
    }
};

// As games play movies: the program writes each command word, channel 0
// brings its parameters and channel 1 takes the output in raster order.
TEST_F(MdecDma, FrameThroughChannelsZeroAndOneMatchesThePorts)
{
    constexpr int kMacroblocks = 4;
    const std::vector<uint32_t> words = movie_stream(kMacroblocks);

    // Through the ports first, the output read in raster order as channel
    // 1 takes it (the data port hands it out an 8 x 8 block at a time).
    bus_write32(kMdecStatus, 0x80000000u);
    for (uint32_t w : movie_tables())
        bus_write32(kMdecData, w);
    bus_write32(kMdecData, decode_24(words.size()));
    for (uint32_t w : words)
        bus_write32(kMdecData, w);
    std::vector<uint32_t> want;
    while (bus_read32(kMdecStatus) >> 30 & 1)
        want.push_back(mdec_dma_read_word());
    ASSERT_EQ(want.size(), kMacroblocks * 768u / 4);

    // Then the parameters from RAM.
    for (size_t i = 0; i < words.size(); ++i)
        bus_write32(0x10000 + 4 * uint32_t(i), words[i]);
    bus_write32(kMdecStatus, 0x80000000u | 0x60000000u);
    EXPECT_EQ(bus_read32(kMdecStatus), mdec_status());
    bus_write32(kMdecData, decode_24(words.size()));
    EXPECT_TRUE(bus_read32(kMdecStatus) & 1u << 28);  // ready for channel 0
    enable(0);
    enable(1);
    bus_write32(kMadr(0), 0x10000);
    bus_write32(kBcr(0), uint32_t(words.size() / 32) << 16 | 32);
    bus_write32(kChcr(0), 0x01000201);
    bus_write32(kMadr(1), 0x40000);
    bus_write32(kBcr(1), uint32_t(want.size() / 32) << 16 | 32);
    bus_write32(kChcr(1), 0x01000200);
    const uint32_t in_before = mdec_state.dma_in_words;
    for (int i = 0; i < 400 && (bus_read32(kChcr(0)) | bus_read32(kChcr(1))) & 0x01000000; ++i)
        charge(256);
    ASSERT_EQ(bus_read32(kChcr(0)) & 0x01000000, 0u);
    ASSERT_EQ(bus_read32(kChcr(1)) & 0x01000000, 0u);
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(bus_read32(0x40000 + 4 * uint32_t(i)), want[i]) << "word " << i;
    EXPECT_EQ(mdec_state.dma_in_words - in_before, words.size());
    EXPECT_FALSE(mdec_out_pending());
    EXPECT_EQ(mdec_state.decode_macroblocks, uint32_t(kMacroblocks));
    EXPECT_TRUE(mdec_active_recently(2));
    // Its parameters all in and its output read, the decoder asks for no
    // more: the next command word comes from the program.
    EXPECT_EQ(bus_read32(kMdecStatus), 0x8404FFFFu);
}

// Channels 0 and 1 move words only while the decoder's request lines are
// up, and the control register gates them: bit 30 for data in, bit 29 for
// data out. A transfer started with its request disabled waits, and goes on
// once the program enables it.
TEST_F(MdecDma, TransfersWaitForTheirRequestEnable)
{
    const std::vector<uint32_t> tables = put_table_upload();
    // The output channel 1 takes for a colour macroblock of six DC-only
    // blocks, one word each.
    std::vector<uint32_t> decode = {1u << 29 | 2u << 27 | 6};
    for (int b = 0; b < 6; ++b)
        decode.push_back(0xFE000400u | uint32_t(7 * b));
    bus_write32(kMdecStatus, 0x80000000u);
    bus_write32(kMdecData, 0x40000001u);
    for (uint32_t w : tables)
        bus_write32(kMdecData, w);
    bus_write32(kMdecData, 0x60000000u);
    for (int i = 0; i < 32; ++i)
        bus_write32(kMdecData, uint32_t(uint16_t(5793 - 97 * i)) | uint32_t(uint16_t(-3000 + 211 * i)) << 16);
    for (uint32_t w : decode)
        bus_write32(kMdecData, w);
    std::vector<uint32_t> want;
    while (bus_read32(kMdecStatus) >> 30 & 1)
        want.push_back(mdec_dma_read_word());
    ASSERT_EQ(want.size(), 192u);

    enable(0);
    enable(1);

    const struct {
        uint32_t control;
        bool in, out;
    } cases[] = {{0, false, false}, {0x40000000u, true, false}, {0x20000000u, false, true}, {0x60000000u, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        auto busy = [](int n) { return (bus_read32(kChcr(n)) & 0x01000000u) != 0; };
        auto run = [&](int n) {
            for (int i = 0; i < 64 && busy(n); ++i)
                charge(256);
        };
        bus_write32(kMdecStatus, 0x80000000u | c.control);
        std::memset(mdec_state.quant_luma, 0, 64);
        bus_write32(kMdecData, 0x40000001u);
        bus_write32(kMadr(0), 0x10000);
        bus_write32(kBcr(0), 1u << 16 | 32);
        bus_write32(kChcr(0), 0x01000201);
        run(0);
        EXPECT_EQ(busy(0), !c.in);
        EXPECT_EQ(mdec_state.quant_luma[0], c.in ? 2 : 0);
        if (!c.in) {
            bus_write32(kMdecStatus, c.control | 0x40000000u);
            run(0);
            ASSERT_FALSE(busy(0));
        }
        EXPECT_EQ(mdec_state.quant_luma[0], 2);
        EXPECT_EQ(mdec_state.quant_chroma[63], 33);

        for (uint32_t w : decode)
            bus_write32(kMdecData, w);
        EXPECT_EQ(bus_read32(kMdecStatus) >> 27 & 1, c.out ? 1u : 0u);
        for (uint32_t i = 0; i < 192; ++i)
            bus_write32(0x40000 + 4 * i, 0xDEADBEEFu);
        bus_write32(kMadr(1), 0x40000);
        bus_write32(kBcr(1), 6u << 16 | 32);
        bus_write32(kChcr(1), 0x01000200);
        run(1);
        EXPECT_EQ(busy(1), !c.out);
        EXPECT_EQ(bus_read32(0x40000), c.out ? want[0] : 0xDEADBEEFu);
        if (!c.out) {
            bus_write32(kMdecStatus, c.control | 0x20000000u);
            run(1);
            ASSERT_FALSE(busy(1));
        }
        for (uint32_t i = 0; i < 192; ++i)
            ASSERT_EQ(bus_read32(0x40000 + 4 * i), want[i]) << "word " << i;
        EXPECT_FALSE(mdec_out_pending());
    }
}

// The clock runs to its deadline without looking at the devices. A channel
// 0 transfer that can move only once the decoder's request is enabled (or
// is started with it already up) brings the deadline in: its two blocks
// (the parameters of a decode, end codes only) move in the 64 cycles after
// the enabling write, and its interrupt is raised at that cycle, not at
// whatever device event the clock was heading for.
TEST_F(MdecDma, TransferMovesFromTheCycleItsRequestAllows)
{
    for (uint32_t i = 0; i < 64; ++i)
        bus_write32(0x10000 + 4 * i, 0xFE00FE00u);
    enable(0);
    bus_write32(0x1F8010F4, 1u << 23 | 1u << 16);  // DICR: channel 0 raises the DMA interrupt
    bus_write32(0x1F801074, 1u << 3);              // I_MASK: DMA

    const struct {
        const char* name;
        bool enabled_before_start;
    } cases[] = {{"enabled after the start", false}, {"started with the request up", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bus_write32(0x1F801070, 0);  // acknowledge
        bus_write32(0x1F8010F4, 1u << 23 | 1u << 16 | 1u << 24);
        bus_write32(kMdecStatus, 0x80000000u | (c.enabled_before_start ? 0x40000000u : 0));
        bus_write32(kMdecData, decode_24(64));
        bus_write32(kMadr(0), 0x10000);
        bus_write32(kBcr(0), 2u << 16 | 32);
        if (c.enabled_before_start) {
            charge(100);  // the clock heads for the next device event
            bus_write32(kChcr(0), 0x01000201);
        } else {
            bus_write32(kChcr(0), 0x01000201);
            charge(100);
            EXPECT_EQ(mdec_state.dma_in_words, 0u);
            bus_write32(kMdecStatus, 0x40000000u);
        }
        // Cycles charged one by one, as the translated code charges them.
        const uint64_t from = sched_current_cycle();
        uint64_t raised = 0;
        for (int i = 0; i < 20000 && !raised; ++i) {
            rt_charge_cycles(1);
            if (irq_ctl.i_stat & 1u << 3)
                raised = sched_current_cycle() - from;
        }
        // Two blocks of 32 words, each holding the CPU for its 34 bus
        // cycles from the first cycle the request allows.
        EXPECT_EQ(raised, 1u + 2 * 34);
        EXPECT_EQ(mdec_state.dma_in_words, 64u);
        EXPECT_EQ(mdec_state.busy, 0);
        mdec_state.dma_in_words = 0;
    }
}

// The same through the interpreter: guest code enables the request and then
// only counts, touching no port. The clock's deadline alone makes the
// transfer move and raise its interrupt while the loop runs.
class MdecDmaInterp : public InterpTest {};

TEST_F(MdecDmaInterp, TransferEndsWhileGuestCodeOnlyCounts)
{
    for (uint32_t i = 0; i < 32; ++i)
        bus_write32(0x10000 + 4 * i, 0x01010101u * (i + 2));
    bus_write32(kDpcr, bus_read32(kDpcr) | 8u);
    bus_write32(0x1F8010F4, 1u << 23 | 1u << 16);
    bus_write32(kMdecStatus, 0x80000000u);
    bus_write32(kMdecData, 0x40000001u);
    bus_write32(kMadr(0), 0x10000);
    bus_write32(kBcr(0), 1u << 16 | 32);
    bus_write32(kChcr(0), 0x01000201);
    sched_sync();
    ASSERT_TRUE(run_asm(R"(
        lui   $t5, 0x1f80
        lui   $t1, 0x4000
        sw    $t1, 0x1824($t5)
        addiu $t2, $zero, 100
    1:  addiu $t2, $t2, -1
        bnez  $t2, 1b
        nop
    )"));
    EXPECT_TRUE(irq_ctl.i_stat & 1u << 3);
    EXPECT_EQ(mdec_state.quant_chroma[63], 33);
}

}  // namespace
