/*
 * Ties the CRC-32, SHA-1, SHA-256 and image fingerprint functions to outside references, then to
 * one another. The one-call forms are held against known values, zlib and the system's sha1sum and
 * sha256sum; the chained, piecewise and whole-file forms are then compared with those one-call
 * results. A wrong one-call form can therefore upset the later comparisons too, so look at its
 * tests first when several fail. The hash contexts go through init, a run of updates and one
 * final, in that order.
 */
#include "config/shared/checksum.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <thread>

#include "common/test_util.h"

using kxtest::hex;
using kxtest::random_bytes;

namespace {

std::string sha_hex(const void* d, size_t n)
{
    uint8_t out[32];
    sha256_oneshot(d, n, out);
    return hex(out, 32);
}

// Lengths around the 8-byte CRC stride and both SHA-256 padding cases.
const size_t kLengths[] = {0, 1, 7, 8, 9, 15, 16, 31, 55, 56, 57, 63, 64, 65, 119, 120,
                           127, 128, 129, 1000, 4095, 4096, 65537};

}  // namespace

TEST(Crc32, KnownValuesAndZlibAgreement)
{
    EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32("", 0), 0u);
    EXPECT_EQ(crc32_update(0, nullptr, 0), 0u);
    for (size_t n : kLengths) {
        auto data = random_bytes(n, uint32_t(n) * 7 + 1);
        // zlib's function has the same name and is told apart by its arguments alone. For length 0
        // the vector may give a null pointer, for which zlib returns 0, the CRC of no bytes.
        uLong z = ::crc32(0L, data.data(), uInt(n));
        EXPECT_EQ(crc32(data.data(), n), uint32_t(z)) << "length " << n;
    }
}

TEST(Crc32, ChainedUpdatesEqualOneCall)
{
    auto data = random_bytes(300, 42);
    uint32_t whole = crc32(data.data(), data.size());
    for (size_t split = 0; split <= data.size(); split += 13) {
        // The update works on the raw register: the caller starts it at all ones and inverts it at
        // the end, both of which crc32 does itself. Splits run 0, 13 and so on to 299, from an
        // empty first piece to a last piece of one byte.
        uint32_t c = crc32_update(0xFFFFFFFFu, data.data(), split);
        c = crc32_update(c, data.data() + split, data.size() - split);
        EXPECT_EQ(~c, whole) << "split " << split;
    }
}

TEST(Crc32, FirstCallsFromManyThreadsAgree)
{
    auto data = random_bytes(10000, 3);
    // Worked out by zlib, so this test does not call our crc32 before the threads do. Each thread
    // writes its own slot of a vector sized beforehand, so no lock is needed.
    const uint32_t expect = uint32_t(::crc32(0L, data.data(), uInt(data.size())));
    std::vector<std::thread> threads;
    std::vector<uint32_t> got(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { got[size_t(i)] = crc32(data.data(), data.size()); });
    for (auto& t : threads)
        t.join();
    for (uint32_t g : got)
        EXPECT_EQ(g, expect);
}

// Files are read in pieces: sizes either side of the read buffer give the
// same CRC as the bytes in one piece; a missing file or a folder is no CRC.
TEST(Crc32, FileEqualsItsBytesAndUnreadableFilesFail)
{
    kxtest::TempDir dir;
    for (size_t n : {size_t(0), size_t(1), size_t(32767), size_t(32768), size_t(32769), size_t(524288 + 5)}) {
        const auto data = random_bytes(n, uint32_t(n) + 9);
        const auto path = dir.path() / ("f" + std::to_string(n));
        kxtest::write_file(path, data);
        uint32_t crc = 1;
        uint64_t size = 1;
        ASSERT_TRUE(crc32_file(path.c_str(), &crc, &size)) << n;
        EXPECT_EQ(size, n);
        EXPECT_EQ(crc, crc32(data.data(), n)) << n;
    }
    for (const auto& bad : {dir.path() / "missing", dir.path()}) {
        uint32_t crc = 7;
        uint64_t size = 7;
        EXPECT_FALSE(crc32_file(bad.c_str(), &crc, &size)) << bad;
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(crc, 7u) << "a failed read leaves the CRC alone";
    }
}

// The CRC kept for the last file read is used only while the file is the
// same one, unchanged: a file put in its place, or rewritten at the same
// size, is read again.
TEST(Crc32, FileAskedAgainIsReadAgainOnceChanged)
{
    kxtest::TempDir dir;
    const auto path = dir.path() / "bios.bin";
    const auto first = random_bytes(4096, 1), second = random_bytes(4096, 2), third = random_bytes(4096, 3);
    kxtest::write_file(path, first);
    uint32_t crc = 0;
    uint64_t size = 0;
    ASSERT_TRUE(crc32_file(path.c_str(), &crc, &size));
    ASSERT_TRUE(crc32_file(path.c_str(), &crc, &size));
    EXPECT_EQ(crc, crc32(first.data(), first.size()));
    EXPECT_EQ(size, 4096u);

    // Another file renamed over it: another inode.
    const auto other = dir.path() / "other.bin";
    kxtest::write_file(other, second);
    std::filesystem::rename(other, path);
    ASSERT_TRUE(crc32_file(path.c_str(), &crc, &size));
    EXPECT_EQ(crc, crc32(second.data(), second.size()));

    // The same inode rewritten in place at the same size, its time moved on.
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    {
        // Mode r+b neither truncates nor replaces the file, so inode and size stay the same and
        // just the time can give the change away.
        std::FILE* f = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(third.data(), 1, third.size(), f), third.size());
        std::fclose(f);
    }
    // The rewrite may fall within one tick of the file system's clock, leaving the time as it was;
    // moving it a full second on makes the change visible for sure.
    const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_TRUE(crc32_file(path.c_str(), &crc, &size));
    EXPECT_EQ(crc, crc32(third.data(), third.size()));
    EXPECT_EQ(size, 4096u);
}

