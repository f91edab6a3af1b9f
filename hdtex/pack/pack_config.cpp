// config.yaml of a texture pack: a small line-based subset of YAML (top-level
// "Key: value" lines and one block of indented aliases). Everything outside
// the subset becomes a note of the pack; nothing here fails the scan.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "hdtex/pack/pack.h"
#include "config/shared/file_kind.h"

namespace fs = std::filesystem;

namespace {

// Reads config.yaml into the pack's options and adds its aliases to the replacement index.
// hdpack_read_config loads the text under a size limit, splits it into lines and sends each one
// either to option, for a top-level key, or to alias, for an indented line below "Aliases". Both
// receive text already passed through clean. A rejected line leaves a note and the value it would
// have set stays as it was. It must run after the replacement folder has been walked, since
// aliases give way to keys already indexed and need replacements_dir.
constexpr uint64_t kMaxConfigBytes = 1048576;
constexpr size_t kMaxLineLength = 4096;
constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kBudgetCap = 67108864;

// The result is a view into the caller's text; "\r" counts as blank, so files with Windows line
// ends parse the same.
std::string_view trim(std::string_view s) {
  const char* blanks = " \t\r\n";
  size_t a = s.find_first_not_of(blanks);
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(blanks);
  return s.substr(a, b - a + 1);
}

std::string clean(std::string_view s) {
  s = trim(s);
  // Quotes are looked at before comments, so a value quoted end to end keeps a " #" inside it.
  if (s.size() >= 2 && s.front() == s.back() && (s.front() == '"' || s.front() == '\''))
    return std::string(s.substr(1, s.size() - 2));
  // A comment needs a blank before the hash: "5 # note" becomes "5", while "a#b" is left whole.
  if (size_t hash = s.find(" #"); hash != std::string_view::npos) s = trim(s.substr(0, hash));
  return std::string(s);
}

// Takes its text by value to lower the case in place, and leaves `*out` untouched when the word is
// not recognised.
bool boolean(std::string text, uint8_t* out) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (text == "1" || text == "yes" || text == "true" || text == "on") *out = 1;
  else if (text == "0" || text == "no" || text == "false" || text == "off") *out = 0;
  else return false;
  return true;
}

void option(HdTexturePack* pack, const std::string& key, const std::string& value) {
  HdPackOptions& o = pack->options;
  struct IntKey { const char* name; uint16_t* slot; };
  // The slots point straight into the pack's options, so a match writes the setting directly; a
  // key given twice ends with its last valid value.
  const IntKey ints[] = {
      {"MaxVRAMWriteSplits", &o.MaxVRAMWriteSplits},
      {"MaxVRAMWriteCoalesceWidth", &o.MaxVRAMWriteCoalesceWidth},
      {"MaxVRAMWriteCoalesceHeight", &o.MaxVRAMWriteCoalesceHeight},
      {"DumpTextureWidthThreshold", &o.DumpTextureWidthThreshold},
      {"DumpTextureHeightThreshold", &o.DumpTextureHeightThreshold},
      {"DumpVRAMWriteWidthThreshold", &o.DumpVRAMWriteWidthThreshold},
      {"DumpVRAMWriteHeightThreshold", &o.DumpVRAMWriteHeightThreshold},
  };
  struct FlagKey { const char* name; uint8_t* slot; };
  const FlagKey flags[] = {
      {"DumpTexturePages", &o.DumpTexturePages},
      {"DumpFullTexturePages", &o.DumpFullTexturePages},
      {"DumpTextureForceAlphaChannel", &o.DumpTextureForceAlphaChannel},
      {"DumpVRAMWriteForceAlphaChannel", &o.DumpVRAMWriteForceAlphaChannel},
      {"DumpC16Textures", &o.DumpC16Textures},
      {"ReducePaletteRange", &o.ReducePaletteRange},
      {"ConvertCopiesToWrites", &o.ConvertCopiesToWrites},
      {"ReplacementScaleLinearFilter", &o.ReplacementScaleLinearFilter},
  };
  for (const IntKey& k : ints) {
    if (key != k.name) continue;
    uint64_t v = 0;
    // The 0xFFFF bound matches the 16-bit slot, so the cast below loses nothing.
    if (hdtex_parse_decimal(value, 0xFFFF, &v)) *k.slot = static_cast<uint16_t>(v);
    else hdpack_note_problem(pack, ("invalid config.yaml integer: " + key).c_str());
    return;
  }
  for (const FlagKey& k : flags) {
    if (key != k.name) continue;
    uint8_t v = 0;
    if (boolean(value, &v)) *k.slot = v;
    else hdpack_note_problem(pack, ("invalid config.yaml boolean: " + key).c_str());
    return;
  }
  if (key == "MaxHashCacheEntries" || key == "MaxHashCacheVRAMUsageMB" ||
      key == "MaxReplacementCacheVRAMUsage") {
    uint64_t v = 0;
    if (!hdtex_parse_decimal(value, 0xFFFFFFFFu, &v)) {
      hdpack_note_problem(pack, ("invalid config.yaml cache limit: " + key).c_str());
    } else if (key == "MaxHashCacheEntries") {
      // Larger numbers are clamped without a note: 10000 is stored as 4096.
      pack->hash_memo_capacity = static_cast<uint32_t>(v < 4096 ? v : 4096);
    } else {
      // The value is in MiB: 32 gives 33554432 bytes, while 100 would give 104857600 and is capped
      // at 67108864. With `v` below 2^32 the 64-bit product cannot overflow.
      const uint64_t bytes = v * kMiB < kBudgetCap ? v * kMiB : kBudgetCap;
      (key == "MaxHashCacheVRAMUsageMB" ? pack->snapshot_budget : pack->cache_budget) = bytes;
    }
    return;
  }
  hdpack_note_problem(pack, ("unsupported config.yaml option: " + key).c_str());
}

