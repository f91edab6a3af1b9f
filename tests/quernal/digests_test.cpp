// The one-pass digests against md5sum, sha1sum and zlib's CRC-32, over the
// lengths where block padding and the 1 MiB read size change behaviour, with
// both SHA-1 engines.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "common/test_util.h"
#include "quernal/disc_fixture.h"
#include "tools/quernal/check/digests.h"

using namespace quernal;
using quernal_test::system_digests;

namespace {

// MD5 and SHA-1 end the data with one 0x80 byte and an 8-byte length, in 64-byte blocks. At 55
// bytes that just fits (55 + 1 + 8 = 64), while 56 needs a second block; 119 and 120 are the same
// edge one block later. The last length is three full 1 MiB reads and a short one of 77 bytes,
// which is one block and 13 bytes over.
const size_t kLengths[] = {0,    1,   55,  56,  57,      63,          64,         65,
                           119,  120, 128, 4095, 1048575, 1048576, 1048577, 3 * 1048576 + 77};

// The parameter goes straight to tool_sha1_force_portable, so each TEST_P of this suite runs once
// per SHA-1 engine.
class DigestEngines : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { tool_sha1_force_portable(GetParam()); }
    // The setting is held outside the fixture and outlives it. Without this reset, the plain TEST
    // cases that run later would keep the engine of the last parameter.
    void TearDown() override { tool_sha1_force_portable(false); }
};

TEST_P(DigestEngines, ImageDigestsMatchSystemTools)
{
    kxtest::TempDir tmp;
    for (size_t n : kLengths) {
        auto path = tmp / ("f" + std::to_string(n));
        kxtest::write_file(path, kxtest::random_bytes(n, uint32_t(n) + 3));
        auto got = tool_hash_image(path.string());
        ASSERT_TRUE(got) << got.error;
        auto want = system_digests(path);
        EXPECT_EQ(got->size, want.size) << "length " << n;
        EXPECT_EQ(got->crc32, want.crc32) << "length " << n;
        EXPECT_EQ(got->md5, want.md5) << "length " << n;
        EXPECT_EQ(got->sha1, want.sha1) << "length " << n;
    }
}

// Chunks of every awkward size must give what one call gives: the block
// buffer carries the remainder from one update to the next.
TEST_P(DigestEngines, SplitUpdatesMatchOneShot)
{
    auto data = kxtest::random_bytes(70000, 99);
    Md5Context m1;
    Sha1Context s1;
    tool_md5_init(m1);
    tool_sha1_init(s1);
    md5_sha1_update(m1, s1, data.data(), data.size());
    auto md5_one = tool_md5_finish(m1);
    auto sha_one = tool_sha1_finish(s1);
    // Neither this value nor the chunked one below gets the final XOR, so the two running states
    // are compared directly. KnownVectors covers the finished form.
    uint32_t crc_one = tool_crc32_update(0xFFFFFFFFu, data.data(), data.size());

    // Steps 63 and 65 move the block boundary by one byte on every call, 64 leaves no remainder,
    // and 4097 is 64 blocks and one byte. The 70000 bytes are 1093 blocks and 48 bytes, so finish
    // also has a partial block to pad.
    for (size_t step : {1u, 3u, 63u, 64u, 65u, 100u, 4097u}) {
        Md5Context m;
        Sha1Context s;
        tool_md5_init(m);
        tool_sha1_init(s);
        uint32_t crc = 0xFFFFFFFFu;
        for (size_t at = 0; at < data.size(); at += step) {
            // The last chunk is cut to what is left: with step 4097, seventeen chunks cover 69649
            // bytes and the last one holds 351.
            size_t n = std::min(step, data.size() - at);
            md5_sha1_update(m, s, data.data() + at, n);
            crc = tool_crc32_update(crc, data.data() + at, n);
        }
        EXPECT_EQ(tool_md5_finish(m), md5_one) << "step " << step;
        EXPECT_EQ(tool_sha1_finish(s), sha_one) << "step " << step;
        EXPECT_EQ(crc, crc_one) << "step " << step;
    }
}

INSTANTIATE_TEST_SUITE_P(Sha1, DigestEngines, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Portable" : "Native"; });

TEST(Digests, KnownVectors)
{
    struct Case {
        const char* text;
        const char* crc32;
        const char* md5;
        const char* sha1;
    } cases[] = {
        {"", "00000000", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "352441c2", "900150983cd24fb0d6963f7d28e17f72",
         "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"123456789", "cbf43926", "25f9e794323b453885f5181f1b624d0b",
         "f7c3bc1d808e04732adf679965ccc34ca7ae3441"},
    };
    for (const auto& c : cases) {
        const auto* p = reinterpret_cast<const uint8_t*>(c.text);
        const size_t n = std::strlen(c.text);
        // The caller supplies both the all-ones start value and the final XOR. With the empty text
        // no byte is folded in, the two cancel, and the result is 00000000.
        uint32_t crc = tool_crc32_update(0xFFFFFFFFu, p, n) ^ 0xFFFFFFFFu;
        // The most significant byte goes first, so 0xcbf43926 prints as cbf43926 on a host of
        // either byte order.
        const uint8_t be[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
        Md5Context m;
        Sha1Context s;
        tool_md5_init(m);
        tool_sha1_init(s);
        // Here the two digests are fed separately, whereas SplitUpdatesMatchOneShot goes through
        // the joint md5_sha1_update.
        tool_md5_update(m, p, n);
        tool_sha1_update(s, p, n);
        auto md5 = tool_md5_finish(m);
        auto sha1 = tool_sha1_finish(s);
        EXPECT_EQ(tool_hex_lower(be, 4), c.crc32) << c.text;
        EXPECT_EQ(tool_hex_lower(md5.data(), md5.size()), c.md5) << c.text;
        EXPECT_EQ(tool_hex_lower(sha1.data(), sha1.size()), c.sha1) << c.text;
    }
}

// A CRC below 0x10000000 keeps its leading zero.
TEST(Digests, SmallCrcKeepsLeadingZeros)
{
    kxtest::TempDir tmp;
    for (uint32_t seed = 1;; ++seed) {
        auto data = kxtest::random_bytes(100, seed);
        // zlib picks the sample, so the choice does not depend on the code under test. About one
        // CRC in sixteen starts with a zero digit, so few seeds are needed.
        if (::crc32(0L, data.data(), uInt(data.size())) >= 0x10000000u)
            continue;
        kxtest::write_file(tmp / "small", data);
        auto got = tool_hash_image((tmp / "small").string());
        ASSERT_TRUE(got);
        EXPECT_EQ(got->crc32.size(), 8u);
        EXPECT_EQ(got->crc32[0], '0');
        EXPECT_EQ(got->crc32, system_digests(tmp / "small").crc32);
        break;
    }
}

TEST(Digests, OpenAndReadErrorsCarryTheSystemText)
{
    kxtest::TempDir tmp;
    auto missing = tool_hash_image((tmp / "nope.bin").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error, "No such file or directory (os error 2)");
    // A regular file whose every read fails.
    auto unreadable = tool_hash_image("/proc/self/mem");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error, "Input/output error (os error 5)");
}

}  // namespace
