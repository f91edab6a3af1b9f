// The DMA controller: registers, block and stream channels, the ordering
// table clear, the linked-list walker, interrupts and the state blob.
#include <unistd.h>

#include <vector>

#include "common/test_util.h"
#include "core/cpu/runtime.h"
#include "core/neighbours.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "tests/core/core_fixture.h"

namespace {

template <class T>
bool all_zero(const T* records, size_t count) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(records);
    for (size_t i = 0; i < count * sizeof(T); ++i)
        if (bytes[i] != 0) return false;
    return true;
}

constexpr uint32_t kMadr(int n) { return 0x1F801080 + 16 * n; }
constexpr uint32_t kBcr(int n) { return 0x1F801084 + 16 * n; }
constexpr uint32_t kChcr(int n) { return 0x1F801088 + 16 * n; }
constexpr uint32_t kDpcr = 0x1F8010F0;
constexpr uint32_t kDicr = 0x1F8010F4;

class DmaTest : public CoreTest {
protected:
    void enable(int n) { bus_write32(kDpcr, bus_read32(kDpcr) | (8u << (4 * n))); }
    void charge(uint32_t n) {
        rt_charge_cycles(n);
        sched_sync();
    }
    // Runs the CPU a cycle at a time until channel n is done (or `limit`
    // cycles went by); the CPU's own cycles it took.
    uint64_t run_until_done(int n, uint64_t limit = 100000) {
        uint64_t ran = 0;
        while ((bus_read32(kChcr(n)) & 0x01000000) && ran < limit) {
            charge(1);
            ++ran;
        }
        return ran;
    }
    // A list node at addr: header word then count words.
    void node(uint32_t addr, uint32_t count, uint32_t next) {
        bus_write32(addr, (count << 24) | next);
        for (uint32_t i = 0; i < count; ++i) bus_write32(addr + 4 + 4 * i, 0xE1000000 + i);
    }
};

TEST_F(DmaTest, ResetValuesAndDisabledChannels) {
    EXPECT_EQ(bus_read32(kDpcr), 0x07654321u);
    EXPECT_EQ(bus_read32(kDicr), 0u);
    bus_write32(kMadr(6), 0x100);
    bus_write32(kBcr(6), 3);
    bus_write32(kChcr(6), 0x11000002);
    EXPECT_EQ(bus_read32(0x100), 0u);            // channel 6 is not enabled
    EXPECT_NE(bus_read32(kChcr(6)) & 0x01000000, 0u);
}

// A channel started while DPCR has it disabled runs once DPCR enables it.
TEST_F(DmaTest, AChannelWaitingForItsEnableRunsWhenEnabled) {
    bus_write32(kMadr(6), 0x100);
    bus_write32(kBcr(6), 2);
    bus_write32(kChcr(6), 0x11000002);
    EXPECT_EQ(bus_read32(0x100), 0u);
    bus_write32(kDpcr, (bus_read32(kDpcr) & ~0x07000000u) | 0x03000000u);   // a priority alone does not enable it
    EXPECT_EQ(bus_read32(0x100), 0u);
    enable(6);
    EXPECT_EQ(bus_read32(0x100), 0xFCu);
    EXPECT_EQ(bus_read32(0xFC), 0xFFFFFFu);
    EXPECT_EQ(bus_read32(kChcr(6)) & 0x11000000, 0u);
}

TEST_F(DmaTest, OrderingTableClear) {
    enable(6);
    bus_write32(kMadr(6), 0x100);
    bus_write32(kBcr(6), 3);
    const uint64_t t0 = sched_cycle_counter;
    bus_write32(kChcr(6), 0x11000002);
    EXPECT_EQ(sched_cycle_counter - t0, 4u);   // 3 words at 0x110 cycles per 0x100
    EXPECT_EQ(bus_read32(0x100), 0xFCu);
    EXPECT_EQ(bus_read32(0xFC), 0xF8u);
    EXPECT_EQ(bus_read32(0xF8), 0xFFFFFFu);
    EXPECT_EQ(bus_read32(0xF4), 0u);
    EXPECT_EQ(bus_read32(kChcr(6)) & 0x11000000, 0u);   // completed at once
}

