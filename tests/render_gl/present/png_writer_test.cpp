// The PNG writer's files, read back with zlib: chunk CRCs, the stored
// deflate blocks and their Adler-32, and the pixels.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "common/test_util.h"
#include "tests/render_gl/png_decode.h"
#include "render_gl/present/images/png_writer.h"

namespace {

// The raw data is one filter byte plus three colour bytes, so the stored block's LEN is 4 and NLEN
// is its complement, 0xFFFB.
TEST(PngWriter, OneRedPixelIsOneStoredBlockOfFourBytes) {
    kxtest::TempDir dir;
    const uint8_t red[3] = {255, 0, 0};
    ASSERT_TRUE(write_png_file((dir / "red.png").string(), red, 1, 1, nullptr));
    const pngtest::Decoded d = pngtest::decode(kxtest::read_file(dir / "red.png"));
    // Two zlib header bytes and five block header bytes are indexed below, so a shorter stream has
    // to stop the test here.
    ASSERT_GE(d.idat.size(), 7u);
    EXPECT_EQ(d.idat[2], 1);                       // final block
    EXPECT_EQ(d.idat[3] | d.idat[4] << 8, 4);      // LEN
    EXPECT_EQ(d.idat[5] | d.idat[6] << 8, 0xFFFB);  // NLEN
    EXPECT_EQ(d.rgb, std::vector<uint8_t>(red, red + 3));
}

TEST(PngWriter, RowsLongerThanOneBlockSplitAtItsLimit) {
    kxtest::TempDir dir;
    // 21846 pixels give 65538 colour bytes; with the row's filter byte that is 4 more than the
    // 65535 a 16-bit LEN can hold.
    std::vector<uint8_t> rgb(21846 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7);
    ASSERT_TRUE(write_png_file((dir / "wide.png").string(), rgb.data(), 21846, 1, nullptr));
    const pngtest::Decoded d = pngtest::decode(kxtest::read_file(dir / "wide.png"));
    // 65539 raw bytes: blocks of 65535 (not final) and 4 (final).
    EXPECT_EQ(d.idat[2], 0);
    EXPECT_EQ(d.idat[3] | d.idat[4] << 8, 65535);
    // Skips the zlib header (2), the first block's header (5) and its full payload.
    const size_t second = 2 + 5 + 65535;
    EXPECT_EQ(d.idat[second], 1);
    EXPECT_EQ(d.idat[second + 1] | d.idat[second + 2] << 8, 4);
    EXPECT_EQ(d.rgb, rgb);
}

TEST(PngWriter, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    kxtest::TempDir dir;
    const std::string path = (dir / "shot.png").string();
    kxtest::write_text(path, "old picture");
    std::vector<uint8_t> rgb(64 * 64 * 3, 200);
    // A file size limit the picture cannot fit under (binds root too).
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    // Only the soft limit drops; the hard limit stays, so the old value can be put back without
    // privileges.
    small.rlim_cur = 100;
    // By default SIGXFSZ ends the process; ignored, the oversized write fails with an error
    // instead.
    signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    const bool ok = write_png_file(path, rgb.data(), 64, 64, &error);
    // Restored before the checks, so a failing one cannot leave the limit on later tests.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(kxtest::read_text(path), "old picture");
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++files;
    }
    // The one entry is the old shot.png; a leftover temporary would make two.
    EXPECT_EQ(files, 1);
}

}  // namespace
