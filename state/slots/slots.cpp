// Slot files, previews, per-BIOS folders and the move of older files.
#include "state/slots/slots.h"
#include "config/shared/file_kind.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/ports/gpu.h"
#include "gpu/neighbours.h"
#include "state/neighbours.h"
#include "state/slots/requests.h"
#include "state/image/savestate.h"

namespace {

// All slot functions read this one shared record. savestate_bios_isolate_migrate fills the folders
// and identities, while the disc and scope tokens have their own setters and survive a new
// configuration; only savestate_slots_reset clears everything.
struct SlotConfig {
    bool configured = false;
    uint32_t bios = 0, entry = 0;
    std::string root_dir, bios_folder, state_dir;
    uint32_t openbios_id = 0;
    std::string disc_token, scope_token;
    // Starts true because having no content scope is a valid state; false makes usable() refuse
    // every slot.
    bool scope_valid = true;
} cfg;

// Only the presence of this file in the root is tested; the text in it is never read back here.
const char* const kMarker = ".pst_bios_isolated";

// Cuts to 511 bytes before stripping, so the result can be shorter than 511 but never longer.
// "saves//" becomes "saves", and a lone "/" is kept because the loop stops at one character.
std::string strip_separators(std::string s) {
    if (s.size() > 511) s.resize(511);
    while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    return s;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "state_", 1-8 hex digits, "_slot", two digits, ".pst".
bool old_style_name(const char* n) {
    if (std::strncmp(n, "state_", 6) != 0) return false;
    const char* p = n + 6;
    int hex = 0;
    while (is_hex(p[hex])) ++hex;
    // The digit loop stops at the first non-hex character, the terminating NUL included.
    // "state_80010000_slot03.pst" gives 8 digits and goes on at "_slot"; a name with "_disc1"
    // after the digits fails the next comparison, so files with a disc token are not moved.
    if (hex < 1 || hex > 8) return false;
    p += hex;
    if (std::strncmp(p, "_slot", 5) != 0) return false;
    p += 5;
    // The tests run left to right and stop at the first failure, so a name that ends early is not
    // read past its NUL.
    if (!(p[0] >= '0' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9')) return false;
    return std::strcmp(p + 2, ".pst") == 0;
}

// Picks the folder from the image's first 12 bytes: magic, version and BIOS id, each 32 bits in
// host byte order. Whatever cannot be read or recognised goes to "scph1001", so every old file has
// a destination.
const char* folder_for(const std::string& path) {
    FILE* f = fopen_input_file(path.c_str());
    uint8_t head[12];
    const bool ok = f && std::fread(head, 1, 12, f) == 12;
    if (f) std::fclose(f);
    if (!ok) return "scph1001";
    uint32_t magic, version, bios;
    std::memcpy(&magic, head, 4);
    std::memcpy(&version, head + 4, 4);
    std::memcpy(&bios, head + 8, 4);
    if (magic != kStateMagic || (version != 11 && version != 12)) return "scph1001";
    // An id of 0 means no OpenBIOS is known, and must not match an image that happens to store 0.
    return cfg.openbios_id != 0 && bios == cfg.openbios_id ? "openbios" : "scph1001";
}

// Runs until the marker exists. The marker is written after the loop, so a run cut short is
// repeated at the next configuration and finds only the files still in the root.
void migrate_old_files() {
    const std::string marker = cfg.root_dir + "/" + kMarker;
    if (access(marker.c_str(), F_OK) == 0) return;
    savestate_make_dirs(cfg.root_dir.c_str());
    int moved = 0, skipped = 0;
    if (DIR* d = opendir(cfg.root_dir.c_str())) {
        // The names are collected before anything is moved, so the folder is not changed while
        // readdir is walking it.
        std::vector<std::string> names;
        while (dirent* e = readdir(d))
            if (old_style_name(e->d_name)) names.emplace_back(e->d_name);
        closedir(d);
        for (const std::string& name : names) {
            const std::string from = cfg.root_dir + "/" + name;
            struct stat st;
            // lstat does not follow links, so a symbolic link with a matching name stays where it
            // is, as does a folder.
            if (lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            const std::string dir = cfg.root_dir + "/" + folder_for(from);
            savestate_make_dirs(dir.c_str());
            if (state_rename_noreplace(from.c_str(), (dir + "/" + name).c_str())) ++moved;
            else ++skipped;
        }
    }
    char text[128];
    const int n = std::snprintf(text, sizeof text, "kestrelix-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved, skipped);
    // The writer callback captures nothing and gets its data through the void pointer, so text and
    // length travel together in this struct.
    struct Text { const char* s; int n; } t{text, n};
    state_file_replace(marker.c_str(),
                       [](FILE* f, void* u) {
                           auto* t = static_cast<Text*>(u);
                           return std::fwrite(t->s, 1, size_t(t->n), f) == size_t(t->n);
                       },
                       &t, nullptr, 0);
}

// With a disc token set, slot paths contain "_discN", so files without it are never found by slot
// number. They are only counted and reported, not renamed. The token must be set before
// configuration for this check to see it.
void warn_undisced_files() {
    if (cfg.disc_token.empty()) return;
    DIR* d = opendir(cfg.state_dir.c_str());
    if (!d) return;
    int count = 0;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        if (n.rfind("state_", 0) == 0 && n.size() > 4 && n.compare(n.size() - 4, 4, ".pst") == 0 &&
            n.find("_disc") == std::string::npos)
            ++count;
    }
    closedir(d);
    if (count)
        std::fprintf(stderr,
                     "kestrelix: %d savestate(s) in %s predate per-disc naming and are not listed; nothing in them says "
                     "which disc they were taken on, so rename with the disc token to use one.\n",
                     count, cfg.state_dir.c_str());
}

// Every slot path passes through this gate, so reading, writing, previews and residency all stop
// when it says no. Slots 0 to 12 are accepted, the quick slot included.
bool usable(int slot) { return cfg.configured && cfg.scope_valid && slot >= 0 && slot <= kQuickSlot; }

}  // namespace

bool state_rename_noreplace(const char* from, const char* to) {
    // A hard link fails with EEXIST when `to` exists, so nothing is replaced.
    if (link(from, to) != 0) return false;
    // If the unlink fails, the file stays reachable under both names and the result is false. Hard
    // links also need both paths on the same file system.
    return unlink(from) == 0;
}

// Sets up identity and folders. A null or empty root still counts as configured, but leaves
// state_dir empty, so slot paths become relative to the working directory. Without a BIOS folder
// the files live in the root itself and nothing is migrated.
void savestate_bios_isolate_migrate(const char* root_dir, uint32_t bios, uint32_t entry, const char* bios_folder,
                                    uint32_t openbios_id) {
    cfg.bios = bios;
    cfg.entry = entry;
    cfg.configured = true;
    cfg.root_dir = root_dir ? strip_separators(root_dir) : std::string();
    cfg.bios_folder = bios_folder ? std::string(bios_folder).substr(0, 31) : std::string();
    // Must be stored before migrate_old_files runs, because folder_for compares image headers with
    // it.
    cfg.openbios_id = openbios_id;
    cfg.state_dir.clear();
    if (cfg.root_dir.empty()) return;
    if (cfg.bios_folder.empty()) {
        cfg.state_dir = cfg.root_dir;
        savestate_make_dirs(cfg.state_dir.c_str());
        return;
    }
    migrate_old_files();
    cfg.state_dir = cfg.root_dir + "/" + cfg.bios_folder;
    // Falls back to the root when the joined path is too long: a 505-byte root plus "/scph1001"
    // makes 514 bytes, over the limit of 511.
    if (cfg.state_dir.size() > 511) cfg.state_dir = cfg.root_dir;
    savestate_make_dirs(cfg.state_dir.c_str());
    warn_undisced_files();
}

// Zero or a negative number clears the token; 2 gives "_disc2". The buffer fits the largest int
// exactly: 5 characters, 10 digits and the NUL.
void savestate_disc_suffix(int disc) {
    char t[16] = "";
    if (disc > 0) std::snprintf(t, sizeof t, "_disc%d", disc);
    cfg.disc_token = t;
}

// Null or empty removes the scope and is valid. Otherwise the digest must be 64 lower-case hex
// digits; a malformed one disables all slots, so scoped content never falls back to the unscoped
// files.
bool savestate_set_content_scope(const char* digest) {
    const std::string before = cfg.scope_token;
    const bool was_valid = cfg.scope_valid;
    bool ok = true;
    if (!digest || !*digest) {
        cfg.scope_token.clear();
    } else {
        ok = std::strlen(digest) == 64;
        for (const char* p = digest; ok && *p; ++p) ok = (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f');
        cfg.scope_token = ok ? std::string("_mods_") + digest : std::string();
    }
    cfg.scope_valid = ok;
    // The same slot number now leads to another file name, so requests queued under the old scope
    // must not be carried out. Setting the same digest again drops nothing.
    if (cfg.scope_valid != was_valid || cfg.scope_token != before) savestate_drop_requests();
    return ok;
}

bool savestate_scope_valid() { return cfg.scope_valid; }
bool savestate_configured() { return cfg.configured; }

// Also forgets the disc token and content scope, so they must be set again after a reset. Files on
// disk are untouched.
void savestate_slots_reset() { cfg = SlotConfig{}; }

void savestate_make_dirs(const char* path) {
    if (!path || !*path) return;
    std::string p = path;
    // Creates each prefix in turn: "a/b" makes "a", then "a/b". Starting at 1 skips the empty
    // prefix before a leading slash. mkdir results are ignored because existing folders fail too;
    // a folder that is really absent shows up when a file is opened in it.
    for (size_t i = 1; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '/') mkdir(p.substr(0, i).c_str(), 0755);
    }
}

// Builds names such as "state_80010000_disc1_slot03.pst", or "_quick" in place of the slot part
// for slot 12. On any failure with a usable buffer, the buffer holds an empty string.
bool savestate_slot_path(int slot, const char* extension, char* buffer, size_t capacity) {
    if (!buffer || !capacity) return false;
    buffer[0] = 0;
    if (!usable(slot) || !extension) return false;
    const char* sep = cfg.state_dir.empty() ? "" : "/";
    int n;
    if (slot == kQuickSlot)
        n = std::snprintf(buffer, capacity, "%s%sstate_%08X%s%s_quick.%s", cfg.state_dir.c_str(), sep, cfg.entry,
                          cfg.disc_token.c_str(), cfg.scope_token.c_str(), extension);
    else
        n = std::snprintf(buffer, capacity, "%s%sstate_%08X%s%s_slot%02d.%s", cfg.state_dir.c_str(), sep, cfg.entry,
                          cfg.disc_token.c_str(), cfg.scope_token.c_str(), slot, extension);
    // snprintf returns the length it wanted, so a value at or above capacity means the name was
    // cut. The fixed 600 matches the path buffers in this file, so a caller with a larger buffer
    // cannot get a path the other functions would refuse.
    if (n < 0 || size_t(n) >= capacity || n >= 600) {
        buffer[0] = 0;
        return false;
    }
    return true;
}

bool savestate_pst_path(int slot, char* buffer, size_t capacity) { return savestate_slot_path(slot, "pst", buffer, capacity); }

bool savestate_slot_mtime(int slot, time_t* out) {
    char path[600];
    struct stat st;
    // An empty file counts as no save, so savestate_slot_exists reports such a slot as free.
    if (!savestate_pst_path(slot, path, sizeof path) || stat(path, &st) != 0 || st.st_size <= 0) return false;
    if (out) *out = st.st_mtime;
    return true;
}

bool savestate_slot_exists(int slot) { return savestate_slot_mtime(slot, nullptr); }

// Fills kThumbWidth x kThumbHeight pixels by taking the nearest source pixel, without blending. On
// a 320x240 display, preview pixel (64, 48) reads source pixel (160, 120). A size reported as 0 is
// replaced by 320 or 240, and alpha is forced opaque.
void state_display_preview(uint32_t* pixels, uint32_t disabled_fill) {
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    const int w = g.width ? int(g.width) : 320;
    const int h = g.visible_height ? int(g.visible_height) : 240;
    const bool on = !g.disabled;
    for (int y = 0; y < kThumbHeight; ++y)
        for (int x = 0; x < kThumbWidth; ++x)
            pixels[y * kThumbWidth + x] =
                on ? (gpu_display_pixel_argb(&g, x * w / kThumbWidth, h * y / kThumbHeight) | 0xFF000000u) : disabled_fill;
}

bool savestate_write_thumb(int slot) {
    char path[600];
    if (!savestate_slot_path(slot, "thumb", path, sizeof path)) return false;
    // Three header words (magic, width, height) come before the pixels, all in host byte order;
    // savestate_read_thumb expects exactly this layout.
    std::vector<uint32_t> file(3 + kThumbWidth * kThumbHeight);
    file[0] = kThumbMagic;
    file[1] = kThumbWidth;
    file[2] = kThumbHeight;
    state_display_preview(file.data() + 3, 0xFF000000u);
    return state_file_replace(path,
                              [](FILE* f, void* u) {
                                  auto* v = static_cast<std::vector<uint32_t>*>(u);
                                  return std::fwrite(v->data(), 4, v->size(), f) == v->size();
                              },
                              &file, nullptr, 0);
}

// Accepts only the fixed preview size. Pixels are read straight into the caller's array, so a
// truncated file may leave it partly filled; use it only when the result is true.
bool savestate_read_thumb(int slot, uint32_t* pixels, int width, int height) {
    char path[600];
    if (!pixels || width != kThumbWidth || height != kThumbHeight || !savestate_slot_path(slot, "thumb", path, sizeof path))
        return false;
    FILE* f = fopen_input_file(path);
    if (!f) return false;
    uint32_t head[3];
    bool ok = std::fread(head, 4, 3, f) == 3 && head[0] == kThumbMagic && head[1] == uint32_t(kThumbWidth) &&
              head[2] == uint32_t(kThumbHeight) &&
              std::fread(pixels, 4, kThumbWidth * kThumbHeight, f) == size_t(kThumbWidth * kThumbHeight);
    std::fclose(f);
    return ok;
}

// The HD residency beside a slot: the texture-pack session's upload tracking,
// applied after a load only when the pack and the VRAM still match. A save
// without residency removes an older file so that a stale one never meets a
// newer image.
bool savestate_write_hdres(int slot) {
    char path[600];
    if (!savestate_slot_path(slot, "hdres", path, sizeof path)) return false;
    uint8_t* image = nullptr;
    size_t size = 0;
    // On a result of 1 the image belongs to this function, which frees it on both the success and
    // the failure path.
    if (hdtex_residency_save(&image, &size) == 1) {
        FILE* f = std::fopen(path, "wb");
        bool ok = f != nullptr && std::fwrite(image, 1, size, f) == size;
        // Buffered bytes may reach the disk only at fclose, so a failure there counts as a failed
        // write.
        if (f != nullptr && std::fclose(f) != 0) ok = false;
        std::free(image);
        if (ok) return true;
        // Removes a partial file so that a later load does not pick it up.
        std::remove(path);
        std::fprintf(stderr, "savestate: slot %d HD texture residency %s not written\n", slot, path);
        return false;
    }
    // ENOENT is success here: the aim is that no residency file remains, and there was none.
    if (std::remove(path) != 0 && errno != ENOENT) {
        std::fprintf(stderr, "savestate: slot %d stale HD texture residency %s not removed: %s\n", slot, path,
                     std::strerror(errno));
        return false;
    }
    return true;
}

bool savestate_read_hdres(int slot) {
    constexpr uint64_t kMaxResidency = 64ull << 20;
    char path[600];
    struct stat st {};
    if (!savestate_slot_path(slot, "hdres", path, sizeof path) || stat(path, &st) != 0) return false;
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    if (st.st_size < 1 || uint64_t(st.st_size) > kMaxResidency) return false;
    FILE* f = fopen_input_file(path);
    if (f == nullptr) return false;
    std::vector<uint8_t> image(size_t(st.st_size));
    const bool read = std::fread(image.data(), 1, image.size(), f) == image.size();
    std::fclose(f);
    if (!read) return false;
    if (hdtex_residency_restore(image.data(), image.size()) == 1) return true;
    std::fprintf(stderr,
                 "savestate: slot %d HD texture residency not restored (different pack or VRAM); replacements resume on "
                 "new uploads\n",
                 slot);
    return false;
}

// On success the caller owns *data and must release it with std::free. On failure neither output
// is written.
bool read_slot(int slot, uint8_t** data, size_t* size) {
    char path[600];
    if (!data || !size || !savestate_pst_path(slot, path, sizeof path)) return false;
    FILE* f = fopen_input_file(path);
    if (!f) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long n = ok ? std::ftell(f) : -1;
    // Accepts 1 byte to 16 MiB. A failed seek or ftell gives -1 and is refused by the same range
    // test.
    ok = n >= 1 && n <= (16l << 20) && std::fseek(f, 0, SEEK_SET) == 0;
    uint8_t* buf = ok ? static_cast<uint8_t*>(std::malloc(size_t(n))) : nullptr;
    ok = buf && std::fread(buf, 1, size_t(n), f) == size_t(n);
    std::fclose(f);
    if (!ok) {
        std::free(buf);
        return false;
    }
    *data = buf;
    *size = size_t(n);
    return true;
}

bool savestate_probe_slot(int slot, char* reason, size_t capacity) {
    // Returns false so that each refusal can store its reason and leave in one statement.
    const auto say = [&](const char* text) {
        if (reason && capacity) std::snprintf(reason, capacity, "%s", text);
        return false;
    };
    if (!cfg.configured) return say("not_configured");
    uint8_t* data = nullptr;
    size_t size = 0;
    // "missing" also covers a slot number out of range, an invalid scope and a file outside
    // read_slot's size limits.
    if (!read_slot(slot, &data, &size)) return say("missing");
    const bool ok = savestate_check_header(data, size, cfg.bios, cfg.entry, reason, capacity);
    std::free(data);
    return ok;
}

bool write_slot(int slot, const uint8_t* data, size_t size) {
    char path[600];
    if (!savestate_pst_path(slot, path, sizeof path)) {
        std::fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n", slot,
                     cfg.state_dir.c_str(), cfg.configured ? 1 : 0);
        return false;
    }
    // Repeated at each save, so a folder deleted since configuration is made again.
    savestate_make_dirs(cfg.state_dir.c_str());
    struct Buf { const uint8_t* d; size_t n; } b{data, size};
    char error[160];
    if (!state_file_replace(path,
                            [](FILE* f, void* u) {
                                auto* b = static_cast<Buf*>(u);
                                return std::fwrite(b->d, 1, b->n, f) == b->n;
                            },
                            &b, error, sizeof error)) {
        std::fprintf(stderr, "savestate: write_slot('%s') failed, the previous save is kept: %s\n", path, error);
        return false;
    }
    return true;
}

// These pointers refer to strings inside cfg; a new configuration or a reset can invalidate them,
// so copy the text to keep it.
const char* savestate_state_dir() { return cfg.state_dir.c_str(); }
const char* savestate_root_dir() { return cfg.root_dir.c_str(); }
const char* savestate_bios_folder() { return cfg.bios_folder.c_str(); }
uint32_t savestate_openbios_id() { return cfg.openbios_id; }
void savestate_identity(uint32_t* bios, uint32_t* entry) {
    if (bios) *bios = cfg.bios;
    if (entry) *entry = cfg.entry;
}