TEST_F(DmaTest, DicrInterruptOnCompletionRaisesOnce) {
    enable(6);
    bus_write32(kDicr, 0x00800000 | (1u << 22));
    bus_write32(kMadr(6), 0x200);
    bus_write32(kBcr(6), 1);
    bus_write32(kChcr(6), 0x11000002);
    EXPECT_NE(irq_ctl.i_stat & 8, 0u);
    EXPECT_EQ(bus_read32(kDicr), 0x80800000u | (1u << 22) | (1u << 30));
    bus_write32(0x1F801070, ~8u);
    bus_write32(kChcr(6), 0x11000002);   // flag still set: no new edge
    EXPECT_EQ(irq_ctl.i_stat & 8, 0u);

    // Acknowledging the flag (write 1) re-arms the edge.
    bus_write32(kDicr, 0x00800000 | (1u << 22) | (1u << 30));
    EXPECT_EQ(bus_read32(kDicr), 0x00800000u | (1u << 22));
    bus_write32(kChcr(6), 0x11000002);
    EXPECT_NE(irq_ctl.i_stat & 8, 0u);
}

TEST_F(DmaTest, DicrFlagWriteClearsOnlyItsChannel) {
    dma_ctl.dicr = 0x00FF0000 | (0x7Fu << 24);
    bus_write32(kDicr, 0x00FF0000 | (1u << 26));
    EXPECT_EQ(dma_ctl.dicr >> 24, 0x7Bu);
    // A byte write of flag 24: the store carries the register moved up to
    // the top lane, so the lanes below write zeros (the enables go).
    bus_write8(kDicr + 3, 0x01);
    EXPECT_EQ(dma_ctl.dicr >> 24, 0x7Au);
    EXPECT_EQ(dma_ctl.dicr & 0xFFFFFF, 0u);
    // Bit 15 forces the interrupt line.
    uint32_t before = irq_ctl.i_stat;
    dma_ctl.dicr = 0;
    bus_write32(kDicr, 0x8000);
    EXPECT_NE(irq_ctl.i_stat & 8, before & 8);
    EXPECT_EQ(bus_read32(kDicr), 0x80008000u);
}

// DICR keeps bits 0-5 and 15-23 of a write (6-14 read 0). A channel's flag
// is set on completion whenever its enable is, master enable or not; bit 31
// is bit 15, or the master enable with a flag whose enable is set, and the
// interrupt line rises on its 0-to-1 edge, also when a write makes it.
TEST_F(DmaTest, DicrMasterFlagFollowsEnabledFlags) {
    bus_write32(kDicr, 0x00FF7FFF);
    EXPECT_EQ(bus_read32(kDicr), 0x00FF003Fu);
    bus_write32(kDicr, 0);

    enable(6);
    bus_write32(kDicr, 1u << 22);   // channel 6 enabled, master off
    bus_write32(kMadr(6), 0x200);
    bus_write32(kBcr(6), 1);
    irq_ctl.i_stat = 0;
    bus_write32(kChcr(6), 0x11000002);
    EXPECT_EQ(bus_read32(kDicr), (1u << 22) | (1u << 30));
    EXPECT_EQ(irq_ctl.i_stat & 8, 0u);
    bus_write32(kDicr, 0x00800000 | (1u << 22));   // the master enable makes the edge
    EXPECT_EQ(bus_read32(kDicr), 0x80800000u | (1u << 22) | (1u << 30));
    EXPECT_EQ(irq_ctl.i_stat & 8, 8u);
    irq_ctl.i_stat = 0;
    bus_write32(kDicr, 0x00800000);   // flag kept, its enable gone: bit 31 drops
    EXPECT_EQ(bus_read32(kDicr), 0x00800000u | (1u << 30));
    bus_write32(kDicr, 0x00800000 | (1u << 22));   // and rises again
    EXPECT_EQ(irq_ctl.i_stat & 8, 8u);
    // A disabled channel's completion sets no flag.
    bus_write32(kDicr, 0x00800000 | (1u << 30));
    bus_write32(kChcr(6), 0x11000002);
    EXPECT_EQ(bus_read32(kDicr), 0x00800000u);
    irq_ctl.i_stat = 0;
}

// CHCR keeps only the bits the console has; the ordering-table clear keeps
// busy, trigger and bit 30 and always steps backwards. A manual (sync mode
// 0) transfer waits for the trigger bit; the trigger clears as it starts.
TEST_F(DmaTest, ChcrWritableBitsAndTheManualTrigger) {
    bus_write32(kChcr(5), 0xFFFFFFFF);   // channel 5 is not enabled: nothing runs
    EXPECT_EQ(bus_read32(kChcr(5)), 0x71770703u);
    bus_write32(kChcr(5), 0);
    bus_write32(kChcr(6), 0xFFFFFFFF);
    EXPECT_EQ(bus_read32(kChcr(6)), 0x51000002u);
    bus_write32(kChcr(6), 0);
    EXPECT_EQ(bus_read32(kChcr(6)), 0x00000002u);

    enable(6);
    bus_write32(kMadr(6), 0x108);
    bus_write32(kBcr(6), 2);
    bus_write32(kChcr(6), 0x01000000);   // busy without the trigger
    EXPECT_EQ(bus_read32(0x108), 0u);
    EXPECT_EQ(bus_read32(kChcr(6)), 0x01000002u);
    bus_write32(kChcr(6), 0x11000000);
    EXPECT_EQ(bus_read32(0x108), 0x104u);
    EXPECT_EQ(bus_read32(0x104), 0xFFFFFFu);
    EXPECT_EQ(bus_read32(kChcr(6)), 0x00000002u);
    EXPECT_EQ(bus_read32(kMadr(6)), 0x108u);   // manual mode leaves MADR
}

