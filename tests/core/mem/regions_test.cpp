// The extra regions, their blob, the page-undo log and the VRAM mirror words.
#include <cstring>
#include <vector>

#include "core/mem/path_tag.h"
#include "core/mem/track/vram_mirror.h"
#include "framegen/passes/render_pass.h"
#include "tests/core/core_fixture.h"

namespace {

using RegionsTest = CoreTest;

// Both regions hand out space from a moving end, so each successful call changes what the next one
// returns. The checks therefore depend on their order.
TEST_F(RegionsTest, BumpAllocation) {
    EXPECT_EQ(bus_alloc_high(16, 0), 0x80800000u);
    // The first block ends at offset 16. An alignment of 64 moves the start up to 64, so this
    // block covers offsets 64 to 79 and high_size becomes 80: the padding counts as used.
    EXPECT_EQ(bus_alloc_high(16, 64), 0x80800000u + 64);
    EXPECT_EQ(high_size, 80u);
    // Four refusals follow: one byte too many, an alignment that is no power of two, an alignment
    // of 8192, and a size of zero. They return 0 and use up no space, because the full 0x100000
    // bytes still fit at the base afterwards.
    EXPECT_EQ(bus_alloc_exp1(0x100001, 0), 0u);
    EXPECT_EQ(bus_alloc_exp1(16, 3), 0u);
    EXPECT_EQ(bus_alloc_exp1(16, 8192), 0u);
    EXPECT_EQ(bus_alloc_exp1(0, 0), 0u);
    EXPECT_EQ(bus_alloc_exp1(0x100000, 0), 0x9F000000u);
    EXPECT_EQ(bus_alloc_exp1(4, 0), 0u);   // full
    // Asks for exactly what is left after the 80 used bytes. The block ends on the capacity, which
    // is allowed, and one more byte is refused.
    EXPECT_EQ(bus_alloc_high(kHighCapacity - 80, 0), 0x80800000u + 80);
    EXPECT_EQ(bus_alloc_high(1, 0), 0u);
}

TEST_F(RegionsTest, AllocationZeroesTheBytes) {
    bus_alloc_high(8, 0);
    high_region[0] = 0x55;
    // Emptying the region sends the next allocation back to the base, where it covers the stale
    // byte. Without the reset it would start at offset 8 and the check would prove nothing.
    bus_extra_reset(true);
    high_region[0] = 0x55;   // a stale byte outside the prefix
    ASSERT_EQ(bus_alloc_high(8, 0), 0x80800000u);
    EXPECT_EQ(high_region[0], 0);
}

TEST_F(RegionsTest, DmaWordAddress) {
    // 8 bytes above 0x80800000: the high region when it holds 12 bytes, else RAM.
    EXPECT_EQ(bus_dma_word_address(0x80800008), 8u);
    // Offsets 0 to 7 now exist, but the word at offset 8 needs bytes 8 to 11. The address still
    // folds onto RAM as 8 and is flagged outside_high. Four more bytes complete the word, and the
    // result becomes 0x800008.
    bus_alloc_high(8, 0);
    EXPECT_EQ(bus_dma_word_address(0x80800008), 8u);
    EXPECT_TRUE(bus_dma_address_resolve(0x80800008).outside_high);
    bus_alloc_high(4, 0);
    EXPECT_EQ(bus_dma_word_address(0x80800008), 0x800008u);
    EXPECT_FALSE(bus_dma_address_resolve(0x80800008).outside_high);
    // An empty high region never captures ordinary RAM addresses.
    bus_extra_reset(true);
    EXPECT_EQ(bus_dma_word_address(0x80000008), 8u);
    // The low two bits are dropped to reach a word boundary: 0x123457 becomes 0x123454.
    EXPECT_EQ(bus_dma_word_address(0x80123457), 0x123454u);
}

TEST_F(RegionsTest, RangesAndHighWrites) {
    EXPECT_FALSE(bus_extra_range_valid(0x80800000, 4));
    bus_alloc_high(64, 0);
    EXPECT_TRUE(bus_extra_range_valid(0x80800000, 64));
    // A range may end exactly at the allocated size, not one byte beyond it, and a zero length is
    // invalid even at a good address.
    EXPECT_FALSE(bus_extra_range_valid(0x80800000, 65));
    EXPECT_FALSE(bus_extra_range_valid(0x80800000, 0));
    EXPECT_FALSE(bus_extra_range_valid(0x80000000, 4));
    EXPECT_EQ(bus_extra_high_ptr(0x80800010, 8), high_region + 16);
    const uint8_t src[4] = {1, 2, 3, 4};
    EXPECT_TRUE(bus_extra_high_write(0x80800010, src, 4));
    // The source bytes 1, 2, 3, 4 lie in ascending addresses, so a little-endian read gives
    // 0x04030201.
    EXPECT_EQ(bus_read32(0x80800010), 0x04030201u);
    // The segment bits count: the same offset under 0xC0000000 is refused. A null source is
    // refused too, and so is a write that starts inside but runs past the end, as 0x3E + 4 = 0x42
    // lies beyond 0x40.
    EXPECT_FALSE(bus_extra_high_write(0xC0800010, src, 4));
    EXPECT_FALSE(bus_extra_high_write(0x80800010, nullptr, 4));
    EXPECT_FALSE(bus_extra_high_write(0x8080003E, src, 4));
}

TEST_F(RegionsTest, BlobRoundTripAndChecks) {
    // With both regions empty there is no blob at all, not even the 16 header bytes counted below.
    EXPECT_EQ(bus_extra_state_size(), 0u);
    EXPECT_EQ(bus_extra_state_hash(), 0u);
    bus_alloc_exp1(4096, 0);
    bus_alloc_high(8, 0);
    exp_region[5] = 0xEE;
    high_region[7] = 0x77;
    ASSERT_EQ(bus_extra_state_size(), 16u + 4096 + 8);
    // This hash mixes the two region sizes with a constant and does not look at the contents. A
    // changed byte shows up in bus_extra_hash instead.
    EXPECT_EQ(bus_extra_state_hash(), 8u ^ (4096u * 16777619u) ^ 0x4D4F4402u);
    std::vector<uint8_t> blob(bus_extra_state_size());
    bus_extra_state_save(blob.data());
    uint64_t hash = bus_extra_hash();

    // Clearing one byte in each region makes the later reads prove that the load wrote them back.
    exp_region[5] = 0;
    high_region[7] = 0;
    EXPECT_NE(bus_extra_hash(), hash);
    ASSERT_TRUE(bus_extra_state_load(blob.data(), blob.size()));
    EXPECT_EQ(exp_region[5], 0xEE);
    EXPECT_EQ(high_region[7], 0x77);
    EXPECT_EQ(bus_extra_hash(), hash);

    EXPECT_FALSE(bus_extra_state_check(blob.data(), blob.size() - 1));
    std::vector<uint8_t> bad = blob;
    bad[0] = 2;
    EXPECT_FALSE(bus_extra_state_load(bad.data(), bad.size()));
    EXPECT_EQ(exp_region[5], 0xEE);

    // A blob saved with exp_size 4096 does not fit a region of 8192.
    bus_alloc_exp1(4096, 0);
    EXPECT_FALSE(bus_extra_state_check(blob.data(), blob.size()));
}

TEST_F(RegionsTest, HashOfEmptyRegionsIsTheBasis) {
    // No byte is mixed in, so the start value comes out unchanged. An empty state thus has a
    // nonzero hash here, unlike bus_extra_state_hash, which gives 0.
    EXPECT_EQ(bus_extra_hash(), 0x14650FB0739D0383ull);
}

TEST_F(RegionsTest, PageUndoDuringARenderPass) {
    bus_alloc_high(3 * 4096, 0);
    bus_write32(0x80800010, 0x11111111);
    bus_set_resim_mode(true);
    // The total keeps running, so the test compares it with this starting value. The count covers
    // the pages in the current log and drops to 0 on rollback.
    uint64_t saved = bus_page_undo_total();
    bus_write32(0x80800010, 0x22222222);
    // Offsets 0x10 and 0x20 share the first 4096-byte page, so this store finds its page already
    // saved.
    bus_write16(0x80800020, 0x3333);
    EXPECT_EQ(bus_page_undo_count(), 1u);   // the page is saved once
    EXPECT_EQ(bus_read32(0x80800010), 0x22222222u);
    // The masked address is 0x80801FFC, the last word of the page at offset 0x1000.
    bus_write32(0x80801FFE & ~3u, 0x44444444);   // second page
    EXPECT_EQ(bus_page_undo_count(), 2u);
    EXPECT_EQ(bus_page_undo_total(), saved + 2);
    EXPECT_FALSE(bus_extra_reset(true));   // refused while re-simulating
    // Puts back each saved page as it was before its first store in the pass: the word returns to
    // 0x11111111 and the halfword, untouched before the pass, to 0.
    bus_page_undo_rollback();
    bus_set_resim_mode(false);
    EXPECT_EQ(bus_page_undo_count(), 0u);
    EXPECT_EQ(bus_read32(0x80800010), 0x11111111u);
    EXPECT_EQ(bus_read16(0x80800020), 0u);
    EXPECT_TRUE(bus_extra_reset(false));
}

TEST_F(RegionsTest, ResimulatedRamStoresGoToTheSandbox) {
    render_pass_register_machine_hooks();  // the render pass's store path takes the stores
    bus_write32(0x80000100, 1);
    bus_set_resim_mode(true);
    bus_write32(0x80000100, 2);   // the pass store path writes RAM
    const uint64_t spu = bus_resim_class_count(0);
    bus_write32(0x1F801C00, 2);   // SPU: dropped, counted as an SPU store
    EXPECT_EQ(bus_resim_class_count(0), spu + 1);
    bus_set_resim_mode(false);
    // The value stored during re-simulation stays in RAM after the mode ends; switching the mode
    // off does not undo it.
    EXPECT_EQ(bus_read32(0x80000100), 2u);
}

TEST_F(RegionsTest, HoldWindows) {
    EXPECT_FALSE(bus_dma_hold_window_set(0, 0x80800000, 16));   // not allocated
    bus_alloc_high(64, 0);
    EXPECT_TRUE(bus_dma_hold_window_set(0, 0x80800000, 16));
    // The window keeps the address without its segment bits, next to a direct pointer into the
    // region's host memory.
    EXPECT_EQ(dma_hold_windows[0].offset, 0x800000u);
    EXPECT_EQ(dma_hold_windows[0].ptr, high_region);
    // Refused in turn: window index 2, an address that is not word aligned, and the right offset
    // under the wrong segment.
    EXPECT_FALSE(bus_dma_hold_window_set(2, 0x80800000, 16));
    EXPECT_FALSE(bus_dma_hold_window_set(1, 0x80800002, 16));
    EXPECT_FALSE(bus_dma_hold_window_set(1, 0xC0800000, 16));
    // A size of zero succeeds and clears the window, so its pointer becomes null.
    EXPECT_TRUE(bus_dma_hold_window_set(0, 0x80800000, 0));
    EXPECT_EQ(dma_hold_windows[0].ptr, nullptr);
}

TEST(VramMirror, AccessorsAndReset) {
    dirty_rows = 0;
    incr = false;
    vram_mirror_valid = true;
    EXPECT_EQ(vram_mirror_dirty_rows(), 0u);
    EXPECT_FALSE(vram_mirror_incr());
    dirty_rows = 3;
    incr = true;
    EXPECT_EQ(vram_mirror_dirty_rows(), 3u);
    EXPECT_TRUE(vram_mirror_incr());
    // After a reset the mirror's contents cannot be relied on: all 512 rows of VRAM count as
    // dirty, incremental mode is off and the valid flag is cleared.
    vram_mirror_reset();
    EXPECT_EQ(vram_mirror_dirty_rows(), 512u);
    EXPECT_FALSE(vram_mirror_incr());
    EXPECT_FALSE(vram_mirror_valid);
}

TEST(PathTag, KeepsOnlySafeCharacters) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Dots survive inside a longer name, but a name of nothing but dots has them replaced, so "."
    // and ".." cannot act as directories. Input is read as a C string, so "x\0y" ends at the x.
    const Case cases[] = {
        {"SLUS_012.34", "SLUS_012.34"}, {"../etc/passwd", ".._etc_passwd"}, {"..", "__"},
        {".", "_"},                     {"", "UNKNOWN"},                     {"a/b\\c d", "a_b_c_d"},
        {"x\0y", "x"},
    };
    for (const Case& c : cases) EXPECT_EQ(path_safe_tag(c.in), c.out) << c.in;
    // Long names are cut to 63 characters: 100 go in, 63 come out.
    EXPECT_EQ(path_safe_tag(std::string(100, 'A')).size(), 63u);
}

}  // namespace
