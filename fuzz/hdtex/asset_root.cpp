// Asset-root inputs that players hand the runtime: the first byte picks the
// reader. 0: an upload-tracker snapshot (as a save-state side file carries
// it): checked, restored into a set, and, when accepted, written back to the
// same bytes. 1: Hashes.ini beside one numeric PNG, scanned as an asset root.
// 2: CRC-pair names, one per line. 3: an HD movie's index.bin, loaded and
// matched against a small guest frame.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "hdtex/assetroot/asset_root.h"
#include "hdtex/fmv/fmv_hd.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t kind = data[0] % 4;
  const uint8_t* body = data + 1;
  const size_t body_size = size - 1;
  if (kind == 0) {
    AssetRootSet set;
    const bool valid = hdtex_tracker_snapshot_check(body, body_size);
    if (hdtex_tracker_restore(&set, body, body_size) != valid) std::abort();
    if (valid) {
      uint8_t* again = nullptr;
      size_t again_size = 0;
      if (!hdtex_tracker_snapshot(&set, &again, &again_size)) std::abort();
      if (again_size != body_size || std::memcmp(again, body, body_size) != 0) std::abort();
      std::free(again);
      // The restored tracker takes writes and lookups.
      hdtex_tracker_forget_rect(&set, 1000, 500, 100, 40);
      char text[512];
      hdtex_tracker_list_at(&set, 0, 0, text, sizeof text);
    }
  } else if (kind == 1) {
    static const fs::path root = fs::path(kxfuzz::scratch_dir()) / "asset-root";
    static const bool made = [] {
      fs::create_directories(root / "game-texture-replacements");
      std::ofstream(root / "game-texture-replacements" / "abcd-1234.png") << "x";
      return true;
    }();
    (void)made;
    {
      std::ofstream ini(root / "Hashes.ini", std::ios::binary | std::ios::trunc);
      ini.write(reinterpret_cast<const char*>(body), static_cast<std::streamsize>(body_size));
    }
    AssetRootSet* set = nullptr;
    char message[256];
    if (hdtex_scan_asset_root(root.string().c_str(), &set, message, sizeof message)) {
      AssetRootEntryInfo info;
      hdtex_asset_root_find(set, 0xABCD, 0x1234, &info);
    }
    hdtex_asset_root_free(set);
  } else if (kind == 3) {
    static const fs::path movies = fs::path(kxfuzz::scratch_dir()) / "fmv_hd";
    static const bool made = [] {
      fs::create_directories(movies / "m" / "frames");
      std::ofstream(movies / "liste.txt") << "m\n";
      setenv("PSX_FMV_HD_DIR", movies.string().c_str(), 1);
      setenv("PSX_FMV_HD_LEGACY", "1", 1);
      return true;
    }();
    (void)made;
    {
      std::ofstream index(movies / "m" / "index.bin", std::ios::binary | std::ios::trunc);
      index.write(reinterpret_cast<const char*>(body), static_cast<std::streamsize>(body_size));
    }
    std::vector<uint8_t> guest(32 * 24 * 4, 0x40);
    FmvHdFrame out;
    FmvHdStream stream;
    stream.stream_lba = 100;
    stream.delivered_lba = 100;
    fmvhd_lookup(guest.data(), 32, 24, 0, &out, stream);
    fmvhd_lookup(guest.data(), 32, 24, 20, &out, stream);
    fmvhd_shutdown();
  } else {
    std::string text(reinterpret_cast<const char*>(body), body_size);
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      uint32_t texel = 0, palette = 0;
      hdtex_parse_crc_pair(hdtex_trim_space(text.substr(start, end - start)), &texel, &palette);
      start = end + 1;
    }
  }
  return 0;
}
