// The asset-root scan: which of the two layouts a folder uses, the numeric
// PNGs of its replacement folder, Hashes.ini, and the set's accessors.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "hdtex/assetroot/asset_root.h"
#include "config/shared/file_kind.h"

namespace fs = std::filesystem;

namespace {

// Builds an AssetRootSet from a folder and answers questions about it. The scan settles on a root
// folder, picks the layout, reads Hashes.ini into a map, then collects the numeric PNGs and joins
// both by a 64-bit key with the texel CRC in the high half and the palette CRC in the low half. A
// key claimed by several files stays in the map marked ambiguous, so queries can tell it from a
// missing one. The set goes to the caller only when the whole scan succeeds and is given back
// through hdtex_asset_root_free, which stops the decode worker first. Cache budget changes and
// eviction work under the set's mutex.
bool parse_hex_part(const std::string& text, uint32_t* value) {
  // Eight digits fill 32 bits exactly, so the shift below cannot push a digit out; shorter text is
  // accepted, and "1A" gives 26.
  if (text.empty() || text.size() > 8) return false;
  uint32_t v = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    v = (v << 4) | static_cast<uint32_t>(digit);
  }
  *value = v;
  return true;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool ends_with(const std::string& text, const std::string& tail) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the tail.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A regular file (links followed) named <crc>-<crc>.png in any case.
// `error` is set when the entry's type cannot be determined.
bool numeric_png(const fs::directory_entry& entry, uint64_t* key, bool* error) {
  std::error_code ec;
  const bool regular = entry.is_regular_file(ec);
  // An unreadable type is reported apart from "not a match", so the caller can decide whether to
  // give up.
  if (ec) {
    *error = true;
    return false;
  }
  if (!regular) return false;
  const fs::path& path = entry.path();
  if (lower(path.extension().string()) != ".png") return false;
  uint32_t texel = 0, palette = 0;
  if (!hdtex_parse_crc_pair(path.stem().string(), &texel, &palette)) return false;
  *key = hdtex_asset_key(texel, palette);
  return true;
}

// Lines of Hashes.ini: "<crc pair> = value"; the last line of a key wins.
std::map<uint64_t, std::string> read_hashes_ini(const fs::path& path) {
  std::map<uint64_t, std::string> values;
  std::ifstream in;
  // A file that cannot be opened gives an empty map, which leaves the replacements without ini
  // values.
  if (!open_input_stream(in, path.string())) return values;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = hdtex_trim_space(line);
    if (line.empty() || line[0] == '#' || line[0] == '[') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    uint32_t texel = 0, palette = 0;
    if (!hdtex_parse_crc_pair(hdtex_trim_space(line.substr(0, eq)), &texel, &palette)) continue;
    std::string value = hdtex_trim_space(line.substr(eq + 1));
    // A line without a value is skipped before the store, so it does not wipe out an earlier value
    // of the same key.
    if (value.empty()) continue;
    values[hdtex_asset_key(texel, palette)] = std::move(value);
  }
  return values;
}

// True when `path`, links resolved, lies inside `root` (itself resolved):
// a replacement named in a player's folder must not lead out of it.
bool inside_root(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(path, ec);
  if (ec) return false;
  // The relative path starts with ".." when the target lies outside: for root /a/b, /a/c.png gives
  // ../c.png and is refused. An empty result means no relative path exists, and "." is the root
  // itself.
  const fs::path rel = real.lexically_relative(root);
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

// Returns false so that a caller can report and leave in one statement.
bool fail(char* message, size_t size, const char* text) {
  hdtex_copy_message(message, size, text);
  return false;
}

}  // namespace

// Needs exactly one dash with up to eight hex digits on both sides, or "index" in any case as the
// suffix. Leading zeros do not matter, so "1a-2b" and "01A-2B" give the same pair. An output may
// already be written when the result is false; use them only on true.
bool hdtex_parse_crc_pair(const std::string& text, uint32_t* texel_crc, uint32_t* palette_crc) {
  const size_t dash = text.find('-');
  if (dash == std::string::npos) return false;
  const std::string prefix = text.substr(0, dash), suffix = text.substr(dash + 1);
  if (suffix.find('-') != std::string::npos) return false;
  if (lower(suffix) == "index") {
    *palette_crc = kIndexPaletteCrc;
    return parse_hex_part(prefix, texel_crc);
  }
  return parse_hex_part(prefix, texel_crc) && parse_hex_part(suffix, palette_crc);
}

