// The pack scan: resolves the pack root, walks its replacement folder and
// files every replacement image under its key. It only reads; the folder
// comes from players and modders, so every count is bounded.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "hdtex/pack/pack.h"
#include "hdtex/pack/pack_validate.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxVisitedEntries = 1048576;
constexpr size_t kMaxCandidates = 262144;
constexpr int kMaxDepth = 16;

// Thrown for the scan's own failure texts.
struct ScanFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

bool has_candidate_prefix(const std::string& name) {
  return name.rfind("texupload-", 0) == 0 || name.rfind("texpage-", 0) == 0 ||
         name.rfind("vram-write-", 0) == 0;
}

void walk(HdTexturePack* pack, const fs::path& dir, std::vector<fs::path>* candidates) {
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) throw ScanFailure("cannot scan replacement directory: " + ec.message());
  uint64_t visited = 0;
  for (const fs::recursive_directory_iterator end; it != end;) {
    if (visited >= kMaxVisitedEntries)
      throw ScanFailure("texture replacement directory scan limit exceeded");
    if (it.depth() >= kMaxDepth) {
      std::error_code type_ec;
      if (it->is_directory(type_ec)) it.disable_recursion_pending();
      hdpack_note_problem(pack, "replacement nesting exceeds 16 levels");
    }
    visited += 1;
    std::error_code type_ec;
    // A link may lead out of the pack: it is not followed (the launcher's
    // check of an installed pack refuses links too).
    if (it->is_symlink(type_ec)) {
      if (has_candidate_prefix(it->path().filename().string()))
        hdpack_note_problem(pack, "linked replacement files are not followed");
    } else if (it->is_regular_file(type_ec)) {
      std::string name = it->path().filename().string();
      if (has_candidate_prefix(name)) {
        if (!hdtex_key_extension_ok(name.c_str())) {
          hdpack_note_problem(pack, "unsupported replacement image format");
        } else {
          if (candidates->size() >= kMaxCandidates)
            throw ScanFailure("texture replacement file limit (262144) exceeded");
          candidates->push_back(it->path());
        }
      }
    }
    it.increment(ec);
    if (ec) throw ScanFailure("cannot scan replacement directory: " + ec.message());
  }
}

void scan_into(HdTexturePack* pack, const char* root_text) {
  std::error_code ec;
  fs::path root(root_text);
  if (!root.has_root_directory()) {
    fs::path cwd = fs::current_path(ec);
    if (ec) throw ScanFailure("texture pack root is not a directory");
    root = cwd / root;
  }
  root = root.lexically_normal();

  fs::file_status root_status = fs::status(root, ec);
  if (!ec && fs::exists(root_status) && !fs::is_directory(root_status))
    throw ScanFailure("texture pack root is not a directory");

  fs::path replacements;
  if (hdtex_is_replacements_name(root.filename().string())) {
    replacements = root;
    root = root.parent_path();
  } else {
    replacements = root / "replacements";
  }
  pack->root_path = root.string();
  pack->replacements_dir = replacements.string();
  pack->dumps_dir = (root / "dumps").string();

  std::vector<fs::path> candidates;
  fs::file_status rep_status = fs::status(replacements, ec);
  if (fs::is_directory(rep_status)) {
    walk(pack, replacements, &candidates);
  } else if (ec && ec.value() != ENOENT) {
    throw ScanFailure("cannot inspect replacement directory: " + ec.message());
  }

  // Path order, element by element as unsigned byte strings, so the file
  // that owns a key does not depend on the order the file system lists.
  std::sort(candidates.begin(), candidates.end(),
            [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
  for (const fs::path& path : candidates) {
    ReplacementKey key;
    if (!hdtex_parse_key(path.filename().string().c_str(), &key)) {
      hdpack_note_problem(pack, "invalid or unsupported replacement filename");
      continue;
    }
    hdtex_index_add(pack, key, path.string());
  }
  hdpack_read_config(pack);
}

}  // namespace

bool hdtex_scan_pack(const char* root, HdTexturePack** out, char* message, size_t message_size) {
  if (out == nullptr || root == nullptr || root[0] == '\0') {
    hdtex_copy_message(message, message_size, "texture pack root is unset");
    return false;
  }
  *out = nullptr;
  HdTexturePack* pack = nullptr;
  try {
    pack = new HdTexturePack();
    scan_into(pack, root);
  } catch (const std::exception& e) {
    hdtex_copy_message(message, message_size, e.what());
    delete pack;  // no dump of a pack that never opened
    return false;
  } catch (...) {
    hdtex_copy_message(message, message_size, "texture pack allocation failed");
    delete pack;
    return false;
  }
  *out = pack;
  return true;
}
