// HD movie replacement over movie folders built in a temporary folder. The
// folder, its list and its index files come from players: list lines that
// leave the folder and malformed indexes are refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/test_util.h"
#include "hdtex/fmv/fmv_hd.h"
#include "hdtex_fixtures.h"

namespace fs = std::filesystem;

namespace {

constexpr int kThumb = 4, kSide = 64;

struct IndexFields {
  const char* magic = "FMVHD003";
  uint32_t frame_count = 3, thumb_w = kThumb, thumb_h = kThumb, hd_per_frame = 1, rate_num = 0, rate_den = 0;
  uint32_t crop_w = 0, crop_h = 0, ref_w = 0, ref_h = 0;
  int32_t first_lba = 0, last_lba = 1000;
  std::vector<uint32_t> lba = {10, 20, 30};
  size_t cut = 0;  // bytes taken off the end
  size_t extra = 0;  // bytes added behind what the header describes
  bool header_only = false;
};

// Thumbnail t: cell c holds grey 40 t + 9 c.
uint8_t cell_value(int t, int c) { return static_cast<uint8_t>(40 * t + 9 * c); }

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void write_movie(const fs::path& folder, const IndexFields& s, int frames_on_disk) {
  std::vector<uint8_t> out(s.magic, s.magic + 8);
  for (uint32_t v : {s.frame_count, s.thumb_w, s.thumb_h, s.hd_per_frame, s.rate_num, s.rate_den, s.crop_w, s.crop_h,
                     s.ref_w, s.ref_h})
    put32(out, v);
  put32(out, 0xFFFFFFFFu);  // crop_x centred
  put32(out, 0xFFFFFFFFu);  // crop_y centred
  const bool v3 = std::strcmp(s.magic, "FMVHD003") == 0;
  if (v3) put32(out, static_cast<uint32_t>(s.first_lba)), put32(out, static_cast<uint32_t>(s.last_lba));
  for (uint32_t t = 0; t < (s.header_only ? 0 : s.frame_count); ++t)
    for (uint32_t c = 0; c < s.thumb_w * s.thumb_h; ++c) out.push_back(cell_value(static_cast<int>(t), static_cast<int>(c)));
  if (v3)
    for (uint32_t v : s.lba) put32(out, v);
  out.resize(out.size() - s.cut + s.extra, 0x5A);
  fs::create_directories(folder / "frames");
  kxtest::write_file(folder / "index.bin", out);
  for (int f = 0; f < frames_on_disk; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "%06d.png", f);
    hdtex_test::write_png(folder / "frames" / name, 8 + f, 4);  // the width names the frame
  }
}

// A guest frame whose thumbnail is thumbnail t, each cell off by `bias`.
std::vector<uint8_t> guest_frame(int t, int bias) {
  std::vector<uint8_t> px(static_cast<size_t>(kSide) * kSide * 4);
  const int cell = kSide / kThumb;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const uint8_t g = static_cast<uint8_t>(cell_value(t, (y / cell) * kThumb + x / cell) + bias);
      uint8_t* p = &px[(static_cast<size_t>(y) * kSide + x) * 4];
      p[0] = p[1] = p[2] = g;
    }
  return px;
}

}  // namespace

