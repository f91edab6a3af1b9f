// Memory-card slots and their image files. The image is the raw 128 KiB card
// (1024 frames of 128 bytes), optionally followed by up to 128 KiB of extra
// data that is kept and written back after it. A card file is only ever
// replaced whole: the new image goes to a temporary file in the same folder,
// which is flushed to disk and renamed over the card, so a reader (or a crash
// at any moment) sees the old card or the new one, never a mixture.
#include "input/memcard.h"
#include "config/shared/stale_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/shared/file_kind.h"
#include "core/mem/bus.h"

namespace {

MemoryCardSlot slots[2];
CardLoadHook load_hook = nullptr;
CardSaveHook save_hook = nullptr;
unsigned temp_counter = 0;
// The read-only line is said once per card loaded.
bool read_only_said[2] = {false, false};

void drop_trailer(MemoryCardSlot& s) {
    std::free(s.trailer);
    s.trailer = nullptr;
    s.trailer_len = 0;
}

void set_frame_checksum(uint8_t* frame) {
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= frame[i];
    frame[127] = x;
}

bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// The file a card path stands for: a symbolic link (or a chain of them) is
// the player's pointer to a card kept elsewhere, so the card is the file at
// its end, whether or not that exists yet. A chain that never ends (a loop)
// stays the path itself.
std::string card_target(const char* path) {
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        char link[4096];
        const ssize_t n = ::readlink(p.c_str(), link, sizeof link - 1);
        if (n <= 0) return p;
        link[n] = 0;
        if (link[0] == '/') {
            p = link;
        } else {
            const size_t cut = p.find_last_of('/');
            p = (cut == std::string::npos ? std::string() : p.substr(0, cut + 1)) + link;
        }
    }
    return path;
}

// A card file the player made read-only (no write permission for anyone, or
// none for this process) is theirs to keep as it is.
bool read_only_file(const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return (st.st_mode & 0222) == 0 || (::access(file.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS));
}

// Writes image + extra to the file `path` stands for (card_target) through a
// temporary file beside that file and a rename, so a link keeps leading to
// the new card. The replaced file's mode and owner carry over to the new
// one; a read-only file is not replaced (EACCES).
int replace_file(const char* path, const uint8_t* image, size_t image_len, const uint8_t* extra, size_t extra_len) {
    const std::string target_path = card_target(path);
    path = target_path.c_str();
    if (read_only_file(target_path)) {
        errno = EACCES;
        return -1;
    }
    struct stat old {};
    const bool had_old = ::stat(path, &old) == 0;
    char temp[4200];
    int fd = -1;
    for (int attempt = 0; attempt < 32 && fd < 0; ++attempt) {
        std::snprintf(temp, sizeof temp, "%s.tmp.%lu.%u", path, static_cast<unsigned long>(::getpid()),
                      ++temp_counter);
        fd = ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0) return -1;
    bool ok = write_all(fd, image, image_len) && (extra_len == 0 || write_all(fd, extra, extra_len));
    if (ok) {
        if (had_old) {
            ok = ::fchmod(fd, old.st_mode & 07777) == 0;
            // Keeping the owner needs the right to give the file away; a
            // process that may not do so still owns the card it writes.
            if (ok && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
                ::fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM)
                ok = false;
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ok = ::fchmod(fd, 0666 & ~mask) == 0;
        }
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(temp, path) == 0;
    if (!ok) {
        const int e = errno;
        ::unlink(temp);
        errno = e;
        return -1;
    }
    // The rename itself is made durable with the folder.
    std::string dir(path);
    const size_t cut = dir.find_last_of('/');
    dir = cut == std::string::npos ? "." : cut == 0 ? "/" : dir.substr(0, cut);
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return 0;
}

// Loads one slot from its path; a missing file becomes a new blank card.
void load_slot(int n, const std::string& path) {
    MemoryCardSlot& s = slots[n];
    std::snprintf(s.path, sizeof s.path, "%s", path.c_str());
    read_only_said[n] = false;
    // What a write killed before its rename left beside the card (beside
    // the file a link leads to, where the card is written).
    remove_stale_temporaries_of(path, "", ".tmp.");
    if (const std::string target = card_target(s.path); target != path) remove_stale_temporaries_of(target, "", ".tmp.");
    // A link whose target is gone is the user's pointer to a card kept
    // elsewhere: a blank card in its place would cut it, so it stays as is.
    struct stat link {};
    if (::lstat(s.path, &link) == 0 && S_ISLNK(link.st_mode) && ::access(s.path, F_OK) != 0 && errno == ENOENT) {
        std::fprintf(stderr,
                     "kestrelix: memory card %d: %s is a link to a file that does not exist; the slot stays empty "
                     "and the link is left untouched\n",
                     n + 1, s.path);
        return;
    }
    if (const char* refusal = input_file_refusal(s.path)) {
        std::fprintf(stderr, "kestrelix: memory card %d: %s %s; the slot stays empty\n", n + 1, s.path, refusal);
        return;
    }
    FILE* f = fopen_input_file(s.path);
    if (f == nullptr && errno == EISDIR) {
        std::fprintf(stderr, "kestrelix: memory card %d: %s is a folder, not a card image; the slot stays empty\n",
                     n + 1, s.path);
        return;
    }
    if (f != nullptr) {
        struct stat st {};
        ::fstat(::fileno(f), &st);
        const long size = st.st_size;
        const int r = card_read_file(n, f);
        std::fclose(f);
        if (r == 0) {
            s.present = 1;
            // Extra data that could not be kept whole (more than a card's
            // worth, or a read error) would be lost by a write-back, so the
            // card plays but its file is never replaced.
            if (s.trailer_error)
                std::fprintf(stderr,
                             "kestrelix: memory card %d: %s is %ld bytes and its data after the 131072-byte card "
                             "image cannot be kept; the card is used but never written back\n",
                             n + 1, s.path, size);
        } else {
            std::fprintf(stderr,
                         "kestrelix: memory card %d: %s is not a 131072-byte card image (%ld bytes); the slot "
                         "stays empty and the file is left untouched\n",
                         n + 1, s.path, size);
        }
        return;
    }
    if (errno != ENOENT) {
        std::fprintf(stderr,
                     "kestrelix: memory card %d: cannot read %s: %s; the slot stays empty and the file is left "
                     "untouched\n",
                     n + 1, s.path, std::strerror(errno));
        return;
    }
    card_format_blank(s.image);
    if (replace_file(s.path, s.image, kCardImageSize, nullptr, 0) != 0) {
        std::fprintf(stderr, "kestrelix: memory card %d: cannot create %s: %s; the slot stays empty\n", n + 1, s.path,
                     std::strerror(errno));
        return;
    }
    s.present = 1;
    if (load_hook != nullptr && load_hook(n, s.image, nullptr, 0) < 0) s.hook_failed = 1;
}

}  // namespace

