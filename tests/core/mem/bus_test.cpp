// The memory map and the six bus callbacks.
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <vector>

#include "tests/core/core_fixture.h"

namespace {

using BusTest = CoreTest;

TEST_F(BusTest, RamMirrorsFollowTheRamSize) {
    bus_write32(0x80000100, 0x11223344);
    // 2 MiB: KSEG0 2 MiB above the word, KUSEG and KSEG1 aliases all see it.
    EXPECT_EQ(bus_read32(0x80200100), 0x11223344u);
    EXPECT_EQ(bus_read32(0x00600100), 0x11223344u);
    EXPECT_EQ(bus_read32(0xA0000100), 0x11223344u);
    EXPECT_EQ(bus_read16(0x80200102), 0x1122u);
    EXPECT_EQ(bus_read8(0x80400101), 0x33u);
    EXPECT_FALSE(bus_ram_is_8mb());

    bus_request_ram_8mb(true);
    bus_apply_ram_size();
    EXPECT_TRUE(bus_ram_is_8mb());
    EXPECT_EQ(bus_ram_size(), 0x800000u);
    EXPECT_EQ(bus_read32(0x80200100), 0u);   // its own word now
    bus_write32(0x807FFFFC, 0xCAFEF00D);
    EXPECT_EQ(bus_read32(0x807FFFFC), 0xCAFEF00Du);

    // The request takes effect only when applied.
    bus_clear_ram_8mb_request();
    EXPECT_TRUE(bus_ram_is_8mb());
    bus_apply_ram_size();
    EXPECT_FALSE(bus_ram_is_8mb());
}

// The inline store table sends a page to the full path while any hook bit
// is set on it, in every segment and every RAM mirror, and takes it back
// only when the last bit goes.
TEST_F(BusTest, StorePageTableFollowsTheHooksInEveryMirror) {
    const uint32_t page = 0x123000;   // above the kernel's code area
    const auto inline_everywhere = [&](bool want) {
        for (uint32_t seg : {0x00000000u, 0x80000000u, 0xA0000000u})
            for (uint32_t mirror = 0; mirror < 0x800000; mirror += 0x200000)
                if ((bus_pages.store[(seg | mirror | page) >> 12] != 0) != want) return false;
        return true;
    };
    ASSERT_TRUE(inline_everywhere(true));
    bus_store_pages_mark(page, 4, kStorePageText, true);
    EXPECT_TRUE(inline_everywhere(false));
    EXPECT_NE(bus_pages.load[(0x80000000u | page) >> 12], 0u);   // loads stay inline
    bus_store_pages_mark(page, 0x1000, kStorePageWatchedWord, true);
    bus_store_pages_mark(page, 0x1000, kStorePageText, false);
    EXPECT_TRUE(inline_everywhere(false));
    bus_store_pages_mark(page | 0x200000, 4, kStorePageWatchedWord, false);   // a mirror above 2 MiB
    EXPECT_TRUE(inline_everywhere(false));
    bus_store_pages_mark(page, 4, kStorePageWatchedWord, false);
    EXPECT_TRUE(inline_everywhere(true));
    bus_write32(0x80323000, 0xA5A5A5A5);   // and the entry lands on the page's bytes
    EXPECT_EQ(bus_read32(0xA0123000), 0xA5A5A5A5u);
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<uint8_t*>(bus_pages.store[0x00723000 >> 12] - 1 + 0x00723000), 4);
    EXPECT_EQ(v, 0xA5A5A5A5u);
}

TEST_F(BusTest, CacheControlAndHighAddresses) {
    bus_write32(kCacheControlAddr, 0x0001E988);
    EXPECT_EQ(bus_read32(kCacheControlAddr), 0x0001E988u);
    EXPECT_EQ(cache_control, 0x0001E988u);

    uint64_t reads = bus_counters.high_reads, writes = bus_counters.high_writes;
    EXPECT_EQ(bus_read32(0xC0000000), 0u);
    EXPECT_EQ(bus_read16(0xFFFF0000), 0u);
    EXPECT_EQ(bus_read8(0xFFFE0131), 0u);
    bus_write32(0xC0001000, 5);
    bus_write8(0xFFFFFFFF, 5);
    EXPECT_EQ(bus_counters.high_reads, reads + 3);
    EXPECT_EQ(bus_counters.high_writes, writes + 2);
}

