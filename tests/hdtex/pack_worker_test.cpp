// The pack worker: dump PNGs (checked by Python's zlib and by stb_image) and
// the replacement image cache it decodes for.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "common/test_util.h"
#include "hdtex/image/texture_image.h"
#include "hdtex/pack/pack.h"
#include "hdtex_fixtures.h"

namespace fs = std::filesystem;

namespace {

// The pixels come from the shared pattern generator, which the Python script restates as (x, y,
// x^y, 255), each cut to 8 bits.
Image pattern_image(uint32_t w, uint32_t h) {
  Image image;
  image.width = w;
  image.height = h;
  image.pixels = hdtex_test::pattern_rgba(static_cast<int>(w), static_cast<int>(h));
  return image;
}

// Python's zlib checks every chunk CRC and inflates IDAT; prints the stored
// block lengths and whether the data matches the expected filtered rows.
std::string python_check(const fs::path& png, uint32_t w, uint32_t h) {
  // A chunk is a 4-byte length, a 4-byte type, the data and a CRC over type and data, hence the
  // step of 12 + n. The block walk starts at offset 2, after the zlib header, and steps 5 +
  // length: one flag byte, the length and its complement. That only works because stored blocks
  // stay byte-aligned. Bit 0 of the flag marks the last block. A failed assert ends the script
  // before it prints, so the comparison in the test fails too.
  const std::string script =
      "import struct,sys,zlib\n"
      "d=open(sys.argv[1],'rb').read()\n"
      "assert d[:8]==b'\\x89PNG\\r\\n\\x1a\\n'\n"
      "p=8;idat=b''\n"
      "while p<len(d):\n"
      " n,=struct.unpack('>I',d[p:p+4]);t=d[p+4:p+8];c=d[p+8:p+8+n]\n"
      " assert struct.unpack('>I',d[p+8+n:p+12+n])[0]==zlib.crc32(t+c),t\n"
      " if t==b'IDAT':idat+=c\n"
      " p+=12+n\n"
      "raw=zlib.decompress(idat)\n"
      "w,h=int(sys.argv[2]),int(sys.argv[3])\n"
      "exp=b''.join(b'\\0'+bytes(v for x in range(w) for v in (x&255,y&255,(x^y)&255,255)) for y in range(h))\n"
      "q=2;blocks=[]\n"
      "while True:\n"
      " f=idat[q];l,=struct.unpack('<H',idat[q+1:q+3]);blocks.append((f,l));q+=5+l\n"
      " if f&1:break\n"
      "print(raw==exp,blocks)\n";
  // The script gets its own folder, so it does not add to the files that the caller counts in its
  // own.
  kxtest::TempDir dir;
  kxtest::write_text(dir / "check.py", script);
  kxtest::RunResult r = kxtest::run_command(
      {"python3", (dir / "check.py").string(), png.string(), std::to_string(w), std::to_string(h)}, true);
  return r.out;
}

// A request returns 0 while decoding is pending, 1 when the image is ready and -1 on failure.
// Polling stops after 500 waits of 5 ms, about 2.5 seconds, and a timeout gives false just as a
// failure does.
bool wait_ready(HdTexturePack* pack, uint64_t entry) {
  for (int i = 0; i < 500; ++i) {
    const int r = hdpack_request_image(pack, entry);
    if (r != 0) return r == 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace

TEST(DumpPng, StoredDeflateReadsBack) {
  kxtest::TempDir dir;
  std::string error;
  // Folder "a" does not exist yet, so the writer has to create it.
  const fs::path one = dir / "a" / "one.png";
  ASSERT_TRUE(hdtex_write_dump_png(one.string(), pattern_image(1, 1), &error)) << error;
  // 8 signature bytes, 25 for IHDR, 28 for IDAT and 12 for IEND make 73. The IDAT data is 16
  // bytes: a 2-byte zlib header, a 5-byte block header, 5 bytes of row and a 4-byte checksum.
  EXPECT_EQ(fs::file_size(one), 73u);
  EXPECT_EQ(python_check(one, 1, 1), "True [(1, 5)]\n");

  const fs::path wide = dir / "wide.png";
  ASSERT_TRUE(hdtex_write_dump_png(wide.string(), pattern_image(16384, 1), &error)) << error;
  // The row is 1 filter byte plus 16384 x 4 = 65537 bytes. A stored block holds at most 65535, so
  // 2 bytes go into a second, final block.
  EXPECT_EQ(python_check(wide, 16384, 1), "True [(0, 65535), (1, 2)]\n");

  const fs::path square = dir / "square.png";
  ASSERT_TRUE(hdtex_write_dump_png(square.string(), pattern_image(40, 30), &error)) << error;
  const std::vector<uint8_t> bytes = kxtest::read_file(square);
  TextureImageRgba decoded;
  // The project's own decoder must read the file as well, so the check does not rest on Python
  // alone.
  ASSERT_TRUE(texture_image_decode_rgba(bytes.data(), bytes.size(), 1 << 20, &decoded, &error)) << error;
  EXPECT_EQ(decoded.pixels, hdtex_test::pattern_rgba(40, 30));

  // An existing dump is left alone, and no temporary file stays behind.
  kxtest::write_text(dir / "taken.png", "mine");
  // An existing file counts as success: the call returns true without writing.
  ASSERT_TRUE(hdtex_write_dump_png((dir / "taken.png").string(), pattern_image(2, 2), &error));
  EXPECT_EQ(kxtest::read_text(dir / "taken.png"), "mine");
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) files += e.is_regular_file();
  // The four are one.png, wide.png, square.png and taken.png; a leftover temporary file would
  // raise the count.
  EXPECT_EQ(files, 4);
}

TEST(PackWorker, WritesQueuedDumpsAndReportsFailures) {
  kxtest::TempDir dir;
  // A regular file in the path makes it impossible to create the folder blocker/x, which forces
  // the second job to fail.
  kxtest::write_text(dir / "blocker", "a file where a folder should be");
  HdTexturePack pack;
  auto image = std::make_shared<Image>(pattern_image(4, 4));
  {
    // The queue is shared with the worker thread, so both jobs and the byte count change under one
    // lock. The scope ends before the wake and the flush.
    std::lock_guard<std::mutex> guard(pack.mutex);
    ASSERT_TRUE(hdpack_start_worker(&pack, nullptr));
    pack.dump_jobs.push_back(DumpJob{(dir / "dumps" / "ok.png").string(), image});
    pack.dump_jobs.push_back(DumpJob{(dir / "blocker" / "x" / "no.png").string(), image});
    // Jobs pushed straight into the queue bypass any accounting, so the test adds their 2 x 64
    // bytes itself. The total must be back at 0 after the flush, including the failed job's share.
    pack.queued_dump_bytes += 2 * image->pixels.size();
  }
  pack.wake.notify_all();
  char message[256] = "";
  EXPECT_EQ(hdpack_flush_dumps(&pack, message, sizeof message), -1);
  EXPECT_EQ(std::string(message).rfind("cannot create texture dump directory: ", 0), 0u) << message;
  EXPECT_TRUE(fs::exists(dir / "dumps" / "ok.png"));
  EXPECT_EQ(pack.queued_dump_bytes, 0u);
}

TEST(PackImageCache, DecodesOnDemand) {
  kxtest::TempDir dir;
  const std::string key = "texupload-C16-0123456789ABCDEF-16x8-0-0-16x8";
  const std::string key2 = "texupload-C16-1111111111111111-16x8-0-0-16x8";
  const std::string key3 = "texupload-C16-2222222222222222-16x8-0-0-16x8";
  hdtex_test::write_png(dir / "replacements" / (key + ".png"), 32, 16);
  kxtest::write_text(dir / "replacements" / (key2 + ".png"), "\x89PNG\r\n\x1a\nbroken");
  hdtex_test::write_png(dir / "replacements" / "a" / (key3 + ".png"), 32, 16);
  hdtex_test::write_png(dir / "replacements" / "b" / (key3 + ".png"), 32, 16);
  HdTexturePack* pack = nullptr;
  ASSERT_TRUE(hdtex_scan_pack(dir.path().string().c_str(), &pack, nullptr, 0));
  // Four files give three entries, because the two files named key3 share one.
  ASSERT_EQ(pack->entries.size(), 3u);
  // Entry numbers start at 1, so 0 and 4 are both out of range for three entries.
  auto number = [&](const std::string& k) { return uint64_t{pack->by_name.at(k)} + 1; };

  EXPECT_EQ(hdpack_request_image(pack, 0), -1);
  EXPECT_EQ(hdpack_request_image(pack, 4), -1);
  EXPECT_EQ(hdpack_request_image(pack, number(key3)), -1);  // ambiguous
  ImageRef ref;
  // The first acquire does not wait for the decode: it returns 0 and the caller has to ask again.
  EXPECT_EQ(hdpack_acquire_image(pack, number(key), &ref), 0);
  ASSERT_TRUE(wait_ready(pack, number(key)));
  ASSERT_EQ(hdpack_acquire_image(pack, number(key), &ref), 1);
  EXPECT_EQ(ref.width, 32u);
  EXPECT_EQ(ref.stride, 128u);
  EXPECT_EQ(std::vector<uint8_t>(ref.pixels, ref.pixels + 32 * 16 * 4), hdtex_test::pattern_rgba(32, 16));
  // The scan accepted this file by its name; the damage shows only when it is decoded.
  EXPECT_FALSE(wait_ready(pack, number(key2)));
  EXPECT_EQ(hdpack_acquire_image(pack, number(key2), &ref), -1);
  // ref held the first image until now, so a failed acquire must also clear the old pointer.
  EXPECT_EQ(ref.pixels, nullptr);

  // Shrinking the budget evicts; an image held by a reference stays valid.
  ASSERT_EQ(hdpack_acquire_image(pack, number(key), &ref), 1);
  // The decoded image takes 32 x 16 x 4 = 2048 bytes, far above a budget of 100.
  hdpack_set_cache_budget(pack, 100);
  HdPackStats stats;
  hdpack_get_stats(pack, &stats);
  EXPECT_EQ(stats.decode_evictions, 1u);
  EXPECT_EQ(stats.decoded_bytes, 0u);
  // Byte 4 is the red value of the pixel at x = 1, which the pattern sets to 1.
  EXPECT_EQ(ref.pixels[4], 1);
  hdpack_release_image(&ref);
  EXPECT_FALSE(wait_ready(pack, number(key)));  // larger than the budget: failed
  hdpack_set_cache_budget(pack, 0);
  hdpack_destroy(pack);
}
