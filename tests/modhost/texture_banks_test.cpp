// Texture banks: upload limits and identity, loading on demand, freeing, and
// the bank ids and tagged trailers of packets in reserved regions.
#include "modhost/gpu/texture_banks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/core_fixture.h"

namespace {

// Gives the bit pattern of the float, as guest memory is written in words. Copying the bytes
// avoids reading a float through an integer pointer.
uint32_t float_word(float f) {
    uint32_t w;
    std::memcpy(&w, &f, sizeof w);
    return w;
}

// Banks are shared by all tests, so they are cleared on both sides. The clearing runs while the
// core is set up: after its setup and before its teardown.
class TextureBanksTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        ASSERT_TRUE(clear_texture_banks());
    }
    void TearDown() override {
        clear_texture_banks();
        CoreTest::TearDown();
    }
};

TEST_F(TextureBanksTest, UploadLimitsAndIdentity) {
    std::vector<uint16_t> big(1024 * 512, 0x1234);
    EXPECT_TRUE(upload_texture_bank(1, 1024, 512, big.data()));
    EXPECT_EQ(texture_bank_bytes(), 1024u * 512 * 2);
    // Each limit is exceeded by one while the other side stays small, so only that limit can
    // refuse.
    EXPECT_FALSE(upload_texture_bank(2, 1025, 1, big.data()));
    EXPECT_FALSE(upload_texture_bank(2, 1, 513, big.data()));
    EXPECT_FALSE(upload_texture_bank(0x10000, 1, 1, big.data()));   // low 16 bits 0
    EXPECT_TRUE(upload_texture_bank(1, 1024, 512, big.data()));     // same size, same pixels
    // A bank in use can't be replaced: one changed pixel or another size is refused, and only an
    // identical upload succeeds.
    big[5] = 0;
    EXPECT_FALSE(upload_texture_bank(1, 1024, 512, big.data()));
    EXPECT_FALSE(upload_texture_bank(1, 2, 2, big.data()));
    uint32_t w = 0, h = 0;
    const uint16_t* px = get_texture_bank_image(0x10001, &w, &h);   // the same slot
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 1024u);
    // The old pixel is still there although the source changed, so the bank holds its own copy.
    EXPECT_EQ(px[5], 0x1234);
    // Freeing an empty slot succeeds, but a range that runs past 65535 is refused.
    EXPECT_TRUE(free_texture_banks(65535, 1));
    EXPECT_FALSE(free_texture_banks(65535, 2));
    EXPECT_TRUE(free_texture_banks(1, 1));
    EXPECT_EQ(texture_bank_bytes(), 0u);
}

TEST_F(TextureBanksTest, ClearFreesEveryBankLeft) {
    const uint16_t px[4] = {1, 2, 3, 4};
    for (uint32_t id : {3u, 9u, 60000u, 65535u}) ASSERT_TRUE(upload_texture_bank(id, 2, 2, px));
    EXPECT_TRUE(free_texture_banks(9, 1));
    EXPECT_TRUE(upload_texture_bank(9, 2, 2, px));   // freed, then taken again
    EXPECT_TRUE(free_texture_banks(3, 1));
    // Bank 3 is gone and bank 9 was taken again, leaving three banks of 2 * 2 pixels at 2 bytes
    // each.
    EXPECT_EQ(texture_bank_bytes(), 3u * 8);
    ASSERT_TRUE(clear_texture_banks());
    EXPECT_EQ(texture_bank_bytes(), 0u);
    // Starting from 1 shows that a failed lookup sets the width to 0.
    uint32_t w = 1, h = 1;
    for (uint32_t id : {3u, 9u, 60000u, 65535u}) {
        EXPECT_EQ(get_texture_bank_image(id, &w, &h), nullptr) << id;
        EXPECT_EQ(w, 0u);
    }
    // Taken again after the clear, with another size.
    const uint16_t wide[8] = {};
    EXPECT_TRUE(upload_texture_bank(65535, 4, 2, wide));
    EXPECT_EQ(texture_bank_bytes(), 16u);
}

TEST_F(TextureBanksTest, LoaderFillsAMissingBankOnce) {
    // Static because the loader captures nothing, and reset so that a repeated run starts from
    // zero.
    static int calls = 0;
    calls = 0;
    set_texture_bank_loader([](uint16_t id, uint32_t* w, uint32_t* h) {
        ++calls;
        uint32_t ow, oh;
        // Without this guard every lookup would call the loader for the next id, again and again.
        EXPECT_EQ(get_texture_bank_image(id + 1, &ow, &oh), nullptr);   // reentrant: empty, no call
        const uint16_t px[4] = {1, 2, 3, 4};
        upload_texture_bank(id, 2, 2, px);
        *w = 0;
        *h = 0;
    });
    uint32_t w = 0, h = 0;
    const uint16_t* px = get_texture_bank_image(7, &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[3], 4);
    // The size comes from the uploaded bank, not from the zeros the loader stored in its outputs.
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(calls, 1);
}