void card_format_blank(uint8_t* image) {
    std::memset(image, 0, 64 * 128);
    std::memset(image + 64 * 128, 0xFF, kCardImageSize - 64 * 128);
    uint8_t* f0 = image;
    f0[0] = 'M';
    f0[1] = 'C';
    set_frame_checksum(f0);
    for (int i = 1; i <= 15; ++i) {
        uint8_t* f = image + i * 128;
        f[0] = 0xA0;
        f[8] = 0xFF;
        f[9] = 0xFF;
        set_frame_checksum(f);
    }
    for (int i = 16; i <= 35; ++i) {
        uint8_t* f = image + i * 128;
        std::memset(f, 0xFF, 4);
        f[8] = 0xFF;
        f[9] = 0xFF;
        set_frame_checksum(f);
    }
    std::memcpy(image + 63 * 128, f0, 128);
}

void card_mkdir_p(const char* path) {
    if (path == nullptr) return;
    std::string p(path, ::strnlen(path, 511));
    for (char& c : p)
        if (c == '\\') c = '/';
    while (!p.empty() && p.back() == '/') p.pop_back();
    if (p.empty()) return;
    for (size_t i = 1; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '/') ::mkdir(p.substr(0, i).c_str(), 0755);
    }
}

void card_load_slots(const char* folder, const CardSlotSelection* selections) {
    for (MemoryCardSlot& s : slots) {
        drop_trailer(s);
        bus_zero_fill(&s, sizeof s);  // the image's pages are given back, not written
    }
    const bool have_folder = folder != nullptr && folder[0] != 0;
    if (have_folder) card_mkdir_p(folder);
    for (int n = 0; n < 2; ++n) {
        std::string path;
        if (selections != nullptr) {
            if (!selections[n].enabled) continue;
            if (selections[n].path != nullptr && selections[n].path[0] != 0) path = selections[n].path;
        }
        if (path.empty() && have_folder) path = std::string(folder) + "/card" + std::to_string(n + 1) + ".mcd";
        if (path.empty()) continue;
        load_slot(n, path);
    }
}

void card_load_default(const char* folder) { card_load_slots(folder, nullptr); }