// The channels with a device behind them start a manual transfer on busy
// alone, as their device asks for the data; MADR keeps 24 bits.
TEST_F(DmaTest, ManualTransfersStartWithoutTheTrigger) {
    for (uint32_t channel : {2u, 4u}) {
        enable(channel);
        bus_write32(kMadr(channel), 0xFF001000);
        EXPECT_EQ(bus_read32(kMadr(channel)), 0x001000u) << channel;
        bus_write32(kBcr(channel), 4);
        bus_write32(kChcr(channel), 0x01000001);
        sched_add_cycles(1000);
        EXPECT_EQ(bus_read32(kChcr(channel)) & 0x01000000, 0u) << channel;
    }
}

// After a transfer MADR holds the start address in manual mode (unless the
// channel chops) and the next address in block mode, where BCR's block
// count has run down to 0 and its block size stays.
TEST_F(DmaTest, MadrAndBcrAfterTheTransfer) {
    struct Case {
        uint32_t channel, chcr, bcr, madr_after, bcr_after;
    } cases[] = {
        {2, 0x11000001, 0x00000004, 0x1000, 0x00000004},   // manual: MADR stays
        {2, 0x11000101, 0x00000004, 0x1010, 0x00000004},   // manual, chopping: MADR follows
        {2, 0x01000201, 0x00030004, 0x1030, 0x00000004},   // blocks: count to 0
        {4, 0x01000201, 0x00020010, 0x1080, 0x00000010},
        {4, 0x01000203, 0x00010004, 0x0FF0, 0x00000004},   // stepping backwards
    };
    for (const Case& c : cases) {
        enable(c.channel);
        for (uint32_t a = 0xF00; a < 0x1100; a += 4) bus_write32(a, 0);
        bus_write32(kMadr(c.channel), 0x1000);
        bus_write32(kBcr(c.channel), c.bcr);
        bus_write32(kChcr(c.channel), c.chcr);
        sched_add_cycles(1000);
        EXPECT_EQ(bus_read32(kChcr(c.channel)) & 0x01000000, 0u) << std::hex << c.chcr;
        EXPECT_EQ(bus_read32(kMadr(c.channel)), c.madr_after) << c.channel << " " << std::hex << c.chcr;
        EXPECT_EQ(bus_read32(kBcr(c.channel)), c.bcr_after) << c.channel << " " << std::hex << c.chcr;
    }
}

// A list ends at the first header whose next address has bit 23 set; MADR
// is left holding that end marker.
TEST_F(DmaTest, LinkedListEndsOnBit23OfTheNextAddress) {
    enable(2);
    node(0x1000, 1, 0x1100);
    node(0x1100, 1, 0x800000);
    bus_write32(kMadr(2), 0x1000);
    bus_write32(kChcr(2), 0x01000401);
    run_until_done(2);
    EXPECT_FALSE(dma_list_walk_active());
    EXPECT_EQ(bus_read32(kMadr(2)), 0x800000u);
}

