// What decides whether RAM code may still run translated: the kernel window
// verified against the ROM, the game text compared with its pristine image,
// and the BIOS image loader with its character output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "core/cpu/runtime.h"
#include "core/mem/track/code_track.h"
#include "core/run/dispatch/call_hook.h"
#include "modules/bios_backend.h"
#include "tests/core/core_fixture.h"

namespace {

// A kernel window [0x500, 0x1000) copied from ROM offset 0x10000, three
// blocks, and a patch range inside the third.
const KernelEntryRange kEntries[] = {
    {0x600, 0x600, 0x640},
    {0x500, 0x500, 0x540},
    {0x540, 0x540, 0x580},
};
const KernelPatchRange kPatches[] = {{0x620, 0x630}};
const BiosModuleDescriptor kDescriptor = {0x500, 0x1000, 0x10000, 0, 0, 0x80000, 0, 0, nullptr, "KWTEST", 0};
const BiosBackend kBackend = {&kDescriptor, nullptr, nullptr, kEntries, 3, kPatches, 1};

class CodeTrackTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        bus_code_tracking_reset();
        unsetenv("PSX_KERNEL_BLESS");
        unsetenv("PSX_KERNEL_PATCH_RANGES");
        ASSERT_EQ(activate_bios_backend(&kBackend), 1);
        bus_kernel_window_reset();
        for (uint32_t i = 0; i < 0xB00; ++i) bus_bios_base()[0x10000 + i] = static_cast<uint8_t>(i * 7 + 1);
        // The BIOS copies its kernel into RAM.
        for (uint32_t a = 0x500; a < 0x1000; a += 4) {
            uint32_t w;
            std::memcpy(&w, bus_bios_base() + 0x10000 + (a - 0x500), 4);
            bus_write32(0x80000000u | a, w);
        }
    }
    void TearDown() override {
        bus_drop_text_image();
        bus_set_text_region(0, 0);
        bus_kernel_window_reset();
        CoreTest::TearDown();
    }
};

TEST_F(CodeTrackTest, KernelWindowBlessesOnlyVerifiedEntries) {
    struct Case {
        const char* what;
        uint32_t store_addr;   // 0: none
        uint32_t store_value;
        uint32_t key;
        bool blessed;
    } cases[] = {
        {"entry as copied", 0, 0, 0x500, true},
        {"not an entry", 0, 0, 0x504, false},
        {"outside the window", 0, 0, 0x1000, false},
        {"code changed after the copy", 0x550, 0xDEADBEEF, 0x540, false},
        {"the other block is untouched", 0x550, 0xDEADBEEF, 0x500, true},
        {"a change inside a patch range", 0x624, 0x12345678, 0x600, true},
    };
    for (const Case& c : cases) {
        SetUp();
        // Verify once before the store, so the store has to drop the verification.
        bus_kernel_bless_lookup(c.key);
        if (c.store_addr != 0) bus_write32(c.store_addr, c.store_value);
        EXPECT_EQ(bus_kernel_bless_lookup(c.key), c.blessed) << c.what;
        EXPECT_EQ(bus_kernel_bless_lookup(c.key), c.blessed) << c.what << " (second lookup)";
    }
    EXPECT_TRUE(bus_is_patch_range_end(0x630));
    EXPECT_FALSE(bus_is_patch_range_end(0x620));
}

TEST_F(CodeTrackTest, RejectedBlockComesBackWhenItsBytesAreRestored) {
    uint32_t original = 0;
    ASSERT_TRUE(bus_peek32(0x550, &original));
    bus_write32(0x550, ~original);
    EXPECT_FALSE(bus_kernel_bless_lookup(0x540));
    const uint64_t rejections = bus_code_window_stats().rejections;
    EXPECT_FALSE(bus_kernel_bless_lookup(0x540));   // answered from its state
    EXPECT_EQ(bus_code_window_stats().rejections, rejections);
    bus_write32(0x550, original);
    EXPECT_TRUE(bus_kernel_bless_lookup(0x540));
}