int card_read_file(int n, FILE* file) {
    MemoryCardSlot& s = slots[n];
    drop_trailer(s);
    s.trailer_error = 0;
    s.hook_failed = 0;
    if (std::fread(s.image, 1, kCardImageSize, file) != kCardImageSize) return -1;
    const int first = std::fgetc(file);
    if (first != EOF) {
        uint8_t* buf = static_cast<uint8_t*>(std::malloc(kCardImageSize + 1));
        if (buf == nullptr) {
            s.trailer_error = 1;
        } else {
            buf[0] = static_cast<uint8_t>(first);
            const size_t more = std::fread(buf + 1, 1, kCardImageSize, file);
            if (std::ferror(file) || more + 1 > kCardImageSize) {
                s.trailer_error = 1;
                std::free(buf);
            } else {
                s.trailer = buf;
                s.trailer_len = static_cast<int32_t>(more + 1);
            }
        }
    } else if (std::ferror(file)) {
        s.trailer_error = 1;
    }
    if (load_hook != nullptr && load_hook(n, s.image, s.trailer, s.trailer_len) < 0) s.hook_failed = 1;
    return 0;
}

int card_slot_present(uint32_t n) { return n > 1 ? 0 : slots[n].present; }

int card_read_sector(uint32_t n, uint32_t sector, uint8_t* dest) {
    if (n > 1 || sector >= kCardSectors || !slots[n].present) return -1;
    std::memcpy(dest, slots[n].image + sector * 128, 128);
    return 0;
}

int card_write_sector(uint32_t n, uint32_t sector, const uint8_t* src) {
    if (n > 1 || sector >= kCardSectors || !slots[n].present) return -1;
    std::memcpy(slots[n].image + sector * 128, src, 128);
    slots[n].dirty = 1;
    return 0;
}

int card_write_atomic(MemoryCardSlot* s, const uint8_t* extra, size_t extra_len) {
    return replace_file(s->path, s->image, kCardImageSize, extra, extra_len);
}

int card_write_file_atomic(const char* path, const uint8_t* data, size_t length) {
    return replace_file(path, data, length, nullptr, 0);
}

void card_flush(uint32_t n) {
    if (n > 1) return;
    MemoryCardSlot& s = slots[n];
    if (!s.dirty || s.path[0] == 0) return;
    if (s.trailer_error || s.hook_failed) {
        s.write_status = -2;
        return;
    }
    // A card file made read-only keeps what it holds: the game's save is
    // refused (as a card that cannot take it), and the player told once.
    if (const std::string target = card_target(s.path); read_only_file(target)) {
        if (!read_only_said[n])
            std::fprintf(stderr, "kestrelix: memory card %u is read-only (%s): its saves are not kept\n", n + 1,
                         target.c_str());
        read_only_said[n] = true;
        s.write_status = -2;
        return;
    }
    int r;
    if (save_hook != nullptr) {
        uint8_t* buf = static_cast<uint8_t*>(std::malloc(kCardImageSize));
        if (buf == nullptr) {
            s.write_status = -1;
            return;
        }
        const int len = save_hook(static_cast<int>(n), s.image, buf, static_cast<int>(kCardImageSize));
        if (len < 0 || len > static_cast<int>(kCardImageSize)) {
            std::free(buf);
            s.write_status = -2;
            return;
        }
        r = card_write_atomic(&s, buf, static_cast<size_t>(len));
        if (r == 0) {
            drop_trailer(s);
            s.trailer = buf;
            s.trailer_len = len;
        } else {
            std::free(buf);
        }
    } else {
        r = card_write_atomic(&s, s.trailer, static_cast<size_t>(s.trailer_len));
    }
    // One message per run of failures: a save writes many sectors.
    if (r != 0 && s.write_status != -1)
        std::fprintf(stderr, "kestrelix: memory card %u could not be written to %s: %s; the card file keeps its "
                     "previous content\n", n + 1, s.path, std::strerror(errno));
    s.write_status = r;
    if (r == 0) s.dirty = 0;
}

void card_flush_all() {
    card_flush(0);
    card_flush(1);
}

int card_slot_status(uint32_t n) { return n > 1 ? -1 : slots[n].write_status; }

void card_set_io_hooks(CardLoadHook load, CardSaveHook save) {
    if (load != nullptr && save != nullptr) {
        load_hook = load;
        save_hook = save;
        for (MemoryCardSlot& s : slots)
            if (s.present) s.hook_failed = 1;
    } else {
        load_hook = nullptr;
        save_hook = nullptr;
        for (MemoryCardSlot& s : slots) s.hook_failed = 0;
    }
}

int card_io_hooked() { return load_hook != nullptr ? 1 : 0; }

int card_copy_image(uint32_t n, uint8_t* dest) {
    if (n > 1 || !slots[n].present || dest == nullptr) return -1;
    std::memcpy(dest, slots[n].image, kCardImageSize);
    return 0;
}