std::string hdtex_trim_space(const std::string& text) {
  const char* space = " \t\n\v\f\r";
  const size_t first = text.find_first_not_of(space);
  // Text made of nothing but white space becomes empty, which callers treat as no value.
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

AssetRootSet::AssetRootSet() = default;

// On true the caller owns *out_set; on false it is null, if given, and the message holds the
// reason. The set is held by a unique_ptr until the end, so an early return or an exception frees
// it.
bool hdtex_scan_asset_root(const char* root, AssetRootSet** out_set, char* message, size_t message_size) {
  hdtex_copy_message(message, message_size, "");
  if (out_set == nullptr) return fail(message, message_size, "out_pack is null");
  *out_set = nullptr;
  std::unique_ptr<AssetRootSet> set;
  try {
    std::string root_text = root != nullptr ? root : "";
    // A null or empty argument falls back to the environment variable.
    if (root_text.empty()) {
      const char* env = std::getenv("KESTRELIX_HD_TEXTURE_ROOT");
      root_text = env != nullptr ? env : "";
    }
    if (root_text.empty())
      return fail(message, message_size, "HD asset root is unset (KESTRELIX_HD_TEXTURE_ROOT)");
    std::error_code ec;
    fs::path root_path = fs::absolute(fs::path(root_text), ec);
    if (ec) return fail(message, message_size, "HD asset root is not a directory");
    root_path = root_path.lexically_normal();
    if (!fs::is_directory(root_path, ec) || ec) return fail(message, message_size, "HD asset root is not a directory");

    // Flat layout: numeric PNGs directly in the root.
    bool flat = false;
    {
      // One numeric PNG is enough to call the layout flat. A listing error merely ends this
      // search, and the folder is then tried as the other layout.
      fs::directory_iterator it(root_path, ec), end;
      for (; !ec && it != end; it.increment(ec)) {
        uint64_t key = 0;
        bool error = false;
        if (numeric_png(*it, &key, &error)) {
          flat = true;
          break;
        }
        if (error) break;
      }
    }
    fs::path replacement_dir, metadata;
    if (flat) {
      replacement_dir = root_path;
      metadata = root_path / "Hashes.ini";
      // In the flat layout Hashes.ini may sit beside the folder instead of in it, and may be
      // missing altogether.
      if (!fs::is_regular_file(metadata, ec)) metadata = root_path.parent_path() / "Hashes.ini";
    } else {
      metadata = root_path / "Hashes.ini";
      if (!fs::is_regular_file(metadata, ec))
        return fail(message, message_size, "no numeric PNGs or Hashes.ini + replacement directory found");
      std::vector<fs::path> folders;
      ec.clear();
      fs::directory_iterator it(root_path, ec), end;
      for (; !ec && it != end; it.increment(ec)) {
        // A separate error code keeps a failed type query from overwriting the state of the
        // iteration.
        std::error_code type_ec;
        const bool folder = it->is_directory(type_ec);
        if (type_ec) break;
        if (folder && ends_with(lower(it->path().filename().string()), "-texture-replacements"))
          folders.push_back(it->path());
      }
      // With no such folder, or with two, there is nothing to tell which one to use.
      if (folders.size() != 1)
        return fail(message, message_size, "pack root must contain exactly one *-texture-replacements directory");
      replacement_dir = folders[0];
    }

    set = std::make_unique<AssetRootSet>();
    set->root_path = root_path.string();
    set->replacement_dir = replacement_dir.string();
    const std::map<uint64_t, std::string> ini = read_hashes_ini(metadata);
    // Counts distinct keys, including those for which no PNG turns up.
    set->ini_entries = ini.size();

    std::vector<std::pair<std::string, uint64_t>> pngs;
    // inside_root compares resolved paths, so the root has to be resolved as well.
    const fs::path real_root = fs::weakly_canonical(root_path, ec);
    ec.clear();
    fs::directory_iterator it(replacement_dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      uint64_t key = 0;
      bool error = false;
      if (numeric_png(*it, &key, &error) && inside_root(real_root, it->path()))
        pngs.emplace_back(it->path().string(), key);
      // Unlike in the layout search, an entry that cannot be examined fails the scan, so a partial
      // set is not passed off as complete.
      if (error) {
        ec = std::make_error_code(std::errc::io_error);
        break;
      }
    }
    if (ec) return fail(message, message_size, "failed to scan replacement directory");
    if (pngs.empty()) return fail(message, message_size, "replacement directory has no numeric PNGs");
    // Directory order is unspecified; sorting by path makes the file kept for a duplicated key the
    // same on each run.
    std::sort(pngs.begin(), pngs.end());

    set->replacements.max_load_factor(1.0f);
    set->known_texel_crcs.max_load_factor(1.0f);
    set->cache.max_load_factor(1.0f);
    set->upload_by_serial.max_load_factor(1.0f);
    for (auto& [path, key] : pngs) {
      set->png_files += 1;
      auto found = set->replacements.find(key);
      if (found != set->replacements.end()) {
        // Counted at the second file of a key and not again: three files for one key add 3 to
        // png_files and 1 to ambiguous_keys.
        if (!found->second.ambiguous) set->ambiguous_keys += 1;
        found->second.ambiguous = true;
        continue;
      }
      ReplacementFile file;
      file.texel_crc = static_cast<uint32_t>(key >> 32);
      file.palette_crc = static_cast<uint32_t>(key);
      file.path = path;
      const auto value = ini.find(key);
      if (value != ini.end()) file.ini_value = value->second;
      set->replacements.emplace(key, std::move(file));
      set->known_texel_crcs.insert(static_cast<uint32_t>(key >> 32));
    }

    std::vector<uint64_t> keys;
    keys.reserve(set->replacements.size());
    for (const auto& [key, file] : set->replacements) keys.push_back(key);
    // Hash map order is unspecified, so the keys are sorted to give equal key sets equal
    // fingerprints.
    std::sort(keys.begin(), keys.end());
    // 32-bit FNV-1a over the key bytes, lowest first. Paths, ini values and image contents do not
    // enter it.
    uint32_t hash = 0x811C9DC5u;
    for (uint64_t key : keys)
      for (int b = 0; b < 8; ++b) {
        hash ^= static_cast<uint8_t>(key >> (8 * b));
        hash *= 16777619u;
      }
    // Zero is what hdtex_asset_root_fingerprint returns for no set, so a real set avoids it.
    set->fingerprint = hash == 0 ? 1 : hash;
  } catch (const std::exception& e) {
    return fail(message, message_size, e.what());
  }
  *out_set = set.release();
  return true;
}

// The flag is set under the mutex so the worker cannot miss it between testing and sleeping. The
// lock is dropped before the join because the worker needs it to wake up, and the set is deleted
// once the thread has ended.
void hdtex_asset_root_free(AssetRootSet* set) {
  if (set == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(set->mutex);
    set->stop = true;
  }
  set->wake.notify_all();
  if (set->worker_started && set->worker.joinable()) set->worker.join();
  delete set;
}

void hdtex_asset_root_stats(const AssetRootSet* set, AssetRootStats* stats) {
  if (stats == nullptr) return;
  *stats = AssetRootStats{};
  if (set == nullptr) return;
  stats->root_path = set->root_path.c_str();
  stats->replacement_dir = set->replacement_dir.c_str();
  stats->png_files = set->png_files;
  // Ambiguous keys stay in the map, so they are subtracted to leave the usable ones.
  stats->replacements = set->replacements.size() - set->ambiguous_keys;
  stats->ambiguous_keys = set->ambiguous_keys;
  stats->ini_entries = set->ini_entries;
}

uint32_t hdtex_asset_root_fingerprint(const AssetRootSet* set) { return set != nullptr ? set->fingerprint : 0; }

// Also true for a texel CRC whose key is ambiguous, since the first file already entered it.
bool hdtex_asset_root_has_texel(const AssetRootSet* set, uint32_t texel_crc) {
  return set != nullptr && set->known_texel_crcs.count(texel_crc) != 0;
}

// Looks up the exact pair without the "index" fallback of hdtex_asset_root_lookup. Returns 1 when
// found, 2 when ambiguous, 0 when absent and -1 without a set.
int hdtex_asset_root_find(const AssetRootSet* set, uint32_t texel_crc, uint32_t palette_crc,
                          AssetRootEntryInfo* result) {
  if (result != nullptr) *result = AssetRootEntryInfo{};
  if (set == nullptr) return -1;
  const auto found = set->replacements.find(hdtex_asset_key(texel_crc, palette_crc));
  if (found == set->replacements.end()) return 0;
  if (found->second.ambiguous) return 2;
  if (result != nullptr) {
    result->key = found->first;
    result->path = found->second.path.c_str();
    result->ini_value = found->second.ini_value.c_str();
  }
  return 1;
}

void hdtex_asset_root_set_budget(AssetRootSet* set, uint64_t bytes) {
  if (set == nullptr) return;
  std::lock_guard<std::mutex> lock(set->mutex);
  set->cache_budget = bytes;
  // Applies a lower budget at once instead of at the next decode.
  hdtex_asset_root_evict(set, 0);
}

// The caller must hold set->mutex. Drops decoded images, oldest use first, until the incoming
// bytes fit: with a budget of 100, 80 in use and 30 incoming, it evicts until at most 70 remain.
void hdtex_asset_root_evict(AssetRootSet* set, uint64_t incoming_bytes) {
  while (set->cache_bytes + incoming_bytes > set->cache_budget) {
    auto victim = set->cache.end();
    for (auto it = set->cache.begin(); it != set->cache.end(); ++it) {
      // Queued and decoding entries hold no bytes yet, and preloaded ones are not up for eviction.
      if (it->second.state != kDecodeDecoded || it->second.preloaded) continue;
      if (victim == set->cache.end() || it->second.last_use < victim->second.last_use) victim = it;
    }
    // Nothing more can go, so the total may still be too high; the caller has to check again.
    if (victim == set->cache.end()) return;
    set->cache_bytes -= victim->second.bytes;
    set->cache.erase(victim);
  }
}
