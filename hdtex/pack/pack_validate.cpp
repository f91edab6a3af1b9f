// Texture-pack validation and its one-line status. Read-only: nothing on disk
// changes and no session is created. A pack is hostile input, so the search,
// the file count and sizes and every decoded image are bounded.
#include "hdtex/pack/pack_validate.h"
#include "config/shared/file_kind.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <toml.hpp>

#include "config/shared/toml_text.h"
#include "hdtex/image/texture_image.h"
#include "hdtex/key/replacement_key.h"
#include "hdtex/pack/pack.h"

namespace fs = std::filesystem;

namespace {

// Each entry the walk yields counts here, files and links included, not just folders. Depth is the
// iterator's own count, where a direct child of the selected folder has depth 0, so folders are
// examined down to depth 3, four levels below it.
constexpr int kSearchEntries = 4096;
constexpr int kSearchDepth = 3;
// 64 MiB for one file and 4 GiB for all images of a pack together. Both are tested against the
// size on disk before a file is read.
constexpr uint64_t kMaxImageFile = 67108864;
constexpr uint64_t kMaxTotalBytes = 4ull << 30;
constexpr uint64_t kMaxImageFiles = 65536;

// Its text ends up after "Not installed - " in the status line, because hdtex_status_text catches
// it as a std::exception. Word the text for the user.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Lets a unique_ptr own the scanned pack, so it is destroyed even when check_images throws
// halfway.
struct PackDeleter {
  void operator()(HdTexturePack* pack) const { hdpack_destroy(pack); }
};

// Tries the selected folder first and descends only when that is no match, so picking a pack
// folder directly never meets the scan limit. The walk gathers all matches instead of stopping at
// the first, which lets the caller refuse an ambiguous choice.
std::vector<fs::path> find_packs(const std::string& target, const fs::path& folder) {
  std::vector<fs::path> packs;
  hdtex_read_pack_toml(target, &packs, folder);
  if (!packs.empty()) return packs;
  fs::recursive_directory_iterator it(folder);  // links are not followed
  int visited = 0;
  for (const fs::recursive_directory_iterator end; it != end; ++it) {
    if (++visited > kSearchEntries)
      throw Refusal("Folder scan limit reached; select the pack folder itself.");
    // Must come before is_directory, which follows links and would report a linked folder as a
    // real one.
    if (it->is_symlink()) continue;
    if (!it->is_directory()) continue;
    const std::string name = it->path().filename().string();
    // Image and dump folders can hold thousands of files that would use up the entry limit, so
    // they are neither tested as packs nor entered.
    if (hdtex_is_replacements_name(name) || name == "dumps" || it.depth() > kSearchDepth) {
      it.disable_recursion_pending();
      continue;
    }
    hdtex_read_pack_toml(target, &packs, it->path());
  }
  return packs;
}

// The caller has already bounded the size, which is what makes the allocation here bounded. A file
// that shrank since then yields only the bytes that were really read.
std::vector<uint8_t> read_whole(const fs::path& path, uint64_t size) {
  std::ifstream in;
  if (!open_input_stream(in, path.string())) throw Refusal("cannot read " + path.string());
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// Decodes every replacement image once and checks it against its key.
uint64_t check_images(const fs::path& replacements) {
  uint64_t count = 0, total = 0;
  std::error_code ec;
  // A missing folder counts as zero images, which the caller reports as no pack installed and not
  // as a refusal.
  if (!fs::is_directory(replacements, ec)) return 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(replacements)) {
    // Tested before the extension filter, so a link refuses the pack whatever its name, and before
    // is_regular_file, which would look through the link.
    if (entry.is_symlink()) throw Refusal("Linked replacement files are not supported.");
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    if (!hdtex_key_extension_ok(name.c_str())) continue;
    const std::string path = entry.path().string();
    ReplacementKey key;
    if (!hdtex_parse_key(name.c_str(), &key)) throw Refusal("Invalid replacement filename: " + path);
    const uint64_t size = entry.file_size();
    total += size;
    // Empty files are refused as well. The current file is included in both sums: the 65536th
    // image passes and the next one throws.
    if (size < 1 || size > kMaxImageFile || total > kMaxTotalBytes || count + 1 > kMaxImageFiles)
      throw Refusal("Replacement image exceeds installer limits.");
    const std::vector<uint8_t> bytes = read_whole(entry.path(), size);
    TextureImageRgba image;
    std::string reason;
    if (!texture_image_decode_rgba(bytes.data(), bytes.size(), kTextureImageMaxBytes, &image,
                                   &reason))
      throw Refusal("Invalid image " + path + ": " + reason);
    // Both sides must grow by the same whole factor. For a 64x32 key, 256x128 passes (4 and 4),
    // 256x64 fails (4 and 2), and 96x48 fails because 96 is no multiple of 64.
    const bool whole = image.width % key.width == 0 && image.height % key.height == 0;
    if (!whole || image.width / key.width != image.height / key.height)
      throw Refusal("Replacement image has an incompatible scale: " + path);
    count += 1;
  }
  return count;
}

}  // namespace