TEST_F(CodeTrackTest, KernelWindowSwitches) {
    setenv("PSX_KERNEL_BLESS", "0", 1);
    bus_kernel_window_reset();
    EXPECT_FALSE(bus_kernel_bless_lookup(0x500));
    unsetenv("PSX_KERNEL_BLESS");

    setenv("PSX_KERNEL_PATCH_RANGES", "0", 1);
    bus_kernel_window_reset();
    bus_write32(0x624, 0x12345678);
    EXPECT_FALSE(bus_kernel_bless_lookup(0x600));   // the patch range no longer excuses the change
    unsetenv("PSX_KERNEL_PATCH_RANGES");
}

TEST_F(CodeTrackTest, WrittenTextFallsBackToTheInterpreterAndReturnsWhenRestored) {
    // The game's text: 0x20000-0x22000, as loaded.
    std::vector<uint8_t> text(0x2000);
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>(i * 13 + 5);
    std::memcpy(bus_ram_base() + 0x20000, text.data(), text.size());
    uint8_t* pristine = new uint8_t[text.size()];
    std::memcpy(pristine, text.data(), text.size());
    bus_set_text_image(0x20000, pristine, 0x2000);
    bus_set_text_region(0x20000, 0x22000);
    ASSERT_TRUE(bus_text_image_registered());

    // A call between translated bodies reads the switch from the call
    // path's armed word: the two must always agree.
    auto agree = [] { return ((call_path_armed & kCallArmTextWatch) != 0) == !bus_text_all_native; };
    const uint32_t fn = 0x21100;
    uint32_t original = 0;
    ASSERT_TRUE(bus_peek32(fn + 8, &original));
    EXPECT_TRUE(bus_text_block_native_ok(fn));
    EXPECT_FALSE(bus_must_interpret(0x80000000u | fn));
    // The dispatcher's quick answer holds while no text page is written different.
    EXPECT_TRUE(bus_text_range_native_ok(fn, 256));
    EXPECT_TRUE(bus_text_all_native);
    EXPECT_TRUE(agree());

    bus_write32(0x80000000u | (fn + 8), original);   // the same bytes again: nothing changes
    EXPECT_TRUE(bus_text_block_native_ok(fn));
    EXPECT_TRUE(bus_text_all_native);
    EXPECT_TRUE(agree());

    bus_write32(0x80000000u | (fn + 8), 0x24020002u);   // patched
    EXPECT_FALSE(bus_text_all_native);   // at once: the next call through the dispatcher asks
    EXPECT_TRUE(agree());
    EXPECT_FALSE(bus_text_range_native_ok(fn, 256));
    EXPECT_TRUE(bus_text_range_native_ok(0x20000, 256));
    EXPECT_FALSE(bus_text_block_native_ok(fn));
    EXPECT_TRUE(bus_must_interpret(0x80000000u | fn));
    EXPECT_TRUE(bus_text_block_native_ok(0x20000));   // another page is not concerned
    EXPECT_EQ(bus_text_diff_total(), 1u);

    bus_write32(0x80000000u | (fn + 8), original);   // restored
    EXPECT_TRUE(bus_text_block_native_ok(fn));
    EXPECT_TRUE(bus_text_range_native_ok(fn, 256));   // the next check finds the text untouched
    EXPECT_TRUE(agree());
    EXPECT_FALSE(bus_must_interpret(0x80000000u | fn));

    // A bulk load of other code over the text, then of the original again.
    std::vector<uint32_t> other(64, 0x0BADC0DEu);
    ASSERT_TRUE(bus_dma_block_write(fn, other.data(), 256, -1));
    EXPECT_FALSE(bus_text_block_native_ok(fn));
    std::vector<uint32_t> back(64);
    std::memcpy(back.data(), text.data() + (fn - 0x20000), 256);
    ASSERT_TRUE(bus_dma_block_write(fn, back.data(), 256, -1));
    EXPECT_TRUE(bus_text_block_native_ok(fn));

    // A patch of the image itself (a translation patch) makes the new bytes pristine.
    const uint32_t patched = 0x24020003u;
    bus_write32(0x80000000u | fn, patched);
    EXPECT_FALSE(bus_text_block_native_ok(fn));
    bus_patch_text_image(fn, reinterpret_cast<const uint8_t*>(&patched), 4);
    EXPECT_TRUE(bus_text_block_native_ok(fn));
}

