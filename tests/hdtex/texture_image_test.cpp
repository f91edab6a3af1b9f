// Replacement image probe and decode, over hostile inputs first.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hdtex/image/texture_image.h"
#include "hdtex_fixtures.h"

using hdtex_test::png_bytes;
using hdtex_test::png_header_only;

namespace {

// The length is passed in because the RIFF strings hold zero bytes: a copy that stopped at the
// first zero would keep only "RIFF".
std::vector<uint8_t> bytes_of(const char* text, size_t n) {
  return std::vector<uint8_t>(text, text + n);
}

}  // namespace

TEST(TextureImage, RefusesWithOneMessage) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    uint64_t budget;
    const char* message;
  };
  std::vector<uint8_t> png = png_bytes(4, 4);
  // A PNG's signature takes 8 bytes and its IHDR chunk 25, so 40 bytes hold a whole header and 7
  // bytes of what follows. The header checks pass and the refusal has to come from the payload.
  std::vector<uint8_t> truncated(png.begin(), png.begin() + 40);
  const std::vector<uint8_t> riff12 = bytes_of("RIFF\0\0\0\0WEBP", 12);
  // Each case sits just past one limit. 8193 x 1 needs only 32772 bytes, so the side limit must
  // refuse it. 8192 x 2049 x 4 is 67141632 bytes, 32768 over 64 MiB, and is refused although the
  // caller's budget is far larger. The 4 x 4 image needs 64 bytes and gets 63.
  const Case cases[] = {
      {"empty", {}, 1 << 20, "texture image is empty"},
      {"one byte", {0x89}, 1 << 20, "texture image must be PNG, JPEG, or WebP"},
      {"gif", bytes_of("GIF89a......", 12), 1 << 20, "texture image must be PNG, JPEG, or WebP"},
      {"7-byte JPEG", {0xFF, 0xD8, 0, 0, 0, 0, 0}, 1 << 20, "malformed JPEG texture image header"},
      {"11-byte RIFF", bytes_of("RIFF\0\0\0\0WEB", 11), 1 << 20, "texture image must be PNG, JPEG, or WebP"},
      {"12-byte WebP", riff12, 1 << 20, "malformed WebP texture image header"},
      {"PNG signature only", std::vector<uint8_t>(png.begin(), png.begin() + 8), 1 << 20, "malformed PNG texture image header"},
      {"8193 wide", png_header_only(8193, 1), 1ull << 40, "texture image dimensions exceed 8192 pixels per side"},
      {"zero high", png_header_only(1, 0), 1ull << 40, "malformed PNG texture image header"},
      {"8192 x 2049", png_header_only(8192, 2049), 1ull << 40, "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
      {"budget one byte short", png, 4 * 4 * 4 - 1, "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
      {"truncated payload", truncated, 1 << 20, "malformed PNG/JPEG texture image payload"},
  };
  for (const Case& c : cases) {
    TextureImageRgba image;
    // Stale values go in first, so the checks below prove that a refused decode clears the image
    // and replaces the old message.
    image.width = 9;
    image.pixels.assign(10, 1);
    std::string error = "stale";
    EXPECT_FALSE(texture_image_decode_rgba(c.data.data(), c.data.size(), c.budget, &image, &error))
        << c.what;
    EXPECT_EQ(error, c.message) << c.what;
    EXPECT_EQ(image.width, 0u) << c.what;
    EXPECT_TRUE(image.pixels.empty()) << c.what;
  }
  std::string error;
  TextureImageInfo info;
  EXPECT_FALSE(texture_image_probe(nullptr, 1, 1, &info, &error));
  EXPECT_EQ(error, "texture image is empty");
  // One byte over 64 MiB is refused for its size before its contents matter. With that byte
  // removed the size is accepted, and the zeros fail as an unknown format instead.
  std::vector<uint8_t> huge(67108865, 0);
  EXPECT_FALSE(texture_image_probe(huge.data(), huge.size(), 1, &info, &error));
  EXPECT_EQ(error, "texture image exceeds 64 MiB encoded limit");
  huge.pop_back();
  EXPECT_FALSE(texture_image_probe(huge.data(), huge.size(), 1, &info, &error));
  EXPECT_EQ(error, "texture image must be PNG, JPEG, or WebP");
}

TEST(TextureImage, ProbesAtTheLimitsAndDecodesPixels) {
  TextureImageInfo info;
  std::string error;
  // 8192 x 2048 x 4 is exactly 67108864, so both the side limit and the budget are inclusive. The
  // probe succeeds on a header alone, without pixel data.
  std::vector<uint8_t> edge = png_header_only(8192, 2048);
  EXPECT_TRUE(texture_image_probe(edge.data(), edge.size(), 67108864, &info, &error)) << error;
  EXPECT_EQ(info.height, 2048u);

  for (const std::vector<uint8_t>& data : {png_bytes(5, 3), hdtex_test::webp_lossless_bytes(5, 3)}) {
    TextureImageRgba image;
    // The budget of 60 is exactly 5 x 3 x 4. The WebP is lossless, so both formats can be compared
    // with the pattern byte for byte.
    ASSERT_TRUE(texture_image_decode_rgba(data.data(), data.size(), 60, &image, &error)) << error;
    EXPECT_EQ(image.width, 5u);
    EXPECT_EQ(image.height, 3u);
    EXPECT_EQ(image.pixels, hdtex_test::pattern_rgba(5, 3));
  }
}
