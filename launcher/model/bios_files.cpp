/*
 * Turns a configured or typed BIOS name into a file on disk, and a file into a registered backend.
 * Names are tried literally first, then by a model key taken from the file name, in the folder
 * concerned and then up through the ancestors of the executable's folder. Names serve just to find
 * candidates; size and CRC-32 decide which backend fits. Most file system queries take an
 * error_code, so an unreadable folder counts as not found instead of throwing.
 */
#include "launcher/model/bios_files.h"
#include "config/shared/file_kind.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "config/settings/settings_file_io.h"
#include "config/shared/checksum.h"
#include "modules/bios_backend.h"
#include "modules/bios_module.h"

namespace fs = std::filesystem;

// Entry 0 is used by index as the expected image, so the order matters. The count in the header
// must change with the table: a missing initializer would leave an entry with null strings, which
// the code listing the accepted images reads.
const KnownBiosModel known_bios_models[kKnownBiosModelCount] = {
    {"SCPH1001", "SCPH-1001", 0x37157331u, 524288},
    {"SCPH5500", "SCPH-5500", 0xFF3EEB8Cu, 524288},
    {"SCPH5501", "SCPH-5501", 0x8D8CB7E4u, 524288},
    {"SCPH5552", "SCPH-5552", 0xD786F0B9u, 524288},
};

namespace {

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Normalizes by text alone, so symbolic links stay as they are. If the absolute path cannot be
// formed, the given path is normalized instead.
std::string absolute_of(const fs::path& p) {
    std::error_code ec;
    const fs::path a = fs::absolute(p, ec);
    return (ec ? p : a).lexically_normal().string();
}

}  // namespace

std::string cfg_file_path(const std::string& exe_dir, const char* name) { return (fs::path(exe_dir) / name).string(); }

std::string read_cfg_path(const std::string& exe_dir, const char* name) {
    std::ifstream f;
    open_input_stream(f, cfg_file_path(exe_dir, name), std::ios::in);
    std::string line;
    if (!f || !std::getline(f, line)) return {};
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) return {};
    const fs::path p(line);
    // Joined onto the executable's folder and not the current one, which is the form
    // write_cfg_path stores.
    return p.is_absolute() ? line : (fs::path(exe_dir) / p).string();
}

// With the executable in /opt/k, /opt/k/bios/a.bin is stored as bios/a.bin, so the folder can be
// moved as a whole. /opt/x/a.bin would become ../x/a.bin and is stored absolute instead.
void write_cfg_path(const std::string& exe_dir, const char* name, const std::string& path) {
    const fs::path base = fs::path(absolute_of(exe_dir));
    const fs::path target = fs::path(absolute_of(path));
    const fs::path rel = target.lexically_relative(base);
    // An empty result means no relative path exists. It must be tested first, because the first
    // component of an empty path cannot be read.
    const bool inside = !rel.empty() && *rel.begin() != "..";
    settings_file_io::replace_file(cfg_file_path(exe_dir, name), (inside ? rel : target).string() + "\n");
}

// Returns the folder in which the relative path exists, not the joined path, or "" once the root
// has been tried. A start that is not a folder is replaced by its parent.
std::string find_dir_containing(const std::string& start, const std::string& relative) {
    std::error_code ec;
    fs::path dir = fs::absolute(start, ec);
    if (ec) dir = fs::current_path(ec);
    if (!fs::is_directory(dir, ec)) dir = dir.parent_path();
    for (;;) {
        if (path_exists(dir / relative)) return dir.string();
        const fs::path up = dir.parent_path();
        // The parent of the root is the root itself, which ends the climb.
        if (up == dir || up.empty()) return {};
        dir = up;
    }
}

std::string bios_model_key(const std::string& path) {
    std::string stem = fs::path(path).stem().string();
    const size_t dash = stem.rfind('-');
    if (dash != std::string::npos) stem = stem.substr(dash + 1);
    for (char& c : stem) c = char(std::toupper(static_cast<unsigned char>(c)));
    return stem;
}

// An empty key is refused up front, since a name such as x-.bin also has an empty key and would
// match it.
bool bios_file_matches_key(const std::string& path, const std::string& key) {
    if (key.empty()) return false;
    std::string ext = fs::path(path).extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return (ext == ".bin" || ext == ".rom") && bios_model_key(path) == key;
}

// Looks at this folder's own entries without descending. Directory order is unspecified, so with
// several matches the choice between them is not fixed.
std::string find_bios_in_dir(const std::string& key, const std::string& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (is_regular(it->path()) && bios_file_matches_key(it->path().string(), key)) return it->path().string();
    return {};
}

