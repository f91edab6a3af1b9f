// MDEC save record: round trips in every phase of a command, the elapsed
// time of the last decode, and corrupt records refused with nothing changed.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpu/mdec/mdec.h"
#include "gpu/neighbours.h"

namespace {

constexpr uint32_t kDataPort = 0x20;
constexpr uint32_t kStatusPort = 0x24;

std::vector<uint8_t> save_mdec()
{
    std::vector<uint8_t> r(mdec_state_size());
    mdec_state_save(r.data());
    return r;
}

void put_word(std::vector<uint8_t>& r, size_t at, uint32_t v) { std::memcpy(&r[at], &v, 4); }
void put64(std::vector<uint8_t>& r, size_t at, int64_t v) { std::memcpy(&r[at], &v, 8); }

std::vector<uint32_t> movie_words()
{
    // A table upload and a three-macroblock 24-bit decode with some AC codes.
    std::vector<uint32_t> w = {0x60000000u};
    for (int i = 0; i < 32; ++i)
        w.push_back(uint32_t(uint16_t(2896 + i * 37)) | uint32_t(uint16_t(-1500 + i * 91)) << 16);
    std::vector<uint16_t> s;
    for (int b = 0; b < 18; ++b) {
        s.push_back(uint16_t(3 << 10 | ((b * 45) & 0x1FF)));
        s.push_back(uint16_t(1 << 10 | ((b * 13 + 7) & 0x3FF)));
        s.push_back(uint16_t(4 << 10 | 0x3F1));
        s.push_back(0xFE00);
    }
    w.push_back(1u << 29 | 2u << 27 | uint32_t(s.size() / 2));
    for (size_t i = 0; i < s.size(); i += 2)
        w.push_back(s[i] | uint32_t(s[i + 1]) << 16);
    return w;
}

std::vector<uint32_t> drain()
{
    std::vector<uint32_t> out;
    while (mdec_out_pending())
        out.push_back(mdec_read(kDataPort));
    return out;
}

class MdecRecord : public ::testing::Test {
protected:
    void SetUp() override
    {
        mdec_self_test();
        sched_cycle_counter = 0;
        mdec_write(kStatusPort, 0x80000000u);
    }
};

TEST_F(MdecRecord, FreshDecoderSaves340BytesAndLoadsBack)
{
    mdec_read(kStatusPort);
    const std::vector<uint8_t> r = save_mdec();
    ASSERT_EQ(r.size(), 340u);
    uint32_t version;
    std::memcpy(&version, r.data(), 4);
    EXPECT_EQ(version, 2u);
    int64_t elapsed;
    std::memcpy(&elapsed, &r[332], 8);
    EXPECT_EQ(elapsed, -1);
    mdec_write(kStatusPort, 0x60000000u);
    mdec_write(kDataPort, 0x40000000u);
    ASSERT_TRUE(mdec_state_load(r.data(), uint32_t(r.size())));
    EXPECT_EQ(mdec_read(kStatusPort), 0x80040000u);
    EXPECT_EQ(save_mdec(), r);
}

// Saving at any word of the stream, with some of the output read, and
// loading into a decoder that has since done something else continues to
// the same output: also in the middle of a macroblock, whose colour blocks
// the record does not hold (word 66 completes the decode's first burst).
TEST_F(MdecRecord, RoundTripAtEveryPhaseContinuesIdentically)
{
    const std::vector<uint32_t> words = movie_words();
    for (uint32_t w : words)
        mdec_write(kDataPort, w);
    const std::vector<uint32_t> want = drain();
    ASSERT_EQ(want.size(), 3u * 768 / 4);

    const struct {
        size_t cut;
        int reads;
    } phases[] = {{0, 0},    {1, 0},   {20, 0},  {33, 0},   {34, 0},  {50, 10},
                  {66, 10},  {66, 60}, {66, 150}, {67, 100}, {words.size(), 10}, {words.size(), 400}};
    for (const auto& [cut, reads] : phases) {
        mdec_write(kStatusPort, 0x80000000u);
        for (size_t i = 0; i < cut; ++i)
            mdec_write(kDataPort, words[i]);
        std::vector<uint32_t> got;
        for (int i = 0; i < reads && mdec_out_pending(); ++i)
            got.push_back(mdec_read(kDataPort));
        const std::vector<uint8_t> r = save_mdec();
        EXPECT_TRUE(mdec_state_check(r.data(), uint32_t(r.size())));

        mdec_write(kStatusPort, 0x80000000u);
        mdec_write(kDataPort, 0x60000000u);
        for (int i = 0; i < 32; ++i)
            mdec_write(kDataPort, 0x12345678u);
        ASSERT_TRUE(mdec_state_load(r.data(), uint32_t(r.size()))) << cut;
        EXPECT_EQ(save_mdec(), r) << cut;
        for (size_t i = cut; i < words.size(); ++i) {
            mdec_write(kDataPort, words[i]);
            while (mdec_out_pending() && got.size() < 20)
                got.push_back(mdec_read(kDataPort));
        }
        const std::vector<uint32_t> rest = drain();
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, want) << "cut at word " << cut << " after " << reads << " reads";
    }
}