// A dropped image is forgotten whole: no text to compare with, stores over
// its pages no longer noted (they take the plain path again), and a new
// image can be registered after it.
TEST_F(CodeTrackTest, DroppedTextImageIsForgotten) {
    const auto marked = [](uint32_t phys) { return (bus_store_page_hooks[phys >> 12] & kStorePageText) != 0; };
    for (int round = 0; round < 2; ++round) {
        bus_drop_text_image();   // nothing registered: nothing to do
        EXPECT_FALSE(bus_text_image_registered());
        uint8_t* pristine = new uint8_t[0x2000]();
        std::memset(bus_ram_base() + 0x20000, 0, 0x2000);
        bus_set_text_image(0x20000, pristine, 0x2000);
        bus_set_text_region(0x20000, 0x22000);
        ASSERT_TRUE(bus_text_image_registered());
        EXPECT_TRUE(marked(0x21000));
        bus_write32(0x80021100u, 0x24020002u);
        EXPECT_FALSE(bus_text_block_native_ok(0x21100));
        bus_drop_text_image();
        EXPECT_FALSE(bus_text_image_registered());
        EXPECT_FALSE(marked(0x20000));
        EXPECT_FALSE(marked(0x21000));
        EXPECT_FALSE(bus_text_all_native);
        const TextRange range{0x21100, 0x100};
        EXPECT_FALSE(bus_text_ranges_match(&range, 1));
        EXPECT_EQ(bus_text_diff_counts(), 0u);
    }
}

// Stores from translated code (the inline store helpers) reach the code
// tracking like the bus's own: over the game's text and into the kernel.
TEST_F(CodeTrackTest, InlineStoresOverCodeAreTracked) {
    std::vector<uint8_t> text(0x2000, 0x11);
    std::memcpy(bus_ram_base() + 0x20000, text.data(), text.size());
    uint8_t* pristine = new uint8_t[text.size()];
    std::memcpy(pristine, text.data(), text.size());
    bus_set_text_image(0x20000, pristine, 0x2000);
    bus_set_text_region(0x20000, 0x22000);
    ASSERT_TRUE(bus_text_block_native_ok(0x21100));
    rt_write32(&cpu, 0x80021104u, 0x24020002u);
    EXPECT_FALSE(bus_text_block_native_ok(0x21100));
    rt_write32(&cpu, 0x80021104u, 0x11111111u);
    EXPECT_TRUE(bus_text_block_native_ok(0x21100));

    bus_clear_code_written();
    EXPECT_FALSE(bus_must_interpret(0x80003000u));
    rt_write8(&cpu, 0x80003004u, 1);
    EXPECT_TRUE(bus_must_interpret(0x80003000u));
}

TEST_F(CodeTrackTest, KernelPagesWrittenAtRunTimeAreInterpreted) {
    bus_set_text_region(0x10000, 0x30000);
    bus_clear_code_written();
    EXPECT_FALSE(bus_must_interpret(0x80002000u));
    bus_write8(0x80002004u, 1);
    EXPECT_TRUE(bus_must_interpret(0x80002000u));
    EXPECT_TRUE(bus_must_interpret(0x80030000u));    // above the game's text
    EXPECT_FALSE(bus_must_interpret(0x80800000u));   // outside RAM
    const uint32_t gen = bus_code_generation();
    bus_invalidate_code_range(0x12000, 0x1001);
    EXPECT_EQ(bus_code_generation(), gen + 1);
    EXPECT_TRUE(bus_must_interpret(0x80013000u));
    bus_clear_text_image_pages();
    EXPECT_FALSE(bus_must_interpret(0x80013000u));
    EXPECT_TRUE(bus_must_interpret(0x80002000u));   // the kernel's pages stay
}