TEST_F(BusTest, ExpansionRegionReadsAllOnesUntilAllocated) {
    EXPECT_EQ(bus_read16(0x1F000100), 0xFFFFu);
    EXPECT_EQ(bus_read32(0x9F000100), 0xFFFFFFFFu);
    EXPECT_EQ(bus_read8(0xBF07FFFF), 0xFFu);
    bus_write32(0x1F000100, 0x12345678);   // dropped
    EXPECT_EQ(bus_read32(0x1F000100), 0xFFFFFFFFu);

    ASSERT_EQ(bus_alloc_exp1(0x200, 0), 0x9F000000u);
    bus_write32(0x9F000100, 0x12345678);
    EXPECT_EQ(bus_read32(0x1F000100), 0x12345678u);
    EXPECT_EQ(bus_read16(0x1F000102), 0x1234u);
    // Past the allocated prefix: all ones again (a word straddling the end too).
    EXPECT_EQ(bus_read32(0x1F000200), 0xFFFFFFFFu);
    EXPECT_EQ(bus_read32(0x1F0001FE), 0xFFFFFFFFu);
}

TEST_F(BusTest, HighRegionIsAddressableOnlyWhereAllocated) {
    EXPECT_EQ(bus_read32(0x80800000), 0u);  // unmapped: reads 0
    ASSERT_EQ(bus_alloc_high(16, 0), 0x80800000u);
    bus_write32(0x80800004, 0xA5A5A5A5);
    EXPECT_EQ(bus_read32(0x00800004), 0xA5A5A5A5u);
    EXPECT_EQ(high_region[4], 0xA5);
    bus_write32(0x80800010, 1);   // past the prefix: dropped
    EXPECT_EQ(bus_read32(0x80800010), 0u);
}

TEST_F(BusTest, ScratchpadRomAndUnmapped) {
    bus_write32(0x1F8003FC, 0xDEADBEEF);
    EXPECT_EQ(bus_read32(0x9F8003FC), 0xDEADBEEFu);
    EXPECT_EQ(bus_scratchpad_base()[0x3FF], 0xDE);
    bus_write8(0x1F800001, 0x7E);
    EXPECT_EQ(bus_read16(0x1F800000), 0x7E00u);

    uint8_t* rom = bus_bios_base();
    const uint32_t word = 0x3C080013;
    std::memcpy(rom + 0x7FFFC, &word, 4);
    EXPECT_EQ(bus_read32(0xBFC7FFFC), word);
    bus_write32(0xBFC7FFFC, 0);   // ROM writes are dropped
    EXPECT_EQ(bus_read32(0x1FC7FFFC), word);

    EXPECT_EQ(bus_read32(0x1F900000), 0u);
}

// Nothing answers in expansion 3: a read gives back the last halfword on its
// 16-bit bus, then for a word's second half only the low byte of it, the
// high one floating up (the console reads FF785678h after a byte or
// halfword store of 12345678h, FF341234h after a word store).
TEST_F(BusTest, Expansion3ReadsBackItsBus) {
    for (unsigned width : {1u, 2u, 4u}) {
        if (width == 1) bus_write8(0x1FA00000, 0x12345678);
        if (width == 2) bus_write16(0x1FA00000, 0x12345678);
        if (width == 4) bus_write32(0x1FA00000, 0x12345678);
        EXPECT_EQ(bus_read32(0xBFA00000), width == 4 ? 0xFF341234u : 0xFF785678u) << width;
    }
    bus_write16(0x1FA00002, 0x12345678);   // the half of the bus at the address
    EXPECT_EQ(bus_read16(0x1FA00000), 0x5678u);
    EXPECT_EQ(bus_read8(0x1FA00001), 0x56u);
}

