/*
 * Keeps the launcher's chosen files between runs and looks after the saves and ROM patch of the
 * current game. Picks are small text files written beside the program, and beside the program a
 * rebuild relaunches, and are then handed to the host's callbacks. A title password lives as a
 * checked record inside a save, or as a plain text line when the host names no save; after
 * writing, it is read back so the model shows what is stored. A battery save is imported through a
 * temporary file, and an existing one is backed up before it is replaced or removed.
 */
#include "launcher/model/remembered_picks.h"
#include "config/shared/file_kind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/settings/settings_file_io.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/model_text.h"

namespace {

// The password record inside a save: magic, version, twelve digits 1..8
// and a one-byte running hash over them.
constexpr char kPasswordMagic[8] = {'Z', 'Q', 'J', 'P', 'A', 'S', 'S', '\0'};
constexpr uint8_t kPasswordVersion = 1;
// 8 magic bytes, 1 version byte, 12 digits and 1 check byte make 22, so the digits start at byte 9
// and the check sits at byte 21.
constexpr size_t kPasswordRecord = 22;
// Changing the start value or the factor makes records already stored fail their check.
constexpr uint8_t kCheckStart = 0x5A;
constexpr uint8_t kCheckFactor = 0x9D;

// Each of the first eleven digits is XORed in and multiplied, keeping the low byte: a first digit
// of 1 gives 0x5A ^ 1 = 0x5B, times 0x9D leaves 0xCF. Because the factor is odd, a change to any
// single digit always changes the result.
uint8_t password_check(const uint8_t digits[12]) {
    uint8_t v = kCheckStart;
    for (int i = 0; i < 11; ++i) v = uint8_t((v ^ digits[i]) * kCheckFactor);
    return uint8_t(v ^ digits[11]);
}

// Tries a real open instead of asking about permissions; the answer holds only for that moment.
bool opens_for_reading(const char* path) {
    if (!has_text(path)) return false;
    std::FILE* f = fopen_input_file(path);
    if (!f) return false;
    std::fclose(f);
    return true;
}

bool ends_with_separator(const char* s) {
    const size_t n = std::strlen(s);
    return n > 0 && (s[n - 1] == '/' || s[n - 1] == '\\');
}

// The folder part of a path: everything before its last separator, when
// that separator is not the first character.
bool folder_of(const char* path, char* out, size_t capacity) {
    const char* last = nullptr;
    for (const char* p = path + (path[0] ? 1 : 0); *p; ++p)
        if (*p == '/' || *p == '\\') last = p;
    // A folder that would not fit with its terminator is refused, so a cut path is never returned.
    // "/opt/app/game" gives "/opt/app".
    if (!last || size_t(last - path) >= capacity) return false;
    std::snprintf(out, capacity, "%.*s", int(last - path), path);
    return true;
}

// Zero and negative offsets both mean the start of the file.
long password_offset(const LauncherHostConfig* h) { return h->password_offset > 0 ? h->password_offset : 0; }

}  // namespace

bool cfg_path_join(const char* folder, const char* name, char* out, size_t capacity) {
    if (!has_text(name) || !out || capacity == 0) return false;
    int n;
    // A name that contains a separator is taken as a path of its own and the folder is ignored.
    if (std::strpbrk(name, "/\\") || !has_text(folder))
        n = std::snprintf(out, capacity, "%s", name);
    else
        n = std::snprintf(out, capacity, "%s%s%s", folder, ends_with_separator(folder) ? "" : "/", name);
    // snprintf reports the length it needed, so a cut result returns false; out then holds the cut
    // text and must not be used.
    return n >= 0 && size_t(n) < capacity;
}

void write_cfg_line(const char* folder, const char* name, const char* value) {
    if (!has_text(name)) return;
    char path[1100];
    const int n = has_text(folder) ? std::snprintf(path, sizeof path, "%s%s%s", folder,
                                                   ends_with_separator(folder) ? "" : "/", name)
                                   : std::snprintf(path, sizeof path, "%s", name);
    // A path that does not fit is dropped, since its cut form would name a different file.
    if (n < 0 || size_t(n) >= sizeof path) return;
    // No value means the pick was cleared: the file is deleted so that the old pick does not
    // return on the next start.
    if (!has_text(value)) {
        std::remove(path);
        return;
    }
    settings_file_io::replace_file(path, std::string(value) + "\n");
}