// The text check reads which words differ, kept at every store: data written
// different beside a body leaves the body native, a store into the body's
// own words (of any width, in any byte) sends it to the interpreter until its
// bytes are back, and RAM loaded behind the bus (a state) is compared anew.
TEST_F(CodeTrackTest, TextCheckFollowsEveryWordOfTheBody) {
    // The image starts and ends off a word boundary: 0x20002..0x22003.
    std::vector<uint8_t> text(0x2001);
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>(i * 29 + 3);
    std::memcpy(bus_ram_base() + 0x20002, text.data(), text.size());
    uint8_t* pristine = new uint8_t[text.size()];
    std::memcpy(pristine, text.data(), text.size());
    bus_set_text_image(0x20002, pristine, static_cast<uint32_t>(text.size()));
    bus_set_text_region(0x20000, 0x22004);
    const uint32_t body = 0x21100, data = 0x21800;   // a body, and data on its page
    auto native = [&] { return bus_text_range_native_ok(body, 0x100); };
    ASSERT_TRUE(native());

    struct Case {
        const char* what;
        uint32_t address;
        uint32_t width;
        bool body_native;   // after the store, with the data word still written
    } cases[] = {
        {"data beside the body", data, 4, true},
        {"the body's first word", body, 4, false},
        {"a byte in the body's last word", body + 0xFF, 1, false},
        {"a halfword in the middle", body + 0x42, 2, false},
        {"the byte just past the body", body + 0x100, 1, true},
        {"the byte just before the body", body - 1, 1, true},
    };
    for (const Case& c : cases) {
        bus_write32(0x80000000u | data, 0xFEEDF00Du);   // the data differs all along
        uint32_t before = 0;
        std::memcpy(&before, bus_ram_base() + c.address, c.width);
        const uint32_t changed = ~before;
        auto store = [&](uint32_t v) {
            if (c.width == 1) bus_write8(0x80000000u | c.address, v);
            if (c.width == 2) bus_write16(0x80000000u | c.address, v);
            if (c.width == 4) bus_write32(0x80000000u | c.address, v);
        };
        store(changed);
        EXPECT_EQ(native(), c.body_native) << c.what;
        EXPECT_EQ(bus_text_block_native_ok(body), c.body_native) << c.what;
        EXPECT_FALSE(bus_text_all_native) << c.what;
        store(before);   // put back
        EXPECT_TRUE(native()) << c.what << " (restored)";
        bus_write32(0x80000000u | data, pristine[data - 0x20002] | pristine[data - 0x20001] << 8 |
                                            pristine[data - 0x20000] << 16 | pristine[data - 0x1FFFF] << 24);
        EXPECT_TRUE(native()) << c.what << " (all restored)";
        EXPECT_TRUE(bus_text_all_native) << c.what << " (nothing differs)";
    }

    // The image's partial words at either end: only their bytes inside it count.
    bus_write8(0x80020001u, 0x5A);
    bus_write8(0x80022003u, 0x5A);
    EXPECT_TRUE(bus_text_range_native_ok(0x20002, 4));
    EXPECT_TRUE(bus_text_range_native_ok(0x22000, 3));
    bus_write16(0x80020002u, ~(pristine[0] | pristine[1] << 8) & 0xFFFF);
    EXPECT_FALSE(bus_text_range_native_ok(0x20002, 4));
    bus_write8(0x80022002u, ~pristine[0x2000] & 0xFF);
    EXPECT_FALSE(bus_text_range_native_ok(0x22000, 3));
    bus_write16(0x80020002u, pristine[0] | pristine[1] << 8);
    bus_write8(0x80022002u, pristine[0x2000]);
    EXPECT_TRUE(bus_text_range_native_ok(0x20002, 0x2001));

    // A state loaded behind the bus: its bytes are what counts, both ways.
    bus_ram_base()[body + 4] ^= 0xFF;
    bus_code_bitmap_restore(nullptr, 0);
    EXPECT_FALSE(native());
    bus_ram_base()[body + 4] ^= 0xFF;
    bus_bump_all_page_generations();
    EXPECT_TRUE(native());
}