TEST(Sha256, Fips180Vectors)
{
    EXPECT_EQ(sha_hex("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha_hex("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // 56 bytes: with the 0x80 byte and the 8-byte length that makes 65, one more than a block
    // holds, so padding spills into a second block.
    const char* two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(sha_hex(two, std::strlen(two)),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// Hashes files of every boundary length with the system tool (sha1sum or
// sha256sum) and compares its digests, line by line, with ours.
static void expect_agrees_with_tool(const char* tool, size_t digits, std::string (*ours_of)(const void*, size_t))
{
    kxtest::TempDir dir;
    std::vector<std::string> argv = {tool};
    std::vector<std::string> ours;
    for (size_t n : kLengths) {
        auto data = random_bytes(n, uint32_t(n) + 99);
        auto p = dir / ("f" + std::to_string(n));
        kxtest::write_file(p, data);
        argv.push_back(p.string());
        ours.push_back(ours_of(data.data(), n));
    }
    // One run takes all the files, and the tool prints a line for each in argument order, so line
    // n belongs to kLengths[n]. The digest comes first on the line; the file name after it is
    // ignored.
    auto r = kxtest::run_command(argv);
    ASSERT_EQ(r.status, 0) << tool;
    size_t line = 0, pos = 0;
    while (pos < r.out.size()) {
        size_t nl = r.out.find('\n', pos);
        ASSERT_LT(line, ours.size());
        EXPECT_EQ(r.out.substr(pos, digits), ours[line]) << tool << " length " << kLengths[line];
        pos = nl + 1;
        ++line;
    }
    EXPECT_EQ(line, ours.size());
}

static std::string sha1_text(const void* d, size_t n)
{
    uint8_t out[20];
    sha1_buffer(d, n, out);
    char text[41];
    sha1_hex(out, text);
    return text;
}

TEST(Sha256, AgreesWithSha256sumAtPaddingBoundaries)
{
    expect_agrees_with_tool("sha256sum", 64, sha_hex);
}

TEST(Sha1, Fips180VectorsAndLowerCaseHex)
{
    EXPECT_EQ(sha1_text("abc", 3), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1_text("", 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    const char* two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(sha1_text(two, std::strlen(two)), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
}

TEST(Sha1, AgreesWithSha1sumAtPaddingBoundaries)
{
    expect_agrees_with_tool("sha1sum", 40, sha1_text);
}

TEST(Sha1, PiecewiseUpdatesEqualOneShot)
{
    auto data = random_bytes(1000, 6);
    // A piece of 100 fills one 64-byte block and leaves 36 bytes waiting, which the next call must
    // complete with 28 of its own; a piece of 1 builds each block byte by byte.
    for (size_t piece : {size_t(1), size_t(55), size_t(64), size_t(100)}) {
        Sha1Context ctx;
        sha1_init(&ctx);
        for (size_t off = 0; off < data.size(); off += piece)
            sha1_update(&ctx, data.data() + off, std::min(piece, data.size() - off));
        uint8_t out[20];
        sha1_final(&ctx, out);
        EXPECT_EQ(hex(out, 20), sha1_text(data.data(), data.size())) << "piece " << piece;
    }
}

TEST(Sha256, PiecewiseUpdatesEqualOneShot)
{
    auto data = random_bytes(1000, 5);
    for (size_t piece : {size_t(1), size_t(3), size_t(63), size_t(64), size_t(100)}) {
        Sha256Context ctx;
        sha256_init(&ctx);
        for (size_t off = 0; off < data.size(); off += piece)
            sha256_update(&ctx, data.data() + off, std::min(piece, data.size() - off));
        uint8_t out[32];
        sha256_final(&ctx, out);
        EXPECT_EQ(hex(out, 32), sha_hex(data.data(), data.size())) << "piece " << piece;
    }
}

TEST(FingerprintImageStream, WholeFileDigests)
{
    kxtest::TempDir dir;
    // Sizes of nothing, exactly 1 MiB, one byte over and a whole multiple, to catch a lost or
    // repeated last piece. The same name is reused, so each pass must read the new content.
    for (size_t n : {size_t(0), size_t(1) << 20, (size_t(1) << 20) + 1, size_t(3) << 20}) {
        auto data = random_bytes(n, uint32_t(n));
        auto p = dir / "img";
        kxtest::write_file(p, data);
        uint8_t out[32];
        ASSERT_EQ(fingerprint_image_stream(p.c_str(), out), 0) << n;
        EXPECT_EQ(hex(out, 32), sha_hex(data.data(), n)) << n;
    }
}

TEST(FingerprintImageStream, FailuresLeaveOutputAlone)
{
    kxtest::TempDir dir;
    uint8_t out[32];
    // A recognisable fill shows whether a byte was touched, since a failed call must not store a
    // digest. Status 1 is expected when the file does not open and 2 when reading it fails.
    std::memset(out, 0xAB, sizeof out);
    EXPECT_EQ(fingerprint_image_stream((dir / "missing").c_str(), out), 1);
    // A folder opens but cannot be read to its end.
    EXPECT_EQ(fingerprint_image_stream(dir.path().c_str(), out), 2);
    for (uint8_t b : out)
        ASSERT_EQ(b, 0xAB);
}