TEST_F(BusTest, CacheIsolationSendsGuestStoresToTheCache) {
    bus_write32(0x80001000, 0x1111);
    cpu.cop0[COP0_SR] |= 0x10000;
    bus_write32(0x80001000, 0x2222);
    EXPECT_EQ(bus_read32(0x80001000), 0x1111u);
    bus_host_write32(0x80001000, 0x3333);
    EXPECT_EQ(bus_read32(0x80001000), 0x3333u);

    // With cache control bits 7 set and 0 clear, isolated stores land in the scratchpad.
    cpu.cop0[COP0_SR] &= ~0x10000u;
    bus_write32(kCacheControlAddr, 0x80);
    cpu.cop0[COP0_SR] |= 0x10000;
    bus_write16(0x80001402, 0xBEEF);
    cpu.cop0[COP0_SR] &= ~0x10000u;
    EXPECT_EQ(bus_read16(0x1F800002), 0xBEEFu);
    EXPECT_EQ(bus_read32(0x80001400), 0u);

    // With bit 0 also set (0x81) the scratchpad is not the target.
    bus_write32(kCacheControlAddr, 0x81);
    cpu.cop0[COP0_SR] |= 0x10000;
    bus_write16(0x80001402, 0x1234);
    cpu.cop0[COP0_SR] &= ~0x10000u;
    EXPECT_EQ(bus_read16(0x1F800002), 0xBEEFu);
}

TEST_F(BusTest, JournalRecordsAndReplays) {
    bus_write32(0x80002000, 77);
    journal_begin_record();
    EXPECT_EQ(bus_read32(0x80002000), 77u);
    bus_write16(0x80002004, 0x55);
    journal_end_record();
    ASSERT_EQ(journal_entry_count(), 2u);
    EXPECT_EQ(journal_entries()[0].value, 77u);
    EXPECT_EQ(journal_entries()[1].is_write, 1);

    bus_write32(0x80002000, 99);
    const uint64_t mismatches_before = journal_mismatches();   // counted over every replay
    journal_begin_replay();
    EXPECT_EQ(bus_read32(0x80002000), 77u);    // the journaled value
    bus_write16(0x80002004, 0x66);             // checked, not performed
    journal_end_replay();
    EXPECT_EQ(bus_read16(0x80002004), 0x55u);
    EXPECT_EQ(journal_mismatches(), mismatches_before + 1);   // the replayed store differed
}

TEST_F(BusTest, PeekHasNoSideEffects) {
    uint32_t v = 0;
    bus_write32(0x1F8003FC, 0x01020304);
    EXPECT_TRUE(bus_peek32(0x1F8003FC, &v));
    EXPECT_EQ(v, 0x01020304u);
    EXPECT_FALSE(bus_peek32(0x1F800001, &v));   // misaligned
    EXPECT_FALSE(bus_peek32(0xC0000000, &v));
    EXPECT_FALSE(bus_peek32(0x1F801070, &v));   // I/O is never peeked
    EXPECT_FALSE(bus_peek32(0x1F000000, &v));
    bus_write32(0x801FFFFC, 42);
    EXPECT_TRUE(bus_peek32(0x801FFFFC, &v));
    EXPECT_EQ(v, 42u);
    EXPECT_TRUE(bus_peek32(0xBFC00000, nullptr));
    uint64_t io_before = io_access_count;
    bus_peek32(0x1F801070, &v);
    EXPECT_EQ(io_access_count, io_before);
}

TEST_F(BusTest, DmaBlockWrite) {
    const uint32_t words[3] = {1, 2, 3};
    EXPECT_FALSE(bus_dma_block_write(0x80010002, words, 12, 0));
    EXPECT_FALSE(bus_dma_block_write(0x80010000, words, 10, 0));
    EXPECT_FALSE(bus_dma_block_write(0x80010000, nullptr, 12, 0));
    EXPECT_TRUE(bus_dma_block_write(0x80010000, nullptr, 0, 0));
    EXPECT_FALSE(bus_dma_block_write(0x801FFFF8, words, 12, 0));   // runs past RAM

    uint64_t logged = cd_load_log_count();
    EXPECT_TRUE(bus_dma_block_write(0x80010000, words, 12, 7));
    EXPECT_EQ(bus_read32(0x80010008), 3u);
    EXPECT_EQ(dma_active_depth, 0u);
    ASSERT_EQ(cd_load_log_count(), logged + 1);
    CdLoadRecord r = cd_load_log_entry(logged);
    EXPECT_EQ(r.key, 7);
    EXPECT_EQ(r.offset, 0x10000u);
    EXPECT_EQ(r.size, 12u);
    EXPECT_EQ(cd_load_log_entry(logged + 1).key, -1);
    EXPECT_TRUE(bus_code_page_written(0x10000));

    // The overlay area and negative keys are not logged.
    EXPECT_TRUE(bus_dma_block_write(0x801C0000, words, 12, 8));
    EXPECT_TRUE(bus_dma_block_write(0x80020000, words, 12, -1));
    EXPECT_EQ(cd_load_log_count(), logged + 1);
}