// Reads at most 1023 characters of the first line. An empty first line returns false, just like a
// file that cannot be opened.
bool read_first_line(const char* path, char out[1024]) {
    out[0] = '\0';
    if (!has_text(path)) return false;
    std::FILE* f = fopen_input_file(path);
    if (!f) return false;
    if (!std::fgets(out, 1024, f)) out[0] = '\0';
    std::fclose(f);
    out[std::strcspn(out, "\n")] = '\0';
    // Removes the carriage return left by files with Windows line ends.
    size_t n = std::strlen(out);
    while (n > 0 && (out[n - 1] == '\r' || out[n - 1] == '\n')) out[--n] = '\0';
    return n > 0;
}

bool executable_folder(char* out, size_t capacity) {
    char exe[4096];
    // readlink does not terminate its result, so one byte of the buffer is kept free for that.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return false;
    exe[n] = '\0';
    char* slash = std::strrchr(exe, '/');
    if (!slash) return false;
    *slash = '\0';
    // A program directly under the root leaves an empty string after the cut, which stands for
    // "/".
    const int w = std::snprintf(out, capacity, "%s", exe[0] ? exe : "/");
    return w >= 0 && size_t(w) < capacity;
}

bool read_remembered_path(const char* name, char out[1024]) {
    out[0] = '\0';
    if (!has_text(name)) return false;
    // Beside the program first; the working folder is where older starts
    // kept the picks, still read so that they are not lost.
    char folder[1024], path[1100], line[1024];
    const bool beside = executable_folder(folder, sizeof folder);
    const char* places[2] = {beside ? folder : nullptr, nullptr};
    // Starts at the second entry when the program's folder is unknown. That entry's null folder
    // makes cfg_path_join return the bare name, which resolves against the working folder.
    for (int i = beside ? 0 : 1; i < 2; ++i) {
        if (!cfg_path_join(places[i], name, path, sizeof path)) continue;
        // A pick counts only if the file it names still opens; a stale one beside the program lets
        // the working folder's be tried.
        if (read_first_line(path, line) && opens_for_reading(line)) {
            copy_text(out, 1024, line);
            return true;
        }
    }
    return false;
}

void save_launcher_picks(LauncherModel* m) {
    if (!m) return;
    const LauncherHostConfig* h = m->host;
    // Null, not an empty string, when nothing is chosen; write_cfg_line then deletes the matching
    // file.
    const char* rom = m->content_path[0] ? m->content_path : nullptr;
    // A BIOS path is remembered only while the current content requires one.
    const char* bios = m->bios_required && m->settings.bios_path[0] ? m->settings.bios_path : nullptr;
    const int count = launcher_disc_count(m);
    std::string set_text;
    // With a single disc, disc.cfg repeats the ROM path; a set of two or more may replace it
    // below.
    const char* disc = rom;
    if (count >= 2) {
        bool any_present = false;
        for (int i = 0; i < count; ++i) {
            const char* p = launcher_disc_path(m, i);
            any_present = any_present || opens_for_reading(p);
            set_text += (i ? "\n" : "");
            set_text += p;
        }
        // The newline-separated list is used only if it is short enough and at least one disc
        // opens; otherwise the ROM path stays. The pointer borrows from set_text, which must not
        // change after this.
        if (set_text.size() <= 4158 && any_present) disc = set_text.c_str();
    }
    if (!(h && h->skip_cfg_files)) {
        // Beside the program (and the program a rebuild relaunches), never
        // in the working folder.
        char exe_folder[1024], relaunch_folder[1024];
        const char* folders[2] = {nullptr, nullptr};
        int n = 0;
        if (executable_folder(exe_folder, sizeof exe_folder)) folders[n++] = exe_folder;
        if (m->relaunch_exe_path[0] && folder_of(m->relaunch_exe_path, relaunch_folder, sizeof relaunch_folder))
            folders[n++] = relaunch_folder;
        for (int i = 0; i < n; ++i) {
            write_cfg_line(folders[i], "rom.cfg", rom);
            write_cfg_line(folders[i], "disc.cfg", disc);
            write_cfg_line(folders[i], "bios.cfg", bios);
        }
    }
    // The callbacks run even when the host skips the cfg files.
    if (!h) return;
    // A disc set goes to its own callback, at most eight paths, and persist_picks is then not
    // called. If the host lacks that callback, the set falls through to persist_picks with the ROM
    // path alone.
    if (count >= 2 && h->disc_set_changed) {
        const char* paths[8];
        for (int i = 0; i < count && i < 8; ++i) paths[i] = launcher_disc_path(m, i);
        h->disc_set_changed(h->persist_picks_context, paths, count < 8 ? count : 8, bios ? bios : "");
    } else if (h->persist_picks) {
        h->persist_picks(h->persist_picks_context, rom ? rom : "", bios ? bios : "");
    }
}