// With the translated game's functions registered, the quick answer (and
// the call path's text-watch bit with it) counts only the words of those
// functions and the image's words outside the game's text: data written
// different leaves it set, a function's word written different clears it
// at once, as before. The ranges overlap and touch as a table's entries
// into one function do, one crosses a page edge, one ends with the image;
// they may come before or after the image.
TEST_F(CodeTrackTest, QuickAnswerCountsTheGamesFunctionsAlone) {
    // The image 0x20000..0x22000; the game's text stops at 0x21F80.
    static const uint32_t kRanges[][2] = {
        {0x20140, 0x201C0}, {0x20000, 0x20100}, {0x20100, 0x20180},   // overlapping and adjacent
        {0x20FF8, 0x21008},                                            // across a page edge
        {0x21F00, 0x21F40}, {0x21FC0, 0x22000},                        // to the text's and the image's end
        {0x21200, 0x21200},                                            // empty: ignored
    };
    struct Case {
        const char* what;
        uint32_t address, width;
        bool native;   // the quick answer with the store in place
    } cases[] = {
        {"data between functions", 0x20200, 4, true},
        {"data just past a function's end", 0x201C0, 4, true},
        {"data just before a function", 0x20FF4, 4, true},
        {"data just past the page-crossing function", 0x21008, 1, true},
        {"a function's first word", 0x20000, 4, false},
        {"a byte where two functions meet", 0x200FF, 1, false},
        {"a halfword in the overlap", 0x20150, 2, false},
        {"the overlap's last word", 0x201BC, 4, false},
        {"a byte before the page edge", 0x20FFB, 1, false},
        {"a halfword after the page edge", 0x21004, 2, false},
        {"data at the end of the game's text", 0x21F7C, 4, true},
        {"data in the image past the game's text", 0x21F80, 4, false},
        {"the image's last byte", 0x21FFF, 1, false},
    };
    const auto agree = [] { return ((call_path_armed & kCallArmTextWatch) != 0) == !bus_text_all_native; };
    for (const bool ranges_first : {false, true}) {
        std::vector<uint8_t> text(0x2000);
        for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>(i * 31 + 7);
        std::memcpy(bus_ram_base() + 0x20000, text.data(), text.size());
        uint8_t* pristine = new uint8_t[text.size()];
        std::memcpy(pristine, text.data(), text.size());
        const uint32_t count = sizeof kRanges / sizeof kRanges[0];
        if (ranges_first) bus_set_text_code_ranges(kRanges, count, 0x80020000u, 0x1F80);
        bus_set_text_image(0x20000, pristine, 0x2000);
        if (!ranges_first) bus_set_text_code_ranges(kRanges, count, 0x80020000u, 0x1F80);
        bus_set_text_region(0x20000, 0x22000);
        const auto check = [] { return bus_text_range_native_ok(0x20000, 0x100); };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (ranges_first ? ", ranges first" : ", image first"));
            ASSERT_TRUE(check());
            ASSERT_TRUE(bus_text_all_native);
            uint32_t before = 0;
            std::memcpy(&before, bus_ram_base() + c.address, c.width);
            const auto store = [&](uint32_t v) {
                if (c.width == 1) bus_write8(0x80000000u | c.address, v);
                if (c.width == 2) bus_write16(0x80000000u | c.address, v);
                if (c.width == 4) bus_write32(0x80000000u | c.address, v);
            };
            store(~before);
            EXPECT_EQ(bus_text_all_native, c.native);   // at once
            EXPECT_TRUE(agree());
            check();
            EXPECT_EQ(bus_text_all_native, c.native);   // and after a check
            EXPECT_TRUE(agree());
            // The range over the written word still answers for its bytes.
            EXPECT_FALSE(bus_text_range_native_ok(c.address, c.width));
            store(before);   // the disc's bytes again
            check();
            EXPECT_TRUE(bus_text_all_native);
            EXPECT_TRUE(agree());
        }
        // RAM loaded behind the bus (a state): data different, the answer
        // stays; a function's word different, it is off.
        bus_ram_base()[0x20204] ^= 0xFF;
        bus_code_bitmap_restore(nullptr, 0);
        check();
        EXPECT_TRUE(bus_text_all_native);
        bus_ram_base()[0x20004] ^= 0xFF;
        bus_code_bitmap_restore(nullptr, 0);
        check();
        EXPECT_FALSE(bus_text_all_native);
        bus_ram_base()[0x20004] ^= 0xFF;
        bus_code_bitmap_restore(nullptr, 0);
        check();
        EXPECT_TRUE(bus_text_all_native);

        // The block check's window: a block in a function counts the
        // functions' words in it, a block outside every function all of them.
        EXPECT_TRUE(bus_text_block_native_ok(0x20180));   // data at 0x20204 in its window
        EXPECT_TRUE(bus_text_block_native_ok(0x20140));
        EXPECT_FALSE(bus_text_block_native_ok(0x201C0));
        bus_write8(0x800201BFu, ~pristine[0x1BF] & 0xFF);
        EXPECT_FALSE(bus_text_block_native_ok(0x20180));
        bus_write8(0x800201BFu, pristine[0x1BF]);
        EXPECT_TRUE(bus_text_block_native_ok(0x20180));

        // No ranges: every word of the image counts, as with no game.
        bus_set_text_code_ranges(nullptr, 0, 0, 0);
        check();
        EXPECT_FALSE(bus_text_all_native);
        EXPECT_FALSE(bus_text_block_native_ok(0x20180));
        bus_ram_base()[0x20204] ^= 0xFF;
        bus_code_bitmap_restore(nullptr, 0);
        check();
        EXPECT_TRUE(bus_text_all_native);
        bus_write32(0x80020200u, ~pristine[0x200]);
        EXPECT_FALSE(bus_text_all_native);
        EXPECT_TRUE(agree());
        bus_drop_text_image();
    }
}