// A synthetic "retail" image: the guard words are whatever this test puts in
// the ROM buffer and RAM, nothing of any real BIOS.
struct GuardCase {
    uint32_t store_pc;
    uint32_t target;
    bool guarded_active;
    bool code_intact;
    bool game_entry;
    bool dropped;
};

void PrintTo(const GuardCase& c, std::ostream* os) {
    *os << std::hex << "pc" << c.store_pc << "_to" << c.target << (c.guarded_active ? "_guarded" : "_other")
        << (c.code_intact ? "_intact" : "_changed") << (c.game_entry ? "_ingame" : "_boot");
}

class BiosGuardTest : public CoreTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(BiosGuardTest, DropsOnlyTheRowsThatHold) {
    const GuardCase& c = GetParam();
    constexpr uint32_t kCrc = 0x5EEDF00D;
    bus_set_guarded_bios_crc(kCrc);
    bus_set_active_bios_crc(c.guarded_active ? kCrc : kCrc ^ 1);
    const uint32_t code = 0xAC200000;
    std::memcpy(bus_bios_base() + 0x3EEB4, &code, 4);
    std::memcpy(bus_bios_base() + 0x10A00, &code, 4);
    bus_write32(0x00056EB4, c.code_intact ? code : code + 1);
    bus_write32(0x00000F00, c.code_intact ? code : code + 1);
    bus_write32(c.target & 0x1FFFFFFC, 0x1234);
    dispatch_set_game_entry_reached(c.game_entry);
    last_store_pc = c.store_pc;
    bus_write32(c.target, 0xBADBAD);
    EXPECT_EQ(bus_read32(c.target) == 0x1234u, c.dropped);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BiosGuardTest,
    ::testing::Values(GuardCase{0x80056EB4, 0x0, true, true, true, true},
                      GuardCase{0x80056EB4, 0x0, false, true, true, false},   // another BIOS
                      GuardCase{0x80056EB4, 0x0, true, false, true, false},   // code no longer the BIOS's
                      GuardCase{0x80056EB4, 0x0, true, true, false, false},   // before the game's entry
                      GuardCase{0x80056EB4, 0x4, true, true, true, false},    // other target
                      GuardCase{0x80012434, 0x0, false, false, true, true},   // unconditional row
                      GuardCase{0xBFC0D634, 0x80000000, false, false, true, true},
                      GuardCase{0x00000F00, 0xC, true, true, true, true},
                      GuardCase{0x00000F00, 0x10, true, true, true, false},
                      GuardCase{0x12345678, 0x0, true, true, true, false}));

TEST_F(BusTest, WatchedWordAndStoreHooks) {
    static std::vector<std::pair<uint32_t, uint32_t>> seen;
    seen.clear();
    bus_set_store_observer([](uint32_t a, uint32_t v) { seen.emplace_back(a, v); });
    uint64_t before = bus_watched_word_count();
    bus_write32(0x00079D44, 5);
    last_store_pc = 0x80012340;
    bus_write32(0x80079D44, 6);
    bus_write16(0x00079D44, 7);   // only 32-bit stores are watched
    ASSERT_EQ(bus_watched_word_count(), before + 2);
    const WatchedWordStore& r = bus_watched_word_ring()[(before + 1) % kWatchedWordRing];
    EXPECT_EQ(r.new_value, 6u);
    EXPECT_EQ(r.previous_value, 5u);
    EXPECT_EQ(r.store_pc, 0x80012340u);
    EXPECT_EQ(seen.size(), 3u);

    last_write.armed = true;
    bus_write32(0x80000010, 9);
    EXPECT_EQ(last_write.address, 0x80000010u);
    bus_write8(0x80000010, 9);
    EXPECT_EQ(last_write.address, 0xFFFFFFFFu);
    last_write.armed = false;

    uint32_t gen = bus_code_generation();
    bus_clear_code_written();
    bus_write8(0x80005001, 1);   // kernel code area
    EXPECT_TRUE(bus_code_page_written(0x5000));
    EXPECT_FALSE(bus_code_page_written(0x6000));
    EXPECT_GT(bus_code_generation(), gen);
    bus_write32(0x80035000, 1);  // above 64 KiB: not tracked per store
    EXPECT_FALSE(bus_code_page_written(0x35000));
    bus_invalidate_code_range(0x1FF000, 0x4000);   // clipped to the RAM size
    EXPECT_TRUE(bus_code_page_written(0x1FF000));
    EXPECT_FALSE(bus_code_page_written(0x200000));
}