// Returning the argument unchanged means nothing better was found; callers compare the result with
// what they passed. An existing file also comes back unchanged.
std::string find_bios_by_model(const std::string& path) {
    std::error_code ec;
    if (path.empty() || (path_exists(path) && !fs::is_directory(path, ec))) return path;
    const std::string key = bios_model_key(path);
    const fs::path parent = fs::path(path).parent_path();
    for (const fs::path& dir : {parent, parent / "bios"}) {
        // A bare file name has an empty parent, which stands for the current folder.
        const std::string hit = find_bios_in_dir(key, dir.empty() ? "." : dir.string());
        if (!hit.empty()) return hit;
    }
    return path;
}

// Returns "" for an empty name only; a name nothing matches comes back unchanged. An existing path
// relative to the current folder wins over the executable's surroundings.
std::string resolve_bios_path(const std::string& name, const std::string& exe_dir) {
    if (name.empty()) return {};
    if (path_exists(name)) return absolute_of(name);
    const std::string by_model = find_bios_by_model(name);
    if (by_model != name) return absolute_of(by_model);
    // An absolute name must stop here: joined onto an ancestor it would replace it, and each step
    // below would test the same path.
    if (fs::path(name).is_absolute()) return name;
    std::string dir = find_dir_containing(exe_dir, name);
    if (!dir.empty()) return (fs::path(dir) / name).string();
    // Exact names in the ancestors have been tried, so this climb looks for the same model under
    // another file name.
    for (fs::path d = absolute_of(exe_dir);; d = d.parent_path()) {
        const std::string candidate = (d / name).string();
        const std::string found = find_bios_by_model(candidate);
        if (found != candidate && path_exists(found)) return found;
        if (d.parent_path() == d || d.parent_path().empty()) break;
    }
    dir = find_dir_containing(exe_dir, "kestrelix-v4/" + name);
    if (!dir.empty()) return (fs::path(dir) / "kestrelix-v4" / name).string();
    return name;
}

// Size is written even on failure, but crc only after a non-empty file was read, so callers set
// crc beforehand.
const BiosBackend* bios_catalog_match(const std::string& path, uint32_t* crc, uint64_t* size) {
    uint32_t c = 0;
    uint64_t n = 0;
    const bool read = crc32_file(path.c_str(), &c, &n);
    if (size) *size = n;
    if (!read || n == 0) return nullptr;
    if (crc) *crc = c;
    return bios_backend_find_image(uint32_t(n), c);
}

// The nearest folder wins, and within it the order of places and then names. A fitting name is not
// enough: the content must match by size and CRC.
std::string find_retail_bios_to_adopt(const std::string& exe_dir, const std::string& module_dir) {
    static const char* const places[] = {"bios", "", "system", "firmware", "kestrelix/bios", "kestrelix-v4/bios"};
    static const char* const names[] = {"SCPH1001.BIN", "scph1001.bin", "SCPH-1001.BIN", "scph-1001.bin"};
    const bool registry_empty = bios_backend_count() == 0;
    const bool builder = !module_dir.empty() && bios_module_builder_available(module_dir.c_str());
    for (fs::path dir = absolute_of(exe_dir);; dir = dir.parent_path()) {
        for (const char* place : places)
            for (const char* name : names) {
                const fs::path candidate = dir / place / name;
                if (!is_regular(candidate)) continue;
                uint32_t crc = 0;
                uint64_t size = 0;
                bool accept;
                if (registry_empty) {
                    std::error_code ec;
                    // The size is compared first so that a file of another length is not hashed.
                    // The comma then runs the match for the CRC it fills in, since an empty
                    // registry has no backend to return.
                    accept = fs::file_size(candidate, ec) == known_bios_models[0].size &&
                             (bios_catalog_match(candidate.string(), &crc, &size), crc == known_bios_models[0].crc32);
                } else {
                    const BiosBackend* b = bios_catalog_match(candidate.string(), &crc, &size);
                    // A registered image counts unless it is the bundled one; an unregistered one
                    // counts if the builder can make a module for its model.
                    accept = b ? b != bios_backend_find_bundled()
                               : builder && size && bios_model_for_crc(crc, uint32_t(size)) != nullptr;
                }
                std::error_code ec;
                if (accept) return fs::canonical(candidate, ec).string();
            }
        if (dir.parent_path() == dir || dir.parent_path().empty()) return {};
    }
}