// GPU block transfers hold the bus: the CPU waits while the channel starts
// (110 cycles), moves a word a cycle plus one every 16 words and takes 10
// cycles a block; the write that starts them completes with the channel
// done.
TEST_F(DmaTest, BlockTransfersHoldTheCpuForTheirTime) {
    struct Case {
        uint32_t channel, bcr, madr_after;
        uint64_t cycles;
    } cases[] = {
        {2, 0x00020008, 0x1040, 110 + 17 + 2 * 10},    // 2 blocks of 8
        {2, 0x00100010, 0x1400, 110 + 272 + 16 * 10},
    };
    for (const Case& c : cases) {
        enable(c.channel);
        bus_write32(kMadr(c.channel), 0x1000);
        bus_write32(kBcr(c.channel), c.bcr);
        const uint64_t t0 = sched_cycle_counter;
        bus_write32(kChcr(c.channel), 0x01000201);
        EXPECT_EQ(sched_cycle_counter - t0, c.cycles) << c.channel << " " << std::hex << c.bcr;
        EXPECT_EQ(bus_read32(kChcr(c.channel)) & 0x01000000, 0u) << c.channel;
        EXPECT_EQ(bus_read32(kMadr(c.channel)), c.madr_after) << c.channel;
    }
    // GPU to RAM fills RAM from GPUREAD, in block mode and in a manual run.
    bus_write32(0x3000, 0xFFFFFFFF);
    bus_write32(kMadr(2), 0x3000);
    bus_write32(kBcr(2), 0x00010001);
    bus_write32(kChcr(2), 0x01000200);
    EXPECT_EQ(bus_read32(0x3000), gpu_read_data());
    gpu_backend_select(0);
    gpu_reset(1);
    for (uint32_t w : {0xA0000000u, 0x00000000u, 0x00010004u, 0x22221111u, 0x44443333u}) bus_write32(0x1F801810, w);
    for (uint32_t w : {0xC0000000u, 0x00000000u, 0x00010004u}) bus_write32(0x1F801810, w);
    bus_write32(kMadr(2), 0x3000);
    bus_write32(kBcr(2), 2);
    bus_write32(kChcr(2), 0x11000000);
    EXPECT_EQ(bus_read32(0x3000), 0x22221111u);
    EXPECT_EQ(bus_read32(0x3004), 0x44443333u);
    gpu_reset(1);
}

// SPU blocks hold the CPU from the store that starts them, at the SPU's
// rate (a word every four cycles plus one every eight words: 0x420 cycles
// per 0x100 words) and 3 cycles more a block; so does a manual transfer,
// one burst.
TEST_F(DmaTest, SpuBlocksHoldTheCpu) {
    struct Case {
        uint32_t bcr, madr_after;
        uint64_t cycles;
    } cases[] = {
        {0x00010010, 0x1040, 66 + 3},        // 16 words
        {0x00100010, 0x1400, 1056 + 16 * 3}, // 0x100 words
    };
    enable(4);
    for (const Case& c : cases) {
        bus_write32(kMadr(4), 0x1000);
        bus_write32(kBcr(4), c.bcr);
        const uint64_t t0 = sched_cycle_counter;
        bus_write32(kChcr(4), 0x01000201);
        EXPECT_EQ(sched_cycle_counter - t0, c.cycles) << std::hex << c.bcr;
        EXPECT_EQ(bus_read32(kChcr(4)) & 0x01000000, 0u) << std::hex << c.bcr;
        EXPECT_EQ(bus_read32(kMadr(4)), c.madr_after);
    }
    bus_write32(kMadr(4), 0x1000);
    bus_write32(kBcr(4), 0x10);
    const uint64_t t0 = sched_cycle_counter;
    bus_write32(kChcr(4), 0x01000001);
    EXPECT_EQ(sched_cycle_counter - t0, 66u);
    EXPECT_EQ(bus_read32(kChcr(4)) & 0x01000000, 0u);
}

// In chopping mode the CPU runs on and the channel completes after its time.
TEST_F(DmaTest, ChoppedTransferCompletesAfterItsTime) {
    enable(4);
    bus_write32(kMadr(4), 0x1000);
    bus_write32(kBcr(4), 0x00010010);
    bus_write32(kChcr(4), 0x01000301);
    charge(65);
    EXPECT_NE(bus_read32(kChcr(4)) & 0x01000000, 0u);
    charge(1);
    EXPECT_EQ(bus_read32(kChcr(4)) & 0x01000000, 0u);
}

TEST_F(DmaTest, LinkedListWalkDeliversEveryPacket) {
    enable(2);
    node(0x1000, 3, 0x1100);
    node(0x1100, 0, 0x1200);   // zero-length node
    node(0x1200, 2, 0xFFFFFF);
    DmaCounters before = dma_counters_snapshot();
    uint64_t t0 = sched_cycle_counter;
    bus_write32(kMadr(2), 0x1000);
    bus_write32(kChcr(2), 0x01000401);
    // The GPU takes words that draw nothing at once: the whole list goes in
    // the burst the store that starts it waits for, a cycle per header and
    // per word, and the CPU runs none of it.
    EXPECT_FALSE(dma_list_walk_active());
    DmaCounters after = dma_counters_snapshot();
    EXPECT_EQ(after.list_headers - before.list_headers, 3u);
    EXPECT_EQ(after.list_words - before.list_words, 5u);
    EXPECT_EQ(bus_read32(kMadr(2)), 0xFFFFFFu);
    EXPECT_EQ(bus_read32(kChcr(2)) & 0x01000000, 0u);
    EXPECT_GE(sched_cycle_counter - t0, 3u + 5u);
    EXPECT_LE(sched_cycle_counter - t0, 3u + 5u + 1);
    EXPECT_EQ(dma_ctl.walker.zero_length_nodes, 0);
}