void read_title_password(LauncherModel* m) {
    if (!m) return;
    // Cleared first, so every early return below leaves the password empty.
    m->password_text[0] = '\0';
    const LauncherHostConfig* h = m->host;
    if (!h) return;
    // The text file is shown as it stands; the digit and check tests apply only to the record in a
    // save.
    if (!has_text(h->password_save_path)) {
        char line[1024];
        if (has_text(h->password_text_path) && read_first_line(h->password_text_path, line))
            copy_text(m->password_text, sizeof m->password_text, line);
        return;
    }
    std::FILE* f = fopen_input_file(h->password_save_path);
    if (!f) return;
    uint8_t rec[kPasswordRecord];
    const bool read = std::fseek(f, password_offset(h), SEEK_SET) == 0 && std::fread(rec, 1, sizeof rec, f) == sizeof rec;
    std::fclose(f);
    if (!read || std::memcmp(rec, kPasswordMagic, 8) != 0 || rec[8] != kPasswordVersion) return;
    const uint8_t* d = rec + 9;
    // The range test also ensures that each digit prints as one character in the 4-4-4 form built
    // below.
    for (int i = 0; i < 12; ++i)
        if (d[i] < 1 || d[i] > 8) return;
    if (password_check(d) != rec[21]) return;
    std::snprintf(m->password_text, sizeof m->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2], d[3],
                  d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
}

void save_title_password(LauncherModel* m, const char* text) {
    if (!m || !m->host || !text) return;
    const LauncherHostConfig* h = m->host;
    if (!has_text(h->password_save_path)) {
        if (has_text(h->password_text_path))
            settings_file_io::replace_file(h->password_text_path, std::string(text) + "\n");
        read_title_password(m);
        return;
    }
    uint8_t digits[12];
    int count = 0;
    for (const char* p = text; *p; ++p) {
        // Dashes and blanks are skipped, so the form shown by read_title_password can be typed
        // back in.
        if (std::strchr(" \t\r\n-", *p)) continue;
        // A wrong character or a thirteenth digit gives up before the save is opened, leaving it
        // untouched.
        if (*p < '1' || *p > '8' || count == 12) return;
        digits[count++] = uint8_t(*p - '0');
    }
    if (count != 12) return;
    // Opened without truncation because the record is only a part of the save and the other bytes
    // must survive.
    const int fd = ::open(h->password_save_path, O_RDWR | O_CREAT, 0644);
    if (fd < 0) return;
    const long offset = password_offset(h);
    long minimum = h->password_record_size > 0 ? h->password_record_size : 2048;
    // The file must reach the end of the record: at offset 2040 the default 2048 is too small, and
    // 2040 + 22 = 2062 is used.
    if (minimum < offset + long(kPasswordRecord)) minimum = offset + long(kPasswordRecord);
    struct stat st{};
    bool ok = ::fstat(fd, &st) == 0;
    // Only a short file is extended, with zeros from its present end; a new file grows to 2048 in
    // eight writes of 256.
    if (ok && st.st_size < minimum) {
        static const uint8_t zeros[256] = {};
        for (off_t at = st.st_size; ok && at < minimum;) {
            const size_t piece = size_t(minimum - at) < sizeof zeros ? size_t(minimum - at) : sizeof zeros;
            ok = ::pwrite(fd, zeros, piece, at) == ssize_t(piece);
            at += off_t(piece);
        }
    }
    uint8_t rec[kPasswordRecord];
    std::memcpy(rec, kPasswordMagic, 8);
    rec[8] = kPasswordVersion;
    std::memcpy(rec + 9, digits, 12);
    rec[21] = password_check(digits);
    // Skipped if the size check or the padding failed.
    if (ok) ok = ::pwrite(fd, rec, sizeof rec, offset) == ssize_t(sizeof rec);
    ::close(fd);
    // Reads the file again even after a failed write, so the model shows what is really stored.
    read_title_password(m);
}