int card_replace_image(uint32_t n, const uint8_t* src) {
    if (n > 1 || src == nullptr || slots[n].path[0] == 0) return -1;
    MemoryCardSlot& s = slots[n];
    std::memcpy(s.image, src, kCardImageSize);
    drop_trailer(s);
    s.trailer_error = 0;
    if (load_hook != nullptr && load_hook(static_cast<int>(n), s.image, nullptr, 0) < 0) s.hook_failed = 1;
    s.present = 1;
    s.dirty = 1;
    card_flush(n);
    return s.write_status;
}

size_t card_read_bytes(uint32_t n, uint32_t offset, size_t length, uint8_t* dest) {
    if (n > 1 || !slots[n].present || offset > 0x1FFFF || length == 0 || dest == nullptr) return 0;
    const size_t count = std::min(length, kCardImageSize - offset);
    std::memcpy(dest, slots[n].image + offset, count);
    return count;
}

int card_slot_info(uint32_t n, const char** path, uint8_t magic[2], int* present, int* dirty) {
    if (n > 1) return -1;
    if (path) *path = slots[n].path;
    if (magic) {
        magic[0] = slots[n].image[0];
        magic[1] = slots[n].image[1];
    }
    if (present) *present = slots[n].present;
    if (dirty) *dirty = slots[n].dirty;
    return 0;
}

void card_set_path(uint32_t n, const char* path) {
    if (n > 1) return;
    MemoryCardSlot& s = slots[n];
    if (path == nullptr || path[0] == 0) {
        s.path[0] = 0;
        s.present = 0;
        s.dirty = 0;
        return;
    }
    std::snprintf(s.path, sizeof s.path, "%s", path);
    const std::string p(s.path);
    const size_t cut = p.find_last_of("/\\");
    if (cut != std::string::npos && cut > 0) card_mkdir_p(p.substr(0, cut).c_str());
}

void card_set_paths(const char* path1, const char* path2) {
    if (path1 != nullptr && path1[0] != 0) card_set_path(0, path1);
    if (path2 != nullptr && path2[0] != 0) card_set_path(1, path2);
}

int card_move_folder(const char* folder) {
    if (folder == nullptr || folder[0] == 0) return -1;
    card_mkdir_p(folder);
    for (uint32_t n = 0; n < 2; ++n) {
        MemoryCardSlot& s = slots[n];
        if (!s.present && s.path[0] == 0) continue;
        std::snprintf(s.path, sizeof s.path, "%s/card%u.mcd", folder, n + 1);
        s.dirty = 1;
        card_flush(n);
    }
    return 0;
}

void card_reload_slots() {
    for (int n = 0; n < 2; ++n) {
        MemoryCardSlot& s = slots[n];
        FILE* f = s.path[0] != 0 ? fopen_input_file(s.path) : nullptr;
        if (f != nullptr) {
            s.present = card_read_file(n, f) == 0;
            s.dirty = 0;
            std::fclose(f);
        } else {
            drop_trailer(s);
            s.present = s.dirty = s.trailer_error = s.hook_failed = 0;
        }
    }
}

int card_write_blank(const char* path) {
    static uint8_t image[kCardImageSize];
    card_format_blank(image);
    return replace_file(path, image, kCardImageSize, nullptr, 0) == 0 ? 0 : -1;
}

int create_blank_memory_card(const char* path) {
    static uint8_t image[kCardImageSize];
    card_format_blank(image);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    const bool ok = write_all(fd, image, kCardImageSize);
    if (::close(fd) != 0 || !ok) {
        ::unlink(path);
        return -1;
    }
    return 0;
}

int card_file_summary(const char* path, CardFileSummary* out) {
    *out = CardFileSummary{};
    out->total_blocks = 15;
    FILE* f = fopen_input_file(path);
    if (f == nullptr) return 0;
    out->exists = 1;
    static uint8_t image[kCardImageSize];
    const size_t got = std::fread(image, 1, kCardImageSize, f);
    out->valid = got == kCardImageSize && image[0] == 'M' && image[1] == 'C';
    if (out->valid) {
        for (int i = 0; i < 15; ++i) {
            out->block_used[i] = (image[(i + 1) * 128] >> 4) == 5;
            out->used_blocks += out->block_used[i];
        }
    }
    struct stat st {};
    if (::fstat(::fileno(f), &st) == 0) {
        out->mtime = st.st_mtime;
        out->size = st.st_size;
    }
    std::fclose(f);
    return 0;
}

const MemoryCardSlot& card_slot(uint32_t n) { return slots[n & 1]; }
