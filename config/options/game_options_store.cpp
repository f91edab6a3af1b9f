/*
 * Keeps one process-wide table of small guest-memory values that outlive a run. Loading resets the
 * table, copies the declarations in and matches the file's name=value lines against them. Lookups
 * then answer from the loaded values by address, while saving ignores those and writes what guest
 * memory holds at that moment. Loading has to come first, because it sets the path and the fields
 * that lookup, save and the JSON probe work on.
 */
#include "config/options/game_options_store.h"
#include "config/shared/stale_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "config/shared/file_kind.h"

namespace {

struct GameOptionField {
    char name[32];
    uint32_t address;
    int size;  // 1 or 2
    int32_t minimum;
    int32_t maximum;
    uint32_t loaded_value;
    // Tells a stored 0 from a field that had no usable entry, which loaded_value alone cannot do.
    bool loaded;
};

struct GameOptionsStore {
    char path[1024];
    int count;
    GameOptionField fields[kGameOptionsMaxFields];
    // Load report.
    bool have_file;
    // Set once the file opens, even if no entry matches; have_file needs at least one accepted
    // entry.
    bool fopen_ok;
    int matched;
    int rejected;
    bool version_rejected;
};

GameOptionsStore g_store;

// Both flags matter: entries placed ahead of a refused format_version line are already loaded by
// then, and this test keeps them from being used.
bool file_accepted() { return g_store.have_file && !g_store.version_rejected; }

// Low byte first and zero-extended: bytes 0x34, 0x12 give 0x1234, and a single 0xFF gives 255, not
// -1.
uint32_t current_value(const GameOptionField& f, GuestByteReader read8) {
    uint32_t v = read8(f.address);
    if (f.size == 2) v |= static_cast<uint32_t>(read8(f.address + 1)) << 8;
    return v;
}

// Appends to a bounded buffer with snprintf semantics; the length stops
// growing once the buffer is full.
struct Out {
    char* buf;
    size_t size;
    size_t len;
    void raw(const char* s) {
        for (; *s; s++) put(*s);
    }
    void put(char c) {
        // The last byte is kept for the terminator, so a size of 4 holds three characters.
        if (size == 0 || len + 1 >= size) return;
        buf[len++] = c;
        buf[len] = '\0';
    }
    void printf_(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        // One formatted piece is cut at 255 characters, which is why the path and the names go
        // through json_text instead.
        char tmp[256];
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(tmp, sizeof tmp, fmt, ap);
        va_end(ap);
        raw(tmp);
    }
    // A JSON string body: quotes, backslashes and control characters escaped.
    void json_text(const char* s, bool slash_backslashes) {
        for (; *s; s++) {
            const unsigned char c = static_cast<unsigned char>(*s);
            // The path is shown with forward slashes, but a name must keep its backslashes to stay
            // the same key, so there they are escaped.
            if (c == '\\' && slash_backslashes) {
                put('/');
            } else if (c == '"' || c == '\\') {
                put('\\');
                put(static_cast<char>(c));
            } else if (c < 0x20) {
                char esc[8];
                snprintf(esc, sizeof esc, "\\u%04x", c);
                raw(esc);
            } else {
                put(static_cast<char>(c));
            }
        }
    }
};

// Copies a field name, cut to fit on a UTF-8 character boundary: the name
// is a key of the options file and a JSON string, and half a character
// makes both invalid.
void copy_name(char (&dst)[32], const char* src) {
    size_t n = strnlen(src, sizeof dst);
    if (n == sizeof dst) {
        // With 30 ASCII characters and then a two-byte one, n starts at 31, src[31] is a
        // continuation byte, and n drops to 30, leaving out the whole character.
        n = sizeof dst - 1;
        // src[n] is the first byte left out; while it continues a character,
        // that character started inside the kept part and goes too.
        while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) n--;
    }
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

}  // namespace

int load_game_options_file(const char* path, const uint32_t* addresses, const int* sizes,
                           const char* const* names, const int32_t* minimums, const int32_t* maximums,
                           int count) {
    // Resetting before the argument check means a refused call also leaves an empty store: count
    // is 0, so saving does nothing and lookups give the fallback.
    g_store = GameOptionsStore{};
    if (!path || count <= 0 || !addresses || !names) return 0;
    snprintf(g_store.path, sizeof g_store.path, "%s", path);
    const int n = count < kGameOptionsMaxFields ? count : kGameOptionsMaxFields;
    for (int i = 0; i < n; i++) {
        GameOptionField& f = g_store.fields[i];
        copy_name(f.name, names[i] ? names[i] : "");
        f.address = addresses[i];
        f.size = sizes && sizes[i] == 2 ? 2 : 1;
        f.minimum = minimums ? minimums[i] : INT32_MIN;
        f.maximum = maximums ? maximums[i] : INT32_MAX;
    }
    g_store.count = n;

    // The ".tmp-" text is the one the save routine puts into its temporary names; the two must
    // change together.
    remove_stale_temporaries_of(g_store.path, "", ".tmp-");
    FILE* file = fopen_input_file(g_store.path, "r");
    if (!file) return n;
    g_store.fopen_ok = true;
    char line[256];
    while (fgets(line, sizeof line, file)) {
        if (line[0] == '\n' || line[0] == '\r' || line[0] == '#') continue;
        char* eq = strchr(line, '=');
        if (!eq) continue;
        *eq = '\0';
        // Base 0 takes C prefixes: 0x10 is 16 and 010 is 8. Text without digits gives 0.
        const long long value = strtoll(eq + 1, nullptr, 0);
        // This key is handled before the fields are searched, so an option with the same name
        // would never receive a value.
        if (strcmp(line, "format_version") == 0) {
            if (value > 1) {
                g_store.version_rejected = true;
                break;
            }
            continue;
        }
        for (int i = 0; i < n; i++) {
            GameOptionField& f = g_store.fields[i];
            if (strcmp(f.name, line) != 0) continue;
            // Compared as long long before narrowing, so 5000000000 is rejected instead of
            // wrapping into range, even with the default bounds.
            if (value < f.minimum || value > f.maximum) {
                g_store.rejected++;
            } else {
                // If a name appears on several lines, the last accepted value stays, and matched
                // counts each of them.
                f.loaded_value = static_cast<uint32_t>(value);
                f.loaded = true;
                g_store.matched++;
            }
            break;
        }
    }
    fclose(file);
    g_store.have_file = g_store.matched > 0;
    return n;
}