const char* battery_save_path(const LauncherModel* m) {
    if (!m || !m->host) return "";
    const LauncherHostConfig* h = m->host;
    // A host query takes precedence over the fixed path and receives the current content path, so
    // the save can depend on the game.
    const char* p = h->sram_path_query ? h->sram_path_query(h->sram_path_context, m->content_path) : h->sram_path;
    return p ? p : "";
}

// -1 means the size could not be found, which keeps it apart from 0 for an empty file.
int64_t file_size(const char* path) {
    if (!has_text(path)) return -1;
    std::FILE* f = fopen_input_file(path);
    if (!f) return -1;
    int64_t size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    std::fclose(f);
    return size;
}

namespace {

// Copies an open source into an open target in 8 KiB blocks; true when the
// source was read to its end without a read or write error.
bool copy_stream(std::FILE* in, std::FILE* out) {
    char block[8192];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, in)) > 0)
        if (std::fwrite(block, 1, n, out) != n) return false;
    // fread returns 0 both at the end and on an error, so the stream state decides which one it
    // was.
    return std::feof(in) && !std::ferror(in);
}

}  // namespace

bool copy_file(const char* source, const char* target) {
    if (!has_text(source) || !has_text(target)) return false;
    // The source is opened first, since opening the target empties it; a missing source must not
    // cost the old target.
    std::FILE* in = fopen_input_file(source);
    if (!in) return false;
    std::FILE* out = std::fopen(target, "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    bool ok = copy_stream(in, out);
    // Closing writes out the last buffered bytes and can fail, so its result counts. It stands
    // before ok so that the file is closed even after a failed copy.
    ok = std::fclose(out) == 0 && ok;
    std::fclose(in);
    return ok;
}

void import_battery_save(LauncherModel* m, const char* source) {
    const char* target = battery_save_path(m);
    if (!has_text(target) || !has_text(source) || std::strcmp(target, source) == 0) return;
    char temp[600], backup[600];
    // ".import.tmp" is longer than ".bak", so this one length check covers the backup name too.
    const int n = std::snprintf(temp, sizeof temp, "%s.import.tmp", target);
    if (n < 0 || size_t(n) >= sizeof temp) return;
    std::snprintf(backup, sizeof backup, "%s.bak", target);
    std::FILE* in = fopen_input_file(source);
    if (!in) return;
    const int fd = ::open(temp, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        std::fclose(in);
        return;  // a leftover temporary file is never overwritten
    }
    // From here the stream owns the descriptor and fclose closes both; only a failed fdopen needs
    // the separate close.
    std::FILE* out = ::fdopen(fd, "wb");
    if (!out) {
        ::close(fd);
        std::fclose(in);
        std::remove(temp);
        return;
    }
    bool ok = copy_stream(in, out);
    // The buffered data goes to the system and then to the disk before the rename, so a crash
    // cannot leave the save's name on unfinished contents.
    ok = std::fflush(out) == 0 && ::fsync(fileno(out)) == 0 && ok;
    ok = std::fclose(out) == 0 && ok;
    ok = std::fclose(in) == 0 && ok;
    if (ok) {
        struct stat st{};
        const bool exists = ::stat(target, &st) == 0;
        // An existing save must be backed up before the rename replaces it. The temporary file is
        // in the same folder, so the rename swaps it in as one step.
        ok = (!exists || copy_file(target, backup)) && std::rename(temp, target) == 0;
    }
    // A leftover temporary file would make the exclusive open fail on every later import.
    if (!ok) std::remove(temp);
}

void clear_battery_save(LauncherModel* m) {
    const char* path = battery_save_path(m);
    if (!has_text(path) || !opens_for_reading(path)) return;
    char backup[600];
    const int n = std::snprintf(backup, sizeof backup, "%s.bak", path);
    if (n < 0 || size_t(n) >= sizeof backup) return;
    // The save is removed only once its copy succeeded. The import uses the same ".bak" name, so
    // each backup replaces the last.
    if (copy_file(path, backup)) std::remove(path);
}

void set_rom_patch_path(LauncherModel* m, const char* path) {
    if (!m || !m->host || !m->host->rom_patch_available) return;
    copy_text(m->settings.rom_patch_path, sizeof m->settings.rom_patch_path, path);
    // Choosing a file also switches the patch on, and an empty path switches it off.
    m->settings.rom_patch_enabled = m->settings.rom_patch_path[0] != '\0';
    // The patched ROM, its hash and the status text belong to the former patch and would be wrong
    // for the new one.
    m->patched_rom_path[0] = m->patched_rom_sha1[0] = m->patch_status_text[0] = '\0';
}

// Unlike setting or toggling a patch, this needs no host support, so an old patch can still be
// dropped.
void clear_rom_patch(LauncherModel* m) {
    if (!m) return;
    m->settings.rom_patch_enabled = 0;
    m->settings.rom_patch_path[0] = m->settings.rom_patch_source_path[0] = '\0';
    m->settings.rom_patch_result_sha1[0] = m->settings.rom_patch_crc32[0] = '\0';
    m->patched_rom_path[0] = m->patched_rom_sha1[0] = m->patch_status_text[0] = '\0';
}

void toggle_rom_patch(LauncherModel* m) {
    if (!m || !m->host || !m->host->rom_patch_available) return;
    if (m->settings.rom_patch_path[0]) {
        m->settings.rom_patch_enabled = !m->settings.rom_patch_enabled;
        // The patched ROM's path and hash are forgotten on each switch, so neither outlives the
        // state it was made for.
        m->patched_rom_path[0] = m->patched_rom_sha1[0] = '\0';
    } else {
        m->settings.rom_patch_enabled = 0;
        copy_text(m->patch_status_text, sizeof m->patch_status_text, "Select a patch file first.");
    }
}

// Returns null for an empty or unknown code, so the caller must be ready for no text. The flag
// matters only for "relay_unavailable", where it picks between two explanations.
const char* netplay_start_error_text(const char* code, int flag) {
    if (!has_text(code)) return nullptr;
    if (std::strcmp(code, "ice_not_connected") == 0)
        return "Couldn't start: not every player has a connection to the host yet. Wait for each seat to show "
               "connected, remove anyone stuck, and press Play again. Spectators can't join a match carried by the "
               "host.";
    if (std::strcmp(code, "host_relay_unproven") == 0)
        return "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat to show "
               "connected, then press Play again.";
    if (std::strcmp(code, "host_relay_spectators") == 0)
        return "A match carried by the host can't include spectators. Remove them and press Play again.";
    if (std::strcmp(code, "relay_unavailable") == 0)
        return flag ? "Couldn't start through the host. A guest has no connection to you yet. Wait for each seat to "
                      "show connected and remove any spectators."
                    : "Couldn't start through the host. A guest can't reach your port, or no public endpoint was "
                      "found. Check port forwarding/UPnP and remove any spectators.";
    return nullptr;
}

// Folds only the letters A to Z, whatever the locale; other bytes must match exactly. A null on
// either side is unequal, even to another null.
bool equals_ignore_case(const char* a, const char* b) {
    if (!a || !b) return false;
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
        // Reached only when both characters are equal, so a terminator here ends both strings;
        // "ROM" and "rom1" already differ one line earlier.
        if (!x) return true;
    }
}
