// Asset-root preload of 1,000 replacement PNGs (64 x 64, made once in a
// temporary folder) on 4 threads, and the HD movie decoders' throughput:
// 60 frames of 640 x 480 JPEG delivered in order while six decoders run
// ahead of the lookup.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "hdtex/assetroot/asset_root.h"
#include "hdtex/preload/preload.h"
#include "hdtex/fmv/fmv_hd.h"

namespace fs = std::filesystem;

namespace {

// Measures two asset pipelines against generated files in temporary folders. The first benchmark
// scans a folder of PNGs, preloads the set and frees it on each pass. The second writes a small
// movie with an index of flat thumbnails, then plays a guest picture matching each thumbnail in
// turn and polls the lookup until a new image arrives. Both folders are function-local statics, so
// they are built on first use, outside the timed loops, and removed at program exit.
fs::path make_temp(const char* prefix) {
  std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
  return mkdtemp(pattern.data());
}

std::vector<uint8_t> picture(int w, int h, int seed) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x + seed), p[1] = static_cast<uint8_t>(y * 3), p[2] = static_cast<uint8_t>(x ^ y),
      p[3] = 255;
    }
  return px;
}

struct AssetFolder {
  fs::path root = make_temp("kx-bench-assetroot");
  AssetFolder() {
    for (int i = 0; i < 1000; ++i) {
      char name[64];
      // Names count from 1 in hexadecimal, from 00000001-0.png to 000003E8-0.png, so no file gets
      // the number zero.
      std::snprintf(name, sizeof name, "%08X-0.png", i + 1);
      const std::vector<uint8_t> px = picture(64, 64, i);
      stbi_write_png((root / name).string().c_str(), 64, 64, 4, px.data(), 64 * 4);
    }
  }
  ~AssetFolder() { fs::remove_all(root); }
};

void BM_Preload1000Pngs(benchmark::State& state) {
  static AssetFolder folder;
  for (auto _ : state) {
    AssetRootSet* set = nullptr;
    if (!hdtex_scan_asset_root(folder.root.string().c_str(), &set, nullptr, 0)) state.SkipWithError("scan failed");
    PreloadReport report;
    // Each picture decodes to 64 * 64 * 4 = 16,384 bytes, about 15.6 MiB for all 1,000, far below
    // the 512 MiB passed here.
    if (hdtex_preload(set, 512ull << 20, 4, &report) != 1) state.SkipWithError("preload incomplete");
    hdtex_asset_root_free(set);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
// Wall-clock time is used because work done on other threads does not show in the main thread's
// CPU time.
BENCHMARK(BM_Preload1000Pngs)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kFrames = 60, kThumb = 8, kGuest = 64;

struct MovieFolder {
  fs::path root = make_temp("kx-bench-fmvhd");
  MovieFolder() {
    const fs::path movie = root / "m";
    fs::create_directories(movie / "frames");
    std::ofstream(root / "liste.txt") << "m\n";
    // The index is an 8-byte tag, twelve 32-bit words stored low byte first, and then 64 thumbnail
    // bytes per frame: 8 + 48 + 60 * 64 = 3,896 bytes.
    std::vector<uint8_t> index = {'F', 'M', 'V', 'H', 'D', '0', '0', '2'};
    auto put = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) index.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    for (uint32_t v : {uint32_t(kFrames), uint32_t(kThumb), uint32_t(kThumb), 1u, 0u, 0u, 0u, 0u, 0u, 0u,
                       0xFFFFFFFFu, 0xFFFFFFFFu})
      put(v);
    // Each thumbnail is one flat level, t * 4, so the 60 frames run from 0 to 236 without wrapping
    // and no two are alike. The benchmark fills its guest picture by the same formula; change both
    // together.
    for (int t = 0; t < kFrames; ++t)
      for (int c = 0; c < kThumb * kThumb; ++c) index.push_back(static_cast<uint8_t>(t * 4));
    std::ofstream(movie / "index.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(index.data()), static_cast<std::streamsize>(index.size()));
    for (int f = 0; f < kFrames; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, "%06d.jpg", f);
      const std::vector<uint8_t> px = picture(640, 480, f);
      stbi_write_jpg((movie / "frames" / name).string().c_str(), 640, 480, 4, px.data(), 90);
    }
  }
  ~MovieFolder() { fs::remove_all(root); }
};

void BM_FmvHdDecode640x480(benchmark::State& state) {
  static MovieFolder folder;
  setenv("PSX_FMV_HD_DIR", folder.root.string().c_str(), 1);
  setenv("PSX_FMV_HD_LEGACY", "1", 1);
  std::vector<uint8_t> guest(static_cast<size_t>(kGuest) * kGuest * 4);
  for (auto _ : state) {
    // The shutdown is inside the timed loop, so its cost counts. Every pass then replays the movie
    // from frame 0 with a new stream and the remembered serial back at 0.
    fmvhd_shutdown();
    FmvHdStream stream;
    uint64_t serial = 0;
    for (int t = 0; t < kFrames; ++t) {
      for (size_t i = 0; i < guest.size(); ++i) guest[i] = static_cast<uint8_t>(t * 4);
      stream.decode_serial = static_cast<uint32_t>(t);
      // An earlier frame stands in while frame t decodes: wait for a new image.
      FmvHdFrame out;
      while (fmvhd_lookup(guest.data(), kGuest, kGuest, 0, &out, stream) != 1 || out.serial == serial)
        stream.frame_counter += 1;
      serial = out.serial;
    }
  }
  // Ends the last pass's decoding state before the static folder is deleted at program exit.
  fmvhd_shutdown();
  state.SetItemsProcessed(state.iterations() * kFrames);  // frames per second
}
BENCHMARK(BM_FmvHdDecode640x480)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