TEST_F(TextureBanksTest, PacketIdsAndTrailers) {
    EXPECT_EQ(alloc_texture_bank_region(39, 4), 0u);
    // One byte below the 80 that a tagged trailer requires.
    const uint32_t small = alloc_texture_bank_region(79, 4);
    const uint32_t region = alloc_texture_bank_region(80, 4);
    ASSERT_NE(small, 0u);
    ASSERT_NE(region, 0u);
    // The bank id is split over two top bytes: 0xAB in word 3 is the low half and 0x12 in word 6
    // the high half, giving 0x12AB. All nine words must be present.
    uint32_t words[9] = {0x34808080u, 0, 0, 0xAB000000u, 0, 0, 0x12000000u, 0, 0};
    EXPECT_EQ(texture_bank_of_packet(small, words, 9), 0x12ABu);
    EXPECT_EQ(texture_bank_of_packet(small, words, 8), 0u);
    EXPECT_EQ(texture_bank_of_packet(0x80010000u, words, 9), 0u);   // outside every region
    words[0] = 0x30808080u;                                          // not a textured triangle
    EXPECT_EQ(texture_bank_of_packet(small, words, 9), 0u);

    // The trailer follows the nine packet words: a tag at 36, three factors from 40 and six
    // coordinates from 52, ending at byte 76. Only the last factor and the last coordinate vary.
    auto trailer = [](uint32_t at, float factor, float coordinate) {
        bus_write32(at + 36, 0x48545031u);
        for (int i = 0; i < 3; ++i) bus_write32(at + 40 + 4 * i, float_word(i == 2 ? factor : 0.5f));
        for (int i = 0; i < 6; ++i) bus_write32(at + 52 + 4 * i, float_word(i == 5 ? coordinate : 1.0f));
    };
    float f[3], c[6];
    trailer(small, 1.0f, 0);
    EXPECT_FALSE(read_tagged_gpu_packet(small, f, c));   // a 79-byte region never carries one
    // At offset 4 the trailer ends at 4 + 76 = 80, exactly the region's end. -2048 is still
    // accepted as a coordinate.
    trailer(region + 4, 1.0f, -2048.0f);
    EXPECT_TRUE(read_tagged_gpu_packet(region + 4, f, c));
    EXPECT_EQ(f[2], 1.0f);
    EXPECT_EQ(c[5], -2048.0f);
    trailer(region + 8, 1.0f, 0);
    EXPECT_FALSE(read_tagged_gpu_packet(region + 8, f, c));   // would run past the region
    // Factors must be above 0 and at most 1. NaN fails every comparison, so the check must not let
    // it through by default.
    const float bad_factors[] = {0.0f, -0.5f, 1.01f, std::numeric_limits<float>::infinity(), std::nanf("")};
    for (float bad : bad_factors) {
        trailer(region, bad, 0);
        EXPECT_FALSE(read_tagged_gpu_packet(region, f, c)) << bad;
    }
    trailer(region, 1.0f, 2048.5f);
    EXPECT_FALSE(read_tagged_gpu_packet(region, f, c));
    // With the two regions above, these 14 make 16, the most that can exist.
    for (int i = 0; i < 14; ++i) EXPECT_NE(alloc_texture_bank_region(64, 4), 0u) << i;
    EXPECT_EQ(alloc_texture_bank_region(64, 4), 0u);   // the 17th
}

// Sampling applies with a bank, a mask of 0 and a blend of 0 or 3. Resetting with a nonzero flag
// switches it off again.
TEST_F(TextureBanksTest, SamplingNeedsBankMaskAndBlend) {
    set_texture_bank_sampling(true);
    EXPECT_TRUE(texture_bank_sampling_applies(true, 0, 3));
    EXPECT_FALSE(texture_bank_sampling_applies(true, 0, 2));
    EXPECT_FALSE(texture_bank_sampling_applies(true, 0, 0xFFFFFFFFu));
    EXPECT_FALSE(texture_bank_sampling_applies(true, 1, 0));
    EXPECT_FALSE(texture_bank_sampling_applies(false, 0, 0));
    EXPECT_TRUE(reset_texture_banks(0));
    EXPECT_TRUE(texture_bank_sampling_applies(true, 0, 0));   // a flag of 0 keeps everything
    EXPECT_TRUE(reset_texture_banks(1));
    EXPECT_FALSE(texture_bank_sampling_applies(true, 0, 0));
}

}  // namespace