struct FmvHd : ::testing::Test {
  kxtest::TempDir dir;
  void SetUp() override {
    setenv("PSX_FMV_HD_DIR", dir.path().string().c_str(), 1);
    unsetenv("PSX_FMV_HD_LEGACY");
  }
  void TearDown() override {
    fmvhd_shutdown();
    unsetenv("PSX_FMV_HD_DIR");
    unsetenv("PSX_FMV_HD_LEGACY");
  }
  void list(const std::string& text) { kxtest::write_text(dir / "liste.txt", text); }
  int member(const char* name) {
    char json[1024];
    fmvhd_stats_json(json, sizeof json);
    const std::string text(json), key = std::string("\"") + name + "\":";
    const size_t at = text.find(key);
    return at == std::string::npos ? -9999 : std::atoi(text.c_str() + at + key.size());
  }
  // Looks a frame up until an HD image arrives (decoders run behind).
  // Looks up until an HD frame is delivered (of `width` when non-zero: an
  // earlier frame stands in while the wanted one is still decoding).
  int settle(const std::vector<uint8_t>& px, FmvHdStream& stream, FmvHdFrame* out, int width = 0) {
    for (int i = 0; i < 500; ++i) {
      if (fmvhd_lookup(px.data(), kSide, kSide, 0, out, stream) == 1 && (width == 0 || out->width == width)) return 1;
      stream.frame_counter += 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
  }
};

TEST_F(FmvHd, MovieListAndIndexChecks) {
  struct Case {
    const char* name;
    IndexFields fields;
    bool loads;
  };
  IndexFields wide, legacy, unordered, short_file, long_file, huge;
  wide.thumb_w = 65;
  legacy.magic = "FMVHD002";
  unordered.lba = {10, 10, 30};
  short_file.cut = 1;
  long_file.extra = 1;
  huge.frame_count = 0x7FFFFFFF;
  huge.hd_per_frame = 2;
  huge.header_only = true;
  const Case cases[] = {
      {"good", IndexFields{}, true}, {"wide", wide, false},           {"legacy", legacy, false},
      {"unordered", unordered, false}, {"short", short_file, false}, {"long", long_file, false},
      {"huge", huge, false},
  };
  for (const Case& c : cases) {
    fmvhd_shutdown();
    write_movie(dir / c.name, c.fields, 0);
    list(c.name);
    FmvHdFrame out;
    fmvhd_lookup(guest_frame(0, 0).data(), kSide, kSide, 0, &out, FmvHdStream{});
    EXPECT_EQ(member("movies"), c.loads ? 1 : 0) << c.name;
  }
  // A legacy index is read only when asked for, without sector checks; its
  // figures must still describe the file: one frame of a 1 x 1 thumbnail
  // and 8.6 million HD frames per source frame in 94 bytes do not.
  fmvhd_shutdown();
  setenv("PSX_FMV_HD_LEGACY", "1", 1);
  IndexFields figures = legacy;
  figures.frame_count = 1;
  figures.thumb_w = figures.thumb_h = 1;
  figures.hd_per_frame = 0x00830001;
  figures.extra = 94 - 57;
  write_movie(dir / "figures", figures, 0);
  EXPECT_EQ(fs::file_size(dir / "figures" / "index.bin"), 94u);
  list("legacy\nfigures\n");
  FmvHdFrame out;
  fmvhd_lookup(guest_frame(0, 0).data(), kSide, kSide, 0, &out, FmvHdStream{});
  EXPECT_EQ(member("movies"), 1);
  EXPECT_EQ(member("enabled"), 1);

  // Lines that leave the folder are skipped; a dot-name is a folder name; at most 16.
  fmvhd_shutdown();
  write_movie(dir / ".hidden", IndexFields{}, 0);
  write_movie(dir / "sub" / "deep", IndexFields{}, 0);
  std::string lines = "../good\r\nsub/deep\nsub\\deep\nc:good\n#good\n.\n..\n\n.hidden\n";
  for (int i = 0; i < 20; ++i) lines += "good\n";
  list(lines);
  fmvhd_lookup(guest_frame(0, 0).data(), kSide, kSide, 0, &out, FmvHdStream{});
  EXPECT_EQ(member("movies"), 16);

  // "0" switches HD movies off.
  fmvhd_shutdown();
  setenv("PSX_FMV_HD_DIR", "0", 1);
  EXPECT_EQ(fmvhd_lookup(guest_frame(0, 0).data(), kSide, kSide, 0, &out, FmvHdStream{}), 0);
  EXPECT_EQ(member("init"), 1);
  EXPECT_EQ(member("movies"), 0);
}

TEST_F(FmvHd, MatchedFramesComeFromTheHdMovie) {
  write_movie(dir / "m", IndexFields{}, 3);
  list("m\n");
  FmvHdStream stream;
  stream.stream_lba = 100;
  stream.delivered_lba = 21;  // thumbnail 1's sectors
  FmvHdFrame out;
  uint64_t misses = 0;
  ASSERT_EQ(settle(guest_frame(1, 0), stream, &out), 1);
  fmvhd_counters(nullptr, nullptr, &misses);
  EXPECT_EQ(out.width, 9);  // HD frame 1
  const uint64_t serial = out.serial;
  ASSERT_EQ(fmvhd_lookup(guest_frame(1, 0).data(), kSide, kSide, 0, &out, stream), 1);
  EXPECT_EQ(out.serial, serial);  // the same image is not delivered again
  EXPECT_EQ(member("cur_src"), 1);

  // Outside the movie's sectors, or before thumbnail 1's, nothing matches.
  stream.stream_lba = 2000;
  EXPECT_EQ(fmvhd_lookup(guest_frame(1, 0).data(), kSide, kSide, 0, &out, stream), 0);
  stream.stream_lba = 100;
  stream.delivered_lba = 15;
  EXPECT_EQ(fmvhd_lookup(guest_frame(1, 0).data(), kSide, kSide, 0, &out, stream), 0);
  EXPECT_EQ(member("misses"), static_cast<int>(misses) + 2);  // the counters live on across shutdowns

  // A distance of 10 is kept while locked, refused when searching afresh.
  stream.delivered_lba = 21;
  ASSERT_EQ(settle(guest_frame(1, 0), stream, &out), 1);
  EXPECT_EQ(fmvhd_lookup(guest_frame(1, 10).data(), kSide, kSide, 0, &out, stream), 1);
  stream.epoch += 1;  // a state load forgets the match
  EXPECT_EQ(fmvhd_lookup(guest_frame(1, 10).data(), kSide, kSide, 0, &out, stream), 0);
  EXPECT_EQ(member("last_best_dist"), 10);
  EXPECT_EQ(member("cur_src"), -1);
}

// The search afresh tries the picture's rows shifted by the listed offsets
// only while the unshifted rows come within 27 of a thumbnail: a movie
// whose picture sits 8 lines higher than its index says is found when the
// unshifted rows are near (24 off), never when they are far.
TEST_F(FmvHd, ShiftedRowsAreTriedOnlyAfterANearMiss) {
  IndexFields fields;
  fields.ref_w = fields.crop_w = kSide;
  fields.ref_h = kSide;
  fields.crop_h = 48;  // rows 8..55 when centred; cells of 12 rows
  write_movie(dir / "m", fields, 3);
  list("m\n");
  // Thumbnail 1 drawn on rows 0..47; below it, rows of `below`.
  auto picture = [](int below) {
    std::vector<uint8_t> px(static_cast<size_t>(kSide) * kSide * 4);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const int v = y < 48 ? cell_value(1, (y / 12) * kThumb + x / 16) : below + x / 16 * 9;
        uint8_t* p = &px[(static_cast<size_t>(y) * kSide + x) * 4];
        p[0] = p[1] = p[2] = static_cast<uint8_t>(v);
      }
    return px;
  };
  FmvHdStream stream;
  stream.stream_lba = 100;
  stream.delivered_lba = 21;
  FmvHdFrame out;
  // Black below: the unshifted rows are far off (about 45), the search stops.
  EXPECT_EQ(fmvhd_lookup(picture(0).data(), kSide, kSide, 0, &out, stream), 0);
  EXPECT_GT(member("last_best_dist"), 27);
  EXPECT_EQ(member("cur_src"), -1);
  // The pattern going on below: 24 off unshifted, exact 8 lines up.
  ASSERT_EQ(settle(picture(cell_value(1, 16)), stream, &out), 1);
  EXPECT_EQ(member("cur_src"), 1);
  EXPECT_EQ(member("last_best_dist"), 0);
}