bool hdtex_is_replacements_name(const std::string& name) {
  // The length check also keeps the index below inside the 12-letter literal.
  if (name.size() != 12) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "replacements"[i]) return false;
  }
  return true;
}

// Makes spellings comparable: "ab-01.2" and "AB_012" both become "AB012". Only ASCII letters and
// digits survive, independent of the locale.
std::string hdtex_normalise_game_id(const std::string& id) {
  std::string out;
  for (char c : id) {
    if (c >= 'a' && c <= 'z') out += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

void hdtex_read_pack_toml(const std::string& target, std::vector<fs::path>* candidates,
                          const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder / "replacements", ec)) return;
  const std::string wanted = hdtex_normalise_game_id(target);
  const fs::path toml_file = folder / "texture-pack.toml";
  // A texture-pack.toml settles the question alone. When none of its ids match, the folder name is
  // not consulted.
  if (fs::is_regular_file(toml_file, ec)) {
    const std::optional<std::string> text = read_input_file(toml_file.string());
    if (!text) throw Refusal("cannot read " + toml_file.string());
    const toml::value data = parse_toml_text(*text, toml_file.string());
    // Throws when game_ids is missing or is not an array of strings. That ends the whole search,
    // not just this folder.
    const auto ids = toml::find<std::vector<std::string>>(data, "game_ids");
    for (const std::string& id : ids) {
      // "*" declares a pack for every game (its textures only match where
      // a game draws the same ones).
      if (id == "*" || hdtex_normalise_game_id(id) == wanted) {
        // Returning at the first match keeps a folder from being listed twice when it declares
        // both "*" and the id.
        candidates->push_back(folder);
        return;
      }
    }
    return;
  }
  if (hdtex_normalise_game_id(folder.filename().string()) == wanted) candidates->push_back(folder);
}

int hdtex_status_text(const char* folder_text, const char* target_text, char* out, size_t out_size,
                      char* message, size_t message_size) {
  if (out != nullptr && out_size > 0) out[0] = '\0';
  if (folder_text == nullptr || folder_text[0] == '\0') {
    hdtex_copy_message(message, message_size, "No texture pack installed");
    return 0;
  }
  const std::string target = target_text ? target_text : "";
  std::error_code ec;
  fs::path folder(folder_text);
  if (!fs::is_directory(folder, ec)) {
    hdtex_copy_message(message, message_size, "No texture pack installed - selected folder is missing.");
    return 0;
  }
  try {
    // A trailing slash survives normalisation as an empty filename, so "/packs/a/" is cut to
    // "/packs/a" before its name is compared. Selecting the replacements folder itself then moves
    // up to the pack that holds it.
    folder = fs::absolute(folder).lexically_normal();
    if (!folder.has_filename()) folder = folder.parent_path();
    if (hdtex_is_replacements_name(folder.filename().string())) folder = folder.parent_path();

    const std::vector<fs::path> packs = find_packs(target, folder);
    if (packs.empty())
      throw Refusal("Incompatible or unidentified pack: no target for " + target +
                    ". Select a matching game-ID folder or a pack declaring game_ids in "
                    "texture-pack.toml.");
    if (packs.size() > 1)
      throw Refusal("Several compatible packs found; select the desired pack folder.");
    const fs::path pack_dir = packs.front();

    char scan_message[1024] = "";
    HdTexturePack* raw = nullptr;
    if (!hdtex_scan_pack(pack_dir.string().c_str(), &raw, scan_message, sizeof scan_message))
      throw Refusal(scan_message);
    std::unique_ptr<HdTexturePack, PackDeleter> pack(raw);
    HdPackStats stats;
    hdpack_get_stats(pack.get(), &stats);
    // A non-empty scan summary refuses the pack even when no name is ambiguous.
    if (stats.ambiguous > 0 || stats.summary[0] != '\0')
      throw Refusal(stats.summary[0] != '\0' ? stats.summary : "Ambiguous replacement names.");

    const uint64_t count = check_images(pack->replacements_dir);
    if (count == 0) {
      hdtex_copy_message(message, message_size, "No texture pack installed");
      return 0;
    }
    // The scan and check_images count separately, so a difference means that some image file did
    // not become an entry of its own.
    if (count != stats.replacements)
      throw Refusal("Incomplete or aliased pack: replacement/image counts differ.");
    const std::string absolute = pack_dir.string();
    // The extra 1 is the terminating NUL: a path of 255 bytes needs a buffer of 256.
    if (out == nullptr || absolute.size() + 1 > out_size) throw Refusal("Selected path is too long.");
    hdtex_copy_message(out, out_size, absolute.c_str());
    const std::string line = "Installed - " + std::to_string(count) + " validated images; target " +
                             target + ". Asset coverage depends on the pack.";
    hdtex_copy_message(message, message_size, line.c_str());
    return 1;
  } catch (const std::exception& e) {
    // The path may already have been copied when building the status line throws, and a result of
    // 0 must leave it empty.
    if (out != nullptr && out_size > 0) out[0] = '\0';
    hdtex_copy_message(message, message_size, (std::string("Not installed - ") + e.what()).c_str());
    return 0;
  }
}