// An alias path must stay inside the replacement folder and name an image.
bool alias_path_ok(const std::string& text) {
  if (text.empty()) return false;
  fs::path path(text);
  if (path.has_root_directory() || path.has_root_name()) return false;
  // Whole path elements are compared, so "a/../b.png" is refused even though it would stay inside,
  // while "a..b.png" passes.
  for (const fs::path& element : path)
    if (element == "..") return false;
  return hdtex_key_extension_ok(path.filename().string().c_str());
}

// Reads one alias line; returns how many further lines it consumed.
size_t alias(HdTexturePack* pack, const std::string& key, const std::string& value,
             const std::vector<std::string_view>& lines, size_t index) {
  ReplacementKey parsed;
  if (!hdtex_parse_key(key.c_str(), &parsed)) {
    hdpack_note_problem(pack, "invalid alias key");
    return 0;
  }
  size_t consumed = 0;
  std::string path = value;
  // After a block marker the path is taken from the next line alone; longer blocks are not joined.
  if (value == "|" || value == "|-" || value == ">" || value == ">-") {
    if (index + 1 >= lines.size()) {
      hdpack_note_problem(pack, "unsupported alias block");
      return 0;
    }
    consumed = 1;
    std::string_view next = lines[index + 1];
    // Indentation is counted in characters, a tab being one. An empty line counts as 0 and is
    // refused here; a line of five spaces passes, but trims to an empty path that alias_path_ok
    // refuses.
    size_t indent = next.find_first_not_of(" \t");
    if (indent == std::string_view::npos) indent = next.size();
    if (indent < 4) {
      hdpack_note_problem(pack, "unsupported alias block");
      return consumed;
    }
    path = std::string(trim(next));
  }
  if (!alias_path_ok(path)) {
    hdpack_note_problem(pack, "unsupported alias path");
    return consumed;
  }
  // Alias paths are relative to the replacement folder, not to the folder of config.yaml.
  const fs::path target = fs::path(pack->replacements_dir) / path;
  std::error_code ec;
  if (!fs::is_regular_file(target, ec) || ec) {
    hdpack_note_problem(pack, "alias target missing");
    return consumed;
  }
  char name[kKeyTextSize];
  if (!hdtex_format_key(parsed, name, sizeof name)) return consumed;
  // Without this test hdtex_index_add would mark the existing entry ambiguous instead of leaving
  // it alone.
  if (pack->by_name.count(name) != 0) return consumed;  // a file or an earlier alias owns it
  hdtex_index_add(pack, parsed, target.string());
  return consumed;
}

}  // namespace

void hdpack_read_config(HdTexturePack* pack) {
  const fs::path file = fs::path(pack->root_path) / "config.yaml";
  std::error_code ec;
  fs::file_status status = fs::status(file, ec);
  // The file is optional; without it the defaults stand and no note is made.
  if (ec || !fs::exists(status)) return;
  const uintmax_t size = fs::file_size(file, ec);
  if (ec || size > kMaxConfigBytes) {
    hdpack_note_problem(pack, "config.yaml exceeds 1 MiB");
    return;
  }
  std::string text;
  // If the file cannot be opened, `text` stays empty and the loops below have nothing to do.
  if (std::ifstream in; open_input_stream(in, file.string())) {
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
  }
  if (text.size() > kMaxConfigBytes) {  // grew after the size was read
    hdpack_note_problem(pack, "config.yaml exceeds 1 MiB");
    return;
  }

  // The lines are views into `text`, which must stay alive and unchanged until the last one is
  // parsed.
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    // A last line without a newline is still taken: for "a\nb" the starts are 0 and 2, then 4 ends
    // the loop.
    if (end == std::string::npos) end = text.size();
    lines.emplace_back(text.data() + start, end - start);
    start = end + 1;
  }

  bool in_alias_block = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view raw = lines[i];
    const std::string_view trimmed = trim(raw);
    // Blank and comment lines are skipped before any state changes, so they can stand inside the
    // alias block without ending it.
    if (trimmed.empty() || trimmed.front() == '#') continue;
    if (raw.size() > kMaxLineLength) {
      hdpack_note_problem(pack, "oversized config.yaml line");
      continue;
    }
    // Splits at the first colon, so a value may itself contain colons.
    const size_t colon = trimmed.find(':');
    if (colon == std::string_view::npos) {
      hdpack_note_problem(pack, "unsupported config.yaml syntax");
      continue;
    }
    const std::string key = clean(trimmed.substr(0, colon));
    const std::string value = clean(trimmed.substr(colon + 1));
    // Indentation must be read from `raw`, as trimming has removed it from `trimmed`.
    if (raw.front() == ' ' || raw.front() == '\t') {
      // Adding the consumed count steps over a path line that belongs to the alias, which would
      // otherwise be parsed as an alias of its own.
      if (in_alias_block) i += alias(pack, key, value, lines, i);
      else hdpack_note_problem(pack, ("unsupported nested config.yaml option: " + key).c_str());
      continue;
    }
    if (key == "Aliases") {
      in_alias_block = true;
    } else {
      option(pack, key, value);
      // Any other top-level key closes the block, even an unsupported one; indented lines after it
      // are noted as nested options.
      in_alias_block = false;
    }
  }
}