TEST_F(FmvHd, Version3SectorWindowsIncludeTheirEnds) {
  // The movie spans sectors 100..200; thumbnail 1 covers delivered sectors
  // 20..29. Each lookup searches afresh (a new epoch) for thumbnail 1's
  // picture: a match is no miss.
  IndexFields fields;
  fields.first_lba = 100;
  fields.last_lba = 200;
  write_movie(dir / "m", fields, 3);
  list("m\n");
  struct Case {
    int32_t stream_lba, delivered_lba;
    bool match;
  };
  const Case cases[] = {
      {100, 20, true},  {200, 20, true},  {99, 20, false}, {201, 20, false},
      {150, 29, true},  {150, 19, false}, {150, 30, false},
  };
  FmvHdStream stream;
  FmvHdFrame out;
  const std::vector<uint8_t> frame = guest_frame(1, 0);
  for (const Case& c : cases) {
    stream.epoch += 1;
    stream.stream_lba = c.stream_lba;
    stream.delivered_lba = c.delivered_lba;
    uint64_t before = 0, after = 0;
    fmvhd_counters(nullptr, nullptr, &before);
    fmvhd_lookup(frame.data(), kSide, kSide, 0, &out, stream);
    fmvhd_counters(nullptr, nullptr, &after);
    EXPECT_EQ(after == before, c.match) << "stream " << c.stream_lba << " delivered " << c.delivered_lba;
    if (c.match) EXPECT_EQ(member("cur_src"), 1);
  }
}