// A list that points at itself keeps the channel busy, moving one header and
// one word every two cycles while the CPU runs, until the program stops it.
// It shares the bus with the CPU all the while: the CPU's time stretches to
// 1.6 times, as measured on a console.
TEST_F(DmaTest, LinkedListLoopRunsUntilTheChannelIsStopped) {
    enable(2);
    node(0x1000, 1, 0x1000);   // points at itself
    bus_write32(kMadr(2), 0x1000);
    bus_write32(kChcr(2), 0x01000401);
    ASSERT_TRUE(dma_list_walk_active());
    EXPECT_NE(bus_read32(kChcr(2)) & 0x01000000, 0u);
    const uint32_t headers = dma_ctl.walker.headers;
    const uint64_t t0 = sched_cycle_counter;
    sched_add_cycles(1000);
    sched_sync();
    EXPECT_TRUE(dma_list_walk_active());
    EXPECT_NEAR(static_cast<double>(sched_cycle_counter - t0), 1600.0, 4.0);
    EXPECT_NEAR(static_cast<double>(dma_ctl.walker.headers - headers), 800.0, 4.0);
    bus_write32(kChcr(2), 0x00000401);
    EXPECT_FALSE(dma_list_walk_active());
    EXPECT_EQ(bus_read32(kChcr(2)) & 0x01000000, 0u);
}

// The GPU asks for words while its command FIFO has room: behind one large
// fill being drawn (the FIFO empty) a list or a block moves at once; behind
// a second fill waiting in the FIFO it waits until that one starts, when
// the first is drawn.
TEST_F(DmaTest, GpuChannelWaitsForRoomInTheFifo) {
    enable(2);
    gpu_backend_select(0);
    auto fill = [] {
        bus_write32(0x1F801810, 0x02000000);
        bus_write32(0x1F801810, 0);
        bus_write32(0x1F801810, (256u << 16) | 256u);   // 256 x 256
    };
    for (const int fills : {1, 2}) {
        for (const uint32_t chcr : {0x01000401u, 0x01000201u}) {
            gpu_reset(1);
            fill();
            const uint64_t drawn = gpu_busy_until_cycle();
            ASSERT_GT(drawn, sched_cycle_counter + 1000);
            if (fills == 2) fill();
            const uint64_t start = sched_cycle_counter;
            node(0x1000, 2, 0xFFFFFF);
            bus_write32(kMadr(2), 0x1000);
            bus_write32(kBcr(2), 0x00010002);
            bus_write32(kChcr(2), chcr);
            run_until_done(2);   // a list runs beside the CPU, a block holds it
            EXPECT_FALSE(dma_list_walk_active());
            EXPECT_EQ(bus_read32(kChcr(2)) & 0x01000000, 0u) << std::hex << chcr;
            // The words after the wait; a block adds its start and its
            // block's cost (110 + 10).
            const uint64_t from = (fills == 2 ? drawn : start) + (chcr == 0x01000201u ? 120 : 0);
            EXPECT_GE(sched_cycle_counter, from + 2) << fills << " fills, " << std::hex << chcr;
            EXPECT_LE(sched_cycle_counter, from + 8) << fills << " fills, " << std::hex << chcr;
        }
    }
    gpu_reset(1);   // idle again for the tests that follow
}

// Each word reaches the GPU at its own cycle: an upload's write time counts
// from its third word (four cycles after the kick) and outlasts its words,
// and a fill behind it waits in the FIFO while it is written: the list runs
// at a word a cycle, headers included, however the walk is stepped, and the
// GPU stays busy past its end.
TEST_F(DmaTest, ListWordsReachTheGpuAtTheirOwnCycle) {
    enable(2);
    gpu_backend_select(0);
    std::vector<uint32_t> upload = {0xA0000000, 0, (4u << 16) | 8u};
    for (uint32_t i = 0; i < 16; ++i) upload.push_back(0x80008000u | i);
    gpu_reset(1);
    for (uint32_t w : upload) bus_write32(0x1F801810, w);
    const uint64_t write_time = gpu_busy_until_cycle() - sched_cycle_counter;   // with no time passing
    ASSERT_GT(write_time, upload.size());
    gpu_reset(1);
    const uint32_t fill[3] = {0x02000000, 0, (64u << 16) | 64u};
    bus_write32(0x1000, (uint32_t(upload.size()) << 24) | 0x1100);
    for (uint32_t i = 0; i < upload.size(); ++i) bus_write32(0x1004 + 4 * i, upload[i]);
    bus_write32(0x1100, (3u << 24) | 0xFFFFFF);
    for (uint32_t i = 0; i < 3; ++i) bus_write32(0x1104 + 4 * i, fill[i]);
    const uint64_t t0 = sched_cycle_counter;
    bus_write32(kMadr(2), 0x1000);
    bus_write32(kChcr(2), 0x01000401);
    run_until_done(2);
    ASSERT_FALSE(dma_list_walk_active());
    EXPECT_EQ(bus_read32(kMadr(2)), 0xFFFFFFu);
    EXPECT_EQ(dma_ctl.walker.total, upload.size() + 5);
    // The words move a cycle each, with no wait for the upload to be drawn
    // (the FIFO has room); the CPU ran a cycle at a time, so the end is seen
    // within one of it.
    EXPECT_GE(sched_cycle_counter - t0, 1 + upload.size() + 1 + 3);
    EXPECT_LE(sched_cycle_counter - t0, 1 + upload.size() + 1 + 3 + 1);
    EXPECT_GT(gpu_busy_until_cycle(), t0 + 4 + write_time);
    gpu_reset(1);
}