uint32_t game_options_lookup(uint32_t address, uint32_t fallback) {
    if (!file_accepted()) return fallback;
    for (int i = 0; i < g_store.count; i++) {
        const GameOptionField& f = g_store.fields[i];
        // The top three address bits are ignored: 0x8001F000 and 0x0001F000 differ only there and
        // match. The first field at the address decides, even when it has nothing loaded.
        if (((f.address ^ address) & 0x1FFFFFFFu) == 0) return f.loaded ? f.loaded_value : fallback;
    }
    return fallback;
}

void save_game_options_file_from(GuestByteReader read8) {
    if (g_store.count <= 0 || !read8) return;
    // A file of a newer format was refused at start: leave it for the newer
    // runtime rather than overwrite it with our own.
    if (g_store.version_rejected) return;
    uint32_t values[kGameOptionsMaxFields];
    bool any = false;
    for (int i = 0; i < g_store.count; i++) {
        values[i] = current_value(g_store.fields[i], read8);
        any = any || values[i] != 0;
    }
    // Once a file was accepted, all zeros are written too, so options turned back to 0 are
    // remembered.
    if (!any && !g_store.have_file) return;

    // Written beside the file and renamed over it, so a crash mid-write never
    // leaves a torn options file.
    std::string tmp = std::string(g_store.path) + ".tmp-XXXXXX";
    // mkstemp fills in the XXXXXX in place, hence the writable buffer. Sharing the target's folder
    // keeps rename within one file system.
    const int fd = mkstemp(tmp.data());
    if (fd < 0) return;
    // mkstemp makes the file owner-only: keep the old file's mode, or give a
    // new one the usual permissions.
    struct stat old {};
    mode_t mode = 0;
    if (::stat(g_store.path, &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        // The umask can only be read by setting it, so it is put back at once. A mask of 022 gives
        // a new file mode 0644.
        mode = ::umask(0);
        ::umask(mode);
        mode = 0666 & ~mode;
    }
    if (::fchmod(fd, mode) != 0) {
        close(fd);
        unlink(tmp.c_str());
        return;
    }
    FILE* f = fdopen(fd, "w");
    // On failure the descriptor is still ours to close; after success fclose closes it.
    if (!f) {
        close(fd);
        unlink(tmp.c_str());
        return;
    }
    // The loader refuses versions above 1, so a new format number has to be raised there as well.
    bool ok = fprintf(f, "# Persistent game options (issue #5). Written by the runtime on exit.\n") >= 0 &&
              fprintf(f, "format_version=%d\n", 1) >= 0;
    for (int i = 0; ok && i < g_store.count; i++) ok = fprintf(f, "%s=%u\n", g_store.fields[i].name, values[i]) >= 0;
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    ok = ok && fflush(f) == 0 && fsync(fileno(f)) == 0;
    // fclose stands first in the condition so that it runs even after a failed write.
    ok = (fclose(f) == 0) && ok;
    if (!ok || rename(tmp.c_str(), g_store.path) != 0) unlink(tmp.c_str());
}

int game_options_probe_json_from(char* buf, size_t size, GuestByteReader read8) {
    Out o{buf, size, 0};
    if (size) buf[0] = '\0';
    o.printf_("{\"count\":%d,\"have_file\":%d,\"fopen\":%d,\"matched\":%d,\"rejected\":%d,\"version_rejected\":%d,"
              "\"format_version\":%d,\"path\":\"",
              g_store.count, g_store.have_file ? 1 : 0, g_store.fopen_ok ? 1 : 0, g_store.matched, g_store.rejected,
              g_store.version_rejected ? 1 : 0, 1);
    o.json_text(g_store.path, true);
    o.raw("\",\"fields\":[");
    for (int i = 0; i < g_store.count; i++) {
        const GameOptionField& f = g_store.fields[i];
        if (i) o.put(',');
        o.raw("{\"name\":\"");
        o.json_text(f.name, false);
        // "loaded" has meaning only when "valid" is 1, and "cur" shows 0 when there is no reader.
        o.printf_("\",\"addr\":\"0x%08X\",\"size\":%d,\"min\":%d,\"max\":%d,\"loaded\":%u,\"valid\":%d,\"cur\":%u}",
                  f.address, f.size, f.minimum, f.maximum, f.loaded_value, f.loaded ? 1 : 0,
                  read8 ? current_value(f, read8) : 0u);
    }
    o.raw("]}");
    return static_cast<int>(o.len);
}

std::string game_options_file_path(const std::string& state_dir, const std::string& game_id) {
    std::string id = game_id.empty() ? "game" : game_id;
    // Works byte by byte, so "a/b" becomes "a_b" and adds no folder level, and a two-byte UTF-8
    // character becomes two underscores.
    for (char& c : id) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) c = '_';
    }
    return (std::filesystem::path(state_dir) / (id + ".options")).string();
}