TEST_F(FmvHd, HdFramesWithinASourceFrameFollowTime) {
  IndexFields fields;
  fields.magic = "FMVHD002";
  fields.hd_per_frame = 2;
  fields.rate_num = 15;
  fields.rate_den = 1;
  setenv("PSX_FMV_HD_LEGACY", "1", 1);
  write_movie(dir / "m", fields, 6);
  list("m\n");
  FmvHdStream stream;
  stream.guest_cycle = 1000;
  FmvHdFrame out;
  ASSERT_EQ(settle(guest_frame(2, 0), stream, &out), 1);
  EXPECT_EQ(out.width, 8 + 4);  // thumbnail 2, first HD frame
  stream.guest_cycle += 33868800 / 20;  // 0.05 s: three quarters into the source frame
  ASSERT_EQ(settle(guest_frame(2, 0), stream, &out, 8 + 5), 1);
  EXPECT_EQ(out.width, 8 + 5);
  stream.guest_cycle += 33868800;  // stays on the last HD frame of the match
  ASSERT_EQ(fmvhd_lookup(guest_frame(2, 0).data(), kSide, kSide, 0, &out, stream), 1);
  EXPECT_EQ(out.width, 8 + 5);
}

TEST_F(FmvHd, MissingFramesShowTheGuestFrame) {
  write_movie(dir / "m", IndexFields{}, 0);  // no frame files at all
  kxtest::write_text(dir / "m" / "frames" / "000001.png", "not a png");
  list("m\n");
  FmvHdStream stream;
  stream.stream_lba = 100;
  stream.delivered_lba = 21;
  FmvHdFrame out;
  uint64_t frames_before = 0, misses_before = 0;
  fmvhd_counters(&frames_before, nullptr, &misses_before);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(fmvhd_lookup(guest_frame(1, 0).data(), kSide, kSide, 0, &out, stream), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  uint64_t frames = 0, misses = 0;
  fmvhd_counters(&frames, nullptr, &misses);
  EXPECT_EQ(frames, frames_before);
  EXPECT_EQ(misses, misses_before);  // matched, but nothing to show
}

// A listed movie folder, or a frame file, that is a link out of its folder
// is not read.
TEST_F(FmvHd, LinksOutOfTheMovieFolderAreNotRead) {
  kxtest::TempDir elsewhere;
  write_movie(elsewhere / "m", IndexFields{}, 3);
  fs::create_directory_symlink(elsewhere / "m", dir / "linked");
  write_movie(dir / "own", IndexFields{}, 0);
  fs::create_symlink(elsewhere / "m" / "frames" / "000001.png", dir / "own" / "frames" / "000001.png");
  list("linked\n");
  FmvHdFrame out;
  FmvHdStream stream;
  stream.stream_lba = 100;
  stream.delivered_lba = 21;
  fmvhd_lookup(guest_frame(1, 0).data(), kSide, kSide, 0, &out, stream);
  EXPECT_EQ(member("movies"), 0);
  fmvhd_shutdown();
  list("own\n");
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(fmvhd_lookup(guest_frame(1, 0).data(), kSide, kSide, 0, &out, stream), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(member("movies"), 1);
}