// A list waiting for the GPU to take its packet moves nothing meanwhile and
// takes none of the bus: the clock's deadline lies at the wait's end, so a
// CPU polling CHCR between plain charges (the events run only where the
// clock reaches the deadline) meets a handful of event runs over the whole
// wait, not a run at every fraction of what is left. It sees the channel
// end at the same cycle as a CPU that steps the devices every cycle, for a
// last packet shorter than a batch of the walk's steps as for a longer one.
TEST_F(DmaTest, AListWaitingForTheGpuLetsTheCpuRunToTheWaitsEnd) {
    gpu_backend_select(0);
    auto fill = [] {
        bus_write32(0x1F801810, 0x02000000);
        bus_write32(0x1F801810, 0);
        bus_write32(0x1F801810, (256u << 16) | 256u);
    };
    for (const uint32_t words : {6u, 70u}) {
        uint64_t end[2] = {};
        for (const bool sync_every_cycle : {true, false}) {
            dma_reset();   // the bus share's carried eighths start alike
            enable(2);
            gpu_reset(1);
            fill();
            const uint64_t drawn = gpu_busy_until_cycle();
            fill();   // waits in the FIFO: the list waits until the first is drawn
            node(0x1000, words, 0xFFFFFF);
            bus_write32(kMadr(2), 0x1000);
            const uint64_t start = sched_cycle_counter;
            bus_write32(kChcr(2), 0x01000401);
            ASSERT_TRUE(dma_list_walk_active());
            ASSERT_GT(drawn, start + 5000);
            sched_set_probe_counting(true);
            const uint64_t runs = guest_clock.probe_runs;
            if (sync_every_cycle) {
                run_until_done(2);
            } else {
                while (bus_read32(kChcr(2)) & 0x01000000) rt_charge_cycles(1);
                EXPECT_LE(guest_clock.probe_runs - runs, 4u) << words << " words";
            }
            sched_set_probe_counting(false);
            ASSERT_FALSE(dma_list_walk_active());
            end[sync_every_cycle ? 0 : 1] = sched_cycle_counter - start;
            EXPECT_GE(sched_cycle_counter, drawn + words) << words << " words";
        }
        EXPECT_EQ(end[0], end[1]) << words << " words";
    }
    gpu_reset(1);
}

TEST_F(DmaTest, LinkedListWithDirectionToRamCompletesAtOnce) {
    enable(2);
    node(0x1000, 2, 0xFFFFFF);
    DmaCounters before = dma_counters_snapshot();
    bus_write32(kMadr(2), 0x1000);
    bus_write32(kChcr(2), 0x01000400);
    EXPECT_EQ(dma_counters_snapshot().list_words, before.list_words);
    EXPECT_EQ(bus_read32(kChcr(2)) & 0x01000000, 0u);
}