TEST_F(CodeTrackTest, PageGenerations) {
    EXPECT_EQ(bus_page_generation_sum(0x4000, 0x2000), 0u);
    bus_bump_all_page_generations();
    EXPECT_EQ(bus_page_generation_sum(0x4000, 0x2000), 2u);
    EXPECT_EQ(bus_page_generation_sum(0x4000, 0x2001), 3u);
    EXPECT_EQ(bus_page_generation_sum(0x4000, 0), 0u);
    EXPECT_EQ(bus_page_generation_sum(0x800000, 16), 0u);
    bus_mark_pages_loaded(0x7000, 0x1800);
    EXPECT_TRUE(bus_page_loaded(0x8FFF));
    bus_unmark_pages_loaded(0x8000, 1);
    EXPECT_FALSE(bus_page_loaded(0x8000));
    EXPECT_TRUE(bus_page_loaded(0x7000));
}

TEST(TtyCapture, LongLinesAreSplitAt256Characters) {
    bios_tty_reset();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 300; ++i) bios_tty_putchar('a' + i % 26);
    bios_tty_putchar('\r');
    bios_tty_putchar('\n');
    const std::string err = testing::internal::GetCapturedStderr();
    std::string first, second;
    for (int i = 0; i < 256; ++i) first += static_cast<char>('a' + i % 26);
    for (int i = 256; i < 300; ++i) second += static_cast<char>('a' + i % 26);
    EXPECT_EQ(err, "tty: " + first + "\ntty: " + second + "\n");
    char buf[8];
    uint64_t total = 0;
    ASSERT_EQ(bios_tty_ring_read(buf, sizeof buf, &total), 8u);
    EXPECT_EQ(total, 302u);
    EXPECT_EQ(std::string(buf, 6), second.substr(second.size() - 6));
}

TEST(BiosImage, LoadsAndSumsTheImageOrEndsTheRun) {
    kxtest::TempDir dir;
    std::vector<uint8_t> image(0x80000, 0);
    image[0] = 1;
    image[0x7FFFC] = 2;
    image[0x40001] = 1;   // 0x100 in its word
    const auto good = dir.path() / "good.bin";
    kxtest::write_file(good, image);
    bios_load_file(good.c_str());
    EXPECT_EQ(bios_loaded_wordsum(), 0x103u);
    EXPECT_EQ(bus_bios_base()[0x7FFFC], 2);

    image.pop_back();
    const auto short_file = dir.path() / "short.bin";
    kxtest::write_file(short_file, image);
    kxtest::ScopedCwd cwd(dir.path());
    EXPECT_EXIT(bios_load_file(short_file.c_str()), ::testing::ExitedWithCode(1),
                "FATAL: BIOS file .*short.bin is 524287 bytes \\(expected 524288\\)");
    EXPECT_EXIT(bios_load_file((dir.path() / "missing.bin").c_str()), ::testing::ExitedWithCode(1),
                "FATAL: cannot open BIOS file: .*missing.bin");
}

}  // namespace