struct Corruption {
    const char* name;
    size_t at;       // offset to change, or SIZE_MAX for none
    uint32_t value;  // 32-bit value written there
    int size_delta;  // added to the record's size
};

TEST_F(MdecRecord, CorruptRecordsAreRefusedWithNothingChanged)
{
    // A decoder with pending output and a command collecting.
    for (uint32_t w : movie_words())
        mdec_write(kDataPort, w);
    const std::vector<uint8_t> good = save_mdec();
    ASSERT_GT(good.size(), 340u);

    const Corruption cases[] = {
        {"version 0", 0, 0, 0},
        {"version 3", 0, 3, 0},
        {"input count too large", 324, 0x400001, 0},
        {"expected halfwords too large", 8, 0x400001, 0},
        {"output size too large", 328, 0x800001, 0},
        {"output position past output size", 48, 0x10000, 0},
        {"payload shorter than its counts", SIZE_MAX, 0, -1},
        {"header cut short", SIZE_MAX, 0, -int(good.size()) + 339},
    };
    // A different decoder state to protect.
    mdec_write(kStatusPort, 0x80000000u | 0x40000000u);
    mdec_write(kDataPort, 0x60000000u);
    for (int i = 0; i < 32; ++i)
        mdec_write(kDataPort, 0x00080010u);
    mdec_write(kDataPort, 1u << 29 | 3u << 27 | 4);
    mdec_write(kDataPort, 0xFE000401u);
    mdec_read(kStatusPort);
    const std::vector<uint8_t> before = save_mdec();
    const int64_t last_before = mdec_last_decode_cycle;

    for (const Corruption& c : cases) {
        std::vector<uint8_t> r = good;
        if (c.at != SIZE_MAX)
            put_word(r, c.at, c.value);
        const uint32_t size = uint32_t(int(r.size()) + c.size_delta);
        EXPECT_FALSE(mdec_state_check(r.data(), size)) << c.name;
        EXPECT_FALSE(mdec_state_load(r.data(), size)) << c.name;
        EXPECT_EQ(save_mdec(), before) << c.name;
        EXPECT_EQ(mdec_last_decode_cycle, last_before) << c.name;
    }
    EXPECT_FALSE(mdec_state_load(nullptr, 1000));
    EXPECT_EQ(save_mdec(), before);
    // A longer buffer than the record needs is fine.
    std::vector<uint8_t> longer = good;
    longer.resize(good.size() + 16);
    EXPECT_TRUE(mdec_state_load(longer.data(), uint32_t(longer.size())));
    EXPECT_EQ(save_mdec(), good);
}

TEST_F(MdecRecord, LastDecodeTimeTravelsAsElapsedCycles)
{
    const auto decode_colour = [] {
        mdec_write(kDataPort, 1u << 29 | 3u << 27 | 6);
        for (int i = 0; i < 6; ++i)
            mdec_write(kDataPort, 0xFE000000u);
    };
    sched_cycle_counter = 2'000'000;
    decode_colour();
    drain();
    sched_cycle_counter += 338688;  // 10 ms later
    std::vector<uint8_t> r = save_mdec();
    int64_t e;
    std::memcpy(&e, &r[332], 8);
    EXPECT_EQ(e, 338688);

    sched_cycle_counter = 1'000'000;
    ASSERT_TRUE(mdec_state_load(r.data(), uint32_t(r.size())));
    EXPECT_EQ(mdec_last_decode_cycle, 1'000'000 - 338688);
    EXPECT_TRUE(mdec_active_recently(2));

    // Loaded at a cycle below the elapsed time: no decode.
    sched_cycle_counter = 1000;
    ASSERT_TRUE(mdec_state_load(r.data(), uint32_t(r.size())));
    EXPECT_EQ(mdec_last_decode_cycle, kMdecNoDecode);

    // Version 1 wrote 1000 for "none"; in version 2 it is a real time.
    sched_cycle_counter = 50'000;
    put64(r, 332, 1000);
    put_word(r, 0, 1);
    ASSERT_TRUE(mdec_state_load(r.data(), uint32_t(r.size())));
    EXPECT_EQ(mdec_last_decode_cycle, kMdecNoDecode);
    EXPECT_FALSE(mdec_active_recently(30));
    put_word(r, 0, 2);
    ASSERT_TRUE(mdec_state_load(r.data(), uint32_t(r.size())));
    EXPECT_EQ(mdec_last_decode_cycle, 49'000);
    put64(r, 332, -1);
    ASSERT_TRUE(mdec_state_load(r.data(), uint32_t(r.size())));
    EXPECT_EQ(mdec_last_decode_cycle, kMdecNoDecode);
}

}  // namespace