TEST_F(BusTest, ReadWatchLogsRamReadsInItsRange) {
    bus_read_watch_arm(0x100, 0x200, host_frame_counter());
    bus_write32(0x80000100, 3);
    bus_read32(0x80000100);
    bus_read32(0x80000200);   // outside
    bus_read16(0x80000104);   // only 32-bit reads
    ASSERT_EQ(bus_read_watch_count(), 1u);
    EXPECT_EQ(bus_read_watch_records()[0].address, 0x100u);
    EXPECT_EQ(bus_read_watch_records()[0].value, 3u);
    EXPECT_EQ(bus_read_watch_records()[0].kind, 4u);
    bus_read_watch_disarm();
}

TEST_F(BusTest, ReadWatchIsArmedFromTheEnvironment) {
    struct Case {
        const char* range;
        const char* frame;
        bool armed;
    };
    const Case cases[] = {{"0x100,0x200", "0", true}, {"0x200,0x100", "0", false}, {"0x100", "0", false},
                          {"0x100,0x200", "x", false}, {"0x100,0x900000", "0", false}};
    for (const Case& c : cases) {
        bus_read_watch_disarm();
        setenv("PSX_READ_WATCH", c.range, 1);
        setenv("PSX_RECORD_FRAME", c.frame, 1);
        bus_read_watch_arm_from_env();
        EXPECT_EQ(read_watch_armed, c.armed) << c.range << " " << c.frame;
    }
    unsetenv("PSX_READ_WATCH");
    unsetenv("PSX_RECORD_FRAME");
    bus_read_watch_disarm();
}

TEST_F(BusTest, CallbacksAreInstalledInTheRecord) {
    EXPECT_EQ(cpu.read32, &bus_read32);
    EXPECT_EQ(cpu.write8, &bus_write8);
    cpu.write16(0x80000000, 0x1234ABCD);   // the low half only
    EXPECT_EQ(cpu.read32(0x80000000), 0xABCDu);
}

// Zeroing hands whole pages back to the kernel and writes the ends: every
// byte of the range reads zero afterwards, none beside it changes, and the
// pages take writes again (a second reset zeroes those too).
TEST(BusZeroFill, ExactlyTheRangeReadsZeroAndTakesWritesAgain) {
    alignas(4096) static uint8_t buffer[80 * 4096];
    struct Case {
        size_t offset, size;
    } const cases[] = {
        {0, sizeof buffer},           // page-aligned both ends
        {1, sizeof buffer - 2},       // one byte in from both ends
        {4095, 20 * 4096 + 2},        // ends one byte either side of a page edge
        {4096 * 3, 16 * 4096 - 1},    // a byte short of the whole-page size
        {100, 15 * 4096},             // too short for the page path: written
        {5000, 0},
    };
    for (const Case& c : cases) {
        for (int round = 0; round < 2; ++round) {
            std::memset(buffer, 0xA5, sizeof buffer);
            bus_zero_fill(buffer + c.offset, c.size);
            size_t wrong = 0;
            for (size_t i = 0; i < sizeof buffer; ++i) {
                const bool inside = i >= c.offset && i < c.offset + c.size;
                wrong += buffer[i] != (inside ? 0 : 0xA5);
            }
            EXPECT_EQ(wrong, 0u) << c.offset << "+" << c.size << " round " << round;
        }
    }
}

TEST_F(BusTest, ResetMemoryClearsAllOfEightMegabytes) {
    bus_request_ram_8mb(true);
    bus_apply_ram_size();
    for (uint32_t a = 0; a < 0x800000; a += 0x1234) bus_write32(0x80000000 | (a & ~3u), 0xFFFFFFFFu);
    bus_write32(0x807FFFFC, 0xFFFFFFFFu);
    bus_reset_memory();
    uint32_t nonzero = 0;
    for (uint32_t a = 0; a < 0x800000; a += 4) nonzero += bus_read32(0x80000000 | a) != 0;
    EXPECT_EQ(nonzero, 0u);
    bus_clear_ram_8mb_request();
    bus_apply_ram_size();
}

}  // namespace