TEST_F(DmaTest, WalkerStepHonoursItsBudget) {
    // A pure walk over a host array: each header and each word cost one cycle.
    static std::vector<uint32_t> mem;
    static std::vector<uint32_t> words;
    mem.assign(16, 0);
    words.clear();
    mem[0] = (2u << 24) | 0x10;
    mem[1] = 11;
    mem[2] = 12;
    mem[4] = (1u << 24) | 0xFFFFFF;
    mem[5] = 21;
    static bool ended;
    ended = false;
    DmaListOps ops{[](void*, uint32_t a) { return a; },
                   [](void*, uint32_t a) { return mem[a / 4]; },
                   [](void*, uint32_t, uint32_t) {},
                   [](void*, uint32_t, uint32_t) { return true; },
                   [](void*, uint32_t, uint32_t w) { words.push_back(w); },
                   [](void*, bool) { ended = true; },
                   nullptr};
    DmaListWalker w{};
    w.active = 1;
    w.state = 1;
    w.owed = 1;
    w.header_limit = kDmaHeaderLimit;
    w.zero_length_nodes = -1;
    EXPECT_EQ(dma_list_budget(&w), 1u);
    dma_list_step(&w, 2, &ops, nullptr);   // header + first word
    EXPECT_EQ(words.size(), 1u);
    dma_list_step(&w, 2, &ops, nullptr);   // second word + next header
    EXPECT_EQ(words.size(), 2u);
    EXPECT_FALSE(ended);
    dma_list_step(&w, 1, &ops, nullptr);
    EXPECT_TRUE(ended);
    EXPECT_EQ(words, (std::vector<uint32_t>{11, 12, 21}));
    EXPECT_EQ(w.headers, 2u);
    EXPECT_EQ(w.total, 5u);
    EXPECT_EQ(dma_list_budget(&w), 0xFFFFFFFFu);
}

TEST_F(DmaTest, CdromZeroCountTakesTheSectorSize) {
    enable(3);
    bus_write32(kMadr(3), 0x4000);
    bus_write32(kBcr(3), 0);
    bus_write32(kChcr(3), 0x11000000);
    EXPECT_EQ(dma_ctl.stream[2].total, cdrom_dma_words());
    EXPECT_EQ(dma_ctl.stream[2].total, 512u);
    EXPECT_EQ(dma_cdrom_pending(), 1);
    bus_write32(kChcr(3), 0);   // abort
    EXPECT_EQ(dma_ctl.stream[2].active, 0);
    EXPECT_EQ(dma_cdrom_pending(), 0);
    // From RAM to the drive is refused.
    bus_write32(kChcr(3), 0x11000001);
    EXPECT_EQ(bus_read32(kChcr(3)) & 0x11000000, 0u);
    EXPECT_EQ(dma_ctl.stream[2].active, 0);
}

TEST_F(DmaTest, MdecStreamsArePaced) {
    enable(0);
    enable(1);
    bus_write32(0x1F801824, 0x60000000);  // the MDEC's DMA requests enabled
    bus_write32(kMadr(0), 0x5000);
    bus_write32(kBcr(0), 0x00020020);   // 64 words in
    bus_write32(kChcr(0), 0x01000201);
    // Words go in a block of 32 as soon as the decoder asks; each block
    // holds the bus, and the CPU, for 0x110 cycles per 0x100 words (34).
    EXPECT_EQ(dma_next_event(), 1u);
    EXPECT_EQ(dma_ctl.stream[0].remaining, 64u);
    const uint64_t before = sched_current_cycle();
    charge(1);
    EXPECT_EQ(dma_ctl.stream[0].remaining, 0u);
    EXPECT_EQ(bus_read32(kChcr(0)) & 0x01000000, 0u);
    EXPECT_EQ(sched_current_cycle() - before, 1u + 2 * 34);
    // An MDEC-out stream with nothing pending in the decoder waits.
    bus_write32(kBcr(1), 0x00010020);
    bus_write32(kChcr(1), 0x01000200);
    charge(10000);
    EXPECT_EQ(dma_ctl.stream[1].remaining, 32u);
}

TEST_F(DmaTest, StateBlobRoundTripAndValidation) {
    enable(4);
    bus_write32(kDicr, 0x00900000);
    bus_write32(kMadr(4), 0x1000);
    bus_write32(kBcr(4), 0x00010010);
    bus_write32(kChcr(4), 0x01000301);   // chopped: timer armed
    ASSERT_EQ(dma_state_size(), 253u);
    std::vector<uint8_t> blob(253);
    dma_state_save(blob.data());
    DmaController saved = dma_ctl;

    EXPECT_EQ(dma_state_load(blob.data(), 252), 0);
    EXPECT_EQ(dma_state_load(nullptr, 253), 0);

    dma_reset();
    ASSERT_EQ(dma_state_load(blob.data(), blob.size()), 1);
    EXPECT_EQ(dma_ctl.ch[4].chcr, saved.ch[4].chcr);
    EXPECT_EQ(dma_ctl.timer[4].remaining, saved.timer[4].remaining);
    EXPECT_EQ(dma_ctl.dicr, saved.dicr);

    // A corrupt walker leaves the controller exactly as it was.
    struct Corrupt {
        size_t offset;
        uint8_t value;
    };
    const Corrupt cases[] = {
        {146 + 1, 4},          // walker state 4
        {146 + 0, 2},          // active byte not a flag
        {146 + 4 + 16, 0xFF},  // moved beyond the packet count
        {92, 3},               // stream active byte
        {190, 9},              // timer active byte
        {146 + 4 + 28 + 3, 0x01},  // header limit above the cap
    };
    for (const Corrupt& c : cases) {
        std::vector<uint8_t> bad = blob;
        bad[c.offset] = c.value;
        dma_ctl.ch[0].madr = 0x1234;
        EXPECT_EQ(dma_state_load(bad.data(), bad.size()), 0) << c.offset;
        EXPECT_EQ(dma_ctl.ch[0].madr, 0x1234u) << c.offset;
    }
}

