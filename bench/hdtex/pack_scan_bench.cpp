// Pack scan of 10,000 replacement files, and the per-draw cost of the
// replacement lookup with its answer cache warm and stale.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hdtex/pack/pack.h"
#include "hdtex/pack/tracking.h"

namespace fs = std::filesystem;

namespace {

struct PackFolder {
  fs::path root;
  PackFolder() {
    char pattern[] = "/tmp/kx-bench-pack-XXXXXX";
    root = mkdtemp(pattern);
    fs::create_directories(root / "replacements");
    for (int i = 0; i < 10000; ++i) {
      char name[160];
      std::snprintf(name, sizeof name, "sub%02d/texupload-C16-%016X-16x16-0-0-16x16.png", i % 50, i);
      const fs::path p = root / "replacements" / name;
      fs::create_directories(p.parent_path());
      std::ofstream(p) << "x";
    }
  }
  ~PackFolder() { fs::remove_all(root); }
};

void BM_PackScan10000(benchmark::State& state) {
  static PackFolder folder;
  for (auto _ : state) {
    HdTexturePack* pack = nullptr;
    if (!hdtex_scan_pack(folder.root.string().c_str(), &pack, nullptr, 0)) state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(pack);
    hdpack_destroy(pack);
  }
}
BENCHMARK(BM_PackScan10000)->Unit(benchmark::kMillisecond);

// A textured page request on VRAM holding 64 live uploads, answered from the
// pack (first call hashes and caches; later ones hit the answer cache unless
// the argument asks for a write into the page between draws).
void BM_LookupPerDraw(benchmark::State& state) {
  std::vector<uint16_t> vram(1024 * 512, 1);
  HdTexturePack pack;
  for (int i = 0; i < 64; ++i) hdpack_note_upload(&pack, (i % 16) * 64, (i / 16) * 64, 16, 64, vram.data(), vram.size());
  HdtexDrawUse req;
  req.mode = 0;
  req.u_max = 63;
  req.v_max = 63;
  req.vram = vram.data();
  req.vram_pixels = vram.size();
  const bool dirty = state.range(0) != 0;
  HdtexCandidate out[64];
  for (auto _ : state) {
    if (dirty) hdpack_note_write(&pack, 200, 0, 1, 1);
    size_t n = 0;
    benchmark::DoNotOptimize(hdpack_find_candidates(&pack, &req, false, out, 64, &n));
  }
}
BENCHMARK(BM_LookupPerDraw)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