TEST_F(DmaTest, NextIrqEventNeedsTheChannelEnabledInDicr) {
    enable(4);
    bus_write32(kMadr(4), 0x1000);
    bus_write32(kBcr(4), 0x00010002);
    bus_write32(kChcr(4), 0x01000301);   // chopped: the CPU runs on
    EXPECT_EQ(dma_next_event(), 9u);   // 2 words: 8.25 cycles, a started cycle counts
    EXPECT_EQ(dma_next_irq_event(0xFFFFFFFFu), 0xFFFFFFFFu);
    bus_write32(kDicr, 0x00800000 | (1u << 20));
    EXPECT_EQ(dma_next_irq_event(0xFFFFFFFFu), 9u);
    EXPECT_EQ(dma_next_irq_event(~8u), 0xFFFFFFFFu);
}

TEST_F(DmaTest, UnknownRegistersReadZero) {
    EXPECT_EQ(bus_read32(0x1F80108C), 0u);
    uint64_t bad = dma_counters_snapshot().bad_reads;
    EXPECT_EQ(bus_read32(0x1F8010F8), 0u);
    EXPECT_EQ(dma_counters_snapshot().bad_reads, bad + 1);
}

TEST_F(DmaTest, DiagnosticRings) {
    enable(6);
    bus_write32(kDicr, 0x00800000);
    bus_write32(kMadr(6), 0x100);
    bus_write32(kBcr(6), 2);
    bus_write32(kChcr(6), 0x11000002);
    uint64_t n = 0;
    const DmaTraceRecord* ring = dma_trace_ring(&n);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(ring[0].kind, 'W');
    EXPECT_EQ(ring[0].channel, -1);
    EXPECT_EQ(ring[1].kind, 'S');
    EXPECT_EQ(ring[1].words, 2u);
    EXPECT_EQ(ring[2].kind, 'C');
    EXPECT_EQ(ring[2].channel, 6);
    dma_trace_clear();
    dma_trace_ring(&n);
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(all_zero(ring, kDmaTraceRing));

    enable(3);
    bus_write32(kMadr(3), 0x4000);
    bus_write32(kBcr(3), 0);
    bus_write32(kChcr(3), 0x11000000);
    DmaRegisterSnapshot snap = dma_register_snapshot();
    EXPECT_EQ(snap.ch[3].active, 1);
    EXPECT_EQ(snap.ch[3].remaining, 512u);
    bus_write32(kChcr(3), 0);
    const DmaCdromHistoryRecord* h = dma_cdrom_history_ring(&n);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(h[0].requested_words, 512u);
    EXPECT_EQ(h[0].start_address, 0x4000u);
    // A clear leaves both rings as they started, all zero: the record a
    // transfer still running keeps open, and a trace that went round.
    bus_write32(kChcr(3), 0x11000000);
    for (uint32_t i = 0; i <= kDmaTraceRing; ++i) bus_write32(kDicr, 0x00800000);
    dma_trace_ring(&n);
    ASSERT_GT(n, kDmaTraceRing);
    dma_cdrom_history_clear();
    dma_trace_clear();
    EXPECT_TRUE(all_zero(h, kDmaCdromHistory));
    EXPECT_TRUE(all_zero(ring, kDmaTraceRing));
    bus_write32(kChcr(3), 0);
}

class DmaDeathTest : public DmaTest {};

TEST_F(DmaDeathTest, InsaneBlockLengthIsFatal) {
    GTEST_FLAG_SET(death_test_style, "fast");
    kxtest::TempDir dir;
    enable(4);
    bus_write32(kMadr(4), 0x1000);
    bus_write32(kBcr(4), 0xFFFF0010);
    EXPECT_EXIT(
        {
            if (chdir(dir.path().c_str()) != 0) std::_Exit(3);
            bus_write32(kChcr(4), 0x01000201);
        },
        ::testing::ExitedWithCode(1),
        "DMA ch4 insane transfer length 0xFFFF0 words \\(MADR=0x00001000 BCR=0xFFFF0010 CHCR=0x01000201\\)");
}

}  // namespace
